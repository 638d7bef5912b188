// The populated volume of the reading tests: what ntfscp makes (resident and plain files,
// named streams of them) and what only the ntfs-3g mount makes (directories large enough
// for index records, non-ASCII and long names, a sparse file, a compressed directory, a
// file whose $DATA spans extension records through an attribute list, hard links, POSIX
// names differing in case, a long name with a DOS alias).
#ifndef QV_TESTS_FS_NTFS_NTFS_READ_FIXTURE_H
#define QV_TESTS_FS_NTFS_NTFS_READ_FIXTURE_H

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "ntfs_fixtures.h"

namespace ntfsfix {

inline bool writeHost(const std::string& path, const std::vector<unsigned char>& data) {
  return qvtest::writeFile(path, data.data(), data.size());
}

// Writes `count` clusters of `cluster` bytes at every other cluster: a file of holes and
// one-cluster runs whose mapping pairs outgrow one MFT record.
inline bool writeSparsePattern(const std::string& path, unsigned count, unsigned cluster) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (unsigned i = 0; i < count && ok; i++) {
    std::vector<unsigned char> block(cluster, (unsigned char)(i % 251 + 1));
    ok = pwrite(fd, block.data(), block.size(), (off_t)2 * i * cluster) == (ssize_t)block.size();
  }
  return close(fd) == 0 && ok;
}

// Data runs of frag.bin: enough to outgrow the record (4096 bytes with 4096-byte sectors).
inline unsigned fragRuns(unsigned sectorSize) { return sectorSize >= 4096 ? 1500 : 600; }

inline bool buildReadImage(const std::string& image, const std::string& tmpDir,
                           unsigned clusterSize = 4096, unsigned sectorSize = 512) {
  if (!makeNtfs(image, 48, clusterSize, sectorSize, "Reader")) return false;
  if (!putFile(image, "/small.txt", pattern(300, 1), tmpDir)) return false;
  if (!putFile(image, "/medium.bin", pattern(150000, 2), tmpDir)) return false;
  if (!putFile(image, "/empty.bin", {}, tmpDir)) return false;
  FuseMount fm(image, tmpDir + "/mnt");
  if (!fm.ok()) return false;
  bool ok = true;
  ok = ok && writeHost(fm.path("small.txt:alt"), pattern(40, 3));
  ok = ok && writeHost(fm.path("medium.bin:second"), pattern(20000, 4));
  ok = ok && mkdir(fm.path("docs").c_str(), 0755) == 0;
  ok = ok && mkdir(fm.path("docs/many").c_str(), 0755) == 0;
  for (int i = 0; ok && i < 300; i++) {
    char name[64];
    snprintf(name, sizeof(name), "docs/many/file_%03d_with_a_longer_name.txt", i);
    ok = writeHost(fm.path(name), pattern(10 + i, 100 + i));
  }
  ok = ok && writeHost(fm.path("docs/\xC3\xA9t\xC3\xA9.txt"), pattern(1234, 5));
  ok = ok && writeHost(fm.path("docs/\xE4\xB8\xAD\xE6\x96\x87.txt"), pattern(77, 6));
  ok = ok && writeHost(fm.path("docs/with space.txt"), pattern(5, 7));
  ok = ok && writeHost(fm.path("docs/" + std::string(200, 'L') + ".txt"), pattern(9, 8));
  ok = ok && link(fm.path("docs/with space.txt").c_str(), fm.path("hard.txt").c_str()) == 0;
  // Sparse: 5 MiB with data in the middle.
  ok = ok && writeHost(fm.path("sparse.bin"), {});
  ok = ok && truncate(fm.path("sparse.bin").c_str(), 5 << 20) == 0;
  {
    int fd = open(fm.path("sparse.bin").c_str(), O_WRONLY);
    std::vector<unsigned char> mid = pattern(10000, 9);
    ok = ok && fd >= 0 && pwrite(fd, mid.data(), mid.size(), 3000001) == (ssize_t)mid.size();
    if (fd >= 0) close(fd);
  }
  ok = ok && writeSparsePattern(fm.path("frag.bin"), fragRuns(sectorSize), clusterSize);
  // Compressed directory: what is written inside is compressed by ntfs-3g.
  ok = ok && mkdir(fm.path("comp").c_str(), 0755) == 0;
  ok = ok && fm.setAttributes("comp", 0x810);
  ok = ok && writeHost(fm.path("comp/text.txt"), compressible(300000, 10));
  ok = ok && writeHost(fm.path("comp/random.bin"), pattern(100000, 11));
  ok = ok && writeHost(fm.path("comp/holes.bin"), {});
  ok = ok && truncate(fm.path("comp/holes.bin").c_str(), 1 << 20) == 0;
  {
    int fd = open(fm.path("comp/holes.bin").c_str(), O_WRONLY);
    std::vector<unsigned char> mid = compressible(70000, 12);
    ok = ok && fd >= 0 && pwrite(fd, mid.data(), mid.size(), 400000) == (ssize_t)mid.size();
    if (fd >= 0) close(fd);
  }
  // Names that differ only in case, and a long name with its DOS alias.
  ok = ok && mkdir(fm.path("posix").c_str(), 0755) == 0;
  ok = ok && writeHost(fm.path("posix/ab"), pattern(3, 13));
  ok = ok && writeHost(fm.path("posix/AB"), pattern(4, 14));
  ok = ok && writeHost(fm.path("posix/only"), pattern(5, 15));
  ok = ok && writeHost(fm.path("Readme.txt"), pattern(6, 16));
  ok = ok && fm.setDosName("Readme.txt", "README.TXT");  // one Win32-and-DOS entry
  ok = ok && writeHost(fm.path("LongFileName.text"), pattern(7, 17));
  ok = ok && fm.setDosName("LongFileName.text", "LONGFI~1.TEX");  // two entries
  return fm.unmount() && ok;
}

}  // namespace ntfsfix

#endif
