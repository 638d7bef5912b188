// The copy engine. Into a driver: one host file at a time. Out of a driver: a selection of
// one directory, directories with their tree, level by level (a directory's files first,
// then its sub-directories in listing order). The walk keeps its levels on the heap, so the
// depth of a tree is bounded by memory, not by the stack; every directory on the current
// branch is remembered by id, so a tree that leads back into itself is refused.
#include "views/copyengine.h"

#include <errno.h>
#include <string.h>

#include "interfaces/options_interfaces.h"
#include "interfaces/userinterface.h"
#include "foundation/language.h"
#include "foundation/memory.h"
#include "foundation/mempool.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "platform/deviceio.h"
#include "support/driver.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "support/shortnames.h"
#include "support/support_bloc.h"
#include "views/copyengine_shared.h"

using namespace copyengine;

namespace {

// The number of %s slots decides who may format a text: plainMessage supplies a single argument,
// so it gets the one-slot texts, while the two-slot texts go to stepCheck, errorMessage,
// formatError or formatErrorMessage. A text moved from one group to the other needs its slots
// changed with it.
const char* const kAskProtected =
    "File or directory%s\nalready exists and is read-only, system or hidden.\nDo you want to "
    "overwrite it ?%s";
const char* const kAskOrdinary = "File or directory%s\nalready exists. Do you want to overwrite it ?%s";
const char* const kRecursive = "Directory is already being treated (recursive link): %s.";
const char* const kOpenError = "Error opening/creating file%s:%s.";
const char* const kModeError = "Error modifying mode of file%s:%s.";
const char* const kEnterError = "Unable to enter directory%s:%s.";
const char* const kNoDirectory = "Directory %s does not exist and cannot be created.";
const char* const kCannotCreate = "File %s does not exist and driver is not able to create it.";
const char* const kNoFreeSize = "There is not enough free size to copy%s.%s";
const char* const kNoCurrent = "Unable to get name of current directory.";
const char* const kNotManaged = "File %s has a not managed type.";
const char* const kOnlyExisting =
    "File %s does not exist and driver is not able to create it: this kind of volume only "
    "overwrites existing files.";
const char* const kNotUtf8 =
    "Cannot copy %s: its name is not UTF-8 text, so it has no form in the destination's "
    "UTF-16 names.";
const char* const kNoUtf8Form =
    "Cannot copy %s: its name holds half of a UTF-16 surrogate pair, so it has no UTF-8 form.";

// A sub-directory waiting to be entered. The record owns both strings, which freeRecord releases;
// shortName may be null when the source gives no alias. The id is what the directory is opened by
// and what the loop check compares, so no path has to be resolved again.
struct T_DirectoryToCopy {
  u64 id;
  char* name;
  char* shortName;
  T_FileAttributes attributes;
};

typedef BasicArray<T_DirectoryToCopy> DirectoryQueue;

// The pointers are reset after the release, so freeing the same record twice does no harm.
void freeRecord(T_DirectoryToCopy& record) {
  free(record.name);
  free(record.shortName);
  record.name = record.shortName = nullptr;
}

// Records before first were already freed by the walk as it took them. With 5 records and first =
// 2, records 2, 3 and 4 are freed here, then the queue is emptied.
void freeQueueFrom(DirectoryQueue& queue, size_t first) {
  for (size_t i = first; i < queue.getCount(); i++) freeRecord(queue[i]);
  queue.clear();
}

// What one run shares between its functions: copySetOptions fills it, copyEnd releases it. Options
// can gain bits during the run, when the user accepts a warning, so that the same question is not
// put twice.
struct CopyState {
  IO_Driver* driver = nullptr;
  bool cancelled = false;
  bool overwriteAll = false, skipAll = false;
  bool overwriteAllProtected = false, skipAllProtected = false;
  bool appendMode = false;
  u32 options = 0;
  AlignedBuffer* buffer = nullptr;
  u32 bufferSize = 0;
  // Ids of the directories on the current branch. The destination stack is used when source and
  // destination belong to the same driver, since ids of two different drivers say nothing about
  // each other; it stays empty otherwise, and enterDirectory relies on that.
  BasicArray<u64> sourceStack;
  BasicArray<u64> destinationStack;
  // The first two paths are built for labels in messages and progress. destinationDirectory is a
  // working path: leaveDirectory changes back to it, so it must follow the current directory of
  // the path layer at each step.
  PathText sourcePath;
  PathText destinationPath;
  PathText destinationDirectory;
  // In append mode, the first target name of the run. Later files get this same name, so their
  // bytes end up one after another in a single file. It is freed in copyEnd.
  char* rememberedTarget = nullptr;
  // Capabilities of the destination of a copy out of a driver.
  u32 destinationCaps = 0;
  // The source names characters in UTF-16 and the destination takes bytes.
  bool unicodeToBytes = false;
  // The source's names are bytes of UTF-8 text and the destination names characters in
  // UTF-16.
  bool bytesToUnicode = false;
};

// There is one state for the whole program, so a second copy must not start before copyEnd has
// closed the first.
CopyState cs;

// Returns heap text. A null name is printed as empty, because a null argument for %s is undefined.
char* plainMessage(const char* format, const char* name) {
  return formatHeapText(format, name ? name : "");
}

// Callers hand over heap text here and do not free or use it afterwards.
void report(char* text) { reportError(text); }

// Without an options interface the free size is checked.
bool verifyFreeSize() {
  OptionsIowrap* options = getOptionsIowrap();
  return options == nullptr || options->getVerifyFreeSize();
}

// Starts a run and must be paired with copyEnd. The order of the tests sets the priority of the
// flags: skipping existing files overrides overwriting them, and skipping protected files
// overrides both for those files. COPY_OVERWRITE_ALL with COPY_SKIP_PROTECTED gives overwriteAll =
// true and overwriteAllProtected = false: ordinary files are replaced without a question and
// protected ones are left.
void copySetOptions(IO_Driver* driver, u32 options) {
  cs.driver = driver;
  cs.cancelled = false;
  cs.options = options;
  cs.overwriteAll = cs.skipAll = cs.overwriteAllProtected = cs.skipAllProtected = false;
  if (options & COPY_OVERWRITE_ALL) cs.overwriteAll = cs.overwriteAllProtected = true;
  if (options & COPY_SKIP_EXISTING) {
    cs.skipAll = cs.skipAllProtected = true;
    cs.overwriteAll = cs.overwriteAllProtected = false;
  }
  if (options & COPY_SKIP_PROTECTED) {
    cs.overwriteAllProtected = false;
    cs.skipAllProtected = true;
  }
  cs.appendMode = (options & COPY_APPEND) != 0;
  cs.unicodeToBytes = false;
  cs.bytesToUnicode = false;
  if (userInterface) userInterface->openTransferProgress(true);
  // Whatever copyBufferSize answers, the buffer holds at least 32768 bytes, aligned for sector
  // access. The same buffer serves all the files of the run.
  cs.bufferSize = copyBufferSize(32768, 8);
  if (cs.bufferSize < 32768) cs.bufferSize = 32768;
  cs.buffer = new AlignedBuffer(cs.bufferSize, sectorBufferAlignment());
}

// The progress display is told whether the run was cancelled, so cs.cancelled must still hold its
// final value here; it is reset by the next copySetOptions. Once the driver is null, sourceDriver
// has nothing to give until another run begins.
void copyEnd() {
  delete cs.buffer;
  cs.buffer = nullptr;
  if (userInterface) userInterface->closeTransferProgress(cs.cancelled);
  cs.driver = nullptr;
  free(cs.rememberedTarget);
  cs.rememberedTarget = nullptr;
  cs.sourceStack.clear();
  cs.destinationStack.clear();
}

// One of the three DOS bits is enough. Unreadable attributes (null) count as not protected, so the
// caller must test write access separately.
bool isProtectedAttributes(const T_FileAttributes* attributes) {
  if (attributes == nullptr) return false;
  bool readOnly = false, hidden = false, system = false;
  attributes->getDos(&readOnly, &hidden, &system, nullptr);
  return readOnly || hidden || system;
}

// Copies every stream of the source into the target, then closes the target (through its
// driver, or through the path layer for a target of the path layer).
bool copyFileContent(IO_File* source, const char* sourceLabel, IO_File* target,
                     const char* targetLabel, u32 mode, bool targetOfLayer) {
  IO_Driver* sourceDriver = source->getDriver();
  IO_Driver* targetDriver = target->getDriver();
  // A failed stream makes the result false but does not stop the loop: the following streams are
  // still tried. Cancelling does stop it.
  bool allGood = true;
  u64 streams = source->getStreamCount();
  bool sourceUnicode = sourceDriver->hasUnicodeNames();
  bool targetUnicode = targetDriver->hasUnicodeNames();
  if (userInterface)
    userInterface->setTransferNames(sourceLabel, targetLabel, sourceUnicode, targetUnicode);
  for (u64 i = 0; i < streams && !cs.cancelled; i++) {
    // A null stream name can be an unnamed stream or a failure, and the error code alone tells
    // them apart. It is cleared first so that an older error is not taken for this one.
    sourceDriver->clearError();
    char* streamName = source->getStreamName(i);
    char* sLabel = nullptr;
    char* tLabel = nullptr;
    bool failed = false;
    if (streamName != nullptr) {
      // A named stream is shown with its file: stream "info" of "a.txt" reads "a.txt{info}".
      sLabel = formatHeapText("%s{%s}", sourceLabel, streamName);
      tLabel = formatHeapText("%s{%s}", targetLabel, streamName);
      if (userInterface)
        userInterface->setTransferNames(sLabel, tLabel, sourceUnicode, targetUnicode);
    } else if (sourceDriver->getError() != 0) {
      report(sourceDriver->errorMessage("Error changing stream to use of file%s:%s.", sourceLabel,
                                        false, 0));
      failed = true;
    }
    const char* sl = sLabel ? sLabel : sourceLabel;
    const char* tl = tLabel ? tLabel : targetLabel;
    if (!failed && !source->openStream(streamName)) {
      report(sourceDriver->errorMessage("Error changing stream to use of file%s:%s.", sl, false, 0));
      failed = true;
    }
    if (!failed && !target->openStream(streamName)) {
      report(targetDriver->errorMessage("Error changing stream to use of file%s:%s.", tl, false, 0));
      failed = true;
    }
    u64 size = failed ? 0 : source->getSize();
    // Modifying rewrites bytes in place and cannot change the length, so a target of another size
    // is refused before its first byte is touched.
    if (!failed && mode == OPEN_MODE_MODIFY && target->getSize() != size) {
      report(plainMessage("Cannot copy %s: not same file size.", sl));
      failed = true;
    }
    if (!failed) {
      if (userInterface) userInterface->setFileProgressSize(size);
      u64 total = 0;
      // A read shorter than the buffer ends the stream. With a 32768-byte buffer, 70000 bytes come
      // as 32768, 32768 and 4464; 65536 bytes come as two full reads and then one of 0, which ends
      // the loop without a write.
      for (;;) {
        size_t got = source->read(cs.buffer->aligned, cs.bufferSize);
        if (got > 0) {
          size_t written = mode == OPEN_MODE_MODIFY ? target->modify(cs.buffer->aligned, got)
                                                    : target->write(cs.buffer->aligned, got);
          // A short write is a failure, yet the bytes that did get through are still added to the
          // total, so that the message about an incomplete file gives the right count.
          if (written != got) {
            report(targetDriver->errorMessage("Error on writing file%s:%s.", tl, false, 0));
            failed = true;
          }
          total += written;
          if (userInterface) userInterface->setFileProgressPosition(total);
        }
        // The user is heard once per block, so cancelling takes effect between two blocks and
        // never in the middle of one.
        confirmCancel(&cs.cancelled);
        if (got < cs.bufferSize || cs.cancelled || failed) break;
      }
      // A short read looks just like the end of the stream, so the total is compared with the size
      // taken before the loop. This is skipped when a write failure or a cancel already explains
      // the difference.
      if (!cs.cancelled && !failed && total != size) {
        report(sourceDriver->errorMessage("Error on reading file%s:%s.", sl, false, 0));
        failed = true;
      }
      // A target cut short keeps what was copied, and says how much that is.
      if (total < size && (failed || cs.cancelled)) {
        report(formatHeapText("File %s is incomplete: " PRINT_U64 " of " PRINT_U64
                              " bytes copied.",
                              tl, total, size));
        failed = true;
      }
    }
    if (failed) allGood = false;
    free(streamName);
    free(sLabel);
    free(tLabel);
  }
  // The target is closed on every path, even after a failure, so the caller must not touch it
  // again; the source stays open and remains the caller's to close. A failed close makes the whole
  // copy fail, and fileDone is sent only when both the streams and the close went well.
  bool closed = targetOfLayer ? IO_Wrapper::close(target) : targetDriver->closeFile(target);
  if (!closed) {
    if (targetOfLayer)
      report(IO_Wrapper::formatError("Error on closing file%s:%s.", targetLabel, false, 0));
    else
      report(targetDriver->errorMessage("Error on closing file%s:%s.", targetLabel, false, 0));
    return false;
  }
  if (allGood && userInterface) userInterface->fileDone();
  return allGood;
}

// ---------------------------------------------------------------- into a driver

// The host file is the very file the target names: the driver would empty its own source.
bool isOwnTarget(const char* sourcePath, IO_Driver* driver, const char* target) {
  const char* inside = nullptr;
  // The source path is resolved to the driver that serves it and the path inside that driver.
  // Another driver means another file. On the same driver both full paths are compared, ignoring
  // case when the volume does, so "DIR/A" and "dir/a" then count as one file.
  IO_Driver* sourceDriver = IO_Wrapper::resolvePath(sourcePath, &inside);
  if (sourceDriver != driver || inside == nullptr) return false;
  char* a = driver->fullPath(inside);
  char* b = driver->fullPath(target);
  bool same = a && b &&
              compareNames(a, b, (driver->getCapabilities() & IO_CAP_CASE_INSENSITIVE) != 0);
  free(a);
  free(b);
  return same;
}

// Copies one file of the path layer to cs.driver. The target is, in this order, the remembered
// append target, the source's name inside destinationPath when that is a directory, or
// destinationPath itself as the file's name. Once target is allocated, every exit goes through
// done, which releases what was acquired; the earlier returns free their own strings.
bool copyEntry(const char* sourcePath, const char* destinationPath) {
  IO_Driver* driver = cs.driver;
  char* name = nullptr;
  char* directoryPart = IO_Wrapper::splitLastComponent(sourcePath, &name, nullptr);
  if (name == nullptr || name[0] == 0) {
    report(plainMessage("A file with no file name after directory name cannot be copied: %s.",
                        sourcePath));
    free(name);
    free(directoryPart);
    return false;
  }
  bool intoDirectory = false;
  char* target;
  if (cs.rememberedTarget) {
    target = checkedStrdup(cs.rememberedTarget);
  } else if (driver->checkAccess(destinationPath, ACCESS_DIRECTORY)) {
    // A name keeps its characters between bytes of UTF-8 text (a Linux host, ext2) and
    // 16-bit units (FAT, NTFS, a Windows host); a host name of UTF-8 bytes keeps its
    // characters on a volume of 16-bit names.
    char* converted = nullptr;
    bool targetUnicode = driver->hasUnicodeNames();
    bool sourceUnicode = IO_Wrapper::hasUnicodeNames(sourcePath);
    if (targetUnicode && !sourceUnicode) {
      converted = utf8NameAsUnicode(name);
    } else if (!targetUnicode && sourceUnicode) {
      // Units that are no text never become bytes that are none: the name is refused.
      if (!unicodeNameHasUtf8Form(name)) {
        report(plainMessage(kNoUtf8Form, sourcePath));
        free(name);
        free(directoryPart);
        return false;
      }
      converted = unicodeNameAsUtf8(name);
    }
    target = joinPath(destinationPath, converted ? converted : name, false);
    free(converted);
    intoDirectory = true;
  } else {
    target = checkedStrdup(destinationPath);
  }
  // The first target of an append run is kept for the files that follow.
  if (cs.appendMode && cs.rememberedTarget == nullptr) cs.rememberedTarget = checkedStrdup(target);

  // These are declared ahead of the first goto because C++ forbids a jump to done over an
  // initialised variable of the same scope. Later locals sit in braces of their own for the same
  // reason.
  bool result = false;
  IO_Dir* directory = nullptr;
  IO_DirEntry* entry = nullptr;
  IO_File* source = nullptr;
  char* alias = nullptr;
  u32 caps = driver->getCapabilities();
  u32 mode;
  // A bare file name has no directory part and is looked up in the current directory.
  const char* directoryName = directoryPart && directoryPart[0] ? directoryPart : ".";
  directory = IO_Wrapper::openDirectory(directoryName);
  if (directory == nullptr) {
    report(plainMessage(kNoDirectory, directoryName));
    goto done;
  }
  // The listing entry supplies the type the files are opened with and the attributes set on the
  // target at the end.
  entry = directory->findEntry(name);
  if (entry == nullptr) {
    report(plainMessage(kCannotCreate, sourcePath));
    goto done;
  }
  // The alias goes with the source's own name. When destinationPath names the file, the name is a
  // new one and the alias is not passed on.
  if (intoDirectory) alias = directory->getShortName(entry);
  if (isOwnTarget(sourcePath, driver, target)) {
    report(plainMessage(kRecursive, sourcePath));
    goto done;
  }
  source = IO_Wrapper::openFileEx(sourcePath, OPEN_MODE_READ, entry->type, nullptr, nullptr, nullptr);
  if (source == nullptr) {
    report(IO_Wrapper::formatError(kOpenError, sourcePath, false, 0));
    goto done;
  }
  // The strongest ability of the volume decides: create the file, else empty and refill one that
  // exists, else rewrite its bytes in place, in which case copyFileContent insists on equal sizes.
  mode = (caps & IO_CAP_CREATE) ? OPEN_MODE_CREATE
         : (caps & IO_CAP_WRITE) ? OPEN_MODE_TRUNCATE
                                 : OPEN_MODE_MODIFY;
  {
    u64 existingSize = 0;
    bool exists = driver->checkAccess(target, 0);
    if (!exists && !(caps & IO_CAP_CREATE)) {
      // The volume only rewrites files that are there: a new name would fail to open as a
      // missing file, which reads as a missing source.
      report(plainMessage(kOnlyExisting, target));
      goto done;
    }
    if (exists) {
      // Appending destroys nothing, so there is no overwrite question.
      if (cs.appendMode) {
        mode = OPEN_MODE_APPEND;
      } else {
        bool isProtected = !driver->checkAccess(target, ACCESS_WRITE);
        if (!stepCheck(kAskProtected, kAskOrdinary, target, isProtected, &cs.overwriteAll,
                       &cs.skipAll, &cs.overwriteAllProtected, &cs.skipAllProtected,
                       &cs.cancelled))
          goto done;
      }
      // The size of what is there, read before anything may empty it.
      IO_File* probe = driver->openFile(target, OPEN_MODE_READ, entry->type, nullptr, nullptr, nullptr);
      // A probe that fails is no error: the existing size stays 0, and clearError keeps the
      // failure out of later messages. When appending, the old bytes stay, so they are not counted
      // as space to be gained.
      if (probe) {
        if (!cs.appendMode) existingSize = probe->getTotalStreamSize();
        driver->closeFile(probe);
      }
      driver->clearError();
    }
    if (verifyFreeSize()) {
      // Overwriting gives back the room of the old file. With 10 MB free, 5 MB in the old file and
      // 12 MB to copy, 15 >= 12 lets the copy go on; appended to the same file, only the 10 MB
      // count and it is refused.
      u64 available = driver->getFreeSpace(target) + existingSize;
      if (available < source->getTotalStreamSize()) {
        report(formatErrorMessage(kNoFreeSize, nullptr, sourcePath, false, 0));
        goto done;
      }
    }
  }
  {
    IO_File* out = driver->openFile(target, mode, entry->type, nullptr, alias, nullptr);
    if (out == nullptr) {
      report(driver->errorMessage(kOpenError, target, false, 0));
      goto done;
    }
    result = copyFileContent(source, sourcePath, out, target, mode, false);
  }
  // A copy that failed is reported by its first failure alone.
  if (result && !cs.cancelled && (caps & IO_CAP_WRITE) && entry->type != FILE_TYPE_SYMLINK) {
    if (!driver->setAttributes(target, entry->attributes)) {
      report(driver->errorMessage(kModeError, target, false, 0));
      result = false;
    }
  }

done:
  // Reached on success and failure alike, so source, directory and entry may still be null here. A
  // source that fails to close turns a good result into a failure.
  if (source && !IO_Wrapper::close(source)) {
    report(IO_Wrapper::formatError("Error on closing file%s:%s.", sourcePath, false, 0));
    result = false;
  }
  // The cancelled flag is passed by address and may be set here, which is why the return tests it
  // after this call.
  closeLayerDirectory(directory, directoryName, &cs.cancelled);
  delete entry;
  free(alias);
  free(target);
  free(name);
  free(directoryPart);
  return result && !cs.cancelled;
}

// ---------------------------------------------------------------- out of a driver

// The name the entry gets in the current destination directory; null when there is none.
char* makeShortNameOf(const char* wanted, const char* alias, bool isNewName);

// A name of the source in the form the destination writes. Out of 16-bit units into bytes:
// UTF-8 on a UTF-8 host, else the character codes up to 255 as single bytes (a name with
// others is refused there); the warning comes with the first name that is not plain ASCII,
// and only on a host that does not take UTF-8. Out of bytes (ext2) into 16-bit units (FAT,
// NTFS, a Windows host): the characters of the UTF-8 text. Null when the name has no such
// form (reported) or when the user refuses (the run is then cancelled).
char* destinationFormOf(const char* name) {
  if (cs.bytesToUnicode) {
    // UTF-8 text becomes its characters; bytes that are no UTF-8 would become other
    // characters, a name the source does not have: the entry is refused.
    char* units = utf8NameAsUnicode(name);
    if (units != nullptr) return units;
    // A failed conversion is no refusal while the name is plain ASCII: its characters are the same
    // in both forms and it is taken as it stands.
    if (nameIsAscii(name)) return checkedStrdup(name);
    char* label = joinPath(cs.sourcePath.get(), name, false);
    report(plainMessage(kNotUtf8, label));
    free(label);
    return nullptr;
  }
  char* utf8 = unicodeNameAsUtf8(name);
  // When the source is not in 16-bit units, or the destination takes them too, no conversion is
  // wanted and the caller gets a copy of the name unchanged. free accepts the null of a conversion
  // that gave nothing.
  if (utf8 == nullptr || !cs.unicodeToBytes) {
    free(utf8);
    return checkedStrdup(name);
  }
  if (getUtf8()) {
    if (unicodeNameHasUtf8Form(name)) return utf8;
    free(utf8);
    char* label = joinPath(cs.sourcePath.get(), name, false);
    report(plainMessage(kNoUtf8Form, label));
    free(label);
    return nullptr;
  }
  free(utf8);
  // Asked at most once per accepted run, since the answer is stored in the options. With no user
  // interface, or with COPY_FAIL_ON_UNICODE_WARNING, the answer is a refusal without a question,
  // and a refusal ends the whole run, not just this file.
  if (!(cs.options & COPY_UNICODE_ACCEPTED)) {
    if ((cs.options & COPY_FAIL_ON_UNICODE_WARNING) || !userInterface ||
        !userInterface->askQuestion(
            "!!!!! Warning !!!!!",
            "Source driver uses UTF16 names (Unicode characters)\nwhen destination driver does "
            "not use them.\nAccented letters up to code 255 are written as single bytes "
            "(Latin-1);\nfiles with names using other characters will not be copied.\nDo you "
            "confirm you want to copy files?\n\nNote: in UTF-8 mode names are written in "
            "UTF-8; if destination drive\nis a FAT32 drive, you can use mount option to be "
            "able to copy these files.",
            nullptr, false)) {
      cs.cancelled = true;
      return nullptr;
    }
    cs.options |= COPY_UNICODE_ACCEPTED;
  }
  return checkedStrdup(name);
}

// Gives the heap name to open in the current destination directory, to be freed by the caller, or
// null when the entry must be left out. In append mode the remembered name comes before anything
// else, so later files are neither converted nor shortened.
char* makeShortName(const char* name, const char* alias, const char* newName) {
  if (cs.rememberedTarget) return checkedStrdup(cs.rememberedTarget);
  // A new name comes from the user, in the destination's own form already. The source's
  // own name given back unchanged is the name the chooser proposed when it had no form in
  // 16-bit units: it is taken as the source's name, which is then refused.
  if (newName && cs.bytesToUnicode && strcmp(newName, name) == 0) newName = nullptr;
  // Past the next test, exactly one of converted and newName is set, and that is the name
  // makeShortNameOf works on.
  char* converted = newName ? nullptr : destinationFormOf(name);
  if (newName == nullptr && converted == nullptr) return nullptr;
  char* result = makeShortNameOf(converted ? converted : newName, alias, newName != nullptr);
  free(converted);
  return result;
}

// Tries the cheapest name first: the wanted one if the destination has long names or it is already
// a valid short name, then the source's alias, then a generated one. The alias belongs to the
// source's name, so it is not used for a new name given by the user. "." is the destination,
// because the walk has already changed into it.
char* makeShortNameOf(const char* wanted, const char* alias, bool isNewName) {
  char* result = nullptr;
  if (IO_Wrapper::hasLongNames(".") || isValidShortName(wanted, true)) {
    result = checkedStrdup(wanted);
  } else if (!isNewName && alias != nullptr) {
    result = checkedStrdup(alias);
  } else {
    IO_Dir* here = IO_Wrapper::openDirectory(".");
    if (here == nullptr) {
      report(IO_Wrapper::formatError(kEnterError, cs.destinationDirectory.get(), false, 0));
      return nullptr;
    }
    // Room for an 8.3 name: 8 + 1 for the dot + 3 + 1 for the final zero = 13.
    char generated[13];
    if (generateShortName(wanted, generated, here)) {
      result = checkedStrdup(generated);
    } else {
      report(formatHeapText("Cannot generate a short name for %s in directory %s.", wanted,
                            cs.destinationDirectory.get()));
    }
    closeLayerDirectory(here, cs.destinationDirectory.get(), &cs.cancelled);
    // Closing the directory may have cancelled the run; the name is then dropped so that the
    // caller does not go on to create the file.
    if (cs.cancelled) {
      free(result);
      result = nullptr;
    }
  }
  if (result && cs.appendMode) cs.rememberedTarget = checkedStrdup(result);
  return result;
}

// The cast holds for runs started with a Driver, as copyNamedEntry and copySelectionWithOptions
// do. copyOneFile may pass another kind of IO_Driver, so nothing under copyEntry may call this.
Driver* sourceDriver() { return static_cast<Driver*>(cs.driver); }

// Copies one file of the source driver into the current directory of the path layer, which the
// caller must have set to the destination. Files are opened by the bare name in target, while
// sourceLabel and targetLabel serve messages. Once the source is open, every exit goes through
// done to close it.
bool copyFileIntoDirectory(const IO_DirEntry* entry, u32 type, const char* alias,
                           const char* newName) {
  Driver* driver = sourceDriver();
  char* sourceLabel = joinPath(cs.sourcePath.get(), entry->name, false);
  IO_File* source = driver->createFileObject(entry->id, entry->size, OPEN_MODE_READ,
                                             entry->getId(), type);
  if (source == nullptr) {
    report(driver->errorMessage(kOpenError, sourceLabel, false, 0));
    free(sourceLabel);
    return false;
  }
  bool result = false;
  char* targetLabel = nullptr;
  T_FileAttributes* kept = nullptr;
  bool attributesChanged = false;
  u32 mode = OPEN_MODE_CREATE;
  bool isProtected = false;
  u64 existingSize = 0;
  char* target = makeShortName(entry->name, alias, newName);
  if (target == nullptr) goto done;
  targetLabel = joinPath(cs.destinationPath.get(), target, false);
  {
    // The target is probed without following a link: a link, a directory or anything else
    // of another type where a file should go is an error, never a way out of the folder.
    IO_File* probe = IO_Wrapper::openFileEx(target, OPEN_MODE_READ, type, nullptr, nullptr, nullptr);
    // Something of the expected type is already there. The probe is closed before the target is
    // opened for writing.
    if (probe != nullptr) {
      if (!cs.appendMode) existingSize = probe->getTotalStreamSize();
      IO_Wrapper::close(probe);
      Support_Bloc* support = driver->getSupport();
      // When the support cannot be written, it is asked about the full host path of the target. A
      // non-null answer stops the copy before the target is opened for writing. The path starts
      // from destinationDirectory, the real directory, and not from the label path.
      if (support && !support->isWritable()) {
        char* full = joinPath(cs.destinationDirectory.get(), target, false);
        char* onSupport = support->checkCreateFile(full);
        free(full);
        if (onSupport) {
          free(onSupport);
          report(formatErrorMessage(kOpenError, "file is already opened", targetLabel, false, 0));
          goto done;
        }
      }
      mode = cs.appendMode                          ? OPEN_MODE_APPEND
             : (cs.destinationCaps & IO_CAP_CREATE) ? OPEN_MODE_CREATE
             : (cs.destinationCaps & IO_CAP_WRITE)  ? OPEN_MODE_TRUNCATE
                                                    : OPEN_MODE_MODIFY;
      // The attributes are kept only for a protected target, to be restored if it cannot be
      // opened. kept can still be null when write access is refused and the attributes cannot be
      // read, hence the second test before it is used.
      T_FileAttributes* attributes = IO_Wrapper::getAttributes(target);
      isProtected = !IO_Wrapper::checkAccess(target, ACCESS_WRITE) || isProtectedAttributes(attributes);
      if (isProtected)
        kept = attributes;
      else
        delete attributes;
      if (!cs.appendMode &&
          !stepCheck(kAskProtected, kAskOrdinary, targetLabel, isProtected, &cs.overwriteAll,
                     &cs.skipAll, &cs.overwriteAllProtected, &cs.skipAllProtected, &cs.cancelled))
        goto done;
    } else if (IO_Wrapper::lastErrorCode() == ENOENT) {
      if (!(cs.destinationCaps & IO_CAP_CREATE)) {
        report(plainMessage(kCannotCreate, targetLabel));
        goto done;
      }
      mode = OPEN_MODE_CREATE;
    } else {
      report(IO_Wrapper::formatError(kOpenError, targetLabel, false, 0));
      goto done;
    }
  }
  if (verifyFreeSize()) {
    u64 available = IO_Wrapper::getFreeSpace(".") + existingSize;
    // One cluster is added as a margin. A source of 10000 bytes on 4096-byte clusters needs 14096:
    // with an old file of 8000 bytes to overwrite, 6096 free bytes are just enough.
    u64 needed = source->getTotalStreamSize() + IO_Wrapper::getClusterSize(".");
    if (available < needed) {
      report(formatErrorMessage(kNoFreeSize, nullptr, sourceLabel, false, 0));
      goto done;
    }
  }
  // Read-only, hidden and system are cleared before the target is opened for writing; the archive
  // bit and the other attributes are carried over.
  if (isProtected && kept && (cs.destinationCaps & IO_CAP_WRITE)) {
    bool archive = false;
    kept->getDos(nullptr, nullptr, nullptr, &archive);
    T_FileAttributes cleared;
    cleared.copy(*kept);
    cleared.updateDos(false, false, false, archive);
    if (!IO_Wrapper::setAttributes(target, cleared)) {
      report(IO_Wrapper::formatError(kModeError, targetLabel, false, 0));
      goto done;
    }
    attributesChanged = true;
  }
  {
    IO_File* out = IO_Wrapper::openFileEx(target, mode, type, nullptr, newName ? nullptr : alias, nullptr);
    if (out == nullptr) {
      report(IO_Wrapper::formatError(kOpenError, targetLabel, false, 0));
      // The target could not be opened, so it gets back the attributes it had.
      if (attributesChanged) IO_Wrapper::setAttributes(target, *kept);
      goto done;
    }
    result = copyFileContent(source, sourceLabel, out, targetLabel, mode, true);
  }
  // The target was closed by copyFileContent, so its attributes are set by name. Symbolic links
  // are left out.
  if (!cs.cancelled && (cs.destinationCaps & IO_CAP_WRITE) && type != FILE_TYPE_SYMLINK) {
    if (!IO_Wrapper::setAttributes(target, entry->attributes)) {
      report(IO_Wrapper::formatError(kModeError, targetLabel, false, 0));
      result = false;
    }
  }

done:
  if (!driver->closeFile(source)) {
    report(driver->errorMessage("Error on closing file%s:%s.", sourceLabel, false, 0));
    result = false;
  }
  delete kept;
  free(target);
  free(targetLabel);
  free(sourceLabel);
  return result;
}

// What a listed entry becomes: a queued directory, a copied file, or an error. "." and ".."
// are left: they are no entries to copy and are not counted. The counters count what the
// user sees: each file when it is met, each directory as a directory.
bool handleListedEntry(IO_Dir* directory, IO_DirEntry* entry, DirectoryQueue& queue,
                       const char* newName, bool queueDirectories) {
  // The alias is heap text owned here unless it moves into a queued record. A new name applies to
  // files alone: a queued directory keeps its own name.
  bool ok = true;
  char* alias = directory->getShortName(entry);
  const char* name = entry->name ? entry->name : "";
  // The range test relies on the special types lying between FILE_TYPE_SYMLINK and
  // FILE_TYPE_SOCKET with no other type among them. In append mode these entries are skipped
  // below, so they are not counted as work to do either.
  if (entry->type != FILE_TYPE_DIRECTORY && !(cs.appendMode && entry->type >= FILE_TYPE_SYMLINK &&
                                              entry->type <= FILE_TYPE_SOCKET))
    if (userInterface) userInterface->addFilesToDo(1);
  switch (entry->type) {
    case FILE_TYPE_DIRECTORY:
      if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
        if (userInterface) userInterface->addDirectoryToDo();
        // Without recursion, or when appending, a directory is counted but not entered, and that
        // is no failure.
        if (queueDirectories) {
          T_DirectoryToCopy record;
          record.id = entry->id;
          record.name = checkedStrdup(name);
          record.shortName = alias;
          // The queue owns the alias now; clearing it keeps the free at the end from releasing it
          // a second time.
          alias = nullptr;
          record.attributes.copy(entry->attributes);
          queue.add(record);
        }
      }
      break;
    case FILE_TYPE_REGULAR:
      ok = copyFileIntoDirectory(entry, FILE_TYPE_REGULAR, alias, newName);
      break;
    case FILE_TYPE_SYMLINK:
    case FILE_TYPE_BLOCK_DEVICE:
    case FILE_TYPE_CHAR_DEVICE:
    case FILE_TYPE_FIFO:
    case FILE_TYPE_SOCKET:
      // Appended files are data: a special file has none and is left.
      if (!cs.appendMode) {
        ok = copyFileIntoDirectory(entry, entry->type, alias, newName);
      }
      break;
    default: {
      char* label = joinPath(cs.sourcePath.get(), name, false);
      report(plainMessage(kNotManaged, label));
      free(label);
      ok = false;
    }
  }
  free(alias);
  return ok;
}

// One directory being copied: entered, its files copied, its sub-directories queued.
struct CopyLevel {
  DirectoryQueue queue;
  // Index of the next record to enter; the records before it have been freed.
  size_t next = 0;
  char* target = nullptr;  // name in the parent destination directory; null for the top
  T_FileAttributes attributes;
  // What append returned for the source path, the destination path and the destination directory.
  // leaveDirectory cuts each path back to its mark.
  size_t sourceMark = 0, destinationMark = 0, directoryMark = 0;
  // Tells leaveDirectory whether this level put an id on the destination stack and so has one to
  // remove.
  bool destinationPushed = false;
  // Set when a file or the listing itself failed. The walk goes on, and leaveDirectory turns this
  // into a false result.
  bool failed = false;
};

// The program's own text comes first; codes it has no text for, such as plain errno values, are
// left to strerror.
const char* errorTextOf(u32 code) {
  const char* text = ioErrorText(code);
  return text ? text : strerror((int)code);
}

// Enters a queued directory (source and target), copies its files and queues its
// sub-directories; null when the tree is skipped (every mark undone).
CopyLevel* enterDirectory(T_DirectoryToCopy& record) {
  Driver* driver = sourceDriver();
  size_t sourceMark = cs.sourcePath.append(record.name);
  // The destination stack matters as much as the source stack. Copying directory a into a/b on the
  // same volume, the walk of a comes to b, whose id is on the destination stack, and stops there;
  // without this it would copy its own output over and over.
  if (idOnStack(cs.sourceStack, record.id) || idOnStack(cs.destinationStack, record.id)) {
    report(plainMessage(kRecursive, cs.sourcePath.get()));
    cs.sourcePath.cut(sourceMark);
    return nullptr;
  }
  cs.sourceStack.add(record.id);
  IO_Dir* sourceDir = driver->openDirectoryById(record.id);
  IO_Dir* targetDir = nullptr;
  char* target = nullptr;
  size_t destinationMark = 0;
  bool destinationPushed = false;
  bool pathPushed = false;
  CopyLevel* level = nullptr;
  // From here on, failures go through the failed label. The two flags record which steps were
  // taken, so that only those are undone.
  u32 type = FILE_TYPE_UNKNOWN;
  if (sourceDir == nullptr) {
    report(driver->errorMessage(kEnterError, cs.sourcePath.get(), false, 0));
    goto failed;
  }
  target = makeShortName(record.name, record.shortName, nullptr);
  if (target == nullptr) goto failed;
  destinationMark = cs.destinationPath.append(target);
  pathPushed = true;
  // A true answer means the name is already taken in the destination. The directory is then merged
  // into, not created.
  if (IO_Wrapper::getFileType(target, &type)) {
    // Only a real directory is entered: a link or a file in its place ends this tree.
    if (type != FILE_TYPE_DIRECTORY) {
      report(formatErrorMessage(kEnterError, errorTextOf(ENOTDIR), cs.destinationPath.get(), false, 0));
      goto failed;
    }
    targetDir = IO_Wrapper::openDirectory(target);
    if (targetDir == nullptr) {
      report(IO_Wrapper::formatError(kEnterError, cs.destinationPath.get(), false, 0));
      goto failed;
    }
  } else if (cs.destinationCaps & IO_CAP_MAKE_DIRECTORY) {
    if (!IO_Wrapper::makeDirectory(target, record.shortName) ||
        (targetDir = IO_Wrapper::openDirectory(target)) == nullptr) {
      report(IO_Wrapper::formatError("Error creating directory%s:%s.", cs.destinationPath.get(),
                                     false, 0));
      goto failed;
    }
  } else {
    report(plainMessage(kNoDirectory, cs.destinationPath.get()));
    goto failed;
  }
  // A non-empty stack means that source and destination are on the same driver, so the target's id
  // can be compared. A target that is itself on the branch being copied is refused. On different
  // drivers equal ids would be mere coincidence, and the check is left out.
  if (cs.destinationStack.getCount() > 0) {
    u64 id = targetDir->getId();
    if (idOnStack(cs.sourceStack, id) || idOnStack(cs.destinationStack, id)) {
      report(plainMessage(kRecursive, cs.destinationPath.get()));
      goto failed;
    }
    cs.destinationStack.add(id);
    destinationPushed = true;
  }
  // An existing read-only directory is treated like a protected file: the overwrite rules decide,
  // and a refusal skips the whole tree. When accepted, the read-only bit is removed so that files
  // can be created inside.
  if (!IO_Wrapper::checkAccess(target, ACCESS_WRITE)) {
    if (!stepCheck(kAskProtected, kAskOrdinary, cs.destinationPath.get(), true, &cs.overwriteAll,
                   &cs.skipAll, &cs.overwriteAllProtected, &cs.skipAllProtected, &cs.cancelled))
      goto failed;
    if (cs.destinationCaps & IO_CAP_WRITE) {
      T_FileAttributes* attributes = IO_Wrapper::getAttributes(target);
      bool ok = attributes != nullptr;
      if (ok) {
        attributes->setReadOnly(false);
        ok = IO_Wrapper::setAttributes(target, *attributes);
      }
      delete attributes;
      if (!ok) {
        report(IO_Wrapper::formatError(kModeError, cs.destinationPath.get(), false, 0));
        goto failed;
      }
    }
  }
  // This is the last step that can fail, so the cleanup at failed never has to change the
  // directory back.
  if (!IO_Wrapper::changeDirectory(target)) {
    report(IO_Wrapper::formatError(kEnterError, cs.destinationPath.get(), false, 0));
    goto failed;
  }
  // From here the level owns target, which copyQueuedTrees frees. The source path, destination
  // path, destination directory and source stack have each grown by one entry, and leaveDirectory
  // must undo exactly that.
  level = new CopyLevel;
  level->target = target;
  level->attributes.copy(record.attributes);
  level->sourceMark = sourceMark;
  level->destinationMark = destinationMark;
  level->directoryMark = cs.destinationDirectory.append(target);
  level->destinationPushed = destinationPushed;
  target = nullptr;
  {
    IO_DirIterator* it = sourceDir->createIterator();
    while (!cs.cancelled) {
      // next returns null both at the end and on an error, so the error code must be clean before
      // each call.
      driver->clearError();
      IO_DirEntry* entry = it->next();
      if (entry == nullptr) {
        if (driver->getError() != 0) {
          report(driver->errorMessage("Directory%s is not fully analyzed:%s.", cs.sourcePath.get(),
                                      false, 0));
          // What was listed before the error stays copied or queued; the level is merely marked as
          // failed.
          level->failed = true;
        }
        break;
      }
      // Files are copied on the spot, while sub-directories go to the level's queue and wait until
      // this listing is finished.
      if (!handleListedEntry(sourceDir, entry, level->queue, nullptr, true)) level->failed = true;
      delete entry;
      confirmCancel(&cs.cancelled);
    }
    delete it;
  }
  // Both directories are closed before a sub-directory is entered, so a deep tree does not keep
  // one open listing per level.
  closeLayerDirectory(targetDir, cs.destinationPath.get(), &cs.cancelled);
  closeDriverDirectory(driver, sourceDir, cs.sourcePath.get(), &cs.cancelled);
  return level;

failed:
  closeLayerDirectory(targetDir, cs.destinationPath.get(), &cs.cancelled);
  closeDriverDirectory(driver, sourceDir, cs.sourcePath.get(), &cs.cancelled);
  // The source path and source stack were extended before the first jump and are undone in any
  // case; the other steps depend on their flags.
  if (destinationPushed) popId(cs.destinationStack);
  if (pathPushed) cs.destinationPath.cut(destinationMark);
  free(target);
  cs.sourcePath.cut(sourceMark);
  popId(cs.sourceStack);
  return nullptr;
}

// Leaves a copied directory: back to the parent destination, the source attributes set.
bool leaveDirectory(CopyLevel* level) {
  // The order matters. The directory path is cut first, since the cut path is where to go back to;
  // the attributes come next, because the target's name is relative to the parent. From "/out/a/b"
  // the path becomes "/out/a", the layer moves there, and "b" gets its attributes after its
  // content has been written.
  bool ok = !level->failed;
  cs.destinationDirectory.cut(level->directoryMark);
  if (!cs.cancelled) {
    if (userInterface) userInterface->directoryDone();
    if (!IO_Wrapper::changeDirectory(cs.destinationDirectory.get())) {
      report(IO_Wrapper::formatError("Unable to go back to parent directory of%s:%s.",
                                     cs.destinationPath.get(), false, 0));
      // Without the return to the parent, later relative names would land in the wrong directory,
      // so the whole run stops.
      cs.cancelled = true;
    }
  }
  if (!cs.cancelled && (cs.destinationCaps & IO_CAP_WRITE)) {
    if (!IO_Wrapper::setAttributes(level->target, level->attributes)) {
      report(IO_Wrapper::formatError(kModeError, cs.destinationPath.get(), false, 0));
      ok = false;
    }
  }
  // The label paths are cut after the messages above have used them. Stacks and paths are restored
  // for a cancelled run too, so that the levels above find their own state.
  if (level->destinationPushed) popId(cs.destinationStack);
  cs.destinationPath.cut(level->destinationMark);
  cs.sourcePath.cut(level->sourceMark);
  popId(cs.sourceStack);
  return ok;
}

// Copies the queued directories and their trees, one level after another on the heap.
bool copyQueuedTrees(DirectoryQueue& topQueue) {
  // Walks depth first, the last element of levels being the directory in progress. With a and b
  // queued and c inside a, the order is: enter a, enter c, leave c, leave a, enter b, leave b.
  bool ok = true;
  BasicArray<CopyLevel*> levels;
  size_t topNext = 0;
  for (;;) {
    CopyLevel* current = levels.getCount() ? levels[levels.getCount() - 1] : nullptr;
    DirectoryQueue& queue = current ? current->queue : topQueue;
    size_t& next = current ? current->next : topNext;
    if (!cs.cancelled && next < queue.getCount()) {
      // The reference stays valid during the call, because enterDirectory fills the queue of the
      // new level and never this one.
      T_DirectoryToCopy& record = queue[next++];
      CopyLevel* child = enterDirectory(record);
      freeRecord(record);
      if (child)
        levels.add(child);
      else
        ok = false;
      if (!child) confirmCancel(&cs.cancelled);
      continue;
    }
    // Reached when the queue is used up or the run is cancelled. After a cancel, each turn of the
    // loop frees what is left of one level and leaves it, until the top queue is reached.
    freeQueueFrom(queue, next);
    if (current == nullptr) break;
    if (!leaveDirectory(current)) ok = false;
    free(current->target);
    delete current;
    levels.remove(levels.getCount() - 1);
    confirmCancel(&cs.cancelled);
  }
  return ok && !cs.cancelled;
}

// Copies the named entries of one source directory. Files are copied at once, directories are
// queued and walked after the whole selection. A givenDirectory stays open and belongs to the
// caller; with null, the directory is opened and closed here. The current directories of the path
// layer and of the destination driver are changed during the run and put back at restore.
bool copySelectionList(const char* sourceDirectoryPath, IO_Dir* givenDirectory,
                       const StringArray& selection, const char* destinationPath,
                       bool destinationMayNameTarget) {
  Driver* driver = sourceDriver();
  bool ok = true;
  cs.sourceStack.clear();
  cs.destinationStack.clear();

  char* savedLayerDirectory = IO_Wrapper::getCurrentDirectory();
  const char* inside = nullptr;
  IO_Driver* destinationDriver = IO_Wrapper::resolvePath(destinationPath, &inside);
  char* savedDestinationDirectory = destinationDriver ? destinationDriver->getCurrentDirectory() : nullptr;
  // A destination that resolves to no driver ends here as well, since its saved directory is null.
  // Beyond this test destinationDriver is not null.
  if (savedLayerDirectory == nullptr || savedDestinationDirectory == nullptr) {
    report(checkedStrdup(kNoCurrent));
    free(savedLayerDirectory);
    free(savedDestinationDirectory);
    return false;
  }
  cs.destinationCaps = destinationDriver->getCapabilities();

  IO_Dir* sourceDir = givenDirectory;
  IO_Dir* destinationDir = nullptr;
  char* destinationDirectoryPath = nullptr;
  char* newName = nullptr;
  bool sameDirectoryCheck = true;
  bool madeWritable = false;
  bool sourcePushed = false, destinationPushed = false;
  bool entered = false;
  DirectoryQueue queue;

  // Warnings about names the destination cannot hold.
  if (!destinationDriver->getLongNames() && driver->getLongNames()) {
    if (cs.options & COPY_FAIL_ON_LONG_NAME_WARNING) {
      ok = false;
      goto restore;
    }
    if (!(cs.options & COPY_LONG_NAME_ACCEPTED)) {
      // With no user interface the warning cannot be accepted, so the copy is refused. The jump to
      // restore also covers this early exit, where nothing has been opened yet.
      if (!userInterface ||
          !userInterface->askQuestion(
              "!!!!! Warning !!!!!",
              "Source driver uses long names when destination driver does not use them.\nThis "
              "can lead to shortened names without their corresponding long name\nor wrong "
              "overwritten files in case a file has same short name\nthan an existing file but "
              "has a different long name.\nDo you confirm you want to copy files?\n\nNote: if "
              "destination drive is a FAT32 drive, you can use mount option\nto create files "
              "with correct name.",
              nullptr, false)) {
        ok = false;
        goto restore;
      }
      cs.options |= COPY_LONG_NAME_ACCEPTED;
    }
  } else if (!destinationDriver->hasUnicodeNames() && driver->hasUnicodeNames()) {
    // Asked at the first name that needs it (destinationFormOf).
    cs.unicodeToBytes = true;
  } else if (destinationDriver->hasUnicodeNames() && !driver->hasUnicodeNames()) {
    cs.bytesToUnicode = true;
  }


  if (sourceDir == nullptr) sourceDir = driver->openDirectory(sourceDirectoryPath);
  if (sourceDir == nullptr) {
    report(driver->errorMessage(kEnterError, sourceDirectoryPath, false, 0));
    ok = false;
    goto restore;
  }
  cs.sourceStack.add(sourceDir->getId());
  sourcePushed = true;

  // An existing directory receives the entries under their own names. Otherwise the last component
  // is a new name: "out/new.txt" gives the directory "out" and the name "new.txt", and plain
  // "new.txt" gives ".".
  if (IO_Wrapper::checkAccess(destinationPath, ACCESS_DIRECTORY)) {
    destinationDirectoryPath = checkedStrdup(destinationPath);
  } else {
    char* last = nullptr;
    destinationDirectoryPath = IO_Wrapper::splitLastComponent(destinationPath, &last, nullptr);
    if (destinationDirectoryPath == nullptr || destinationDirectoryPath[0] == 0) {
      free(destinationDirectoryPath);
      destinationDirectoryPath = checkedStrdup(".");
    }
    if (last && last[0])
      newName = last;
    else
      free(last);
    // With a new name allowed, copying "a.txt" to "b.txt" within one directory is legitimate, so
    // the test for identical directories is switched off.
    sameDirectoryCheck = !destinationMayNameTarget;
  }
  destinationDir = IO_Wrapper::openDirectory(destinationDirectoryPath);
  if (destinationDir == nullptr) {
    report(plainMessage(kNoDirectory, destinationDirectoryPath));
    ok = false;
    goto restore;
  }
  // Ids can be compared on the same driver only. Pushing this first id is also what switches on
  // the destination checks in enterDirectory.
  if (destinationDir->getDriver() == driver) {
    if (sameDirectoryCheck && idOnStack(cs.sourceStack, destinationDir->getId())) {
      report(plainMessage(kRecursive, destinationDirectoryPath));
      ok = false;
      goto restore;
    }
    cs.destinationStack.add(destinationDir->getId());
    destinationPushed = true;
  }
  if (!IO_Wrapper::checkAccess(destinationDirectoryPath, ACCESS_WRITE) &&
      (cs.destinationCaps & IO_CAP_WRITE)) {
    T_FileAttributes* attributes = IO_Wrapper::getAttributes(destinationDirectoryPath);
    bool changed = attributes != nullptr;
    if (changed) {
      attributes->setReadOnly(false);
      changed = IO_Wrapper::setAttributes(destinationDirectoryPath, *attributes);
    }
    delete attributes;
    if (!changed) {
      report(IO_Wrapper::formatError(kModeError, destinationDirectoryPath, false, 0));
      ok = false;
      goto restore;
    }
    // Remembered so that the read-only bit can be set again at restore.
    madeWritable = true;
  }
  if (!IO_Wrapper::changeDirectory(destinationDirectoryPath)) {
    report(IO_Wrapper::formatError(kEnterError, destinationDirectoryPath, false, 0));
    ok = false;
    goto restore;
  }
  entered = true;
  {
    // The name comes from the layer and not from the argument, because leaveDirectory goes back to
    // it from deeper directories, where a relative path would mean another place.
    char* current = IO_Wrapper::getCurrentDirectory();
    cs.destinationDirectory.set(current);
    free(current);
  }
  cs.sourcePath.reset(256);
  cs.destinationPath.reset(256);

  for (size_t i = 0; i < selection.getCount() && !cs.cancelled; i++) {
    const char* name = selection[i];
    IO_DirEntry* entry = sourceDir->findEntry(name);
    if (entry == nullptr) {
      // A name that cannot be found is a file the user asked for and did not get.
      if (userInterface) userInterface->addFilesToDo(1);
      report(driver->errorMessage(kOpenError, name, false, 0));
      ok = false;
    } else {
      // An append run takes files alone, so directories are not queued even with COPY_RECURSIVE.
      bool queueIt = (cs.options & COPY_RECURSIVE) && !cs.appendMode;
      if (!handleListedEntry(sourceDir, entry, queue, newName, queueIt)) ok = false;
      delete entry;
    }
    confirmCancel(&cs.cancelled);
  }
  // The queued records hold their own names and ids, so both directories can be closed before the
  // trees are walked.
  closeLayerDirectory(destinationDir, destinationDirectoryPath, &cs.cancelled);
  if (givenDirectory == nullptr) closeDriverDirectory(driver, sourceDir, sourceDirectoryPath, &cs.cancelled);
  sourceDir = nullptr;
  if (!copyQueuedTrees(queue)) ok = false;

restore:
  // Frees the records when an early exit left the queue unwalked; after copyQueuedTrees it is
  // already empty.
  freeQueueFrom(queue, 0);
  closeLayerDirectory(destinationDir, destinationDirectoryPath, &cs.cancelled);
  if (givenDirectory == nullptr) closeDriverDirectory(driver, sourceDir, sourceDirectoryPath, &cs.cancelled);
  // A current directory that cannot be put back counts as a cancelled run, so the result is false
  // even if the files were copied.
  if (!destinationDriver->changeDirectory(savedDestinationDirectory)) {
    report(destinationDriver->errorMessage(kEnterError, savedDestinationDirectory, false, 0));
    cs.cancelled = true;
  }
  if (!IO_Wrapper::changeDirectory(savedLayerDirectory)) {
    report(IO_Wrapper::formatError(kEnterError, savedLayerDirectory, false, 0));
    cs.cancelled = true;
  } else if (madeWritable && entered) {
    // The read-only bit is given back whether the run ended or was cut short.
    T_FileAttributes* attributes = IO_Wrapper::getAttributes(destinationDirectoryPath);
    // This comes after the return to the saved directory, because destinationDirectoryPath may be
    // relative to it: "out" would not be found from inside "out".
    bool restored = attributes != nullptr;
    if (restored) {
      attributes->setReadOnly(true);
      restored = IO_Wrapper::setAttributes(destinationDirectoryPath, *attributes);
    }
    delete attributes;
    if (!restored) {
      report(IO_Wrapper::formatError(kModeError, destinationDirectoryPath, false, 0));
      ok = false;
    }
  }
  if (destinationPushed) popId(cs.destinationStack);
  if (sourcePushed) popId(cs.sourceStack);
  free(newName);
  free(destinationDirectoryPath);
  free(savedLayerDirectory);
  free(savedDestinationDirectory);
  return ok && !cs.cancelled;
}

}  // namespace

// The copy into a driver: sourcePath is a path of the path layer, destinationPath a path of the
// driver. The file is counted here, since copyEntry leaves the number of files to do alone.
bool copyOneFile(const char* sourcePath, IO_Driver* driver, const char* destinationPath,
                 u32 options) {
  copySetOptions(driver, options);
  if (userInterface) userInterface->addFilesToDo(1);
  bool result = copyEntry(sourcePath, destinationPath);
  copyEnd();
  return result;
}

// A selection of one name, for which destinationPath may be a directory or the new name of the
// file.
bool copyNamedEntry(Driver* driver, const char* sourceDirectoryPath, IO_Dir* sourceDirectory,
                    const char* name, const char* destinationPath, u32 options) {
  StringArray selection;
  selection.add(name);
  copySetOptions(driver, options);
  bool result = copySelectionList(sourceDirectoryPath, sourceDirectory, selection, destinationPath, true);
  copyEnd();
  return result;
}

bool copySelection(Driver* driver, const char* sourceDirectoryPath, IO_Dir* sourceDirectory,
                   const char* name, const char* destinationPath, u32 options) {
  return copyNamedEntry(driver, sourceDirectoryPath, sourceDirectory, name, destinationPath, options);
}

bool copySelectionWithOptions(Driver* driver, const char* sourceDirectoryPath,
                              IO_Dir* sourceDirectory, const StringArray& selection,
                              const char* destinationPath, u32 options) {
  copySetOptions(driver, options);
  // With several names, a destination that is not a directory makes sense as a target when
  // appending, where the files are joined into one; this is what the last argument allows.
  bool result = copySelectionList(sourceDirectoryPath, sourceDirectory, selection, destinationPath,
                                  (options & COPY_APPEND) != 0);
  copyEnd();
  return result;
}
