// Media and files larger than 32 bits of sectors or bytes hold: a 3 TiB disk image with a
// partition past sector 2^32 (its table, its FAT volume and a sector written to it), and
// files beyond 4 GiB in ext4, NTFS and FAT32 (a marker read at its offset, a byte written
// beside it). Every result is checked against the real tools; the images stay sparse.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string.h>
#include <string>
#include <vector>

#include "common/fake_support.h"
#include "common/tools.h"
#include "fs/ext2/ext2_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_mount.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "platform/devices.h"
#include "support/partition.h"
#include "tests/platform/loop_device.h"
#include "tests/support/disk_test_support.h"

namespace {

using qvtest::CommandResult;
using qvtest::quote;
using qvtest::run;
using qvtest::ScopedSupport;

const unsigned long long GiB = 1ull << 30;
const unsigned long long MiB = 1ull << 20;

// The lines of cmp -l between two files (offset, old, new); empty when they are the same.
std::vector<std::string> cmpLines(const std::string& a, const std::string& b) {
  CommandResult r = run("cmp -l " + quote(a) + " " + quote(b));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.output.size()) {
    size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(at, end - at);
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// "offset old new" as cmp -l prints it (offset 1-based, bytes in octal).
std::string cmpLine(unsigned long long offset0, unsigned char before, unsigned char after) {
  char text[64];
  snprintf(text, sizeof text, "%llu %3o %3o", offset0 + 1, before, after);
  std::string s = text;
  // cmp pads the offset to the width of the largest one; compare without the padding.
  return s;
}

std::string squeeze(std::string s) {
  std::string out;
  for (char c : s)
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

// Disk space a file really takes.
unsigned long long allocatedBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (unsigned long long)st.st_blocks * 512 : ~0ull;
}

// --- a disk of 3 TiB ---------------------------------------------------------------------

// The partitions sgdisk -p lists: number, first sector, sector count.
std::vector<qvtest::Part> sgdiskParts(const std::string& image) {
  CommandResult r = run("sgdisk -p " + quote(image));
  std::vector<qvtest::Part> parts;
  std::regex line("^\\s*([0-9]+)\\s+([0-9]+)\\s+([0-9]+)\\s+.*$");
  qvtest::forEachMatchingLine(r.output, line, [&](const std::smatch& m) {
    unsigned long long first = std::stoull(m[2]), last = std::stoull(m[3]);
    parts.push_back({(unsigned)std::stoul(m[1]), first, last - first + 1, 0});
  });
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Names and sizes of mdir's listing of a directory (short names as NAME.EXT, long names as
// they stand), "." and ".." left out.
std::vector<std::pair<std::string, unsigned long long>> mdirListing(const std::string& target,
                                                                     const std::string& path) {
  CommandResult r = run(fatfix::mtoolsEnv() + "mdir -a -i " + quote(target) + " " + quote("::" + path));
  EXPECT_EQ(r.status, 0) << r.output;
  std::regex re("^(\\S+)\\s+(\\S*)\\s+(<DIR>|[0-9]+)\\s+[0-9]{4}-[0-9]{2}-[0-9]{2}\\s+[0-9 ]?[0-9]:[0-9]{2} ?(.*)$");
  std::vector<std::pair<std::string, unsigned long long>> out;
  qvtest::forEachMatchingLine(r.output, re, [&](const std::smatch& m) {
    std::string name = squeeze(m[4].str());
    if (name.empty()) name = m[1].str() + (m[2].str().empty() ? "" : "." + m[2].str());
    if (name == "." || name == "..") return;
    out.push_back({name, m[3] == "<DIR>" ? 0 : std::stoull(m[3].str())});
  });
  return out;
}

TEST(LargeMedia, PartitionPastSector2To32OnA3TiBDisk) {
  QV_SKIP_UNLESS_ROOT();
  for (const char* tool : {"sgdisk", "mkfs.fat", "mcopy", "losetup"}) QV_SKIP_UNLESS_TOOL(tool);
  qvtest::TestOptions options;
  qvtest::TempDir dir;
  std::string image = dir.file("disk3t.img");
  const unsigned long long start = (1ull << 32) + 2048, sectors = 64 * MiB / 512;
  ASSERT_EQ(run("truncate -s 3T " + quote(image)).status, 0);
  CommandResult r = run("sgdisk -n 1:2048:+64M -t 1:8300 -n 2:" + std::to_string(start) + ":+64M -t 2:0700 " +
                        quote(image));
  ASSERT_EQ(r.status, 0) << r.output;
  // The kernel's partition device of it starts there too (its geometry request alone gives
  // a 32-bit process the low half of that start).
  {
    qvtest::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok());
    std::string device = loop.path() + "p2";
    run("for i in 1 2 3 4 5 6 7 8 9 10; do [ -b " + quote(device) + " ] && break; sleep 0.2; done");
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << device;
    T_DeviceGeometry geometry;
    bool answered = queryDeviceGeometry(fd, &geometry);
    close(fd);
    ASSERT_TRUE(answered);
    EXPECT_EQ(geometry.start512, start);
    EXPECT_EQ(geometryStartSector(geometry, 512), start);
  }
  // The volume is made through a loop device over the partition's bytes.
  std::string offset = std::to_string(start * 512);
  r = run("loop=$(losetup -f --show -o " + offset + " --sizelimit " + std::to_string(sectors * 512) + " " +
          quote(image) + ") && { mkfs.fat -F 32 -n BEYOND \"$loop\" >/dev/null; s=$?; losetup -d \"$loop\"; exit $s; }");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string target = image + "@@" + offset;
  std::vector<unsigned char> content = fatfix::pattern(70000, 9);
  ASSERT_TRUE(qvtest::writeFile(dir.file("content.bin"), content.data(), content.size()));
  r = run(fatfix::mtoolsEnv() + "mmd -i " + quote(target) + " ::/Far && " + fatfix::mtoolsEnv() + "mcopy -i " +
          quote(target) + " " + quote(dir.file("content.bin")) + " ::/Far/beyond-2TiB.bin && " +
          fatfix::mtoolsEnv() + "mcopy -i " + quote(target) + " " + quote(dir.file("content.bin")) + " ::/TOP.BIN");
  ASSERT_EQ(r.status, 0) << r.output;

  ScopedSupport disk(qvtest::ImageDisk::open(image, 230));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk.get()->getSectorCount(), 3ull * 1024 * GiB / 512);
  qvtest::TableRead t = qvtest::readTable(disk.as<qvtest::ImageDisk>(), false, true);
  EXPECT_TRUE(t.isGpt);
  std::vector<qvtest::Part> got = t.parts;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, sgdiskParts(image));
  Partition* far = nullptr;
  for (Partition* p : t.objects)
    if (p->getFirstSector() == start) far = p;
  ASSERT_NE(far, nullptr);
  ASSERT_EQ(far->openOnce(), nullptr);

  // The FAT volume on it lists what mdir lists and reads what mcopy wrote.
  {
    u8 failed = 1;
    FAT_Driver* fat = createFat32Driver(far, failed);
    ASSERT_TRUE(fat && !failed);
    for (const char* path : {"/", "/Far"}) {
      SCOPED_TRACE(path);
      std::vector<fatfix::Listed> listed;
      ASSERT_TRUE(fatfix::listDir(fat, path, &listed));
      std::vector<std::pair<std::string, unsigned long long>> names;
      for (const fatfix::Listed& l : listed)
        if (l.name != "." && l.name != "..") names.push_back({l.name, l.size});
      EXPECT_EQ(names, mdirListing(target, path));
    }
    std::vector<unsigned char> back;
    ASSERT_TRUE(fatfix::readWhole(fat, "/Far/beyond-2TiB.bin", &back));
    EXPECT_TRUE(back == content);
    fat->release();
  }

  // A sector written through the engine lands where dd finds it, and nowhere else in the
  // partition.
  const unsigned long long sector = sectors - 7;
  std::string before = dir.file("before.bin"), after = dir.file("after.bin");
  std::string region = "dd if=" + quote(image) + " bs=1M skip=" + std::to_string(start * 512 / MiB) +
                       " count=" + std::to_string(sectors * 512 / MiB) + " status=none of=";
  ASSERT_EQ(run(region + quote(before)).status, 0);
  std::vector<u8> data(512);
  for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(0x80 | (i * 13));
  std::vector<u8> old(512);
  ASSERT_TRUE(far->readSectors(sector, 1, old.data(), nullptr));
  ASSERT_TRUE(far->writeSectors(sector, 1, data.data(), nullptr));
  far->closeIfUnused();
  qvtest::releaseAll(t);
  disk.reset();
  ASSERT_EQ(run(region + quote(after)).status, 0);
  std::string found = run("dd if=" + quote(image) + " bs=512 count=1 status=none skip=" +
                          std::to_string(start + sector) + " | od -An -tx1 -v").output;
  std::string expected;
  for (u8 b : data) {
    char hex[8];
    snprintf(hex, sizeof hex, " %02x", b);
    expected += hex;
  }
  EXPECT_EQ(squeeze(expected), squeeze(std::regex_replace(found, std::regex("\n"), " ")));
  std::vector<std::string> lines = cmpLines(before, after);
  std::vector<std::string> wanted;
  for (size_t i = 0; i < data.size(); i++)
    if (old[i] != data[i]) wanted.push_back(cmpLine(sector * 512 + i, old[i], data[i]));
  ASSERT_EQ(lines.size(), wanted.size());
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(squeeze(wanted[i]), squeeze(lines[i]));
  EXPECT_LT(allocatedBytes(image), 1 * GiB) << "the image stays sparse";
}

// --- files beyond 4 GiB ------------------------------------------------------------------

// The marker sits 17 bytes past 4 GiB in a file of 5 GiB, holes around it.
const unsigned long long kMarkerAt = 4 * GiB + 17;
const char kMarker[] = "MARKER-PAST-4GIB";
const unsigned long long kFileSize = 5 * GiB;

// A sparse host file of `size` bytes with the marker at `at`.
bool makeMarkedFile(const std::string& path, unsigned long long size, unsigned long long at) {
  return run("truncate -s " + std::to_string(size) + " " + quote(path) + " && printf %s " + quote(kMarker) +
             " | dd of=" + quote(path) + " bs=1 seek=" + std::to_string(at) +
             " conv=notrunc status=none oflag=seek_bytes")
             .status == 0;
}

// Reads the marker through an open file at its offset, then writes one byte right after it.
void readMarkerAndWriteBeside(IO_Driver* d, const std::string& path, unsigned long long at, u64 size) {
  IO_File* f = d->openFile(path.c_str(), OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr) << d->errorText();
  EXPECT_EQ(f->getSize(), size);
  char got[sizeof kMarker] = {};
  ASSERT_TRUE(f->seek(at));
  EXPECT_EQ(f->read(got, sizeof kMarker - 1), sizeof kMarker - 1);
  EXPECT_STREQ(got, kMarker);
  EXPECT_EQ(f->getPosition(), at + sizeof kMarker - 1);
  EXPECT_EQ(f->modify("!", 1), 1u) << d->errorText();
  EXPECT_TRUE(d->closeFile(f)) << d->errorText();
  EXPECT_TRUE(d->flush()) << d->errorText();
}

// True when every byte of the file outside [from, to) is zero. Only the file's data
// regions are read (SEEK_DATA): gigabytes of holes cost nothing.
bool zerosOutside(const std::string& path, unsigned long long from, unsigned long long to) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buffer(1 << 20);
  bool zeros = true;
  off_t at = 0;
  while (zeros) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;  // no data past `at`
    off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t p = data; zeros && p < hole;) {
      size_t n = (size_t)std::min<off_t>((off_t)buffer.size(), hole - p);
      ssize_t got = pread(fd, buffer.data(), n, p);
      if (got <= 0) {
        zeros = false;
        break;
      }
      for (ssize_t i = 0; i < got; i++) {
        unsigned long long offset = (unsigned long long)p + i;
        if (buffer[i] != 0 && (offset < from || offset >= to)) zeros = false;
      }
      p += got;
    }
    at = hole;
  }
  close(fd);
  return zeros;
}

// The file the tool extracted differs from the original in the one byte written: cmp -l
// over the 8 KiB around it shows that byte alone, and outside them both files hold zeros
// only, as the holes of the original do.
void expectOnlyTheByteBeside(const std::string& original, const std::string& extracted, unsigned long long at) {
  unsigned long long changed = at + sizeof kMarker - 1, window = changed - 4096, length = 8192;
  struct stat a, b;
  ASSERT_EQ(stat(original.c_str(), &a), 0);
  ASSERT_EQ(stat(extracted.c_str(), &b), 0);
  EXPECT_EQ(a.st_size, b.st_size);
  EXPECT_TRUE(zerosOutside(original, window, window + length));
  EXPECT_TRUE(zerosOutside(extracted, window, window + length)) << "bytes away from the marker changed";
  CommandResult r = run("cmp -l -i " + std::to_string(window) + " -n " + std::to_string(length) + " " +
                        quote(original) + " " + quote(extracted));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t end = r.output.find('\n', pos);
    if (end == std::string::npos) end = r.output.size();
    if (end > pos) lines.push_back(r.output.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), 1u) << r.output.substr(0, 400);
  EXPECT_EQ(squeeze(lines[0]), squeeze(cmpLine(changed - window, 0, '!')));
}

TEST(LargeMedia, Ext4FileBeyond4GiB) {
  QV_SKIP_UNLESS_TOOL("mke2fs");
  QV_SKIP_UNLESS_TOOL("debugfs");
  qvtest::TempDir dir;
  std::string tree = dir.file("tree"), image = dir.file("ext4.img");
  ASSERT_EQ(run("mkdir " + quote(tree)).status, 0);
  std::string original = tree + "/big.bin";
  ASSERT_TRUE(makeMarkedFile(original, kFileSize, kMarkerAt));
  CommandResult r = ext2fix::makeExt(dir, image, "32M", "-t ext4 -b 4096 -I 256", tree);
  ASSERT_EQ(r.status, 0) << r.output;
  {
    ext2fix::Mounted m(image);
    ASSERT_TRUE(m.ok());
    readMarkerAndWriteBeside(m.driver, "/big.bin", kMarkerAt, kFileSize);
  }
  EXPECT_TRUE(qvtest::checkExt(image).ok) << qvtest::checkExt(image).result.output;
  // debugfs writes every byte of the file: its output is kept sparse.
  std::string extracted = dir.file("dumped.bin");
  ASSERT_EQ(run("debugfs -R 'cat /big.bin' " + quote(image) + " 2>/dev/null | dd of=" + quote(extracted) +
                " bs=1M iflag=fullblock status=none conv=sparse").status,
            0);
  struct stat st;
  ASSERT_EQ(stat(extracted.c_str(), &st), 0);
  EXPECT_EQ((unsigned long long)st.st_size, kFileSize);
  expectOnlyTheByteBeside(original, extracted, kMarkerAt);
  EXPECT_LT(allocatedBytes(extracted) + allocatedBytes(original) + allocatedBytes(image), 128 * MiB);
}

TEST(LargeMedia, NtfsFileBeyond4GiB) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_TOOL("ntfs-3g");
  QV_SKIP_UNLESS_TOOL("ntfscat");
  qvtest::TempDir dir;
  std::string image = dir.file("ntfs.img"), original = dir.file("big.bin");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 32));
  ASSERT_TRUE(makeMarkedFile(original, kFileSize, kMarkerAt));
  {
    ntfsfix::FuseMount mount(image, dir.file("mnt"));
    ASSERT_TRUE(mount.ok());
    ASSERT_TRUE(makeMarkedFile(mount.path("big.bin"), kFileSize, kMarkerAt));
    ASSERT_TRUE(mount.unmount());
  }
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    readMarkerAndWriteBeside(m.get(), "/big.bin", kMarkerAt, kFileSize);
  }
  qvtest::Verdict v = qvtest::checkNtfs(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::string extracted = dir.file("cat.bin");
  // ntfscat writes every byte: its output is kept sparse.
  ASSERT_EQ(run("ntfscat " + quote(image) + " big.bin | { dd of=" + quote(extracted) +
                " bs=1M iflag=fullblock status=none conv=sparse; }").status,
            0);
  struct stat st;
  ASSERT_EQ(stat(extracted.c_str(), &st), 0);
  EXPECT_EQ((unsigned long long)st.st_size, kFileSize);
  expectOnlyTheByteBeside(original, extracted, kMarkerAt);
}

// A FAT32 file of `size` bytes whose clusters follow one another from the first cluster of
// an existing one-cluster file: the chain and the size are put into the volume made by
// mkfs.fat and mcopy, so that no gigabytes of zeros are written (the clusters of a fresh
// sparse image read as zeros). The free count becomes unknown.
bool growFat32File(const std::string& image, const std::string& name83, unsigned long long size,
                   unsigned long long* dataOffsetOfFirstCluster, unsigned* clusterBytes) {
  std::vector<u8> boot = qvtest::readBytes(image, 0, 512);
  u32 sectorBytes = boot[11] | boot[12] << 8, perCluster = boot[13];
  u32 reserved = boot[14] | boot[15] << 8, fats = boot[16];
  u32 fatSectors = qvtest::get32(boot, 36), rootCluster = qvtest::get32(boot, 44);
  u32 fsInfo = boot[48] | boot[49] << 8;
  u64 fatStart = (u64)reserved * sectorBytes, dataStart = fatStart + (u64)fats * fatSectors * sectorBytes;
  *clusterBytes = sectorBytes * perCluster;
  auto clusterOffset = [&](u64 c) { return dataStart + (c - 2) * *clusterBytes; };
  std::vector<u8> root = qvtest::readBytes(image, clusterOffset(rootCluster), *clusterBytes);
  for (size_t e = 0; e + 32 <= root.size(); e += 32) {
    if (memcmp(&root[e], name83.data(), 11) != 0) continue;
    u32 first = (u32)(root[e + 26] | root[e + 27] << 8) | (u32)(root[e + 20] | root[e + 21] << 8) << 16;
    u64 count = (size + *clusterBytes - 1) / *clusterBytes;
    if (first < 2 || first + count - 1 > (u64)fatSectors * sectorBytes / 4) return false;
    std::vector<u8> chain(count * 4);
    for (u64 i = 0; i < count; i++) qvtest::put32(chain, i * 4, i + 1 == count ? 0x0FFFFFFF : first + (u32)i + 1);
    for (u32 f = 0; f < fats; f++)
      if (!qvtest::writeBytes(image, fatStart + (u64)f * fatSectors * sectorBytes + (u64)first * 4, chain.data(),
                              chain.size()))
        return false;
    u8 sizeBytes[4] = {(u8)size, (u8)(size >> 8), (u8)(size >> 16), (u8)(size >> 24)};
    u8 unknown[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    *dataOffsetOfFirstCluster = clusterOffset(first);
    return qvtest::writeBytes(image, clusterOffset(rootCluster) + e + 28, sizeBytes, 4) &&
           qvtest::writeBytes(image, (u64)fsInfo * sectorBytes + 488, unknown, 8);
  }
  return false;
}

TEST(LargeMedia, Fat32FileJustUnder4GiB) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mcopy");
  qvtest::TempDir dir;
  // The largest size whose chain of 32 KiB clusters stays below 4 GiB (fsck.fat counts the
  // chain's bytes in 32 bits).
  const unsigned long long size = 4 * GiB - 32768, at = size - 40;
  std::string image = dir.file("fat32.img"), original = dir.file("big.bin");
  ASSERT_TRUE(makeMarkedFile(original, size, at));
  ASSERT_EQ(run("truncate -s 4200M " + quote(image) + " && mkfs.fat -F 32 -s 64 " + quote(image) + " >/dev/null")
                .status,
            0);
  u8 zero = 0;
  ASSERT_TRUE(qvtest::writeFile(dir.file("one.bin"), &zero, 1));
  CommandResult r = fatfix::mtools("mcopy", image, quote(dir.file("one.bin")) + " ::/BIG.BIN");
  ASSERT_EQ(r.status, 0) << r.output;
  unsigned long long data = 0;
  unsigned clusterBytes = 0;
  ASSERT_TRUE(growFat32File(image, "BIG     BIN", size, &data, &clusterBytes));
  ASSERT_TRUE(qvtest::writeBytes(image, data + at, kMarker, sizeof kMarker - 1));
  qvtest::Verdict v = qvtest::checkFat(image);
  ASSERT_TRUE(v.ok) << v.result.output;
  {
    fatfix::Mounted m(image, 32);
    ASSERT_TRUE(m.driver && !m.failed);
    readMarkerAndWriteBeside(m.driver, "/BIG.BIN", at, size);
  }
  v = qvtest::checkFat(image);
  EXPECT_TRUE(v.ok) << v.result.output;
  std::string extracted = dir.file("copied.bin");
  r = run(fatfix::mtoolsEnv() + "mcopy -i " + quote(image) + " ::/BIG.BIN - | dd of=" + quote(extracted) +
          " bs=1M iflag=fullblock status=none conv=sparse");
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st;
  ASSERT_EQ(stat(extracted.c_str(), &st), 0);
  EXPECT_EQ((unsigned long long)st.st_size, size);
  expectOnlyTheByteBeside(original, extracted, at);
  EXPECT_LT(allocatedBytes(image), 64 * MiB) << "the image stays sparse";
}

}  // namespace
