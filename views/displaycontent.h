// What a support display shows below its menu bar: the bytes of the current view location
// read into one buffer when they fit, shown in the raw hex window (or, once the structure
// views exist, in a structure window), with the search state of the display and the
// write-back of changed sectors. The display hands it every command before its own.
#ifndef QV_VIEWS_DISPLAYCONTENT_H
#define QV_VIEWS_DISPLAYCONTENT_H

#include "foundation/types.h"

class FenetreBinView;
class FenetreExplorer;
class FileSystemWindow;
class ObjetEcran;
class Support_Bloc;
class SupportDisplay;
class ViewLocation;

class DisplayContent {
 public:
  explicit DisplayContent(SupportDisplay* display);
  ~DisplayContent();

  bool load(Support_Bloc* support, ViewLocation* definition);
  void clear();
  bool showView();
  void showHexView();
  void showStructureView();
  // Builds the explorer over the display's driver and installs it; false when its first
  // directory could not be entered (reported).
  bool showExplorer();
  // A structure view is shown and has quick-access entries.
  bool hasQuickAccess();
  void showPreviousChunk();
  void showNextChunk();
  void showChunkAt(u64 item);
  void goToItem(u32 command);
  void activateView();
  void deactivateView();
  bool isModified();
  void collectViewEdits(bool warn);
  void saveChanges();
  bool handleCommand(u32 command);

  bool readSectorRuns();
  bool readBlockList();
  bool readContiguous();
  void writeSectorRuns();
  void writeBlockList();
  bool startWrite();
  void finishWrite(bool failed);
  void writeContiguous();

  Support_Bloc* support;
  SupportDisplay* display;
  FileSystemWindow* structureView;
  FenetreBinView* hexWindow;
  FenetreExplorer* explorer;
  ViewLocation* definition;
  u32 sectorSize;
  u8* buffer;
  u64 size;
  u8 modified;
  u64 lastGoToOffset;
  u8 searchIgnoreCase;
  u8 searchFromStart;
  char* searchText;
  u8* searchPattern;
  u64 searchPatternLength;

  DisplayContent(const DisplayContent&) = delete;
  DisplayContent& operator=(const DisplayContent&) = delete;

 private:
  void removeWindow(ObjetEcran* window);
  // The structure window of another chunk replaces the one shown.
  void replaceStructureView(FileSystemWindow* next, bool moveCursor, u64 offset);
  void quickAccess();
  void freeBuffer();
  // Sector of block b of the definition.
  u64 sectorOfBlock(u64 block) const;
  void search(bool fromStartAllowed, bool skipCurrent);
  void clearTransferCancel();
};

// Plugs the content record into the support displays.
void installDisplayContent();

#endif
