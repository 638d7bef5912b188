// The file viewer and editor opened from an explorer: a text file in the text editor, a
// binary, special or very large one in the hex viewer over the open file. The editor saves
// through "Save as" (to any drive or the host); the viewer writes its changes in place.
#ifndef QV_VIEWS_FILEVIEW_H
#define QV_VIEWS_FILEVIEW_H

#include "foundation/types.h"
#include "ui/geometry.h"

class FenetreBinView;
class FenetreEdit;
class IO_Driver;
class IO_File;

// Shows the file `name` of `directory` on the driver (mount number 0xFFFFFFFF when the
// driver is not mounted) in the viewer, or in the editor when `edit` is set, over the
// rectangle, and runs it until it is closed. True when something was written to the file
// or saved on the explored support (the caller re-reads its directory then).
bool viewOrEditFile(IO_Driver* driver, u32 mountNumber, const char* directory, const char* name,
                    bool edit, const Rectangle& rect);

// The state of the file a display shows in the viewer or the editor.
struct ContentFile {
  ContentFile();
  ~ContentFile();
  // Closes the open file through its driver (an error is shown), frees path and stream
  // name; the search state stays.
  void close();

  IO_Driver* driver;  // not owned
  u8 written;
  char* searchText;
  u8 searchIgnoreCase;
  u8 searchFromStart;
  char* path;
  u8 pathIsMounted;
  u64 lastPosition;
  char* streamName;
  u32 fileType;
  u64 fileSize;
  u8* searchPattern;
  u64 searchPatternLength;
  IO_File* file;

  ContentFile(const ContentFile&) = delete;
  ContentFile& operator=(const ContentFile&) = delete;
};

// Key mask of the editor: every button.
const u32 kFileEditorKeyMask = 63;
// Files larger than this are never viewed.
const u64 kFileViewMaxSize = 0x3FF003FF003FEFFull;

// How the line ends of a text count: a CR or an LF pairs with the character just before it
// when that one is of the other kind and not itself paired.
struct LineEndCounts {
  u64 lf, cr, lfcr, crlf;
};
LineEndCounts countLineEnds(const char* text, u64 size);
// The line end the counts ask for, or `fallback` when the text has none.
const char* chooseLineEnd(const LineEndCounts& counts, const char* fallback);

// Opens a file and builds its window: at most one of *viewer and *editor is set.
void openFileContent(IO_Driver* driver, u32 mountNumber, const char* directory, const char* name,
                     bool edit, const Rectangle& rect, u32 viewerKeyMask, FenetreBinView** viewer,
                     u32 editorKeyMask, FenetreEdit** editor, ContentFile& file);
// Chooses the stream and reads the file as text. *text (heap, terminated) is null when the
// file was not read; *lineEnd is a static text.
bool readTextFileLines(const char* fileName, IO_File* file, char** streamName, u64* size,
                       char** text, const char** lineEnd, u64* lineCount, bool* isBinary);
// With several data streams, asks which one to use and opens it: *streamName the chosen
// name (null for the default stream).
bool chooseFileStream(const char* fileName, IO_File* file, char** streamName);
bool saveFileAs(FenetreEdit* editor, ContentFile& file);
// Run for every command while the window is active: a used command is set to 0; true when
// the window closes.
bool handleFileEditorCommand(u32& command, FenetreEdit* editor, ContentFile& file);
bool handleFileViewerCommand(u32& command, FenetreBinView* viewer, ContentFile& file);

#endif
