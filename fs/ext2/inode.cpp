// Ext2Inode: fields, times, attributes, block counts, checksum, the check run on every
// inode read, and the inline-data entry kept among the in-inode extended attributes.
#include "fs/ext2/inode.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ext2/bytes.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/superblock.h"
#include "platform/osenv.h"

namespace {

// In-inode extended attribute entry fields.
enum : u32 {
  XE_NAME_LEN = 0,
  XE_NAME_INDEX = 1,
  XE_VALUE_OFFS = 2,
  XE_VALUE_INUM = 4,
  XE_VALUE_SIZE = 8,
  XE_HASH = 12,
  XE_NAME = 16
};

// The 16-byte header plus the name, rounded up to a multiple of 4: the name "data" gives (4 + 19)
// & ~3 = 20. An empty name still gives 16, so a walk over the entries always moves forward.
u32 entrySize(const u8* entry) { return (entry[XE_NAME_LEN] + 19u) & ~3u; }
u32 padded(u32 n) { return (n + 3) & ~3u; }
// The stored name has no terminating zero, so its length is tested before the 4 bytes are
// compared.
bool isInlineEntry(const u8* entry) {
  return entry[XE_NAME_INDEX] == EXT2_XATTR_INDEX_SYSTEM && entry[XE_NAME_LEN] == 4 &&
         memcmp(entry + XE_NAME, "data", 4) == 0;
}

T_TimeValue nowSeconds() { return currentTime(); }

}  // namespace

IO_DirEntry::T_FileType ext2ModeToFileType(u32 mode) {
  switch (mode & EXT2_S_IFMT) {
    case EXT2_S_IFREG: return FILE_TYPE_REGULAR;
    case EXT2_S_IFDIR: return FILE_TYPE_DIRECTORY;
    case EXT2_S_IFLNK: return FILE_TYPE_SYMLINK;
    case EXT2_S_IFBLK: return FILE_TYPE_BLOCK_DEVICE;
    case EXT2_S_IFCHR: return FILE_TYPE_CHAR_DEVICE;
    case EXT2_S_IFIFO: return FILE_TYPE_FIFO;
    case EXT2_S_IFSOCK: return FILE_TYPE_SOCKET;
    default: return FILE_TYPE_UNKNOWN;
  }
}

// The code is an index in the table's own order (regular, directory, symbolic link, block,
// character, FIFO, socket). A code of 7 or more gives 0, a mode without a type.
u32 ext2FileTypeToMode(u32 code) {
  static const u32 modes[7] = {EXT2_S_IFREG, EXT2_S_IFDIR, EXT2_S_IFLNK, EXT2_S_IFBLK,
                               EXT2_S_IFCHR, EXT2_S_IFIFO, EXT2_S_IFSOCK};
  return code < 7 ? modes[code] : 0;
}

u32 ext2InodeUnitsPerBlock(const u8* sb) { return ext2BlockSize(sb) / 512; }

// --- life ----------------------------------------------------------------------------------

Ext2Inode::Ext2Inode(u64 numberIn, const u8* source, u32 size)
    : number(numberIn),
      bytes(static_cast<u8*>(allocateMemory(size < 128 ? 128 : size))),
      inodeSize(size < 128 ? 128 : size),
      inlineOffset(0),
      inlineStored(0),
      inlineCapacity(0) {
  // Zeroed first, so a null source gives a blank inode and a source shorter than 128 bytes leaves
  // zeros after its end.
  memset(bytes, 0, inodeSize);
  if (source) memcpy(bytes, source, size);
}

// A deep copy: both objects free their own bytes when destroyed, so they must not share the
// buffer. The inline state is copied too, and the copy needs no new check().
Ext2Inode::Ext2Inode(const Ext2Inode& other)
    : number(other.number),
      bytes(static_cast<u8*>(allocateMemory(other.inodeSize))),
      inodeSize(other.inodeSize),
      inlineOffset(other.inlineOffset),
      inlineStored(other.inlineStored),
      inlineCapacity(other.inlineCapacity) {
  memcpy(bytes, other.bytes, inodeSize);
}

Ext2Inode::~Ext2Inode() {
  if (!isCrashing()) free(bytes);
  bytes = nullptr;
}

// --- fields --------------------------------------------------------------------------------

u16 Ext2Inode::mode() const { return ext2Get16(bytes + EXT2_INODE_MODE); }
u32 Ext2Inode::flags() const { return ext2Get32(bytes + EXT2_INODE_FLAGS); }
void Ext2Inode::setFlags(u32 value) { ext2Put32(bytes + EXT2_INODE_FLAGS, value); }
u16 Ext2Inode::linkCount() const { return ext2Get16(bytes + EXT2_INODE_LINKS); }
u32 Ext2Inode::generation() const { return ext2Get32(bytes + EXT2_INODE_GENERATION); }
// Only inodes larger than the old 128 bytes have the field.
u32 Ext2Inode::extraSize() const { return inodeSize > 128 ? ext2Get16(bytes + EXT2_INODE_EXTRA_SIZE) : 0; }

// The extra time fields (nanoseconds << 2 | epoch bits) sit after the first 128 bytes;
// an inode has the ones its extra size covers.
bool Ext2Inode::hasField(u32 offset) const { return offset + 4 <= inodeSize && offset + 4 <= 128 + extraSize(); }

u64 Ext2Inode::modificationTime() const {
  u32 low = ext2Get32(bytes + EXT2_INODE_MTIME);
  if (!hasField(EXT2_INODE_MTIME_EXTRA)) return low;
  // The low half counts as signed before the epoch bits are added: low 0x80000000 with epoch 1
  // gives -2147483648 + 4294967296 = 2147483648, a time in 2038.
  i64 seconds = (i64)(i32)low + ((i64)(ext2Get32(bytes + EXT2_INODE_MTIME_EXTRA) & 3) << 32);
  return seconds < 0 ? 0 : (u64)seconds;
}

// Stores whole seconds: the low 32 bits in the field, and where the extra field exists,
// the epoch bits that carry the rest (nanoseconds 0). Without it, only the low 32 bits.
void Ext2Inode::putTime(u32 offset, u32 extraOffset, i64 seconds) {
  ext2Put32(bytes + offset, (u32)seconds);
  if (!hasField(extraOffset)) return;
  // The sign-extended low half is subtracted first, so that modificationTime() gets the same value
  // back: for 2147483648 the low half reads as -2147483648, the difference is 2^32 and the epoch
  // is 1. A plain shift would give 0.
  u64 epoch = ((u64)seconds - (u64)(i64)(i32)(u32)seconds) >> 32;
  ext2Put32(bytes + extraOffset, (u32)(epoch & 3));
}

// One clock reading serves both fields, so the modification and change times agree. The access
// time is left alone.
void Ext2Inode::touch() {
  T_TimeValue now = nowSeconds();
  putTime(EXT2_INODE_MTIME, EXT2_INODE_MTIME_EXTRA, now);
  putTime(EXT2_INODE_CTIME, EXT2_INODE_CTIME_EXTRA, now);
}

void Ext2Inode::setCreationTimes() {
  T_TimeValue now = nowSeconds();
  putTime(EXT2_INODE_MTIME, EXT2_INODE_MTIME_EXTRA, now);
  putTime(EXT2_INODE_CTIME, EXT2_INODE_CTIME_EXTRA, now);
  putTime(EXT2_INODE_ATIME, EXT2_INODE_ATIME_EXTRA, now);
  // putTime() checks only that the extra field exists, not the main one. The creation time lies
  // beyond the first 128 bytes, so its presence is tested here: 128 + 28 = 156.
  if (inodeSize >= 156 && extraSize() >= 28) putTime(EXT2_INODE_CRTIME, EXT2_INODE_CRTIME_EXTRA, now);
}

// Mode, link count, flags and extra size all become 0, and the deletion time goes in last because
// the memset would wipe it. check() then reports a non-reserved inode in this state as
// EXT2_ERROR_EMPTY_INODE.
void Ext2Inode::markDeleted() {
  memset(bytes, 0, inodeSize);
  clearInlineState();
  ext2Put32(bytes + EXT2_INODE_DTIME, (u32)nowSeconds());
}

namespace {
// Tells whether the field at offset 108 holds the upper half of the size. Without LARGEDIR that
// holds for regular files alone, and for other types setSize() leaves the field untouched.
bool usesHighSize(const u8* sb, u16 mode) {
  if (!ext2IsV1(sb)) return false;
  if (ext2Incompat(sb) & EXT2_INCOMPAT_LARGEDIR) return true;
  return (ext2RoCompat(sb) & EXT2_RO_COMPAT_LARGE_FILE) && (mode & EXT2_S_IFMT) == EXT2_S_IFREG;
}
}  // namespace

u64 Ext2Inode::size(const u8* sb) const {
  u64 value = ext2Get32(bytes + EXT2_INODE_SIZE_LO);
  if (usesHighSize(sb, mode())) value |= (u64)ext2Get32(bytes + EXT2_INODE_SIZE_HI) << 32;
  return value;
}

// The mode decides whether the high half is written, so it must be in place before the size is
// set.
void Ext2Inode::setSize(const u8* sb, u64 value) {
  ext2Put32(bytes + EXT2_INODE_SIZE_LO, (u32)value);
  if (usesHighSize(sb, mode())) ext2Put32(bytes + EXT2_INODE_SIZE_HI, (u32)(value >> 32));
}

u64 Ext2Inode::blockCount(const u8* sb, const Support_Bloc*) const {
  u64 value = ext2Get32(bytes + EXT2_INODE_BLOCKS_LO);
  if (ext2HasRoCompat(sb, EXT2_RO_COMPAT_HUGE_FILE)) {
    if (ext2CreatorOs(sb) == EXT2_OS_LINUX) value |= (u64)ext2Get16(bytes + EXT2_INODE_BLOCKS_HI) << 32;
    // With the flag the stored number counts whole blocks: 10 on a volume of 4096-byte blocks
    // gives 10 * 8 = 80 units.
    if (flags() & EXT2_HUGE_FILE_FL) value *= ext2InodeUnitsPerBlock(sb);
  }
  return value;
}

void Ext2Inode::setBlockCount(const u8* sb, const Support_Bloc*, u64 value) {
  u32 f = flags();
  if (ext2HasRoCompat(sb, EXT2_RO_COMPAT_HUGE_FILE)) {
    // 48 bits is the most the two fields hold together. A larger count is stored in blocks,
    // rounded down, with the flag set; a smaller one drops the flag, so an inode read with it may
    // come back in 512-byte units.
    if (value > 0xFFFFFFFFFFFFull) {
      f |= EXT2_HUGE_FILE_FL;
      u32 units = ext2InodeUnitsPerBlock(sb);
      if (units) value /= units;
    } else {
      f &= ~EXT2_HUGE_FILE_FL;
    }
    if (ext2CreatorOs(sb) == EXT2_OS_LINUX) ext2Put16(bytes + EXT2_INODE_BLOCKS_HI, (u32)(value >> 32) & 0xFFFF);
  } else {
    f &= ~EXT2_HUGE_FILE_FL;
  }
  setFlags(f);
  ext2Put32(bytes + EXT2_INODE_BLOCKS_LO, (u32)value);
}

u64 Ext2Inode::xattrBlock(const u8* sb) const {
  u64 value = ext2Get32(bytes + EXT2_INODE_XATTR_LO);
  // On Hurd the field at offset 118 holds the upper half of the mode, so it must not be taken for
  // part of a block number.
  if (ext2Is64Bit(sb) && ext2CreatorOs(sb) != EXT2_OS_HURD)
    value |= (u64)ext2Get16(bytes + EXT2_INODE_XATTR_HI) << 32;
  return value;
}

void Ext2Inode::setXattrBlock(const u8* sb, u64 block) {
  ext2Put32(bytes + EXT2_INODE_XATTR_LO, (u32)block);
  if (ext2Is64Bit(sb) && ext2CreatorOs(sb) != EXT2_OS_HURD)
    ext2Put16(bytes + EXT2_INODE_XATTR_HI, (u32)(block >> 32) & 0xFFFF);
}

void Ext2Inode::setAttributes(const u8* sb, const T_FileAttributes& attributes) {
  u32 os = ext2CreatorOs(sb);
  bool linux = os == EXT2_OS_LINUX, hurd = os == EXT2_OS_HURD;
  u32 oldMode = mode();
  // The current values are the starting point for getUnix(), so whatever it leaves alone is
  // written back unchanged. Hurd keeps the upper mode bits and the author in fields that have
  // other uses elsewhere.
  if (hurd) oldMode |= (u32)ext2Get16(bytes + EXT2_INODE_XATTR_HI) << 16;
  u32 oldFlags = flags();
  u32 uid = ext2Get16(bytes + EXT2_INODE_UID), gid = ext2Get16(bytes + EXT2_INODE_GID);
  if (linux || hurd) {
    uid |= (u32)ext2Get16(bytes + EXT2_INODE_UID_HI) << 16;
    gid |= (u32)ext2Get16(bytes + EXT2_INODE_GID_HI) << 16;
  }
  u32 author = hurd ? ext2Get32(bytes + EXT2_INODE_CHECKSUM_LO) : 0;
  u32 newMode = oldMode, newFlags = oldFlags;
  attributes.getUnix(&newMode, &newFlags, &uid, &gid, &author);
  // Only the low 12 bits, the permissions, come from the attributes; the file type stays. Old
  // 0x81A4 with new 0x41ED gives 0x81ED.
  newMode = (oldMode & ~0xFFFu) | (newMode & 0xFFF);

  // The two values differ by 0x4000, EXT2_JOURNAL_DATA_FL, which can thus be changed only on a
  // volume with a journal.
  u32 base = ext2HasCompat(sb, EXT2_COMPAT_HAS_JOURNAL) ? 0x1C0FBu : 0x180FBu;
  u32 mask;
  switch (ext2ModeToFileType(oldMode)) {
    case FILE_TYPE_REGULAR: mask = 0x2000C4CFu & base; break;
    case FILE_TYPE_DIRECTORY: mask = 0x2001C4CFu & base; break;
    case FILE_TYPE_UNKNOWN: mask = base; break;
    default: mask = 0xC0; break;
  }
  // Bits outside the mask keep their old value. EXTENTS, INLINE_DATA, INDEX and HUGE_FILE are in
  // none of the masks, so attributes cannot alter how the content is mapped. For regular files and
  // directories, IMMUTABLE and APPEND stay as they were too.
  setFlags((newFlags & mask) | (oldFlags & ~mask));
  ext2Put16(bytes + EXT2_INODE_MODE, newMode & 0xFFFF);
  ext2Put16(bytes + EXT2_INODE_UID, uid & 0xFFFF);
  ext2Put16(bytes + EXT2_INODE_GID, gid & 0xFFFF);
  if (linux || hurd) {
    ext2Put16(bytes + EXT2_INODE_UID_HI, uid >> 16);
    ext2Put16(bytes + EXT2_INODE_GID_HI, gid >> 16);
  }
  if (hurd) {
    ext2Put16(bytes + EXT2_INODE_XATTR_HI, newMode >> 16);
    ext2Put32(bytes + EXT2_INODE_CHECKSUM_LO, author);
  }
}

// --- checksum ------------------------------------------------------------------------------

u32 Ext2Inode::checksum(const u8* sb) const {
  // Gives the start value that checkOrStoreChecksum() continues from, not the full inode checksum.
  // Number and generation are mixed into the volume's seed, so the same bytes under another inode
  // number give another sum.
  u8 word[4];
  ext2Put32(word, (u32)number);
  u32 crc = crc32c(ext2ChecksumSeed(sb), word, 4);
  return crc32c(crc, bytes + EXT2_INODE_GENERATION, 4);
}

bool Ext2Inode::checkOrStoreChecksum(const u8* sb, bool verify) {
  // The high half occupies bytes 130 and 131, which exist only when the extra size covers at least
  // 4 bytes. Otherwise just the low 16 bits are stored and compared.
  bool hasHigh = inodeSize > 131 && extraSize() >= 4;
  u16 savedLow = ext2Get16(bytes + EXT2_INODE_CHECKSUM_LO);
  u16 savedHigh = hasHigh ? ext2Get16(bytes + EXT2_INODE_CHECKSUM_HI) : 0;
  // The sum is defined with its own fields at zero. When verifying, both are put back before the
  // comparison, so the bytes end up unchanged.
  ext2Put16(bytes + EXT2_INODE_CHECKSUM_LO, 0);
  if (hasHigh) ext2Put16(bytes + EXT2_INODE_CHECKSUM_HI, 0);
  u32 crc = crc32c(checksum(sb), bytes, inodeSize);
  if (!verify) {
    ext2Put16(bytes + EXT2_INODE_CHECKSUM_LO, crc & 0xFFFF);
    if (hasHigh) ext2Put16(bytes + EXT2_INODE_CHECKSUM_HI, crc >> 16);
    return true;
  }
  ext2Put16(bytes + EXT2_INODE_CHECKSUM_LO, savedLow);
  if (hasHigh) ext2Put16(bytes + EXT2_INODE_CHECKSUM_HI, savedHigh);
  if (savedLow != (crc & 0xFFFF)) return false;
  return !hasHigh || savedHigh == (crc >> 16);
}

// --- on-disk image and check ---------------------------------------------------------------

void Ext2Inode::countXattrBlock(Ext2_Driver* driver, u8* buffer) {
  // The buffer must hold inodeSize bytes. With 4096-byte blocks and an attribute block, a count of
  // 16 in memory is written as 24.
  const u8* sb = driver->superBlockBytes();
  const Support_Bloc* support = driver->getSupport();
  bool hasXattr = xattrBlock(sb) != 0;
  u64 count = blockCount(sb, support);
  // The raw fields are saved rather than recomputed afterwards, since setBlockCount() may switch
  // the HUGE_FILE flag and the unit of the count.
  u32 savedFlags = flags();
  u8 savedHigh[2] = {bytes[EXT2_INODE_BLOCKS_HI], bytes[EXT2_INODE_BLOCKS_HI + 1]};
  u8 savedLow[4];
  memcpy(savedLow, bytes + EXT2_INODE_BLOCKS_LO, 4);
  if (hasXattr) setBlockCount(sb, support, count + ext2InodeUnitsPerBlock(sb));
  // Must follow the count change, so that the sum covers the count that is written. The checksum
  // left in memory is that of the image.
  if (ext2HasMetadataCsum(sb)) checkOrStoreChecksum(sb, false);
  memcpy(buffer, bytes, inodeSize);
  if (hasXattr) {
    // Back to the count without the attribute block, exactly as it was.
    memcpy(bytes + EXT2_INODE_BLOCKS_LO, savedLow, 4);
    bytes[EXT2_INODE_BLOCKS_HI] = savedHigh[0];
    bytes[EXT2_INODE_BLOCKS_HI + 1] = savedHigh[1];
    setFlags(savedFlags);
  }
}

void Ext2Inode::clearInlineState() {
  inlineOffset = 0;
  inlineStored = 0;
  inlineCapacity = 0;
}

bool Ext2Inode::check(Ext2_Driver* driver) {
  // Expects the bytes as read from disk. A second run on the same copy would meet a count that no
  // longer includes the attribute block.
  const u8* sb = driver->superBlockBytes();
  const Support_Bloc* support = driver->getSupport();
  clearInlineState();
  u32 f = flags();
  u32 type = mode() & EXT2_S_IFMT;
  u64 xattr = xattrBlock(sb);
  u32 error = 0;
  if (ext2Get32(bytes + EXT2_INODE_FRAGMENT) != 0) {
    error = EXT2_ERROR_FRAGMENTS;
  } else if (xattr && !ext2HasCompat(sb, EXT2_COMPAT_EXT_ATTR)) {
    error = EXT2_ERROR_ACL;
  } else if (ext2CreatorOs(sb) == EXT2_OS_HURD && ext2Get32(bytes + EXT2_INODE_OSD1) != 0) {
    error = EXT2_ERROR_HURD;
  } else if ((f & EXT2_EXTENTS_FL) && ((type != EXT2_S_IFREG && type != EXT2_S_IFDIR && type != EXT2_S_IFLNK) ||
                                       !ext2HasIncompat(sb, EXT2_INCOMPAT_EXTENTS))) {
    error = EXT2_ERROR_FLAGS;
  } else if ((f & EXT2_UNSUPPORTED_FL) || ((f & EXT2_INLINE_DATA_FL) && (f & EXT2_EXTENTS_FL))) {
    error = EXT2_ERROR_FLAGS;
  } else if (linkCount() == 0 && number >= ext2FirstInode(sb) &&
             (mode() == 0 || ext2Get32(bytes + EXT2_INODE_DTIME) != 0)) {
    // A link count of 0 is not enough: an inode that still has a mode and no deletion time passes,
    // and so do the reserved numbers below the first inode.
    error = EXT2_ERROR_EMPTY_INODE;
  } else if (xattr && blockCount(sb, support) < ext2InodeUnitsPerBlock(sb)) {
    error = EXT2_ERROR_SIZE;
  } else if (ext2HasMetadataCsum(sb) && !checkOrStoreChecksum(sb, true)) {
    error = EXT2_ERROR_INODE_CHECKSUM;
  }
  if (error) {
    driver->setError(error);
    return false;
  }
  // Comes after the tests: the checksum covers the count as stored, and the size test ensures that
  // this subtraction cannot wrap below zero.
  if (xattr) setBlockCount(sb, support, blockCount(sb, support) - ext2InodeUnitsPerBlock(sb));

  u32 extra = extraSize();
  // Success without inline state: hasInlineData() is then false even if the flag is set. The last
  // two tests ensure room for the magic number and that it is there.
  if (!(f & EXT2_INLINE_DATA_FL) || number < ext2FirstInode(sb) || inodeSize < 132 || extra == 0 ||
      extra + 132 > inodeSize || ext2Get32(bytes + 128 + extra) != EXT2_XATTR_MAGIC)
    return true;

  u32 start = entriesStart();
  // Value offsets count from the first entry, so this is the region's end. With a 256-byte inode
  // and an extra size of 32, entries start at 164 and lowest begins at 92.
  u32 lowest = inodeSize - start;
  u32 position = start;
  u32 foundOffset = 0;
  // Entries grow upward and values lie above them. The loop succeeds only at the zero word ending
  // the list; each break means a damaged list and leads to EXT2_ERROR_XATTR.
  for (;;) {
    if (position + 4 > inodeSize) break;
    const u8* entry = bytes + position;
    if (ext2Get32(entry) == 0) {
      if (position + 4 > start + lowest) break;
      if (foundOffset == 0) return true;
      u32 valueSize = ext2Get32(bytes + foundOffset + XE_VALUE_SIZE);
      inlineOffset = (u16)foundOffset;
      inlineStored = (u16)(valueSize + 60);
      // The block area, the value's present room and the free gap between list end and lowest
      // value. In a 256-byte inode with entries from 164 and only an empty "data" entry, the list
      // ends at 188: 60 + 0 + (256 - 188) = 128.
      inlineCapacity = 60 + padded(valueSize) + (start + lowest - (position + 4));
      return true;
    }
    // Header and name must fit before isInlineEntry() and entrySize() use them.
    if (position + XE_NAME > inodeSize || position + XE_NAME + entry[XE_NAME_LEN] > inodeSize) break;
    if (ext2Get32(entry + XE_VALUE_INUM) != 0) break;
    u32 valueSize = ext2Get32(entry + XE_VALUE_SIZE);
    u32 valueOffset = ext2Get16(entry + XE_VALUE_OFFS);
    // An empty value occupies no room, so its offset is neither checked nor counted.
    if (valueSize != 0) {
      if ((u64)start + valueOffset + valueSize > inodeSize) break;
      if (valueOffset < lowest) lowest = valueOffset;
    }
    if (foundOffset == 0 && isInlineEntry(entry)) foundOffset = position;
    position += entrySize(entry);
  }
  clearInlineState();
  driver->setError(EXT2_ERROR_XATTR);
  return false;
}

// --- inline data ---------------------------------------------------------------------------

u32 Ext2Inode::lowestValueOffset(bool skipInline) const {
  u32 start = entriesStart();
  u32 lowest = inodeSize - start;
  for (u32 position = start; position + XE_NAME <= inodeSize;) {
    const u8* entry = bytes + position;
    if (ext2Get32(entry) == 0) break;
    if (!(skipInline && position == inlineOffset) && ext2Get32(entry + XE_VALUE_SIZE) != 0) {
      u32 offset = ext2Get16(entry + XE_VALUE_OFFS);
      if (offset < lowest) lowest = offset;
    }
    position += entrySize(entry);
  }
  return lowest;
}

bool Ext2Inode::readInlineData(void* buffer, u32 length) const {
  if (!inlineOffset || length > inlineStored) return false;
  if (length == 0) return true;
  u8* out = static_cast<u8*>(buffer);
  // Content is split: the first 60 bytes lie in the block area, the rest in the attribute value. A
  // length of 100 takes 60 and 40.
  u32 first = length < 60 ? length : 60;
  memcpy(out, blockArea(), first);
  if (length > 60) {
    u32 valueOffset = ext2Get16(bytes + inlineOffset + XE_VALUE_OFFS);
    memcpy(out + 60, bytes + entriesStart() + valueOffset, length - 60);
  }
  return true;
}

bool Ext2Inode::writeInlineData(const void* data, u32 length) {
  // Failure also discards the inline content, its entry and the flag. The caller needs its own
  // copy of the data to store it elsewhere.
  if (!inlineOffset || !data || length > inlineCapacity) {
    removeInlineData(false);
    return false;
  }
  const u8* in = static_cast<const u8*>(data);
  u8* entry = bytes + inlineOffset;
  u32 valueSize = length > 60 ? length - 60 : 0;
  u32 newPadded = padded(valueSize);
  u32 oldPadded = padded(ext2Get32(entry + XE_VALUE_SIZE));
  // Only a change of padded size moves the value: going from 5 to 8 bytes stays in place. The
  // removal clears the block area and the old value, so data must not point into this inode.
  if (newPadded != oldPadded) {
    removeInlineData(true);
    entry = bytes + inlineOffset;
    // The kept entry now holds the lowest offset of the other values, and the new value goes right
    // below it: 92 - 12 = 80 for 10 bytes. inlineCapacity stays valid, because the free gap
    // shrinks by what the value gains.
    ext2Put16(entry + XE_VALUE_OFFS, ext2Get16(entry + XE_VALUE_OFFS) - newPadded);
  }
  u32 first = length < 60 ? length : 60;
  memcpy(blockArea(), in, first);
  if (first < 60) memset(blockArea() + first, 0, 60 - first);
  ext2Put32(entry + XE_VALUE_SIZE, valueSize);
  // The stored hash would no longer match the value; 0 means "not computed" to checkers.
  ext2Put32(entry + XE_HASH, 0);
  u8* value = bytes + entriesStart() + ext2Get16(entry + XE_VALUE_OFFS);
  if (valueSize) memcpy(value, in + 60, valueSize);
  if (newPadded > valueSize) memset(value + valueSize, 0, newPadded - valueSize);
  inlineStored = (u16)(60 + valueSize);
  return true;
}

void Ext2Inode::removeInlineData(bool keepEntry) {
  // With keepEntry only the value is emptied, and entry, flag and capacity stay for a following
  // write. Without it the entry goes too and the inode is no longer inline.
  if (!inlineOffset) return;
  u32 start = entriesStart();
  u8* entry = bytes + inlineOffset;
  u32 valueOffset = ext2Get16(entry + XE_VALUE_OFFS);
  u32 valueSize = ext2Get32(entry + XE_VALUE_SIZE);
  u32 gap = padded(valueSize);
  if (valueSize != 0 && gap != 0) {
    // Values stored below the inline value close the gap it leaves.
    u32 lowest = lowestValueOffset(true);
    if (lowest < valueOffset) {
      // With the inline value at 80, a gap of 12 and another value at 60 to 79, that one moves to
      // 72 to 91. Its offset becomes 72 below, and bytes 60 to 71 are cleared.
      memmove(bytes + start + lowest + gap, bytes + start + lowest, valueOffset - lowest);
      for (u32 position = start; position + XE_NAME <= inodeSize;) {
        u8* other = bytes + position;
        if (ext2Get32(other) == 0) break;
        if (position != inlineOffset && ext2Get32(other + XE_VALUE_SIZE) != 0) {
          u32 offset = ext2Get16(other + XE_VALUE_OFFS);
          if (offset < valueOffset) ext2Put16(other + XE_VALUE_OFFS, offset + gap);
        }
        position += entrySize(other);
      }
      memset(bytes + start + lowest, 0, gap);
    } else {
      memset(bytes + start + valueOffset, 0, gap);
    }
  }
  if (keepEntry) {
    ext2Put32(entry + XE_VALUE_SIZE, 0);
    ext2Put32(entry + XE_HASH, 0);
    // The size is already 0, and this offset is the upper limit from which writeInlineData()
    // places the next value.
    ext2Put16(entry + XE_VALUE_OFFS, lowestValueOffset(true));
  } else {
    u32 size = entrySize(entry);
    u32 end = inlineOffset;
    while (end + XE_NAME <= inodeSize && ext2Get32(bytes + end) != 0) end += entrySize(bytes + end);
    // Entries after the inline one move down over it; the list end is zeroed.
    u32 listEnd = end + 4 <= inodeSize ? end + 4 : inodeSize;
    // The move includes the 4-byte list end. With the 20-byte inline entry at 164, a 24-byte entry
    // at 184 and the list end at 208, 28 bytes move down and 192 to 211 are cleared.
    memmove(entry, entry + size, listEnd - inlineOffset - size);
    memset(bytes + listEnd - size, 0, size);
    setFlags(flags() & ~EXT2_INLINE_DATA_FL);
    // When no entry is left the magic number goes as well, so the region no longer reads as an
    // attribute list.
    if (ext2Get32(bytes + start) == 0) ext2Put32(bytes + 128 + extraSize(), 0);
    inlineOffset = 0;
    inlineCapacity = 0;
  }
  // The first 60 bytes of the content lived here, so they are cleared whether or not the entry is
  // kept.
  memset(blockArea(), 0, EXT2_BLOCK_AREA_BYTES);
  inlineStored = 0;
}
