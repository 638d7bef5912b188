// Ext2Inode: the driver's working copy of one on-disk inode, with its times, attributes,
// 64-bit size, block count, extended attribute block, checksum and inline data. Copies are
// made by Ext2_Driver::loadInode, owned by the caller and written back explicitly with
// Ext2_Driver::writeInode.
//
// The block count in memory never includes the extended attribute block: the check
// takes it out when the inode is read and the on-disk image (countXattrBlock) adds it back.
#ifndef QV_FS_EXT2_INODE_H
#define QV_FS_EXT2_INODE_H

#include "foundation/types.h"
#include "support/io_driver.h"

class Ext2_Driver;
class Support_Bloc;

enum : u32 {
  // Field offsets.
  EXT2_INODE_MODE = 0,
  EXT2_INODE_UID = 2,
  EXT2_INODE_SIZE_LO = 4,
  EXT2_INODE_ATIME = 8,
  EXT2_INODE_CTIME = 12,
  EXT2_INODE_MTIME = 16,
  EXT2_INODE_DTIME = 20,
  EXT2_INODE_GID = 24,
  EXT2_INODE_LINKS = 26,
  EXT2_INODE_BLOCKS_LO = 28,
  EXT2_INODE_FLAGS = 32,
  EXT2_INODE_OSD1 = 36,
  EXT2_INODE_BLOCK_AREA = 40,
  EXT2_INODE_GENERATION = 100,
  EXT2_INODE_XATTR_LO = 104,
  EXT2_INODE_SIZE_HI = 108,
  EXT2_INODE_FRAGMENT = 112,
  EXT2_INODE_BLOCKS_HI = 116,
  EXT2_INODE_XATTR_HI = 118,  // Hurd: mode high half
  EXT2_INODE_UID_HI = 120,
  EXT2_INODE_GID_HI = 122,
  EXT2_INODE_CHECKSUM_LO = 124,  // Hurd: author
  EXT2_INODE_EXTRA_SIZE = 128,
  EXT2_INODE_CHECKSUM_HI = 130,
  EXT2_INODE_CTIME_EXTRA = 132,
  EXT2_INODE_MTIME_EXTRA = 136,
  EXT2_INODE_ATIME_EXTRA = 140,
  EXT2_INODE_CRTIME = 144,
  EXT2_INODE_CRTIME_EXTRA = 148,
  EXT2_BLOCK_AREA_BYTES = 60,

  EXT2_XATTR_MAGIC = 0xEA020000u,
  EXT2_XATTR_INDEX_SYSTEM = 7,

  // Inode flags.
  EXT2_IMMUTABLE_FL = 0x10,
  EXT2_APPEND_FL = 0x20,
  EXT2_INDEX_FL = 0x1000,
  EXT2_JOURNAL_DATA_FL = 0x4000,
  EXT2_HUGE_FILE_FL = 0x40000,
  EXT2_EXTENTS_FL = 0x80000,
  EXT2_INLINE_DATA_FL = 0x10000000,
  EXT2_UNSUPPORTED_FL = 0xEFF02F04u,

  // Mode types.
  EXT2_S_IFMT = 0xF000,
  EXT2_S_IFIFO = 0x1000,
  EXT2_S_IFCHR = 0x2000,
  EXT2_S_IFDIR = 0x4000,
  EXT2_S_IFBLK = 0x6000,
  EXT2_S_IFREG = 0x8000,
  EXT2_S_IFLNK = 0xA000,
  EXT2_S_IFSOCK = 0xC000
};

IO_DirEntry::T_FileType ext2ModeToFileType(u32 mode);
u32 ext2FileTypeToMode(u32 code);
// Units of 512 bytes in one block: the block count of an inode is kept in them whatever the
// support's sector size.
u32 ext2InodeUnitsPerBlock(const u8* sb);

class Ext2Inode {
 public:
  // Copies inodeSize bytes.
  Ext2Inode(u64 number, const u8* bytes, u32 inodeSize);
  Ext2Inode(const Ext2Inode& other);
  ~Ext2Inode();

  u64 getNumber() const { return number; }
  u8* getBytes() const { return bytes; }
  u32 getInodeSize() const { return inodeSize; }
  u8* blockArea() const { return bytes + EXT2_INODE_BLOCK_AREA; }
  u16 mode() const;
  u32 flags() const;
  void setFlags(u32 value);
  u16 linkCount() const;
  u32 generation() const;
  u32 extraSize() const;
  bool hasInlineData() const { return inlineOffset != 0; }
  u16 getInlineOffset() const { return inlineOffset; }
  u16 getInlineStored() const { return inlineStored; }
  u32 getInlineCapacity() const { return inlineCapacity; }

  // Seconds since 1970 of the modification time: the 32-bit field, or where the inode has
  // its extra time field, the field as a signed count with the extra field's two epoch
  // bits above it (1901 to 2446; a time before 1970 gives 0).
  u64 modificationTime() const;
  void touch();
  void setCreationTimes();
  void markDeleted();
  u64 size(const u8* sb) const;
  void setSize(const u8* sb, u64 value);
  // In 512-byte units (blocks when the inode has HUGE_FILE, scaled here).
  u64 blockCount(const u8* sb, const Support_Bloc* support) const;
  void setBlockCount(const u8* sb, const Support_Bloc* support, u64 value);
  u64 xattrBlock(const u8* sb) const;
  void setXattrBlock(const u8* sb, u64 block);
  void setAttributes(const u8* sb, const T_FileAttributes& attributes);

  u32 checksum(const u8* sb) const;
  bool checkOrStoreChecksum(const u8* sb, bool verify);

  bool readInlineData(void* buffer, u32 length) const;
  bool writeInlineData(const void* data, u32 length);
  void removeInlineData(bool keepEntry);

  void countXattrBlock(Ext2_Driver* driver, u8* buffer);
  bool check(Ext2_Driver* driver);

 private:
  Ext2Inode& operator=(const Ext2Inode&) = delete;
  // Offset of the first in-inode entry (132 + extra size).
  u32 entriesStart() const { return 132 + extraSize(); }
  // The lowest value offset (relative to the entries) among entries with a value, the
  // inline entry excluded when asked; the region's end when there is none.
  u32 lowestValueOffset(bool skipInline) const;
  void clearInlineState();
  // The 4-byte field at offset exists in this inode.
  bool hasField(u32 offset) const;
  void putTime(u32 offset, u32 extraOffset, i64 seconds);

  u64 number;
  u8* bytes;  // owned
  u32 inodeSize;
  u16 inlineOffset;    // of the inline-data entry in bytes, 0 for none
  u16 inlineStored;    // 60 + value size
  u32 inlineCapacity;  // most bytes the inline area can hold
};

#endif
