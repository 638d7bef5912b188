// Changing files in place on NTFS: bytes of resident and non-resident streams, DOS
// attributes, and the write-back of records (with the mirror), times and parent index
// entries. Every change is checked by ntfscat, ntfsls, ntfsinfo and ntfsfix -n.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_directory.h"
#include "fs/ntfs/ntfs_file.h"
#include "fs/ntfs/ntfs_mft.h"
#include "ntfs_read_fixture.h"

namespace {

// ntfsresize recounts the clusters of every record against $Bitmap.
void expectClustersAccountedFor(const std::string& image) {
  qvtest::CommandResult r = qvtest::run("ntfsresize --info --force --no-progress-bar " +
                                        qvtest::quote(image) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ntfsfix::clustersAccountedFor(r.output)) << r.output;
}

// After a write: ntfsfix finds nothing to repair and ntfsresize accounts for every cluster.
void expectVolumeClean(const std::string& image) {
  qvtest::Verdict v = qvtest::checkNtfs(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  expectClustersAccountedFor(image);
}

// ntfscat reads every stream of the model (path -> bytes) as the model holds it.
template <typename Model>
void expectStreamsAsModel(const std::string& image, const std::string& work, const Model& model) {
  for (auto& entry : model) {
    std::vector<unsigned char> cat;
    ASSERT_TRUE(ntfsfix::catFile(image, entry.first, &cat, work)) << entry.first;
    EXPECT_TRUE(cat == entry.second) << entry.first << ": " << cat.size() << " vs "
                                     << entry.second.size();
  }
}

class NtfsWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_TOOL("mkntfs");
    QV_SKIP_UNLESS_ROOT();
    image = tmp.file("w.img");
    ASSERT_TRUE(ntfsfix::makeNtfs(image, 16));
    ASSERT_TRUE(ntfsfix::putFile(image, "/small.txt", ntfsfix::pattern(200, 1), tmp.path()));
    ASSERT_TRUE(ntfsfix::putFile(image, "/medium.bin", ntfsfix::pattern(50000, 2), tmp.path()));
    ntfsfix::FuseMount fm(image, tmp.path() + "/mnt");
    ASSERT_TRUE(fm.ok());
    ASSERT_EQ(mkdir(fm.path("dir").c_str(), 0755), 0);
    for (int i = 0; i < 80; i++)
      ASSERT_TRUE(ntfsfix::writeHost(fm.path("dir/entry_" + std::to_string(i) + "_name.txt"),
                                     ntfsfix::pattern(3000, i)));
    ASSERT_TRUE(ntfsfix::writeSparsePattern(fm.path("frag.bin"), 600, 4096));
    ASSERT_EQ(link(fm.path("medium.bin").c_str(), fm.path("dir/medium link.bin").c_str()), 0);
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("sparse.bin"), {}));
    ASSERT_EQ(truncate(fm.path("sparse.bin").c_str(), 1 << 20), 0);
    int fd = open(fm.path("sparse.bin").c_str(), O_WRONLY);
    std::vector<unsigned char> mid = ntfsfix::pattern(9000, 9);
    ASSERT_EQ(pwrite(fd, mid.data(), mid.size(), 300000), (ssize_t)mid.size());
    close(fd);
    ASSERT_EQ(mkdir(fm.path("comp").c_str(), 0755), 0);
    ASSERT_TRUE(fm.setAttributes("comp", 0x810));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("comp/text.txt"), ntfsfix::compressible(200000, 10)));
    ASSERT_TRUE(ntfsfix::writeHost(fm.path("comp/other.txt"), ntfsfix::compressible(100000, 11)));
    ASSERT_TRUE(fm.unmount());
  }

  // Writes `data` at `offset` of a stream through the driver; flushes and closes.
  bool modify(ntfsfix::Mounted& m, const char* path, u64 offset,
              const std::vector<unsigned char>& data, u32* error = nullptr) {
    IO_File* f = m->openRegularFile(path, OPEN_MODE_MODIFY, nullptr, nullptr);
    if (!f) return false;
    bool ok = f->seek(offset) && f->modify(data.data(), data.size()) == data.size();
    if (error) *error = m->getError();
    ok = m->closeFile(f) && ok;
    return ok;
  }

  // Units of a compressed stream that really are compressed (normal clusters then holes).
  static int compressedUnits(ntfsfix::Mounted& m, const char* path) {
    IO_File* file = m->openRegularFile(path, OPEN_MODE_READ, nullptr, nullptr);
    if (!file) return -1;
    NTFS_Attribut* a = static_cast<NTFS_Fichier*>(file)->getRecord()->findAttribute(0x80, nullptr, 0);
    NTFS_RunList* runs = a->dataRuns();
    int units = 0;
    for (size_t i = 0; i + 1 < runs->getCount(); i++)
      units += (*runs)[i]->kind == 0 && (*runs)[i + 1]->kind != 0;
    delete runs;
    m->closeFile(file);
    return units;
  }

  static u64 recordNumber(ntfsfix::Mounted& m, const char* dir, const char* name) {
    IO_Dir* d = m->openDirectory(dir);
    if (!d) return 0;
    IO_DirEntry* e = d->findEntry(name);
    u64 number = e ? e->id : 0;
    delete e;
    m->closeDirectory(d);
    return number;
  }

  qvtest::TempDir tmp;
  std::string image;
};

TEST_F(NtfsWrite, BytesChangeInPlaceAndOtherToolsAgree) {
  std::vector<unsigned char> small = ntfsfix::pattern(200, 1), medium = ntfsfix::pattern(50000, 2);
  std::vector<unsigned char> frag(1199 * 4096, 0);
  for (unsigned i = 0; i < 600; i++)
    std::fill(frag.begin() + 2 * i * 4096, frag.begin() + (2 * i + 1) * 4096, i % 251 + 1);
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok()) << std::hex << m.error();
    EXPECT_EQ(m->getCapabilities(), 0xFC7u);
    struct Case {
      const char* path;
      u64 offset;
      size_t length;
      std::vector<unsigned char>* model;
    };
    const Case cases[] = {
        {"/small.txt", 10, 20, &small},           // resident, changed in the record
        {"/medium.bin", 4000, 5000, &medium},     // across clusters, partial at both ends
        {"/medium.bin", 8192, 8192, &medium},     // whole clusters
        {"/medium.bin", 49999, 1, &medium},       // the last byte
        {"/frag.bin", 1198 * 4096, 4096, &frag},  // the last run, held by an extension record
        {"/frag.bin", 10, 3000, &frag},
    };
    unsigned seed = 50;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.offset));
      std::vector<unsigned char> data = ntfsfix::pattern(c.length, seed++);
      ASSERT_TRUE(modify(m, c.path, c.offset, data)) << std::hex << m->getError();
      std::copy(data.begin(), data.end(), c.model->begin() + c.offset);
    }
    // Holes that receive data get clusters of their own: a hole between two runs, and
    // a write across runs and holes of several records' pieces.
    {
      std::vector<unsigned char> data = {1, 2, 3};
      ASSERT_TRUE(modify(m, "/frag.bin", 4096 + 5, data)) << std::hex << m->getError();
      std::copy(data.begin(), data.end(), frag.begin() + 4096 + 5);
      data = ntfsfix::pattern(40000, 80);
      ASSERT_TRUE(modify(m, "/frag.bin", 300 * 8192 + 100, data)) << std::hex << m->getError();
      std::copy(data.begin(), data.end(), frag.begin() + 300 * 8192 + 100);
    }
    // Past the end: the stream never grows in place.
    IO_File* f = m->openRegularFile("/small.txt", OPEN_MODE_MODIFY, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->seek(195));
    unsigned char ten[10] = {0};
    EXPECT_EQ(f->modify(ten, 10), 0u);
    EXPECT_EQ(m->getError(), (u32)IO_ERROR_MODIFY_PAST_END);
    m->closeFile(f);
    EXPECT_TRUE(m->isDirty());
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    EXPECT_FALSE(m->isDirty());
    EXPECT_FALSE(m->isInconsistent());
    // What the driver reads back.
    std::vector<unsigned char> got;
    ASSERT_TRUE(m.read("/medium.bin", &got));
    EXPECT_TRUE(got == medium);
  }
  qvtest::Verdict v = qvtest::checkNtfs(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::vector<unsigned char> cat;
  ASSERT_TRUE(ntfsfix::catFile(image, "/small.txt", &cat, tmp.path()));
  EXPECT_TRUE(cat == small);
  ASSERT_TRUE(ntfsfix::catFile(image, "/medium.bin", &cat, tmp.path()));
  EXPECT_TRUE(cat == medium);
  ASSERT_TRUE(ntfsfix::catFile(image, "/frag.bin", &cat, tmp.path()));
  EXPECT_TRUE(cat == frag);
  // The mirror holds the first four records as $MFT does.
  std::vector<unsigned char> boot(512), mft(4096), mirror(4096);
  ASSERT_TRUE(ntfsfix::readAt(image, 0, boot.data(), 512));
  uint64_t mirrorCluster = 0;
  for (int i = 0; i < 8; i++) mirrorCluster |= (uint64_t)boot[56 + i] << (8 * i);
  ASSERT_TRUE(ntfsfix::readAt(image, ntfsfix::mftRecordOffset(image, 0), mft.data(), 4096));
  ASSERT_TRUE(ntfsfix::readAt(image, mirrorCluster * 4096, mirror.data(), 4096));
  EXPECT_TRUE(mft == mirror);
  // The listings, with the archive bit carried to the index entries of both parents.
  std::string info = qvtest::run("ntfsinfo -f -F /medium.bin " + qvtest::quote(image)).output;
  EXPECT_NE(info.find("ARCHIVE"), std::string::npos) << info;
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  for (const char* dir : {"/", "/dir"}) {
    std::vector<ntfsfix::ListedEntry> ours, theirs;
    ASSERT_TRUE(m.list(dir, &ours));
    ASSERT_TRUE(ntfsfix::listDir(image, dir, &theirs));
    EXPECT_EQ(ours.size(), theirs.size()) << dir;
  }
}

TEST_F(NtfsWrite, DosAttributesReachTheRecordAndTheIndex) {
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    Repertoire_Driver* root = m->openDirectoryById(5);
    ASSERT_NE(root, nullptr);
    T_FileAttributes hidden;
    hidden.setDos(true, true, false, false);
    EXPECT_TRUE(root->setEntryAttributes("small.txt", hidden)) << std::hex << m->getError();
    EXPECT_TRUE(root->setEntryAttributes("dir", hidden)) << std::hex << m->getError();
    EXPECT_FALSE(root->setEntryAttributes("absent", hidden));
    IO_Dir* d = root;
    EXPECT_TRUE(m->closeDirectory(d));
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
  }
  qvtest::Verdict v = qvtest::checkNtfs(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::string file = qvtest::run("ntfsinfo -f -F /small.txt " + qvtest::quote(image)).output;
  EXPECT_NE(file.find("READONLY"), std::string::npos) << file;
  EXPECT_NE(file.find("HIDDEN"), std::string::npos) << file;
  std::string dir = qvtest::run("ntfsinfo -f -F /dir " + qvtest::quote(image)).output;
  EXPECT_NE(dir.find("HIDDEN"), std::string::npos) << dir;
  // A directory takes the read-only bit as asked, as a file does: a bit taken away for a
  // change inside it comes back.
  size_t si = dir.find("$STANDARD_INFORMATION");
  size_t next = dir.find("Dumping attribute", si + 1);
  EXPECT_NE(dir.substr(si, next - si).find("READONLY"), std::string::npos) << dir;
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  IO_Dir* root = m->openDirectory("/");
  IO_DirEntry* e = root->findEntry("small.txt");
  ASSERT_NE(e, nullptr);
  bool readOnly = false, isHidden = false, system = true, archive = true;
  e->attributes.getDos(&readOnly, &isHidden, &system, &archive);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(isHidden);
  EXPECT_FALSE(system);
  delete e;
  m->closeDirectory(root);
}

TEST_F(NtfsWrite, AFailedRecordWriteMarksTheDriverInconsistent) {
  u64 number = 0;
  {
    ntfsfix::Mounted m(image);
    IO_Dir* root = m->openDirectory("/");
    IO_DirEntry* e = root->findEntry("medium.bin");
    ASSERT_NE(e, nullptr);
    number = e->id;
    delete e;
    m->closeDirectory(root);
  }
  std::vector<unsigned char> before;
  ASSERT_TRUE(ntfsfix::catFile(image, "/medium.bin", &before, tmp.path()));
  ntfsfix::Mounted m(image, 512, false);
  ASSERT_TRUE(m.ok());
  u64 sector = ntfsfix::mftRecordOffset(image, number) / 512;
  m.support()->failWrite(sector);
  IO_File* f = m->openRegularFile("/small.txt", OPEN_MODE_MODIFY, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  m->closeFile(f);
  f = m->openRegularFile("/medium.bin", OPEN_MODE_MODIFY, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  unsigned char byte = 0x42;
  EXPECT_EQ(f->modify(&byte, 1), 1u);
  EXPECT_FALSE(f->flush());
  EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_WRITE) << std::hex << m->getError();
  EXPECT_TRUE(m->isInconsistent());
  EXPECT_TRUE(m->isDirty());
  m->closeFile(f);
  m->flush();
  EXPECT_TRUE(m->isInconsistent());
  // The record was not written, but the volume stays marked as being changed.
  m.support()->clearFailures();
  std::string info = qvtest::run("ntfsinfo -f -m " + qvtest::quote(image)).output;
  EXPECT_NE(info.find("Volume Flags: 0x0001"), std::string::npos) << info;
}

TEST_F(NtfsWrite, SparseAndCompressedFilesAndBadClusters) {
  std::vector<unsigned char> sparse(1 << 20, 0);
  std::vector<unsigned char> mid = ntfsfix::pattern(9000, 9);
  std::copy(mid.begin(), mid.end(), sparse.begin() + 300000);
  std::vector<unsigned char> text = ntfsfix::compressible(200000, 10);
  std::vector<unsigned char> other = ntfsfix::compressible(100000, 11);
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    {
      // ntfs-3g leaves the sparse file initialized only up to its data: the writes past
      // that below zero the gap on disk first.
      IO_File* f = m->openRegularFile("/sparse.bin", OPEN_MODE_READ, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      NTFS_MFT* record = static_cast<NTFS_Fichier*>(f)->getRecord();
      EXPECT_LT(record->attributeInitializedSize(0x80, nullptr, 0),
                record->attributeDataSize(0x80, nullptr, 0));
      m->closeFile(f);
    }
    // In the data of a sparse file: in place.
    std::vector<unsigned char> bytes = ntfsfix::pattern(500, 70);
    ASSERT_TRUE(modify(m, "/sparse.bin", 300100, bytes)) << std::hex << m->getError();
    std::copy(bytes.begin(), bytes.end(), sparse.begin() + 300100);
    // Zeros into a hole change nothing and need no cluster: accepted, the hole stays.
    EXPECT_TRUE(modify(m, "/sparse.bin", 700000, std::vector<unsigned char>(9000, 0)))
        << std::hex << m->getError();
    // Data into a hole past the initialized size: a cluster, and zeros before it on disk.
    ASSERT_TRUE(modify(m, "/sparse.bin", 800000, bytes)) << std::hex << m->getError();
    std::copy(bytes.begin(), bytes.end(), sparse.begin() + 800000);
    // Appended at its end: new clusters after the hole.
    IO_File* f = m->openRegularFile("/sparse.bin", OPEN_MODE_APPEND, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> tail = ntfsfix::pattern(10000, 71);
    EXPECT_EQ(f->write(tail.data(), tail.size()), tail.size()) << std::hex << m->getError();
    m->closeFile(f);
    sparse.insert(sparse.end(), tail.begin(), tail.end());
    // A compressed file rewritten from its start is stored plain.
    f = m->openRegularFile("/comp/text.txt", OPEN_MODE_TRUNCATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << std::hex << m->getError();
    text = ntfsfix::pattern(30000, 72);
    EXPECT_EQ(f->write(text.data(), text.size()), text.size()) << std::hex << m->getError();
    m->closeFile(f);
    // One byte into a compressed unit: that unit is stored plain, the others stay
    // compressed; appending stores the last unit plain and adds plain units.
    auto compressedUnits = [&](const char* path) {
      IO_File* file = m->openRegularFile(path, OPEN_MODE_READ, nullptr, nullptr);
      NTFS_Attribut* a = static_cast<NTFS_Fichier*>(file)->getRecord()->findAttribute(0x80, nullptr, 0);
      NTFS_RunList* runs = a->dataRuns();
      int units = 0;
      for (size_t i = 0; i + 1 < runs->getCount(); i++)
        units += (*runs)[i]->kind == 0 && (*runs)[i + 1]->kind != 0;
      delete runs;
      m->closeFile(file);
      return units;
    };
    int before = compressedUnits("/comp/other.txt");
    EXPECT_GE(before, 2);
    ASSERT_TRUE(modify(m, "/comp/other.txt", 70000, {0xAB})) << std::hex << m->getError();
    other[70000] = 0xAB;
    EXPECT_EQ(compressedUnits("/comp/other.txt"), before - 1);
    f = m->openRegularFile("/comp/other.txt", OPEN_MODE_APPEND, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->write(tail.data(), tail.size()), tail.size()) << std::hex << m->getError();
    m->closeFile(f);
    other.insert(other.end(), tail.begin(), tail.end());
    std::vector<unsigned char> got;
    ASSERT_TRUE(m.read("/comp/other.txt", &got));
    EXPECT_TRUE(got == other);
    EXPECT_TRUE(m->clearBadBlocks()) << std::hex << m->getError();
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    EXPECT_FALSE(m->isInconsistent());
  }
  expectVolumeClean(image);
  std::vector<unsigned char> cat;
  ASSERT_TRUE(ntfsfix::catFile(image, "/sparse.bin", &cat, tmp.path()));
  EXPECT_TRUE(cat == sparse);
  ASSERT_TRUE(ntfsfix::catFile(image, "/comp/text.txt", &cat, tmp.path()));
  EXPECT_TRUE(cat == text);
  ASSERT_TRUE(ntfsfix::catFile(image, "/comp/other.txt", &cat, tmp.path()));
  EXPECT_TRUE(cat == other);
  std::string info = qvtest::run("ntfsinfo -f -v -F '/$BadClus' " + qvtest::quote(image)).output;
  EXPECT_NE(info.find("<HOLE>"), std::string::npos) << info;
}

TEST_F(NtfsWrite, GrowthAndTruncationAgreeWithTheTools) {
  std::map<std::string, std::vector<unsigned char>> model;
  model["/small.txt"] = ntfsfix::pattern(200, 1);
  model["/medium.bin"] = ntfsfix::pattern(50000, 2);
  model["/dir/entry_3_name.txt"] = ntfsfix::pattern(3000, 3);
  model["/dir/entry_4_name.txt"] = ntfsfix::pattern(3000, 4);
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    auto append = [&](const std::string& path, u32 mode, size_t length, unsigned seed) {
      IO_File* f = m->openRegularFile(path.c_str(), mode, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << path << " " << std::hex << m->getError();
      std::vector<unsigned char> data = ntfsfix::pattern(length, seed);
      EXPECT_EQ(f->write(data.data(), data.size()), data.size()) << path << " " << std::hex
                                                                 << m->getError();
      EXPECT_EQ(f->getSize(), (mode == OPEN_MODE_APPEND ? model[path].size() : 0) + length);
      EXPECT_TRUE(m->closeFile(f)) << std::hex << m->getError();
      if (mode != OPEN_MODE_APPEND) model[path].clear();
      model[path].insert(model[path].end(), data.begin(), data.end());
    };
    append("/small.txt", OPEN_MODE_APPEND, 5000, 60);   // out of the record
    append("/medium.bin", OPEN_MODE_APPEND, 150000, 61);
    append("/dir/entry_3_name.txt", OPEN_MODE_TRUNCATE, 1234, 62);
    append("/dir/entry_4_name.txt", OPEN_MODE_TRUNCATE, 0, 63);
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    EXPECT_FALSE(m->isInconsistent());
    for (auto& entry : model) {
      std::vector<unsigned char> got;
      ASSERT_TRUE(m.read(entry.first, &got)) << entry.first;
      EXPECT_TRUE(got == entry.second) << entry.first;
    }
  }
  expectVolumeClean(image);
  ASSERT_NO_FATAL_FAILURE(expectStreamsAsModel(image, tmp.path(), model));
  // The index entries carry the new sizes.
  std::vector<ntfsfix::ListedEntry> listed;
  ASSERT_TRUE(ntfsfix::listDir(image, "/dir", &listed));
  for (const ntfsfix::ListedEntry& e : listed) {
    u64 expected = e.name == "entry_3_name.txt"   ? 1234
                   : e.name == "entry_4_name.txt" ? 0
                   : e.name == "medium link.bin"  ? 200000
                                                  : e.size;
    EXPECT_EQ(e.size, expected) << e.name;
  }
  // And the kernel's view through ntfs-3g.
  ntfsfix::FuseMount fm(image, tmp.path() + "/mnt2");
  ASSERT_TRUE(fm.ok());
  std::vector<unsigned char> viaFuse;
  ASSERT_TRUE(qvtest::readFile(fm.path("small.txt"), &viaFuse));
  EXPECT_TRUE(viaFuse == model["/small.txt"]);
  ASSERT_TRUE(qvtest::readFile(fm.path("dir/medium link.bin"), &viaFuse));
  EXPECT_TRUE(viaFuse == model["/medium.bin"]);
}

TEST_F(NtfsWrite, RecordsOfTheMftAreReadAgainWhenTheirSectorsChange) {
  ntfsfix::Mounted m(image, 512, false);
  ASSERT_TRUE(m.ok());
  u64 first = ntfsfix::mftRecordOffset(image, 0) / 512;
  NTFS_MFT* before = m->getMftRecord();
  m->sectorsChanged(first + 1, 1);  // a write inside record 0
  EXPECT_NE(m->getMftRecord(), before);
  EXPECT_FALSE(m->isInconsistent());
  std::vector<unsigned char> got;
  ASSERT_TRUE(m.read("/medium.bin", &got));
  EXPECT_TRUE(got == ntfsfix::pattern(50000, 2));
  before = m->getMftRecord();
  m->sectorsChanged(first + 100, 4);  // elsewhere in $MFT: nothing to read again
  EXPECT_EQ(m->getMftRecord(), before);
  // A damaged record 0 (another writer tore it): the old view stays, reading only.
  unsigned char junk[2] = {0x12, 0x34};
  ASSERT_TRUE(ntfsfix::writeAt(image, first * 512 + 510, junk, 2));
  m->sectorsChanged(first, 1);
  EXPECT_EQ(m->getMftRecord(), before);
  EXPECT_TRUE(m->isInconsistent());
  EXPECT_EQ(m->getCapabilities(), 0xFC3u);
  ASSERT_TRUE(m.read("/medium.bin", &got));
}

// Files changed one by one by path, in directories no caller holds open: each directory
// is parsed once, not once a file. A write by another writer drops what was kept.
TEST_F(NtfsWrite, ChangesByPathParseClosedDirectoriesOnce) {
  std::map<std::string, std::vector<unsigned char>> model;
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    u64 before = m->directoryParseCount();
    for (int i = 0; i < 80; i++) {
      std::string path = "/dir/entry_" + std::to_string(i) + "_name.txt";
      std::vector<unsigned char> bytes = ntfsfix::pattern(3000, i);
      std::vector<unsigned char> change = ntfsfix::pattern(7, 500 + i);
      std::copy(change.begin(), change.end(), bytes.begin() + 100 + i);
      ASSERT_TRUE(modify(m, path.c_str(), 100 + i, change)) << path << ": " << std::hex << m->getError();
      model[path] = bytes;
    }
    EXPECT_LE(m->directoryParseCount() - before, 2u) << "the root and /dir, once each";
    EXPECT_EQ(m->parsedDirectoryCount(), 2u);
    ASSERT_TRUE(m->flush()) << std::hex << m->getError();
    // Another writer, even one that writes bytes as they were, leaves nothing kept.
    std::vector<unsigned char> sector(512);
    ASSERT_TRUE(m.support()->readSectors(100, 1, sector.data(), nullptr));
    ASSERT_TRUE(m.support()->writeSectors(100, 1, sector.data(), nullptr));
    EXPECT_EQ(m->parsedDirectoryCount(), 0u);
    before = m->directoryParseCount();
    std::vector<unsigned char> got;
    ASSERT_TRUE(m.read("/dir/entry_3_name.txt", &got));
    EXPECT_TRUE(got == model["/dir/entry_3_name.txt"]);
    EXPECT_EQ(m->directoryParseCount() - before, 2u);
  }
  expectVolumeClean(image);
  expectStreamsAsModel(image, tmp.path(), model);
}

// The volume flag on disk while the driver works: set before an attribute change reaches
// a record, cleared by the flush; a flush whose clean mark cannot be written fails.
TEST_F(NtfsWrite, TheVolumeIsMarkedDirtyUntilAFlushCompletes) {
  auto volumeFlags = [&]() {
    std::string info = qvtest::run("ntfsinfo -f -m " + qvtest::quote(image)).output;
    size_t at = info.find("Volume Flags: ");
    return at == std::string::npos ? std::string("?") : info.substr(at + 14, 6);
  };
  ASSERT_EQ(volumeFlags(), "0x0000");
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    Repertoire_Driver* root = m->openDirectoryById(5);
    ASSERT_NE(root, nullptr);
    T_FileAttributes hidden;
    hidden.setDos(false, true, false, true);
    EXPECT_TRUE(root->setEntryAttributes("small.txt", hidden)) << std::hex << m->getError();
    // The file's record is written already: a copy taken now is known to be changing.
    EXPECT_EQ(volumeFlags(), "0x0001");
    IO_Dir* d = root;
    EXPECT_TRUE(m->closeDirectory(d));
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    EXPECT_EQ(volumeFlags(), "0x0000");

    // Now the write of the clean mark fails ($Volume is record 3).
    IO_File* f = m->openRegularFile("/medium.bin", OPEN_MODE_MODIFY, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    unsigned char byte = 0x42;
    EXPECT_EQ(f->modify(&byte, 1), 1u);
    EXPECT_TRUE(m->closeFile(f));
    m.support()->failWrite(ntfsfix::mftRecordOffset(image, 3) / 512);
    EXPECT_FALSE(m->flush());
    EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_WRITE) << std::hex << m->getError();
    EXPECT_TRUE(m->isDirty());
    EXPECT_TRUE(m->isInconsistent());
    m.support()->clearFailures();
  }
  EXPECT_EQ(volumeFlags(), "0x0001");
}

TEST_F(NtfsWrite, BootSectorAndItsCopy) {
  ntfsfix::Mounted m(image, 512, false);
  ASSERT_TRUE(m.ok());
  u64 backup = m->backupBootSectorNumber();
  ASSERT_EQ(backup, m.support()->getSectorCount() - 1);
  u8* boot = static_cast<u8*>(m->readBootSector());
  ASSERT_NE(boot, nullptr);
  memcpy(boot + 3, "NTFS    ", 8);
  boot[0x1F0] = 0x5A;  // a byte of the boot code
  EXPECT_TRUE(m->writeBootSector(boot, true)) << std::hex << m->getError();
  std::vector<unsigned char> first(512), copy(512);
  ASSERT_TRUE(ntfsfix::readAt(image, 0, first.data(), 512));
  ASSERT_TRUE(ntfsfix::readAt(image, backup * 512, copy.data(), 512));
  EXPECT_EQ(first[0x1F0], 0x5A);
  EXPECT_TRUE(first == copy);
  qvtest::Verdict v = qvtest::checkNtfs(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  // A copy that cannot be written is reported, though sector 0 is written.
  boot[0x1F0] = 0x6B;
  m.support()->failWrite(backup);
  EXPECT_FALSE(m->writeBootSector(boot, true));
  EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_WRITE);
  ASSERT_TRUE(ntfsfix::readAt(image, 0, first.data(), 512));
  EXPECT_EQ(first[0x1F0], 0x6B);
  ASSERT_TRUE(ntfsfix::readAt(image, backup * 512, copy.data(), 512));
  EXPECT_EQ(copy[0x1F0], 0x5A);
  free(boot);
}

// A byte written into a huge sparse compressed stream touches the one unit that holds it:
// that unit gets plain clusters, the holes around it stay whole. The second stream claims
// 2^43 units, none of them initialized: a walk over every unit, or over every cluster up
// to the byte, would never end.
TEST_F(NtfsWrite, AByteIntoAHugeSparseCompressedStreamTouchesOneUnit) {
  {
    ntfsfix::FuseMount fm(image, tmp.path() + "/mnt");
    ASSERT_TRUE(fm.ok());
    for (const char* name : {"comp/tera.bin", "comp/huge.bin"}) {
      ASSERT_TRUE(ntfsfix::writeHost(fm.path(name), {}));
      ASSERT_EQ(truncate(fm.path(name).c_str(), 1ll << 40), 0);
    }
    ASSERT_TRUE(fm.unmount());
  }
  const u64 hugeClusters = (1ull << 47) - 16;  // the longest hole 6 length bytes hold
  u64 hugeNumber = 0;
  u32 recordBytes = 0;
  {
    ntfsfix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    hugeNumber = recordNumber(m, "/comp", "huge.bin");
    recordBytes = m->getMftRecordBytes();
  }
  ASSERT_TRUE(ntfsfix::patchRecord(image, hugeNumber, recordBytes, [&](std::vector<unsigned char>& r) {
    size_t at = ntfsfix::attributeOffset(r, 0x80);
    ASSERT_NE(at, 0u);
    size_t pairs = at + (r[at + 32] | (r[at + 33] << 8));
    ASSERT_GE((r[at + 4] | (r[at + 5] << 8)) - (pairs - at), 8u);
    const unsigned char hole[8] = {0x06, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
    std::copy(hole, hole + 8, r.begin() + pairs);
    for (int i = 0; i < 8; i++) {
      r[at + 24 + i] = (unsigned char)((hugeClusters - 1) >> (8 * i));
      for (int field : {40, 48}) r[at + field + i] = (unsigned char)((hugeClusters * 4096) >> (8 * i));
      r[at + 56 + i] = 0;  // initialized size
    }
  }));
  struct Case {
    const char* path;
    u64 size;
  };
  const Case cases[] = {{"/comp/tera.bin", 1ull << 40}, {"/comp/huge.bin", hugeClusters * 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const u64 at = c.size / 2 + 12345;
    {
      ntfsfix::Mounted m(image, 512, false);
      ASSERT_TRUE(m.ok());
      ASSERT_TRUE(modify(m, c.path, at, {0x5A})) << std::hex << m->getError();
      EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    }
    ntfsfix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    IO_File* f = m->openRegularFile(c.path, OPEN_MODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getSize(), c.size);
    // The unit of 16 clusters that holds the byte reads back whole.
    const u64 unitStart = at - at % 65536;
    std::vector<unsigned char> unit(65536, 0xEE), expected(65536, 0);
    expected[at - unitStart] = 0x5A;
    ASSERT_TRUE(f->seek(unitStart));
    EXPECT_EQ(f->read(unit.data(), unit.size()), unit.size());
    EXPECT_TRUE(unit == expected);
    NTFS_RunList* runs = static_cast<NTFS_Fichier*>(f)->getRecord()->findAttribute(0x80, nullptr, 0)->dataRuns();
    ASSERT_EQ(runs->getCount(), 3u);
    EXPECT_EQ((u64)(*runs)[0]->length, unitStart / 4096);
    EXPECT_NE((*runs)[0]->kind, 0u);
    EXPECT_EQ((*runs)[1]->kind, 0u);
    EXPECT_EQ((*runs)[1]->length, 16);
    EXPECT_NE((*runs)[2]->kind, 0u);
    EXPECT_EQ(NTFS_DataRun::totalClusters(*runs), c.size / 4096);
    delete runs;
    m->closeFile(f);
    if (c.size == 1ull << 40) expectVolumeClean(image);
  }
}

// Compressed streams whose initialized size lies below their data size: whatever lies past
// it reads as zeros before and after writes, whether the units there are compressed,
// plain or holes; appending to a stream whose last unit is compressed keeps its bytes.
TEST_F(NtfsWrite, CompressedStreamsPastTheirInitializedSize) {
  std::vector<unsigned char> text = ntfsfix::compressible(200000, 10);
  std::vector<unsigned char> other = ntfsfix::compressible(100000, 11);
  const u64 initialized = 70000;
  u64 number = 0;
  u32 recordBytes = 0;
  {
    ntfsfix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    number = recordNumber(m, "/comp", "text.txt");
    recordBytes = m->getMftRecordBytes();
  }
  ASSERT_NE(number, 0u);
  ASSERT_TRUE(ntfsfix::patchRecord(image, number, recordBytes, [&](std::vector<unsigned char>& r) {
    size_t at = ntfsfix::attributeOffset(r, 0x80);
    for (int i = 0; i < 8; i++) r[at + 56 + i] = (unsigned char)(initialized >> (8 * i));
  }));
  std::fill(text.begin() + initialized, text.end(), 0);
  std::vector<unsigned char> cat;
  ASSERT_TRUE(ntfsfix::catFile(image, "/comp/text.txt", &cat, tmp.path()));
  ASSERT_TRUE(cat == text);  // the tools read the patched stream as the model does
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    int before = compressedUnits(m, "/comp/text.txt");
    ASSERT_EQ(before, 4);
    // Unit 1 lies across the initialized size, unit 2 takes the write: both are stored
    // plain, units 0 and 3 stay compressed.
    std::vector<unsigned char> bytes = ntfsfix::pattern(10, 80);
    ASSERT_TRUE(modify(m, "/comp/text.txt", 150000, bytes)) << std::hex << m->getError();
    std::copy(bytes.begin(), bytes.end(), text.begin() + 150000);
    EXPECT_EQ(compressedUnits(m, "/comp/text.txt"), 2);
    std::vector<unsigned char> got;
    ASSERT_TRUE(m.read("/comp/text.txt", &got));
    EXPECT_TRUE(got == text);
    // Appending: the compressed last unit past the new initialized size becomes zeros.
    std::vector<unsigned char> tail = ntfsfix::pattern(10000, 81);
    for (const char* path : {"/comp/text.txt", "/comp/other.txt"}) {
      IO_File* f = m->openRegularFile(path, OPEN_MODE_APPEND, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->write(tail.data(), tail.size()), tail.size()) << path << std::hex << m->getError();
      m->closeFile(f);
    }
    std::fill(text.begin() + 150010, text.end(), 0);
    text.insert(text.end(), tail.begin(), tail.end());
    other.insert(other.end(), tail.begin(), tail.end());
    EXPECT_EQ(compressedUnits(m, "/comp/text.txt"), 1);
    ASSERT_TRUE(m.read("/comp/text.txt", &got));
    EXPECT_TRUE(got == text);
    ASSERT_TRUE(m.read("/comp/other.txt", &got));
    EXPECT_TRUE(got == other);
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    EXPECT_FALSE(m->isInconsistent());
  }
  expectVolumeClean(image);
  ASSERT_TRUE(ntfsfix::catFile(image, "/comp/text.txt", &cat, tmp.path()));
  EXPECT_TRUE(cat == text);
  ASSERT_TRUE(ntfsfix::catFile(image, "/comp/other.txt", &cat, tmp.path()));
  EXPECT_TRUE(cat == other);
}

// Appended bytes go straight into new clusters: a cluster that cannot be written is kept
// aside while others are tried, and given back afterwards; when no cluster takes the
// bytes the write reports it and the file keeps its size.
TEST_F(NtfsWrite, AppendsAvoidClustersThatCannotBeWritten) {
  std::vector<unsigned char> first = ntfsfix::pattern(8192, 90);
  std::vector<unsigned char> tail = ntfsfix::pattern(20000, 91);
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    auto rewrite = [&](const char* path, u32 mode, const std::vector<unsigned char>& data) {
      IO_File* f = m->openRegularFile(path, mode, nullptr, nullptr);
      if (!f) return (size_t)0;
      size_t n = f->write(data.data(), data.size());
      m->closeFile(f);
      return n;
    };
    auto runsOf = [&](const char* path) {
      std::vector<NTFS_DataRun> out;
      IO_File* f = m->openRegularFile(path, OPEN_MODE_READ, nullptr, nullptr);
      NTFS_Attribut* a = static_cast<NTFS_Fichier*>(f)->getRecord()->findAttribute(0x80, nullptr, 0);
      NTFS_RunList* runs = a->dataRuns();
      for (size_t i = 0; i < runs->getCount(); i++) out.push_back(*(*runs)[i]);
      delete runs;
      m->closeFile(f);
      return out;
    };
    const char* good = "/dir/entry_5_name.txt";
    const char* hopeless = "/dir/entry_6_name.txt";
    ASSERT_EQ(rewrite(good, OPEN_MODE_TRUNCATE, first), first.size());
    ASSERT_EQ(rewrite(hopeless, OPEN_MODE_TRUNCATE, first), first.size());
    std::vector<NTFS_DataRun> runs = runsOf(good);
    ASSERT_EQ(runs.size(), 1u);
    u64 spc = m->blockSize() / 512;
    u64 bad = (u64)(runs[0].lcn + runs[0].length);  // where the file would grow
    m.support()->failWrite(bad * spc + 3);
    ASSERT_EQ(rewrite(good, OPEN_MODE_APPEND, tail), tail.size()) << std::hex << m->getError();
    for (const NTFS_DataRun& r : runsOf(good))
      EXPECT_FALSE((u64)r.lcn <= bad && bad < (u64)(r.lcn + r.length)) << r.lcn << "+" << r.length;
    std::vector<unsigned char> got;
    ASSERT_TRUE(m.read(good, &got));
    std::vector<unsigned char> expected = first;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_TRUE(got == expected);
    // No cluster at all can be written.
    for (u64 sector = 0; sector < m.support()->getSectorCount(); sector++)
      m.support()->failWrite(sector);
    IO_File* f = m->openRegularFile(hopeless, OPEN_MODE_APPEND, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->write(tail.data(), tail.size()), 0u);
    EXPECT_NE(m->getError(), 0u);
    EXPECT_EQ(f->getSize(), first.size());
    m.support()->clearFailures();
    EXPECT_TRUE(m->closeFile(f)) << std::hex << m->getError();
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    EXPECT_FALSE(m->isInconsistent());
    u64 freeAfter = m->getFreeSpace(nullptr);
    std::string counted = qvtest::run("ntfscluster -f -i " + qvtest::quote(image)).output;
    EXPECT_NE(counted.find("free space     : " + std::to_string(freeAfter) + "\n"),
              std::string::npos)
        << freeAfter << "\n" << counted;
  }
  expectVolumeClean(image);
  std::vector<unsigned char> cat;
  ASSERT_TRUE(ntfsfix::catFile(image, "/dir/entry_5_name.txt", &cat, tmp.path()));
  std::vector<unsigned char> expected = first;
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(cat == expected);
  ASSERT_TRUE(ntfsfix::catFile(image, "/dir/entry_6_name.txt", &cat, tmp.path()));
  EXPECT_TRUE(cat == first);
}

// Growing a sparse file from inside a hole cluster: the bytes of that cluster reach the
// disk (the hole gets a cluster of its own) and what lay before them still reads as zeros.
TEST_F(NtfsWrite, GrowingFromInsideAHoleCluster) {
  {
    ntfsfix::FuseMount fm(image, tmp.path() + "/mnt3");
    ASSERT_TRUE(fm.ok());
    for (const char* name : {"tailhole.bin", "midhole.bin"}) {
      ASSERT_TRUE(ntfsfix::writeHost(fm.path(name), {}));
      ASSERT_EQ(truncate(fm.path(name).c_str(), 100000), 0);
    }
    ASSERT_TRUE(fm.unmount());
  }
  struct Case {
    const char* path;
    u64 at;  // the write starts there and ends past the old size
  };
  const Case cases[] = {{"/tailhole.bin", 100000}, {"/midhole.bin", 50000}};
  std::map<std::string, std::vector<unsigned char>> model;
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      std::vector<unsigned char> data = ntfsfix::pattern(60000, (unsigned)c.at);
      IO_File* f = m->openRegularFile(c.path, OPEN_MODE_APPEND, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(f->seek(c.at));
      EXPECT_EQ(f->write(data.data(), data.size()), data.size()) << std::hex << m->getError();
      EXPECT_TRUE(m->closeFile(f)) << std::hex << m->getError();
      std::vector<unsigned char>& content = model[c.path];
      content.assign(c.at, 0);
      content.insert(content.end(), data.begin(), data.end());
      std::vector<unsigned char> got;
      ASSERT_TRUE(m.read(c.path, &got));
      EXPECT_TRUE(got == content);
    }
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
  }
  expectVolumeClean(image);
  ASSERT_NO_FATAL_FAILURE(expectStreamsAsModel(image, tmp.path(), model));
}

// Data into a hole: the zeroed cluster the hole gets is replaced when it cannot be written.
TEST_F(NtfsWrite, DataIntoAHoleAvoidsAClusterThatCannotBeWritten) {
  std::vector<unsigned char> sparse(1 << 20, 0);
  std::vector<unsigned char> mid = ntfsfix::pattern(9000, 9);
  std::copy(mid.begin(), mid.end(), sparse.begin() + 300000);
  std::vector<unsigned char> bytes = ntfsfix::pattern(5000, 95);
  std::copy(bytes.begin(), bytes.end(), sparse.begin() + 600000);
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    // Where the next allocation goes: its first cluster is made to fail.
    m->getFreeSpace(nullptr);
    u64 bad = 0;
    ASSERT_EQ(m->allocateBlocks(bad, 1, 0), 1u);
    ASSERT_TRUE(m->freeBlocks(bad, 1));
    ASSERT_TRUE(m->flush());  // a freed cluster is offered again once the flush is done
    u64 badSector = bad * (m->blockSize() / 512);
    m.support()->failWrite(badSector);
    m.support()->clearCalls();
    ASSERT_TRUE(modify(m, "/sparse.bin", 600000, bytes)) << std::hex << m->getError();
    bool tried = false;
    for (const qvtest::RawCall& c : m.support()->calls())
      tried |= c.write && c.sector <= badSector && badSector < c.sector + c.count;
    EXPECT_TRUE(tried);
    IO_File* f = m->openRegularFile("/sparse.bin", OPEN_MODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    NTFS_Attribut* a = static_cast<NTFS_Fichier*>(f)->getRecord()->findAttribute(0x80, nullptr, 0);
    NTFS_RunList* runs = a->dataRuns();
    for (size_t i = 0; i < runs->getCount(); i++) {
      const NTFS_DataRun* r = (*runs)[i];
      EXPECT_FALSE(r->kind == 0 && (u64)r->lcn <= bad && bad < (u64)(r->lcn + r->length));
    }
    delete runs;
    m->closeFile(f);
    m.support()->clearFailures();
    std::vector<unsigned char> got;
    ASSERT_TRUE(m.read("/sparse.bin", &got));
    EXPECT_TRUE(got == sparse);
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
    EXPECT_FALSE(m->isInconsistent());
  }
  expectVolumeClean(image);
  std::vector<unsigned char> cat;
  ASSERT_TRUE(ntfsfix::catFile(image, "/sparse.bin", &cat, tmp.path()));
  EXPECT_TRUE(cat == sparse);
}

// A seeded run of writes, appends and truncations on several files against a model,
// checked by the driver after every flush and by the tools at the end.
TEST_F(NtfsWrite, RandomSequenceAgreesWithAModel) {
  std::mt19937 rng(20261221);
  std::vector<std::string> files = {"/small.txt", "/medium.bin", "/dir/entry_7_name.txt",
                                    "/dir/entry_8_name.txt"};
  std::map<std::string, std::vector<unsigned char>> model;
  model["/small.txt"] = ntfsfix::pattern(200, 1);
  model["/medium.bin"] = ntfsfix::pattern(50000, 2);
  model["/dir/entry_7_name.txt"] = ntfsfix::pattern(3000, 7);
  model["/dir/entry_8_name.txt"] = ntfsfix::pattern(3000, 8);
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    for (int op = 0; op < 240; op++) {
      const std::string& path = files[rng() % files.size()];
      std::vector<unsigned char>& content = model[path];
      int kind = rng() % 3;
      u32 mode = kind == 0 ? OPEN_MODE_APPEND : kind == 1 ? OPEN_MODE_TRUNCATE : OPEN_MODE_MODIFY;
      if (mode == OPEN_MODE_MODIFY && content.empty()) mode = OPEN_MODE_APPEND;
      IO_File* f = m->openRegularFile(path.c_str(), mode, nullptr, nullptr);
      ASSERT_NE(f, nullptr) << op << " " << path << " " << std::hex << m->getError();
      size_t length = rng() % (rng() % 4 == 0 ? 40000 : 3000);
      std::vector<unsigned char> data = ntfsfix::pattern(length, 1000 + op);
      if (mode == OPEN_MODE_TRUNCATE) content.clear();
      if (mode == OPEN_MODE_MODIFY) {
        u64 at = rng() % content.size();
        if (length > content.size() - at) data.resize(content.size() - at);
        ASSERT_TRUE(f->seek(at));
        EXPECT_EQ(f->modify(data.data(), data.size()), data.size()) << op;
        std::copy(data.begin(), data.end(), content.begin() + at);
      } else {
        EXPECT_EQ(f->write(data.data(), data.size()), data.size())
            << op << " " << path << " " << std::hex << m->getError();
        content.insert(content.end(), data.begin(), data.end());
      }
      ASSERT_TRUE(m->closeFile(f)) << op << " " << std::hex << m->getError();
      if (op % 60 == 59) {
        ASSERT_TRUE(m->flush()) << op << " " << std::hex << m->getError();
        for (auto& entry : model) {
          std::vector<unsigned char> got;
          ASSERT_TRUE(m.read(entry.first, &got)) << entry.first;
          ASSERT_TRUE(got == entry.second) << op << " " << entry.first;
        }
      }
    }
    EXPECT_FALSE(m->isInconsistent());
  }
  expectVolumeClean(image);
  ASSERT_NO_FATAL_FAILURE(expectStreamsAsModel(image, tmp.path(), model));
}

// Bit 0 of the $Volume flags in record 3 of $MFT (or of $MFTMirr), read straight from the
// image; -1 when the record cannot be read.
int volumeDirtyBit(const std::string& image, bool mirror) {
  unsigned char boot[512];
  if (!ntfsfix::readAt(image, 0, boot, 512)) return -1;
  uint64_t clusterBytes = (uint64_t)(boot[11] | (boot[12] << 8)) * boot[13];
  uint64_t cluster = 0;
  for (int i = 0; i < 8; i++) cluster |= (uint64_t)boot[(mirror ? 56 : 48) + i] << (8 * i);
  int8_t per = (int8_t)boot[64];
  uint64_t recordBytes = per > 0 ? (uint64_t)per * clusterBytes : (1ull << -per);
  std::vector<unsigned char> r(recordBytes);
  if (!ntfsfix::readAt(image, cluster * clusterBytes + 3 * recordBytes, r.data(), r.size()))
    return -1;
  uint32_t usa = r[4] | (r[5] << 8);
  for (uint32_t i = 0; i < recordBytes / 512; i++) {
    if (r[512 * i + 510] != r[usa] || r[512 * i + 511] != r[usa + 1]) return -1;
    r[512 * i + 510] = r[usa + 2 + 2 * i];
    r[512 * i + 511] = r[usa + 3 + 2 * i];
  }
  size_t at = ntfsfix::attributeOffset(r, 0x70);
  if (at == 0) return -1;
  size_t value = at + (r[at + 20] | (r[at + 21] << 8));
  return value + 12 <= r.size() ? (r[value + 10] & 1) : -1;
}

// A change and the flush after it, stopped after each write in turn (a device that dies,
// a process killed): whenever $MFT's record 3 says clean, so does the mirror's, so the copy
// that is trusted never hides a mirror that says otherwise; the change is marked in $MFT
// before the first of its writes.
TEST_F(NtfsWrite, AStoppedMarkNeverLeavesTheMftCleanAndItsMirrorDirty) {
  std::string pristine = tmp.file("pristine.img");
  ASSERT_EQ(qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(pristine)).status, 0);
  ASSERT_EQ(volumeDirtyBit(pristine, false), 0);
  ASSERT_EQ(volumeDirtyBit(pristine, true), 0);
  // Runs the change with the writes failing once `budget` sectors are written; answers
  // the sector counts of the raw writes that reached the image.
  auto change = [&](u64 budget) {
    EXPECT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    qvtest::ScopedSupport disk(qvtest::FakeSupport::onFile(image, 512));
    EXPECT_TRUE(disk.open());
    qvtest::FailingWrites* failing = new qvtest::FailingWrites(disk.get(), budget);
    qvtest::ScopedSupport medium(failing);
    EXPECT_TRUE(medium.open());
    u8 failed = 1;
    NTFS_Driver* d = new NTFS_Driver(failing, failed, false);
    EXPECT_FALSE(failed);
    IO_File* f = d->openRegularFile("/medium.bin", OPEN_MODE_MODIFY, nullptr, nullptr);
    EXPECT_NE(f, nullptr);
    if (f) {
      std::vector<unsigned char> bytes = ntfsfix::pattern(9000, 77);
      if (f->seek(20000)) f->modify(bytes.data(), bytes.size());
      d->closeFile(f);
    }
    d->flush();
    d->release();
    std::vector<u32> writes;
    for (const qvtest::RawCall& call : disk->calls())
      if (call.write) writes.push_back(call.count);
    return writes;
  };
  // The sector of the image that holds bytes 20480-20991 of the file, which the change
  // rewrites (the tools refuse a volume whose two copies differ, so it is read raw).
  std::vector<unsigned char> oldBytes(512);
  {
    std::vector<unsigned char> whole = ntfsfix::pattern(50000, 2);
    std::copy(whole.begin() + 20480, whole.begin() + 20992, oldBytes.begin());
  }
  u64 dataSector = ~0ull;
  {
    std::vector<unsigned char> sector(512);
    struct stat st;
    ASSERT_EQ(stat(pristine.c_str(), &st), 0);
    u64 sectors = (u64)st.st_size / 512;
    for (u64 s = 0; s < sectors && dataSector == ~0ull; s++)
      if (ntfsfix::readAt(pristine, s * 512, sector.data(), 512) && sector == oldBytes) dataSector = s;
  }
  ASSERT_NE(dataSector, ~0ull);
  std::vector<u32> writes = change(~0ull);
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(volumeDirtyBit(image, false), 0);
  EXPECT_EQ(volumeDirtyBit(image, true), 0);
  u64 budget = 0;
  for (size_t k = 0; k < writes.size(); k++) {
    SCOPED_TRACE("stopped after " + std::to_string(k) + " of " + std::to_string(writes.size()) +
                 " writes");
    change(budget);
    int mft = volumeDirtyBit(image, false), mirror = volumeDirtyBit(image, true);
    ASSERT_GE(mft, 0);
    ASSERT_GE(mirror, 0);
    EXPECT_FALSE(mft == 0 && mirror == 1) << "$MFT says clean, $MFTMirr dirty";
    // Once the file's bytes changed on disk, $MFT says so until the flush is over.
    std::vector<unsigned char> now(512);
    ASSERT_TRUE(ntfsfix::readAt(image, dataSector * 512, now.data(), 512));
    if (now != oldBytes && k + 1 < writes.size()) {
      EXPECT_EQ(mft, 1);
    }
    budget += writes[k];
  }
}

// A device that takes no write at all: a write that needs new clusters ends with the write
// error after trying a few of them, instead of trying every free cluster of the volume and
// calling the volume full.
TEST_F(NtfsWrite, AVolumeThatTakesNoWriteGivesTheWriteErrorAfterFewWrites) {
  struct Case {
    const char* what;
    bool markedBefore;  // the volume's dirty mark is on disk already
    u32 mode;
  } cases[] = {
      {"append, volume marked", true, OPEN_MODE_APPEND},
      {"rewrite, volume marked", true, OPEN_MODE_TRUNCATE},
      {"append, fresh mount", false, OPEN_MODE_APPEND},
  };
  std::string pristine = tmp.file("pristine.img");
  ASSERT_EQ(qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(pristine)).status, 0);
  const std::vector<unsigned char> data = ntfsfix::pattern(300000, 12);
  const u64 dataSectors = data.size() / 512 + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    if (c.markedBefore) {
      IO_File* f = m->openRegularFile("/small.txt", OPEN_MODE_MODIFY, nullptr, nullptr);
      ASSERT_NE(f, nullptr);
      unsigned char byte = 0x42;
      ASSERT_EQ(f->modify(&byte, 1), 1u);
      ASSERT_TRUE(m->closeFile(f));
    }
    IO_File* f = m->openRegularFile("/medium.bin", c.mode, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << std::hex << m->getError();
    u64 sectors = m.support()->getSectorCount();
    for (u64 s = 0; s < sectors; s++) m.support()->failWrite(s);
    m.support()->clearCalls();
    EXPECT_LT(f->write(data.data(), data.size()), data.size());
    EXPECT_EQ(m->getError(), (u32)DRIVER_ERROR_WRITE) << std::hex << m->getError();
    u64 tried = 0;
    for (const qvtest::RawCall& call : m.support()->calls()) tried += call.write ? call.count : 0;
    // The clusters of the data, tried once more elsewhere, sector by sector.
    EXPECT_LE(tried, 4 * dataSectors + 64);
    EXPECT_EQ(f->getSize(), c.mode == OPEN_MODE_APPEND ? 50000u : 0u);
    m.support()->clearFailures();
    m->closeFile(f);
    m->flush();
  }
  // The clusters tried and given back are free again, on disk too.
  expectClustersAccountedFor(image);
}

}  // namespace
