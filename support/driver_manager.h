// The registry of the filesystem types the program knows and of the drivers alive. Each
// type registers a creator, the number of sectors its recognition needs and a boot-record
// probe; getDriver reuses the driver already working on a support or tries the on-disk
// types in a fixed order (FAT32, NTFS, ext2/3/4, FAT16, FAT12). Every IO_Driver enters the
// list of live drivers when constructed; the list counts references and deletes a driver
// when the last one is released.
#ifndef QV_SUPPORT_DRIVER_MANAGER_H
#define QV_SUPPORT_DRIVER_MANAGER_H

#include <stddef.h>

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "support/io_driver.h"

class Support_Bloc;

// Builds a driver on a support. notThisFilesystem must be set on every call: set means the
// support does not hold this filesystem (a driver returned with it is released by the
// caller); clear with a driver means this is the filesystem; clear without one is a
// failure that lets the next type be tried. The host creator accepts a null support.
typedef IO_Driver* (*T_DriverCreate)(Support_Bloc* support, u8* notThisFilesystem,
                                     IO_DriverCreateParam* parameters);
// Sectors from the start of the support that recognition needs.
typedef u32 (*T_BootSectorsNeeded)(u32 sectorSize);
// The buffer holds a boot record of this type; any out pointer may be null.
typedef bool (*T_ReadBootGeometry)(const u8* buffer, u32 bufferBytes, u64 supportBytes,
                                   u16* sectorSize, u32* sectorsPerTrack, u32* heads,
                                   u8* mediaByte, u8* driveNumber, u32* hiddenSectors,
                                   u8* partitionType);

struct T_DriverType {
  T_DriverCreate create;
  T_BootSectorsNeeded bootSectorsNeeded;
  T_ReadBootGeometry readBootGeometry;
};

class DriverManager {
 public:
  struct T_ListeDriver {
    IO_Driver* driver;
    u32 referenceCount;
  };

  // Replaces the entry of the type; types outside 0-5 are ignored.
  static void registerType(u32 type, const T_DriverType& functions);
  // Appends a new driver with one reference (the IO_Driver constructor).
  static void addDriver(IO_Driver* driver);
  // Drops the entry of a driver deleted without release (the IO_Driver destructor).
  static void forgetDriver(IO_Driver* driver);
  // Index in the list, or the count of entries.
  static size_t indexOf(const IO_Driver* driver);
  static void addReference(IO_Driver* driver);
  // True when the driver was deleted (also for a null driver, which does nothing).
  static bool release(IO_Driver* driver);
  // Index of the first on-disk driver working on the support, or the count of entries.
  static size_t findDriverOfSupport(const Support_Bloc* support);
  // The first host driver, acquired, or a new one; null when type 0 is not registered.
  static IO_Driver* defaultDriver();
  static u32 bootSectorsNeeded(u32 type, u32 sectorSize);
  static bool readBootGeometry(u32 type, const u8* buffer, u32 bufferBytes, u64 supportBytes,
                               u16* sectorSize, u32* sectorsPerTrack, u32* heads, u8* mediaByte,
                               u8* driveNumber, u32* hiddenSectors, u8* partitionType);
  // The driver of the support, acquired, or null: an existing one when it has the needed
  // capability, else the first type that accepts the support.
  static IO_Driver* getDriver(Support_Bloc* support, bool allFeatures,
                              IO_DriverCreateParam* parameters);
  // The same for one given type, without opening the support; *errorText (when not null)
  // receives a new heap text on failure.
  static IO_Driver* getDriverWithOptions(u32 type, Support_Bloc* support, bool allFeatures,
                                         char** errorText, IO_DriverCreateParam* parameters);

  // Read access for the flush at exit, the support chooser and the tests.
  static size_t getCount();
  static const T_ListeDriver* getEntry(size_t index);
  static const T_DriverType* getType(u32 type);
  // Makes the support layer's driver requests come here.
  static void installSupportHooks();
};

#endif
