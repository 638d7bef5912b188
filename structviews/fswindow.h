// The structure window: the items of a descriptor table built over raw bytes in one
// scrolling column, with paging of long repetitions ("Go to item:", Previous, Next), quick
// access to named records, type-to-search over field labels, save as text, a help page and
// the edited bytes for the display that writes them.
#ifndef QV_STRUCTVIEWS_FSWINDOW_H
#define QV_STRUCTVIEWS_FSWINDOW_H

#include "foundation/arrays.h"
#include "foundation/mempool.h"
#include "foundation/stringarray.h"
#include "structviews/fsitem.h"
#include "ui/fenetre.h"
#include "ui/listwindows.h"
#include "ui/scrollgroup.h"
#include "ui/scrolltexte.h"

class ContentSource;
class DisplayHost;

// A list dialog that keeps the index chosen with Ok (Enter).
class ChoiceList : public FenetreListe {
 public:
  ChoiceList(const char* title, const char* text, const StringArray* rows);
  void handleEvent(InputEvent& event) override;
  size_t* chosen;
};

// One segment of a help page: text, then a link word to another page.
typedef HyperSegment T_FileSystemHelpEntry;

typedef bool (*T_StepFunction)(FileSystemWindow* window, u8* data, u64 dataSize, u64* position);

class ChecksumReview;
// The checksums a view knows over its bytes, looked at before the display writes them:
// `before` holds the bytes as the support has them (null when they could not be read),
// `after` the bytes about to be written, both of the window's data size. Answers false when
// the user chose to write nothing.
typedef bool (*T_ChecksumScan)(FileSystemWindow* window, const u8* before, u8* after,
                               ChecksumReview* review);

// Navigation commands of the window.
enum : u32 {
  FSW_NEXT = u32(-1),
  FSW_PREVIOUS = u32(-2),
  FSW_GOTO_BOTTOM = u32(-3),
  FSW_GOTO_TOP = u32(-4),
  FSW_GOTO_ASK = u32(-5)
};

class FileSystemWindow : public Fenetre {
 public:
  FileSystemWindow(const char* title, u64 dataSize, u8* data, u64 nbRecords,
                   T_FileSystemItemDesc* records, u32 elementsPerChunk, DisplayHost* display,
                   bool updateLinkedValues, u64 elementToReach, UserParameter* parameter,
                   u64 nbHelpEntries, T_FileSystemHelpEntry* help, T_StepFunction stepFunction,
                   u64 firstElementNumber, u64 lastElementNumber, SizeCounter* counter);
  FileSystemWindow(const char* title, u64 dataSize, u8* data, u64 nbRecords,
                   T_FileSystemItemDesc* records, const VirtualArray<u64>& chunkElements,
                   const VirtualArray<u64>& chunkOffsets, u32 elementsPerChunk,
                   DisplayHost* display, bool updateLinkedValues, UserParameter* parameter,
                   u64 nbHelpEntries, T_FileSystemHelpEntry* help, T_StepFunction stepFunction,
                   u64 firstElementNumber, u64 lastElementNumber, SizeCounter* counter,
                   MemPool* pool);
  ~FileSystemWindow() override;

  FileSystemWindow* nextWindow(u8* data);
  FileSystemWindow* previousWindow(u8* data);
  FileSystemWindow* openAtItem(u64 elementNumber, u8* data, u64* offsetOut);
  FileSystemWindow* goToItemCommand(i32 command, u8* data, u64* offsetOut);
  u8* getEditedContent();
  bool setPosition(u64 offset);
  void setCounterValue(u32 value);
  u32 quickAccessView(u64* itemNumberOut);
  bool saveAsText(BufferedWriter* writer);
  void saveCursorOffset();
  // Whether the cursor is in one of the root's screen objects (a field may hold it).
  bool cursorInItems();
  void deactivate() override;
  void handleEvent(InputEvent& event) override;
  // Gives the focus back to a field shown when the scroll bar holds it.
  void keepFocusOnField();
  // The checksums of the view over the bytes about to be written (see T_ChecksumScan);
  // true when the write goes on.
  bool reviewChecksums(const u8* before, u8* after, ChecksumReview* review);
  // The number field that holds the byte at `offset` of the data, or null.
  FileSystemItem* fieldAt(u64 offset);
  void searchFieldName(u32 firstKey);
  // The search with the loop's own event record, so that an event that ends the typing is
  // handed back to the loop.
  void searchFieldName(u32 firstKey, InputEvent& event);
  // The line end of the text being saved.
  const char* lineEndText() const { return lineEnd; }

  // Registration while building (see the item groups).
  void addQuickAccessEntry(const char* name, ObjetEcran* line);
  void appendQuickAccessText(const char* text, ObjetEcran* line, bool fillOnly);
  void dropIncompleteQuickAccessEntries(bool all);
  void registerLabel(const char* text, FileSystemItem* item);

  ScrolledGroup* scrolledGroup() { return scroll->getScrolledGroup(); }
  bool isPaged() const { return stepFunction != nullptr; }
  // Whether a field of the chunk holds an edit. The items are walked again only once an edit
  // mark changed somewhere since the last answer (see ui/editmark.h); else the last answer
  // holds.
  bool isModified();
  // The walk itself, over every item of the chunk.
  bool itemsModified() { return root && root->isModified(); }
  void clearModified() {
    if (root) root->clearModified();
  }
  bool hasNextChunk() const { return chunkIndex < chunkOffsets.getCount(); }

  FileSystemItemGroup* root;
  // The display that owns the window (named apart from the display operation).
  DisplayHost* ownerDisplay;
  UserParameter* parameter;
  BasicArray<u64> chunkElements;
  BasicArray<u64> chunkOffsets;
  u64 chunkIndex;
  LigneNum* topCounterLine;
  LigneNum* bottomCounterLine;
  T_StepFunction stepFunction;
  // Set by the view's builder; passed on to the windows of the other chunks.
  T_ChecksumScan checksumScan;
  // A word of the builder for its scan (the superblock's offset in the data).
  u64 checksumBase;
  u64 firstElementNumber, lastElementNumber;
  u64 chunkStartOffset;
  u64 chunkSize;
  u64 dataSize;
  u64 cursorOffset;
  u64 firstRootObject, endRootObject;
  u64 lineCounter;
  u64 nbRecords;
  T_FileSystemItemDesc* records;
  u64 pagedRecordIndex;
  u64 nbHelpEntries;
  T_FileSystemHelpEntry* help;
  MemPool* pool;
  SizeCounter sizeCounter;
  u32 elementsPerChunk;
  bool updateLinkedValues;
  StringArray quickAccessNames;
  BasicArray<ObjetEcran*> quickAccessLines;
  BasicArray<u64> quickAccessPositions;
  BasicArray<const char*> labelTexts;
  BasicArray<FileSystemItem*> labelItems;
  u8* data;
  // Without data: the display's content held as a source, which only fields that show
  // bytes read (see builderShowsWindowedContent); else null.
  ContentSource* contentSource;
  ScrollGroup* scroll;
  const char* lineEnd;
  // The last answer of isModified and the count of edit-mark changes it was given at.
  bool modifiedMark;
  u64 modifiedMarkAt;

 private:
  void init(const char* title, u64 size, u8* bytes, u64 count, T_FileSystemItemDesc* table,
            u32 perChunk, DisplayHost* owner, bool updateLinks, UserParameter* param,
            u64 helpCount, T_FileSystemHelpEntry* helpPage, T_StepFunction step, u64 first,
            u64 last, SizeCounter* counter);
  void buildContent();
  u64 labelMultiplier();
  // Walks to the element `target` (an index from firstElementNumber) recording chunk starts
  // in the lists; false when the walk ended first (*reached: elements walked).
  bool walkTo(u64 target, u64 stopOffset, bool stopAtOffset, u64* position, u64* reached);
  // The last element the step function reaches, at most lastElementNumber (which may be
  // an estimate of the builder's).
  u64 reachableLastElement();
  void detachContent();
  FileSystemWindow* windowForLists();
  ObjetEcran* focusedLine();
  ObjetEcran* lineNear(u64 itemIndex);
};

// The common step of views whose elements have a fixed size.
bool nextChunkStart(u8* data, u64 dataSize, u64* position, u64 elementSize, u32 count);

#endif
