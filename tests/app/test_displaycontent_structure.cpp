// The display content with a structure view: a location with a builder opens as structure
// window over the content bytes, its edits come into the content (bytes after a grown or
// shrunk description moved), are written to the support and forgotten by the items, F9
// switches between the structure and the raw view both ways, and the chunk commands replace
// the window.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "app/support_display.h"
#include "fs/view_location.h"
#include "structviews/fswindow.h"
#include "app/displaycontent.h"
#include "views/fenetrebinview.h"

namespace {

typedef T_FileSystemItemDesc D;

// The memset matters: fields not assigned below must read as zero, not as leftover stack bytes. A
// repeat of 0 is the default for items that occur once.
D rec(const char* label, u32 kind, u32 size, u32 repeat = 0) {
  D d;
  memset(&d, 0, sizeof d);
  d.sizeWord = size;
  d.label = label;
  d.kind = kind;
  d.repeatWord = repeat;
  return d;
}

// Finds where the next chunk starts. A position inside the first 4 bytes, one for the length and
// three for the name, is brought to 4, where the entries begin, and the result says whether data
// remains there. Later positions go to nextChunkStart with the entry size of 4.
bool step(FileSystemWindow*, u8* data, u64 size, u64* position) {
  if (*position < 4) {
    *position = 4;
    return size > 4;
  }
  return nextChunkStart(data, size, position, 4, 0xFFFFFFFFu);
}

FileSystemWindow* build(u8* data, u64 size, DisplayHost* display, u8 links, u64 first, u64,
                        u64 reach, const char* title, UserParameter* parameter) {
  // Static because the window is given a pointer to the table, which must still exist after the
  // return. Each call fills it with the same values, so building a second window does not change
  // what the first one sees.
  static D table[3];
  table[0] = rec("Length", D::NumericLine, 1);
  table[1] = rec("Name", D::TextLine, 0x80000000u);
  table[2] = rec("Entry", D::NumericLine, 4, 0x80000000u);
  SizeCounter c = {1 << 16, 200, 200};
  return new FileSystemWindow(title, size, data, 3, table, 16, display, links != 0, reach,
                              parameter, 0, nullptr, step, first, 0xFFFFFF, &c);
}

// Joins the first n sectors as the support holds them, so a comparison shows what was written and
// not what the content's buffer contains.
std::vector<u8> sectors(qvtest::FakeSupport* s, u32 n) {
  std::vector<u8> out;
  for (u32 i = 0; i < n; i++) {
    std::vector<u8> one = s->sector(i);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

struct Content {
  qvtest::FakeConsole screen{100, 40};
  qvtest::ScriptedUi ui;
  qvtest::FakeSupport* support = qvtest::FakeSupport::inMemory(16);
  std::vector<u8> original;
  ViewLocation* location = nullptr;
  DisplayContent content{nullptr};
  Content() {
    std::vector<u8> bytes(1024);
    // The data begins with the length 3 and the name abc; the entries follow from byte 4. They are
    // filled with i * 7 cut to 8 bits, so byte 4 is 28 and a shift by a few bytes shows up in a
    // comparison.
    bytes[0] = 3;
    memcpy(&bytes[1], "abc", 3);
    for (size_t i = 4; i < bytes.size(); i++) bytes[i] = u8(i * 7);
    support->putSector(0, bytes.data());
    support->putSector(1, bytes.data() + 512);
    support->setWritableFlag(true);
    support->setWriteWindow(0, 16);
    original = bytes;
    location = new ViewLocation("Entries", 0, 0, 0, 2, 512, "Sector", build, 1, VIEW_EXTRA_NONE, 0,
                                0, nullptr);
  }
  ~Content() {
    // The order counts: the content lets go of its windows first, and only then do the location
    // and the support disappear.
    content.clear();
    delete location;
    delete support;
  }
  std::vector<u8> buffer() { return std::vector<u8>(content.buffer, content.buffer + content.size); }
  // Imitates typing into a field. Line numbers count from 1 while itemAtLine counts from 0, so
  // type(3, ...) reaches index 2, the name, and type(2, ...) the length. The line must carry a
  // Ligne, as the cast does not check it. LIGNE_CHANGED is set by hand to mark the edit.
  void type(u64 lineNumber, const char* text) {
    FileSystemItem* it = content.structureView->root->itemAtLine(lineNumber - 1);
    Ligne* l = static_cast<Ligne*>(it->line);
    l->SetText(text);
    l->fieldFlags |= LIGNE_CHANGED;
  }
};

}  // namespace

TEST(DisplayContentStructure, EditsGrowTheDescriptionAndAreWritten) {
  Content c;
  ASSERT_TRUE(c.content.load(c.support, c.location));
  ASSERT_NE(c.content.structureView, nullptr);
  EXPECT_EQ(c.content.hexWindow, nullptr);
  EXPECT_FALSE(c.content.isModified());
  // Only the name is typed. The leading 7 expected in the buffer comes from the name's new length.
  c.type(3, "abcdefg");
  EXPECT_TRUE(c.content.isModified());
  c.content.collectViewEdits(false);
  std::vector<u8> expected = {7, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  // The description grows from 4 to 8 bytes, so the rest moves right by 4. The buffer keeps its
  // 1024 bytes, which pushes the last 4 original bytes out: 8 + 1016 = 1024.
  expected.insert(expected.end(), c.original.begin() + 4, c.original.end() - 4);
  EXPECT_EQ(c.buffer(), expected);
  EXPECT_EQ(c.content.modified, 1u);
  c.content.writeContiguous();
  EXPECT_EQ(sectors(c.support, 2), expected);
  // Once written, the items no longer count as changed, so the same edit is not collected a second
  // time.
  EXPECT_FALSE(c.content.structureView->isModified());
  EXPECT_TRUE(c.ui.errors.empty()) << c.ui.errors[0];
}

TEST(DisplayContentStructure, AShrunkDescriptionMovesTheRestLeft) {
  Content c;
  ASSERT_TRUE(c.content.load(c.support, c.location));
  c.type(3, "a");
  c.content.collectViewEdits(false);
  std::vector<u8> expected = {1, 'a'};
  // The description shrinks from 4 bytes to 2 and all 1020 following bytes are kept, moved left by
  // 2. The two bytes freed at the end become zeros, which brings the total back to 1024.
  expected.insert(expected.end(), c.original.begin() + 4, c.original.end());
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(c.buffer(), expected);
}

// Nothing edited: the buffer stays as read and the position follows the view's cursor; an
// edit made afterwards still comes in.
TEST(DisplayContentStructure, AnUnchangedViewLeavesTheBufferAndGivesItsPosition) {
  Content c;
  ASSERT_TRUE(c.content.load(c.support, c.location));
  // The offsets go forward and back, so a position left over from the previous round would be
  // noticed.
  for (u64 offset : {12u, 4u, 40u}) {
    ASSERT_TRUE(c.content.structureView->setPosition(offset));
    c.content.collectViewEdits(true);
    EXPECT_EQ(c.buffer(), c.original);
    EXPECT_EQ(c.content.definition->getElementToReach(), offset);
    EXPECT_EQ(c.content.modified, 0u);
  }
  // Shows that the earlier rounds, which found nothing to collect, did not stop the view from
  // giving up a later edit.
  c.type(3, "ab");
  c.content.collectViewEdits(false);
  EXPECT_EQ(c.buffer()[0], 2u);
  EXPECT_EQ(c.content.modified, 1u);
  EXPECT_TRUE(c.ui.messages.empty());
}

TEST(DisplayContentStructure, SwitchingViewsAndChunks) {
  Content c;
  ASSERT_TRUE(c.content.load(c.support, c.location));
  c.type(2, "9");  // rewritten from the name's length: the links are on
  // The switch brings pending edits into the buffer before the structure view goes away, and the
  // raw view then opens on that buffer.
  EXPECT_TRUE(c.content.handleCommand(CMD_SWITCH_VIEW));
  EXPECT_EQ(c.content.structureView, nullptr);
  ASSERT_NE(c.content.hexWindow, nullptr);
  EXPECT_EQ(c.buffer()[0], 3u);
  EXPECT_TRUE(c.content.handleCommand(CMD_SWITCH_VIEW));
  ASSERT_NE(c.content.structureView, nullptr);
  EXPECT_EQ(c.content.hexWindow, nullptr);
  EXPECT_TRUE(c.content.handleCommand(FSW_NEXT));
  ASSERT_NE(c.content.structureView, nullptr);
  EXPECT_EQ(c.content.structureView->chunkIndex, 1u);
  // The entries start at 4 and the first chunk shows 16 of them, 4 bytes each, so the second chunk
  // begins at 68.
  EXPECT_EQ(c.content.structureView->chunkStartOffset, 4u + 16 * 4);
  EXPECT_TRUE(c.content.handleCommand(FSW_PREVIOUS));
  EXPECT_EQ(c.content.structureView->chunkIndex, 0u);
  EXPECT_FALSE(c.content.hasQuickAccess());
}

TEST(DisplayContentStructure, CompareCopiesTheEditedChunkAndTakesItBack) {
  Content c;
  ASSERT_TRUE(c.content.load(c.support, c.location));
  FileSystemWindow* w = c.content.structureView;
  ASSERT_NE(w, nullptr);
  u64 n = w->root->getSize(), length = 0;
  // These bounds keep the later checks meaningful: the chunk holds more than the length and name,
  // and byte n still exists in the 1024-byte buffer.
  ASSERT_GT(n, 4u);
  ASSERT_LT(n, 1024u);
  // Three letters replace three, so neither the length byte nor the chunk size changes and the
  // copy must still be n bytes long.
  c.type(3, "xyz");
  const char* error = nullptr;
  // The typed name is expected in the copy although the test never calls collectViewEdits:
  // copyBytes takes pending edits along.
  u8* copy = c.content.copyBytes(&length, &error);
  ASSERT_NE(copy, nullptr) << error;
  std::vector<u8> expected(c.original.begin(), c.original.begin() + n);
  memcpy(&expected[1], "xyz", 3);
  EXPECT_EQ(std::vector<u8>(copy, copy + length), expected);
  free(copy);
  // The same size goes back into the chunk; the view is built again from it.
  std::vector<u8> back(n, 0x5A);
  // The window is rebuilt from these bytes, so the length must stay 3; with 0x5A the name would
  // take 90 bytes and the description would have another layout.
  back[0] = 3;
  c.content.replaceBytes(n, back.data());
  EXPECT_EQ(std::vector<u8>(c.content.buffer, c.content.buffer + n), back);
  // Byte n is the first one after the chunk and must survive the replacement.
  EXPECT_EQ(c.content.buffer[n], c.original[n]);
  EXPECT_EQ(c.content.modified, 1u);
  ASSERT_NE(c.content.structureView, nullptr);
  EXPECT_TRUE(c.ui.questions.empty());
  // Another size asks first; No changes nothing, Yes copies what the description holds.
  std::vector<u8> longer(n + 2, 0x33);
  longer[0] = 3;
  c.ui.questionAnswers = {false};
  c.content.replaceBytes(longer.size(), longer.data());
  // After No the chunk still holds the 0x5A of the previous replacement.
  EXPECT_EQ(c.content.buffer[1], 0x5A);
  c.ui.questionAnswers = {true};
  c.content.replaceBytes(longer.size(), longer.data());
  // After Yes the first n of the n + 2 bytes are used: the last byte of the chunk is new and the
  // one after it is untouched.
  EXPECT_EQ(c.content.buffer[n - 1], 0x33);
  EXPECT_EQ(c.content.buffer[n], c.original[n]);
  EXPECT_EQ(c.ui.questions.size(), 2u);
  // A chunk that starts past the data is not valid.
  c.content.structureView->chunkStartOffset = c.content.structureView->dataSize;
  EXPECT_EQ(c.content.copyBytes(&length, &error), nullptr);
  EXPECT_STREQ(error, " Content of display is not valid (cursor out of the content).");
}
