// The flush at exit of the Windows build over the driver list, the support registry and the
// path layer's mounts.
#include "support/win32/flush_drivers.h"

#include "platform/win32/volume_locks.h"

#include <stdlib.h>

#include "foundation/memory.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "support/support_registry.h"

namespace win32 {

namespace {

const u32 HOST_FILE_TYPE = 0;

void hand(void (*report)(char*), char* message) {
  if (!message) return;
  if (report) report(message);
  free(message);
}

bool isHost(const IO_Driver* driver) { return driver && driver->getStoredType() == HOST_FILE_TYPE; }

// The driver entry with the smallest reference count, the later one winning a tie; the host
// driver only when it is alone (or when nothing else is left to choose).
size_t pickDriver() {
  size_t n = DriverManager::getCount();
  size_t picked = n;
  for (int hostToo = 0; hostToo < 2 && picked == n; hostToo++)
    for (size_t i = 0; i < n; i++) {
      const DriverManager::T_ListeDriver* e = DriverManager::getEntry(i);
      if (isHost(e->driver) && n != 1 && !hostToo) continue;
      if (picked == n || e->referenceCount <= DriverManager::getEntry(picked)->referenceCount) picked = i;
    }
  return picked;
}

size_t pickSupport() {
  size_t n = SupportBlocManager::getCount();
  size_t picked = n;
  for (size_t i = 0; i < n; i++)
    if (picked == n || SupportBlocManager::getEntry(i)->useCount <= SupportBlocManager::getEntry(picked)->useCount)
      picked = i;
  return picked;
}

void releaseSupport(size_t index) {
  const SupportBlocManager::T_ListeSupport* e = SupportBlocManager::getEntry(index);
  Support_Bloc* support = e->support;
  u32 mode = (e->readCount ? 1u : 0u) | (e->writeCount ? 2u : 0u);
  if (mode & 1) support->closeIfUnused();
  SupportBlocManager::release(support, mode);
}

}  // namespace

bool flushAllDrivers(void (*report)(char* text)) {
  IO_Wrapper::setChangeCallback(nullptr);
  bool ok = true;
  for (;;) {
    size_t drivers = DriverManager::getCount();
    size_t supports = SupportBlocManager::getCount();
    if (drivers == 0 && supports == 0) break;
    size_t d = pickDriver();
    size_t s = pickSupport();
    const DriverManager::T_ListeDriver* entry = d < drivers ? DriverManager::getEntry(d) : nullptr;
    IO_Driver* driver = entry ? entry->driver : nullptr;
    // The host driver waits while supports remain.
    bool supportFirst = s < supports && (!entry || isHost(driver) ||
                                         SupportBlocManager::getEntry(s)->useCount < entry->referenceCount);
    if (supportFirst) {
      releaseSupport(s);
      continue;
    }
    if (!driver) {
      DriverManager::forgetDriver(nullptr);
      if (DriverManager::getCount() == drivers) break;  // nothing can be taken away
      continue;
    }
    u32 number = IO_Wrapper::getMountNumber(driver);
    if (!isHost(driver) && number != IOWRAP_NOT_A_MOUNT && number != IOWRAP_INTERNAL_MOUNT) {
      char* message = nullptr;
      if (!IO_Wrapper::unmount(driver, report ? &message : nullptr)) ok = false;
      hand(report, message);
      continue;
    }
    if (number == IOWRAP_INTERNAL_MOUNT) {
      // The path layer's own reference goes with its entry.
      if (!driver->flush()) ok = false;
      IO_Wrapper::removeInternal(driver);
      continue;
    }
    if (driver == IO_Wrapper::getHostDriver()) {
      IO_Wrapper::releaseHostDriver();
      continue;
    }
    if (!driver->flush()) {
      ok = false;
      if (report) hand(report, driver->formatError("An error occurred when updating filesystem:\n%s."));
    }
    DriverManager::release(driver);
  }
  // The memory of the volumes locked in this run goes with the run.
  lockedVolumeNames().clear();
  return ok;
}

void flushAtExit() {
  if (isCrashing()) return;
  if (DriverManager::getCount() + SupportBlocManager::getCount() > 1 &&
      exitHandlerCount < MAX_EXIT_HANDLERS)
    registerExitHandler(flushAtExit);
  flushAllDrivers(nullptr);
}

void registerFlushAtExit() { registerExitHandler(flushAtExit); }

}  // namespace win32
