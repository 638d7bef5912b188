// Item groups: the builder that walks a descriptor table over raw bytes, and the screen
// groups the items put their labels and lines in.
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"
#include "ui/layout.h"

namespace {

// A null group or a group without a layout answers false, so the callers below can pass on
// whatever group they were given.
bool hasColumnLayout(InFenetreGroupe* g) {
  return g && g->layout && g->layout->isColumn();
}

bool hasLineLayout(InFenetreGroupe* g) {
  return g && g->layout && g->layout->isLine();
}

MemPool* poolOf(FileSystemWindow* w) { return w ? w->pool : nullptr; }

// The new group is not attached to a parent here. FileSystemItemGroup::addChild does that once the
// item is built, when it sees that the item's screen group differs from its own.
InFenetreGroupe* newGroup(bool column, FileSystemWindow* w) {
  // The layout lives in the window's pool with its group.
  MemPool* pool = poolOf(w);
  Layout* layout = column ? static_cast<Layout*>(new (pool) ColumnLayout()) : new (pool) LineLayout();
  InFenetreGroupe* g = new (poolOf(w)) InFenetreGroupe(layout, kAutoSizeRect, nullptr);
  g->hPolicy = g->vPolicy = 0;
  return g;
}

}  // namespace

// Used for nested groups: the parent's screen group is reused when it is already a column, which
// saves a level of nesting.
InFenetreGroupe* getColumnLayoutGroup(InFenetreGroupe* group, FileSystemWindow* window) {
  return hasColumnLayout(group) ? group : newGroup(true, window);
}

InFenetreGroupe* getLineLayoutGroup(InFenetreGroupe* group, FileSystemWindow* window) {
  return hasLineLayout(group) ? group : newGroup(false, window);
}

// Without a label the view can go straight into whatever group is there. With a label inside a
// line layout it gets its own column, so that label and view stay together. A null group leads to
// a new one.
InFenetreGroupe* getColumnGroupForItem(InFenetreGroupe* group, T_FileSystemItemDesc* record,
                                       FileSystemWindow* window) {
  if (hasColumnLayout(group) || (group && !record->label)) return group;
  return newGroup(true, window);
}

// The counterpart for items laid out along a line: a labelled number in a column gets its own line
// group, which puts label and number side by side, while an unlabelled one is added to the column
// itself.
InFenetreGroupe* getLineGroupForItem(InFenetreGroupe* group, T_FileSystemItemDesc* record,
                                     FileSystemWindow* window) {
  if (hasLineLayout(group) || (group && !record->label)) return group;
  return newGroup(false, window);
}

// Builds the children by walking the records while *at moves through the data. The base
// constructor runs first and claims the line number, puts up the label and links the size, so the
// group's own size is known before the first child. A maxElements other than 0 marks the root of a
// chunk and limits the elements built per record.
FileSystemItemGroup::FileSystemItemGroup(T_FileSystemItemDesc* record, u64* lineCounter,
                                         u32 maxElements, bool registerQuickAccess, u64* at,
                                         BasicArray<FileSystemItem*>* givenLinks, u8* data,
                                         u64 end, InFenetreGroupe* group,
                                         FileSystemWindow* owner)
    : FileSystemItem(record, lineCounter, at, givenLinks, group, owner), original(nullptr),
      originalSize(0), cutByChunk(false), builtEnd(*at) {
  // The quick access entry is added before the children are built, because their attachLine calls
  // append to it through the same window.
  if (registerQuickAccess && owner) owner->addQuickAccessEntry(labelWithoutPrefixes(record->label), nullptr);
  u64 start = *at;
  if (start < end) {
    u64 size = FileSystemItem::getSize();
    // A smaller size narrows the range the children may read: start 100, end 1000 and size 64 give
    // end 164. A larger size is ignored, and a fixed size of 0 leaves the range as it was.
    if (size != 0 && size < end - start) end = start + size;
    // A linked size that reads 0: nothing belongs to the group.
    if (size == 0 && isLinked()) end = start;
  }
  bool stop = start >= end;
  // A chunk's root knows its count: one block for its children (from the pool).
  if (!stop && maxElements) {
    u64 expected = u64(maxElements) + record->nbChildren;
    children.reserve(size_t(expected < kPooledArrayMaxSlots ? expected : kPooledArrayMaxSlots));
  }
  for (u64 i = 0; !stop && i < record->nbChildren; i++) {
    const T_FileSystemItemDesc& r = record->children[i];
    // The element count.
    bool haveSource = false;
    u32 sourceValue = 0;
    u32 w = r.repeatWord;
    if (w > REPEAT_TO_END && w < REPEAT_TO_LAST_ENTRY) {
      // The low 16 bits say how many places back the count field lies: with i = 3 and d = 2 it is
      // children[1]. The index counts built children, so it matches the record index as long as
      // the records before it built one child each.
      u64 d = w & 0xFFFF;
      if (d >= 1 && i >= d && i - d < children.getCount()) {
        haveSource = true;
        sourceValue = children[size_t(i - d)]->getValue32();
      }
    }
    bool numbered = false, untilEnd = false;
    u64 count = repeatCount(w, haveSource, sourceValue, &numbered, &untilEnd);
    u64 j = 0;
    bool ended = false;
    for (; untilEnd || j < count; j++) {
      if (maxElements && j >= maxElements) break;
      // The element works on its own copy of the record, because its label and number change from
      // one element to the next while the table must stay as it is.
      T_FileSystemItemDesc copy = r;
      const char* label = r.label;
      char separator = 0;
      if (label && (*label == '-' || *label == '=')) {
        char line[41];
        memset(line, *label, 40);
        line[40] = 0;
        // The separator is a text of its own, put in the group before the element so that it
        // appears above it.
        MemPoolTexte* t = new (poolOf(owner)) MemPoolTexte(poolOf(owner), line, &kAutoSizeRect, nullptr);
        t->setMargins(1, 1, 0, 1);
        if (screenGroup) {
          if (screenGroup->getChildCount() == 0 && (!owner || screenGroup != owner->scrolledGroup()))
            screenGroup->setMargins(1, 1, 0, 1);
          screenGroup->add(t);
        }
      }
      char* formatted = nullptr;
      if (numbered && label) {
        // Numbering starts from the record's own elementNumber, so a record that starts at 500
        // shows 500, 501 and so on.
        copy.elementNumber = r.elementNumber + j;
        formatted = formatElementLabel(label, true, copy.elementNumber, &separator);
        copy.label = formatted;
      } else {
        // A field that is not numbered takes the number of the group it is in, so it can tell
        // which element it belongs to.
        copy.elementNumber = elementNumber;
        if (label) {
          formatted = formatElementLabel(label, false, 0, &separator);
          copy.label = formatted;
        }
      }
      // Links of a linked size.
      BasicArray<FileSystemItem*> found;
      if (copy.sizeWord & SIZE_LINKED) {
        // Bits 21 to 28 give the distance back to the size field: 0 is the child just before, so i
        // = 3 gives children[2]. The value 255 means the group's own size source, or the group
        // itself if it has none.
        u64 k = (copy.sizeWord >> 21) & 0xFF;
        FileSystemItem* source = nullptr;
        if (k == 255)
          source = (isLinked() && sizeSource()) ? sizeSource() : this;
        else if (i >= k + 1 && i - (k + 1) < children.getCount())
          source = children[size_t(i - (k + 1))];
        // The source is added even when it is null, so that the reference field can't slip into
        // slot 0. If there is no source, the list is emptied below and the item is built without
        // links.
        found.add(source);
        if (copy.sizeWord & SIZE_OFFSET_REFERENCED) {
          // The low 8 bits locate the field the size is measured from, with the same counting and
          // the same meaning of 255. It goes to slot 1, where referenceField looks for it.
          u64 kr = copy.sizeWord & 0xFF;
          FileSystemItem* ref = nullptr;
          if (kr == 255)
            ref = (isLinked() && sizeSource()) ? sizeSource() : this;
          else if (i >= kr + 1 && i - (kr + 1) < children.getCount())
            ref = children[size_t(i - (kr + 1))];
          if (ref) found.add(ref);
        }
        if (!source) found.clear();
      }
      BasicArray<FileSystemItem*>* linkArg = found.getCount() ? &found : nullptr;
      u64 before = *at;
      FileSystemItem* item = nullptr;
      MemPool* p = poolOf(owner);
      // A factory takes precedence over the kind, and it may return null to end the repetition.
      if (r.factory) {
        item = r.factory(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
      } else {
        switch (r.kind) {
          case T_FileSystemItemDesc::Empty:
            item = new (p) FileSystemItemEmpty(&copy, lineCounter, at, linkArg, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::Text:
            item = new (p) FileSystemItemText(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::TextLine:
            item = new (p) FileSystemItemTextLine(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::AsciiLine:
            item = new (p) FileSystemItemAsciiLine(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::Utf16Line:
            item = new (p) FileSystemItemUtf16Line(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::NumericLine:
            item = new (p) FileSystemItemNumericLine(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner, nullptr);
            break;
          case T_FileSystemItemDesc::BinaryView:
            item = new (p) FileSystemItemBinaryView(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::AlignPadding:
            item = new (p) FileSystemItemAlignPadding(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::UnusedAtEnd:
            item = new (p) FileSystemItemUnusedAtEnd(&copy, lineCounter, at, linkArg, data, end, screenGroup, owner);
            break;
          case T_FileSystemItemDesc::ColumnGroup:
            // Nested groups get 0 as maxElements, so the chunk limit applies to the root's own
            // records and a nested repetition is built whole.
            item = new (p) FileSystemItemGroup(&copy, lineCounter, 0, false, at, linkArg, data, end,
                                               getColumnLayoutGroup(screenGroup, owner), owner);
            break;
          case T_FileSystemItemDesc::LineGroup:
            item = new (p) FileSystemItemGroup(&copy, lineCounter, 0, false, at, linkArg, data, end,
                                               getLineLayoutGroup(screenGroup, owner), owner);
            break;
          default: break;
        }
      }
      // The item has been built, so the formatted label goes now. An item must not keep the
      // pointer to the record copy or to its label.
      free(formatted);
      // A refused element or an unlisted kind ends this record, but the walk still goes on to the
      // next record while bytes remain.
      if (!item) {
        ended = true;
        break;
      }
      addChild(item);
      // The position may not move back. This also lets the test below recognise an element that
      // took no bytes.
      if (*at < before) *at = before;
      // An element that took nothing ends an open or long repetition.
      if (*at == before && (untilEnd || count > 1)) {
        ended = true;
        j++;
        break;
      }
      // The base isLastEntry returns true, so an item class that does not override it stops such a
      // list after one element.
      if (w == REPEAT_TO_LAST_ENTRY && item->isLastEntry()) {
        ended = true;
        j++;
        break;
      }
      if (*at >= end) {
        ended = true;
        j++;
        break;
      }
    }
    // True only when the limit stopped the loop with elements left: 5000 elements with a limit of
    // 1024 are cut, 1024 elements are not. The records after a cut one are not built.
    if (!ended && maxElements && j >= maxElements && (untilEnd || j < count)) {
      cutByChunk = true;
      break;
    }
    if (i + 1 >= record->nbChildren) break;
    // With the data used up, the remaining records are left out, except for alignment padding,
    // which can be built with no bytes.
    if (*at >= end && record->children[i + 1].kind != T_FileSystemItemDesc::AlignPadding) break;
  }
  // A child whose size leaves the bytes the group was given (a linked size read from
  // damaged data, a record placed by its own rules) is cut there: nothing past them belongs
  // to the group, nor is read.
  if (*at > end && end >= start) *at = end;
  builtEnd = *at;
  // When start was already past the end, no child was built, *at did not move and the size is 0.
  originalSize = builtEnd > start ? builtEnd - start : 0;
  // Over a windowed content (no data) the fields keep what they show themselves.
  original = data ? new (poolOf(owner)) u8[originalSize ? originalSize : 1] : nullptr;
  if (originalSize && data) memcpy(original, data + start, size_t(originalSize));
  if (registerQuickAccess && owner) owner->dropIncompleteQuickAccessEntries(false);
}

FileSystemItemGroup::~FileSystemItemGroup() {
  // Children in reverse order of building: a dependent never outlives its size field.
  while (children.getCount()) children.remove(children.getCount() - 1);
  delete[] original;
}

// An item that put its line straight into this group's screen group is not added again. One that
// made its own screen group is attached here, after it has been filled.
void FileSystemItemGroup::addChild(FileSystemItem* item) {
  children.add(item);
  noteBlockKeptBy(this, item);
  if (item->screenGroup && item->screenGroup != screenGroup && screenGroup)
    screenGroup->add(item->screenGroup);
}

// An unmodified group gives back the bytes it was built from, which includes bytes that no child
// shows. Once a child is modified, the children write themselves one after another.
void FileSystemItemGroup::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  if (at >= bufferSize) return;
  if (!isModified()) {
    u64 room = bufferSize - at;
    if (original) memcpy(buffer + at, original, size_t(originalSize < room ? originalSize : room));
    return;
  }
  u64 run = at;
  for (size_t i = 0; i < children.getCount() && run < bufferSize; i++) {
    children[i]->writeValue(run, buffer, bufferSize);
    // The position follows the current sizes rather than the stored offsets, because an edit may
    // have changed the length of an earlier child.
    run += children[i]->getSize();
  }
}

bool FileSystemItemGroup::isModified() {
  for (size_t i = 0; i < children.getCount(); i++)
    if (children[i]->isModified()) return true;
  return false;
}

void FileSystemItemGroup::clearModified() {
  // Going in building order matters: a size field comes before the items that depend on it, so it
  // still sees them as modified and takes over their new size before their own flags are cleared.
  for (size_t i = 0; i < children.getCount(); i++) children[i]->clearModified();
}

// The children's current sizes count first. The size from the descriptor is used when they add up
// to nothing, for example when there are none.
u64 FileSystemItemGroup::getSize() {
  u64 sum = 0;
  for (size_t i = 0; i < children.getCount(); i++) sum += children[i]->getSize();
  return sum ? sum : FileSystemItem::getSize();
}

// 0xFFFFFFFF stands for no cursor here, so the first child with another answer holds it.
u64 FileSystemItemGroup::getCursorOffset() {
  for (size_t i = 0; i < children.getCount(); i++) {
    u64 c = children[i]->getCursorOffset();
    if (c != 0xFFFFFFFFull) return c;
  }
  return 0xFFFFFFFFull;
}

// Recomputes offsets after a size has changed: every child moves *at past itself, so the next one
// starts where it ended.
void FileSystemItemGroup::place(u64* at) {
  offset = *at;
  for (size_t i = 0; i < children.getCount(); i++) children[i]->place(at);
  if (FileSystemItem* ref = referenceField()) referenceOffset = ref->offset;
}

bool FileSystemItemGroup::focusIfContains(u64 at) {
  for (size_t i = 0; i < children.getCount(); i++)
    if (children[i]->focusIfContains(at)) return true;
  return false;
}

// Gives the value a size field should hold for this group. The declared size comes first; if that
// gives 0, the children's real size is used, capped at what the size word allows. With a unit of
// 16, 64 bytes give 4.
u32 FileSystemItemGroup::getValue32() {
  u64 v = convertSizeToValue(this, FileSystemItem::getSize());
  if (v == 0) {
    u64 s = getSize(), m = getMaxSize(this);
    v = convertSizeToValue(this, s < m ? s : m);
  }
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(v);
}

bool FileSystemItemGroup::handleCommand(u32* command) {
  if (FileSystemItem::handleCommand(command)) return true;
  u32 c = *command;
  if (c < FIELD_COMMAND || c > FIELD_COMMAND_LAST) return false;
  // Only the child whose lines hold the command's line can take it.
  u64 index = u64(c & ~FIELD_COMMAND) - 1;
  for (size_t i = 0; i < children.getCount(); i++) {
    FileSystemItem* child = children[i];
    if (child->lineNumber - 1 > index) break;
    // Line numbers grow from child to child, so the right one is the last child that starts at or
    // before the line. If the next child also starts by then, the search moves on.
    if (i + 1 < children.getCount() && children[i + 1]->lineNumber - 1 <= index) continue;
    return child->handleCommand(command);
  }
  return false;
}

FileSystemItem* FileSystemItemGroup::itemAtLine(u64 index) {
  if (index + 1 == lineNumber) return this;
  if (index + 1 < lineNumber || children.getCount() == 0) return nullptr;
  size_t lo = 0, hi = children.getCount();
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (children[mid]->lineNumber - 1 <= index)
      lo = mid;
    else
      hi = mid;
  }
  if (children[lo]->lineNumber - 1 > index) return nullptr;
  return children[lo]->itemAtLine(index);
}

bool FileSystemItemGroup::saveAsText(BufferedWriter* writer, LigneAvancement* progress) {
  for (size_t i = 0; i < children.getCount(); i++)
    if (!children[i]->saveAsText(writer, progress)) return false;
  return true;
}
