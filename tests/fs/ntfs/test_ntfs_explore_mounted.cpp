// The NTFS explore driver on what only the ntfs-3g mount makes (a sparse file, compressed
// files, named streams, hard links, DOS names, a file whose data lies in extension
// records): the owner record, attribute type and name of clusters against ntfscluster -c
// and -s, and the paths of records against ntfsls and The Sleuth Kit's ffind.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/ntfs/ntfs_explore.h"
#include "fs/view_location.h"
#include "ntfs_read_fixture.h"
#include "support/driver_manager.h"

namespace {

struct DumpedRun {
  u64 vcn, lcn, length;  // lcn ~0 for a hole or a part another record maps
};

// One attribute as ntfsinfo -v dumps it.
struct Dumped {
  std::string type;  // "$DATA", ...
  u64 record = 0;    // the record that holds it
  unsigned flags = 0;
  std::vector<DumpedRun> runs;
};

std::vector<Dumped> attributesOf(const std::string& image, u64 record) {
  std::vector<Dumped> out;
  std::istringstream in(
      qvtest::run("ntfsinfo -v -i " + std::to_string(record) + " " + qvtest::quote(image) + " 2>/dev/null").output);
  static const std::regex head(R"(Dumping attribute (\$\w+) \(0x[0-9a-f]+\) from mft record (\d+))");
  std::string line;
  bool inRuns = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      out.push_back({m[1], std::stoull(m[2]), 0, {}});
      inRuns = false;
      continue;
    }
    if (out.empty()) continue;
    if (line.find("Attribute flags:") != std::string::npos) {
      out.back().flags = (unsigned)strtoul(line.c_str() + line.find("0x"), nullptr, 16);
    } else if (line.find("Runlist:") != std::string::npos) {
      inRuns = true;
    } else if (inRuns) {
      unsigned long long v, l, n;
      char hole[16];
      if (sscanf(line.c_str(), " 0x%llx 0x%llx 0x%llx", &v, &l, &n) == 3)
        out.back().runs.push_back({v, l, n});
      else if (sscanf(line.c_str(), " 0x%llx %15s 0x%llx", &v, hole, &n) == 3 && hole[0] == '<')  // a hole, or not mapped here
        out.back().runs.push_back({v, ~0ull, n});
      else
        inRuns = false;
    }
  }
  return out;
}

// What ntfscluster names as the user of a cluster or a sector: "Inode N /path/$TYPE(name)".
struct Owner {
  u64 record = ~0ull;
  std::string path, type, name;
};

Owner ownerOf(const std::string& image, const std::string& option, u64 value) {
  Owner o;
  std::string out =
      qvtest::run("ntfscluster -f " + option + " " + std::to_string(value) + " " + qvtest::quote(image) + " 2>&1")
          .output;
  static const std::regex line(R"(Inode (\d+) (.*)/(\$[A-Z_]+)(\((.*)\))?\n)");
  std::smatch m;
  if (std::regex_search(out, m, line)) {
    o.record = std::stoull(m[1]);
    o.path = m[2];
    o.type = m[3];
    o.name = m[5];
  }
  return o;
}

// Every name The Sleuth Kit gives a record.
std::set<std::string> namesOf(const std::string& image, u64 record) {
  std::set<std::string> names;
  std::istringstream in(
      qvtest::run("ffind -f ntfs -a " + qvtest::quote(image) + " " + std::to_string(record) + " 2>/dev/null").output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "//") == 0) line.erase(0, 1);  // a name in the root
    if (!line.empty()) names.insert(line);
  }
  return names;
}

u64 recordOf(const std::string& image, const std::string& dir, const std::string& name) {
  std::vector<ntfsfix::ListedEntry> entries;
  if (!ntfsfix::listDir(image, dir, &entries)) return 0;
  for (const ntfsfix::ListedEntry& e : entries)
    if (e.name == name) return e.inode;
  return 0;
}

const char* typeText(const std::string& type) {
  static const std::map<std::string, const char*> names = {
      {"$DATA", "data"}, {"$INDEX_ALLOCATION", "index allocation"}, {"$BITMAP", "bitmap"},
      {"$ATTRIBUTE_LIST", "attributes list"}};
  auto it = names.find(type);
  return it == names.end() ? "?" : it->second;
}

bool fuseWorks(const std::string& dir) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return false;
  std::string image = dir + "/probe.img";
  if (!ntfsfix::makeNtfs(image, 8)) return false;
  ntfsfix::FuseMount m(image, dir + "/probe");
  return m.ok() && m.unmount();
}

// The populated volume, made once per cluster size.
struct Volume {
  qvtest::TempDir tmp;
  std::string image;
  bool made = false;
};

Volume* volumeFor(unsigned cluster) {
  static std::map<unsigned, std::unique_ptr<Volume>> volumes;
  std::unique_ptr<Volume>& v = volumes[cluster];
  if (!v) {
    v.reset(new Volume);
    v->image = v->tmp.file("mounted.img");
    v->made = ntfsfix::buildReadImage(v->image, v->tmp.path(), cluster);
  }
  return v.get();
}

struct Explored {
  qvtest::ScopedSupport support;
  SupportConfiguration config;
  NTFS_Explore* driver = nullptr;
  u8 failed = 1;
  explicit Explored(const std::string& image) {
    support.reset(qvtest::FakeSupport::onFile(image, 512));
    if (!support || !support.open()) return;
    config.setDefaults(false);
    config.computeAutomatic(support.get(), true);
    driver = new NTFS_Explore(support.get(), &config, true, failed);
  }
  ~Explored() {
    if (driver) DriverManager::release(driver);
  }
  bool ok() const { return driver && !failed; }
};

std::string describe(NTFS_Explore* e, u64 sector, bool clusterMode, std::unique_ptr<ViewLocation>* location) {
  ViewLocation* l = nullptr;
  char* t = e->describeSector(sector, clusterMode ? 1 : 0, &l);
  std::string text = t ? t : "(null)";
  free(t);
  location->reset(l);
  return text;
}

std::string inode(NTFS_Explore* e, u64 record) {
  char* t = e->describeInode(record);
  std::string text = t ? t : "(null)";
  free(t);
  return text;
}

class NtfsMountedExplore : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    static qvtest::TempDir probeDir;
    static const bool fuse = fuseWorks(probeDir.path());
    if (!fuse) GTEST_SKIP() << "no FUSE mount of ntfs-3g here: the mounted fixtures cannot be made";
    volume = volumeFor(GetParam());
    ASSERT_TRUE(volume->made);
    image = volume->image;
  }
  qvtest::ScriptedUi ui;
  Volume* volume = nullptr;
  std::string image;
};

// For each file, every non-resident attribute of its records (base and extension ones):
// a cluster of a run, asked by sector and in cluster mode, names the record, the
// attribute's type and name and the file as ntfscluster does, with the attribute's view.
TEST_P(NtfsMountedExplore, ClustersOfEveryKindOfAttributeNameTheirOwners) {
  const u64 cluster = GetParam(), spc = cluster / 512;
  Explored e(image);
  ASSERT_TRUE(e.ok());
  struct Case {
    std::string dir, name;
    bool directory;
    const char* title;  // of the view of the data attribute
  };
  const std::vector<Case> cases = {
      {"/", "medium.bin", false, "Data attribute"},  // and its named stream "second"
      {"/", "sparse.bin", false, "Compressed attribute"},
      {"/comp", "text.txt", false, "Compressed attribute"},
      {"/comp", "holes.bin", false, "Compressed attribute"},
      {"/", "frag.bin", false, "Compressed attribute"},  // sparse, runs in extension records
      {"/", "hard.txt", false, nullptr},                 // resident: no cluster
      {"/docs", "many", true, nullptr},
  };
  std::set<std::string> seen;  // kinds of attribute met
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + "/" + c.name);
    u64 record = recordOf(image, c.dir, c.name);
    ASSERT_NE(record, 0u);
    std::string path = (c.dir == "/" ? "" : c.dir) + "/" + c.name;
    for (const Dumped& a : attributesOf(image, record)) {
      const DumpedRun* run = nullptr;
      for (const DumpedRun& r : a.runs)
        if (r.lcn != ~0ull && (run == nullptr || r.length > run->length)) run = &r;
      if (run == nullptr) continue;
      u64 lcn = run->lcn + run->length / 2, vcn = run->vcn + run->length / 2;
      Owner byCluster = ownerOf(image, "-c", lcn);
      u64 sector = lcn * spc + spc - 1;
      Owner bySector = ownerOf(image, "-s", sector);
      SCOPED_TRACE(a.type + " in record " + std::to_string(a.record) + " cluster " + std::to_string(lcn));
      ASSERT_EQ(byCluster.type, a.type);
      EXPECT_EQ(byCluster.path, path);
      EXPECT_EQ(bySector.record, byCluster.record);
      EXPECT_EQ(bySector.name, byCluster.name);
      std::string namePart = byCluster.name.empty() ? "without name" : "named \"" + byCluster.name + "\"";
      std::string used = "used by\ndata of \"" + std::string(typeText(a.type)) + "\" attribute " + namePart +
                         " of MFT " + std::to_string(record) + "\nthat corresponds to " +
                         (c.directory ? "a directory" : "a file") + " named:\n" + path;
      std::unique_ptr<ViewLocation> at;
      EXPECT_EQ(describe(e.driver, sector, false, &at), "It is in cluster " + std::to_string(lcn) + " " + used);
      ASSERT_TRUE(at);
      EXPECT_EQ(at->getElementToReach(), vcn * cluster + (spc - 1) * 512);
      EXPECT_EQ(at->firstSector(512) / spc, a.runs[0].lcn == ~0ull ? at->firstSector(512) / spc : a.runs[0].lcn);
      std::string title = a.type == "$INDEX_ALLOCATION" ? "Directory index allocation attribute"
                          : a.type == "$BITMAP"         ? "Bitmap attribute"
                          : a.type == "$ATTRIBUTE_LIST" ? "Attributes list attribute"
                          : c.title                     ? c.title
                                                        : at->getTitle();
      EXPECT_EQ(at->getTitle(), title);
      EXPECT_EQ(describe(e.driver, lcn * spc, true, &at), "It is " + used);
      seen.insert(a.type + (byCluster.name.empty() ? "" : "(" + byCluster.name + ")") +
                  (a.record != record ? " in an extension record" : ""));
    }
  }
  EXPECT_TRUE(seen.count("$DATA(second)")) << "a named stream was described";
  EXPECT_TRUE(seen.count("$INDEX_ALLOCATION($I30)"));
  EXPECT_TRUE(seen.count("$DATA in an extension record")) << "frag.bin's data lies in extension records";
}

// The paths of records: a hard link gives one of its names, a long name with its DOS alias
// the long one, a name that is both Win32 and DOS itself; extension records name their base
// file; mftRecordPath climbs to the root through every parent.
TEST_P(NtfsMountedExplore, RecordPathsMatchWhatFfindAndNtfslsName) {
  Explored e(image);
  ASSERT_TRUE(e.ok());
  const u64 limit = e.driver->nbMftRecords();
  struct Case {
    std::string dir, name, expected;  // expected empty: any of ffind's names
  };
  const std::vector<Case> cases = {
      {"/", "hard.txt", ""},
      {"/", "LongFileName.text", "/LongFileName.text"},
      {"/", "Readme.txt", "/Readme.txt"},
      {"/docs", "\xC3\xA9t\xC3\xA9.txt", "/docs/\xC3\xA9t\xC3\xA9.txt"},
      {"/docs/many", "file_123_with_a_longer_name.txt", "/docs/many/file_123_with_a_longer_name.txt"},
      {"/comp", "text.txt", "/comp/text.txt"},
      {"/posix", "AB", "/posix/AB"},
      {"/", "frag.bin", "/frag.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + "/" + c.name);
    u64 record = recordOf(image, c.dir, c.name);
    ASSERT_NE(record, 0u);
    std::set<std::string> names = namesOf(image, record);
    ASSERT_FALSE(names.empty());
    if (!c.expected.empty()) {
      EXPECT_TRUE(names.count(c.expected)) << "the oracle agrees on the fixture";
    }
    u64 reached = record;
    const char* type = nullptr;
    bool incomplete = true;
    char* p = e.driver->mftRecordPath(limit, &reached, &type, &incomplete);
    ASSERT_NE(p, nullptr);
    std::string got = std::string("/") + ntfsfix::escapedToUtf8(p);
    free(p);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(reached, 5u);
    EXPECT_STREQ(type, "a file");
    if (c.expected.empty()) {
      EXPECT_TRUE(names.count(got)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    std::string text = inode(e.driver, record);
    EXPECT_EQ(ntfsfix::escapedToUtf8(text.c_str()), "It corresponds to a file named:\n" + got);
  }
  // The hard link's two names both lead to its record.
  u64 hard = recordOf(image, "/", "hard.txt");
  EXPECT_EQ(recordOf(image, "/docs", "with space.txt"), hard);
  EXPECT_EQ(namesOf(image, hard), (std::set<std::string>{"/hard.txt", "/docs/with space.txt"}));

  // frag.bin's extension records name the base file.
  u64 frag = recordOf(image, "/", "frag.bin");
  std::set<u64> extensions;
  for (const Dumped& a : attributesOf(image, frag))
    if (a.record != frag) extensions.insert(a.record);
  ASSERT_FALSE(extensions.empty());
  for (u64 x : extensions) EXPECT_EQ(inode(e.driver, x), "It corresponds to a file named:\n/frag.bin") << x;

  u64 docs = recordOf(image, "/", "docs");
  u64 reached = recordOf(image, "/docs", "many");
  const char* type = nullptr;
  bool incomplete = true;
  char* p = e.driver->mftRecordPath(limit, &reached, &type, &incomplete);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "docs/many");
  free(p);
  EXPECT_STREQ(type, "a directory");
  // A limit at the parent's number keeps the climb out of it: no name is accepted.
  reached = recordOf(image, "/docs", "many");
  ASSERT_LT(docs, reached);
  p = e.driver->mftRecordPath(docs, &reached, &type, &incomplete);
  EXPECT_EQ(p, nullptr);
  free(p);
  EXPECT_TRUE(incomplete);
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsMountedExplore, ::testing::Values(512u, 4096u));

}  // namespace
