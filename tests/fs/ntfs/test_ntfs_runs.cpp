// Data runs: mapping pairs decoded and encoded by table, the list operations, and the
// runs of real files against what ntfsinfo -v prints and against their on-disk bytes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_file.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"
#include "fs/ntfs/ntfs_runs.h"
#include "ntfs_read_fixture.h"
#include "support/blocklist.h"

namespace {

// Checks run lists first against hand-computed results and then against real files as an outside
// tool describes them. The table and list tests turn plain R triples into an NTFS_RunList, call an
// NTFS_DataRun operation and read the list back by value for comparison. Within a test, steps
// often go on from the list or budget the previous step left, so moving one changes the numbers
// expected after it. The last three tests also mount an image, because the results there depend on
// the volume's version, size or contents.
struct R {
  i64 lcn;
  i64 length;
  // 0 is a run on real clusters, 1 an old-style hole with lcn -1, and 2 a sparse run, which has no
  // clusters but carries the lcn of the run before it.
  u32 kind;
};

// Copies the values out, so the result can be reordered or edited without touching the list, and
// stays valid after the list is deleted.
std::vector<R> asVector(const NTFS_RunList& list) {
  std::vector<R> v;
  for (size_t i = 0; i < list.getCount(); i++) v.push_back({list[i]->lcn, list[i]->length, list[i]->kind});
  return v;
}

// Clears first, so one list can serve several scenarios in a test. The lcns given are absolute,
// not the relative offsets of the encoded form.
void fill(NTFS_RunList& list, const std::vector<R>& runs) {
  list.clear();
  for (const R& r : runs) list.add(new NTFS_DataRun(r.lcn, r.length, r.kind));
}

// This operator and the printer below must stay in the namespace of R: argument-dependent lookup
// finds them there when vectors of R are compared and when gtest prints a mismatch.
bool operator==(const R& a, const R& b) { return a.lcn == b.lcn && a.length == b.length && a.kind == b.kind; }
std::ostream& operator<<(std::ostream& o, const R& r) {
  return o << "(" << r.lcn << "," << r.length << "," << r.kind << ")";
}

// encodeList gets a bare pointer and no size, so the buffer relies on encodedListSize counting
// every byte written, the end byte included. An empty list gives the single byte 0x00.
std::vector<u8> encode(NTFS_RunList& list) {
  std::vector<u8> out(NTFS_DataRun::encodedListSize(list));
  NTFS_DataRun::encodeList(list, out.data());
  return out;
}

TEST(NtfsRuns, DecodeAndEncodeByTable) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    u32 error;
    std::vector<R> runs;      // absolute form
    std::vector<u8> encoded;  // empty: the input itself
  };
  // The low half of a header byte counts length bytes, the high half offset bytes; both fields are
  // signed, little-endian, and offsets are relative to the previous lcn. So 21 18 34 56 is 0x18
  // clusters at 0x5634. A sparse run has no offset and leaves the base alone: after 0x20, an
  // offset of 0x10 gives 0x30. An old-style hole does move it: from -1, an offset of 0x101 gives
  // 0x100. A step of -16 from 0x100 with length 0x20 is refused because 0xF0 to 0x10F overlaps the
  // earlier run.
  const Case cases[] = {
      {"one normal run", {0x21, 0x18, 0x34, 0x56, 0x00}, 0, {{0x5634, 0x18, 0}}, {}},
      {"sparse run first", {0x01, 0x10, 0x00}, 0, {{0, 16, 2}}, {}},
      {"sparse run keeps the lcn before it",
       {0x11, 0x04, 0x20, 0x01, 0x10, 0x11, 0x02, 0x10, 0x00},
       0,
       {{0x20, 4, 0}, {0x20, 16, 2}, {0x30, 2, 0}},
       {}},
      {"negative offset", {0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0xF0, 0x00}, 0,
       {{0x100, 16, 0}, {0xF0, 8, 0}}, {}},
      {"negative offset reaching the run before", {0x21, 0x10, 0x00, 0x01, 0x11, 0x20, 0xF0, 0x00},
       NTFS_ERROR_RUN_CLUSTERS, {}, {}},
      {"length of 128 takes two bytes", {0x12, 0x80, 0x00, 0x10, 0x00}, 0, {{0x10, 128, 0}}, {}},
      {"length byte 0x80 is negative", {0x11, 0x80, 0x10, 0x00}, NTFS_ERROR_RUN_CLUSTERS, {}, {}},
      {"zero length", {0x11, 0x00, 0x10, 0x00}, NTFS_ERROR_RUN_CLUSTERS, {}, {}},
      {"offset 0 after a run at a cluster", {0x11, 0x01, 0x10, 0x11, 0x01, 0x00, 0x00},
       NTFS_ERROR_RUN_CLUSTERS, {}, {}},
      {"first run at cluster 0", {0x11, 0x05, 0x00, 0x00}, 0, {{0, 5, 0}}, {}},
      {"non-minimal fields", {0x22, 0x10, 0x00, 0x34, 0x12, 0x11, 0x01, 0x01, 0x00}, 0,
       {{0x1234, 16, 0}, {0x1235, 1, 0}},
       {0x21, 0x10, 0x34, 0x12, 0x11, 0x01, 0x01, 0x00}},
      {"old-style hole", {0x11, 0x04, 0xFF, 0x21, 0x02, 0x01, 0x01, 0x00}, 0,
       {{-1, 4, 1}, {0x100, 2, 0}}, {}},
      {"cluster before 0", {0x11, 0x04, 0xFE, 0x00}, NTFS_ERROR_RUN_CLUSTERS, {}, {}},
      {"nothing at all", {}, NTFS_ERROR_RUN_EMPTY, {}, {}},
      {"only the end byte", {0x00}, 0, {}, {}},
      {"length field of 9 bytes", {0x09, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}, NTFS_ERROR_RUN_SIZE, {}, {}},
      {"pair longer than the bytes left", {0x31, 0x10, 0x00}, NTFS_ERROR_RUN_SIZE, {}, {}},
      {"no end byte", {0x11, 0x01, 0x01, 0x11, 0x01, 0x01}, NTFS_ERROR_RUN_EMPTY, {}, {}},
      {"lcn overflowing 64 bits",
       {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x01, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
       NTFS_ERROR_RUN_CLUSTERS, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NTFS_RunList list;
    // Starts at a value no row expects, so a decode that succeeds must store 0 itself.
    u32 error = 0xDEAD;
    NTFS_DataRun::decodeList(list, c.bytes.data(), c.bytes.size(), &error);
    EXPECT_EQ(error, c.error);
    // What a failed decode leaves in the list is not part of the contract tested here.
    if (c.error) continue;
    EXPECT_EQ(asVector(list), c.runs);
    // Only fields wider than needed change on the way back: 22 10 00 34 12 returns as 21 10 34 12.
    EXPECT_EQ(encode(list), c.encoded.empty() ? c.bytes : c.encoded);
    EXPECT_EQ(asVector(list), c.runs) << "the encoder leaves the list in absolute form";
  }
}

// The size is the fewest bytes that keep the sign: 128 needs two, because 0x80 alone reads as
// -128. Seven bytes end at 2^55 - 1, so 2^55 takes eight.
TEST(NtfsRuns, SignedSizes) {
  const struct {
    i64 v;
    u32 n;
  } cases[] = {{0, 1}, {127, 1}, {128, 2}, {-128, 1}, {-129, 2}, {0x7FFF, 2}, {0x8000, 3},
               {(i64)1 << 55, 8}, {-((i64)1 << 55) - 1, 8}, {INT64_MAX, 8}, {INT64_MIN, 8}};
  for (const auto& c : cases) EXPECT_EQ(NTFS_DataRun::signedByteCount(c.v), c.n) << c.v;
  // A field of no bytes can hold only 0, and widths above 8 are held at the 64-bit maximum instead
  // of shifting out of range.
  EXPECT_EQ(ntfsMaxSignedValue(0), 0);
  EXPECT_EQ(ntfsMaxSignedValue(1), 127);
  EXPECT_EQ(ntfsMaxSignedValue(3), 0x7FFFFF);
  EXPECT_EQ(ntfsMaxSignedValue(8), INT64_MAX);
  EXPECT_EQ(ntfsMaxSignedValue(20), INT64_MAX);
  u8 b[3] = {0xFF, 0xFF, 0x7F};
  EXPECT_EQ(NTFS_DataRun::readSigned(b, 3), 0x7FFFFF);
  // The sign comes from the last byte read: FF FF 7F is positive, while its first two bytes alone
  // are -1.
  EXPECT_EQ(NTFS_DataRun::readSigned(b, 2), -1);
  EXPECT_EQ(NTFS_DataRun::readSigned(b, 0), 0);
}

// The front of the list moves into a new list that the caller deletes; the source keeps the rest.
// The budget covers the end byte too.
TEST(NtfsRuns, SplitToFitAByteBudget) {
  NTFS_RunList list;
  fill(list, {{100, 10, 0}, {300, 1000, 0}});
  // Even when nothing fits, the result is an empty list and not null, and the source is unchanged.
  NTFS_RunList* none = NTFS_DataRun::splitToFit(list, 1);
  EXPECT_EQ(none->getCount(), 0u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 10, 0}, {300, 1000, 0}}));
  delete none;
  // The first run (3 bytes) and room for one header, a two-byte offset and one length byte.
  NTFS_RunList* moved = NTFS_DataRun::splitToFit(list, 8);
  // The step from 100 to 300 is 200, too big for one signed byte, so the second pair takes 4
  // bytes: 3 + 4 + 1 end byte = 8. One length byte holds at most 127, which leaves 873 clusters
  // starting at 427.
  EXPECT_EQ(asVector(*moved), (std::vector<R>{{100, 10, 0}, {300, 127, 0}}));
  EXPECT_EQ(asVector(list), (std::vector<R>{{427, 873, 0}}));
  EXPECT_LE(NTFS_DataRun::encodedListSize(*moved), 8u);
  delete moved;
  // Everything fits: the source is emptied.
  fill(list, {{100, 10, 0}, {100, 5, 2}, {50, 3, 0}});
  moved = NTFS_DataRun::splitToFit(list, 100);
  EXPECT_EQ(asVector(*moved), (std::vector<R>{{100, 10, 0}, {100, 5, 2}, {50, 3, 0}}));
  EXPECT_EQ(list.getCount(), 0u);
  delete moved;
  // A sparse run that stays behind keeps the lcn of the run before it.
  fill(list, {{100, 10, 0}, {100, 5, 2}, {200, 3, 0}});
  moved = NTFS_DataRun::splitToFit(list, 4);
  EXPECT_EQ(asVector(*moved), (std::vector<R>{{100, 10, 0}}));
  // The sparse run now heads its list with no run before it, so its lcn drops from 100 to 0, the
  // same value decoding gives a leading sparse run.
  EXPECT_EQ(asVector(list), (std::vector<R>{{0, 5, 2}, {200, 3, 0}}));
  delete moved;
}

// append returns how many clusters it took, which may be fewer than asked, and lowers the budget
// by the bytes the encoding grew.
TEST(NtfsRuns, AppendMergesAndKeepsTheBudget) {
  NTFS_RunList list;
  u32 unlimited = 0xFFFFFFFFu;
  fill(list, {{100, 10, 0}});
  EXPECT_EQ(NTFS_DataRun::append(list, 110, 5, 0, &unlimited), 5u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 15, 0}}));
  EXPECT_EQ(NTFS_DataRun::append(list, 200, 5, 0, &unlimited), 5u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 15, 0}, {200, 5, 0}}));
  // A sparse run after an old-style hole merges into it; the hole stays kind 1.
  fill(list, {{-1, 4, 1}});
  EXPECT_EQ(NTFS_DataRun::append(list, 0, 6, 2, &unlimited), 6u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{-1, 10, 1}}));
  EXPECT_EQ(NTFS_DataRun::append(list, 0, 1, 7, &unlimited), 0u);  // no such kind
  // Budgets: a new pair needs its header, offset and one length byte.
  list.clear();
  u32 budget = 3;
  // Three bytes pay for the header, the offset 5 and one length byte, so only 127 of the 1000
  // clusters go in. The end byte is not charged here.
  EXPECT_EQ(NTFS_DataRun::append(list, 5, 1000, 0, &budget), 127u);
  EXPECT_EQ(budget, 0u);
  budget = 2;
  EXPECT_EQ(NTFS_DataRun::append(list, 5000, 1, 0, &budget), 0u);
  // Merging grows the length field within the budget: 127 + 10 needs a second byte.
  budget = 1;
  EXPECT_EQ(NTFS_DataRun::append(list, 132, 10, 0, &budget), 10u);
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{5, 137, 0}}));
  budget = 0;
  // With no budget left the length must stay in its two bytes, so the run can grow from 137 to
  // 0x7FFF and no further.
  EXPECT_EQ(NTFS_DataRun::append(list, 142, 0x10000, 0, &budget), 0x7FFFu - 137);
  NTFS_RunList other;
  fill(other, {{0x7FFF + 5, 1, 0}, {9000, 2, 0}});
  // appendAll takes no budget: the first run continues the last one and lifts its length to
  // 0x8000, which needs a third length byte.
  EXPECT_TRUE(NTFS_DataRun::appendAll(list, other));
  EXPECT_EQ(asVector(list), (std::vector<R>{{5, 0x8000, 0}, {9000, 2, 0}}));
}

TEST(NtfsRuns, TruncateCountsBlockListsAndVcns) {
  NTFS_RunList list;
  fill(list, {{100, 10, 0}, {100, 6, 2}, {200, 5, 0}});
  EXPECT_EQ(NTFS_DataRun::totalClusters(list), 21u);
  EXPECT_EQ(NTFS_DataRun::allocatedClusters(list), 15u);
  EXPECT_TRUE(NTFS_DataRun::hasSparse(list));
  u64 vcn = 0;
  EXPECT_TRUE(NTFS_DataRun::vcnOfLcn(list, 203, &vcn));
  // 10 clusters and a hole of 6 come first, and 203 is 3 into the last run: 10 + 6 + 3 = 19.
  EXPECT_EQ(vcn, 19u);
  EXPECT_TRUE(NTFS_DataRun::vcnOfLcn(list, 100, &vcn));
  EXPECT_EQ(vcn, 0u);
  EXPECT_FALSE(NTFS_DataRun::vcnOfLcn(list, 110, &vcn));
  // When no run holds the lcn, vcn receives the total length of the list.
  EXPECT_EQ(vcn, 21u);

  // Without a driver there is no volume size to check the runs against.
  BlockList* blocks = NTFS_DataRun::toBlockList(list, nullptr);
  ASSERT_EQ(blocks->getEntryCount(), 3u);
  EXPECT_EQ(blocks->getEntry(0).first, 100u);
  EXPECT_EQ(blocks->getEntry(0).length, 10u);
  // A length of 0 marks an entry as a hole, and first then holds its size, which still counts in
  // the total.
  EXPECT_EQ(blocks->getEntry(1).length, 0u);  // a hole of 6
  EXPECT_EQ(blocks->getEntry(1).first, 6u);
  EXPECT_EQ(blocks->getTotalBlocks(), 21u);
  delete blocks;

  // Clusters come off the end, holes included: 5 from the last run and 2 from the sparse one. The
  // return value is what could not be removed, so asking for 25 when 10 remain gives 15.
  EXPECT_EQ(NTFS_DataRun::truncate(list, 7, nullptr), 0u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 10, 0}, {100, 4, 2}}));
  EXPECT_EQ(NTFS_DataRun::truncate(list, 4, nullptr), 0u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 10, 0}}));
  EXPECT_EQ(NTFS_DataRun::truncate(list, 25, nullptr), 15u);
  EXPECT_EQ(list.getCount(), 0u);
}

TEST(NtfsRuns, SparseExtensionFollowsTheVolumeVersion) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("v.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 8));
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  NTFS_RunList list;
  fill(list, {{100, 10, 0}});
  m->setVersion(1, 2);
  // Set to true beforehand so that the call has to clear it.
  bool full = true;
  // Unlike append, extendWithin returns the clusters it did not add, so 0 means complete success.
  // Before version 3.0 the hole is stored as kind 1.
  EXPECT_EQ(NTFS_DataRun::extendWithin(list, 16, true, 0xFFFFFFFFu, m.get(), &full), 0u);
  EXPECT_FALSE(full);
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 10, 0}, {-1, 16, 1}}));
  NTFS_DataRun::normaliseSparse(list, m.get());  // no change before 3.0
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 10, 0}, {-1, 16, 1}}));
  m->setVersion(3, 1);
  NTFS_DataRun::normaliseSparse(list, m.get());
  // From 3.0 on, the old hole becomes kind 2 and takes the lcn of the run before it.
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 10, 0}, {100, 16, 2}}));
  fill(list, {{100, 10, 0}});
  EXPECT_EQ(NTFS_DataRun::extendWithin(list, 16, true, 0xFFFFFFFFu, m.get(), &full), 0u);
  EXPECT_EQ(asVector(list), (std::vector<R>{{100, 10, 0}, {100, 16, 2}}));
  // A list already past its budget takes nothing.
  EXPECT_EQ(NTFS_DataRun::extendWithin(list, 4, true, 2, m.get(), &full), 4u);
  // The list already encodes to more than 2 bytes, so all 4 clusters come back, full is set and
  // the driver holds the error.
  EXPECT_TRUE(full);
  EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_ATTRIBUTE_TOO_BIG);
}

// A block list made for a volume holds only its clusters: a run that leaves the volume
// makes the list invalid (a crafted run of 2^62 clusters would otherwise make a billion
// entries); holes may pass the volume's size but not the largest offset of a value.
TEST(NtfsRuns, BlockListsOfAVolumeStayInsideIt) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("b.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 8));
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  const i64 clusters = (i64)m->blockCount();
  // The largest cluster count whose byte offset still fits in 64 bits; with 4096-byte clusters it
  // is 2^52 - 1. Two holes that add up to 2 more must be refused.
  const i64 maxVcn = (i64)(~0ull / m->blockSize());
  struct Case {
    const char* what;
    std::vector<R> runs;
    bool valid;
    u64 total;
  };
  const Case cases[] = {
      {"runs inside", {{100, 10, 0}, {100, 6, 2}, {200, 5, 0}}, true, 21},
      {"a run ending at the last cluster", {{clusters - 4, 4, 0}}, true, 4},
      {"a run one cluster past the end", {{clusters - 4, 5, 0}}, false, 0},
      {"a run starting past the end", {{clusters, 1, 0}}, false, 0},
      {"a run of 2^62 clusters", {{1, 1ll << 62, 0}}, false, 0},
      {"a hole far larger than the volume", {{0, 1ll << 40, 2}, {300, 2, 0}}, true, (1ull << 40) + 2},
      {"holes past the largest offset", {{0, maxVcn, 2}, {0, 2, 2}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NTFS_RunList list;
    fill(list, c.runs);
    // Cleared for each row, so an error left by an earlier one cannot satisfy the check below.
    m->setError(0);
    BlockList* blocks = NTFS_DataRun::toBlockList(list, m.get());
    if (!c.valid) {
      EXPECT_EQ(blocks, nullptr);
      EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_RUN_CLUSTERS);
      delete blocks;
      continue;
    }
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(blocks->getTotalBlocks(), c.total);
    delete blocks;
  }
}

// The runs of real files: as ntfsinfo -v prints them, and encoded back to the bytes on disk.
TEST(NtfsRuns, RealFilesAgreeWithNtfsinfoAndTheirOwnBytes) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  QV_SKIP_UNLESS_ROOT();
  qvtest::TempDir tmp;
  std::string image = tmp.file("r.img");
  ASSERT_TRUE(ntfsfix::buildReadImage(image, tmp.path()));
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  for (const char* path : {"/sparse.bin", "/frag.bin", "/comp/text.txt", "/comp/holes.bin",
                           "/medium.bin"}) {
    SCOPED_TRACE(path);
    std::string out = qvtest::run("ntfsinfo -f -v -F " + qvtest::quote(path) + " " +
                                  qvtest::quote(image)).output;
    // Only the unnamed $DATA attributes: the runlists after "Dumping attribute $DATA" with
    // name length 0.
    std::vector<R> theirs;
    // The first column is matched but not captured; only the lcn, or the hole mark, and the length
    // are used.
    static const std::regex row(R"(^\s+0x[0-9a-f]+\s+(0x[0-9a-f]+|<HOLE>)\s+0x([0-9a-f]+)\s*$)");
    // Stays on from a $DATA heading until another attribute's heading or a name length other than
    // 0, so rows of named streams are skipped.
    bool inData = false;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      start = end + 1;
      if (line.find("Dumping attribute") != std::string::npos)
        inData = line.find("$DATA") != std::string::npos;
      if (inData && line.find("Name length:") != std::string::npos &&
          line.find("\t 0 ") == std::string::npos)
        inData = false;
      std::smatch mm;
      if (!inData || !std::regex_match(line, mm, row)) continue;
      i64 length = std::stoll(mm[2], nullptr, 16);
      if (mm[1] == "<HOLE>")
        theirs.push_back({-1, length, 2});
      else
        theirs.push_back({std::stoll(mm[1].str().substr(2), nullptr, 16), length, 0});
    }
    // An empty result means the output was not understood, and printing it shows why.
    ASSERT_FALSE(theirs.empty()) << out;
    IO_File* f = m->openRegularFile(path, OPEN_MODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    NTFS_MFT* record = static_cast<NTFS_Fichier*>(f)->getRecord();
    NTFS_Attribut* data = record->findAttribute(0x80, nullptr, 0);
    ASSERT_NE(data, nullptr);
    // Joins the runs of every piece of the attribute into one list, which the caller deletes.
    NTFS_RunList* runs = data->dataRuns();
    ASSERT_NE(runs, nullptr);
    std::vector<R> ours = asVector(*runs);
    // The lcn a sparse run carries is the decoder's own bookkeeping and ntfsinfo prints none, so
    // both sides use -1.
    for (R& r : ours)
      if (r.kind != 0) r.lcn = -1;
    // ntfsinfo prints runs piece by piece: merge neighbours the way a whole list does.
    std::vector<R> merged;
    // A run cut between two pieces is printed twice: 4 clusters at 500 and 2 at 504 become 6 at
    // 500. Neighbouring holes join whatever their lcn.
    for (const R& r : theirs) {
      if (!merged.empty() && merged.back().kind == r.kind &&
          (r.kind != 0 || merged.back().lcn + merged.back().length == r.lcn))
        merged.back().length += r.length;
      else
        merged.push_back(r);
    }
    EXPECT_EQ(ours, merged);
    delete runs;
    // Every piece encodes to exactly the mapping pairs it was read from.
    BasicArray<NTFS_Attribut*>* pieces = record->findAttributes(0x80, nullptr, 0);
    for (size_t i = 0; i < pieces->getCount(); i++) {
      NTFS_AttributNonResident* piece = static_cast<NTFS_AttributNonResident*>((*pieces)[i]);
      // Must hold before the calls below, which use the piece as non-resident.
      ASSERT_TRUE(piece->isNonResident());
      NTFS_RunList copy;
      // encode takes its list by non-const reference, so it works on a copy and the piece's own
      // runs stay untouched.
      NTFS_DataRun::copyList(copy, *piece->pieceRuns());
      std::vector<u8> bytes = encode(copy);
      const u8* raw = piece->bytes() + piece->mappingPairsOffset();
      EXPECT_EQ(bytes, std::vector<u8>(raw, raw + bytes.size())) << "piece " << i;
      // The size ends right after the end byte of the mapping pairs, with no padding counted.
      EXPECT_EQ(piece->encodedSize(), piece->mappingPairsOffset() + bytes.size());
    }
    delete pieces;
    // Closed last, because record and the pieces were reached through this file.
    m->closeFile(f);
  }
}

}  // namespace
