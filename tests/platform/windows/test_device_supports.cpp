// The Windows device supports built on canned volumes (the system table swapped for canned
// answers, so nothing here touches wine's devices): the device list over C: (busy),
// D: and E: (a read-only CD-ROM) locks nothing while it is browsed, and a drive-letter
// device locks at open and unlocks at close, dismounting only after a write.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "hosts/disk_supports.h"
#include "platform/win32/canned_volumes.h"
#include "platform/win32/os_services.h"
#include "platform/win32/volume_locks.h"

namespace {

std::vector<u8>& sectors() {
  static std::vector<u8> s;
  return s;
}
u64& position() {
  static u64 p = 0;
  return p;
}

class DeviceSupports : public ::testing::Test {
 protected:
  CannedWin32 canned;
  void SetUp() override {
    win32::resetVersionCaches();
    CannedVersion::install(2, 5, 1);  // XP: no access-alignment query
    CannedVolumes::install();
    win32::resetLocks();
    CannedVolumes::table()['C'].lockable = false;
    CannedVolumes::table()['D'];
    CannedVolumes::table()['E'].writable = false;
    CannedVolumes::table()['E'].driveType = 5;
    CannedVolumes::table()['E'].mediaType = 11;
    sectors().assign(4096 * 512, 0);
    for (size_t i = 0; i < sectors().size(); i++) sectors()[i] = (u8)(i / 512);
    win32Api.SetFilePointer = [](W32Handle, i32 low, i32* high, u32) -> u32 {
      position() = (u64)(u32)*high << 32 | (u32)low;
      return (u32)low;
    };
    win32Api.ReadFile = [](W32Handle h, void* b, u32 n, u32* done) -> W32Bool {
      CannedVolumes::calls().push_back("read " + CannedVolumes::name(h));
      memcpy(b, sectors().data() + position(), n);
      *done = n;
      return 1;
    };
    win32Api.WriteFile = [](W32Handle h, const void* b, u32 n, u32* done) -> W32Bool {
      CannedVolumes::calls().push_back("write " + CannedVolumes::name(h));
      memcpy(sectors().data() + position(), b, n);
      *done = n;
      return 1;
    };
    win32::freeTransferBuffer();
    win32::initTransferLimits();
  }
  void TearDown() override {
    win32::freeTransferBuffer();
    win32::resetLocks();
    win32::resetVersionCaches();
  }
};

TEST_F(DeviceSupports, BrowsingTheDeviceListLeavesNoLockAndDismountsNothing) {
  Liste_Peripherique_Dos* list = Liste_Peripherique_Dos::instance();
  BasicArray<Support_Bloc*> children = list->getChildren(nullptr);
  ASSERT_EQ(children.getCount(), 2u) << "C: cannot be locked and is not listed";
  Peripherique_Dos* d = static_cast<Peripherique_Dos*>(children[0]);
  Peripherique_Dos* e = static_cast<Peripherique_Dos*>(children[1]);
  EXPECT_EQ(d->getLetter(), 'D');
  EXPECT_EQ(e->getLetter(), 'E');
  EXPECT_TRUE(d->isWritable());
  EXPECT_FALSE(e->isWritable()) << "a volume that opens only for reading";
  EXPECT_EQ(d->getSectorCount(), 4096u);
  EXPECT_EQ(d->getFirstSector(), 2048u);
  EXPECT_EQ(d->getSectorSize(), 512);
  EXPECT_EQ(e->getMediaDescriptor(), 0xF8);
  EXPECT_EQ(win32::logicalLockCount(), 0u);
  EXPECT_EQ(CannedVolumes::openCount(), 0u);
  for (const std::string& c : CannedVolumes::calls()) EXPECT_EQ(c.find("dismount"), std::string::npos) << c;
  char* text = d->getText(1);
  EXPECT_STREQ(text, " D: | 2048.00 kB | ");
  free(text);

  // Open, read, close: the lock is held between, and goes without a dismount.
  CannedVolumes::calls().clear();
  ASSERT_EQ(d->open(), nullptr);
  EXPECT_EQ(win32::logicalLockCount(), 1u);
  alignas(4096) u8 buffer[1024];
  ASSERT_TRUE(d->readRawSectors(3, 2, buffer, nullptr));
  EXPECT_EQ(buffer[0], 3) << "sectors count from the volume's start";
  EXPECT_EQ(buffer[512], 4);
  d->close();
  EXPECT_EQ(CannedVolumes::calls(),
            (std::vector<std::string>{"open D: rw", "lock D:", "read D:", "unlock D:", "close D:"}));
  EXPECT_FALSE(d->readRawSectors(3, 1, buffer, nullptr)) << "closed: no handle";

  // A write, then close: one dismount.
  CannedVolumes::calls().clear();
  ASSERT_EQ(d->open(), nullptr);
  memset(buffer, 0x5A, 512);
  ASSERT_TRUE(d->writeRawSectors(7, 1, buffer, nullptr));
  d->close();
  EXPECT_EQ(CannedVolumes::count("dismount D:"), 1);
  EXPECT_EQ(win32::logicalLockCount(), 0u);
  EXPECT_EQ(CannedVolumes::openCount(), 0u);

  children[0]->release(SUPPORT_ACCESS_NONE);
  children[1]->release(SUPPORT_ACCESS_NONE);
  list->release(SUPPORT_ACCESS_NONE);
}

TEST_F(DeviceSupports, ADiskTellsTheSystemOfItsTableOnlyAfterAWrite) {
  CannedVolumes::table()['0'].cylinders = 64;
  CannedVolumes::table()['0'].heads = 4;
  CannedVolumes::table()['0'].sectors = 16;
  for (bool write : {false, true}) {
    CannedVolumes::calls().clear();
    Disque* disk = Disque::create(0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->getSectorCount(), 64u * 4 * 16);
    ASSERT_EQ(disk->open(), nullptr);
    alignas(4096) u8 buffer[512];
    ASSERT_TRUE(disk->readRawSectors(1, 1, buffer, nullptr));
    EXPECT_EQ(buffer[0], 1);
    if (write) {
      ASSERT_TRUE(disk->writeRawSectors(2, 1, buffer, nullptr));
    }
    disk->close();
    disk->release(SUPPORT_ACCESS_NONE);
    EXPECT_EQ(CannedVolumes::count("update 0:"), write ? 1 : 0) << write;
    EXPECT_EQ(CannedVolumes::openCount(), 0u) << "the disk's handle went with it";
  }
  // A disk that does not open is no disk.
  EXPECT_EQ(Disque::create(1), nullptr);
}

// The volumes the enumeration gives, in order.
std::vector<std::string>& enumerated() {
  static std::vector<std::string> v;
  return v;
}
size_t& nextVolume() {
  static size_t n = 0;
  return n;
}

TEST_F(DeviceSupports, TheHostVolumesOfADiskAreThoseOnIt) {
  CannedVolumes::table()['0'];
  // a and b on disk 0 (b with the same range as a), c on disk 1, d without a device number.
  CannedVolumes::table()['a'].diskNumber = 0;
  CannedVolumes::table()['b'].diskNumber = 0;
  CannedVolumes::table()['c'].diskNumber = 1;
  CannedVolumes::table()['c'].start = 512 * 4096;
  CannedVolumes::table()['d'];
  CannedVolumes::table()['e'].diskNumber = 0;
  CannedVolumes::table()['e'].start = 512 * 9000;
  // k on disk 0, mounted on a folder; p a partition the system mounts nowhere.
  CannedVolumes::table()['k'].diskNumber = 0;
  CannedVolumes::table()['k'].start = 512 * 40000;
  CannedVolumes::table()['p'].start = 512 * 50000;
  enumerated() = {"\\\\?\\Volume{a}\\", "\\\\?\\Volume{b}\\", "\\\\?\\Volume{c}\\",
                  "\\\\?\\Volume{d}\\", "\\\\?\\Volume{e}\\", "\\\\?\\Volume{k}\\"};
  // The mount paths: e is H: after a long first name (the first call asks for a larger
  // buffer), k a folder.
  win32Api.GetVolumePathNamesForVolumeNameA = [](const char* volume, char* names, u32 size, u32* needed) -> W32Bool {
    std::string v = volume;
    std::string list = v == "\\\\?\\Volume{e}\\" ? std::string(600, 'x') + std::string("\0H:\\\0", 5)
                     : v == "\\\\?\\Volume{k}\\" ? std::string("C:\\mnt\\\0", 8)
                                                      : std::string("\0", 1);
    list += '\0';
    *needed = (u32)list.size();
    if (size < list.size()) {
      CannedWin32::lastError() = W32_ERROR_MORE_DATA;
      return 0;
    }
    memcpy(names, list.data(), list.size());
    return 1;
  };
  nextVolume() = 0;
  win32Api.FindFirstVolumeA = [](char* name, u32 size) -> W32Handle {
    nextVolume() = 1;
    snprintf(name, size, "%s", enumerated()[0].c_str());
    return (W32Handle)(intptr_t)0x777;
  };
  win32Api.FindNextVolumeA = [](W32Handle, char* name, u32 size) -> W32Bool {
    if (nextVolume() >= enumerated().size()) return 0;
    snprintf(name, size, "%s", enumerated()[nextVolume()++].c_str());
    return 1;
  };
  win32Api.FindVolumeClose = [](W32Handle h) -> W32Bool { return h == (W32Handle)(intptr_t)0x777; };
  // Drive letters: F: a partition of disk 0 (the range of volume a), G: one of disk 1, H: a
  // volume of the disk driver on disk 0, I: a CD-ROM, J: a partition number 0.
  CannedVolumes::table()['F'];
  CannedVolumes::table()['G'].diskNumber = 1;
  CannedVolumes::table()['H'].diskNumber = 0;
  CannedVolumes::table()['H'].start = 512 * 20000;
  CannedVolumes::table()['I'];
  CannedVolumes::table()['J'].start = 512 * 30000;
  win32Api.QueryDosDeviceA = [](const char* name, char* target, u32 size) -> u32 {
    const char* t = nullptr;
    switch (name[0]) {
      case 'F': t = "\\Device\\Harddisk0\\Partition1"; break;
      case 'G': t = "\\Device\\HARDDISK1\\Partition1"; break;
      case 'H': t = "\\Device\\HarddiskVolume3"; break;
      case 'I': t = "\\Device\\CdRom0"; break;
      case 'J': t = "\\Device\\Harddisk0\\Partition0"; break;
      default: return 0;
    }
    snprintf(target, size, "%s", t);
    return (u32)strlen(t) + 2;
  };
  Disque* disk = Disque::create(0);
  ASSERT_NE(disk, nullptr);
  const StringArray& paths = disk->getPaths();
  std::vector<std::string> got;
  for (size_t i = 0; i < paths.getCount(); i++) got.push_back(paths[i]);
  // Whether the constructor mapped them (the disk count is taken once per run) or not,
  // mapping again gives the same paths.
  Disque::mapSystemPartitions(*disk, nullptr);
  std::vector<std::string> again;
  for (size_t i = 0; i < paths.getCount(); i++) again.push_back(paths[i]);
  EXPECT_EQ(again, (std::vector<std::string>{"F:", "H:", "\\\\?\\Volume{k}",
                                              "\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition9"}))
      << "volume a has the range of F:, volume e is mounted as H:";
  EXPECT_EQ(CannedVolumes::openCount(), 1u) << "only the disk's own handle stays open";
  disk->release(SUPPORT_ACCESS_NONE);
}

TEST_F(DeviceSupports, FloppyFormatsFromTheMediaType) {
  CannedVolume& a = CannedVolumes::table()['A'];
  a.mediaType = 5;  // 3"1/2 720 KB
  a.cylinders = 80;
  a.heads = 2;
  a.sectors = 9;
  forgetDeviceCounts();
  EXPECT_EQ(floppyCount(), 1u) << "A: opens, B: does not";
  Disquette* floppy = Disquette::create(0);
  ASSERT_NE(floppy, nullptr);
  EXPECT_EQ(floppy->getSectorCount(), 1440u);
  EXPECT_EQ(floppy->getMediaDescriptor(), 0xF9);
  char* text = floppy->getText(1);
  EXPECT_STREQ(text, "Floppy drive number 0 (3\"1/2)");
  free(text);
  ASSERT_EQ(floppy->open(), nullptr);
  EXPECT_EQ(win32::logicalLockCount(), 1u);
  alignas(4096) u8 buffer[512];
  EXPECT_TRUE(floppy->readRawSectors(1, 1, buffer, nullptr));
  floppy->close();
  EXPECT_EQ(win32::logicalLockCount(), 0u);
  EXPECT_EQ(CannedVolumes::count("dismount A:"), 0);
  floppy->release(SUPPORT_ACCESS_NONE);

  // A medium whose geometry is not its format's, and removable media, are no floppy
  // format: one sector until opened, and the open fails and keeps no lock.
  struct Case {
    u32 media;
    u64 cylinders;
  } cases[] = {{5, 40}, {11, 80}};
  for (const Case& c : cases) {
    a.mediaType = c.media;
    a.cylinders = c.cylinders;
    floppy = Disquette::create(0);
    ASSERT_NE(floppy, nullptr);
    EXPECT_EQ(floppy->getSectorCount(), 1u) << c.media;
    EXPECT_STREQ(floppy->open(), "Program cannot get device format.") << c.media;
    EXPECT_EQ(win32::logicalLockCount(), 0u);
    EXPECT_EQ(CannedVolumes::openCount(), 0u);
    floppy->release(SUPPORT_ACCESS_NONE);
  }
  forgetDeviceCounts();
}

TEST_F(DeviceSupports, AVolumeThatIsNotADeviceIsNotListed) {
  CannedVolumes::table()['D'].mediaType = 0;  // unknown media
  CannedVolumes::table()['E'].sectors = 64;   // beyond 63 sectors per track
  Liste_Peripherique_Dos* list = Liste_Peripherique_Dos::instance();
  BasicArray<Support_Bloc*> children = list->getChildren(nullptr);
  EXPECT_EQ(children.getCount(), 0u);
  EXPECT_EQ(win32::logicalLockCount(), 0u) << "every failure releases its lock";
  EXPECT_EQ(CannedVolumes::openCount(), 0u);
  list->release(SUPPORT_ACCESS_NONE);
}

// Windows 9x: a FAT16 volume on D: of a fixed disk, found through the DOS services.
TEST(DeviceSupports9x, AVolumeIsDescribedByItsDosParameters) {
#ifdef _WIN64
  GTEST_SKIP() << "no Windows 9x road in the 64-bit program";
#else
  CannedWin32 canned;
  win32::resetVersionCaches();
  CannedVersion::install(1, 4, 10);
  win32::resetLocks();
  win32::vwin32Handle = (W32Handle)(intptr_t)0x99;
  win32Api.GetDriveTypeA = [](const char* root) -> u32 { return root[0] == 'D' ? W32_DRIVE_FIXED : W32_DRIVE_NO_ROOT_DIR; };
  static std::vector<u32> functions;
  functions.clear();
  win32Api.DeviceIoControl = [](W32Handle, u32, void* in, u32, void*, u32, u32* returned) -> W32Bool {
    win32::DIOC_REGISTERS* r = (win32::DIOC_REGISTERS*)in;
    *returned = 28;
    u32 ax = r->reg_EAX & 0xFFFF;
    functions.push_back(ax == 0x440D ? (r->reg_ECX & 0xFFFF) : ax);
    if (ax == 0x440E) r->reg_EAX = 0;  // one letter per drive
    if (ax == 0x4409) r->reg_EDX = 0;  // local, not substituted
    // A FAT16 volume: the FAT32 forms of the lock and of the parameters are refused.
    if (ax == 0x440D && ((r->reg_ECX & 0xFFFF) == 0x4860 || (r->reg_ECX & 0xFFFF) == 0x484A)) r->reg_Flags |= 1;
    if (ax == 0x440D && (r->reg_ECX & 0xFFFF) == 0x0860) {
      u8* p = (u8*)(uintptr_t)r->reg_EDX;
      p[1] = 5;  // fixed disk
      u8* b = p + 7 - 11;
      b[11] = 0, b[12] = 2, b[13] = 4, b[14] = 1, b[16] = 2, b[17] = 0, b[18] = 2, b[21] = 0xF8;
      b[22] = 200, b[24] = 63, b[26] = 16, b[28] = 63;  // 200 sectors per FAT, hidden 63
      b[32] = 0x00, b[33] = 0xC8, b[34] = 0x00;           // 51200 sectors
    }
    return 1;
  };
  Peripherique_Dos* d = Peripherique_Dos::create('D');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getFirstSector(), 63u);
  EXPECT_EQ(d->getSectorCount(), 51200u);
  EXPECT_EQ(d->getMediaDescriptor(), 0xF8);
  EXPECT_EQ(d->getTransferMode(), 0u) << "the lock took the older form";
  EXPECT_EQ(win32::logicalLockCount(), 0u);
  // Lock (FAT32 form refused, then the older form, then the second level), 4409h, the two
  // parameter calls, and the two unlocks.
  std::vector<u32> expected = {0x440E, 0x440E, 0x4409, 0x484A, 0x084A, 0x084A, 0x4860, 0x0860, 0x086A, 0x086A};
  EXPECT_EQ(functions, expected);
  EXPECT_EQ(Peripherique_Dos::create('Q'), nullptr);
  d->release(SUPPORT_ACCESS_NONE);
  win32::vwin32Handle = W32_INVALID_HANDLE;
  win32::resetVersionCaches();
#endif
}

// Windows 9x: a 720 KB medium in a 1.44 MB drive, found by the BIOS probes.
TEST(DeviceSupports9x, AFloppyOpensWithTheFormatOfItsMedium) {
#ifdef _WIN64
  GTEST_SKIP() << "no Windows 9x road in the 64-bit program";
#else
  CannedWin32 canned;
  win32::resetVersionCaches();
  CannedVersion::install(1, 4, 10);
  win32::resetLocks();
  win32::vwin32Handle = (W32Handle)(intptr_t)0x99;
  win32Api.Sleep = [](u32) {};
  static std::vector<std::string> calls;
  calls.clear();
  win32Api.DeviceIoControl = [](W32Handle, u32, void* in, u32, void*, u32, u32* returned) -> W32Bool {
    win32::DIOC_REGISTERS* r = (win32::DIOC_REGISTERS*)in;
    *returned = 28;
    u32 ax = r->reg_EAX & 0xFFFF, ah = ax >> 8;
    if (ax == 0x440D) {
      calls.push_back("lock " + std::to_string(r->reg_ECX & 0xFFFF));
      return 1;
    }
    if (ah == 0x08) {  // a 1.44 MB drive, one floppy drive
      r->reg_EBX = 4;
      r->reg_ECX = 79 << 8 | 18;
      r->reg_EDX = 1 << 8 | 1;
    } else if (ah == 0x02) {
      u32 sector = r->reg_ECX & 0x3F, cylinder = (r->reg_ECX >> 8) | (r->reg_ECX & 0xC0) << 2;
      u32 head = (r->reg_EDX >> 8) & 0xFF;
      calls.push_back("read " + std::to_string(head) + "/" + std::to_string(sector) + "/" + std::to_string(cylinder));
      // The 720 KB medium: 9 sectors per track.
      if (sector > 9) r->reg_Flags |= 1;
      else memset((void*)(uintptr_t)r->reg_EBX, (int)sector, 512 * (r->reg_EAX & 0xFF));
    } else if (ah == 0x00) {
      calls.push_back("reset");
    }
    return 1;
  };
  forgetDeviceCounts();
  Disquette* floppy = Disquette::create(0);
  ASSERT_NE(floppy, nullptr);
  EXPECT_EQ(floppyCount(), 1u);
  EXPECT_EQ(floppy->getSectorCount(), 2880u) << "the drive's own format until opened";
  ASSERT_EQ(floppy->open(), nullptr);
  EXPECT_EQ(floppy->getSectorCount(), 1440u);
  EXPECT_EQ(floppy->getSectorsPerTrack(), 9u);
  EXPECT_EQ(floppy->getMediaDescriptor(), 0xF9);
  u8 buffer[512];
  ASSERT_TRUE(floppy->readRawSectors(10, 1, buffer, nullptr));  // cylinder 0, head 1, sector 2
  EXPECT_EQ(buffer[0], 2);
  floppy->close();
  // The failing probe is tried three times, with a reset after each.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "read 1/18/79"), 3);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset"), 3);
  EXPECT_EQ(calls.front(), "lock 18507");
  EXPECT_EQ(calls.back(), "lock 18539") << "the physical lock is undone at close";
  EXPECT_EQ(win32::physicalLockCount(), 0u);
  floppy->release(SUPPORT_ACCESS_NONE);
  forgetDeviceCounts();
  win32::vwin32Handle = W32_INVALID_HANDLE;
  win32::resetVersionCaches();
#endif
}

// Windows 9x: fixed disks by the BIOS disk service, with and without its extensions.
TEST(DeviceSupports9x, DisksByTheBiosDiskService) {
#ifdef _WIN64
  GTEST_SKIP() << "no Windows 9x road in the 64-bit program";
#else
  CannedWin32 canned;
  win32::resetVersionCaches();
  CannedVersion::install(1, 4, 10);
  win32::vwin32Handle = (W32Handle)(intptr_t)0x99;
  static bool extensions;
  static u32 diskType;
  win32Api.DeviceIoControl = [](W32Handle, u32, void* in, u32, void*, u32, u32* returned) -> W32Bool {
    win32::DIOC_REGISTERS* r = (win32::DIOC_REGISTERS*)in;
    *returned = 28;
    u32 ah = (r->reg_EAX >> 8) & 0xFF;
    if ((r->reg_EDX & 0xFF) != 0x80) {
      r->reg_Flags |= 1;  // one disk only
      return 1;
    }
    if (ah == 0x08) {
      r->reg_ECX = 0xFF << 8 | 0xC0 | 63;  // last cylinder 1023, 63 sectors
      r->reg_EDX = 254 << 8 | 1;
    } else if (ah == 0x15) {
      r->reg_EAX = diskType << 8;
    } else if (ah == 0x41) {
      if (!extensions) {
        r->reg_Flags |= 1;
      } else {
        r->reg_EBX = 0xAA55;
        r->reg_ECX = 1;
        r->reg_EAX = 0x21 << 8;
      }
    } else if (ah == 0x48) {
      u8* p = (u8*)(uintptr_t)r->reg_ESI;
      memset(p, 0, 26);
      p[0] = 26;
      p[4] = 0xFF, p[5] = 0x3F;     // 16383 cylinders
      p[8] = 16;                    // heads
      p[12] = 63;                   // sectors per track
      p[16] = 0x00, p[17] = 0x2D, p[18] = 0x31, p[19] = 0x01;  // 20000000 sectors
      p[24] = 0x00, p[25] = 0x02;   // 512 bytes
    }
    return 1;
  };
  forgetDeviceCounts();
  extensions = true;
  diskType = 3;
  Disque* disk = Disque::create(0);
  ASSERT_NE(disk, nullptr);
  EXPECT_NE(dynamic_cast<Disque_Etendu*>(disk), nullptr);
  EXPECT_EQ(disk->getSectorCount(), 20000000u);
  EXPECT_EQ(disk->getAccessType(), 0u);
  u8 sector[512];
  EXPECT_FALSE(disk->readRawSectors(0, 1, sector, nullptr)) << "no physical disk is reached on Windows 9x";
  disk->release(SUPPORT_ACCESS_NONE);

  extensions = false;
  disk = Disque::create(0);
  ASSERT_NE(disk, nullptr);
  Disque_Standard* standard = dynamic_cast<Disque_Standard*>(disk);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(disk->getSectorCount(), 1024u * 255 * 63);
  EXPECT_EQ(disk->getAccessType(), 1u);
  EXPECT_FALSE(disk->readRawSectors(0, 1, sector, nullptr));
  char* text = disk->sectorNumberText(63);
  EXPECT_STREQ(text, "0/1/1");
  free(text);
  EXPECT_FALSE(standard->resize(1025ull * 255 * 63)) << "its last sector lies on cylinder 1024";
  EXPECT_TRUE(standard->resize(1000ull * 255 * 63));
  disk->release(SUPPORT_ACCESS_NONE);

  diskType = 2;  // a removable drive with change detection
  EXPECT_EQ(Disque::create(0), nullptr);
  EXPECT_EQ(Disque::create(1), nullptr);
  forgetDeviceCounts();
  win32::vwin32Handle = W32_INVALID_HANDLE;
  win32::resetVersionCaches();
#endif
}

}  // namespace
