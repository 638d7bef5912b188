// One table of host-file cases for both host drivers: the Linux tests run it in a temporary
// folder, the Windows test program runs it under wine on D:. What differs between the two
// systems (the separator, which escapes stand for one) comes from the build; the results
// asked are the same.
#ifndef QV_TESTS_COMMON_HOST_FILE_CASES_H
#define QV_TESTS_COMMON_HOST_FILE_CASES_H

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "foundation/names.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"

namespace hostcases {

inline std::string join(const std::string& dir, const std::string& name) {
  return dir + std::string(1, pathSeparator) + name;
}

inline std::string readAll(IO_Driver* host, const std::string& p) {
  IO_File* f = host->openFile(p.c_str(), OPEN_MODE_READ, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (!f) return "<open failed>";
  std::string out;
  char buffer[64];
  size_t n;
  while ((n = f->read(buffer, sizeof buffer)) > 0) out.append(buffer, n);
  host->closeFile(f);
  return out;
}

inline IO_File* open(IO_Driver* host, const std::string& p, u32 mode) {
  return host->openFile(p.c_str(), mode, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
}

// Every name of the folder with its count (the dot entries left out).
inline std::map<std::string, int> listing(IO_Driver* host, const std::string& dir, u32* endError) {
  std::map<std::string, int> names;
  IO_Dir* d = host->openDirectory(dir.c_str());
  if (!d) {
    names["<open failed>"] = 1;
    return names;
  }
  IO_DirIterator* it = d->createIterator();
  while (IO_DirEntry* e = it->next()) {
    std::string name = e->name ? e->name : "";
    if (name != "." && name != "..") names[name]++;
    delete e;
  }
  *endError = host->getError();
  delete it;
  host->closeDirectory(d);
  return names;
}

// dir: an empty folder, absolute, in the driver's form.
inline void runAll(IO_Driver* host, const std::string& dir) {
  const std::string file = join(dir, "a.txt");
  const char sep = pathSeparator;

  // Create, read back, seek at and beyond the size.
  IO_File* f = open(host, file, OPEN_MODE_CREATE);
  ASSERT_NE(f, nullptr) << host->errorText();
  EXPECT_EQ(f->write("hello world", 11), 11u);
  EXPECT_TRUE(host->closeFile(f));
  EXPECT_EQ(readAll(host, file), "hello world");
  f = open(host, file, OPEN_MODE_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getSize(), 11u);
  EXPECT_FALSE(f->seek(12));
  EXPECT_EQ(host->getError(), (u32)IO_ERROR_SEEK_PAST_END);
  EXPECT_TRUE(f->seek(11));
  char byte;
  EXPECT_EQ(f->read(&byte, 1), 0u);
  EXPECT_EQ(f->write("x", 1), 0u) << "a read-only file takes no write";
  // The same absolute path is opened once at a time.
  EXPECT_EQ(open(host, file, OPEN_MODE_READ), nullptr);
  EXPECT_EQ(host->getError(), (u32)IO_ERROR_ALREADY_OPENED);
  host->closeFile(f);

  // Changes in place never grow the file.
  f = open(host, file, OPEN_MODE_MODIFY);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->seek(6));
  EXPECT_EQ(f->modify("WORLD", 5), 5u);
  EXPECT_TRUE(f->seek(8));
  EXPECT_EQ(f->modify("12345", 5), 0u);
  EXPECT_EQ(host->getError(), (u32)IO_ERROR_MODIFY_PAST_END);
  host->closeFile(f);
  EXPECT_EQ(readAll(host, file), "hello WORLD");

  // Emptied at open, appended to, emptied again.
  f = open(host, file, OPEN_MODE_TRUNCATE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getSize(), 0u);
  EXPECT_EQ(f->write("x", 1), 1u);
  host->closeFile(f);
  f = open(host, file, OPEN_MODE_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getPosition(), 1u);
  EXPECT_EQ(f->write("yz", 2), 2u);
  host->closeFile(f);
  EXPECT_EQ(readAll(host, file), "xyz");
  f = open(host, file, OPEN_MODE_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->truncate());
  EXPECT_EQ(f->getSize(), 0u);
  EXPECT_EQ(f->write("ab", 2), 2u);
  host->closeFile(f);
  EXPECT_EQ(readAll(host, file), "ab");

  // Trailing separators: a folder keeps working, a file is no folder and is not removed.
  const std::string sub = join(dir, "sub");
  EXPECT_TRUE(host->makeDirectory(sub.c_str(), nullptr)) << host->errorText();
  u32 type = 99;
  EXPECT_TRUE(host->getFileType((sub + sep + sep).c_str(), type));
  EXPECT_EQ(type, (u32)FILE_TYPE_DIRECTORY);
  EXPECT_TRUE(host->checkAccess((sub + sep).c_str(), ACCESS_READ));
  EXPECT_FALSE(host->getFileType((file + sep).c_str(), type));
  EXPECT_EQ(host->getError(), (u32)ENOTDIR);
  EXPECT_FALSE(host->checkAccess(file.c_str(), ACCESS_READ | ACCESS_DIRECTORY));
  EXPECT_EQ(host->getError(), (u32)ENOTDIR);
  EXPECT_FALSE(host->removeFile((file + sep).c_str()));
  EXPECT_EQ(host->getError(), (u32)EINVAL);
  EXPECT_EQ(readAll(host, file), "ab");

  // An escape that stands for the separator never splits a name.
  const std::string escaped = sep == '/' ? "<2f>" : "<5c>";
  EXPECT_EQ(open(host, join(dir, "sub" + escaped + "x"), OPEN_MODE_CREATE), nullptr);
  EXPECT_EQ(host->getError(), (u32)IO_ERROR_INVALID_NAME);
  EXPECT_FALSE(host->makeDirectory(join(dir, "n" + escaped + "m").c_str(), nullptr));
  EXPECT_EQ(host->getError(), (u32)IO_ERROR_INVALID_NAME);

  // Each name once; the call after the last gives nothing with no error.
  f = open(host, join(sub, "inner"), OPEN_MODE_CREATE);
  ASSERT_NE(f, nullptr);
  host->closeFile(f);
  u32 endError = 99;
  std::map<std::string, int> names = listing(host, dir, &endError);
  std::map<std::string, int> expected = {{"a.txt", 1}, {"sub", 1}};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(endError, 0u);
  names = listing(host, sub, &endError);
  EXPECT_EQ(names, (std::map<std::string, int>{{"inner", 1}}));
  EXPECT_EQ(endError, 0u);

  // The current directory follows a change and answers in the driver's form.
  char* before = host->getCurrentDirectory();
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(host->changeDirectory(sub.c_str())) << host->errorText();
  char* now = host->getCurrentDirectory();
  EXPECT_TRUE(compareNames(now, sub.c_str(), sep == '\\')) << now << " / " << sub;
  EXPECT_EQ(readAll(host, "inner"), "") << "a relative name is found in the current directory";
  EXPECT_FALSE(host->changeDirectory(file.c_str()));
  EXPECT_EQ(host->getError(), (u32)ENOTDIR);
  EXPECT_TRUE(host->changeDirectory(before));
  free(now);
  free(before);

  EXPECT_GT(host->getFreeSpace(dir.c_str()), 0u);
  EXPECT_GT(host->getTotalSpace(dir.c_str()), 0u);

  // A folder with something in it stays; emptied, it goes.
  EXPECT_FALSE(host->removeDirectory(sub.c_str()));
  EXPECT_EQ(host->getError(), (u32)ENOTEMPTY);
  EXPECT_TRUE(host->removeFile(join(sub, "inner").c_str()));
  EXPECT_TRUE(host->removeDirectory((sub + sep).c_str()));
  EXPECT_TRUE(host->removeFile(file.c_str()));
  EXPECT_FALSE(host->removeFile(file.c_str()));
  EXPECT_EQ(host->getError(), (u32)ENOENT);
  names = listing(host, dir, &endError);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(endError, 0u);
}

}  // namespace hostcases

#endif
