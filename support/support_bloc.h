// Supports: every block medium the program addresses sector by sector (disks, floppies,
// partitions, block devices, image files, and the pseudo supports that only group others).
// Support_Bloc holds the geometry, the identity and the host paths of a medium, and owns the
// one sector engine through which every read and write of the program passes. Subclasses
// only provide the raw transfer of one chunk, their texts, children and open/close.
#ifndef QV_SUPPORT_SUPPORT_BLOC_H
#define QV_SUPPORT_SUPPORT_BLOC_H

#include <stddef.h>

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "platform/chs.h"

class Support_Bloc;

// Support kinds (T_SupportIdentity::kind).
enum {
  SUPPORT_KIND_MBR_PARTITION = 0,
  SUPPORT_KIND_DISK = 1,
  SUPPORT_KIND_FLOPPY = 2,
  SUPPORT_KIND_DEVICE = 3,  // drive letter (Windows) or partition block device (Linux)
  SUPPORT_KIND_GPT_PARTITION = 4,
  SUPPORT_KIND_DISK_RAW_FILE = 5,
  SUPPORT_KIND_DRIVE_RAW_FILE = 6,
  SUPPORT_KIND_GENERIC = 7,
  SUPPORT_KIND_DEVICE_LIST = 8,
  SUPPORT_KIND_RAW_FILE_LIST = 9,
  SUPPORT_KIND_COUNT = 10
};

// Access modes of acquire and release: a bit mask; 0 keeps the object alive only.
enum {
  SUPPORT_ACCESS_NONE = 0,
  SUPPORT_ACCESS_READ = 1,
  SUPPORT_ACCESS_WRITE = 2,
  SUPPORT_ACCESS_READ_WRITE = 3
};

// What makes two support objects the same medium. The value depends on the kind:
//   0, 4  `parent`: identity of the parent disk (owned by the disk, which the partition holds)
//   1, 2  `number`: disk or floppy number
//   3     Windows: `number` is the drive letter; Linux: `path` is the device path
//   5, 6  `path`: image-file path (compared through the path layer)
//   7-9   `serial`: serial number of the support
struct T_SupportIdentity {
  u32 kind;
  union {
    u8 number;
    const T_SupportIdentity* parent;
    const char* path;
    u32 serial;
  } value;
  u32 partitionNumber;
};

// True when the two identities stand for the same medium.
bool identitiesEqual(const T_SupportIdentity& a, const T_SupportIdentity& b);

// Identities of each form the kinds use; every other field is zero.
T_SupportIdentity identityOfNumber(u32 kind, u8 number);
T_SupportIdentity identityOfPath(u32 kind, const char* path);
T_SupportIdentity identityOfSerial(u32 kind, u32 serial);
T_SupportIdentity identityOfPartition(u32 kind, const T_SupportIdentity* parent,
                                      u32 partitionNumber);

// Geometry block of a support description (a disk's geometry record).
struct T_DescriptionGeometry {
  u64 maxHead;
  u64 maxCylinder;
  u64 sectorsPerTrack;
  u64 sectorCount;
  u16 sectorSize;
  u16 accessType;
};

// What fillDescription writes: each class fills the members it knows.
struct T_SupportDescription {
  u8 kind;
  u8 diskNumber;                   // disks and partitions
  T_DescriptionGeometry geometry;  // disks, partitions, device images
  u64 firstSector;                 // partitions and device images
  u64 sectorCount;
  u32 mainNumber;                  // partitions
  u32 logicalNumber;
  i32 endCylinderCorrection;
  u8 partitionType;
  u8 typeGuid[16];                 // GPT partitions
};

// Receives each error message of a sector operation; null means silent.
typedef void (*T_SectorReporter)(const char* message);

// A kind lister appends acquired supports of its kind to `out` (see Root_Support_Bloc).
typedef void (*T_SupportKindLister)(BasicArray<Support_Bloc*>& out, u8* selectedByOptions);

// Host path test of the lock layer: the paths that lockVolumes locks (one name, one body
// per system: the lock layer's on Linux, support/windows on Windows).
bool isDrivePath(const char* path);

class Support_Bloc {
 public:
  struct T_HeadsSectorsNumber {
    u32 source;  // 0 own geometry, 1 BIOS, 3 partition-table entries
    u32 sectorsPerTrack;
    u32 heads;
  };

  // Sector size 0, all geometry 0.
  Support_Bloc();
  Support_Bloc(u16 sectorSize, u64 firstSector, u64 sectorCount, u64 sectorsPerTrack, u64 heads,
               u64 cylinders, u32 accessType, u8 mediaDescriptor, u8 biosDriveNumber);

  // --- virtual operations, in slot order ---
  virtual const Support_Bloc* acquireConst(u32 mode) const;
  virtual Support_Bloc* acquire(u32 mode);
  // True when this was the last use and the support has been deleted.
  virtual bool release(u32 mode);
  virtual bool isOnSupport(const Support_Bloc* other) const;
  virtual BasicArray<T_HeadsSectorsNumber> getHeadsSectorsList() const;
  virtual BasicArray<Support_Bloc*> getChildren(u8* selectedByOptions);
  // New heap text for the index, or null (see support_texts.cpp for the indexes).
  virtual char* getText(u32 index) const;
  // Heap message or null.
  virtual char* checkRestoreTarget(const StringArray* names) const;
  virtual bool isWritable() const;
  // Heap message or null.
  virtual char* checkCreateFile(const char* path) const;
  virtual void fillDescription(T_SupportDescription* description) const;
  virtual void selectInOptions();
  virtual void addMount(u32 mountNumber);
  virtual void removeMount(u32 mountNumber);
  virtual void addPath(const char* path, bool own);
  virtual void removePath(const char* path);
  // Drops the cached volume name (and what else a support derived from its contents). Heap
  // message when that fails (an image that cannot be completed), null otherwise.
  virtual char* forgetVolumeName();
  virtual bool canRetrySectorBySector() const;
  virtual ~Support_Bloc();
  virtual void setSectorCount(u64 count);
  virtual void setSectorsPerTrack(u64 count);
  virtual void setHeads(u64 count);
  virtual void setCylinders(u64 count);
  virtual void setSectorSize(u16 size);
  virtual bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter);
  virtual bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                               T_SectorReporter reporter);
  // New heap text.
  virtual char* sectorNumberText(u64 sector) const;
  // Message (not owned by the caller) or null.
  virtual const char* open();
  virtual void close();
  // The support whose sectors this one shows, sector n here being sector firstSector + n
  // there (a partition's disk, the disk of a partition device), or null for a medium of its
  // own. Writes through any support of a medium are told to every support on it.
  virtual const Support_Bloc* lowerSupport() const;
  // Where sector 0 of this support lies on lowerSupport(): the base answers its first sector.
  virtual u64 sectorOnLowerSupport() const;
  // Sectors of this support were written, through it or through another support of the
  // same medium: what it derived from their old contents goes. The base drops the volume
  // name.
  virtual void sectorsWrittenHere(u64 sector, u64 count);
  // Opens the medium for writing (true) or for reading only again (false): a medium is held
  // for writing only while something writes it. Message (not owned) or null; the base has
  // nothing to open.
  virtual const char* openForWriting(bool writing);
  // A display that shows the support asks that its medium stay open while it reads
  // (true) and lets it go (false); the base has nothing to keep.
  virtual void keepDeviceOpen(bool keep);

  // Counted uses of the medium for writing (its open for writing, a partition open on it):
  // the first opens it for writing when it can be written, the last makes it read-only.
  const char* takeWriteAccess();
  void giveWriteAccess();
  u32 getWriteAccessCount() const { return writeAccessCount; }

  // --- sector engine ---
  bool readSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter);
  bool writeSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter);
  bool writeSectorsChecked(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter,
                           bool bypassWindow);
  u32 maxTransferSectors(u64 sector, u32 count) const;
  // The last sector transfer that failed was stopped by the user's cancel, not by the
  // medium: drivers then say so instead of naming a bad sector.
  static bool lastFailureWasCancel() { return transferCancelled; }
  static void noteTransferCancelled() { transferCancelled = true; }

  u64 chsToLba(const T_Chs* chs) const;
  void lbaToChs(T_Chs* out, u64 sector) const;
  bool isValidChs(const T_Chs* chs) const;

  // Opens the device once (a failed open is not retried) and takes one read use.
  const char* openOnce();
  void closeIfUnused();

  bool containsPath(const char* path) const;
  // New heap copy of the volume label, or null.
  char* getVolumeName();
  char* getTextOrEmpty(u32 index) const;

  // Locks of the host volumes among the recorded paths (bodies in the platform layer).
  const char* lockVolumes(u32 fromIndex);
  void unlockVolumes(u32 fromIndex);

  void setWriteWindow(u64 first, u64 count);
  bool setRedirection(u64 source, u64 target, u64 count);

  static void registerKindLister(u32 kind, T_SupportKindLister lister);
  static T_SupportKindLister getKindLister(u32 kind);

  // --- read access to the fields ---
  const T_SupportIdentity& getIdentity() const { return identity; }
  u32 getKind() const { return identity.kind; }
  u32 getSerialNumber() const { return serialNumber; }
  u16 getSectorSize() const { return sectorSize; }
  u64 getFirstSector() const { return firstSector; }
  u64 getSectorCount() const { return sectorCount; }
  u64 getSectorsPerTrack() const { return sectorsPerTrack; }
  u64 getHeads() const { return heads; }
  u64 getCylinders() const { return cylinders; }
  u32 getAccessType() const { return accessType; }
  u8 getMediaDescriptor() const { return mediaDescriptor; }
  // A mounted filesystem records the media byte its boot sector names, which a synthesised
  // boot sector of this support then repeats.
  void setMediaDescriptor(u8 value) { mediaDescriptor = value; }
  u8 getBiosDriveNumber() const { return biosDriveNumber; }
  bool isOpened() const { return isOpen; }
  const char* getOpenError() const { return openError; }
  // The next openOnce tries the device again instead of answering the kept message.
  void forgetOpenError() { openError = nullptr; }
  const StringArray& getPaths() const { return paths; }
  bool isPathOwn(size_t index) const {
    return index < pathIsOwn.getCount() ? pathIsOwn[index] : false;
  }
  u64 getWriteWindowFirst() const { return writeWindowFirst; }
  u64 getWriteWindowCount() const { return writeWindowCount; }

  Support_Bloc(const Support_Bloc&) = delete;
  Support_Bloc& operator=(const Support_Bloc&) = delete;

 protected:
  // Sets the identity of a subclass. A second live object with an identity already
  // registered is a programming error (the registry would mix their counts): fatal.
  void setIdentity(const T_SupportIdentity& newIdentity);
  void setAccessType(u32 type) { accessType = type; }
  void setFirstSector(u64 sector) { firstSector = sector; }
  void setBiosDriveNumber(u8 value) { biosDriveNumber = value; }
  void setWritable(bool value) { writable = value; }

  u64 redirectSource;
  u64 redirectTarget;
  u64 redirectCount;
  u64 writeWindowFirst;
  u64 writeWindowCount;
  StringArray paths;
  BasicArray<bool> pathIsOwn;
  bool isOpen;
  const char* openError;
  bool writable;
  T_SupportIdentity identity;
  u16 sectorSize;
  u64 firstSector;
  u64 sectorCount;
  u64 sectorsPerTrack;
  u64 heads;
  u64 cylinders;
  u32 accessType;
  u8 mediaDescriptor;
  u8 biosDriveNumber;
  char* volumeName;
  bool volumeNameKnown;
  u32 serialNumber;
  u32 writeAccessCount;

 private:
  void initialise();
  bool transferChunks(bool writing, u64 sector, u32 count, u8* buffer, T_SectorReporter reporter);
  bool readChunk(u64 sector, u32 chunk, u8* buffer, T_SectorReporter reporter);
  bool transferRedirected(bool writing, u64 sector, u32 count, u8* buffer,
                          T_SectorReporter reporter);
  bool transfer(bool writing, u64 sector, u32 count, u8* buffer, T_SectorReporter reporter);
  static bool transferCancelled;
  void dropVolumeName();
};

// The last component of the support's own device path, or null. Points into the support.
const char* deviceBaseName(const Support_Bloc* support);
// True when one of the support's recorded host paths is a mounted device (the path layer
// reports it with its own error code).
bool isSupportPathMounted(const Support_Bloc& support);

#ifdef _WIN32
// Whether the medium under a support was written in this run, which the system is told when
// its volumes are unlocked; the host's disks install it when the first one is made.
extern bool (*mediumWrittenQuery)(const Support_Bloc* support);
#endif

#endif
