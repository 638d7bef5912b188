// What a support display shows below its menu bar: the bytes of the current view location
// read into one buffer when they fit, shown in the raw hex window or in a structure window,
// or the explorer of the display's driver with a file of it open in the viewer or the
// editor; with the search state of the display and the write-back of changed sectors. The
// display hands it every command before its own.
#ifndef QV_APP_DISPLAYCONTENT_H
#define QV_APP_DISPLAYCONTENT_H

#include "foundation/types.h"
#include "views/fileview.h"

class Fenetre;
class FenetreBinView;
class FenetreEdit;
class FenetreExplorer;
class FileSystemWindow;
class ObjetEcran;
class Support_Bloc;
class SupportDisplay;
class ViewLocation;
class WindowedContent;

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
  enum SaveOutcome { SAVE_DONE, SAVE_DECLINED, SAVE_FAILED };
  // Offers to write the modified content: SAVE_DONE when written or nothing was to write,
  // SAVE_DECLINED when the user said No, SAVE_FAILED when a write left it modified.
  SaveOutcome saveChanges();
  // Before the program ends: the offer to save; unless the save failed, the clear that
  // follows asks no more, until the end is called off (keepForLater).
  SaveOutcome saveBeforeExit();
  void keepForLater() { dropOnClear = 0; }
  bool handleCommand(u32 command);

  // Opens the explorer's selected file in the viewer, or in the editor when `edit` is set,
  // over the display's view area; the explorer stays, disabled, until the window closes.
  void openExplorerFile(bool edit);
  // The same from the explorer's View or Edit button: exactly one selected file, in the
  // content of the display that holds the explorer.
  static void openExplorerSelection(FenetreExplorer* explorerWindow, bool edit);

  // The bytes the display shows, as a new heap copy (*length bytes); null with a static
  // error text naming the display when there is nothing to copy.
  u8* copyBytes(u64* length, const char** error);
  // The compared bytes back into what the display shows.
  void replaceBytes(u64 count, const u8* bytes);
  // Loads raw bytes from a host file into the content, or saves the content to one as raw
  // bytes or as the structure view's text. True when a file was loaded or written.
  bool saveOrLoadFile(bool load, bool raw);

  bool readSectorRuns();
  bool readBlockList();
  // The content's bytes as the support holds them now (new buffer), or null.
  u8* readSupportCopy();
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
  FenetreEdit* fileEditor;
  FenetreBinView* fileViewer;
  ContentFile file;
  ViewLocation* definition;
  u32 sectorSize;
  u8* buffer;
  u64 size;
  // A content too large to be held in memory whose structure view shows only byte fields:
  // read a window at a time, with its edits; null otherwise (size is then its byte count).
  WindowedContent* windowed;
  u8 modified;
  u8 dropOnClear;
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
  // The save question before another chunk is shown; declined edits leave the buffer.
  void saveBeforePaging();
  void quickAccess();
  void freeBuffer();
  // Sector of block b of the definition.
  u64 sectorOfBlock(u64 block) const;
  void search(bool fromStartAllowed, bool skipCurrent);
  void clearTransferCancel();
  // Switching between the structure and the raw view of a windowed content: the edits are
  // offered for writing first, for the other view reads the support.
  // False when a write failed: the view stays, with its edits.
  bool saveBeforeSwitch();
  // Save as text, Save to file and Load from file; false for any other command.
  bool fileCommand(u32 command);
  // The commands of the file window while it is active; true when the command was used.
  bool fileWindowCommand(u32 command);
  // Back from the file window to the explorer.
  void closeFileWindow();
  // The save question of the file window, if one is shown.
  void saveFileWindow(const char* title, bool readOnly);
  // replaceBytes for the file viewer and the file editor.
  void replaceViewerBytes(u64 count, const u8* bytes, const char* title, const char* question,
                          const char* noMemory);
  void replaceEditorText(u64 count, const u8* bytes, const char* noMemory);
  // The shown file window, or null.
  Fenetre* fileWindow() const;
};

// The View (F4) and Edit (F5) buttons of the explorer shown in a display.
void explorerViewFileCallback(FenetreExplorer* explorerWindow);
void explorerEditFileCallback(FenetreExplorer* explorerWindow);

// Plugs the content record into the support displays.
void installDisplayContent();
// Plugs the compare of the two displays into the application.
void installContentExchange();

#endif
