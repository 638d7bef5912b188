// Paths of the on-disk drivers: the walk from the root or the current directory to the
// directory that holds a name, the current directory, and the operations on names.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "support/driver.h"

namespace {

const char S = driverPathSeparator;

// The result is always terminated, even for n = 0, and belongs to the caller, who frees it.
char* copyRange(const char* from, size_t n) {
  char* out = (char*)allocateMemory(n + 1);
  memcpy(out, from, n);
  out[n] = 0;
  return out;
}

// Takes the entry a lookup found (null when it found none) and gives the id of the
// directory it names; else false with ENOENT, unless the lookup said why, or ENOTDIR. The
// entry is deleted.
bool takeDirectoryId(IO_DirEntry* entry, u64& id, u32& errorCode) {
  if (!entry) {
    if (errorCode == IO_ERROR_NONE) errorCode = ENOENT;
    return false;
  }
  const bool isDirectory = entry->type == FILE_TYPE_DIRECTORY;
  // The id is read before the entry is deleted. It is also set when the entry is not a directory,
  // so callers must go by the return value.
  id = entry->id;
  delete entry;
  if (!isDirectory) errorCode = ENOTDIR;
  return isDirectory;
}

}  // namespace

bool Driver::isAbsolutePath(const char* path) { return path && path[0] == S; }

char* Driver::getCurrentDirectory() { return checkedStrdup(currentDirectoryPath); }

// Opens the directory that holds the last component of the path and returns it for the caller to
// close. With / as separator, "/a/b/c" opens b and gives last "c" and parentPath "/a/b". The last
// component is not looked up, so it need not exist, which the creating operations rely on. The
// outputs are cleared first, so after a failure there is nothing to free.
Repertoire_Driver* Driver::openParentDirectory(const char* path, char** parentPath, char** last,
                                               bool* trailingSeparator) {
  if (parentPath) *parentPath = nullptr;
  if (last) *last = nullptr;
  if (trailingSeparator) *trailingSeparator = false;
  if (!path) {
    errorCode = EINVAL;
    return nullptr;
  }
  if (!(getCapabilities() & IO_CAP_READ)) {
    errorCode = EPERM;
    return nullptr;
  }
  const bool absolute = path[0] == S;
  Repertoire_Driver* directory =
      openDirectoryById(absolute ? rootDirectoryId() : currentDirectoryId);
  if (!directory) return nullptr;

  // Trailing separators are noted and cut off, down to one character at least: "a//" becomes "a"
  // with the flag set, while "//" stays a single separator and so still means the root.
  size_t length = strlen(path);
  if (trailingSeparator && length > 0 && path[length - 1] == S) {
    *trailingSeparator = true;
    while (length > 1 && path[length - 1] == S) length--;
  }
  char* work = copyRange(path, length);

  // Where the last component starts in `work`, and where the directory part ends.
  size_t lastStart = 0;
  size_t directoryEnd = 0;
  // The search starts at the second character so that a leading separator is not taken for the
  // cut. "/a" has no cut: its directory part is empty and the directory already open is the
  // parent.
  const char* cut = length > 1 ? strrchr(work + 1, S) : nullptr;
  if (cut) {
    lastStart = (size_t)(cut - work) + 1;
    directoryEnd = (size_t)(cut - work);
    // Walk the directory part component by component; repeated separators are skipped.
    size_t i = 0;
    while (i < directoryEnd) {
      while (i < directoryEnd && work[i] == S) i++;
      if (i >= directoryEnd) break;
      size_t start = i;
      while (i < directoryEnd && work[i] != S) i++;
      char* component = copyRange(work + start, i - start);
      IO_DirEntry* entry = directory->findEntry(component);
      free(component);
      // The error of the lookup is kept aside because closing the directory may change errorCode.
      // takeDirectoryId then needs it to tell a failed lookup from a missing name, which becomes
      // ENOENT.
      u32 lookupError = errorCode;
      IO_Dir* asDir = directory;
      closeDirectoryObject(asDir);
      errorCode = effectiveError(lookupError);
      u64 id = 0;
      // One directory at most is open during the walk: the current one is closed before the next
      // is opened. On failure only the working copy of the path is left to free.
      directory = takeDirectoryId(entry, id, errorCode) ? openDirectoryById(id) : nullptr;
      if (!directory) {
        free(work);
        return nullptr;
      }
    }
  }

  if (parentPath) {
    // Separators before the cut are dropped too, so "/a//b" gives "/a". An empty directory part
    // becomes the root for an absolute path and "." for a relative one.
    size_t end = directoryEnd;
    while (end > 1 && work[end - 1] == S) end--;
    if (end == 0)
      *parentPath = checkedStrdup(absolute ? "/" : ".");
    else
      *parentPath = copyRange(work, end);
    // The text copied above starts with a slash, which is replaced by the separator the drivers
    // use.
    if (end == 0 && absolute) (*parentPath)[0] = S;
  }
  const char* name = work + lastStart;
  while (*name == S) name++;
  // A path made only of separators names the root itself, so last is empty and the separator does
  // not count as trailing. Callers recognise the root, or an empty path, by this empty last.
  if (*name == 0 && trailingSeparator) *trailingSeparator = false;
  if (last) *last = checkedStrdup(name);
  free(work);
  return directory;
}

// The directory passed in stays open and still belongs to the caller, whether or not the
// subdirectory opens.
Repertoire_Driver* Driver::openSubDirectory(Repertoire_Driver* directory, const char* name) {
  u64 id = 0;
  if (!takeDirectoryId(directory->findEntry(name), id, errorCode)) return nullptr;
  return openDirectoryById(id);
}

IO_Dir* Driver::openDirectory(const char* path) {
  clearError();
  char* last = nullptr;
  Repertoire_Driver* parent = openParentDirectory(path, nullptr, &last, nullptr);
  if (!parent) return nullptr;
  // With no last component the path names the starting directory, so the parent is itself the
  // result and must not be closed.
  if (!*last) {
    free(last);
    return parent;
  }
  Repertoire_Driver* result = openSubDirectory(parent, last);
  free(last);
  u32 openError = errorCode;
  IO_Dir* asDir = parent;
  // A parent that fails to close makes the whole call fail, and the subdirectory just opened is
  // closed again. The error of the open wins over that of the close, since it came first.
  if (!closeDirectory(asDir)) {
    u32 closeError = errorCode;
    if (result) {
      IO_Dir* resultDir = result;
      closeDirectory(resultDir);
    }
    errorCode = openError != IO_ERROR_NONE ? openError : closeError;
    return nullptr;
  }
  errorCode = openError;
  return result;
}

namespace {

// The next component of `path` from `i` on (repeated separators skipped): its start and
// length, `i` left after it; false when none is left.
bool nextComponent(const char* path, size_t& i, size_t& start, size_t& length) {
  while (path[i] == S) i++;
  if (path[i] == 0) return false;
  start = i;
  while (path[i] != 0 && path[i] != S) i++;
  length = i - start;
  return true;
}

// Only "." and ".." match; a name such as "..." or ".a" is an ordinary component. The text is not
// terminated after the component, hence the explicit length.
bool isDotComponent(const char* text, size_t length) {
  return text[0] == '.' && (length == 1 || (length == 2 && text[1] == '.'));
}

bool hasDotComponent(const char* path) {
  size_t i = 0, start = 0, length = 0;
  while (nextComponent(path, i, start, length))
    if (isDotComponent(path + start, length)) return true;
  return false;
}

}  // namespace

// pathIds holds the id of the root followed by one id for each component of currentDirectoryPath.
// The list is used only while its last id is that of the current directory; otherwise the two have
// drifted apart.
bool Driver::knownPathUsable() {
  if (!pathIdsKnown && currentDirectoryPath[0] == S && currentDirectoryPath[1] == 0 &&
      currentDirectoryId == rootDirectoryId()) {
    // At the root, as a driver starts: the path is the root alone.
    pathIds.clear();
    pathIds.add(currentDirectoryId);
    pathIdsKnown = 1;
  }
  return pathIdsKnown && pathIds.getCount() > 0 &&
         pathIds[pathIds.getCount() - 1] == currentDirectoryId;
}

// Changes directory by opening the deepest directory already known and walking only the names that
// remain. handled tells the two kinds of false apart: when it is false nothing was tried and
// changeDirectory takes the general way; when it is true the change really failed and errorCode
// says why.
bool Driver::changeAlongKnownPath(const char* path, bool& handled) {
  handled = false;
  // A ".." would have to remove ids instead of adding them, so paths with dot components are left
  // to the general walk.
  if (hasDotComponent(path)) return false;
  const bool absolute = path[0] == S;
  const bool known = knownPathUsable();
  if (!absolute && !known) return false;
  handled = true;
  clearError();
  if (!(getCapabilities() & IO_CAP_READ)) {
    errorCode = EPERM;
    return false;
  }

  // How many directories of the current path the new one keeps (0: the walk starts at the
  // root, which is then recorded too), and where the names still to walk start.
  size_t keep = 0;
  size_t i = 0;
  if (!absolute) {
    keep = pathIds.getCount();
  } else if (known) {
    // Counts the leading components shared with the current path, the root being the first. From
    // "/a/b/c" to "/a/b/x", keep goes from 1 to 3, the walk starts in b at pathIds[2], and only x
    // is looked up.
    keep = 1;
    size_t c = 0, cStart = 0, cLength = 0;
    for (;;) {
      // The component is read through a copy of i, so that i still stands before the first name
      // that differs and the walk below begins with it. The comparison is byte for byte; a
      // difference in case only means that more is walked.
      size_t at = i, start = 0, length = 0;
      if (!nextComponent(path, at, start, length) ||
          !nextComponent(currentDirectoryPath, c, cStart, cLength) || length != cLength ||
          memcmp(path + start, currentDirectoryPath + cStart, length) != 0 ||
          keep >= pathIds.getCount())
        break;
      i = at;
      keep++;
    }
  }
  // An absolute path starts at the root as a walk from the root does.
  Repertoire_Driver* directory =
      openDirectoryById(absolute && keep <= 1 ? rootDirectoryId() : pathIds[keep - 1]);
  if (!directory) return false;
  BasicArray<u64> added;
  // With nothing kept, the id of the root has to be recorded as well, because the list always
  // begins with it.
  if (keep == 0) added.add(directory->getId());

  size_t start = 0, length = 0;
  bool more = nextComponent(path, i, start, length);
  while (more) {
    char* component = copyRange(path + start, length);
    // The next component is read ahead, after the current one has been copied, so that more
    // already tells whether this is the last name. When the new path is a prefix of the current
    // one, the loop does not run at all.
    more = nextComponent(path, i, start, length);
    IO_DirEntry* entry = directory->findEntry(component);
    free(component);
    u32 lookupError = errorCode;
    IO_Dir* asDir = directory;
    const bool closed = closeDirectoryObject(asDir);
    const u32 closeError = errorCode;
    errorCode = effectiveError(lookupError);
    u64 id = 0;
    directory = takeDirectoryId(entry, id, errorCode) ? openDirectoryById(id) : nullptr;
    if (!directory) return false;
    // Only the close of the directory holding the last name counts; a failed close higher up does
    // not stop the walk.
    if (!closed && !more) {
      // The directory that holds the last name could not be closed: as openDirectory does,
      // the change fails.
      u32 openError = lookupError;
      IO_Dir* resultDir = directory;
      closeDirectory(resultDir);
      errorCode = openError != IO_ERROR_NONE ? openError : closeError;
      return false;
    }
    added.add(directory->getId());
  }

  // The state changes only here, after the whole walk has succeeded. Any earlier return leaves the
  // current directory and its ids as they were.
  currentDirectoryId = directory->getId();
  IO_Dir* asDir = directory;
  closeDirectory(asDir);
  clearError();
  while (pathIds.getCount() > keep) pathIds.remove(pathIds.getCount() - 1);
  // The ids past the shared part have just been cut off, so adding the walked ones keeps one id
  // per component. In the example above, three are kept and that of x becomes the fourth.
  pathIds.addAll(added);
  pathIdsKnown = 1;
  return true;
}

// The id of the directory is settled first, by the known path or by openDirectory, and the text is
// rebuilt only after that has succeeded. A null path is refused by openDirectory with EINVAL, so
// the code below never sees one.
bool Driver::changeDirectory(const char* path) {
  bool handled = false;
  bool changed = path && changeAlongKnownPath(path, handled);
  if (!handled) {
    IO_Dir* directory = openDirectory(path);
    if (!directory) return false;
    currentDirectoryId = directory->getId();
    closeDirectory(directory);
    clearError();
    // Reached through "." or "..", or from a directory whose path ids are not known: the
    // ids of the new path are not known either.
    pathIdsKnown = 0;
    changed = true;
  }
  if (!changed) return false;

  // The new text: from nothing for an absolute path, else from the current one.
  size_t length = strlen(path);
  size_t base = path[0] == S ? 0 : strlen(currentDirectoryPath);
  // Two bytes are added for the separator that may be put before the first new component and for
  // the terminating zero.
  char* text = (char*)allocateMemory(base + length + 2);
  memcpy(text, currentDirectoryPath, base);
  // n is the length of the text built so far, without a trailing separator. The root is therefore
  // n = 0 until the end, and each component is added with its separator in front.
  size_t n = base;
  while (n > 0 && text[n - 1] == S) n--;
  size_t i = 0;
  while (i < length) {
    while (i < length && path[i] == S) i++;
    if (i >= length) break;
    size_t start = i;
    while (i < length && path[i] != S) i++;
    size_t componentLength = i - start;
    if (componentLength == 1 && path[start] == '.') continue;
    // From "/a/b", the path "../c" first cuts the text back to "/a" and then gives "/a/c". At the
    // root n is already 0, so ".." changes nothing.
    if (componentLength == 2 && path[start] == '.' && path[start + 1] == '.') {
      while (n > 0 && text[n - 1] != S) n--;
      if (n > 0) n--;  // the separator before the component goes too
      continue;
    }
    text[n++] = S;
    memcpy(text + n, path + start, componentLength);
    n += componentLength;
  }
  if (n == 0) text[n++] = S;
  text[n] = 0;
  // The old text may be freed only now, since its beginning was copied into the new one.
  free(currentDirectoryPath);
  currentDirectoryPath = text;
  return true;
}

// --- operations on names --------------------------------------------------------------------

Repertoire_Driver* Driver::openNamedParent(const char* path, u32 capability, u32 refusal,
                                           char** last, bool* trailing) {
  clearError();
  if (capability != 0 && !(getCapabilities() & capability)) {
    errorCode = writeRefusal(refusal);
    return nullptr;
  }
  return openParentDirectory(path, nullptr, last, trailing);
}

// Common end of those operations: passes their result on unless the close fails, which turns it
// into false. The error of the operation is put back afterwards, so a successful close does not
// hide why the operation failed.
bool Driver::closeParent(Repertoire_Driver* parent, bool result) {
  u32 first = errorCode;
  IO_Dir* asDir = parent;
  if (!closeDirectoryObject(asDir)) {
    errorCode = effectiveError(first);
    return false;
  }
  errorCode = first;
  return result;
}

IO_DirEntry* Driver::findEntryIn(Repertoire_Driver* parent, const char* last) {
  // An empty last means that the path named the directory just opened, so that directory is looked
  // up as ".".
  IO_DirEntry* entry = parent->findEntry(*last ? last : ".");
  if (!entry && errorCode == IO_ERROR_NONE) errorCode = ENOENT;
  return entry;
}

IO_File* Driver::openOrCreateFile(Repertoire_Driver* parent, const char* name, u32 openMode,
                                  u32 fileType, const char* shortName) {
  IO_DirEntry* entry = parent->findEntry(name);
  if (entry) {
    // An existing entry is opened in every mode, OPEN_MODE_CREATE included, but only when it is of
    // the type asked for.
    if (entry->type != fileType) {
      delete entry;
      errorCode = IO_ERROR_WRONG_TYPE;
      return nullptr;
    }
    IO_File* file = createFileObject(entry->id, entry->size, openMode, entry->getId(), fileType);
    delete entry;
    return file;
  }
  if (openMode != OPEN_MODE_CREATE) {
    // The lookup's own error is kept when it has one; ENOENT is for a name that is simply absent.
    if (errorCode == IO_ERROR_NONE) errorCode = ENOENT;
    return nullptr;
  }
  if (!(getCapabilities() & IO_CAP_CREATE)) {
    errorCode = writeRefusal(IO_ERROR_OPEN_MODE);
    return nullptr;
  }
  clearError();
  raiseUpdate();
  u64 entryId = 0;
  IO_File* file = parent->createFile(name, fileType, entryId, shortName);
  // The new file is entered among the opened files under the entry id that createFile filled in;
  // removeFile looks there before it removes a name.
  if (file) addOpenedFile(entryId, file);
  lowerUpdate();
  return file;
}

IO_File* Driver::openFile(const char* path, u32 openMode, u32 fileType, const char* streamName,
                          const char* shortName, const T_FileAttributes*) {
  clearError();
  u32 capabilities = getCapabilities();
  if (streamName && !(capabilities & IO_CAP_STREAMS)) {
    errorCode = IO_ERROR_NO_STREAM;
    return nullptr;
  }
  u32 needed = 0;
  switch (openMode) {
    case OPEN_MODE_READ:
      needed = IO_CAP_READ;
      break;
    case OPEN_MODE_MODIFY:
      needed = IO_CAP_MODIFY;
      break;
    case OPEN_MODE_APPEND:
    case OPEN_MODE_TRUNCATE:
      needed = IO_CAP_WRITE;
      break;
    case OPEN_MODE_CREATE:
      needed = IO_CAP_CREATE;
      break;
    default:
      break;
  }
  // An unknown mode leaves needed at 0 and is refused here, since no capability was chosen for it.
  if (needed == 0 || !(capabilities & needed)) {
    // Read and unknown modes report the plain error, while the modes that change something go
    // through writeRefusal. The comparison relies on their capability values being above
    // IO_CAP_READ.
    errorCode = needed > IO_CAP_READ ? writeRefusal(IO_ERROR_OPEN_MODE) : (u32)IO_ERROR_OPEN_MODE;
    return nullptr;
  }
  if (fileType == FILE_TYPE_DIRECTORY) {
    errorCode = EINVAL;
    return nullptr;
  }
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openParentDirectory(path, nullptr, &last, &trailing);
  if (!parent) return nullptr;
  IO_File* file = nullptr;
  // A trailing separator asks for a directory, and an empty last is the root or the starting
  // directory; neither can be opened as a file.
  if (trailing || !*last) {
    errorCode = EINVAL;
  } else {
    // Creating a file changes the volume, so it must be marked before the entry is made; if the
    // mark fails, no file is created.
    if (openMode != OPEN_MODE_CREATE || markDirty())
      file = openOrCreateFile(parent, last, openMode, fileType, shortName);
    if (file) {
      // Truncating needs the mark as well, before openStream is reached. Read, modify and append
      // go straight on without marking here.
      bool marked = (openMode != OPEN_MODE_TRUNCATE && openMode != OPEN_MODE_CREATE) || markDirty();
      if (!marked || !file->openStream(streamName)) {
        u32 first = errorCode;
        closeFile(file);
        errorCode = effectiveError(first);
        file = nullptr;
      }
    }
  }
  free(last);
  // closeParent comes first in the test so that the parent is closed even when no file was opened.
  // If that close fails, the file is closed too and the caller gets null with the error of the
  // parent.
  if (!closeParent(parent, true) && file) {
    u32 first = errorCode;
    closeFile(file);
    errorCode = first;
    file = nullptr;
  }
  return file;
}

IO_File* Driver::openRegularFile(const char* path, u32 openMode, const char* streamName,
                                 const char* shortName) {
  return openFile(path, openMode, FILE_TYPE_REGULAR, streamName, shortName, nullptr);
}

IO_File* Driver::openSymbolicLink(const char* path, u32 openMode, const char* streamName,
                                  const char* shortName) {
  return openFile(path, openMode, FILE_TYPE_SYMLINK, streamName, shortName, nullptr);
}

IO_File* Driver::openDeviceFile(const char* path, u32 openMode, u32 fileType,
                                const char* streamName, const char* shortName) {
  // The type is checked before anything is opened, so a wrong one fails with EINVAL without
  // touching the volume.
  if (fileType != FILE_TYPE_BLOCK_DEVICE && fileType != FILE_TYPE_CHAR_DEVICE) {
    errorCode = EINVAL;
    return nullptr;
  }
  return openFile(path, openMode, fileType, streamName, shortName, nullptr);
}

IO_File* Driver::openSpecialFile(const char* path, u32 openMode, u32 fileType,
                                 const char* streamName, const char* shortName) {
  if (fileType != FILE_TYPE_FIFO && fileType != FILE_TYPE_SOCKET) {
    errorCode = EINVAL;
    return nullptr;
  }
  return openFile(path, openMode, fileType, streamName, shortName, nullptr);
}

bool Driver::makeDirectory(const char* path, const char* shortName) {
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openNamedParent(path, IO_CAP_MAKE_DIRECTORY, ENOSYS, &last, &trailing);
  if (!parent) return false;
  bool ok = false;
  // An empty last names the root or the starting directory, which already exists. A trailing
  // separator is accepted: "a/b/" creates b.
  if (!*last) {
    errorCode = EINVAL;
  } else {
    raiseUpdate();
    // The volume carries the mark before the first change, as for every other change.
    ok = markDirty() && parent->createDir(last, shortName);
    lowerUpdate();
  }
  free(last);
  return closeParent(parent, ok);
}

bool Driver::removeFile(const char* path) {
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openNamedParent(path, IO_CAP_REMOVE, ENOSYS, &last, &trailing);
  if (!parent) return false;
  bool ok = false;
  // A trailing separator is refused even when the name exists, because it can only mean a
  // directory.
  if (trailing || !*last) {
    errorCode = EINVAL;
  } else if (IO_DirEntry* entry = findEntryIn(parent, last)) {
    if (entry->type == FILE_TYPE_DIRECTORY) {
      errorCode = EISDIR;
    } else if (findOpenedFile(entry->getId())) {
      errorCode = IO_ERROR_ALREADY_OPENED;
    } else {
      DriverUpdate update(this);
      // The mark comes first, and && keeps the entry in place when the volume cannot be marked.
      ok = markDirty() && parent->removeEntry(entry->getId());
    }
    delete entry;
  }
  free(last);
  return closeParent(parent, ok);
}

bool Driver::removeDirectory(const char* path) {
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openNamedParent(path, IO_CAP_REMOVE, ENOSYS, &last, &trailing);
  if (!parent) return false;
  bool ok = false;
  // "." and ".." would name the parent itself or a directory above it, and an empty last the root
  // or the starting directory.
  if (!*last || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) {
    errorCode = EINVAL;
  } else if (IO_DirEntry* entry = findEntryIn(parent, last)) {
    if (entry->type != FILE_TYPE_DIRECTORY) {
      errorCode = ENOTDIR;
    } else if (findOpenedDir(entry->id, false)) {
      errorCode = IO_ERROR_ALREADY_OPENED;
    } else if (entry->id == rootDirectoryId() || entry->id == currentDirectoryId ||
               entry->id == parent->getId()) {
      errorCode = EBUSY;
    } else {
      Repertoire_Driver* victim = openDirectoryById(entry->id);
      if (!victim) {
        errorCode = EINVAL;
      } else {
        // The error is saved before the close. isEmpty returning false with an error means that
        // the directory could not be read, and that error is reported instead of ENOTEMPTY.
        bool empty = victim->isEmpty();
        u32 emptyError = errorCode;
        IO_Dir* asDir = victim;
        bool closed = closeDirectory(asDir);
        if (!empty) {
          errorCode = emptyError != IO_ERROR_NONE ? emptyError : ENOTEMPTY;
        } else if (closed) {
          DriverUpdate update(this);
          ok = markDirty() && parent->removeEntry(entry->getId());
          // A directory of the current path can only go on a damaged volume; its ids are
          // then walked again by name.
          for (size_t i = 0; ok && i < pathIds.getCount(); i++)
            if (pathIds[i] == entry->id) pathIdsKnown = 0;
        }
      }
    }
    delete entry;
  }
  free(last);
  return closeParent(parent, ok);
}

bool Driver::setAttributes(const char* path, const T_FileAttributes& attributes) {
  clearError();
  if (!(getCapabilities() & IO_CAP_WRITE)) {
    errorCode = writeRefusal(IO_ERROR_OPEN_MODE);
    return false;
  }
  // The update covers the walk, the change and the close of the parent, so both exits below have
  // to lower it again.
  raiseUpdate();
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openParentDirectory(path, nullptr, &last, &trailing);
  if (!parent) {
    lowerUpdate();
    return false;
  }
  bool ok = false;
  IO_DirEntry* entry = findEntryIn(parent, last);
  if (entry) {
    if (trailing && entry->type != FILE_TYPE_DIRECTORY) {
      errorCode = ENOTDIR;
    } else {
      clearError();
      // As in findEntryIn, an empty last is turned into ".", so the attributes of the root can be
      // set through its path.
      ok = parent->setEntryAttributes(*last ? last : ".", attributes);
    }
    delete entry;
  }
  free(last);
  ok = closeParent(parent, ok);
  lowerUpdate();
  return ok;
}

T_FileAttributes* Driver::getAttributes(const char* path) {
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openNamedParent(path, 0, 0, &last, &trailing);
  if (!parent) return nullptr;
  T_FileAttributes* result = nullptr;
  IO_DirEntry* entry = findEntryIn(parent, last);
  if (entry) {
    if (trailing && entry->type != FILE_TYPE_DIRECTORY)
      errorCode = ENOTDIR;
    else
      result = new T_FileAttributes(entry->attributes);
    delete entry;
  }
  free(last);
  if (!closeParent(parent, true)) {
    delete result;
    result = nullptr;
  }
  return result;
}

bool Driver::getFileType(const char* path, u32& fileType) {
  fileType = FILE_TYPE_UNKNOWN;
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openNamedParent(path, 0, 0, &last, &trailing);
  if (!parent) return false;
  bool ok = false;
  // The directory is already open, so its type is known without a lookup.
  if (!*last) {
    fileType = FILE_TYPE_DIRECTORY;
    ok = true;
  } else if (IO_DirEntry* entry = findEntryIn(parent, last)) {
    if (trailing && entry->type != FILE_TYPE_DIRECTORY) {
      errorCode = ENOTDIR;
    } else {
      fileType = entry->type;
      ok = true;
    }
    delete entry;
  }
  free(last);
  // If the close fails the result is false although fileType may already be set, so callers must
  // test the result first.
  return closeParent(parent, ok);
}

bool Driver::checkAccess(const char* path, u32 accessBits) {
  clearError();
  // Execution is refused before the path is looked at, so EACCES comes back even for a name that
  // does not exist.
  if (accessBits & ACCESS_EXECUTE) {
    errorCode = EACCES;
    return false;
  }
  if ((accessBits & ACCESS_WRITE) && !(getCapabilities() & IO_CAP_WRITE)) {
    errorCode = EACCES;
    return false;
  }
  char* last = nullptr;
  bool trailing = false;
  Repertoire_Driver* parent = openParentDirectory(path, nullptr, &last, &trailing);
  if (!parent) return false;
  bool ok = false;
  // For the root or the starting directory the checks made above are enough; its mode bits are not
  // looked at.
  if (!*last) {
    ok = true;
  } else if (IO_DirEntry* entry = findEntryIn(parent, last)) {
    if (((accessBits & ACCESS_DIRECTORY) || trailing) &&
               entry->type != FILE_TYPE_DIRECTORY) {
      errorCode = ENOTDIR;
    } else if ((accessBits & ACCESS_WRITE) && !(entry->attributes.mode & 0200)) {
      errorCode = EACCES;
    } else {
      ok = true;
    }
    delete entry;
  }
  free(last);
  return closeParent(parent, ok);
}
