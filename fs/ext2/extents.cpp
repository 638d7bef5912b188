// Extent node buffers and the entry, length and tail-checksum helpers.
#include "fs/ext2/extents.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ext2/bytes.h"
#include "fs/ext2/checksums.h"

// Gives an extent-tree node a byte buffer, either owned and zeroed or borrowed from the caller,
// and works out where its parts lie. The entry helpers read and write raw fields at fixed offsets
// without checking bounds, so the caller must pass an entry that lies inside the node. The tail
// functions share one rule that derives the covered length from the maximum field in the node's
// header. That field must therefore be set before a checksum is stored or compared, and the
// checksum must be stored again after a covered byte changes.
Ext2ExtentBuffer::Ext2ExtentBuffer(u32 sizeIn)
    : data(static_cast<u8*>(allocateMemory(sizeIn ? sizeIn : 1))), size(sizeIn), owned(1) {
  memset(data, 0, sizeIn ? sizeIn : 1);
}

Ext2ExtentBuffer::Ext2ExtentBuffer(u8* dataIn, u32 sizeIn) : data(dataIn), size(sizeIn), owned(0) {}

Ext2ExtentBuffer::~Ext2ExtentBuffer() {
  if (owned && !isCrashing()) free(data);
  data = nullptr;
}

u8* extentEntryPointer(const Ext2ExtentBuffer* buffer, u32 i) { return buffer->data + 12 + 12 * (u64)i; }

u8* extentTailPointer(const Ext2ExtentBuffer* buffer, u32 i) { return extentEntryPointer(buffer, i); }

u32 extentMaxEntries(u32 size) {
  if (size <= 12) return 0;
  u32 n = (size - 12) / 12;
  return n > 65535 ? 65535 : n;
}

u32 extentLength(const u8* leafEntry) {
  // A field of 32768 is still a written extent of 32768 blocks; 32773 is an unwritten one of 5
  // blocks.
  u32 length = ext2Get16(leafEntry + 4);
  return length > EXT2_EXTENT_INIT_MAX ? length - EXT2_EXTENT_INIT_MAX : length;
}

bool extentIsUninitialized(const u8* leafEntry) { return ext2Get16(leafEntry + 4) > EXT2_EXTENT_INIT_MAX; }

void setExtentIndexLeaf(u8* indexEntry, u64 block) {
  ext2Put32(indexEntry + 4, (u32)block);
  ext2Put16(indexEntry + 8, (u32)(block >> 32) & 0xFFFF);
}

void setExtentStart(u8* leafEntry, u64 block) {
  ext2Put32(leafEntry + 8, (u32)block);
  ext2Put16(leafEntry + 6, (u32)(block >> 32) & 0xFFFF);
}

u64 extentIndexLeaf(const u8* indexEntry) {
  return ((u64)ext2Get16(indexEntry + 8) << 32) | ext2Get32(indexEntry + 4);
}

u64 extentStart(const u8* leafEntry) { return ((u64)ext2Get16(leafEntry + 6) << 32) | ext2Get32(leafEntry + 8); }

void initExtentHeader(u8* blockArea) {
  memset(blockArea, 0, EXT2_EXTENT_ROOT_BYTES);
  ext2Put16(blockArea, EXT2_EXTENT_MAGIC);
  ext2Put16(blockArea + 4, 4);
}

namespace {

// Bytes covered by the checksum, or 0 when the node has no tail or the tail would lie
// outside the buffer (a damaged maximum).
u64 checksummedBytes(const Ext2ExtentBuffer* buffer) {
  if (buffer->size < 12 || buffer->size % 12 <= 3) return 0;
  // In a 1024-byte node with maximum 84 this gives 1020, and the 4-byte tail ends exactly at 1024.
  // A maximum of 85 gives 1032, which does not fit.
  u64 covered = 12 + 12 * (u64)extentMax(buffer->data);
  if (covered + 4 > buffer->size) return 0;
  return covered;
}

}  // namespace

bool extentHasTail(const Ext2ExtentBuffer* buffer) { return checksummedBytes(buffer) != 0; }

u32 extentBlockChecksum(const Ext2ExtentBuffer* buffer, u32 seed) {
  u64 covered = checksummedBytes(buffer);
  return covered ? crc32c(seed, buffer->data, covered) : 0;
}

void setExtentBlockChecksum(Ext2ExtentBuffer* buffer, u32 seed) {
  u64 covered = checksummedBytes(buffer);
  if (covered) ext2Put32(buffer->data + covered, crc32c(seed, buffer->data, covered));
}

bool checkExtentBlockChecksum(const Ext2ExtentBuffer* buffer, u32 seed) {
  if (buffer->size < 12 || buffer->size % 12 <= 3) return true;
  u64 covered = checksummedBytes(buffer);
  // The size has room for a tail, so 0 here can only mean a bad maximum.
  if (!covered) return false;
  return ext2Get32(buffer->data + covered) == crc32c(seed, buffer->data, covered);
}
