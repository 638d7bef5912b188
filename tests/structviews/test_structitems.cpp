// The structure engine over raw bytes: unedited views give back exactly the bytes they were
// built from (real boot sectors, MFT records, superblocks and directory blocks made by the
// filesystem tools, whole and cut mid-field), edits of every kind write the exact bytes
// expected, linked sizes and counts follow their sources, and hostile data ends every
// repetition without reading or writing outside the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support_config.h"
#include "common/scripted_ui.h"
#include "sv_fixture.h"

using namespace svtest;
using qvtest::run;

namespace {

// ---------------------------------------------------------------- the tables

std::vector<D> fatBootTable() {
  // The returned records point at this array, so it is static: a local one would be gone before a
  // test builds its view.
  static D geometry[] = {rec("Sectors per track", D::NumericLine, 2), rec("Heads", D::NumericLine, 2)};
  // Byte layout of a 512-byte boot sector. The sizes must add up: the fields before the boot code
  // take 62 bytes (the geometry group counts 4), then 62 + 448 + 2 = 512. In words such as
  // 0x4400000B the low byte is the length, here 11, and the high bits ask for padding with spaces
  // when a shorter text is written.
  return {rec("Jump", D::BinaryView, 3),
          rec("OEM name", D::AsciiLine, 0x44000008),
          rec("Bytes per sector", D::NumericLine, 2),
          rec("Sectors per cluster", D::NumericLine, 1),
          rec("Reserved sectors", D::NumericLine, 2),
          rec("FATs", D::NumericLine, 1),
          rec("Root entries", D::NumericLine, 2),
          rec("Sectors", D::NumericLine, 2),
          rec("Media", D::NumericLine, 1),
          rec("Sectors per FAT", D::NumericLine, 2),
          rec("^Geometry", D::LineGroup, 0, 0, geometry, 2),
          rec("Hidden", D::NumericLine, 4),
          rec("Total sectors", D::NumericLine, 4),
          rec("Drive", D::NumericLine, 1),
          rec("Reserved", D::NumericLine, 1),
          rec("Signature", D::NumericLine, 1),
          rec("Serial", D::NumericLine, 4),
          rec("Label", D::TextLine, 0x4400000B),
          rec("Type", D::AsciiLine, 0x44000008),
          rec("Boot code", D::BinaryView, 448),
          rec("Marker", D::NumericLine, 2)};
}

std::vector<D> superblockTable() {
  // A plain repeat number counts the extra elements, so 13 gives 14 numbers of 4 bytes, 56 bytes
  // in all, and the magic lands at 0x38. Magic and state then end at 0x3C, which is why the middle
  // block is written as 0x68 - 0x3C: it puts the UUID at 0x68. The last record takes whatever
  // remains.
  return {rec("*4%5I64u", D::NumericLine, 4, 13),
          rec("Magic", D::NumericLine, 2),
          rec("State", D::NumericLine, 2),
          rec("Middle", D::BinaryView, 0x68 - 0x3C),
          rec("UUID", D::BinaryView, 16),
          rec("Volume name", D::Text, 16),
          rec("Last mounted", D::AsciiLine, 64),
          rec("-Rest", D::UnusedAtEnd, 0)};
}

// Both variants share the fixed header and the gap and differ in the tail: either a run of
// attribute groups followed by unused space, or one size-0 UTF-16 line that takes the rest of the
// record.
std::vector<D> mftTable(bool attributes) {
  // Static because the group record keeps pointing at it after the function returns. The fields
  // before Body take 16 bytes. Body's size word has 5 in the bits from 21 up, meaning six records
  // back, which is Length; its low byte 0xFF measures from the start of the group. An attribute of
  // Length 96 therefore gets a body of 80 bytes.
  static D attribute[] = {rec("Type", D::NumericLine, 4),
                          rec("Length", D::NumericLine, 4),
                          rec("Non resident", D::NumericLine, 1),
                          rec("Name length", D::NumericLine, 1),
                          rec("Name offset", D::NumericLine, 2),
                          rec("Flags", D::NumericLine, 2),
                          rec("Id", D::NumericLine, 2),
                          // From the attribute's start, Length bytes.
                          rec("Body", D::BinaryView, 0xC0A000FF)};
  // Gap uses the same size word as an attribute's body, and six records before it is "First
  // attribute". The header fields take 42 bytes, so a first attribute at 56 leaves a gap of 14.
  // Adding or removing a record between those two would make the word point at another field.
  std::vector<D> t = {rec("Signature", D::AsciiLine, 4),
                      rec("USA offset", D::NumericLine, 2),
                      rec("USA count", D::NumericLine, 2),
                      rec("LSN", D::NumericLine, 8),
                      rec("Sequence", D::NumericLine, 2),
                      rec("Links", D::NumericLine, 2),
                      rec("First attribute", D::NumericLine, 2),
                      rec("Flags", D::NumericLine, 2),
                      rec("Used size", D::NumericLine, 4),
                      rec("Allocated", D::NumericLine, 4),
                      rec("Base", D::NumericLine, 8),
                      rec("Next id", D::NumericLine, 2),
                      // Up to the first attribute, from the record's start.
                      rec("Gap", D::BinaryView, 0xC0A000FF)};
  if (attributes) {
    // A repeat of 0x80000000 names no count: attributes follow one another until the data is used
    // up or an element takes no bytes.
    t.push_back(rec("=Attribute", D::ColumnGroup, 0, 0x80000000u, attribute, 8));
    t.push_back(rec("Unused", D::UnusedAtEnd, 0));
  } else {
    t.push_back(rec("Rest", D::Utf16Line, 0));
  }
  return t;
}

std::vector<D> directoryTable() {
  // The name takes its size from the record two before it, the name length. Rest runs from the
  // start of the entry to its record length: with a record length of 12 and a 1-byte name it gets
  // 12 - 8 - 1 = 3 bytes. Without that filler the next entry would start too early.
  static D entry[] = {rec("Inode", D::NumericLine, 4),
                      rec("Record length", D::NumericLine, 2),
                      rec("Name length", D::NumericLine, 1),
                      rec("Type", D::NumericLine, 1),
                      rec("Name", D::TextLine, 0x80200000),  // two records before
                      rec("Rest", D::BinaryView, 0xC06000FF)};
  return {rec("Entry", D::ColumnGroup, 0, 0x80000000u, entry, 6)};
}

struct Fixture {
  std::string name;
  std::vector<u8> bytes;
  std::vector<D> table;
};

// Reads n bytes as a little-endian number by walking down from the highest byte: 34 12 gives 0x12,
// then 0x12 << 8 | 0x34 = 0x1234. Nothing checks the range, so at + n must stay within the vector,
// and n must be 8 at most to fit the result.
u64 le(const std::vector<u8>& b, size_t at, size_t n) {
  u64 v = 0;
  for (size_t i = n; i > 0; i--) v = (v << 8) | b[at + i - 1];
  return v;
}

// Each image is made in the caller's temporary directory, and its slices are added only when the
// tool succeeded. A missing or failing tool therefore shortens the list instead of stopping here,
// and the caller has to check the count.
std::vector<Fixture> realFixtures(const qvtest::TempDir& dir) {
  std::vector<Fixture> out;
  std::string fat = dir.file("fat.img");
  if (run("mkfs.fat -C " + qvtest::quote(fat) + " 1440 >/dev/null").status == 0)
    out.push_back({"fat boot sector", slice(fat, 0, 512), fatBootTable()});
  std::string ntfs = dir.file("ntfs.img");
  // mkntfs formats an existing file, so 8 MiB of zeros is laid down first; mkfs.fat -C and mke2fs
  // with a size create theirs.
  if (qvtest::makeZeroFile(ntfs, 8 << 20) &&
      run("mkntfs -F -q -Q -s 512 -c 4096 " + qvtest::quote(ntfs) + " >/dev/null 2>&1").status == 0) {
    std::vector<u8> boot = slice(ntfs, 0, 512);
    // The position of the MFT is read from the boot sector rather than assumed. Offset 0x0B holds
    // the bytes per sector, 0x0D the sectors per cluster and 0x30 the cluster where the MFT
    // starts. With the options above a cluster is 512 * 8 = 4096 bytes.
    u64 cluster = le(boot, 0x0B, 2) * le(boot, 0x0D, 1);
    u64 mft = le(boot, 0x30, 8) * cluster;
    out.push_back({"mft record, attributes", slice(ntfs, mft, 1024), mftTable(true)});
    out.push_back({"mft record 1, utf-16 rest", slice(ntfs, mft + 1024, 1024), mftTable(false)});
  }
  std::string ext = dir.file("ext.img");
  if (run("mke2fs -q -F -t ext4 -b 1024 " + qvtest::quote(ext) + " 4M >/dev/null 2>&1").status == 0) {
    // The primary ext4 superblock lies 1024 bytes into the volume.
    out.push_back({"ext4 superblock", slice(ext, 1024, 1024), superblockTable()});
    // Inode 2 is the root directory, and bmap prints the disk block that holds its block 0. Output
    // without a leading number parses as 0 and the fixture is skipped. The multiplication by 1024
    // below matches the -b 1024 given to mke2fs.
    qvtest::CommandResult r = run("debugfs -R 'bmap <2> 0' " + qvtest::quote(ext) + " 2>/dev/null");
    u64 block = strtoull(r.output.c_str(), nullptr, 10);
    if (block) out.push_back({"ext4 root directory", slice(ext, block * 1024, 1024), directoryTable()});
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- identity

TEST(StructureIdentity, UneditedViewsOfRealStructuresGiveBackTheirBytes) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  qvtest::TempDir dir;
  std::vector<Fixture> fixtures = realFixtures(dir);
  // Five are expected because the NTFS and ext4 images give two fixtures each and FAT gives one.
  // Asserting the count keeps a machine without the tools from passing with nothing compared.
  ASSERT_EQ(fixtures.size(), 5u) << "the filesystem tools made every image";
  for (Fixture& f : fixtures) {
    ASSERT_FALSE(f.bytes.empty()) << f.name;
    // Whole, and cut inside fields and records.
    for (size_t cut : {f.bytes.size(), f.bytes.size() - 1, f.bytes.size() / 2 + 1, size_t(61),
                       size_t(3), size_t(1)}) {
      std::vector<u8> data(f.bytes.begin(), f.bytes.begin() + cut);
      // Both modes must be neutral here: with links on, sizes and counts are tied to their source
      // fields, and merely building a view must not rewrite one of them.
      for (bool links : {false, true}) {
        View v(data, f.table, links);
        EXPECT_EQ(v.edited(), data) << f.name << " cut at " << cut << " links " << links;
        EXPECT_FALSE(v.w->isModified()) << f.name;
      }
    }
  }
  EXPECT_TRUE(ui.errors.empty());
}

TEST(StructureIdentity, TheDirectoryBlockShowsItsEntriesThroughTheLinkedSizes) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::TempDir dir;
  std::string ext = dir.file("ext.img");
  ASSERT_EQ(run("mke2fs -q -F -t ext4 -b 1024 " + qvtest::quote(ext) + " 4M >/dev/null 2>&1").status, 0);
  u64 block = strtoull(run("debugfs -R 'bmap <2> 0' " + qvtest::quote(ext) + " 2>/dev/null").output.c_str(), nullptr, 10);
  std::vector<u8> data = slice(ext, block * 1024, 1024);
  std::vector<D> t = directoryTable();
  View v(data, t, true);
  std::vector<std::string> names;
  // The table has one record, a column group, so each child of the root is an entry and the cast
  // holds. Child 4 is the name, after inode, record length, name length and type. A wrong record
  // length would misplace the next entry and show up as a wrong name.
  for (size_t i = 0; i < v.w->root->children.getCount(); i++) {
    FileSystemItemGroup* g = static_cast<FileSystemItemGroup*>(v.w->root->children[i]);
    ASSERT_GE(g->children.getCount(), 5u);
    names.push_back(shown(g->children[4]));
  }
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");
  EXPECT_EQ(names[2], "lost+found");
}

// ---------------------------------------------------------------- edits per kind

TEST(StructureEdits, EachKindWritesTheExpectedBytes) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  struct Case {
    const char* what;
    std::vector<D> table;
    std::vector<u8> data;
    u64 line;  // the item edited
    const char* text;
    std::vector<u8> expected;
  };
  std::vector<u8> zeros8(8, 0xEE);
  // Without a padding flag, bytes beyond the typed text stay as they were: "<1b>z" replaces two
  // bytes of "abcd" and leaves "cd". Numbers are written little-endian over their full width, so
  // 258 becomes 2, 1 and fourteen zeros. A number cut by the data end writes just the bytes
  // present, here two of its four.
  std::vector<Case> cases = {
      {"padded text line", {rec("Name", D::TextLine, 0x44000008)}, bytesOf("ABCDEFGH"), 2, "xy",
       bytesOf("xy      ")},
      {"padded and terminated ascii line, text too long",
       {rec("Name", D::AsciiLine, 0x6000003C)}, std::vector<u8>(60, 'q'), 2,
       "0123456789012345678901234567890123456789012345678901234567890123456789",
       [] {
         // The field has 60 bytes (0x3C) and the terminator takes one of them, so the 70 typed
         // characters are cut to 59 and a zero follows.
         std::vector<u8> e = bytesOf("01234567890123456789012345678901234567890123456789012345678");
         e.push_back(0);
         return e;
       }()},
      {"ascii escapes decode", {rec("Name", D::AsciiLine, 4)}, bytesOf("abcd"), 2, "<1b>z",
       {0x1B, 'z', 'c', 'd'}},
      {"utf-16 line", {rec("Name", D::Utf16Line, 8)}, {'A', 0, 0, 0, 0, 0, 0, 0}, 2, "AB",
       {'A', 0, 'B', 0, 0, 0, 0, 0}},
      {"number of 16 bytes", {rec("N", D::NumericLine, 16)}, std::vector<u8>(16, 0xFF), 2, "258",
       {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty number writes the largest value", {rec("N", D::NumericLine, 2)}, {1, 2}, 2, "",
       {0xFF, 0xFF}},
      {"number too large writes the largest value", {rec("N", D::NumericLine, 1)}, {1}, 2, "300",
       {0xFF}},
      {"number with 2 bytes left of 4", {rec("A", D::NumericLine, 2), rec("N", D::NumericLine, 4)},
       {9, 9, 0x34, 0x12}, 3, "65535", {9, 9, 0xFF, 0xFF}},
      {"size-0 text line at offset 10 of a 512-byte group",
       {rec("Head", D::BinaryView, 10), rec("Text", D::TextLine, 0)}, std::vector<u8>(512, 'a'), 3,
       "hello",
       [] {
         // A text of size 0 extends to the end of the data, yet typing five characters replaces
         // five bytes; the 497 behind them keep their value.
         std::vector<u8> e(512, 'a');
         memcpy(&e[10], "hello", 5);
         return e;
       }()},
  };
  for (Case& c : cases) {
    View v(c.data, c.table, false);
    FileSystemItem* it = v.item(c.line);
    ASSERT_NE(it, nullptr) << c.what;
    typeInto(it, c.text);
    EXPECT_EQ(v.edited(), c.expected) << c.what;
  }
}

TEST(StructureEdits, NumberFieldsShowTheLargestValueOfTheirSizeWhole) {
  qvtest::FakeConsole screen(100, 40);
  struct Case {
    // Up to 8 bytes, the largest value is 2 to the power of 8 * size, minus 1: 5 bytes give 2^40 -
    // 1 = 1099511627775. The odd sizes 3, 5 and 6 check that the width is derived from the byte
    // count and not just from the usual integer sizes.
    u32 size;
    const char* largest;
  } cases[] = {{1, "255"},           {2, "65535"},         {3, "16777215"},
               {4, "4294967295"},    {5, "1099511627775"}, {6, "281474976710655"},
               {8, "18446744073709551615"},
               // Wider fields show their first eight bytes.
               {16, "18446744073709551615"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<D> t = {rec("N", D::NumericLine, c.size)};
    View v(std::vector<u8>(c.size, 0xFF), t, false);
    FileSystemItem* n = v.item(2);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(shown(n), c.largest);
    // The line is drawn and compared at its own preferred width, so a width one digit too small
    // would cut the value and fail, even though the stored text is right.
    u32 width = n->line->getPreferredWidth();
    for (const std::string& drawn : drawnLine(screen, n->line))
      EXPECT_EQ(drawn, wholeValue(c.largest, width));
  }
}

TEST(StructureEdits, NumbersAtTheDataEndAndSizeZeroTexts) {
  qvtest::FakeConsole screen(100, 40);
  std::vector<D> t = {rec("A", D::NumericLine, 2), rec("N", D::NumericLine, 4)};
  View v({1, 0, 0x34, 0x12}, t, false);
  FileSystemItem* n = v.item(3);
  // N asks for 4 bytes but 2 are left, so it reads 34 12 as 0x1234 = 4660. The chunk ends at 4,
  // the end of the data, and not at the 6 bytes the table adds up to.
  EXPECT_EQ(shown(n), "4660");
  EXPECT_EQ(n->offset, 2u);
  EXPECT_EQ(v.w->chunkSize, 4u);

  std::vector<D> text = {rec("Head", D::BinaryView, 10), rec("Text", D::TextLine, 0)};
  std::vector<u8> data(512, 'b');
  View w(data, text, false);
  EXPECT_EQ(w.w->chunkSize, 512u);
  // The open-ended text first spans 512 - 10 = 502 bytes. After the edit its size is that of the
  // new text, so code that needs the original extent cannot get it from getSize().
  EXPECT_EQ(w.item(3)->getSize(), 502u);
  typeInto(w.item(3), "abc");
  EXPECT_EQ(w.item(3)->getSize(), 3u);

  // A 72-byte name holding one character then zero units shows that character.
  std::vector<u8> name(72, 0);
  // The field is 36 units of 16 bits. Display stops at the first zero unit, but writing back must
  // still give all 72 bytes.
  name[0] = 'Q';
  std::vector<D> u = {rec("Name", D::Utf16Line, 72)};
  View x(name, u, false);
  EXPECT_EQ(shown(x.item(2)), "Q");
  EXPECT_EQ(x.edited(), name);
}

TEST(StructureEdits, HexFieldsTakeTypedDigits) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScreenRoot root(100, 40);
  std::vector<D> t = {rec("Bytes", D::BinaryView, 4)};
  View v({1, 2, 3, 4}, t, false);
  root.show(v.w);
  FileSystemItem* it = v.item(2);
  // Position 1 is the second byte. The two keys fill its high and then its low half, giving 0xAB,
  // and either letter case is accepted. The neighbours 1, 3 and 4 must not change.
  ASSERT_TRUE(v.w->setPosition(1));
  InputEvent e = qvtest::keyEvent('a');
  v.w->handleEvent(e);
  e = qvtest::keyEvent('B');
  v.w->handleEvent(e);
  EXPECT_TRUE(it->isModified());
  EXPECT_EQ(v.edited(), (std::vector<u8>{1, 0xAB, 3, 4}));
  // The result is read before this point because the window is closed through the screen root
  // here. The pointer in the view is then cleared so that nothing reaches the window through it
  // again.
  root.close(v.w);
  v.w = nullptr;
}

// ---------------------------------------------------------------- linked values

TEST(StructureLinks, ShiftEnterPushesTheLengthOnlyWithTheFlagOn) {
  qvtest::FakeConsole screen(100, 40);
  // A 2-byte name length in units of 2, the name right after it.
  std::vector<D> t = {rec("Length", D::NumericLine, 2), rec("Name", D::Utf16Line, 0xA0000002)};
  std::vector<u8> data = {5, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 0xCC, 0xCC};
  for (bool links : {true, false}) {
    View v(data, t, links);
    FileSystemItemNumericLine* len = static_cast<FileSystemItemNumericLine*>(v.item(2));
    FileSystemItem* name = v.item(3);
    EXPECT_EQ(shown(name), "abcde");
    typeInto(name, "abc");
    // Stands in for Shift+Enter: the flag is what the key would leave on the line, and the low
    // bits of the command carry the line number of the field, here 2 for the length.
    len->numLine()->shiftOnLastKey = true;
    u32 command = FIELD_COMMAND | 2;
    EXPECT_TRUE(v.w->root->handleCommand(&command));
    // A handled command is set to 0, with links on or off; only the effect on the name differs.
    EXPECT_EQ(command, 0u);
    if (links) {
      // The pushed length 5 is longer than the typed "abc", so the name is filled up with
      // underscores to five characters. With links off the name keeps its three.
      EXPECT_EQ(shown(name), "abc__");
      EXPECT_EQ(shown(len), "5");
      EXPECT_EQ(v.edited(), (std::vector<u8>{5, 0, 'a', 0, 'b', 0, 'c', 0, '_', 0, '_', 0, 0xCC, 0xCC}));
    } else {
      EXPECT_EQ(shown(name), "abc");
      EXPECT_EQ(shown(len), "5");
    }
  }
}

TEST(StructureLinks, AnEditedTextRewritesItsSizeFieldWhenTheFlagIsOn) {
  qvtest::FakeConsole screen(100, 40);
  std::vector<D> t = {rec("Length", D::NumericLine, 1), rec("Name", D::TextLine, 0x80000000),
                      rec("Tail", D::NumericLine, 1)};
  std::vector<u8> data = {3, 'a', 'b', 'c', 7, 9};
  {
    View v(data, t, true);
    typeInto(v.item(3), "hello");
    // The length follows the text; the field after it moves along.
    EXPECT_EQ(v.edited(), (std::vector<u8>{5, 'h', 'e', 'l', 'l', 'o'}));
  }
  {
    View v(data, t, false);
    typeInto(v.item(3), "hello");
    // With links off the name stays in its 3 bytes, so "hello" is cut to "hel" and the length and
    // both bytes behind it are untouched.
    EXPECT_EQ(v.edited(), (std::vector<u8>{3, 'h', 'e', 'l', 7, 9}));
  }
  // Shift+Enter on the text pushes its length to the size field.
  View v(data, t, true);
  typeInto(v.item(3), "xy");
  static_cast<LineItem*>(v.item(3)->line)->shiftOnLastKey = true;
  u32 command = FIELD_COMMAND | 3;
  EXPECT_TRUE(v.w->root->handleCommand(&command));
  EXPECT_EQ(shown(v.item(2)), "2");
}

TEST(StructureLinks, TheQuotedSizeWordsDecode) {
  qvtest::FakeConsole screen(100, 40);
  // Ten one-byte values, then fields sized by them in the ways the tables use.
  std::vector<D> t;
  // Counted from zero, these are records 0 to 9, each at the offset equal to its index, so an
  // offset and an index can be compared directly below. The sized fields are records 10 to 13, and
  // the bits from 21 up hold the distance to the source minus one: 1 from record 10 means record
  // 8, and 8 from record 11 means record 2.
  for (int i = 0; i < 10; i++) t.push_back(rec("V", D::NumericLine, 1));
  t.push_back(rec("Two before", D::BinaryView, 0x80200000));    // value of record 8
  t.push_back(rec("Nine before", D::BinaryView, 0xA1000002));   // record 2, units of 2
  t.push_back(rec("Four before", D::BinaryView, 0xC07FF804));   // record 7 from record 6, - 8
  t.push_back(rec("Seven before", D::BinaryView, 0xC0C000FF));  // record 6 from the group start
  std::vector<u8> data = {0, 0, 3, 0, 0, 0, 30, 20, 2, 0};
  data.resize(64, 0x55);
  View v(data, t, false);
  FileSystemItem* two = v.item(12);
  FileSystemItem* nine = v.item(13);
  FileSystemItem* four = v.item(14);
  EXPECT_EQ(two->getSize(), 2u);
  // Record 2 holds 3 and the unit is 2, so the size is 6. With the 2 bytes before it, the next
  // field starts at 10 + 2 + 6 = 18.
  EXPECT_EQ(nine->getSize(), 6u);
  // Record 8's value from record 7's offset, minus 8: 7 + 2 - 8, before its own offset 18.
  EXPECT_EQ(four->offset, 18u);
  // The computed end is 1, well before the field's own start, and the negative distance becomes 0
  // rather than wrapping to a huge size.
  EXPECT_EQ(four->getSize(), 0u);
  EXPECT_EQ(convertLinkedValue(four, 30), 11u);  // 7 + 30 - 8 - 18
  EXPECT_EQ(v.item(15)->getSize(), 12u);          // 0 + 30 - 18
  EXPECT_EQ(v.edited(), data);

  // The unit clamp: a source above 0x7FFFFFFF gives 0xFFFFFFFE bytes.
  std::vector<D> u = {rec("V", D::NumericLine, 4), rec("Pad", D::NumericLine, 1),
                      rec("Units", D::BinaryView, 0xA0200002)};
  View w({0xFF, 0xFF, 0xFF, 0x90, 7, 1, 2}, u, false);
  FileSystemItem* units = w.item(4);
  // V reads as 0x90FFFFFF. Doubled in 32 bits it would wrap to 0x21FFFFFE, a plausible but wrong
  // size, so the result is clamped to the largest even value. getSize() reports this claimed size
  // even though two bytes are left for the field.
  EXPECT_EQ(units->getSize(), 0xFFFFFFFEull);
  EXPECT_EQ(convertLinkedValue(units, 0x7FFFFFFFu), 0xFFFFFFFEull);
  EXPECT_EQ(convertLinkedValue(units, 5), 10u);
  // The field takes what the data holds.
  EXPECT_EQ(w.w->chunkSize, 7u);
  EXPECT_EQ(w.edited(), (std::vector<u8>{0xFF, 0xFF, 0xFF, 0x90, 7, 1, 2}));
}

TEST(StructureLinks, AFieldSizedByItsGroupsSource) {
  qvtest::FakeConsole screen(100, 40);
  // 0x9FE00000: the enclosing group's value, here the group's own size source.
  static D inner[] = {rec("Head", D::NumericLine, 1), rec("All", D::BinaryView, 0x9FE00000u)};
  std::vector<D> t = {rec("Size", D::NumericLine, 1), rec("Group", D::ColumnGroup, 0x80000000u, 0, inner, 2),
                      rec("After", D::NumericLine, 1)};
  View v({4, 9, 1, 2, 3, 4, 5, 6}, t, false);
  FileSystemItemGroup* g = static_cast<FileSystemItemGroup*>(v.w->root->children[1]);
  // The size is the source's 4, although Head has already used one of the group's four bytes and
  // three remain. The claimed size and the bytes actually held are separate things here.
  EXPECT_EQ(g->children[1]->getSize(), 4u);
  // The group ends where its size says: the field after it follows at 1 + 4.
  EXPECT_EQ(v.w->root->children[2]->offset, 5u);
  EXPECT_EQ(v.edited(), (std::vector<u8>{4, 9, 1, 2, 3, 4, 5, 6}));
}

TEST(StructureLinks, ActionsFindTheirSiblingsOnlyWhereTheStructureHasThem) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  std::vector<D> t = {rec("Type", D::NumericLine, 1), rec("Name", D::TextLine, 4),
                      rec("Start", D::NumericLine, 4)};
  View whole({1, 'a', 'b', 'c', 'd', 5, 0, 0, 0}, t, false);
  FileSystemItem* type = whole.item(2);
  EXPECT_NE(siblingField<FileSystemItemNumericLine>(type, 2, "Start", "Cannot get information."), nullptr);
  // Cut inside the name: the field two lines on does not exist.
  View cut({1, 'a', 'b'}, t, false);
  // With 3 bytes the name takes the two after the type and Start is not built at all, so the
  // lookup must fail instead of returning some other item.
  EXPECT_EQ(siblingField<FileSystemItemNumericLine>(cut.item(2), 2, "Start", "Cannot get information."), nullptr);
  // A field of another class or label is refused too.
  EXPECT_EQ(siblingField<FileSystemItemNumericLine>(type, 1, nullptr, "Cannot get information."), nullptr);
  EXPECT_EQ(siblingField<FileSystemItemNumericLine>(type, 2, "Size", "Cannot get information."), nullptr);
  // Three refusals give three messages; the successful first lookup adds none.
  EXPECT_EQ(ui.errors, std::vector<std::string>(3, "Cannot get information."));
}

TEST(StructureLinks, AnOffsetReferenceAfterTheFieldGivesNothing) {
  qvtest::FakeConsole screen(100, 40);
  std::vector<D> t = {rec("V", D::NumericLine, 1), rec("Sized", D::BinaryView, 0xC0000000 | (0 << 21) | 0)};
  View v({4, 1, 2, 3, 4}, t, false);
  FileSystemItem* f = v.item(3);
  // Referenced from its own size field at offset 0: 0 + 4 - 1 = 3 bytes.
  EXPECT_EQ(f->getSize(), 3u);
  f->referenceOffset = 9;  // a reference lying after the field
  // Plain arithmetic would give 9 + 4 - 1 = 12 here, so the 0 comes from the reference lying after
  // the field, not from a negative result.
  EXPECT_EQ(convertLinkedValue(f, 4), 0u);
}

// ---------------------------------------------------------------- repeat words and labels

TEST(StructureRepeats, CountsAndLabels) {
  qvtest::FakeConsole screen(100, 40);
  struct Case {
    u32 repeat;
    u8 source;
    size_t elements;
  };
  // With the top bit set, the low part is the distance back to the count field and the part from
  // bit 16 up is a signed correction: 0xFFFF0002 turns a count of 5 into 4. A count of 0 still
  // builds one element. Without the top bit, 0 gives one element and 3 gives four; 0x7FFFFFFF
  // gives one.
  for (Case c : {Case{0x80000002u, 5, 5}, Case{0xFFFF0002u, 5, 4}, Case{0xFFFF0002u, 0, 1},
                 Case{0x80000002u, 0, 1}, Case{0x7FFFFFFFu, 9, 1}, Case{0, 9, 1}, Case{3, 9, 4}}) {
    std::vector<D> t = {rec("Count", D::NumericLine, 1), rec("Pad", D::NumericLine, 1),
                        rec("Entry", D::NumericLine, 1, c.repeat, nullptr, 0, 7)};
    std::vector<u8> data(16, 1);
    data[0] = c.source;
    View v(data, t, false);
    EXPECT_EQ(v.w->root->children.getCount(), 2 + c.elements) << std::hex << c.repeat;
  }
  // The last argument is the number of the first element. 0x7FFFFFFF builds a single element but
  // still numbers it, unlike a repeat of 0. A "*8%" label formats the number times 8, so 3 and 4
  // show as 24 and 32, and an empty label leaves the bare number.
  std::vector<D> t = {rec("Entry", D::NumericLine, 1, 0x7FFFFFFFu, nullptr, 0, 7),
                      rec("Plain", D::NumericLine, 1), rec("*8%4I64u", D::NumericLine, 1, 1, nullptr, 0, 3),
                      rec("", D::NumericLine, 1, 1, nullptr, 0, 5)};
  View v(std::vector<u8>(8, 0), t, false);
  std::vector<std::string> labels;
  for (size_t i = 0; i < v.w->labelTexts.getCount(); i++) labels.push_back(v.w->labelTexts[i]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Entry 7:", "Plain", "  24", "  32", "5:", "6:"}));

  static D index[] = {rec("Key", D::NumericLine, 1)};
  std::vector<D> g = {rec("=Index", D::ColumnGroup, 0, 2, index, 1)};
  View w(std::vector<u8>(8, 0), g, false);
  std::vector<std::string> texts;
  ScrolledGroup* sg = w.w->scrolledGroup();
  for (size_t i = 0; i < sg->getChildCount(); i++)
    if (Texte* tx = dynamic_cast<Texte*>(sg->getChild(i))) texts.push_back(tx->text);
  // A repeat of 2 builds three groups, each with a separator and a title, which makes six texts.
  // The assertion guards the indexing that follows.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], std::string(40, '='));
  EXPECT_EQ(texts[1], "Index 0:");
  EXPECT_EQ(texts[2], std::string(40, '='));
  EXPECT_EQ(texts[3], "Index 1:");
  EXPECT_EQ(sg->getChild(1)->marginTop, 0u) << "no title line after a separator";
}

TEST(StructureRepeats, GroupsEndingAndChunks) {
  qvtest::FakeConsole screen(100, 40);
  // A group of fixed size 16 over 512 bytes builds from its 16 bytes only.
  static D many[] = {rec("W", D::NumericLine, 4, 0x80000000u)};
  std::vector<D> t = {rec("Group", D::ColumnGroup, 16, 0, many, 1), rec("After", D::NumericLine, 1)};
  View v(std::vector<u8>(512, 0), t, false);
  EXPECT_EQ(static_cast<FileSystemItemGroup*>(v.w->root->children[0])->children.getCount(), 4u);
  // The line counter ends on the last field built, After. Its offset of 16 shows that it follows
  // the group's fixed size.
  EXPECT_EQ(v.item(v.w->lineCounter)->offset, 16u);

  // After a record that took all the data, only padding records are built.
  std::vector<D> u = {rec("All", D::BinaryView, 8), rec("More", D::NumericLine, 1, 0x80000000u),
                      rec("Pad", D::AlignPadding, 4)};
  View w(std::vector<u8>(8, 0), u, false);
  // All takes the 8 bytes, so the open repetition of More builds nothing, not even an empty first
  // element. The alignment record adds no child here either.
  ASSERT_EQ(w.w->root->children.getCount(), 1u);

  // maxElements cuts the repetition and what follows it.
  std::vector<D> c = {rec("E", D::NumericLine, 1, 9), rec("After", D::NumericLine, 1)};
  View x(std::vector<u8>(20, 0), c, false, 3);
  EXPECT_EQ(x.w->root->children.getCount(), 3u);
  EXPECT_TRUE(x.w->root->cutByChunk);
  // The boundary case: a repeat of 2 is exactly three elements, so the limit of 3 is met but not
  // exceeded and After is still built as the fourth child.
  std::vector<D> d = {rec("E", D::NumericLine, 1, 2), rec("After", D::NumericLine, 1)};
  View y(std::vector<u8>(20, 0), d, false, 3);
  EXPECT_EQ(y.w->root->children.getCount(), 4u);

  // itemAtLine finds a field inside a nested group.
  static D inner[] = {rec("A", D::NumericLine, 1), rec("B", D::NumericLine, 1)};
  std::vector<D> n = {rec("X", D::NumericLine, 1), rec("G", D::LineGroup, 0, 0, inner, 2)};
  View z(std::vector<u8>(4, 0), n, false);
  FileSystemItem* b = z.w->root->itemAtLine(4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->offset, 2u);
}

namespace {
// The factory signature has no room for test state, so the calls are counted here. The test resets
// the count before building its view; a second run in the same process would otherwise never meet
// the stopping call.
int factoryCalls = 0;
FileSystemItem* twoThenStop(T_FileSystemItemDesc* r, u64* lc, u64* off, BasicArray<FileSystemItem*>* l,
                            u8* data, u64 end, InFenetreGroupe* g, FileSystemWindow* w) {
  // The third call returns before it touches the offset, the line counter or the list, so the next
  // record continues right after the second element.
  if (++factoryCalls == 3) return nullptr;
  return new (w->pool) FileSystemItemNumericLine(r, lc, off, l, data, end, g, w, nullptr);
}
}  // namespace

TEST(StructureRepeats, AFactoryEndsItsRepetition) {
  qvtest::FakeConsole screen(100, 40);
  factoryCalls = 0;
  std::vector<D> t = {rec("E", D::NumericLine, 2, 9), rec("Next", D::NumericLine, 1)};
  t[0].factory = twoThenStop;
  View v({1, 0, 2, 0, 3, 0, 4}, t, false);
  ASSERT_EQ(v.w->root->children.getCount(), 3u);
  // Ten elements were asked for and three would fit partly or whole, but two were made: 2 * 2 = 4
  // is where Next starts.
  EXPECT_EQ(v.w->root->children[2]->offset, 4u);
}

TEST(StructureRepeats, TheEstimateCountsLinesAndItems) {
  static D fields[] = {rec("A", D::NumericLine, 1), rec("B", D::NumericLine, 1)};
  struct Case {
    D record;
    u64 lines, items;
  };
  // The column group has three elements, each with a title line and two fields: 3 * 3 = 9 lines
  // and 9 items. The line group puts its two fields on one line but still counts three items,
  // itself included. A leading "-" costs one more line, and a record without a label counts a line
  // but no item.
  std::vector<Case> cases = {
      {rec("Name", D::TextLine, 8), 1, 1},
      {rec(nullptr, D::TextLine, 8), 1, 0},
      {rec("Dump", D::BinaryView, 8), 2, 1},
      {rec("-Dump", D::BinaryView, 8), 3, 1},
      {rec("Column", D::ColumnGroup, 0, 2, fields, 2), 9, 9},
      {rec("Line", D::LineGroup, 0, 0, fields, 2), 1, 3},
  };
  for (Case& c : cases) {
    u64 bytes = 0, lines = 0, items = 0;
    estimateDescriptorSize(1, &c.record, true, false, true, true, &bytes, &lines, &items);
    EXPECT_EQ(lines, c.lines) << (c.record.label ? c.record.label : "(none)");
    EXPECT_EQ(items, c.items) << (c.record.label ? c.record.label : "(none)");
    EXPECT_GT(bytes, 0u);
  }
  // One element of a repeated record.
  u64 bytes = 0, lines = 0, items = 0;
  // The same column record with the one-element flag set: a third of the 9 lines and 9 items
  // above.
  estimateDescriptorSize(1, &cases[4].record, true, true, true, true, &bytes, &lines, &items);
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(items, 3u);
}

TEST(StructureRepeats, ChunkSizes) {
  EXPECT_EQ(itemsPerChunkForBudget(3000, 2000, 5000), 2000u);
  EXPECT_EQ(itemsPerChunkForBudget(600, 2000, 5000), 1024u);
  EXPECT_EQ(itemsPerChunkForBudget(100, 2000, 5000), 2000u);
  // This differs from the first call only in the number of elements, so the 50 is that number
  // acting as the cap.
  EXPECT_EQ(itemsPerChunkForBudget(3000, 2000, 50), 50u);
  SizeCounter c{100, 2, 3};
  // The counter goes in as the cost of one element and comes back changed: bytes are scaled to the
  // chunk, 100 * 10, while lines keep their value. A counter must therefore be filled afresh
  // before each call.
  u64 n = computeItemsPerChunk(&c, 10, nullptr, false);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(c.bytes, 1000u);
  EXPECT_EQ(c.lines, 2u);
  // Large elements: a chunk takes a power of two of them within 32 MiB, whatever the
  // machine's memory, and one at least.
  struct Bounded {
    // 32 MiB holds 910 elements of 36 KiB, rounded down to 512, and 327 of 100 KiB, rounded down
    // to 256. An element of 40 MiB exceeds the limit and still gets a chunk of its own. At 1 KiB
    // the configured 4096 decides, and when all 300 elements fit, the count is not rounded to a
    // power of two.
    u64 bytesPerElement, elements, perChunk;
  } bounded[] = {{64 << 10, 100000, 512},  {36 << 10, 100000, 512}, {1 << 20, 4096, 32},
                 {100 << 10, 4096, 256},   {40 << 20, 4096, 1},     {1024, 4096, 4096},
                 {64 << 10, 300, 300}};
  for (const Bounded& b : bounded) {
    SizeCounter e{b.bytesPerElement, 10, 10};
    SupportConfiguration config;
    config.setDefaults(false);  // at most 4096 elements a chunk
    EXPECT_EQ(computeItemsPerChunk(&e, b.elements, &config, true), b.perChunk) << b.bytesPerElement;
    // The limit is 32 MiB, or the size of one element when that is larger, because a chunk holds
    // at least one.
    EXPECT_LE(e.bytes, u64(32) << 20 > b.bytesPerElement ? u64(32) << 20 : b.bytesPerElement);
  }
}

// ---------------------------------------------------------------- hostile data

TEST(StructureHostile, ZeroSizesZeroProgressAndHugeCounts) {
  qvtest::FakeConsole screen(100, 40);
  // A group whose linked size reads 0 is empty.
  static D body[] = {rec("W", D::NumericLine, 4, 0x80000000u)};
  std::vector<D> t = {rec("Size", D::NumericLine, 1), rec("Group", D::ColumnGroup, 0x80000000u, 0, body, 1),
                      rec("After", D::NumericLine, 1)};
  View v({0, 1, 2, 3, 4, 5}, t, false);
  EXPECT_EQ(static_cast<FileSystemItemGroup*>(v.w->root->children[1])->children.getCount(), 0u);
  // The empty group takes no bytes, so After starts where the group does. The bytes behind After,
  // which no field covers, must still come back in the output.
  EXPECT_EQ(v.w->root->children[2]->offset, 1u);
  EXPECT_EQ(v.edited(), (std::vector<u8>{0, 1, 2, 3, 4, 5}));

  // Elements that take nothing end an open repetition.
  static D nothing[] = {rec("Len", D::TextLine, 0x80FE0000u)};  // a source that does not exist
  std::vector<D> z = {rec("Entry", D::ColumnGroup, 0, 0x80000000u, nothing, 1)};
  View w(std::vector<u8>(100, 7), z, true);
  EXPECT_EQ(w.w->root->children.getCount(), 1u);
  std::vector<D> e = {rec("Heading", D::Empty, 0, 0x80000000u)};
  View x(std::vector<u8>(10, 7), e, true);
  EXPECT_EQ(x.w->root->children.getCount(), 1u);

  // A count of 65535 over 100 bytes stops at the data end.
  std::vector<D> c = {rec("Count", D::NumericLine, 2), rec("Pad", D::NumericLine, 2),
                      rec("Entry", D::NumericLine, 4, 0x80000002u)};
  std::vector<u8> data(100, 0x11);
  data[0] = data[1] = 0xFF;
  View y(data, c, true);
  // Behind the 4 bytes of Count and Pad there are 96 left, room for 24 entries of 4 bytes, far
  // from the 65535 asked for.
  EXPECT_EQ(y.w->root->children.getCount(), 2u + 24u);
  EXPECT_EQ(y.edited(), data);

  // A pushed length far beyond the data grows the text only up to the data end, and the
  // length field takes what was applied.
  {
    std::vector<D> p = {rec("Length", D::NumericLine, 4), rec("Name", D::TextLine, 0x80000000u)};
    View pv({2, 0, 0, 0, 'a', 'b', 'c', 'd'}, p, true);
    // 4000000000 still fits the 4-byte length field, so the number is not reduced on entry and the
    // limit has to come from the push. The text starts at 4 and can grow to 4 bytes, "ab__", which
    // overwrites the old "cd".
    typeInto(pv.item(2), "4000000000");
    static_cast<FileSystemItemNumericLine*>(pv.item(2))->numLine()->shiftOnLastKey = true;
    u32 command = FIELD_COMMAND | 2;
    EXPECT_TRUE(pv.w->root->handleCommand(&command));
    EXPECT_EQ(shown(pv.item(3)), "ab__");
    EXPECT_EQ(shown(pv.item(2)), "4");
    EXPECT_EQ(pv.edited(), (std::vector<u8>{4, 0, 0, 0, 'a', 'b', '_', '_'}));
  }

  // A linked size far beyond the data and a huge reference adjustment stay inside it.
  std::vector<D> h = {rec("Len", D::NumericLine, 4), rec("Blob", D::BinaryView, 0x80000000u),
                      rec("Name", D::Utf16Line, 0xA0000002), rec("Tail", D::UnusedAtEnd, 0)};
  std::vector<u8> hd = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  for (bool links : {false, true}) {
    View hv(hd, h, links);
    EXPECT_EQ(hv.w->chunkSize, hd.size());
    EXPECT_EQ(hv.edited(), hd);
  }
}

namespace {
// A field that claims far more bytes than it was given, as a record placed by sizes read
// from damaged data does.
FileSystemItem* claimsPastTheEnd(T_FileSystemItemDesc* r, u64* lc, u64* off, BasicArray<FileSystemItem*>* l,
                                 u8* data, u64 end, InFenetreGroupe* g, FileSystemWindow* w) {
  // The item itself is an ordinary number built within its bounds; only the offset it reports
  // afterwards is false. With 7 bytes of data it would be 7 + 65536, and the enclosing group has
  // to correct it.
  FileSystemItem* item = new (w->pool) FileSystemItemNumericLine(r, lc, off, l, data, end, g, w, nullptr);
  *off = end + 0x10000;
  return item;
}
}  // namespace

// Whatever its children claim, a group holds and reads only the bytes it was given: at the
// root, in a nested group and in a group of a fixed size.
TEST(StructureHostile, AGroupEndsAtTheBytesItWasGiven) {
  qvtest::FakeConsole screen(100, 40);
  static D claiming[] = {rec("Claims", D::NumericLine, 2)};
  // This must come before the cases: the root case copies the record by value, so a factory set
  // later would be missing from the copy.
  claiming[0].factory = claimsPastTheEnd;
  struct Case {
    const char* what;
    std::vector<D> table;
    // At the root and in the nested group this is the end of the data, 7. The fixed group starts
    // at 2 and has 3 bytes, so it ends at 5 and leaves the last two bytes to After.
    u64 groupEnd;  // where the group holding the field ends
  } cases[] = {
      {"root", {rec("Head", D::NumericLine, 2), claiming[0]}, 7},
      {"nested", {rec("Head", D::NumericLine, 2), rec("Inner", D::ColumnGroup, 0, 0, claiming, 1)}, 7},
      {"fixed size 3", {rec("Head", D::NumericLine, 2), rec("Inner", D::ColumnGroup, 3, 0, claiming, 1),
                        rec("After", D::NumericLine, 2)}, 5},
  };
  std::vector<u8> data = {1, 2, 3, 4, 5, 6, 7};
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    View v(data, k.table, false);
    ASSERT_GE(v.w->root->children.getCount(), 2u);
    // The group to check is the second child when that record is a group, otherwise the root
    // itself, which holds the claiming field directly.
    FileSystemItemGroup* holder = k.table[1].kind == D::ColumnGroup
                                      ? static_cast<FileSystemItemGroup*>(v.w->root->children[1])
                                      : v.w->root;
    EXPECT_EQ(holder->builtEnd, k.groupEnd);
    EXPECT_LE(v.w->chunkSize, data.size());
    EXPECT_EQ(v.edited(), data);
  }
}
