// Mount-table readers and canonical paths, on fixture tables and on the live system
// (checked against findmnt and realpath).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "common/tools.h"
#include "foundation/stringarray.h"
#include "platform/mounts.h"

using qvtest::quote;
using qvtest::run;
using qvtest::toVector;

namespace {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string canonical(const char* path) {
  char* c = canonicalPath(path);
  std::string s = c ? c : "(null)";
  free(c);
  return s;
}

// Points the readers at a fixture table for the life of the object.
struct FixtureTable {
  std::string path;
  explicit FixtureTable(const std::string& file) : path(file) {
    mountTableOverride = path.c_str();
  }
  ~FixtureTable() { mountTableOverride = nullptr; }
};

class MountTable : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  std::string root;  // canonical form of the temporary folder
  void SetUp() override {
    root = canonical(dir.path().c_str());
    run("mkdir -p " + quote(root + "/mp/sub") + " " + quote(root + "/real"));
    run("touch " + quote(root + "/real/disk"));
    ASSERT_EQ(0, symlink((root + "/real/disk").c_str(), (root + "/by-label").c_str()));
    std::ostringstream table;
    table << "/dev/qv-a1 " << root << "/mp ext4 rw 0 0\n"
          << "proc /proc proc rw 0 0\n"
          << "/dev/qv-b1 " << root << "/mp/sub/ ext4 rw 0 0\n"
          << "server:/export " << root << "/net nfs rw 0 0\n"
          << "/dev/qv-c1 none swap sw 0 0\n"
          << "/dev/qv-d1 " << root << "/ign ignore rw 0 0\n"
          << root << "/by-label " << root << "/linked ext4 rw 0 0\n"
          << "/dev/qv-a1 " << root << "/again ext4 rw 0 0\n"
          << "UUID=1234 " << root << "/uuid ext4 rw 0 0\n"
          << "/dev/qv-e1/ " << root << "/mp/ vfat rw 0 0\n";
    std::string text = table.str();
    qvtest::writeFile(dir.file("mtab"), text.data(), text.size());
  }
};

TEST_F(MountTable, MountedDevicesAreCanonicalAndSkipPseudoEntries) {
  FixtureTable table(dir.file("mtab"));
  std::vector<std::string> expected = {"/dev/qv-a1", "/dev/qv-b1", root + "/real/disk",
                                       "/dev/qv-a1", "/dev/qv-e1"};
  EXPECT_EQ(expected, toVector(mountedDevices()));
}

TEST_F(MountTable, MountPointsAreUniqueAndHoldTheRoot) {
  FixtureTable table(dir.file("mtab"));
  std::vector<std::string> expected = {"/",           root + "/mp",     root + "/mp/sub",
                                       root + "/net", root + "/linked", root + "/again",
                                       root + "/uuid"};
  EXPECT_EQ(expected, toVector(mountPoints()));
}

TEST_F(MountTable, DeviceOfAPathTakesTheLongestMountPoint) {
  FixtureTable table(dir.file("mtab"));
  struct {
    std::string path;
    std::string device;  // empty: no device
  } cases[] = {
      {root + "/mp/sub/file", "/dev/qv-b1"},
      {root + "/mp/sub", "/dev/qv-b1"},
      // the later, equally long entry does not replace the first
      {root + "/mp/other", "/dev/qv-a1"},
      {root + "/linked/x", root + "/real/disk"},
      {root + "/again", "/dev/qv-a1"},
      {root + "/ign/x", ""},   // ignored entries hold nothing, and "/" is not listed
      {root + "/net/x", ""},   // a network source is no device here
      {root + "/uuid/x", ""},  // nor a name that is not a path
  };
  for (auto& c : cases) {
    char* device = mountedDeviceOf(c.path.c_str());
    EXPECT_EQ(c.device, device ? device : "") << c.path;
    free(device);
  }
  EXPECT_EQ(nullptr, mountedDeviceOf(nullptr));
}

TEST_F(MountTable, MissingTableGivesEmptyAnswers) {
  FixtureTable table(dir.file("no-such-table"));
  EXPECT_EQ(0u, mountedDevices().getCount());
  EXPECT_EQ(std::vector<std::string>({"/"}), toVector(mountPoints()));
  EXPECT_EQ(nullptr, mountedDeviceOf("/"));
}

TEST(MountMatch, PrefixRules) {
  struct {
    const char* path;
    const char* mountPoint;
    const char* bestBefore;
    bool matches;
  } cases[] = {
      {"/mnt/a", "/mnt", nullptr, true},   {"/mnta", "/mnt", nullptr, false},
      {"/mnt", "/mnt", nullptr, true},     {"/anything", "/", nullptr, true},
      {"/mnt/a", "/mnt/", nullptr, true},  {"/mnt/a", "/mnt", "/", true},
      {"/mnt/a", "/", "/mnt", false},      {"/mnt/a", "/mnt", "/mnt", false},
      {nullptr, "/", nullptr, false},      {"/a", "", nullptr, false},
      {"/a", nullptr, nullptr, false},
  };
  for (auto& c : cases) {
    char* best = c.bestBefore ? strdup(c.bestBefore) : nullptr;
    EXPECT_EQ(c.matches, matchMountPoint(c.path, c.mountPoint, &best))
        << (c.path ? c.path : "null") << " in " << (c.mountPoint ? c.mountPoint : "null");
    if (c.matches) {
      EXPECT_STREQ(c.mountPoint, best);
    }
    free(best);
  }
}

TEST(CanonicalPath, AgreesWithRealpath) {
  QV_SKIP_UNLESS_TOOL("realpath");
  qvtest::TempDir dir;
  run("mkdir -p " + quote(dir.file("d/e")));
  ASSERT_EQ(0, symlink("d", dir.file("link").c_str()));
  // Existing paths, and paths whose last component is missing, as realpath -m gives them.
  for (const std::string& p : {dir.file("link/e"), dir.file("link/../d/./e/"),
                               dir.file("link/missing"), dir.file("link/e/missing/")}) {
    std::string expected = firstLine(run("realpath -m " + quote(p)).output);
    if (p.back() == '/' && p.find("missing") != std::string::npos) expected += "/";
    EXPECT_EQ(expected, canonical(p.c_str())) << p;
  }
  // Only one level is resolved: with its folder missing too the path comes back as given.
  std::string deep = dir.file("link/none/missing");
  EXPECT_EQ(deep, canonical(deep.c_str()));
  EXPECT_EQ("/no-such-thing", canonical("/no-such-thing"));
  EXPECT_EQ("plain-name", canonical("plain-name"));
  EXPECT_EQ("(null)", canonical(nullptr));
}

TEST(LiveMounts, ReadersAgreeWithFindmnt) {
  QV_SKIP_UNLESS_TOOL("findmnt");
  // Other test programs mount and unmount while this one runs: a point counts when findmnt
  // lists it just before or just after the reader, and a read that met such a change is
  // made again.
  auto findmnt = [](std::set<std::string>* targets) {
    std::istringstream lines(run("findmnt -rn -o TARGET").output);
    for (std::string line; std::getline(lines, line);) targets->insert(line);
  };
  std::vector<std::string> unknown;
  for (int attempt = 0; attempt < 5; attempt++) {
    std::set<std::string> targets;
    findmnt(&targets);
    StringArray points = mountPoints();
    findmnt(&targets);
    ASSERT_GT(points.getCount(), 0u);
    EXPECT_STREQ("/", points[0]);
    unknown.clear();
    for (const std::string& p : toVector(points))
      if (!targets.count(p)) unknown.push_back(p);
    if (unknown.empty()) break;
  }
  for (const std::string& p : unknown) ADD_FAILURE() << "not a mount point: " << p;

  std::string source = firstLine(run("findmnt -n -o SOURCE -T /").output);
  char* device = mountedDeviceOf("/");
  if (!source.empty() && source[0] == '/')
    EXPECT_EQ(firstLine(run("realpath " + quote(source)).output), device ? device : "");
  else
    EXPECT_EQ(nullptr, device);
  free(device);
}

}  // namespace
