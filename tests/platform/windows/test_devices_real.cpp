// The Windows device supports on wine's own devices: the physical disk count, the device
// list of the prefix's drive letters, and the failing reads wine answers for them. What
// wine proves nothing about (its lock and unlock are stubs) is tested on canned answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/devices.h"
#include "hosts/disk_supports.h"
#include "platform/win32/volume_locks.h"
#include "support/support_registry.h"

namespace {

TEST(WineDevices, DisksAndTheDeviceList) {
  initDeviceLists();
  EXPECT_EQ(physicalDiskCount(), 1u) << "wine opens \\\\.\\PHYSICALDRIVE0 only";
  EXPECT_EQ(floppyCount(), 0u) << "the prefix has no A:";
  Liste_Peripherique_Dos* list = Liste_Peripherique_Dos::instance();
  BasicArray<Support_Bloc*> children = list->getChildren(nullptr);
  std::string letters;
  for (size_t i = 0; i < children.getCount(); i++)
    letters += static_cast<Peripherique_Dos*>(children[i])->getLetter();
  EXPECT_EQ(letters, "CDE") << "the prefix's c:, d: on the scratch folder and e: on the build folder";
  EXPECT_EQ(win32::logicalLockCount(), 0u) << "browsing leaves no lock";
  for (size_t i = 0; i < children.getCount(); i++) {
    Peripherique_Dos* d = static_cast<Peripherique_Dos*>(children[i]);
    EXPECT_EQ(d->getSectorSize(), 512);
    ASSERT_EQ(d->open(), nullptr) << d->getLetter();
    alignas(4096) u8 sector[512];
    memset(sector, 0xAA, sizeof sector);
    EXPECT_FALSE(d->readRawSectors(0, 1, sector, nullptr)) << "wine answers reads of volumes with error 1";
    EXPECT_EQ(sector[0], 0) << "a failed sector reads as zeros";
    d->close();
  }
  EXPECT_EQ(win32::logicalLockCount(), 0u);
  for (size_t i = 0; i < children.getCount(); i++) children[i]->release(SUPPORT_ACCESS_NONE);
  list->release(SUPPORT_ACCESS_NONE);
}

TEST(WineDevices, ThePhysicalDisk) {
  Disque* disk = Disque::create(0);
  ASSERT_NE(disk, nullptr) << "wine answers the plain geometry request of the disk";
  EXPECT_EQ(disk->getSectorSize(), 512);
  alignas(4096) u8 sector[512];
  memset(sector, 0xAA, sizeof sector);
  EXPECT_FALSE(disk->readRawSectors(0, 1, sector, nullptr));
  EXPECT_EQ(sector[0], 0);
  disk->release(SUPPORT_ACCESS_NONE);
  EXPECT_EQ(Disque::create(1), nullptr);
}

}  // namespace
