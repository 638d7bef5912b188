// The table-driven structure engine: field-descriptor records, the items a table builds over
// raw bytes (one per field, groups holding others), the screen lines they show their values
// in, the links between a size field and the fields whose size it gives, and the write-back
// of edited values into a byte buffer.
#ifndef QV_STRUCTVIEWS_FSITEM_H
#define QV_STRUCTVIEWS_FSITEM_H

#include "foundation/arrays.h"
#include "foundation/mempool.h"
#include "foundation/types.h"
#include "fs/view_location.h"
#include "ui/editmark.h"
#include "ui/groupe.h"
#include "ui/ligne.h"
#include "ui/widgets.h"

class BufferedWriter;
class FileSystemItem;
class FileSystemWindow;
class HexFieldView;
class LigneAvancement;
struct SupportConfiguration;
struct T_FileSystemItemDesc;

typedef FileSystemItem* (*FileSystemItemFactory)(T_FileSystemItemDesc* record, u64* lineCounter,
                                                 u64* offset,
                                                 BasicArray<FileSystemItem*>* links, u8* data,
                                                 u64 end, InFenetreGroupe* screenGroup,
                                                 FileSystemWindow* window);
typedef u32 (*FileSystemItemEnterAction)(FileSystemItem* item);

// One field, or one group of fields, of an on-disk structure.
struct T_FileSystemItemDesc {
  enum T_FileSystemItemKind : u32 {
    Empty = 0,
    Text = 1,
    TextLine = 2,
    AsciiLine = 3,
    Utf16Line = 4,
    NumericLine = 5,
    BinaryView = 6,
    AlignPadding = 7,
    UnusedAtEnd = 8,
    ColumnGroup = 9,
    LineGroup = 10
  };
  u64 elementNumber;
  u32 sizeWord;
  const char* label;
  u32 kind;
  u32 repeatWord;
  T_FileSystemItemDesc* children;
  u64 nbChildren;
  FileSystemItemFactory factory;
  FileSystemItemEnterAction enterAction;
};

// Size word bits.
enum : u32 {
  SIZE_LINKED = 0x80000000u,
  SIZE_PADDED = 0x40000000u,         // fixed: fill byte in bits 21-28
  SIZE_TERMINATED = 0x20000000u,     // fixed and padded: last byte is the fill byte
  SIZE_WITH_UNIT = 0x20000000u,      // linked: bits 0-20 are the unit
  SIZE_OFFSET_REFERENCED = 0x40000000u
};
// Repeat words.
enum : u32 {
  REPEAT_ONCE_NUMBERED = 0x7FFFFFFFu,
  REPEAT_TO_END = 0x80000000u,
  REPEAT_TO_LAST_ENTRY = 0xFFFFFFFFu
};

// Field command of a line: FIELD_COMMAND | lineNumber.
const u32 FIELD_COMMAND = 0x80000000u;
const u32 FIELD_COMMAND_LAST = 0xFFFFFFFAu;

// Deep copy of a table (labels and child tables duplicated); count 0 gives 0 and null.
void copyDescriptorTable(u64* outCount, T_FileSystemItemDesc** outTable, u64 count,
                         const T_FileSystemItemDesc* table);
void freeDescriptorTable(u64 count, T_FileSystemItemDesc* table);

// The estimate a window sizes its pool and its chunks by.
struct SizeCounter {
  u64 bytes, lines, items;
  void assign(const SizeCounter& other) { *this = other; }
  void add(const SizeCounter& other);
  void subtract(const SizeCounter& other);
  static SizeCounter sum(const SizeCounter& a, const SizeCounter& b);
  static SizeCounter difference(const SizeCounter& a, const SizeCounter& b);
};
void estimateDescriptorSize(u64 count, const T_FileSystemItemDesc* table, bool columnContext,
                            bool singleElement, bool countFactoryRecords, bool countLines,
                            u64* bytes, u64* lines, u64* items);
// Elements of the repeated record that one window builds; scales the counter to them.
u64 computeItemsPerChunk(SizeCounter* perElement, u64 nbElements,
                         const SupportConfiguration* configuration, bool scaleLines);
// The chunk rule on a budget of elements (what computeItemsPerChunk does after asking for
// the available memory).
u64 itemsPerChunkForBudget(u64 budget, u64 nbElements, u32 displayedMaxItems);

// The repeat-word rules: the number of elements a record yields (1 to 2^32), given the count
// source's value for linked counts; *numbered tells whether the elements are numbered;
// *untilEnd whether the count is open-ended.
u64 repeatCount(u32 repeatWord, bool haveSource, u32 sourceValue, bool* numbered,
                bool* untilEnd);
// The label of element number n of a record: a new heap text, or null for no label.
// *separator receives '-' or '=' when the label asks for a separator line, else 0.
char* formatElementLabel(const char* label, bool numbered, u64 n, char* separator);
// The label without its prefixes, as quick access names a record (points into the label).
const char* labelWithoutPrefixes(const char* label);

// Screen lines of the items.
class LineItem : public Ligne {
 public:
  // The text comes from the pool while it has room.
  LineItem(MemPool* pool, u32 enterCommand);
  void handleEvent(InputEvent& event) override;
  bool doubleClickCommand(InputEvent& event) override;
  bool shiftOnLastKey;
};
class NumLineItem : public LigneNum {
 public:
  NumLineItem();
  explicit NumLineItem(u32 enterCommand);
  void handleEvent(InputEvent& event) override;
  bool doubleClickCommand(InputEvent& event) override;
  char digits[24];
  bool shiftOnLastKey;
};
// A label, title or separator of a structure view; auto-sized to its text.
class MemPoolTexte : public Texte {
 public:
  MemPoolTexte(MemPool* pool, const char* text, const Rectangle* rect, u32* colours);
};

class FileSystemItem {
 public:
  FileSystemItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                 BasicArray<FileSystemItem*>* links, InFenetreGroupe* screenGroup,
                 FileSystemWindow* window);
  virtual ~FileSystemItem();
  virtual void writeValue(u64 offset, u8* buffer, u64 bufferSize) = 0;
  virtual bool isModified();
  virtual void clearModified();
  virtual u64 getSize();
  virtual u64 getCursorOffset();
  virtual void place(u64* offset);
  virtual bool focusIfContains(u64 offset);
  virtual u32 getValue32();
  virtual u32 setValue32(u32 value);
  virtual bool isLastEntry();
  virtual bool handleCommand(u32* command);
  virtual void addDependent(FileSystemItem* item);
  virtual FileSystemItem* itemAtLine(u64 index);
  virtual bool saveAsText(BufferedWriter* writer, LigneAvancement* progress);

  // Puts a line into the item's screen group and makes it the item's line.
  void attachLine(ObjetEcran* newLine);
  // The size source and the reference field of a linked item (null when absent).
  FileSystemItem* sizeSource();
  FileSystemItem* referenceField();
  bool isLinked() const { return (sizeWord & SIZE_LINKED) != 0; }
  bool updatesLinks();
  MemPool* pool();
  static char* findLabelTexte(FileSystemItem* item);

  u64 elementNumber;
  u64 offset;
  u32 sizeWord;
  FileSystemItemEnterAction enterAction;
  u64 lineNumber;
  ObjetEcran* line;
  BasicArray<FileSystemItem*> links;
  u64 referenceOffset;
  InFenetreGroupe* screenGroup;
  FileSystemWindow* window;
  // The label object created for the item, or null.
  Texte* labelTexte;

  FileSystemItem(const FileSystemItem&) = delete;
  FileSystemItem& operator=(const FileSystemItem&) = delete;
};

u64 convertLinkedValue(FileSystemItem* item, u32 value);
u64 convertSizeToValue(FileSystemItem* item, u64 size);
u64 getMaxSize(FileSystemItem* item);

class FileSystemItemEmpty : public FileSystemItem {
 public:
  FileSystemItemEmpty(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                      BasicArray<FileSystemItem*>* links, InFenetreGroupe* screenGroup,
                      FileSystemWindow* window);
  void writeValue(u64, u8*, u64) override {}
  u64 getSize() override { return 0; }
  bool saveAsText(BufferedWriter* writer, LigneAvancement* progress) override;
};

// The text kinds: Text, TextLine, AsciiLine, Utf16Line.
class FileSystemItemTextBase : public FileSystemItem {
 public:
  FileSystemItemTextBase(u32 kind, T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                         BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                         InFenetreGroupe* screenGroup, FileSystemWindow* window);
  ~FileSystemItemTextBase() override;
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  bool isModified() override;
  void clearModified() override;
  u64 getSize() override;
  u32 getValue32() override;
  u32 setValue32(u32 value) override;
  bool handleCommand(u32* command) override;
  bool saveAsText(BufferedWriter* writer, LigneAvancement* progress) override;
  // The content length in bytes as the field would write it.
  u64 contentLength();
  // The text shown.
  const char* shownText();
  u32 textKind;
  // The bytes the field was built from, and whether the user changed it.
  u8* original;
  u64 originalSize;
  EditMark<bool> edited;  // an edit mark (see editmark.h)
};
class FileSystemItemText : public FileSystemItemTextBase {
 public:
  FileSystemItemText(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                     BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                     InFenetreGroupe* screenGroup, FileSystemWindow* window)
      : FileSystemItemTextBase(T_FileSystemItemDesc::Text, record, lineCounter, offset, links,
                               data, end, screenGroup, window) {}
  bool focusIfContains(u64 offset) override;
};
class FileSystemItemTextLine : public FileSystemItemTextBase {
 public:
  FileSystemItemTextLine(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                         BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                         InFenetreGroupe* screenGroup, FileSystemWindow* window)
      : FileSystemItemTextBase(T_FileSystemItemDesc::TextLine, record, lineCounter, offset,
                               links, data, end, screenGroup, window) {}
};
class FileSystemItemAsciiLine : public FileSystemItemTextBase {
 public:
  FileSystemItemAsciiLine(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                          BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                          InFenetreGroupe* screenGroup, FileSystemWindow* window)
      : FileSystemItemTextBase(T_FileSystemItemDesc::AsciiLine, record, lineCounter, offset,
                               links, data, end, screenGroup, window) {}
};
class FileSystemItemUtf16Line : public FileSystemItemTextBase {
 public:
  FileSystemItemUtf16Line(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                          BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                          InFenetreGroupe* screenGroup, FileSystemWindow* window)
      : FileSystemItemTextBase(T_FileSystemItemDesc::Utf16Line, record, lineCounter, offset,
                               links, data, end, screenGroup, window) {}
};

class FileSystemItemNumericLine : public FileSystemItem {
 public:
  FileSystemItemNumericLine(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                            BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                            InFenetreGroupe* screenGroup, FileSystemWindow* window,
                            NumLineItem* existing);
  ~FileSystemItemNumericLine() override;
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  bool isModified() override;
  void clearModified() override;
  u32 getValue32() override;
  u32 setValue32(u32 value) override;
  bool handleCommand(u32* command) override;
  void addDependent(FileSystemItem* item) override;
  bool saveAsText(BufferedWriter* writer, LigneAvancement* progress) override;
  NumLineItem* numLine() { return static_cast<NumLineItem*>(line); }
  // The bytes of the value (at most 8) and the largest value they hold.
  u64 valueBytes();
  u64 largestValue();
  // The shown number; false when it does not parse or exceeds the largest value.
  bool shownValue(u64* value);
  // The value the field writes (see writeValue); may update the line.
  u64 valueToWrite(bool updateLine);
  u64 builtValue;
  u64 builtBytes;  // bytes really read (fewer at the data end)
  u8* original;    // the bytes as read (the whole field)
  u64 originalSize;
};
class FileSystemItemNumericLineWithText : public FileSystemItemNumericLine {
 public:
  FileSystemItemNumericLineWithText(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                                    BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                    InFenetreGroupe* screenGroup, FileSystemWindow* window,
                                    const char* explanation, u32 preferredWidth);
  Texte* text;
};
void setNumericItemValue(FileSystemItemNumericLineWithText* item, u64 value, const char* text);

// The hex kinds: BinaryView, AlignPadding, UnusedAtEnd.
class FileSystemItemBinaryView : public FileSystemItem {
 public:
  FileSystemItemBinaryView(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                           BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                           InFenetreGroupe* screenGroup, FileSystemWindow* window);
  // For subclasses that fill the view themselves.
  FileSystemItemBinaryView(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                           BasicArray<FileSystemItem*>* links, InFenetreGroupe* screenGroup,
                           FileSystemWindow* window);
  ~FileSystemItemBinaryView() override;
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  bool isModified() override;
  void clearModified() override;
  u64 getSize() override;
  u64 getCursorOffset() override;
  bool focusIfContains(u64 offset) override;
  u32 getValue32() override;
  u32 setValue32(u32 value) override;
  bool saveAsText(BufferedWriter* writer, LigneAvancement* progress) override;
  HexFieldView* hexView() { return reinterpret_cast<HexFieldView*>(line); }
  // Makes the hex view over a copy of the bytes and attaches it.
  void makeView(const u8* bytes, u64 n, bool linked);
  u8* original;
  u64 originalSize;
};
class FileSystemItemAlignPadding : public FileSystemItemBinaryView {
 public:
  FileSystemItemAlignPadding(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                             BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                             InFenetreGroupe* screenGroup, FileSystemWindow* window);
  u64 getSize() override;
  void place(u64* offset) override;
  u64 alignment() const { return alignValue; }
  u64 paddingFor(u64 at);
  u64 alignValue;
};
class FileSystemItemUnusedAtEnd : public FileSystemItemAlignPadding {
 public:
  FileSystemItemUnusedAtEnd(T_FileSystemItemDesc* record, u64* lineCounter, u64* offset,
                            BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                            InFenetreGroupe* screenGroup, FileSystemWindow* window);
};

class FileSystemItemGroup : public FileSystemItem {
 public:
  FileSystemItemGroup(T_FileSystemItemDesc* record, u64* lineCounter, u32 maxElements,
                      bool registerQuickAccess, u64* offset, BasicArray<FileSystemItem*>* links,
                      u8* data, u64 end, InFenetreGroupe* screenGroup, FileSystemWindow* window);
  ~FileSystemItemGroup() override;
  void writeValue(u64 offset, u8* buffer, u64 bufferSize) override;
  bool isModified() override;
  void clearModified() override;
  u64 getSize() override;
  u64 getCursorOffset() override;
  void place(u64* offset) override;
  bool focusIfContains(u64 offset) override;
  u32 getValue32() override;
  bool handleCommand(u32* command) override;
  FileSystemItem* itemAtLine(u64 index) override;
  bool saveAsText(BufferedWriter* writer, LigneAvancement* progress) override;
  void addChild(FileSystemItem* item);
  DeleteArray<FileSystemItem> children;
  // The bytes the group was built from, for writing back a group nobody edited.
  u8* original;
  u64 originalSize;
  // The build stopped because maxElements cut a repetition.
  bool cutByChunk;
  u64 builtEnd;
};

InFenetreGroupe* getColumnLayoutGroup(InFenetreGroupe* group, FileSystemWindow* window);
InFenetreGroupe* getLineLayoutGroup(InFenetreGroupe* group, FileSystemWindow* window);
InFenetreGroupe* getColumnGroupForItem(InFenetreGroupe* group, T_FileSystemItemDesc* record,
                                       FileSystemWindow* window);
InFenetreGroupe* getLineGroupForItem(InFenetreGroupe* group, T_FileSystemItemDesc* record,
                                     FileSystemWindow* window);

// What an Enter action finds at a fixed distance in lineNumber from its own field: the item
// there when it is of class T and, when a label is given, carries that label; else null, the
// message (when given) being shown, so that a structure cut short never makes an action read
// or set an unrelated field.
FileSystemItem* itemAtLineDistance(FileSystemItem* item, i64 distance);
bool itemHasLabel(FileSystemItem* item, const char* label);
void showSiblingMessage(const char* message);
template <class T>
T* siblingField(FileSystemItem* item, i64 distance, const char* label, const char* message) {
  FileSystemItem* found = itemAtLineDistance(item, distance);
  T* typed = found ? dynamic_cast<T*>(found) : nullptr;
  if (typed && (!label || itemHasLabel(found, label))) return typed;
  showSiblingMessage(message);
  return nullptr;
}

// The value of n little-endian bytes (n at most 8).
u64 readLittleEndian(const u8* p, u64 n);
void writeLittleEndian(u8* p, u64 n, u64 value);

#endif
