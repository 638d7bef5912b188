// Filesystem types, the list of live drivers with their reference counts, and the probe
// that finds the driver of a support.
#include "support/driver_manager.h"

#include <stdlib.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "support/driver.h"
#include "support/support_bloc.h"
#include "support/support_hooks.h"

namespace {

// Static storage starts out zeroed, so a type that was never registered has three null pointers
// here. That is why each use below tests the function pointer before calling it.
T_DriverType driverTypeTable[FS_TYPE_COUNT];

// Never destroyed: drivers may still be released by the exit handlers after static
// destructors would have run.
BasicArray<DriverManager::T_ListeDriver>& mountedDriverList() {
  // The list is built on the first call, so a driver constructed during static initialisation of
  // another source file still finds it ready.
  static BasicArray<DriverManager::T_ListeDriver>* list =
      new BasicArray<DriverManager::T_ListeDriver>();
  return *list;
}

// The on-disk types in the order they are tried: FAT32 first, because a FAT32 volume also
// carries what a FAT16 probe would accept; FAT12 last.
const u32 probeOrder[] = {FS_TYPE_FAT32, FS_TYPE_NTFS, FS_TYPE_EXT2, FS_TYPE_FAT16, FS_TYPE_FAT12};

const char differentTypeText[] = "a driver using a different filesystem type already exists";
const char unsupportedOptionText[] = "program does not support one of the filesystem option";

// The text is duplicated because the caller receives heap memory in every failure case, whether
// the message is one of these constants or a driver's own.
void setText(char** out, const char* text) {
  if (out) *out = checkedStrdup(text);
}

// What the supports ask of the driver layer.

IO_Driver* hookGetDriver(Support_Bloc* support, u32, void* parameters) {
  // Every support-layer caller wants a readable driver with no creation parameters.
  return DriverManager::getDriver(support, false, (IO_DriverCreateParam*)parameters);
}

char* hookGetVolumeLabel(IO_Driver* driver) {
  if (!driver) return nullptr;
  // The label is asked for with a path made of the separator alone, the root of the driver's
  // volume.
  const char root[2] = {pathSeparator, 0};
  return driver->getVolumeLabel(root);
}

void hookReleaseDriver(IO_Driver* driver) { DriverManager::release(driver); }

// A write reaches every on-disk driver working on the support named; the engine names each
// support of the written medium in turn, with the range in its sectors.
void hookSectorsWritten(const Support_Bloc* support, u64 sector, u64 count) {
  for (size_t i = 0; i < DriverManager::getCount(); i++) {
    IO_Driver* driver = DriverManager::getEntry(i)->driver;
    // The host test has to stay: the cast below is unchecked, and only on-disk drivers are treated
    // as Driver objects. A null support matches nothing, so such a write reaches no driver.
    if (!support || driver->getStoredType() == FS_TYPE_HOST || driver->getSupport() != support)
      continue;
    static_cast<Driver*>(driver)->sectorsChanged(sector, count);
  }
}

}  // namespace

// The three pointers are copied into the table, so the caller's struct may be a temporary.
void DriverManager::registerType(u32 type, const T_DriverType& functions) {
  if (type >= FS_TYPE_COUNT) return;
  driverTypeTable[type] = functions;
}

// A non-null result only means that the number is in range. The entry of an unregistered type is
// returned too, with null functions.
const T_DriverType* DriverManager::getType(u32 type) {
  return type < FS_TYPE_COUNT ? &driverTypeTable[type] : nullptr;
}

void DriverManager::addDriver(IO_Driver* driver) {
  // Caches of on-disk bytes must hear of every write from the first driver on.
  if (!supportHooks.sectorsWritten) supportHooks.sectorsWritten = hookSectorsWritten;
  // The first reference belongs to whoever created the driver. That is why getDriver can return a
  // freshly created driver as it is, but must call acquire on one found in the list.
  T_ListeDriver entry = {driver, 1};
  mountedDriverList().add(entry);
}

// After a normal release the entry is already gone when the destructor gets here; indexOf then
// returns the count and nothing is removed.
void DriverManager::forgetDriver(IO_Driver* driver) {
  size_t index = indexOf(driver);
  if (index < mountedDriverList().getCount()) mountedDriverList().remove(index);
}

size_t DriverManager::indexOf(const IO_Driver* driver) {
  BasicArray<T_ListeDriver>& list = mountedDriverList();
  size_t n = list.getCount();
  for (size_t i = 0; i < n; i++)
    if (list[i].driver == driver) return i;
  return n;
}

void DriverManager::addReference(IO_Driver* driver) {
  size_t index = indexOf(driver);
  if (index < mountedDriverList().getCount()) mountedDriverList()[index].referenceCount++;
}

// With two references the first call lowers the count to 1 and returns false; the second removes
// the entry, deletes the driver and returns true. A driver that is not in the list is deleted at
// once.
bool DriverManager::release(IO_Driver* driver) {
  if (!driver) return true;
  BasicArray<T_ListeDriver>& list = mountedDriverList();
  size_t index = indexOf(driver);
  if (index < list.getCount()) {
    if (list[index].referenceCount > 1) {
      list[index].referenceCount--;
      return false;
    }
    // The entry goes before the delete, so the list never holds a pointer to a driver that is
    // being destroyed.
    list.remove(index);
  }
  delete driver;
  return true;
}

size_t DriverManager::findDriverOfSupport(const Support_Bloc* support) {
  BasicArray<T_ListeDriver>& list = mountedDriverList();
  size_t n = list.getCount();
  for (size_t i = 0; i < n; i++) {
    IO_Driver* driver = list[i].driver;
    // Supports are compared by address: two Support_Bloc objects for the same medium count as
    // different supports.
    if (driver->getStoredType() != FS_TYPE_HOST && driver->getSupport() == support) return i;
  }
  return n;
}

IO_Driver* DriverManager::defaultDriver() {
  BasicArray<T_ListeDriver>& list = mountedDriverList();
  // Both ways out give the caller one reference to release: acquire on a live host driver, or the
  // initial reference of a new one.
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i].driver->getStoredType() == FS_TYPE_HOST) return list[i].driver->acquire();
  if (!driverTypeTable[FS_TYPE_HOST].create) return nullptr;
  // The flag pointer is null here as well as the support, so a host creator must not write through
  // it unchecked.
  return driverTypeTable[FS_TYPE_HOST].create(nullptr, nullptr, nullptr);
}

u32 DriverManager::bootSectorsNeeded(u32 type, u32 sectorSize) {
  // A sector size of zero is answered here, so the registered functions never receive it.
  if (type >= FS_TYPE_COUNT || !driverTypeTable[type].bootSectorsNeeded || sectorSize == 0)
    return 0;
  return driverTypeTable[type].bootSectorsNeeded(sectorSize);
}

bool DriverManager::readBootGeometry(u32 type, const u8* buffer, u32 bufferBytes, u64 supportBytes,
                                     u16* sectorSize, u32* sectorsPerTrack, u32* heads,
                                     u8* mediaByte, u8* driveNumber, u32* hiddenSectors,
                                     u8* partitionType) {
  if (type >= FS_TYPE_COUNT || !driverTypeTable[type].readBootGeometry) return false;
  return driverTypeTable[type].readBootGeometry(buffer, bufferBytes, supportBytes, sectorSize,
                                                sectorsPerTrack, heads, mediaByte, driveNumber,
                                                hiddenSectors, partitionType);
}

IO_Driver* DriverManager::getDriver(Support_Bloc* support, bool allFeatures,
                                    IO_DriverCreateParam* parameters) {
  const u32 needed = allFeatures ? IO_CAP_ALL_FEATURES : IO_CAP_READ;
  if (!support) return nullptr;
  size_t index = findDriverOfSupport(support);
  if (index < mountedDriverList().getCount()) {
    // The support is already mounted: never probe it a second time.
    IO_Driver* live = mountedDriverList()[index].driver;
    // A mounted support that lacks the capability ends the request. Trying other types would put a
    // second driver on the same support.
    if (!(live->getCapabilities() & needed)) return nullptr;
    return live->acquire();
  }

  // A nonzero result means the support could not be opened, and there is then no use to give back.
  // Past this point every path must reach closeIfUnused.
  if (support->openOnce()) return nullptr;

  IO_Driver* result = nullptr;
  for (size_t i = 0; i < sizeof(probeOrder) / sizeof(probeOrder[0]); i++) {
    T_DriverCreate create = driverTypeTable[probeOrder[i]].create;
    if (!create) continue;
    u8 notThisFilesystem = 0;
    IO_Driver* driver = create(support, &notThisFilesystem, parameters);
    if (notThisFilesystem) {
      // The rejected driver still holds its single initial reference, so this deletes it and takes
      // it off the list before the next type is tried.
      if (driver) release(driver);
      continue;
    }
    if (!driver) continue;
    // The first type that recognises the support ends the search, even when its driver lacks the
    // capability. If FAT32 matches but cannot do what is asked, the result is null and FAT16 is
    // not tried.
    if (driver->getCapabilities() & needed)
      result = driver;
    else
      release(driver);
    break;
  }

  // The driver holds its own use of the support; the probe's use goes back.
  support->closeIfUnused();
  return result;
}

IO_Driver* DriverManager::getDriverWithOptions(u32 type, Support_Bloc* support, bool allFeatures,
                                               char** errorText,
                                               IO_DriverCreateParam* parameters) {
  const u32 needed = allFeatures ? IO_CAP_ALL_FEATURES : IO_CAP_READ;
  if (errorText) *errorText = nullptr;
  size_t index = findDriverOfSupport(support);
  if (index < mountedDriverList().getCount()) {
    IO_Driver* live = mountedDriverList()[index].driver;
    if (live->getStoredType() != type) {
      setText(errorText, differentTypeText);
      return nullptr;
    }
    if (!(live->getCapabilities() & needed)) {
      setText(errorText, unsupportedOptionText);
      return nullptr;
    }
    return live->acquire();
  }

  // The range is checked before the table is indexed, so an unknown type fails in the same way as
  // an unregistered one.
  T_DriverCreate create = type < FS_TYPE_COUNT ? driverTypeTable[type].create : nullptr;
  if (!create) {
    setText(errorText, unsupportedOptionText);
    return nullptr;
  }
  u8 notThisFilesystem = 0;
  IO_Driver* driver = create(support, &notThisFilesystem, parameters);
  if (notThisFilesystem || !driver) {
    if (driver) {
      if (errorText) {
        // The text is copied before the release, because it is obtained from the driver and the
        // release deletes that driver.
        const char* text = driver->errorText();
        // The call without a buffer only measures. A text of 5 characters gives 5, and 6 bytes are
        // then allocated to leave room for the terminating zero.
        i32 n = formatText(nullptr, 0, "%s", text);
        *errorText = (char*)allocateMemory((u64)n + 1);
        formatText(*errorText, (u64)n + 1, "%s", text);
      }
      release(driver);
    } else {
      setText(errorText, unsupportedOptionText);
    }
    return nullptr;
  }
  if (!(driver->getCapabilities() & needed)) {
    release(driver);
    setText(errorText, unsupportedOptionText);
    return nullptr;
  }
  return driver;
}

size_t DriverManager::getCount() { return mountedDriverList().getCount(); }

const DriverManager::T_ListeDriver* DriverManager::getEntry(size_t index) {
  // Callers that walk the list by index get null past the end. The pointer leads into the list
  // itself, so it should not be kept across the creation or release of a driver.
  if (index >= mountedDriverList().getCount()) return nullptr;
  return mountedDriverList().getElement(index);
}

// These assignments replace whatever was installed, while addDriver fills in sectorsWritten only
// when it is empty.
void DriverManager::installSupportHooks() {
  supportHooks.getDriver = hookGetDriver;
  supportHooks.getVolumeLabel = hookGetVolumeLabel;
  supportHooks.releaseDriver = hookReleaseDriver;
  supportHooks.sectorsWritten = hookSectorsWritten;
}
