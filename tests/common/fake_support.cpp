/*
 * Serves sectors from a byte vector or a host file descriptor, with a call log and injected
 * failures in front of that store. A raw transfer is logged first, then checked against the chosen
 * failures, and only then reaches readStore or writeStore, which pick the backing by whether fd is
 * set. The direct sector accessors go straight to the store, so they neither show in the log nor
 * fail by injection. Partition windows pass their transfers to the lower support's engine, and the
 * scope holder gives uses back in a fixed order.
 */
#include "tests/common/fake_support.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace qvtest {

// A 32-sector read at 0 followed by a one-sector write at 5 gives "R0+32 W5+1".
std::string toString(const std::vector<RawCall>& calls) {
  std::ostringstream out;
  for (size_t i = 0; i < calls.size(); i++) {
    if (i) out << " ";
    out << (calls[i].write ? "W" : "R") << calls[i].sector << "+" << calls[i].count;
  }
  return out.str();
}

// ---------------------------------------------------------------------------------------
// FakeSupport

FakeSupport::FakeSupport(u64 count, u16 size)
    : Support_Bloc(size, 0, count, 0, 0, 0, 0, 0xF8, 0x80) {}

// fd stays -1 here, which is what sends later transfers to the vector.
FakeSupport* FakeSupport::inMemory(u64 sectorCount, u16 sectorSize) {
  FakeSupport* fake = new FakeSupport(sectorCount, sectorSize);
  fake->memory.assign(sectorCount * sectorSize, 0);
  return fake;
}

FakeSupport* FakeSupport::onFile(const std::string& path, u16 sectorSize, bool readOnly) {
  int fd = ::open(path.c_str(), readOnly ? O_RDONLY : O_RDWR);
  if (fd < 0) return nullptr;
  struct stat st;
  // The zero size is refused before the division below. No object owns the descriptor yet, so it
  // must be closed here.
  if (fstat(fd, &st) != 0 || sectorSize == 0) {
    ::close(fd);
    return nullptr;
  }
  // A 1000-byte file with 512-byte sectors gives one sector; the last 488 bytes stay out of reach.
  FakeSupport* fake = new FakeSupport((u64)st.st_size / sectorSize, sectorSize);
  fake->fd = fd;
  if (readOnly) fake->setWritable(false);
  return fake;
}

FakeSupport::~FakeSupport() {
  if (fd >= 0) ::close(fd);
}

void FakeSupport::failReadRange(u64 first, u64 count) {
  for (u64 i = 0; i < count; i++) badReads.insert(first + i);
}

void FakeSupport::setGeometry(u64 spt, u64 h, u32 type) {
  setSectorsPerTrack(spt);
  setHeads(h);
  // Rounded up so that a partial last cylinder counts: 100 sectors with 9 per track and 2 heads
  // give (100 + 17) / 18 = 6. A zero factor gives 0 instead of a division by zero.
  setCylinders(spt && h ? (getSectorCount() + spt * h - 1) / (spt * h) : 0);
  setAccessType(type);
}

void FakeSupport::setFakeIdentity(u32 kind, u8 number, u32 partitionNumber) {
#ifndef _WIN32
  // A Linux device is known by its path, an image file by its path in every build.
  if (kind == SUPPORT_KIND_DEVICE || kind == SUPPORT_KIND_DISK_RAW_FILE ||
      kind == SUPPORT_KIND_DRIVE_RAW_FILE) {
    setFakePathIdentity(kind, ("/dev/fake" + std::to_string(number)).c_str());
    return;
  }
#else
  if (kind == SUPPORT_KIND_DISK_RAW_FILE || kind == SUPPORT_KIND_DRIVE_RAW_FILE) {
    setFakePathIdentity(kind, ("C:\\fake" + std::to_string(number)).c_str());
    return;
  }
#endif
  T_SupportIdentity id;
  // Whatever the branches below leave unset stays zero, including the parent of a partition kind.
  memset(&id, 0, sizeof id);
  id.kind = kind;
  // The serial kinds keep this support's own serial: no other support can have it.
  if (kind >= SUPPORT_KIND_GENERIC) {
    id.value.serial = getSerialNumber();
  } else if (kind != SUPPORT_KIND_MBR_PARTITION && kind != SUPPORT_KIND_GPT_PARTITION) {
    id.value.number = number;
  }  // a partition without a parent: a null parent identity
  id.partitionNumber = partitionNumber;
  setIdentity(id);
}

void FakeSupport::setFakePathIdentity(u32 kind, const char* path) {
  // The identity is built from the member's copy because setFakeIdentity passes the characters of
  // a temporary string.
  identityPath = path;
  setIdentity(identityOfPath(kind, identityPath.c_str()));
}

void FakeSupport::setFakeParentIdentity(u32 kind, const Support_Bloc* parent, u32 partitionNumber) {
  setIdentity(identityOfPartition(kind, &parent->getIdentity(), partitionNumber));
}

// A number past the end yields zeros: the vector starts zeroed and readStore refuses before
// touching it.
std::vector<u8> FakeSupport::sector(u64 number) const {
  std::vector<u8> out(getSectorSize());
  readStore(number, 1, out.data());
  return out;
}

void FakeSupport::putSector(u64 number, const void* data) {
  writeStore(number, 1, static_cast<const u8*>(data));
}

void FakeSupport::fillSector(u64 number, u8 value) {
  std::vector<u8> data(getSectorSize(), value);
  writeStore(number, 1, data.data());
}

bool FakeSupport::readStore(u64 sector, u32 count, u8* out) const {
  u64 bytes = (u64)count * getSectorSize();
  u64 offset = sector * getSectorSize();
  // Subtracting keeps a huge count from overflowing, and the first test keeps the subtraction from
  // wrapping. With 10 sectors, 2 at sector 8 pass and 3 fail.
  if (sector >= getSectorCount() || count > getSectorCount() - sector) return false;
  // A short transfer counts as a failure.
  if (fd >= 0) return pread(fd, out, bytes, (off_t)offset) == (ssize_t)bytes;
  memcpy(out, memory.data() + offset, bytes);
  return true;
}

bool FakeSupport::writeStore(u64 sector, u32 count, const u8* in) {
  u64 bytes = (u64)count * getSectorSize();
  u64 offset = sector * getSectorSize();
  if (sector >= getSectorCount() || count > getSectorCount() - sector) return false;
  if (fd >= 0) return pwrite(fd, in, bytes, (off_t)offset) == (ssize_t)bytes;
  memcpy(memory.data() + offset, in, bytes);
  return true;
}

bool FakeSupport::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) {
  log.push_back({false, sector, count});
  u8* out = static_cast<u8*>(buffer);
  // Finds the first bad sector at or after the start. With 17 bad, a read of 32 at 0 fails (17 - 0
  // < 32), while a read at 18 passes it by.
  auto bad = badReads.lower_bound(sector);
  if (bad != badReads.end() && *bad - sector < count) {
    // A one-sector failure leaves zeros, as the platform's device read does; a longer
    // chunk leaves garbage, so a test sees whether the engine cleans up after it.
    memset(out, count == 1 ? 0 : 0xEE, (size_t)count * getSectorSize());
    return false;
  }
  return readStore(sector, count, out);
}

bool FakeSupport::writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) {
  log.push_back({true, sector, count});
  writes++;
  auto bad = badWrites.lower_bound(sector);
  if (bad != badWrites.end() && *bad - sector < count) return false;
  // Set to 2, the first request leaves 1 and goes on; the second reaches 0 and fails, which also
  // disarms the counter. Requests stopped by badWrites above do not use it up.
  if (nthWrite != 0 && --nthWrite == 0) {
    // Each sector's one-sector retry fails too: the request's first attempt is counted.
    if (canRetrySectorBySector())
      for (u64 s = sector; s < sector + count; s++) onceWrites[s] = 1;
    return false;
  }
  auto once = onceWrites.lower_bound(sector);
  if (once != onceWrites.end() && once->first - sector < count) {
    // An engine that retries a failed chunk one sector at a time writes the sector twice:
    // the failure is spent on its retry.
    if (++once->second >= (canRetrySectorBySector() ? 2 : 1)) onceWrites.erase(once);
    return false;
  }
  return writeStore(sector, count, static_cast<const u8*>(buffer));
}

const char* FakeSupport::open() {
  // Failed opens are counted too; a null message means success.
  opens++;
  return openMessage;
}

void FakeSupport::close() { closes++; }

bool FakeSupport::isOnSupport(const Support_Bloc* other) const {
  if (other != nullptr && other == liesOn) return true;
  return Support_Bloc::isOnSupport(other);
}

// ---------------------------------------------------------------------------------------
// FakePartition

FakePartition::FakePartition(Support_Bloc* lowerSupport, u64 first, u64 count, u32 partitionNumber)
    : Support_Bloc(lowerSupport->getSectorSize(), first, count, lowerSupport->getSectorsPerTrack(),
                   lowerSupport->getHeads(), lowerSupport->getCylinders(), 0, 0xF8, 0x80),
      below(lowerSupport->acquire(SUPPORT_ACCESS_NONE)) {
  setIdentity(
      identityOfPartition(SUPPORT_KIND_MBR_PARTITION, &below->getIdentity(), partitionNumber));
}

FakePartition::~FakePartition() {
  // Must come before the release, after which the lower support may be deleted.
  closeIfUnused();
  below->release(SUPPORT_ACCESS_NONE);
}

bool FakePartition::readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) {
  // With a first sector of 63, sector 3 here is sector 66 below.
  return below->readSectors(getFirstSector() + sector, count, buffer, reporter);
}

bool FakePartition::writeRawSectors(u64 sector, u32 count, const void* buffer,
                                    T_SectorReporter reporter) {
  // The opened state passed down is this window's own, not the lower support's.
  return below->writeSectorsChecked(getFirstSector() + sector, count, buffer, reporter, isOpened());
}

bool FakePartition::isOnSupport(const Support_Bloc* other) const {
  // Asking the lower support in turn lets stacked windows answer for each level beneath them.
  return Support_Bloc::isOnSupport(other) || (other != nullptr && below->isOnSupport(other));
}

// ---------------------------------------------------------------------------------------
// ScopedSupport

bool ScopedSupport::open() {
  if (s == nullptr) return false;
  if (s->openOnce() != nullptr) return false;
  opened = true;
  return true;
}

void ScopedSupport::reset(Support_Bloc* support) {
  if (s != nullptr) {
    Support_Bloc* old = s;
    s = nullptr;
    bool deleted = false;
    // The read use goes back before the creator's use. If that release already deleted the
    // support, the second one must be skipped.
    if (opened) deleted = old->release(SUPPORT_ACCESS_READ);
    if (!deleted) old->release(SUPPORT_ACCESS_NONE);
  }
  s = support;
  opened = false;
}

// The caller takes over the read use as well if open() had succeeded.
Support_Bloc* ScopedSupport::releaseOwnership() {
  Support_Bloc* out = s;
  s = nullptr;
  opened = false;
  return out;
}

// ---------------------------------------------------------------------------------------
// ReporterLog

namespace {
// Shared by the whole program because report is a plain function without an object; keep one
// ReporterLog alive at a time.
std::vector<std::string>* currentMessages = nullptr;
}

ReporterLog::ReporterLog() {
  currentMessages = new std::vector<std::string>();
}

ReporterLog::~ReporterLog() {
  delete currentMessages;
  currentMessages = nullptr;
}

void ReporterLog::report(const char* message) {
  // Messages arriving while no log is alive are dropped.
  if (currentMessages != nullptr) currentMessages->push_back(message ? message : "(null)");
}

const std::vector<std::string>& ReporterLog::messages() const { return *currentMessages; }

void ReporterLog::clear() { currentMessages->clear(); }

}  // namespace qvtest
