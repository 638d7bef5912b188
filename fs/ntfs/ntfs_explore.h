// The NTFS explore driver: the NTFS driver built for a support display, with the explore
// interface and the number of MFT records of the volume. It reads the display's current
// support configuration at every call and becomes read-only at its first flush.
#ifndef QV_FS_NTFS_NTFS_EXPLORE_H
#define QV_FS_NTFS_NTFS_EXPLORE_H

#include "foundation/types.h"
#include "fs/explore.h"
#include "fs/ntfs/ntfs_driver.h"

class ViewLocation;
struct SupportConfiguration;

class NTFS_Explore : public NTFS_Driver, public DriverExploreInterface {
 public:
  // Built on the configured support of the filesystem: when the configuration forces it
  // the driver reads the synthesised boot sector and only reads.
  NTFS_Explore(Support_Bloc* support, const SupportConfiguration* configuration, bool readOnly,
               u8& failed);
  ~NTFS_Explore() override;

  bool flush() override;
  // What a sector (in cluster mode: the cluster it starts) holds: the boot sector or its
  // copy, the unused tail, a free cluster, MFT content, or the data of an attribute of some
  // MFT record and the file that owns it.
  char* describeSector(u64 sector, u8 clusterMode, ViewLocation** location) override;
  // The file an MFT record (an extension record: its base record) belongs to.
  char* describeInode(u64 record) override;

  // The path, relative to the root, of the file record *record belongs to, climbed through
  // the parents its file names give (a DOS name only when the record has no other); null
  // when nothing was found. *record ends as the last record reached (5 at the root), *type
  // as "a directory" or "a file" (null when no name was read), *incomplete when the climb
  // could not reach the root. Records at or past `limit` are never entered.
  char* mftRecordPath(u64 limit, u64* record, const char** type, bool* incomplete);
  // While read-only: the cluster bitmap with its $Bitmap record (unless it holds changes not
  // yet written) and the attribute definitions are forgotten.
  void releaseUsageMap() override;

  // Records the MFT holds: the initialized size of $MFT's data over the record size; 0
  // without a $MFT record.
  u64 nbMftRecords();

  const SupportConfiguration* getConfiguration() const { return configuration; }

 private:
  // The MFT content or attribute data a used cluster holds, searched in the records.
  char* describeUsedCluster(u64 sector, u64 cluster, const char* lead, const char* secondLead,
                            const char* joinFirst, const char* joinSecond, ViewLocation** location);
  ViewLocation* oneCluster(u64 cluster, u64 sector);

  const SupportConfiguration* configuration;  // the display's, never freed here
};

// The view of MFT record n: the clusters of $MFT's data that hold it, numbered from the
// first record of its first cluster and positioned at it. Null after the error shown
// ("Driver was not correctly created, MFT cannot be reached.", ...). Record 0 always gets a
// view: without $MFT's runs it is the configured MFT cluster. driver may be null.
ViewLocation* makeNtfsMftRecordLocation(NTFS_Explore* driver,
                                        const SupportConfiguration* configuration, u64 n);
// The view of the content of record n: its "$I30" index (allocation, else root) as a
// directory, its unnamed data attribute as a file; a resident one is shown in its record.
// Null after the error shown.
ViewLocation* makeNtfsMftContentLocation(NTFS_Explore* driver,
                                         const SupportConfiguration* configuration, u64 n,
                                         bool asDirectory);

#endif
