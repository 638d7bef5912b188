// The multi-line editor: loading and exporting text, typing and joining, search; the undo
// and redo lists checked against a model of the text; the clipboard keys.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "platform/clipboard.h"
#include "ui/console_port.h"
#include "ui/fulledit.h"

namespace {

using qvtest::keyEvent;

// Sends key events to the editors on a fake console and compares the exported text, cursor, widest
// line and undo counts with expected values. The editor hands out its text in a malloc'd buffer,
// so textOf copies and frees it. FullEdit tests also share the process-wide clipboard, which their
// fixture empties. The last test applies random edits to the editor and to a plain string
// together, then walks the undo list to its end and back. In these tests key 1 marks everything, 3
// copies, 24 cuts, 22 pastes, 21 undoes and 18 redoes.
std::string textOf(EditText& ed) {
  char* t = ed.getText();
  EXPECT_NE(t, nullptr);
  std::string s = t ? t : "";
  free(t);
  return s;
}

// Members are built in the order written and destroyed in reverse, so the console exists before
// the editor and outlives it, and r is filled before its address goes to the constructor.
template <class E>
struct EditorFixture {
  qvtest::FakeConsole screen{60, 16};
  Rectangle r = {1, 1, 30, 8};
  E ed;
  EditorFixture(const char* text, u8 editable = 1, const char* lineEnd = "\n")
      : ed(text, lineEnd, 0, editable, 0, &r, nullptr) {
    ed.activate(ACTIVATE_KEEP);
    ed.display();
  }
  // Answers whether the key was consumed.
  bool key(u32 k, u32 mods = 0) {
    InputEvent e = keyEvent(k, mods);
    ed.handleEvent(e);
    return e.kind == EVENT_NONE;
  }
  void type(const char* s) {
    // Enter is sent as a key, not as a character. The cast through u8 keeps a byte above 127 from
    // sign-extending into a huge key code where char is signed.
    for (; *s; s++) key(u8(*s) == '\n' ? u32(KC_ENTER) : u32(u8(*s)));
  }
  std::string text() { return textOf(ed); }
};

TEST(EditText, MixedLineEndsRoundTripAndEnterInsertsItsOwn) {
  const char* mixed = "dos\r\nunix\nmac\rodd\n\rcr cr\r\rlast";
  EditorFixture<EditText> f(mixed, 1, "\r\n");
  // "\r\n" and "\n\r" each count as one break, while "\r\r" is two: the second "\r" becomes a line
  // of its own. Each line keeps its end bytes, so joining the lines gives the input back.
  std::vector<std::string> expect = {"dos\r\n", "unix\n", "mac\r", "odd\n\r", "cr cr\r", "\r", "last"};
  ASSERT_EQ(f.ed.lineCount(), expect.size());
  for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(f.ed.lines[i], expect[i]) << i;
  EXPECT_EQ(f.text(), mixed);
  f.ed.redisplay();
  EXPECT_EQ(f.text(), mixed);  // drawing puts back every byte it cut
  f.key(KC_DOWN);
  f.key(KC_END);
  // The break goes in before the old "\n": "unix" now ends with the editor's "\r\n", and the old
  // "\n" ends a new empty line.
  f.key(KC_ENTER);
  EXPECT_EQ(f.text(), "dos\r\nunix\r\n\nmac\rodd\n\rcr cr\r\rlast");
}

TEST(EditText, EmptyTextsAndFinalLineEnds) {
  struct {
    const char* text;
    size_t lines;
  } cases[] = {{"", 1}, {nullptr, 1}, {"a\n", 2}, {"\n\n", 3}, {"a\r\n", 2}};
  for (auto& c : cases) {
    EditorFixture<EditText> f(c.text);
    EXPECT_EQ(f.ed.lineCount(), c.lines) << (c.text ? c.text : "null");
    EXPECT_EQ(f.text(), c.text ? c.text : "");
  }
}

TEST(EditText, TypingJoiningAndOverwriting) {
  struct Case {
    const char* start;
    // 0x40000000 marks a key to be sent with Shift; the loop strips the bit before the editor sees
    // the key.
    std::vector<u32> keys;
    const char* result;
    u64 line;
    u32 column;
  } cases[] = {
      {"abc\ndef", {KC_DOWN, KC_BACKSPACE}, "abcdef", 0, 3},
      {"abc\r\ndef", {KC_END, KC_DELETE}, "abcdef", 0, 3},
      {"abc\ndef", {KC_BACKSPACE}, "abc\ndef", 0, 0},  // nothing before (0, 0)
      {"abc\ndef", {KC_DOWN, KC_END, KC_DELETE}, "abc\ndef", 1, 3},
      {"abc\ndef", {KC_RIGHT, KC_ENTER, 'x'}, "a\nxbc\ndef", 1, 1},
      // Overwrite: the last character is replaced and the line end stays; past it, appended.
      {"abc\r\nd", {KC_INSERT, KC_END, KC_LEFT, 'X', 'Y', 'Z'}, "abXYZ\r\nd", 0, 5},
      {"abc\ndef", {KC_INSERT, 'x', KC_ENTER}, "x\nbc\ndef", 1, 0},
      {"ab", {KC_TAB}, "\tab", 0, 1},
      // Typing over a marked block replaces it.
      {"abcdef", {KC_RIGHT, KC_RIGHT | 0x40000000u, KC_RIGHT | 0x40000000u, 'Z'}, "aZdef", 0, 2},
  };
  for (const Case& c : cases) {
    EditorFixture<EditText> f(c.start);
    for (u32 k : c.keys) {
      bool shift = (k & 0x40000000u) != 0;
      EXPECT_TRUE(f.key(k & ~0x40000000u, shift ? u32(MOD_SHIFT) : 0u)) << k;
    }
    EXPECT_EQ(f.text(), c.result) << c.start;
    EXPECT_EQ(f.ed.cursorLine, c.line) << c.start;
    EXPECT_EQ(f.ed.cursorColumn, c.column) << c.start;
  }
}

TEST(EditText, EditsRedrawTheLinesTheyChange) {
  EditorFixture<EditText> f("one\ntwo\nthree");
  f.type("X");
  EXPECT_EQ(f.screen.text(1, 1, 6), "Xone  ");
  f.key(KC_END);
  f.key(KC_DELETE);
  EXPECT_EQ(f.screen.text(1, 1, 8), "Xonetwo ");
  // The join moves the later lines up: row 2 held "two" and now shows "three", and row 3 must be
  // blanked or the old "three" would stay there.
  EXPECT_EQ(f.screen.text(1, 2, 6), "three ");
  EXPECT_EQ(f.screen.text(1, 3, 6), "      ");
}

TEST(EditText, NonEditableEditorLeavesEnterAndCharactersToTheDialog) {
  EditorFixture<EditText> f("abc\ndef", 0);
  // Backspace, Delete and Insert are swallowed without effect, whereas Enter and characters come
  // back unconsumed. Shift with an arrow counts as handled but starts no mark.
  EXPECT_TRUE(f.key(KC_BACKSPACE));
  EXPECT_TRUE(f.key(KC_DELETE));
  EXPECT_TRUE(f.key(KC_INSERT));
  EXPECT_EQ(f.ed.overwrite, 0u);
  EXPECT_FALSE(f.key(KC_ENTER));
  EXPECT_FALSE(f.key('x'));
  EXPECT_TRUE(f.key(KC_RIGHT, MOD_SHIFT));
  EXPECT_EQ(f.ed.marking, 0u);
  EXPECT_EQ(f.text(), "abc\ndef");
}

TEST(EditText, WidestLineFollowsEdits) {
  EditorFixture<EditText> f("short\na much longer line\nx");
  EXPECT_EQ(f.ed.widest, 18u);
  f.key(KC_DOWN);
  f.key(KC_END);
  for (int i = 0; i < 5; i++) f.key(KC_BACKSPACE);
  // Five characters fewer on the widest line: 18 - 5 = 13, still above the 5 of "short".
  // contentColumns is one more than that.
  EXPECT_EQ(f.ed.widest, 13u);
  EXPECT_EQ(f.ed.contentColumns, 14u);
  f.type("+++++++");
  EXPECT_EQ(f.ed.widest, 20u);
  f.ed.removeText(0, 0, 1, 20);
  EXPECT_EQ(f.ed.widest, 1u);
}

TEST(EditText, GetTextRangeAndSelection) {
  EditorFixture<EditText> f("ab\r\ncd\nef");
  // The end column is exclusive: (2, 1) takes the "e" of "ef" and stops. Breaks come out as they
  // are stored, here "\r\n" then "\n". An end before the start gives an empty string, not null.
  char* t = f.ed.getTextRange(0, 1, 2, 1);
  EXPECT_STREQ(t, "b\r\ncd\ne");
  free(t);
  t = f.ed.getTextRange(2, 0, 1, 0);
  EXPECT_STREQ(t, "");
  free(t);
  EXPECT_EQ(f.ed.getSelection(), nullptr);
  f.key(1);
  t = f.ed.getSelection();
  EXPECT_STREQ(t, "ab\r\ncd\nef");
  free(t);
  EXPECT_TRUE(f.ed.deleteSelection());
  EXPECT_EQ(f.text(), "");
  EXPECT_FALSE(f.ed.deleteSelection());
}

TEST(EditText, FindMarksTheMatchWithinOneLine) {
  EditorFixture<EditText> f("alpha beta\ngamma\nbeta again\nend");
  u8 cancelled = 9;
  EXPECT_TRUE(f.ed.find("BETA", 1, 1, &cancelled));
  EXPECT_EQ(cancelled, 0u);
  EXPECT_EQ(f.ed.cursorLine, 0u);
  // The cursor stops behind the match, 6 + 4 = 10, so the next search from the cursor can't find
  // the same place again.
  EXPECT_EQ(f.ed.cursorColumn, 10u);
  char* sel = f.ed.getSelection();
  EXPECT_STREQ(sel, "beta");
  free(sel);
  EXPECT_TRUE(f.ed.find("beta", 0, 0, nullptr));  // on from the cursor
  EXPECT_EQ(f.ed.cursorLine, 2u);
  EXPECT_EQ(f.ed.cursorColumn, 4u);
  EXPECT_FALSE(f.ed.find("BETA", 0, 1, nullptr));  // case matters without ignoreCase
  u32 beeps = f.screen.beeps;
  // Of the three searches below two fail, the one across a break and the one for nothing, and each
  // failure beeps once.
  EXPECT_FALSE(f.ed.find("gamma\nbeta", 0, 1, nullptr));  // never across a break
  EXPECT_TRUE(f.ed.find("gamma\n", 0, 1, nullptr));        // a line's own end is searched
  EXPECT_FALSE(f.ed.find("", 0, 1, nullptr));
  EXPECT_EQ(f.screen.beeps, beeps + 2);
  EXPECT_EQ(f.text(), "alpha beta\ngamma\nbeta again\nend");
}

TEST(EditText, EscStopsASearch) {
  EditorFixture<EditText> f("a\nb\nc\nd\nneedle");
  f.screen.input.key('x');
  f.screen.input.key(KC_ESC);
  u8 cancelled = 0;
  EXPECT_FALSE(f.ed.find("needle", 0, 1, &cancelled));
  EXPECT_EQ(cancelled, 1u);
  EXPECT_EQ(f.ed.cursorLine, 0u);
  EXPECT_TRUE(f.screen.input.empty());
}

// ---------------------------------------------------------------- FullEdit

struct FullFixture : EditorFixture<FullEdit> {
  // The clipboard outlives the editor, so text left by an earlier test would turn the empty paste
  // in a later one into a real one.
  explicit FullFixture(const char* text, u8 editable = 1) : EditorFixture<FullEdit>(text, editable) {
    ClipboardClear();
  }
};

TEST(FullEdit, TypedRunsUpToEnterAreOneStep) {
  FullFixture f("");
  f.type("abc\nde");
  // Enter belongs to the step it closes: "abc" with its break is one step, "de" the next.
  EXPECT_EQ(f.ed.undoList.getCount(), 2u);
  f.key(21);
  EXPECT_EQ(f.text(), "abc\n");
  f.key(21);
  EXPECT_EQ(f.text(), "");
  EXPECT_EQ(f.ed.modified, 0u);
  u32 beeps = f.screen.beeps;
  f.key(21);
  EXPECT_EQ(f.screen.beeps, beeps + 1);
  f.key(18);
  f.key(18);
  EXPECT_EQ(f.text(), "abc\nde");
  EXPECT_EQ(f.ed.modified, 1u);
}

TEST(FullEdit, RunsOfDeletesAreOneStep) {
  FullFixture f("0123456789");
  f.key(KC_RIGHT);
  for (int i = 0; i < 3; i++) f.key(KC_DELETE);
  f.key(KC_END);
  for (int i = 0; i < 2; i++) f.key(KC_BACKSPACE);
  EXPECT_EQ(f.text(), "04567");
  EXPECT_EQ(f.ed.undoList.getCount(), 2u);
  f.key(21);
  EXPECT_EQ(f.text(), "0456789");
  f.key(21);
  EXPECT_EQ(f.text(), "0123456789");
  f.key(18);
  EXPECT_EQ(f.text(), "0456789");
}

TEST(FullEdit, LineJoinsAndPastesAreStepsOfTheirOwn) {
  FullFixture f("ab\ncd");
  f.key(KC_DOWN);
  f.key(KC_END);
  f.key(KC_BACKSPACE);
  f.key(KC_BACKSPACE);
  f.key(KC_BACKSPACE);  // joins the lines
  EXPECT_EQ(f.text(), "ab");
  // The first undo restores just the break, the second both characters, so the join was not merged
  // into the run of Backspaces before it.
  f.key(21);
  EXPECT_EQ(f.text(), "ab\n");
  f.key(21);
  EXPECT_EQ(f.text(), "ab\ncd");
  ClipboardSetText("XY");
  f.type("q");
  f.key(22);
  f.key(21);
  EXPECT_EQ(f.text(), "ab\ncdq");
}

TEST(FullEdit, OverwriteIsUndoneToTheOldCharacters) {
  FullFixture f("abcd\nx");
  f.key(KC_INSERT);
  f.type("XYZW!");
  EXPECT_EQ(f.text(), "XYZW!\nx");
  f.key(21);
  EXPECT_EQ(f.text(), "XYZW\nx");  // the appended character is its own step
  f.key(21);
  EXPECT_EQ(f.text(), "abcd\nx");
  f.key(18);
  EXPECT_EQ(f.text(), "XYZW\nx");
  EXPECT_EQ(f.ed.overwrite, 1u);
}

TEST(FullEdit, SavedStateAndItsLoss) {
  FullFixture f("");
  f.type("ab");
  f.key(' ');
  f.key(KC_ENTER);
  f.ed.markSaved();
  EXPECT_EQ(f.ed.modified, 0u);
  f.type("cd");
  EXPECT_EQ(f.ed.modified, 1u);
  f.key(21);
  EXPECT_EQ(f.ed.modified, 0u);  // back at the saved depth
  f.key(21);
  EXPECT_EQ(f.ed.modified, 1u);
  f.type("z");  // a new edit while the saved state lay in the redo list
  EXPECT_EQ(f.ed.savedStateLost, 1u);
  // The "z" brought the list to the depth that was saved, but with another text, so comparing
  // depths no longer suffices and savedStateLost records that. Undo, redo, undo ends with "z" in
  // the redo list.
  f.key(21);
  f.key(18);
  f.key(21);
  EXPECT_EQ(f.ed.modified, 1u);
  EXPECT_EQ(f.ed.redoList.getCount(), 1u);
}

TEST(FullEdit, TheOldestOf1024StepsIsDroppedWithTheSavedState) {
  FullFixture f("");
  f.ed.markSaved();
  // Enter closes a step: every "x" + Enter pair is one step.
  for (int i = 0; i < 1024; i++) f.type("x\n");
  EXPECT_EQ(f.ed.undoList.getCount(), 1024u);
  EXPECT_EQ(f.ed.savedStateLost, 0u);
  // Step 1025 pushes out the first one. The saved state was the empty text before it, which undo
  // can no longer reach, so it counts as lost.
  f.type("y\n");
  EXPECT_EQ(f.ed.undoList.getCount(), 1024u);
  EXPECT_EQ(f.ed.savedStateLost, 1u);
  // All 1024 undos stop at "x\n", the text the dropped step produced.
  for (int i = 0; i < 1024; i++) f.key(21);
  EXPECT_EQ(f.text(), "x\n");
  EXPECT_EQ(f.ed.modified, 1u);
}

TEST(FullEdit, ClipboardKeys) {
  FullFixture f("hello world");
  u32 beeps = f.screen.beeps;
  f.key(3);  // nothing marked
  EXPECT_EQ(f.screen.beeps, beeps + 1);
  for (int i = 0; i < 5; i++) f.key(KC_RIGHT, MOD_SHIFT);
  f.key(24);
  EXPECT_STREQ(reinterpret_cast<const char*>(clipboardState.buffer), "hello");
  EXPECT_EQ(f.text(), " world");
  f.key(KC_END);
  f.key(KC_INSERT);  // overwrite: a paste still inserts
  f.key(22);
  EXPECT_EQ(f.text(), " worldhello");
  f.type("!");
  EXPECT_EQ(f.ed.undoList.getCount(), 3u);  // cut, paste, typing
  f.key(21);
  EXPECT_EQ(f.text(), " worldhello");
  f.key(21);
  EXPECT_EQ(f.text(), " world");
  f.key(21);
  EXPECT_EQ(f.text(), "hello world");
  // Shift+Insert pastes as key 22 does. The result reads the same whether the undo left the cursor
  // at column 0 or 5.
  f.key(KC_INSERT, MOD_SHIFT);
  EXPECT_EQ(f.text(), "hellohello world");
}

TEST(FullEdit, NonEditableEditorOnlyBeeps) {
  FullFixture f("text", 0);
  u32 beeps = f.screen.beeps;
  f.key(KC_RIGHT, MOD_SHIFT);
  f.key(3);
  f.key(24);
  f.key(22);  // the clipboard is empty
  EXPECT_EQ(f.screen.beeps, beeps + 3);
  ClipboardSetText("abc");
  f.key(22);
  f.key(21);
  f.key(18);
  EXPECT_EQ(f.screen.beeps, beeps + 3);
  EXPECT_EQ(f.text(), "text");
}

// A model of the text: the lines as the editor splits them ("\n" only), and the edits on them.
struct Model {
  std::vector<std::string> lines;
  explicit Model(const std::string& t) {
    size_t at = 0;
    for (;;) {
      size_t n = t.find('\n', at);
      if (n == std::string::npos) {
        lines.push_back(t.substr(at));
        break;
      }
      lines.push_back(t.substr(at, n - at));
      at = n + 1;
    }
  }
  std::string text() const {
    std::string s;
    for (size_t i = 0; i < lines.size(); i++) s += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return s;
  }
  size_t offset(u64 l, u32 c) const {
    size_t o = 0;
    for (u64 i = 0; i < l; i++) o += lines[i].size() + 1;
    return o + c;
  }
};

TEST(FullEdit, SeededEditsUndoAndRedoMatchTheModel) {
  for (u32 seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::string original = "first line\nsecond\n\nfourth and last";
    FullFixture f(original.c_str());
    std::string model = original;
    // The text after each step taken: what undo has to come back through.
    std::vector<std::string> undone;
    // A stack of the texts left by undo; the top is what the next redo must show.
    std::vector<std::string> redoTexts;
    for (int stepNo = 0; stepNo < 300; stepNo++) {
      Model m(model);
      u64 l = f.ed.cursorLine;
      u32 c = f.ed.cursorColumn;
      size_t at = m.offset(l, c);
      int op = int(rng() % 14);
      // A mark whose anchor is at the cursor is empty: Backspace and Delete then remove one
      // character as usual.
      bool marked = f.ed.marking && (f.ed.anchorLine != l || f.ed.anchorColumn != c);
      size_t ms = at, me = at;
      if (marked) {
        // The anchor may lie on either side of the cursor, so the two offsets are put in order
        // first.
        size_t ao = m.offset(f.ed.anchorLine, f.ed.anchorColumn);
        ms = std::min(ao, at);
        me = std::max(ao, at);
      }
      static const u32 moves[] = {KC_LEFT, KC_RIGHT, KC_UP, KC_DOWN, KC_HOME, KC_END};
      if (op < 4) {
        char ch = char('a' + rng() % 26);
        if (marked) model.erase(ms, me - ms), at = ms;
        model.insert(at, 1, ch);
        f.key(u8(ch));
      } else if (op == 4) {
        if (marked) model.erase(ms, me - ms), at = ms;
        model.insert(at, 1, '\n');
        f.key(KC_ENTER);
      } else if (op == 5) {
        if (marked)
          model.erase(ms, me - ms);
        else if (at > 0)
          model.erase(at - 1, 1);
        f.key(KC_BACKSPACE);
      } else if (op == 6) {
        if (marked)
          model.erase(ms, me - ms);
        else if (at < model.size())
          model.erase(at, 1);
        f.key(KC_DELETE);
      } else if (op < 10) {
        f.key(moves[rng() % 6], (rng() % 3 == 0) ? u32(MOD_SHIFT) : 0u);
      } else if (op == 10) {
        if (marked) {
          ClipboardSetText(model.substr(ms, me - ms).c_str());
          model.erase(ms, me - ms);
        }
        f.key(24);
      } else if (op == 11) {
        if (clipboardState.buffer) {
          if (marked) model.erase(ms, me - ms), at = ms;
          model.insert(at, reinterpret_cast<const char*>(clipboardState.buffer));
        }
        f.key(22);
      } else {
        // Undo or redo: the text must step back and forth through the states seen.
        if (op == 12 && f.ed.undoList.getCount()) {
          f.key(21);
          redoTexts.push_back(model);
          // The model can't tell how edits were grouped into steps, so it takes the text from the
          // editor; redo and the final walk check these texts.
          model = f.text();
        } else if (op == 13 && f.ed.redoList.getCount()) {
          f.key(18);
          ASSERT_FALSE(redoTexts.empty());
          EXPECT_EQ(f.text(), redoTexts.back());
          redoTexts.pop_back();
          model = f.text();
        }
        continue;
      }
      // An edit empties the redo list, whereas a cursor move leaves it, so the list's count
      // decides here and not the operation.
      if (f.ed.redoList.getCount() == 0) redoTexts.clear();
      ASSERT_EQ(f.text(), model) << "step " << stepNo << " op " << op;
    }
    const std::string final = f.text();
    std::vector<std::string> seen;
    // 300 operations stay below the 1024 steps kept, so undo can reach the original text. Each
    // text is stored before the undo that leaves it; the redo loop takes them from the back.
    while (f.ed.undoList.getCount()) {
      seen.push_back(f.text());
      f.key(21);
    }
    EXPECT_EQ(f.text(), original);
    EXPECT_EQ(f.ed.modified, 0u);
    while (!seen.empty()) {
      f.key(18);
      ASSERT_EQ(f.text(), seen.back()) << seen.size();
      seen.pop_back();
    }
    EXPECT_EQ(f.text(), final);
    EXPECT_EQ(f.ed.modified, f.ed.undoList.getCount() ? 1u : 0u);
  }
}

}  // namespace
