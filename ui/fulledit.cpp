// Undo, redo and the clipboard of the text editor.
#include "ui/fulledit.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "ui/console_port.h"

namespace {

// Edits are recorded as the action that takes them back: typed text leaves a removal, deleted text
// an insertion, an overwritten character another overwrite. insertText and removeText build these
// records, and recordAction merges them into the newest one or appends them. step takes the newest
// record of one list, builds its inverse, applies it and puts the inverse on the other list. While
// it applies, undoing or redoing is set, so the same two methods change the text without
// recording. step also uses savedDepth and savedStateLost to decide when modified can go off.
const u32 kCtrlC = 3, kCtrlR = 18, kCtrlU = 21, kCtrlV = 22, kCtrlX = 24;

// Returns a newly allocated joined string and frees a, so the caller must replace its pointer; b
// stays with its owner. The terminator is copied with whichever part comes last.
char* appendText(char* a, const char* b, bool front) {
  size_t na = strlen(a), nb = strlen(b);
  char* out = static_cast<char*>(allocateMemory(u64(na) + nb + 1));
  if (front) {
    memcpy(out, b, nb);
    memcpy(out + nb, a, na + 1);
  } else {
    memcpy(out, a, na);
    memcpy(out + na, b, nb + 1);
  }
  free(a);
  return out;
}

// Inserts text at a place with the editor's overwrite mode set for the time of the call.
void insertWithMode(EditText* e, const char* text, u32 line, u32 column, u8 mode) {
  e->clearMark();
  u8 own = e->overwrite;
  e->overwrite = mode;
  e->insertText(text, line, column);
  e->overwrite = own;
  if (own != mode) e->updateCursor();
}

}  // namespace

// ---------------------------------------------------------------- records

InsertAction::InsertAction(EditText* e, u8 m, char* own, u32 sl, u32 sc, u32 el, u32 ec)
    : UndoAction(e, m, UNDO_INSERT), text(own), startLine(sl), startColumn(sc), endLine(el),
      endColumn(ec) {}

InsertAction::~InsertAction() { free(text); }

// Mode 0 makes the text push the rest of the line aside even while the user is in overwrite mode.
void InsertAction::apply() { insertWithMode(editor, text, startLine, startColumn, 0); }

bool InsertAction::merge(UndoAction* newer) {
  // Only single-character deletions join a run: a block or a line join stays a step.
  if (!mergeable || newer->kind != kind || !newer->mergeable) return false;
  // Two presses of Delete at column 5 remove a and then b, both at 5 to 6: the text becomes ab and
  // the end column 7. Two presses of Backspace remove b at 5 to 6 and then a at 4 to 5: the text
  // is ab again, now from 4 to 6.
  InsertAction* n = static_cast<InsertAction*>(newer);
  if (n->startLine == startLine && n->startColumn == startColumn && n->endLine == n->startLine &&
      endLine == startLine) {
    // Delete: the newer character lay just behind this text.
    text = appendText(text, n->text, false);
    endColumn += n->endColumn - n->startColumn;
  } else if (n->endLine == startLine && n->endColumn == startColumn) {
    // Backspace: the newer character lay just before.
    text = appendText(text, n->text, true);
    startLine = n->startLine;
    startColumn = n->startColumn;
  } else {
    return false;
  }
  mergeable = n->mergeable;
  return true;
}

// No text is needed: once inserted it lies in this range, and the removal's own inverse reads it
// back from there. The 0 keeps later edits from joining a replayed step.
UndoAction* InsertAction::makeInverse() {
  return new RemoveAction(editor, 0, startLine, startColumn, endLine, endColumn);
}

RemoveAction::RemoveAction(EditText* e, u8 m, u32 sl, u32 sc, u32 el, u32 ec)
    : UndoAction(e, m, UNDO_REMOVE), startLine(sl), startColumn(sc), endLine(el), endColumn(ec) {}

void RemoveAction::apply() {
  editor->clearMark();
  editor->removeText(startLine, startColumn, endLine, endColumn);
}

// The newer record may itself be unmergeable: it still joins, but ends the run. Typing ab and then
// a line end gives one step reaching to column 0 of the next line, and the next character starts
// another.
bool RemoveAction::merge(UndoAction* newer) {
  if (!mergeable || newer->kind != kind) return false;
  RemoveAction* n = static_cast<RemoveAction*>(newer);
  if (n->startLine != endLine || n->startColumn != endColumn) return false;
  endLine = n->endLine;
  endColumn = n->endColumn;
  mergeable = n->mergeable;
  return true;
}

// Reads the text out of the editor, so it must run before apply removes it. The new record owns
// the string and frees it.
UndoAction* RemoveAction::makeInverse() {
  char* t = editor->getTextRange(startLine, startColumn, endLine, endColumn);
  return new InsertAction(editor, 0, t, startLine, startColumn, endLine, endColumn);
}

OverwriteAction::OverwriteAction(EditText* e, u8 m, char* own, u32 sl, u32 sc, u32 el, u32 ec)
    : UndoAction(e, m, UNDO_OVERWRITE), text(own), startLine(sl), startColumn(sc), endLine(el),
      endColumn(ec) {}

OverwriteAction::~OverwriteAction() { free(text); }

void OverwriteAction::apply() { insertWithMode(editor, text, startLine, startColumn, 1); }

bool OverwriteAction::merge(UndoAction* newer) {
  if (!mergeable || newer->kind != kind) return false;
  OverwriteAction* n = static_cast<OverwriteAction*>(newer);
  if (n->startLine != endLine || n->startColumn != endColumn) return false;
  text = appendText(text, n->text, false);
  endLine = n->endLine;
  endColumn = n->endColumn;
  mergeable = n->mergeable;
  return true;
}

// The characters now in the range are saved before apply writes the old ones over them; the range
// is the same in both directions.
UndoAction* OverwriteAction::makeInverse() {
  char* t = editor->getTextRange(startLine, startColumn, endLine, endColumn);
  return new OverwriteAction(editor, 0, t, startLine, startColumn, endLine, endColumn);
}

// ---------------------------------------------------------------- FullEdit

FullEdit::FullEdit(const char* text, const char* end, u64 hint, u8 isEditable, u8 tabFocus,
                   const Rectangle* r, u32* table)
    : EditText(text, end, hint, isEditable, tabFocus, r, table), savedDepth(0), modified(0),
      undoing(0), redoing(0), savedStateLost(0) {}

FullEdit::~FullEdit() {
  undoList.clear();
  redoList.clear();
}

// Records hold positions in the old text, so none may outlive it.
void FullEdit::setText(const char* text, u64 hint) {
  undoList.clear();
  redoList.clear();
  savedDepth = 0;
  modified = undoing = redoing = savedStateLost = 0;
  EditText::setText(text, hint);
}

void FullEdit::closeLastRecord() {
  if (undoList.getCount()) undoList[undoList.getCount() - 1]->mergeable = 0;
}

void FullEdit::recordAction(UndoAction* action) {
  size_t n = undoList.getCount();
  // A successful merge has copied what it needs, so the newer record is deleted; otherwise the
  // list keeps it.
  if (n && undoList[n - 1]->merge(action)) {
    delete action;
    return;
  }
  closeLastRecord();
  if (n >= kUndoDepth) {
    // Dropping the oldest record shifts the depths, so savedDepth no longer names the saved text.
    undoList.remove(0);
    savedStateLost = 1;
  }
  undoList.add(action);
}

void FullEdit::dropRedo() {
  redoList.clear();
  // A saved depth above the present one could be reached only through the redo list. Saved at 5
  // and undone to 4, a new edit would bring the count back to 5 with different text. The test
  // needs the count before that edit is recorded, so callers run this ahead of recordAction.
  if (savedDepth > undoList.getCount()) savedStateLost = 1;
}

void FullEdit::insertText(const char* text, u32 line, u32 column) {
  if (!text || lineCount() == 0) return;
  modified = 1;
  // A replay by step lands here too; recording it would clear the redo list in use.
  if (undoing || redoing) {
    EditText::insertText(text, line, column);
    return;
  }
  if (line >= lineCount()) line = lineCount() - 1;
  const char* cur = getLine(line);
  u32 len = LineContentLength(cur);
  if (column > len) column = len;
  bool single = text[0] && !text[1] && text[0] != '\r' && text[0] != '\n';
  bool isLineEnd = strcmp(text, lineEnd) == 0;
  // At the end of a line there is nothing to replace, so a character typed there is recorded as an
  // insertion even in overwrite mode.
  if (overwrite && single && !isLineEnd && column < len) {
    char replaced[2] = {cur[column], 0};
    dropRedo();
    recordAction(new OverwriteAction(this, 1, checkedStrdup(replaced), line, column, line, column + 1));
    EditText::insertText(text, line, column);
    return;
  }
  EditText::insertText(text, line, column);
  dropRedo();
  // The cursor after the base call is taken as the end of the new text, so the record can only be
  // built now.
  recordAction(new RemoveAction(this, isLineEnd ? 0 : 1, line, column, u32(cursorLine), cursorColumn));
}

void FullEdit::removeText(u32 l1, u32 c1, u32 l2, u32 c2) {
  if (lineCount() == 0 || l1 > l2) return;
  modified = 1;
  if (undoing || redoing) {
    EditText::removeText(l1, c1, l2, c2);
    return;
  }
  clampRange(l1, c1, l2, c2);
  dropRedo();
  bool one = l1 == l2 && c2 == c1 + 1;
  // The text is copied into the record before the base call takes it out.
  recordAction(new InsertAction(this, one ? 1 : 0, getTextRange(l1, c1, l2, c2), l1, c1, l2, c2));
  EditText::removeText(l1, c1, l2, c2);
}

void FullEdit::step(DeleteArray<UndoAction>& from, DeleteArray<UndoAction>& to, u8& flag) {
  if (!editable()) return;
  size_t n = from.getCount();
  if (n == 0) {
    toolkitConsole.beep();
    return;
  }
  UndoAction* last = from[n - 1];
  // The inverse may have to read text that apply is about to change, so it is built first.
  UndoAction* inverse = last->makeInverse();
  flag = 1;
  last->apply();
  flag = 0;
  from.remove(n - 1);
  to.add(inverse);
  // Saved at depth 5, two edits with records of their own lead to 7, and undoing both clears the
  // flag again.
  if (undoList.getCount() == savedDepth && !savedStateLost) modified = 0;
}

void FullEdit::undo() { step(undoList, redoList, undoing); }

void FullEdit::redo() { step(redoList, undoList, redoing); }

void FullEdit::copy() {
  char* s = getSelection();
  if (!s) {
    toolkitConsole.beep();
    return;
  }
  ClipboardSetText(s);
  free(s);
}

void FullEdit::cut() {
  char* s = getSelection();
  if (!s) {
    toolkitConsole.beep();
    return;
  }
  ClipboardSetText(s);
  free(s);
  // A read-only editor has filled the clipboard by now; only the deletion is refused.
  if (!editable()) return;
  deleteSelection();
  closeLastRecord();
}

void FullEdit::paste() {
  if (!ClipboardLoadText() || !clipboardState.buffer) {
    toolkitConsole.beep();
    return;
  }
  if (!editable()) return;
  char* text = checkedStrdup(reinterpret_cast<const char*>(clipboardState.buffer));
  deleteSelection();
  // Closed here and again after the insertion, so the pasted text merges neither with the typing
  // before it nor with the typing after it.
  closeLastRecord();
  u8 own = overwrite;
  // In overwrite mode a pasted single character would replace the one under the cursor instead of
  // moving it.
  overwrite = 0;
  insertText(text, u32(cursorLine), cursorColumn);
  overwrite = own;
  free(text);
  closeLastRecord();
}

void FullEdit::gotoPosition(u64 line, u32 column) {
  clearMark();
  setCursor(line, column, column);
  makeVisible(cursorLine, cursorColumn);
}

void FullEdit::markSaved() {
  savedDepth = undoList.getCount();
  modified = 0;
  savedStateLost = 0;
}

void FullEdit::setModified() {
  modified = 1;
  // Keeps step from clearing modified, whatever depth undo reaches.
  savedStateLost = 1;
}

void FullEdit::handleEvent(InputEvent& event) {
  if (isActive() && event.kind == EVENT_KEY) {
    // Key and shift state are read before setNone marks the event as handled.
    u32 k = event.key;
    bool shift = event.isShift();
    if (k == kCtrlC || k == KC_CTRL_INSERT) {
      event.setNone();
      copy();
      return;
    }
    if (k == kCtrlX || (k == KC_DELETE && shift)) {
      event.setNone();
      cut();
      return;
    }
    if (k == kCtrlV || (k == KC_INSERT && shift)) {
      event.setNone();
      paste();
      return;
    }
    if (k == kCtrlU || k == kCtrlR) {
      event.setNone();
      if (k == kCtrlU)
        undo();
      else
        redo();
      return;
    }
  }
  EditText::handleEvent(event);
}
