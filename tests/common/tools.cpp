/*
 * Runs shell commands and captures their output, and manages the temporary folders and whole files
 * that tests work on. The tool lookup and the filesystem checkers both go through run(), which
 * folds a command's fate into one status, so 0 means success to each of them. File names and tool
 * names pass through quote() before they join a command line.
 */
#include "common/tools.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace qvtest {

CommandResult run(const std::string& command) {
  CommandResult r;
  // The exec redirects the shell itself, so each part of a compound command inherits the empty
  // input and the merged output.
  std::string full = "exec </dev/null 2>&1; PATH=\"$PATH:/sbin:/usr/sbin\"; " + command;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  if (st == -1)
    r.status = -1;
  else if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    r.status = 128 + WTERMSIG(st);
  return r;
}

bool haveTool(const std::string& tool) {
  return run("command -v " + quote(tool) + " >/dev/null").status == 0;
}

bool isRoot() { return geteuid() == 0; }

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // A single quote can't stand inside single quotes: close, add an escaped one, reopen, so a'b
    // becomes 'a'\''b'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvtest.XXXXXX";
  std::vector<char> b(tmpl.begin(), tmpl.end());
  b.push_back(0);
  if (mkdtemp(b.data())) path_ = b.data();
}

static int removeOne(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }

TempDir::~TempDir() {
  // FTW_DEPTH visits contents before their folder, as remove() needs an empty one; FTW_PHYS keeps
  // links from being followed out of the tree.
  if (!path_.empty()) nftw(path_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

// Read in large pieces: a whole disk image byte by byte takes minutes in a sanitizer build.
bool readFile(const std::string& path, std::vector<unsigned char>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->clear();
  std::vector<char> piece(1 << 20);
  // The last short read fails the stream but still leaves bytes in gcount(), so the tail is
  // appended too.
  while (f.read(piece.data(), std::streamsize(piece.size())) || f.gcount() > 0)
    out->insert(out->end(), piece.data(), piece.data() + f.gcount());
  return !f.bad();
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

bool makeZeroFile(const std::string& path, unsigned long long size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  return ok;
}

// A checker's verdict: sound when it ends with status 0.
static Verdict verdictOf(const std::string& command) {
  Verdict v;
  v.result = run(command);
  v.ok = v.result.status == 0;
  return v;
}

Verdict checkFat(const std::string& image) { return verdictOf("fsck.fat -n " + quote(image)); }
Verdict checkExt(const std::string& image) { return verdictOf("e2fsck -fn " + quote(image)); }
Verdict checkNtfs(const std::string& image) { return verdictOf("ntfsfix -n " + quote(image)); }

}  // namespace qvtest
