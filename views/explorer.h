// The explorer of one mounted filesystem: the current directory's path on top, the
// directory tree on the left, the sortable list of the directory's entries on the right and
// a bar of function-key buttons below. It lists directories itself; everything that acts on
// files is a callback of its owner, which asks the window for the current directory and the
// selection and tells it to list the directory again afterwards.
#ifndef QV_VIEWS_EXPLORER_H
#define QV_VIEWS_EXPLORER_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "support/io_driver.h"
#include "ui/fenetre.h"
#include "views/dirtree.h"

class ArrayMultiListe;
class FenetreExplorer;
class Ligne;
class Texte;

typedef void (*ExplorerCallback)(FenetreExplorer* explorer);

// Commands of the window (its buttons, keys and panes).
enum : u32 {
  EXPLORER_CMD_HELP = 10,
  EXPLORER_CMD_TREE_ENTER = 11,
  EXPLORER_CMD_LIST_ENTER = 12,
  EXPLORER_CMD_PATH_ENTER = 13,
  EXPLORER_CMD_ORDER = 14,
  EXPLORER_CMD_SELECT = 15,
  EXPLORER_CMD_VIEW = 16,
  EXPLORER_CMD_EDIT = 17,
  EXPLORER_CMD_COPY = 18,
  EXPLORER_CMD_ADD = 19,
  EXPLORER_CMD_MKDIR = 20,
  EXPLORER_CMD_REMOVE = 21,
  EXPLORER_CMD_QUIT = 22
};

// Button masks: bit i is the key F(i+1); "1 help" to "10 quit".
const u32 kExplorerAllKeys = 0x3FF;
// The explorer in a display: without help and quit.
const u32 kExplorerDisplayKeys = 0x1FE;

// Sort orders of the file list.
enum : u32 {
  EXPLORER_ORDER_NAME = 0,
  EXPLORER_ORDER_EXTENSION = 1,
  EXPLORER_ORDER_SIZE = 2,
  EXPLORER_ORDER_TIME = 3
};

class FenetreExplorer : public Fenetre {
 public:
  class DirTreeFenetreExplorer : public DirTree {
   public:
    DirTreeFenetreExplorer(FenetreExplorer* explorer, IO_Driver* driver, bool* failed,
                           const Rectangle& rect);
    void deactivate() override;
    void handleEvent(InputEvent& event) override;
    void insertItem(size_t index, const char* text) override;
    void removeItem(size_t index) override;
    void setItems(size_t count, const char* const* texts) override;
    void selectParent() override;
    bool enterChild(const char* name) override;
    bool setPath(const char* path) override;

    u64 listedLine;
    FenetreExplorer* explorer;
    // Set while the explorer itself moves lines, so that no listing starts halfway.
    u8 quiet;
  };

  FenetreExplorer(IO_Driver* driver, u32 buttonMask, ExplorerCallback help,
                  ExplorerCallback view, ExplorerCallback edit, ExplorerCallback copy,
                  ExplorerCallback add, ExplorerCallback makeDirectory, ExplorerCallback remove,
                  const Rectangle& rect, bool* failed);
  ~FenetreExplorer() override;

  void setHorizontalPlace(u32 x, u32 width) override;
  void activate(ActivationMode mode) override;
  void deactivate() override;
  void enable() override;
  void disable() override;
  void handleEvent(InputEvent& event) override;

  // New text: the listed directory's path; null without one.
  char* getCurrentPath();
  // Full names of the selected rows, in row order.
  StringArray getSelectedNames();
  // Types of the selected rows (FILE_TYPE_*), in the same order.
  BasicArray<IO_DirEntry::T_FileType> typeTag();
  size_t getSelectedRowCount();
  void refresh();
  void enterDirectory(const char* path);
  void readDirectory();
  void setOrder(u32 newOrder);
  void chooseOrder();
  void selectByName();
  void selectMatching(const char* pattern, bool ignoreCase, bool concatenate);
  void syncTreeSelection();
  // The error box for the format, with the driver's message and the name.
  void showDriverError(const char* format, const char* name);

  IO_Driver* driver;
  Ligne* pathLine;
  DirTreeFenetreExplorer* tree;
  ArrayMultiListe* fileList;
  Texte* countText;
  ExplorerCallback helpCallback;
  ExplorerCallback viewCallback;
  ExplorerCallback editCallback;
  ExplorerCallback copyCallback;
  ExplorerCallback addCallback;
  ExplorerCallback makeDirectoryCallback;
  ExplorerCallback removeCallback;
  u32 order;
  u32 sizeColumnWidth;

 private:
  void updateCountText();
  // The driver's names are 16-bit units (rather than bytes).
  bool unicodeNames() { return driver != nullptr && driver->hasUnicodeNames(); }
  // The cells of one entry: the name and extension in one heap text, the rest in place.
  struct FileLine {
    const char* cells[4];
    char* name;
    char size[48];
    char date[48];
  };
  void formatFileLine(IO_DirEntry* entry, u32 sizeField, u32* runningWidth, FileLine& line);
  void callBack(ExplorerCallback callback);
};

// The pattern dialog's two check boxes, shared by every explorer of the run.
extern bool explorerSelectIgnoreCase;
extern bool explorerSelectConcatenate;

// The type tag shown for a type (null for a regular file), and the type a tag stands for.
const char* explorerTypeTag(u32 type);
IO_DirEntry::T_FileType explorerTagType(const char* cell);

#endif
