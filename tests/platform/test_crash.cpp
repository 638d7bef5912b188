// Crash signals, each in a child process with piped standard input and output, checked on
// the exact output and exit status: the report with and without supports in use, SIGINT
// without a tree, an inherited ignore, a second signal during the clean-up, a segmentation
// fault (nothing freed, allocation fatal), and the real tree after a fatal error. This file
// is built with the function instrumentation, so its own functions appear in the tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>

#include <regex>
#include <string>

#include "foundation/calltrace.h"
#include "foundation/child_scenario.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/crash.h"

#if defined(__clang__)
#define QV_OPAQUE __attribute__((noinline, optnone))
#else
#define QV_OPAQUE __attribute__((noinline, noipa))
#endif

namespace {

const std::string PROMPT = "-- Press Return to continue --";
const std::string ADDR = sizeof(void*) == 8 ? "0x[0-9a-f]{16}" : "0x[0-9a-f]{8}";
// The printed tree: full lines of four entries (seven in a 32-bit build), then the rest.
const std::string PER_LINE = sizeof(void*) == 8 ? "4" : "7";
const std::string TREE_LINES =
    "(?:(?: " + ADDR + "){" + PER_LINE + "}\n)*(?: " + ADDR + "){1," + PER_LINE + "}\n";

std::string hexAddress(const void* p) {
  char text[32];
  snprintf(text, sizeof text, sizeof(void*) == 8 ? "0x%016llx" : "0x%08llx", (unsigned long long)(uintptr_t)p);
  return text;
}

void printCleanup() { printConsole("[cleanup]"); }
void printOlder() { printConsole("[older]"); }

// Raises the signal from a known place and tells where: the newest entry of the tree.
QV_OPAQUE void raiseFromHere(int signal) {
  printConsole("[at %s]", hexAddress((const char*)__builtin_return_address(0) - 1).c_str());
  raise(signal);
}

void startWith(bool inUse) {
  installCrashHandlers();
  printConsole("[handler %s][tree %s]", hexAddress((void*)&traitementSignal).c_str(),
               hexAddress((void*)&afficherArbreAppel).c_str());
  registerExitHandler(printCleanup);
  setSupportsInUse(inUse);
}

QV_CHILD_SCENARIO(sigterm_in_use) {
  startWith(true);
  raiseFromHere(SIGTERM);
}
QV_CHILD_SCENARIO(sigterm_not_in_use) {
  startWith(false);
  raiseFromHere(SIGTERM);
}
QV_CHILD_SCENARIO(sigint_in_use) {
  startWith(true);
  raiseFromHere(SIGINT);
}
QV_CHILD_SCENARIO(sigsegv_in_use) {
  startWith(true);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  printConsole("[at fault]");
  *(volatile int*)page = 1;
}

// The parts of a report: what the child printed before, the clean-up, the signal line and
// the tree.
struct Report {
  std::string handler, tree, at, rest;
};
Report split(const std::string& output) {
  std::smatch m;
  Report r;
  if (std::regex_search(output, m, std::regex("^\\[handler (0x[0-9a-f]+)\\]\\[tree (0x[0-9a-f]+)\\]"))) {
    r.handler = m[1];
    r.tree = m[2];
    r.rest = m.suffix();
  }
  if (std::regex_search(r.rest, m, std::regex("^\\[at (0x[0-9a-f]+)\\]"))) {
    r.at = m[1];
    r.rest = m.suffix();
  }
  return r;
}

}  // namespace

TEST(CrashSignals, TerminationWithSupportsInUsePrintsTheTreeAndWaits) {
  qvchild::Child child("sigterm_in_use");
  child.readFor(1500);
  // Waiting for Return: still running with the prompt shown.
  EXPECT_TRUE(child.running());
  child.write("\n");
  child.closeInput();
  int status = child.finish();
  EXPECT_EQ(255, status);
  Report r = split(child.output);
  ASSERT_FALSE(r.at.empty()) << child.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.rest, m,
                               std::regex("\\[cleanup\\]@traitementSignal: (" + ADDR + "): signal 15\n@afficherArbreAppel: (" +
                                          ADDR + ")\nCall tree:\n" + TREE_LINES + PROMPT)))
      << r.rest;
  EXPECT_EQ(r.handler, m[1]);
  EXPECT_EQ(r.tree, m[2]);
  // The newest entry is the call of raise in this file.
  std::string tree = r.rest.substr(r.rest.find("Call tree:\n") + 11);
  EXPECT_EQ(" " + r.at, tree.substr(0, r.at.size() + 1)) << tree;
}

TEST(CrashSignals, QuietWithoutSupportsAndNoTreeOnInterrupt) {
  qvchild::Result quiet = qvchild::run("sigterm_not_in_use");
  EXPECT_EQ(255, quiet.status);
  EXPECT_EQ("[cleanup]", split(quiet.output).rest);

  // An interrupt neither prints a tree nor waits: standard input stays open here.
  qvchild::Child child("sigint_in_use");
  int status = child.finish(5000);
  EXPECT_EQ(255, status);
  Report r = split(child.output);
  EXPECT_EQ("[cleanup]@traitementSignal: " + r.handler + ": signal 2\n", r.rest);
}

TEST(CrashSignals, ClosedInputEndsTheWait) {
  qvchild::Result r = qvchild::run("sigterm_in_use", "");
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.output.find(PROMPT));
}

QV_CHILD_SCENARIO(inherited_ignore) {
  signal(SIGHUP, SIG_IGN);
  installCrashHandlers();
  struct sigaction hup, term;
  sigaction(SIGHUP, nullptr, &hup);
  sigaction(SIGTERM, nullptr, &term);
  printConsole("hup=%s term=%s ", hup.sa_handler == SIG_IGN ? "ignored" : "handled",
               term.sa_handler == traitementSignal ? "handled" : "other");
  setSupportsInUse(true);
  raise(SIGHUP);
  printConsole("alive");
  fatalError(nullptr, 0, 0);
}

TEST(CrashSignals, InheritedIgnoreIsKept) {
  qvchild::Result r = qvchild::run("inherited_ignore");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("hup=ignored term=handled alive", r.output);
}

void raiseTermAgain() {
  printConsole("[again]");
  raise(SIGTERM);
  printConsole("[not reached]");
}
void raiseOtherSignal() {
  printConsole("[other]");
  raise(SIGUSR1);
  printConsole("[held]");
}
void faultInHandler() {
  printConsole("[fault]");
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *(volatile int*)page = 1;
  printConsole("[not reached]");
}

QV_CHILD_SCENARIO(same_signal_during_cleanup) {
  installCrashHandlers();
  registerExitHandler(printOlder);
  registerExitHandler(raiseTermAgain);
  setSupportsInUse(true);
  raise(SIGTERM);
}
QV_CHILD_SCENARIO(other_signal_during_cleanup) {
  installCrashHandlers();
  registerExitHandler(printOlder);
  registerExitHandler(raiseOtherSignal);
  setSupportsInUse(true);
  raise(SIGTERM);
}
QV_CHILD_SCENARIO(fault_during_cleanup) {
  installCrashHandlers();
  registerExitHandler(printOlder);
  registerExitHandler(faultInHandler);
  setSupportsInUse(true);
  raise(SIGSEGV);
}

QV_CHILD_SCENARIO(fault_during_term_cleanup) {
  installCrashHandlers();
  registerExitHandler(printOlder);
  registerExitHandler(faultInHandler);
  setSupportsInUse(true);
  raise(SIGTERM);
}

TEST(CrashSignals, SecondSignalDuringCleanupEndsAtOnce) {
  struct Case {
    const char* scenario;
    std::string output;
  } cases[] = {
      {"same_signal_during_cleanup", "[again]"},
      // Another signal waits until the clean-up is done, then ends the process before
      // the report.
      {"other_signal_during_cleanup", "[other][held][older]"},
      {"fault_during_cleanup", "[fault]"},
      // A fault is never held: it ends the process with the program's own status.
      {"fault_during_term_cleanup", "[fault]"},
  };
  for (const Case& c : cases) {
    qvchild::Result r = qvchild::run(c.scenario, "\n");
    EXPECT_EQ(255, r.status) << c.scenario;
    EXPECT_EQ(c.output, r.output) << c.scenario;
  }
}

TEST(CrashSignals, SecondSignalWhileTheReportWaitsEndsAtOnce) {
  for (int second : {SIGHUP, SIGTERM, SIGINT}) {
    qvchild::Child child("sigterm_in_use");
    child.readFor(1500);
    ASSERT_TRUE(child.running());
    ASSERT_NE(std::string::npos, child.output.find(PROMPT)) << child.output;
    size_t before = child.output.size();
    // Standard input stays open: only the signal can end the wait.
    child.signal(second);
    EXPECT_EQ(255, child.finish(5000)) << second;
    EXPECT_EQ(before, child.output.size()) << child.output;
  }
}

void printLibraryExit() { printConsole("[library exit]"); }
QV_CHILD_SCENARIO(library_exit_functions) {
  startWith(false);
  atexit(printLibraryExit);
  raise(SIGTERM);
}

// The handler ends the process by the system call: the exit functions of the C library
// (and of a sanitizer runtime) never run inside it, behind what the interrupted code held.
TEST(CrashSignals, NoLibraryExitFunctionRunsAfterASignal) {
  qvchild::Result r = qvchild::run("library_exit_functions");
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("[cleanup]", split(r.output).rest);
}

void reportCrashState() {
  printConsole("[crashing=%d reserve=%s]", (int)isCrashing(), emergencyReserve ? "held" : "dropped");
}
void allocateWhileCrashing() {
  printConsole("[allocate]");
  void* p = allocateMemory(16);
  printConsole("[not reached %p]", p);
}

QV_CHILD_SCENARIO(segfault_state) {
  startWith(true);
  registerExitHandler(reportCrashState);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *(volatile int*)page = 1;
}
QV_CHILD_SCENARIO(segfault_then_allocation) {
  installCrashHandlers();
  registerExitHandler(printOlder);
  registerExitHandler(allocateWhileCrashing);
  setSupportsInUse(true);
  raise(SIGSEGV);
}
QV_CHILD_SCENARIO(termination_state) {
  installCrashHandlers();
  registerExitHandler(reportCrashState);
  raise(SIGTERM);
}

TEST(CrashSignals, SegmentationFaultFreezesTheHeap) {
  qvchild::Result r = qvchild::run("segfault_state", "\n");
  EXPECT_EQ(255, r.status);
  Report rep = split(r.output);
  EXPECT_TRUE(std::regex_match(rep.rest, std::regex("\\[crashing=1 reserve=dropped\\]\\[cleanup\\]@traitementSignal: " +
                                                    ADDR + ": signal 11\n@afficherArbreAppel: " + ADDR +
                                                    "\nCall tree:\n" + TREE_LINES + PROMPT)))
      << rep.rest;

  // Any allocation during the crash ends the process on the spot, silently.
  r = qvchild::run("segfault_then_allocation", "\n");
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("[allocate]", r.output);

  // Any other signal leaves the heap alone.
  r = qvchild::run("termination_state", "\n");
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("[crashing=0 reserve=dropped]", r.output);
}

volatile int recursionStop = 0;
QV_OPAQUE int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = (char)depth;
  if (recursionStop == 1) return frame[0];
  return recurse(depth + 1) + frame[0];
}
QV_CHILD_SCENARIO(stack_exhausted) {
  startWith(true);
  printConsole("[%d]", recurse(0));
}

TEST(CrashSignals, ExhaustedStackStillReachesTheHandler) {
  qvchild::Result r = qvchild::run("stack_exhausted", "\n");
  EXPECT_EQ(255, r.status);
  EXPECT_TRUE(std::regex_match(split(r.output).rest, std::regex("\\[cleanup\\]@traitementSignal: " + ADDR +
                                                                ": signal 11\n@afficherArbreAppel: " + ADDR +
                                                                "\nCall tree:\n" + TREE_LINES + PROMPT)))
      << r.output;
}

QV_CHILD_SCENARIO(fatal_error_with_tree) {
  installCrashHandlers();
  printConsole("[at %s]", hexAddress((void*)&afficherArbreAppel).c_str());
  fatalError("boom", FATAL_CALL_TREE, 1);
}

TEST(CrashSignals, FatalErrorPrintsTheRealTree) {
  qvchild::Result r = qvchild::run("fatal_error_with_tree", "\n\n");
  EXPECT_EQ(1, r.status);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.output, m,
                               std::regex("\\[at (0x[0-9a-f]+)\\]boom\n" + PROMPT + "@afficherArbreAppel: (" + ADDR +
                                          ")\nCall tree:\n" + TREE_LINES + PROMPT)))
      << r.output;
  EXPECT_EQ(m[1], m[2]);
}
