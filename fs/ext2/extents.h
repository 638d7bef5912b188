// Extent-tree nodes as the driver holds them in memory, and the small helpers every user of
// a node shares. A node is a 12-byte header, 12-byte entries and, in a node block, a
// checksum tail right after the last possible entry. The root lives in the inode's 60-byte
// block area and has no tail.
#ifndef QV_FS_EXT2_EXTENTS_H
#define QV_FS_EXT2_EXTENTS_H

#include "foundation/types.h"

enum : u32 {
  EXT2_EXTENT_MAGIC = 0xF30A,
  EXT2_EXTENT_ROOT_BYTES = 60,
  EXT2_EXTENT_INIT_MAX = 32768  // longer length fields mark extents never written
};

class Ext2ExtentBuffer {
 public:
  // Owns `size` new bytes (never fails).
  explicit Ext2ExtentBuffer(u32 size);
  // Wraps bytes it does not own (an inode's block area, a driver block buffer).
  Ext2ExtentBuffer(u8* data, u32 size);
  virtual ~Ext2ExtentBuffer();

  u8* data;
  u32 size;
  u8 owned;

 private:
  Ext2ExtentBuffer(const Ext2ExtentBuffer&) = delete;
  Ext2ExtentBuffer& operator=(const Ext2ExtentBuffer&) = delete;
};

// Header fields.
inline u16 extentMagic(const u8* node) { return (u16)(node[0] | (node[1] << 8)); }
inline u16 extentEntries(const u8* node) { return (u16)(node[2] | (node[3] << 8)); }
inline u16 extentMax(const u8* node) { return (u16)(node[4] | (node[5] << 8)); }
inline u16 extentDepth(const u8* node) { return (u16)(node[6] | (node[7] << 8)); }

// Entry i (index and leaf alike); i equal to the maximum gives the tail.
u8* extentEntryPointer(const Ext2ExtentBuffer* buffer, u32 i);
u8* extentTailPointer(const Ext2ExtentBuffer* buffer, u32 i);
// Entries a node of `size` bytes holds: 0 up to 12 bytes, else (size - 12) / 12 capped at 65535.
u32 extentMaxEntries(u32 size);
// Length of a leaf entry in blocks, whether written or not.
u32 extentLength(const u8* leafEntry);
// The extent was allocated but never written (reads as zeros).
bool extentIsUninitialized(const u8* leafEntry);
void setExtentIndexLeaf(u8* indexEntry, u64 block);
void setExtentStart(u8* leafEntry, u64 block);
// The 48-bit blocks of the entries.
u64 extentIndexLeaf(const u8* indexEntry);
u64 extentStart(const u8* leafEntry);
// An empty root: 60 zero bytes, then magic, 0 entries, maximum 4, depth 0.
void initExtentHeader(u8* blockArea);

// A node carries a tail when its size leaves 4 bytes after its entry slots and its
// maximum puts the tail inside the buffer.
bool extentHasTail(const Ext2ExtentBuffer* buffer);
u32 extentBlockChecksum(const Ext2ExtentBuffer* buffer, u32 seed);
void setExtentBlockChecksum(Ext2ExtentBuffer* buffer, u32 seed);
// True without a tail slot in the size; false when the maximum places the tail outside.
bool checkExtentBlockChecksum(const Ext2ExtentBuffer* buffer, u32 seed);

#endif
