// Configured block devices from fixture blkid caches, fstab files and automounter maps,
// and the check of a "device=" option value.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interfaces/options_interfaces.h"
#include "common/string_list.h"
#include "common/tools.h"
#include "foundation/stringarray.h"
#include "platform/configured_devices.h"

using qvtest::run;
using qvtest::toVector;

namespace {

// Goes on behind the inserted text, so a replacement that itself contains `from` is not expanded
// again. `from` must not be empty: an empty string is found at every position and the loop would
// not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Regular files stand for the devices: their device number is 0, which the cache entries
// give as DEVNO="0"; a stale entry gives another number.
class ConfiguredDevices : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  // The folder's path with symbolic links resolved. Expected names are built from it, so they
  // match canonical device paths even when the temporary folder is reached through a link.
  std::string T;
  // Holds bare pointers: each string whose c_str() is stored here must live until the last read()
  // that uses it.
  T_ConfiguredDeviceSources sources;
  // Every source starts unset, so a test reads just the fixtures it names and not the
  // configuration of the machine it runs on.
  void SetUp() override {
    char* real = realpath(dir.path().c_str(), nullptr);
    T = real;
    free(real);
    for (int i = 1; i <= 15; i++) touch("dev" + std::to_string(i));
    // fstab names link8 while the tests expect dev8, which shows that links are resolved.
    ASSERT_EQ(0, symlink((T + "/dev8").c_str(), (T + "/link8").c_str()));
    sources.blkidFile = nullptr;
    sources.blkidConf = nullptr;
    sources.defaultCaches[0] = nullptr;
    sources.defaultCaches[1] = nullptr;
    sources.fstab = nullptr;
    sources.autoMasters[0] = nullptr;
    sources.autoMasters[1] = nullptr;
    sources.fuseDevice = nullptr;
    sources.scanRoot = "";
  }
  void touch(const std::string& name) { run("touch " + qvtest::quote(T + "/" + name)); }
  // Writes a fixture file; "T" in the text stands for the folder.
  std::string put(const std::string& name, const std::string& text) {
    // Only a T directly before a slash is replaced, so words such as TYPE and TIME in the cache
    // entries stay whole.
    std::string body = replaceAll(text, "T/", T + "/");
    std::string path = T + "/" + name;
    qvtest::writeFile(path, body.data(), body.size());
    return path;
  }
  std::vector<std::string> read() {
    StringArray list;
    // The list goes in with an entry already there; no expected result contains it, so the reader
    // has to empty the list first.
    list.add("left over");
    readConfiguredBlockDevices(sources, list);
    return toVector(list);
  }
  std::vector<std::string> devices(std::initializer_list<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back(T + "/dev" + std::to_string(n));
    return out;
  }
  // Members rather than locals of writeStandardFiles, because sources keeps pointers into them
  // after it returns.
  std::string cache, fstab, masterMap;
  void writeStandardFiles() {
    // dev2 is the stale entry: its DEVNO is 0x801 but the file's number is 0, so neither its label
    // nor its UUID may resolve. The others vary the form: a carriage return at the line end, a tab
    // after the tag name, upper-case and lower-case names, an escaped quote, a value without
    // quotes and an attribute without a value.
    cache = put("blkid.tab",
                "<device DEVNO=\"0\" TIME=\"1.2\" LABEL=\"My Disk\" UUID=\"u-1\" "
                "TYPE=\"ext4\">T/dev1</device>\n"
                "<device DEVNO=\"0x801\" LABEL=\"stale\" UUID=\"u-stale\">T/dev2</device>\n"
                "<device DEVNO=\"0\" LABEL=\"twin\" UUID=\"u-3\">T/dev3</device>\r\n"
                "<device\tDEVNO=\"0\" LABEL=\"twin\" UUID=\"u-4\">T/dev4</device>\n"
                "<DEVICE devno=\"0\" label=\"quo\\\"ted\" uuid=u-5 BARE>T/dev5</DEVICE>\n");
    // "\040" is fstab's escape for a space, so the first line finds "My Disk", dev1. LABEL=twin
    // fits both dev3 and dev4 and yields neither; their UUIDs do. The dev6 lines are dropped for
    // the mount point "none", the type swap and the option xx in turn. The missing file and
    // PARTUUID=abc add nothing either.
    fstab = put("fstab",
                "# comment\n"
                "LABEL=My\\040Disk /mnt/a ext4 defaults 0 0\n"
                "UUID=u-stale /mnt/b ext4 defaults 0 0\n"
                "LABEL=stale /mnt/b2 ext4 defaults 0 0\n"
                "LABEL=twin /mnt/c ext4 defaults 0 0\n"
                "UUID=u-3 /mnt/d ext4 defaults 0 0\n"
                "UUID=u-4 /mnt/e ext4 defaults 0 0\n"
                "LABEL=quo\"ted /mnt/q ext4 defaults 0 0\n"
                "T/dev6 none swap sw 0 0\n"
                "T/dev6 /swapfile swap defaults 0 0\n"
                "T/dev6 /mnt/x ext4 xx 0 0\n"
                "T/dev7 /mnt/g ext4 ro 0 0\n"
                "T/dev7 /mnt/h ext4 ro 0 0\n"
                "T/missing /mnt/i ext4 defaults 0 0\n"
                "PARTUUID=abc /mnt/j ext4 defaults 0 0\n"
                "T/link8 /mnt/k ext4 defaults 0 0\n");
    // Contributes dev9, dev10 through the continued line, and dev11 and dev12 from one entry with
    // two mounts. The host export, the names with $VAR or &, and the "://" location give no
    // device. dev7 is already listed from fstab.
    put("auto.misc",
        "# a map\n"
        "data -fstype=ext4 :T/dev9\n"
        "net host:/export\n"
        "var -fstype=ext4 :/dev/$VAR\n"
        "amp :/dev/&\n"
        "both -ro :T/dev7\n"
        "cont -fstype=ext4 \\\n"
        "    :T/dev10\n"
        "multi /a :T/dev11 /b -ro :T/dev12\n"
        "url ://server/x\n");
    put("auto.sun", "k :T/dev13\n");
    put("auto.exec", "#!/bin/sh\necho :T/dev14\n");
    // The execute bit makes this map a program. Its text names dev14, which must not turn up in
    // the result.
    chmod((T + "/auto.exec").c_str(), 0755);
    put("auto.direct", "/d/x :T/dev15\n");
    // Reaches the maps by a "file:" prefix, by "file,sun:" and by a bare path. The include line,
    // -hosts, the map name without a path and the line without a map add nothing, and /again names
    // a map already read, so its devices do not repeat.
    masterMap = put("auto.master",
                    "# master\n"
                    "+auto.master\n"
                    "/misc file:T/auto.misc --timeout=60\n"
                    "/sun file,sun:T/auto.sun\n"
                    "/exec T/auto.exec\n"
                    "/direct\tT/auto.direct\n"
                    "/net -hosts\n"
                    "/nis auto.nis\n"
                    "/lonely\n"
                    "/again file:T/auto.misc\n");
    sources.blkidFile = cache.c_str();
    sources.fstab = fstab.c_str();
    // The first candidate does not exist, so the maps are found only if the second one is tried.
    sources.autoMasters[0] = "/no/such/master";
    sources.autoMasters[1] = masterMap.c_str();
  }
};

// fstab gives 1, 3, 4, 5, 7, 7, 8; auto.misc adds 9 to 12, auto.sun 13 and auto.direct 15.
TEST_F(ConfiguredDevices, CacheFstabAndMapsTogether) {
  writeStandardFiles();
  // fstab in its order (a device named twice there is listed twice), then the maps in
  // the order the master map names them (a device already listed is not repeated).
  EXPECT_EQ(devices({1, 3, 4, 5, 7, 7, 8, 9, 10, 11, 12, 13, 15}), read());
}

TEST_F(ConfiguredDevices, NamedCacheThatIsMissingDisablesLabelsAndDefaults) {
  writeStandardFiles();
  std::string missing = T + "/no-cache";
  sources.blkidFile = missing.c_str();
  sources.defaultCaches[0] = cache.c_str();  // not tried when a name is given
  sources.autoMasters[1] = nullptr;
  // dev1, dev3, dev4 and dev5 are known only by label or UUID and vanish with the cache; dev7 and
  // dev8 are named by path and stay.
  EXPECT_EQ(devices({7, 7, 8}), read());
}

TEST_F(ConfiguredDevices, CacheNameFromTheConfigurationAndDefaultCaches) {
  writeStandardFiles();
  sources.autoMasters[1] = nullptr;
  // Gives "My Disk" to dev2 instead of dev1, so the result tells which cache was read. The entry
  // has no DEVNO and still counts.
  std::string other = put("other.tab", "<device LABEL=\"My Disk\">T/dev2</device>\n");
  // The second line replaces the first, with the blanks around name and value ignored. The
  // lower-case last line would lead back to dev1 if it were accepted.
  std::string conf = put("blkid.conf",
                         "EVALUATE=udev\n"
                         "CACHE_FILE=T/no-such-cache\n"
                         " \tCACHE_FILE=  T/other.tab \t\n"
                         "cache_file=T/blkid.tab\n");
  // writeStandardFiles has set a cache name, and a given name comes before the configuration file.
  sources.blkidFile = nullptr;
  sources.blkidConf = conf.c_str();
  sources.defaultCaches[0] = cache.c_str();
  // The last CACHE_FILE= line wins (names are case-sensitive): only dev2 has a label.
  EXPECT_EQ(devices({2, 7, 7, 8}), read());

  // An empty value clears the name: the default caches are read, the first readable one.
  std::string cleared = put("cleared.conf", "CACHE_FILE=T/other.tab\nCACHE_FILE=\n");
  sources.blkidConf = cleared.c_str();
  sources.defaultCaches[0] = "/no/such/cache";
  sources.defaultCaches[1] = cache.c_str();
  EXPECT_EQ(devices({1, 3, 4, 5, 7, 7, 8}), read());
}

TEST_F(ConfiguredDevices, DamagedCachesAreReadAsFarAsTheyMakeSense) {
  // One line for each label used below, so every entry that survives the damage shows up as its
  // device.
  fstab = put("fstab", "LABEL=a /m ext4 defaults 0 0\nLABEL=b /n ext4 defaults 0 0\n");
  sources.fstab = fstab.c_str();
  const char* damaged[] = {
      "<device ",
      "<device DEVNO=",
      "<device LABEL=\"a",
      "<device LABEL=\"a\\",
      "<device LABEL=a",
      "<device LABEL=\"a\">T/dev1",
      "<device DEVNO=\"12x\" LABEL=\"a\">T/dev1</device>",
      "<device DEVNO=\"0x\" LABEL=\"a\">T/dev1</device>",
      "<device LABEL=\"a\"></device>",
      "<device LABEL=\"a\">T/dev1</device><device LABEL=\"b\" DEVNO=\"0",
      "<device =x LABEL=\"a\">T/dev1</device><device LABEL=\"b\">T/dev2</device>",
  };
  // Matches damaged by index. The first nine are cut short, have a DEVNO that is no number ("12x",
  // "0x") or name no device, and give nothing. In the tenth the complete first entry survives the
  // cut second one; in the last the attribute without a name is skipped and LABEL still counts.
  std::vector<std::vector<std::string>> expected = {
      {}, {}, {}, {}, {}, {}, {}, {}, {}, devices({1}), devices({1, 2})};
  for (size_t i = 0; i < sizeof damaged / sizeof *damaged; i++) {
    std::string path = put("damaged.tab", damaged[i]);
    sources.blkidFile = path.c_str();
    EXPECT_EQ(expected[i], read()) << damaged[i];
  }
}

TEST_F(ConfiguredDevices, FusePresenceRemovesWhatCannotBeOpened) {
  writeStandardFiles();
  sources.autoMasters[1] = nullptr;
  // An empty folder as the scan root keeps the machine's own devices out of the result.
  qvtest::TempDir emptyRoot;
  sources.scanRoot = emptyRoot.path().c_str();
  // The path exists but is a regular file, which does not count as FUSE being present: the list
  // stays as without it.
  std::string plain = put("not-a-char-device", "");
  sources.fuseDevice = plain.c_str();
  EXPECT_EQ(devices({1, 3, 4, 5, 7, 7, 8}), read());
  // A character device there: the partition scan runs, and files answer no geometry.
  sources.fuseDevice = "/dev/null";
  EXPECT_EQ(std::vector<std::string>(), read());
}

TEST_F(ConfiguredDevices, ProcessListIsBuiltOnceAndEmptied) {
  // An earlier test in the same process may have built the list already.
  emptyConfiguredBlockDevices();
  i32 count = configuredBlockDevices();
  // This list comes from the machine's real configuration, so only its consistency can be checked,
  // not its contents.
  EXPECT_GE(count, 0);
  EXPECT_EQ(count, configuredBlockDevices());
  // Valid indexes run from 0 to count - 1; the first one past the end answers null.
  EXPECT_EQ(nullptr, configuredBlockDevice((u32)count));
  for (i32 i = 0; i < count; i++) EXPECT_NE(nullptr, configuredBlockDevice((u32)i));
  emptyConfiguredBlockDevices();
}

// An options object whose end of the program shows what it was given.
class HintOptions : public Options {
 public:
  // Makes this object the one that the option check reports a refused value to, so it must exist
  // before the call.
  HintOptions() { programOptions = this; }
  // Must not return. The message goes to standard error, where EXPECT_EXIT matches it, and status
  // 7 tells this end from another failure; _exit skips the exit handlers of the forked test
  // process.
  [[noreturn]] void exitWithHint(char* message) override {
    fprintf(stderr, "HINT[%s]\n", message);
    fflush(stderr);
    _exit(7);
  }
};

TEST(BlockDeviceOption, AcceptsBlockDevicesByTheirCanonicalPath) {
  struct stat st;
  if (stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no /dev/loop0";
  qvtest::TempDir dir;
  // The option gets the link and must return the device behind it.
  ASSERT_EQ(0, symlink("/dev/loop0", dir.file("disk").c_str()));
  char* path = parseBlockDeviceOption("device", dir.file("disk").c_str(), true);
  EXPECT_STREQ("/dev/loop0", path);
  // The returned path is allocated and belongs to the caller.
  free(path);
  // With false as the last argument a refused value gives null instead of ending the program: here
  // a character device, then a path that does not exist.
  EXPECT_EQ(nullptr, parseBlockDeviceOption("device", "/dev/null", false));
  EXPECT_EQ(nullptr, parseBlockDeviceOption("device", "/no/such", false));
  HintOptions options;
  // Runs in a child process, so the _exit in exitWithHint does not end the test program. The
  // brackets and the dot are escaped because the text is a regular expression.
  EXPECT_EXIT(parseBlockDeviceOption("device", "/dev/null", true),
              ::testing::ExitedWithCode(7),
              "HINT\\[Value \"/dev/null\" is not allowed for option device\n"
              "\\(value shall be path to a block device\\)\\.\\]");
}

}  // namespace
