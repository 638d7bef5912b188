// The path layer: its grammar in both builds' forms, the mount list, the access rules
// against real host devices (a kernel-mounted loop device included), path computations and
// the change callback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/tools.h"
#include "foundation/memory.h"
#include "hosts/hostfs.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/support_registry.h"
#include "tests/common/fake_support.h"

using qvtest::FakeSupport;
using qvtest::quote;
using qvtest::run;
using qvtest::ScopedSupport;
using qvtest::take;
using qvtest::trim;

namespace {

// A mounted volume that records the paths it is handed.
class StubVolume : public IO_Driver {
 public:
  // The support pointer is stored as given and StubVolume never deletes it, so the support has to
  // outlive the volume. Mounted guarantees that by its destruction order.
  StubVolume(Support_Bloc* s, u32 caps = IO_CAP_READ | IO_CAP_ON_DISK | IO_CAP_DISK_DRIVER)
      : IO_Driver(FS_TYPE_FAT16, true), support(s), capabilities(caps) {}
  u32 getCapabilities() override { return capabilities; }
  const char* lineEnd() override { return "\r\n"; }
  // The access flags are ignored and the answer is yes, so a refusal that a test sees through
  // IO_Wrapper was decided before the volume was asked.
  bool checkAccess(const char* p, u32) override { return note(p); }
  // Reports a directory whatever the path, and logs the path like the other operations.
  bool getFileType(const char* p, u32& t) override {
    t = FILE_TYPE_DIRECTORY;
    return note(p);
  }
  bool makeDirectory(const char* p, const char*) override { return note(p); }
  // The path is logged before the failure, and errorCode is set before returning null, so that the
  // path layer has an error to pass on to lastErrorCode and errorText.
  IO_Dir* openDirectory(const char* p) override {
    note(p);
    errorCode = ENOENT;
    return nullptr;
  }
  // Keeps the path exactly as received, without a prefix. getCurrentDirectory returns it in the
  // same form, so the mount prefix seen in the tests' full paths is added by the path layer.
  bool changeDirectory(const char* p) override {
    cwd = p;
    return note(p);
  }
  char* getCurrentDirectory() override { return checkedStrdup(cwd.c_str()); }
  bool isAbsolutePath(const char* p) override { return p && p[0] == '/'; }
  u64 getTotalSpace(const char*) override { return 0; }
  u64 getClusterSize(const char*) override { return 512; }
  // The attempt is counted before failFlush is looked at, so a failing flush still shows in
  // flushes. EIO is what later reads as "input or output error" in the unmount message.
  bool flush() override {
    flushes++;
    if (!failFlush) return true;
    errorCode = EIO;
    return false;
  }
  Support_Bloc* getSupport() const override { return support; }

  // Returns true so that an operation can log and succeed in one statement. A null path is logged
  // as "(null)" because a std::string cannot be built from a null pointer.
  bool note(const char* p) {
    calls.push_back(p ? p : "(null)");
    return true;
  }
  Support_Bloc* support;
  u32 capabilities;
  std::string cwd = "/";
  std::vector<std::string> calls;
  int flushes = 0;
  bool failFlush = false;
};

// One host driver for the whole program, as at start-up.
class PathLayerEnvironment : public ::testing::Environment {
 public:
  // The host driver has to be handed to the layer before the creator's reference is released; the
  // other way round the driver could be gone before init sees it.
  void SetUp() override {
    IO_Driver* host = new IO_Standard(true);
    IO_Wrapper::init(host);
    DriverManager::release(host);  // the layer holds its own reference
  }
  void TearDown() override { IO_Wrapper::shutdown(); }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new PathLayerEnvironment);

// A stub volume on a fake support, mounted for one scope.
struct Mounted {
  // A failed mount is not reported here: number is then IOWRAP_NOT_A_MOUNT, and a test that
  // depends on the mount has to check it. The support is initialised before the body runs, since
  // the volume is built on it.
  explicit Mounted(u32 caps = IO_CAP_READ | IO_CAP_ON_DISK | IO_CAP_DISK_DRIVER)
      : support(FakeSupport::inMemory(64)) {
    volume = new StubVolume(support.get(), caps);
    number = IO_Wrapper::mount(volume, false);
  }
  // A test may already have unmounted the volume, and a second unmount is refused, so the mount
  // list is asked first. The reference from new is dropped afterwards. The support member is
  // destroyed only after this body, so the volume's pointer to it stays valid until then.
  ~Mounted() {
    if (IO_Wrapper::getMountNumber(volume) != IOWRAP_NOT_A_MOUNT) IO_Wrapper::unmount(volume, nullptr);
    DriverManager::release(volume);
  }
  // Built from the number on each call rather than from the mount list entry, so it still gives
  // the old prefix after an unmount; the failed-flush test relies on that.
  std::string name() const { return take(IO_Wrapper::mountName(number)); }
  ScopedSupport support;
  StubVolume* volume;
  u32 number;
};

// Both grammars are checked in one build because scanPrefix takes the form as an argument.
TEST(PathGrammar, BothBuildsForms) {
  struct Case {
    const char* path;
    bool windows;
    IO_Wrapper::T_PrefixKind kind;
    // Characters taken by the prefix, so the path inside the driver starts at this offset.
    // "//3/dir" gives 3 and leaves "/dir", and "//4294967295/a" gives 2 + 10 = 12. Extra leading
    // slashes count too, as "///3" gives 4.
    size_t length;
    // The mount number for a mount, the upper-case letter code for a Windows drive, otherwise 0.
    // 4294967295 still fits in 32 bits; 4294967296 does not, so that path is no mount and falls
    // back to the host root with length 1.
    u32 number;
  } cases[] = {
      {"//3/dir", false, IO_Wrapper::PREFIX_MOUNT, 3, 3},
      {"///3", false, IO_Wrapper::PREFIX_MOUNT, 4, 3},
      {"//3", false, IO_Wrapper::PREFIX_MOUNT, 3, 3},
      {"//3x", false, IO_Wrapper::PREFIX_HOST, 1, 0},
      {"//4294967295/a", false, IO_Wrapper::PREFIX_MOUNT, 12, 4294967295u},
      {"//4294967296/a", false, IO_Wrapper::PREFIX_HOST, 1, 0},
      {"/3/a", false, IO_Wrapper::PREFIX_HOST, 1, 0},
      {"//", false, IO_Wrapper::PREFIX_HOST, 1, 0},
      {"/", false, IO_Wrapper::PREFIX_HOST, 1, 0},
      {"dir/x", false, IO_Wrapper::PREFIX_NONE, 0, 0},
      {"", false, IO_Wrapper::PREFIX_NONE, 0, 0},
      {"c:\\x", true, IO_Wrapper::PREFIX_HOST, 2, 'C'},
      {"C:\\x", true, IO_Wrapper::PREFIX_HOST, 2, 'C'},
      {"`:", true, IO_Wrapper::PREFIX_HOST, 2, '`'},
      {"12:\\x", true, IO_Wrapper::PREFIX_MOUNT, 3, 12},
      {"12x:\\y", true, IO_Wrapper::PREFIX_NONE, 0, 0},
      {"99999999999:\\x", true, IO_Wrapper::PREFIX_NONE, 0, 0},
      {"\\x", true, IO_Wrapper::PREFIX_NONE, 0, 0},
      {"{:\\x", true, IO_Wrapper::PREFIX_NONE, 0, 0},
  };
  for (const Case& c : cases) {
    // 99 is no expected result, so an output that scanPrefix leaves unwritten is caught, also for
    // paths without a prefix, where both must become 0.
    size_t length = 99;
    u32 number = 99;
    EXPECT_EQ(IO_Wrapper::scanPrefix(c.path, c.windows, &length, &number), c.kind) << c.path;
    EXPECT_EQ(length, c.length) << c.path;
    EXPECT_EQ(number, c.number) << c.path;
  }
  // A null path counts as having no prefix, and both output pointers may be null.
  EXPECT_EQ(IO_Wrapper::scanPrefix(nullptr, false, nullptr, nullptr), IO_Wrapper::PREFIX_NONE);
}

TEST(PathLayer, PrefixesNameTheHostOrAMount) {
  Mounted m;
  ASSERT_NE(m.number, IOWRAP_NOT_A_MOUNT);
  IO_Driver* host = IO_Wrapper::getHostDriver();
  std::string prefix = m.name();
  // Numbers are handed out in rising order, so one this far above the newest mount belongs to
  // nobody. Such a path is not an error: it goes to the host as a whole.
  u32 unused = m.number + 1000;
  struct Case {
    std::string path;
    IO_Driver* driver;
    // What the driver should be given. A mount gets the path with its prefix removed, while the
    // host gets the full text, including a would-be prefix that matched no mount.
    std::string inside;
  } cases[] = {
      {prefix + "/a/b", m.volume, "/a/b"},
      {"/" + prefix + "/a", m.volume, "/a"},
      {prefix, m.volume, "/"},  // a bare prefix is the mount's root
      {prefix + "x/y", host, prefix + "x/y"},
      {"//" + std::to_string(unused) + "/a", host, "//" + std::to_string(unused) + "/a"},
      {"/etc", host, "/etc"},
      {"rel/x", host, "rel/x"},  // the current driver is the host
  };
  for (const Case& c : cases) {
    // Reset for each case, so a resolvePath that sets nothing shows up as "(null)" instead of
    // passing on the previous case's value.
    const char* inside = nullptr;
    EXPECT_EQ(IO_Wrapper::resolvePath(c.path.c_str(), &inside), c.driver) << c.path;
    EXPECT_EQ(std::string(inside ? inside : "(null)"), c.inside) << c.path;
  }
  // The part after the prefix reaches the driver unchanged.
  EXPECT_TRUE(IO_Wrapper::checkAccess((prefix + "/dir<2f>x/f").c_str(), ACCESS_READ));
  // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
  ASSERT_FALSE(m.volume->calls.empty());
  EXPECT_EQ(m.volume->calls.back(), "/dir<2f>x/f");
  // The stub's own ENOENT must come out of the layer, both as the code and as the text.
  EXPECT_EQ(IO_Wrapper::openDirectory((prefix + "/none").c_str()), nullptr);
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)ENOENT);
  EXPECT_STREQ(IO_Wrapper::errorText(), "no such file or directory");
}

TEST(PathLayer, TheCurrentDirectoryOfAMountParsesBackToItself) {
  Mounted m;
  std::string prefix = m.name();
  // The current driver and directory are shared by the whole program, so the starting directory is
  // kept and restored at the end for the tests that follow.
  char* before = IO_Wrapper::getCurrentDirectory();
  ASSERT_NE(before, nullptr);

  EXPECT_TRUE(IO_Wrapper::changeDirectory((prefix + "/sub/dir").c_str()));
  EXPECT_EQ(IO_Wrapper::getCurrentDriver(), m.volume);
  std::string current = take(IO_Wrapper::getCurrentDirectory());
  EXPECT_EQ(current, prefix + "/sub/dir");
  const char* inside = nullptr;
  // The round trip: the text returned as current directory, given back to resolvePath, has to lead
  // to the same driver and the same inner path.
  EXPECT_EQ(IO_Wrapper::resolvePath(current.c_str(), &inside), m.volume);
  EXPECT_STREQ(inside, "/sub/dir");
  EXPECT_EQ(take(IO_Wrapper::getCurrentDriveName()), prefix);
  // Relative paths belong to the mount now, and become absolute under its prefix.
  char* relative = checkedStrdup("f.txt");
  // The pointer is replaced by the longer absolute string, so the argument has to be a heap
  // string, and it is the new pointer that take receives afterwards.
  EXPECT_TRUE(IO_Wrapper::makeAbsolute(relative));
  EXPECT_EQ(take(relative), prefix + "/sub/dir/f.txt");

  // The bare prefix makes the mount current without moving inside it.
  size_t calls = m.volume->calls.size();
  // "/" belongs to the host, so this leaves the mount. The volume keeps its own directory
  // meanwhile, which is why returning by the bare prefix lands in /sub/dir again.
  EXPECT_TRUE(IO_Wrapper::changeDirectory("/"));
  EXPECT_EQ(IO_Wrapper::getCurrentDriver(), IO_Wrapper::getHostDriver());
  EXPECT_TRUE(IO_Wrapper::changeDirectory(prefix.c_str()));
  // The call count was taken before both changes, so neither leaving the mount nor coming back may
  // reach the volume's changeDirectory.
  EXPECT_EQ(m.volume->calls.size(), calls);
  EXPECT_EQ(IO_Wrapper::getCurrentDriver(), m.volume);
  EXPECT_EQ(take(IO_Wrapper::getCurrentDirectory()), prefix + "/sub/dir");

  // Unmounting the current driver gives the host back.
  EXPECT_TRUE(IO_Wrapper::unmount(m.volume, nullptr));
  EXPECT_EQ(IO_Wrapper::getCurrentDriver(), IO_Wrapper::getHostDriver());
  // The host is current again at this point, and this also puts back the directory it had when the
  // test began.
  EXPECT_TRUE(IO_Wrapper::changeDirectory(before));
  free(before);
}

TEST(PathLayer, MountNumbersAreNeverGivenTwice) {
  Mounted a;
  Mounted b;
  // The exact differences hold only because nothing else is mounted between these objects.
  ASSERT_EQ(b.number, a.number + 1);
  // Mounting a listed driver again changes nothing.
  EXPECT_EQ(IO_Wrapper::mount(b.volume, false), b.number);
  // Mounting records the mount's name among its support's paths, and unmounting takes it out
  // again.
  EXPECT_TRUE(b.support->containsPath(b.name().c_str()));
  std::string bName = b.name();
  EXPECT_TRUE(IO_Wrapper::unmount(b.volume, nullptr));
  EXPECT_FALSE(b.support->containsPath(bName.c_str()));
  // Looking up a number that is no longer mounted gives null and also sets the last error.
  EXPECT_EQ(IO_Wrapper::getMountedDriver(b.number), nullptr);
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_NO_DRIVE);
  Mounted c;
  // The number freed by b is skipped: if a is 5 and b was 6, c is 7. A path still carrying the old
  // prefix can therefore not reach a different volume.
  EXPECT_EQ(c.number, b.number + 1);

  // A second unmount is refused and says why.
  char* message = nullptr;
  EXPECT_FALSE(IO_Wrapper::unmount(b.volume, &message));
  EXPECT_EQ(take(message), "driver is not mounted");

  StringArray drives = IO_Wrapper::listDrives();
  // At least the host, a and c. The host comes first and mounts follow in the order they were
  // made, so c is last and a just before it, b having left the list.
  ASSERT_GE(drives.getCount(), 3u);
  EXPECT_STREQ(drives[0], "/");
  EXPECT_EQ(drives.find(a.name().c_str()), drives.getCount() - 2);
  EXPECT_EQ(drives.find(c.name().c_str()), drives.getCount() - 1);
}

TEST(PathLayer, AnUnmountWhoseFlushFailsStillRemovesTheMount) {
  Mounted m;
  m.volume->failFlush = true;
  char* message = nullptr;
  // False reports the failed flush, not a mount that stayed: the checks below find the volume off
  // the list.
  EXPECT_FALSE(IO_Wrapper::unmount(m.volume, &message));
  EXPECT_EQ(m.volume->flushes, 1);
  EXPECT_EQ(take(message), "Update of filesystem of " + m.name() + " has generated an error:\ninput or output error.");
  EXPECT_EQ(IO_Wrapper::getMountNumber(m.volume), IOWRAP_NOT_A_MOUNT);
  // The mount's reference is gone and only the one from new remains. The Mounted destructor
  // therefore skips the unmount and releases once.
  EXPECT_EQ(DriverManager::getEntry(DriverManager::indexOf(m.volume))->referenceCount, 1u);
}

TEST(PathLayer, TheInternalMountUsesItsReservedNumber) {
  ScopedSupport support(FakeSupport::inMemory(8));
  StubVolume* internal = new StubVolume(support.get());
  IO_Wrapper::addInternal(internal);
  EXPECT_EQ(IO_Wrapper::getMountNumber(internal), IOWRAP_INTERNAL_MOUNT);
  const char* inside = nullptr;
  // 4294967294 is one below the largest 32-bit number and is the reserved value, so the internal
  // volume is found through the ordinary prefix grammar.
  EXPECT_EQ(IO_Wrapper::resolvePath("//4294967294/x", &inside), internal);
  EXPECT_STREQ(inside, "/x");
  // Reachable by path, never offered as a drive to choose.
  StringArray drives = IO_Wrapper::listDrives();
  for (size_t i = 0; i < drives.getCount(); i++) EXPECT_STRNE(drives[i], "//4294967294");
  IO_Wrapper::removeInternal(internal);
  EXPECT_EQ(IO_Wrapper::getMountNumber(internal), IOWRAP_NOT_A_MOUNT);
  // After removal the support has no recorded path left, neither the internal name nor another.
  EXPECT_EQ(support->getPaths().getCount(), 0u);
  DriverManager::release(internal);
}

TEST(PathLayer, OwnErrorTexts) {
  IO_File* none = nullptr;
  // Closing a null file fails instead of crashing and sets a known error, which other tests use to
  // put the last error in a defined state.
  EXPECT_FALSE(IO_Wrapper::close(none));
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_INVALID_ARGUMENT);
  EXPECT_STREQ(IO_Wrapper::errorText(), "invalid argument");
  // The first %s receives the name and the second the reason, each with its own leading space, so
  // the format has none before them. With a null name the first one becomes empty, as the next
  // check shows.
  EXPECT_EQ(take(IO_Wrapper::formatError("Error opening/creating file%s:%s.", "x", false, 0)),
            "Error opening/creating file x: invalid argument.");
  IO_Wrapper::clearError();
  EXPECT_EQ(take(IO_Wrapper::formatError("Error%s:%s.", nullptr, false, 0)), "Error: unknown error code.");
  char* nullPath = nullptr;
  EXPECT_FALSE(IO_Wrapper::makeAbsolute(nullPath));
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_INVALID_ARGUMENT);
}

// The device behind the test's temporary directory, as the mount table names it.
std::string deviceOf(const std::string& path) { return take(IO_Standard::deviceOfPath(path.c_str())); }

TEST(PathLayer, HostPathsOnASupportInUseAreRefused) {
  qvtest::TempDir dir;
  std::string file = dir.file("f");
  ASSERT_TRUE(qvtest::writeFile(file, "x", 1));
  std::string device = deviceOf(dir.path());
  // "(null)" stands for a path whose device was not found. Without a device name there is nothing
  // to record on the fake support, so the rule cannot be tried.
  if (device == "(null)") GTEST_SKIP() << "the temporary directory is on no listed device";

  {
    // A program mount of the device that holds the path: host access would be a second route.
    Mounted m;
    // Recording the real device's name is enough to make the layer treat the fake support as that
    // device; the disk itself is not touched.
    m.support->addPath(device.c_str(), true);
    EXPECT_EQ(IO_Wrapper::openFile(file.c_str(), OPEN_MODE_READ, nullptr, nullptr), nullptr);
    EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_MODIFIED_BY_MOUNT);
    EXPECT_STREQ(IO_Wrapper::errorText(), "drive modified through a mounted partition, use it instead");
    // Deleting is refused like opening, and access() then asks the kernel directly, so the check
    // does not depend on the layer under test.
    EXPECT_FALSE(IO_Wrapper::removeFile(file.c_str()));
    EXPECT_EQ(access(file.c_str(), F_OK), 0);  // refused before the driver ran
    // Another device stays reachable.
    if (deviceOf("/proc") != device) {
      // Tried only when /proc is on a different device than the temporary directory, since
      // otherwise the refusal would rightly cover it too.
      EXPECT_TRUE(IO_Wrapper::checkAccess("/proc/self", ACCESS_READ));
    }
  }
  {
    // A support held for writing that records the device.
    ScopedSupport held(FakeSupport::inMemory(8));
    ASSERT_TRUE(held.open());
    held->addPath(device.c_str(), true);
    // Nothing is mounted in this block; the write hold alone causes the refusal, with its own
    // error code. Even read access is refused.
    held->acquire(SUPPORT_ACCESS_WRITE);
    EXPECT_FALSE(IO_Wrapper::checkAccess(file.c_str(), ACCESS_READ));
    EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_SUPPORT_IN_USE);
    held->release(SUPPORT_ACCESS_WRITE);
    // The device name is still recorded at this point, so it is the write hold and not the record
    // that blocks host access.
    EXPECT_TRUE(IO_Wrapper::checkAccess(file.c_str(), ACCESS_READ));
  }
}

TEST(PathLayer, ASupportTheKernelMountedIsRefused) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_TOOL("mke2fs");
  qvtest::TempDir dir;
  std::string image = dir.file("vol.img");
  std::string mnt = dir.file("mnt");
  ASSERT_EQ(run("truncate -s 4M " + quote(image) + " && mke2fs -q -F " + quote(image)).status, 0);
  std::string loop = trim(run("losetup -f --show " + quote(image)).output);
  // rfind with position 0 tests only the start of the text. When losetup fails, its output is a
  // message and not a device name, and the test is skipped.
  if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no loop device: " << loop;
  mkdir(mnt.c_str(), 0700);
  bool kernelMounted = run("mount " + quote(loop) + " " + quote(mnt)).status == 0;
  if (!kernelMounted) {
    // The skip leaves the test at once, so the loop device has to be detached before it.
    run("losetup -d " + quote(loop));
    GTEST_SKIP() << "the kernel cannot mount ext2 here";
  }
  ScopedSupport support(FakeSupport::onFile(image));
  ASSERT_TRUE(support);
  // Ties the support to the loop device, so that the layer can find the kernel's mount of it.
  support->addPath(loop.c_str(), true);
  StubVolume* volume = new StubVolume(support.get());
  EXPECT_EQ(IO_Wrapper::mount(volume, false), IOWRAP_NOT_A_MOUNT);
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_MODIFIED_BY_SYSTEM);
  EXPECT_STREQ(IO_Wrapper::errorText(), "support modified with using Linux drive, use it instead");

  // A host mount point is the root of its drive; a directory under it is not.
  std::string mountPoint = take(IO_Standard::canonicalHostPath(mnt.c_str()));
  EXPECT_EQ(take(IO_Wrapper::getDrivePart((mnt + "/lost+found").c_str(), nullptr)), mountPoint);
  EXPECT_TRUE(IO_Wrapper::isRootPath((mnt + "/").c_str()));
  EXPECT_FALSE(IO_Wrapper::isRootPath((mnt + "/lost+found").c_str()));
  EXPECT_EQ(take(IO_Wrapper::getDriveOfPath((mnt + "/lost+found").c_str())), loop);
  // A loop device is a fixed drive: no floppy, no CD capability.
  bool removable = true;
  EXPECT_TRUE(IO_Wrapper::driveExists(mnt.c_str(), &removable));
  EXPECT_FALSE(removable);

  // The same volume object is mounted after its refusal, which shows that the failed mount left
  // nothing behind that blocks a later one.
  run("umount " + quote(mnt));
  u32 number = IO_Wrapper::mount(volume, false);
  EXPECT_NE(number, IOWRAP_NOT_A_MOUNT);
  std::string prefix = take(IO_Wrapper::mountName(number));
  EXPECT_TRUE(IO_Wrapper::checkAccess((prefix + "/x").c_str(), ACCESS_READ));
  // Mounted by the kernel while the program has it: every access is refused, untouched.
  ASSERT_EQ(run("mount " + quote(loop) + " " + quote(mnt)).status, 0);
  size_t calls = volume->calls.size();
  // The kernel's mounts are checked again at each access here, not only when the volume is
  // mounted. The unchanged call count proves that the refusal came before the driver.
  EXPECT_FALSE(IO_Wrapper::checkAccess((prefix + "/x").c_str(), ACCESS_READ));
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_MODIFIED_BY_SYSTEM);
  EXPECT_EQ(volume->calls.size(), calls);
  // The kernel mount has to go before the loop device can be detached, and both before the
  // temporary directory is removed.
  run("umount " + quote(mnt));
  run("losetup -d " + quote(loop));
  IO_Wrapper::unmount(volume, nullptr);
  DriverManager::release(volume);
}

TEST(PathLayer, SplitLastComponent) {
  Mounted m;
  std::string p = m.name();
  struct Case {
    std::string path;
    // Whether the caller passes a flag pointer changes the result. With one, trailing slashes are
    // dropped and reported, so "/a/b/" gives "/a" and "b". Without one they separate an empty last
    // name, so it gives "/a/b" and "".
    bool askFlag;
    // The directory of a name without slashes is ".", and the directory directly under a mount
    // keeps its slash, as "//5/a" gives "//5/". A root has an empty last name and no
    // trailing-slash flag.
    std::string directory, last;
    bool flag;
  } cases[] = {
      {"/a/b/", true, "/a", "b", true},
      {"/a/b/", false, "/a/b", "", false},
      {"/", true, "/", "", false},
      {"/file", true, "/", "file", false},
      {"/a//b", true, "/a", "b", false},
      {"name", true, ".", "name", false},
      {"a/b", true, "a", "b", false},
      {p + "/a", true, p + "/", "a", false},
      {p + "/a/b//", true, p + "/a", "b", true},
      {p, true, p, "", false},
      {p + "/", true, p + "/", "", false},
  };
  for (const Case& c : cases) {
    char* last = nullptr;
    // Starts as the opposite of the expected value, so a flag that is never written fails the
    // check.
    bool flag = !c.flag;
    std::string directory = take(IO_Wrapper::splitLastComponent(c.path.c_str(), &last, c.askFlag ? &flag : nullptr));
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(take(last), c.last) << c.path;
    if (c.askFlag) {
      EXPECT_EQ(flag, c.flag) << c.path;
    }
  }
  EXPECT_EQ(IO_Wrapper::splitLastComponent(nullptr, nullptr, nullptr), nullptr);
}

TEST(PathLayer, RootsAndDriveParts) {
  Mounted m;
  std::string p = m.name();
  EXPECT_TRUE(IO_Wrapper::isRootPath("/"));
  // Slashes with no number after them are no mount prefix, so this is the host's root. The empty
  // path further down names no root.
  EXPECT_TRUE(IO_Wrapper::isRootPath("//"));
  EXPECT_TRUE(IO_Wrapper::isRootPath(p.c_str()));
  EXPECT_TRUE(IO_Wrapper::isRootPath((p + "/").c_str()));
  EXPECT_FALSE(IO_Wrapper::isRootPath((p + "/a").c_str()));
  EXPECT_FALSE(IO_Wrapper::isRootPath(""));
  char* copy = nullptr;
  // The second argument receives a copy of the complete path, not just what follows the drive
  // part. The caller owns both strings.
  EXPECT_EQ(take(IO_Wrapper::getDrivePart((p + "/x").c_str(), &copy)), p);
  EXPECT_EQ(take(copy), p + "/x");
  // The drive of a mounted path is its support's first recorded path.
  EXPECT_EQ(take(IO_Wrapper::getDriveOfPath((p + "/x").c_str())), p);
}

TEST(PathLayer, SamePathThroughRelativeAbsoluteAndLinkedForms) {
  qvtest::TempDir dir;
  std::string file = dir.file("Image.bin");
  ASSERT_TRUE(qvtest::writeFile(file, "x", 1));
  // The link sits in the directory it points to, so alias/Image.bin is the same file reached by a
  // second route.
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("alias").c_str()), 0);
  // With a null buffer getcwd allocates the result, which is freed below. The working directory
  // belongs to the whole process, so it is put back before the first exit by skip.
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(IO_Wrapper::isSamePath("Image.bin", file.c_str()));
  // The directory has to exist for "sub/.." to name a real place on the host.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  EXPECT_TRUE(IO_Wrapper::isSamePath("./sub/../Image.bin", (dir.path() + "//Image.bin").c_str()));
  EXPECT_TRUE(IO_Wrapper::isSamePath((dir.file("alias") + "/Image.bin").c_str(), "Image.bin"));
  EXPECT_FALSE(IO_Wrapper::isSamePath("image.bin", "Image.bin"));  // the host compares case
  EXPECT_FALSE(IO_Wrapper::isSamePath(nullptr, "Image.bin"));
  ASSERT_EQ(chdir(before), 0);
  free(before);

  // A host path and a mount of the device that holds it name one file.
  std::string device = deviceOf(dir.path());
  if (device == "(null)") GTEST_SKIP() << "the temporary directory is on no listed device";
  // The case-insensitive capability is what lets the upper-case path below match; the same
  // difference between two host paths was refused above.
  Mounted m(IO_CAP_READ | IO_CAP_ON_DISK | IO_CAP_DISK_DRIVER | IO_CAP_CASE_INSENSITIVE);
  m.support->addPath(device.c_str(), true);
  std::string mountPoint = take(IO_Wrapper::getDrivePart(dir.path().c_str(), nullptr));
  std::string canonical = take(IO_Standard::canonicalHostPath(file.c_str()));
  // Cuts the mount point off the canonical path. With "/tmp" as mount point "/tmp/d/f" leaves
  // "/d/f", but with "/" it leaves "tmp/d/f", so the slash has to be put back.
  std::string rest = canonical.substr(mountPoint.size());
  if (rest[0] != '/') rest = "/" + rest;
  std::string upper = rest;
  // The cast is needed because toupper is undefined for negative values, which a plain char may
  // hold.
  for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
  EXPECT_TRUE(IO_Wrapper::isSamePath(file.c_str(), (m.name() + upper).c_str())) << m.name() + upper;
  EXPECT_FALSE(IO_Wrapper::isSamePath(file.c_str(), (m.name() + rest + "x").c_str()));
}

int changes = 0;
void countChange() { changes++; }

TEST(PathLayer, EveryHostAndSectorWriteCallsTheChangeCallback) {
  qvtest::TempDir dir;
  IO_Wrapper::setChangeCallback(countChange);
  // Cleared once the callback is set, so the counts below start from this test's own operations.
  changes = 0;
  IO_File* f = IO_Wrapper::openFile(dir.file("w").c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  // Exact counts are not part of the rule, so each step is compared with the count just before it.
  int afterOpen = changes;
  EXPECT_GE(afterOpen, 1);
  EXPECT_EQ(f->write("abc", 3), 3u);
  EXPECT_GT(changes, afterOpen);
  EXPECT_TRUE(IO_Wrapper::close(f));
  // close takes the pointer by reference and clears it, so the caller is not left with a dangling
  // file.
  EXPECT_EQ(f, nullptr);

  ScopedSupport support(FakeSupport::inMemory(8));
  ASSERT_TRUE(support.open());
  support->setWritableFlag(true);
  int beforeSector = changes;
  u8 sector[512] = {1};
  // Goes straight to the support without a path or a driver, so the callback has to be reached
  // from the sector write as well.
  EXPECT_TRUE(support->writeSectors(2, 1, sector, nullptr));
  EXPECT_GT(changes, beforeSector);
  int reads = changes;
  EXPECT_TRUE(support->readSectors(2, 1, sector, nullptr));
  EXPECT_EQ(changes, reads);
  // The callback is shared by the whole program; left in place, it would keep counting the writes
  // of later tests.
  IO_Wrapper::setChangeCallback(nullptr);
}

TEST(PathLayer, DriveExistsLeavesTheLastErrorAlone) {
  IO_File* none = nullptr;
  // Closing a null file sets a known error, IOWRAP_INVALID_ARGUMENT, which must survive the
  // question below.
  IO_Wrapper::close(none);
  bool removable = true;
  // Whatever the host's root is, the question does not change the error.
  IO_Wrapper::driveExists("/", &removable);
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_INVALID_ARGUMENT);
  Mounted m;
  // Building the mount may have changed the last error, so the known one is set again before the
  // second question.
  IO_Wrapper::close(none);
  EXPECT_TRUE(IO_Wrapper::driveExists((m.name() + "/x").c_str(), &removable));
  EXPECT_FALSE(removable);
  EXPECT_EQ(IO_Wrapper::lastErrorCode(), (u32)IOWRAP_INVALID_ARGUMENT);
}

}  // namespace
