// The NTFS explore driver on images made by mkntfs and filled by ntfscp: the number of MFT
// records and the views of MFT records (against the $MFT runlist ntfsinfo gives and the
// record numbers in the image's bytes), the views of a record's content, and read-only
// after the first flush.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/ntfs/ntfs_explore.h"
#include "fs/view_location.h"
#include "ntfs_fixtures.h"
#include "support/driver_manager.h"

namespace {

// Explored opens an image the way the tests below need it: a support with 512-byte sectors over
// the image file, a configuration computed from it, then the driver built on both. If the support
// cannot be opened the constructor returns early, the driver stays null and ok() is false, so a
// test must check ok() before it touches the driver. Support and configuration are members because
// the driver is given pointers to both and must not outlive them.
struct Explored {
  qvtest::ScopedSupport support;
  SupportConfiguration config;
  NTFS_Explore* driver = nullptr;
  // Starts as failed, so ok() holds only after the driver's constructor has cleared it.
  u8 failed = 1;
  Explored(const std::string& image, bool readOnly = true) {
    support.reset(qvtest::FakeSupport::onFile(image, 512));
    if (!support || !support.open()) return;
    config.setDefaults(false);
    config.computeAutomatic(support.get(), readOnly);
    driver = new NTFS_Explore(support.get(), &config, readOnly, failed);
  }
  ~Explored() {
    // The body of a destructor runs before the members are destroyed, so the driver goes while its
    // support and configuration still exist.
    if (driver) DriverManager::release(driver);
  }
  bool ok() const { return driver && !failed; }
};

// All three are counted in clusters: vcn is the place in the attribute, lcn the place on the
// volume. A run {4, 300, 8} puts clusters 4 to 11 of the attribute at 300 to 307.
struct Run {
  u64 vcn, lcn, length;
};

// The first $DATA attribute ntfsinfo -v dumps for a record: its runlist and initialized size.
struct DataDump {
  std::vector<Run> runs;
  u64 initialized = 0;
};

// Reads the dump line by line with two states: inside the $DATA attribute, and inside its runlist.
// A resident value or a failed command leaves runs empty, so callers assert on that before they
// use runs[0].
DataDump dataOf(const std::string& image, const std::string& what) {
  DataDump d;
  std::istringstream in(qvtest::run("ntfsinfo -v " + what + " " + qvtest::quote(image) + " 2>/dev/null").output);
  std::string line;
  bool inData = false, inRuns = false;
  while (std::getline(in, line)) {
    if (line.find("Dumping attribute") != std::string::npos) {
      // The next attribute's heading ends the first $DATA, so a later one, such as a named stream,
      // cannot add its runs.
      if (inData) break;
      inData = line.find("$DATA (0x80)") != std::string::npos;
      continue;
    }
    if (!inData) continue;
    unsigned long long a, b, c;
    if (line.find("Initialized size:") != std::string::npos)
      d.initialized = strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    if (line.find("Runlist:") != std::string::npos) {
      inRuns = true;
      continue;
    }
    // The first line that is not three hexadecimal numbers ends the list. A hole has no number as
    // its LCN, so it would end the list too; the files dumped here are written in full.
    if (inRuns && sscanf(line.c_str(), " 0x%llx 0x%llx 0x%llx", &a, &b, &c) == 3)
      d.runs.push_back({a, b, c});
    else
      inRuns = false;
  }
  return d;
}

// With runs {0, 100, 4} and {4, 300, 8}, VCN 6 lies in the second and gives 300 + (6 - 4) = 302. A
// VCN that no run covers gives ~0, which no real cluster number equals.
u64 lcnOf(const std::vector<Run>& runs, u64 vcn) {
  for (const Run& r : runs)
    if (vcn >= r.vcn && vcn < r.vcn + r.length) return r.lcn + (vcn - r.vcn);
  return ~0ull;
}

// Reads from the image file itself, past the driver, the sectors the view lists for count
// elements. The result is shorter, or empty, when the file cannot be opened or a read fails, so
// callers check its size before they look inside. The sector list belongs to this function, which
// deletes it.
std::vector<unsigned char> bytesOf(const std::string& image, const ViewLocation& at, u64 count) {
  std::vector<unsigned char> out;
  BasicArray<u64>* sectors = at.sectorList(count, 512);
  FILE* f = fopen(image.c_str(), "rb");
  unsigned char sector[512];
  for (size_t i = 0; f && i < sectors->getCount(); i++) {
    if (fseeko(f, (off_t)((*sectors)[i] * 512), SEEK_SET) != 0 || fread(sector, 1, 512, f) != 512) break;
    out.insert(out.end(), sector, sector + 512);
  }
  if (f) fclose(f);
  delete sectors;
  return out;
}

// The parameter is the cluster size in bytes. Each test gets its own fixture object and so a
// freshly made image, which lets some tests write to it without disturbing the others.
class NtfsExplore : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    image = tmp.file("ntfs.img");
    ASSERT_TRUE(ntfsfix::makeNtfs(image, 64, GetParam()));
    content = ntfsfix::pattern(100000, 3);
    ASSERT_TRUE(ntfsfix::putFile(image, "/big.bin", content, tmp.path()));
    // 40 bytes are few enough to stay resident in the record, while the 100000 of big.bin need
    // clusters of their own. The content views are tested on both.
    ASSERT_TRUE(ntfsfix::putFile(image, "/tiny.txt", ntfsfix::pattern(40, 4), tmp.path()));
  }
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
  std::string image;
  std::vector<unsigned char> content;
};

TEST_P(NtfsExplore, RecordViewsLieWhereTheMftRunlistPutsTheRecords) {
  DataDump mft = dataOf(image, "-i 0");
  ASSERT_FALSE(mft.runs.empty());
  Explored e(image);
  ASSERT_TRUE(e.ok()) << std::hex << e.driver->getError();
  u64 records = e.driver->nbMftRecords();
  // A record takes 1024 bytes here, and the count follows the initialized size of $MFT, not its
  // allocated clusters.
  EXPECT_EQ(records, mft.initialized / 1024);
  // big.bin's record, as ntfsinfo names it.
  std::string file = qvtest::run("ntfsinfo -v -F /big.bin " + qvtest::quote(image) + " 2>/dev/null").output;
  size_t from = file.find("from mft record ");
  ASSERT_NE(from, std::string::npos);
  // 16 is the length of the text searched for, so the parse starts at the first digit.
  u64 big = strtoull(file.c_str() + from + 16, nullptr, 10);
  ASSERT_LT(big, records);
  const u64 cluster = GetParam(), spc = cluster / 512;
  for (u64 n : {(u64)0, (u64)5, (u64)11, big}) {
    std::unique_ptr<ViewLocation> at(makeNtfsMftRecordLocation(e.driver, &e.config, n));
    ASSERT_TRUE(at) << n;
    EXPECT_EQ(at->getTitle(), "MFT " + std::to_string(n));
    EXPECT_EQ(at->getBlockSize(), cluster);
    // Numbered from the first record of the cluster that holds the record's start.
    u64 first = n * 1024 / cluster * cluster / 1024;
    // With 4096-byte clusters record 5 starts at byte 5120, in cluster 1, whose first record is 4,
    // so the record is 1024 bytes into the view. With 512-byte clusters a record starts on a
    // cluster boundary: first is n and the offset is 0.
    EXPECT_EQ(at->getFirstElementNumber(), first);
    EXPECT_EQ(at->getElementToReach(), (n - first) * 1024);
    EXPECT_EQ(at->firstSector(512), lcnOf(mft.runs, n * 1024 / cluster) * spc) << n;
    EXPECT_EQ(at->nbSectors(512) * 512, cluster > 1024 ? cluster : 1024);
    // 64 is more than the view holds; the size check that follows shows that the list stops at the
    // end of the view.
    std::vector<unsigned char> bytes = bytesOf(image, *at, 64);
    ASSERT_EQ(bytes.size(), cluster > 1024 ? cluster : 1024);
    const unsigned char* record = bytes.data() + at->getElementToReach();
    EXPECT_EQ(memcmp(record, "FILE", 4), 0) << n;
    EXPECT_EQ(ntfsGet32(record + 44), n) << "the record's own number";
  }
  EXPECT_EQ(makeNtfsMftRecordLocation(e.driver, &e.config, 100000), nullptr);
  // Comparing the whole list also shows that none of the valid records above reported an error.
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Invalid MFT number to reach it."});

  // Without a driver only record 0 can be shown, where the configuration puts the MFT.
  std::unique_ptr<ViewLocation> zero(makeNtfsMftRecordLocation(nullptr, &e.config, 0));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->firstSector(512), mft.runs[0].lcn * spc);
  EXPECT_EQ(zero->nbSectors(512) * 512, cluster > 1024 ? cluster : 1024);
  EXPECT_EQ(makeNtfsMftRecordLocation(nullptr, &e.config, 3), nullptr);
  // Only the last message is compared, as the one for record 100000 is still in the list.
  EXPECT_EQ(ui.errors.back(), "Driver was not correctly created, MFT cannot be reached.");
}

TEST_P(NtfsExplore, ContentViewsCoverTheAttributeTheRecordHolds) {
  Explored e(image);
  ASSERT_TRUE(e.ok());
  IO_File* f = e.driver->openRegularFile("/big.bin", OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  e.driver->closeFile(f);
  u64 big = 0, tiny = 0;
  std::vector<ntfsfix::ListedEntry> listed;
  {
    IO_Dir* root = e.driver->openDirectory("/");
    ASSERT_NE(root, nullptr);
    IO_DirIterator* it = root->createIterator();
    while (IO_DirEntry* entry = it->next()) {
      // The id of a directory entry is its MFT record number, which is what the content views and
      // ntfsinfo -i take. The caller owns each entry and deletes it.
      if (entry->name && strcmp(entry->name, "big.bin") == 0) big = entry->id;
      if (entry->name && strcmp(entry->name, "tiny.txt") == 0) tiny = entry->id;
      delete entry;
    }
    delete it;
    e.driver->closeDirectory(root);
  }
  ASSERT_NE(big, 0u);
  DataDump data = dataOf(image, "-i " + std::to_string(big));
  ASSERT_FALSE(data.runs.empty());

  std::unique_ptr<ViewLocation> file(makeNtfsMftContentLocation(e.driver, &e.config, big, false));
  ASSERT_TRUE(file);
  EXPECT_STREQ(file->getTitle(), "Data attribute");
  EXPECT_EQ(file->getViewExtra(), content.size());
  EXPECT_EQ(file->firstSector(512), data.runs[0].lcn * (GetParam() / 512));
  std::vector<unsigned char> bytes = bytesOf(image, *file, 1000);
  // The view gives whole sectors: 100000 bytes need at least 196 of them, or 100352 bytes. The
  // tail past the file's size is cut off before the comparison.
  ASSERT_GE(bytes.size(), content.size());
  bytes.resize(content.size());
  EXPECT_EQ(bytes, content);

  // A resident value lies in its record: the record's view.
  std::unique_ptr<ViewLocation> small(makeNtfsMftContentLocation(e.driver, &e.config, tiny, false));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->getTitle(), "MFT " + std::to_string(tiny));

  // A small root index fits in its record and has no allocation attribute, and then the view falls
  // back to record 5 itself. ntfsinfo decides which of the two titles to expect.
  bool rootHasAllocation =
      qvtest::run("ntfsinfo -v -i 5 " + qvtest::quote(image) + " 2>/dev/null").output.find("$INDEX_ALLOCATION") !=
      std::string::npos;
  std::unique_ptr<ViewLocation> root(makeNtfsMftContentLocation(e.driver, &e.config, 5, true));
  ASSERT_TRUE(root);
  EXPECT_STREQ(root->getTitle(), rootHasAllocation ? "Directory index allocation attribute" : "MFT 5");

  // The last argument asks for a directory's index instead of file data, and big.bin has no such
  // index.
  EXPECT_EQ(makeNtfsMftContentLocation(e.driver, &e.config, big, true), nullptr);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Cannot get attribute to display."});
}

TEST_P(NtfsExplore, AFlushMakesTheDriverReadOnly) {
  std::vector<unsigned char> change(5000, 0xA5);
  {
    Explored e(image, false);
    ASSERT_TRUE(e.ok());
    IO_File* f = e.driver->openRegularFile("/big.bin", OPEN_MODE_MODIFY, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->modify(change.data(), change.size()), change.size());
    EXPECT_TRUE(e.driver->flush());
    EXPECT_TRUE(e.driver->isReadOnly());
    // The file was opened for modification before the flush, yet the same handle now writes
    // nothing: the read-only state is the driver's, not fixed when a file is opened.
    EXPECT_EQ(f->modify(change.data(), change.size()), 0u);
    EXPECT_EQ(e.driver->getError(), 0x20009u);
    e.driver->closeFile(f);
    e.driver->releaseUsageMap();
  }
  std::vector<unsigned char> read;
  // The block above has released the driver and its support by now, so this reads what really
  // reached the image.
  ASSERT_TRUE(ntfsfix::catFile(image, "/big.bin", &read, tmp.path()));
  ASSERT_EQ(read.size(), content.size());
  EXPECT_TRUE(std::equal(change.begin(), change.end(), read.begin()));
  EXPECT_TRUE(std::equal(content.begin() + 10000, content.end(), read.begin() + 10000));
  qvtest::Verdict v = qvtest::checkNtfs(image);
  EXPECT_TRUE(v.ok) << v.result.output;
}

// The text is freed here and the view belongs to the caller: it is handed over through location,
// or deleted when none is given. A null text becomes "(null)", so a comparison fails with
// something readable.
std::string describe(NTFS_Explore* e, u64 sector, bool clusterMode, std::unique_ptr<ViewLocation>* location = nullptr) {
  ViewLocation* l = nullptr;
  char* t = e->describeSector(sector, clusterMode ? 1 : 0, &l);
  std::string text = t ? t : "(null)";
  free(t);
  if (location) location->reset(l);
  else delete l;
  return text;
}

std::string inode(NTFS_Explore* e, u64 record) {
  char* t = e->describeInode(record);
  std::string text = t ? t : "(null)";
  free(t);
  return text;
}

TEST_P(NtfsExplore, SectorsAndRecordsNameTheirFiles) {
  const u64 cluster = GetParam(), spc = cluster / 512;
  Explored e(image);
  ASSERT_TRUE(e.ok());
  std::string file = qvtest::run("ntfsinfo -v -F /big.bin " + qvtest::quote(image) + " 2>/dev/null").output;
  size_t from = file.find("from mft record ");
  ASSERT_NE(from, std::string::npos);
  u64 big = strtoull(file.c_str() + from + 16, nullptr, 10);
  DataDump data = dataOf(image, "-i " + std::to_string(big));
  ASSERT_FALSE(data.runs.empty());

  std::unique_ptr<ViewLocation> at;
  EXPECT_EQ(describe(e.driver, 0, false, &at), "It is the boot sector.");
  EXPECT_STREQ(at->getTitle(), "NTFS boot sector");
  u64 copy = e.driver->backupBootSectorNumber();
  // A zero here would make the next check describe the first boot sector again.
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(describe(e.driver, copy, false, &at), "It is the boot sector copy.");
  EXPECT_EQ(at->firstSector(512), copy);

  // The third cluster of big.bin's data, as ntfscluster names its owner.
  u64 c = data.runs[0].lcn + 2;
  std::string owner = qvtest::run("ntfscluster -c " + std::to_string(c) + " " + qvtest::quote(image) + " 2>&1").output;
  EXPECT_NE(owner.find("Inode " + std::to_string(big) + " /big.bin/$DATA"), std::string::npos) << owner;
  std::string used = "used by\ndata of \"data\" attribute without name of MFT " + std::to_string(big) +
                     "\nthat corresponds to a file named:\n/big.bin";
  // The last sector of cluster c is asked for. With 4096-byte clusters the view must then open at
  // 2 * 4096 + 7 * 512 = 11776 bytes into the data.
  EXPECT_EQ(describe(e.driver, c * spc + spc - 1, false, &at), "It is in cluster " + std::to_string(c) + " " + used);
  EXPECT_STREQ(at->getTitle(), "Data attribute");
  EXPECT_EQ(at->getElementToReach(), 2 * cluster + (spc - 1) * 512);
  EXPECT_EQ(describe(e.driver, c * spc, true), "It is " + used);

  // The MFT's own clusters hold records: the one that holds big.bin's record.
  DataDump mft = dataOf(image, "-i 0");
  u64 recordCluster = lcnOf(mft.runs, big * 1024 / cluster);
  // A record is two sectors long. With 4096-byte clusters record 27 starts at byte 27648, which is
  // cluster 6 of the MFT and sector 54 % 8 = 6 within it. With 512-byte clusters the remainder is
  // 0.
  u64 sector = recordCluster * spc + (big * 2) % spc;
  EXPECT_EQ(describe(e.driver, sector, false, &at),
            "It is in cluster " + std::to_string(recordCluster) + " used by\nMFT content of MFT " + std::to_string(big) +
                "\nthat corresponds to a file named:\n/big.bin");
  EXPECT_EQ(at->getTitle(), "MFT " + std::to_string(big));
  EXPECT_EQ(at->getFirstElementNumber() * 1024 + at->getElementToReach(), big * 1024) << "opens at the record";
  // A record larger than a cluster is shown whole, so that its update sequence can be undone.
  EXPECT_EQ(at->nbSectors(512), cluster < 1024 ? 2u : spc);

  u64 last = e.driver->blockCount() - 2;
  EXPECT_EQ(describe(e.driver, last * spc, true), "It is a free cluster.");
  EXPECT_EQ(describe(e.driver, last * spc, false), "It is in free cluster " + std::to_string(last) + ".");

  EXPECT_EQ(inode(e.driver, big), "It corresponds to a file named:\n/big.bin");
  EXPECT_EQ(inode(e.driver, 5), "It corresponds to a directory named:\n/");
  EXPECT_EQ(inode(e.driver, 25), "It corresponds to a file named:\n/$Extend/$ObjId");
  // Records count from 0, so the number of records is the first invalid one.
  EXPECT_EQ(inode(e.driver, e.driver->nbMftRecords()), "It is an invalid MFT value.");
  EXPECT_EQ(inode(e.driver, 18), "MFT is not used.");
}

// Sets one bit of the volume's bitmap by hand, so that a cluster is in use with no attribute
// mapping it, and expects a message different from that of a free cluster.
TEST_P(NtfsExplore, AClusterMarkedUsedThatNoRecordHoldsIsNamedSo) {
  const u64 cluster = GetParam(), spc = cluster / 512;
  DataDump bitmap = dataOf(image, "-i 6");
  ASSERT_FALSE(bitmap.runs.empty());
  u64 clusters = 0;
  {
    // This driver serves just to get the cluster count and is gone before the image changes. The
    // one opened after the change reads the altered bitmap.
    Explored probe(image);
    ASSERT_TRUE(probe.ok());
    clusters = probe.driver->blockCount();
  }
  u64 c = clusters - 3;
  u64 byte = c / 8;
  // Each bitmap byte covers eight clusters, lowest bit first. For c = 16381 that is byte 2047, bit
  // 5; with 4096-byte clusters the byte lies 2047 bytes into the bitmap's first cluster.
  u64 offset = lcnOf(bitmap.runs, byte / cluster) * cluster + byte % cluster;
  unsigned char value = 0;
  ASSERT_TRUE(ntfsfix::readAt(image, offset, &value, 1));
  ASSERT_EQ(value & (1u << (c % 8)), 0u) << "a free cluster near the end";
  value = (unsigned char)(value | (1u << (c % 8)));
  ASSERT_TRUE(ntfsfix::writeAt(image, offset, &value, 1));
  Explored e(image);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(describe(e.driver, c * spc, false),
            "It is in cluster " + std::to_string(c) + "\nbut no MFT seems to use it despite it is marked used.");
  EXPECT_EQ(describe(e.driver, c * spc, true), "No MFT seems to use it despite it is marked used.");
  EXPECT_FALSE(e.driver->getClusterBitmap() == nullptr);
}

// The two sizes sit on either side of the 1024-byte record: at 512 a record spans two clusters, at
// 4096 a cluster holds four records.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsExplore, ::testing::Values(512u, 4096u));

// A fragmented $MFT (grown through the ntfs-3g mount while data files took the clusters
// after each growth): every record, in the first extent or in the last, opens where the
// runlist puts it.
TEST(NtfsExploreFragmentedMft, RecordsOfEveryExtentOpen) {
  if (!qvtest::isRoot()) GTEST_SKIP() << "the ntfs-3g mount needs root";
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
  std::string image = tmp.file("frag.img");
  qvtest::run("rm -f " + qvtest::quote(image));
  ASSERT_TRUE(qvtest::makeZeroFile(image, 96ull << 20));
  // The fixed cluster size is what the factors 4 (records per cluster) and 8 (sectors per cluster)
  // below rest on. -z 1 asks for the smallest zone kept for the MFT, so file data can come close
  // behind it sooner.
  ASSERT_EQ(qvtest::run("mkntfs -F -f -Q -q -c 4096 -z 1 " + qvtest::quote(image)).status, 0);
  {
    ntfsfix::FuseMount m(image, tmp.path() + "/mnt");
    ASSERT_TRUE(m.ok());
    // Each of the 400 rounds makes 18 files, which need 18 records or four and a half clusters of
    // MFT, and one of them also takes a data cluster. Growth of the MFT and data allocation thus
    // alternate.
    std::string script = "import os\nm='" + m.path("") + "'\nos.mkdir(m+'a'); os.mkdir(m+'b')\nn=0\n"
                         "for i in range(12000): open(m+'a/z%05d'%i,'w').close()\n"
                         "for it in range(400):\n"
                         " for k in range(17):\n  open(m+'a/x%05d'%n,'w').close(); n+=1\n"
                         " open(m+'b/d%04d'%it,'wb').write(b'x'*4096)\n";
    ASSERT_TRUE(qvtest::writeFile(tmp.path() + "/grow.py", script.data(), script.size()));
    ASSERT_EQ(qvtest::run("python3 " + qvtest::quote(tmp.path() + "/grow.py")).status, 0);
    // The image must be unmounted before ntfsinfo and the driver read it directly, or they could
    // miss changes the mount still holds.
    ASSERT_TRUE(m.unmount());
  }
  DataDump mft = dataOf(image, "-i 0");
  ASSERT_GE(mft.runs.size(), 3u) << "the MFT did not fragment";
  Explored e(image);
  ASSERT_TRUE(e.ok());
  u64 records = e.driver->nbMftRecords();
  // The first record of every extent, and the last record of the MFT.
  std::vector<u64> probes;
  // A run that starts at VCN v begins with record v * 4. Runs past the last record are left out,
  // since the MFT can have clusters allocated beyond it.
  for (const auto& r : mft.runs)
    if (r.vcn * 4 < records) probes.push_back(r.vcn * 4);
  probes.push_back(records - 1);
  for (u64 n : probes) {
    std::unique_ptr<ViewLocation> at(makeNtfsMftRecordLocation(e.driver, &e.config, n));
    ASSERT_TRUE(at) << n;
    EXPECT_EQ(at->firstSector(512), lcnOf(mft.runs, n / 4) * 8) << n;
    std::vector<unsigned char> bytes = bytesOf(image, *at, 8);
    ASSERT_EQ(bytes.size(), 4096u);
    const unsigned char* record = bytes.data() + at->getElementToReach();
    // A record without the signature has no number to compare; for it the position and size of the
    // view are what is tested.
    if (memcmp(record, "FILE", 4) == 0) EXPECT_EQ(ntfsGet32(record + 44), n) << "the record's own number";
  }
}

}  // namespace
