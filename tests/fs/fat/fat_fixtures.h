// Fixtures of the FAT tests: images made by mkfs.fat and filled by mtools, and small
// helpers to patch and read them.  Header-only so that every FAT test program shares it.
#ifndef QV_TESTS_FS_FAT_FAT_FIXTURES_H
#define QV_TESTS_FS_FAT_FAT_FIXTURES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/tools.h"

namespace fatfix {

// Environment every mtools call gets: UTC times and no geometry check of image files.
inline std::string mtoolsEnv() { return "TZ=UTC LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 "; }

// mkfs.fat on a new image file of `kib` KiB with extra options ("-F 12 -n LABEL"...).
inline bool makeFat(const std::string& image, unsigned kib, const std::string& options) {
  qvtest::run("rm -f " + qvtest::quote(image));
  qvtest::CommandResult r = qvtest::run("mkfs.fat -C " + options + " " + qvtest::quote(image) +
                                        " " + std::to_string(kib));
  return r.status == 0;
}

// One volume a test is run on: its FAT type, the mkfs.fat options and size that make it,
// and the cluster size they give.
struct Volume {
  int type;
  const char* options;
  unsigned kib;
  unsigned clusterBytes;
};

// Runs an mtools command on the image: tool is "mcopy", "mmd", ...; args after "-i image".
inline qvtest::CommandResult mtools(const std::string& tool, const std::string& image,
                                    const std::string& args) {
  return qvtest::run(mtoolsEnv() + tool + " -i " + qvtest::quote(image) + " " + args);
}

// Copies bytes into the image as ::/path.
inline bool putFile(const std::string& image, const std::string& path,
                    const std::vector<unsigned char>& data, const std::string& tmpDir) {
  std::string host = tmpDir + "/put.bin";
  if (!qvtest::writeFile(host, data.data(), data.size())) return false;
  return mtools("mcopy", image, "-o " + qvtest::quote(host) + " " + qvtest::quote("::" + path))
             .status == 0;
}

// Bytes of ::/path as mtype gives them.
inline bool typeFile(const std::string& image, const std::string& path,
                     std::vector<unsigned char>* out, const std::string& tmpDir) {
  std::string host = tmpDir + "/typed.bin";
  qvtest::run("rm -f " + qvtest::quote(host));
  if (mtools("mcopy", image, "-n " + qvtest::quote("::" + path) + " " + qvtest::quote(host))
          .status != 0)
    return false;
  return qvtest::readFile(host, out);
}

inline std::vector<unsigned char> pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    v[i] = (unsigned char)(x >> 16);
  }
  return v;
}

inline bool readAt(const std::string& image, uint64_t offset, void* buf, size_t n) {
  FILE* f = fopen(image.c_str(), "rb");
  if (!f) return false;
  bool ok = fseeko(f, (off_t)offset, SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
  fclose(f);
  return ok;
}

inline bool writeAt(const std::string& image, uint64_t offset, const void* buf, size_t n) {
  FILE* f = fopen(image.c_str(), "r+b");
  if (!f) return false;
  bool ok = fseeko(f, (off_t)offset, SEEK_SET) == 0 && fwrite(buf, 1, n, f) == n;
  fclose(f);
  return ok;
}

// A named change of a boot sector and whether the probe or the mount accepts the result.
struct BootPatch {
  const char* what;
  void (*patch)(unsigned char*);
  bool accepted;
};

inline uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}
inline void put16(unsigned char* p, uint16_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

}  // namespace fatfix

#endif
