// The Windows host driver and the path layer on the real Win32 (under wine): the case
// table shared with the Linux host driver's tests, run in a folder on D:, the cases only
// Windows has (names compared without case, the 8.3 alias recheck, drive letters, the
// volume's type), the drive-letter functions, and the path layer's Windows prefixes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/fake_driver.h"
#include "common/host_file_cases.h"
#include "foundation/memory.h"
#include "hosts/hostfs.h"
#include "platform/win32/drive_letters.h"
#include "platform/win32/os_services.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"

namespace {

class WindowsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host = new IO_Standard(true);
    // A fresh folder on the scratch drive.
    clean(folder);
    ASSERT_TRUE(host->makeDirectory(folder.c_str(), nullptr)) << host->errorText();
  }
  void TearDown() override {
    clean(folder);
    DriverManager::release(host);
  }
  void clean(const std::string& dir) {
    IO_Dir* d = host->openDirectory(dir.c_str());
    if (!d) return;
    IO_DirIterator* it = d->createIterator();
    while (IO_DirEntry* e = it->next()) {
      std::string name = e->name;
      if (name != "." && name != "..") {
        std::string p = hostcases::join(dir, name);
        if (e->type == FILE_TYPE_DIRECTORY)
          clean(p);
        else
          host->removeFile(p.c_str());
      }
      delete e;
    }
    delete it;
    host->closeDirectory(d);
    host->removeDirectory(dir.c_str());
  }

  IO_Standard* host = nullptr;
  std::string folder = "D:\\hostcases";
};

TEST_F(WindowsHost, TheSharedHostFileCases) { hostcases::runAll(host, folder); }

// The 8-bit calls of Windows 9x, made real by wine: the system's version answer alone is
// swapped for that of Windows 98.
class As9x {
 public:
  As9x() : saved(win32Api.GetVersionExA) {
    win32Api.GetVersionExA = [](W32OsVersionInfoA* info) -> W32Bool {
      info->dwPlatformId = 1;
      info->dwMajorVersion = 4;
      info->dwMinorVersion = 10;
      return 1;
    };
    win32::resetVersionCaches();
  }
  ~As9x() {
    win32Api.GetVersionExA = saved;
    win32::resetVersionCaches();
  }

 private:
  W32Bool (*saved)(W32OsVersionInfoA*);
};

TEST_F(WindowsHost, TheSharedCasesThroughThe8BitCalls) {
  As9x nine;
  ASSERT_FALSE(win32::isWindowsNT());
  EXPECT_FALSE(host->hasUnicodeNames());
  hostcases::runAll(host, folder);
  // A name beyond Latin-1 cannot go through them.
  EXPECT_EQ(hostcases::open(host, hostcases::join(folder, "<03b1>"), OPEN_MODE_CREATE), nullptr);
  EXPECT_EQ(host->getError(), (u32)IO_ERROR_UNICODE_NAME);
  // Latin-1 names come back from a listing as they went in.
  IO_File* f = hostcases::open(host, hostcases::join(folder, "caf<e9>.txt"), OPEN_MODE_CREATE);
  ASSERT_NE(f, nullptr) << host->errorText();
  host->closeFile(f);
  u32 end = 99;
  std::map<std::string, int> names = hostcases::listing(host, folder, &end);
  EXPECT_EQ(names, (std::map<std::string, int>{{"caf<e9>.txt", 1}}));
  EXPECT_TRUE(host->removeFile(hostcases::join(folder, "caf<e9>.txt").c_str()));
}

// One writer's lock per file: a second handle open for writing (the same file by a
// relative path, as another program would open it) cannot take it while the first holds
// it, yet reads what the first wrote; the lock leaves the file's size alone and goes with
// the first's close. Through the NT calls and those of Windows 9x.
TEST_F(WindowsHost, OneWriterLocksTheFileAgainstOthers) {
  for (bool nine : {false, true}) {
    As9x* as9x = nine ? new As9x : nullptr;
    std::string file = hostcases::join(folder, "one.img");
    IO_File* f = hostcases::open(host, file, OPEN_MODE_CREATE);
    ASSERT_NE(f, nullptr) << host->errorText();
    ASSERT_EQ(f->write(std::string(4096, 'a').data(), 4096), 4096u);
    host->closeFile(f);

    IO_File* first = hostcases::open(host, file, OPEN_MODE_MODIFY);
    ASSERT_NE(first, nullptr) << host->errorText();
    EXPECT_TRUE(first->lockForWriting()) << nine;
    EXPECT_TRUE(first->lockForWriting()) << "held already";
    ASSERT_TRUE(host->changeDirectory(folder.c_str()));
    IO_File* second = hostcases::open(host, "one.img", OPEN_MODE_MODIFY);
    ASSERT_NE(second, nullptr) << host->errorText();
    EXPECT_FALSE(second->lockForWriting()) << nine;
    ASSERT_TRUE(first->seek(1000));
    ASSERT_EQ(first->modify("first", 5), 5u);
    char seen[6] = {};
    ASSERT_TRUE(second->seek(1000));
    EXPECT_EQ(second->read(seen, 5), 5u);
    EXPECT_STREQ(seen, "first");
    EXPECT_EQ(second->getSize(), 4096u);
    host->closeFile(first);
    EXPECT_TRUE(second->lockForWriting()) << "free once the first is closed";
    host->closeFile(second);
    EXPECT_EQ(hostcases::readAll(host, file).substr(998, 9), "aafirstaa");
    EXPECT_TRUE(host->changeDirectory("C:\\"));
    EXPECT_TRUE(host->removeFile(file.c_str()));
    delete as9x;
  }
}

// A file of `size` bytes made with the system's own calls, its end set far out over a hole
// (sparse under wine); false when the system refuses it.
bool makeLongFile(const char16_t* name, u64 size) {
  W32Handle h = win32Api.CreateFileW((const u16*)name, W32_GENERIC_READ | W32_GENERIC_WRITE,
                                     W32_FILE_SHARE_READ | W32_FILE_SHARE_WRITE, W32_CREATE_ALWAYS,
                                     W32_FILE_ATTRIBUTE_NORMAL);
  if (h == W32_INVALID_HANDLE) return false;
  u32 returned = 0;
  win32Api.DeviceIoControl(h, 0x000900C4 /* FSCTL_SET_SPARSE */, nullptr, 0, nullptr, 0, &returned);
  i32 high = (i32)(u32)(size >> 32);
  win32Api.SetFilePointer(h, (i32)(u32)size, &high, W32_FILE_BEGIN);
  bool ok = win32Api.SetEndOfFile(h) != 0;
  return win32Api.CloseHandle(h) != 0 && ok;
}

// Scattered changes in place land at their offsets and nowhere else, on a file of 5 GiB
// whose offsets past 4 GiB need the high half: written through the positioned calls of the
// NT family and read back through the file pointer of the Windows 9x path, then the other
// way round. A read at the end moves nothing and is no error.
TEST_F(WindowsHost, ScatteredChangesLandAtTheirOffsetsPast4GiB) {
  const u64 GiB4 = 0x100000000ull, size = 5 * GiB4 / 4 + 4096;
  std::string file = hostcases::join(folder, "long.img");
  ASSERT_TRUE(makeLongFile(u"D:\\hostcases\\long.img", size));
  struct Spot {
    u64 offset;
    size_t n;
  } spots[] = {
      {0, 512}, {4095, 2}, {(1 << 20) + 3, 100}, {GiB4 - 3, 8},  // over the 4 GiB line
      {GiB4 + 4096, 512}, {GiB4 + (1 << 20) + 7, 33}, {size - 16, 16},
  };
  // The bytes of a spot in one pass, never 0 (the hole around it stays 0).
  auto bytesOf = [](int pass, size_t spot, size_t n) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i++) b[i] = (char)(1 + (pass * 53 + spot * 17 + i) % 250);
    return b;
  };
  for (int pass = 0; pass < 2; pass++) {
    bool writerIs9x = pass == 1;
    As9x* as9x = writerIs9x ? new As9x : nullptr;
    IO_File* f = hostcases::open(host, file, OPEN_MODE_MODIFY);
    ASSERT_NE(f, nullptr) << host->errorText();
    for (size_t i = 0; i < sizeof spots / sizeof spots[0]; i++) {
      ASSERT_TRUE(f->seek(spots[i].offset)) << spots[i].offset;
      std::string b = bytesOf(pass, i, spots[i].n);
      EXPECT_EQ(f->modify(b.data(), b.size()), b.size()) << spots[i].offset << " " << host->errorText();
    }
    host->closeFile(f);
    delete as9x;
    as9x = writerIs9x ? nullptr : new As9x;
    f = hostcases::open(host, file, OPEN_MODE_READ);
    ASSERT_NE(f, nullptr) << host->errorText();
    EXPECT_EQ(f->getSize(), size);
    for (size_t i = 0; i < sizeof spots / sizeof spots[0]; i++) {
      // The spot with a byte of the hole on each side, where the file has one.
      u64 from = spots[i].offset > 0 ? spots[i].offset - 1 : 0;
      u64 to = spots[i].offset + spots[i].n < size ? spots[i].offset + spots[i].n + 1 : size;
      std::string wanted = std::string(spots[i].offset - from, '\0') + bytesOf(pass, i, spots[i].n) +
                           std::string(to - spots[i].offset - spots[i].n, '\0');
      std::string got(to - from, 'x');
      ASSERT_TRUE(f->seek(from)) << from;
      EXPECT_EQ(f->read(&got[0], got.size()), got.size()) << from << " " << host->errorText();
      EXPECT_EQ(got, wanted) << "pass " << pass << " at " << spots[i].offset;
    }
    char tail[16];
    ASSERT_TRUE(f->seek(size - 4));
    EXPECT_EQ(f->read(tail, 16), 4u);
    EXPECT_EQ(f->read(tail, 16), 0u);
    EXPECT_EQ(host->getError(), 0u) << "the end is no error: " << host->errorText();
    host->closeFile(f);
    delete as9x;
  }
  EXPECT_TRUE(host->removeFile(file.c_str()));
}

TEST_F(WindowsHost, NamesAreComparedWithoutCaseButNotThroughTheirAlias) {
  std::string file = hostcases::join(folder, "LongFileName.txt");
  IO_File* f = hostcases::open(host, file, OPEN_MODE_CREATE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->write("12345", 5), 5u);
  host->closeFile(f);
  EXPECT_EQ(hostcases::readAll(host, hostcases::join(folder, "LONGFILENAME.TXT")), "12345");
  // Another spelling of an open absolute path is the same file.
  f = hostcases::open(host, file, OPEN_MODE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(hostcases::open(host, hostcases::join(folder, "longfilename.TXT"), OPEN_MODE_READ), nullptr);
  EXPECT_EQ(host->getError(), (u32)IO_ERROR_ALREADY_OPENED);
  host->closeFile(f);

  IO_Dir* d = host->openDirectory(folder.c_str());
  ASSERT_NE(d, nullptr);
  IO_DirEntry* e = d->findEntry("longFILEname.txt");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "LongFileName.txt");
  EXPECT_EQ(e->size, 5u);
  EXPECT_EQ(e->type, (u32)FILE_TYPE_REGULAR);
  EXPECT_TRUE(e->longName);
  EXPECT_GT(e->modificationTime, 1600000000u);
  delete e;
  // Whether or not the system matches the 8.3 alias, the entry is only found by its name.
  EXPECT_EQ(d->findEntry("LONGFI~1.TXT"), nullptr);
  EXPECT_EQ(d->findEntry("absent"), nullptr);
  host->closeDirectory(d);
}

TEST_F(WindowsHost, AttributesRoundTrip) {
  std::string file = hostcases::join(folder, "attr.bin");
  IO_File* f = hostcases::open(host, file, OPEN_MODE_CREATE);
  ASSERT_NE(f, nullptr);
  host->closeFile(f);
  T_FileAttributes wanted;
  wanted.setDos(true, false, false, true);
  ASSERT_TRUE(host->setAttributes(file.c_str(), wanted)) << host->errorText();
  T_FileAttributes* got = host->getAttributes(file.c_str());
  ASSERT_NE(got, nullptr);
  bool readOnly = false, hidden = true, system = true, archive = false;
  got->getDos(&readOnly, &hidden, &system, &archive);
  delete got;
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(archive);
  EXPECT_FALSE(hidden);
  EXPECT_FALSE(system);
  // A read-only file refuses write access. (Wine run by root opens it for writing all
  // the same, so the open itself is not asked about here.)
  EXPECT_FALSE(host->checkAccess(file.c_str(), ACCESS_WRITE));
  EXPECT_EQ(host->getError(), (u32)EACCES);
  wanted.setDos(false, false, false, false);
  EXPECT_TRUE(host->setAttributes(file.c_str(), wanted));
  EXPECT_TRUE(host->checkAccess(file.c_str(), ACCESS_WRITE));
}

TEST_F(WindowsHost, PathsTheHostCannotNameAreRefusedBeforeAnyCall) {
  struct Case {
    std::string path;
    u32 error;
  } cases[] = {
      {folder + "\\a<3a>b", IO_ERROR_INVALID_NAME},
      {folder + "\\a<2f>b", IO_ERROR_INVALID_NAME},
      {folder + "\\a<005c>b", IO_ERROR_INVALID_NAME},
      {folder + "\\a<3f>", IO_ERROR_INVALID_NAME},
      {folder + "\\*", IO_ERROR_INVALID_NAME},
      {"", IO_ERROR_NAME_LENGTH},
      {"D:\\" + std::string(258, 'x'), IO_ERROR_NAME_LENGTH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostcases::open(host, c.path, OPEN_MODE_CREATE), nullptr) << c.path;
    EXPECT_EQ(host->getError(), c.error) << c.path;
  }
  // 260 characters are still a name the system is asked about.
  EXPECT_EQ(hostcases::open(host, "D:\\" + std::string(257, 'x'), OPEN_MODE_READ), nullptr);
  EXPECT_EQ(host->getError(), (u32)ENOENT);
  // A name with characters above 255 goes through the UTF-16 calls.
  std::string greek = hostcases::join(folder, "<03b1><03b2>.txt");
  IO_File* f = hostcases::open(host, greek, OPEN_MODE_CREATE);
  ASSERT_NE(f, nullptr) << host->errorText();
  host->closeFile(f);
  u32 end = 99;
  std::map<std::string, int> names = hostcases::listing(host, folder, &end);
  EXPECT_EQ(names.count("<03b1><03b2>.txt"), 1u);
}

TEST_F(WindowsHost, DrivesOfThePrefix) {
  StringArray roots = IO_Standard::listRoots();
  std::string all;
  for (size_t i = 0; i < roots.getCount(); i++) all += std::string(roots[i]) + " ";
  EXPECT_EQ(all, "C: D: E: ") << "the prefix has c:, d: on the scratch folder, e: on the build folder";
  bool removable = true;
  EXPECT_TRUE(IO_Standard::getHostDriveKind("d:\\x", &removable));
  EXPECT_FALSE(removable);
  EXPECT_FALSE(IO_Standard::getHostDriveKind("Q:\\x", &removable));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(driveExists('c'));
  EXPECT_FALSE(driveExists('q'));
  EXPECT_FALSE(driveExists('{'));
  EXPECT_EQ(win32::driveLetterAt(31), '`');
  EXPECT_EQ(win32::driveLetterAt(32), 0);
  EXPECT_FALSE(win32::isCdromDrive('d'));
  // Wine's drives are NTFS without a label.
  EXPECT_EQ(host->getType("D:\\hostcases"), (u32)FS_TYPE_NTFS);
  EXPECT_EQ(host->getVolumeLabel("D:\\"), nullptr);
  EXPECT_GT(host->getClusterSize("D:\\"), 0u);
  EXPECT_TRUE(host->hasUnicodeNames());
  EXPECT_EQ(host->getCapabilities(), 0x33Fu);
  EXPECT_STREQ(host->lineEnd(), "\r\n");
  host->setLongNames(false);
  EXPECT_TRUE(host->getLongNames()) << "the host's names are always long";
  EXPECT_TRUE(host->isAbsolutePath("d:x"));
  EXPECT_TRUE(host->isAbsolutePath("`:\\"));
  EXPECT_FALSE(host->isAbsolutePath("\\x"));
  EXPECT_FALSE(host->isAbsolutePath("12:\\x"));
  ASSERT_TRUE(host->changeDirectory("d:\\hostcases"));
  char* current = host->getCurrentDirectory();
  EXPECT_STREQ(current, "D:\\hostcases");
  free(current);
  EXPECT_EQ(IO_Standard::currentDriveLetter(), 'D');
  EXPECT_TRUE(host->changeDirectory("C:\\"));
  EXPECT_EQ(IO_Standard::currentDriveLetter(), 'C');
}

TEST(WindowsPathLayer, DriveLettersAndMountNumbers) {
  IO_Driver* host = DriverManager::defaultDriver();
  ASSERT_NE(host, nullptr) << "the host type is registered";
  IO_Wrapper::init(host);
  DriverManager::release(host);
  struct Case {
    const char* path;
    u32 code;
    const char* inside;
  } cases[] = {
      {"c:\\x", 0, "c:\\x"},
      {"C:\\x", 0, "C:\\x"},
      {"Q:\\x", 3, "Q:\\x"},           // no drive Q: the current driver, the whole path
      {"12x:\\y", 0, "12x:\\y"},       // no prefix
      {"99999999999:\\x", 0, "99999999999:\\x"},  // beyond 32 bits: no prefix
      {"12:\\x", 3, "12:\\x"},         // no mount 12
  };
  for (const Case& c : cases) {
    const char* inside = nullptr;
    IO_Wrapper::clearError();
    EXPECT_EQ(IO_Wrapper::resolvePath(c.path, &inside), IO_Wrapper::getHostDriver()) << c.path;
    EXPECT_EQ(IO_Wrapper::lastErrorCode(), c.code) << c.path;
    EXPECT_STREQ(inside, c.inside) << c.path;
  }
  // Mount 12 takes its prefix: the driver gets the rest of the path.
  qvtest::FakeDriver* fake = qvtest::FakeDriver::create();
  char* message = nullptr;
  ASSERT_EQ(IO_Wrapper::mountAs(fake, 12, false, &message), 12u) << (message ? message : "");
  free(message);
  const char* inside = nullptr;
  IO_Wrapper::clearError();
  EXPECT_EQ(IO_Wrapper::resolvePath("12:\\x", &inside), fake);
  EXPECT_STREQ(inside, "\\x");
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), 0u);
  EXPECT_EQ(IO_Wrapper::resolvePath("12x:\\y", &inside), IO_Wrapper::getHostDriver());
  EXPECT_TRUE(IO_Wrapper::unmount(fake, nullptr));
  DriverManager::release(fake);
  IO_Wrapper::shutdown();
}

}  // namespace

// The host type is what the program registers first at start-up.
int main(int argc, char** argv) {
  IO_Standard::registerType();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
