/*
 * Turns a place on an NTFS volume, given as a sector or an MFT record number, into an English
 * sentence and a ViewLocation to display. describeSector settles boot sectors, sectors past the
 * filesystem and free clusters itself, and hands a used cluster to describeUsedCluster, which
 * searches the MFT for the record whose runs hold it. mftRecordPath then climbs from parent to
 * parent to name the file, and describeInode starts the same climb from a record number. The two
 * free functions that make locations go straight from a record number to a view, and record 0 can
 * be shown from the configuration alone when the driver cannot tell where the MFT is.
 */
#include "fs/ntfs/ntfs_explore.h"

#include <stdlib.h>
#include <string.h>

#include "fs/configured_support.h"
#include "support/support_overlay.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "fs/ntfs/ntfs_attribute.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_runs.h"
#include "fs/view_builders.h"
#include "fs/view_location.h"
#include "support/blocklist.h"

// The base driver works on the support that createNtfsConfiguredSupport returns, not on s itself.
// The configuration can force read-only mode, but it cannot lift a read-only request of the
// caller. The destructor does not free config and later descriptions still read it, so it has to
// stay valid as long as this object.
NTFS_Explore::NTFS_Explore(Support_Bloc* s, const SupportConfiguration* config,
                           bool readOnlyFlag, u8& failed)
    : NTFS_Driver(createNtfsConfiguredSupport(s, config), failed,
                  readOnlyFlag || exploreConfigurationForces(config, CONFIGURED_NTFS)),
      configuration(config) {
  // This names the inherited support, the one the base was built on, so the call can come only
  // after the base constructor has run. The destructor releases the overlay of the same support.
  exploreOverlayBuilt(support);
}

NTFS_Explore::~NTFS_Explore() { exploreOverlayRelease(support); }

// The driver becomes read-only even when the flush fails; the result tells the caller which of the
// two happened. From then on releaseUsageMap is allowed to drop the caches.
bool NTFS_Explore::flush() {
  bool ok = NTFS_Driver::flush();
  readOnly = 1;
  return ok;
}

// While the driver may still write, the call does nothing, because allocation works from the
// cached cluster bitmap.
void NTFS_Explore::releaseUsageMap() {
  if (readOnly) releaseUsageCaches();
}

// Counts the records by the initialized size of $MFT's unnamed data, rounded down: 262144 bytes
// with records of 1024 give 256, so the valid numbers are 0 to 255. Zero means that the count
// could not be found; describeInode then refuses each number and describeUsedCluster reports an
// error in $MFT.
u64 NTFS_Explore::nbMftRecords() {
  NTFS_MFT* mft = getMftRecord();
  u64 recordBytes = getMftRecordBytes();
  if (mft == nullptr || recordBytes == 0) return 0;
  NTFS_Attribut* data = mft->findAttribute(NTFS_AT_DATA, nullptr, 0);
  if (data == nullptr) return 0;
  return data->initializedSize() / recordBytes;
}

// --- locations ---------------------------------------------------------------------------

namespace {

// Where cluster numbering starts on the support: the sector of the first cluster and the number
// that cluster bears. Views need both to turn a cluster number into a sector.
struct MftArea {
  u64 sector;
  u64 block;
  u8 updateLinked;
};

MftArea areaOf(const SupportConfiguration* configuration) {
  T_ConfiguredGeometry config;
  getConfiguredGeometry(configuration, &config);
  MftArea a = {config.firstDataSector, config.firstClusterNumber, config.updateLinkedValues};
  return a;
}

// The clusters [vcn, vcn + count) of a value's runs as a new list: holes as holes, clusters
// past the initialized size as never written. Null when the runs hold fewer.
BlockList* clusterRange(NTFS_Driver* driver, const NTFS_RunList& runs, u64 initializedSize,
                        u64 vcn, u64 count) {
  BlockList* all = NTFS_DataRun::toBlockList(runs, driver);
  if (all == nullptr) return nullptr;
  u64 clusterBytes = driver->blockSize();
  // Rounded up, so a cluster that is initialized in part counts as written: 5000 bytes in clusters
  // of 4096 give 2.
  u64 initializedClusters = clusterBytes ? (initializedSize + clusterBytes - 1) / clusterBytes : 0;
  BlockList* part = new BlockList(driver, ~0ull);
  u64 at = vcn, left = count;
  while (left > 0) {
    u64 first = 0;
    bool hole = false, initialized = false;
    // getRunAt takes a 32-bit maximum, so a longer range is fetched in several rounds.
    u32 maximum = left > 0x7FFFFFFF ? 0x7FFFFFFF : (u32)left;
    u32 got = all->getRunAt(at, maximum, &first, &hole, &initialized);
    // The runs end before the range does. What is left stays above zero, and the check after the
    // loop then gives null instead of a short list.
    if (got == 0) break;
    if (hole) {
      part->addHole(got);
    } else if (at >= initializedClusters) {
      part->addUninitializedRun(first, got);
    } else {
      // A run can straddle the initialized end and is then split. With 10 initialized clusters, at
      // = 8 and got = 5, the first 2 clusters are added as written and the other 3, from first +
      // 2, as uninitialized.
      u64 written = initializedClusters - at < got ? initializedClusters - at : got;
      part->addRun(first, (u32)written);
      if (written < got) part->addUninitializedRun(first + written, (u32)(got - written));
    }
    at += got;
    left -= got;
  }
  delete all;
  if (left != 0) {
    delete part;
    return nullptr;
  }
  return part;
}

// Record 0 where the configuration puts the MFT.
ViewLocation* configuredMftZero(const SupportConfiguration* configuration, u32 sectorSize) {
  // Needs no mounted driver, which is why it can serve as the fallback. Null is returned when
  // there is no configuration or when it lacks a cluster size or a record size; the first of these
  // is also the divisor below.
  if (configuration == nullptr) return nullptr;
  T_ConfiguredGeometry config;
  getConfiguredGeometry(configuration, &config);
  if (config.clusterSize == 0 || config.sectorsPerMftRecord == 0) return nullptr;
  u64 recordBytes = (u64)sectorSize * config.sectorsPerMftRecord;
  // Rounded up to whole clusters: a record of 1024 bytes takes 1 cluster of 4096, and a record of
  // 4096 bytes takes 8 clusters of 512.
  u64 clusters = (recordBytes + config.clusterSize - 1) / config.clusterSize;
  MftArea a = areaOf(configuration);
  return new ViewLocation("MFT 0", a.sector, a.block, config.mftCluster, clusters,
                          config.clusterSize, "Cluster", viewBuilder(VIEW_BUILDER_NTFS_MFT_RECORD),
                          a.updateLinked, VIEW_EXTRA_NONE, 0, 0, nullptr);
}

// The common way out when a record cannot be located. For record 0 the configured position is
// tried first, and if that works no error is printed; otherwise the text is printed and the caller
// gets null.
ViewLocation* failRecordView(const SupportConfiguration* config, u32 sectorSize, u64 n,
                             const char* text) {
  if (n == 0) {
    ViewLocation* zero = configuredMftZero(config, sectorSize);
    if (zero != nullptr) return zero;
  }
  printError(text);
  return nullptr;
}

}  // namespace

// Locates record n through the runs of $MFT's own data attribute, since the MFT may be fragmented.
// The view covers whole clusters, so it can begin with earlier records than n; the number of its
// first record and the byte offset of n are passed along with it. The caller owns the result,
// which is null after a printed error.
ViewLocation* makeNtfsMftRecordLocation(NTFS_Explore* driver, const SupportConfiguration* config,
                                        u64 n) {
  // Assumed for the configured fallback when there is no driver to ask.
  u32 sectorSize = 512;
  if (driver != nullptr) sectorSize = driver->getBytesPerSector();
  if (driver == nullptr)
    return failRecordView(config, sectorSize, n, "Driver was not correctly created, MFT cannot be reached.");
  NTFS_MFT* mft = driver->getMftRecord();
  if (mft == nullptr) return failRecordView(config, sectorSize, n, "Cannot get MFT 0 to know where MFT is.");
  NTFS_Attribut* data = mft->findAttribute(NTFS_AT_DATA, nullptr, 0);
  if (data == nullptr || !data->isNonResident())
    return failRecordView(config, sectorSize, n, "Cannot get MFT 0 data attribute to know where MFT is.");
  NTFS_RunList* runs = data->dataRuns();
  if (runs == nullptr || runs->getCount() == 0) {
    delete runs;
    return failRecordView(config, sectorSize, n, "Cannot get MFT 0 data clusters list to know where MFT is.");
  }
  // The record geometry is the mounted volume's, which the driver checked.
  u64 recordBytes = driver->getMftRecordBytes();
  u64 clusterBytes = driver->blockSize();
  BlockList* list = nullptr;
  u64 first = 0, offset = 0;
  // The bound on n keeps the product and the rounding sums below from overflowing 64 bits. A
  // number past it leaves the list null and ends in the same error as a record past the end of the
  // runs.
  if (recordBytes != 0 && clusterBytes != 0 && n <= (~0ull - clusterBytes) / recordBytes / 2) {
    u64 position = recordBytes * n;
    // Number of the first record in the view's first cluster. With records of 1024 bytes, clusters
    // of 4096 and n = 6, position is 6144, first is 4, vcn is 1, offset is 2048 and one cluster is
    // enough. With records of 4096 and clusters of 512, record 3 gives first 3, vcn 24, offset 0
    // and 8 clusters.
    first = position / clusterBytes * clusterBytes / recordBytes;
    u64 vcn = first * recordBytes / clusterBytes;
    offset = position - clusterBytes * vcn;
    u64 clusters = (offset + recordBytes + clusterBytes - 1) / clusterBytes;
    list = clusterRange(driver, *runs, data->initializedSize(), vcn, clusters);
  }
  delete runs;
  if (list == nullptr) return failRecordView(config, sectorSize, n, "Invalid MFT number to reach it.");
  MftArea a = areaOf(config);
  char* title = formatHeapText("MFT " PRINT_U64, n);
  ViewLocation* location = new ViewLocation(title, a.sector, a.block, list, (u32)clusterBytes,
                                            "Cluster", viewBuilder(VIEW_BUILDER_NTFS_MFT_RECORD),
                                            a.updateLinked, VIEW_EXTRA_NONE, first, offset, nullptr);
  free(title);
  return location;
}

// Shows the content of a record's file or directory rather than the record itself. The caller owns
// the location; null comes with a printed error, here or in makeNtfsMftRecordLocation.
ViewLocation* makeNtfsMftContentLocation(NTFS_Explore* driver, const SupportConfiguration* config,
                                         u64 n, bool asDirectory) {
  if (driver == nullptr) {
    printError("Driver was not correctly created, MFT cannot be reached.");
    return nullptr;
  }
  bool failed = false;
  NTFS_MFT* record = new NTFS_MFT(n, driver, &failed, false);
  if (failed) {
    delete record;
    printError("MFT is invalid.");
    return nullptr;
  }
  // "$I30" in little-endian UTF-16, as it lies on disk: the name NTFS gives to the index of file
  // names in a directory.
  static const u8 i30[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
  NTFS_Attribut* attribute = nullptr;
  const char* title = nullptr;
  T_ViewBuilder builder = VIEW_BUILDER_NTFS_DATA_ATTRIBUTE;
  if (asDirectory) {
    attribute = record->findAttribute(NTFS_AT_INDEX_ALLOCATION, i30, sizeof i30);
    title = "Directory index allocation attribute";
    builder = VIEW_BUILDER_NTFS_INDEX_RECORD;
    // A small directory has its entries in the index root alone and no allocation attribute, so
    // the root is the second choice.
    if (attribute == nullptr) {
      attribute = record->findAttribute(NTFS_AT_INDEX_ROOT, i30, sizeof i30);
      title = "Index root attribute";
      builder = VIEW_BUILDER_NTFS_INDEX_ROOT;
    }
  } else {
    attribute = record->findAttribute(NTFS_AT_DATA, nullptr, 0);
    title = "Data attribute";
  }
  ViewLocation* location = nullptr;
  if (attribute == nullptr) {
    printError("Cannot get attribute to display.");
  } else if (!attribute->isNonResident()) {
    // A resident value lies inside the record and has no clusters of its own, so the record is
    // what can be shown.
    location = makeNtfsMftRecordLocation(driver, config, n);
  } else {
    NTFS_RunList* runs = attribute->dataRuns();
    BlockList* list = runs != nullptr && runs->getCount() != 0
                          ? NTFS_DataRun::toBlockList(*runs, driver)
                          : nullptr;
    delete runs;
    if (list == nullptr || list->getTotalBlocks() == 0) {
      delete list;
      printError("Cannot get list of data runs of attribute or attribute is empty.");
    } else {
      // The clusters of such a value do not hold its plain content, so the raw builder replaces
      // the one chosen above, whatever the type. This test comes before the encryption test and
      // decides the title when both would apply.
      if (attribute->isCompressedOrSparse()) {
        title = "Compressed attribute";
        builder = VIEW_BUILDER_NTFS_RAW_ATTRIBUTE;
      } else if (attribute->type() == NTFS_AT_DATA && attribute->isEncryptedData()) {
        title = "Encrypted data attribute";
        builder = VIEW_BUILDER_NTFS_RAW_ATTRIBUTE;
      }
      MftArea a = areaOf(config);
      location = new ViewLocation(title, a.sector, a.block, list, driver->blockSize(), "Cluster",
                                  viewBuilder(builder), a.updateLinked,
                                  attribute->initializedSize(), 0, 0, nullptr);
    }
  }
  // The attribute was obtained from this record and is read until the location is built, so the
  // record goes last.
  delete record;
  return location;
}

// --- paths and descriptions ----------------------------------------------------------------

namespace {

// Changes the text in place and returns the same pointer. Null, an empty text and a first
// character outside a to z pass unchanged. In cluster mode the lead is empty, so a sentence can
// begin with "an error" or "no MFT" and needs this.
char* capitalised(char* text) {
  if (text != nullptr && text[0] >= 'a' && text[0] <= 'z') text[0] = (char)(text[0] - 'a' + 'A');
  return text;
}

// The view of an attribute's data: its title and builder by type and flags.
void attributeView(NTFS_Attribut* a, const char** title, T_ViewBuilder* builder) {
  static const u8 i30[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
  *builder = VIEW_BUILDER_NTFS_RAW_ATTRIBUTE;
  // Tested before the type, because the stored bytes of such an attribute cannot be parsed by the
  // builder of its type. The raw builder set above stays in force here, for encrypted data and for
  // unknown types.
  if (a->isCompressedOrSparse()) {
    *title = "Compressed attribute";
    return;
  }
  switch (a->type()) {
    case 0x10: *title = "Standard information attribute"; *builder = VIEW_BUILDER_NTFS_STANDARD_INFORMATION; return;
    case 0x20: *title = "Attributes list attribute"; *builder = VIEW_BUILDER_NTFS_ATTRIBUTE_LIST; return;
    case 0x30: *title = "File name attribute"; *builder = VIEW_BUILDER_NTFS_FILE_NAME; return;
    case 0x40: *title = "Object identifier attribute"; *builder = VIEW_BUILDER_NTFS_OBJECT_ID; return;
    case 0x50: *title = "Security descriptor attribute"; *builder = VIEW_BUILDER_NTFS_SECURITY_DESCRIPTOR; return;
    case 0x60: *title = "Volume name attribute"; *builder = VIEW_BUILDER_NTFS_VOLUME_NAME; return;
    case 0x70: *title = "Volume information attribute"; *builder = VIEW_BUILDER_NTFS_VOLUME_INFORMATION; return;
    case 0x80:
      if (a->isEncryptedData()) {
        *title = "Encrypted data attribute";
      } else {
        *title = "Data attribute";
        *builder = VIEW_BUILDER_NTFS_DATA_ATTRIBUTE;
      }
      return;
    case 0x90: *title = "Index root attribute"; *builder = VIEW_BUILDER_NTFS_INDEX_ROOT; return;
    case 0xA0:
      // Other indexes also use this type, with entries that are not file names, so the directory
      // view is kept for the $I30 name.
      if (a->matches(0xA0, i30, sizeof i30)) {
        *title = "Directory index allocation attribute";
        *builder = VIEW_BUILDER_NTFS_INDEX_RECORD;
      } else {
        *title = "Index allocation attribute";
        *builder = VIEW_BUILDER_NTFS_INDEX_ALLOCATION;
      }
      return;
    case 0xB0: *title = "Bitmap attribute"; *builder = VIEW_BUILDER_NTFS_BITMAP_ATTRIBUTE; return;
    case 0xC0: *title = "Reparse point attribute"; *builder = VIEW_BUILDER_NTFS_REPARSE_POINT; return;
    case 0xD0: *title = "Extended attributes information attribute"; *builder = VIEW_BUILDER_NTFS_EA_INFORMATION; return;
    case 0xE0: *title = "Extended attributes attribute"; *builder = VIEW_BUILDER_NTFS_EXTENDED_ATTRIBUTES; return;
    case 0xF0: *title = "Property set attribute"; *builder = VIEW_BUILDER_NTFS_PROPERTY_SET; return;
    case 0x100: *title = "Logged utility stream attribute"; *builder = VIEW_BUILDER_NTFS_LOGGED_UTILITY_STREAM; return;
    default: *title = "Unknown attribute"; return;
  }
}

// Returns a new zero-terminated text that the caller frees. The units are read byte by byte, as a
// name inside a record need not be aligned for u16 access. The output buffer allows six bytes for
// each unit and one for the terminator. Path components are passed with keepSeparators false,
// attribute names with true.
char* escapedUtf16(const u8* bytes, u64 units, bool keepSeparators) {
  u16* text = (u16*)allocateMemory(units * 2 + 2);
  for (u64 i = 0; i < units; i++) text[i] = ntfsGet16(bytes + 2 * i);
  char* out = (char*)allocateMemory(6 * units + 1);
  escapeNameUtf16(text, units, keepSeparators, !keepSeparators, out);
  free(text);
  return out;
}

// The record's MFT zone is reserved again on every way out of a description.
struct ZoneGuard {
  NTFS_Driver* driver;
  bool wasReserved;
  // Remembers whether the zone was reserved, so that a driver without a zone does not gain one
  // when the guard ends.
  explicit ZoneGuard(NTFS_Driver* d) : driver(d), wasReserved(d->isMftZoneReserved()) {
    if (wasReserved) driver->releaseMftZone();
  }
  ~ZoneGuard() {
    if (wasReserved) driver->reserveMftZone();
  }
};

}  // namespace

// Climbs from *record through the parent references and puts each name in front of the path. On
// return *record is where the climb stopped: 5 means that the root was reached and the path is
// complete, another number that the path is only the end of one. The type describes the starting
// record, and the caller frees the path, which can be null.
char* NTFS_Explore::mftRecordPath(u64 limit, u64* record, const char** type, bool* incomplete) {
  *incomplete = false;
  *type = nullptr;
  // The root gets an empty path: the callers print the separator themselves, so it comes out as
  // the separator alone.
  if (*record == 5) {
    *type = "a directory";
    return checkedStrdup("");
  }
  char* path = nullptr;
  // Damaged parent references can form a loop; a record already passed is not entered again, so
  // the climb takes at most limit steps.
  BitMap visited(limit, 0);
  visited.clearRange(0, limit);
  for (;;) {
    if (pollTransferCancel() || *record == 5 || *incomplete || (*record < limit && visited.test(*record))) break;
    visited.setRange(*record, 1);
    bool failed = false;
    NTFS_MFT* mft = new NTFS_MFT(*record, this, &failed, false);
    BasicArray<NTFS_Attribut*>* names = failed ? nullptr : mft->findAttributes(NTFS_AT_FILE_NAME, nullptr, 0);
    if (names == nullptr || names->getCount() == 0) {
      *incomplete = true;
    } else {
      char* dosName = nullptr;
      u64 dosParent = 0;
      char* accepted = nullptr;
      u64 parent = 0;
      for (size_t i = 0; i < names->getCount() && accepted == nullptr; i++) {
        NTFS_Attribut* a = (*names)[i];
        // A $FILE_NAME value has 66 fixed bytes before its name: the parent reference at 0, the
        // flags at 56, the name length in units at 64 and the namespace at 65.
        if (a->dataSize() < 66) continue;
        u8* value = a->readValue();
        if (value == nullptr) continue;
        u64 units = value[64];
        // The length byte comes from the disk and is checked against the value's real size: 5
        // units need 66 + 10 = 76 bytes.
        if (a->dataSize() < 66 + 2 * units) {
          free(value);
          continue;
        }
        // Set once, by the first readable name of the starting record; the parents met later are
        // all directories and must not change it.
        if (*type == nullptr) *type = (ntfsGet32(value + 56) & 0x10000000) ? "a directory" : "a file";
        // The low 48 bits are the record number; the upper 16 hold a sequence number, which is not
        // compared here.
        u64 reference = ntfsGet64(value) & 0xFFFFFFFFFFFFull;
        bool dos = value[65] == 2;
        // A name counts only if its parent lies inside the MFT and has not been passed yet. A DOS
        // short name is merely kept in reserve, the first one found, while another kind of name is
        // accepted at once and ends the loop.
        if (reference < limit && !visited.test(reference) && !(dos && dosName != nullptr)) {
          char* name = escapedUtf16(value + 66, units, false);
          if (dos) {
            dosName = name;
            dosParent = reference;
          } else {
            accepted = name;
            parent = reference;
          }
        }
        free(value);
      }
      // No other name was usable, so the short one is taken. Clearing dosName hands the text over,
      // and the free below then does nothing.
      if (accepted == nullptr && dosName != nullptr) {
        accepted = dosName;
        parent = dosParent;
        dosName = nullptr;
      }
      free(dosName);
      if (accepted == nullptr) {
        *incomplete = true;
      } else {
        // With "b.txt" as the path so far and "docs" accepted, the result is the two joined by the
        // separator, "docs" first. The root's own name is never added, as the loop stops on record
        // 5 before reading it.
        char* longer = path == nullptr ? checkedStrdup(accepted)
                                       : formatHeapText("%s%c%s", accepted, pathSeparator, path);
        free(path);
        free(accepted);
        path = longer;
        *record = parent;
      }
    }
    delete names;
    delete mft;
  }
  return path;
}

// Returns a new text, which the caller frees, for each outcome, including errors and cancellation.
char* NTFS_Explore::describeInode(u64 r) {
  u64 records = nbMftRecords();
  if (r >= records) return checkedStrdup("It is an invalid MFT value.");
  bool failed = false;
  NTFS_MFT* mft = new NTFS_MFT(r, this, &failed, true);
  if (failed) {
    delete mft;
    u32 size = 0;
    u8* raw = readMftRecord(r, &size);
    // Tells a record that is merely free from a damaged one: it has the FILE signature, and bit 0
    // of the flags at offset 22, "in use", is clear. The raw record still has its update sequence
    // applied, but that touches the last two bytes of each 512-byte stride, far beyond these
    // fields.
    bool unused = raw != nullptr && size >= 24 && memcmp(raw, "FILE", 4) == 0 && !(ntfsGet16(raw + 22) & 1);
    free(raw);
    return checkedStrdup(unused ? "MFT is not used."
                                : "An error in corresponding MFT disallows searching file that uses it.");
  }
  // An extension record refers to its base record, which carries the file's names, so the climb
  // starts there. Zero means that the record is a base itself.
  u64 base = mft->baseReference() & 0xFFFFFFFFFFFFull;
  delete mft;
  u64 start = base != 0 ? base : r;
  const char* type = nullptr;
  bool incomplete = false;
  char* path = mftRecordPath(records, &start, &type, &incomplete);
  char* text;
  // Cancellation is tested first: a climb cut short leaves a missing or partial path, which would
  // otherwise be reported as an error or as an unfinished climb.
  if (pollTransferCancel())
    text = checkedStrdup("Searching for file using it was canceled.");
  else if (incomplete || path == nullptr || type == nullptr)
    text = checkedStrdup("Some error was encountered when searching for file using it.");
  else if (start == 5)
    text = formatHeapText("It corresponds to %s named:\n%c%s", type, pathSeparator, path);
  else
    text = formatHeapText("Searching for its file did not allow going up to root directory.\n"
                          "It is %s whose name ends with:\n%s.",
                          type, path);
  free(path);
  return text;
}

// Plain view of a single cluster, positioned at the sector: with 8 sectors of 512 bytes per
// cluster, sector 83 in cluster 10 gives the offset (83 - 80) * 512 = 1536.
ViewLocation* NTFS_Explore::oneCluster(u64 cluster, u64 sector) {
  MftArea a = areaOf(configuration);
  u64 spc = getSectorsPerCluster();
  char* title = formatHeapText("Cluster " PRINT_U64, cluster);
  ViewLocation* l = new ViewLocation(title, a.sector, a.block, cluster, 1, blockSize(), "Cluster", nullptr,
                                     a.updateLinked, VIEW_EXTRA_NONE, 0,
                                     (sector - cluster * spc) * getBytesPerSector(), nullptr);
  free(title);
  return l;
}

// Returns the sentence and sets *location on each way out; both belong to the caller. A nonzero
// clusterMode changes the wording alone, for a user who asked about a cluster instead of a sector.
char* NTFS_Explore::describeSector(u64 s, u8 clusterMode, ViewLocation** location) {
  *location = nullptr;
  MftArea a = areaOf(configuration);
  u32 ss = getBytesPerSector();
  u64 bootSectors = (512 + ss - 1) / ss;
  if (s == 0) {
    *location = new ViewLocation("NTFS boot sector", 0, 0, 0, bootSectors, ss, nullptr,
                                 viewBuilder(VIEW_BUILDER_NTFS_BOOT_SECTOR), a.updateLinked, VIEW_EXTRA_NONE, 0, 0,
                                 nullptr);
    return checkedStrdup("It is the boot sector.");
  }
  u64 copy = backupBootSectorNumber();
  // Checked before the end-of-filesystem test below, so that a copy lying behind the last cluster
  // is not called unused. Zero stands for no copy, as sector 0 was handled above.
  if (copy != 0 && s == copy) {
    *location = new ViewLocation("NTFS boot sector copy", 0, 0, s, bootSectors, ss, nullptr,
                                 viewBuilder(VIEW_BUILDER_NTFS_BOOT_SECTOR), a.updateLinked, VIEW_EXTRA_NONE, 0, 0,
                                 nullptr);
    return checkedStrdup("It is the boot sector copy.");
  }
  u64 spc = getSectorsPerCluster();
  u64 c = spc ? s / spc : 0;
  if (spc == 0 || c >= blockCount()) {
    char* title = formatHeapText("Sector " PRINT_U64, s);
    *location = new ViewLocation(title, 0, 0, s, 1, ss, nullptr, nullptr, a.updateLinked, VIEW_EXTRA_NONE, 0, 0,
                                 nullptr);
    free(title);
    return checkedStrdup("It is an unused sector after filesystem.");
  }
  // The pieces of the sentence for both modes. For a used cluster 10, "%s%s used by" gives "It is
  // in cluster 10 used by" in sector mode and "It is used by" in cluster mode.
  char* lead = clusterMode ? checkedStrdup("") : formatHeapText("It is in cluster " PRINT_U64, c);
  const char* secondLead = clusterMode ? "It is" : "";
  const char* joinFirst = clusterMode ? "" : "\nbut ";
  const char* joinSecond = clusterMode ? "" : "\nand ";
  char* text = nullptr;
  // A driver that writes keeps its MFT zone reserved for allocation.
  if (!ensureClusterBitmap(!isReadOnly()) || getClusterBitmap() == nullptr) {
    text = formatHeapText("%s%san error in $Bitmap MFT disallows searching file that uses it.", lead, joinFirst);
  } else {
    // Released before the bit is tested, so that the reservation has no say in whether the cluster
    // is free, and held released through the whole search for its owner.
    ZoneGuard zone(this);
    if (!getClusterBitmap()->test(c))
      text = clusterMode ? checkedStrdup("It is a free cluster.")
                         : formatHeapText("It is in free cluster " PRINT_U64 ".", c);
    else
      text = describeUsedCluster(s, c, lead, secondLead, joinFirst, joinSecond, location);
  }
  free(lead);
  // Covers the free cluster, the error texts and a search that found no view to offer.
  if (*location == nullptr) *location = oneCluster(c, s);
  return capitalised(text);
}

// Tries the records in ascending order until one has an attribute whose runs contain cluster c,
// then looks for that record's file. May leave *location null, in which case describeSector shows
// the bare cluster.
char* NTFS_Explore::describeUsedCluster(u64 s, u64 c, const char* lead, const char* secondLead,
                                        const char* joinFirst, const char* joinSecond, ViewLocation** location) {
  u64 n = nbMftRecords();
  if (n == 0) return formatHeapText("%s%san error in $MFT MFT disallows searching file that uses it.", lead, joinFirst);
  MftArea area = areaOf(configuration);
  u64 spc = getSectorsPerCluster();
  u32 ss = getBytesPerSector();
  u64 k = getMftRecordSectors();

  // The MFT's own bitmap of records in use, when it can be read whole.
  BitMap* inUse = nullptr;
  u64 bitmapBytes = (n + 7) / 8;
  if (bitmapBytes <= 0x7FFFFFBE && getMftRecord() != nullptr) {
    u8* bytes = (u8*)allocateMemory(bitmapBytes ? bitmapBytes : 1);
    // A short read leaves inUse null, and the search then tries each record instead of skipping
    // the free ones.
    if (getMftRecord()->readAttribute(NTFS_AT_BITMAP, nullptr, 0, 0, bitmapBytes, bytes) == bitmapBytes) {
      inUse = new BitMap(n, 0);
      inUse->clearRange(0, n);
      for (u64 i = 0; i < n; i++)
        if (bytes[i / 8] & (1u << (i % 8))) inUse->setRange(i, 1);
    }
    free(bytes);
  }
  // Failures while probing are expected and already reflected in the result, so none may stay
  // behind as the driver's last error. The same holds for the other calls in the loop.
  clearError();

  int kind = 0;  // 1 unused MFT content, 2 MFT content, 3 attribute data
  bool someLeft = false, cancelled = false;
  u64 foundIn = 0, owner = 0, contentRecord = 0;
  char* subject = nullptr;
  for (u64 r = 0, length = 0; kind == 0 && r < n; r++) {
    if (pollTransferCancel()) {
      cancelled = true;
      break;
    }
    // Moves r forward to the next record in use; when there is none, the search is over.
    if (inUse != nullptr && !inUse->findUsedRun(&r, &length, 1)) break;
    bool failed = false;
    NTFS_MFT* mft = new NTFS_MFT(r, this, &failed, true);
    if (failed) {
      delete mft;
      clearError();
      // The bitmap says that this record is in use, so its failure leaves a gap in the search.
      // Without the bitmap, the raw record's own flag has to tell a free record from an unreadable
      // one.
      if (inUse != nullptr) {
        someLeft = true;
      } else {
        u32 size = 0;
        u8* raw = readMftRecord(r, &size);
        bool unused = raw != nullptr && size >= 24 && memcmp(raw, "FILE", 4) == 0 && !(ntfsGet16(raw + 22) & 1);
        free(raw);
        clearError();
        if (!unused) someLeft = true;
      }
      continue;
    }
    u64 vcn = 0;
    NTFS_Attribut* a = mft->attributeOfCluster(c, &vcn);
    if (a == nullptr) {
      delete mft;
      clearError();
      continue;
    }
    u64 base = mft->baseReference() & 0xFFFFFFFFFFFFull;
    foundIn = r;
    owner = base != 0 ? base : r;
    u64 inCluster = (s - c * spc) * ss;
    // The cluster is part of the MFT itself, so the interesting owner is the record stored there,
    // not record 0, whose runs merely contain it.
    if (r == 0 && a->type() == NTFS_AT_DATA && a->nameLength() == 0) {
      // Sector position inside the MFT. With 8 sectors per cluster, 2 per record, vcn 5 and the
      // sector at index 3 of its cluster, q is 43 and the record m is 21.
      u64 q = vcn * spc + s - c * spc;
      u64 m = k ? q / k : 0;
      contentRecord = m;
      kind = inUse != nullptr && !inUse->test(m) ? 1 : 2;
      char* title = formatHeapText("MFT " PRINT_U64, m);
      if (k > spc && spc != 0) {
        // A record larger than a cluster: the whole record, so that its view can undo the
        // update sequence, positioned at the sector.
        NTFS_RunList* runs = a->dataRuns();
        BlockList* list = runs ? clusterRange(this, *runs, a->initializedSize(), m * k / spc, (k + spc - 1) / spc)
                               : nullptr;
        delete runs;
        if (list != nullptr)
          *location = new ViewLocation(title, area.sector, area.block, list, blockSize(), "Cluster",
                                       viewBuilder(VIEW_BUILDER_NTFS_MFT_RECORD), area.updateLinked, VIEW_EXTRA_NONE,
                                       m, (q - m * k) * ss, nullptr);
      } else if (k != 0) {
        // Continuing that example with 512-byte sectors, d is 5 - 42 / 8 = 0 and o is 1536. The
        // first record in the view is then 21 - 1536 / 1024 = 20, which is where cluster 5 of the
        // MFT begins.
        u64 d = vcn - m * k / spc;
        u64 o = d * blockSize() + inCluster;
        *location = new ViewLocation(title, area.sector, area.block, c, 1, blockSize(), "Cluster",
                                     viewBuilder(VIEW_BUILDER_NTFS_MFT_RECORD), area.updateLinked, VIEW_EXTRA_NONE,
                                     m - o / ((u64)ss * k), o, nullptr);
      }
      free(title);
      // The path is now sought for the stored record, while foundIn keeps the record that holds
      // the run.
      owner = m;
      subject = checkedStrdup("MFT content");
    } else {
      kind = 3;
      u64 nameBytes = 0;
      const u8* name = a->name(&nameBytes);
      char* namePart;
      if (name == nullptr || nameBytes == 0) {
        namePart = checkedStrdup("without name");
      } else {
        char* escaped = escapedUtf16(name, nameBytes / 2, true);
        namePart = formatHeapText("named \"%s\"", escaped);
        free(escaped);
      }
      subject = formatHeapText("data of \"%s\" attribute %s", ntfsAttributeTypeName(a->type()), namePart);
      free(namePart);
      NTFS_RunList* runs = a->dataRuns();
      BlockList* list = runs != nullptr ? NTFS_DataRun::toBlockList(*runs, this) : nullptr;
      delete runs;
      // An attribute whose list cannot be built or is empty still gives its sentence, but no view
      // of its own.
      if (list != nullptr && list->getTotalBlocks() != 0) {
        const char* title;
        T_ViewBuilder builder;
        attributeView(a, &title, &builder);
        *location = new ViewLocation(title, area.sector, area.block, list, blockSize(), "Cluster",
                                     viewBuilder(builder), area.updateLinked, a->initializedSize(), 0,
                                     (u64)blockSize() * vcn + inCluster, nullptr);
      } else {
        delete list;
      }
    }
    // The attribute and its name come from this record, so it is deleted only after the title,
    // subject and list are made.
    delete mft;
    clearError();
  }
  delete inUse;

  char* text;
  // A cancel request that arrives during the last record counts too, but not once an owner has
  // been found.
  if (cancelled || (kind == 0 && pollTransferCancel())) {
    text = formatHeapText("%s%ssearching for MFT using it was canceled.", lead, joinFirst);
  } else if (kind == 0 && someLeft) {
    // With unreadable records left over, it cannot be claimed that nothing uses the cluster, so
    // this case comes before the next one.
    text = formatHeapText("%s%sMFT using it cannot be found but some MFT cannot be analyzed.", lead, joinSecond);
  } else if (kind == 0) {
    text = formatHeapText("%s%sno MFT seems to use it despite it is marked used.", lead, joinFirst);
  } else if (kind == 1) {
    text = formatHeapText("%s%s used by\nMFT content of MFT " PRINT_U64 "\nthat is unused.", lead, secondLead,
                          contentRecord);
  } else {
    // A copy, because mftRecordPath overwrites its argument while the sentence still needs the
    // owner's number.
    u64 record = owner;
    const char* type = nullptr;
    bool incomplete = false;
    char* path = mftRecordPath(n, &record, &type, &incomplete);
    // When the climb fails or is canceled, the text names the record where the run was found;
    // otherwise it names the owner, which differs for an extension record or for MFT content.
    u64 where = foundIn;
    if (pollTransferCancel())
      text = formatHeapText("%s%s used by\n%s of MFT " PRINT_U64 "\nbut searching for file using it was canceled.",
                            lead, secondLead, subject, where);
    else if (incomplete || path == nullptr || type == nullptr)
      text = formatHeapText("%s%s used by\n%s of MFT " PRINT_U64
                            "\nbut some error was encountered when searching for file using it.",
                            lead, secondLead, subject, where);
    else if (record == 5)
      text = formatHeapText("%s%s used by\n%s of MFT " PRINT_U64 "\nthat corresponds to %s named:\n%c%s", lead,
                            secondLead, subject, owner, type, pathSeparator, path);
    else
      text = formatHeapText("%s%s used by\n%s of MFT " PRINT_U64
                            "\nbut searching for its file did not allow going up to root directory.\n"
                            "It is %s whose name ends with:\n%s.",
                            lead, secondLead, subject, owner, type, path);
    free(path);
  }
  free(subject);
  return text;
}
