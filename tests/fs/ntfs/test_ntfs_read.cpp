// Reading a populated NTFS volume: every directory listed as ntfsls lists it, every stream
// of every file read as ntfscat reads it, lookups, DOS aliases, streams and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_directory.h"
#include "fs/ntfs/ntfs_file.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"
#include "ntfs_read_fixture.h"

namespace {

using ntfsfix::ListedEntry;

// Checks the driver's reading of populated images against two independent answers: what listDir
// and catFile report for the same image, and byte patterns computed in the test. The tests run
// once per Geometry, and SetUp hands each one the image for its sizes from a static map shared by
// the suite. A test must therefore leave that image unchanged; the one that patches a record works
// on a copy. Tests mount through mount(), then use the helpers of Mounted or go through -> to the
// driver for lookups, streams and error codes.
struct Geometry {
  unsigned cluster;
  unsigned sector;
};

// One populated image per geometry, built the first time a test needs it.
class NtfsRead : public ::testing::TestWithParam<Geometry> {
 protected:
  // The paths in images point into tmp, so both go together. tmp is set back to null so that SetUp
  // makes a new directory if the suite runs again in the same process.
  static void TearDownTestSuite() {
    delete tmp;
    tmp = nullptr;
    images.clear();
  }
  void SetUp() override {
    QV_SKIP_UNLESS_TOOL("mkntfs");
    QV_SKIP_UNLESS_ROOT();
    if (!tmp) tmp = new qvtest::TempDir();
    Geometry g = GetParam();
    std::string key = std::to_string(g.cluster) + "_" + std::to_string(g.sector);
    if (!images.count(key)) {
      std::string path = tmp->file("read_" + key + ".img");
      // A failed build is entered in the map as well, so the remaining tests of this geometry fail
      // at the assertion below without trying the build again.
      images[key] = ntfsfix::buildReadImage(path, tmp->path(), g.cluster, g.sector) ? path : "";
    }
    image = images[key];
    ASSERT_FALSE(image.empty()) << "fixture image not built";
  }
  ntfsfix::Mounted* mount(const std::string& path) const {
    return new ntfsfix::Mounted(path, (u16)GetParam().sector);
  }

  static qvtest::TempDir* tmp;
  static std::map<std::string, std::string> images;
  std::string image;
};
qvtest::TempDir* NtfsRead::tmp = nullptr;
std::map<std::string, std::string> NtfsRead::images;

// Turns a listing into strings such as 64 a.txt, so that two listings compare without regard to
// order. Equal pairs collapse in the set: an entry listed twice looks the same as one listed once.
std::set<std::string> asSet(const std::vector<ListedEntry>& v) {
  std::set<std::string> s;
  for (const ListedEntry& e : v) s.insert(std::to_string(e.inode) + " " + e.name);
  return s;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// A UTF-8 path in the program's form: each component escaped on its own.
std::string escapedPath(const std::string& path) {
  std::string out;
  // Starts behind the leading slash, which the path must have. For /docs/a.txt the components are
  // cut at 1 to 5 and 6 to 11; empty ones, from a double or trailing slash, are dropped.
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out += "/" + ntfsfix::utf8ToEscaped(path.substr(start, end - start));
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

// Walks the tree with dirs as a stack: subdirectories found in one pass are pushed and visited
// later. Paths are kept in UTF-8, as catFile takes them, and turned into the escaped form for the
// driver's own calls.
TEST_P(NtfsRead, EveryDirectoryListsAsNtfslsAndEveryStreamReadsAsNtfscat) {
  std::unique_ptr<ntfsfix::Mounted> mounted(mount(image));
  ntfsfix::Mounted& m = *mounted;
  ASSERT_TRUE(m.ok()) << std::hex << m.error();
  std::vector<std::string> dirs = {"/"};
  size_t filesChecked = 0, streamsChecked = 0;
  while (!dirs.empty()) {
    std::string dir = dirs.back();
    dirs.pop_back();
    SCOPED_TRACE(dir);
    std::vector<ListedEntry> ours, theirs;
    ASSERT_TRUE(m.list(dir, &ours));
    ASSERT_TRUE(ntfsfix::listDir(image, dir, &theirs));
    EXPECT_EQ(asSet(ours), asSet(theirs));
    for (const ListedEntry& e : theirs) {
      auto same = std::find_if(ours.begin(), ours.end(), [&](const ListedEntry& o) {
        return o.name == e.name && o.inode == e.inode;
      });
      if (same != ours.end()) {
        EXPECT_EQ(same->size, e.size) << e.name;
      }
    }
    IO_Dir* d = m->openDirectory(escapedPath(dir).c_str());
    ASSERT_NE(d, nullptr);
    for (const ListedEntry& e : ours) {
      std::string path = join(dir, e.name);
      IO_DirEntry* found = d->findEntry(ntfsfix::utf8ToEscaped(e.name).c_str());
      ASSERT_NE(found, nullptr) << e.name;
      bool isDir = found->type == FILE_TYPE_DIRECTORY;
      delete found;
      if (isDir) {
        dirs.push_back(path);
        continue;
      }
      SCOPED_TRACE(path);
      std::string escaped = escapedPath(path);
      // Every stream, in a chunk size that crosses cluster and unit edges.
      IO_File* f = m->openRegularFile(escaped.c_str(), OPEN_MODE_READ, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << std::hex << m->getError();
      u64 streams = f->getStreamCount();
      std::vector<std::string> names;
      for (u64 i = 0; i < streams; i++) {
        char* n = f->getStreamName(i);
        // The unnamed stream comes back as null. It is stored as an empty string and turned back
        // into null for the read below. The caller owns the returned name, hence the free.
        names.push_back(n ? n : "");
        free(n);
      }
      // Closed before the streams are read by path, because a second open of a file still open is
      // refused.
      m->closeFile(f);
      ASSERT_GE(streams, 1u);
      for (const std::string& stream : names) {
        std::vector<unsigned char> mine, cat;
        // With 7777 bytes a chunk, the second one starts 3681 bytes into the second 4096-byte
        // cluster, so the positions drift against the cluster edges as the read goes on.
        ASSERT_TRUE(m.read(escaped, &mine, stream.empty() ? nullptr : stream.c_str(), 7777))
            << stream << " " << std::hex << m->getError();
        ASSERT_TRUE(ntfsfix::catFile(image, path, &cat, tmp->path(), stream)) << stream;
        EXPECT_TRUE(mine == cat) << "stream '" << stream << "' differs: " << mine.size()
                                 << " vs " << cat.size();
        streamsChecked++;
      }
      filesChecked++;
    }
    m->closeDirectory(d);
  }
  // Guards against a walk that passes because it saw little. Each file adds at least one stream,
  // so a stream count above the file count proves that some file had more than one.
  EXPECT_GT(filesChecked, 300u);
  EXPECT_GT(streamsChecked, filesChecked);
}

TEST_P(NtfsRead, SpecialLayoutsReadWhole) {
  std::unique_ptr<ntfsfix::Mounted> mounted(mount(image));
  ntfsfix::Mounted& m = *mounted;
  ASSERT_TRUE(m.ok());
  struct Case {
    const char* path;
    std::vector<unsigned char> expected;
    const char* layout;  // what makes the case
  };
  // 5 MiB of zeros with 10000 bytes at 3000001. The odd offset starts the data inside a cluster:
  // 1729 bytes into a 4096-byte one, or 193 bytes into a 512-byte one.
  std::vector<unsigned char> sparse(5 << 20, 0);
  std::vector<unsigned char> mid = ntfsfix::pattern(10000, 9);
  std::copy(mid.begin(), mid.end(), sparse.begin() + 3000001);
  // The data covers 400000 to 469999. With 4096-byte clusters a compression unit of 16 clusters is
  // 65536 bytes, so units 6 and 7 are partly filled and the other units are zeros.
  std::vector<unsigned char> holes(1 << 20, 0);
  std::vector<unsigned char> hmid = ntfsfix::compressible(70000, 12);
  std::copy(hmid.begin(), hmid.end(), holes.begin() + 400000);
  const size_t cluster = GetParam().cluster;
  const unsigned runs = ntfsfix::fragRuns(GetParam().sector);
  // Data clusters alternate with holes, beginning and ending with data: 3 runs make 5 clusters,
  // filled 1, 0, 2, 0, 3. The fill value stays within 1 to 251, so a data cluster never looks like
  // a hole.
  std::vector<unsigned char> frag((2 * runs - 1) * cluster, 0);
  for (unsigned i = 0; i < runs; i++)
    std::fill(frag.begin() + 2 * i * cluster, frag.begin() + (2 * i + 1) * cluster, i % 251 + 1);
  const Case cases[] = {
      {"/sparse.bin", sparse, "sparse runs"},
      {"/frag.bin", frag, "data in extension records"},
      {"/comp/text.txt", ntfsfix::compressible(300000, 10), "LZNT1 units"},
      {"/comp/random.bin", ntfsfix::pattern(100000, 11), "units stored plain"},
      {"/comp/holes.bin", holes, "compressed and sparse units"},
      {"/small.txt", ntfsfix::pattern(300, 1), "resident"},
      {"/empty.bin", {}, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.layout);
    for (size_t chunk : {(size_t)1 << 22, (size_t)4096, (size_t)1000}) {
      std::vector<unsigned char> got;
      ASSERT_TRUE(m.read(c.path, &got, nullptr, chunk)) << std::hex << m->getError();
      EXPECT_TRUE(got == c.expected) << "chunk " << chunk;
    }
  }
  // The fragmented file really is held by an attribute list and several records.
  IO_File* f = m->openRegularFile("/frag.bin", OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  NTFS_MFT* record = static_cast<NTFS_Fichier*>(f)->getRecord();
  EXPECT_NE(record->findAttribute(0x20, nullptr, 0), nullptr);
  EXPECT_GE(record->extensionRecords().getCount(), 2u);
  BasicArray<NTFS_Attribut*>* pieces = record->findAttributes(0x80, nullptr, 0);
  ASSERT_NE(pieces, nullptr);
  EXPECT_GE(pieces->getCount(), 2u);
  // The pieces have to come in VCN order without gap or overlap: if the first holds 100 clusters,
  // the second must start at 100. Holes count as clusters too, which is why the sum is 2 * runs -
  // 1 and not runs.
  u64 vcn = 0;
  for (size_t i = 0; i < pieces->getCount(); i++) {
    EXPECT_EQ((*pieces)[i]->startVcn(), vcn);
    vcn += (*pieces)[i]->pieceClusterCount();
  }
  EXPECT_EQ(vcn, 2 * runs - 1);
  EXPECT_EQ(record->attributeDataSize(0x80, nullptr, 0), (2 * runs - 1) * cluster);
  delete pieces;
  m->closeFile(f);
}

// /posix holds two files whose names differ only in case. An exact match wins; without one, a name
// is found in any case if a single file matches, but Ab fits both ab and AB and is reported as not
// found.
TEST_P(NtfsRead, LookupsIgnoreCaseButPreferExactPosixNames) {
  std::unique_ptr<ntfsfix::Mounted> mounted(mount(image));
  ntfsfix::Mounted& m = *mounted;
  ASSERT_TRUE(m.ok());
  IO_Dir* d = m->openDirectory("/posix");
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* name;
    size_t size;  // 0: not found
  };
  const Case cases[] = {{"ab", 3}, {"AB", 4}, {"Ab", 0}, {"aB", 0}, {"only", 5}, {"ONLY", 5},
                        {"Only", 5}, {"missing", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m->clearError();
    IO_DirEntry* e = d->findEntry(c.name);
    if (c.size == 0) {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(m->getError(), (u32)ENOENT);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->size, c.size);
    }
    delete e;
  }
  m->closeDirectory(d);
  // Non-ASCII names in the program's escaped form, any case of the ASCII part.
  std::vector<unsigned char> got;
  EXPECT_TRUE(m.read("/DOCS/<e9>t<e9>.TXT", &got));
  EXPECT_TRUE(got == ntfsfix::pattern(1234, 5));
  EXPECT_TRUE(m.read("/docs/<4e2d><6587>.txt", &got));
  EXPECT_TRUE(got == ntfsfix::pattern(77, 6));
  EXPECT_FALSE(m.read("/docs/nothing", &got));
  EXPECT_FALSE(m.read("/small.txt/x", &got));
}

TEST_P(NtfsRead, DosAliasesAreHiddenAndGiveTheShortName) {
  std::unique_ptr<ntfsfix::Mounted> mounted(mount(image));
  ntfsfix::Mounted& m = *mounted;
  ASSERT_TRUE(m.ok());
  Repertoire_Driver* root = m->openDirectoryById(5);
  ASSERT_NE(root, nullptr);
  NTFS_Repertoire* r = static_cast<NTFS_Repertoire*>(root);
  EXPECT_FALSE(r->isEmpty());
  // Every position: the DOS entry of LongFileName.text is an alias, the long one is not;
  // Readme.txt is one entry for both namespaces and no alias.
  u64 position = 0;
  int aliases = 0;
  bool sawLong = false, sawBoth = false;
  u64 visited = 0;
  for (;;) {
    u64 at = position;
    IO_DirEntry* e = r->entryAt(at);
    if (!e) break;
    std::string name = e->name ? e->name : "";
    // The dot entries are left out of this check because the root's own number, 5, is below 16,
    // the first number after the reserved records.
    if (name != "." && name != "..") {
      EXPECT_GE(e->id, 16u) << name;  // no system file
      visited++;
    }
    // The DOS name takes the first six letters, ~1 and three letters of the extension, in upper
    // case: LongFileName.text gives LONGFI~1.TEX.
    if (name == "LONGFI~1.TEX") {
      EXPECT_TRUE(r->isShortAliasEntry(at));
      EXPECT_FALSE(e->longName);
      aliases++;
    } else if (name == "LongFileName.text") {
      sawLong = true;
      EXPECT_FALSE(r->isShortAliasEntry(at));
      EXPECT_TRUE(e->longName);
      char* shortName = r->getShortName(e);
      ASSERT_NE(shortName, nullptr);
      EXPECT_STREQ(shortName, "LONGFI~1.TEX");
      free(shortName);
    } else if (name == "Readme.txt") {
      sawBoth = true;
      EXPECT_FALSE(e->longName);
      EXPECT_FALSE(r->isShortAliasEntry(at));
      EXPECT_EQ(r->getShortName(e), nullptr);
    } else if (name != "." && name != "..") {
      EXPECT_FALSE(r->isShortAliasEntry(at)) << name;
    }
    delete e;
    position = at + 1;
  }
  EXPECT_EQ(aliases, 1);
  EXPECT_TRUE(sawLong);
  EXPECT_TRUE(sawBoth);
  // visited includes the DOS alias, so entryCount counts positions, not files; the 2 stands for
  // the dot entries.
  EXPECT_EQ(r->entryCount(), 2u + visited);  // the system files and "." of / left out
  // The iterator shows the long name only; both names find the file.
  std::vector<ListedEntry> listed;
  ASSERT_TRUE(m.list("/", &listed));
  int seen = 0;
  for (const ListedEntry& e : listed) seen += e.name == "LongFileName.text" || e.name == "LONGFI~1.TEX";
  EXPECT_EQ(seen, 1);
  for (const char* name : {"longfi~1.tex", "LONGFILENAME.TEXT"}) {
    IO_DirEntry* found = r->findEntry(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->size, 7u);
    delete found;
  }
  IO_Dir* d = root;
  m->closeDirectory(d);
}

TEST_P(NtfsRead, StreamsPositionsAndModes) {
  std::unique_ptr<ntfsfix::Mounted> mounted(mount(image));
  ntfsfix::Mounted& m = *mounted;
  ASSERT_TRUE(m.ok());
  IO_File* f = m->openRegularFile("/small.txt", OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getStreamCount(), 2u);
  // A null name has two meanings, told apart by the error code: 0 for the unnamed stream at index
  // 0, EINVAL for index 2, which is past the last stream. A size of 0 is judged the same way.
  EXPECT_EQ(f->getStreamName(0), nullptr);
  EXPECT_EQ(m->getError(), 0u);
  char* n = f->getStreamName(1);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "alt");
  free(n);
  EXPECT_EQ(f->getStreamSize(0), 300u);
  EXPECT_EQ(f->getStreamSize(1), 40u);
  EXPECT_EQ(f->getStreamName(2), nullptr);
  EXPECT_EQ(m->getError(), (u32)EINVAL);
  EXPECT_EQ(f->getStreamSize(2), 0u);
  EXPECT_EQ(m->getError(), (u32)EINVAL);
  // An unknown stream leaves the selection where it was.
  EXPECT_FALSE(f->openStream("nope"));
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_NO_STREAM);
  EXPECT_EQ(f->getSize(), 300u);
  EXPECT_TRUE(f->openStream("alt"));
  EXPECT_EQ(f->getSize(), 40u);
  unsigned char buf[64];
  EXPECT_EQ(f->read(buf, sizeof(buf)), 40u);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 40), ntfsfix::pattern(40, 3));
  // Positions: to the end and no further; reads at the end give nothing.
  EXPECT_TRUE(f->seek(40));
  EXPECT_EQ(f->read(buf, 1), 0u);
  // No clearError stands in between, so the code left by the unknown stream must have been reset
  // by a later call that succeeded.
  EXPECT_EQ(m->getError(), 0u);
  EXPECT_FALSE(f->seek(41));
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_SEEK_PAST_END);
  EXPECT_TRUE(f->seek(10));
  EXPECT_EQ(f->getPosition(), 10u);
  // Read mode neither modifies nor writes.
  EXPECT_EQ(f->modify(buf, 1), 0u);
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_OPEN_MODE);
  EXPECT_EQ(f->write(buf, 1), 0u);
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_OPEN_MODE);
  EXPECT_FALSE(f->truncate());
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_OPEN_MODE);
  EXPECT_TRUE(f->openStream(nullptr));
  EXPECT_EQ(f->getSize(), 300u);
  // One open object per file; the system records cannot be opened as files.
  EXPECT_EQ(m->openRegularFile("/small.txt", OPEN_MODE_READ, nullptr, nullptr), nullptr);
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_ALREADY_OPENED);
  m->closeFile(f);
  EXPECT_EQ(m->createFileObject(6, 0, OPEN_MODE_READ, 6, FILE_TYPE_REGULAR), nullptr);
  EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_INODE_NUMBER);
  EXPECT_EQ(m->openRegularFile("/docs", OPEN_MODE_READ, nullptr, nullptr), nullptr);
  // Writing is not offered: the driver reads only.
  EXPECT_EQ(m->openRegularFile("/small.txt", OPEN_MODE_MODIFY, nullptr, nullptr), nullptr);
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_OPEN_MODE);
}

// The clusters behind the cut still hold the old pattern, so a reader that ignored the initialized
// size would return it instead of zeros.
TEST_P(NtfsRead, BytesPastTheInitializedSizeReadAsZeros) {
  // medium.bin with its initialized size cut to half in the record.
  std::string copy = tmp->file("init.img");
  ASSERT_EQ(qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(copy)).status, 0);
  u64 number = 0;
  u32 recordBytes = 0;
  {
    std::unique_ptr<ntfsfix::Mounted> mounted(mount(copy));
  ntfsfix::Mounted& m = *mounted;
    ASSERT_TRUE(m.ok());
    IO_Dir* root = m->openDirectory("/");
    IO_DirEntry* e = root->findEntry("medium.bin");
    ASSERT_NE(e, nullptr);
    number = e->id;
    recordBytes = m->getMftRecordBytes();
    delete e;
    m->closeDirectory(root);
  }
  u64 offset = ntfsfix::mftRecordOffset(copy, number);
  std::vector<unsigned char> r(recordBytes);
  ASSERT_TRUE(ntfsfix::readAt(copy, offset, r.data(), r.size()));
  size_t at = r[20] | (r[21] << 8);
  bool patched = false;
  while (at + 72 <= r.size()) {
    uint32_t type = r[at] | (r[at + 1] << 8);
    uint32_t len = r[at + 4] | (r[at + 5] << 8);
    if (type == 0x80 && r[at + 8] && r[at + 9] == 0) {
      uint64_t half = 75000;
      // Writes the initialized size low byte first: 75000 is 0x124F8, so the bytes are F8 24 01
      // and five zeros.
      for (int i = 0; i < 8; i++) r[at + 56 + i] = (unsigned char)(half >> (8 * i));
      patched = true;
      break;
    }
    // A length of 0 would keep at in place for ever. 0xFFFF is the low half of the end marker
    // 0xFFFFFFFF, as type is built from two bytes.
    if (len == 0 || type == 0xFFFF) break;
    at += len;
  }
  ASSERT_TRUE(patched);
  ASSERT_TRUE(ntfsfix::writeAt(copy, offset, r.data(), r.size()));
  std::unique_ptr<ntfsfix::Mounted> mounted(mount(copy));
  ntfsfix::Mounted& m = *mounted;
  ASSERT_TRUE(m.ok());
  std::vector<unsigned char> expected = ntfsfix::pattern(150000, 2);
  std::fill(expected.begin() + 75000, expected.end(), 0);
  // Each size has a chunk that crosses 75000: the whole file at once, 73728 to 77823 with 4096,
  // and 74925 to 75923 with 999.
  for (size_t chunk : {(size_t)150000, (size_t)4096, (size_t)999}) {
    std::vector<unsigned char> got;
    ASSERT_TRUE(m.read("/medium.bin", &got, nullptr, chunk));
    EXPECT_TRUE(got == expected) << "chunk " << chunk;
  }
  IO_File* f = m->openRegularFile("/medium.bin", OPEN_MODE_READ, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  std::vector<unsigned char> buf(2000);
  ASSERT_TRUE(f->seek(74000));
  EXPECT_EQ(f->read(buf.data(), buf.size()), 2000u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expected.begin() + 74000));
  ASSERT_TRUE(f->seek(149999));
  EXPECT_EQ(f->read(buf.data(), 10), 1u);
  EXPECT_EQ(buf[0], 0);
  m->closeFile(f);
}

INSTANTIATE_TEST_SUITE_P(Geometries, NtfsRead,
                         ::testing::Values(Geometry{4096, 512}, Geometry{512, 512},
                                           Geometry{4096, 4096}),
                         [](const ::testing::TestParamInfo<Geometry>& info) {
                           // Gives names such as c4096_s512. googletest takes letters, digits and
                           // underscores here, and each name has to be unique.
                           return "c" + std::to_string(info.param.cluster) + "_s" +
                                  std::to_string(info.param.sector);
                         });

}  // namespace
