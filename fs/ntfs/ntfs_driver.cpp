// The NTFS driver core: probe, mount checks, raw MFT records, update sequences, times,
// attribute definitions, blocks, boot sectors and the driver-manager entries.
#include "fs/ntfs/ntfs_driver.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "foundation/names.h"
#include "fs/ntfs/ntfs_directory.h"
#include "fs/ntfs/ntfs_file.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"
#include "platform/deviceio.h"
#include "support/support_bloc.h"

namespace {

const u32 maxRecordBytes = NTFS_MAX_RECORD_BYTES;

// Subtracting one flips the lowest set bit and all bits below it, so the AND is zero just when a
// single bit was set: 8 & 7 is 0, while 12 & 11 is 8. Zero is refused apart because it would pass
// that test.
bool isPowerOfTwo(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// --- update sequences and times --------------------------------------------------------------

bool ntfsApplyFixup(u8* record, u16 number, const u8* savedValues, u32 strideCount) {
  // Puts back the two bytes that the update sequence displaced at the end of each stride. Each end
  // must still hold the sequence number, otherwise the record was only partly written. The check
  // stops at the first mismatch, with the strides before it already restored in the buffer.
  for (u32 i = 0; i < strideCount; i++) {
    u8* end = record + (u64)(i + 1) * NTFS_FIXUP_STRIDE - 2;
    if (ntfsGet16(end) != number) return false;
    end[0] = savedValues[2 * i];
    end[1] = savedValues[2 * i + 1];
  }
  return true;
}

// The reverse of ntfsApplyFixup: the true last two bytes of each stride go to savedValues and the
// sequence number takes their place. savedValues needs 2 * strideCount bytes.
void ntfsCollectSectorEnds(u8* record, u16 number, u8* savedValues, u32 strideCount) {
  for (u32 i = 0; i < strideCount; i++) {
    u8* end = record + (u64)(i + 1) * NTFS_FIXUP_STRIDE - 2;
    savedValues[2 * i] = end[0];
    savedValues[2 * i + 1] = end[1];
    ntfsPut16(end, number);
  }
}

bool ntfsUndoUpdateSequence(u8* record, u32 recordBytes) {
  // The sequence array lies inside the record itself: its offset is at byte 4 and its length in
  // 16-bit words at byte 6. That length counts the sequence number plus one saved word per stride,
  // so a record of two strides must say 3.
  u32 strides = recordBytes / NTFS_FIXUP_STRIDE;
  u32 offset = ntfsGet16(record + 4);
  u32 count = ntfsGet16(record + 6);
  // Offset and count come from the disk, so the whole array must end within the record before any
  // of it is read. A record shorter than one stride is refused too.
  if (strides == 0 || count != strides + 1 || offset + 2ull * count > recordBytes) return false;
  return ntfsApplyFixup(record, ntfsGet16(record + offset), record + offset + 2, strides);
}

u64 fileTimeToUnix(u64 ntfsTime) {
  // NTFS counts 100 ns units from 1601, and this constant is the start of 1970 in those units.
  const u64 epoch = 116444736000000000ull;
  // Times before 1970, and those whose Unix seconds would not fit 32 bits, give 0. In range the
  // fraction is dropped: epoch + 15000000 is 1.5 seconds and gives 1.
  if (ntfsTime < epoch || ntfsTime - epoch >= 10000000ull * 0x100000000ull) return 0;
  return ntfsTime / 10000000ull - 11644473600ull;
}

// Inverse of fileTimeToUnix for whole seconds; a time taken through both functions loses its part
// below one second.
u64 unixToFileTime(u64 seconds) { return seconds * 10000000ull + 116444736000000000ull; }

// --- probe and registration ------------------------------------------------------------------

u32 ntfsProbeSectorCount(u32 sectorSize) {
  // Rounds up to the sectors that hold the 512 bytes ntfsProbe insists on: 1 for a sector of 512
  // or 4096 bytes, 2 for one of 256. An unknown size of 0 asks for one sector and avoids the
  // division by zero.
  if (sectorSize == 0) return 1;
  return (512 + sectorSize - 1) / sectorSize;
}

// Judges a volume from its first bytes alone, without building a driver. Each output pointer may
// be null, and none is written until all checks have passed, so a refusal leaves the caller's
// values untouched.
bool ntfsProbe(const u8* b, u32 bufferBytes, u64 supportBytes, u16* sectorSize,
               u32* sectorsPerTrack, u32* heads, u8* mediaByte, u8* driveNumber,
               u32* hiddenSectors, u8* partitionType) {
  if (!b || bufferBytes < 512) return false;
  u32 bps = ntfsGet16(b + 11);
  // A zero sector size must be refused before the two remainders that follow use it.
  if (bps == 0 || bps % 512 != 0 || supportBytes % bps != 0) return false;
  u32 spc = b[13];
  if (spc < 1 || spc > 128 || !isPowerOfTwo(spc) || ntfsGet16(b + 14) != 0) return false;
  // Bytes 16 to 20 hold FAT-only fields (number of FATs, root entries, 16-bit sector total), which
  // NTFS leaves at zero. This tells the two families apart.
  for (u32 i = 16; i <= 20; i++)
    if (b[i]) return false;
  if (b[22] || b[23] || ntfsGet32(b + 32) != 0) return false;
  u64 total = ntfsGet64(b + 40);
  // Dividing the support size, rather than multiplying the sector total read from disk, keeps a
  // huge damaged total from overflowing.
  if (total == 0 || total > supportBytes / bps) return false;
  if (b[68] == 0 || b[64] == 0) return false;
  if (sectorSize) *sectorSize = (u16)bps;
  if (sectorsPerTrack) *sectorsPerTrack = ntfsGet16(b + 24);
  if (heads) *heads = ntfsGet16(b + 26);
  if (mediaByte) *mediaByte = b[21];
  if (driveNumber) *driveNumber = b[36];
  if (hiddenSectors) *hiddenSectors = ntfsGet32(b + 28);
  if (partitionType) *partitionType = 7;
  return true;
}

IO_Driver* createNtfsDriver(Support_Bloc* support, u8* notThisFilesystem, IO_DriverCreateParam*) {
  // A failed mount still returns the driver object, with its error code kept inside. The caller
  // learns of the failure through notThisFilesystem and owns the object either way; null comes
  // back only for a null support.
  if (!support) {
    if (notThisFilesystem) *notThisFilesystem = 1;
    return nullptr;
  }
  u8 failed = 0;
  NTFS_Driver* driver = new NTFS_Driver(support, failed, false);
  if (notThisFilesystem) *notThisFilesystem = failed;
  return driver;
}

void NTFS_Driver::registerType() {
  T_DriverType entry = {createNtfsDriver, ntfsProbeSectorCount, ntfsProbe};
  DriverManager::registerType(FS_TYPE_NTFS, entry);
}

// --- construction ----------------------------------------------------------------------------

NTFS_Driver::NTFS_Driver(Support_Bloc* supportIn, u8& failed, bool readOnlyIn)
    : Driver(FS_TYPE_NTFS, supportIn, readOnlyIn),
      mftRecordSectors(0),
      versionMajor(0),
      versionMinor(0),
      mftRecord(nullptr),
      mftMirrRecord(nullptr),
      bitmapRecord(nullptr),
      clusterBitmap(nullptr),
      bitmapChanged(0),
      bitmapFailed(0),
      mftZoneStart(0),
      mftZoneLength(0),
      attrDefCount(0),
      attrDefs(nullptr),
      attrDefLoaded(0),
      updateTimes(1),
      writingRecord(0),
      mirrorFirst(0),
      dirtyMarkError(0),
      allocationsAhead(0),
      aheadLow(0),
      aheadHigh(0),
      writingBitmap(0),
      ownWrite(0),
      directoryParses(0),
      bytesPerSector(0),
      sectorsPerCluster(0),
      clusterBytes(0),
      totalSectors(0),
      mftCluster(0),
      mftMirrCluster(0) {
  memset(bootSector, 0, sizeof(bootSector));
  failed = mount() ? 0 : 1;
  if (failed) {
    // mount may stop after it has already stored mftRecord or mftMirrRecord, so both are released
    // and cleared here. The code is saved first and put back last, so that the reason for the
    // failure outlives this cleanup.
    u32 code = errorCode;
    delete mftMirrRecord;
    mftMirrRecord = nullptr;
    delete mftRecord;
    mftRecord = nullptr;
    memset(bootSector, 0, sizeof(bootSector));
    mftRecordSectors = 0;
    versionMajor = versionMinor = 0;
    errorCode = code;
  }
}

NTFS_Driver::~NTFS_Driver() {
  // Files and directories first: their records need the driver's $MFT to be gone last.
  for (size_t i = 0; i < openedFiles.getCount(); i++) delete openedFiles[i].file;
  openedFiles.clear();
  for (size_t i = 0; i < openedDirs.getCount(); i++) delete openedDirs[i].directory;
  openedDirs.clear();
  // Directories kept parsed after their close are owned by this list alone, apart from those in
  // openedDirs.
  for (size_t i = 0; i < parsedDirs.getCount(); i++) delete parsedDirs[i];
  parsedDirs.clear();
  delete bitmapRecord;
  delete clusterBitmap;
  delete mftMirrRecord;
  delete mftRecord;
  if (!isCrashing()) free(attrDefs);
}

bool NTFS_Driver::checkBootSector(const u8* b) {
  // Stricter than ntfsProbe: the sector size must equal the support's own. mount has already
  // refused supports below 512 bytes, so this equality also rules out a zero size, which the
  // remainder test lets through.
  u32 bps = ntfsGet16(b + 11);
  u32 spc = b[13];
  bool ok = bps % 512 == 0 && bps == support->getSectorSize() && spc >= 1 && spc <= 128 &&
            isPowerOfTwo(spc) && ntfsGet16(b + 14) == 0;
  for (u32 i = 16; ok && i <= 20; i++) ok = b[i] == 0;
  // The media byte must be 0xF0 or lie in 0xF8 to 0xFF, the values a BIOS parameter block allows.
  u8 media = b[21];
  ok = ok && (media == 0xF0 || media >= 0xF8) && b[22] == 0 && b[23] == 0 &&
       ntfsGet32(b + 32) == 0;
  u64 total = ntfsGet64(b + 40);
  ok = ok && total != 0 && total <= support->getSectorCount() && b[64] != 0 && b[68] != 0 &&
       ntfsGet16(b + 510) == 0xAA55;
  return ok;
}

bool NTFS_Driver::mount() {
  // Each stage rests on the one before: the boot sector gives the geometry, the geometry gives the
  // place of the first MFT records, and these give $Volume and $MFT. Once mftRecord is set,
  // readMftRecord goes through it, and $MFTMirr is opened that way. A failure may leave records in
  // the members for the constructor to delete.
  if (!support) {
    errorCode = EINVAL;
    return false;
  }
  u32 sectorSize = support->getSectorSize();
  if (sectorSize < 512) {
    errorCode = DRIVER_ERROR_SECTOR_SIZE;
    return false;
  }
  // The buffer takes a full sector of the support, which may be larger than the part kept in
  // bootSector.
  u8* sector = (u8*)allocateMemory(sectorSize);
  if (!support->readSectors(0, 1, sector, nullptr)) {
    free(sector);
    errorCode = DRIVER_ERROR_READ;
    return false;
  }
  memcpy(bootSector, sector, NTFS_BOOT_SECTOR_BYTES);
  free(sector);
  if (!checkBootSector(bootSector)) {
    errorCode = NTFS_ERROR_BOOT_SECTOR;
    return false;
  }
  bytesPerSector = ntfsGet16(bootSector + 11);
  sectorsPerCluster = bootSector[13];
  clusterBytes = bytesPerSector * sectorsPerCluster;
  totalSectors = ntfsGet64(bootSector + 40);
  mftCluster = ntfsGet64(bootSector + 48);
  mftMirrCluster = ntfsGet64(bootSector + 56);

  // The byte is signed. A positive value counts clusters per record; a negative one is a power of
  // two in bytes, for records smaller than a cluster: 0xF6 is -10, so 2^10 = 1024 bytes.
  i8 perRecord = (i8)bootSector[64];
  u64 recordBytes;
  if (perRecord > 0) {
    recordBytes = (u64)perRecord * clusterBytes;
  } else {
    u32 shift = (u32)(-(i32)perRecord);
    // The byte can reach -128, and shifting a 64-bit value by 64 or more is undefined. Anything
    // above 31 would exceed 2 GB per record anyway.
    if (shift > 31) {
      errorCode = NTFS_ERROR_MFT_SIZE;
      return false;
    }
    recordBytes = 1ull << shift;
  }
  // Whole sectors only, because records are read by sector; the upper bound also limits what each
  // record read allocates.
  if (recordBytes % bytesPerSector != 0 || recordBytes == 0 || recordBytes > maxRecordBytes) {
    errorCode = NTFS_ERROR_MFT_SIZE;
    return false;
  }
  mftRecordSectors = (u32)(recordBytes / bytesPerSector);

  // Placement: $MFT must hold 16 records inside the volume and $MFTMirr 4.
  u64 limit = totalSectors / sectorsPerCluster;
  // The two cluster comparisons come first: they keep the products below totalSectors, so the sums
  // after them cannot wrap on damaged addresses.
  bool placed = mftCluster < limit && mftMirrCluster < limit &&
                totalSectors >= mftCluster * sectorsPerCluster + 16ull * mftRecordSectors &&
                totalSectors >= mftMirrCluster * sectorsPerCluster + 4ull * mftRecordSectors;
  if (!placed) {
    errorCode = NTFS_ERROR_MFT_CLUSTER;
    return false;
  }
  if (!blockBuffer) blockBuffer = new AlignedBuffer(clusterBytes, sectorBufferAlignment());

  // $Volume: name, version and the dirty flag.
  bool failedRecord = false;
  // mftRecord is still null here, so readMftRecord finds record 3 by arithmetic from the boot
  // sector's MFT address.
  NTFS_MFT* volume = new NTFS_MFT(3, this, &failedRecord, false);
  if (failedRecord) {
    delete volume;
    return false;
  }
  if (!volume->hasFileNameAscii("$Volume")) {
    delete volume;
    errorCode = NTFS_ERROR_VOLUME_NAME;
    return false;
  }
  u64 infoSize = volume->attributeDataSize(NTFS_AT_VOLUME_INFORMATION, nullptr, 0);
  u8* info = volume->readAttributeValue(NTFS_AT_VOLUME_INFORMATION, nullptr, 0);
  if (!info) {
    delete volume;
    if (errorCode == 0) errorCode = NTFS_ERROR_VOLUME_INFO_SIZE;
    return false;
  }
  // The version is in bytes 8 and 9 and the flags word in bytes 10 and 11, so at least 12 bytes
  // are needed.
  if (infoSize <= 11) {
    free(info);
    delete volume;
    errorCode = NTFS_ERROR_VOLUME_INFO_SIZE;
    return false;
  }
  versionMajor = info[8];
  versionMinor = info[9];
  bool volumeDirty = (ntfsGet16(info + 10) & 1) != 0;
  free(info);
  delete volume;
  // Accepted are 1.1, 1.2, every 2.x, 3.0 and 3.1; other layouts are refused rather than guessed
  // at.
  bool accepted = (versionMajor == 1 && (versionMinor == 1 || versionMinor == 2)) ||
                  versionMajor == 2 ||
                  (versionMajor == 3 && (versionMinor == 0 || versionMinor == 1));
  if (!accepted) {
    errorCode = NTFS_ERROR_VERSION;
    return false;
  }
  if (volumeDirty) {
    // Another system left the volume in the middle of a change: reading only.
    dirty = 1;
    inconsistent = 1;
  }

  // $MFT.
  NTFS_MFT* mft = new NTFS_MFT(0, this, &failedRecord, false);
  if (failedRecord) {
    delete mft;
    return false;
  }
  // Stored only once the record has loaded: from here on readMftRecord reads through its data
  // attribute. The failures below do not delete it, since the constructor does.
  mftRecord = mft;
  if (!mft->hasFileNameAscii("$MFT")) {
    errorCode = NTFS_ERROR_MFT_NAME;
    return false;
  }
  NTFS_Attribut* data = mft->findAttribute(NTFS_AT_DATA, nullptr, 0);
  if (!data) {
    errorCode = NTFS_ERROR_ATTRIBUTE_NOT_FOUND;
    return false;
  }
  // Records are addressed by plain byte offset in this attribute, so its content must be stored as
  // it is.
  if (data->flags() & (NTFS_ATTR_ENCRYPTED | NTFS_ATTR_COMPRESSED)) {
    errorCode = NTFS_ERROR_ENCRYPTED_OR_COMPRESSED;
    return false;
  }
  if (data->dataSize() != data->initializedSize()) {
    errorCode = NTFS_ERROR_SIZES_DIFFER;
    return false;
  }
  // The run list belongs to this function, so each way out from here deletes it.
  NTFS_RunList* runs = data->dataRuns();
  if (!runs || runs->getCount() == 0) {
    delete runs;
    errorCode = NTFS_ERROR_MFT_NO_DATA;
    return false;
  }
  if (NTFS_DataRun::hasSparse(*runs)) {
    delete runs;
    errorCode = NTFS_ERROR_MFT_SPARSE;
    return false;
  }
  const NTFS_DataRun* lastRun = (*runs)[runs->getCount() - 1];
  // The zone begins at the first cluster after the last run: a last run at cluster 1000 with
  // length 50 gives 1050.
  mftZoneStart = (u64)lastRun->lcn + (u64)lastRun->length;
  const NTFS_DataRun* firstRun = (*runs)[0];
  // Clusters that hold 16 records, rounded up: with 2 sectors per record and 8 per cluster, (32 +
  // 7) / 8 = 4. The first run must start at the boot sector's address and cover them, because
  // records 0 to 15 are found there before $MFT is open.
  u64 needed = (16ull * mftRecordSectors + sectorsPerCluster - 1) / sectorsPerCluster;
  bool firstOk = (u64)firstRun->lcn == mftCluster && (u64)firstRun->length >= needed;
  // firstRun and lastRun point into the list, so all that is needed from them is worked out before
  // this delete.
  delete runs;
  if (!firstOk) {
    errorCode = NTFS_ERROR_MFT_FIRST_RUN;
    return false;
  }

  // $MFTMirr, read through $MFT from now on.
  NTFS_MFT* mirror = new NTFS_MFT(1, this, &failedRecord, false);
  if (failedRecord) {
    delete mirror;
    return false;
  }
  mftMirrRecord = mirror;
  if (!mirror->hasFileNameAscii("$MFTMirr")) {
    errorCode = NTFS_ERROR_MFTMIRR_NAME;
    return false;
  }
  // A boot sector synthesised for this support later carries the volume's own media byte.
  support->setMediaDescriptor(bootSector[21]);
  errorCode = 0;
  return true;
}

// --- sectors, blocks and raw records ---------------------------------------------------------

bool NTFS_Driver::readSectorsChecked(u64 sector, u64 count, void* buffer) {
  // Sets no error code; the callers choose their own. A count of zero succeeds without touching
  // the support.
  u8* out = (u8*)buffer;
  while (count > 0) {
    // The support takes a 32-bit count, so long transfers go in pieces of at most 0x10000 sectors:
    // 0x10001 becomes 0x10000 and then 1.
    u32 piece = count > 0x10000 ? 0x10000 : (u32)count;
    if (!support->readSectors(sector, piece, out, nullptr)) return false;
    sector += piece;
    count -= piece;
    out += (u64)piece * bytesPerSector;
  }
  return true;
}

bool NTFS_Driver::writeSectorsChecked(u64 sector, u64 count, const void* buffer) {
  if (!writesAllowed()) return false;
  const u8* in = (const u8*)buffer;
  // ownWrite is raised only while the support is being written and is lowered on success and
  // failure alike. A failing piece ends the loop, but the pieces before it stay on the disk.
  ownWrite = 1;
  bool ok = true;
  while (ok && count > 0) {
    u32 piece = count > 0x10000 ? 0x10000 : (u32)count;
    ok = support->writeSectors(sector, piece, in, nullptr);
    sector += piece;
    count -= piece;
    in += (u64)piece * bytesPerSector;
  }
  ownWrite = 0;
  return ok;
}

u64 NTFS_Driver::blockCount() {
  // Sectors after the last full cluster are not counted: 1003 sectors at 8 per cluster give 125.
  // Before the geometry is known the result is 0, so readBlocks and writeBlocks refuse every
  // non-empty request.
  return sectorsPerCluster ? totalSectors / sectorsPerCluster : 0;
}

bool NTFS_Driver::readBlocks(u64 firstCluster, u32 count, void* buffer) {
  u64 clusters = blockCount();
  // Comparing count with the clusters left avoids the sum firstCluster + count, which could wrap
  // and let a wild address through.
  if (firstCluster > clusters || count > clusters - firstCluster ||
      !readSectorsChecked(firstCluster * sectorsPerCluster, (u64)count * sectorsPerCluster,
                          buffer)) {
    errorCode = DRIVER_ERROR_READ;
    return false;
  }
  return true;
}

bool NTFS_Driver::writeBlocks(u64 firstCluster, u32 count, const void* buffer) {
  if (readOnly) {
    errorCode = DRIVER_ERROR_READ_ONLY;
    return false;
  }
  u64 clusters = blockCount();
  // Never outside the volume, whatever a run list says.
  if (firstCluster > clusters || count > clusters - firstCluster ||
      !writeSectorsChecked(firstCluster * sectorsPerCluster, (u64)count * sectorsPerCluster,
                           buffer)) {
    errorCode = DRIVER_ERROR_WRITE;
    return false;
  }
  return true;
}

u8* NTFS_Driver::readMftRecord(u64 number, u32* size) {
  // Returns a buffer the caller frees, or null with errorCode set. *size is filled in both cases.
  u32 bytes = getMftRecordBytes();
  *size = bytes;
  if (bytes == 0) {
    errorCode = NTFS_ERROR_NOT_INITIALIZED_READ;
    return nullptr;
  }
  u8* record = (u8*)allocateMemory(bytes);
  if (mftRecord) {
    // The division guards number * bytes against wrapping round to the offset of some other
    // record.
    if (number > ~0ull / bytes ||
        mftRecord->readAttribute(NTFS_AT_DATA, nullptr, 0, number * bytes, bytes, record) != bytes) {
      if (errorCode == 0) errorCode = DRIVER_ERROR_READ;
      free(record);
      return nullptr;
    }
    return record;
  }
  // Without $MFT's run list only the first 16 records have a known place, the stretch whose bounds
  // mount checks.
  if (number > 15) {
    free(record);
    errorCode = NTFS_ERROR_NOT_INITIALIZED_READ;
    return nullptr;
  }
  // With 2 sectors per record, 8 per cluster and $MFT at cluster 4, record 3 starts at sector 6 +
  // 32 = 38.
  u64 sector = number * mftRecordSectors + mftCluster * sectorsPerCluster;
  if (!readSectorsChecked(sector, mftRecordSectors, record)) {
    free(record);
    errorCode = DRIVER_ERROR_READ;
    return nullptr;
  }
  return record;
}

bool NTFS_Driver::writeMftRecord(u64 number, const u8* buffer) {
  // A directory kept parsed since its close no longer holds what its record says.
  if (parsedDirs.getCount()) dropParsedDirs(number);
  // No path returns between this call and lowerUpdate at the end, so the update count and
  // writingRecord are balanced on failure too.
  raiseUpdate();
  writingRecord = 1;
  bool ok = false;
  u32 bytes = getMftRecordBytes();
  if (!mftRecord) {
    errorCode = NTFS_ERROR_NOT_INITIALIZED_WRITE;
  } else if (!writeBitmapAhead()) {
    // The record may name clusters that $Bitmap on disk still calls free: it waits.
  } else if (number <= ~0ull / bytes) {
    // The mirror covers only the first records, so it is used when this record lies wholly inside
    // its data: a 4096-byte mirror of 1024-byte records takes number 3 (ends at 4096) but not
    // number 4 (ends at 5120).
    bool mirrored = mftMirrRecord && mftMirrRecord->attributeDataSize(NTFS_AT_DATA, nullptr, 0) >=
                                         (number + 1) * bytes;
    // $MFT normally goes first; setVolumeDirty sets mirrorFirst to turn the order round. Without a
    // mirrored copy, second stays null and $MFT alone is written.
    NTFS_MFT* first = mirrored && mirrorFirst ? mftMirrRecord : mftRecord;
    NTFS_MFT* second = mirrored ? (first == mftRecord ? mftMirrRecord : mftRecord) : nullptr;
    // What the mirror holds, to put back when $MFT cannot follow it: the two copies then
    // stay equal.
    u8* before = nullptr;
    if (first == mftMirrRecord) {
      u32 kept = errorCode;
      before = (u8*)allocateMemory(bytes);
      if (mftMirrRecord->readAttribute(NTFS_AT_DATA, nullptr, 0, number * bytes, bytes, before) !=
          bytes) {
        free(before);
        before = nullptr;
      }
      errorCode = kept;
    }
    ok = first->writeAttribute(NTFS_AT_DATA, nullptr, 0, number * bytes, bytes, buffer) == bytes;
    if (ok && second) {
      ok = second->writeAttribute(NTFS_AT_DATA, nullptr, 0, number * bytes, bytes, buffer) == bytes;
      if (!ok && before) {
        // Restoring the mirror may set a code of its own; the caller must see the one from the
        // failed $MFT write.
        u32 kept = errorCode;
        first->writeAttribute(NTFS_AT_DATA, nullptr, 0, number * bytes, bytes, before);
        errorCode = kept;
      }
    }
    free(before);
  }
  writingRecord = 0;
  lowerUpdate();
  return ok;
}

// --- attribute definitions -------------------------------------------------------------------

void NTFS_Driver::loadAttrDef() {
  if (attrDefLoaded) return;
  // Set before the work, so that a call made while $AttrDef is being read returns at once and a
  // failed load is not tried again.
  attrDefLoaded = 1;
  u32 kept = errorCode;
  bool failed = false;
  NTFS_MFT* record = new NTFS_MFT(4, this, &failed, false);
  u8* value = nullptr;
  u64 size = 0;
  if (!failed && record->hasFileNameAscii("$AttrDef")) {
    size = record->attributeDataSize(NTFS_AT_DATA, nullptr, 0);
    value = record->readAttributeValue(NTFS_AT_DATA, nullptr, 0);
  }
  delete record;
  // Entries are 160 bytes each; a partial one at the end is ignored, and the table ends at the
  // first entry that is all zero.
  u64 entries = value ? size / 160 : 0;
  u32 used = 0;
  static const u8 zero[160] = {0};
  while (used < entries && memcmp(value + (u64)used * 160, zero, 160) != 0) used++;
  // With no usable table a single resident-only entry stands in, and canBeNonResident then answers
  // false for every type.
  if (used == 0) {
    attrDefCount = 1;
    attrDefs = (T_AttrDef*)allocateMemory(sizeof(T_AttrDef));
    attrDefs[0].type = NTFS_AT_END;
    attrDefs[0].residentOnly = 1;
  } else {
    attrDefCount = used;
    attrDefs = (T_AttrDef*)allocateMemory((u64)used * sizeof(T_AttrDef));
    for (u32 i = 0; i < used; i++) {
      const u8* entry = value + (u64)i * 160;
      // The type code is at byte 128 of an entry and its flags at byte 140, where 0x40 marks a
      // type that must stay resident.
      attrDefs[i].type = ntfsGet32(entry + 128);
      attrDefs[i].residentOnly = (ntfsGet32(entry + 140) & 0x40) ? 1 : 0;
    }
  }
  free(value);
  errorCode = kept;
}

bool NTFS_Driver::canBeNonResident(u32 type) {
  // NTFS keeps file names resident whatever the table says. A type missing from the table is
  // answered with false as well.
  if (type == NTFS_AT_FILE_NAME) return false;
  loadAttrDef();
  for (u32 i = 0; i < attrDefCount; i++)
    if (attrDefs[i].type == type) return !attrDefs[i].residentOnly;
  return false;
}

// --- boot sectors ----------------------------------------------------------------------------

void* NTFS_Driver::readBootSector() {
  // Reads the support afresh instead of handing out the bootSector member, and the caller frees
  // the result.
  u8* sector = (u8*)allocateMemory(support->getSectorSize());
  if (!support->readSectors(0, 1, sector, nullptr)) {
    free(sector);
    errorCode = DRIVER_ERROR_READ;
    return nullptr;
  }
  return sector;
}

u64 NTFS_Driver::backupBootSectorNumber() {
  // Finds where the boot sector's copy lies. A match in $Boot's clusters at the middle of the
  // support wins at once; otherwise the last match found is taken, then the middle sector if $Boot
  // covers it. Failing these, it is the support's last sector when the volume is smaller than the
  // support, and 0 means no copy is known.
  u64 candidate = 0;
  bool haveCandidate = false;
  u64 middle = support->getSectorCount() / 2;
  u32 kept = errorCode;
  bool failed = false;
  NTFS_MFT* boot = new NTFS_MFT(7, this, &failed, false);
  NTFS_RunList* runs = nullptr;
  if (!failed && boot->hasFileNameAscii("$Boot")) {
    NTFS_Attribut* data = boot->findAttribute(NTFS_AT_DATA, nullptr, 0);
    if (data && !(data->flags() & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_ENCRYPTED)))
      runs = data->dataRuns();
  }
  delete boot;
  if (runs && runs->getCount() >= 2 && (*runs)[0]->lcn == 0 && !NTFS_DataRun::hasSparse(*runs)) {
    u8* cluster = clusterBuffer();
    // Only clusters of the volume are looked at, and no more of them than it has: a run
    // list that says otherwise is damaged, not a reason to walk 2^40 clusters.
    u64 clusters = blockCount();
    u64 budget = clusters;
    for (size_t r = 0; r < runs->getCount() && budget > 0; r++) {
      const NTFS_DataRun* run = (*runs)[r];
      u64 first = (u64)run->lcn;
      if (first >= clusters) continue;
      u64 length = (u64)run->length;
      // Clips a run to the volume: with 1000 clusters, a run at 990 of length 50 is searched for
      // 10 clusters.
      if (length > clusters - first) length = clusters - first;
      if (length > budget) length = budget;
      budget -= length;
      for (u64 c = 0; c < length; c++) {
        u64 lcn = first + c;
        // Cluster 0 holds the main boot sector, which would match itself.
        if (lcn == 0) continue;
        if (!readBlocks(lcn, 1, cluster)) continue;
        for (u32 s = 0; s < sectorsPerCluster; s++) {
          u64 number = lcn * sectorsPerCluster + s;
          bool match = memcmp(cluster + (u64)s * bytesPerSector, bootSector, 512) == 0;
          if (match && number == middle) {
            delete runs;
            errorCode = kept;
            return number;
          }
          if (match) {
            // A real match replaces an earlier one and also a middle sector that was noted without
            // matching.
            candidate = number;
            haveCandidate = true;
          } else if (number == middle && !haveCandidate) {
            candidate = number;
            haveCandidate = true;
          }
        }
      }
    }
  }
  delete runs;
  errorCode = kept;
  if (haveCandidate) return candidate;
  // A volume of 1000 sectors on a support of 1001 gives sector 1000, the usual place of the copy
  // just behind the volume.
  if (support->getSectorCount() > totalSectors) return support->getSectorCount() - 1;
  return 0;
}

bool NTFS_Driver::writeBootSector(const void* buffer, bool alsoCopy) {
  if (readOnly) {
    errorCode = DRIVER_ERROR_READ_ONLY;
    return false;
  }
  bool backupFailed = false;
  // The copy must be located before bootSector is overwritten below, since the search compares
  // sectors with the old content. A failed copy does not hold back the main sector; it is reported
  // at the end.
  u64 backup = alsoCopy ? backupBootSectorNumber() : 0;
  if (backup != 0 && backup < support->getSectorCount())
    backupFailed = !writeSectorsChecked(backup, 1, buffer);
  memcpy(bootSector, buffer, NTFS_BOOT_SECTOR_BYTES);
  if (!writeSectorsChecked(0, 1, buffer)) {
    errorCode = DRIVER_ERROR_WRITE;
    return false;
  }
  if (backupFailed) {
    // The copy is what a repair falls back on: its loss must be known.
    errorCode = DRIVER_ERROR_WRITE;
    return false;
  }
  return true;
}

// --- volume state, texts and objects ---------------------------------------------------------

bool NTFS_Driver::setVolumeDirty(bool dirtyIn) {
  // Writing the volume record can lead back here, and such a nested call gets false instead of
  // starting a second update.
  if (dirtyMarkBusy) return false;
  dirtyMarkBusy = 1;
  u32 kept = errorCode;
  bool ok = false;
  bool failed = false;
  NTFS_MFT* volume = new NTFS_MFT(3, this, &failed, false);
  if (!failed) {
    u64 size = volume->attributeDataSize(NTFS_AT_VOLUME_INFORMATION, nullptr, 0);
    u8* info = volume->readAttributeValue(NTFS_AT_VOLUME_INFORMATION, nullptr, 0);
    if (info && size > 11) {
      u16 flagsWord = ntfsGet16(info + 10);
      // Only bit 0 changes; the other volume flags are written back as they were read.
      flagsWord = dirtyIn ? (u16)(flagsWord | 1) : (u16)(flagsWord & ~1u);
      ntfsPut16(info + 10, flagsWord);
      ok = volume->writeAttribute(NTFS_AT_VOLUME_INFORMATION, nullptr, 0, 0, size, info) == size;
      // The dirty mark reaches $MFT first, the clean mark last: an interruption between the
      // two copies leaves $MFT saying dirty.
      mirrorFirst = !dirtyIn;
      ok = ok && volume->write();
      mirrorFirst = 0;
    }
    free(info);
  }
  delete volume;
  // The outcome goes to dirtyMarkError, while errorCode is restored so that marking the volume
  // does not hide the error of the operation around it.
  dirtyMarkError = ok ? 0 : (errorCode ? errorCode : (u32)DRIVER_ERROR_WRITE);
  errorCode = kept;
  dirtyMarkBusy = 0;
  return ok;
}

char* NTFS_Driver::getVolumeLabel(const char*) {
  bool failed = false;
  u32 kept = errorCode;
  NTFS_MFT* volume = new NTFS_MFT(3, this, &failed, false);
  char* label = nullptr;
  if (!failed) {
    u64 size = volume->attributeDataSize(NTFS_AT_VOLUME_NAME, nullptr, 0);
    u8* value = size ? volume->readAttributeValue(NTFS_AT_VOLUME_NAME, nullptr, 0) : nullptr;
    // Two bytes make one UTF-16 unit. A volume without a name gives null, and errorCode is put
    // back in either case, so null is no sign of an error.
    u64 units = size / 2;
    if (value && units > 0) {
      u16* name = (u16*)allocateMemory(units * 2);
      for (u64 i = 0; i < units; i++) name[i] = ntfsGet16(value + 2 * i);
      // Room for six characters per unit and the terminator: a name of 4 units gets 25 bytes. The
      // caller owns this buffer.
      label = (char*)allocateMemory(6 * units + 1);
      escapeNameUtf16(name, units, true, false, label);
      free(name);
    }
    free(value);
  }
  delete volume;
  errorCode = kept;
  return label;
}

const char* NTFS_Driver::errorText() {
  const char* text = ntfsErrorText(errorCode);
  return text ? text : Driver::errorText();
}

u32 NTFS_Driver::getCapabilities() {
  // The three masks differ in their low bits only: a volume that cannot be written loses bits 1
  // and 2 (0xFC1), an inconsistent one loses bit 2 (0xFC3).
  if (readOnly || !support || !support->isWritable()) return 0xFC1;
  return inconsistent ? 0xFC3 : 0xFC7;
}

IO_File* NTFS_Driver::createFileObject(u64 mftNumber, u64, u32 openMode, u64 entryId,
                                       u32 fileType) {
  // Records 0 to 15 belong to the file system's own files and are not opened through this way.
  if (mftNumber < 16) {
    errorCode = NTFS_ERROR_INODE_NUMBER;
    return nullptr;
  }
  if (findOpenedFile(entryId)) {
    errorCode = IO_ERROR_ALREADY_OPENED;
    return nullptr;
  }
  if (fileType == FILE_TYPE_DIRECTORY) {
    errorCode = EINVAL;
    return nullptr;
  }
  if (fileType != FILE_TYPE_REGULAR) {
    errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
    return nullptr;
  }
  bool failed = false;
  NTFS_MFT* record = new NTFS_MFT(mftNumber, this, &failed, false);
  if (failed) {
    delete record;
    return nullptr;
  }
  // The record passes to the file object, which is entered in openedFiles and deleted from there
  // by the destructor at the latest.
  NTFS_Fichier* file = new NTFS_Fichier(record, openMode);
  addOpenedFile(entryId, file);
  return file;
}

void NTFS_Driver::dropParsedDirs(u64 recordNumber) {
  // Walks backwards so that removing an entry does not make the loop skip the next one.
  for (size_t i = parsedDirs.getCount(); i-- > 0;) {
    NTFS_MFT* record = parsedDirs[i]->getRecord();
    // A directory may spread over extension records, so a write to any of those makes its parsed
    // form stale just as a write to the base record does.
    bool holds = record == nullptr || record->getNumber() == recordNumber;
    for (size_t e = 0; !holds && e < record->extensionRecords().getCount(); e++)
      holds = record->extensionRecords()[e]->getNumber() == recordNumber;
    if (!holds) continue;
    delete parsedDirs[i];
    parsedDirs.remove(i);
  }
}

bool NTFS_Driver::closeDirectory(IO_Dir*& directory) { return closeKeepingParsed(directory, parsedDirs); }

Repertoire_Driver* NTFS_Driver::openDirectoryById(u64 mftNumber) {
  // Looks first among the open directories, then among those kept parsed since their close, and
  // parses the index only when both fail.
  Repertoire_Driver* open = findOpenedDir(mftNumber, true);
  if (open) return open;
  for (size_t i = 0; i < parsedDirs.getCount(); i++) {
    if (parsedDirs[i]->getId() != mftNumber) continue;
    NTFS_Repertoire* kept = parsedDirs[i];
    // Taken off this list before it joins openedDirs: the destructor deletes the content of both,
    // so an entry in the two would be deleted twice.
    parsedDirs.remove(i);
    addOpenedDir(mftNumber, kept);
    return kept;
  }
  directoryParses++;
  NTFS_Repertoire* directory = NTFS_Repertoire::open(mftNumber, this);
  if (!directory) return nullptr;
  addOpenedDir(mftNumber, directory);
  return directory;
}

NTFS_MFT* NTFS_Driver::openBadClusFile() {
  bool failed = false;
  NTFS_MFT* record = new NTFS_MFT(8, this, &failed, false);
  if (failed) {
    delete record;
    return nullptr;
  }
  if (!record->hasFileNameAscii("$BadClus")) {
    delete record;
    errorCode = NTFS_ERROR_BADCLUS_NAME;
    return nullptr;
  }
  // "$Bad" in little-endian UTF-16, 8 bytes without a terminator. This named stream maps the bad
  // clusters; the unnamed one must exist beside it.
  static const u8 badName[8] = {'$', 0, 'B', 0, 'a', 0, 'd', 0};
  NTFS_Attribut* bad = record->findAttribute(NTFS_AT_DATA, badName, 8);
  if (!record->findAttribute(NTFS_AT_DATA, nullptr, 0) || !bad || !bad->isNonResident() ||
      (bad->flags() & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_ENCRYPTED))) {
    delete record;
    errorCode = NTFS_ERROR_BADCLUS_CONTENT;
    return nullptr;
  }
  return record;
}

bool NTFS_Driver::clearBadBlocks() {
  if (readOnly) {
    errorCode = DRIVER_ERROR_READ_ONLY;
    return false;
  }
  // The volume is marked dirty before its first change, so an interruption leaves it recognisable
  // as unfinished.
  if (!markDirty()) return false;
  raiseUpdate();
  bool ok = false;
  NTFS_MFT* record = openBadClusFile();
  if (record) {
    static const u8 badName[8] = {'$', 0, 'B', 0, 'a', 0, 'd', 0};
    // The cast relies on openBadClusFile, which returns a record only if this attribute exists and
    // is non-resident.
    NTFS_AttributNonResident* bad =
        static_cast<NTFS_AttributNonResident*>(record->findAttribute(NTFS_AT_DATA, badName, 8));
    u64 size = blockCount() * clusterBytes;
    // Every cluster given back, then the whole volume as one hole: no cluster is bad.
    ok = ensureClusterBitmap(true) && bad->resize(0, false) == 0 && bad->resize(size, true) == size;
    if (ok) {
      bad->setSizes(size, 0);
      ok = record->write();
    }
    delete record;
  }
  // Reached also when $BadClus could not be opened. After a failed resize or write, the bitmap and
  // the record may no longer agree.
  if (!ok) markInconsistent();
  lowerUpdate();
  return ok;
}
