// The on-disk driver base: life and support use, the dirty and inconsistent marks, the
// tables of open files and directories, the flush of everything open, the base texts.
#include "support/driver.h"

#include <errno.h>
#include <stdlib.h>

#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "platform/deviceio.h"
#include "support/driver_manager.h"
#include "support/support_bloc.h"

namespace {

const char* const driverBaseTexts[] = {
    "bad sector on read",                                // 0x20000
    "bad sector on write",                               // 0x20001
    "file read does not complete",                       // 0x20002
    "file modification does not complete",              // 0x20003
    "file write does not complete",                      // 0x20004
    "not 0 value found on sparse data initialization",  // 0x20005
    "directory with sparse content",                     // 0x20006
    "directory with uninitialized content",              // 0x20007
    "invalid sector size",                               // 0x20008
    "driver is in read-only mode",                       // 0x20009
};

}  // namespace

Driver::Driver(u32 type, Support_Bloc* supportIn, bool readOnlyIn)
    : IO_Driver(type, true),
      support(supportIn),
      blockBuffer(nullptr),
      dirty(0),
      inconsistent(0),
      dirtyMarkBusy(0),
      dirtyMarkFailed(0),
      failureCode(0),
      currentDirectoryId(0),
      updateCounter(0),
      currentDirectoryPath(nullptr),
      pathIdsKnown(0),
      readOnly(readOnlyIn ? 1 : 0),
      supportUseMode(readOnlyIn ? SUPPORT_ACCESS_NONE : SUPPORT_ACCESS_READ),
      deferredWrite(0) {
  const char root[2] = {driverPathSeparator, 0};
  currentDirectoryPath = checkedStrdup(root);
  if (support) {
    support->acquire(supportUseMode);
    // The medium stays open while a driver reads it (a display's, a mount's), and only then.
    support->keepDeviceOpen(true);
  }
}

Driver::~Driver() {
  // Whatever was never closed goes without being flushed: the owner flushes first.
  for (size_t i = 0; i < openedFiles.getCount(); i++) delete openedFiles[i].file;
  openedFiles.clear();
  for (size_t i = 0; i < openedDirs.getCount(); i++) delete openedDirs[i].directory;
  openedDirs.clear();
  if (!isCrashing()) free(currentDirectoryPath);
  currentDirectoryPath = nullptr;
  if (support) {
    support->keepDeviceOpen(false);
    support->release(supportUseMode);
  }
  delete blockBuffer;
  blockBuffer = nullptr;
}

IO_Driver* Driver::acquire() {
  IO_Driver::acquire();
  if (support) support->acquire(SUPPORT_ACCESS_NONE);
  return this;
}

bool Driver::release() {
  Support_Bloc* held = support;
  if (IO_Driver::release()) return true;
  // Still alive: the use taken by acquire goes back.
  if (held) held->release(SUPPORT_ACCESS_NONE);
  return false;
}

const char* Driver::lineEnd() { return "\r\n"; }

const char* Driver::errorText() {
  // A transfer the user stopped is no sign of a failing medium.
  if ((errorCode == DRIVER_ERROR_READ || errorCode == DRIVER_ERROR_WRITE) &&
      Support_Bloc::lastFailureWasCancel())
    return errorCode == DRIVER_ERROR_READ ? "sector read canceled by user"
                                          : "sector write canceled by user";
  if (errorCode >= DRIVER_ERROR_READ && errorCode <= DRIVER_ERROR_READ_ONLY)
    return driverBaseTexts[errorCode - DRIVER_ERROR_READ];
  return IO_Driver::errorText();
}

u64 Driver::getTotalSpace(const char*) {
  if (!support) return 0;
  return (u64)support->getSectorSize() * support->getSectorCount();
}

u64 Driver::getClusterSize(const char*) { return blockSize(); }

void* Driver::readBootSector() { return nullptr; }

bool Driver::writeBootSector(const void*, bool) { return false; }

void Driver::sectorsChanged(u64, u64) {}

u32 Driver::writeRefusalReason() { return 0; }

u32 Driver::writeRefusal(u32 code) {
  u32 reason = writeRefusalReason();
  return reason ? reason : code;
}

u8* Driver::blockBufferBytes() {
  if (!blockBuffer) {
    // The concrete drivers make theirs at mount; one that did not gets one here.
    u32 size = blockSize();
    if (size == 0) return nullptr;
    blockBuffer = new AlignedBuffer(size, sectorBufferAlignment());
  }
  return blockBuffer->aligned;
}

// --- dirty and inconsistent marks ----------------------------------------------------------

bool Driver::markDirty() {
  if (dirty) return writesAllowed();
  if (readOnly) {
    // Nothing is written, so nothing can be half-changed.
    errorCode = DRIVER_ERROR_READ_ONLY;
    return false;
  }
  dirty = 1;
  u32 kept = errorCode;
  if (setVolumeDirty(true)) {
    errorCode = kept;
    return writesAllowed();
  }
  dirtyMarkNotWritten();
  return false;
}

void Driver::dirtyMarkNotWritten() {
  dirty = 1;
  dirtyMarkFailed = 1;
  errorCode = DRIVER_ERROR_WRITE;
  markInconsistent(DRIVER_ERROR_WRITE);
}

bool Driver::writesAllowed() {
  if (!dirtyMarkFailed) return true;
  errorCode = DRIVER_ERROR_WRITE;
  return false;
}

bool Driver::clearDirty() {
  if (inconsistent) {
    // Found dirty at mount: the mark stays, and nothing of ours failed.
    if (failureCode == IO_ERROR_NONE) return true;
    errorCode = failureCode;
    return false;
  }
  if (!dirty) return true;
  if (updateCounter != 0) {
    // A change is still under way (the flush runs at exit, in the middle of it): the
    // volume keeps its mark.
    markInconsistent(DRIVER_ERROR_WRITE_INCOMPLETE);
    errorCode = failureCode;
    return false;
  }
  if (setVolumeDirty(false)) {
    dirty = 0;
    return true;
  }
  markInconsistent(DRIVER_ERROR_WRITE);
  errorCode = failureCode;
  return false;
}

void Driver::markInconsistent(u32 reason) {
  u32 kept = errorCode;
  if (!dirty) markDirty();
  inconsistent = 1;
  if (failureCode == IO_ERROR_NONE)
    failureCode = reason ? reason : (kept ? kept : (u32)DRIVER_ERROR_WRITE);
  if (!dirtyMarkFailed) errorCode = kept;
}

// --- open-object tables ----------------------------------------------------------------------

IO_File* Driver::findOpenedFile(u64 entryId) const {
  for (size_t i = 0; i < openedFiles.getCount(); i++)
    if (openedFiles[i].entryId == entryId) return openedFiles[i].file;
  return nullptr;
}

void Driver::addOpenedFile(u64 entryId, IO_File* file) {
  T_OpenedFile entry = {entryId, file};
  openedFiles.add(entry);
}

Repertoire_Driver* Driver::findOpenedDir(u64 directoryId, bool addReference) {
  for (size_t i = 0; i < openedDirs.getCount(); i++) {
    if (openedDirs[i].directoryId != directoryId) continue;
    if (addReference) openedDirs[i].referenceCount++;
    return openedDirs[i].directory;
  }
  return nullptr;
}

void Driver::addOpenedDir(u64 directoryId, Repertoire_Driver* directory) {
  T_OpenedDir entry = {directoryId, 1, directory};
  openedDirs.add(entry);
}

bool Driver::closeFile(IO_File*& file) {
  if (!file) {
    errorCode = EINVAL;
    return false;
  }
  clearError();
  // Out of the table the file is out of sight of a flush: its last writes count as a change
  // in progress.
  DriverUpdate update(this);
  for (size_t i = 0; i < openedFiles.getCount(); i++) {
    if (openedFiles[i].file == file) {
      openedFiles.remove(i);
      break;
    }
  }
  return IO_Driver::closeFile(file);
}

bool Driver::closeDirectory(IO_Dir*& directory) {
  if (!directory) {
    errorCode = EINVAL;
    return false;
  }
  clearError();
  DriverUpdate update(this);
  IO_Dir* closing = directory;
  directory = nullptr;
  for (size_t i = 0; i < openedDirs.getCount(); i++) {
    if (openedDirs[i].directory != closing) continue;
    if (openedDirs[i].referenceCount > 1) {
      openedDirs[i].referenceCount--;
      return true;
    }
    openedDirs.remove(i);
    break;
  }
  return IO_Driver::closeDirectory(closing);
}

bool Driver::closeFileObject(IO_File*& file) {
  IO_File* copy = file;
  file = nullptr;
  return closeFile(copy);
}

bool Driver::closeDirectoryObject(IO_Dir*& directory) {
  IO_Dir* copy = directory;
  directory = nullptr;
  return closeDirectory(copy);
}

bool Driver::visitDirectoryById(u64 id, DirectoryVisitor* visitor) {
  Repertoire_Driver* dir = openDirectoryById(id);
  if (dir == nullptr) return false;
  if (dir->hasBriefEntries()) {
    // Identifiers and types alone: no entry's file is read.
    u64 position = 0, entryId = 0;
    u32 type = FILE_TYPE_UNKNOWN;
    const char* name = nullptr;
    while (dir->briefEntry(position, &entryId, &type, &name) && visitor->visitEntry(entryId, type, name)) {
    }
  } else {
    IO_DirIterator* it = dir->createIterator();
    while (it != nullptr) {
      IO_DirEntry* e = it->next();
      if (e == nullptr) break;
      bool more = visitor->visitEntry(e->id, e->type, e->name);
      delete e;
      if (!more) break;
    }
    delete it;
  }
  IO_Dir* open = dir;
  closeDirectoryObject(open);
  return true;
}

bool Driver::hasOpenObjects() { return openedFiles.getCount() > 0 || openedDirs.getCount() > 0; }

// --- flush ------------------------------------------------------------------------------------

bool Driver::flush() {
  bool ok = true;
  u32 first = IO_ERROR_NONE;
  bool busy = updateCounter != 0;
  raiseUpdate();
  for (size_t i = 0; i < openedFiles.getCount(); i++) {
    if (!openedFiles[i].file->flush() && ok) {
      ok = false;
      first = errorCode;
    }
  }
  for (size_t i = 0; i < openedDirs.getCount(); i++) {
    if (!openedDirs[i].directory->flush() && ok) {
      ok = false;
      first = errorCode;
    }
  }
  lowerUpdate();
  errorCode = first;
  // A flush in the middle of an update writes a state that never was whole.
  if (!ok || busy) {
    markInconsistent(ok ? (u32)DRIVER_ERROR_WRITE_INCOMPLETE : first);
    errorCode = first;
  }
  return ok;
}
