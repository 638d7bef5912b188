// The checksums of the ext2 views over the bytes about to be written: the superblock's, the
// group descriptors', the inodes', an extent block's and the directory blocks' (each in the
// bytes of its view), and a bitmap's (in its group descriptor, written with it).
#include <stdlib.h>
#include <string.h>

#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/descriptors.h"
#include "fs/ext2/superblock.h"
#include "structviews/checksum_review.h"
#include "structviews/ext2views.h"
#include "views/display_host.h"

u32 ext2DescriptorSizeOf(const SupportConfiguration* cfg);

namespace {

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
  if (cfg->checksumKind == 2) {
    *kind = 2;
    *seed = cfg->hasChecksumSeed ? cfg->checksumSeed : crc32c(~0u, cfg->volumeIdentifier, 16);
    return true;
  }
  if (cfg->checksumKind == 1 && groupKind) {
    *kind = 1;
    *seed = crc16(0xFFFF, cfg->volumeIdentifier, 16) & 0xFFFF;
    return true;
  }
  return false;
}

bool ownerInode(FileSystemWindow* w, u32* inode, u32* generation) {
  UserParameterExt2Inode* p = dynamic_cast<UserParameterExt2Inode*>(w->parameter);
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
  u64 last = w->lastElementNumber >= w->firstElementNumber ? w->lastElementNumber - w->firstElementNumber : 0;
  u8* copy = (u8*)allocateMemory(size);
  bool go = true;
  for (u64 k = 0; k <= last && go && (k + 1) * size <= w->dataSize; k++) {
    u64 o = k * size;
    u64 group = w->firstElementNumber + k;
    memcpy(copy, after + o, size);
    Ext2Desc d(copy, size, u32(group), seed, kind);
    d.storeChecksum();
    char* name = formatHeapText("group descriptor " PRINT_U64, group);
    go = r->check(w, before, after, o, size, o + 30, 2, le16(copy + 30), name);
    free(name);
  }
  free(copy);
  return go;
}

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
    bool wide = isz > 131 && 128 + u64(le16(after + o + 128)) > 131;
    bool typed = ChecksumReview::changed(before, after, o + 124, 2) ||
                 (wide && ChecksumReview::changed(before, after, o + 130, 2));
    if (typed) continue;
    memcpy(copy, after + o, isz);
    copy[124] = copy[125] = 0;
    if (wide) copy[130] = copy[131] = 0;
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
  for (u64 k = 0; (k + 1) * bs <= w->dataSize; k++) {
    u64 o = k * bs;
    if (!hasDirectoryTail(after + o, bs)) continue;
    char* name = formatHeapText("directory block " PRINT_U64, k);
    bool go = r->check(w, before, after, o, bs, o + bs - 4, 4, crc32c(start, after + o, bs - 12), name);
    free(name);
    if (!go) return false;
  }
  return true;
}
