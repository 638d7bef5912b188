#include "fs/ntfs/ntfs_explore.h"

#include <stdlib.h>

#include "app/support_config.h"
#include "fs/configured_support.h"
#include "support/support_overlay.h"
#include "app/userinterface.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ntfs/ntfs_attribute.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_runs.h"
#include "fs/view_builders.h"
#include "fs/view_location.h"
#include "support/blocklist.h"

NTFS_Explore::NTFS_Explore(Support_Bloc* s, const SupportConfiguration* config,
                           bool readOnlyFlag, u8& failed)
    : NTFS_Driver(createNtfsConfiguredSupport(s, config), failed,
                  readOnlyFlag || exploreConfigurationForces(config, DETECTION_NTFS)),
      configuration(config) {
  exploreOverlayBuilt(support);
}

NTFS_Explore::~NTFS_Explore() { exploreOverlayRelease(support); }

bool NTFS_Explore::flush() {
  bool ok = NTFS_Driver::flush();
  readOnly = 1;
  return ok;
}

char* NTFS_Explore::describeSector(u64, u8, ViewLocation**) { UNEXPECTED_CALL(); }

char* NTFS_Explore::describeInode(u64) { UNEXPECTED_CALL(); }

void NTFS_Explore::releaseUsageMap() {
  if (readOnly) releaseUsageCaches();
}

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

struct MftArea {
  u64 sector;
  u64 block;
  u8 updateLinked;
};

MftArea areaOf(const SupportConfiguration* config) {
  MftArea a = {0, 0, 0};
  if (config != nullptr) {
    a.sector = config->firstDataSector;
    a.block = config->firstClusterNumber;
    a.updateLinked = config->updateLinkedValues;
  }
  return a;
}

// The clusters [vcn, vcn + count) of a value's runs as a new list: holes as holes, clusters
// past the initialized size as never written. Null when the runs hold fewer.
BlockList* clusterRange(NTFS_Driver* driver, const NTFS_RunList& runs, u64 initializedSize,
                        u64 vcn, u64 count) {
  BlockList* all = NTFS_DataRun::toBlockList(runs, driver);
  if (all == nullptr) return nullptr;
  u64 clusterBytes = driver->blockSize();
  u64 initializedClusters = clusterBytes ? (initializedSize + clusterBytes - 1) / clusterBytes : 0;
  BlockList* part = new BlockList(driver, ~0ull);
  u64 at = vcn, left = count;
  while (left > 0) {
    u64 first = 0;
    bool hole = false, initialized = false;
    u32 maximum = left > 0x7FFFFFFF ? 0x7FFFFFFF : (u32)left;
    u32 got = all->getRunAt(at, maximum, &first, &hole, &initialized);
    if (got == 0) break;
    if (hole) {
      part->addHole(got);
    } else if (at >= initializedClusters) {
      part->addUninitializedRun(first, got);
    } else {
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
ViewLocation* configuredMftZero(const SupportConfiguration* config, u32 sectorSize) {
  if (config == nullptr || config->clusterSize == 0 || config->sectorsPerMftRecord == 0) return nullptr;
  u64 recordBytes = (u64)sectorSize * config->sectorsPerMftRecord;
  u64 clusters = (recordBytes + config->clusterSize - 1) / config->clusterSize;
  MftArea a = areaOf(config);
  return new ViewLocation("MFT 0", a.sector, a.block, config->mftCluster, clusters,
                          config->clusterSize, "Cluster", viewBuilder(VIEW_BUILDER_NTFS_MFT_RECORD),
                          a.updateLinked, VIEW_EXTRA_NONE, 0, 0, nullptr);
}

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

ViewLocation* makeNtfsMftRecordLocation(NTFS_Explore* driver, const SupportConfiguration* config,
                                        u64 n) {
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
  if (recordBytes != 0 && clusterBytes != 0 && n <= (~0ull - clusterBytes) / recordBytes / 2) {
    u64 position = recordBytes * n;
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
  static const u8 i30[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
  NTFS_Attribut* attribute = nullptr;
  const char* title = nullptr;
  T_ViewBuilder builder = VIEW_BUILDER_NTFS_DATA_ATTRIBUTE;
  if (asDirectory) {
    attribute = record->findAttribute(NTFS_AT_INDEX_ALLOCATION, i30, sizeof i30);
    title = "Directory index allocation attribute";
    builder = VIEW_BUILDER_NTFS_INDEX_RECORD;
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
  delete record;
  return location;
}
