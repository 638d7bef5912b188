// The fake support of the tests: a Support_Bloc whose raw transfers go to memory or to an
// image file on the host, that logs every raw call and fails reads and writes at chosen
// sectors. Every driver test opens its mkfs-made images through it.
//
//   qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(image, 512));
//   ASSERT_TRUE(fake.open());                 // openOnce: writes are allowed from now on
//   fake->failRead(17);                        // every raw read that covers sector 17 fails
//   fake->readSectors(0, 32, buf, nullptr);    // the sector engine under test
//   fake->calls();                             // [{read, 0, 32}, {read, 0, 1}, ...]
//
// The ScopedSupport gives back the read use of open() and the creator's use, so the
// registry deletes the fake when the test ends.
#ifndef QV_TESTS_COMMON_FAKE_SUPPORT_H
#define QV_TESTS_COMMON_FAKE_SUPPORT_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/types.h"
#include "support/support_bloc.h"

namespace qvtest {

struct RawCall {
  bool write;
  u64 sector;
  u32 count;
  bool operator==(const RawCall& o) const {
    return write == o.write && sector == o.sector && count == o.count;
  }
};
std::string toString(const std::vector<RawCall>& calls);

class FakeSupport : public Support_Bloc {
 public:
  // `sectorCount` zero sectors in memory.
  static FakeSupport* inMemory(u64 sectorCount, u16 sectorSize = 512);
  // The sectors of an image file on the host (its size rounded down to whole sectors).
  // Writes go to the file unless `readOnly`. Null when the file cannot be opened.
  static FakeSupport* onFile(const std::string& path, u16 sectorSize = 512,
                             bool readOnly = false);
  ~FakeSupport() override;

  // --- failure injection: a raw transfer that covers a chosen sector fails ---
  void failRead(u64 sector) { badReads.insert(sector); }
  void failWrite(u64 sector) { badWrites.insert(sector); }
  // The next write request of the engine that covers `sector` fails (its sector-by-sector
  // retry included); later writes of it succeed, as a sector that failed once.
  void failWriteOnce(u64 sector) { onceWrites[sector] = 0; }
  // The n-th write request from now (1: the next one) fails, and with it the engine's
  // sector-by-sector retry of each of its sectors: none of its sectors is written. Later
  // writes succeed, as after a transient fault.
  void failNthWriteOnce(u32 n) { nthWrite = n; }
  // Write requests seen since the fake was made.
  u64 writeRequests() const { return writes; }
  void failReadRange(u64 first, u64 count);
  void clearFailures() {
    badReads.clear();
    badWrites.clear();
    onceWrites.clear();
    nthWrite = 0;
  }
  // open() answers this message (not owned) instead of succeeding.
  void failOpen(const char* message) { openMessage = message; }

  // --- the log of raw calls ---
  const std::vector<RawCall>& calls() const { return log; }
  void clearCalls() { log.clear(); }
  int openCount() const { return opens; }
  int closeCount() const { return closes; }

  // --- shaping the support ---
  void setRetrySectorBySector(bool retry) { retry_ = retry; }
  void setGeometry(u64 sectorsPerTrack, u64 heads, u32 accessType);
  void setWritableFlag(bool value) { setWritable(value); }
  // Gives the fake another identity (for the registry tests). The kinds known by a path
  // (Linux devices, image files) get "/dev/fake<number>"; the serial kinds keep the fake's
  // own serial; partitions need setFakeParentIdentity.
  void setFakeIdentity(u32 kind, u8 number, u32 partitionNumber = 0);
  void setFakePathIdentity(u32 kind, const char* path);
  void setFakeParentIdentity(u32 kind, const Support_Bloc* parent, u32 partitionNumber);
  // isOnSupport also answers true for this support (a partition lying on it).
  void setLiesOn(const Support_Bloc* other) { liesOn = other; }

  // --- direct access to the contents, bypassing the engine and the log ---
  std::vector<u8> sector(u64 number) const;
  void putSector(u64 number, const void* data);
  void fillSector(u64 number, u8 value);

  // Support_Bloc
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override;
  bool canRetrySectorBySector() const override { return retry_; }
  const char* open() override;
  void close() override;
  bool isOnSupport(const Support_Bloc* other) const override;

 private:
  FakeSupport(u64 sectorCount, u16 sectorSize);
  bool readStore(u64 sector, u32 count, u8* out) const;
  bool writeStore(u64 sector, u32 count, const u8* in);

  std::vector<u8> memory;
  int fd = -1;
  std::set<u64> badReads, badWrites;
  std::map<u64, int> onceWrites;  // sector -> failed attempts so far
  u32 nthWrite = 0;               // write requests to go until the one that fails, 0: none
  u64 writes = 0;
  std::vector<RawCall> log;
  const char* openMessage = nullptr;
  bool retry_ = true;
  int opens = 0, closes = 0;
  const Support_Bloc* liesOn = nullptr;
  std::string identityPath;
};

// A window on a lower support, as a partition is: sector n is sector first + n below;
// transfers go whole to the lower engine (no split, no retry here).
class FakePartition : public Support_Bloc {
 public:
  // Holds one use of `below` for its own life.
  FakePartition(Support_Bloc* below, u64 first, u64 count, u32 partitionNumber = 1);
  ~FakePartition() override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override;
  bool canRetrySectorBySector() const override { return false; }
  bool isOnSupport(const Support_Bloc* other) const override;
  const char* open() override { return nullptr; }
  const Support_Bloc* lowerSupport() const override { return below; }
  Support_Bloc* lower() const { return below; }

 private:
  Support_Bloc* below;
};

// A window on the whole of a support whose writes stop once `budget` sectors have been
// written: the writes that fit reach the support whole; from the first one that does not,
// every write fails, as on a device that died. `written` counts the sectors that got through.
class FailingWrites : public FakePartition {
 public:
  explicit FailingWrites(Support_Bloc* below, u64 writeBudget = ~0ull)
      : FakePartition(below, 0, below->getSectorCount()), budget(writeBudget) {}
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override {
    if (stopped || count > budget) {
      stopped = true;
      return false;
    }
    if (!FakePartition::writeRawSectors(sector, count, buffer, reporter)) return false;
    budget -= count;
    written += count;
    return true;
  }
  u64 budget;
  u64 written = 0;
  bool stopped = false;
};

// Owns the creator's use of a support (and the read use of open()) for one scope.
class ScopedSupport {
 public:
  explicit ScopedSupport(Support_Bloc* support = nullptr) : s(support) {}
  ~ScopedSupport() { reset(); }
  ScopedSupport(const ScopedSupport&) = delete;
  ScopedSupport& operator=(const ScopedSupport&) = delete;
  // openOnce; true on success.
  bool open();
  void reset(Support_Bloc* support = nullptr);
  Support_Bloc* get() const { return s; }
  // Gives up ownership without releasing.
  Support_Bloc* releaseOwnership();
  template <class T = FakeSupport> T* as() const { return static_cast<T*>(s); }
  FakeSupport* operator->() const { return static_cast<FakeSupport*>(s); }
  explicit operator bool() const { return s != nullptr; }

 private:
  Support_Bloc* s;
  bool opened = false;
};

// Collects the messages of a sector reporter (the engine takes a plain function).
class ReporterLog {
 public:
  ReporterLog();
  ~ReporterLog();
  static void report(const char* message);
  const std::vector<std::string>& messages() const;
  void clear();
};

}  // namespace qvtest

#endif
