// Mounts mutated NTFS volumes, walks every directory, reads every stream of every file,
// opens every MFT record on its own, counts and allocates clusters, then changes, grows
// and truncates a file and writes everything back (to memory).
// The input is a list of sectors of a 2 MiB volume: each a 2-byte sector number (low
// 12 bits used) followed by 512 bytes; sectors not given read as zeros. A seed so holds
// only the sectors an NTFS volume really uses.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_directory.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_mft.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"

namespace {

// Must stay a power of two, because kSectors - 1 serves as the mask for sector numbers.
const u64 kSectors = 4096;

class MemorySupport : public Support_Bloc {
 public:
  MemorySupport(const uint8_t* data, size_t size)
      : Support_Bloc(512, 0, kSectors, 63, 255, 0, 0, 0xF8, 0x80) {
    // Takes whole 514-byte records and drops a shorter tail: 1100 bytes give records at 0 and 514,
    // and the last 72 are ignored. When a sector number repeats, the later record wins.
    for (size_t at = 0; at + 514 <= size; at += 514) {
      // Little-endian, then masked into the volume: bytes 05 F1 read as 0xF105 and become sector
      // 0x105.
      u64 sector = (data[at] | (data[at + 1] << 8)) & (kSectors - 1);
      sectors[sector].assign(data + at + 2, data + at + 514);
    }
  }
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    for (u32 i = 0; i < count; i++) {
      u8* out = (u8*)buffer + 512ull * i;
      // Looks up with find because indexing the map would insert an empty vector for each sector
      // read, with no 512 bytes to copy from it.
      auto it = sectors.find(sector + i);
      if (it == sectors.end())
        memset(out, 0, 512);
      else
        memcpy(out, it->second.data(), 512);
    }
    return true;
  }
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) override {
    for (u32 i = 0; i < count; i++)
      sectors[sector + i].assign((const u8*)buffer + 512ull * i, (const u8*)buffer + 512ull * (i + 1));
    return true;
  }
  const char* open() override { return nullptr; }

 private:
  std::map<u64, std::vector<u8>> sectors;
};

// Directory entries still allowed for the current input, shared by the whole recursion of walk.
// Reset before each walk, since it outlives the call.
int budget;
std::string firstFile;

// Stops at the first short read or after 16 full ones, so with walk's 64 KiB buffer a huge claimed
// size costs at most 1 MiB.
void readAll(IO_File* f, std::vector<u8>& buffer) {
  for (int rounds = 0; rounds < 16 && f->read(buffer.data(), buffer.size()) == buffer.size(); rounds++) {
  }
}

// Collects the children and closes the directory before opening any of them, so the recursion
// holds no chain of open directories. The depth limit ends loops in a damaged tree: the root is
// depth 0 and the deepest directory opened is depth 6.
void walk(NTFS_Driver* d, const std::string& path, int depth) {
  IO_Dir* dir = d->openDirectory(path.c_str());
  if (!dir) return;
  std::vector<std::pair<std::string, u32>> children;
  IO_DirIterator* it = dir->createIterator();
  while (IO_DirEntry* e = it->next()) {
    if (budget-- <= 0) {
      delete e;
      break;
    }
    free(dir->getShortName(e));
    if (e->name && strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0)
      children.push_back({e->name, e->type});
    delete e;
  }
  delete it;
  for (auto& c : children) {
    std::string upper = c.first;
    // Searches with changed case, so lookup has to match names other than by identical bytes. The
    // directory must still be open here.
    for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
    delete dir->findEntry(upper.c_str());
  }
  d->closeDirectory(dir);
  std::vector<u8> buffer(1 << 16);
  for (auto& c : children) {
    std::string child = path == "/" ? "/" + c.first : path + "/" + c.first;
    if (firstFile.empty() && c.second != FILE_TYPE_DIRECTORY) firstFile = child;
    if (c.second == FILE_TYPE_DIRECTORY) {
      if (depth < 6) walk(d, child, depth + 1);
      continue;
    }
    IO_File* f = d->openRegularFile(child.c_str(), OPEN_MODE_READ, nullptr, nullptr);
    if (!f) continue;
    readAll(f, buffer);
    u64 streams = f->getStreamCount();
    for (u64 i = 0; i < streams && i < 8; i++) {
      char* name = f->getStreamName(i);
      f->getStreamSize(i);
      if (f->openStream(name)) {
        // Starting halfway makes the read begin inside the stream, not at its first cluster.
        f->seek(f->getSize() / 2);
        readAll(f, buffer);
      }
      free(name);
    }
    d->closeFile(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 514) return 0;
  MemorySupport* s = new MemorySupport(data, size);
  if (s->openOnce() == nullptr) {
    // Starts as failed, so the volume is used only if the constructor clears it.
    u8 failed = 1;
    NTFS_Driver* d = new NTFS_Driver(s, failed, false);
    if (!failed) {
      budget = 3000;
      firstFile.clear();
      walk(d, "/", 0);
      d->getFreeSpace(nullptr);
      free(d->getVolumeLabel(nullptr));
      d->backupBootSectorNumber();
      d->canBeNonResident(0x80);
      for (u64 n = 0; n < 40; n++) {
        bool bad = false;
        NTFS_MFT record(n, d, &bad, true);
        u64 vcn = 0;
        if (!bad) record.attributeOfCluster(n * 3, &vcn);
      }
      u64 first = 0;
      u32 got = d->allocateBlocks(first, 9, 0);
      // Gives back the count actually obtained, which need not be the 9 requested.
      if (got) d->freeBlocks(first, got);
      // Changes in memory: an in-place write, growth, truncation, the write-back.
      if (!firstFile.empty() && (d->getCapabilities() & IO_CAP_WRITE)) {
        std::vector<u8> bytes(5000, 0x5A);
        IO_File* f = d->openRegularFile(firstFile.c_str(), OPEN_MODE_MODIFY, nullptr, nullptr);
        if (f) {
          f->modify(bytes.data(), 100);
          d->closeFile(f);
        }
        f = d->openRegularFile(firstFile.c_str(), OPEN_MODE_APPEND, nullptr, nullptr);
        if (f) {
          f->write(bytes.data(), bytes.size());
          d->closeFile(f);
        }
        // Truncation comes last so that the in-place write and the append work on the file's
        // earlier content.
        f = d->openRegularFile(firstFile.c_str(), OPEN_MODE_TRUNCATE, nullptr, nullptr);
        if (f) {
          f->write(bytes.data(), 77);
          d->closeFile(f);
        }
        d->flush();
      }
    }
    d->release();
    s->closeIfUnused();
  }
  s->release(0);
  return 0;
}
