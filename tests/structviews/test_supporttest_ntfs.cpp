// The NTFS detection test and its MFT record check: mkntfs volumes of every sector and
// cluster size pass whole; one damaged field fails (or marks read-only) exactly its own
// check, as ntfsfix sees it; hand-made records show the run, stride, attribute and
// attribute-list rules; crafted sizes fail their checks without reading or allocating.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/fake_support.h"
#include "common/tools.h"
#include "support/support_config.h"
#include "structviews/view_builders.h"
#include "fs/ntfs/ntfs_driver.h"
#include "structviews/fswindow.h"
#include "structviews/supporttest_ntfs.h"
#include "support/blocklist.h"

namespace {

// Expected findings are written with trimmed text, so both titles and check names go through here.
// Only trailing spaces and leading newlines are cut; a leading space or a trailing newline stays.
// A null pointer gives "".
std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == '\n') t.erase(t.begin());
  return t;
}

// "title: check" of every check whose answer is not 0, with the answer.
std::map<std::string, u32> findings(ExpectedValuesLists& lists) {
  // Two failing checks with the same title and name share one key, and the later answer replaces
  // the earlier one. An empty map means that every check answered 0.
  std::map<std::string, u32> out;
  for (size_t i = 0; i < lists.getCount(); i++)
    for (size_t k = 0; k < lists[i]->getCount(); k++) {
      ExpectedValue* v = (*lists[i])[k];
      if (v->check() != 0) out[trimmed(lists[i]->title()) + ": " + trimmed(v->getName())] = v->check();
    }
  return out;
}

// Takes over `refs` and deletes it. A caller that needs titles or list pointers must read them
// before this call and must not use `refs` afterwards.
std::map<std::string, u32> findings(ExpectedValuesListRefs* refs) {
  ExpectedValuesLists lists;
  for (size_t i = 0; i < refs->getCount(); i++) lists.add((*refs)[i]);
  delete refs;
  return findings(lists);
}

std::vector<std::string> titles(ExpectedValuesLists& lists) {
  std::vector<std::string> t;
  for (size_t i = 0; i < lists.getCount(); i++) t.push_back(trimmed(lists[i]->title()));
  return t;
}

std::string describe(const std::map<std::string, u32>& f) {
  std::string s;
  for (auto& e : f) s += e.first + " = " + std::to_string(e.second) + "\n";
  return s;
}

// The first match wins. Null means that no list has this title, which the tests also use to prove
// that a check was left out.
ExpectedValuesList* listTitled(ExpectedValuesLists& lists, const std::string& title) {
  for (size_t i = 0; i < lists.getCount(); i++)
    if (trimmed(lists[i]->title()) == title) return lists[i];
  return nullptr;
}

// --- mkntfs volumes -----------------------------------------------------------------------

struct Volume {
  qvtest::TempDir dir;
  std::string image;
  // The size is widened to 64 bits before the shift, so 4096 MiB or more would not wrap. -F is
  // needed because the target is a plain file and not a block device. The answer is true only when
  // mkntfs exits with 0.
  bool make(unsigned mib, unsigned cluster, unsigned sector) {
    image = dir.file("ntfs.img");
    if (!qvtest::makeZeroFile(image, (unsigned long long)mib << 20)) return false;
    return qvtest::run("mkntfs -F -f -Q -q -c " + std::to_string(cluster) + " -s " + std::to_string(sector) +
                       " -L QuilTest " + qvtest::quote(image))
               .status == 0;
  }
  // The volume's first 16 MiB, where mkntfs puts the boot sector and the MFT's first records.
  std::vector<u8> bytes() const {
    std::vector<u8> b(16 << 20, 0);
    FILE* f = fopen(image.c_str(), "rb");
    if (!f) return {};
    // A file shorter than 16 MiB shrinks the vector to what was read, so callers must check that
    // their offset lies inside `b.size()`. A file that cannot be opened gives an empty vector.
    b.resize(fread(b.data(), 1, b.size(), f));
    fclose(f);
    return b;
  }
};

// The caller owns the lists, or gets null when the image cannot be opened. The support is local
// and ends with this call, while the tests go on to read the lists' data, so the lists must not
// need it any more.
ExpectedValuesLists* testImage(const std::string& image, u16 sectorSize) {
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(image, sectorSize, true));
  if (!fake || !fake.open()) return nullptr;
  return testNtfsSupport(fake.get(), nullptr);
}

struct Geometry {
  u64 sectorSize, clusterSize, recordSize, mftOffset;
};

Geometry geometryOf(const std::vector<u8>& b) {
  Geometry g;
  // `b` must hold at least the boot sector. Byte 13 is used as a plain count of sectors per
  // cluster, which covers the largest case here: 65536 / 512 = 128.
  g.sectorSize = ntfsGet16(&b[11]);
  g.clusterSize = g.sectorSize * b[13];
  i8 c = (i8)b[64];
  // The size byte is signed: a positive value counts clusters, a negative one is a power of two.
  // 0xF6 is -10 and gives 1 << 10 = 1024 bytes; 1 with 4096-byte clusters gives 4096.
  g.recordSize = c > 0 ? (u64)c * g.clusterSize : 1ull << -c;
  g.mftOffset = ntfsGet64(&b[48]) * g.clusterSize;
  return g;
}

// Byte offset of the content of the first attribute of `type` in record `number`.
u64 contentOffset(const std::vector<u8>& b, u64 number, u32 type) {
  Geometry g = geometryOf(b);
  u64 r = g.mftOffset + number * g.recordSize;
  // The walk starts at the first-attribute offset (byte 20 of the record) and steps by each
  // attribute's length (byte 4) until the end mark 0xFFFFFFFF. The 24 bytes asked for are the size
  // of a resident attribute header.
  u64 at = r + ntfsGet16(&b[r + 20]);
  while (at + 24 <= r + g.recordSize && ntfsGet32(&b[at]) != 0xFFFFFFFF) {
    // The content offset at byte 20 exists only in resident attributes, so `type` must be one that
    // is stored resident.
    if (ntfsGet32(&b[at]) == type) return at + ntfsGet16(&b[at + 20]);
    at += ntfsGet32(&b[at + 4]);
  }
  // 0 can stand for "not found", because the volume's first byte belongs to the boot sector and
  // not to a record.
  return 0;
}

// The file is opened for update, so its length and all other bytes stay as they are. A failed
// ASSERT leaves only this function, and the calling test goes on.
void patch(const std::string& image, u64 offset, u8 value) {
  FILE* f = fopen(image.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, (long)offset, SEEK_SET);
  fputc(value, f);
  fclose(f);
}

// The runlist rows (VCN, LCN, length) ntfsinfo -v prints for the attribute dumped after
// `heading`.
std::vector<std::vector<u64>> runlistAfter(const std::string& out, const std::string& heading) {
  std::vector<std::vector<u64>> rows;
  size_t at = out.find(heading);
  if (at == std::string::npos) return rows;
  // The search for "Runlist:" starts at the heading, so the run list of an earlier attribute is
  // not taken. Rows start on the following line.
  size_t list = out.find("Runlist:", at);
  if (list == std::string::npos) return rows;
  size_t pos = out.find('\n', list) + 1;
  std::regex row(R"(^\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$)");
  while (pos < out.size()) {
    size_t e = out.find('\n', pos);
    std::string l = out.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    std::smatch s;
    // The first line that is not three hex numbers ends the list, which keeps the rows of later
    // attributes out. A missing heading gives no rows, so callers must assert that the result is
    // not empty.
    if (!std::regex_match(l, s, row)) break;
    rows.push_back({std::stoull(s[1], nullptr, 16), std::stoull(s[2], nullptr, 16), std::stoull(s[3], nullptr, 16)});
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  return rows;
}

// Compared whole and in order: record 3 comes before records 0 and 1, and each record is followed
// by the lists of its attributes. A list that is added, lost or moved fails the comparison.
const std::vector<std::string> kTitles = {
    "Boot sector",          "MFT record 3 (volume information)", "Volume information name",
    "Volume information value", "MFT record 0 (MFT)",            "MFT name",
    "MFT data value",       "MFT record 1 (MFT mirror)",         "MFT mirror name"};

struct MkntfsCase {
  unsigned sector, cluster, mib;
};

TEST(NtfsDetectionTest, MkntfsVolumesOfEverySizePassWhole) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  // The cases cover one sector per cluster (512/512, 4096/4096) up to 128 sectors per cluster
  // (512/65536), the latter with `mib` raised to 160.
  const MkntfsCase cases[] = {{512, 512, 32}, {512, 4096, 48}, {512, 65536, 160}, {4096, 4096, 48},
                              {4096, 65536, 160}};
  for (const MkntfsCase& c : cases) {
    SCOPED_TRACE("-s " + std::to_string(c.sector) + " -c " + std::to_string(c.cluster));
    Volume v;
    ASSERT_TRUE(v.make(c.mib, c.cluster, c.sector));
    ExpectedValuesLists* lists = testImage(v.image, (u16)c.sector);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(titles(*lists), kTitles);
    EXPECT_TRUE(findings(*lists).empty()) << describe(findings(*lists));
    // The record lists keep the record as it lies on disk, from where it lies.
    std::vector<u8> b = v.bytes();
    Geometry g = geometryOf(b);
    // Guards the comparison below: the record must lie inside the 16 MiB that were read.
    ASSERT_LE(g.mftOffset + 16 * g.recordSize, b.size());
    ExpectedValuesList* mirror = listTitled(*lists, "MFT record 1 (MFT mirror)");
    ASSERT_NE(mirror, nullptr);
    // Must hold before the memcmp, which reads `recordSize` bytes from both sides.
    ASSERT_EQ(mirror->getDataSize(), g.recordSize);
    // The first sector counts in the support's own sectors. With the MFT at byte 16384 and
    // 1024-byte records, record 1 starts at 17408, which is sector 34 of 512 bytes.
    EXPECT_EQ(mirror->getFirstSector() * c.sector, g.mftOffset + g.recordSize);
    EXPECT_EQ(0, memcmp(mirror->getData(), &b[g.mftOffset + g.recordSize], g.recordSize));
    // The update sequence is one word per 512 bytes, whatever the sector size.
    ExpectedValuesList* volume = listTitled(*lists, "MFT record 3 (volume information)");
    bool sizeSeen = false;
    for (size_t k = 0; k < volume->getCount(); k++)
      if (trimmed((*volume)[k]->getName()) == "Update sequence size") {
        // One word for the sequence number and one per stride: 1024 / 512 + 1 = 3, and 4096 / 512
        // + 1 = 9.
        EXPECT_EQ((*volume)[k]->getValue(), g.recordSize / 512 + 1);
        sizeSeen = true;
      }
    // Without this, a renamed or missing check would let the loop pass without comparing anything.
    EXPECT_TRUE(sizeSeen);
    // Each list opens the view of its own structure: the records at their numbers.
    struct Shown {
      const char* title;
      ViewAsBuilder builder;
      u64 parameter;
    } shown[] = {{"Boot sector", createNtfsBootSectorView, 0},
                 {"MFT record 3 (volume information)", createNtfsMftRecordView, 3},
                 {"Volume information name", createNtfsFileNameView, 0},
                 {"Volume information value", createNtfsVolumeInformationView, 0},
                 {"MFT record 0 (MFT)", createNtfsMftRecordView, 0},
                 {"MFT data value", nullptr, 0},
                 {"MFT record 1 (MFT mirror)", createNtfsMftRecordView, 1}};
    // The parameter is the record number for record views and 0 for the others. A null builder is
    // an expected answer too: "MFT data value" has no view, so the loop stops after comparing it.
    for (const Shown& e : shown) {
      ExpectedValuesList* l = listTitled(*lists, e.title);
      ASSERT_NE(l, nullptr) << e.title;
      EXPECT_EQ(l->getViewBuilder(), e.builder) << e.title;
      EXPECT_EQ(l->getViewParameter(), e.parameter) << e.title;
      if (!e.builder) continue;
      // Building the window from the list's own bytes shows that the kept data is enough for the
      // view. The window belongs to the test.
      FileSystemWindow* w = e.builder(l->getData(), l->getDataSize(), nullptr, 0, l->getViewParameter(),
                                      VIEW_EXTRA_NONE, 0, e.title, nullptr);
      EXPECT_NE(w, nullptr) << e.title;
      delete w;
    }
    delete lists;
  }
}

TEST(NtfsDetectionTest, ForcedNtfsModeReadsThroughTheConfiguredSupport) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  Volume v;
  ASSERT_TRUE(v.make(32, 4096, 512));
  // Must be read before the wipe below, because the configuration is filled from these values.
  Geometry g = geometryOf(v.bytes());
  // The boot sector on the medium is wiped: the configured one stands in for it.
  std::vector<u8> zero(512, 0);
  qvtest::writeFile(v.dir.file("zero"), zero.data(), zero.size());
  // conv=notrunc keeps the rest of the image. Without it dd would cut the file to 512 bytes and
  // the MFT would be gone.
  ASSERT_EQ(qvtest::run("dd if=" + qvtest::quote(v.dir.file("zero")) + " of=" + qvtest::quote(v.image) +
                        " conv=notrunc 2>/dev/null")
                .status,
            0);
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(v.image, 512, true));
  ASSERT_TRUE(fake.open());
  ExpectedValuesLists* plain = testNtfsSupport(fake.get(), nullptr);
  // The control run: without a configuration the zeroed sector must fail, otherwise the pass
  // further down would prove nothing.
  EXPECT_FALSE(allChecksPassed(*plain));
  delete plain;
  SupportConfiguration c;
  c.setDefaults(true);
  c.requestedMode = c.detectionMode = DETECTION_NTFS;
  c.clusterSize = (u32)g.clusterSize;
  c.mftCluster = g.mftOffset / g.clusterSize;
  // Both record sizes are given in 512-byte sectors: 1024-byte MFT records give 2, and 8 stands
  // for index records of 4096 bytes.
  c.sectorsPerMftRecord = (u32)(g.recordSize / 512);
  c.sectorsPerIndexRecord = 8;
  ExpectedValuesLists* lists = testNtfsSupport(fake.get(), &c);
  // The configuration carries only geometry, so the full set of lists shows that the records were
  // still read from the image, at the place the configuration names.
  EXPECT_EQ(titles(*lists), kTitles);
  EXPECT_TRUE(findings(*lists).empty()) << describe(findings(*lists));
  delete lists;
}

TEST(NtfsDetectionTest, LearntMftRunsAreThoseNtfsinfoShows) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  QV_SKIP_UNLESS_TOOL("ntfsinfo");
  Volume v;
  ASSERT_TRUE(v.make(64, 1024, 512));
  std::vector<u8> b = v.bytes();
  Geometry g = geometryOf(b);
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(v.image, 512, true));
  ASSERT_TRUE(fake.open());
  DeleteArray<SearchedAttribute> searched;
  // The search entry is both request and answer: it names the attribute type wanted, and the
  // record check fills in `found` and `runs`. It must outlive the check.
  searched.add(new SearchedAttribute(NTFS_AT_DATA));
  EXPECT_TRUE(findings(checkMftRecord(fake.get(), b.data(), (u32)(g.recordSize / 512), 0, "MFT record %I64u",
                                      nullptr, &searched, 0, 0, nullptr))
                  .empty());
  ASSERT_EQ(searched[0]->found, 1u);
  ASSERT_NE(searched[0]->runs, nullptr);
  std::string out = qvtest::run("ntfsinfo -i 0 -v " + qvtest::quote(v.image)).output;
  std::vector<std::vector<u64>> expected = runlistAfter(out, "Dumping attribute $DATA (0x80)");
  ASSERT_FALSE(expected.empty());
  std::vector<std::vector<u64>> learnt;
  // The block list gives only the start and length of a run, so the VCN is rebuilt by adding up
  // the lengths. A length of 0 ends the walk.
  u64 vcn = 0, first = 0;
  bool hole = false, initialized = true;
  BlockList* runs = searched[0]->runs;
  for (u32 n = runs->getRunAt(0, 0xFFFFFFFFu, &first, &hole, &initialized); n;
       n = runs->next(&first, &hole, &initialized)) {
    learnt.push_back({vcn, first, n});
    vcn += n;
  }
  EXPECT_EQ(learnt, expected);
}

TEST(NtfsDetectionTest, OneDamagedFieldIsTheOnlyFinding) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  QV_SKIP_UNLESS_TOOL("ntfsfix");
  {
    // The dirty flag: accepted read-only; ntfsfix -d clears it and the volume passes again.
    Volume v;
    ASSERT_TRUE(v.make(32, 4096, 512));
    std::vector<u8> b = v.bytes();
    u64 info = contentOffset(b, 3, NTFS_AT_VOLUME_INFORMATION);
    ASSERT_NE(info, 0u);
    // Byte 10 of the volume information holds the low byte of the flags, and bit 0 is the dirty
    // flag. OR keeps the other flags as they were.
    patch(v.image, info + 10, b[info + 10] | 1);
    ExpectedValuesLists* lists = testImage(v.image, 512);
    std::map<std::string, u32> expected = {{"Volume information value: Dirty flag", 1}};
    EXPECT_EQ(findings(*lists), expected) << describe(findings(*lists));
    EXPECT_EQ(listTitled(*lists, "Volume information value")->getWorstResult(), 1u);
    // An answer of 1 accepts the volume read-only and still counts as passed; 2 makes it fail.
    EXPECT_TRUE(allChecksPassed(*lists));
    delete lists;
    ASSERT_EQ(qvtest::run("ntfsfix -d " + qvtest::quote(v.image)).status, 0);
    // The image changed on disk, so it is opened and tested anew; the earlier lists describe the
    // dirty state.
    lists = testImage(v.image, 512);
    EXPECT_TRUE(findings(*lists).empty()) << describe(findings(*lists));
    delete lists;
  }
  {
    // A protection word of record 1: that record alone is invalid, as for ntfsfix.
    Volume v;
    ASSERT_TRUE(v.make(32, 4096, 512));
    // Shows that the volume was good before the damage, so that the failure at the end of this
    // block comes from the patched byte.
    EXPECT_TRUE(qvtest::checkNtfs(v.image).ok);
    std::vector<u8> b = v.bytes();
    Geometry g = geometryOf(b);
    // The last word of record 1's first 512-byte stride. With the MFT at 16384 and 1024-byte
    // records it is at 16384 + 1024 + 510 = 17918. XOR with 0xFF changes the byte whatever its
    // value, so it cannot match the sequence number.
    u64 word = g.mftOffset + g.recordSize + 510;
    patch(v.image, word, b[word] ^ 0xFF);
    ExpectedValuesLists* lists = testImage(v.image, 512);
    std::map<std::string, u32> f = findings(*lists);
    EXPECT_EQ(f.count("MFT record 1 (MFT mirror): Protection sequence[0]"), 1u) << describe(f);
    // The failed word brings follow-up findings in the same list. They are allowed, but each must
    // carry the title of record 1; rfind from position 0 tests for that prefix.
    for (auto& e : f) EXPECT_EQ(e.first.rfind("MFT record 1 (MFT mirror): ", 0), 0u) << e.first;
    EXPECT_FALSE(allChecksPassed(*lists));
    // The mirror name is not checked on a record that failed.
    EXPECT_EQ(listTitled(*lists, "MFT mirror name"), nullptr);
    delete lists;
    EXPECT_FALSE(qvtest::checkNtfs(v.image).ok);
  }
}

// --- hand-made records ------------------------------------------------------------------

const u32 kRecord = 1024;
const u64 kMftSector = 8;  // one sector a cluster; records of two sectors

// A boot sector of 512-byte sectors and clusters, 1024-byte records, the MFT at cluster 8.
std::vector<u8> bootSector(u64 sectors, i8 perRecord = -10) {
  std::vector<u8> b(512, 0);
  memcpy(&b[3], "NTFS    ", 8);
  ntfsPut16(&b[11], 512);
  b[13] = 1;
  b[21] = 0xF8;
  ntfsPut64(&b[40], sectors);
  ntfsPut64(&b[48], kMftSector);
  ntfsPut64(&b[56], 2);
  // Signed, as in geometryOf: the default -10 means 1024-byte records and 1 means one cluster.
  // Other values let a test claim record sizes that the medium does not hold.
  b[64] = (u8)perRecord;
  b[68] = 1;
  ntfsPut16(&b[510], 0xAA55);
  return b;
}

// Builds one record front to back: the constructor writes the header, each attribute call appends
// at `at` and moves it on, and done() closes the record. Nothing checks the space, so all
// attributes and the end mark must fit in 1024 bytes.
struct Record {
  std::vector<u8> r = std::vector<u8>(kRecord, 0);
  // The update sequence starts at byte 48 and takes three words, up to 54; the next multiple of 8
  // is 56.
  u32 at = 56;
  // Counts resident attributes only. nonResident() takes its id from the caller, who must match it
  // to the attribute-list entry.
  u16 ids = 0;
  Record() {
    memcpy(&r[0], "FILE", 4);
    ntfsPut16(&r[4], 48);
    ntfsPut16(&r[6], kRecord / 512 + 1);
    ntfsPut16(&r[20], 56);
    ntfsPut16(&r[22], 1);
    ntfsPut32(&r[28], kRecord);
  }
  void resident(u32 type, const std::vector<u8>& content) {
    // Header and content are rounded up to a multiple of 8, so the next attribute starts aligned:
    // 72 bytes of content give 96, and 12 bytes give 40.
    u32 length = (24 + (u32)content.size() + 7) & ~7u;
    ntfsPut32(&r[at], type);
    ntfsPut32(&r[at + 4], length);
    ntfsPut16(&r[at + 14], ids++);
    ntfsPut32(&r[at + 16], (u32)content.size());
    ntfsPut16(&r[at + 20], 24);
    memcpy(&r[at + 24], content.data(), content.size());
    at += length;
  }
  void nonResident(u32 type, u64 firstVcn, u64 lastVcn, const std::vector<u8>& runs, u16 id) {
    // The rounding decides what follows the runs. Nine bytes give 80, with zero padding behind
    // them; eight bytes give exactly 72, so a run list without its end byte really ends with the
    // attribute.
    u32 length = (64 + (u32)runs.size() + 7) & ~7u;
    ntfsPut32(&r[at], type);
    ntfsPut32(&r[at + 4], length);
    r[at + 8] = 1;
    ntfsPut16(&r[at + 14], id);
    ntfsPut64(&r[at + 16], firstVcn);
    ntfsPut64(&r[at + 24], lastVcn);
    ntfsPut16(&r[at + 32], 64);
    // Allocated, data and initialized size are all set to the full run length. The factor is 512
    // because these volumes have one sector per cluster.
    u64 bytes = (lastVcn + 1) * 512;
    ntfsPut64(&r[at + 40], bytes);
    ntfsPut64(&r[at + 48], bytes);
    ntfsPut64(&r[at + 56], bytes);
    memcpy(&r[at + 64], runs.data(), runs.size());
    at += length;
  }
  void raw(const std::vector<u8>& bytes) {
    memcpy(&r[at], bytes.data(), bytes.size());
    at += (u32)bytes.size();
  }
  // The end mark, the size in use and the update sequence (number 7).
  std::vector<u8> done() {
    ntfsPut32(&r[at], 0xFFFFFFFF);
    // The end mark takes 4 bytes, and the size in use counts 8 for it to stay a multiple of 8.
    ntfsPut32(&r[24], at + 8);
    ntfsPut16(&r[48], 7);
    // Must come last: it saves the last word of each stride behind the sequence number and puts
    // the number 7 in its place. Tests that damage a record do so after done(); a byte changed
    // away from a stride end leaves the protection valid.
    ntfsCollectSectorEnds(r.data(), 7, &r[50], kRecord / 512);
    return r;
  }
};

// An attribute-list entry.
std::vector<u8> entry(u32 type, u64 firstVcn, u64 record, u16 id) {
  std::vector<u8> e(32, 0);
  ntfsPut32(&e[0], type);
  ntfsPut16(&e[4], 32);
  // The name offset is 26, right behind the fixed part, and the name length stays 0. The entry is
  // padded to 32 bytes.
  e[7] = 26;
  ntfsPut64(&e[8], firstVcn);
  // A plain record number leaves the upper 16 bits, the sequence number, at 0. This agrees with
  // Record, which leaves its own sequence number 0.
  ntfsPut64(&e[16], record);
  ntfsPut16(&e[24], id);
  return e;
}

std::vector<u8> join(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The medium has 2048 sectors while the boot sector claims 100000 by default. Runs are therefore
// judged against the volume size in the boot sector, and the clusters they name need not exist on
// the medium.
struct Disk {
  qvtest::ScopedSupport fake{qvtest::FakeSupport::inMemory(2048, 512)};
  std::vector<u8> boot;
  explicit Disk(u64 volumeSectors = 100000) : boot(bootSector(volumeSectors)) {
    fake.open();
    fake->putSector(0, boot.data());
  }
  void put(u64 number, const std::vector<u8>& record) {
    // Record 5 goes to sectors 8 + 5 * 2 = 18 and 19. The record length must be a multiple of 512,
    // as a remainder is not written.
    for (u32 i = 0; i < record.size() / 512; i++)
      fake->putSector(kMftSector + number * (kRecord / 512) + i, &record[512 * i]);
  }
  ExpectedValuesListRefs* check(u64 number, DeleteArray<SearchedAttribute>* searched = nullptr) {
    return checkMftRecord(fake.get(), boot.data(), kRecord / 512, number, "MFT record %I64u", nullptr,
                          searched, 0, 0, nullptr);
  }
};

struct RunCase {
  const char* what;
  // In each run's first byte the low digit is the number of length bytes and the high digit the
  // number of offset bytes. The offset is signed and counts from the run before; no offset bytes
  // mean a hole.
  std::vector<u8> runs;
  // The attribute claims VCNs 0 to `clusters` - 1, so this must equal the sum of the run lengths
  // in cases meant to pass.
  u64 clusters;
  std::map<std::string, u32> expected;
};

TEST(MftRecordCheck, DataRunsStayBehindTheRunBeforeAndInsideTheVolume) {
  // In the first case, 21 18 34 56 is 24 clusters at 0x5634 = 22068, and 21 10 F0 FF is 16
  // clusters at 22068 - 16 = 22052, ending at 22067. With F6 FF the second run starts at 22058 and
  // runs into the first. The sparse case has 24 clusters and a hole of 16, also 40. The run past
  // the volume starts at 0x18696 = 99990 and needs 32 clusters, of which the 100000-cluster volume
  // has 10 left.
  const RunCase cases[] = {
      {"second run ends before the first", {0x21, 0x18, 0x34, 0x56, 0x21, 0x10, 0xF0, 0xFF, 0}, 40, {}},
      {"second run overlaps the first",
       {0x21, 0x18, 0x34, 0x56, 0x21, 0x10, 0xF6, 0xFF, 0},
       40,
       {{"MFT record 5: Negative first cluster", 2}, {"MFT record 5: Nb clusters in data runs", 2}}},
      {"a sparse run", {0x21, 0x18, 0x34, 0x56, 0x01, 0x10, 0}, 40, {}},
      {"more clusters than the volume",
       {0x13, 0x00, 0x00, 0x10, 0x10, 0},
       0x100000,
       {{"MFT record 5: Number of clusters", 2}, {"MFT record 5: Nb clusters in data runs", 2}}},
      {"a hole larger than the volume",
       {0x08, 0, 0, 0, 0, 0, 0, 0, 0x40, 0},
       0x4000000000000000ull,
       {{"MFT record 5: Number of clusters", 2}, {"MFT record 5: Nb clusters in data runs", 2}}},
      {"a run ending past the volume",
       {0x31, 0x20, 0x96, 0x86, 0x01, 0},
       32,
       {{"MFT record 5: Absolute first cluster", 2}, {"MFT record 5: Nb clusters in data runs", 2}}},
      {"no end byte (the attribute ends with the runs)",
       {0x21, 0x18, 0x34, 0x56, 0x21, 0x10, 0xF0, 0xFF},
       40,
       {{"MFT record 5: Size for data run length", 2}}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    Record r;
    r.nonResident(NTFS_AT_DATA, 0, c.clusters - 1, c.runs, 0);
    disk.put(5, r.done());
    DeleteArray<SearchedAttribute> searched;
    searched.add(new SearchedAttribute(NTFS_AT_DATA));
    std::map<std::string, u32> f = findings(disk.check(5, &searched));
    std::map<std::string, u32> expected = c.expected;
    // Every refused record ends with this line, so the cases list only the checks that are their
    // own.
    if (!expected.empty()) expected["MFT record 5: No further check because of invalid header."] = 2;
    EXPECT_EQ(f, expected) << describe(f);
    // Runs reach the caller only from a record that passed.
    EXPECT_EQ(searched[0]->found, expected.empty() ? 1u : 0u);
  }
}

TEST(MftRecordCheck, HeaderStridesAndAttributeSizes) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<u8>&);
    std::map<std::string, u32> expected;
  };
  // The damage is done to a finished record. Only the "first stride" case touches a stride end, so
  // the others fail on their own field and not on the protection.
  const Case cases[] = {
      {"intact", [](std::vector<u8>&) {}, {}},
      {"first stride", [](std::vector<u8>& r) { r[510] ^= 1; },
       {{"MFT record 3: Protection sequence[0]", 2}, {"MFT record 3: No further check because of invalid header.", 2}}},
      {"magic", [](std::vector<u8>& r) { r[0] = 'B'; },
       {{"MFT record 3: Magic number", 2}, {"MFT record 3: No further check because of invalid header.", 2}}},
      {"attribute of length 0", [](std::vector<u8>& r) { ntfsPut32(&r[56 + 4], 0); },
       {{"MFT record 3: Resident size", 2}, {"MFT record 3: No further check because of invalid header.", 2}}},
      {"record not in use", [](std::vector<u8>& r) { r[22] = 0; },
       {{"MFT record 3: In use flags", 2}, {"MFT record 3: No further check because of invalid header.", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    Record r;
    r.resident(0x10, std::vector<u8>(72, 0));
    // Bytes 8 and 9 are the NTFS version, 3.1, followed by clear flags.
    r.resident(NTFS_AT_VOLUME_INFORMATION, {0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0});
    std::vector<u8> record = r.done();
    c.damage(record);
    disk.put(3, record);
    ExpectedValuesListRefs* refs = disk.check(3);
    ASSERT_EQ(refs->getCount(), 1u);
    // Points into `refs`, so the lines are counted before findings() takes it over below.
    ExpectedValuesList* l = (*refs)[0];
    // The walk stops at the first attribute whose size fails.
    size_t typeLines = 0;
    for (size_t k = 0; k < l->getCount(); k++)
      if (trimmed((*l)[k]->getName()).rfind("Check attribute of type", 0) == 0) typeLines++;
    if (std::string(c.what) == "attribute of length 0") {
      EXPECT_EQ(typeLines, 1u);
    }
    if (std::string(c.what) == "intact") {
      // One line for each of the two attributes and one for the end mark.
      EXPECT_EQ(typeLines, 3u);
    }
    std::map<std::string, u32> f = findings(refs);
    EXPECT_EQ(f, c.expected) << describe(f);
  }
  {
    // A 2048-byte record of 4096-byte sectors... strides of 512 bytes: the third one's word
    // fails the line of index 2 and no other.
    qvtest::ScopedSupport fake(qvtest::FakeSupport::inMemory(64, 4096));
    ASSERT_TRUE(fake.open());
    // Here the record size is one cluster. The sector size set next is 4096, so a record is 4096
    // bytes, exactly one sector.
    std::vector<u8> boot = bootSector(64, 1);
    ntfsPut16(&boot[11], 4096);
    ntfsPut64(&boot[48], 4);
    std::vector<u8> record(4096, 0);
    memcpy(&record[0], "FILE", 4);
    ntfsPut16(&record[4], 48);
    // Eight strides of 512 bytes need 8 + 1 = 9 words. They end at byte 48 + 18 = 66, so the first
    // attribute moves to 72 and the size in use is 72 + 8 = 80.
    ntfsPut16(&record[6], 9);
    ntfsPut16(&record[20], 72);
    ntfsPut16(&record[22], 1);
    ntfsPut32(&record[24], 80);
    ntfsPut32(&record[28], 4096);
    ntfsPut32(&record[72], 0xFFFFFFFF);
    ntfsPut16(&record[48], 9);
    ntfsCollectSectorEnds(record.data(), 9, &record[50], 8);
    // Byte 1534 is the last word of the third stride, index 2. Strides as long as a sector would
    // give this record only index 0.
    record[3 * 512 - 2] ^= 0x40;
    // The MFT starts at cluster 4 and each record fills one sector, so record 3 is sector 7.
    fake->putSector(4 + 3, record.data());
    std::map<std::string, u32> f =
        findings(checkMftRecord(fake.get(), boot.data(), 1, 3, "MFT record %I64u", nullptr, nullptr, 0, 0, nullptr));
    std::map<std::string, u32> expected = {{"MFT record 3: Protection sequence[2]", 2},
                                           {"MFT record 3: No further check because of invalid header.", 2}};
    EXPECT_EQ(f, expected) << describe(f);
  }
}

// Base record 5 holds an attribute list and the first piece of $DATA; record 6 the second.
struct SplitCase {
  const char* what;
  u64 secondVcn;              // first VCN of the piece in record 6 (and of its list entry)
  bool listInExtension;       // record 6 holds an attribute list of its own
  bool twoLists;              // record 5 holds two
  std::map<std::string, u32> expected;
};

TEST(MftRecordCheck, AttributeListsAndSplitAttributes) {
  const SplitCase cases[] = {
      {"VCNs 0-99 then 100-199", 100, false, false, {}},
      {"second piece at VCN 101", 101, false, false, {{"Attribute list: First VCN[1]", 2}}},
      {"extension record with a list", 100, true, false, {{"Sub MFT 6 of MFT 5: No attr. list in sub MFT", 2}}},
      {"two attribute lists", 100, false, true, {{"MFT record 5: At most one attr. list", 2}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Disk disk;
    // Each entry must match its piece in first VCN, record and id. The $DATA in record 5 has id 1
    // because the attribute list before it took id 0.
    std::vector<u8> list = join({entry(NTFS_AT_DATA, 0, 5, 1), entry(NTFS_AT_DATA, c.secondVcn, 6, 0)});
    Record base;
    base.resident(NTFS_AT_ATTRIBUTE_LIST, list);
    if (c.twoLists) base.resident(NTFS_AT_ATTRIBUTE_LIST, list);
    base.nonResident(NTFS_AT_DATA, 0, 99, {0x11, 100, 100, 0}, 1);
    Record extension;
    if (c.listInExtension) extension.resident(NTFS_AT_ATTRIBUTE_LIST, list);
    // 21 64 2C 01 is 100 clusters at 0x012C = 300. The offset of the first run counts from 0 in
    // every piece, not from the last run of the piece before.
    extension.nonResident(NTFS_AT_DATA, c.secondVcn, c.secondVcn + 99, {0x21, 100, 0x2C, 0x01, 0}, 0);
    disk.put(5, base.done());
    disk.put(6, extension.done());
    DeleteArray<SearchedAttribute> searched;
    searched.add(new SearchedAttribute(NTFS_AT_DATA));
    ExpectedValuesListRefs* refs = disk.check(5, &searched);
    std::vector<std::string> t;
    // Titles are collected first, because findings() deletes `refs`.
    for (size_t i = 0; i < refs->getCount(); i++) t.push_back(trimmed((*refs)[i]->title()));
    std::map<std::string, u32> f = findings(refs);
    EXPECT_EQ(f, c.expected) << describe(f);
    if (c.expected.empty()) {
      EXPECT_EQ(t, (std::vector<std::string>{"MFT record 5", "Attribute list", "Sub MFT 6 of MFT 5"}));
      // Both pieces reach the caller: 100 clusters at 100, then 100 at 300.
      ASSERT_EQ(searched[0]->found, 1u);
      ASSERT_NE(searched[0]->runs, nullptr);
      u64 first = 0;
      bool hole = false, initialized = true;
      // VCNs 0 and 100 are the first of each piece. Both answers being 100 long shows that the
      // second piece was joined at its own VCN.
      EXPECT_EQ(searched[0]->runs->getRunAt(0, 1000, &first, &hole, &initialized), 100u);
      EXPECT_EQ(first, 100u);
      EXPECT_EQ(searched[0]->runs->getRunAt(100, 1000, &first, &hole, &initialized), 100u);
      EXPECT_EQ(first, 300u);
    } else {
      // One failure in the list or in either record is enough to keep the whole attribute from the
      // caller.
      EXPECT_EQ(searched[0]->found, 0u);
    }
  }
}

TEST(MftRecordCheck, RecordsPastTheFirstSixteenNeedTheMftRuns) {
  Disk disk;
  std::map<std::string, u32> f = findings(disk.check(16));
  EXPECT_EQ(f.count("MFT record 16: MFT record not read because of too big MFT identifier."), 1u) << describe(f);
  // Record 16 would lie at sector 40, inside the medium, so an empty call log shows that it was
  // refused by its number and not by a failed read. The log is not cleared first, so this also
  // relies on Disk's setup leaving no entry.
  EXPECT_TRUE(disk.fake->calls().empty()) << qvtest::toString(disk.fake->calls());
}

// --- crafted sizes --------------------------------------------------------------------------

TEST(NtfsDetectionTest, SizesBeyondTheDriverFailUnread) {
  {
    // -31 clusters per record: 2 GiB records are refused before any record is read.
    qvtest::ScopedSupport fake(qvtest::FakeSupport::inMemory(4096, 512));
    ASSERT_TRUE(fake.open());
    std::vector<u8> boot = bootSector(4096, -31);
    fake->putSector(0, boot.data());
    // From here on the log holds only what the test itself reads; the one call expected below is
    // the boot sector.
    fake->clearCalls();
    ExpectedValuesLists* lists = testNtfsSupport(fake.get(), nullptr);
    std::map<std::string, u32> f = findings(*lists);
    EXPECT_EQ(f.count("Boot sector: MFT record size"), 1u) << describe(f);
    EXPECT_EQ(f.count("MFT record 3 (volume information): NTFS version not checked (invalid boot sector)."), 1u);
    EXPECT_EQ(fake->calls().size(), 1u) << qvtest::toString(fake->calls());
    delete lists;
  }
  {
    // A non-resident attribute list of nearly 4 GiB (within a volume that large) is not
    // read: the driver reads no value that large whole.
    Disk disk(1ull << 24);
    Record base;
    // The run is 0x7FFFFF = 8388607 clusters at cluster 17. Times 512 that is 4294966784 bytes,
    // 512 short of 4 GiB, so the size still fits in 32 bits.
    base.nonResident(NTFS_AT_ATTRIBUTE_LIST, 0, 0x7FFFFE, {0x13, 0xFF, 0xFF, 0x7F, 0x11, 0}, 0);
    disk.put(5, base.done());
    disk.fake->clearCalls();
    std::map<std::string, u32> f = findings(disk.check(5));
    EXPECT_EQ(f.count("MFT record 5: Number of blocks"), 1u) << describe(f);
    // The one call reads record 5, its two sectors together.
    EXPECT_EQ(disk.fake->calls().size(), 1u) << qvtest::toString(disk.fake->calls());
  }
  {
    // A FAT volume tested as NTFS: its boot sector fails and no record is looked at.
    QV_SKIP_UNLESS_TOOL("mkfs.fat");
    qvtest::TempDir dir;
    std::string image = dir.file("fat.img");
    ASSERT_TRUE(qvtest::makeZeroFile(image, 8 << 20));
    ASSERT_EQ(qvtest::run("mkfs.fat -F 16 -s 1 " + qvtest::quote(image)).status, 0);
    ExpectedValuesLists* lists = testImage(image, 512);
    std::map<std::string, u32> f = findings(*lists);
    // A FAT volume has at least one reserved sector, while NTFS wants 0 in that field.
    EXPECT_EQ(f.count("Boot sector: Reserved sectors"), 1u) << describe(f);
    EXPECT_EQ(f.count("Boot sector: Null values1"), 1u);
    EXPECT_EQ(f.count("MFT record 0 (MFT): MFT 0 not checked (invalid boot sector)"), 1u);
    // Records that were not looked at keep one list each for the message, without name or value
    // lists.
    EXPECT_EQ(titles(*lists), (std::vector<std::string>{"Boot sector", "MFT record 3 (volume information)",
                                                        "MFT record 0 (MFT)", "MFT record 1 (MFT mirror)"}));
    delete lists;
  }
}

}  // namespace
