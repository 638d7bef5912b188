// Directories of the on-disk drivers and their iterators. An iterator reads positions in
// order; the directory tells it of every insert, remove and move so that it never returns
// an entry twice and never misses one that stays in the directory the whole time.
#include <errno.h>

#include "support/driver.h"

// --- Repertoire_Driver ----------------------------------------------------------------------

Repertoire_Driver::Repertoire_Driver(Driver* driverIn, u64 id)
    : IO_Dir(driverIn), directoryId(id), reserved(0) {}

Repertoire_Driver::~Repertoire_Driver() {
  // An iterator that outlives its directory (a driver deleting what was never closed)
  // must not reach back into it.
  for (size_t i = 0; i < iterators.getCount(); i++) iterators[i]->detach();
  iterators.clear();
}

IO_DirIterator* Repertoire_Driver::createIterator() { return new DirIteratorDriver(this); }

bool Repertoire_Driver::flush() { return true; }

u64 Repertoire_Driver::getId() { return directoryId; }

bool Repertoire_Driver::close() { return flush(); }

bool Repertoire_Driver::isHiddenEntry(u64 position, const IO_DirEntry* entry) {
  if (!(driver->getCapabilities() & IO_CAP_SHORT_ALIASES)) return false;
  if (driver->getLongNames()) return isShortAliasEntry(position);
  return entry->longName != 0;
}

u64 Repertoire_Driver::visibleEntryCount() {
  if (!(driver->getCapabilities() & IO_CAP_SHORT_ALIASES)) return entryCount();
  u64 visible = 0;
  u64 position = 0;
  for (;;) {
    u64 at = position;
    IO_DirEntry* entry = entryAt(at);
    if (!entry) break;
    if (at < position) at = position;
    if (!isHiddenEntry(at, entry)) visible++;
    delete entry;
    position = at + 1;
  }
  return visible;
}

IO_File* Repertoire_Driver::createFile(const char*, u32, u64& entryId, const char*) {
  entryId = 0;
  driver->setError(ENOSYS);
  return nullptr;
}

bool Repertoire_Driver::createDir(const char*, const char*) {
  driver->setError(ENOSYS);
  return false;
}

bool Repertoire_Driver::removeEntry(u64) {
  driver->setError(ENOSYS);
  return false;
}

bool Repertoire_Driver::isShortAliasEntry(u64) { return false; }

bool Repertoire_Driver::setEntryAttributes(const char*, const T_FileAttributes&) {
  driver->setError(ENOSYS);
  return false;
}

void Repertoire_Driver::notifyEntryInserted(u64 position) {
  for (size_t i = 0; i < iterators.getCount(); i++) iterators[i]->entryInserted(position);
}

void Repertoire_Driver::notifyEntryRemoved(u64 position) {
  for (size_t i = 0; i < iterators.getCount(); i++) iterators[i]->entryRemoved(position);
}

void Repertoire_Driver::notifyEntryMoved(u64 from, u64 to) {
  for (size_t i = 0; i < iterators.getCount(); i++) iterators[i]->entryMoved(from, to);
}

void Repertoire_Driver::removeIterator(DirIteratorDriver* iterator) {
  size_t index = findIndex(iterators, iterator);
  if (index < iterators.getCount()) iterators.remove(index);
}

// --- DirIteratorDriver ------------------------------------------------------------------------

namespace {

bool removeValue(BasicArray<u64>& list, u64 value) {
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i] == value) {
      list.remove(i);
      return true;
    }
  }
  return false;
}

bool containsValue(const BasicArray<u64>& list, u64 value) {
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i] == value) return true;
  return false;
}

// The positions of a list when an entry came in at `position`: from there on, one further.
void shiftForInsert(BasicArray<u64>& list, u64 position) {
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i] >= position) list[i]++;
}

// The positions of a list when the entry at `position` went: beyond it, one back.
void shiftForRemove(BasicArray<u64>& list, u64 position) {
  for (size_t i = 0; i < list.getCount(); i++)
    if (list[i] > position) list[i]--;
}

// The positions of a list when the entry at `from` moved to `n`: the moved one follows it,
// or leaves the list when `drop`; the others close the gap and open the new one.
void shiftForMove(BasicArray<u64>& list, u64 from, u64 n, bool drop) {
  for (size_t i = 0; i < list.getCount();) {
    u64& v = list[i];
    if (v == from) {
      if (drop) {
        list.remove(i);
        continue;
      }
      v = n;
    } else {
      if (v > from) v--;
      if (v >= n) v++;
    }
    i++;
  }
}

}  // namespace

DirIteratorDriver::DirIteratorDriver(Repertoire_Driver* directoryIn)
    : directory(directoryIn), cursor(0) {
  DirIteratorDriver* self = this;
  if (directory) directory->iterators.add(self);
}

DirIteratorDriver::~DirIteratorDriver() {
  if (directory) directory->removeIterator(this);
}

IO_DirEntry* DirIteratorDriver::next() {
  if (!directory) return nullptr;
  IO_Driver* driver = directory->getDriver();
  // Entries that moved behind the cursor before it reached them come first.
  while (revisitList.getCount() > 0) {
    driver->clearError();
    size_t top = revisitList.getCount() - 1;
    u64 wanted = revisitList[top];
    u64 at = wanted;
    IO_DirEntry* entry = directory->entryAt(at);
    revisitList.remove(top);
    if (entry && at == wanted && !directory->isHiddenEntry(at, entry)) return entry;
    delete entry;
  }
  for (;;) {
    driver->clearError();
    u64 at = cursor;
    IO_DirEntry* entry = directory->entryAt(at);
    if (!entry) return nullptr;
    // The directory may skip empty slots, never go back.
    if (at > cursor) cursor = at;
    bool drop = false;
    for (size_t i = 0; i < skipList.getCount();) {
      if (skipList[i] <= cursor) {
        if (skipList[i] == cursor) drop = true;
        skipList.remove(i);
      } else {
        i++;
      }
    }
    if (!drop && directory->isHiddenEntry(cursor, entry)) drop = true;
    cursor++;
    if (!drop) return entry;
    delete entry;
  }
}

void DirIteratorDriver::entryInserted(u64 position) {
  shiftForInsert(skipList, position);
  shiftForInsert(revisitList, position);
  if (cursor < position) {
    // An entry made during the iteration is not returned.
    skipList.add(position);
  } else {
    cursor++;
  }
}

void DirIteratorDriver::entryRemoved(u64 position) {
  if (cursor > position) cursor--;
  removeValue(skipList, position);
  removeValue(revisitList, position);
  shiftForRemove(skipList, position);
  shiftForRemove(revisitList, position);
}

void DirIteratorDriver::entryMoved(u64 from, u64 to) {
  if (to == from || to == from + 1) return;
  const u64 n = to > from ? to - 1 : to;
  const u64 oldCursor = cursor;
  if (from < cursor) cursor--;
  if (cursor >= n) cursor++;

  const bool inSkip = containsValue(skipList, from);
  const bool inRevisit = containsValue(revisitList, from);
  // The moved entry stays owed only on the side of the cursor each list speaks of.
  shiftForMove(skipList, from, n, cursor > n);
  shiftForMove(revisitList, from, n, cursor <= n);
  if (inSkip || inRevisit) return;

  if (from >= oldCursor && n < cursor) {
    // Not reached yet and now behind the cursor: it is still owed.
    if (cursor == n + 1)
      cursor = n;
    else
      revisitList.add(n);
  } else if (from < oldCursor && cursor < n) {
    // Already returned and now ahead: not again.
    skipList.add(n);
  }
}
