// The editor with undo and redo lists, merging of consecutive edits into one step, the
// clipboard keys and a modified/saved state.
#ifndef QV_UI_FULLEDIT_H
#define QV_UI_FULLEDIT_H

#include "foundation/arrays.h"
#include "ui/edittext.h"

// The largest number of steps the undo list keeps.
const size_t kUndoDepth = 1024;

enum : u32 { UNDO_INSERT = 0, UNDO_REMOVE = 1, UNDO_OVERWRITE = 2 };

class UndoAction {
 public:
  UndoAction(EditText* editor, u8 mergeable, u32 kind)
      : editor(editor), mergeable(mergeable), kind(kind) {}
  virtual ~UndoAction() {}
  virtual void apply() = 0;
  // Absorbs a newer record of the same kind that continues this one.
  virtual bool merge(UndoAction* newer) = 0;
  // The record that takes back what apply is about to do.
  virtual UndoAction* makeInverse() = 0;

  EditText* editor;
  u8 mergeable;
  u32 kind;
};

// Puts text back at start; start .. end is where it lies once inserted.
class InsertAction : public UndoAction {
 public:
  InsertAction(EditText* editor, u8 mergeable, char* ownText, u32 sl, u32 sc, u32 el, u32 ec);
  ~InsertAction() override;
  void apply() override;
  bool merge(UndoAction* newer) override;
  UndoAction* makeInverse() override;
  char* text;
  u32 startLine, startColumn, endLine, endColumn;
};

class RemoveAction : public UndoAction {
 public:
  RemoveAction(EditText* editor, u8 mergeable, u32 sl, u32 sc, u32 el, u32 ec);
  void apply() override;
  bool merge(UndoAction* newer) override;
  UndoAction* makeInverse() override;
  u32 startLine, startColumn, endLine, endColumn;
};

class OverwriteAction : public UndoAction {
 public:
  OverwriteAction(EditText* editor, u8 mergeable, char* ownText, u32 sl, u32 sc, u32 el, u32 ec);
  ~OverwriteAction() override;
  void apply() override;
  bool merge(UndoAction* newer) override;
  UndoAction* makeInverse() override;
  char* text;
  u32 startLine, startColumn, endLine, endColumn;
};

class FullEdit : public EditText {
 public:
  FullEdit(const char* text, const char* lineEnd, u64 lineCountHint, u8 editable,
           u8 tabMovesFocus, const Rectangle* rect, u32* colours);
  ~FullEdit() override;

  void handleEvent(InputEvent& event) override;
  void setText(const char* text, u64 lineCountHint) override;
  void removeText(u32 line1, u32 column1, u32 line2, u32 column2) override;
  void insertText(const char* text, u32 line, u32 column) override;

  void undo();
  void redo();
  void copy();
  void cut();
  void paste();
  void gotoPosition(u64 line, u32 column);
  void markSaved();
  void setModified();

  DeleteArray<UndoAction> undoList;
  DeleteArray<UndoAction> redoList;
  u64 savedDepth;
  u8 modified;
  u8 undoing;
  u8 redoing;
  u8 savedStateLost;

 protected:
  void recordAction(UndoAction* action);
  void closeLastRecord();

 private:
  void dropRedo();
  void step(DeleteArray<UndoAction>& from, DeleteArray<UndoAction>& to, u8& flag);
};

#endif
