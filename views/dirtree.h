// The directory tree of one driver: a single-selection list whose line 0 is the root and
// whose other lines are "prefix marker - name", read one level at a time when a line is
// expanded. Markers: '+' collapsed, '-' expanded, '|' no sub-directory, '`' the same as the
// last child. An on-disk driver is walked by directory identifiers, any other by paths.
#ifndef QV_VIEWS_DIRTREE_H
#define QV_VIEWS_DIRTREE_H

#include "foundation/arrays.h"
#include "ui/liste.h"

class IO_Dir;
class IO_Driver;

class DirTree : public SimpleListe {
 public:
  // An empty list, then open (failed: open answered false).
  DirTree(u32 enterCommand, IO_Driver* driver, bool* failed, const char* path,
          const char* rootName, const Rectangle& rect, u32* colours);
  ~DirTree() override;

  void handleEvent(InputEvent& event) override;
  void handleMouse(InputEvent& event) override;

  virtual void selectParent();
  virtual bool enterChild(const char* name);
  virtual bool setPath(const char* path);

  bool open(IO_Driver* driver, const char* path, const char* rootName);
  bool setDriver(IO_Driver* driver, const char* rootName);
  bool setRoot();
  bool buildLevel();
  void collapse();
  // New text: the path of the current line; null for an empty tree.
  char* getSelectedPath();

  // Column of the "- " of a line (its depth); false for the root line.
  bool lineDepth(size_t index, size_t* column);
  size_t parentOf(size_t index);
  bool identifierMode() const { return ids.getCount() == items.getCount() && ids.getCount() > 0; }

  IO_Driver* driver;
  char* rootName;
  BasicArray<u64> ids;
  // The characters typed last matched no entry: Enter takes nothing until the user moves.
  u8 typedUnmatched;
  // The line whose sub-directories the characters typed together search.
  size_t typedDirectory;

 protected:
  // The list is hidden while it changes; these bring it back.
  bool hideWhileChanging();
  void showAgain(bool wasShown);
  void clearLines();
  void insertLine(size_t index, const char* text, u64 id, bool withId);
  void removeLine(size_t index);
  // The driver's path of the current line's directory (the root name dropped for an
  // on-disk driver).
  char* driverPathOfCurrent();
  IO_Dir* openLineDirectory(size_t index, char** pathOut);
  void reportExpansionFailure();
  // A typed character moves among the sub-directories of the directory shown (the current
  // line); false when no name starts with what was typed.
  bool typeAmongEntries(u32 key);
};

#endif
