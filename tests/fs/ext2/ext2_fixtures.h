// Fixtures of the ext2/3/4 tests: images made by mke2fs with pinned features, identity and
// hash seed (and a configuration file of the test's own, so the host's defaults never
// leak in), mounted through the fake support; dumpe2fs and debugfs as oracles.
// Header-only so that every ext2 test program shares it.
#ifndef QV_TESTS_FS_EXT2_EXT2_FIXTURES_H
#define QV_TESTS_FS_EXT2_EXT2_FIXTURES_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "common/fake_support.h"
#include "common/tools.h"
#include "fs/ext2/driver.h"
#include "support/driver_manager.h"

namespace ext2fix {

const char* const kUuid = "01234567-89ab-cdef-0123-456789abcdef";

// mke2fs on a new image of `size` (mke2fs size syntax, "8M") with `options` (an explicit
// "-O none,..." list and geometry). `populate` names a folder for -d, or is empty.
inline qvtest::CommandResult makeExt(const qvtest::TempDir& dir, const std::string& image,
                                     const std::string& size, const std::string& options,
                                     const std::string& populate = "") {
  std::string conf = dir.file("mke2fs.conf");
  FILE* f = fopen(conf.c_str(), "w");
  if (f) {
    fputs("[defaults]\n[fs_types]\n\text2 = {\n\t}\n\text3 = {\n\t}\n\text4 = {\n\t}\n"
          "\tsmall = {\n\t}\n\tfloppy = {\n\t}\n",
          f);
    fclose(f);
  }
  qvtest::run("rm -f " + qvtest::quote(image));
  std::string cmd = "MKE2FS_CONFIG=" + qvtest::quote(conf) + " E2FSPROGS_FAKE_TIME=1700000000 mke2fs -q -F " +
                    options + " -U " + kUuid + " -E hash_seed=" + kUuid;
  if (!populate.empty()) cmd += " -d " + qvtest::quote(populate);
  cmd += " " + qvtest::quote(image) + " " + size;
  return qvtest::run(cmd);
}

inline qvtest::CommandResult debugfs(const std::string& image, const std::string& request, bool write = false) {
  return qvtest::run(std::string("debugfs ") + (write ? "-w " : "") + "-R " + qvtest::quote(request) + " " +
                     qvtest::quote(image) + " 2>/dev/null");
}

// Inode number of a path, from debugfs; 0 when debugfs does not find it.
inline u64 inodeOf(const std::string& image, const std::string& path) {
  std::string out = debugfs(image, "stat " + path).output;
  size_t at = out.find("Inode:");
  return at == std::string::npos ? 0 : strtoull(out.c_str() + at + 6, nullptr, 10);
}

// One group as dumpe2fs shows it.
struct GroupInfo {
  long long firstBlock = -1, lastBlock = -1;
  long long superblock = -1;  // primary or backup copy, -1 when none
  long long descFirst = -1, descLast = -1;
  long long blockBitmap = -1, inodeBitmap = -1, inodeTable = -1;
  long long freeBlocks = -1, freeInodes = -1, directories = -1, unusedInodes = 0;
  long long checksum = -1;
  bool inodeUninit = false, blockUninit = false;
};

// The groups of dumpe2fs's listing, in order.
inline std::vector<GroupInfo> dumpGroups(const std::string& image, const std::string& extra = "") {
  std::vector<GroupInfo> groups;
  qvtest::CommandResult r = qvtest::run("dumpe2fs " + extra + " " + qvtest::quote(image) + " 2>/dev/null");
  size_t pos = 0;
  std::string& out = r.output;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    const char* s = line.c_str();
    long long a, b, c, d;
    unsigned x;
    if (sscanf(s, "Group %lld: (Blocks %lld-%lld)", &a, &b, &c) == 3) {
      GroupInfo g;
      g.firstBlock = b;
      g.lastBlock = c;
      const char* cs = strstr(s, "csum 0x");
      if (cs && sscanf(cs, "csum 0x%x", &x) == 1) g.checksum = x;
      g.inodeUninit = strstr(s, "INODE_UNINIT") != nullptr;
      g.blockUninit = strstr(s, "BLOCK_UNINIT") != nullptr;
      groups.push_back(g);
      continue;
    }
    if (groups.empty()) continue;
    GroupInfo& g = groups.back();
    const char* at;
    if ((at = strstr(s, "superblock at ")) && sscanf(at, "superblock at %lld", &a) == 1) g.superblock = a;
    if ((at = strstr(s, "Group descriptors at ")) && sscanf(at, "Group descriptors at %lld-%lld", &a, &b) == 2) {
      g.descFirst = a;
      g.descLast = b;
    }
    if ((at = strstr(s, "Group descriptor at ")) && sscanf(at, "Group descriptor at %lld", &a) == 1)
      g.descFirst = g.descLast = a;
    if (sscanf(s, " Block bitmap at %lld", &a) == 1) g.blockBitmap = a;
    if (sscanf(s, " Inode bitmap at %lld", &a) == 1) g.inodeBitmap = a;
    if (sscanf(s, " Inode table at %lld", &a) == 1) g.inodeTable = a;
    int n = sscanf(s, " %lld free blocks, %lld free inodes, %lld directories, %lld unused inodes", &a, &b, &c, &d);
    if (n >= 3 && strstr(s, "free blocks,")) {
      g.freeBlocks = a;
      g.freeInodes = b;
      g.directories = c;
      if (n == 4) g.unusedInodes = d;
    }
  }
  return groups;
}

// "Name:   value" fields of dumpe2fs -h.
inline std::map<std::string, std::string> dumpHeader(const std::string& image, const std::string& extra = "") {
  std::map<std::string, std::string> fields;
  qvtest::CommandResult r = qvtest::run("dumpe2fs -h " + extra + " " + qvtest::quote(image) + " 2>/dev/null");
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t end = r.output.find('\n', pos);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
  }
  return fields;
}

// How many sectors a FailingWrites support lets through.
struct FailAfter {
  u64 sectors;
};

// The driver mounted on an image through the fake support, released at the end.
class Mounted {
 public:
  explicit Mounted(const std::string& image, u16 sectorSize = 512, bool readOnly = false)
      : support(qvtest::FakeSupport::onFile(image, sectorSize)) {
    if (!support || !support.open()) return;
    driver = new Ext2_Driver(support.get(), failed, nullptr, readOnly);
    error = driver->getError();
  }
  // Mounted on the image through a support whose writes fail after `budget` sectors.
  Mounted(const std::string& image, FailAfter budget) : below(qvtest::FakeSupport::onFile(image, 512)) {
    if (!below) return;
    failing = new qvtest::FailingWrites(below.get(), budget.sectors);
    support.reset(failing);
    if (!support.open()) return;
    driver = new Ext2_Driver(support.get(), failed, nullptr, false);
    error = driver->getError();
  }
  ~Mounted() { close(); }
  void close() {
    if (driver) DriverManager::release(driver);
    driver = nullptr;
  }
  bool ok() const { return driver && !failed; }
  Ext2_Driver* operator->() const { return driver; }

  qvtest::ScopedSupport below;
  qvtest::ScopedSupport support;
  qvtest::FailingWrites* failing = nullptr;  // owned by `support` when present
  Ext2_Driver* driver = nullptr;
  u8 failed = 1;
  u32 error = 0;
};

inline std::string hex(unsigned long long v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", v);
  return b;
}

}  // namespace ext2fix

#endif
