// The explore side of a filesystem driver: what a display asks a driver about the support
// beyond reading and writing files (what a sector, a cluster, an inode or an MFT record
// belongs to), and the file search by identifier that the FAT and ext2 explorers share.
// A display holds the driver part of an explore driver and reaches this interface by a
// dynamic cast of the driver object.
#ifndef QV_FS_EXPLORE_H
#define QV_FS_EXPLORE_H

#include "foundation/types.h"

class Driver;
class ViewLocation;
struct SupportConfiguration;

class DriverExploreInterface {
 public:
  DriverExploreInterface() {}
  // What the sector (in cluster mode: the cluster whose first sector it is) holds, as a new
  // heap text; the location of a view of it is left in *location (the caller's).
  virtual char* describeSector(u64 sector, u8 clusterMode, ViewLocation** location) = 0;
  // The file an identifier (first cluster, inode, MFT record) belongs to, as a new heap text.
  virtual char* describeInode(u64 identifier) = 0;
  // Drops cached allocation data so that it is read again after the supports changed;
  // acts only while the driver is read-only.
  virtual void releaseUsageMap() = 0;
  virtual ~DriverExploreInterface();

  DriverExploreInterface(const DriverExploreInterface&) = delete;
  DriverExploreInterface& operator=(const DriverExploreInterface&) = delete;
};

class Support_Bloc;

// The configuration overlay an explore driver is built on (the configured support of its
// filesystem kind). `forcedKind` is the detection mode that makes the overlay serve a
// synthesised boot sector or superblock: a driver built on those bytes only reads, whatever
// its caller asks, so that nothing synthesised ever reaches the disk.
bool exploreConfigurationForces(const SupportConfiguration* configuration, u32 forcedKind);
// Once the driver read its boot sector or superblock: the overlay serves the real sectors.
void exploreOverlayBuilt(Support_Bloc* overlay);
// The destructor's part: gives back the use the overlay's creator holds (the driver part
// gives back its own).
void exploreOverlayRelease(Support_Bloc* overlay);

// The path, relative to the root and without a leading separator, of the file whose
// directory entry carries `searched` (a FAT first cluster, an ext2 inode number); null when
// none was found or the user cancelled. rootAlternative is a second identifier of the root
// (the FAT32 root cluster); identifiers at or above `limit` are never entered. *fileType
// is the entry's type (1 and the empty path for the root); *incomplete tells that the climb
// to the root could not be finished: the result is then the name alone.
char* findFileById(Driver* driver, u64 rootAlternative, u64 searched, u64 limit, u32* fileType,
                   bool* incomplete);

// "a file", "a directory", ... for an IO_DirEntry type.
const char* fileTypeName(u32 fileType);

// The describeInode text of a file search by identifier (FAT and ext2): the found path, the
// partial one, the cancelled search or the failed one. `path` may be null.
char* searchedFileText(const char* path, u32 fileType, bool incomplete);

#endif
