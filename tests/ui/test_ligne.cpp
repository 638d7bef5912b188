// One-line fields: editing keys, marking, the clipboard, scrolling and lent buffers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/fake_console.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "ui/dialogue.h"
#include "ui/ligne.h"
#include "foundation/mempool.h"

namespace {

using qvtest::keyEvent;

// Sends the keys; answers whether the last one was consumed.
bool type(Ligne& field, std::initializer_list<u32> keys, u32 modifiers = 0) {
  InputEvent e;
  for (u32 k : keys) {
    e = keyEvent(k, modifiers);
    field.handleEvent(e);
  }
  return e.kind == EVENT_NONE;
}

void typeText(Ligne& field, const char* text) {
  for (; *text; text++) type(field, {u32(u8(*text))});
}

struct Field {
  explicit Field(Ligne* f, u32 width = 12) : field(f) {
    field->setPlace(Rectangle{3, 2, 2 + width, 2});
    field->display();
    field->activate(ACTIVATE_RESTORE);
  }
  ~Field() { delete field; }
  Ligne* field;
};

TEST(Ligne, TypingEditingAndTheCursor) {
  qvtest::FakeConsole screen(40, 5);
  Field f(new Ligne(1, nullptr, nullptr));
  typeText(*f.field, "hello");
  type(*f.field, {KC_LEFT, KC_LEFT, KC_BACKSPACE});  // the l before the cursor
  EXPECT_STREQ(f.field->buffer, "helo");
  type(*f.field, {KC_DELETE});  // the l under it
  EXPECT_STREQ(f.field->buffer, "heo");
  type(*f.field, {KC_INSERT});  // overwrite
  EXPECT_EQ(screen.shape, u8(CURSOR_LARGE));
  type(*f.field, {KC_HOME});
  typeText(*f.field, "HE");
  EXPECT_STREQ(f.field->buffer, "HEo");
  EXPECT_TRUE(f.field->fieldFlags & LIGNE_CHANGED);
  EXPECT_EQ(screen.text(3, 2, 12), " HEo        ");
  EXPECT_EQ(screen.cursorX, 6u);
  f.field->SetText("new");
  EXPECT_FALSE(f.field->fieldFlags & LIGNE_CHANGED);
  EXPECT_EQ(f.field->cursor, 0u);
}

TEST(Ligne, LongTextsScrollWithMarkers) {
  qvtest::FakeConsole screen(40, 5);
  Field f(new Ligne(1, nullptr, nullptr), 8);
  f.field->SetText("abcdefghijkl");
  EXPECT_EQ(screen.text(3, 2, 8), " abcdef>");
  type(*f.field, {KC_END});
  // The last character's cell follows the end: the cursor sits in the last text column.
  EXPECT_EQ(screen.text(3, 2, 8), "<hijkl  ");
  EXPECT_EQ(screen.cursorX, 9u);
  Field narrow(new Ligne(1, nullptr, nullptr), 2);
  narrow.field->SetText("abc");
  EXPECT_EQ(screen.text(3, 2, 2), " >");
}

TEST(Ligne, ShiftMarksCopyCutAndPaste) {
  qvtest::FakeConsole screen(40, 5);
  Field f(new Ligne(1, nullptr, nullptr));
  f.field->SetText("one two");
  type(*f.field, {KC_END});
  type(*f.field, {KC_LEFT, KC_LEFT, KC_LEFT}, MOD_SHIFT);
  u64 s = 0, e = 0;
  ASSERT_TRUE(f.field->getSelection(&s, &e));
  EXPECT_EQ(s, 4u);
  EXPECT_EQ(e, 7u);
  EXPECT_EQ(screen.at(8, 2).background, 2u);  // the marked block's colours
  type(*f.field, {24});                       // Ctrl+X
  EXPECT_STREQ(f.field->buffer, "one ");
  EXPECT_STREQ(reinterpret_cast<const char*>(clipboardState.buffer), "two");
  type(*f.field, {KC_HOME});
  type(*f.field, {22});  // Ctrl+V
  EXPECT_STREQ(f.field->buffer, "twoone ");
  EXPECT_EQ(f.field->cursor, 3u);
  ClipboardClear();
}

TEST(Ligne, PastedTextIsFiltered) {
  qvtest::FakeConsole screen(40, 5);
  struct Case {
    bool number;
    const char* clip;
    const char* expected;
    u32 beeps;
  } cases[] = {
      {false, "ab\ncd", "ab", 0}, {false, "\r\nx", "", 1}, {true, "123a", "", 1},
      {true, "42\n7", "42", 0},
  };
  for (const Case& c : cases) {
    Field f(c.number ? static_cast<Ligne*>(new LigneNum(nullptr, nullptr))
                     : new Ligne(1, nullptr, nullptr));
    ClipboardSetText(c.clip);
    screen.beeps = 0;
    EXPECT_TRUE(type(*f.field, {KC_INSERT}, MOD_SHIFT));
    EXPECT_STREQ(f.field->buffer, c.expected) << c.clip;
    EXPECT_EQ(screen.beeps, c.beeps) << c.clip;
  }
  ClipboardClear();
}

TEST(Ligne, KeysLeftForTheWindow) {
  qvtest::FakeConsole screen(40, 5);
  Field num(new LigneNum(nullptr, nullptr));
  EXPECT_FALSE(type(*num.field, {'x'}));
  EXPECT_TRUE(type(*num.field, {'7'}));
  EXPECT_STREQ(num.field->buffer, "7");
  // Ctrl+A marks everything once; the second press is left to the window.
  EXPECT_TRUE(type(*num.field, {1}));
  EXPECT_FALSE(type(*num.field, {1}));
  // Enter: the field's command, or nothing.
  InputEvent e = keyEvent(KC_ENTER);
  num.field->handleEvent(e);
  EXPECT_EQ(e.kind, u32(EVENT_KEY));
  num.field->setEnterCommand(61);
  e = keyEvent(KC_ENTER);
  num.field->handleEvent(e);
  EXPECT_EQ(e.getCommand(), 61u);
  // A read-only field leaves the clipboard keys.
  Field shown(new Ligne(0, nullptr, nullptr));
  EXPECT_FALSE(type(*shown.field, {3}));
  EXPECT_TRUE(type(*shown.field, {KC_BACKSPACE}));
}

TEST(Ligne, LentBuffersAreNeverOverrun) {
  qvtest::FakeConsole screen(40, 5);
  char* lent = static_cast<char*>(malloc(8));
  memset(lent, 'z', 8);
  {
    Field f(new Ligne(lent, 8, 1, nullptr, nullptr));
    EXPECT_EQ(lent[0], 0);
    f.field->SetText("1234567");  // fits with its NUL
    EXPECT_EQ(f.field->buffer, lent);
    f.field->SetText("12345678901234567890");
    EXPECT_NE(f.field->buffer, lent);
    EXPECT_STREQ(f.field->buffer, "12345678901234567890");
    EXPECT_STREQ(lent, "1234567");
    f.field->SetText("abcdefg");
    typeText(*f.field, "xyz");  // growing by typing in the field's own buffer
    EXPECT_STREQ(f.field->buffer, "xyzabcdefg");
  }
  EXPECT_STREQ(lent, "1234567");  // the field never frees the caller's block
  {
    Field f(new Ligne(lent, 8, 1, nullptr, nullptr));
    typeText(*f.field, "abcdefghij");
    EXPECT_STREQ(f.field->buffer, "abcdefghij");
    EXPECT_STREQ(lent, "abcdefg");
  }
  {
    Field f(new Ligne(lent, 0, 1, nullptr, nullptr));  // nowhere for a terminator
    EXPECT_NE(f.field->buffer, lent);
    typeText(*f.field, "ok");
    EXPECT_STREQ(f.field->buffer, "ok");
  }
  free(lent);
}

// Numbers shown whole, from none to the largest, in a lent buffer just wide enough; a
// field given a pool takes its texts there (also when typing grows them) and from the heap
// once the pool is full, giving back only what it took from the heap.
TEST(Ligne, NumbersAndTextsOfAPooledField) {
  qvtest::FakeConsole screen(40, 5);
  char digits[21];
  {
    Ligne field(digits, sizeof digits, 1, nullptr, nullptr);
    for (u64 v : {u64(0), u64(9), u64(10), u64(4294967296ull), ~u64(0)}) {
      field.SetValue(v);
      EXPECT_EQ(field.buffer, digits);
      EXPECT_EQ(std::string(field.buffer), std::to_string(v));
    }
  }
  MemPool* pool = MemPool::create(256);
  ASSERT_NE(pool, nullptr);
  {
    Field f(new Ligne(pool, 0, 1, nullptr, nullptr));
    EXPECT_TRUE(pool->contains(f.field->buffer));
    f.field->SetText("a text longer than sixteen bytes");
    EXPECT_TRUE(pool->contains(f.field->buffer));
    typeText(*f.field, "typed ");
    EXPECT_STREQ(f.field->buffer, "typed a text longer than sixteen bytes");
    std::string big(300, 'x');
    f.field->SetText(big.c_str());
    EXPECT_FALSE(pool->contains(f.field->buffer));
    EXPECT_EQ(std::string(f.field->buffer), big);
  }
  delete pool;
}

TEST(Ligne, MouseMovesTheCursorDragMarksAndDoubleClickMarksAll) {
  qvtest::FakeConsole screen(40, 5);
  Field f(new Ligne(1, nullptr, nullptr));
  f.field->SetText("abcdef");
  InputEvent e;
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  e.x = 5;  // the second character: the first column holds the scroll marker
  e.y = 2;
  screen.input.mouse(8, 2);
  screen.input.release();
  f.field->handleEvent(e);
  u64 s = 0, end = 0;
  ASSERT_TRUE(f.field->getSelection(&s, &end));
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(end, 4u);
  e.reset();
  e.kind = EVENT_MOUSE;
  e.doubleClick = 1;
  e.x = 5;
  e.y = 2;
  f.field->handleEvent(e);
  ASSERT_TRUE(f.field->getSelection(&s, &end));
  EXPECT_EQ(end - s, 6u);
  // Held on the left edge the cursor steps back with a pause between the steps.
  e.reset();
  e.kind = EVENT_MOUSE;
  e.buttons = MOUSE_LEFT;
  e.x = 3;
  e.y = 2;
  f.field->setCursorPos(4);
  screen.input.mouse(3, 2);
  screen.input.hold(1);
  screen.input.release();
  f.field->handleEvent(e);
  EXPECT_EQ(f.field->cursor, 1u);
  EXPECT_GE(screen.input.pauses.size(), 3u);
}

TEST(Ligne, AnAltKeyTheFieldLeavesReachesItsButton) {
  qvtest::FakeConsole screen(80, 25);
  ObjetEcran* contents[1] = {new Ligne(1, nullptr, nullptr)};
  Dialogue d("Enter", 1, contents, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, 0, nullptr,
             Rectangle{1, 1, 80, 25});
  d.activate(ACTIVATE_RESTORE);
  d.display();
  ASSERT_EQ(d.column()->getActiveObject(), contents[0]);
  screen.input.keys("ab");
  screen.input.key(KC_ALT('O'));
  EXPECT_EQ(runModal(&d), u32(CMD_OK));
  EXPECT_STREQ(static_cast<Ligne*>(contents[0])->buffer, "ab");
}

// A dialog field's proposed value is marked whenever the field takes the focus: a typed
// value replaces it, a movement key drops the mark and edits it.
TEST(Ligne, ADialogFieldMarksItsProposedValueOnTakingTheFocus) {
  qvtest::FakeConsole screen(80, 25);
  LigneNum* first = new LigneNum(nullptr, nullptr);
  LigneNum* second = new LigneNum(nullptr, nullptr);
  first->SetValue(16344);
  second->SetValue(1);
  ObjetEcran* contents[2] = {first, second};
  Dialogue d("Numbers", 2, contents, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, 0, nullptr,
             Rectangle{1, 1, 80, 25});
  d.activate(ACTIVATE_RESTORE);
  d.display();
  ASSERT_EQ(d.column()->getActiveObject(), first);
  auto send = [&](InputEvent e) { d.handleEvent(e); };
  auto click = [&](Ligne* field, u32 column) {
    Rectangle r = field->getScreenRect();
    InputEvent e;
    e.reset();
    e.kind = EVENT_MOUSE;
    e.buttons = MOUSE_LEFT;
    e.x = r.left + column;
    e.y = r.top;
    screen.input.release();
    d.handleEvent(e);
  };
  send(keyEvent('5'));
  EXPECT_STREQ(first->buffer, "5");
  send(keyEvent(KC_TAB));
  ASSERT_EQ(d.column()->getActiveObject(), second);
  send(keyEvent('2'));
  EXPECT_STREQ(second->buffer, "2");
  // A click that gives the focus leaves the value marked; the next one places the cursor.
  click(first, 2);
  ASSERT_EQ(d.column()->getActiveObject(), first);
  u64 s = 0, e = 0;
  ASSERT_TRUE(first->getSelection(&s, &e));
  EXPECT_EQ(e - s, 1u);
  click(first, 1);
  EXPECT_FALSE(first->getSelection(&s, &e));
  EXPECT_EQ(first->cursor, 0u);
  send(keyEvent('4'));
  EXPECT_STREQ(first->buffer, "45");
  // A movement key drops the mark and edits the value.
  send(keyEvent(KC_TAB));
  send(keyEvent(KC_END));
  send(keyEvent('0'));
  EXPECT_STREQ(second->buffer, "20");
  // Round the dialog (its buttons included) back to the second field.
  for (int i = 0; i < 8; i++) {
    send(keyEvent(KC_TAB));
    if (d.column()->getActiveObject() == second) break;
  }
  ASSERT_EQ(d.column()->getActiveObject(), second);
  send(keyEvent(KC_LEFT));
  send(keyEvent('7'));
  EXPECT_STREQ(second->buffer, "270");
  // A value proposed while the field has the focus is marked as well.
  second->SetText("4294967301");
  send(keyEvent('6'));
  EXPECT_STREQ(second->buffer, "6");
  // A field outside a dialog keeps its cursor where it was.
  Field plain(new LigneNum(nullptr, nullptr));
  plain.field->SetText("12");
  plain.field->activate(ACTIVATE_RESTORE);
  typeText(*plain.field, "3");
  EXPECT_STREQ(plain.field->buffer, "312");
}

}  // namespace
