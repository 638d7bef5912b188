// The open files of the ext2/3/4 driver: regular files (inline data, extents or a block
// map), symbolic links (fast, inside the inode, or slow, in a block), and the device and
// FIFO/socket nodes whose content is the inode's block area. Each writes its inode back
// when flushed.
#ifndef QV_FS_EXT2_FILE_H
#define QV_FS_EXT2_FILE_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/ext2/extents.h"
#include "fs/ext2/inode.h"
#include "support/driver.h"

class Ext2_Driver;

// A file whose content is the first `capacity` bytes of the inode's block area.
class Ext2_FixedSize : public Fichier_Driver {
 public:
  Ext2_FixedSize(Ext2_Driver* driver, u32 openMode, Ext2Inode* inode, u64 capacity);

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  bool flush() override;
  bool truncate() override;
  u64 getSize() override;
  u64 getPosition() override;
  bool close() override;

 protected:
  Ext2_Driver* ext2() const;
  // Clears the error; false (0x10000) when closed or the mode forbids the operation.
  bool usable(u32 lowestMode);

  u64 inodeNumber;
  u64 capacity;
  u64 fixedPosition;
  u64 fixedSize;
  u8 area[EXT2_BLOCK_AREA_BYTES];
};

// Block and character devices: the device number (2 bytes of the old form, or 12).
class Ext2_Device : public Ext2_FixedSize {
 public:
  Ext2_Device(Ext2_Driver* driver, u32 openMode, Ext2Inode* inode);
};

// FIFOs and sockets: no content.
class Ext2_IPC : public Ext2_FixedSize {
 public:
  Ext2_IPC(Ext2_Driver* driver, u32 openMode, Ext2Inode* inode);
};

class Ext2_File : public Fichier_Generique {
 public:
  // Takes over the list, the mapping blocks and the node buffers. `failed` is set when the
  // inline data cannot be read (0x20002): the object is then closed and deleted at once.
  Ext2_File(Ext2_Driver* driver, u32 openMode, u64 size, BlockList* list, Ext2Inode* inode,
            BasicArray<u64>* metaBlocks, DeleteArray<Ext2ExtentBuffer>* nodes, u8* failed);
  ~Ext2_File() override;

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool flush() override;
  bool truncate() override;
  bool checkZeroData(const void* data, u32 byteCount, u32 offsetInBlock, u64 logicalBlock, u64 diskBlock,
                     u32 blockCount, bool isHole) override;

  // Empty in memory, with the mapping a new file of this volume gets.
  void resetContent();

  bool isInline() const { return inlineBuffer != nullptr; }
  u32 getInodeFlags() const { return inodeFlags; }

 protected:
  Ext2_Driver* ext2() const;
  bool usable(u32 lowestMode);
  size_t writeBlocksData(const void* buffer, size_t count);

  u64 inodeNumber;
  u8 area[EXT2_BLOCK_AREA_BYTES];
  BasicArray<u64>* metaBlocks;             // owned, may be null
  DeleteArray<Ext2ExtentBuffer>* nodes;    // owned, may be null
  u8* inlineBuffer;                        // owned, null when the file is not inline
  u32 inlineCapacity;
  u32 inodeFlags;
  u8 hasXattrBlock;
  // Data changed in place: the inode's times are due at the next flush, its mapping is not.
  u8 timesPending;
  // Blocks given back since the last flush: free for reuse once the inode is written.
  BasicArray<u64> released;
};

class Ext2_SymLink : public Ext2_File {
 public:
  Ext2_SymLink(Ext2_Driver* driver, u32 openMode, u64 size, BlockList* list, Ext2Inode* inode,
               BasicArray<u64>* metaBlocks, DeleteArray<Ext2ExtentBuffer>* nodes, u8* failed);

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool truncate() override;

 protected:
  u8 fastLink;
};

#endif
