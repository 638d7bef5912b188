// The call-trace ring over known call chains (this file is built with the function
// instrumentation, like the program): the captured tree against the return addresses of
// the chain and against addr2line, the wrap past 64 entries, the one-time capture, the code
// range of 64-bit addresses and the buffer form of the printed tree.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/tools.h"
#include "foundation/calltrace.h"
#include "foundation/memory.h"

#if defined(__clang__)
#define QV_OPAQUE __attribute__((noinline, optnone))
#else
#define QV_OPAQUE __attribute__((noinline, noipa))
#endif

// The return address each level of the chain was called with, by level.
static u64 returnAddresses[128];
static u64 captured[CALL_TRACE_SLOTS];
static u32 capturedCount;

template <int N>
QV_OPAQUE void descend() {
  returnAddresses[N] = (u64)(uintptr_t)__builtin_return_address(0);
  descend<N - 1>();
}
template <>
QV_OPAQUE void descend<0>() {
  returnAddresses[0] = (u64)(uintptr_t)__builtin_return_address(0);
  capturedCount = captureCallTree(captured);
}

namespace {

const u32 kMarker = 0x00001235u;  // slot 0 at start-up in the runs below

// Runs the chain starting at ring slot 1 with a known slot 0, as if the program had just
// started with its entry point in slot 0; puts the cursor back where it was afterwards.
template <int N>
QV_OPAQUE void runChainFromStart() {
  u32* saved = callTraceCursor;
  callTraceRing[0] = kMarker;
  callTraceCursor = callTraceRing + 1;
  initCallTree();
  descend<N>();
  callTraceCursor = saved;
}

u64 expectedAddress(u64 returnAddress) { return returnAddress - 1; }

// Function names of code addresses through addr2line on this very program.
std::vector<std::string> functionNames(const std::vector<u64>& addresses) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  std::ostringstream cmd;
  cmd << "addr2line -f -C -e " << qvtest::quote(self);
  for (u64 a : addresses) {
    Dl_info info;
    if (!dladdr((void*)(uintptr_t)a, &info)) return {};
    cmd << " 0x" << std::hex << (a - (u64)(uintptr_t)info.dli_fbase);
  }
  qvtest::CommandResult r = qvtest::run(cmd.str());
  std::vector<std::string> names;
  std::istringstream lines(r.output);
  std::string function, location;
  while (std::getline(lines, function) && std::getline(lines, location)) names.push_back(function);
  return names;
}

}  // namespace

TEST(CallTrace, ShallowChainIsCapturedNewestFirst) {
  runChainFromStart<8>();  // nine levels in slots 1-9 above the start-up slot
  ASSERT_EQ(10u, capturedCount);
  for (int level = 0; level < 9; level++)
    EXPECT_EQ(expectedAddress(returnAddresses[level]), captured[level]) << "level " << level;
  // The start-up slot is no code of the program: its upper half marks it.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(0xFFFFFFFF00000000ull | (kMarker - 1), captured[9]);
  }

  QV_SKIP_UNLESS_TOOL("addr2line");
  std::vector<std::string> names = functionNames(std::vector<u64>(captured, captured + 9));
  ASSERT_EQ(9u, names.size());
  for (int level = 0; level < 8; level++)
    EXPECT_NE(std::string::npos, names[level].find("descend<" + std::to_string(level + 1) + ">")) << names[level];
  EXPECT_NE(std::string::npos, names[8].find("runChainFromStart<8>")) << names[8];
}

TEST(CallTrace, DeepChainKeepsTheNewestSixtyFour) {
  runChainFromStart<69>();  // seventy levels: the ring wraps over slot 0
  ASSERT_EQ(64u, capturedCount);
  for (int level = 0; level < 64; level++)
    EXPECT_EQ(expectedAddress(returnAddresses[level]), captured[level]) << "level " << level;

  QV_SKIP_UNLESS_TOOL("addr2line");
  std::vector<std::string> names = functionNames(std::vector<u64>(captured, captured + 64));
  ASSERT_EQ(64u, names.size());
  for (int level = 0; level < 64; level++)
    EXPECT_NE(std::string::npos, names[level].find("descend<" + std::to_string(level + 1) + ">")) << names[level];
}

static std::vector<u64> seenByHandler;
static void captureInExitHandler() {
  u64 list[CALL_TRACE_SLOTS];
  u32 n = captureCallTree(list);
  seenByHandler.assign(list, list + n);
}

TEST(CallTrace, ProgramCodeFeedsTheRing) {
  // The exit-handler runner is the program's own code: the handler's entry must name it.
  initCallTree();
  registerExitHandler(captureInExitHandler);
  runExitHandlers();
  ASSERT_GE(seenByHandler.size(), 2u);
  QV_SKIP_UNLESS_TOOL("addr2line");
  std::vector<std::string> names = functionNames({seenByHandler[0]});
  ASSERT_EQ(1u, names.size());
  EXPECT_NE(std::string::npos, names[0].find("runExitHandlers")) << names[0];
}

TEST(CallTrace, SecondCaptureReturnsTheFirst) {
  capturedCallTreeCount = 0;
  initCallTree();
  u32 first = captureCallTreeOnce();
  ASSERT_GT(first, 0u);
  std::vector<u64> before(capturedCallTree, capturedCallTree + first);
  runChainFromStart<20>();  // the ring changes meanwhile
  EXPECT_EQ(first, captureCallTreeOnce());
  EXPECT_EQ(before, std::vector<u64>(capturedCallTree, capturedCallTree + first));
  capturedCallTreeCount = 0;
}

TEST(CallTrace, UpperHalvesComeFromTheCodeRange) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "32-bit build: slots hold whole addresses";
  struct Case {
    u32 value;
    u64 start, end, address;
  } cases[] = {
      {0x1001, 0x0000555500001000ull, 0x0000555500200000ull, 0x0000555500001000ull},
      {0x200001, 0x0000555500001000ull, 0x0000555500200000ull, 0x0000555500200000ull},
      {0x1000, 0x0000555500001000ull, 0x0000555500200000ull, 0xFFFFFFFF00000FFFull},
      {0x300000, 0x0000555500001000ull, 0x0000555500200000ull, 0xFFFFFFFF002FFFFFull},
      // A range across a 4 GiB boundary: the start's half above its low end, the end's below.
      {0xFFFFF001, 0x00005555FFFFF000ull, 0x0000555600100000ull, 0x00005555FFFFF000ull},
      {0x00000011, 0x00005555FFFFF000ull, 0x0000555600100000ull, 0x0000555600000010ull},
      {0x80000001, 0x00005555FFFFF000ull, 0x0000555600100000ull, 0xFFFFFFFF80000000ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.address, codeAddressOfSlot(c.value, c.start, c.end)) << std::hex << c.value;
  u64 start = programCodeStart(), end = programCodeEnd();
  EXPECT_LE(start, (u64)(uintptr_t)&captureCallTree);
  EXPECT_GE(end, (u64)(uintptr_t)&captureCallTree);
}

TEST(CallTrace, BufferFormPutsThePcFirst) {
  const u64 base = sizeof(void*) == 8 ? 0x0000555500000000ull : 0x08040000ull;
  auto fill = [&](u32 n) {
    for (u32 i = 0; i < n; i++) capturedCallTree[i] = base + 0x10 * (i + 1);
    capturedCallTreeCount = n;
  };
  auto entry = [&](u64 a) {
    char text[32];
    if (sizeof(void*) == 8)
      snprintf(text, sizeof text, " 0x%016llx", (unsigned long long)a);
    else
      snprintf(text, sizeof text, " 0x%08llx", (unsigned long long)a);
    return std::string(text);
  };
  char buffer[2048];
  fill(6);
  writeCallTree(base + 0x5, buffer, sizeof buffer);
  std::string expected = entry(base + 0x5);
  for (u32 i = 0; i < 6; i++) expected += entry(base + 0x10 * (i + 1)) + (i == 2 ? "\r\n" : "");
  EXPECT_EQ(expected, buffer);
  EXPECT_EQ(7u, capturedCallTreeCount);

  // A full list drops its oldest entry for the pc.
  fill(64);
  writeCallTree(base + 0x7, buffer, sizeof buffer);
  EXPECT_EQ(64u, capturedCallTreeCount);
  EXPECT_EQ(base + 0x7, capturedCallTree[0]);
  EXPECT_EQ(base + 0x10 * 63, capturedCallTree[63]);

  // No pc: the list as it is; a short buffer is cut and terminated.
  fill(3);
  char small[25];
  memset(small, 'x', sizeof small);
  writeCallTree(CALL_TREE_NO_PC, small, sizeof small);
  EXPECT_EQ((entry(base + 0x10) + entry(base + 0x20) + entry(base + 0x30)).substr(0, sizeof small - 1), small);
  EXPECT_EQ(3u, capturedCallTreeCount);
  capturedCallTreeCount = 0;
}
