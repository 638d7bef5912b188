// The buffered writer (what reaches the file, in which pieces, and how failures come back)
// and the text loader (line ends, tabs, binary content, the size limit), on recording files
// and on real host files checked with cmp.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/tools.h"
#include "support/textfile.h"
#include "hosts/hostfs.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"

using qvtest::quote;
using qvtest::run;

namespace {

// Puts a host driver behind IO_Wrapper before the first test runs. The registration happens while
// the namespace-scope constant is initialised, so RecordingFile and the real-file tests can both
// rely on getHostDriver().
class TextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    IO_Driver* host = new IO_Standard(true);
    IO_Wrapper::init(host);
    // Gives back the creator's use once init has taken the driver; the tests go on reaching it
    // through getHostDriver() until TearDown.
    DriverManager::release(host);
  }
  void TearDown() override { IO_Wrapper::shutdown(); }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new TextEnvironment);

// A file that records every write it is handed and accepts only `capacity` bytes in all.
struct WriteCall {
  // Only compared as an address, to tell the caller's own memory from the writer's buffer; it may
  // dangle once the write has returned.
  const void* from;
  size_t size;
};
class RecordingFile : public IO_File {
 public:
  // The log and the data belong to the test and must outlive the writer, since its close can still
  // write. The default capacity is the largest size_t, so in effect no limit.
  RecordingFile(std::vector<WriteCall>* log, std::string* data, size_t capacity = ~(size_t)0)
      : IO_File(IO_Wrapper::getHostDriver(), OPEN_MODE_CREATE), log(log), data(data), capacity(capacity) {}
  size_t read(void*, size_t) override { return 0; }
  size_t modify(const void*, size_t) override { return 0; }
  // Logs the size asked for, not the size taken. With capacity 5 and no data yet, a write of 10 is
  // logged as 10, stores 5, sets ENOSPC and returns 5. The subtraction needs data never to be
  // longer than capacity, or it wraps.
  size_t write(const void* buffer, size_t size) override {
    log->push_back({buffer, size});
    size_t n = size < capacity - data->size() ? size : capacity - data->size();
    data->append((const char*)buffer, n);
    if (n < size) driver->setError(ENOSPC);
    return n;
  }
  bool seek(u64) override { return true; }
  bool flush() override { return true; }
  bool truncate() override { return true; }
  u64 getSize() override { return data->size(); }
  u64 getPosition() override { return data->size(); }
  bool close() override {
    closed = 1;
    return true;
  }
  std::vector<WriteCall>* log;
  std::string* data;
  size_t capacity;
};

// Multiplying by 31 alone would repeat every 256 bytes; the xor with i >> 9 changes the sequence
// at each 512-byte step, so a lost or doubled piece shows up in a comparison.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = (char)((i * 31 + seed) ^ (i >> 9));
  return s;
}

std::vector<size_t> sizes(const std::vector<WriteCall>& log) {
  std::vector<size_t> out;
  for (const WriteCall& c : log) out.push_back(c.size);
  return out;
}

// Closing succeeds here because no accepted byte was lost.
TEST(BufferedWriter, WithoutAFileNothingIsAccepted) {
  BufferedWriter writer(nullptr);
  EXPECT_EQ(writer.getDriver(), nullptr);
  EXPECT_EQ(writer.write("abc", 3), 0u);
  EXPECT_TRUE(writer.close());
}

// For writes of 7 and 3 * B, the first B - 7 bytes of the second fill the buffer, which goes out
// as B. Of the 2 * B + 7 left, 2 * B go straight to the file and 7 wait for the close.
TEST(BufferedWriter, TheFileSeesWholeBlocksUntilClose) {
  const size_t B = BUFFERED_WRITER_BLOCK;
  struct Case {
    const char* name;
    std::vector<size_t> writes;
    // Sizes in the order the file sees them, including what the close writes; "fills exactly" thus
    // also checks that no empty write follows.
    std::vector<size_t> fileWrites;
  } cases[] = {
      {"small then a block", {10, B}, {B, 10}},
      {"two and a half blocks at once", {2 * B + B / 2}, {2 * B, B / 2}},
      {"fills exactly", {B - 1, 1}, {B}},
      {"below the room only buffers", {100, 200, 300}, {600}},
      {"buffer, then more than a block", {7, 3 * B}, {B, 2 * B, 7}},
  };
  for (const Case& c : cases) {
    std::vector<WriteCall> log;
    std::string data;
    BufferedWriter writer(new RecordingFile(&log, &data));
    EXPECT_EQ(writer.getDriver(), IO_Wrapper::getHostDriver());
    std::string expected;
    unsigned seed = 1;
    std::vector<std::string> pieces;
    // A seed of its own for each piece makes pieces in the wrong order differ from the expected
    // data.
    for (size_t n : c.writes) pieces.push_back(pattern(n, seed++));
    for (const std::string& piece : pieces) {
      EXPECT_EQ(writer.write(piece.data(), piece.size()), piece.size()) << c.name;
      expected += piece;
    }
    EXPECT_TRUE(writer.close()) << c.name;
    EXPECT_EQ(sizes(log), c.fileWrites) << c.name;
    // Compared as a bool so that a failure does not print whole blocks of binary data.
    EXPECT_TRUE(data == expected) << c.name;
    EXPECT_EQ(writer.write("x", 1), 0u);  // closed: nothing more
  }
  // Large writes go straight from the caller's memory, not through the buffer.
  std::vector<WriteCall> log;
  std::string data;
  std::string big = pattern(2 * B + B / 2, 9);
  BufferedWriter writer(new RecordingFile(&log, &data));
  writer.write(big.data(), big.size());
  // Checked before the close, while the last half block is still in the buffer and only the
  // straight write has been logged.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].from, (const void*)big.data());
  writer.close();
}

TEST(BufferedWriter, AShortWriteStopsTheWriterAndTheCloseSaysSo) {
  const size_t B = BUFFERED_WRITER_BLOCK;
  std::vector<WriteCall> log;
  std::string data;
  BufferedWriter writer(new RecordingFile(&log, &data, B + 100));
  std::string big = pattern(3 * B, 3);
  // The straight write of three blocks takes only B + 100 bytes.
  EXPECT_EQ(writer.write(big.data(), big.size()), B + 100);
  EXPECT_EQ(writer.write("more", 4), 0u);
  EXPECT_FALSE(writer.close());
  EXPECT_EQ(IO_Wrapper::getHostDriver()->getError(), (u32)ENOSPC);
  // RecordingFile logs even writes it cannot store, so a count of 1 proves that neither the
  // refused write nor the close tried the file again.
  EXPECT_EQ(log.size(), 1u);  // nothing further reached the file

  // A short final write fails the close as well.
  log.clear();
  // Needed for the next limit to work: capacity is measured against data->size(), and 5 minus the
  // old B + 100 would wrap to a huge room.
  data.clear();
  BufferedWriter second(new RecordingFile(&log, &data, 5));
  // All ten bytes are accepted because they only reach the buffer; the shortage appears at the
  // close.
  EXPECT_EQ(second.write("0123456789", 10), 10u);
  EXPECT_FALSE(second.close());
  EXPECT_EQ(IO_Wrapper::getHostDriver()->getError(), (u32)ENOSPC);
  EXPECT_EQ(data, "01234");
}

TEST(BufferedWriter, AHostFileReceivesEveryByte) {
  qvtest::TempDir dir;
  std::string path = dir.file("out.bin");
  IO_File* file = IO_Wrapper::openFile(path.c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  std::string all = pattern(1000003, 5);
  {
    // The inner scope ends the writer before cmp reads the file; otherwise the buffered tail could
    // still be missing.
    BufferedWriter writer(file);
    size_t at = 0;
    size_t step = 1;
    while (at < all.size()) {
      size_t n = std::min(step, all.size() - at);
      ASSERT_EQ(writer.write(all.data() + at, n), n);
      at += n;
      // Steps run 1, 10, 37, 118 and so on up to 265717; the next, 797158, is over the bound and
      // restarts at 13. This mixes pieces of very different sizes at shifting buffer positions.
      step = step * 3 + 7;
      if (step > 300000) step = 13;
    }
    // The destructor closes.
  }
  ASSERT_TRUE(qvtest::writeFile(dir.file("expected.bin"), all.data(), all.size()));
  EXPECT_EQ(run("cmp " + quote(path) + " " + quote(dir.file("expected.bin"))).status, 0);
  // The path is free again: the writer closed its file.
  IO_File* again = IO_Wrapper::openFile(path.c_str(), OPEN_MODE_READ, nullptr, nullptr);
  EXPECT_NE(again, nullptr);
  IO_Wrapper::close(again);
}

struct Loaded {
  std::string text;
  bool error;
};

// With handIn the file is opened here and passed on, and the loader has to close it. The returned
// text, which on failure is the error message, is copied and then freed here.
Loaded loadFrom(const std::string& path, u32 limit = 0x100000, bool handIn = false) {
  bool error = false;
  IO_File* file = handIn ? IO_Wrapper::openFile(path.c_str(), OPEN_MODE_READ, nullptr, nullptr) : nullptr;
  char* text = loadTextFile(path.c_str(), file, limit, &error);
  Loaded out{text ? text : "(null)", error};
  free(text);
  return out;
}

TEST(TextLoader, LineEndsTabsAndBinaryBytes) {
  qvtest::TempDir dir;
  struct Case {
    // A std::string with an explicit length keeps the bytes after an embedded zero, as in the
    // five-byte "ab\0cd".
    std::string bytes;
    std::string text;  // empty with binary set: the binary-content message
    bool binary;
  } cases[] = {
      {"a\r\nb", "a\nb", false},
      {"a\n\rb", "a\nb", false},
      {"a\r\rb", "a\n\nb", false},
      {"a\n\nb", "a\n\nb", false},
      {"a\rb\r", "a\nb\n", false},
      {"\r\n\r\n", "\n\n", false},
      {"\n\r\n", "\n\n", false},
      {"\r\r\n", "\n\n", false},
      {"a\tb\t", "a b ", false},
      {std::string("x\x01\x1b\x7f\xc3\xa9\xff", 7), std::string("x\x01\x1b\x7f\xc3\xa9\xff", 7), false},
      {"", "", false},
      {std::string("ab\0cd", 5), "", true},
      {"bell\a", "", true},
      {"back\bspace", "", true},
  };
  int i = 0;
  for (const Case& c : cases) {
    // The increment comes before the checks, so a failure message shows one more than the number
    // in the file name: t0 is reported as 1.
    std::string path = dir.file("t" + std::to_string(i++));
    ASSERT_TRUE(qvtest::writeFile(path, c.bytes.data(), c.bytes.size()));
    for (bool handIn : {false, true}) {
      Loaded got = loadFrom(path, 0x100000, handIn);
      EXPECT_EQ(got.error, c.binary) << i;
      if (c.binary) {
        // A result of 0 from rfind with start position 0 means that the text begins with this
        // prefix.
        EXPECT_EQ(got.text.rfind("Error on reading file", 0), 0u) << got.text;
        EXPECT_NE(got.text.find("file has binary content"), std::string::npos) << got.text;
      } else {
        EXPECT_EQ(got.text, c.text) << i;
      }
      // The file was closed, also when it was handed in: it can be opened again at once.
      IO_File* again = IO_Wrapper::openFile(path.c_str(), OPEN_MODE_READ, nullptr, nullptr);
      EXPECT_NE(again, nullptr) << i;
      IO_Wrapper::close(again);
    }
  }
}

// The normalisation as first described: scan, and at a CR or LF followed by the other one
// remove this byte (the rest moves down); the byte now here becomes LF.
std::string shiftingNormalisation(std::string t) {
  for (size_t i = 0; i < t.size(); i++) {
    char c = t[i];
    if (c == '\n' || c == '\r') {
      // Two equal bytes are two line ends, so only a mixed pair shrinks. "\n\r\n" loses its first
      // byte, the CR now in its place becomes LF, and the scan moves past it, leaving the last LF
      // as a line end of its own: "\n\n".
      if (i + 1 < t.size() && (t[i + 1] == '\n' || t[i + 1] == '\r') && t[i + 1] != c) t.erase(i, 1);
      t[i] = '\n';
    } else if (c == '\t') {
      t[i] = ' ';
    }
  }
  return t;
}

TEST(TextLoader, OnePassGivesTheResultOfTheShiftingScan) {
  qvtest::TempDir dir;
  std::string path = dir.file("random");
  // Three of the four characters are ones the loader rewrites, so pairs and runs are frequent, and
  // none counts as binary content.
  const char alphabet[] = {'\r', '\n', '\t', 'a'};
  unsigned state = 12345;
  for (int round = 0; round < 300; round++) {
    std::string bytes;
    // Lengths run from 0 to 22, so the empty file is covered too.
    size_t n = round % 23;
    for (size_t i = 0; i < n; i++) {
      state = state * 1103515245u + 12345u;
      // Takes higher bits because the low bits of such a generator repeat after a few steps; the
      // fixed start value makes each run the same.
      bytes.push_back(alphabet[(state >> 16) % 4]);
    }
    ASSERT_TRUE(qvtest::writeFile(path, bytes.data(), bytes.size()));
    Loaded got = loadFrom(path);
    ASSERT_FALSE(got.error);
    ASSERT_EQ(got.text, shiftingNormalisation(bytes)) << round;
  }
}

TEST(TextLoader, TheSizeLimitAndMissingFiles) {
  qvtest::TempDir dir;
  std::string under = dir.file("under");
  std::string at = dir.file("at");
  // One byte below loadFrom's default limit of 0x100000. The file with one byte more is exactly at
  // the limit and is refused, so the limit itself is already too large.
  std::string line(0xFFFFF, 'x');
  ASSERT_TRUE(qvtest::writeFile(under, line.data(), line.size()));
  line.push_back('y');
  ASSERT_TRUE(qvtest::writeFile(at, line.data(), line.size()));

  Loaded got = loadFrom(under);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.text.size(), 0xFFFFFu);
  got = loadFrom(at);
  EXPECT_TRUE(got.error);
  EXPECT_EQ(got.text.rfind("Error on reading file", 0), 0u) << got.text;
  EXPECT_NE(got.text.find("file too large"), std::string::npos) << got.text;
  // The limit holds for a file handed in already open as well.
  got = loadFrom(under, 16, true);
  EXPECT_TRUE(got.error);

  got = loadFrom(dir.file("missing"));
  EXPECT_TRUE(got.error);
  EXPECT_EQ(got.text.rfind("Error opening/creating file", 0), 0u) << got.text;
  EXPECT_NE(got.text.find("no such file or directory"), std::string::npos) << got.text;
  bool error = false;
  // With neither path nor file the loader reports an error, and its result is still the caller's
  // to free.
  char* text = loadTextFile(nullptr, nullptr, 16, &error);
  EXPECT_TRUE(error);
  free(text);
}

}  // namespace
