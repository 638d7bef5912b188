// The fatal exit, the exit handlers and the allocator's limits, each run in a child process
// with its standard input piped, checked on its exact output and exit status.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <new>
#include <regex>
#include <string>

#include "child_scenario.h"
#include "foundation/memory.h"
#include "foundation/print.h"

// Outside the anonymous namespace, so that the compiler cannot see every class that
// derives from the base and resolve the call itself.
// While the base is being built its own slots are in place: calling the pure operation
// through an escaped pointer reaches the handler in that slot.
struct FatalTestAbstract;
// Volatile forces a fresh read in the constructor below, so the compiler loses track of the
// object's dynamic type and must make the call through the vtable instead of binding it at compile
// time.
FatalTestAbstract* volatile underConstruction;
#if defined(__clang__)
// Clang has no noipa, so optnone is used with noinline; both variants keep callRun a real call
// whose body tells the optimizer nothing about the caller's object.
#define QV_OPAQUE __attribute__((noinline, optnone))
#else
#define QV_OPAQUE __attribute__((noinline, noipa))
#endif
QV_OPAQUE void callRun(FatalTestAbstract* a);
struct FatalTestAbstract {
  FatalTestAbstract() {
    underConstruction = this;
    // The object's vtable still belongs to the base here, so run() lands in the pure slot even
    // when a FatalTestConcrete is being built. The override takes its place only after this
    // constructor has returned.
    callRun(underConstruction);
  }
  virtual ~FatalTestAbstract() {}
  virtual void run() = 0;
};
void callRun(FatalTestAbstract* a) { a->run(); }

// An abstract class cannot be instantiated, so this class exists to let the base constructor run.
// Its override must stay unreached in that scenario.
struct FatalTestConcrete : FatalTestAbstract {
  void run() override {}
};

namespace {

const std::string PROMPT = "-- Press Return to continue --";

void printA() { printConsole("A"); }
void printB() { printConsole("B"); }
void printC() { printConsole("C"); }
// A handler that starts a second fatal exit from inside the first. The nested call runs what is
// left of the handlers, prints its own message and decides the status: the outer call asked for 0,
// the process ends with 3.
void fatalFromB() {
  printConsole("B");
  fatalError("from B", 0, 3);
}
void printH() { printConsole("h"); }
void printTree() { printConsole("[tree]\n"); }
void printCapture() { printConsole("[capture]"); }

// Swaps both hooks for fixed text, since a real call tree could not be compared exactly. The two
// markers also show the order: capture comes before the exit handlers run, printing comes after
// the prompt.
void useFakeCallTree() {
  callTreeCaptureHook = printCapture;
  callTreePrintHook = printTree;
}

// A null message prints nothing, so no prompt follows either, although the handlers themselves
// wrote "CBA".
QV_CHILD_SCENARIO(handlers_newest_first) {
  registerExitHandler(printA);
  registerExitHandler(printB);
  registerExitHandler(printC);
  fatalError(nullptr, 0, 0);
}

QV_CHILD_SCENARIO(handler_that_ends_the_program) {
  registerExitHandler(printA);
  registerExitHandler(fatalFromB);
  registerExitHandler(printC);
  fatalError(nullptr, 0, 0);
}

QV_CHILD_SCENARIO(sixty_fifth_handler) {
  useFakeCallTree();
  // Fills the table to its last slot. The registration after the loop is refused and becomes a
  // fatal exit of its own with status 1: the 64 accepted handlers run, and the missing "A" shows
  // that the refused one was not stored.
  for (int i = 0; i < MAX_EXIT_HANDLERS; i++) registerExitHandler(printH);
  printConsole("64 ok\n");
  registerExitHandler(printA);
}

QV_CHILD_SCENARIO(run_exit_handlers_twice) {
  registerExitHandler(printA);
  registerExitHandler(printB);
  // Puts both globals into the state that the first run of the handlers has to undo. The "|0|1|"
  // in the expected output means that supportsInUse is false again and emergencyReserve is null.
  setSupportsInUse(true);
  takeEmergencyReserve();
  runExitHandlers();
  printConsole("|%d|%d|", (int)supportsInUse, emergencyReserve == nullptr);
  // The first run used up the list, so this call prints nothing, and neither does the run inside
  // fatalError after "end".
  runExitHandlers();
  printConsole("end");
  fatalError(nullptr, 0, 0);
}

TEST(ExitHandlers, RunNewestFirstAndNeverTwice) {
  struct Case {
    const char* scenario;
    int status;
    std::string output;
  } cases[] = {
      {"handlers_newest_first", 0, "CBA"},
      {"handler_that_ends_the_program", 3, "CBAfrom B\n" + PROMPT},
      {"sixty_fifth_handler", 1, "64 ok\n[capture]" + std::string(64, 'h') + "operation not permitted\n" + PROMPT + "[tree]\n"},
      {"run_exit_handlers_twice", 0, "BA|0|1|end"},
  };
  for (const Case& c : cases) {
    qvchild::Result r = qvchild::run(c.scenario, "\n");
    EXPECT_EQ(c.status, r.status) << c.scenario;
    EXPECT_EQ(c.output, r.output) << c.scenario;
  }
}

QV_CHILD_SCENARIO(allocation_at_the_limit) {
  void* p = allocateMemory(MAX_ALLOCATION_SIZE);
  // A request for zero bytes must still return a real block; the write of one byte that follows
  // needs at least that much room in it.
  void* zero = allocateMemory(0);
  *(char*)zero = 1;
  printConsole("%s", p && zero ? "ok" : "null");
  fatalError(nullptr, 0, 0);
}
// The limit plus one is 2147483584, or 0x7FFFFFC0, the size the operator new scenarios pass as a
// literal. That is why they can share one expected message.
QV_CHILD_SCENARIO(allocation_above_the_limit) { allocateMemory(MAX_ALLOCATION_SIZE + 1); }
// 2147483648 does not fit a signed 32-bit integer, so the message would show a negative number if
// the size were narrowed to one on the way.
QV_CHILD_SCENARIO(reallocation_above_the_limit) { reallocateMemory(nullptr, 0x80000000ull); }
// The results escape, so that the compiler cannot drop the allocations.
void* volatile escaped;
QV_CHILD_SCENARIO(operator_new_above_the_limit) { escaped = ::operator new((size_t)0x7FFFFFC0); }
QV_CHILD_SCENARIO(operator_new_array_above_the_limit) { escaped = ::operator new[]((size_t)0x7FFFFFC0); }
// The nothrow form would normally report failure by returning null. Here it is expected to end the
// program with the same message as the throwing forms.
QV_CHILD_SCENARIO(operator_new_nothrow_above_the_limit) { escaped = ::operator new((size_t)0x7FFFFFC0, std::nothrow); }
QV_CHILD_SCENARIO(operator_new_aligned_above_the_limit) {
  escaped = ::operator new[]((size_t)0x7FFFFFC0, std::align_val_t(4096));
}
QV_CHILD_SCENARIO(malloc_refuses) {
  // With the address space capped, the C library itself says no.
  rlimit limit = {256u << 20, 256u << 20};
  setrlimit(RLIMIT_AS, &limit);
  // 1879048192 bytes is below the allocator's own limit, so the size check lets it pass and the
  // refusal has to come from malloc under the 256 MiB cap. The cap is set in the child, so the
  // test process keeps its address space.
  allocateMemory(0x70000000);
}

TEST(CheckedAllocation, LimitAndRefusals) {
  const std::string refused = "Not enough memory to allocate 2147483584 bytes.\n" + PROMPT;
  struct Case {
    const char* scenario;
    int status;
    std::string output;
  } cases[] = {
      {"allocation_at_the_limit", 0, "ok"},
      {"allocation_above_the_limit", 1, refused},
      {"reallocation_above_the_limit", 1, "Not enough memory to allocate 2147483648 bytes.\n" + PROMPT},
      {"operator_new_above_the_limit", 1, refused},
      {"operator_new_array_above_the_limit", 1, refused},
      {"operator_new_nothrow_above_the_limit", 1, refused},
      {"operator_new_aligned_above_the_limit", 1, refused},
  };
  for (const Case& c : cases) {
    qvchild::Result r = qvchild::run(c.scenario, "\n");
    EXPECT_EQ(c.status, r.status) << c.scenario;
    EXPECT_EQ(c.output, r.output) << c.scenario;
  }
}

TEST(CheckedAllocation, FailureOfTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the cap leaves";
#else
  qvchild::Result r = qvchild::run("malloc_refuses", "\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Not enough memory to allocate 1879048192 bytes.\n" + PROMPT, r.output);
#endif
}

QV_CHILD_SCENARIO(allocate_while_crashing) {
  // The handler is there to stay silent: empty output with status 255 shows that an allocation
  // during a crash skips the exit handlers as well as the message and the prompt.
  registerExitHandler(printA);
  crashFlag = 1;
  allocateMemory(16);
}
QV_CHILD_SCENARIO(reallocate_while_crashing) {
  crashFlag = 1;
  reallocateMemory(nullptr, 16);
}
QV_CHILD_SCENARIO(duplicate_while_crashing) {
  crashFlag = 1;
  checkedStrdup("x");
}
QV_CHILD_SCENARIO(operator_new_while_crashing) {
  crashFlag = 1;
  int* p = new int(3);
  // Storing the pointer in a volatile keeps the allocation from being optimized away. The print
  // after it must not be reached, as the test expects no output.
  escaped = p;
  printConsole("%d", *p);
}

TEST(CheckedAllocation, AnyAllocationDuringACrashEndsAtOnce) {
  for (const char* scenario :
       {"allocate_while_crashing", "reallocate_while_crashing", "duplicate_while_crashing", "operator_new_while_crashing"}) {
    qvchild::Result r = qvchild::run(scenario);
    EXPECT_EQ(255, r.status) << scenario;
    EXPECT_EQ("", r.output) << scenario;
  }
}

TEST(CheckedAllocation, DuplicationAndGrowth) {
  EXPECT_EQ(nullptr, checkedStrdup(nullptr));
  char* copy = checkedStrdup("text");
  EXPECT_STREQ("text", copy);
  // Growing may move the block, so the old pointer is replaced at once. The text must survive the
  // move, and the result is released with plain free.
  copy = (char*)reallocateMemory(copy, 100);
  EXPECT_STREQ("text", copy);
  free(copy);
  // The scenarios above set crashFlag in their child processes, which leaves the flag of the test
  // process untouched.
  EXPECT_FALSE(isCrashing());
}

const std::string line80(80, 'a');

// Rows 1 to 4 hold three lines of text and the prompt. The console wraps by itself after 80
// characters, so the line feed that follows them is dropped, and the three lines fill one page
// with one prompt.
QV_CHILD_SCENARIO(exact_width_line) {
  textWindowRight = 80;
  textWindowTop = 1;
  textWindowBottom = 4;
  fatalError((line80 + "\nb\nc\n").c_str(), FATAL_PAGED, 1);
}
// With 81 characters the first line takes two rows. Together with "c" that makes three, so the
// prompt comes before "d" and a second one ends the message.
QV_CHILD_SCENARIO(wider_line) {
  textWindowRight = 80;
  textWindowTop = 1;
  textWindowBottom = 4;
  fatalError((line80 + "x\nc\nd\n").c_str(), FATAL_PAGED, 1);
}
// A page is bottom minus top lines, here 24, so thirty lines split into 24 and 6 with a prompt
// after each part.
QV_CHILD_SCENARIO(twenty_five_line_window) {
  textWindowTop = 1;
  textWindowBottom = 25;
  std::string message;
  for (int i = 1; i <= 30; i++) message += "line " + std::to_string(i) + "\n";
  fatalError(message.c_str(), FATAL_PAGED, 5);
}
// Without FATAL_PAGED the small window is ignored and one prompt comes at the end. The message
// lacks a final line feed, and the output is expected to gain one before the prompt.
QV_CHILD_SCENARIO(unpaged_long_message) {
  textWindowTop = 1;
  textWindowBottom = 3;
  fatalError("1\n2\n3\n4\n5", 0, 1);
}

TEST(FatalExit, WrapsAndPagesAtTheWindow) {
  std::string lines24, lines6;
  for (int i = 1; i <= 24; i++) lines24 += "line " + std::to_string(i) + "\n";
  for (int i = 25; i <= 30; i++) lines6 += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* scenario;
    int status;
    std::string output;
  } cases[] = {
      // A line exactly as wide as the window adds no empty line and counts once.
      {"exact_width_line", 1, line80 + "b\nc\n" + PROMPT},
      // 81 characters count as two lines.
      {"wider_line", 1, line80 + "x\nc\n" + PROMPT + "d\n" + PROMPT},
      {"twenty_five_line_window", 5, lines24 + PROMPT + lines6 + PROMPT},
      {"unpaged_long_message", 1, "1\n2\n3\n4\n5\n" + PROMPT},
  };
  for (const Case& c : cases) {
    // Each prompt consumes a line feed. The longest cases here show two prompts, so three are
    // enough for every row.
    qvchild::Result r = qvchild::run(c.scenario, "\n\n\n");
    EXPECT_EQ(c.status, r.status) << c.scenario;
    EXPECT_EQ(c.output, r.output) << c.scenario;
  }
}

void failOpen() {
  // The open is meant to fail: it leaves ENOENT in errno for the fatalError call right after it.
  // Nothing that could change errno may come between the two.
  int fd = open("/nonexistent-folder-of-quilview/file", O_RDONLY);
  (void)fd;
}
QV_CHILD_SCENARIO(system_error_same_line) {
  failOpen();
  fatalError("Cannot open: ", FATAL_SYSTEM_ERROR, 1);
}
// The message decides the layout: one that ends in a line feed puts the system text on its own
// line, otherwise the text continues the message as in the scenario above.
QV_CHILD_SCENARIO(system_error_own_line) {
  failOpen();
  fatalError("Cannot open.\n", FATAL_SYSTEM_ERROR, 1);
}
QV_CHILD_SCENARIO(system_error_alone) {
  failOpen();
  fatalError(nullptr, FATAL_SYSTEM_ERROR, 6);
}
QV_CHILD_SCENARIO(system_error_empty_message) {
  failOpen();
  fatalError("", FATAL_SYSTEM_ERROR, 6);
}
// An empty message without the system error flag counts as no output, so there is no prompt and
// status 2 comes back at once.
QV_CHILD_SCENARIO(empty_message) { fatalError("", 0, 2); }

TEST(FatalExit, SystemErrorText) {
  // The expected text is taken from the same C library instead of being spelled out, since its
  // wording differs between systems.
  const std::string noFile = strerror(ENOENT);
  struct Case {
    const char* scenario;
    int status;
    std::string output;
  } cases[] = {
      {"system_error_same_line", 1, "Cannot open: " + noFile + "\n" + PROMPT},
      {"system_error_own_line", 1, "Cannot open.\n" + noFile + "\n" + PROMPT},
      {"system_error_alone", 6, noFile + "\n" + PROMPT},
      {"system_error_empty_message", 6, noFile + "\n" + PROMPT},
      {"empty_message", 2, ""},
  };
  for (const Case& c : cases) {
    qvchild::Result r = qvchild::run(c.scenario, "\n");
    EXPECT_EQ(c.status, r.status) << c.scenario;
    EXPECT_EQ(c.output, r.output) << c.scenario;
  }
}

QV_CHILD_SCENARIO(silent_normal_exit) { fatalError(nullptr, 0, 0); }

void noteSignal(int) { printConsole("[signal]"); }
QV_CHILD_SCENARIO(wait_through_a_signal) {
  // Installed without restart, so the signal interrupts the read of the wait.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = noteSignal;
  sigaction(SIGUSR1, &action, nullptr);
  fatalError("waiting", 0, 7);
}

TEST(FatalExit, WaitsForReturnOnlyAfterOutput) {
  {
    // Nothing printed: no wait, although standard input stays open and empty.
    qvchild::Child child("silent_normal_exit");
    EXPECT_EQ(0, child.finish(5000));
    EXPECT_EQ("", child.output);
  }
  {
    qvchild::Child child("system_error_alone");
    child.readFor(400);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(std::string(strerror(ENOENT)) + "\n" + PROMPT, child.output);
    // Characters without a line feed must not end the wait; the child goes on only when the rest
    // of the line arrives.
    child.write("typed");
    child.readFor(200);
    EXPECT_TRUE(child.running());
    child.write(" text\n");
    EXPECT_EQ(6, child.finish(5000));
  }
  {
    // A signal does not end the wait; the line feed does.
    qvchild::Child child("wait_through_a_signal");
    child.readFor(300);
    EXPECT_EQ("waiting\n" + PROMPT, child.output);
    child.signal(SIGUSR1);
    child.readFor(300);
    EXPECT_TRUE(child.running());
    EXPECT_EQ("waiting\n" + PROMPT + "[signal]", child.output);
    child.write("\n");
    EXPECT_EQ(7, child.finish(5000));
  }
  {
    // End of input ends the wait.
    qvchild::Child child("twenty_five_line_window");
    // This scenario has two prompts, one between the pages and one at the end, so end of input
    // must release both for the child to finish with status 5.
    child.closeInput();
    EXPECT_EQ(5, child.finish(5000));
  }
}

struct Demo {
  virtual ~Demo() {}
  virtual void notProvided() { UNEXPECTED_CALL(); }
};

QV_CHILD_SCENARIO(unexpected_call) {
  useFakeCallTree();
  // A literal signature lets the test compare the whole output. The macro scenario takes its text
  // from the compiler, so only the stable parts of it are searched for.
  unexpectedCall("virtual char* BinView::internalUpdateContent(uint8_t*, uint64_t, size_t)");
}
QV_CHILD_SCENARIO(unexpected_call_macro) {
  Demo* d = new Demo;
  d->notProvided();
}

QV_CHILD_SCENARIO(pure_virtual_call) {
  useFakeCallTree();
  registerExitHandler(printH);
  // Declaring the object is the whole scenario, because its base constructor makes the pure call.
  FatalTestConcrete c;
}

TEST(FatalExit, UnexpectedAndPureVirtualCalls) {
  qvchild::Result r = qvchild::run("unexpected_call", "\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("[capture]Unexpected call to\n\"virtual char* BinView::internalUpdateContent(uint8_t*, uint64_t, size_t)\"\nfunction.\n" +
                PROMPT + "[tree]\n",
            r.output);

  r = qvchild::run("unexpected_call_macro", "\n");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find("Unexpected call to\n\"virtual void")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Demo::notProvided()\"\nfunction.\n")) << r.output;

  r = qvchild::run("pure_virtual_call", "\n");
  EXPECT_EQ(255, r.status);
  // The address varies from run to run, so the pattern fixes only its width: two hex digits for
  // each byte of a pointer. No prompt is expected on this path, and the status is 255.
  EXPECT_TRUE(std::regex_match(r.output, std::regex(std::string("\\[capture\\]h@__cxa_pure_virtual: ") +
                                                    (sizeof(void*) == 8 ? "0x[0-9a-f]{16}" : "0x[0-9a-f]{8}") +
                                                    ":\n\\[tree\\]\n")))
      << r.output;
}

}  // namespace
