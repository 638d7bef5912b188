// The five volume kinds of the tests that run one case on every filesystem: a driver mounted
// on a support, the independent checker's verdict, and a root file put in and read back by
// the real tools (mtools, debugfs, the ntfs-3g tools).
#ifndef QV_TESTS_FS_FS_KINDS_H
#define QV_TESTS_FS_FS_KINDS_H

#include <string>
#include <vector>

#include "common/tools.h"
#include "fs/ext2/driver.h"
#include "fs/ext2/ext2_fixtures.h"
#include "fs/fat/fat_fixtures.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_fixtures.h"
#include "support/driver.h"
#include "support/driver_manager.h"

namespace fskinds {

enum Kind { FAT16, FAT32, EXT2, EXT4, NTFS };

inline bool isFat(Kind k) { return k == FAT16 || k == FAT32; }

// The kind's driver on the support, or null when it does not mount.
inline Driver* mountOn(Kind kind, Support_Bloc* support) {
  u8 failed = 1;
  Driver* d = nullptr;
  if (kind == EXT2 || kind == EXT4) d = new Ext2_Driver(support, failed, nullptr, false);
  if (kind == NTFS) d = new NTFS_Driver(support, failed, false);
  if (kind == FAT16) d = createFat16Driver(support, failed);
  if (kind == FAT32) d = createFat32Driver(support, failed);
  if (d && failed) {
    DriverManager::release(d);
    d = nullptr;
  }
  return d;
}

inline qvtest::Verdict check(Kind kind, const std::string& image) {
  if (kind == EXT2 || kind == EXT4) return qvtest::checkExt(image);
  if (kind == NTFS) return qvtest::checkNtfs(image);
  return qvtest::checkFat(image);
}

// The file's bytes as the independent tools read them.
inline std::string readBack(Kind kind, const std::string& image, const std::string& path,
                            const qvtest::TempDir& dir) {
  std::vector<unsigned char> bytes;
  if (kind == EXT2 || kind == EXT4) {
    std::string out = dir.file("dumped.bin");
    qvtest::run("rm -f " + qvtest::quote(out));
    ext2fix::debugfs(image, "dump " + path + " " + out);
    return qvtest::readFile(out, &bytes) ? std::string(bytes.begin(), bytes.end()) : "<unreadable>";
  }
  bool ok = kind == NTFS ? ntfsfix::catFile(image, path, &bytes, dir.path())
                         : fatfix::typeFile(image, path, &bytes, dir.path());
  return ok ? std::string(bytes.begin(), bytes.end()) : std::string("<unreadable>");
}

// A file of the root put in by the real tools.
inline bool seed(Kind kind, const qvtest::TempDir& dir, const std::string& image, const std::string& name,
                 const std::string& data) {
  std::vector<unsigned char> bytes(data.begin(), data.end());
  if (kind == NTFS) return ntfsfix::putFile(image, "/" + name, bytes, dir.path());
  if (isFat(kind)) return fatfix::putFile(image, "/" + name, bytes, dir.path());
  std::string host = dir.file("seed.bin");
  if (!qvtest::writeFile(host, data.data(), data.size())) return false;
  ext2fix::debugfs(image, "write " + host + " " + name, true);
  return ext2fix::inodeOf(image, "/" + name) != 0;
}

}  // namespace fskinds

#endif
