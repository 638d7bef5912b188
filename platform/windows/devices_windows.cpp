// The Windows disk and floppy counts: the physical drives that open, in number order, and
// the floppy drives (from the BIOS on Windows 9x). Taken once per run.
#include "platform/devices.h"

#include <string.h>

#include "foundation/print.h"
#include "platform/win32/dos_services.h"
#include "platform/win32/os_services.h"
#include "platform/win32/win32_api.h"

namespace {

const u32 SHARE_ALL = W32_FILE_SHARE_READ | W32_FILE_SHARE_WRITE;
const u32 PROBE_FLAGS = W32_FILE_FLAG_RANDOM_ACCESS | W32_FILE_ATTRIBUTE_NORMAL;

bool opensWithoutAccess(const char* name) {
  W32Handle h = win32Api.CreateFileA(name, 0, SHARE_ALL, W32_OPEN_EXISTING, PROBE_FLAGS);
  if (h == W32_INVALID_HANDLE) return false;
  win32Api.CloseHandle(h);
  return true;
}

bool countsComputed = false;
u8 diskCount = 0;
u8 floppies = 0;

}  // namespace

u8 physicalDiskCount() {
  if (!countsComputed) initDeviceLists();
  return diskCount;
}

u8 floppyCount() {
  if (!countsComputed) initDeviceLists();
  return floppies;
}

void initDeviceLists() {
  if (countsComputed) return;
  countsComputed = true;
  diskCount = 0;
  floppies = 0;
  if (!win32::isWindowsNT()) {
    // The BIOS counts the floppy drives; no physical disk is reached on Windows 9x.
    win32::DIOC_REGISTERS r;
    memset(&r, 0, sizeof r);
    r.reg_EAX = 0x0800;
    win32::callInterrupt(0x13, &r);
    u8 dl = (u8)r.reg_EDX;
    if (!win32::carrySet(r) && dl < 0x80) floppies = dl;
    return;
  }
  char name[32];
  // The count stops at the first number that does not open.
  for (u32 n = 0; n < 128; n++) {
    formatText(name, sizeof name, "\\\\.\\PHYSICALDRIVE%u", (unsigned)n);
    if (!opensWithoutAccess(name)) break;
    diskCount++;
  }
  for (char letter = 'A'; letter <= 'B'; letter++) {
    formatText(name, sizeof name, "\\\\.\\%c:", letter);
    if (!opensWithoutAccess(name)) break;
    floppies++;
  }
}

void freeDeviceLists() {}

void forgetDeviceCounts() { countsComputed = false; }

const char* diskDevicePath(u8) { return nullptr; }
const char* floppyDevicePath(u8) { return nullptr; }

// The Windows listing opens each volume for its own queries and keeps nothing open: a scan
// needs no state here.
namespace {
u32 scanDepth = 0;
}
void beginDeviceScan() { scanDepth++; }
void endDeviceScan() {
  if (scanDepth) scanDepth--;
}
bool deviceScanRunning() { return scanDepth != 0; }
