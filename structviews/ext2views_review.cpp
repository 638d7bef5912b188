// The checksums of the ext2 views over the bytes about to be written: the superblock's, the
// group descriptors', the inodes', an extent block's and the directory blocks' (each in the
// bytes of its view), and a bitmap's (in its group descriptor, written with it).
#include <stdlib.h>
#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/descriptors.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/ext2/superblock.h"
#include "support/support_bloc.h"
#include "structviews/checksum_review.h"
#include "structviews/ext2views.h"
#include "views/display_host.h"

// Checks edited view bytes against the checksums that cover them before they are written. Each
// review takes the bytes before and after the edit, gets the checksum kind and seed from the
// display's configuration, recomputes the value and lets ChecksumReview settle a mismatch. A true
// result lets the write go on, also when there is nothing to check; false stops it. Extent and
// directory blocks also need the owning inode's number and generation, taken from the window's
// parameter. A bitmap's checksum lies in another block, so its review queues a second write.
u32 ext2DescriptorSizeOf(const SupportConfiguration* cfg);

namespace {

// Feeds n as four little-endian bytes whatever the host's byte order: 0x0102 goes in as 02 01 00
// 00.
u32 crcOfNumber(u32 crc, u32 n) {
  u8 b[4] = {u8(n), u8(n >> 8), u8(n >> 16), u8(n >> 24)};
  return crc32c(crc, b, 4);
}

const SupportConfiguration* configurationOf(FileSystemWindow* w) {
  return ext2DisplayConfiguration(w ? w->ownerDisplay : nullptr);
}

// The kind and seed the configuration names, as the checksum fields take them without a
// dialog; false when it names none.
bool configuredChecksum(FileSystemWindow* w, bool groupKind, u32* kind, u32* seed) {
  const SupportConfiguration* cfg = configurationOf(w);
  if (!cfg) return false;
  // Kind 2 is CRC-32C. A configured seed takes precedence over the one derived from the 16-byte
  // volume identifier.
  if (cfg->checksumKind == 2) {
    *kind = 2;
    *seed = cfg->hasChecksumSeed ? cfg->checksumSeed : crc32c(~0u, cfg->volumeIdentifier, 16);
    return true;
  }
  // Kind 1, CRC-16, applies to group descriptors alone, so a caller that passes groupKind as false
  // is told there is no checksum.
  if (cfg->checksumKind == 1 && groupKind) {
    *kind = 1;
    *seed = crc16(0xFFFF, cfg->volumeIdentifier, 16) & 0xFFFF;
    return true;
  }
  return false;
}

bool ownerInode(FileSystemWindow* w, u32* inode, u32* generation) {
  UserParameterExt2Inode* p = dynamic_cast<UserParameterExt2Inode*>(w->parameter);
  // Inode number 0 counts as no owner; the block checksums start from the number and generation
  // and cannot be computed without them.
  if (!p || p->inodeNumber == 0) return false;
  *inode = p->inodeNumber;
  *generation = p->inodeGeneration;
  return true;
}

// A directory block whose last 12 bytes are the checksum entry.
bool hasDirectoryTail(const u8* block, u32 size) {
  const u8* t = block + size - 12;
  return size >= 24 && le32(t) == 0 && le16(t + 4) == 12 && t[6] == 0 && t[7] == 0xDE;
}

}  // namespace

bool reviewExt2Superblock(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  u64 base = w->checksumBase;
  // The base is compared first, so the subtraction cannot wrap, whereas base + 1024 could
  // overflow.
  if (base > w->dataSize || w->dataSize - base < 1024) return true;
  // The superblock says itself whether it carries a checksum.
  if (!(le32(after + base + 100) & EXT2_RO_COMPAT_METADATA_CSUM)) return true;
  return r->check(w, before, after, base, 1024, base + 1020, 4, ext2SuperBlockChecksum(after + base),
                  "superblock");
}

bool reviewExt2GroupDescriptors(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  u32 kind = 0, seed = 0;
  if (!configuredChecksum(w, true, &kind, &seed)) return true;
  u32 size = ext2DescriptorSizeOf(configurationOf(w));
  if (size < 32) return true;
  // The element numbers are inclusive: 5 to 8 gives last = 3 and four descriptors. A reversed pair
  // still leaves one to look at.
  u64 last = w->lastElementNumber >= w->firstElementNumber ? w->lastElementNumber - w->firstElementNumber : 0;
  u8* copy = (u8*)allocateMemory(size);
  bool go = true;
  for (u64 k = 0; k <= last && go && (k + 1) * size <= w->dataSize; k++) {
    u64 o = k * size;
    u64 group = w->firstElementNumber + k;
    // storeChecksum writes into the descriptor it is given, so it works on a copy and the bytes to
    // be written keep their stored value for the comparison.
    memcpy(copy, after + o, size);
    Ext2Desc d(copy, size, u32(group), seed, kind);
    d.storeChecksum();
    char* name = formatHeapText("group descriptor " PRINT_U64, group);
    // The checksum is the 2 bytes at offset 30. With 64-byte descriptors, k = 2 gives o = 128 and
    // the field at 158.
    go = r->check(w, before, after, o, size, o + 30, 2, le16(copy + 30), name);
    free(name);
  }
  free(copy);
  return go;
}

// Does the comparison itself instead of calling check, because an inode's checksum is split into
// two halves, at offsets 124 and 130.
bool reviewExt2Inodes(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  const SupportConfiguration* cfg = configurationOf(w);
  u32 kind = 0, seed = 0;
  if (!cfg || !configuredChecksum(w, false, &kind, &seed)) return true;
  u32 isz = cfg->inodeSize;
  if (isz < 128 || isz > 0x10000) return true;
  u64 last = w->lastElementNumber >= w->firstElementNumber ? w->lastElementNumber - w->firstElementNumber : 0;
  u8* copy = (u8*)allocateMemory(isz);
  bool go = true;
  for (u64 k = 0; go && k <= last && (k + 1) * isz <= w->dataSize; k++) {
    u64 o = k * isz;
    u64 number = w->firstElementNumber + k;
    if (number == 0 || number > 0xFFFFFFFFull || !ChecksumReview::changed(before, after, o, isz)) continue;
    // The high half exists when the record is longer than 131 bytes and its extra size, at offset
    // 128, reaches past byte 131. A 256-byte inode with extra size 32 gives 160 and is wide; a
    // 128-byte one stops at the first test.
    bool wide = isz > 131 && 128 + u64(le16(after + o + 128)) > 131;
    bool typed = ChecksumReview::changed(before, after, o + 124, 2) ||
                 (wide && ChecksumReview::changed(before, after, o + 130, 2));
    // A checksum field the user has edited is left as typed, without a question.
    if (typed) continue;
    memcpy(copy, after + o, isz);
    // The checksum is computed with its own bytes at zero, again on a copy so that the edited
    // inode stays intact.
    copy[124] = copy[125] = 0;
    if (wide) copy[130] = copy[131] = 0;
    // The order is fixed: seed, inode number, generation (offset 100), then the whole record.
    u32 value = crc32c(crcOfNumber(crcOfNumber(seed, u32(number)), le32(copy + 100)), copy, isz);
    u32 stored = le16(after + o + 124);
    if (wide)
      stored |= u32(le16(after + o + 130)) << 16;
    else
      value &= 0xFFFF;
    if (stored == value) continue;
    char* name = formatHeapText("inode " PRINT_U64, number);
    ChecksumReview::Answer a = r->ask(name);
    free(name);
    // Cancel ends the loop and makes the result false; an answer other than RECOMPUTE leaves this
    // inode as it is.
    if (a == ChecksumReview::CANCEL) go = false;
    if (a != ChecksumReview::RECOMPUTE) continue;
    ChecksumReview::store(w, after, o + 124, 2, value & 0xFFFF);
    if (wide) ChecksumReview::store(w, after, o + 130, 2, value >> 16);
  }
  free(copy);
  return go;
}

bool reviewExt2ExtentBlock(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  u32 kind = 0, seed = 0, inode = 0, generation = 0;
  if (!configuredChecksum(w, false, &kind, &seed) || !ownerInode(w, &inode, &generation)) return true;
  if (w->dataSize < 12 || le16(after) != 0xF30A) return true;
  // The checksum follows the room for the maximum number of entries, not the entries in use. A
  // maximum of 340 gives 12 + 4080 = 4092, the last 4 bytes of a 4096-byte block.
  u64 end = 12 + 12 * u64(le16(after + 4));
  if (end + 4 > w->dataSize) return true;
  u32 value = crc32c(crcOfNumber(crcOfNumber(seed, inode), generation), after, end);
  return r->check(w, before, after, 0, end + 4, end, 4, value, "extents block");
}

bool reviewExt2DirectoryBlocks(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  const SupportConfiguration* cfg = configurationOf(w);
  u32 kind = 0, seed = 0, inode = 0, generation = 0;
  if (!cfg || !configuredChecksum(w, false, &kind, &seed) || !ownerInode(w, &inode, &generation)) return true;
  u32 bs = cfg->clusterSize;
  if (bs < 1024) return true;
  u32 start = crcOfNumber(crcOfNumber(seed, inode), generation);
  // Whole blocks alone are examined; a partial block at the end is passed over.
  for (u64 k = 0; (k + 1) * bs <= w->dataSize; k++) {
    u64 o = k * bs;
    if (!hasDirectoryTail(after + o, bs)) continue;
    char* name = formatHeapText("directory block " PRINT_U64, k);
    // The sum leaves out the 12-byte tail and is stored in its last 4 bytes: a 4096-byte block has
    // 4084 bytes covered and the value at 4092.
    bool go = r->check(w, before, after, o, bs, o + bs - 4, 4, crc32c(start, after + o, bs - 12), name);
    free(name);
    if (!go) return false;
  }
  return true;
}

namespace {

// Where the primary copy of a group's descriptor lies: its block and its offset there;
// false when no group holds it.
bool descriptorPlace(const u8* sb, u64 group, u64* block, u32* offset) {
  u64 groups = ext2GroupCount(sb);
  u32 perBlock = ext2DescriptorsPerBlock(sb), size = ext2DescriptorSize(sb);
  if (perBlock == 0 || group >= groups) return false;
  for (u64 h = 0; h < groups; h++) {
    u64 first = 0, rangeFirst = 0, rangeLast = 0;
    u32 count = 0, reserved = 0;
    if (!ext2GroupLayout(sb, h, &first, &count, &reserved, &rangeFirst, &rangeLast)) continue;
    // The primary copy of a slice of the table lies in the slice's own first group.
    if (h != rangeFirst || group < rangeFirst || group > rangeLast) continue;
    // With 64 descriptors of 64 bytes per block and a slice starting at group 0, group 130 lies in
    // block first + 2 at offset 128.
    u64 index = group - rangeFirst;
    if (index / perBlock >= count) return false;
    *block = first + index / perBlock;
    *offset = u32(index % perBlock) * size;
    return true;
  }
  return false;
}

// The descriptor block of the group with the bitmap's checksum (and the descriptor's own
// checksum over it), as it is read from the support now; null when it cannot be.
u8* descriptorWithBitmapChecksum(FileSystemWindow* w, const u8* sb, u64 group, bool blocks, u32 crc, u32 seed,
                                 u64* sector, u32* sectors) {
  const SupportConfiguration* cfg = configurationOf(w);
  Support_Bloc* support = w->ownerDisplay ? w->ownerDisplay->getSupport() : nullptr;
  u64 block = 0;
  u32 offset = 0, bs = cfg ? cfg->clusterSize : 0, ss = support ? support->getSectorSize() : 0;
  u32 size = ext2DescriptorSize(sb);
  // A block must be a whole number of sectors, lie at or after the first cluster and hold the
  // descriptor entirely; otherwise nothing is read.
  if (!support || ss == 0 || bs < ss || bs % ss || !descriptorPlace(sb, group, &block, &offset) ||
      block < cfg->firstClusterNumber || offset + size > bs)
    return nullptr;
  *sector = cfg->firstDataSector + (block - cfg->firstClusterNumber) * (bs / ss);
  *sectors = bs / ss;
  u8* bytes = (u8*)allocateMemory(bs);
  if (!support->readSectors(*sector, *sectors, bytes, nullptr)) {
    free(bytes);
    return nullptr;
  }
  Ext2Desc d(bytes + offset, size, u32(group), seed, 2);
  // The bitmap's checksum goes in first, because the descriptor's own checksum covers it.
  if (blocks)
    d.setBlockBitmapChecksum(crc);
  else
    d.setInodeBitmapChecksum(crc);
  d.storeChecksum();
  return bytes;
}

bool reviewBitmap(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r, bool blocks) {
  const SupportConfiguration* cfg = configurationOf(w);
  u32 kind = 0, seed = 0;
  if (!cfg || cfg->detectionMode != DETECTION_EXT2 || !configuredChecksum(w, false, &kind, &seed)) return true;
  Ext2_Explore* driver = dynamic_cast<Ext2_Explore*>(w->ownerDisplay ? w->ownerDisplay->getDriver() : nullptr);
  if (!driver) return true;
  const u8* sb = driver->superBlockBytes();
  u64 perGroup = blocks ? ext2BlocksPerGroup(sb) : ext2InodesPerGroup(sb);
  // Blocks are counted from the first data block and inodes from 1. With 8192 inodes per group,
  // inode 8193 gives (8193 - 1) / 8192 = group 1.
  u64 origin = blocks ? ext2FirstDataBlock(sb) : 1;
  if (perGroup == 0 || w->checksumBase < origin) return true;
  u64 group = (w->checksumBase - origin) / perGroup;
  Ext2Desc* desc = driver->descriptor(size_t(group));
  // The checksum covers just the bytes that hold the group's bits, so an edit in the rest of the
  // block asks for nothing.
  u64 n = perGroup / 8;
  if (!desc || n == 0 || n > w->dataSize || !ChecksumReview::changed(before, after, 0, n)) return true;
  u32 crc = crc32c(seed, after, n);
  if (blocks ? desc->checkBlockBitmapChecksum(crc) : desc->checkInodeBitmapChecksum(crc)) return true;
  char* name = formatHeapText("%s bitmap of group " PRINT_U64, blocks ? "block" : "inode", group);
  ChecksumReview::Answer a = r->ask(name);
  free(name);
  // Declining keeps the old checksum and lets the write go on; cancelling stops it.
  if (a != ChecksumReview::RECOMPUTE) return a != ChecksumReview::CANCEL;
  u64 sector = 0;
  u32 sectors = 0;
  u8* block = descriptorWithBitmapChecksum(w, sb, group, blocks, crc, seed, &sector, &sectors);
  if (!block) {
    printError("Cannot get information to compute group descriptor checksum.");
    return false;
  }
  // The block passes to the review with the write and is not freed here.
  r->addWrite(w->ownerDisplay->getSupport(), sector, sectors, block);
  return true;
}

}  // namespace

bool reviewExt2BlockBitmap(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  return reviewBitmap(w, before, after, r, true);
}

bool reviewExt2InodeBitmap(FileSystemWindow* w, const u8* before, u8* after, ChecksumReview* r) {
  return reviewBitmap(w, before, after, r, false);
}
