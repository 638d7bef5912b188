// Helpers of the directory tests: opening a directory of a mounted image, its entries as
// bytes, and debugfs's view of the same directory.
#ifndef QV_TESTS_FS_EXT2_DIR_FIXTURES_H
#define QV_TESTS_FS_EXT2_DIR_FIXTURES_H

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/names.h"
#include "fs/ext2/ext2_dir.h"
#include "fs/ext2/ext2_htree.h"
#include "tests/fs/ext2/ext2_fixtures.h"

namespace dirfix {

// The directory through the driver (open-directory table and all); null with the driver's
// error when it does not open.
inline Ext2_Repertoire* open(ext2fix::Mounted& m, u64 number) {
  return dynamic_cast<Ext2_Repertoire*>(m->openDirectoryById(number));
}

inline void close(ext2fix::Mounted& m, Ext2_Repertoire*& dir) {
  IO_Dir* d = dir;
  if (d) m->closeDirectory(d);
  dir = nullptr;
}

inline std::string bytesOf(const char* escaped) {
  std::vector<char> out(strlen(escaped) + 1);
  unescapeName(escaped, out.data(), nullptr);
  return std::string(out.data());
}

inline std::string escaped(const std::string& bytes) {
  std::vector<char> out(4 * bytes.size() + 1);
  escapeName(bytes.c_str(), false, false, out.data());
  return std::string(out.data());
}

// name bytes -> inode, as the directory holds them.
inline std::map<std::string, u64> listing(Ext2_Repertoire* dir) {
  std::map<std::string, u64> names;
  for (size_t i = 0; i < dir->entries.getCount(); i++) names[bytesOf(dir->entries[i]->name())] = dir->entries[i]->inode;
  return names;
}

// Every entry a visit of the directory hands over, in order, as "inode type name"; `straight`
// reads the records as a search does, else the directory is opened and listed. `ok`: the
// visit did not refuse the directory.
inline std::vector<std::string> visits(ext2fix::Mounted& m, u64 number, bool straight, bool* ok) {
  struct Seen : DirectoryVisitor {
    std::vector<std::string> lines;
    bool visitEntry(u64 id, u32 type, const char* name) override {
      lines.push_back(std::to_string(id) + " " + std::to_string(type) + " " + name);
      return true;
    }
  } seen;
  *ok = straight ? m->visitDirectoryById(number, &seen) : m->Driver::visitDirectoryById(number, &seen);
  return seen.lines;
}

// name bytes -> inode, as debugfs "ls -p" shows them.
inline std::map<std::string, u64> debugfsListing(const std::string& image, const std::string& path) {
  std::map<std::string, u64> names;
  qvtest::CommandResult r = ext2fix::debugfs(image, "ls -p " + path);
  size_t pos = 0;
  const std::string& out = r.output;
  while (pos < out.size()) {
    size_t end = out.find("/\n", pos);
    if (end == std::string::npos) break;
    std::string line = out.substr(pos, end + 1 - pos);
    pos = end + 2;
    // /inode/mode/uid/gid/name/size/ : the name may hold any byte but "/" and the newline.
    if (line.size() < 2 || line[0] != '/') continue;
    size_t a = line.find('/', 1), b = line.find('/', a + 1), c = line.find('/', b + 1), d = line.find('/', c + 1);
    size_t last = line.rfind('/', line.size() - 2);
    if (d == std::string::npos || last == std::string::npos || last <= d) continue;
    std::string name = line.substr(d + 1, last - d - 1);
    u64 number = strtoull(line.c_str() + 1, nullptr, 10);
    if (number != 0) names[name] = number;  // debugfs shows the free record of inline directories
  }
  return names;
}

}  // namespace dirfix

#endif
