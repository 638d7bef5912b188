// The filesystem interface's shared behaviour: error texts, message helpers, the default
// bodies of drivers and files, and the attribute record.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "common/null_driver.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"

namespace {

// Takes ownership of the text and frees it. Null becomes "<null>", so a missing message cannot
// pass for an empty one.
std::string take(char* text) {
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

// A driver with nothing of its own: what the base bodies do.
class BareDriver : public qvtest::NullDriver {
 public:
  BareDriver() : NullDriver(FS_TYPE_HOST, IO_CAP_READ) {}
  // The open functions only record which of them was called and with what, a null argument showing
  // as "-". They return null without setting an error, so a null from openFile does not mean here
  // that the dispatch failed.
  IO_File* openRegularFile(const char* path, u32, const char* stream, const char* shortName) override {
    calls += "regular(" + std::string(path) + "," + (stream ? stream : "-") + "," +
             (shortName ? shortName : "-") + ")";
    return nullptr;
  }
  IO_File* openDeviceFile(const char*, u32, u32 type, const char*, const char*) override {
    calls += "device(" + std::to_string(type) + ")";
    return nullptr;
  }
  IO_File* openSpecialFile(const char*, u32, u32 type, const char*, const char*) override {
    calls += "special(" + std::to_string(type) + ")";
    return nullptr;
  }
  // Returns a copy for the caller to free, or null to play a driver that cannot tell its
  // directory.
  char* getCurrentDirectory() override { return current ? strdup(current) : nullptr; }

  std::string calls;
  const char* current = "/home";
};

// A file whose streams have chosen sizes.
class StreamFile : public IO_File {
 public:
  // The mode goes to the base class, whose openStream uses it to choose between the seek and
  // truncate calls logged below.
  StreamFile(IO_Driver* d, u32 mode) : IO_File(d, mode) {}
  size_t read(void*, size_t) override { return 0; }
  size_t modify(const void*, size_t) override { return 0; }
  size_t write(const void*, size_t) override { return 0; }
  bool seek(u64 p) override {
    log += "seek(" + std::to_string(p) + ")";
    return true;
  }
  bool flush() override { return true; }
  bool truncate() override {
    log += "truncate";
    return true;
  }
  u64 getSize() override { return sizes.empty() ? 0 : sizes[0]; }
  u64 getPosition() override { return 0; }
  u64 getStreamCount() override { return sizes.size(); }
  // There is no range check, so callers must keep the index below getStreamCount.
  u64 getStreamSize(u64 i) override { return sizes[i]; }
  // Marks the file closed whatever result it is told to return, and counts the call.
  bool close() override {
    closed = 1;
    closeCount++;
    return closeResult;
  }
  void markClosed() { closed = 1; }

  // The first entry is also the file's size, which is why a file opened at its end seeks to 100.
  std::vector<u64> sizes{100};
  std::string log;
  bool closeResult = true;
  // Static, because closeFile deletes the object and the count has to be read afterwards.
  static int closeCount;
};
int StreamFile::closeCount = 0;

struct TextCase {
  u32 code;
  const char* text;
};

// The first part of the table uses the errno names, not numbers, because their values differ
// between platforms. The driver's own codes from 0x10000 upwards are fixed.
TEST(IoDriverErrors, EveryFamilyHasItsText) {
  const TextCase cases[] = {
      {0, "no error"},
      {0xFFFFFFFFu, "unknown error code"},
      {EPERM, "operation not permitted"},
      {ENOENT, "no such file or directory"},
      {ESRCH, "no such process"},
      {EINTR, "interrupted system call"},
      {EIO, "input or output error"},
      {ENXIO, "no such device or address"},
      {E2BIG, "argument list too long"},
      {ENOEXEC, "unable to execute file"},
      {EBADF, "bad file descriptor"},
      {ECHILD, "no child processes"},
      {EAGAIN, "resource temporarily unavailable"},
      {ENOMEM, "not enough memory"},
      {EACCES, "permission denied"},
      {EFAULT, "bad address"},
      {EBUSY, "resource busy"},
      {EEXIST, "file exists"},
      {EXDEV, "improper link"},
      {ENODEV, "no such device"},
      {ENOTDIR, "not a directory"},
      {EISDIR, "is a directory"},
      {EINVAL, "invalid argument"},
      {ENFILE, "too many open files in system"},
      {EMFILE, "too many open files"},
      {ENOTTY, "inappropriate I/O control operation"},
      {EFBIG, "file too large"},
      {ENOSPC, "no space left on drive"},
      {ESPIPE, "invalid seek"},
      {EROFS, "read-only filesystem"},
      {EMLINK, "too many links"},
      {EPIPE, "broken pipe"},
      {EDOM, "input to function out of range"},
      {ERANGE, "output of function out of range"},
      {EDEADLK, "resource deadlock avoided"},
      {ENAMETOOLONG, "file name too long"},
      {ENOLCK, "no locks available"},
      {ENOSYS, "function not implemented"},
      {ENOTEMPTY, "directory not empty"},
      {0x10000, "invalid opened file mode"},
      {0x10001, "try to seek after end of file"},
      {0x10002, "try to read after end of file"},
      {0x10003, "try to write after end of file"},
      {0x10004, "try to modify file after end of file"},
      {0x10005, "not same type of file"},
      {0x10006, "type of file not supported by driver"},
      {0x10007, "chosen stream does not exist"},
      {0x10008, "invalid name"},
      {0x10009, "unable to generate a short name"},
      {0x1000A, "name with Unicode characters"},
      {0x1000B, "invalid name length"},
      {0x1000C, "file is already opened"},
  };
  BareDriver* d = new BareDriver;
  for (const TextCase& c : cases) {
    // One driver serves all rows: each setError replaces the code before it, and errorText must
    // follow.
    d->setError(c.code);
    EXPECT_STREQ(c.text, d->errorText()) << "code " << std::hex << c.code;
  }
  // A code of another layer's family asked of the plain base: the C library's text.
  d->setError(0x30005);
  // Copied into a string because strerror may reuse its buffer on the next call.
  std::string system = strerror(0x30005);
  EXPECT_EQ(system, d->errorText());
  d->setError(0x2000D);
  const char* text = d->errorText();
  system = strerror(0x2000D);
  EXPECT_EQ(system, text);  // still readable after the C library's next call
  DriverManager::release(d);
}

// The argument is the error the caller already has, and the driver's own error only fills in when
// that says nothing. Both 0 and 0xFFFFFFFF count as saying nothing, so they give way to EIO, while
// ENOENT does not.
TEST(IoDriverErrors, EffectiveErrorKeepsTheFirstFailure) {
  BareDriver* d = new BareDriver;
  EXPECT_EQ((u32)ENOENT, d->effectiveError(ENOENT));
  d->setError(EIO);
  EXPECT_EQ((u32)ENOENT, d->effectiveError(ENOENT));
  EXPECT_EQ((u32)EIO, d->effectiveError(0));
  EXPECT_EQ((u32)EIO, d->effectiveError(0xFFFFFFFFu));
  d->clearError();
  // With no error on the driver either, the argument comes back as it was, so "unknown" is not
  // turned into "no error".
  EXPECT_EQ(0xFFFFFFFFu, d->effectiveError(0xFFFFFFFFu));
  DriverManager::release(d);
}

TEST(IoMessages, FormatWithText) {
  EXPECT_EQ("Cannot open: file exists.", take(formatMessageWithText("Cannot open: %s.", "file exists")));
  EXPECT_EQ("Cannot open: unknown error code.", take(formatMessageWithText("Cannot open: %s.", nullptr)));

  BareDriver* d = new BareDriver;
  // Without an error there is nothing to report.
  EXPECT_EQ("<null>", take(d->formatError("Error: %s")));
  d->setError(EACCES);
  EXPECT_EQ("Error: permission denied", take(d->formatError("Error: %s")));
  d->clearError();
  EXPECT_EQ("Reading a: unknown error code", take(d->errorMessage("Reading%s:%s", "a", false, 0)));
  d->setError(ENOSPC);
  // The separators are not in the format: a space, or a line break when asked for, is put before
  // the name and before the error text.
  EXPECT_EQ("Reading\na:\nno space left on drive", take(d->errorMessage("Reading%s:%s", "a", true, 0)));
  DriverManager::release(d);
}

// One call of formatErrorMessage with its result. The format has two places, first for the name
// and then for the error; width limits the name, and 0 leaves the names here whole.
struct MessageCase {
  const char* format;
  const char* error;
  const char* name;
  bool newLine;
  u32 width;
  const char* expected;
};

// A null or empty part disappears together with its separator. A name too long for its room keeps
// both ends: of the room less 3 for the dots, half rounded down goes to the start and the rest to
// the end. Room 10 leaves 7, so 3 and 4; room 8 leaves 5, so 2 and 3; room 4 leaves 1, which goes
// to the end.
TEST(IoMessages, FileNameFitsItsRoom) {
  const MessageCase cases[] = {
      {"Cannot copy%s.%s", "file exists", "a.txt", false, 0, "Cannot copy a.txt. file exists"},
      {"Cannot copy%s.%s", "file exists", "a.txt", true, 0, "Cannot copy\na.txt.\nfile exists"},
      {"Cannot copy%s.%s", nullptr, "a.txt", false, 0, "Cannot copy a.txt."},
      {"Cannot copy%s.%s", "", nullptr, false, 0, "Cannot copy."},
      {"Cannot copy%s.%s", "x", "", false, 40, "Cannot copy. x"},
      // Room 10 after the "." between the two parts: 3 + "..." + 4 of a 16-character name.
      {"Cannot copy%s%s", nullptr, "0123456789abcdef", false, 10, "Cannot copy 012...cdef"},
      {"F%s:xx%s", nullptr, "0123456789abcdef", false, 13, "F 012...cdef:xx"},
      // The text up to a line break counts like the text before the second part.
      {"F%s:xx\n%s", "e", "0123456789abcdef", false, 13, "F 012...cdef:xx\n e"},
      // A name that fits is whole; at exactly its length it fits.
      {"F%s%s", nullptr, "0123456789", false, 10, "F 0123456789"},
      {"F%s%s", nullptr, "01234567890", false, 10, "F 012...7890"},
      // A width of 1 is a room of 3: nothing but the dots.
      {"F%s%s", nullptr, "0123456789", false, 1, "F ..."},
      // When the text after the name is longer than the room, the room is not reduced.
      {"F%s, a long text here%s", nullptr, "0123456789", false, 8, "F 01...789, a long text here"},
      {"F%s%s", nullptr, "0123456789", true, 4, "F\n...9"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(c.expected, take(formatErrorMessage(c.format, c.error, c.name, c.newLine, c.width)))
        << c.format << " / " << (c.name ? c.name : "null") << " / " << c.width;
  }
}

TEST(IoDriverBase, OpenFileDispatchesOnType) {
  BareDriver* d = new BareDriver;
  // An old error is planted so that the check for 0 after the call shows it was cleared, and not
  // merely never set.
  d->setError(EIO);
  EXPECT_EQ(nullptr, d->openFile("/a", OPEN_MODE_READ, FILE_TYPE_REGULAR, "s", "A.TXT", nullptr));
  EXPECT_EQ("regular(/a,s,A.TXT)", d->calls);
  EXPECT_EQ(0u, d->getError());  // the dispatch clears the error first

  // A directory is a known type that cannot be opened as a file, so the argument is at fault. Type
  // 9 is not known at all and gets a different error.
  EXPECT_EQ(nullptr, d->openFile("/a", 0, FILE_TYPE_DIRECTORY, nullptr, nullptr, nullptr));
  EXPECT_STREQ("invalid argument", d->errorText());
  EXPECT_EQ(nullptr, d->openFile("/a", 0, 9, nullptr, nullptr, nullptr));
  EXPECT_STREQ("type of file not supported by driver", d->errorText());

  d->calls.clear();
  // Types 3 and 4 share the device function, and 5 and 6 the special one. The type is passed on so
  // that the driver can still tell the two apart.
  for (u32 t : {3u, 4u, 5u, 6u}) d->openFile("/a", 0, t, nullptr, nullptr, nullptr);
  EXPECT_EQ("device(3)device(4)special(5)special(6)", d->calls);

  // A symbolic link reaches the base body: not supported.
  EXPECT_EQ(nullptr, d->openFile("/a", 0, FILE_TYPE_SYMLINK, nullptr, nullptr, nullptr));
  EXPECT_EQ((u32)IO_ERROR_TYPE_NOT_SUPPORTED, d->getError());

  // The optional operations report that they are not there.
  EXPECT_FALSE(d->removeFile("/a"));
  EXPECT_EQ((u32)ENOSYS, d->getError());
  EXPECT_EQ(nullptr, d->getAttributes("/a"));
  EXPECT_EQ((u32)ENOSYS, d->getError());
  // The base answers with the driver's own type for any path. A driver that spans several
  // filesystems has to override this.
  EXPECT_EQ(FS_TYPE_HOST, d->getType("/anything"));
  DriverManager::release(d);
}

TEST(IoDriverBase, CloseFileClosesDeletesAndClearsThePointer) {
  BareDriver* d = new BareDriver;
  IO_File* none = nullptr;
  // A null file is reported as an error and not quietly accepted.
  EXPECT_FALSE(d->closeFile(none));
  EXPECT_STREQ("invalid argument", d->errorText());

  StreamFile::closeCount = 0;
  // Made with new because closeFile deletes it; an object on the stack must never be passed there.
  StreamFile* f = new StreamFile(d, OPEN_MODE_READ);
  // Even when close fails the file is deleted and the caller's pointer becomes null, so there is
  // nothing left to retry on. The false result is the only sign of the failure.
  f->closeResult = false;
  IO_File* handle = f;
  EXPECT_FALSE(d->closeFile(handle));  // close's result comes back
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(1, StreamFile::closeCount);
  DriverManager::release(d);
}

// An absolute path comes back as a copy and a relative one is joined to the current directory with
// a slash. An empty directory gives EINVAL, as there is nothing to join to, and an unknown one
// gives null as well.
TEST(IoDriverBase, FullPathJoinsRelativeNames) {
  BareDriver* d = new BareDriver;
  EXPECT_EQ("<null>", take(d->fullPath(nullptr)));
  EXPECT_EQ("/abs/x", take(d->fullPath("/abs/x")));
  EXPECT_EQ("/home/x", take(d->fullPath("x")));
  d->current = "";
  EXPECT_EQ("<null>", take(d->fullPath("x")));
  EXPECT_EQ((u32)EINVAL, d->getError());
  d->current = nullptr;
  EXPECT_EQ("<null>", take(d->fullPath("x")));
  DriverManager::release(d);
}

TEST(IoFileBase, OpenStreamPositionsForTheMode) {
  BareDriver* d = new BareDriver;
  // Modes 0 and 1 start at the beginning, mode 2 at the end, which is 100 for the default size,
  // and modes 3 and 4 empty the file.
  struct {
    u32 mode;
    const char* log;
  } cases[] = {{0, "seek(0)"}, {1, "seek(0)"}, {2, "seek(100)"}, {3, "truncate"}, {4, "truncate"}};
  for (auto& c : cases) {
    // A new file for each row, since the log grows with every call and would otherwise carry the
    // previous row's entry.
    StreamFile f(d, c.mode);
    EXPECT_TRUE(f.openStream(nullptr));
    EXPECT_EQ(c.log, f.log) << "mode " << c.mode;
  }
  StreamFile named(d, 0);
  EXPECT_FALSE(named.openStream(""));  // empty but not null: still a named stream
  EXPECT_STREQ("chosen stream does not exist", d->errorText());
  StreamFile closed(d, 0);
  // Opening a stream needs an open file. On a closed one it fails with the error for a bad mode,
  // and a null stream name does not help.
  closed.markClosed();
  EXPECT_FALSE(closed.openStream(nullptr));
  EXPECT_STREQ("invalid opened file mode", d->errorText());
  DriverManager::release(d);
}

TEST(IoFileBase, StreamDefaultsAndTotalSize) {
  BareDriver* d = new BareDriver;
  // The base's own stream queries: one unnamed stream of the file's size.
  class OneStream : public StreamFile {
   public:
    using StreamFile::StreamFile;
    // StreamFile overrides both queries, so this class calls the base bodies by name to get them
    // tested.
    u64 getStreamCount() override { return IO_File::getStreamCount(); }
    u64 getStreamSize(u64 i) override { return IO_File::getStreamSize(i); }
  } one(d, 0);
  d->setError(EIO);
  // The unnamed stream and a bad index both give a null name, so only the error tells them apart:
  // 0 for index 0, EINVAL for index 1. The planted EIO shows that success clears it.
  EXPECT_EQ(nullptr, one.getStreamName(0));
  EXPECT_EQ(0u, d->getError());
  EXPECT_EQ(nullptr, one.getStreamName(1));
  EXPECT_EQ((u32)EINVAL, d->getError());
  EXPECT_EQ(100u, one.getStreamSize(0));
  EXPECT_EQ(0u, one.getStreamSize(1));
  EXPECT_EQ(100u, one.getTotalStreamSize());

  StreamFile many(d, 0);
  many.sizes = {5, 7, 9};
  EXPECT_EQ(21u, many.getTotalStreamSize());
  // The first two sizes add up to one below the largest value, and 2 more would wrap round to 0.
  // The total must stop at the largest value instead, or a huge file would look empty.
  many.sizes = {~0ull - 3, 2, 2};
  EXPECT_EQ(~0ull, many.getTotalStreamSize());
  // With no streams the sum must not ask for stream 0, which does not exist in the empty list.
  many.sizes = {};
  EXPECT_EQ(0u, many.getTotalStreamSize());
  DriverManager::release(d);
}

TEST(IoDirEntry, CloneCopiesEveryFieldAndOwnsItsName) {
  T_FileAttributes a(0750, 0x80000, 1000, 100, 7);
  IO_DirEntry e(42, 1234, 99, FILE_TYPE_SYMLINK, a, "name", true);
  IO_DirEntry* c = e.clone();
  // Each entry frees its own name, so a shared pointer would be freed twice. The test stops here
  // if they are equal, before the delete below can do that.
  ASSERT_NE(e.name, c->name);
  EXPECT_STREQ("name", c->name);
  EXPECT_EQ(42u, c->getId());
  EXPECT_EQ(1234u, c->size);
  EXPECT_EQ(99u, c->modificationTime);
  EXPECT_EQ((u32)FILE_TYPE_SYMLINK, c->type);
  EXPECT_EQ(0750u, c->attributes.mode);
  EXPECT_EQ(7u, c->attributes.author);
  EXPECT_EQ(1, c->longName);
  delete c;
  // A missing name stays null in the clone and is not turned into an empty string.
  IO_DirEntry unnamed(1, 0, 0, 0, a, nullptr, false);
  IO_DirEntry* c2 = unnamed.clone();
  EXPECT_EQ(nullptr, c2->name);
  delete c2;
}

TEST(FileAttributes, DosAndUnixViews) {
  static_assert(sizeof(T_FileAttributes) == 24, "the record is 24 bytes");
  T_FileAttributes a;
  // The arguments are read-only, hidden, system and archive, in that order. With no Unix
  // attributes known, read-only is given a mode of 0444.
  a.setDos(true, true, false, true);
  EXPECT_EQ(0444u, a.mode);
  EXPECT_EQ(0, a.hasUnixAttributes);
  // getUnix also reads these variables, so they must be set first. A record without Unix
  // attributes leaves them alone except for the write bits: read-only turns 0755 into 0555.
  u32 mode = 0755, flags = 1, uid = 2, gid = 3, author = 4;
  a.getUnix(&mode, &flags, &uid, &gid, &author);
  EXPECT_EQ(0555u, mode);  // only the write bits go
  EXPECT_EQ(1u, flags);
  EXPECT_EQ(2u, uid);
  bool ro, hidden, system, archive;
  a.getDos(&ro, &hidden, &system, &archive);
  EXPECT_TRUE(ro);
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(system);
  EXPECT_TRUE(archive);

  T_FileAttributes w;
  // Without read-only there is nothing to take away, so the caller's 0755 survives. Null outputs
  // are skipped.
  w.setDos(false, false, false, false);
  mode = 0755;
  w.getUnix(&mode, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(0755u, mode);

  T_FileAttributes u(0640, 0x80000, 1000, 100, 0);
  // This record does hold Unix attributes, so the caller's values are replaced and not merely
  // adjusted.
  u.getUnix(&mode, &flags, &uid, &gid, &author);
  EXPECT_EQ(0640u, mode);
  EXPECT_EQ(0x80000u, flags);
  EXPECT_EQ(1000u, uid);
  EXPECT_EQ(100u, gid);
  // Unlike setDos, this keeps the Unix side: owner and group stay, and read-only just takes the
  // write bits out of the mode, 0640 becoming 0440.
  u.updateDos(true, false, true, false);
  EXPECT_EQ(0440u, u.mode);
  EXPECT_EQ(1, u.hasUnixAttributes);
  EXPECT_EQ(1000u, u.uid);
  EXPECT_EQ(1, u.system);
  // Lifting read-only gives the write bit back to the owner alone, so 0440 becomes 0640 and not
  // 0660.
  u.setReadOnly(false);
  EXPECT_EQ(0640u, u.mode);
  T_FileAttributes copy;
  copy.copy(u);
  // Comparing the raw bytes also covers fields that the checks above do not name.
  EXPECT_EQ(0, memcmp(&copy, &u, sizeof copy));
}

}  // namespace
