// The result of a support test: the report's hex dump and text (line ends of the target, the
// marks of read-only and invalid checks, a short write that stops it) and the result and
// details windows as a person reads them on the screen.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/null_driver.h"
#include "app/textuserinterface.h"
#include "structviews/view_builders.h"
#include "common/fake_console.h"
#include "foundation/numbers.h"
#include "structviews/expected_values.h"
#include "structviews/supporttest_window.h"
#include "structviews/supporttests.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"

namespace {

// The console's answer: control characters take no column.
u32 consoleWidth(u8 byte) { return byte < 0x20 || byte == 0x7F ? 0 : 1; }

// The report is written while the console is up, with its character widths.
struct ConsoleWidths {
  ConsoleWidths() : previous(charDisplayWidthHook) { charDisplayWidthHook = consoleWidth; }
  ~ConsoleWidths() { charDisplayWidthHook = previous; }
  T_CharDisplayWidth previous;
};

// A driver that only gives the line end of its files.
class LineEndDriver : public qvtest::NullDriver {
 public:
  explicit LineEndDriver(const char* end)
      : NullDriver(FS_TYPE_HOST, IO_CAP_READ | IO_CAP_CREATE), end(end) {}
  const char* lineEnd() override { return end; }
  bool isAbsolutePath(const char*) override { return true; }

 private:
  const char* end;
};

// A file in memory that takes at most `room` bytes; it records every write call.
class MemoryFile : public IO_File {
 public:
  MemoryFile(IO_Driver* driver, size_t room = size_t(-1))
      : IO_File(driver, OPEN_MODE_CREATE), room(room) {}
  size_t read(void*, size_t) override { return 0; }
  size_t modify(const void*, size_t) override { return 0; }
  size_t write(const void* buffer, size_t size) override {
    writes++;
    if (short_) writesAfterShort++;
    size_t left = room > text.size() ? room - text.size() : 0;
    size_t n = size < left ? size : left;
    text.append(static_cast<const char*>(buffer), n);
    if (n < size) short_ = true;
    return n;
  }
  bool seek(u64) override { return false; }
  bool flush() override { return true; }
  bool truncate() override {
    text.clear();
    return true;
  }
  u64 getSize() override { return text.size(); }
  u64 getPosition() override { return text.size(); }
  bool close() override { return true; }

  std::string text;
  size_t room;
  int writes = 0;
  int writesAfterShort = 0;
  bool short_ = false;
};

struct Driver {
  explicit Driver(const char* end) : d(new LineEndDriver(end)) {}
  ~Driver() { DriverManager::release(d); }
  LineEndDriver* d;
};

u8* heapBytes(const std::string& s) {
  u8* p = static_cast<u8*>(malloc(s.size()));
  memcpy(p, s.data(), s.size());
  return p;
}

BasicArray<u64> values(std::initializer_list<u64> v) {
  BasicArray<u64> a;
  for (u64 x : v) a.add(x);
  return a;
}

// A hand-made result: a list over sectors with valid, read-only, invalid and message checks,
// a list over an attribute's content (no sector), and a message-only list without title.
void fakeResult(ExpectedValuesLists& lists) {
  ExpectedValuesList* boot =
      new ExpectedValuesList("Boot sector", 63, heapBytes("ABCDEFGHIJKLMNOPQRST"), 20,
                             createMbrView, 0, 1);
  boot->add(new SimpleExpectedValue("Bytes per sector", 512, 512, 2));
  boot->add(new SimpleExpectedValue("Dirty flag", 1, 0, 1));
  boot->add(new RangeExpectedValue("Sectors per cluster", 0, 1, 128, 2));
  boot->add(new SetExpectedValue("Media", 0xF8, values({240, 248, 249, 250}), 2));
  boot->add(new MessageExpectedValue("Geometry taken from the support.", 0));
  lists.add(boot);
  ExpectedValuesList* volume =
      new ExpectedValuesList("Volume information", 0, heapBytes(std::string("\x03\x01\x00\x00", 4)),
                             4, nullptr, 0, 0);
  volume->add(new MaskExpectedValue("Flags", 0x4001, 0xBFFE, 1));
  lists.add(volume);
  ExpectedValuesList* none = new ExpectedValuesList(nullptr, 0, nullptr, 0, nullptr, 0, 1);
  none->add(new MessageExpectedValue("Too small sector size.", 2));
  lists.add(none);
}

const std::string kSeparator(79, '=');

// The report of fakeResult, written from what a report holds, with LF line ends.
const std::string kReport =
    "Support information:\n"
    "- sector size: 512 bytes\n"
    "- first sector: 0\n"
    "- number of sectors: 2048\n"
    "FAT16 detection\n"
    "\n" + kSeparator + "\n"
    "Boot sector\n"
    "From sector 63:\n"
    "00000000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP\n"
    "00000010: 51 52 53 54                                     QRST            \n"
    "\n"
    "Bytes per sector: 512 (512)\n"
    "Dirty flag: 1 (0) <---\n"
    "Sectors per cluster: 0 (1-128) <===\n"
    "Media: 248 (240, 248-250)\n"
    "Geometry taken from the support.\n"
    "\n" + kSeparator + "\n"
    "Volume information\n"
    "00000000: 03 01 00 00                                     ....            \n"
    "\n"
    "Flags: 0x4001 & ~0xbffe = 0x4001 (0) <---\n"
    "\n" + kSeparator + "\n"
    "Too small sector size. <===\n";

std::string withCrLf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> lines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find(end, at);
    if (e == std::string::npos) {
      out.push_back(text.substr(at) + "<no end>");
      break;
    }
    out.push_back(text.substr(at, e - at));
    at = e + end.size();
  }
  return out;
}

TEST(SupportTestReport, DumpsSixteenBytesALineFromTheBaseOffset) {
  ConsoleWidths widths;
  Driver lf("\n");
  std::string bytes(512, 0);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i);
  MemoryFile file(lf.d);
  ASSERT_TRUE(dumpHex(reinterpret_cast<const u8*>(bytes.data()), 512, 0, &file));
  std::vector<std::string> l = lines(file.text, "\n");
  ASSERT_EQ(l.size(), 32u);
  EXPECT_EQ(l[0], "00000000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ................");
  // Bytes 0 and 7 to 13 show as dots, the others as themselves.
  EXPECT_EQ(l[2], "00000020: 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F  !\"#$%&'()*+,-./");
  EXPECT_EQ(l[31].substr(0, 10), "000001F0: ");
  for (const std::string& s : l) EXPECT_EQ(s.size(), 74u) << s;
  EXPECT_EQ(file.writes, 32);

  // The base moves the offsets; an empty buffer writes nothing and succeeds.
  MemoryFile based(lf.d);
  ASSERT_TRUE(dumpHex(reinterpret_cast<const u8*>(bytes.data()) + 0x30, 20, 0xFFFFFFF0, &based));
  EXPECT_EQ(based.text,
            "FFFFFFF0: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 0123456789:;<=>?\n"
            "00000000: 40 41 42 43                                     @ABC            \n");
  MemoryFile empty(lf.d);
  EXPECT_TRUE(dumpHex(reinterpret_cast<const u8*>(bytes.data()), 0, 0, &empty));
  EXPECT_TRUE(dumpHex(nullptr, 16, 0, &empty));
  EXPECT_EQ(empty.writes, 0);

  // A short write stops the dump at once.
  MemoryFile full(lf.d, 100);
  EXPECT_FALSE(dumpHex(reinterpret_cast<const u8*>(bytes.data()), 512, 0, &full));
  EXPECT_EQ(full.writes, 2);
  EXPECT_EQ(full.text.size(), 100u);
}

TEST(SupportTestReport, HoldsHeaderListsAndMarkedChecksWithTheFilesLineEnd) {
  ConsoleWidths widths;
  ExpectedValuesLists lists;
  fakeResult(lists);
  StringArray header = supportTestHeader(512, 0, 2048, "FAT16 detection");
  struct Case {
    const char* end;
    std::string expected;
  } cases[] = {{"\n", kReport}, {"\r\n", withCrLf(kReport)}};
  for (const Case& c : cases) {
    Driver driver(c.end);
    MemoryFile file(driver.d);
    ASSERT_TRUE(writeSupportTestReport(&file, header, lists));
    EXPECT_EQ(file.text, c.expected) << (c.end[0] == '\r' ? "CR LF" : "LF");
  }
  // The checks are evaluated again: the report is the same a second time.
  Driver lf("\n");
  MemoryFile again(lf.d);
  ASSERT_TRUE(writeSupportTestReport(&again, header, lists));
  EXPECT_EQ(again.text, kReport);
}

TEST(SupportTestReport, AShortWriteStopsTheReportWhereItFailed) {
  ConsoleWidths widths;
  ExpectedValuesLists lists;
  fakeResult(lists);
  StringArray header = supportTestHeader(512, 0, 2048, "FAT16 detection");
  Driver crlf("\r\n");
  std::string full = withCrLf(kReport);
  // In the header, in the "From sector" line, in the dump, in a check line, in the last line.
  for (size_t room : {size_t(3), size_t(130), size_t(220), size_t(420), full.size() - 1}) {
    MemoryFile file(crlf.d, room);
    EXPECT_FALSE(writeSupportTestReport(&file, header, lists)) << room;
    EXPECT_EQ(file.text, full.substr(0, room)) << room;
    // Nothing is tried past the short write.
    EXPECT_EQ(file.writesAfterShort, 0) << room;
  }
}

// ---------------------------------------------------------------- windows

// The curses numbers of blue (read-only) and red (invalid).
const int kBlue = 4;
const int kRed = 1;

// The real text interface on the fake screen.
class ScreenUi : public TextUserInterface {
 public:
  ScreenUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~ScreenUi() override { userInterface = previous; }
  void showHelp(const char* help) override { helps.push_back(help ? help : ""); }
  std::vector<std::string> helps;
  UserInterface* previous;
};

// Every drawing of a text in one colour (every character in it; -1: any colour), from the
// log of writes: the column and row of each.
std::vector<std::pair<u32, u32>> drawings(const qvtest::FakeConsole& screen,
                                          const std::string& text, int foreground) {
  std::vector<std::pair<u32, u32>> found;
  const auto& log = screen.log;
  for (size_t i = 0; i + text.size() <= log.size(); i++) {
    bool same = true;
    for (size_t k = 0; k < text.size() && same; k++) {
      const auto& w = log[i + k];
      same = w.ch == u32(u8(text[k])) && w.y == log[i].y && w.x == log[i].x + k &&
             (foreground < 0 || w.foreground == foreground);
    }
    if (same) found.push_back({log[i].x, log[i].y});
  }
  return found;
}

// The row of the first drawing, 0 when never.
u32 drawnIn(const qvtest::FakeConsole& screen, const std::string& text, int foreground) {
  std::vector<std::pair<u32, u32>> d = drawings(screen, text, foreground);
  return d.empty() ? 0 : d[0].second;
}

bool everDrawn(const qvtest::FakeConsole& screen, const std::string& text) {
  return drawnIn(screen, text, -1) != 0;
}

std::pair<u32, u32> placeOf(const qvtest::FakeConsole& screen, const std::string& text) {
  std::vector<std::pair<u32, u32>> d = drawings(screen, text, -1);
  return d.empty() ? std::pair<u32, u32>{0, 0} : d[0];
}

// The colour of the first character of a text's first drawing.
int colourOf(const qvtest::FakeConsole& screen, const std::string& text) {
  std::pair<u32, u32> at = placeOf(screen, text);
  for (const auto& w : screen.log)
    if (w.x == at.first && w.y == at.second && w.ch == u32(u8(text[0]))) return w.foreground;
  return -1;
}

TEST(SupportTestWindow, ShowsARowPerListInTheColourOfItsVerdict) {
  qvtest::FakeConsole screen(100, 30);
  ScreenUi ui;
  ExpectedValuesLists lists;
  fakeResult(lists);
  StringArray header = supportTestHeader(512, 0, 2048, "FAT16 detection");
  screen.input.key(KC_ESC);
  showSupportTestResult(nullptr, header, lists);
  int normal = colourOf(screen, "Support information:");
  ASSERT_GE(normal, 0);
  EXPECT_NE(normal, kBlue);
  EXPECT_NE(normal, kRed);
  EXPECT_TRUE(everDrawn(screen, "- number of sectors: 2048"));
  // Titles padded to the longest one; the untitled row keeps the column.
  u32 boot = drawnIn(screen, "Boot sector       : invalid  ", kRed);
  u32 volume = drawnIn(screen, "Volume information: read-only", kBlue);
  u32 untitled = drawnIn(screen, std::string(20, ' ') + "invalid  ", kRed);
  EXPECT_NE(boot, 0u);
  EXPECT_EQ(volume, boot + 1);
  EXPECT_EQ(untitled, boot + 2);
  // The title of the test sits one blank line above the rows and below the support lines.
  u32 lastInfo = drawnIn(screen, "- number of sectors: 2048", -1);
  bool titleInBody = false;
  for (const auto& d : drawings(screen, "FAT16 detection", normal))
    titleInBody = titleInBody || d.second == lastInfo + 2;
  EXPECT_TRUE(titleInBody);
  EXPECT_EQ(lastInfo + 3, boot);
  for (const char* word : {"Ok", "Save", "Help", "Details"}) EXPECT_TRUE(everDrawn(screen, word)) << word;

  // A list whose checks all pass reads valid in the window's own colour.
  ExpectedValuesLists good;
  ExpectedValuesList* one = new ExpectedValuesList("MBR", 0, nullptr, 0, nullptr, 0, 1);
  one->add(new SimpleExpectedValue("Boot marker", 0xAA55, 0xAA55, 2));
  good.add(one);
  screen.clearLog();
  screen.input.key(KC_ENTER);
  showSupportTestResult(nullptr, header, good);
  EXPECT_NE(drawnIn(screen, "MBR: valid    ", normal), 0u);
  EXPECT_EQ(drawnIn(screen, "MBR: valid    ", kRed), 0u);
  EXPECT_EQ(drawnIn(screen, "MBR: valid    ", kBlue), 0u);
}

TEST(SupportTestWindow, DetailsColourEachCheckAndOfferViewOnlyWithDataAndBuilder) {
  qvtest::FakeConsole screen(100, 30);
  ScreenUi ui;
  ExpectedValuesLists lists;
  fakeResult(lists);
  StringArray header = supportTestHeader(512, 0, 2048, "FAT16 detection");
  // Learn where the rows' buttons are.
  screen.input.key(KC_ESC);
  showSupportTestResult(nullptr, header, lists);
  std::pair<u32, u32> row = placeOf(screen, "Boot sector       : invalid  ");
  ASSERT_NE(row.second, 0u);
  int normal = colourOf(screen, "Support information:");
  u32 detailsX = row.first + 29 + 2;  // the button's margin, then its label

  struct Case {
    u32 rowIndex;
    std::vector<std::pair<std::string, int>> lines;  // text, colour (-1: the normal one)
    bool view;
  } cases[] = {
      {0,
       {{"Bytes per sector: 512 (512)", -1},
        {"Dirty flag: 1 (0)", kBlue},
        {"Sectors per cluster: 0 (1-128)", kRed},
        {"Media: 248 (240, 248-250)", -1}},
       true},
      // Data without a builder, and no data: no View.
      {1, {{"Flags: 0x4001 & ~0xbffe = 0x4001 (0)", kBlue}}, false},
      {2, {{"Too small sector size.", kRed}}, false},
  };
  for (const Case& c : cases) {
    screen.clearLog();
    screen.input.click(detailsX, row.second + c.rowIndex);
    screen.input.key(KC_ESC);  // the details
    screen.input.key(KC_ESC);  // the result
    showSupportTestResult(nullptr, header, lists);
    for (const auto& l : c.lines) {
      u32 y = drawnIn(screen, l.first, l.second < 0 ? normal : l.second);
      EXPECT_NE(y, 0u) << l.first;
      if (l.second < 0) {
        EXPECT_EQ(drawnIn(screen, l.first, kBlue), 0u) << l.first;
        EXPECT_EQ(drawnIn(screen, l.first, kRed), 0u) << l.first;
      }
    }
    EXPECT_EQ(everDrawn(screen, "View"), c.view) << c.rowIndex;
  }
}

TEST(SupportTestWindow, ViewAlternatesStructureAndRawViewsOfTheListsBytes) {
  qvtest::FakeConsole screen(100, 30);
  ScreenUi ui;
  std::string sector(512, 0);
  sector[510] = char(0x55);
  sector[511] = char(0xAA);
  sector[446 + 4] = 0x06;  // a FAT16 entry in the first slot
  ExpectedValuesLists lists;
  ExpectedValuesList* mbr =
      new ExpectedValuesList("Partition table", 0, heapBytes(sector), 512, createMbrView, 0, 1);
  mbr->add(new SimpleExpectedValue("Boot marker", 0xAA55, 0xAA55, 2));
  lists.add(mbr);
  StringArray header = supportTestHeader(512, 0, 8, "Disk partitions");
  screen.input.key(KC_ESC);
  showSupportTestResult(nullptr, header, lists);
  std::pair<u32, u32> row = placeOf(screen, "Partition table: valid    ");
  ASSERT_NE(row.second, 0u);

  screen.clearLog();
  screen.input.click(row.first + 26 + 2, row.second);  // Details
  screen.input.key(KC_ALT('V'));                        // the structure view
  screen.input.key(KC_F(9));                            // raw
  screen.input.key(KC_F(9));                            // back to the structure
  screen.input.key(KC_ALT('R'));                        // raw by its button
  screen.input.key(KC_ESC);                             // back to the details
  screen.input.key(KC_ESC);
  screen.input.key(KC_ESC);
  showSupportTestResult(nullptr, header, lists);
  EXPECT_TRUE(everDrawn(screen, "Boot code")) << "the structure view";
  EXPECT_TRUE(everDrawn(screen, "Raw"));
  EXPECT_TRUE(everDrawn(screen, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................"))
      << "the raw view";
  EXPECT_TRUE(everDrawn(screen, "Details"));
  // The bytes are only borrowed: the list still holds them as they were.
  EXPECT_EQ(0, memcmp(mbr->getData(), sector.data(), 512));
}

TEST(SupportTestWindow, F1ShowsTheHelpOfTheResultAndOfTheDetails) {
  qvtest::FakeConsole screen(100, 30);
  ScreenUi ui;
  ExpectedValuesLists lists;
  fakeResult(lists);
  StringArray header = supportTestHeader(512, 0, 2048, "FAT16 detection");
  screen.input.key(KC_F(1));
  screen.input.key(KC_ESC);  // the help
  screen.input.keys("\t\t\t");  // Save, Help, then the first row's Details
  screen.input.key(KC_ENTER);
  screen.input.key(KC_F(1));
  screen.input.key(KC_ESC);  // the help
  screen.input.key(KC_ESC);  // the details
  screen.input.key(KC_ESC);  // the result
  showSupportTestResult(nullptr, header, lists);
  EXPECT_TRUE(everDrawn(screen, "The test menu entries allow to check if a support contain a certain kind"));
  EXPECT_TRUE(everDrawn(screen, "display result"));
  EXPECT_TRUE(everDrawn(screen, "Bytes per sector: 512 (512)")) << "the details were shown";
  EXPECT_TRUE(everDrawn(screen, "The details window displays each part of a definition that is checked to"));
}

TEST(SupportTestRun, AKindAboveFiveRunsNoTest) {
  qvtest::FakeConsole screen(80, 25);
  ScreenUi ui;
  screen.input.key(KC_ENTER);
  testSupport(nullptr, 6);
  EXPECT_TRUE(everDrawn(screen, "Unexpected kind of driver."));
}

}  // namespace
