// Test helpers shared by every test program: temporary folders, running the real tools
// (mkfs.*, fsck.*, debugfs, mtools, ntfs-3g tools, sfdisk, sgdisk) and reading their verdicts.
// Tests may use the standard library freely; the program itself does not.
#ifndef QV_TESTS_COMMON_TOOLS_H
#define QV_TESTS_COMMON_TOOLS_H

#include <regex>
#include <string>
#include <vector>

namespace qvtest {

// Result of a command run through the shell.
struct CommandResult {
  int status = -1;        // exit status, or 128 + signal, or -1 when it could not run
  std::string output;     // standard output and standard error together
};

// Runs `command` with /bin/sh -c, standard input from /dev/null, and collects its output.
CommandResult run(const std::string& command);

// Calls fn(match) for each line of a command's output that `line` matches whole; the
// lines end at '\n', the last one maybe without it.
template <class Fn>
void forEachMatchingLine(const std::string& output, const std::regex& line, Fn fn) {
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string text = output.substr(pos, end - pos);
    pos = end + 1;
    std::smatch m;
    if (std::regex_match(text, m, line)) fn(m);
  }
}

// True when `tool` is found on PATH (or in /sbin, /usr/sbin).
bool haveTool(const std::string& tool);

// True when the process runs as root (loop devices, kernel mounts, mknod).
bool isRoot();

// A folder under $TMPDIR (or /tmp) removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Shell-quotes one argument.
std::string quote(const std::string& s);

// Whole-file helpers.
bool readFile(const std::string& path, std::vector<unsigned char>* out);
bool writeFile(const std::string& path, const void* data, size_t size);
// Creates (or truncates) a file of `size` zero bytes, sparse where the host allows it.
bool makeZeroFile(const std::string& path, unsigned long long size);

// Verdict of a filesystem checker run read-only on an image:
// fsck.fat -n, e2fsck -fn, ntfsfix -n. `ok` is true when the checker found nothing.
struct Verdict {
  bool ok = false;
  CommandResult result;
};
Verdict checkFat(const std::string& image);
Verdict checkExt(const std::string& image);
Verdict checkNtfs(const std::string& image);

}  // namespace qvtest

// Skips the current test with a message when the condition holds.
#define QV_SKIP_UNLESS_ROOT()                                            \
  do {                                                                   \
    if (!qvtest::isRoot()) GTEST_SKIP() << "needs root (not running as root)"; \
  } while (0)
#define QV_SKIP_UNLESS_TOOL(tool)                                        \
  do {                                                                   \
    if (!qvtest::haveTool(tool)) GTEST_SKIP() << "tool not installed: " << (tool); \
  } while (0)

#endif
