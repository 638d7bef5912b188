/*
 * Keeps a small volume in memory for driver tests: one byte array for the blocks, a map of used
 * blocks, and objects found by id, which hold slots if they are directories and runs if they are
 * files. Tests fill it with the add functions, then work through the driver, directory and file
 * classes. A directory changes the slots of its object directly, while a file works on its own
 * block list and hands size and runs back only at a flush. Block calls are logged, and chosen
 * blocks or operations can be made to fail.
 */
#include "fake_driver.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace qvtest {

namespace {

T_FileAttributes defaultAttributes() { return T_FileAttributes(0644, 0, 0, 0, 0); }

FakeSlot slotFor(const std::string& name, u64 object) {
  FakeSlot s;
  s.used = true;
  s.name = name;
  s.object = object;
  return s;
}

}  // namespace

// --- FakeDriver ---------------------------------------------------------------------------

FakeDriver::FakeDriver(u32 blockSizeIn, u64 blockCountIn, Support_Bloc* support, u32 type)
    : Driver(type, support, false),
      blockBytes(blockSizeIn),
      blocks(blockCountIn),
      data(blockSizeIn * blockCountIn, 0),
      used(blockCountIn, false) {
  // The root is object 1 and starts with "." alone; a test that wants ".." in it calls
  // addRootDotDot().
  FakeObject root;
  root.type = FILE_TYPE_DIRECTORY;
  root.attributes = T_FileAttributes(0755, 0, 0, 0, 0);
  root.slots.push_back(slotFor(".", 1));
  objects[1] = root;
  currentDirectoryId = 1;
}

FakeDriver* FakeDriver::create(u32 blockSize, u64 blockCount, Support_Bloc* support, u32 type) {
  return new FakeDriver(blockSize, blockCount, support, type);
}

// The root has no parent, so its ".." leads back to itself.
void FakeDriver::addRootDotDot() { objects[1].slots.push_back(slotFor("..", 1)); }

u64 FakeDriver::newObject(const FakeObject& o) {
  u64 id = nextId++;
  objects[id] = o;
  return id;
}

void FakeDriver::eraseObject(u64 id) { objects.erase(id); }

// The object is stored first because its "." slot needs the new id. The parent must exist, or at()
// throws. Slots are pushed without a notification, so a directory object already open is not told;
// FakeDir::insertSlot() does tell it.
u64 FakeDriver::addDirectory(u64 parent, const std::string& name) {
  FakeObject dir;
  dir.type = FILE_TYPE_DIRECTORY;
  dir.attributes = T_FileAttributes(0755, 0, 0, 0, 0);
  u64 id = newObject(dir);
  objects[id].slots.push_back(slotFor(".", id));
  objects[id].slots.push_back(slotFor("..", parent));
  objects.at(parent).slots.push_back(slotFor(name, id));
  return id;
}

u64 FakeDriver::addFile(u64 parent, const std::string& name, const std::string& content) {
  // Rounds up: with blocks of 512 bytes, 513 bytes take 2 blocks and empty content takes none.
  u32 count = (u32)((content.size() + blockBytes - 1) / blockBytes);
  std::vector<FakeRun> runs;
  if (count > 0) {
    u64 first = 0;
    // The content must fit in the first free run, since allocateBlocks() returns a single run; a
    // shorter one makes this return 0.
    u32 got = allocateBlocks(first, count, 0);
    if (got != count) return 0;
    for (u32 i = 0; i < count; i++)
      putBlock(first + i, content.substr((size_t)i * blockBytes, blockBytes));
    runs.push_back({FakeRun::DATA, first, count});
  }
  return addFileWithRuns(parent, name, content.size(), runs);
}

u64 FakeDriver::addFileWithRuns(u64 parent, const std::string& name, u64 size,
                                const std::vector<FakeRun>& runs) {
  FakeObject file;
  file.type = FILE_TYPE_REGULAR;
  file.size = size;
  file.runs = runs;
  file.attributes = defaultAttributes();
  // A hole occupies no block. Marking a block twice does no harm, so runs that addFile() has
  // already allocated can pass through here too.
  for (const FakeRun& r : runs)
    if (r.kind != FakeRun::HOLE)
      for (u32 i = 0; i < r.count; i++) used[r.first + i] = true;
  u64 id = newObject(file);
  objects.at(parent).slots.push_back(slotFor(name, id));
  return id;
}

void FakeDriver::addSlot(u64 directory, const FakeSlot& slot) {
  objects.at(directory).slots.push_back(slot);
}

// Slashes only separate names, so "//a/" equals "a", and an empty path gives the root. Names are
// compared with their case, and "." and ".." are followed through their slots. 0 means not found;
// if a name occurs twice, the later slot wins.
u64 FakeDriver::lookup(const std::string& path) {
  u64 at = rootId();
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') i++;
    if (i >= path.size()) break;
    size_t start = i;
    while (i < path.size() && path[i] != '/') i++;
    std::string name = path.substr(start, i - start);
    u64 found = 0;
    for (const FakeSlot& s : objects.at(at).slots)
      if (s.used && s.name == name) found = s.object;
    if (!found || !hasObject(found)) return 0;
    at = found;
  }
  return at;
}

std::vector<u8> FakeDriver::block(u64 n) const {
  return std::vector<u8>(data.begin() + n * blockBytes, data.begin() + (n + 1) * blockBytes);
}

// Sets up content directly: it is not logged and badWrites does not apply. A short string is
// filled up with zeros and a long one is cut at the block size.
void FakeDriver::putBlock(u64 n, const std::string& bytes) {
  u8* at = data.data() + n * blockBytes;
  memset(at, 0, blockBytes);
  memcpy(at, bytes.data(), std::min<size_t>(bytes.size(), blockBytes));
}

void FakeDriver::fillBlock(u64 n, u8 value) { memset(data.data() + n * blockBytes, value, blockBytes); }

u64 FakeDriver::freeBlockCount() const { return (u64)std::count(used.begin(), used.end(), false); }

// The call is logged before the checks, so failed reads show in the log too. The whole range is
// checked before the copy, so a failure leaves the buffer untouched.
bool FakeDriver::readBlocks(u64 first, u32 count, void* buffer) {
  log.push_back({'r', first, count});
  for (u64 b = first; b < first + count; b++) {
    if (b >= blocks || badReads.count(b)) {
      errorCode = DRIVER_ERROR_READ;
      return false;
    }
  }
  memcpy(buffer, data.data() + first * blockBytes, (size_t)count * blockBytes);
  return true;
}

bool FakeDriver::writeBlocks(u64 first, u32 count, const void* buffer) {
  log.push_back({'w', first, count});
  // One bad block refuses the whole range, and no block of it is changed.
  for (u64 b = first; b < first + count; b++) {
    if (b >= blocks || badWrites.count(b)) {
      errorCode = DRIVER_ERROR_WRITE;
      return false;
    }
  }
  memcpy(data.data() + first * blockBytes, buffer, (size_t)count * blockBytes);
  return true;
}

// Returns one contiguous run, possibly shorter than asked, and puts its start in first. With only
// 5 and 6 free, asking for 4 from block 0 gives first = 5 and returns 2. Mode 0 searches from
// first onwards without wrapping round; other modes start at block 0. With nothing free it returns
// 0, leaves first alone and sets no error.
u32 FakeDriver::allocateBlocks(u64& first, u32 count, u32 mode) {
  log.push_back({'a', first, count});
  u64 from = mode == 0 ? first : 0;
  for (u64 b = from; b < blocks; b++) {
    if (used[b]) continue;
    u32 got = 0;
    // A nonzero allocationPiece caps each run, which lets a test force a fragmented file on a
    // volume with plenty of space.
    while (got < count && b + got < blocks && !used[b + got] &&
           (allocationPiece == 0 || got < allocationPiece))
      used[b + got++] = true;
    first = b;
    return got;
  }
  return 0;
}

bool FakeDriver::freeBlocks(u64 first, u32 count) {
  log.push_back({'f', first, count});
  if (freeFails) {
    errorCode = DRIVER_ERROR_WRITE;
    return false;
  }
  // Blocks past the end of the volume are ignored, and freeing a free block is no error.
  for (u64 b = first; b < first + count && b < blocks; b++) used[b] = false;
  return true;
}

bool FakeDriver::setVolumeDirty(bool dirtyValue) {
  // Recorded even when the call is set to fail, so a test can see the attempt.
  marks.push_back(dirtyValue);
  return !dirtyMarkFails;
}

// Builds a new list on each call, so changes a file makes to its list do not reach the stored runs
// before storeFile().
BlockList* FakeDriver::blockListOf(u64 id) {
  BlockList* list = new BlockList(this, blocks - 1);
  for (const FakeRun& r : objects.at(id).runs) {
    if (r.kind == FakeRun::DATA) list->addRun(r.first, r.count);
    if (r.kind == FakeRun::HOLE) list->addHole(r.count);
    if (r.kind == FakeRun::UNINITIALIZED) list->addUninitializedRun(r.first, r.count);
  }
  return list;
}

void FakeDriver::storeFile(u64 id, u64 size, const BlockList& list) {
  if (!hasObject(id)) return;
  FakeObject& o = objects.at(id);
  o.size = size;
  o.runs.clear();
  for (size_t i = 0; i < list.getEntryCount(); i++) {
    const BlockList::T_BlockList& e = list.getEntry(i);
    // The reverse of blockListOf(). An entry of length 0 is a hole, with its block count held in
    // first; otherwise a flag bit in length marks an uninitialized run and must be masked off to
    // get the count.
    if (e.length == 0)
      o.runs.push_back({FakeRun::HOLE, 0, (u32)e.first});
    else if (e.length & BLOCKLIST_UNINITIALIZED)
      o.runs.push_back({FakeRun::UNINITIALIZED, e.first, e.length & BLOCKLIST_MAX_RUN});
    else
      o.runs.push_back({FakeRun::DATA, e.first, e.length});
  }
}

IO_File* FakeDriver::createFileObject(u64 objectId, u64 size, u32 openMode, u64 entryId, u32 fileType) {
  // The check for an open file goes by entry id, while the content is found by object id.
  if (findOpenedFile(entryId)) {
    errorCode = IO_ERROR_ALREADY_OPENED;
    return nullptr;
  }
  if (fileType != FILE_TYPE_REGULAR || !hasObject(objectId)) {
    errorCode = IO_ERROR_TYPE_NOT_SUPPORTED;
    return nullptr;
  }
  IO_File* file = new FakeFile(this, openMode, objectId, size, blockListOf(objectId));
  addOpenedFile(entryId, file);
  return file;
}

Repertoire_Driver* FakeDriver::openDirectoryById(u64 id) {
  // Counts every request, including those answered with a directory that is already open.
  directoryOpens++;
  Repertoire_Driver* open = findOpenedDir(id, true);
  if (open) return open;
  if (!hasObject(id) || objects.at(id).type != FILE_TYPE_DIRECTORY) {
    errorCode = ENOTDIR;
    return nullptr;
  }
  FakeDir* dir = new FakeDir(this, id);
  addOpenedDir(id, dir);
  return dir;
}

// The cast relies on the directories registered as open being FakeDir objects, as those made by
// openDirectoryById() are. A null result passes through.
FakeDir* FakeDriver::openFakeDir(u64 id) { return static_cast<FakeDir*>(openDirectoryById(id)); }

// --- FakeDir ------------------------------------------------------------------------------

FakeDir::FakeDir(FakeDriver* d, u64 id) : Repertoire_Driver(d, id) {}

// Refers to the driver's own vector, not a copy, so a change made here is seen at once by lookup()
// and by other users of the object.
std::vector<FakeSlot>& FakeDir::slots() { return fake()->object(directoryId).slots; }

IO_DirEntry* FakeDir::entryOf(const FakeSlot& slot) {
  FakeDriver* d = fake();
  // A slot may name an object that no longer exists; it then gives null, and no error is set here.
  if (!d->hasObject(slot.object)) return nullptr;
  const FakeObject& o = d->object(slot.object);
  return new IO_DirEntry(slot.object, o.size, 0, o.type, o.attributes, slot.name.c_str(),
                         slot.longName);
}

IO_DirEntry* FakeDir::findEntry(const char* name) {
  fake()->entryLookups++;
  // Case is ignored only if the driver's capabilities say so, unlike in FakeDriver::lookup().
  bool noCase = (driver->getCapabilities() & IO_CAP_CASE_INSENSITIVE) != 0;
  for (const FakeSlot& s : slots()) {
    if (!s.used) continue;
    if (noCase ? strcasecmp(s.name.c_str(), name) == 0 : s.name == name) return entryOf(s);
  }
  driver->setError(ENOENT);
  return nullptr;
}

u64 FakeDir::entryCount() {
  u64 n = 0;
  for (const FakeSlot& s : slots()) n += s.used;
  return n;
}

// Moves position over unused slots and leaves it on the entry returned, so the caller must add 1
// to go on. With slots used, free, used, position 1 becomes 2. At the end it equals the slot count
// and the result is null.
IO_DirEntry* FakeDir::entryAt(u64& position) {
  std::vector<FakeSlot>& all = slots();
  while (position < all.size()) {
    if (all[position].used) return entryOf(all[position]);
    position++;
  }
  return nullptr;
}

bool FakeDir::isEmpty() {
  for (const FakeSlot& s : slots())
    if (s.used && s.name != "." && s.name != "..") return false;
  return true;
}

IO_File* FakeDir::createFile(const char* name, u32 fileType, u64& entryId, const char*) {
  entryId = 0;
  if (fileType != FILE_TYPE_REGULAR) {
    driver->setError(IO_ERROR_TYPE_NOT_SUPPORTED);
    return nullptr;
  }
  FakeObject o;
  o.attributes = defaultAttributes();
  u64 id = fake()->newObject(o);
  // The object and its slot exist from here on, with size 0 and no runs; what is written later
  // reaches the object at a flush.
  insertSlot(slots().size(), slotFor(name, id));
  entryId = id;
  return new FakeFile(fake(), OPEN_MODE_CREATE, id, 0, new BlockList(fake(), fake()->blockCount() - 1));
}

bool FakeDir::createDir(const char* name, const char*) {
  for (const FakeSlot& s : slots())
    if (s.used && s.name == name) {
      driver->setError(EEXIST);
      return false;
    }
  FakeObject dir;
  dir.type = FILE_TYPE_DIRECTORY;
  dir.attributes = T_FileAttributes(0755, 0, 0, 0, 0);
  u64 id = fake()->newObject(dir);
  fake()->object(id).slots.push_back(slotFor(".", id));
  fake()->object(id).slots.push_back(slotFor("..", directoryId));
  insertSlot(slots().size(), slotFor(name, id));
  return true;
}

bool FakeDir::removeEntry(u64 entryId) {
  std::vector<FakeSlot>& all = slots();
  for (size_t i = 0; i < all.size(); i++) {
    if (!all[i].used || all[i].object != entryId) continue;
    FakeDriver* d = fake();
    if (d->hasObject(entryId)) {
      // Blocks are freed before the object and slot go, so if freeing fails the entry is still
      // there, with the error that freeBlocks() set. Holes have no blocks to free.
      for (const FakeRun& r : d->object(entryId).runs)
        if (r.kind != FakeRun::HOLE && !d->freeBlocks(r.first, r.count)) return false;
      d->eraseObject(entryId);
    }
    removeSlot(i);
    return true;
  }
  driver->setError(ENOENT);
  return false;
}

bool FakeDir::isShortAliasEntry(u64 position) {
  std::vector<FakeSlot>& all = slots();
  return position < all.size() && all[position].used && all[position].alias;
}

bool FakeDir::setEntryAttributes(const char* name, const T_FileAttributes& attributes) {
  for (const FakeSlot& s : slots()) {
    if (s.used && s.name == name) {
      // Attributes belong to the object, so each slot that names it shows the change.
      fake()->object(s.object).attributes = attributes;
      return true;
    }
  }
  driver->setError(ENOENT);
  return false;
}

void FakeDir::insertSlot(u64 position, const FakeSlot& slot) {
  std::vector<FakeSlot>& all = slots();
  all.insert(all.begin() + (long)position, slot);
  // Sent after the vector has changed, so whoever is notified finds the new slot in place.
  notifyEntryInserted(position);
}

void FakeDir::removeSlot(u64 position) {
  std::vector<FakeSlot>& all = slots();
  all.erase(all.begin() + (long)position);
  notifyEntryRemoved(position);
}

void FakeDir::moveSlot(u64 from, u64 to) {
  std::vector<FakeSlot>& all = slots();
  FakeSlot moving = all[from];
  all.erase(all.begin() + (long)from);
  // The target is counted before the slot is taken out, which shifts later slots down by one.
  // Moving 1 to 4 in a b c d e inserts at 3 and gives a c d b e, with b in front of the former
  // slot 4. The notification carries the original positions, not this one.
  u64 at = to > from ? to - 1 : to;
  all.insert(all.begin() + (long)at, moving);
  notifyEntryMoved(from, to);
}

// Keeps the slot as an unused place, so the other positions do not shift and no notification is
// sent; removeSlot() closes the gap.
void FakeDir::clearSlot(u64 position) { slots()[position].used = false; }

// --- FakeFile -----------------------------------------------------------------------------

FakeFile::FakeFile(FakeDriver* d, u32 mode, u64 objectIdIn, u64 sizeIn, BlockList* list)
    : Fichier_Generique(d, mode, sizeIn, list), id(objectIdIn) {}

size_t FakeFile::write(const void* buffer, size_t n) {
  driver->clearError();
  if (closed || openMode == OPEN_MODE_READ || openMode == OPEN_MODE_MODIFY) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  if (n == 0) return 0;
  u32 b = owner()->blockSize();
  u64 end = position + n;
  // Rounds up: with blocks of 1024, 100 bytes at position 1000 end at 1100 and need 2 blocks.
  u64 neededBlocks = (end + b - 1) / b;
  if (neededBlocks > blocks->getTotalBlocks()) {
    u32 missing = (u32)(neededBlocks - blocks->getTotalBlocks());
    if (blocks->grow(missing) != missing) {
      // An error already set while growing is kept; ENOSPC stands in only when there is none. The
      // clearError() at the top ensures that an older error is not mistaken for one.
      if (driver->getError() == IO_ERROR_NONE) driver->setError(ENOSPC);
      return 0;
    }
    metadataPending = 1;
  }
  // The new bytes become part of the file first, then they are changed in place.
  if (end > size) {
    size = end;
    metadataPending = 1;
  }
  // The file's own mode must come back after modify(), since the check at the top refuses
  // OPEN_MODE_MODIFY and would reject the next write.
  u32 saved = openMode;
  openMode = OPEN_MODE_MODIFY;
  size_t done = modify(buffer, n);
  openMode = saved;
  return done;
}

bool FakeFile::truncate() {
  driver->clearError();
  if (closed || openMode == OPEN_MODE_READ || openMode == OPEN_MODE_MODIFY) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  u64 total = blocks->getTotalBlocks();
  // If the blocks cannot be freed, size and position stay as they were.
  if (total > 0 && !blocks->freeLast((u32)total)) return false;
  size = 0;
  // A position left at 5000 would make the next write allocate blocks up to there again.
  position = 0;
  metadataPending = 1;
  return true;
}

bool FakeFile::flush() {
  // The base class goes first; if it fails, the object keeps its old size and runs, and the change
  // stays pending for a later flush.
  if (!Fichier_Driver::flush()) return false;
  if (metadataPending) {
    static_cast<FakeDriver*>(owner())->storeFile(id, size, *blocks);
    metadataPending = 0;
  }
  return true;
}

}  // namespace qvtest
