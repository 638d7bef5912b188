// The NTFS structure views headless, over images made by mkntfs and filled by ntfscp, and
// over hand-made records: unedited views give back the bytes they were built from (torn
// records and non-minimal runs included), fields agree with ntfsinfo and ntfsls, data runs
// decode and re-encode, an edit of a resident byte at record offset 510 reaches the file
// (ntfscat) and leaves a clean volume (ntfsfix -n), and damaged bytes never break a view.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "structviews/hexfield.h"
#include "structviews/ntfsviews.h"
#include "sv_fixture.h"

using namespace svtest;

namespace {

u16 le16(const std::vector<u8>& b, size_t o) { return u16(b[o] | (b[o + 1] << 8)); }
u32 le32(const std::vector<u8>& b, size_t o) { return u32(le16(b, o)) | (u32(le16(b, o + 2)) << 16); }
u64 le64(const std::vector<u8>& b, size_t o) { return u64(le32(b, o)) | (u64(le32(b, o + 4)) << 32); }

// The geometry the views assume while a test runs.
struct Geometry {
  T_NtfsViewGeometry g;
  Geometry(u64 record, u64 cluster, u64 index, u32 sector = 512) {
    memset(&g, 0, sizeof g);
    g.sectorSize = sector;
    g.recordSize = record;
    g.clusterSize = cluster;
    g.indexRecordSize = index;
    ntfsDetachedGeometry = &g;
  }
  ~Geometry() { ntfsDetachedGeometry = nullptr; }
};

// A window of a builder over a copy of the bytes.
struct Built {
  std::vector<u8> bytes;
  FileSystemWindow* w = nullptr;
  Built(ViewAsBuilder builder, const std::vector<u8>& data, u64 first = 0, u64 extra = VIEW_EXTRA_NONE,
        u64 reach = 0)
      : bytes(data) {
    w = builder(bytes.data(), bytes.size(), nullptr, 1, first, extra, reach, "View", nullptr);
  }
  ~Built() { delete w; }
  std::vector<u8> edited() {
    u8* out = w->getEditedContent();
    std::vector<u8> v(out, out + bytes.size());
    free(out);
    return v;
  }
  // Every item of the window, in line order.
  std::vector<FileSystemItem*> items() {
    std::vector<FileSystemItem*> out;
    for (u64 i = 0; i < w->lineCounter; i++)
      if (FileSystemItem* it = w->root->itemAtLine(i))
        if (it->lineNumber == i + 1) out.push_back(it);
    return out;
  }
  std::vector<FileSystemItem*> labelled(const std::string& label) {
    std::vector<FileSystemItem*> out;
    for (size_t i = 0; i < w->labelTexts.getCount(); i++)
      if (label == w->labelTexts[i]) out.push_back(w->labelItems[i]);
    return out;
  }
  std::vector<NtfsDataRunItem*> runs() {
    std::vector<NtfsDataRunItem*> out;
    for (FileSystemItem* it : items())
      if (NtfsDataRunItem* r = dynamic_cast<NtfsDataRunItem*>(it))
        if (r->isRun()) out.push_back(r);
    return out;
  }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
};

u64 numberOf(FileSystemItem* item) {
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  u64 v = ~0ull;
  if (n) n->shownValue(&v);
  return v;
}

struct Decoded {
  u64 count;
  i64 first;
  u32 type;
};
std::vector<Decoded> decodeRuns(Built& b) {
  std::vector<Decoded> out;
  for (NtfsDataRunItem* r : b.runs()) {
    Decoded d;
    u32 n = 0, m = 0;
    r->decode(r->base, &d.count, &d.first, &d.type, &n, &m);
    out.push_back(d);
  }
  return out;
}

// A 1024-byte record holding one non-resident $DATA attribute whose runs are `runs`,
// protected by an update sequence of 3 with sequence number 7.
std::vector<u8> handMadeRecord(const std::vector<u8>& runs, bool protect = true) {
  std::vector<u8> r(1024, 0);
  memcpy(r.data(), "FILE", 4);
  r[4] = 48;  // update sequence offset
  r[6] = 3;   // update sequence size
  r[16] = 1;  // sequence number of use
  r[20] = 56;  // attributes offset
  r[22] = 1;   // in use
  u32 attrLength = u32((64 + runs.size() + 7) / 8 * 8);
  u32 used = 56 + attrLength + 8;
  r[24] = u8(used), r[25] = u8(used >> 8);
  r[28] = 0x00, r[29] = 0x04;  // allocated 1024
  size_t a = 56;
  r[a] = 0x80;
  r[a + 4] = u8(attrLength);
  r[a + 8] = 1;       // non-resident
  r[a + 32] = 64;     // data run offset
  r[a + 40] = 0x00, r[a + 41] = 0x10;  // sizes 4096
  r[a + 48] = 0x00, r[a + 49] = 0x10;
  r[a + 56] = 0x00, r[a + 57] = 0x10;
  memcpy(r.data() + a + 64, runs.data(), runs.size());
  size_t end = a + attrLength;
  r[end] = r[end + 1] = r[end + 2] = r[end + 3] = 0xFF;
  // The true sector ends, saved in the update sequence, and the sequence number.
  r[510] = 0xAB, r[511] = 0xCD, r[1022] = 0x12, r[1023] = 0x34;
  r[48] = 7, r[49] = 0;
  if (protect) ntfsApplyUpdateSequence(r.data(), r.size(), 48, 3);
  return r;
}

class NtfsImage {
 public:
  NtfsImage(unsigned cluster, unsigned sector, const std::string& tag) {
    dir = qvtest::run("mktemp -d /tmp/qv_ntfsviews_" + tag + "_XXXXXX").output;
    while (!dir.empty() && (dir.back() == '\n')) dir.pop_back();
    image = dir + "/ntfs.img";
    ok = ntfsfix::makeNtfs(image, cluster >= 65536 ? 128 : 48, cluster, sector);
  }
  ~NtfsImage() { qvtest::run("rm -rf " + qvtest::quote(dir)); }
  bool load() { return qvtest::readFile(image, &bytes); }
  std::vector<u8> at(u64 offset, u64 n) const {
    return std::vector<u8>(bytes.begin() + offset, bytes.begin() + offset + n);
  }
  u64 bytesPerSector() const { return le16(bytes, 11); }
  u64 clusterSize() const { return bytesPerSector() * bytes[13]; }
  u64 recordSize() const {
    i8 c = i8(bytes[64]);
    return c > 0 ? u64(c) * clusterSize() : u64(1) << (-c);
  }
  u64 indexSize() const {
    i8 c = i8(bytes[68]);
    return c > 0 ? u64(c) * clusterSize() : u64(1) << (-c);
  }
  u64 mftOffset() const { return le64(bytes, 48) * clusterSize(); }
  std::string dir, image;
  std::vector<unsigned char> bytes;
  bool ok = false;
};

// "key: value" lines of a tool's output.
std::map<std::string, std::string> fieldsOf(const std::string& out) {
  std::map<std::string, std::string> m;
  std::regex line(R"(^\s*([^:\t]+):\s*(.*)$)");
  qvtest::forEachMatchingLine(out, line, [&](const std::smatch& s) { m[s[1]] = s[2]; });
  return m;
}

// The runlist rows (VCN, LCN, length) ntfsinfo -v prints for the attribute dumped after
// `heading`.
std::vector<std::vector<u64>> runlistAfter(const std::string& out, const std::string& heading) {
  std::vector<std::vector<u64>> rows;
  size_t at = out.find(heading);
  if (at == std::string::npos) return rows;
  size_t list = out.find("Runlist:", at);
  size_t next = out.find("Dumping attribute", at + heading.size());
  if (list == std::string::npos || (next != std::string::npos && list > next)) return rows;
  size_t pos = out.find('\n', list) + 1;
  std::regex row(R"(^\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$)");
  while (pos < out.size()) {
    size_t e = out.find('\n', pos);
    std::string l = out.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    std::smatch s;
    if (!std::regex_match(l, s, row)) break;
    rows.push_back({std::stoull(s[1], nullptr, 16), std::stoull(s[2], nullptr, 16), std::stoull(s[3], nullptr, 16)});
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  return rows;
}

// Where record n lies in the image, through $MFT's runlist as ntfsinfo gives it.
bool recordOffset(const NtfsImage& img, u64 n, u64* offset) {
  std::string out = qvtest::run("ntfsinfo -f -v -i 0 " + qvtest::quote(img.image) + " 2>/dev/null").output;
  std::vector<std::vector<u64>> rows = runlistAfter(out, "Dumping attribute $DATA");
  u64 R = img.recordSize(), C = img.clusterSize();
  u64 vcn = n * R / C, inCluster = n * R % C;
  for (auto& r : rows)
    if (vcn >= r[0] && vcn < r[0] + r[2]) {
      *offset = (r[1] + vcn - r[0]) * C + inCluster;
      return true;
    }
  return false;
}

struct ImageCase {
  unsigned cluster, sector;
};

class NtfsImageViews : public ::testing::TestWithParam<ImageCase> {};

}  // namespace

// Every record of the MFT's first clusters, the boot sector, and the fields ntfsinfo reads.
TEST_P(NtfsImageViews, UneditedViewsGiveBackTheSectorsAndAgreeWithNtfsinfo) {
  ImageCase c = GetParam();
  NtfsImage img(c.cluster, c.sector, "id");
  ASSERT_TRUE(img.ok);
  ASSERT_TRUE(ntfsfix::putFile(img.image, "/small.txt", ntfsfix::pattern(300, 1), img.dir));
  ASSERT_TRUE(ntfsfix::putFile(img.image, "/big.bin", ntfsfix::pattern(200000, 2), img.dir));
  ASSERT_TRUE(img.load());
  u64 R = img.recordSize(), C = img.clusterSize();
  Geometry geo(R, C, img.indexSize(), c.sector);

  // The boot sector.
  std::vector<u8> boot = img.at(0, c.sector < 512 ? 512 : c.sector);
  {
    Built b(createNtfsBootSectorView, boot);
    ASSERT_NE(b.w, nullptr);
    EXPECT_EQ(b.edited(), boot);
    std::map<std::string, std::string> m =
        fieldsOf(qvtest::run("ntfsinfo -f -m " + qvtest::quote(img.image) + " 2>/dev/null").output);
    u64 bps = numberOf(b.labelled("Bytes per sector        :").at(0));
    u64 spc = numberOf(b.labelled("Sectors per cluster     :").at(0));
    EXPECT_EQ(std::to_string(bps), m["Sector Size"]);
    if (c.cluster < 65536) {
      EXPECT_EQ(std::to_string(bps * spc), m["Cluster Size"]);
    }
    EXPECT_EQ(std::to_string(numberOf(b.labelled("MFT cluster             :").at(0))),
              m["LCN of Data Attribute for FILE_MFT"]);
    EXPECT_EQ(std::to_string(numberOf(b.labelled("MFT mirror cluster      :").at(0))),
              m["LCN of Data Attribute for File_MFTMirr"]);
    EXPECT_EQ(std::to_string(numberOf(b.labelled("Number of sectors       :").at(0)) / spc),
              m["Volume Size in Clusters"]);
  }

  // Sixteen records from record 0.
  std::vector<u8> records = img.at(img.mftOffset(), 16 * R);
  {
    Built b(createNtfsMftRecordView, records);
    ASSERT_NE(b.w, nullptr);
    EXPECT_EQ(b.edited(), records);
    // $MFT's data runs against ntfsinfo: its first run is the first of record 0.
    std::string info = qvtest::run("ntfsinfo -f -v -i 0 " + qvtest::quote(img.image) + " 2>/dev/null").output;
    std::vector<std::vector<u64>> rows = runlistAfter(info, "Dumping attribute $DATA");
    std::vector<Decoded> runs = decodeRuns(b);
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(u64(runs[0].first), rows[0][1]);
    EXPECT_EQ(runs[0].count, rows[0][2]);
  }

  // Record 5's header against ntfsinfo -i 5.
  {
    Built b(createNtfsMftRecordView, img.at(img.mftOffset() + 5 * R, R), 5);
    ASSERT_NE(b.w, nullptr);
    std::map<std::string, std::string> m =
        fieldsOf(qvtest::run("ntfsinfo -f -i 5 " + qvtest::quote(img.image) + " 2>/dev/null").output);
    auto first = [&](const std::string& s) { return s.substr(0, s.find(' ')); };
    EXPECT_EQ(std::to_string(numberOf(b.labelled("Update sequence offset:").at(0))), first(m["Upd. Seq. Array Off."]));
    EXPECT_EQ(std::to_string(numberOf(b.labelled("Update sequence size  :").at(0))), first(m["Upd. Seq. Array Count"]));
    EXPECT_EQ(std::to_string(numberOf(b.labelled("Attributes offset     :").at(0))), first(m["Attribute Offset"]));
    EXPECT_EQ(std::to_string(numberOf(b.labelled("File record size      :").at(0))), first(m["Bytes Used"]));
    EXPECT_EQ(std::to_string(numberOf(b.labelled("Allocated size        :").at(0))), first(m["Bytes Allocated"]));
    EXPECT_EQ(std::to_string(numberOf(b.labelled("Number of use         :").at(0))), first(m["MFT Record Seq. Numb."]));
    // The separator title of the element names record 5.
    EXPECT_FALSE(b.labelled("MFT 5:").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(ClusterAndSectorSizes, NtfsImageViews,
                         ::testing::Values(ImageCase{512, 512}, ImageCase{4096, 512}, ImageCase{65536, 512},
                                           ImageCase{4096, 4096}));

// Runs decode to absolute clusters; unedited they stay as stored (a non-minimal one too);
// an edited count re-encodes its run minimally and moves the ones after; a new first
// cluster changes the next run's offset, which is then re-encoded.
TEST(NtfsDataRuns, DecodeKeepAndReencode) {
  Geometry geo(1024, 4096, 4096);
  // 0x21: 24 clusters at +0x5634; 0x32 with a count of two bytes for 16 (not minimal) at
  // +0x10020; 0x01: a hole of 5; then the end.
  std::vector<u8> runs = {0x21, 0x18, 0x34, 0x56, 0x32, 0x10, 0x00, 0x20, 0x00, 0x01, 0x01, 0x05, 0x00};
  std::vector<u8> record = handMadeRecord(runs);
  {
    Built b(createNtfsMftRecordView, record);
    std::vector<Decoded> d = decodeRuns(b);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].count, 24u);
    EXPECT_EQ(d[0].first, 0x5634);
    EXPECT_EQ(d[0].type, 0u);
    EXPECT_EQ(d[1].count, 16u);
    EXPECT_EQ(d[1].first, 0x5634 + 0x10020);
    EXPECT_EQ(d[2].type, 2u);
    EXPECT_EQ(d[2].first, d[1].first);
    EXPECT_EQ(b.edited(), record);
  }
  {
    // Count 24 -> 200: 200 needs two signed bytes, the header becomes 0x22.
    Built b(createNtfsMftRecordView, record);
    FileSystemItem* count = b.runs()[0]->children[1];
    typeInto(count, "200");
    std::vector<u8> out = b.edited();
    ntfsUndoUpdateSequence(out.data(), out.size(), 48, 3);
    const u8* r = out.data() + 56 + 64;
    std::vector<u8> got(r, r + 14);
    std::vector<u8> want = {0x22, 0xC8, 0x00, 0x34, 0x56, 0x32, 0x10, 0x00, 0x20, 0x00, 0x01, 0x01, 0x05, 0x00};
    EXPECT_EQ(got, want);
    // Protected again: the sector ends hold the sequence number, their values are saved.
    EXPECT_EQ(b.edited()[510], 7);
    EXPECT_EQ(b.edited()[50], 0xAB);
  }
  {
    // First cluster +0x100: the first offset grows, the second (against the new base) is
    // re-encoded minimally (0x10020 - 0x100 = 0xFF20 takes three signed bytes).
    Built b(createNtfsMftRecordView, record);
    typeInto(b.runs()[0]->children[2], std::to_string(0x5734).c_str());
    std::vector<u8> out = b.edited();
    ntfsUndoUpdateSequence(out.data(), out.size(), 48, 3);
    const u8* r = out.data() + 56 + 64;
    std::vector<u8> got(r, r + 12);
    std::vector<u8> want = {0x21, 0x18, 0x34, 0x57, 0x31, 0x10, 0x20, 0xFF, 0x00, 0x01, 0x05, 0x00};
    EXPECT_EQ(got, want);
  }
}

// The widest count and first cluster a run can hold draw whole in their fields.
TEST(NtfsDataRuns, TheWidestCountAndFirstClusterDrawWhole) {
  Geometry geo(1024, 4096, 4096);
  qvtest::FakeConsole screen(100, 40);
  // Eight bytes of count, all ones; eight bytes of offset, the largest positive one.
  std::vector<u8> runs = {0x88};
  for (int i = 0; i < 8; i++) runs.push_back(0xFF);
  for (int i = 0; i < 7; i++) runs.push_back(0xFF);
  runs.push_back(0x7F);
  runs.push_back(0x00);
  Built b(createNtfsMftRecordView, handMadeRecord(runs));
  ASSERT_EQ(b.runs().size(), 1u);
  for (int child : {1, 2}) {
    FileSystemItem* n = b.runs()[0]->children[child];
    std::string value = shown(n);
    EXPECT_GE(value.size(), 19u) << value;
    for (const std::string& drawn : drawnLine(screen, n->line))
      EXPECT_EQ(drawn, wholeValue(value, n->line->getPreferredWidth()));
  }
}

// A torn record (a sector end that is not the sequence number) and records whose update
// sequence lies past them are shown and given back as stored.
TEST(NtfsMftRecords, TornAndDamagedRecordsGoBackAsStored) {
  Geometry geo(1024, 4096, 4096);
  std::vector<u8> runs = {0x21, 0x18, 0x34, 0x56, 0x00};
  std::vector<u8> data;
  std::vector<u8> torn = handMadeRecord(runs);
  torn[1022] = 0x99;  // the second sector was not written with the first
  std::vector<u8> pastEnd = handMadeRecord(runs);
  pastEnd[4] = 0xFC, pastEnd[5] = 0x03, pastEnd[6] = 200;  // update sequence at 1020, 200 words
  std::vector<u8> zero(1024, 0);
  std::vector<u8> hugeRuns = handMadeRecord({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00});
  for (auto* r : {&torn, &zero, &pastEnd, &hugeRuns}) data.insert(data.end(), r->begin(), r->end());
  Built b(createNtfsMftRecordView, data);
  ASSERT_NE(b.w, nullptr);
  EXPECT_EQ(b.edited(), data);
  // The torn record shows the saved values at its sector ends, the one whose update
  // sequence lies past it the bytes as stored.
  std::vector<FileSystemItem*> unused = b.labelled("Unused in MFT:");
  ASSERT_GE(unused.size(), 1u);
  FileSystemItemBinaryView* tail = dynamic_cast<FileSystemItemBinaryView*>(unused[0]);
  ASSERT_NE(tail, nullptr);
  ASSERT_EQ(tail->offset + tail->hexView()->size, 1024u);
  EXPECT_EQ(tail->hexView()->bytes[510 - tail->offset], 0xAB);
  EXPECT_EQ(tail->hexView()->bytes[1022 - tail->offset], 0x12);
  EXPECT_FALSE(b.labelled("MFT 3:").empty());
}

// An edit of the resident data at record offset 510: ntfscat reads the new byte and
// ntfsfix finds the volume clean.
TEST(NtfsMftRecords, AResidentByteAtOffset510ReachesTheFile) {
  NtfsImage img(4096, 512, "res");
  ASSERT_TRUE(img.ok);
  std::vector<unsigned char> content = ntfsfix::pattern(600, 3);
  ASSERT_TRUE(ntfsfix::putFile(img.image, "/res.txt", content, img.dir));
  std::string list = qvtest::run("ntfsls -f -i " + qvtest::quote(img.image) + " 2>/dev/null").output;
  std::smatch s;
  ASSERT_TRUE(std::regex_search(list, s, std::regex(R"((\d+)\s+res\.txt)")));
  u64 n = std::stoull(s[1]);
  ASSERT_TRUE(img.load());
  u64 R = img.recordSize();
  u64 at = 0;
  ASSERT_TRUE(recordOffset(img, n, &at));
  Geometry geo(R, img.clusterSize(), img.indexSize());
  std::vector<u8> record = img.at(at, R);
  Built b(createNtfsMftRecordView, record, n);
  std::vector<FileSystemItem*> data = b.labelled("Data:");
  ASSERT_EQ(data.size(), 1u);
  FileSystemItemBinaryView* view = dynamic_cast<FileSystemItemBinaryView*>(data[0]);
  ASSERT_NE(view, nullptr);
  ASSERT_LE(view->offset, 510u);
  ASSERT_GT(view->offset + view->hexView()->size, 511u);
  u64 index = 510 - view->offset;
  u8 changed = u8(content[index] ^ 0x5A);
  view->hexView()->bytes[index] = changed;
  view->hexView()->modified = true;
  std::vector<u8> out = b.edited();
  EXPECT_EQ(le16(out, 510), le16(record, le16(record, 4)));  // protected: the sequence number
  std::vector<unsigned char> whole = img.bytes;
  memcpy(whole.data() + at, out.data(), out.size());
  ASSERT_TRUE(qvtest::writeFile(img.image, whole.data(), whole.size()));
  std::vector<unsigned char> read;
  ASSERT_TRUE(ntfsfix::catFile(img.image, "/res.txt", &read, img.dir));
  ASSERT_EQ(read.size(), content.size());
  std::vector<unsigned char> expected = content;
  expected[index] = changed;
  EXPECT_EQ(read, expected);
  EXPECT_TRUE(qvtest::checkNtfs(img.image).ok) << qvtest::checkNtfs(img.image).result.output;
}

// The root directory's index records against ntfsls -a, and the security descriptors of
// $Secure with their lists and SIDs where the header puts them.
TEST(NtfsIndexesAndSecurity, EntriesAndDescriptors) {
  NtfsImage img(4096, 512, "idx");
  ASSERT_TRUE(img.ok);
  std::set<std::string> names;
  for (int i = 0; i < 60; i++) {
    char name[40];
    snprintf(name, sizeof name, "entry_with_a_long_name_%02d.txt", i);
    names.insert(name);
    ASSERT_TRUE(ntfsfix::putFile(img.image, std::string("/") + name, ntfsfix::pattern(10, i), img.dir));
  }
  ASSERT_TRUE(img.load());
  std::string info = qvtest::run("ntfsinfo -f -v -i 5 " + qvtest::quote(img.image) + " 2>/dev/null").output;
  std::vector<std::vector<u64>> rows = runlistAfter(info, "Dumping attribute $INDEX_ALLOCATION");
  ASSERT_FALSE(rows.empty());
  u64 C = img.clusterSize();
  std::vector<u8> index;
  for (auto& r : rows) {
    std::vector<u8> part = img.at(r[1] * C, r[2] * C);
    index.insert(index.end(), part.begin(), part.end());
  }
  Geometry geo(img.recordSize(), C, img.indexSize());
  {
    Built b(createNtfsIndexRecordView, index);
    ASSERT_NE(b.w, nullptr);
    EXPECT_EQ(b.edited(), index);
    std::string listed = qvtest::run("ntfsls -f -a -s " + qvtest::quote(img.image) + " 2>/dev/null").output;
    size_t found = 0;
    for (size_t i = 0; i < b.w->quickAccessNames.getCount(); i++) {
      std::string q = b.w->quickAccessNames[i];
      if (q.empty()) continue;
      EXPECT_NE(listed.find(q), std::string::npos) << q;
      if (names.count(q)) found++;
    }
    EXPECT_GE(found, 30u);
  }
  {
    // An index record zeroed between two others: the view goes on past it, unchanged.
    u64 E = img.indexSize();
    ASSERT_GE(index.size(), 2 * E);
    std::vector<u8> damaged = index;
    damaged.insert(damaged.begin() + E, index.begin(), index.begin() + E);
    std::fill(damaged.begin() + E, damaged.begin() + 2 * E, 0);
    Built b(createNtfsIndexRecordView, damaged);
    EXPECT_EQ(b.edited(), damaged);
    EXPECT_GE(b.labelled("Magic number:").size(), 3u);
  }
  // $Secure's descriptors.
  std::vector<unsigned char> sds;
  ASSERT_TRUE(ntfsfix::catFile(img.image, "/$Secure", &sds, img.dir, "$SDS"));
  ASSERT_GT(sds.size(), 20u + 20u);
  u32 length = le32(sds, 16);
  ASSERT_GT(length, 40u);
  std::vector<u8> descriptor(sds.begin() + 20, sds.begin() + length);
  u16 control = le16(descriptor, 2);
  EXPECT_EQ(control & 0x8014, 0x8004);
  {
    Built b(createNtfsSecurityDescriptorView, descriptor, 0, descriptor.size());
    EXPECT_EQ(b.edited(), descriptor);
    EXPECT_EQ(b.labelled("DACL:").size(), 1u);
    EXPECT_TRUE(b.labelled("SACL:").empty());
    std::vector<FileSystemItem*> user = b.labelled("User SID:");
    ASSERT_EQ(user.size(), 1u);
    u32 owner = le32(descriptor, 4);
    EXPECT_EQ(user[0]->offset, owner);
    EXPECT_EQ(user[0]->getSize(), 8u + 4u * descriptor[owner + 1]);
    EXPECT_FALSE(b.labelled("ACE 0:").empty());
  }
  {
    std::vector<u8> none = descriptor;
    none[2] = 0x00, none[3] = 0x80;
    Built b(createNtfsSecurityDescriptorView, none, 0, none.size());
    EXPECT_EQ(b.edited(), none);
    EXPECT_TRUE(b.labelled("DACL:").empty());
    EXPECT_TRUE(b.labelled("SACL:").empty());
  }
}

// Damaged bytes in every builder: random changes to real records and index records never
// break a view, and an unedited view still gives back exactly what it was given.
TEST(NtfsHostile, MutatedStructuresStayIdentical) {
  NtfsImage img(4096, 512, "fz");
  ASSERT_TRUE(img.ok);
  ASSERT_TRUE(img.load());
  u64 R = img.recordSize();
  Geometry geo(R, img.clusterSize(), img.indexSize());
  std::vector<u8> base = img.at(img.mftOffset(), 8 * R);
  // A zeroed record and a zeroed index record in the middle of a chunk.
  std::vector<u8> zeroed = base;
  memset(zeroed.data() + 3 * R, 0, R);
  ViewAsBuilder builders[] = {createNtfsMftRecordView, createNtfsIndexRecordView, createNtfsBootSectorView,
                              createNtfsSecurityDescriptorView, createNtfsIndexRootView,
                              createNtfsAttributeListView, createNtfsFileNameView,
                              createNtfsStandardInformationView, createNtfsExtendedAttributesView,
                              createNtfsObjectIdView, createNtfsReparsePointView, createNtfsIndexAllocationView};
  u32 x = 12345;
  for (int round = 0; round < 60; round++) {
    std::vector<u8> data = round == 0 ? zeroed : base;
    for (int k = 0; k < 40 && round; k++) {
      x = x * 1103515245u + 12345u;
      size_t at = (x >> 8) % data.size();
      x = x * 1103515245u + 12345u;
      data[at] = u8(x >> 16);
    }
    for (size_t k = 0; k < sizeof builders / sizeof builders[0]; k++) {
      Built b(builders[k], data);
      ASSERT_NE(b.w, nullptr);
      std::vector<u8> out = b.edited();
      size_t first = 0;
      while (first < out.size() && out[first] == data[first]) first++;
      ASSERT_EQ(first, data.size()) << "round " << round << " builder " << k << " got " << int(out[first]) << " stored " << int(data[first]);
    }
  }
}

// A resident attribute keeps its length a multiple of 8: with 10 bytes of content from
// offset 24 in 40 bytes, content grown to 17 bytes leaves a tail of 7 and a size of 48.
TEST(NtfsAttributes, AResidentAttributeStaysAMultipleOf8) {
  Geometry geo(1024, 4096, 4096);
  std::vector<u8> r = handMadeRecord({0x00});
  // Replace the non-resident attribute by a resident $DATA of 40 bytes, then the end.
  std::fill(r.begin() + 56, r.begin() + 56 + 80, 0);
  size_t a = 56;
  r[a] = 0x80, r[a + 4] = 40, r[a + 16] = 10, r[a + 20] = 24;
  for (int i = 0; i < 10; i++) r[a + 24 + i] = u8('a' + i);
  r[a + 40] = r[a + 41] = r[a + 42] = r[a + 43] = 0xFF;
  r[24] = u8(a + 48);
  ntfsUndoUpdateSequence(r.data(), r.size(), 48, 3);
  ntfsApplyUpdateSequence(r.data(), r.size(), 48, 3);
  Built b(createNtfsMftRecordView, r);
  ASSERT_EQ(b.edited(), r);
  std::vector<FileSystemItem*> data = b.labelled("Data:");
  ASSERT_EQ(data.size(), 1u);
  typeInto(b.labelled("Data size       :").at(0), "17");
  FileSystemItemBinaryView* content = dynamic_cast<FileSystemItemBinaryView*>(data[0]);
  ASSERT_NE(content, nullptr);
  content->hexView()->resize(17);
  content->hexView()->modified = true;
  std::vector<u8> out = b.edited();
  ntfsUndoUpdateSequence(out.data(), out.size(), 48, 3);
  EXPECT_EQ(le32(out, a + 4), 48u);
  EXPECT_EQ(le32(out, a + 16), 17u);
  EXPECT_EQ(le32(out, a + 48), 0xFFFFFFFFu) << "the end marker follows the attribute";
  std::vector<FileSystemItem*> tail = b.labelled("Unused in attr:");
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0]->getSize(), 7u);
}

// Index entries adapt to their flags: 0x3 shows the sub-node and ends the list; 0x2 with no
// key shows the header and the padding to its end and nothing else.
TEST(NtfsIndexEntries, FlagsShapeTheEntry) {
  Geometry geo(1024, 4096, 4096);
  // An index root of file names (type 0x30) whose entries start at 16 + 16.
  auto root = [](const std::vector<u8>& entries) {
    std::vector<u8> v(32, 0);
    v[0] = 0x30;
    v[16] = 16;  // entries offset
    u32 size = u32(16 + entries.size());
    v[20] = u8(size), v[24] = u8(size);
    v.insert(v.end(), entries.begin(), entries.end());
    return v;
  };
  struct Case {
    u16 flags, length;
    bool subNode;
  } cases[] = {{0x3, 24, true}, {0x2, 16, false}};
  for (const Case& c : cases) {
    std::vector<u8> e(c.length, 0);
    e[8] = u8(c.length);
    e[12] = u8(c.flags);
    if (c.subNode) e[16] = 9;
    std::vector<u8> data = root(e);
    data.resize(data.size() + 8, 0xEE);  // after the last entry: not an entry
    Built b(createNtfsIndexRootView, data, 0, data.size() - 8);
    EXPECT_EQ(b.edited(), data);
    EXPECT_EQ(b.labelled("Sub-node VCN   :").size(), c.subNode ? 1u : 0u) << c.flags;
    if (c.subNode) EXPECT_EQ(numberOf(b.labelled("Sub-node VCN   :")[0]), 9u);
    EXPECT_EQ(b.labelled("File reference :").size(), 1u) << "the last entry ends the list";
    EXPECT_TRUE(b.labelled("Directory      :").empty()) << "no key";
  }
}

// Refusals of the Enter actions.
TEST(NtfsActions, Refusals) {
  qvtest::ScriptedUi ui;
  std::vector<u8> record = handMadeRecord({0x01, 0x05, 0x00});  // a sparse run
  {
    Geometry geo(1024, 4096, 4096);
    Built b(createNtfsMftRecordView, record);
    FileSystemItem* base = b.labelled("Base file             :").at(0);
    FileSystemItemGroup* g = dynamic_cast<FileSystemItemGroup*>(base);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gotoNtfsMftRecord(g->children[0]), 0u);
    EXPECT_EQ(ui.errors.back(), "Interface is not configured in NTFS mode.");
  }
  Geometry geo(1024, 4096, 4096);
  geo.g.ntfsMode = true;
  geo.g.clusters = 1000;
  Built b(createNtfsMftRecordView, record);
  FileSystemItemGroup* base = dynamic_cast<FileSystemItemGroup*>(b.labelled("Base file             :").at(0));
  EXPECT_EQ(gotoNtfsMftRecord(base->children[0]), 0u);
  EXPECT_EQ(ui.errors.back(), "Not going to MFT 0 as it is reserved to mean current MFT.");
  NtfsDataRunItem* run = b.runs().at(0);
  EXPECT_EQ(gotoNtfsRunClustersFromCount(run->children[1]), 0u);
  EXPECT_EQ(ui.errors.back(), "Going to clusters cannot be performed for sparse clusters.");
}

// Records whose attributes offset (the u16 at 20) points past the bytes the view was given,
// with the record size unknown (sectors viewed as an MFT record outside a volume): every
// field stays inside those bytes, and the unedited view gives them back.
TEST(NtfsMftRecords, AttributesOffsetPastTheBytesGiven) {
  struct Case {
    const char* what;
    size_t size;
    u16 attributesOffset;
  } cases[] = {
      {"72 bytes, offset 0x50", 72, 0x50},
      {"1024 bytes, offset 0x800", 1024, 0x800},
      {"1024 bytes, offset 0xFFFF", 1024, 0xFFFF},
      {"72 bytes, offset 0xFFFF", 72, 0xFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (bool protect : {false, true}) {
      Geometry geo(0, 4096, 4096);
      std::vector<u8> r(k.size, 0);
      memcpy(r.data(), "FILE", 4);
      if (protect) r[4] = 48, r[6] = 1;  // an update sequence inside the header
      r[20] = u8(k.attributesOffset), r[21] = u8(k.attributesOffset >> 8);
      r[24] = u8(k.size), r[25] = u8(k.size >> 8);
      r[28] = u8(k.size), r[29] = u8(k.size >> 8);
      Built b(createNtfsMftRecordView, r);
      ASSERT_NE(b.w, nullptr);
      EXPECT_EQ(b.edited(), r);
      // The padding up to the attributes is cut at the end of the bytes.
      bool cut = false;
      for (FileSystemItem* it : b.items()) {
        EXPECT_LE(it->offset, k.size) << it->lineNumber;
        if (FileSystemItemBinaryView* v = dynamic_cast<FileSystemItemBinaryView*>(it)) {
          EXPECT_LE(v->offset + v->hexView()->size, k.size) << it->lineNumber;
          cut = cut || v->offset + v->hexView()->size == k.size;
        }
      }
      EXPECT_TRUE(cut);
    }
  }
}
