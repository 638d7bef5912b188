// The ext2/3/4 explore driver: the ext2 driver built for a support display, with the explore
// interface that tells which file an inode belongs to, the positions of each group's bitmaps
// and inode table for the display's go-to commands, and the location of what an inode
// holds. It reads the display's current support configuration at every call and becomes
// read-only at its first flush.
#ifndef QV_FS_EXT2_EXT2_EXPLORE_H
#define QV_FS_EXT2_EXT2_EXPLORE_H

#include "foundation/types.h"
#include "fs/explore.h"
#include "fs/ext2/driver.h"

class BlockList;
class UserParameter;
class ViewLocation;
struct SupportConfiguration;
struct T_ConfiguredGeometry;

class Ext2_Explore : public Ext2_Driver, public DriverExploreInterface {
 public:
  // Built on the configured support of the filesystem: when the configuration forces it
  // the driver reads the synthesised superblock and only reads.
  Ext2_Explore(Support_Bloc* support, const SupportConfiguration* configuration, bool readOnly,
               u8& failed);
  ~Ext2_Explore() override;

  bool flush() override;
  // What a sector (in cluster mode: the block it starts) holds: the areas before and of the
  // first superblock, a superblock copy, descriptor and reserved descriptor blocks, bitmaps,
  // inode tables, a free block, or a block some inode uses and the file of that inode.
  char* describeSector(u64 sector, u8 clusterMode, ViewLocation** location) override;
  char* describeInode(u64 inodeNumber) override;
  // While read-only: the cached inode-table block is forgotten and, unless the superblock
  // holds changes not yet written, the block and inode bitmaps too.
  void releaseUsageMap() override;

  // The data list of an inode (owned by the caller; null when the inode or its list cannot
  // be read), its generation, whether its data lies inline and its flags. An inode that
  // cannot be loaded gives generation 0 and inline 0 and leaves *flags as it was.
  BlockList* inodeInfo(u32 inodeNumber, u32* generation, u8* isInline, u32* flags);
  // Block bitmap, inode bitmap and first inode-table block of group g; 0 for a group at or
  // past the group count.
  u64 groupBlockBitmap(u32 group);
  u64 groupInodeBitmap(u32 group);
  u64 groupInodeTable(u32 group);

  const SupportConfiguration* getConfiguration() const { return configuration; }

 private:
  // Locations of the descriptions.
  ViewLocation* range(const char* title, u64 areaSector, u64 areaBlock, u64 first, u64 count,
                      u32 blockBytes, const char* unit, int builder, u64 viewExtra,
                      u64 firstElement, u64 reach, UserParameter* parameter) const;
  ViewLocation* oneSector(u64 sector) const;
  ViewLocation* oneBlock(u64 block, u64 sector) const;
  // The group claims of step a to c; null when no group claims the block.
  char* describeGroupBlock(u64 sector, u64 block, ViewLocation** location);
  // A chunk of an inode table read for the scan.
  enum : u32 { kRawTableBlocks = 32 };
  struct T_RawTable {
    u64 block = ~0ull;  // first block held, all ones for none
    u8* buffer = nullptr;
  };
  // False when the bytes of inode n show that it cannot use block b; true when it must be
  // loaded and mapped (also when its bytes cannot be read).
  bool rawInodeMayUse(T_RawTable* table, u64 n, u64 b);
  // The scan of the used inodes for one that uses the block.
  char* describeUsedBlock(u64 sector, u64 block, u8 clusterMode, ViewLocation** location);
  // The configuration's current values (all zeros without one).
  T_ConfiguredGeometry geometry() const;
  u64 areaSector() const;
  u64 areaBlock() const;
  u8 updateLinked() const;

  const SupportConfiguration* configuration;  // the display's, never freed here
};

// The view of what inode `inode` holds, for a caller that wants to see the IO_DirEntry type
// `mode`: a directory's content, the blocks of a file or of a symbolic link that has some,
// and otherwise the inode table of the inode's group positioned at the inode. Null, after
// "Invalid inode number to reach it.", for inode 0 or one past the groups' inodes. The
// display hands the location to its pending view.
ViewLocation* makeExt2InodeLocation(Ext2_Explore* driver, u32 inode, u32 mode);

#endif
