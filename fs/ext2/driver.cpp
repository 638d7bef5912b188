// Ext2_Driver: creation and mounting, registration, block I/O, flush, free space, the
// capability value, the volume label and the error texts.
#include "fs/ext2/driver.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/extents.h"
#include "fs/ext2/file.h"
#include "platform/deviceio.h"
#include "support/driver_manager.h"
#include "support/support_bloc.h"

namespace {

// Mounts an ext2/3/4 volume and serves as the base the file and directory objects work on. The
// constructor checks the superblock and loads the group descriptors; readBlocks and writeBlocks
// then carry block traffic to the sector layer. Changes to counters and maps gather in memory
// under superBlockModified until flush writes them in a fixed order. Directories already parsed
// are kept in parsedDirs for reuse, and sectorsChanged drops whatever cached state a change on the
// disk has made stale.
const char* const ext2Texts[] = {
    "invalid super block",                                          // 0x50000
    "invalid super block checksum",                                 // 0x50001
    "use of a feature not supported by program",                    // 0x50002
    "invalid block number",                                         // 0x50003
    "directory entry on two blocks",                                // 0x50004
    "invalid inode number",                                         // 0x50005
    "empty inode",                                                  // 0x50006
    "inode with fragments",                                         // 0x50007
    "invalid file/directory size",                                  // 0x50008
    "too many blocks in file/directory",                            // 0x50009
    "wrong number of sectors in inode",                             // 0x5000A
    "no free inode",                                                // 0x5000B
    "indirect block used several times",                            // 0x5000C
    "extent block used several times",                              // 0x5000D
    "inodes having file access control lists are not supported",    // 0x5000E
    "inode has some not supported flags",                           // 0x5000F
    "specific HURD inodes are not supported",                       // 0x50010
    "invalid group number",                                         // 0x50011
    "wrong number of blocks for group descriptors",                 // 0x50012
    "group is not expected to have group descriptor blocks",        // 0x50013
    "group descriptor with wrong checksum",                         // 0x50014
    "header of extent invalid",                                     // 0x50015
    "index of extent invalid",                                      // 0x50016
    "leaf of extent invalid",                                       // 0x50017
    "invalid inodes bitmap checksum",                               // 0x50018
    "invalid blocks bitmap checksum",                               // 0x50019
    "invalid inode checksum",                                       // 0x5001A
    "invalid extended attribute definition",                        // 0x5001B
    "invalid extended ACL block checksum",                          // 0x5001C
    "invalid extents block checksum",                               // 0x5001D
    "invalid directory block checksum",                             // 0x5001E
    "volume not clean: read-only, changes in place excepted, until a checker repairs it",
                                                                    // 0x5001F
};

}  // namespace

// A driver object comes back even when mounting failed, so the caller must look at
// notThisFilesystem and not at the pointer alone. The dynamic_cast gives null for a missing
// parameter or one of another type, which selects an ordinary mount with the superblock checksum
// verified.
IO_Driver* createExt2Driver(Support_Bloc* support, u8* notThisFilesystem, IO_DriverCreateParam* parameters) {
  if (!support) {
    *notThisFilesystem = 1;
    return nullptr;
  }
  u8 failed = 1;
  Ext2_Driver* driver =
      new Ext2_Driver(support, failed, dynamic_cast<Ext2_DriverCreateParam*>(parameters), false);
  *notThisFilesystem = failed;
  return driver;
}

void Ext2_Driver::registerType() {
  T_DriverType type;
  type.create = createExt2Driver;
  type.bootSectorsNeeded = ext2ProbeSectorCount;
  type.readBootGeometry = ext2Probe;
  DriverManager::registerType(FS_TYPE_EXT2, type);
}

// Each early return leaves failed at 1, in most cases with errorCode set here, and the object half
// built; the destructor copes because the pointers start as null. A creation parameter turns off
// the superblock checksum test and supplies the group count in place of the one derived from the
// superblock.
Ext2_Driver::Ext2_Driver(Support_Bloc* supportIn, u8& failed, Ext2_DriverCreateParam* parameter, bool readOnlyIn)
    : Driver(FS_TYPE_EXT2, supportIn, readOnlyIn),
      descriptorBuffer(nullptr),
      descriptorBufferBytes(0),
      groupsUsed(0),
      blockBitmap(nullptr),
      blockBitmapLoaded(0),
      inodeBitmap(nullptr),
      inodeBitmapLoaded(0),
      superBlockModified(0),
      freedBlocks(nullptr),
      freedInodes(nullptr),
      committing(0),
      releaseLog(nullptr),
      freeBlocksWritten(0),
      freeInodesWritten(0),
      cachedTableBlock(0),
      inodeTableBuffer(nullptr),
      checkSuperBlockChecksum(parameter ? 0 : 1),
      notCleanAtMount(0),
      extentSeed(0) {
  ext2ClearSuperBlock(superBlock);
  // Inode 2 is the root directory of every ext2/3/4 volume.
  currentDirectoryId = 2;
  failed = 1;
  if (!support || support->getSectorSize() == 0) {
    errorCode = DRIVER_ERROR_SECTOR_SIZE;
    return;
  }
  if (!readSuperBlock()) return;
  // These hold the free counts as last known on disk, so they are taken before anything can change
  // the superblock in memory; flush updates them.
  freeBlocksWritten = ext2FreeBlocksCount(superBlock);
  freeInodesWritten = ext2FreeInodesCount(superBlock);
  if (!ext2CheckSuperBlock(superBlock, support)) {
    errorCode = EXT2_ERROR_SUPERBLOCK;
    return;
  }
  // An incompatible feature outside the readable set means the layout cannot be interpreted, so
  // even a read-only mount is refused. Revision 0 superblocks are not tested for features.
  if (ext2IsV1(superBlock) && (ext2Incompat(superBlock) & ~EXT2_INCOMPAT_READABLE)) {
    errorCode = EXT2_ERROR_FEATURE;
    return;
  }
  if (checkSuperBlockChecksum && !ext2VerifySuperBlockChecksum(superBlock)) {
    errorCode = EXT2_ERROR_SUPERBLOCK_CHECKSUM;
    return;
  }
  // Both buffers are one block long, so they can be allocated only once the superblock, and with
  // it the block size, has passed the checks.
  blockBuffer = new AlignedBuffer(blockSize(), sectorBufferAlignment());
  inodeTableBuffer = new AlignedBuffer(blockSize(), sectorBufferAlignment());
  u64 groups = parameter ? parameter->groupCount : ext2GroupCount(superBlock);
  if (!loadGroupDescriptors(groups)) return;
  failed = 0;
  if (!(ext2State(superBlock) & EXT2_STATE_CLEAN)) {
    // Never marked clean by this program: it was not the one that left it dirty.
    dirty = 1;
    // The mount still succeeds. The inconsistent mark lowers what getCapabilities reports, while
    // notCleanAtMount makes writeRefusalReason give its error for the rest of the driver's life.
    inconsistent = 1;
    notCleanAtMount = 1;
  }
}

// No flush is called here, so changes still in memory must have been flushed before. Directories
// in parsedDirs belong to the driver and go first, while the rest of it is still whole.
Ext2_Driver::~Ext2_Driver() {
  for (size_t i = 0; i < parsedDirs.getCount(); i++) delete parsedDirs[i];
  parsedDirs.clear();
  // The descriptors only point into this buffer and never touch it when destroyed, so they may be
  // cleared after it is freed.
  if (!isCrashing()) free(descriptorBuffer);
  descriptorBuffer = nullptr;
  delete inodeTableBuffer;
  inodeTableBuffer = nullptr;
  delete blockBitmap;
  blockBitmap = nullptr;
  delete inodeBitmap;
  inodeBitmap = nullptr;
  delete freedBlocks;
  freedBlocks = nullptr;
  delete freedInodes;
  freedInodes = nullptr;
  inodeCache.clear();
  descriptors.clear();
}

IO_Driver* Ext2_Driver::acquire() { return Driver::acquire(); }

// Inode numbers start at 1, hence the subtraction: with 8192 inodes per group, inode 8192 is in
// group 0 and 8193 in group 1. An invalid number also gives 0, so a caller that must tell the two
// apart has to check the range itself.
u32 Ext2_Driver::groupOfInode(u64 n) {
  u32 ipg = ext2InodesPerGroup(superBlock);
  if (n < 1 || n > ext2InodesCount(superBlock) || ipg == 0) return 0;
  return (u32)((n - 1) / ipg);
}

// --- capabilities, label, texts --------------------------------------------------------------

u32 Ext2_Driver::writeRefusalReason() { return notCleanAtMount ? (u32)EXT2_ERROR_NOT_CLEAN : 0; }

// The tests run from the most restrictive case to the least, and the first match decides, so their
// order matters. Incompatible features come first, then read-only access, then features that rule
// out writing, then an unclean volume, and last the features that only limit some changes.
u32 Ext2_Driver::getCapabilities() {
  const u8* sb = superBlock;
  bool v1 = ext2IsV1(sb);
  u32 compat = ext2Compat(sb), incompat = ext2Incompat(sb), roCompat = ext2RoCompat(sb);
  bool allKnown = (compat & ~EXT2_COMPAT_WRITABLE) == 0 && (incompat & ~EXT2_INCOMPAT_WRITABLE) == 0 &&
                  (roCompat & ~EXT2_RO_COMPAT_KNOWN) == 0;
  u32 known = allKnown ? IO_CAP_ALL_FEATURES : 0;
  if (v1 && (incompat & ~EXT2_INCOMPAT_READABLE)) return 0x880;
  bool readOnlyAccess = readOnly || !support || !support->isWritable();
  if (readOnlyAccess) return v1 ? 0x881 | known : 0x8C1;
  if (!v1) return inconsistent ? 0x8C3 : 0x8FF;
  if ((incompat & ~EXT2_INCOMPAT_WRITABLE) || (roCompat & ~EXT2_RO_COMPAT_WRITABLE)) return 0x881 | known;
  if (inconsistent) return 0x883 | known;
  // An unknown compatible feature has already made known zero, so there is nothing to add to the
  // value here.
  if (compat & ~EXT2_COMPAT_WRITABLE) return 0x883;
  if (roCompat & ~EXT2_RO_COMPAT_FULLY_WRITABLE) return 0x8C3;
  if (roCompat & EXT2_RO_COMPAT_BTREE_DIR) return 0x8C7;
  return 0x8FF;
}

// A null result with no error set means that the volume has no label; revision 0 superblocks never
// give one. Otherwise the string is a fresh allocation.
char* Ext2_Driver::getVolumeLabel(const char*) {
  clearError();
  if (!ext2IsV1(superBlock) || superBlock[EXT2_SB_VOLUME_NAME] == 0) return nullptr;
  // The field is 16 bytes and a full-length label has no terminator on disk, hence the seventeenth
  // byte.
  char* label = static_cast<char*>(allocateMemory(17));
  memcpy(label, superBlock + EXT2_SB_VOLUME_NAME, 16);
  label[16] = 0;
  return label;
}

// The code's distance from the first ext2 error is the index into ext2Texts: 0x50003 gives entry
// 3, "invalid block number". A new code therefore needs its text at the same position, and the
// upper bound here must move with the last one. Other codes go to the base class.
const char* Ext2_Driver::errorText() {
  if (errorCode >= EXT2_ERROR_SUPERBLOCK && errorCode <= EXT2_ERROR_NOT_CLEAN)
    return ext2Texts[errorCode - EXT2_ERROR_SUPERBLOCK];
  return Driver::errorText();
}

// One bit from any of the three feature masks is enough.
bool Ext2_Driver::hasExt4Features() {
  if (!ext2IsV1(superBlock)) return false;
  return (ext2Compat(superBlock) & EXT2_EXT4_COMPAT) || (ext2Incompat(superBlock) & EXT2_EXT4_INCOMPAT) ||
         (ext2RoCompat(superBlock) & EXT2_EXT4_RO_COMPAT);
}

// Tells whether the feature is present once the call is done. With set it is added in memory when
// missing, and the next flush writes it; revision 0 volumes cannot carry it and give false.
bool Ext2_Driver::largeFileFeature(bool set) {
  if (!ext2IsV1(superBlock)) return false;
  u32 roCompat = ext2RoCompat(superBlock);
  if (set && !(roCompat & EXT2_RO_COMPAT_LARGE_FILE)) {
    ext2Put32(superBlock + EXT2_SB_RO_COMPAT, roCompat | EXT2_RO_COMPAT_LARGE_FILE);
    superBlockModified = 1;
    return true;
  }
  return (roCompat & EXT2_RO_COMPAT_LARGE_FILE) != 0;
}

// --- block I/O -------------------------------------------------------------------------------

namespace {
// Sector transfers of one call carry a 32-bit count: long block runs go in pieces.
enum : u32 { MAX_BLOCKS_PER_TRANSFER = 0x10000 };
}  // namespace

bool Ext2_Driver::readBlocks(u64 firstBlock, u32 count, void* buffer) {
  u64 blocks = ext2BlocksCount(superBlock);
  // The count is compared with the blocks left, not added to firstBlock, so that a huge value
  // cannot wrap around: on a volume of 1000 blocks, 11 blocks from 990 are refused because 11 is
  // more than 10.
  if (firstBlock < ext2FirstDataBlock(superBlock) || firstBlock >= blocks || count > blocks - firstBlock) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  u32 spb = ext2SectorsPerBlock(superBlock, support);
  u8* out = static_cast<u8*>(buffer);
  while (count > 0) {
    // A run of 0x18000 blocks goes as 0x10000 and then 0x8000. A failure in a later piece leaves
    // the earlier ones already in the buffer.
    u32 n = count < MAX_BLOCKS_PER_TRANSFER ? count : MAX_BLOCKS_PER_TRANSFER;
    if (!support->readSectors(firstBlock * spb, n * spb, out, nullptr)) {
      errorCode = DRIVER_ERROR_READ;
      return false;
    }
    firstBlock += n;
    count -= n;
    out += (u64)n * blockSize();
  }
  return true;
}

bool Ext2_Driver::writeBlocks(u64 firstBlock, u32 count, const void* buffer) {
  // Tested before markDirty, so a refused write leaves no trace on the volume.
  if (readOnly) {
    errorCode = DRIVER_ERROR_READ_ONLY;
    return false;
  }
  u64 blocks = ext2BlocksCount(superBlock);
  if (firstBlock < ext2FirstDataBlock(superBlock) || firstBlock >= blocks || count > blocks - firstBlock) {
    errorCode = EXT2_ERROR_BLOCK_NUMBER;
    return false;
  }
  // The volume shows as being changed before the first block of any change reaches it,
  // and new allocations are on disk before anything that may refer to them.
  if (!markDirty()) return false;
  // While committing is set, writes pass straight through, so those made during a commit do not
  // start another one.
  if (!committing && (allocatedBlockGroups.getCount() || allocatedInodeGroups.getCount()) && !commitAllocations())
    return false;
  u32 spb = ext2SectorsPerBlock(superBlock, support);
  const u8* in = static_cast<const u8*>(buffer);
  while (count > 0) {
    u32 n = count < MAX_BLOCKS_PER_TRANSFER ? count : MAX_BLOCKS_PER_TRANSFER;
    if (!support->writeSectors(firstBlock * spb, n * spb, in, nullptr)) {
      errorCode = DRIVER_ERROR_WRITE;
      return false;
    }
    firstBlock += n;
    count -= n;
    in += (u64)n * blockSize();
  }
  return true;
}

// To be called when sectors change by a route other than this driver's own caches, so that nothing
// stale is served afterwards.
void Ext2_Driver::sectorsChanged(u64 firstSector, u64 count) {
  u32 spb = ext2SectorsPerBlock(superBlock, support);
  if (spb == 0) return;
  // The range is widened to whole blocks and endBlock is exclusive: with 8 sectors per block,
  // sectors 15 and 16 give firstBlock 1 and endBlock (17 + 7) / 8 = 3, so blocks 1 and 2.
  u64 firstBlock = firstSector / spb, endBlock = (firstSector + count + spb - 1) / spb;
  if (parsedDirs.getCount()) dropParsedDirs(firstBlock, endBlock);
  // Zero means that no inode table block is cached.
  if (cachedTableBlock && cachedTableBlock >= firstBlock && cachedTableBlock < endBlock) cachedTableBlock = 0;
  // Usage maps built from the disk go when their blocks change under them; maps with
  // changes of their own (the superblock is then marked modified) are this driver's to
  // write and stay.
  if ((!blockBitmap && !inodeBitmap) || superBlockModified) return;
  // One bitmap block inside the range is enough to release the usage maps as a whole, so the
  // search stops at the first hit.
  for (size_t g = 0; g < descriptors.getCount() && g < groupsUsed; g++) {
    u64 a = descriptors[g]->blockBitmap(), b = descriptors[g]->inodeBitmap();
    if ((a >= firstBlock && a < endBlock) || (b >= firstBlock && b < endBlock)) {
      releaseUsageMap();
      return;
    }
  }
}

// --- flush and free space --------------------------------------------------------------------

bool Ext2_Driver::flush() {
  u8 savedDeferred = deferredWrite;
  // Deferral is switched off for the base flush and the inode writes below, then put back as it
  // was.
  deferredWrite = 0;
  bool ok = Driver::flush();
  raiseUpdate();
  u32 firstError = ok ? IO_ERROR_NONE : errorCode;
  // Inodes are written before the bitmaps and counters. Each one leaves the cache whether or not
  // its write worked, and later ones are still tried; the first error is the one reported.
  while (inodeCache.getCount() > 0) {
    size_t last = inodeCache.getCount() - 1;
    if (!writeInode(inodeCache[last]) && ok) {
      ok = false;
      firstError = errorCode;
    }
    inodeCache.remove(last);
  }
  deferredWrite = savedDeferred;
  if (superBlockModified) {
    bool metadataOk = true;
    if (readOnly) {
      errorCode = DRIVER_ERROR_READ_ONLY;
      metadataOk = false;
    } else {
      // Bitmaps go first (they are only held once loaded), then descriptors, then every
      // superblock copy, so that the counters on disk never run ahead of the maps.
      // Everything that referred to released blocks and inodes is written by now.
      if (ok) applyReleases();
      // With both lists empty, writeBlocks has no allocations to commit ahead of its own data; the
      // complete maps are written just below.
      allocatedBlockGroups.clear();
      allocatedInodeGroups.clear();
      // A failed step does not stop the later ones, so as much metadata as possible reaches the
      // disk; metadataOk remembers the failure.
      if (!writeBlockBitmaps()) metadataOk = false;
      if (!writeInodeBitmaps()) metadataOk = false;
      if (!writeGroupDescriptors()) metadataOk = false;
      freeBlocksWritten = ext2FreeBlocksCount(superBlock);
      freeInodesWritten = ext2FreeInodesCount(superBlock);
      if (!writeSuperBlock(true)) metadataOk = false;
    }
    if (!metadataOk) {
      if (ok) firstError = errorCode;
      ok = false;
      markInconsistent();
    }
    // Cleared after a failure too: the volume is then marked inconsistent, and the same metadata
    // is not tried again unless something changes it.
    superBlockModified = 0;
  }
  lowerUpdate();
  if (!ok) errorCode = firstError;
  // The clean mark is the flush's last write: when it fails, or the volume must stay marked,
  // so does the flush.
  if (!clearDirty() && ok) {
    ok = false;
    firstError = errorCode;
  }
  // clearDirty may have replaced errorCode, so the first failure is put back as the result of the
  // flush.
  if (!ok) errorCode = firstError;
  return ok;
}

// Counts the pointer blocks that a file of n data blocks needs beyond its 12 direct ones. Each
// pass counts one level: k blocks cover r entries, the first hangs directly from the inode, and
// the other k - 1 need parents. With 4096-byte blocks, 1024 pointers each, n = 1037 leaves 1025
// entries: 2 blocks, then 1 parent, 3 in all.
u64 Ext2_Driver::indexBlocksFor(u64 n) {
  if (n <= 12) return 0;
  u64 perBlock = blockSize() / 4;
  if (perBlock == 0) return 0;
  u64 total = 0;
  u64 r = n - 12;
  for (;;) {
    u64 k = (r + perBlock - 1) / perBlock;
    total += k;
    if (k <= 1) break;
    r = k - 1;
  }
  return total;
}

// Gives the bytes one new file could hold, not the raw free count. With 4096-byte blocks, 1100
// free and 50 reserved leave 1050; indexBlocksFor gives 3, the overhead is 6, and the result is
// 1044 blocks or 4276224 bytes. Both early returns keep the unsigned subtractions from wrapping.
u64 Ext2_Driver::getFreeSpace(const char*) {
  u64 freeBlocks = ext2FreeBlocksCount(superBlock), reserved = ext2ReservedBlocksCount(superBlock);
  if (freeBlocks <= reserved) return 0;
  u64 available = freeBlocks - reserved;
  u64 overhead = indexBlocksFor(available > 0xFFFFFFFFull ? 0xFFFFFFFFull : available) + 3;
  if (available <= overhead) return 0;
  return (available - overhead) * blockSize();
}

// --- parts the file and directory layers fill ------------------------------------------------

IO_File* Ext2_Driver::createFileObject(u64 inodeNumber, u64, u32 openMode, u64 entryId, u32 fileType) {
  clearError();
  // The test goes by directory entry and not by inode, so two hard links to one file do not
  // collide here.
  if (findOpenedFile(entryId)) {
    errorCode = IO_ERROR_ALREADY_OPENED;
    return nullptr;
  }
  if (fileType == FILE_TYPE_DIRECTORY) {
    errorCode = EINVAL;
    return nullptr;
  }
  // An inode that cannot be loaded gives its own error, whatever type was asked for.
  Ext2Inode* inode = loadInode(inodeNumber);
  if (!inode) return nullptr;
  if (fileType == FILE_TYPE_UNKNOWN) {
    errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
    delete inode;
    return nullptr;
  }
  // The type stored in the inode must agree with the one the caller expects, usually known from
  // the directory entry.
  u32 type = ext2ModeToFileType(inode->mode());
  IO_File* file = nullptr;
  if (type != fileType) {
    errorCode = IO_ERROR_WRONG_TYPE;
  } else if ((!largeFileFeature(false) || type != FILE_TYPE_REGULAR) &&
             ext2Get32(inode->getBytes() + EXT2_INODE_SIZE_HI) != 0) {
    errorCode = EXT2_ERROR_SIZE;
  } else if (type == FILE_TYPE_BLOCK_DEVICE || type == FILE_TYPE_CHAR_DEVICE) {
    file = new Ext2_Device(this, openMode, inode);
  } else if (type == FILE_TYPE_FIFO || type == FILE_TYPE_SOCKET) {
    file = new Ext2_IPC(this, openMode, inode);
  } else if (type == FILE_TYPE_REGULAR || type == FILE_TYPE_SYMLINK) {
    u64 size = inode->size(superBlock);
    // Index blocks and extent nodes are collected only for modes that may change the file, and
    // nodes only when the inode uses extents.
    BasicArray<u64>* metaBlocks = openMode != OPEN_MODE_READ ? new BasicArray<u64>() : nullptr;
    DeleteArray<Ext2ExtentBuffer>* nodes =
        openMode != OPEN_MODE_READ && (inode->flags() & EXT2_EXTENTS_FL) ? new DeleteArray<Ext2ExtentBuffer>() : nullptr;
    BlockList* list = inodeBlockList(inode, metaBlocks, nodes);
    if (!list) {
      delete metaBlocks;
      delete nodes;
    } else {
      u8 failed = 0;
      if (type == FILE_TYPE_REGULAR)
        file = new Ext2_File(this, openMode, size, list, inode, metaBlocks, nodes, &failed);
      else
        file = new Ext2_SymLink(this, openMode, size, list, inode, metaBlocks, nodes, &failed);
      if (failed) {
        // Closing the half-built file may change errorCode, so the reason for the failure is saved
        // around it.
        u32 error = errorCode;
        closeFile(file);
        file = nullptr;
        errorCode = error;
      }
    }
  } else {
    errorCode = EINVAL;
  }
  // The inode is only lent to the file object's constructor and is freed here on success and on
  // failure alike.
  delete inode;
  if (file) addOpenedFile(entryId, file);
  return file;
}

// Walks backwards so that removing an entry does not disturb the ones still to be visited. A
// directory whose inode cannot be located is dropped as well, since nothing can vouch for it.
void Ext2_Driver::dropParsedDirs(u64 firstBlock, u64 endBlock) {
  for (size_t i = parsedDirs.getCount(); i-- > 0;) {
    Ext2_Repertoire* dir = parsedDirs[i];
    bool touched = false;
    u64 tableBlock;
    u32 offset;
    if (!locateInode(dir->getId(), &tableBlock, &offset) || (tableBlock + 1 >= firstBlock && tableBlock < endBlock))
      touched = true;
    for (size_t r = 0; !touched && dir->blockList && r < dir->blockList->getEntryCount(); r++) {
      const BlockList::T_BlockList& run = dir->blockList->getEntry(r);
      // The length word holds more than the length, so it is masked first; empty runs touch
      // nothing.
      u64 length = run.length & BLOCKLIST_MAX_RUN;
      // Both ranges exclude their end: a run of 4 blocks from 100 meets a change starting at 103
      // but not one starting at 104.
      if (length && run.first < endBlock && run.first + length > firstBlock)
        touched = true;
    }
    // The blocks that map the directory count too, since a change there could move its data
    // elsewhere.
    for (size_t m = 0; !touched && dir->mapBlocks && m < dir->mapBlocks->getCount(); m++) {
      u64 b = (*dir->mapBlocks)[m];
      if (b && b >= firstBlock && b < endBlock) touched = true;
    }
    if (!touched) continue;
    parsedDirs.remove(i);
    delete dir;
  }
}

void Ext2_Driver::dropParsedDir(u64 inodeNumber) {
  for (size_t i = parsedDirs.getCount(); i-- > 0;) {
    if (parsedDirs[i]->getId() != inodeNumber) continue;
    delete parsedDirs[i];
    parsedDirs.remove(i);
  }
}

bool Ext2_Driver::visitDirectoryById(u64 id, DirectoryVisitor* visitor) {
  clearError();
  // An open or parsed directory may hold what its blocks do not show yet; without the
  // file-type feature every entry's inode is read anyway.
  bool held = findOpenedDir(id, false) != nullptr;
  for (size_t i = 0; !held && i < parsedDirs.getCount(); i++) held = parsedDirs[i]->getId() == id;
  // The base class handles these cases; the path below reads the records straight from disk
  // without building a directory object.
  if (held || !ext2HasIncompat(superBlock, EXT2_INCOMPAT_FILETYPE)) return Driver::visitDirectoryById(id, visitor);
  Ext2Inode* inode = loadDirectoryInode(id);
  if (!inode) return false;
  if ((inode->flags() & EXT2_INLINE_DATA_FL) && inode->hasInlineData()) {
    delete inode;
    return Driver::visitDirectoryById(id, visitor);
  }
  BasicArray<u64> indexBlocks;
  BlockList* list = inodeBlockList(inode, &indexBlocks, nullptr);
  // Taken before the inode is freed, because the directory blocks are checked against it.
  u32 seed = inode->checksum(superBlock);
  delete inode;
  if (!list) return false;
  Ext2PackedRecords records;
  bool ok = ext2ReadDirectoryRecords(this, list, seed, records);
  delete list;
  if (!ok) return false;
  // As on opening: "." and ".." come first.
  char name[4 * EXT2_NAME_MAX + 1];
  const u8* r = records.bytes;
  size_t n = records.length;
  auto named = [&](size_t at, const char* expected) QV_NO_TRACE {
    if (at + 6 > n) return false;
    ext2EscapeRecordName(r + at + 6, r[at + 5], name);
    return strcmp(name, expected) == 0;
  };
  // A record is a 4-byte inode number, a type byte, a name length byte and the name. "." takes 7
  // bytes, so ".." is looked for at 6 + 1 = 7; r[5] is read only once the first test has shown
  // that a record is there.
  if (!named(0, ".") || !named(6 + r[5], "..")) {
    errorCode = EINVAL;
    return false;
  }
  for (size_t at = 0; at + 6 <= n; at += 6 + r[at + 5]) {
    u32 entry = ext2Get32(r + at);
    ext2EscapeRecordName(r + at + 6, r[at + 5], name);
    // A visitor that returns false ends the walk early, which still counts as success.
    if (!visitor->visitEntry(entry, ext2BriefType(this, r[at + 4], entry), name)) break;
  }
  return true;
}

// The caller owns the returned inode. On null, errorCode tells why: the load failed, the inode is
// no directory, or its upper size word is not zero.
Ext2Inode* Ext2_Driver::loadDirectoryInode(u64 id) {
  Ext2Inode* inode = loadInode(id);
  if (!inode) return nullptr;
  if ((inode->mode() & EXT2_S_IFMT) != EXT2_S_IFDIR)
    errorCode = ENOTDIR;
  else if (ext2Get32(inode->getBytes() + EXT2_INODE_SIZE_HI) != 0)
    errorCode = EXT2_ERROR_ACL;
  else
    return inode;
  delete inode;
  return nullptr;
}

bool Ext2_Driver::closeDirectory(IO_Dir*& directory) { return closeKeepingParsed(directory, parsedDirs); }

// Looks among the open directories first, then the parsed ones, and reads the disk last, so that
// changes held in memory are not missed.
Repertoire_Driver* Ext2_Driver::openDirectoryById(u64 id) {
  clearError();
  Repertoire_Driver* open = findOpenedDir(id, true);
  if (open) return open;
  for (size_t i = 0; i < parsedDirs.getCount(); i++) {
    if (parsedDirs[i]->getId() != id) continue;
    Ext2_Repertoire* dir = parsedDirs[i];
    // The object moves from parsedDirs to the open list; left in both, it could be deleted by
    // dropParsedDir while in use.
    parsedDirs.remove(i);
    addOpenedDir(id, dir);
    return dir;
  }
  Ext2Inode* inode = loadDirectoryInode(id);
  if (!inode) return nullptr;
  DeleteArray<Ext2ExtentBuffer>* nodes =
      (inode->flags() & EXT2_EXTENTS_FL) ? new DeleteArray<Ext2ExtentBuffer>() : nullptr;
  BasicArray<u64>* indexBlocks = new BasicArray<u64>();
  BlockList* list = inodeBlockList(inode, indexBlocks, nodes);
  if (!list) {
    delete indexBlocks;
    delete nodes;
    delete inode;
    return nullptr;
  }
  bool failed = false;
  // From here the list, index blocks and nodes belong to the directory object, so a failure
  // deletes only that object; the inode stays ours to free.
  Ext2_Repertoire* directory = new Ext2_Repertoire(this, inode, list, indexBlocks, nodes, failed);
  delete inode;
  if (failed) {
    delete directory;
    return nullptr;
  }
  addOpenedDir(id, directory);
  return directory;
}

