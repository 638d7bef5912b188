// MFT records: every record in use of a fresh volume parses with its update sequence
// undone; damaged and crafted records (torn sectors, lengths past the record, run lists
// without end, attribute lists naming themselves) give their errors and nothing worse.
// The hostile cases are the point of the sanitizer build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_directory.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_nonresident.h"
#include "ntfs_read_fixture.h"

namespace {

using Record = std::vector<unsigned char>;

// Builds a small volume for each test, changes chosen bytes in copies of it, and checks that the
// driver refuses them with the exact error code expected. SetUp makes the pristine image and notes
// the record numbers of four entries; patched() copies it and lets a case's function alter one
// record through the little-endian helpers get32, put16 and put32. The pristine image is not
// written after SetUp, so the cases do not depend on one another. The remaining tests use
// undamaged data to check parsing, update sequences and the views of single records.
uint32_t get32(const Record& r, size_t at) {
  return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | ((uint32_t)r[at + 3] << 24);
}
void put16(Record& r, size_t at, uint32_t v) {
  r[at] = (unsigned char)v;
  r[at + 1] = (unsigned char)(v >> 8);
}
void put32(Record& r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) r[at + i] = (unsigned char)(v >> (8 * i));
}

class NtfsRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_TOOL("mkntfs");
    QV_SKIP_UNLESS_ROOT();
    pristine = tmp.file("pristine.img");
    ASSERT_TRUE(ntfsfix::makeNtfs(pristine, 16));
    // 200 bytes stay resident in the record and 50000 do not; the damage cases below count on
    // both.
    ASSERT_TRUE(ntfsfix::putFile(pristine, "/small.txt", ntfsfix::pattern(200, 1), tmp.path()));
    ASSERT_TRUE(ntfsfix::putFile(pristine, "/medium.bin", ntfsfix::pattern(50000, 2), tmp.path()));
    {
      ntfsfix::FuseMount fm(pristine, tmp.path() + "/mnt");
      ASSERT_TRUE(fm.ok());
      // Written with gaps, so the run list outgrows one record and the file gets an attribute list
      // and extension records.
      ASSERT_TRUE(ntfsfix::writeSparsePattern(fm.path("frag.bin"), 600, 4096));
      ASSERT_EQ(mkdir(fm.path("dir").c_str(), 0755), 0);
      // 120 names are more than the index root can hold, so the directory spreads into index
      // records; the last test expects exactly this count.
      for (int i = 0; i < 120; i++)
        ASSERT_TRUE(ntfsfix::writeHost(fm.path("dir/entry_" + std::to_string(i) + "_name.txt"),
                                       ntfsfix::pattern(3, i)));
      ASSERT_TRUE(fm.unmount());
    }
    ntfsfix::Mounted m(pristine);
    ASSERT_TRUE(m.ok());
    IO_Dir* root = m->openDirectory("/");
    ASSERT_NE(root, nullptr);
    for (const char* name : {"small.txt", "medium.bin", "frag.bin", "dir"}) {
      IO_DirEntry* e = root->findEntry(name);
      ASSERT_NE(e, nullptr) << name;
      numbers[name] = e->id;
      delete e;
    }
    m->closeDirectory(root);
  }

  // A copy of the volume with one record changed (update sequence undone around `patch`,
  // unless `onDisk`: then the bytes change as they lie on the disk).
  std::string patched(const std::string& file, std::function<void(Record&)> patch,
                      bool onDisk = false) {
    // The name is fixed, so each call overwrites the copy before it; the previous mount has to be
    // gone by then.
    std::string image = tmp.file("patched.img");
    EXPECT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    if (!onDisk) {
      // numbers[file] would add an unknown name with the value 0 and so address record 0, the MFT
      // itself; file must be one of the four names from SetUp.
      EXPECT_TRUE(ntfsfix::patchRecord(image, numbers[file], 1024, patch));
      return image;
    }
    // Damage to the update sequence itself has to go in this way: the other path puts the sequence
    // back in order around the patch, and a torn sector would not stay torn.
    Record r(1024);
    u64 offset = ntfsfix::mftRecordOffset(image, numbers[file]);
    EXPECT_TRUE(ntfsfix::readAt(image, offset, r.data(), r.size()));
    patch(r);
    EXPECT_TRUE(ntfsfix::writeAt(image, offset, r.data(), r.size()));
    return image;
  }

  qvtest::TempDir tmp;
  std::string pristine;
  std::map<std::string, u64> numbers;
};

TEST_F(NtfsRecords, EveryRecordInUseParses) {
  ntfsfix::Mounted m(pristine);
  ASSERT_TRUE(m.ok());
  NTFS_MFT* mft = m->getMftRecord();
  u64 records = mft->attributeDataSize(0x80, nullptr, 0) / m->getMftRecordBytes();
  u8* inUse = mft->readAttributeValue(0xB0, nullptr, 0);
  ASSERT_NE(inUse, nullptr);
  u64 parsed = 0;
  for (u64 n = 0; n < records; n++) {
    // Bit n of the bitmap stands for record n: record 13 is bit 5 of byte 1.
    bool used = (inUse[n / 8] >> (n % 8)) & 1;
    bool failed = false;
    // Unused records are parsed too, with no expectation on the outcome. The last argument lets
    // extension records be opened on their own, which is needed here as they are in use as well.
    NTFS_MFT record(n, m.get(), &failed, true);
    if (used) {
      EXPECT_FALSE(failed) << "record " << n << " error " << std::hex << m->getError();
      parsed++;
    }
  }
  free(inUse);
  EXPECT_GT(parsed, 20u);
}

TEST_F(NtfsRecords, UpdateSequencesOverStridesOf512Bytes) {
  // 4096-byte records keep 512-byte strides: eight saved values.
  std::vector<u8> rec(4096);
  for (size_t i = 0; i < rec.size(); i++) rec[i] = (u8)(i * 7);
  std::vector<u8> original = rec;
  u8 saved[16];
  // Saves the last two bytes of each 512-byte stride and puts 0x1234 there, stored as 34 12. Eight
  // strides of two bytes fill saved exactly.
  ntfsCollectSectorEnds(rec.data(), 0x1234, saved, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(rec[512 * i + 510], 0x34);
    EXPECT_EQ(rec[512 * i + 511], 0x12);
    EXPECT_EQ(saved[2 * i], original[512 * i + 510]);
  }
  std::vector<u8> torn = rec;
  // Byte 3071 is the high half of the number in stride 5, turned from 0x12 to 0x13. A single
  // mismatch has to fail the whole call; rec itself stays intact for the undo below.
  torn[512 * 5 + 511] ^= 1;
  EXPECT_FALSE(ntfsApplyFixup(torn.data(), 0x1234, saved, 8));
  EXPECT_TRUE(ntfsApplyFixup(rec.data(), 0x1234, saved, 8));
  EXPECT_EQ(rec, original);
}

TEST_F(NtfsRecords, DamagedRecordsGiveTheirErrors) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void(Record&)> patch;
    u32 error;
    bool onDisk = false;
  };
  auto attr = [](Record& r, uint32_t type) {
    size_t a = ntfsfix::attributeOffset(r, type);
    EXPECT_NE(a, 0u) << "no attribute " << type;
    return a;
  };
  // Offsets used here, in the record header: 4 and 6 for the update sequence's place and count, 22
  // for the flags, 24 for the bytes in use. In an attribute: 4 length, 9 and 10 name length and
  // place, 16 value length if resident, and if not, 24 last VCN, 32 place of the run list, 40
  // allocated size. A 1024-byte record needs a sequence count of 3, the number and one saved value
  // for each of two sectors, so 2 is refused.
  const Case cases[] = {
      {"update sequence count 2", "small.txt", [](Record& r) { put16(r, 6, 2); },
       NTFS_ERROR_MFT_HEADER},
      {"update sequence past the first attribute", "small.txt", [](Record& r) { put16(r, 4, 0x3F0); },
       NTFS_ERROR_MFT_HEADER},
      {"not in use", "small.txt", [](Record& r) { put16(r, 22, 0); }, NTFS_ERROR_MFT_HEADER},
      {"bytes in use past the record", "small.txt", [](Record& r) { put32(r, 24, 4000); },
       NTFS_ERROR_MFT_HEADER},
      {"bad signature", "small.txt", [](Record& r) { r[0] = 'B'; }, NTFS_ERROR_MFT_HEADER},
      {"torn second sector", "small.txt", [](Record& r) { r[1022] ^= 0x55; }, NTFS_ERROR_FIXUP,
       true},
      {"update sequence of another write", "small.txt", [](Record& r) { r[r[4]] ^= 1; },
       NTFS_ERROR_FIXUP, true},
      {"attribute longer than the record", "small.txt",
       [&](Record& r) { put32(r, attr(r, 0x80) + 4, 0x10000); }, NTFS_ERROR_ATTRIBUTE_SIZE},
      {"attribute length 8", "small.txt", [&](Record& r) { put32(r, attr(r, 0x80) + 4, 8); },
       NTFS_ERROR_ATTRIBUTE_SIZE},
      {"no end marker", "small.txt",
       [&](Record& r) {
         size_t a = attr(r, 0x80);
         size_t end = a + get32(r, a + 4);
         put32(r, end, 0x100);
         put32(r, end + 4, 24);
       },
       NTFS_ERROR_ATTRIBUTE_SIZE},
      {"resident name past its value", "small.txt",
       [&](Record& r) {
         // Eight UTF-16 characters from offset 24 take bytes 24 to 39, where the value of this
         // unnamed attribute lies.
         size_t a = attr(r, 0x80);
         r[a + 9] = 8;
         put16(r, a + 10, 24);
       },
       NTFS_ERROR_ATTRIBUTE_DEFINITION},
      {"resident value past the attribute", "small.txt",
       [&](Record& r) { put32(r, attr(r, 0x80) + 16, 5000); }, NTFS_ERROR_ATTRIBUTE_DEFINITION},
      {"run list without end", "medium.bin",
       [&](Record& r) {
         size_t a = attr(r, 0x80);
         size_t pairs = a + (r[a + 32] | (r[a + 33] << 8));
         size_t end = a + get32(r, a + 4);
         // Fills the space with one-cluster runs: 0x11 announces one byte of length and one of
         // offset, here 1 and 1. The zero byte that ends a run list never comes.
         for (size_t i = pairs; i + 3 <= end; i += 3) {
           r[i] = 0x11;
           r[i + 1] = 0x01;
           r[i + 2] = 0x01;
         }
         // Fills what is left over: 8 bytes hold two runs and then two more 0x11, headers whose
         // data would reach past the end of the attribute.
         for (size_t i = pairs + (end - pairs) / 3 * 3; i < end; i++) r[i] = 0x11;
       },
       NTFS_ERROR_RUN_SIZE},
      {"runs shorter than the VCN range", "medium.bin",
       [&](Record& r) { put32(r, attr(r, 0x80) + 24, 1000); }, NTFS_ERROR_DATA_SIZE},
      {"allocated below the data size", "medium.bin",
       [&](Record& r) { put32(r, attr(r, 0x80) + 40, 4096); }, NTFS_ERROR_DATA_SIZE},
      {"mapping pairs inside the header", "medium.bin",
       [&](Record& r) { put16(r, attr(r, 0x80) + 32, 40); }, NTFS_ERROR_ATTRIBUTE_DEFINITION},
      {"two unnamed $DATA, one resident", "small.txt",
       [&](Record& r) {
         // $SECURITY_DESCRIPTOR (resident, unnamed) retyped as a second $DATA.
         size_t a = attr(r, 0x50);
         // The retyped attribute is well formed in itself, so the error comes from there being
         // two.
         ASSERT_NE(a, 0u);
         put32(r, a, 0x80);
       },
       NTFS_ERROR_MFT_CONTENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = patched(c.file, c.patch, c.onDisk);
    ntfsfix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    std::vector<unsigned char> data;
    EXPECT_FALSE(m.read(std::string("/") + c.file, &data));
    bool failed = false;
    NTFS_MFT record(numbers[c.file], m.get(), &failed, false);
    EXPECT_TRUE(failed);
    EXPECT_EQ(m->getError(), c.error) << std::hex << m->getError();
    // The directory that holds it still lists.
    std::vector<ntfsfix::ListedEntry> listed;
    EXPECT_TRUE(m.list("/", &listed));
  }
}

// frag.bin's attribute list lies in a cluster of its own: its entries are changed there.
TEST_F(NtfsRecords, DamagedAttributeListsGiveTheirErrors) {
  u64 listCluster = 0;
  u32 listBytes = 0;
  {
    ntfsfix::Mounted m(pristine);
    ASSERT_TRUE(m.ok());
    bool failed = false;
    NTFS_MFT base(numbers["frag.bin"], m.get(), &failed, false);
    ASSERT_FALSE(failed);
    NTFS_Attribut* list = base.findAttribute(0x20, nullptr, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isNonResident());
    NTFS_RunList* runs = list->dataRuns();
    // A single run means the list lies in one stretch of the image, so the cases can read and
    // write it at listCluster * 4096.
    ASSERT_EQ(runs->getCount(), 1u);
    listCluster = (u64)(*runs)[0]->lcn;
    listBytes = (u32)list->dataSize();
    delete runs;
  }
  const u32 self = (u32)numbers["frag.bin"];
  struct Case {
    const char* what;
    std::function<void(Record&)> patch;
    u32 error;
  };
  const Case cases[] = {
      {"every entry naming the base record",
       [&](Record& v) {
         // An entry has at least 26 bytes, up to the end of its attribute id. Stopping at a
         // smaller length keeps e moving forward, as a length of 0 would loop for ever.
         for (size_t e = 0; e + 26 <= listBytes;) {
           uint32_t el = v[e + 4] | (v[e + 5] << 8);
           if (el < 26) break;
           put32(v, e + 16, self);
           put16(v, e + 20, 0);
           e += el;
         }
       },
       NTFS_ERROR_ATTRIBUTE_LIST},
      {"an entry naming the list itself",
       [&](Record& v) {
         // The first entry ($STANDARD_INFORMATION, in the base record) retyped: it now
         // names the list, which is registered already.
         put32(v, 0, 0x20);
         put16(v, 24, 0);
       },
       NTFS_ERROR_ATTRIBUTE_LIST},
      {"an entry of length 0", [&](Record& v) { put16(v, 4, 0); }, NTFS_ERROR_ATTRIBUTE_LIST},
      {"an entry past the list", [&](Record& v) { put16(v, 4, 0xFFF0); }, NTFS_ERROR_ATTRIBUTE_LIST},
      {"a name past its entry", [&](Record& v) { v[6] = 40; }, NTFS_ERROR_ATTRIBUTE_LIST},
      {"an attribute id no record holds", [&](Record& v) { put16(v, 24, 0x7777); },
       NTFS_ERROR_ATTRIBUTE_LIST},
      {"a record that is not a record", [&](Record& v) {
         size_t e = v[4] | (v[5] << 8);  // the second entry
         put32(v, e + 16, 2);            // $LogFile's record... in use but named in the list
         put16(v, e + 20, 0);
       },
       NTFS_ERROR_ATTRIBUTE_LIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = tmp.file("list.img");
    ASSERT_EQ(qvtest::run("cp " + qvtest::quote(pristine) + " " + qvtest::quote(image)).status, 0);
    Record value(listBytes);
    // The list's value carries no update sequence, so it can be changed in place without undoing
    // anything first.
    ASSERT_TRUE(ntfsfix::readAt(image, listCluster * 4096, value.data(), value.size()));
    c.patch(value);
    ASSERT_TRUE(ntfsfix::writeAt(image, listCluster * 4096, value.data(), value.size()));
    ntfsfix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    bool failed = false;
    NTFS_MFT record(numbers["frag.bin"], m.get(), &failed, false);
    EXPECT_TRUE(failed);
    EXPECT_EQ(m->getError(), c.error) << std::hex << m->getError();
    std::vector<unsigned char> data;
    EXPECT_FALSE(m.read("/frag.bin", &data));
  }
}

TEST_F(NtfsRecords, ExtensionRecordsAndStandaloneViews) {
  ntfsfix::Mounted m(pristine);
  ASSERT_TRUE(m.ok());
  bool failed = false;
  NTFS_MFT base(numbers["frag.bin"], m.get(), &failed, false);
  ASSERT_FALSE(failed);
  ASSERT_GE(base.extensionRecords().getCount(), 1u);
  // A piece that starts beyond VCN 0, in an extension record opened on its own.
  u64 number = 0;
  // Stops at the first hit; 0 can stand for not found because record 0 is the MFT and never an
  // extension of this file. A piece at VCN 0 is passed over, as that one carries the sizes.
  for (size_t i = 0; i < base.extensionRecords().getCount() && !number; i++) {
    NTFS_MFT* e = base.extensionRecords()[i];
    NTFS_Attribut* data = nullptr;
    for (size_t k = 0; k < e->ownAttributes().getCount(); k++)
      if (e->ownAttributes()[k]->type() == 0x80) data = e->ownAttributes()[k];
    if (data && data->startVcn() != 0) number = e->getNumber();
  }
  ASSERT_NE(number, 0u);
  NTFS_MFT alone(number, m.get(), &failed, true);
  EXPECT_FALSE(failed);
  NTFS_Attribut* piece = alone.findAttribute(0x80, nullptr, 0);
  ASSERT_NE(piece, nullptr);
  EXPECT_NE(piece->startVcn(), 0u);
  EXPECT_EQ(piece->dataSize(), 0u);  // the sizes live in the first piece only
  EXPECT_EQ(piece->allocatedSize(), piece->pieceClusterCount() * 4096);
  EXPECT_EQ(piece->initializedSize(), piece->pieceClusterCount() * 4096);
  NTFS_MFT refused(number, m.get(), &failed, false);
  EXPECT_TRUE(failed);
  EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_MFT_CONTENT);
  // The value accessors refuse $FILE_NAME; a missing attribute is no error for sizes.
  m->clearError();
  EXPECT_EQ(base.readAttribute(0x30, nullptr, 0, 0, 1, nullptr), 0u);
  EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_ATTRIBUTE_TYPE);
  u8 byte;
  EXPECT_EQ(base.readAttribute(0xD0, nullptr, 0, 0, 1, &byte), 0u);
  EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_ATTRIBUTE_NOT_FOUND);
  m->clearError();
  EXPECT_EQ(base.attributeDataSize(0xD0, nullptr, 0), 0u);
  EXPECT_EQ(m->getError(), 0u);
  EXPECT_EQ(base.findAttribute(0xFFFFFFFF, nullptr, 0), nullptr);
  EXPECT_EQ(m->getError(), (u32)NTFS_ERROR_ATTRIBUTE_TYPE);
  // Reads at and past the end of a non-resident value.
  NTFS_Attribut* data = base.findAttribute(0x80, nullptr, 0);
  ASSERT_NE(data, nullptr);
  m->clearError();
  // Reading at the end gives 0 bytes without an error; one byte further is an error, so the code
  // tells the two apart.
  EXPECT_EQ(data->read(data->dataSize(), 10, &byte), 0u);
  EXPECT_EQ(m->getError(), 0u);
  EXPECT_EQ(data->read(data->dataSize() + 1, 10, &byte), 0u);
  EXPECT_EQ(m->getError(), (u32)IO_ERROR_READ_PAST_END);
  // The cluster of a run maps back to the attribute and its VCN.
  NTFS_RunList* runs = data->dataRuns();
  ASSERT_NE(runs, nullptr);
  u64 lcn = (u64)(*runs)[2]->lcn, vcn = 0;
  EXPECT_EQ(base.attributeOfCluster(lcn, &vcn), data);
  // Run 2 begins after the clusters of runs 0 and 1, so if each is one cluster long the VCN is 2.
  u64 expectedVcn = (u64)(*runs)[0]->length + (u64)(*runs)[1]->length;
  EXPECT_EQ(vcn, expectedVcn);
  delete runs;
}

TEST_F(NtfsRecords, DamagedIndexesFailTheDirectory) {
  // The directory's $INDEX_ROOT and $INDEX_ALLOCATION / $BITMAP, damaged in the record.
  struct Case {
    const char* what;
    std::function<void(Record&)> patch;
    u32 error;
  };
  auto attrValue = [](Record& r, uint32_t type) {
    size_t a = ntfsfix::attributeOffset(r, type);
    // Bytes 20 and 21 of a resident attribute give the value's offset, counted from the attribute,
    // so a is added to get a place in the record.
    return a + (r[a + 20] | (r[a + 21] << 8));
  };
  // A record size of 1000 is no multiple of 512 and fails the sector check; 1536 is three sectors
  // and passes it, but does not divide the allocation.
  const Case cases[] = {
      {"index over another attribute type", [&](Record& r) { put32(r, attrValue(r, 0x90), 0x80); },
       ENOTDIR},
      {"index length past the root", [&](Record& r) { put32(r, attrValue(r, 0x90) + 20, 0x4000); },
       NTFS_ERROR_INDEX_ROOT_SIZE},
      {"index record size not a sector multiple",
       [&](Record& r) { put32(r, attrValue(r, 0x90) + 8, 1000); }, NTFS_ERROR_INDEX_RECORD_SIZE},
      {"root entry of length 0", [&](Record& r) {
         size_t v = attrValue(r, 0x90);
         // The offset of the entries is stored at v + 16 and counted from there: an offset of 16
         // puts the first entry at v + 32 and its length at v + 40.
         put16(r, v + 16 + get32(r, v + 16) + 8, 0);
       },
       NTFS_ERROR_INDEX_ENTRY_SIZE},
      {"index record size not dividing the allocation",
       [&](Record& r) { put32(r, attrValue(r, 0x90) + 8, 1536); }, NTFS_ERROR_INDEX_LIST_SIZE},
      {"not a directory", [](Record& r) { put16(r, 22, 1); }, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = patched("dir", c.patch);
    ntfsfix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    m->clearError();
    NTFS_Repertoire* d = NTFS_Repertoire::open(numbers["dir"], m.get());
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(m->getError(), c.error) << std::hex << m->getError();
    delete d;
    EXPECT_EQ(m->openDirectory("/dir"), nullptr);
  }
  // An index record whose bitmap bit is clear is neither parsed nor listed.
  size_t all = 0;
  {
    ntfsfix::Mounted m(pristine);
    ASSERT_TRUE(m.ok());
    NTFS_Repertoire* d = NTFS_Repertoire::open(numbers["dir"], m.get());
    ASSERT_NE(d, nullptr);
    all = d->getEntries().getCount();
    EXPECT_EQ(all, 120u);
    EXPECT_GE(static_cast<NTFS_RepertoireNonResident*>(d)->getIndexRecords().getCount(), 2u);
    delete d;
  }
  // Clears bit 1 of the first bitmap byte, the one for index record 1: 0x07 becomes 0x05.
  std::string image = patched("dir", [&](Record& r) { r[attrValue(r, 0xB0)] &= ~2; });
  ntfsfix::Mounted m(image);
  ASSERT_TRUE(m.ok());
  NTFS_Repertoire* d = NTFS_Repertoire::open(numbers["dir"], m.get());
  ASSERT_NE(d, nullptr);
  const DeleteArray<NTFS_IndexRecord>& nodes =
      static_cast<NTFS_RepertoireNonResident*>(d)->getIndexRecords();
  ASSERT_GE(nodes.getCount(), 2u);
  EXPECT_TRUE(nodes[0]->isParsed());
  EXPECT_FALSE(nodes[1]->isParsed());
  EXPECT_EQ(nodes[1]->getEntries().getCount(), 0u);
  EXPECT_LT(d->getEntries().getCount(), all);
  delete d;
}

}  // namespace
