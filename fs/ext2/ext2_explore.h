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
class ViewLocation;
struct SupportConfiguration;

class Ext2_Explore : public Ext2_Driver, public DriverExploreInterface {
 public:
  // Built on the configured support of the filesystem: when the configuration forces it
  // the driver reads the synthesised superblock and only reads.
  Ext2_Explore(Support_Bloc* support, const SupportConfiguration* configuration, bool readOnly,
               u8& failed);
  ~Ext2_Explore() override;

  bool flush() override;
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
  const SupportConfiguration* configuration;  // the display's, never freed here
};

// The view of what inode `inode` holds, for a caller that wants to see the IO_DirEntry type
// `mode`: a directory's content, the blocks of a file or of a symbolic link that has some,
// and otherwise the inode table of the inode's group positioned at the inode. Null, after
// "Invalid inode number to reach it.", for inode 0 or one past the groups' inodes. The
// display hands the location to its pending view.
ViewLocation* makeExt2InodeLocation(Ext2_Explore* driver, u32 inode, u32 mode);

#endif
