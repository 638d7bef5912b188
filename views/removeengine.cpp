// The remove engine: the selected entries of one directory of an on-disk driver, asked for
// one by one, directories emptied first. Links are removed as entries and never followed;
// only directories are entered, by id, and a directory already on the branch (the driver's
// current directory and the listed one included) is refused. Levels live on the heap.
#include <string.h>

#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "support/driver.h"
#include "support/io_driver.h"
#include "views/copyengine.h"
#include "views/copyengine_shared.h"

using namespace copyengine;

namespace {

const char* const kAskProtected =
    "Do you want to remove read-only, system or hidden file or directory%s?%s";
const char* const kAskOrdinary = "Do you want to remove file or directory%s?%s";
const char* const kEnterError = "Unable to enter directory%s:%s.";
const char* const kModeError = "Error modifying mode of file%s:%s.";
const char* const kRecursive = "Directory is already being treated (recursive link): %s.";

// An entry waiting for removal. The name is a heap copy owned by the queue, because the listed
// entry it comes from is deleted as soon as it has been handled.
struct T_EntryToRemove {
  u64 id;
  char* name;
};
typedef BasicArray<T_EntryToRemove> RemoveQueue;

// Frees the names from first on, then empties the whole queue. The callers pass 0, so nothing is
// left behind, and a second call on the same queue finds no entry: the top queue is released both
// by removeQueuedTrees and by the cleanup of removeSelectionList.
void freeQueue(RemoveQueue& queue, size_t first) {
  for (size_t i = first; i < queue.getCount(); i++) free(queue[i].name);
  queue.clear();
}

// Shared by the functions below instead of being passed along, so one removal runs at a time and
// removeSetOptions has to come first.
struct RemoveState {
  Driver* driver = nullptr;
  bool cancelled = false;
  u32 options = 0;
  // Standing answers to the questions, kept apart for ordinary and protected entries; stepCheck
  // receives their addresses.
  bool removeAll = false, skipAll = false;
  bool removeAllProtected = false, skipAllProtected = false;
  // Ids of the directories on the current branch, compared with a queued directory before it is
  // entered.
  BasicArray<u64> stack;
  // Path of the directory the driver stands in, used to go back to the parent. It grows and
  // shrinks with the entered levels.
  PathText currentDirectory;
  // Path shown in messages and progress. The driver's removal calls get bare names instead, so
  // they depend on its current directory.
  PathText entryPath;
};

RemoveState rs;

// Callers pass heap text and don't free it afterwards.
void report(char* text) { reportError(text); }

// The order of the two tests matters: with both REMOVE_ALL and REMOVE_KEEP_PROTECTED, ordinary
// entries go without a question (removeAll stays true) while protected ones are skipped, since the
// second test turns removeAllProtected off again.
void removeSetOptions(Driver* driver, u32 options) {
  rs.driver = driver;
  rs.options = options;
  rs.cancelled = false;
  rs.removeAll = rs.skipAll = rs.removeAllProtected = rs.skipAllProtected = false;
  if (options & REMOVE_ALL) rs.removeAll = rs.removeAllProtected = true;
  if (options & REMOVE_KEEP_PROTECTED) {
    rs.removeAllProtected = false;
    rs.skipAllProtected = true;
  }
  if (userInterface) userInterface->openTransferProgress(false);
}

void removeEnd() {
  if (userInterface) userInterface->closeTransferProgress(rs.cancelled);
  rs.driver = nullptr;
  rs.stack.clear();
}

// The name is relative to the driver's current directory, so this must run while the driver is
// still in the directory that holds the file. The mark returned by append brings entryPath back to
// its former length on success and failure alike.
bool removeOneFile(const char* name) {
  size_t mark = rs.entryPath.append(name);
  if (userInterface)
    userInterface->setTransferNames(rs.entryPath.get(), nullptr, rs.driver->hasUnicodeNames());
  bool ok = rs.driver->removeFile(name);
  if (ok) {
    if (userInterface) userInterface->fileDone();
  } else {
    report(rs.driver->errorMessage("Error on removing file%s:%s.", rs.entryPath.get(), false, 0));
  }
  rs.entryPath.cut(mark);
  return ok;
}

// Asks for the entry; a protected one loses its read-only, hidden and system bits first.
// *confirmed tells whether the user wants it gone; false only when that change failed.
bool askAndUnprotect(const IO_DirEntry* entry, bool* confirmed) {
  bool readOnly = false, hidden = false, system = false, archive = false;
  entry->attributes.getDos(&readOnly, &hidden, &system, &archive);
  bool isProtected = readOnly || hidden || system;
  *confirmed = stepCheck(kAskProtected, kAskOrdinary, entry->name, isProtected,
                         &rs.removeAll, &rs.skipAll, &rs.removeAllProtected,
                         &rs.skipAllProtected, &rs.cancelled);
  // A refusal by the user returns true as well: keeping an entry is not a failure.
  if (!*confirmed || !isProtected) return true;
  T_FileAttributes cleared;
  // Starts from a copy so that the other attributes are kept; the archive bit is passed back as it
  // was read.
  cleared.copy(entry->attributes);
  cleared.updateDos(false, false, false, archive);
  if (!rs.driver->setAttributes(entry->name, cleared)) {
    char* label = joinPath(rs.entryPath.get(), entry->name, false);
    report(rs.driver->errorMessage(kModeError, label, false, 0));
    free(label);
    *confirmed = false;
    return false;
  }
  return true;
}

// The question is asked while the directory is being listed, but the removal may come later. With
// a queue and a driver without IO_CAP_DISK_DRIVER, the file is only recorded, and startDirectory
// removes it after closing the listing. Selected entries come with a null queue and go at once.
bool confirmRemove(const IO_DirEntry* entry, RemoveQueue* queue) {
  bool confirmed = false;
  if (!askAndUnprotect(entry, &confirmed)) return false;
  if (!confirmed) return true;
  bool atOnce = queue == nullptr || (rs.driver->getCapabilities() & IO_CAP_DISK_DRIVER);
  if (atOnce) return removeOneFile(entry->name);
  T_EntryToRemove record = {entry->id, checkedStrdup(entry->name)};
  queue->add(record);
  return true;
}

// Directories are queued whatever the driver, since their content has to go first. A protected one
// loses its bits here, before anything in it is touched.
bool confirmRemoveEntry(const IO_DirEntry* entry, RemoveQueue& directories) {
  if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0) return true;
  if (userInterface) userInterface->addDirectoryToDo();
  bool confirmed = false;
  if (!askAndUnprotect(entry, &confirmed)) return false;
  if (confirmed) {
    T_EntryToRemove record = {entry->id, checkedStrdup(entry->name)};
    directories.add(record);
  }
  return true;
}

// What a listed entry becomes; false for a failure.
bool handleEntry(const IO_DirEntry* entry, RemoveQueue* files, RemoveQueue& directories) {
  switch (entry->type) {
    case FILE_TYPE_DIRECTORY:
      // The count given to addFilesToDo for the selection includes directories, so one is ticked
      // off as a file here and then counted again as a directory to do.
      if (userInterface) userInterface->fileDone();
      return confirmRemoveEntry(entry, directories);
    case FILE_TYPE_REGULAR:
    case FILE_TYPE_SYMLINK:
    case FILE_TYPE_BLOCK_DEVICE:
    case FILE_TYPE_CHAR_DEVICE:
    case FILE_TYPE_FIFO:
    case FILE_TYPE_SOCKET:
      return confirmRemove(entry, files);
    default: {
      char* label = joinPath(rs.entryPath.get(), entry->name, false);
      report(formatHeapText("File %s has a not managed type.", label));
      free(label);
      return false;
    }
  }
}

// One directory being emptied, kept on the heap while its queued entries go.
struct RemoveLevel {
  u64 id = 0;
  char* name = nullptr;
  // Lengths of entryPath and currentDirectory before this directory's name was appended; cutting
  // back to them undoes the level.
  size_t entryMark = 0;
  size_t directoryMark = 0;
  bool entered = false;  // its content was listed (recursive mode)
  // Something in the directory could not be listed, changed or removed.
  bool failed = false;
  RemoveQueue files;
  RemoveQueue directories;
  // Index of the next subdirectory to start, so that the level resumes where it stopped when a
  // child is finished.
  size_t nextDirectory = 0;
};

// Removes the directory itself once its content went (or at once without the recursive
// bit); the last step of a level.
bool removeDirectoryItself(RemoveLevel* level) {
  // A failure inside makes the result false, yet the removal is still attempted, and a refusal by
  // the driver is reported. After a cancellation nothing is removed, but the path is still cut
  // back.
  bool ok = !level->failed;
  if (!rs.cancelled) {
    if (userInterface)
    userInterface->setTransferNames(rs.entryPath.get(), nullptr, rs.driver->hasUnicodeNames());
    if (rs.driver->removeDirectory(level->name)) {
      if (userInterface) userInterface->directoryDone();
    } else {
      report(rs.driver->errorMessage("Error on removing directory%s:%s.", rs.entryPath.get(),
                                     false, 0));
      ok = false;
    }
  }
  rs.entryPath.cut(level->entryMark);
  return ok;
}

// Starts a queued directory: refused when on the branch; entered and listed when
// recursive. Null when refused.
RemoveLevel* startDirectory(const T_EntryToRemove& record) {
  size_t entryMark = rs.entryPath.append(record.name);
  if (idOnStack(rs.stack, record.id)) {
    report(formatHeapText(kRecursive, rs.entryPath.get()));
    rs.entryPath.cut(entryMark);
    return nullptr;
  }
  RemoveLevel* level = new RemoveLevel;
  level->id = record.id;
  level->name = checkedStrdup(record.name);
  level->entryMark = entryMark;
  // Without the recursive bit the level stays unentered: leaveDirectory does nothing for it and
  // the driver is asked to remove the directory as it is.
  if (!(rs.options & REMOVE_RECURSIVE)) return level;
  rs.stack.add(record.id);
  IO_Dir* directory = rs.driver->openDirectoryById(record.id);
  if (directory == nullptr) {
    report(rs.driver->errorMessage(kEnterError, rs.entryPath.get(), false, 0));
    level->failed = true;
    // This level never becomes entered, so leaveDirectory will not pop the id; it has to be taken
    // off here.
    popId(rs.stack);
    return level;
  }
  if (!rs.driver->changeDirectory(record.name)) {
    report(rs.driver->errorMessage(kEnterError, rs.entryPath.get(), false, 0));
    level->failed = true;
    IO_Dir* closing = directory;
    rs.driver->closeDirectoryObject(closing);
    popId(rs.stack);
    return level;
  }
  level->entered = true;
  // The cast is unchecked: the driver's directories must be Repertoire_Driver objects.
  Repertoire_Driver* listed = static_cast<Repertoire_Driver*>(directory);
  if (userInterface) userInterface->addFilesToDo(listed->visibleEntryCount());
  level->directoryMark = rs.currentDirectory.append(record.name);
  IO_DirIterator* it = directory->createIterator();
  while (!rs.cancelled) {
    // A null entry means either the end or a failure. Clearing the error first makes a nonzero
    // code after next() belong to this call.
    rs.driver->clearError();
    IO_DirEntry* entry = it->next();
    if (entry == nullptr) {
      if (rs.driver->getError() != 0) {
        report(rs.driver->errorMessage("Directory%s is not fully analyzed:%s.", rs.entryPath.get(),
                                       false, 0));
        level->failed = true;
      }
      break;
    }
    if (!handleEntry(entry, &level->files, level->directories)) level->failed = true;
    delete entry;
    confirmCancel(&rs.cancelled);
  }
  delete it;
  closeDriverDirectory(rs.driver, directory, rs.entryPath.get(), &rs.cancelled);
  // The queued files go now, with the listing closed and the driver still inside the directory.
  // The subdirectories wait for removeQueuedTrees.
  for (size_t i = 0; i < level->files.getCount() && !rs.cancelled; i++) {
    if (!removeOneFile(level->files[i].name)) level->failed = true;
    confirmCancel(&rs.cancelled);
  }
  freeQueue(level->files, 0);
  return level;
}

// Leaves a listed directory: back to its parent in the driver.
void leaveDirectory(RemoveLevel* level) {
  if (!level->entered) return;
  rs.currentDirectory.cut(level->directoryMark);
  // The directory is removed by bare name from its parent, so the driver must be back there first.
  // If it can't return, the removal is cancelled, because the following names would be looked up
  // in the wrong directory. When already cancelled the move is skipped; removeSelectionList
  // finally returns to the saved directory.
  if (!rs.cancelled && !rs.driver->changeDirectory(rs.currentDirectory.get())) {
    report(rs.driver->errorMessage("Unable to go back to parent directory of%s:%s.",
                                   rs.entryPath.get(), false, 0));
    rs.cancelled = true;
  }
  popId(rs.stack);
}

// Depth-first walk with its own stack of levels instead of recursion. With a queued and b inside
// a: a is started, then b; b has no subdirectory left, so it is left and removed; a comes back on
// top with its queue exhausted and is removed; the top queue is then finished and the loop ends.
bool removeQueuedTrees(RemoveQueue& topQueue) {
  bool ok = true;
  BasicArray<RemoveLevel*> levels;
  size_t topNext = 0;
  for (;;) {
    RemoveLevel* current = levels.getCount() ? levels[levels.getCount() - 1] : nullptr;
    RemoveQueue& queue = current ? current->directories : topQueue;
    size_t& next = current ? current->nextDirectory : topNext;
    // Once cancelled, no further directory is started, and the loop unwinds and frees the open
    // levels.
    if (!rs.cancelled && next < queue.getCount()) {
      RemoveLevel* child = startDirectory(queue[next++]);
      if (child)
        levels.add(child);
      else
        ok = false;
      if (!child) confirmCancel(&rs.cancelled);
      continue;
    }
    freeQueue(queue, 0);
    if (current == nullptr) break;
    leaveDirectory(current);
    if (!removeDirectoryItself(current)) ok = false;
    free(current->name);
    delete current;
    levels.remove(levels.getCount() - 1);
    confirmCancel(&rs.cancelled);
  }
  return ok;
}

bool removeSelectionList(const char* directoryPath, IO_Dir* givenDirectory,
                         const StringArray& selection) {
  Driver* driver = rs.driver;
  rs.stack.clear();
  if (userInterface) userInterface->addFilesToDo(selection.getCount());
  if (!(driver->getCapabilities() & IO_CAP_REMOVE)) {
    report(checkedStrdup("Removing file is not supported by this driver."));
    return false;
  }
  // The driver's current directory is changed during the work and put back at the end.
  char* saved = driver->getCurrentDirectory();
  if (saved == nullptr) {
    report(checkedStrdup("Unable to get name of current directory."));
    return false;
  }
  bool ok = true;
  bool madeWritable = false;
  RemoveQueue directories;
  IO_Dir* directory = givenDirectory ? givenDirectory : driver->openDirectory(directoryPath);
  if (directory == nullptr) {
    report(driver->errorMessage(kEnterError, directoryPath, false, 0));
    free(saved);
    return false;
  }
  // Both ids are added before the driver moves, so neither the starting directory nor the listed
  // one can be entered as a child.
  rs.stack.add(driver->getCurrentDirectoryId());
  rs.stack.add(directory->getId());
  // A directory without write access loses its read-only attribute for the duration of the
  // removal; madeWritable remembers to set it again.
  if (!driver->checkAccess(directoryPath, ACCESS_WRITE)) {
    T_FileAttributes* attributes = driver->getAttributes(directoryPath);
    bool changed = attributes != nullptr;
    if (changed) {
      attributes->setReadOnly(false);
      changed = driver->setAttributes(directoryPath, *attributes);
    }
    delete attributes;
    if (!changed) {
      report(driver->errorMessage(kModeError, directoryPath, false, 0));
      ok = false;
      goto restore;
    }
    madeWritable = true;
  }
  if (!driver->changeDirectory(directoryPath)) {
    report(driver->errorMessage(kEnterError, directoryPath, false, 0));
    ok = false;
    goto restore;
  }
  {
    // The braces end the scope of current before the restore label; C++ forbids a goto that jumps
    // into the scope of an initialised variable.
    char* current = driver->getCurrentDirectory();
    rs.currentDirectory.set(current);
    free(current);
  }
  rs.entryPath.reset(256);
  for (size_t i = 0; i < selection.getCount() && !rs.cancelled; i++) {
    // A selected name that is not found is reported and makes the result false, but the remaining
    // ones are still handled.
    IO_DirEntry* entry = directory->findEntry(selection[i]);
    if (entry == nullptr) {
      report(driver->errorMessage("Error opening/creating file%s:%s.", selection[i], false, 0));
      ok = false;
    } else {
      if (!handleEntry(entry, nullptr, directories)) ok = false;
      delete entry;
    }
    confirmCancel(&rs.cancelled);
  }
  if (givenDirectory == nullptr) closeDriverDirectory(driver, directory, directoryPath, &rs.cancelled);
  directory = nullptr;
  // Called even after a cancellation: it then starts nothing and just frees the queue.
  if (!removeQueuedTrees(directories)) ok = false;

restore:
  freeQueue(directories, 0);
  if (givenDirectory == nullptr) closeDriverDirectory(driver, directory, directoryPath, &rs.cancelled);
  // This comes before the attributes are restored, so that a relative directoryPath names the same
  // directory as when it was made writable.
  if (!driver->changeDirectory(saved)) {
    report(driver->errorMessage(kEnterError, saved, false, 0));
    rs.cancelled = true;
  }
  if (madeWritable && (driver->getCapabilities() & IO_CAP_WRITE)) {
    // Read-only again whether the removal ended or was cut short.
    T_FileAttributes* attributes = driver->getAttributes(directoryPath);
    bool restored = attributes != nullptr;
    if (restored) {
      attributes->setReadOnly(true);
      restored = driver->setAttributes(directoryPath, *attributes);
    }
    delete attributes;
    if (!restored) {
      report(driver->errorMessage(kModeError, directoryPath, false, 0));
      ok = false;
    }
  }
  rs.stack.clear();
  free(saved);
  // A cancellation also gives false, even if nothing failed.
  return ok && !rs.cancelled;
}

}  // namespace

// Entry point: the options set up the shared state and open the progress display, and removeEnd
// closes it whatever the result.
bool removeFiles(Driver* driver, const char* directoryPath, IO_Dir* directory,
                 const StringArray& selection, u32 options) {
  removeSetOptions(driver, options);
  bool result = removeSelectionList(directoryPath, directory, selection);
  removeEnd();
  return result;
}
