// Structure items: the abstract field, its generic kinds, their screen lines, the linked
// sizes and the write-back of values.
#include "structviews/fsitem.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "support/textfile.h"
#include "interfaces/userinterface.h"
#include "structviews/fswindow.h"
#include "structviews/hexfield.h"
#include "ui/layout.h"

// Builds the fields of a structure over raw bytes, shows them as screen lines and turns edits back
// into bytes. A constructor takes a line number and a label through the base item, keeps a copy of
// its bytes, attaches a line and moves the shared position on. An unmodified field gives back its
// kept bytes, while a modified one encodes what its line shows. Sizes held in another field are
// linked both ways, so the size field has to be built before the items that depend on it. Two
// conversion functions translate between the stored value and the size in bytes.
u64 readLittleEndian(const u8* p, u64 n) {
  u64 v = 0;
  for (u64 i = n; i > 0; i--) v = (v << 8) | p[i - 1];
  return v;
}

// Bytes after the eighth are written as zero: the value is cleared at i = 7 instead of being
// shifted on. The value 0x1234 over 3 bytes gives 34 12 00.
void writeLittleEndian(u8* p, u64 n, u64 value) {
  for (u64 i = 0; i < n; i++) {
    p[i] = u8(value);
    value = i < 7 ? value >> 8 : 0;
  }
}

// ---------------------------------------------------------------- screen lines

LineItem::LineItem(MemPool* pool, u32 command)
    : Ligne(pool, command, u8(1), &kAutoSizeRect, nullptr), shiftOnLastKey(false) {}

void LineItem::handleEvent(InputEvent& event) {
  // The state of Shift is noted before the base handles the event, because that may send the
  // line's command, and the item's handleCommand then reads shiftOnLastKey.
  if (isActive() && (event.kind == EVENT_KEY || event.kind == EVENT_MOUSE))
    shiftOnLastKey = event.isShift();
  Ligne::handleEvent(event);
}

NumLineItem::NumLineItem()
    : LigneNum(digits, sizeof digits, &kAutoSizeRect, nullptr), shiftOnLastKey(false) {}
NumLineItem::NumLineItem(u32 command)
    : LigneNum(digits, sizeof digits, command, &kAutoSizeRect, nullptr), shiftOnLastKey(false) {}

// A double click on a field that has an action does what Enter does there, as on a row of a
// list; on the other fields it marks the text.
bool LineItem::doubleClickCommand(InputEvent& event) {
  if (!(fieldFlags & LIGNE_ENTER_COMMAND)) return false;
  // The command looks the same as the one sent by Enter, so Shift has to be noted here too for
  // handleCommand to tell the two uses apart.
  shiftOnLastKey = event.isShift();
  event.setCommand(enterCommand);
  return true;
}

bool NumLineItem::doubleClickCommand(InputEvent& event) {
  if (!(fieldFlags & LIGNE_ENTER_COMMAND)) return false;
  shiftOnLastKey = event.isShift();
  event.setCommand(enterCommand);
  return true;
}

void NumLineItem::handleEvent(InputEvent& event) {
  if (isActive() && (event.kind == EVENT_KEY || event.kind == EVENT_MOUSE))
    shiftOnLastKey = event.isShift();
  LigneNum::handleEvent(event);
}

// A rect equal to kAutoSizeRect reaches the base as null, just as a missing rect does.
MemPoolTexte::MemPoolTexte(MemPool* pool, const char* text, const Rectangle* rect, u32* colours)
    : Texte(pool, text, (rect && rectDiffers(*rect, kAutoSizeRect)) ? rect : nullptr, colours) {}

namespace {

// The object must be a Ligne. A Text item's line is a Texte, so callers have to check the kind
// before they come here.
bool lineChanged(ObjetEcran* l) {
  Ligne* g = static_cast<Ligne*>(l);
  return l && (g->fieldFlags & LIGNE_CHANGED) != 0;
}

// Makes a change set by the program count as an edit, so that isModified reports it and writeValue
// encodes the new text.
void markLine(ObjetEcran* l) {
  if (l) static_cast<Ligne*>(l)->fieldFlags |= LIGNE_CHANGED;
}

void setLineWidth(ObjetEcran* l, u32 width, bool grows) {
  l->setMinWidth(width);
  l->setPreferredWidth(width);
  if (grows) {
    // attachLine looks for this same policy value and passes it on to the screen group, so that
    // the group can grow with the line.
    l->hPolicy = 128;
    l->setMaxWidth(SIZE_UNLIMITED);
  } else {
    l->hPolicy = 0;
    l->setMaxWidth(width);
  }
}

// A padded word keeps its fill byte from bit 21 on, which leaves 21 bits for the size. An unpadded
// word uses 30 bits.
u64 fixedSize(u32 w) {
  if (w & SIZE_PADDED) return w & 0x1FFFFF;
  return w & 0x3FFFFFFF;
}

bool isPadded(u32 w) { return (w & SIZE_LINKED) == 0 && (w & SIZE_PADDED) != 0; }
bool isTerminated(u32 w) { return isPadded(w) && (w & SIZE_TERMINATED) != 0; }
// Meant for words without SIZE_LINKED: in a linked word the group builder reads the same bits as
// the distance to the size field.
u8 fillByte(u32 w) { return u8((w >> 21) & 0xFF); }

bool writeText(BufferedWriter* writer, const char* text) {
  size_t n = strlen(text);
  return writer->write(text, n) == n;
}

}  // namespace

// ---------------------------------------------------------------- the base item

FileSystemItem::FileSystemItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                               BasicArray<FileSystemItem*>* givenLinks, InFenetreGroupe* group,
                               FileSystemWindow* owner)
    : elementNumber(record->elementNumber), offset(*at), sizeWord(record->sizeWord),
      enterAction(record->enterAction), lineNumber(*lineCounter + 1), line(nullptr),
      referenceOffset(0), screenGroup(group), window(owner), labelTexte(nullptr) {
  // The list is copied because the group builder's own list lasts for a single element.
  if (givenLinks) links.addAll(*givenLinks);
  // The first item in an empty group sets that group's margins. The window's scrolled group is
  // left alone.
  if (group && group->getChildCount() == 0 && (!owner || group != owner->scrolledGroup())) {
    group->setMargins(0, 1, 0, 1);
    group->hPolicy = group->vPolicy = 0;
  }
  if (record->label && group) {
    const char* text = record->label;
    // The '^' mark is not shown. It gives the label the wider margins of a title, and a top margin
    // to the group it opens.
    bool title = *text == '^';
    if (title) text++;
    MemPoolTexte* t = new (pool()) MemPoolTexte(pool(), text, &kAutoSizeRect, nullptr);
    if (title) {
      t->setMargins(1, 1, 0, 1);
      if (group->getChildCount() == 0) group->marginTop = 1;
    } else {
      t->setMargins(0, 1, 0, 1);
    }
    group->add(t);
    labelTexte = t;
    if (owner) owner->registerLabel(t->text, this);
  }
  *lineCounter += 1;
  if (isLinked()) {
    // With the top three bits all set, the item still reads its size from the source but is not
    // registered there, so the size field does not follow its edits.
    if ((sizeWord & 0xE0000000u) != 0xE0000000u && links.getCount() > 0 && links[0])
      links[0]->addDependent(this);
    if ((sizeWord & SIZE_OFFSET_REFERENCED) && links.getCount() > 1 && links[1])
      referenceOffset = links[1]->offset;
  } else {
    // An item without a linked size drops the links it was given, so whatever links holds later
    // was added by addDependent.
    links.clear();
  }
}

FileSystemItem::~FileSystemItem() {}

MemPool* FileSystemItem::pool() { return window ? window->pool : nullptr; }

bool FileSystemItem::updatesLinks() { return window && window->updateLinkedValues; }

// Slot 0 is the source in linked items only. In the others it may hold a dependent, which is why
// isLinked is tested first.
FileSystemItem* FileSystemItem::sizeSource() {
  return isLinked() && links.getCount() > 0 ? links[0] : nullptr;
}

FileSystemItem* FileSystemItem::referenceField() {
  return isLinked() && (sizeWord & SIZE_OFFSET_REFERENCED) && links.getCount() > 1 ? links[1]
                                                                                   : nullptr;
}

bool FileSystemItem::isModified() { return false; }
void FileSystemItem::clearModified() {}

// A linked size is worked out from the source's current value on each call, so it follows edits of
// the size field. A missing source gives 0.
u64 FileSystemItem::getSize() {
  if (!isLinked()) return fixedSize(sizeWord);
  FileSystemItem* source = sizeSource();
  if (!source) return 0;
  return convertLinkedValue(this, source->getValue32());
}

u64 FileSystemItem::getCursorOffset() {
  return line && line->isActive() ? offset : 0xFFFFFFFFull;
}

void FileSystemItem::place(u64* at) {
  // Both offsets must be up to date before getSize is called, because a size measured from a
  // reference field is computed from them.
  offset = *at;
  if (FileSystemItem* ref = referenceField()) referenceOffset = ref->offset;
  *at += getSize();
}

bool FileSystemItem::focusIfContains(u64 at) {
  u64 size = getSize();
  // Subtracting offset after the first test avoids adding offset and size, a sum that could
  // overflow. An item of size 0 contains no position.
  if (at < offset || at - offset >= size || !line || !window) return false;
  return window->activateObject(line, ACTIVATE_FIRST);
}

u32 FileSystemItem::getValue32() { return 0; }
// The result is the value really taken, which may be smaller than the one asked for, and a size
// field copies it back. The base changes nothing and reports the value as taken.
u32 FileSystemItem::setValue32(u32 value) { return value; }
bool FileSystemItem::isLastEntry() { return true; }

// Takes the command of its own line only. The command is replaced by the result of enterAction, or
// by 0 when there is no action, and true tells the caller to stop looking.
bool FileSystemItem::handleCommand(u32* command) {
  if (*command != (FIELD_COMMAND | u32(lineNumber))) return false;
  *command = enterAction ? enterAction(this) : 0;
  return true;
}

// Dependents share the array with the size source and the reference field. In a linked item they
// come after those, so code that wants the dependents has to leave both out.
void FileSystemItem::addDependent(FileSystemItem* item) { links.add(item); }

FileSystemItem* FileSystemItem::itemAtLine(u64 index) {
  return index + 1 == lineNumber ? this : nullptr;
}

bool FileSystemItem::saveAsText(BufferedWriter*, LigneAvancement*) { return true; }

// The base constructor has already added the label, so the line follows it in the group.
void FileSystemItem::attachLine(ObjetEcran* newLine) {
  if (window) window->appendQuickAccessText(nullptr, newLine, true);
  line = newLine;
  if (screenGroup) {
    screenGroup->add(newLine);
    if (newLine->hPolicy == 128) screenGroup->hPolicy = 128;
  }
}

// Returns a heap copy that the caller frees, without the spaces and colons around the name: " Size
// : " gives "Size". Labels that start with a digit, '-' or '=' give null, as do empty ones.
char* FileSystemItem::findLabelTexte(FileSystemItem* item) {
  if (!item || !item->labelTexte || !item->labelTexte->text) return nullptr;
  const char* t = item->labelTexte->text;
  while (*t == ' ') t++;
  if (*t == 0 || *t == '-' || *t == '=' || (*t >= '0' && *t <= '9')) return nullptr;
  u64 n = strlen(t);
  while (n > 0 && (t[n - 1] == ':' || t[n - 1] == ' ')) n--;
  if (n == 0) return nullptr;
  char* out = (char*)allocateMemory(n + 1);
  memcpy(out, t, size_t(n));
  out[n] = 0;
  return out;
}

FileSystemItem* itemAtLineDistance(FileSystemItem* item, i64 distance) {
  if (!item || !item->window || !item->window->root) return nullptr;
  i64 target = i64(item->lineNumber) + distance;
  if (target < 1) return nullptr;
  return item->window->root->itemAtLine(u64(target) - 1);
}

// Compares with the trimmed label, so the text to look for must be given without its colon. An
// item without a usable label matches nothing.
bool itemHasLabel(FileSystemItem* item, const char* label) {
  char* own = FileSystemItem::findLabelTexte(item);
  bool same = own && strcmp(own, label) == 0;
  free(own);
  return same;
}

void showSiblingMessage(const char* message) {
  if (message) printError(message);
}

// ---------------------------------------------------------------- linked sizes

namespace {

// The largest number the size field can store: 255 for one byte, 65535 for two. From 4 bytes on it
// is the 32-bit limit, since linked values travel as u32. A field of no bytes gives 0.
u64 sourceMaxValue(FileSystemItem* source) {
  if (!source) return 0;
  u64 n = source->getSize();
  if (n < 4) return n == 0 ? 0 : (u64(1) << (8 * n)) - 1;
  return 0xFFFFFFFFull;
}

// Bits 8 to 20 hold a signed number: 0x1FFF becomes -1, and the range is -4096 to 4095.
i64 adjustment(u32 w) {
  i64 a = i64((w >> 8) & 0x1FFF);
  if (a & 0x1000) a -= 0x2000;
  return a;
}

}  // namespace

// Turns the number in the size field into the item's size in bytes. It may count bytes from a
// reference field, count units, or be the size itself. convertSizeToValue goes the other way, so
// the two must be changed together.
u64 convertLinkedValue(FileSystemItem* item, u32 value) {
  u32 w = item->sizeWord;
  if (!(w & SIZE_LINKED)) return fixedSize(w);
  FileSystemItem* ref = item->referenceField();
  if ((w & SIZE_OFFSET_REFERENCED) && ref) {
    i64 sum = i64(value) + adjustment(w);
    if (sum <= 0) return 0;
    u64 refOffset = item->referenceOffset;
    if (refOffset > item->offset) return 0;
    // The value reaches from the reference field to the end of the item: with the reference at
    // 100, the item at 120 and a value of 50, the end is 150 and the size 30. An end at or before
    // the item gives 0.
    u64 end = refOffset + u64(sum);
    return end > item->offset ? end - item->offset : 0;
  }
  if (w & SIZE_WITH_UNIT) {
    u64 unit = w & 0x1FFFFF;
    if (unit == 0) return 0;
    u64 v = value;
    // The value is limited before it is multiplied, so the product stays within 32 bits: with a
    // unit of 512 it stops at 8388607.
    if (v > 0xFFFFFFFFull / unit) v = 0xFFFFFFFFull / unit;
    return v * unit;
  }
  return value;
}

u64 convertSizeToValue(FileSystemItem* item, u64 size) {
  u32 w = item->sizeWord;
  if (!(w & SIZE_LINKED)) return size;
  FileSystemItem* ref = item->referenceField();
  if ((w & SIZE_OFFSET_REFERENCED) && ref) {
    u64 refOffset = item->referenceOffset;
    // Undoes the case above: an item at 120 with 30 bytes and its reference at 100 gives 50,
    // before the adjustment is taken off.
    u64 span = item->offset >= refOffset ? item->offset - refOffset + size : 0;
    i64 v = i64(span) - adjustment(w);
    return v > 0 ? u64(v) : 0;
  }
  if (w & SIZE_WITH_UNIT) {
    u64 unit = w & 0x1FFFFF;
    // Rounds down: 1000 bytes in units of 512 give 1, which converts back to 512 bytes. Callers
    // that change a size therefore work with the value converted back.
    return unit ? size / unit : 0;
  }
  return size;
}

// The largest size the item may grow to. A plain link can state a limit in its low 21 bits;
// otherwise it is what the size field can express, so one byte with a unit of 512 allows 130560.
u64 getMaxSize(FileSystemItem* item) {
  u32 w = item->sizeWord;
  if (!(w & SIZE_LINKED)) return fixedSize(w);
  if (!(w & (SIZE_OFFSET_REFERENCED | SIZE_WITH_UNIT)) && (w & 0x1FFFFF)) return w & 0x1FFFFF;
  u64 maxValue = sourceMaxValue(item->sizeSource());
  if (maxValue > 0xFFFFFFFFull) maxValue = 0xFFFFFFFFull;
  return convertLinkedValue(item, u32(maxValue));
}

// ---------------------------------------------------------------- Empty

FileSystemItemEmpty::FileSystemItemEmpty(T_FileSystemItemDesc* record, u64* lineCounter,
                                         u64* at, BasicArray<FileSystemItem*>* givenLinks,
                                         InFenetreGroupe* group, FileSystemWindow* owner)
    : FileSystemItem(record, lineCounter, at, givenLinks,
                     getLineGroupForItem(group, record, owner), owner) {
  // The label is all this item shows, so it also serves as its line. The base has put it in the
  // group already, which is why attachLine is not called, and without a label the line stays null.
  line = labelTexte;
}

bool FileSystemItemEmpty::saveAsText(BufferedWriter*, LigneAvancement*) { return true; }

// ---------------------------------------------------------------- text kinds

FileSystemItemTextBase::FileSystemItemTextBase(u32 kind, T_FileSystemItemDesc* record,
                                               u64* lineCounter, u64* at,
                                               BasicArray<FileSystemItem*>* givenLinks,
                                               u8* data, u64 end, InFenetreGroupe* group,
                                               FileSystemWindow* owner)
    : FileSystemItem(record, lineCounter, at, givenLinks,
                     getLineGroupForItem(group, record, owner), owner),
      textKind(kind), original(nullptr), originalSize(0), edited(false) {
  u64 size = FileSystemItem::getSize();
  // A fixed size of 0 means the text runs to the end of the data it was given. A linked size of 0
  // is really empty.
  bool asContent = !isLinked() && size == 0;
  u64 left = end > offset ? end - offset : 0;
  u64 n = asContent ? left : (size < left ? size : left);
  // Two extra zero bytes end the text for both 8-bit and 16-bit characters, whatever the data
  // holds.
  original = new (pool()) u8[n + 2];
  if (n) memcpy(original, data + offset, size_t(n));
  original[n] = 0;
  original[n + 1] = 0;
  originalSize = n;
  // The text shown.
  char* shown;
  if (kind == T_FileSystemItemDesc::Utf16Line) {
    u64 units = n / 2;
    const u16* p = (const u16*)nullptr;
    u16* tmp = (u16*)allocateMemory(units * 2 + 2);
    // The units are put together low byte first from single bytes, so neither the alignment of the
    // data nor the byte order of the machine matters.
    for (u64 i = 0; i < units; i++) tmp[i] = u16(original[2 * i] | (original[2 * i + 1] << 8));
    p = tmp;
    u64 count = units;
    // In a field of fixed size the text stops at the first zero unit. With a linked size the
    // length is known, so the units after a zero are shown too.
    if (!isLinked())
      for (u64 i = 0; i < units; i++)
        if (p[i] == 0) {
          count = i;
          break;
        }
    shown = (char*)allocateMemory(6 * count + 1);
    escapeNameUtf16(p, count, true, false, shown);
    free(tmp);
  } else if (kind == T_FileSystemItemDesc::AsciiLine) {
    shown = (char*)allocateMemory(4 * n + 1);
    escapeName((const char*)original, true, false, shown);
  } else {
    shown = checkedStrdup((const char*)original);
  }
  if (kind == T_FileSystemItemDesc::Text) {
    Texte* t = new (pool()) Texte(pool(), shown, nullptr, nullptr);
    attachLine(t);
  } else {
    // A linked text needs a command even without an action, because Enter with Shift on it updates
    // its size field.
    bool command = enterAction || isLinked();
    LineItem* l = new (pool()) LineItem(pool(), command ? FIELD_COMMAND | u32(lineNumber) : 0);
    l->SetText(shown);
    if (isPadded(sizeWord))
      setLineWidth(l, Ligne::widthFor(fixedSize(sizeWord)), false);
    else
      setLineWidth(l, 16, isLinked() || asContent);
    attachLine(l);
  }
  free(shown);
  *at = offset + n;
}

FileSystemItemTextBase::~FileSystemItemTextBase() { delete[] original; }

// The line's class depends on textKind, so the cast must follow it. The result is never null,
// which lets callers measure it directly.
const char* FileSystemItemTextBase::shownText() {
  if (!line) return "";
  if (textKind == T_FileSystemItemDesc::Text) {
    const char* t = static_cast<Texte*>(line)->text;
    return t ? t : "";
  }
  const char* t = static_cast<Ligne*>(line)->buffer;
  return t ? t : "";
}

// A Text item has no change flag on its line, so edited alone decides. For the other kinds a
// change by the user or by setValue32 counts.
bool FileSystemItemTextBase::isModified() {
  if (textKind == T_FileSystemItemDesc::Text) return edited;
  return edited || lineChanged(line);
}

// The change is forgotten once it is written: what the field shows becomes the bytes it
// gives back unchanged, so that a later write of the window does not put the old ones back.
void FileSystemItemTextBase::clearModified() {
  if (isModified()) {
    u64 n = getSize();
    u8* now = new (pool()) u8[n + 2];
    memset(now, 0, size_t(n + 2));
    // The flags may be lowered only after this call: writeValue on an unmodified field would copy
    // the old bytes instead of encoding the text shown.
    writeValue(0, now, n);
    delete[] original;
    original = now;
    originalSize = n;
  }
  edited = false;
  if (textKind != T_FileSystemItemDesc::Text && line)
    static_cast<Ligne*>(line)->fieldFlags &= u8(~LIGNE_CHANGED);
}

// Counts the bytes the shown text stands for, not its characters on screen: escapes are decoded
// first, and a 16-bit unit counts as two bytes.
u64 FileSystemItemTextBase::contentLength() {
  const char* t = shownText();
  if (textKind == T_FileSystemItemDesc::Utf16Line) {
    u16* units = (u16*)allocateMemory(strlen(t) * 2 + 2);
    u64 count = 0;
    nameToUtf16(t, units, &count, nullptr);
    free(units);
    return 2 * count;
  }
  if (textKind == T_FileSystemItemDesc::AsciiLine) {
    char* bytes = (char*)allocateMemory(strlen(t) + 1);
    unescapeName(t, bytes, nullptr);
    u64 n = strlen(bytes);
    free(bytes);
    return n;
  }
  return strlen(t);
}

// A field that takes the rest of the data follows its edited text. For the others the size word
// decides, however long the text is.
u64 FileSystemItemTextBase::getSize() {
  if (!isLinked() && fixedSize(sizeWord) == 0)
    return isModified() ? contentLength() : originalSize;
  return FileSystemItem::getSize();
}

void FileSystemItemTextBase::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  if (at >= bufferSize) return;
  u64 size = getSize();
  u64 n = size < bufferSize - at ? size : bufferSize - at;
  // The kept bytes are copied without going through the text, because the text may leave some out,
  // such as those after a first zero.
  if (!isModified()) {
    u64 k = originalSize < bufferSize - at ? originalSize : bufferSize - at;
    memcpy(buffer + at, original, size_t(k));
    return;
  }
  const char* t = shownText();
  u8* out = buffer + at;
  u64 len;
  if (textKind == T_FileSystemItemDesc::Utf16Line) {
    u16* units = (u16*)allocateMemory(strlen(t) * 2 + 2);
    u64 count = 0;
    nameToUtf16(t, units, &count, nullptr);
    len = 2 * count < n ? 2 * count : n;
    // Even positions get the low byte of a unit and odd positions the high byte.
    for (u64 i = 0; i < len; i++) out[i] = u8(i & 1 ? units[i / 2] >> 8 : units[i / 2]);
    free(units);
  } else if (textKind == T_FileSystemItemDesc::AsciiLine) {
    char* bytes = (char*)allocateMemory(strlen(t) + 1);
    unescapeName(t, bytes, nullptr);
    u64 k = strlen(bytes);
    len = k < n ? k : n;
    memcpy(out, bytes, size_t(len));
    free(bytes);
  } else {
    u64 k = strlen(t);
    len = k < n ? k : n;
    memcpy(out, t, size_t(len));
  }
  // A shorter text is filled up: "AB" in 8 bytes with fill byte 0x20 gives 41 42 and six times 20.
  // Without padding, the buffer keeps what it had after the text.
  if (isPadded(sizeWord) && len < n) memset(out + len, fillByte(sizeWord), size_t(n - len));
  // The last character gives way to the fill byte even when the text fills the field. For 16-bit
  // text the whole last unit is set, with a high byte of 0.
  if (isTerminated(sizeWord) && n > 0) {
    if (textKind == T_FileSystemItemDesc::Utf16Line && n >= 2) {
      out[n - 2] = fillByte(sizeWord);
      out[n - 1] = 0;
    } else {
      out[n - 1] = fillByte(sizeWord);
    }
  }
}

u32 FileSystemItemTextBase::getValue32() {
  u64 len = contentLength();
  u64 max = getMaxSize(this);
  // A field that takes the rest of the data has a maximum of 0 here, so applying the limit would
  // turn its length into 0.
  if (isLinked() || fixedSize(sizeWord)) {
    if (len > max) len = max;
  }
  u64 v = convertSizeToValue(this, len);
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(v);
}

// Resizes the text to match a new value of its size field, and returns the value for the size
// really reached. The size is cut first to what the link can express, then to the data left in the
// window, and the value is converted back after a cut.
u32 FileSystemItemTextBase::setValue32(u32 value) {
  if (!line || textKind == T_FileSystemItemDesc::Text) return value;
  u64 size = convertLinkedValue(this, value);
  u64 max = getMaxSize(this);
  u32 v = value;
  if (size > max) {
    size = max;
    u64 back = convertSizeToValue(this, size);
    v = back > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(back);
  }
  // A text never grows past the data it is written into.
  u64 room = window && window->dataSize > offset ? window->dataSize - offset : 0;
  if (size > room) {
    size = room;
    u64 back = convertSizeToValue(this, size);
    v = back > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(back);
  }
  const char* t = shownText();
  char* fresh = nullptr;
  if (textKind == T_FileSystemItemDesc::Utf16Line) {
    // An odd size loses a byte: 7 gives 3 units, or 6 bytes, and the value returned is recomputed
    // from those 6.
    u64 wanted = size / 2;
    u16* units = (u16*)allocateMemory(strlen(t) * 2 + wanted * 2 + 2);
    u64 count = 0;
    nameToUtf16(t, units, &count, nullptr);
    // Missing characters are filled with underscores, which the user can see and overwrite: a text
    // of 3 units asked to hold 5 gets two of them.
    for (u64 i = count; i < wanted; i++) units[i] = '_';
    fresh = (char*)allocateMemory(6 * wanted + 1);
    escapeNameUtf16(units, wanted, true, false, fresh);
    free(units);
    u64 back = convertSizeToValue(this, wanted * 2);
    v = back > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(back);
  } else if (textKind == T_FileSystemItemDesc::AsciiLine) {
    char* bytes = (char*)allocateMemory(strlen(t) + size + 1);
    unescapeName(t, bytes, nullptr);
    u64 k = strlen(bytes);
    for (u64 i = k; i < size; i++) bytes[i] = '_';
    // This cuts a longer text as well as ending a filled one. The buffer is sized for the old text
    // plus the new size, so the terminator fits in either case.
    bytes[size] = 0;
    fresh = (char*)allocateMemory(4 * size + 1);
    escapeName(bytes, true, false, fresh);
    free(bytes);
  } else {
    u64 k = strlen(t);
    fresh = (char*)allocateMemory(size + 1);
    memcpy(fresh, t, size_t(k < size ? k : size));
    for (u64 i = k; i < size; i++) fresh[i] = '_';
    fresh[size] = 0;
  }
  static_cast<Ligne*>(line)->SetText(fresh);
  free(fresh);
  markLine(line);
  edited = true;
  return v;
}

// Enter with Shift on a linked text stores its current length in the size field. The kind is
// tested before the cast to LineItem, since a Text item has no such line.
bool FileSystemItemTextBase::handleCommand(u32* command) {
  if (*command == (FIELD_COMMAND | u32(lineNumber)) && line &&
      textKind != T_FileSystemItemDesc::Text && static_cast<LineItem*>(line)->shiftOnLastKey &&
      isLinked() && sizeSource()) {
    *command = 0;
    // With linked updates turned off the command is still taken, so the field's ordinary action
    // does not run instead.
    if (!updatesLinks()) return true;
    u64 max = getMaxSize(this);
    // A text that is too long is cut before its length is stored: 300 bytes behind a one-byte size
    // field become 255, and then 255 is stored.
    if (contentLength() > max) setValue32(u32(convertSizeToValue(this, max)));
    u64 v = convertSizeToValue(this, contentLength());
    sizeSource()->setValue32(v > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(v));
    return true;
  }
  return FileSystemItem::handleCommand(command);
}

bool FileSystemItemText::focusIfContains(u64 at) {
  if (at < offset || at - offset >= getSize() || !window || !window->root) return false;
  // A static text takes no focus: the nearest field that does gets it.
  for (u64 i = lineNumber; i < window->lineCounter; i++) {
    FileSystemItem* next = window->root->itemAtLine(i);
    if (next && next->line && next->line->isEnabled() &&
        window->activateObject(next->line, ACTIVATE_FIRST))
      return true;
  }
  for (u64 i = lineNumber - 1; i > 0; i--) {
    FileSystemItem* prev = window->root->itemAtLine(i - 1);
    if (prev && prev->line && prev->line->isEnabled() &&
        window->activateObject(prev->line, ACTIVATE_FIRST))
      return true;
  }
  // The position lies in this item, so the search ends here even when no field could take the
  // focus.
  return true;
}

bool FileSystemItemTextBase::saveAsText(BufferedWriter* writer, LigneAvancement*) {
  if (!line) return true;
  const char* t = shownText();
  if (!writeText(writer, t)) return false;
  if (textKind != T_FileSystemItemDesc::Text && screenGroup &&
      screenGroup->layout && screenGroup->layout->isLine()) {
    u64 shown = strlen(t), w = line->getPreferredWidth();
    // Pads the text to the line's width plus one, so that items on one line keep their columns: 3
    // characters at width 5 get three spaces. The i == shown test gives a text wider than that one
    // space, so the next item stays apart.
    for (u64 i = shown; i < w + 1 || i == shown; i++)
      if (writer->write(" ", 1) != 1) return false;
  }
  return true;
}

// ---------------------------------------------------------------- NumericLine

FileSystemItemNumericLine::FileSystemItemNumericLine(T_FileSystemItemDesc* record,
                                                     u64* lineCounter, u64* at,
                                                     BasicArray<FileSystemItem*>* givenLinks,
                                                     u8* data, u64 end, InFenetreGroupe* group,
                                                     FileSystemWindow* owner,
                                                     NumLineItem* existing)
    : FileSystemItem(record, lineCounter, at, givenLinks,
                     getLineGroupForItem(group, record, owner), owner),
      builtValue(0), builtBytes(0), original(nullptr), originalSize(0) {
  u64 size = FileSystemItem::getSize();
  u64 left = end > offset ? end - offset : 0;
  u64 n = size < left ? size : left;
  original = new (pool()) u8[n ? n : 1];
  if (n) memcpy(original, data + offset, size_t(n));
  originalSize = n;
  // At most the first 8 bytes make up the number; a longer field still keeps all its bytes in
  // original.
  builtBytes = n < 8 ? n : 8;
  builtValue = readLittleEndian(original, builtBytes);
  // A caller may hand over a line it has made itself. Otherwise the line gets a command only if
  // the record has an action; addDependent adds one later for size fields.
  NumLineItem* l = existing;
  if (!l)
    l = enterAction ? new (pool()) NumLineItem(FIELD_COMMAND | u32(lineNumber))
                    : new (pool()) NumLineItem();
  l->SetValue(builtValue);
  u64 widthBytes = builtBytes ? builtBytes : 1;
  // The width is chosen for the largest number these bytes can hold: 65535 for two bytes. A field
  // with no bytes is given the width for one byte.
  u64 largest = widthBytes >= 8 ? ~u64(0) : (u64(1) << (8 * widthBytes)) - 1;
  setLineWidth(l, Ligne::widthForNumber(largest), false);
  attachLine(l);
  *at = offset + n;
}

FileSystemItemNumericLine::~FileSystemItemNumericLine() { delete[] original; }

u64 FileSystemItemNumericLine::valueBytes() {
  u64 s = getSize();
  return s < 8 ? s : 8;
}

u64 FileSystemItemNumericLine::largestValue() {
  u64 b = valueBytes();
  if (b == 0) return 0;
  // Eight bytes are handled apart, because shifting a 64-bit number by 64 is undefined.
  return b >= 8 ? ~u64(0) : (u64(1) << (8 * b)) - 1;
}

// Fails on an empty line, on text that isn't a number and on a number too large for the field, and
// leaves *value as it was. Callers then choose their own fallback.
bool FileSystemItemNumericLine::shownValue(u64* value) {
  bool error = false;
  const char* t = line ? static_cast<Ligne*>(line)->buffer : nullptr;
  if (!t || !*t) return false;
  u64 v = parseUnsignedDecimal(t, &error);
  if (error || v > largestValue()) return false;
  *value = v;
  return true;
}

bool FileSystemItemNumericLine::isModified() { return lineChanged(line); }

void FileSystemItemNumericLine::clearModified() {
  // Also unchanged: a size field writes the size its edited dependent now has.
  if (originalSize) {
    u8* now = new (pool()) u8[originalSize];
    memset(now, 0, size_t(originalSize));
    // This runs before the change flag is cleared, since writeValue looks at the flag. builtValue
    // is read again afterwards because getValue32 returns it for an unmodified field.
    writeValue(0, now, originalSize);
    delete[] original;
    original = now;
    builtValue = readLittleEndian(original, builtBytes);
  }
  if (line) static_cast<Ligne*>(line)->fieldFlags &= u8(~LIGNE_CHANGED);
}

// Decides which number the field stands for. When linked values are updated and the field or a
// dependent was edited, the size of the last dependent counts rather than the text shown.
// updateLine also puts that number on the screen.
u64 FileSystemItemNumericLine::valueToWrite(bool updateLine) {
  bool dependentEdited = false;
  for (size_t i = 0; i < links.getCount(); i++)
    if (links[i] && links[i] != sizeSource() && links[i]->isModified()) dependentEdited = true;
  // The most recently added dependent is last in the list. A field without dependents ends with
  // its own source or reference, which the test below rules out.
  FileSystemItem* last = links.getCount() ? links[links.getCount() - 1] : nullptr;
  if (updatesLinks() && last && last != sizeSource() && last != referenceField() && last->line &&
      (dependentEdited || isModified())) {
    FileSystemWindow* saved = window;
    // Asking the dependent for its size can lead back to this field's getValue32. With window set
    // to null, updatesLinks answers false, so that call uses the built or shown value and the
    // recursion ends. window has to be restored right after.
    window = nullptr;
    u64 v = last->getValue32();
    window = saved;
    if (v > largestValue()) v = largestValue();
    u64 shown = 0;
    if (updateLine && (!shownValue(&shown) || shown != v)) {
      static_cast<Ligne*>(line)->SetValue(v);
      markLine(line);
    }
    return v;
  }
  u64 v = 0;
  // Text that can't be used is written as the largest value: 70000 in a two-byte field gives
  // 65535.
  if (!shownValue(&v)) v = largestValue();
  return v;
}

void FileSystemItemNumericLine::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  if (at >= bufferSize) return;
  u64 room = bufferSize - at;
  // A size field must also be written when it was not touched itself but an item that depends on
  // it was, or the stored size would no longer match.
  bool dependentEdited = false;
  for (size_t i = 0; i < links.getCount(); i++)
    if (links[i] && links[i]->isModified()) dependentEdited = true;
  if (!isModified() && !(dependentEdited && updatesLinks())) {
    memcpy(buffer + at, original, size_t(originalSize < room ? originalSize : room));
    return;
  }
  u64 size = getSize();
  u64 n = size < room ? size : room;
  u64 b = n < 8 ? n : 8;
  u64 v = valueToWrite(true);
  writeLittleEndian(buffer + at, b, v);
  // The number covers 8 bytes at most, and the rest of a longer field is cleared.
  if (n > b) memset(buffer + at + b, 0, size_t(n - b));
}

u32 FileSystemItemNumericLine::getValue32() {
  // With linked updates off and no edit, the value read at building time is enough, and the line's
  // text isn't parsed.
  if (!isModified() && !updatesLinks()) return u32(builtValue);
  u64 v = valueToWrite(false);
  u64 b = valueBytes() < 4 ? valueBytes() : 4;
  // Keeps the bits the field can store: one byte masks with 0xFF.
  if (b < 4) v &= (u64(1) << (8 * b)) - 1;
  return u32(v);
}

u32 FileSystemItemNumericLine::setValue32(u32 value) {
  if (!updatesLinks() || !line) return value;
  u64 shown = 0;
  // A line that already shows the value is left alone, so that it isn't marked as changed for
  // nothing.
  if (!shownValue(&shown) || shown != value) {
    static_cast<Ligne*>(line)->SetValue(value);
    markLine(line);
  }
  return value;
}

// Enter with Shift on a size field works opposite to the one on a text: the number shown is sent
// to the dependents, which resize themselves to it.
bool FileSystemItemNumericLine::handleCommand(u32* command) {
  bool hasDependents = false;
  for (size_t i = 0; i < links.getCount(); i++)
    if (links[i] != sizeSource() && links[i] != referenceField()) hasDependents = true;
  if (*command == (FIELD_COMMAND | u32(lineNumber)) && hasDependents && line &&
      numLine()->shiftOnLastKey) {
    *command = 0;
    if (!updatesLinks()) return true;
    u64 plain = 0;
    if (!shownValue(&plain)) plain = largestValue();
    u32 v = plain > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(plain);
    u32 applied = v;
    for (size_t i = 0; i < links.getCount(); i++)
      if (links[i] != sizeSource() && links[i] != referenceField())
        applied = links[i]->setValue32(v);
    // The dependents may have taken less than was asked. If 500 was typed and the last one could
    // take only 255, the field is set to 255.
    if (applied != v) setValue32(applied);
    return true;
  }
  return FileSystemItem::handleCommand(command);
}

void FileSystemItemNumericLine::addDependent(FileSystemItem* item) {
  FileSystemItem::addDependent(item);
  // A size field is built before anyone depends on it and may have no command. It gets one here,
  // so that Enter with Shift reaches handleCommand.
  if (line) static_cast<Ligne*>(line)->setEnterCommand(FIELD_COMMAND | u32(lineNumber));
}

bool FileSystemItemNumericLine::saveAsText(BufferedWriter* writer, LigneAvancement*) {
  if (!line) return true;
  const char* t = static_cast<Ligne*>(line)->buffer;
  if (!t) t = "";
  if (!writeText(writer, t)) return false;
  if (screenGroup && screenGroup->layout && screenGroup->layout->isLine()) {
    u64 shown = strlen(t), w = line->getPreferredWidth();
    for (u64 i = shown; i < w + 1 || i == shown; i++)
      if (writer->write(" ", 1) != 1) return false;
  }
  return true;
}

// The number's line was attached by the base constructor, so the explanation that is added here
// appears after it.
FileSystemItemNumericLineWithText::FileSystemItemNumericLineWithText(
    T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
    BasicArray<FileSystemItem*>* givenLinks, u8* data, u64 end, InFenetreGroupe* group,
    FileSystemWindow* owner, const char* explanation, u32 preferredWidth)
    : FileSystemItemNumericLine(record, lineCounter, at, givenLinks, data, end, group, owner,
                                nullptr),
      text(nullptr) {
  text = new (pool()) Texte(pool(), explanation ? explanation : "", nullptr, nullptr);
  if (preferredWidth) text->setPreferredWidth(preferredWidth);
  text->setMargins(0, 1, 0, 1);
  if (screenGroup) screenGroup->add(text);
}

// If the number is already shown, the explanation stays as it is too. Otherwise both are replaced
// and the line is marked, so that the new value is written.
void setNumericItemValue(FileSystemItemNumericLineWithText* item, u64 value, const char* text) {
  u64 shown = 0;
  if (item->shownValue(&shown) && shown == value) return;
  if (item->text) item->text->setText(text ? text : "");
  static_cast<Ligne*>(item->line)->SetValue(value);
  markLine(item->line);
}

// ---------------------------------------------------------------- hex kinds

FileSystemItemBinaryView::FileSystemItemBinaryView(T_FileSystemItemDesc* record,
                                                   u64* lineCounter, u64* at,
                                                   BasicArray<FileSystemItem*>* givenLinks,
                                                   u8* data, u64 end, InFenetreGroupe* group,
                                                   FileSystemWindow* owner)
    : FileSystemItem(record, lineCounter, at, givenLinks,
                     getColumnGroupForItem(group, record, owner), owner),
      original(nullptr), originalSize(0) {
  u64 size = FileSystemItem::getSize();
  bool asContent = !isLinked() && size == 0;
  u64 left = end > offset ? end - offset : 0;
  u64 n = asContent ? left : (size < left ? size : left);
  // data may be null when the window reads its content from a source; makeView then chooses the
  // matching view.
  makeView(data ? data + offset : nullptr, n, isLinked());
  *at = offset + n;
}

// Leaves the view and the position to the derived class, which must work out its alignment before
// it knows how many bytes to show.
FileSystemItemBinaryView::FileSystemItemBinaryView(T_FileSystemItemDesc* record,
                                                   u64* lineCounter, u64* at,
                                                   BasicArray<FileSystemItem*>* givenLinks,
                                                   InFenetreGroupe* group,
                                                   FileSystemWindow* owner)
    : FileSystemItem(record, lineCounter, at, givenLinks,
                     getColumnGroupForItem(group, record, owner), owner),
      original(nullptr), originalSize(0) {}

FileSystemItemBinaryView::~FileSystemItemBinaryView() { delete[] original; }

// Creates the view in one of three ways: over the window's content source, over a copy of the
// given bytes, or empty when there is neither. Just the first leaves original null.
void FileSystemItemBinaryView::makeView(const u8* bytes, u64 n, bool linked) {
  u32 command = enterAction ? (FIELD_COMMAND | u32(lineNumber)) : 0;
  // A window over a content too large for memory: the field reads its bytes as it shows
  // them, and its edits stay with the source until the display writes them.
  if (!bytes && window && window->contentSource) {
    originalSize = n;
    attachLine(new (pool()) HexFieldView(window->contentSource, offset, n, true, command,
                                         linked ? 4 : 1));
    return;
  }
  // No bytes and no source: an empty field, never a read of what is not there.
  if (!bytes) n = 0;
  original = new (pool()) u8[n ? n : 1];
  if (n) memcpy(original, bytes, size_t(n));
  originalSize = n;
  HexFieldView* v = new (pool()) HexFieldView(bytes, n, true, command, linked ? 4 : 1, pool());
  attachLine(v);
}

bool FileSystemItemBinaryView::isModified() { return line && hexView()->modified; }

void FileSystemItemBinaryView::clearModified() {
  // A windowed field's bytes are the source's, which the display has written.
  if (isModified() && !hexView()->isWindowed()) {
    u64 n = getSize();
    u8* now = new (pool()) u8[n ? n : 1];
    memset(now, 0, size_t(n ? n : 1));
    // As with texts, the new bytes are taken while modified is still set, because otherwise the
    // old ones would be copied.
    writeValue(0, now, n);
    delete[] original;
    original = now;
    originalSize = n;
  }
  if (line) hexView()->modified = false;
}

// A view that takes the rest of the data follows the edited view's length. Fixed and linked sizes
// come from the size word.
u64 FileSystemItemBinaryView::getSize() {
  if (!isLinked() && fixedSize(sizeWord) == 0)
    return isModified() && line ? hexView()->size : originalSize;
  return FileSystemItem::getSize();
}

void FileSystemItemBinaryView::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  // A windowed field writes nothing here: original is null for it, and its edits are kept by the
  // content source.
  if (at >= bufferSize || !line || hexView()->isWindowed()) return;
  u64 room = bufferSize - at;
  if (!isModified()) {
    memcpy(buffer + at, original, size_t(originalSize < room ? originalSize : room));
    return;
  }
  u64 size = getSize();
  u64 n = size < room ? size : room;
  HexFieldView* v = hexView();
  u64 k = v->size < n ? v->size : n;
  memcpy(buffer + at, v->bytes, size_t(k));
  // Bytes missing from a shorter view are filled in padded fields, and a terminated field then
  // gets the fill byte in its last place, over whatever was there.
  if (isPadded(sizeWord) && k < n) memset(buffer + at + k, fillByte(sizeWord), size_t(n - k));
  if (isTerminated(sizeWord) && n > 0) buffer[at + n - 1] = fillByte(sizeWord);
}

u64 FileSystemItemBinaryView::getCursorOffset() {
  if (!line || !line->isActive()) return 0xFFFFFFFFull;
  u64 c = offset + hexView()->cursorOffset();
  // Large offsets stop one below 0xFFFFFFFF, since that number means no cursor.
  return c > 0xFFFFFFFEull ? 0xFFFFFFFEull : c;
}

bool FileSystemItemBinaryView::focusIfContains(u64 at) {
  u64 size = getSize();
  if (at < offset || at - offset >= size || !line || !window) return false;
  if (!window->activateObject(line, ACTIVATE_FIRST)) return false;
  // The cursor moves after the view has taken the focus, to the byte within the field: position
  // 130 in a field at 100 is byte 30.
  hexView()->setCursorByte(at - offset);
  return true;
}

u32 FileSystemItemBinaryView::getValue32() {
  u64 len = line ? hexView()->size : 0;
  u64 max = getMaxSize(this);
  if (len > max) len = max;
  u64 v = convertSizeToValue(this, len);
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(v);
}

// Follows the same steps as for texts: limit the size by the link, then by the data left, convert
// back after a cut, and return the value the view really got.
u32 FileSystemItemBinaryView::setValue32(u32 value) {
  if (!line) return value;
  u64 size = convertLinkedValue(this, value);
  u64 max = getMaxSize(this);
  u32 v = value;
  if (size > max) {
    size = max;
    u64 back = convertSizeToValue(this, size);
    v = back > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(back);
  }
  u64 room = window && window->dataSize > offset ? window->dataSize - offset : 0;
  if (size > room) {
    size = room;
    u64 back = convertSizeToValue(this, size);
    v = back > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(back);
  }
  hexView()->resize(size);
  return v;
}

bool FileSystemItemBinaryView::saveAsText(BufferedWriter* writer, LigneAvancement*) {
  if (!line) return true;
  HexFieldView* v = hexView();
  const char* end = window ? window->lineEndText() : "\n";
  // The test uses the start of a line, so a partly filled last line is written and an empty view
  // writes none. A cancelled transfer returns false just like a failed write, which also stops the
  // enclosing group.
  for (u64 l = 0; l * HexFieldView::kBytesPerLine < v->size; l++) {
    char* t = v->getLine(l);
    if (!writeText(writer, t) || !writeText(writer, end)) return false;
    if (pollTransferCancel()) return false;
  }
  return true;
}

FileSystemItemAlignPadding::FileSystemItemAlignPadding(T_FileSystemItemDesc* record,
                                                       u64* lineCounter, u64* at,
                                                       BasicArray<FileSystemItem*>* givenLinks,
                                                       u8* data, u64 end,
                                                       InFenetreGroupe* group,
                                                       FileSystemWindow* owner)
    : FileSystemItemBinaryView(record, lineCounter, at, givenLinks, group, owner),
      alignValue(1) {
  // The record's kind chooses the alignment. With the data size as alignment the padding reaches
  // the end: at offset 900 of 1000 bytes it is 100.
  if (record->kind == T_FileSystemItemDesc::UnusedAtEnd) {
    // The rest of the data: aligned on the data size.
    u64 a = owner ? owner->dataSize : 1;
    alignValue = a > 0x3FFFFFFF ? 0x3FFFFFFF : (a ? a : 1);
  } else {
    // For this kind the size word holds an alignment, not a size. Zero becomes 1, which means no
    // padding and keeps the modulo from dividing by zero.
    u64 a = sizeWord & 0x3FFFFFFF;
    alignValue = a ? a : 1;
  }
  u64 left = end > offset ? end - offset : 0;
  u64 pad = paddingFor(offset);
  // The padding is cut at the end of the group, so it may be shorter than the alignment asks for.
  u64 n = pad < left ? pad : left;
  makeView(data ? data + offset : nullptr, n, false);
  *at = offset + n;
}

u64 FileSystemItemAlignPadding::paddingFor(u64 at) {
  u64 dataSize = window ? window->dataSize : 0;
  if (at >= dataSize) return 0;
  u64 a = alignment();
  // With an alignment of 8, position 13 needs 3 bytes. The outer modulo turns the 8 that position
  // 16 would give into 0.
  return (a - at % a) % a;
}

// The base version would read the alignment as a size, so the length comes from the view or from
// the bytes kept at building time.
u64 FileSystemItemAlignPadding::getSize() {
  if (isModified() && line) return hexView()->size;
  return originalSize;
}

// Padding depends on where it starts, so the view is resized when fields before it have changed:
// with an alignment of 8, moving from offset 5 to 6 shrinks it from 3 bytes to 2.
void FileSystemItemAlignPadding::place(u64* at) {
  u64 pad = paddingFor(*at);
  if (line && pad != hexView()->size) hexView()->resize(pad);
  offset = *at;
  *at += line ? hexView()->size : 0;
}

// The base class does the work and recognises this case by record->kind, so the record passed in
// must really be of kind UnusedAtEnd.
FileSystemItemUnusedAtEnd::FileSystemItemUnusedAtEnd(T_FileSystemItemDesc* record,
                                                     u64* lineCounter, u64* at,
                                                     BasicArray<FileSystemItem*>* givenLinks,
                                                     u8* data, u64 end, InFenetreGroupe* group,
                                                     FileSystemWindow* owner)
    : FileSystemItemAlignPadding(record, lineCounter, at, givenLinks, data, end, group, owner) {}
