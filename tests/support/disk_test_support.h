// What the disk and partition tests share: a disk over an image file made by sfdisk or
// sgdisk, an options object that answers the support and mount questions, the oracles that
// say what partitions the real tools see, and byte-level editing of images.
#ifndef QV_TESTS_SUPPORT_DISK_TEST_SUPPORT_H
#define QV_TESTS_SUPPORT_DISK_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "interfaces/options_interfaces.h"
#include "support/disque.h"
#include "support/partition.h"
#include "tests/common/fake_options.h"
#include "tests/common/tools.h"

namespace qvtest {

// A disk whose sectors are those of an image file. It may claim more or fewer sectors than
// the file holds (a disk whose size the system reports wrongly): raw reads past the file
// fail. Disk numbers from 200 on keep clear of the machine's own disks.
class ImageDisk : public Disque {
 public:
  static ImageDisk* open(const std::string& path, u8 number, u64 claimedSectors = 0,
                         u16 sectorSize = 512) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    fstat(fd, &st);
    u64 fileSectors = (u64)st.st_size / sectorSize;
    T_DiskGeometry g = {254, 1023, 63, claimedSectors ? claimedSectors : fileSectors, sectorSize, 0};
    return new ImageDisk(number, g, fd, fileSectors);
  }
  ~ImageDisk() override { ::close(fd); }
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter) override {
    rawReads++;
    if (sector >= fileSectors || count > fileSectors - sector) return false;
    size_t n = (size_t)count * sectorSize;
    return pread(fd, buffer, n, (off_t)(sector * sectorSize)) == (ssize_t)n;
  }
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter) override {
    if (sector >= fileSectors || count > fileSectors - sector) return false;
    size_t n = (size_t)count * sectorSize;
    return pwrite(fd, buffer, n, (off_t)(sector * sectorSize)) == (ssize_t)n;
  }
  u64 rawReads = 0;

 private:
  ImageDisk(u8 number, const T_DiskGeometry& g, int f, u64 sectors)
      : Disque(number, g), fd(f), fileSectors(sectors) {}
  int fd;
  u64 fileSectors;
};

// One partition as a test compares it.
struct Part {
  unsigned number;
  unsigned long long start, size;
  unsigned type;  // MBR type byte; 0 for GPT
  bool operator==(const Part& o) const {
    return number == o.number && start == o.start && size == o.size && type == o.type;
  }
  bool operator<(const Part& o) const { return start < o.start || (start == o.start && number < o.number); }
};
inline std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "{" << p.number << ", " << p.start << ", " << p.size << ", 0x" << std::hex << p.type
            << std::dec << "}";
}

// The table as the reader gives it, with its flags.
struct TableRead {
  std::vector<Part> parts;
  std::vector<Partition*> objects;
  bool hasMbr = false, valid = false, isGpt = false;
  std::vector<u64> used;
};

inline TableRead readTable(Disque* disk, bool allowResize = false, bool keep = false) {
  TableRead t;
  BasicArray<u64> used;
  BasicArray<Partition*> list = disk->readPartitionTable(&t.hasMbr, &t.valid, &t.isGpt, &used, allowResize);
  for (size_t i = 0; i < list.getCount(); i++) {
    Partition* p = list[i];
    t.parts.push_back({p->getNumber(), p->getFirstSector(), p->getSectorCount(), p->getMapping().type});
    t.objects.push_back(p);
  }
  for (size_t i = 0; i < used.getCount(); i++) t.used.push_back(used[i]);
  if (!keep) {
    releasePartitions(list);
    t.objects.clear();
  }
  return t;
}

inline void releaseAll(TableRead& t) {
  for (Partition* p : t.objects) p->release(SUPPORT_ACCESS_NONE);
  t.objects.clear();
}

// The partitions sfdisk --json lists (type 0 for GPT), sorted by start.
inline std::vector<Part> sfdiskParts(const std::string& image, bool gpt) {
  CommandResult r = run("sfdisk --json " + quote(image));
  std::vector<Part> parts;
  std::regex entry("\"node\": \"[^\"]*?([0-9]+)\",\\s*\"start\": ([0-9]+),\\s*\"size\": ([0-9]+),\\s*\"type\": \"([^\"]+)\"");
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    parts.push_back({(unsigned)std::stoul(m[1]), std::stoull(m[2]), std::stoull(m[3]),
                     gpt ? 0u : (unsigned)std::stoul(m[4], nullptr, 16)});
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

// The partitions partx --show lists, sorted by start.
inline std::vector<Part> partxParts(const std::string& image, bool gpt) {
  CommandResult r = run("partx --show -g -o NR,START,SECTORS,TYPE " + quote(image));
  std::vector<Part> parts;
  std::regex line("^\\s*([0-9]+)\\s+([0-9]+)\\s+([0-9]+)\\s+(\\S+)\\s*$");
  forEachMatchingLine(r.output, line, [&](const std::smatch& m) {
    parts.push_back({(unsigned)std::stoul(m[1]), std::stoull(m[2]), std::stoull(m[3]),
                     gpt ? 0u : (unsigned)std::stoul(m[4], nullptr, 16)});
  });
  std::sort(parts.begin(), parts.end());
  return parts;
}

// The data partitions mmls lists (start, length, type; number 0), sorted by start.
inline std::vector<Part> mmlsParts(const std::string& image) {
  CommandResult r = run("mmls " + quote(image));
  std::vector<Part> parts;
  std::regex line("^[0-9]+:\\s+[0-9]+:[0-9]+\\s+([0-9]+)\\s+[0-9]+\\s+([0-9]+)\\s+.*\\(0x([0-9a-fA-F]+)\\)\\s*$");
  forEachMatchingLine(r.output, line, [&](const std::smatch& m) {
    parts.push_back({0, std::stoull(m[1]), std::stoull(m[2]), (unsigned)std::stoul(m[3], nullptr, 16)});
  });
  std::sort(parts.begin(), parts.end());
  return parts;
}

// --- byte-level editing of images ---

inline std::vector<u8> readBytes(const std::string& path, u64 offset, size_t n) {
  std::vector<u8> b(n);
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    if (pread(fd, b.data(), n, (off_t)offset) != (ssize_t)n) b.clear();
    ::close(fd);
  } else {
    b.clear();
  }
  return b;
}

inline bool writeBytes(const std::string& path, u64 offset, const void* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = pwrite(fd, data, n, (off_t)offset) == (ssize_t)n;
  ::close(fd);
  return ok;
}

inline void put16(std::vector<u8>& b, size_t at, u32 v) { b[at] = (u8)v; b[at + 1] = (u8)(v >> 8); }
inline void put32(std::vector<u8>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = (u8)(v >> (8 * i));
}
inline void put64(std::vector<u8>& b, size_t at, u64 v) {
  for (int i = 0; i < 8; i++) b[at + i] = (u8)(v >> (8 * i));
}
inline u32 get32(const std::vector<u8>& b, size_t at) {
  return (u32)b[at] | ((u32)b[at + 1] << 8) | ((u32)b[at + 2] << 16) | ((u32)b[at + 3] << 24);
}
inline u64 get64(const std::vector<u8>& b, size_t at) { return get32(b, at) | ((u64)get32(b, at + 4) << 32); }

// An MBR or EBR entry written into a sector image.
inline void putEntry(std::vector<u8>& sector, int i, u8 type, u32 first, u32 count) {
  size_t at = 446 + 16 * i;
  std::fill(sector.begin() + at, sector.begin() + at + 16, 0);
  sector[at + 4] = type;
  put32(sector, at + 8, first);
  put32(sector, at + 12, count);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// Recomputes the header CRC of the GPT header at `lba`.
inline void fixGptHeaderCrc(const std::string& image, u64 lba, u16 sectorSize = 512) {
  std::vector<u8> h = readBytes(image, lba * sectorSize, sectorSize);
  u32 size = get32(h, 12);
  put32(h, 16, 0);
  put32(h, 16, (u32)crc32(crc32(0, Z_NULL, 0), h.data(), size));
  writeBytes(image, lba * sectorSize, h.data(), h.size());
}

// Options the disk layer reads: volume mapping, the disk-size test, heads and sectors, the
// selected disk and partition, and the mounts the partitions record.
class TestOptions : public NoSupportOptions, public OptionsIowrap {
 public:
  ~TestOptions() override {}
  bool getDiskNumber(u8* d) override { if (disk < 0) return false; *d = (u8)disk; return true; }
  bool setDiskNumber(u8 d) override { selectedDisk = d; return true; }
  bool getDeviceLetter(u8*, char** path) override {
    if (device.empty()) return false;
    if (path) *path = strdup(device.c_str());
    return true;
  }
  bool getMainPartNumber(u32* n) override { if (mainPart < 0) return false; *n = (u32)mainPart; return true; }
  void setMainPartNumber(u32 n) override { selectedMain = (int)n; }
  bool getExtPartNumber(u8* n) override { if (extPart < 0) return false; *n = (u8)extPart; return true; }
  void setExtPartNumber(u32 n) override { selectedExt = (int)n; }
  bool isDiskSizeTested(u16) override { return testDiskSize; }
  bool isVolumeMappingWanted() override { return volumeMapping; }
  bool getHeadsSectors(u32* kind, u32* h, u32* s) override {
    if (!heads) return false;
    *kind = 0; *h = heads; *s = sectors;
    return true;
  }
  void addMount(const T_DescriptionMount& d) override { mounts.push_back(d); }
  void removeMount(const T_DescriptionMount& d) override {
    for (size_t i = 0; i < mounts.size(); i++)
      if (isSameMount(mounts[i], d)) { mounts.erase(mounts.begin() + i); return; }
  }
  void removeMountsOfDrive(u32) override {}
  bool findMount(T_DescriptionMount*) override { return false; }
  bool getVerifyFreeSize() override { return false; }

  int disk = -1, mainPart = -1, extPart = -1;
  int selectedDisk = -1, selectedMain = -1, selectedExt = -1;
  bool testDiskSize = false, volumeMapping = true;
  u32 heads = 0, sectors = 0;
  std::string device;
  std::vector<T_DescriptionMount> mounts;
};

}  // namespace qvtest

#endif
