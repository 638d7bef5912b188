// Runs the NTFS detection test on mutated volumes, then checks every one of the first MFT
// records on its own: no crash, hang or refused allocation whatever the bytes say, and every
// list keeps a worst result the report can show.
// The input is a list of sectors of a 2 MiB volume: each a 2-byte sector number (low 12
// bits used) followed by 512 bytes; sectors not given read as zeros. A seed so holds only
// the sectors an NTFS volume really uses.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "fs/ntfs/ntfs_driver.h"
#include "structviews/supporttest_ntfs.h"
#include "support/support_bloc.h"

namespace {

const u64 kSectors = 4096;

class SparseSupport : public Support_Bloc {
 public:
  SparseSupport(const uint8_t* data, size_t size) : Support_Bloc(512, 0, kSectors, 63, 255, 0, 0, 0xF8, 0x80) {
    for (size_t at = 0; at + 514 <= size; at += 514) {
      u64 sector = (data[at] | (data[at + 1] << 8)) & (kSectors - 1);
      sectors[sector].assign(data + at + 2, data + at + 514);
    }
  }
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    for (u32 i = 0; i < count; i++) {
      u8* out = (u8*)buffer + 512ull * i;
      auto it = sectors.find(sector + i);
      if (it == sectors.end())
        memset(out, 0, 512);
      else
        memcpy(out, it->second.data(), 512);
    }
    return true;
  }
  bool writeRawSectors(u64, u32, const void*, T_SectorReporter) override { abort(); }
  const char* open() override { return nullptr; }

 private:
  std::map<u64, std::vector<u8>> sectors;
};

void checkLists(ExpectedValuesLists& lists) {
  for (size_t i = 0; i < lists.getCount(); i++) {
    if (lists[i]->getWorstResult() > EXPECTED_INVALID) abort();
    for (size_t k = 0; k < lists[i]->getCount(); k++) free((*lists[i])[k]->format());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 514 * 256) return 0;
  SparseSupport* support = new SparseSupport(data, size);
  if (support->openOnce() != nullptr) {
    support->release(0);
    return 0;
  }
  ExpectedValuesLists* lists = testNtfsSupport(support, nullptr);
  if (!lists || lists->getCount() == 0) abort();
  checkLists(*lists);
  delete lists;

  u8 boot[512];
  if (support->readSectors(0, 1, boot, nullptr)) {
    i8 perRecord = (i8)boot[64];
    u32 perCluster = boot[13];
    u64 bytes = perRecord > 0 ? (u64)perRecord * perCluster * 512 : 1ull << ((u32)(-(i32)perRecord) % 32);
    u32 sectorsPerRecord = (u32)(bytes / 512 > 0xFFFFFFFFull ? 0 : bytes / 512);
    for (u64 record = 0; record < 24; record++) {
      DeleteArray<SearchedAttribute> searched;
      searched.add(new SearchedAttribute(NTFS_AT_FILE_NAME));
      searched.add(new SearchedAttribute(NTFS_AT_DATA));
      ExpectedValuesListRefs* refs = checkMftRecord(support, boot, sectorsPerRecord, record, "MFT record %I64u",
                                                    nullptr, &searched, 0, 0, nullptr);
      ExpectedValuesLists owned;
      for (size_t i = 0; i < refs->getCount(); i++) owned.add((*refs)[i]);
      delete refs;
      checkLists(owned);
    }
  }
  support->closeIfUnused();
  support->release(0);
  return 0;
}
