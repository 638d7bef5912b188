// The fake screen and the scripted input of the toolkit tests.
#include "common/fake_console.h"

#include <string.h>

#include "foundation/memory.h"
#include "platform/console.h"
#include "ui/console_port.h"

namespace qvtest {

namespace {

// The table's functions are plain functions with no context argument, so they reach the console
// through this pointer. It is set only between the constructor and the destructor of a
// FakeConsole, and the table may be called only in that span.
FakeConsole* current = nullptr;

void fGoto(u32 x, u32 y) { current->gotoXY(x, y); }
void fWhere(u32* x, u32* y) {
  *x = current->cursorX;
  *y = current->cursorY;
}
void fColours(u32 fg, u32 bg) { current->setColours(fg, bg); }
void fWrite(const char* s) { current->writeText(s); }
void fPut(u32 glyph) { current->putChar(glyph); }
void fShape(u8 s) { current->shape = s; }
u8 fGetShape() { return current->shape; }
u32 fCellSize() { return u32(sizeof(FakeConsole::Cell)); }
void fRead(u32 x1, u32 y1, u32 x2, u32 y2, void* c) { current->readRegion(x1, y1, x2, y2, c); }
void fWriteRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* c) {
  current->writeRegion(x1, y1, x2, y2, c);
}
void fBeep() { current->beeps++; }
bool fPoll(InputEvent& e) { return current->input.poll(e); }
void fWait(InputEvent& e) { current->input.wait(e); }
// Does not sleep: the length is recorded and added to the clock that fClock() returns, so timed
// toolkit code sees the time pass at once.
void fPause(u32 ms) {
  current->input.pauses.push_back(ms);
  current->input.clock += ms;
}
u64 fClock() { return current->input.clock; }

// Filled by position, so the order must follow the members of T_ToolkitConsole.
const T_ToolkitConsole kFake = {fGoto,  fWhere,       fColours, fWrite, fPut,  fShape,
                                fGetShape, fCellSize, fRead,    fWriteRegion, fBeep, fPoll,
                                fWait,  fPause,       fClock};

// Applied when text is read back, not when it is stored: a cell keeps the full glyph code. Other
// glyphs are cut to their low byte.
u32 glyphChar(u32 glyph) {
  switch (glyph) {
    case GLYPH_ARROW_LEFT: return '<';
    case GLYPH_ARROW_RIGHT: return '>';
    case GLYPH_ARROW_UP: return '^';
    case GLYPH_ARROW_DOWN: return 'v';
    default: return glyph & 0xFF;
  }
}

}  // namespace

// ---------------------------------------------------------------- ScriptedInput

InputEvent keyEvent(u32 key, u32 modifiers) {
  InputEvent e;
  e.reset();
  e.kind = EVENT_KEY;
  e.key = key;
  e.modifiers = modifiers;
  return e;
}

void ScriptedInput::key(u32 code, u32 modifiers) {
  Step s;
  s.nothing = false;
  s.event = keyEvent(code, modifiers);
  steps.push_back(s);
}

// The cast keeps a character above 127 from turning into a huge key code where char is signed:
// 0xE9 gives 233.
void ScriptedInput::keys(const char* text) {
  for (; *text; text++) key(u8(*text));
}

void ScriptedInput::mouse(u32 x, u32 y, u32 buttons, u32 modifiers) {
  Step s;
  s.nothing = false;
  s.event.reset();
  s.event.kind = EVENT_MOUSE;
  s.event.x = x;
  s.event.y = y;
  s.event.buttons = buttons;
  s.event.modifiers = modifiers;
  steps.push_back(s);
}

// Searches back from the end of the script past keys and releases. Only steps not yet polled are
// there to be found, so with no mouse report still queued nothing is added.
void ScriptedInput::hold(u32 n) {
  Step last;
  bool found = false;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (!it->nothing && it->event.kind == EVENT_MOUSE) {
      last = *it;
      found = true;
      break;
    }
  if (!found) return;
  for (u32 i = 0; i < n; i++) steps.push_back(last);
}

void ScriptedInput::release() {
  Step s;
  s.nothing = true;
  s.event.reset();
  steps.push_back(s);
}

// Queued as a report with no button held; the flag is set on the step just pushed.
void ScriptedInput::doubleClick(u32 x, u32 y) {
  mouse(x, y, 0, 0);
  steps.back().event.doubleClick = 1;
}

bool ScriptedInput::poll(InputEvent& event) {
  polls++;
  // An event the caller pushed back comes first and uses up no step. Only its kind is restored, as
  // its other fields are still in the caller's event; a reset before this test would lose them.
  if (event.pushedBack && (event.pushedKind == EVENT_KEY || event.pushedKind == EVENT_MOUSE)) {
    event.kind = event.pushedKind;
    event.pushedBack = 0;
    return true;
  }
  event.reset();
  if (steps.empty()) return false;
  Step s = steps.front();
  steps.pop_front();
  if (s.nothing) return false;
  event = s.event;
  return true;
}

// A release makes poll() fail while steps remain, so the loop goes on to the next step. If the
// release was the last step, this same wait reports the end of the script.
void ScriptedInput::wait(InputEvent& event) {
  for (;;) {
    if (poll(event)) return;
    if (steps.empty()) {
      scriptEnds++;
      event.setCommand(kScriptEnd);
      return;
    }
  }
}

// ---------------------------------------------------------------- FakeConsole

FakeConsole::FakeConsole(u32 w, u32 h) : width(w), height(h), cells(size_t(w) * h) {
  fill(' ', 7, 0);
  // The text window bounds are globals of the toolkit, kept here for the destructor to put back.
  savedLeft = textWindowLeft;
  savedTop = textWindowTop;
  savedRight = textWindowRight;
  savedBottom = textWindowBottom;
  textWindowLeft = 1;
  textWindowTop = 1;
  textWindowRight = w;
  textWindowBottom = h;
  current = this;
  toolkitConsole = kFake;
}

// Goes back to the default console, not to one installed earlier, so two FakeConsole objects must
// not overlap in time.
FakeConsole::~FakeConsole() {
  toolkitConsole = defaultToolkitConsole;
  current = nullptr;
  textWindowLeft = savedLeft;
  textWindowTop = savedTop;
  textWindowRight = savedRight;
  textWindowBottom = savedBottom;
}

void FakeConsole::fill(u32 ch, u8 fg, u8 bg) {
  for (Cell& c : cells) c = Cell{ch, fg, bg};
}

std::string FakeConsole::row(u32 y) const { return text(1, y, width); }

std::string FakeConsole::text(u32 x, u32 y, u32 n) const {
  std::string s;
  // Stops at the right edge, so the result can be shorter than asked: 10 characters from column 78
  // of 80 give 3.
  for (u32 i = 0; i < n && x + i <= width; i++) s += char(glyphChar(at(x + i, y).ch));
  return s;
}

bool FakeConsole::sameAs(const std::vector<Cell>& other) const {
  if (other.size() != cells.size()) return false;
  for (size_t i = 0; i < cells.size(); i++)
    if (!sameCells(cells[i], other[i])) return false;
  return true;
}

void FakeConsole::gotoXY(u32 x, u32 y) {
  cursorX = x;
  cursorY = y;
}

void FakeConsole::setColours(u32 fg, u32 bg) {
  foreground = fg;
  background = bg;
}

// The cursor moves on even outside the grid, so long text is clipped and never wraps: "abc" at
// column 79 of 80 stores a and b and leaves the cursor at 82.
void FakeConsole::put(u32 ch) {
  if (cursorX >= 1 && cursorX <= width && cursorY >= 1 && cursorY <= height) {
    Cell& c = cells[size_t(cursorY - 1) * width + (cursorX - 1)];
    c = Cell{ch, u8(foreground), u8(background)};
    log.push_back(Write{cursorX, cursorY, ch, u8(foreground), u8(background)});
  }
  cursorX++;
}

void FakeConsole::writeText(const char* s) {
  for (; *s; s++) {
    u8 b = u8(*s);
    if (b < 32 || b == 127) {
      put('^');
      put(b == 127 ? '?' : b + 64);
    } else {
      put(b);
    }
  }
}

void FakeConsole::putChar(u32 glyph) { put(glyph); }

void FakeConsole::readRegion(u32 x1, u32 y1, u32 x2, u32 y2, void* out) const {
  Cell* o = static_cast<Cell*>(out);
  for (u32 y = y1; y <= y2; y++)
    for (u32 x = x1; x <= x2; x++) {
      bool inside = x >= 1 && x <= width && y >= 1 && y <= height;
      *o++ = inside ? at(x, y) : Cell{' ', 7, 0};
    }
}

void FakeConsole::writeRegion(u32 x1, u32 y1, u32 x2, u32 y2, const void* in) {
  const Cell* c = static_cast<const Cell*>(in);
  for (u32 y = y1; y <= y2; y++)
    for (u32 x = x1; x <= x2; x++, c++) {
      // A clipped cell still uses up its source cell, because c advances in the loop header; the
      // cells after it stay aligned.
      if (x < 1 || x > width || y < 1 || y > height) continue;
      cells[size_t(y - 1) * width + (x - 1)] = *c;
      log.push_back(Write{x, y, c->ch, c->foreground, c->background});
    }
}

}  // namespace qvtest
