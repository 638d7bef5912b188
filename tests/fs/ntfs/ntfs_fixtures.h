// Fixtures of the NTFS tests: images made by mkntfs, filled by ntfscp or through the
// ntfs-3g FUSE mount (sparse files, compressed directories, hard links, named streams, DOS
// names), the oracles ntfsls, ntfscat and ntfsinfo, and the driver mounted read-only over
// the fake support. Header-only so that every NTFS test program shares it.
#ifndef QV_TESTS_FS_NTFS_NTFS_FIXTURES_H
#define QV_TESTS_FS_NTFS_NTFS_FIXTURES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/fake_support.h"
#include "common/tools.h"
#include "foundation/names.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/io_driver.h"

namespace ntfsfix {

// mkntfs on a new image of `mib` MiB; cluster and sector sizes in bytes.
inline bool makeNtfs(const std::string& image, unsigned mib, unsigned clusterSize = 4096,
                     unsigned sectorSize = 512, const std::string& label = "QuilTest") {
  qvtest::run("rm -f " + qvtest::quote(image));
  if (!qvtest::makeZeroFile(image, (unsigned long long)mib << 20)) return false;
  std::string cmd = "mkntfs -F -f -Q -q -c " + std::to_string(clusterSize) + " -s " +
                    std::to_string(sectorSize) + " -L " + qvtest::quote(label) + " " +
                    qvtest::quote(image);
  return qvtest::run(cmd).status == 0;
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

// Text-like bytes that compress well (for LZNT1 units that really are compressed).
inline std::vector<unsigned char> compressible(size_t size, unsigned seed) {
  std::vector<unsigned char> v(size);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "sector ", "cluster\n"};
  uint32_t x = seed + 7;
  size_t i = 0;
  while (i < size) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % 6];
    for (size_t k = 0; w[k] && i < size; k++) v[i++] = (unsigned char)w[k];
  }
  return v;
}

// ntfscp of host bytes into the image as `path`.
inline bool putFile(const std::string& image, const std::string& path,
                    const std::vector<unsigned char>& data, const std::string& tmpDir) {
  std::string host = tmpDir + "/put.bin";
  if (!qvtest::writeFile(host, data.data(), data.size())) return false;
  return qvtest::run("ntfscp -f " + qvtest::quote(image) + " " + qvtest::quote(host) + " " +
                     qvtest::quote(path))
             .status == 0;
}

// ntfscat of a file (or of one of its named streams).
inline bool catFile(const std::string& image, const std::string& path,
                    std::vector<unsigned char>* out, const std::string& tmpDir,
                    const std::string& stream = "") {
  std::string host = tmpDir + "/cat.bin";
  std::string cmd = "ntfscat -f " + qvtest::quote(image) + " " + qvtest::quote(path);
  if (!stream.empty()) cmd += " -a 0x80 -n " + qvtest::quote(stream);
  if (qvtest::run(cmd + " > " + qvtest::quote(host)).status != 0) return false;
  return qvtest::readFile(host, out);
}

struct ListedEntry {
  uint64_t inode;
  uint64_t size;
  std::string name;  // UTF-8
};

// `ntfsls -l -a -i -p dir`: long names of the directory without "." and "..".
inline bool listDir(const std::string& image, const std::string& dir,
                    std::vector<ListedEntry>* out) {
  qvtest::CommandResult r =
      qvtest::run("ntfsls -f -l -a -i -p " + qvtest::quote(dir) + " " + qvtest::quote(image));
  if (r.status != 0) return false;
  static const std::regex line(
      R"(^\s*(\d+)\s+(\d+) \w{3} [ \d]\d \d\d:\d\d \d{4} (.*)$)");
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    std::string text = r.output.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (!std::regex_match(text, m, line) || m[3] == "." || m[3] == "..") continue;
    out->push_back({std::stoull(m[1]), std::stoull(m[2]), m[3]});
  }
  return true;
}

// The UTF-8 form of one of the program's escaped names.
inline std::string escapedToUtf8(const char* escaped) {
  std::vector<u16> units(strlen(escaped) + 1);
  u64 count = 0;
  nameToUtf16(escaped, units.data(), &count, nullptr);
  std::string s;
  for (u64 i = 0; i < count; i++) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    }
    if (c < 0x80) {
      s += (char)c;
    } else if (c < 0x800) {
      s += (char)(0xC0 | (c >> 6));
      s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += (char)(0xE0 | (c >> 12));
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    } else {
      s += (char)(0xF0 | (c >> 18));
      s += (char)(0x80 | ((c >> 12) & 0x3F));
      s += (char)(0x80 | ((c >> 6) & 0x3F));
      s += (char)(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// The program's escaped form of a UTF-8 name (what a user of the program types).
inline std::string utf8ToEscaped(const std::string& utf8) {
  std::vector<u16> units;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = (unsigned char)utf8[i];
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n && i + k < utf8.size(); k++) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back((u16)(0xD800 + (cp >> 10)));
      units.push_back((u16)(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back((u16)cp);
    }
  }
  std::vector<char> out(6 * units.size() + 1);
  escapeNameUtf16(units.data(), units.size(), false, false, out.data());
  return out.data();
}

// The image mounted through ntfs-3g for what ntfscp cannot make; unmounted when it dies.
class FuseMount {
 public:
  FuseMount(const std::string& image, const std::string& dir, const std::string& options = "")
      : dir_(dir) {
    qvtest::run("mkdir -p " + qvtest::quote(dir));
    std::string opts = "streams_interface=windows,compression";
    if (!options.empty()) opts += "," + options;
    ok_ = qvtest::run("ntfs-3g -o " + opts + " " + qvtest::quote(image) + " " + qvtest::quote(dir))
              .status == 0;
  }
  ~FuseMount() { unmount(); }
  bool ok() const { return ok_; }
  bool unmount() {
    if (!ok_) return true;
    ok_ = false;
    return qvtest::run("umount " + qvtest::quote(dir_)).status == 0;
  }
  std::string path(const std::string& p) const { return dir_ + "/" + p; }
  // The NTFS file attributes (0x800 compressed, ...) through the ntfs-3g extended attribute.
  bool setAttributes(const std::string& p, uint32_t attributes) const {
    unsigned char be[4] = {(unsigned char)(attributes >> 24), (unsigned char)(attributes >> 16),
                           (unsigned char)(attributes >> 8), (unsigned char)attributes};
    return setxattr(path(p).c_str(), "system.ntfs_attrib_be", be, 4, 0) == 0;
  }
  bool setDosName(const std::string& p, const std::string& dosName) const {
    return setxattr(path(p).c_str(), "system.ntfs_dos_name", dosName.data(), dosName.size(), 0) ==
           0;
  }

 private:
  std::string dir_;
  bool ok_ = false;
};

// The driver mounted over the fake support (read-only unless asked).
class Mounted {
 public:
  Mounted(const std::string& image, u16 sectorSize = 512, bool readOnly = true)
      : support_(qvtest::FakeSupport::onFile(image, sectorSize, readOnly)) {
    if (!support_ || !support_.open()) return;
    driver_ = new NTFS_Driver(support_.get(), failed_, readOnly);
    error_ = driver_->getError();
  }
  ~Mounted() {
    if (driver_) driver_->release();
  }
  bool ok() const { return driver_ && !failed_; }
  NTFS_Driver* operator->() const { return driver_; }
  NTFS_Driver* get() const { return driver_; }
  u32 error() const { return error_; }
  qvtest::FakeSupport* support() const { return support_.as<qvtest::FakeSupport>(); }

  // Every entry of a directory through an iterator (dot entries and hidden aliases left out).
  bool list(const std::string& dir, std::vector<ListedEntry>* out) {
    IO_Dir* d = driver_->openDirectory(dir.c_str());
    if (!d) return false;
    IO_DirIterator* it = d->createIterator();
    while (IO_DirEntry* e = it->next()) {
      std::string name = e->name ? e->name : "";
      if (name != "." && name != "..") out->push_back({e->id, e->size, escapedToUtf8(e->name)});
      delete e;
    }
    delete it;
    driver_->closeDirectory(d);
    return true;
  }

  // The whole stream, read in pieces of `chunk` bytes.
  bool read(const std::string& path, std::vector<unsigned char>* out, const char* stream = nullptr,
            size_t chunk = 65536) {
    IO_File* f = driver_->openRegularFile(path.c_str(), OPEN_MODE_READ, stream, nullptr);
    if (!f) return false;
    u64 size = f->getSize();
    out->assign(size, 0);
    u64 done = 0;
    bool ok = true;
    while (done < size) {
      size_t want = size - done < chunk ? (size_t)(size - done) : chunk;
      size_t n = f->read(out->data() + done, want);
      if (n != want) {
        ok = false;
        break;
      }
      done += n;
    }
    driver_->closeFile(f);
    return ok;
  }

 private:
  qvtest::ScopedSupport support_;
  NTFS_Driver* driver_ = nullptr;
  u8 failed_ = 1;
  u32 error_ = 0;
};

// ntfsresize --info recounted the clusters of every record against $Bitmap and found them
// all (a full volume is no error here).
inline bool clustersAccountedFor(const std::string& ntfsresizeOutput) {
  return ntfsresizeOutput.find("Accounting clusters") != std::string::npos &&
         ntfsresizeOutput.find("accounting failed") == std::string::npos &&
         ntfsresizeOutput.find("accounting mismatch") == std::string::npos &&
         ntfsresizeOutput.find("inconsistent") == std::string::npos;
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

// Byte offset of MFT record `n` in an image whose $MFT starts with enough records in its
// first run (every fresh image).
inline uint64_t mftRecordOffset(const std::string& image, uint64_t n) {
  unsigned char boot[512];
  if (!readAt(image, 0, boot, 512)) return 0;
  uint32_t bps = boot[11] | (boot[12] << 8);
  uint32_t spc = boot[13];
  uint64_t mft = 0;
  for (int i = 0; i < 8; i++) mft |= (uint64_t)boot[48 + i] << (8 * i);
  int8_t per = (int8_t)boot[64];
  uint64_t recordBytes = per > 0 ? (uint64_t)per * bps * spc : (1ull << -per);
  return mft * bps * spc + n * recordBytes;
}

// Offset of the first attribute of `type` in a record whose update sequence is undone.
inline size_t attributeOffset(const std::vector<unsigned char>& r, uint32_t type) {
  size_t at = r[20] | (r[21] << 8);
  while (at + 8 <= r.size()) {
    uint32_t t = r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | ((uint32_t)r[at + 3] << 24);
    uint32_t len = r[at + 4] | (r[at + 5] << 8) | (r[at + 6] << 16) | ((uint32_t)r[at + 7] << 24);
    if (t == type) return at;
    if (t == 0xFFFFFFFFu || len == 0) break;
    at += len;
  }
  return 0;
}

// Reads record n straight from the image, lets `patch` change it (update sequence undone
// around the call) and writes it back.
template <class F>
inline bool patchRecord(const std::string& image, uint64_t n, uint32_t recordBytes, F patch) {
  uint64_t offset = mftRecordOffset(image, n);
  std::vector<unsigned char> r(recordBytes);
  if (!readAt(image, offset, r.data(), r.size())) return false;
  uint32_t usa = r[4] | (r[5] << 8);
  uint32_t strides = recordBytes / 512;
  std::vector<unsigned char> saved(2 * strides);
  for (uint32_t i = 0; i < strides; i++) {
    r[512 * i + 510] = r[usa + 2 + 2 * i];
    r[512 * i + 511] = r[usa + 3 + 2 * i];
  }
  patch(r);
  for (uint32_t i = 0; i < strides; i++) {
    r[usa + 2 + 2 * i] = r[512 * i + 510];
    r[usa + 3 + 2 * i] = r[512 * i + 511];
    r[512 * i + 510] = r[usa];
    r[512 * i + 511] = r[usa + 1];
  }
  return writeAt(image, offset, r.data(), r.size());
}

}  // namespace ntfsfix

#endif
