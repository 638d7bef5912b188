#include "fs/explore.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/arrays.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "fs/configured_support.h"
#include "support/bitmap.h"
#include "support/driver.h"
#include "support/io_driver.h"
#include "support/support_overlay.h"

DriverExploreInterface::~DriverExploreInterface() {}

bool exploreConfigurationForces(const SupportConfiguration* configuration, u32 forcedKind) {
  if (configuration == nullptr) return false;
  T_ConfiguredGeometry geometry;
  getConfiguredGeometry(configuration, &geometry);
  return geometry.requestedMode == forcedKind;
}

void exploreOverlayBuilt(Support_Bloc* overlay) {
  SupportWithConfiguration* o = dynamic_cast<SupportWithConfiguration*>(overlay);
  if (o != nullptr) o->setConfigActive(false);
}

void exploreOverlayRelease(Support_Bloc* overlay) {
  SupportWithConfiguration* o = dynamic_cast<SupportWithConfiguration*>(overlay);
  if (o != nullptr) o->release(o->wasOpenedWithInner() ? SUPPORT_ACCESS_READ : SUPPORT_ACCESS_NONE);
}

const char* fileTypeName(u32 fileType) {
  switch (fileType) {
    case 0: return "a file";
    case 1: return "a directory";
    case 2: return "a symbolic link";
    case 3: return "a block device";
    case 4: return "a character device";
    case 5: return "a named pipe";
    case 6: return "a socket";
    case 7: return "an unknown type of file";
    default: return "an invalid type of file";
  }
}

namespace {

bool isDotName(const char* name) {
  return name != nullptr && (strcmp(name, ".") == 0 || strcmp(name, "..") == 0);
}

// The identifier of the directory's ".." entry; false when it has none.
bool parentOf(IO_Dir* dir, u64* parent) {
  IO_DirEntry* dots = dir->findEntry("..");
  if (dots == nullptr) return false;
  *parent = dots->id;
  delete dots;
  return true;
}

void closeDir(Driver* driver, IO_Dir* dir) { driver->closeDirectoryObject(dir); }

// The first search: the directory holding the entry of `searched`, depth first from the
// root. Found: the entry's name, its type, its directory and that directory's parent.
struct FoundEntry {
  char* name = nullptr;
  u64 directory = 0;
  u64 parent = 0;
};

// One directory's entries: the searched one ends the search, a directory not yet met is
// stacked.
class SearchVisitor : public DirectoryVisitor {
 public:
  SearchVisitor(u64 searched, u64 limit, BitMap& visited, BasicArray<u64>& stack)
      : searched(searched), limit(limit), visited(visited), stack(stack) {}
  // Once per entry of every directory searched: kept out of the call trace.
  QV_NO_TRACE bool visitEntry(u64 id, u32 type, const char* name) override {
    if (id == searched && !isDotName(name)) {
      foundName = checkedStrdup(name != nullptr ? name : "");
      foundType = type;
      return false;
    }
    if (type == FILE_TYPE_DIRECTORY && !isDotName(name) && id < limit && !visited.test(id)) {
      visited.setRange(id, 1);
      stack.add(id);
    }
    return true;
  }
  char* foundName = nullptr;
  u32 foundType = FILE_TYPE_UNKNOWN;

 private:
  u64 searched, limit;
  BitMap& visited;
  BasicArray<u64>& stack;
};

bool searchEntry(Driver* driver, u64 rootAlternative, u64 searched, u64 limit, u32* fileType,
                 bool* incomplete, FoundEntry* found) {
  u64 root = driver->rootDirectoryId();
  BitMap visited(limit, 0);
  visited.clearRange(0, limit);
  visited.setRange(root, 1);
  visited.setRange(rootAlternative, 1);
  BasicArray<u64> stack;
  stack.add(root);
  SearchVisitor visitor(searched, limit, visited, stack);
  while (stack.getCount() > 0) {
    if (pollTransferCancel()) return false;
    u64 id = stack[stack.getCount() - 1];
    stack.remove(stack.getCount() - 1);
    if (!driver->visitDirectoryById(id, &visitor)) {
      *incomplete = true;
      continue;
    }
    if (visitor.foundName == nullptr) continue;
    found->name = visitor.foundName;
    *fileType = visitor.foundType;
    // Its directory once more, for the climb: its identifier and its parent.
    IO_Dir* dir = driver->openDirectoryById(id);
    found->directory = dir != nullptr ? dir->getId() : id;
    if (dir == nullptr || !parentOf(dir, &found->parent)) *incomplete = true;
    if (dir != nullptr) closeDir(driver, dir);
    return true;
  }
  return false;
}

// The name under which `parent` lists `child`, new text or null.
char* nameInParent(IO_Dir* parent, u64 child) {
  IO_DirIterator* it = parent->createIterator();
  char* name = nullptr;
  while (name == nullptr && it != nullptr) {
    IO_DirEntry* e = it->next();
    if (e == nullptr) break;
    if (e->id == child && !isDotName(e->name)) name = checkedStrdup(e->name != nullptr ? e->name : "");
    delete e;
  }
  delete it;
  return name;
}

}  // namespace

char* findFileById(Driver* driver, u64 rootAlternative, u64 searched, u64 limit, u32* fileType,
                   bool* incomplete) {
  *incomplete = false;
  u64 root = driver->rootDirectoryId();
  if (searched == root || searched == rootAlternative) {
    *fileType = FILE_TYPE_DIRECTORY;
    return checkedStrdup("");
  }
  *fileType = FILE_TYPE_UNKNOWN;
  // Identifiers of the root and its alternative must fit the visited set.
  u64 bits = limit;
  if (bits <= root) bits = root + 1;
  if (bits <= rootAlternative) bits = rootAlternative + 1;
  FoundEntry found;
  if (!searchEntry(driver, rootAlternative, searched, bits, fileType, incomplete, &found))
    return nullptr;
  char* path = found.name;
  if (*incomplete) return path;

  // The climb to the root through the ".." entries. It ends at the root, at a directory met
  // twice (a loop) or at a parent that does not list its child: the path built so far is
  // then only the end of the real one, and says so.
  BitMap visited(bits, 0);
  visited.clearRange(0, bits);
  u64 current = found.directory;
  u64 parent = found.parent;
  for (;;) {
    if (pollTransferCancel()) break;
    if (current == root || current == rootAlternative) break;
    if (*incomplete) break;
    if (current >= bits || visited.test(current)) {
      *incomplete = true;
      break;
    }
    visited.setRange(current, 1);
    IO_Dir* dir = driver->openDirectoryById(parent);
    if (dir == nullptr) {
      *incomplete = true;
      break;
    }
    char* name = nameInParent(dir, current);
    if (name != nullptr) {
      char* longer = formatHeapText("%s%c%s", name, pathSeparator, path);
      free(name);
      free(path);
      path = longer;
      current = parent;
      // The root needs no parent (a root without ".." is complete).
      if (current != root && current != rootAlternative && !parentOf(dir, &parent))
        *incomplete = true;
    }
    closeDir(driver, dir);
  }
  return path;
}

char* searchedFileText(const char* path, u32 fileType, bool incomplete) {
  if (path != nullptr && !incomplete)
    return formatHeapText("It is %s named:\n%c%s", fileTypeName(fileType), pathSeparator, path);
  if (path != nullptr)
    return formatHeapText(
        "Searching for its file did not allow going up to root directory.\n"
        "It is %s whose name ends with:\n%s.",
        fileTypeName(fileType), path);
  if (pollTransferCancel()) return checkedStrdup("Searching for corresponding file was canceled.");
  return checkedStrdup("Corresponding file cannot be retrieved.");
}
