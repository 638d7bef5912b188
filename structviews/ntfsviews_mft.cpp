// The NTFS boot sector, MFT records, their attributes and data runs.
#include <stdlib.h>
#include <string.h>

#include "ui/dialog_fields.h"
#include "support/support_config.h"
#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "support/textfile.h"
#include "fs/ntfs/ntfs_attribute.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_explore.h"
#include "fs/ntfs/ntfs_runs.h"
#include "fs/view_builders.h"
#include "fs/view_location.h"
#include "structviews/bitfield.h"
#include "structviews/help_pages.h"
#include "structviews/hexfield.h"
#include "structviews/ntfsviews.h"
#include "support/blocklist.h"
#include "support/support_bloc.h"
#include "ui/widgets.h"

// Builds editable field views of an NTFS boot sector and of MFT records, and turns the numbers
// they show into places to go. A record is read from a copy with its update sequence undone, and
// protected again when an edited record is written back. Attribute and run factories pass
// information through two file-level variables, attributeState and runBuild, so an attribute must
// be built to its end before the next one starts. Data runs show absolute clusters while the disk
// holds differences, so placing the items in order recomputes the differences after an edit. The
// Enter actions read sibling fields by line distance, which ties them to the order of the layout
// tables.
typedef T_FileSystemItemDesc D;

// The geometry ntfsViewGeometry copies when there is no display. Null gives a geometry of zeros.
const T_NtfsViewGeometry* ntfsDetachedGeometry = nullptr;

// Collects the current geometry afresh on each call, so a caller sees configuration changes made
// between two calls. A value of zero means unknown, and callers test for it before they divide or
// size records with it.
T_NtfsViewGeometry ntfsViewGeometry(DisplayHost* display) {
  T_NtfsViewGeometry g;
  memset(&g, 0, sizeof g);
  if (!display) {
    if (ntfsDetachedGeometry) g = *ntfsDetachedGeometry;
    return g;
  }
  const SupportConfiguration& c = display->getCurrentConfiguration();
  Support_Bloc* s = display->getSupport();
  g.sectorSize = s ? s->getSectorSize() : 0;
  g.ntfsMode = c.detectionMode == DETECTION_NTFS;
  // The cast makes the product 64 bits wide. With 512-byte sectors and 2 sectors per record, this
  // gives 1024.
  g.recordSize = (u64)g.sectorSize * c.sectorsPerMftRecord;
  g.indexRecordSize = (u64)g.sectorSize * c.sectorsPerIndexRecord;
  g.clusterSize = c.clusterSize;
  g.firstSectorOfArea = c.firstDataSector;
  g.firstClusterOfArea = c.firstClusterNumber;
  g.updateLinkedValues = c.updateLinkedValues;
  g.displayedMaxItems = c.displayedMaxItems;
  NTFS_Explore* driver = dynamic_cast<NTFS_Explore*>(display->getDriver());
  // Kept apart from mftRecords, which is zero both without an NTFS driver and for a driver that
  // counts no records. createNtfsMftRecordView limits its records to the count only when a driver
  // is there.
  g.hasDriver = driver != nullptr;
  if (driver) {
    g.mftRecords = driver->nbMftRecords();
    g.clusters = driver->blockCount();
  }
  // Without a cluster count from the driver, the count comes from the support's sectors. With
  // 4096-byte clusters on 512-byte sectors, 1003 sectors after the first data sector give 1003 / 8
  // = 125 clusters, and the incomplete last one is dropped.
  if (g.clusters == 0 && g.clusterSize != 0 && g.sectorSize != 0 && s) {
    u64 total = s->getSectorCount();
    u64 spc = g.clusterSize / g.sectorSize;
    // spc is zero when the cluster size is smaller than a sector, and the second test keeps the
    // subtraction from wrapping.
    if (spc && total > g.firstSectorOfArea) g.clusters = (total - g.firstSectorOfArea) / spc;
  }
  return g;
}

// ---------------------------------------------------------------- update sequences

namespace {

u16 get16(const u8* p) { return ntfsGet16(p); }
u32 get32(const u8* p) { return ntfsGet32(p); }

// Gives how many 512-byte parts have a saved word. The sequence size counts 2-byte words with the
// sequence number first, hence the minus one, and the result is capped by the whole parts in the
// buffer. A size of 3 gives 2 parts in 1024 bytes, but 1 in 600 bytes.
u64 strides(u64 bytes, u64 sequenceSize) {
  u64 n = sequenceSize ? sequenceSize - 1 : 0;
  return n < bytes / 512 ? n : bytes / 512;
}

}  // namespace

// Puts the saved words back over the last two bytes of each covered 512-byte part; p is the offset
// of the sequence and s its size in words. With p = 48, the word at 50 goes to 510 and the word at
// 52 to 1022. The bytes overwritten are not compared with the sequence number first.
void ntfsUndoUpdateSequence(u8* r, u64 bytes, u64 p, u64 s) {
  for (u64 i = 1, n = strides(bytes, s); i <= n; i++) {
    u64 end = 512 * i - 2, saved = p + 2 * i;
    // p comes from the record, so a saved word can lie past the buffer. Such a part is left as it
    // is.
    if (end + 2 > bytes || saved + 2 > bytes) continue;
    memcpy(r + end, r + saved, 2);
  }
}

// The inverse of ntfsUndoUpdateSequence: saves the true end of each part in the sequence, then
// marks that end with the sequence number. Running it on a record that is already protected would
// save the sequence number in place of the true bytes.
void ntfsApplyUpdateSequence(u8* r, u64 bytes, u64 p, u64 s) {
  if (p + 2 > bytes) return;
  // Taken before the loop because a part's end may overlap the sequence itself, and writing there
  // would change the number for the later parts.
  u8 v[2] = {r[p], r[p + 1]};
  for (u64 i = 1, n = strides(bytes, s); i <= n; i++) {
    u64 end = 512 * i - 2, saved = p + 2 * i;
    if (end + 2 > bytes || saved + 2 > bytes) continue;
    // The true bytes must be saved before the next copy overwrites them.
    memcpy(r + saved, r + end, 2);
    memcpy(r + end, v, 2);
  }
}

namespace {

// The header checks of an MFT record (index false) or an index record at o of [.., e);
// *keep: the bytes a display copy takes.
bool protectedHeader(const u8* data, u64 o, u64 e, bool index, u64* keep, u64* p, u64* s) {
  if (o > e) return false;
  u64 left = e - o;
  // The reads below reach byte 36 of an index record and byte 32 of an MFT record, so a shorter
  // header is refused before they are made.
  if (left < (index ? 40u : 42u)) return false;
  *p = get16(data + o + 4);
  *s = get16(data + o + 6);
  // The size includes the sequence number, so zero in either field describes no update sequence.
  if (*p == 0 || *s == 0) return false;
  if (index) {
    u64 a = get32(data + o + 32);
    // The used size of an index record is counted from byte 24, so a stored value of 200 means 224
    // bytes from the start. Those bytes must fit what is left, and the update sequence must end
    // before them.
    if (a + 24 > left || *p + 2 * *s >= a + 24) return false;
    *keep = a + 24;
  } else {
    u64 u = get32(data + o + 24);
    // The used size must be present, fit in the bytes left and reach past the update sequence.
    // With a sequence at 48 of 3 words, which ends at 54, a used size of 54 is refused and 55 is
    // accepted.
    if (u == 0 || u > left || u <= *p + 2 * *s) return false;
    u64 allocated = get32(data + o + 28);
    *keep = allocated < left ? allocated : left;
    // An allocated size below the used size would cut off attributes. An allocated size of 100
    // with 416 bytes used keeps 416.
    if (*keep < u) *keep = u;
  }
  return true;
}

}  // namespace

// Leaves the stored bytes empty. The builder must call keepStored afterwards, because writeValue
// copies from them without a null check.
NtfsProtectedRecordItem::NtfsProtectedRecordItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                                 bool registerQuickAccess, u64* at,
                                                 BasicArray<FileSystemItem*>* givenLinks, u8* data,
                                                 u64 end, InFenetreGroupe* group,
                                                 FileSystemWindow* owner, bool index, u64 size)
    : FileSystemItemGroup(record, lineCounter, 0, registerQuickAccess, at, givenLinks, data, end,
                          getColumnLayoutGroup(group, owner), owner),
      stored(nullptr), storedSize(0), elementSize(size), indexRecord(index) {}

NtfsProtectedRecordItem::~NtfsProtectedRecordItem() { delete[] stored; }

// Takes a private copy of the record as it lies on disk, update sequence still applied, and
// replaces an earlier copy. The bytes given must not point into the earlier copy, which is deleted
// first. Zero bytes still allocate one, so the pointer is not left null.
void NtfsProtectedRecordItem::keepStored(const u8* bytes, u64 n) {
  delete[] stored;
  stored = new (pool()) u8[n ? n : 1];
  if (n) memcpy(stored, bytes, size_t(n));
  storedSize = n;
}

// A fixed record size wins over the sum of the fields, and zero means there is no fixed size.
u64 NtfsProtectedRecordItem::getSize() {
  return elementSize ? elementSize : FileSystemItemGroup::getSize();
}

// Places the fields first, then moves on by the fixed size from the record's start. An edit that
// lengthens or shortens an attribute therefore does not shift the next record.
void NtfsProtectedRecordItem::place(u64* at) {
  u64 start = *at;
  FileSystemItemGroup::place(at);
  if (elementSize) *at = start + elementSize;
}

// Writes the stored bytes as they are while nothing was edited, so even a malformed record comes
// back unchanged. After an edit it works in a scratch record: undo the sequence, lay the fields
// over the bytes, protect again, then copy what fits.
void NtfsProtectedRecordItem::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  if (at >= bufferSize) return;
  u64 room = bufferSize - at;
  if (!isModified()) {
    memcpy(buffer + at, stored, size_t(storedSize < room ? storedSize : room));
    return;
  }
  u64 size = getSize();
  // The scratch record must hold all the stored bytes, since they are copied into it before the
  // fields.
  if (size < storedSize) size = storedSize;
  u8* record = (u8*)allocateMemory(size ? size : 1);
  memset(record, 0, size_t(size));
  memcpy(record, stored, size_t(storedSize));
  // The bytes no field covers keep their true values, so that protecting the record again
  // saves them, not the sequence number, into the update sequence.
  u64 keep = 0, p = 0, s = 0;
  if (protectedHeader(stored, 0, storedSize, indexRecord, &keep, &p, &s))
    ntfsUndoUpdateSequence(record, keep < storedSize ? keep : storedSize, p, s);
  // The fields hold unprotected values, so they can be written only between undoing the sequence
  // and applying it again. Offset zero is right because the scratch record starts at this item.
  FileSystemItemGroup::writeValue(0, record, size);
  // The header is checked again because the edit may have changed the sequence offset, its size or
  // the used size. If the header no longer passes, the record is written without applying the
  // sequence.
  if (protectedHeader(record, 0, size, indexRecord, &keep, &p, &s)) ntfsApplyUpdateSequence(record, size, p, s);
  memcpy(buffer + at, record, size_t(size < room ? size : room));
  free(record);
}

// Builds one MFT or index record at *at and moves *at past it. A record whose header passes
// protectedHeader is read from a copy with the sequence undone; any other is read straight from
// the data, so damaged records can still be shown. Returns null when no byte is left.
FileSystemItem* buildNtfsProtectedRecord(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                     BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                     InFenetreGroupe* group, FileSystemWindow* window, bool index,
                                     bool quickAccess, u64 elementSize) {
  u64 o = *at;
  if (o >= end) return nullptr;
  u64 e = end;
  // The last record may be cut short by the end of the data, and its element size is then
  // shortened too. With 1024-byte records and 600 bytes left, the element is 600 bytes.
  if (elementSize && elementSize < e - o) e = o + elementSize;
  u64 element = elementSize ? e - o : 0;
  u64 keep = 0, p = 0, s = 0;
  NtfsProtectedRecordItem* item;
  MemPool* pool = window ? window->pool : nullptr;
  if (protectedHeader(data, o, e, index, &keep, &p, &s)) {
    u8* copy = (u8*)allocateMemory(keep);
    memcpy(copy, data + o, size_t(keep));
    ntfsUndoUpdateSequence(copy, keep, p, s);
    // The copy starts at the record, so its fields are built from position zero. The place call
    // below then moves them to their true offset.
    u64 zero = 0;
    item = new (pool) NtfsProtectedRecordItem(record, lineCounter, quickAccess, &zero, links, copy,
                                              keep, group, window, index, element);
    // The copy lives only while the item is built, so no field may go on pointing into it.
    free(copy);
    u64 taken = zero;
    // Taken from the original data and not from the copy, because the stored bytes must still have
    // the sequence applied.
    item->keepStored(data + o, element ? element : taken);
    u64 position = o;
    item->place(&position);
    // Placed by sizes read from the record: never past the record's bytes.
    *at = position < e ? position : e;
  } else {
    item = new (pool) NtfsProtectedRecordItem(record, lineCounter, quickAccess, at, links, data, e,
                                              group, window, index, element);
    item->keepStored(data + o, element ? element : *at - o);
    if (element) *at = o + element;
  }
  // Moves on by at least one byte, so a repeated list of records cannot stay on the same offset.
  if (*at <= o) *at = o + 1 <= end ? o + 1 : end;
  return item;
}

// Builds one MFT record with the fixed size of the display's geometry. When that size is unknown
// it is zero, and the record ends where its fields end.
FileSystemItem* createNtfsMftItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                  BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                  InFenetreGroupe* group, FileSystemWindow* window) {
  T_NtfsViewGeometry g = ntfsViewGeometry(window ? window->ownerDisplay : nullptr);
  return buildNtfsProtectedRecord(record, lineCounter, at, links, data, end, group, window, false, true,
                              g.recordSize);
}

// ---------------------------------------------------------------- attributes

namespace {

// What the factories of one record's attributes share, in build order.
struct T_AttributeState {
  // The cluster the next run's difference is added to: zero at the start of an attribute, and
  // updated by each run both while building and while placing.
  u64 previousCluster;
  // Zero-based lines, one less than the items' line numbers, as itemAtLine takes them. They mean
  // nothing while noRunYet is true.
  u64 firstRunLine, lastRunLine;
  bool noRunYet;
  // The offset at which run parsing must stop. An attribute without runs sets it to its own start,
  // so the run factory builds nothing.
  u64 runsEnd;
} attributeState;

// One attribute with its fields. The base class is constructed first and runs the child factories,
// so the members that follow can copy the run lines those factories left in attributeState.
// Reading the state later would give another attribute's lines.
class NtfsAttrItem : public FileSystemItemGroup {
 public:
  NtfsAttrItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at, u8* data, u64 end,
               InFenetreGroupe* group, FileSystemWindow* window, bool last)
      : FileSystemItemGroup(record, lineCounter, 0, true, at, nullptr, data, end,
                            getColumnLayoutGroup(group, window), window),
        lastEntry(last), firstRun(attributeState.firstRunLine), lastRun(attributeState.lastRunLine),
        hasRuns(!attributeState.noRunYet) {}
  // True for the end marker and for bytes that form no valid attribute, which ends the repeated
  // attribute list of the record.
  bool isLastEntry() override { return lastEntry; }
  // The first run of an attribute counts from cluster zero. The reset must come before the runs
  // are placed, or they would take their base from the attribute before.
  void place(u64* at) override {
    attributeState.previousCluster = 0;
    FileSystemItemGroup::place(at);
  }
  bool lastEntry;
  u64 firstRun, lastRun;
  bool hasRuns;
};

// The type with its name; the header's also names the attribute for quick access.
FileSystemItem* typeItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                         BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                         InFenetreGroupe* group, FileSystemWindow* window, bool header) {
  u32 type = *at + 4 <= end ? get32(data + *at) : 0;
  // With fewer than four bytes left, the missing high bytes count as zero: the bytes 80 00 alone
  // give type 0x80. The copy keeps the read inside the data.
  if (*at + 4 > end) {
    u8 part[4] = {0, 0, 0, 0};
    memcpy(part, data + *at, size_t(end > *at ? end - *at : 0));
    type = get32(part);
  }
  char* text = formatHeapText("(%s)", ntfsAttributeTypeName(type));
  FileSystemItem* item = new (window ? window->pool : nullptr) FileSystemItemNumericLineWithText(
      record, lineCounter, at, links, data, end, group, window, text, 33);
  if (header && window) {
    char* name = formatHeapText("Attribute %s", text);
    window->appendQuickAccessText(name, nullptr, false);
    free(name);
  }
  free(text);
  return item;
}

FileSystemItem* createNtfsAttrHeaderTypeItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                             u64* at, BasicArray<FileSystemItem*>* links, u8* data,
                                             u64 end, InFenetreGroupe* group,
                                             FileSystemWindow* window) {
  return typeItem(record, lineCounter, at, links, data, end, group, window, true);
}

// The padding before an attribute's name: nothing when the name has neither length nor offset.
class NtfsAttrPaddingBeforeNameItem : public FileSystemItemBinaryView {
 public:
  NtfsAttrPaddingBeforeNameItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                InFenetreGroupe* group, FileSystemWindow* window)
      : FileSystemItemBinaryView(record, lineCounter, at, links, group, window) {
    // getSize called here is this class's own, since the object is already of this class while its
    // constructor body runs. The size is then cut to the bytes left, so the view does not read
    // past the end.
    u64 size = getSize();
    u64 left = end > offset ? end - offset : 0;
    u64 n = size < left ? size : left;
    makeView(data + offset, n, true);
    *at = offset + n;
  }
  bool noName() {
    FileSystemItem* offsetField = sizeSource();
    FileSystemItem* lengthField = itemAtLineDistance(this, -2);
    if (!offsetField) return true;
    return offsetField->getValue32() == 0 && lengthField && lengthField->getValue32() == 0;
  }
  u64 getSize() override { return noName() ? 0 : FileSystemItemBinaryView::getSize(); }
  u32 getValue32() override { return noName() ? 0 : FileSystemItemBinaryView::getValue32(); }
};

FileSystemItem* createNtfsAttrPaddingBeforeNameItem(T_FileSystemItemDesc* record, u64* lineCounter,
                                                    u64* at, BasicArray<FileSystemItem*>* links,
                                                    u8* data, u64 end, InFenetreGroupe* group,
                                                    FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      NtfsAttrPaddingBeforeNameItem(record, lineCounter, at, links, data, end, group, window);
}

// The tail of an attribute, which keeps the attribute's length a multiple of 8.
class NtfsAttrUnusedItem : public FileSystemItemBinaryView {
 public:
  NtfsAttrUnusedItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                     BasicArray<FileSystemItem*>* links, u8* data, u64 end, InFenetreGroupe* group,
                     FileSystemWindow* window)
      : FileSystemItemBinaryView(record, lineCounter, at, links, data, end, group, window) {}
  // When an edit earlier in the attribute has moved the tail, resizes the tail so that the whole
  // length is a multiple of 8 again, and stores the new length in the attribute's size field. The
  // comparison needs the old offset, so the offset is updated only after it.
  void place(u64* at) override {
    FileSystemItem* ref = referenceField();
    FileSystemItem* sizeField = sizeSource();
    if (ref && sizeField && line && *at != offset && *at >= ref->offset && attributeEdited(ref)) {
      u64 current = hexView()->size;
      u64 length = (*at - ref->offset) + current;
      u64 rest = length % 8;
      if (rest) {
        // Rounds down when the tail has enough bytes to give up, otherwise up. With 69 bytes
        // before it, a 6-byte tail makes 75 and is cut to 3 bytes for 72; a 2-byte tail makes 71
        // and grows to 3 bytes, also for 72.
        u64 target = current < rest ? length + (8 - rest) : length - rest;
        u64 newSize = target - (*at - ref->offset);
        hexView()->resize(newSize);
        hexView()->modified = true;
        // The size field is 32 bits wide, so a larger total is not stored.
        if (target <= 0xFFFFFFFFull) sizeField->setValue32(u32(target));
      }
    }
    offset = *at;
    if (ref) referenceOffset = ref->offset;
    *at += line ? hexView()->size : 0;
  }
  // The original size counts until the tail is marked modified; from then on the resized view
  // decides.
  u64 getSize() override { return line ? (isModified() ? hexView()->size : originalSize) : 0; }
  // Whether a field of the attribute before the tail was edited: only an edit moves it.
  bool attributeEdited(FileSystemItem* first) {
    if (!window || !window->root) return false;
    // Line numbers start at one and itemAtLine counts from zero. The test on lineNumber passes
    // over a lookup that returns an item of another line.
    for (u64 l = first->lineNumber; l < lineNumber; l++) {
      FileSystemItem* it = window->root->itemAtLine(l - 1);
      if (it && it->lineNumber == l && it->isModified()) return true;
    }
    return false;
  }
};

FileSystemItem* createNtfsAttrUnusedItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                         BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                         InFenetreGroupe* group, FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      NtfsAttrUnusedItem(record, lineCounter, at, links, data, end, group, window);
}

}  // namespace

FileSystemItem* createNtfsAttrTypeItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                       BasicArray<FileSystemItem*>* links, u8* data, u64 end,
                                       InFenetreGroupe* group, FileSystemWindow* window) {
  return typeItem(record, lineCounter, at, links, data, end, group, window, false);
}

// ---------------------------------------------------------------- data runs

namespace {

// The count or the first cluster of a run: a number shown whatever the width it is stored in.
class NtfsRunNumberItem : public FileSystemItem {
 public:
  // Shows a value the caller has already decoded and reads nothing from the data. The byte width
  // is the one of the run's encoding, and *at moves by it, so a width of zero takes no room.
  NtfsRunNumberItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at, InFenetreGroupe* group,
                    FileSystemWindow* window, u64 value, u32 bytes)
      : FileSystemItem(record, lineCounter, at, nullptr, getLineGroupForItem(group, record, window),
                       window),
        builtValue(value), size(bytes) {
    // The command carries the line number, so that Enter on the line can be traced back to this
    // item. A line without an Enter action gets no command.
    NumLineItem* l = enterAction ? new (pool()) NumLineItem(FIELD_COMMAND | u32(lineNumber))
                                 : new (pool()) NumLineItem();
    l->SetValue(value);
    // Wide enough for the largest 64-bit number, 20 digits, so the columns of successive runs line
    // up whatever their values.
    l->setMinWidth(Ligne::widthForNumber(~u64(0)));
    l->setPreferredWidth(Ligne::widthForNumber(~u64(0)));
    attachLine(l);
    *at = offset + bytes;
  }
  // Writes nothing, because the bytes of a number depend on the whole run.
  // NtfsDataRunItem::writeValue encodes header, count and cluster together.
  void writeValue(u64, u8*, u64) override {}
  u64 getSize() override { return size; }
  bool isModified() override { return line && (static_cast<Ligne*>(line)->fieldFlags & LIGNE_CHANGED); }
  void clearModified() override {
    if (line) static_cast<Ligne*>(line)->fieldFlags &= u8(~LIGNE_CHANGED);
  }
  // Parses the text now in the line, so unsaved edits count. Returns false for an empty or invalid
  // number, which NtfsDataRunItem::decode then takes as zero.
  bool value(u64* v) {
    const char* t = line ? static_cast<Ligne*>(line)->buffer : nullptr;
    if (!t || !*t) return false;
    bool error = false;
    *v = parseUnsignedDecimal(t, &error);
    return !error;
  }
  u64 builtValue;
  // The encoded width in bytes. NtfsDataRunItem::place changes it when an edit needs more or fewer
  // bytes.
  u32 size;
};

// The sparse type of a run: three boxes of one radio group.
class NtfsSparseDataRun : public FileSystemItemEmpty {
 public:
  // Index 0 is an ordinary run, 1 a sparse run whose first cluster is -1, and 2 a sparse run
  // without cluster bytes. The item takes no bytes of its own: its choice is stored through the
  // header and the cluster field of the run.
  NtfsSparseDataRun(T_FileSystemItemDesc* record, u64* lineCounter, u64* at, InFenetreGroupe* group,
                    FileSystemWindow* window, u32 type)
      : FileSystemItemEmpty(record, lineCounter, at, nullptr,
                            getLineGroupForItem(group, record, window), window),
        builtType(type), boxes(nullptr) {
    StringArray labels;
    labels.add("no ");
    labels.add("1.2 ");
    labels.add("3.0");
    boxes = CaseACocher::createGroup(&labels, type, 0, 0, 0, 1, 0, 0, nullptr, pool());
    if (boxes) {
      boxes->CheckIndex(type);
      if (screenGroup) boxes->addGroupTo(screenGroup);
      if (window) window->appendQuickAccessText(nullptr, boxes, true);
    }
  }
  // Returns 3 when no box is checked or the boxes could not be made. decode gives such a run a
  // first cluster of zero.
  u32 type() {
    u64 i = boxes ? boxes->CheckedIndex() : u64(-1);
    return i > 2 ? 3 : u32(i);
  }
  bool isModified() override { return type() != builtType; }
  void clearModified() override { builtType = type(); }
  // The item is empty and sits just after the run's bytes, so an active box points at the byte
  // before it, the last one of the run. The large value means the cursor is not here.
  u64 getCursorOffset() override {
    for (CaseACocher* b = boxes; b; b = b->next)
      if (b->isActive()) return offset ? offset - 1 : 0;
    return 0xFFFFFFFFull;
  }
  bool saveAsText(BufferedWriter* writer, LigneAvancement* progress) override {
    if (!FileSystemItemEmpty::saveAsText(writer, progress)) return false;
    u32 t = type();
    char text[64];
    // An ordinary run is saved as (O) no ( ) 1.2 ( ) 3.0.
    formatText(text, sizeof text, "(%c) %s(%c) %s(%c) %s", t == 0 ? 'O' : ' ', "no ", t == 1 ? 'O' : ' ',
               "1.2 ", t == 2 ? 'O' : ' ', "3.0");
    return writer->write(text, strlen(text)) == strlen(text);
  }
  EditMark<u32> builtType;  // an edit mark (see editmark.h)
  CaseACocher* boxes;
};

// The header byte of a run as a decimal number.
class NtfsRunHeaderItem : public FileSystemItem {
 public:
  NtfsRunHeaderItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at, InFenetreGroupe* group,
                    FileSystemWindow* window, u8 header)
      : FileSystemItem(record, lineCounter, at, nullptr, getLineGroupForItem(group, record, window),
                       window),
        text(nullptr) {
    char t[8];
    formatText(t, sizeof t, "%u", (unsigned)header);
    text = new (pool()) Texte(t, nullptr, nullptr);
    text->setMinWidth(4);
    text->setPreferredWidth(4);
    if (screenGroup) screenGroup->add(text);
    *at = offset + 1;
  }
  // The header follows from the widths of the other two fields, so the run item writes it with
  // them.
  void writeValue(u64, u8*, u64) override {}
  u64 getSize() override { return 1; }
  // Called on each placing of the run; the text is set again only when the number has changed.
  void show(u8 header) {
    char t[8];
    formatText(t, sizeof t, "%u", (unsigned)header);
    if (text && strcmp(text->text ? text->text : "", t) != 0) text->setText(t);
  }
  Texte* text;
};

// What the child factories of the run being built take.
struct T_RunBuild {
  // These values hold only from the moment createNtfsDataRunItem fills them until the group's
  // constructor has built its four children. The factories have a fixed signature, which leaves no
  // parameter for decoded values.
  u8 header;
  u64 count;
  u64 first;
  u32 n, m, type;
} runBuild;

FileSystemItem* runHeaderFactory(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                 BasicArray<FileSystemItem*>*, u8*, u64, InFenetreGroupe* group,
                                 FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      NtfsRunHeaderItem(record, lineCounter, at, group, window, runBuild.header);
}
FileSystemItem* runCountFactory(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                BasicArray<FileSystemItem*>*, u8*, u64, InFenetreGroupe* group,
                                FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      NtfsRunNumberItem(record, lineCounter, at, group, window, runBuild.count, runBuild.n);
}
FileSystemItem* runFirstFactory(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                BasicArray<FileSystemItem*>*, u8*, u64, InFenetreGroupe* group,
                                FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      NtfsRunNumberItem(record, lineCounter, at, group, window, runBuild.first, runBuild.m);
}

}  // namespace

FileSystemItem* createNtfsSparseDataRunItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                            BasicArray<FileSystemItem*>*, u8*, u64,
                                            InFenetreGroupe* group, FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      NtfsSparseDataRun(record, lineCounter, at, group, window, runBuild.type);
}

namespace {

// The order is relied on elsewhere: NtfsDataRunItem finds its children by index,
// gotoNtfsRunClusters finds them by line distance, and ntfsAttributeBlockList counts five lines
// per run. A change here must be made there too.
D runRecords[4] = {
    {0, 1, nullptr, D::Text, 0, nullptr, 0, runHeaderFactory, nullptr},
    {0, 0, "|", D::NumericLine, 0, nullptr, 0, runCountFactory, gotoNtfsRunClustersFromCount},
    {0, 0, "|", D::NumericLine, 0, nullptr, 0, runFirstFactory, gotoNtfsRunClustersFromFirst},
    {0, 0, "|", D::Empty, 0, nullptr, 0, createNtfsSparseDataRunItem, nullptr},
};
D runEndRecords[1] = {{0, 1, "End of data runs:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr}};
D runUnknownRecords[1] = {{0, 0, "Unknown:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}};

// Extends an n-byte two's complement number to 64 bits by flipping the sign bit and subtracting
// it. For the byte F0, 0xF0 ^ 0x80 is 0x70, and minus 0x80 gives -16. Zero bytes give 0, and eight
// bytes or more need no extension.
i64 signExtend(u64 v, u32 n) {
  if (n == 0) return 0;
  if (n >= 8) return (i64)v;
  u64 sign = u64(1) << (8 * n - 1);
  return (i64)((v ^ sign) - sign);
}

}  // namespace

// b is the cluster the run counts from. builtBase keeps it, so that a later change of base can be
// noticed even when the run itself was not edited. A terminator is the end marker or unreadable
// bytes, and is handled as a plain group.
NtfsDataRunItem::NtfsDataRunItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                 BasicArray<FileSystemItem*>* givenLinks, u8* data, u64 end,
                                 InFenetreGroupe* group, FileSystemWindow* owner, u64 b, bool last,
                                 bool)
    : FileSystemItemGroup(record, lineCounter, 0, false, at, givenLinks, data, end,
                          getLineLayoutGroup(group, owner), owner),
      base(b), builtBase(b), terminator(last) {}

// Reads the run from its fields as they stand on screen, counting from cluster b, and gives the
// widths n and m that its encoding needs. A run without its four expected children gives zeros.
void NtfsDataRunItem::decode(u64 b, u64* count, i64* first, u32* type, u32* n, u32* m) {
  NtfsRunNumberItem* c = children.getCount() >= 4 ? dynamic_cast<NtfsRunNumberItem*>(children[1]) : nullptr;
  NtfsRunNumberItem* f = children.getCount() >= 4 ? dynamic_cast<NtfsRunNumberItem*>(children[2]) : nullptr;
  NtfsSparseDataRun* s = children.getCount() >= 4 ? dynamic_cast<NtfsSparseDataRun*>(children[3]) : nullptr;
  if (!c || !f || !s) {
    *count = 0;
    *first = 0;
    *type = 0;
    *n = *m = 0;
    return;
  }
  u64 v = 0;
  *count = c->value(&v) ? v : 0;
  *type = s->type();
  // Type 1 stands for cluster -1, and type 2 stays at the base, so the run after it counts from
  // the same cluster as before.
  if (*type == 1)
    *first = -1;
  else if (*type == 2)
    *first = (i64)b;
  else if (*type == 0)
    *first = f->value(&v) ? (i64)v : 0;
  else
    *first = 0;
  // The base counts too: an untouched run must be encoded again when the run before it has moved,
  // because its stored difference no longer leads to the cluster shown.
  bool unchanged = !c->isModified() && !f->isModified() && !s->isModified() && b == builtBase;
  if (unchanged) {
    // The stored encoding stays, minimal or not.
    *n = c->size;
    *m = f->size;
    return;
  }
  *n = NTFS_DataRun::signedByteCount((i64)*count);
  *m = *type == 2 ? 0 : NTFS_DataRun::signedByteCount(*first - (i64)b);
  // The header byte has room for larger widths, but the values are 64 bits and writeValue's buffer
  // holds at most eight bytes for each.
  if (*n > 8) *n = 8;
  if (*m > 8) *m = 8;
}

u64 NtfsDataRunItem::getSize() {
  if (terminator) return FileSystemItemGroup::getSize();
  u64 count = 0;
  i64 first = 0;
  u32 type = 0, n = 0, m = 0;
  decode(base, &count, &first, &type, &n, &m);
  return 1 + n + m;
}

// Takes the base left by the run before, decides the widths again and passes its own first cluster
// on. Runs must therefore be placed in order. If a run moves from cluster 1000 to 1010, a
// following run at 1200 keeps its cluster and its difference changes from 200 to 190.
void NtfsDataRunItem::place(u64* at) {
  if (terminator) {
    attributeState.previousCluster = 0;
    FileSystemItemGroup::place(at);
    return;
  }
  u64 count = 0;
  i64 first = 0;
  u32 type = 0, n = 0, m = 0;
  base = attributeState.previousCluster;
  decode(base, &count, &first, &type, &n, &m);
  if (children.getCount() >= 4) {
    // The header and the widths are set before the group is placed, because placing the children
    // uses their sizes. The count's width is in the low four bits and the cluster's in the high
    // four: n = 1 and m = 2 show 33.
    if (NtfsRunHeaderItem* h = dynamic_cast<NtfsRunHeaderItem*>(children[0])) h->show(u8((m << 4) | n));
    if (NtfsRunNumberItem* c = dynamic_cast<NtfsRunNumberItem*>(children[1])) c->size = n;
    if (NtfsRunNumberItem* f = dynamic_cast<NtfsRunNumberItem*>(children[2])) f->size = m;
  }
  attributeState.previousCluster = (u64)first;
  FileSystemItemGroup::place(at);
}

// Writes the run as one unit, since its children write nothing. An unchanged run on an unchanged
// base is copied from its original bytes, which keeps an encoding that is longer than needed.
void NtfsDataRunItem::writeValue(u64 at, u8* buffer, u64 bufferSize) {
  if (terminator) {
    FileSystemItemGroup::writeValue(at, buffer, bufferSize);
    return;
  }
  if (at >= bufferSize) return;
  u64 count = 0;
  i64 first = 0;
  u32 type = 0, n = 0, m = 0;
  decode(base, &count, &first, &type, &n, &m);
  bool unchanged = !isModified() && base == builtBase;
  if (unchanged) {
    u64 room = bufferSize - at;
    memcpy(buffer + at, original, size_t(originalSize < room ? originalSize : room));
    return;
  }
  // One header byte and at most eight bytes for each of the two numbers.
  u8 bytes[17];
  bytes[0] = u8((n & 15) | (m << 4));
  writeLittleEndian(bytes + 1, n, count);
  // Stores the difference from the base and not the cluster itself. With one-byte widths, count 8
  // and cluster 1010 on base 1000 become 11 08 0A.
  writeLittleEndian(bytes + 1 + n, m, (u64)(first - (i64)base));
  for (u64 i = 0; i < 1 + n + m && at + i < bufferSize; i++) buffer[at + i] = bytes[i];
}

// Decodes one run and adds its difference to the previous cluster. The bytes 21 20 00 01 have a
// one-byte count, 32, and a two-byte difference, 256, so after cluster 1000 the run starts at
// 1256. A zero header ends the list, and a header that does not fit takes the rest as unknown
// bytes.
FileSystemItem* createNtfsDataRunItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                      BasicArray<FileSystemItem*>*, u8* data, u64 end,
                                      InFenetreGroupe* group, FileSystemWindow* window) {
  u64 o = *at;
  u64 e = end < attributeState.runsEnd ? end : attributeState.runsEnd;
  // Returning null ends the repetition when the runs reach the attribute's end without a zero
  // header.
  if (o >= e) return nullptr;
  u8 h = data[o];
  u32 n = h & 15, m = h >> 4;
  MemPool* pool = window ? window->pool : nullptr;
  // The run is a single element of the repeated entry, so the copy drops the entry's label, size
  // word and repeat before it gets its own children.
  D copy = *record;
  copy.label = nullptr;
  copy.sizeWord = 0;
  copy.repeatWord = 0;
  // Both widths must fit 64 bits, and the whole run must lie before the limit. For header 0x21, at
  // least 1 + 1 + 2 = 4 bytes must be left.
  if (h != 0 && n <= 8 && m <= 8 && 1 + n + m <= e - o) {
    u64 count = readLittleEndian(data + o + 1, n);
    i64 delta = signExtend(readLittleEndian(data + o + 1 + n, m), m);
    u64 previous = attributeState.previousCluster;
    i64 first = (i64)previous + (m ? delta : 0);
    runBuild.header = h;
    // The count is sign extended like the difference, so one byte holds at most 127. A count of
    // 200 takes two bytes, C8 00.
    runBuild.count = (u64)signExtend(count, n);
    runBuild.n = n;
    runBuild.m = m;
    // No cluster bytes at all make type 2, and a cluster that comes to -1 makes type 1.
    runBuild.type = m == 0 ? 2 : (first == -1 ? 1 : 0);
    runBuild.first = runBuild.type == 1 ? 0 : (u64)first;
    copy.children = runRecords;
    copy.nbChildren = 4;
    copy.kind = D::LineGroup;
    // The fields of a run read nothing from the data: every one of them is built (the run's
    // 1 + n + m bytes, which the group keeps, lie inside the attribute).
    FileSystemItem* item = new (pool) NtfsDataRunItem(&copy, lineCounter, at, nullptr, data, ~0ull,
                                                      group, window, previous, false, false);
    // A type 2 run leaves the base alone, while a type 1 run passes -1 on, so the run after it
    // counts from there. NtfsDataRunItem::place follows the same rule.
    attributeState.previousCluster = runBuild.type == 2 ? previous : (u64)first;
    if (attributeState.noRunYet) attributeState.firstRunLine = item->lineNumber - 1;
    attributeState.noRunYet = false;
    attributeState.lastRunLine = item->lineNumber - 1;
    return item;
  }
  // The end marker takes one byte, and an unreadable header takes everything up to the limit,
  // because the next run cannot be found without its widths. Both are built as terminators.
  bool end0 = h == 0;
  copy.children = end0 ? runEndRecords : runUnknownRecords;
  copy.nbChildren = 1;
  copy.kind = D::ColumnGroup;
  attributeState.previousCluster = 0;
  return new (pool) NtfsDataRunItem(&copy, lineCounter, at, nullptr, data, end0 ? o + 1 : e, group,
                                    window, 0, true, !end0);
}

// ---------------------------------------------------------------- attribute layouts

u32 gotoNtfsNonResidentContent(FileSystemItem* item, T_ViewBuilder builder, const char* title,
                               bool compressed);

namespace {

// An Enter action receives nothing but the item, so each builder and title needs a function of its
// own.
#define QV_NTFS_CONTENT_ACTION(name, builderId, title, compressed) \
  u32 name(FileSystemItem* item) { return gotoNtfsNonResidentContent(item, builderId, title, compressed); }

QV_NTFS_CONTENT_ACTION(gotoNtfsStandardInformationContent, VIEW_BUILDER_NTFS_STANDARD_INFORMATION, "Standard information attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsAttributeListContent, VIEW_BUILDER_NTFS_ATTRIBUTE_LIST, "Attributes list attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsFileNameContent, VIEW_BUILDER_NTFS_FILE_NAME, "File name attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsObjectIdContent, VIEW_BUILDER_NTFS_OBJECT_ID, "Object identifier attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsSecurityDescriptorContent, VIEW_BUILDER_NTFS_SECURITY_DESCRIPTOR, "Security descriptor attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsVolumeNameContent, VIEW_BUILDER_NTFS_VOLUME_NAME, "Volume name attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsVolumeInformationContent, VIEW_BUILDER_NTFS_VOLUME_INFORMATION, "Volume information attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsDataContent, VIEW_BUILDER_NTFS_DATA_ATTRIBUTE, "Data attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsIndexRootContent, VIEW_BUILDER_NTFS_INDEX_ROOT, "Index root attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsDirectoryIndexContent, VIEW_BUILDER_NTFS_INDEX_RECORD, "Directory index allocation attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsIndexAllocationContent, VIEW_BUILDER_NTFS_INDEX_ALLOCATION, "Index allocation attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsBitmapContent, VIEW_BUILDER_NTFS_BITMAP_ATTRIBUTE, "Bitmap attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsReparsePointContent, VIEW_BUILDER_NTFS_REPARSE_POINT, "Reparse point attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsEaInformationContent, VIEW_BUILDER_NTFS_EA_INFORMATION, "Extended attributes information attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsExtendedAttributesContent, VIEW_BUILDER_NTFS_EXTENDED_ATTRIBUTES, "Extended attributes attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsPropertySetContent, VIEW_BUILDER_NTFS_PROPERTY_SET, "Property set attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsLoggedUtilityStreamContent, VIEW_BUILDER_NTFS_LOGGED_UTILITY_STREAM, "Logged utility stream attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsUnknownContent, VIEW_BUILDER_NTFS_RAW_ATTRIBUTE, "Unknown attribute", false)
QV_NTFS_CONTENT_ACTION(gotoNtfsCompressedContent, VIEW_BUILDER_NTFS_RAW_ATTRIBUTE, "Compressed attribute", true)

D attrFlagsGroup[2] = {
    {0, 2, "Flags           :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsAttributeFlags},
    {0, 2, "               Identifier :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
D residentIndexedGroup[2] = {
    {0, 1, "Indexed flag    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "                 Unused     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
D vcnGroup[2] = {
    {0, 8, "First VCN       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Last VCN   :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
D compressionGroup[2] = {
    {0, 2, "Compression unit:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "               Unused     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
D sizesGroup[2] = {
    {0, 8, "Alloc. data size:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Data size  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
D compressedSizesGroup[2] = {
    {0, 8, "Init. data size:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Compressed data size:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};

// The fixed fields add up to 24 bytes, with the value's size at 16 and its offset at 20, where
// createNtfsAttrItem reads them. Entry 12 is left empty for the fields of the value and is filled
// in a copy of the table.
const D residentLayout[14] = {
    {0, 4, "-Attribute type  :", D::NumericLine, 0, nullptr, 0, createNtfsAttrHeaderTypeItem, nullptr},
    {0, 4, "Attribute size  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Not resident    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Name length     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Name offset     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, attrFlagsGroup, 2, nullptr, nullptr},
    {0, 4, "Data size       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Data offset     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, residentIndexedGroup, 2, nullptr, nullptr},
    {0, 0xC08000FF, "Padding:", D::BinaryView, 0, nullptr, 0, createNtfsAttrPaddingBeforeNameItem, nullptr},
    {0, 0xA0C00002, "Attribute name  :", D::Utf16Line, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC060000A, "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0x80A00000, nullptr, D::ColumnGroup, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC160000C, "Unused in attr:", D::BinaryView, 0, nullptr, 0, createNtfsAttrUnusedItem, nullptr},
};

// The fixed fields add up to 64 bytes, with the run offset at 32. gotoNtfsNonResidentContent finds
// the first VCN 9 lines and the initialized size 18 lines below the type, so an added or removed
// line must be matched there. Entry 10 is replaced for compressed or sparse attributes.
const D nonResidentLayout[17] = {
    {0, 4, "-Attribute type  :", D::NumericLine, 0, nullptr, 0, createNtfsAttrHeaderTypeItem, nullptr},
    {0, 4, "Attribute size  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Not resident    :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Name length     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Name offset     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, attrFlagsGroup, 2, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, vcnGroup, 2, nullptr, nullptr},
    {0, 2, "Data run offset :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, compressionGroup, 2, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, sizesGroup, 2, nullptr, nullptr},
    {0, 8, "Init. data size :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC0C000FF, "Padding:", D::BinaryView, 0, nullptr, 0, createNtfsAttrPaddingBeforeNameItem, nullptr},
    {0, 0xA1000002, "Attribute name  :", D::Utf16Line, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC0A0000C, "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Data runs:\nSize | Nb clusters             | First cluster           | Sparse type", D::Empty, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC1A0000E, nullptr, D::ColumnGroup, REPEAT_TO_LAST_ENTRY, nullptr, 0, createNtfsDataRunItem, nullptr},
    {0, 0xC1C0000F, "Unused in attr:", D::BinaryView, 0, nullptr, 0, createNtfsAttrUnusedItem, nullptr},
};

const D endLayout[2] = {
    {0, 4, "-Attribute type  :", D::NumericLine, 0, nullptr, 0, createNtfsAttrHeaderTypeItem, nullptr},
    {0, 4, "Padding         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
const D unknownLayout[1] = {{0, 0, "^Unknown:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr}};

// Chooses what Enter on the type of a non-resident attribute opens. Types not listed open as raw
// content.
FileSystemItemEnterAction nonResidentAction(u32 type, bool i30, u16 flags) {
  switch (type) {
    case 0x10: return gotoNtfsStandardInformationContent;
    case 0x20: return gotoNtfsAttributeListContent;
    case 0x30: return gotoNtfsFileNameContent;
    case 0x40: return gotoNtfsObjectIdContent;
    case 0x50: return gotoNtfsSecurityDescriptorContent;
    case 0x60: return gotoNtfsVolumeNameContent;
    case 0x70: return gotoNtfsVolumeInformationContent;
    // Data with the encrypted flag is shown raw, not through the data view.
    case 0x80: return (flags & 0x4000) ? gotoNtfsUnknownContent : gotoNtfsDataContent;
    case 0x90: return gotoNtfsIndexRootContent;
    // An index allocation named $I30 is a directory index and opens with the index record builder.
    case 0xA0: return i30 ? gotoNtfsDirectoryIndexContent : gotoNtfsIndexAllocationContent;
    case 0xB0: return gotoNtfsBitmapContent;
    case 0xC0: return gotoNtfsReparsePointContent;
    case 0xD0: return gotoNtfsEaInformationContent;
    case 0xE0: return gotoNtfsExtendedAttributesContent;
    case 0xF0: return gotoNtfsPropertySetContent;
    case 0x100: return gotoNtfsLoggedUtilityStreamContent;
    default: return gotoNtfsUnknownContent;
  }
}

// Tells whether the attribute at o is named $I30. The name length, at byte 9, counts characters,
// so 4 stands for the 8 bytes compared. A name that is missing or would reach past e gives false.
bool namedI30(const u8* data, u64 o, u64 e) {
  static const u8 i30[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
  if (o + 12 > e || data[o + 9] != 4) return false;
  u64 nameOffset = get16(data + o + 10);
  if (nameOffset == 0 || o + nameOffset + 8 > e) return false;
  return memcmp(data + o + nameOffset, i30, 8) == 0;
}

}  // namespace

// Builds one attribute: picks the end, unknown, non-resident or resident layout from the header,
// adapts a local copy of it, then constructs the item. The shared run state is reset first, so
// that nothing from the previous attribute reaches this one, even when null is returned.
FileSystemItem* createNtfsAttrItem(T_FileSystemItemDesc* record, u64* lineCounter, u64* at,
                                   BasicArray<FileSystemItem*>*, u8* data, u64 end,
                                   InFenetreGroupe* group, FileSystemWindow* window) {
  attributeState.previousCluster = 0;
  attributeState.firstRunLine = attributeState.lastRunLine = 0;
  attributeState.noRunYet = true;
  u64 o = *at;
  if (o >= end) return nullptr;
  u64 left = end - o;
  // Sized for the longest layout, the non-resident one with 17 entries. The tables are copied
  // because they are changed below, and the copies end with this function, so the item must not
  // use them after its construction.
  D layout[17];
  D contentRecords[64];
  u64 count = 0;
  bool last = false;
  u64 size = 0;
  u32 type = left >= 4 ? get32(data + o) : 0;
  u32 length = left >= 8 ? get32(data + o + 4) : 0;
  if (left >= 4 && type == 0xFFFFFFFFu) {
    memcpy(layout, endLayout, sizeof endLayout);
    count = 2;
    last = true;
    // The end marker is the type and four bytes of padding, or less when the record stops sooner.
    size = left < 8 ? left : 8;
  } else if (left < 16 || length < 16 || length > left) {
    // A header that does not fit the record ends the attributes.
    memcpy(layout, unknownLayout, sizeof unknownLayout);
    count = 1;
    last = true;
    size = left;
  } else if (data[o + 8] != 0) {
    u16 flags = get16(data + o + 12);
    memcpy(layout, nonResidentLayout, sizeof nonResidentLayout);
    count = 17;
    FileSystemItemEnterAction action = nonResidentAction(type, namedI30(data, o, o + length), flags);
    // These bits are the compressed and the sparse flag, which can come with a longer header that
    // has an extra 8-byte size.
    if (flags & 0x8001) {
      // Under 64 bytes the fixed fields are not all there, so the VCN and the run offset are
      // replaced by values that pass the test below.
      bool shortData = length < 64;
      u64 firstVcn = shortData ? 0 : ntfsGet64(data + o + 16);
      u64 nameOffset = get16(data + o + 10);
      u64 runOffset = shortData ? 72 : get16(data + o + 32);
      // The extra size lies at bytes 64 to 71. It is taken as present only when the first VCN is
      // zero and both the name, if there is one, and the runs start at 72 or later.
      bool longForm = (shortData || firstVcn == 0) && (data[o + 9] == 0 || nameOffset >= 72) && runOffset >= 72;
      if (longForm) {
        // A group of two fields takes the place of a single line. This pushes the initialized size
        // down one line, which is why the compressed action looks for it at distance 19 and not
        // 18.
        layout[10] = {0, 0, nullptr, D::LineGroup, 0, compressedSizesGroup, 2, nullptr, nullptr};
        action = gotoNtfsCompressedContent;
      } else {
        action = gotoNtfsUnknownContent;
      }
    }
    layout[0].enterAction = action;
    size = length;
    // Runs are read up to the attribute's end and not to the record's, so a missing end marker
    // cannot lead into the next attribute.
    attributeState.runsEnd = o + length;
  } else {
    memcpy(layout, residentLayout, sizeof residentLayout);
    count = 14;
    u64 dataOffset = get16(data + o + 20);
    u64 dataSize = get32(data + o + 16);
    // Comparing with length - dataOffset, after dataOffset is known to be within length, avoids an
    // addition and a wrapped difference. For length 96 and offset 24, a size of 72 fits and 73
    // does not.
    bool valueInside = dataOffset <= length && dataSize <= length - dataOffset;
    u64 n = 0;
    const D* table = ntfsContentTable(type, dataSize, namedI30(data, o, o + length), true, &n);
    // Index roots and security descriptors adapt to their value.
    if (type == 0x90 && !(dataSize > 31 && valueInside && get32(data + o + dataOffset) == 0x30)) {
      table = ntfsContentTable(0x90 | 0x80000000u, dataSize, false, true, &n);
    }
    if (type == 0x50) {
      // The 16 bits at byte 2 of a security descriptor go into the high half of the type, so the
      // table can depend on them: 0x8004 gives 0x80040050. At least 20 bytes of value must be
      // present, otherwise the raw view is used.
      if (dataSize > 19 && valueInside)
        table = ntfsContentTable(0x50 | (u32(get16(data + o + dataOffset + 2)) << 16), dataSize, false, true, &n);
      else
        table = nullptr;
    }
    static const D rawContent = {0, 0, "Attribute content:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr};
    // Types without a table, and descriptors that could not be read, show their value as bytes.
    if (!table) {
      table = &rawContent;
      n = 1;
    }
    // contentRecords has 64 entries, so a longer table is cut.
    if (n > 64) n = 64;
    memcpy(contentRecords, table, size_t(n * sizeof(D)));
    layout[12].children = contentRecords;
    layout[12].nbChildren = n;
    size = length;
  }
  D attribute;
  memset(&attribute, 0, sizeof attribute);
  attribute.elementNumber = record->elementNumber;
  attribute.sizeWord = u32(size);
  attribute.kind = D::ColumnGroup;
  attribute.children = layout;
  attribute.nbChildren = count;
  // A layout of 17 entries is the non-resident one. For the others the limit is set to the
  // attribute's start, so no run can be read.
  if (count != 17) attributeState.runsEnd = o;
  NtfsAttrItem* item = new (window ? window->pool : nullptr)
      NtfsAttrItem(&attribute, lineCounter, at, data, o + size, group, window, last);
  // An attribute that took no bytes would make the repetition build it again at the same offset.
  if (*at <= o) *at = o + size;
  return item;
}

// ---------------------------------------------------------------- MFT record and boot sector

namespace {

D useGroup[2] = {
    {0, 2, "Number of use         :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "               Nb hard lnk:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
// The 8-byte reference is split into a 6-byte record number, which Enter opens, and a 2-byte
// sequence number.
D baseGroup[2] = {
    {0, 6, nullptr, D::NumericLine, 0, nullptr, 0, nullptr, gotoNtfsMftRecord},
    {0, 2, "     Seq. number:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
};
// The fields up to the next attribute number take 42 bytes, the minimum protectedHeader accepts.
// That function reads the sequence offset and size at 4 and 6, and the used and allocated sizes at
// 24 and 28, so those positions must agree with this table.
D mftHeader[16] = {
    {0, 4, "Magic number:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Update sequence offset:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Update sequence size  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "File sequence number  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, nullptr, D::LineGroup, 0, useGroup, 2, nullptr, nullptr},
    {0, 2, "Attributes offset     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Flags                 :", D::NumericLine, 0, nullptr, 0, nullptr, editNtfsMftRecordFlags},
    {0, 4, "File record size      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Allocated size        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Base file             :", D::LineGroup, 0, baseGroup, 2, nullptr, nullptr},
    {0, 2, "Next attribute number :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC120000A, "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xA1200002, "Update sequence:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC0E0000C, "Padding:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0xC0C0000D, "Attributes:", D::ColumnGroup, REPEAT_TO_LAST_ENTRY, nullptr, 0, createNtfsAttrItem, nullptr},
    {0, 0xC0C0000E, "^Unused in MFT:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
};

T_FileSystemHelpEntry mftHelp[3] = {
    {"An MFT record is made of a header and of attributes. A resident attribute holds its "
     "content in the record, a non-resident one in clusters given by its data runs. The "
     "attribute type 0xFFFFFFFF ends the list.\n\n",
     nullptr, 0, nullptr},
    {"Update sequence: the last two bytes of every 512-byte part of a record are saved in the "
     "update sequence and replaced by its first word on disk. This view shows the record with "
     "the update sequence undone, the raw view shows it as stored.\n\n",
     nullptr, 0, nullptr},
    {"Enter on \"Base file\" opens the base record; Enter on the type of a non-resident attribute "
     "opens its content; Enter on a data run opens its clusters.\n",
     nullptr, 0, nullptr},
};

// The second entry links to mftHelp, which must therefore be declared before it.
T_FileSystemHelpEntry bootHelp[3] = {
    {"The NTFS boot sector gives the geometry of the volume: bytes per sector, sectors per "
     "cluster, the number of sectors, and where the MFT and its mirror start.\n\n",
     nullptr, 0, nullptr},
    {"MFT cluster (Enter: Go to MFT table), MFT mirror cluster (Enter: Go to MFT mirror table). ",
     "MFT", 3, mftHelp},
    {"\nCluster per MFT record and per index record: a positive value counts clusters, a "
     "negative one n means 2^-n bytes.\n",
     nullptr, 0, nullptr},
};

// The fields take 84 bytes before the boot code; with its 426 bytes and the 2-byte signature they
// fill 512. On larger sectors the remaining bytes go to the last entry. The 26 here is repeated in
// createNtfsBootSectorView.
D bootRecords[26] = {
    {0, 3, "Jump code:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0x44000008, "OEM name                :", D::TextLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Bytes per sector        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Sectors per cluster     :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Reserved sectors        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 5, "Null values1            :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Media descriptor        :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Null values2            :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Sectors per track       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Heads per cylinder      :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Number of sectors before:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Null values3            :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Disk number             :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 3, "Unused                  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Number of sectors       :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "MFT cluster             :", D::NumericLine, 0, nullptr, 0, nullptr, gotoNtfsMftTable},
    {0, 8, "MFT mirror cluster      :", D::NumericLine, 0, nullptr, 0, nullptr, gotoNtfsMftTable},
    {0, 1, "Cluster per MFT record  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 3, "Unused                  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 1, "Cluster per index record:", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 3, "Unused                  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 8, "Volume serial number:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 4, "Unused                  :", D::NumericLine, 0, nullptr, 0, nullptr, nullptr},
    {0, 426, "Boot code:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 2, "Boot signature:", D::BinaryView, 0, nullptr, 0, nullptr, nullptr},
    {0, 0, "Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// The pages other windows link to.
T_HelpPageRef ntfsBootHelpPage = QV_HELP_PAGE_REF(bootHelp);
T_HelpPageRef ntfsMftHelpPage = QV_HELP_PAGE_REF(mftHelp);

// Estimates the memory, lines and items the view needs, then passes the estimate to the window
// that builds it. The estimate gets an addition of 8 bytes per byte of data and a fixed 4096.
FileSystemWindow* createNtfsBootSectorView(u8* data, u64 size, DisplayHost* display,
                                           u8 updateLinkedValues, u64, u64, u64 elementToReach,
                                           const char* title, UserParameter* parameter) {
  SizeCounter counter = {0, 0, 0};
  estimateDescriptorSize(26, bootRecords, true, true, false, true, &counter.bytes, &counter.lines,
                         &counter.items);
  counter.bytes += 8 * size + 4096;
  return new FileSystemWindow(title ? title : "NTFS boot sector", size, data, 26, bootRecords, 0,
                              display, updateLinkedValues, elementToReach, parameter, 3, bootHelp,
                              nullptr, 0, 0, &counter);
}

// Gives the start of the next page of records by moving on as many records as the window now
// shows. Returns false without a window or a known record size.
bool nextNtfsMftRecordOffset(FileSystemWindow* window, u8* data, u64 dataSize, u64* position) {
  T_NtfsViewGeometry g = ntfsViewGeometry(window ? window->ownerDisplay : nullptr);
  u64 R = g.recordSize;
  if (R == 0 || !window) return false;
  u64 count = window->lastElementNumber >= window->firstElementNumber
                  ? window->lastElementNumber - window->firstElementNumber + 1
                  : 0;
  // Keeps count times the record size within 32 bits: with 1024-byte records the limit is 4194303.
  u64 limit = 0xFFFFFFFFull / R;
  if (count > limit) count = limit;
  return nextChunkStart(data, dataSize, position, R, u32(count));
}

// Shows whole MFT records from record number f on, in pages when the record size is known. Bytes
// past the end of the MFT, or too few for one record, get a view with nothing but the unused
// entry.
FileSystemWindow* createNtfsMftRecordView(u8* data, u64 size, DisplayHost* display,
                                          u8 updateLinkedValues, u64 f, u64, u64 elementToReach,
                                          const char* title, UserParameter* parameter) {
  T_NtfsViewGeometry g = ntfsViewGeometry(display);
  u64 R = g.recordSize;
  // A remainder smaller than a record is not counted. An unknown record size is treated as one
  // record.
  u64 N = R ? size / R : 1;
  bool onlyUnused = false;
  // Limits the records to those the MFT has. With 65536 bytes of 1024-byte records N is 64, but
  // starting at record 1000 of 1030 leaves 30.
  if (R && g.ntfsMode && g.hasDriver) {
    u64 M = g.mftRecords;
    if (f >= M) {
      onlyUnused = true;
      N = 0;
    } else if (M - f < N) {
      N = M - f;
    }
  }
  if (R && N == 0) onlyUnused = true;
  D records[2];
  memset(records, 0, sizeof records);
  records[0] = {f, 0, "=MFT", D::ColumnGroup, REPEAT_TO_END, mftHeader, 16, createNtfsMftItem, nullptr};
  records[1] = {0, 0, "^Unused:", D::UnusedAtEnd, 0, nullptr, 0, nullptr, nullptr};
  // The repeat word counts the repetitions after the first, so 64 records give 63. A single record
  // has its own constant, and a count too large for the field repeats to the end.
  if (R) records[0].repeatWord = N >= 0x7FFFFFFFull ? REPEAT_TO_END : (N <= 1 ? REPEAT_ONCE_NUMBERED : u32(N - 1));
  SizeCounter counter = {0, 0, 0};
  estimateDescriptorSize(16, mftHeader, true, true, false, true, &counter.bytes, &counter.lines,
                         &counter.items);
  // The attributes of a record: about one field line per 8 bytes and its hex dumps.
  u64 recordBytes = R ? R : (size < 4096 ? size : 4096);
  counter.bytes += 48 * recordBytes + 4096;
  counter.lines += recordBytes / 8;
  counter.items += recordBytes / 4;
  u64 perChunk = 0;
  bool paged = R != 0 && !onlyUnused;
  if (paged) {
    SupportConfiguration limits;
    limits.setDefaults(true);
    // A configured limit of zero means no limit, so it becomes the largest 32-bit value.
    limits.displayedMaxItems = g.displayedMaxItems ? g.displayedMaxItems : 0xFFFFFFFFu;
    perChunk = computeItemsPerChunk(&counter, N, &limits, true);
  } else {
    counter.bytes += 8 * size;
  }
  u64 last = N ? f + N - 1 : f;
  // Starting at the second descriptor leaves out the MFT entry. The element to reach is zero
  // because there is no record to go to.
  if (onlyUnused)
    return new FileSystemWindow(title ? title : "MFT", size, data, 1, records + 1, 0, display,
                                updateLinkedValues, 0, parameter, 3, mftHelp, nullptr, f, f, &counter);
  return new FileSystemWindow(title ? title : "MFT", size, data, 2, records, u32(perChunk), display,
                              updateLinkedValues, elementToReach, parameter, 3, mftHelp,
                              paged ? nextNtfsMftRecordOffset : nullptr, f, last, &counter);
}

// ---------------------------------------------------------------- Enter actions

namespace {

DisplayHost* displayOf(FileSystemItem* item) {
  return item && item->window ? item->window->ownerDisplay : nullptr;
}

// Without a display the detached geometry decides. The Enter actions call this first, before they
// read any field.
bool ntfsModeOrRefuse(FileSystemItem* item) {
  DisplayHost* d = displayOf(item);
  T_NtfsViewGeometry g = ntfsViewGeometry(d);
  if (!g.ntfsMode) {
    printError("Interface is not configured in NTFS mode.");
    return false;
  }
  return true;
}

// Gives false both for an item that is not a numeric line and for a line that yields no number.
bool fieldNumber(FileSystemItem* item, u64* value) {
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  return n && n->shownValue(value);
}

// Takes over the location: it goes to the display as the pending view, or is deleted when there is
// no display. A null location is accepted, so callers can pass on a failed creation. Returns 87
// when a view is pending, otherwise 0.
u32 showPending(FileSystemItem* item, ViewLocation* location) {
  DisplayHost* d = displayOf(item);
  if (!location) return 0;
  if (!d) {
    delete location;
    return 0;
  }
  d->setPendingView(location);
  return 87;
}

// Looks at the last key the item's line received. Items without a number line count as no shift.
bool shiftHeld(FileSystemItem* item) {
  NumLineItem* l = item ? dynamic_cast<NumLineItem*>(item->line) : nullptr;
  return l && l->shiftOnLastKey;
}

void editBits(FileSystemItem* item, u64 n, const T_BitFieldDesc* records) { editBitFieldValue(item, n, records); }

}  // namespace

// Without a display, or with a driver of another kind, the driver passed on is null.
ViewLocation* makeNtfsMftRecordView(DisplayHost* display, u64 n) {
  NTFS_Explore* driver = display ? dynamic_cast<NTFS_Explore*>(display->getDriver()) : nullptr;
  return makeNtfsMftRecordLocation(driver, display ? &display->getCurrentConfiguration() : nullptr, n);
}

ViewLocation* makeNtfsMftContentView(DisplayHost* display, u64 n, bool asDirectory) {
  NTFS_Explore* driver = display ? dynamic_cast<NTFS_Explore*>(display->getDriver()) : nullptr;
  return makeNtfsMftContentLocation(driver, display ? &display->getCurrentConfiguration() : nullptr, n,
                                    asDirectory);
}

ViewLocation* makeNtfsMftDirectoryView(DisplayHost* display, u64 n) {
  return makeNtfsMftContentView(display, n, true);
}

ViewLocation* makeNtfsMftFileView(DisplayHost* display, u64 n) {
  return makeNtfsMftContentView(display, n, false);
}

// Serves both the MFT and the mirror field of the boot sector: the cluster comes from the field
// Enter was pressed on.
u32 gotoNtfsMftTable(FileSystemItem* item) {
  if (!ntfsModeOrRefuse(item)) return 0;
  T_NtfsViewGeometry g = ntfsViewGeometry(displayOf(item));
  u64 cluster = 0;
  if (!fieldNumber(item, &cluster)) {
    printError("Invalid MFT value to go to file.");
    return 0;
  }
  if (g.clusterSize == 0 || g.recordSize == 0) {
    printError("Interface is not configured in NTFS mode.");
    return 0;
  }
  // Rounds up to the clusters that hold one record: a 1024-byte record in 4096-byte clusters takes
  // 1, a 4096-byte record in 512-byte clusters takes 8.
  u64 clusters = (g.recordSize + g.clusterSize - 1) / g.clusterSize;
  ViewLocation* l = new ViewLocation("MFT table", g.firstSectorOfArea, g.firstClusterOfArea, cluster,
                                     clusters, u32(g.clusterSize), "Cluster",
                                     viewBuilder(VIEW_BUILDER_NTFS_MFT_RECORD), g.updateLinkedValues,
                                     VIEW_EXTRA_NONE, 0, 0, nullptr);
  return showPending(item, l);
}

u32 editNtfsMftRecordFlags(FileSystemItem* item) {
  static const T_BitFieldDesc bits[4] = {
      {0x01, "in used", nullptr}, {0x02, "directory", nullptr}, {0x04, "unknown1", nullptr}, {0x08, "unknown2", nullptr}};
  editBits(item, 4, bits);
  return 0;
}

// Opens the record whose number the field shows, unsaved edits included. In the base file field
// zero means that the record is its own base, so there is nothing to open.
u32 gotoNtfsMftRecord(FileSystemItem* item) {
  if (!ntfsModeOrRefuse(item)) return 0;
  u64 n = 0;
  if (!fieldNumber(item, &n)) {
    printError("Invalid MFT value to go to file.");
    return 0;
  }
  if (n == 0) {
    printError("Not going to MFT 0 as it is reserved to mean current MFT.");
    return 0;
  }
  return showPending(item, makeNtfsMftRecordView(displayOf(item), n));
}

// Enter opens the parent's MFT record, and Enter with shift opens its content as a directory.
u32 gotoNtfsParentDirectory(FileSystemItem* item) {
  if (!ntfsModeOrRefuse(item)) return 0;
  u64 n = 0;
  if (!fieldNumber(item, &n)) {
    printError("Invalid MFT value to go to directory.");
    return 0;
  }
  DisplayHost* d = displayOf(item);
  return showPending(item, shiftHeld(item) ? makeNtfsMftContentView(d, n, true) : makeNtfsMftRecordView(d, n));
}

// Enter opens the MFT record, and Enter with shift opens the content, as a directory when bit
// 0x10000000 of the file flags is set. The flags are found 21 lines from the record number and
// must be readable even without shift.
u32 gotoNtfsIndexedFile(FileSystemItem* item) {
  if (!ntfsModeOrRefuse(item)) return 0;
  FileSystemItemNumericLine* flags =
      siblingField<FileSystemItemNumericLine>(item, 21, "File flags", "Cannot get information to go to file.");
  if (!flags) return 0;
  u64 f = 0, n = 0;
  if (!flags->shownValue(&f)) {
    printError("Invalid flag value to go to file.");
    return 0;
  }
  if (!fieldNumber(item, &n)) {
    printError("Invalid MFT value to go to file.");
    return 0;
  }
  DisplayHost* d = displayOf(item);
  return showPending(item, shiftHeld(item) ? makeNtfsMftContentView(d, n, (f & 0x10000000) != 0)
                                           : makeNtfsMftRecordView(d, n));
}

// These are the bits the attribute code tests: 0x4000 makes data open raw, and 0x0001 or 0x8000
// can select the longer non-resident header.
u32 editNtfsAttributeFlags(FileSystemItem* item) {
  static const T_BitFieldDesc bits[3] = {{0x0001, "compressed", nullptr}, {0x4000, "encrypted", nullptr},
                                         {0x8000, "sparse", nullptr}};
  editBits(item, 3, bits);
  return 0;
}

// Turns the runs of an attribute, as shown with unsaved edits, into a list of blocks and holes.
// Returns null for another kind of item, an attribute without runs, or runs that cover no cluster.
// The caller owns the list.
BlockList* ntfsAttributeBlockList(FileSystemItem* attribute, IO_Driver* driver) {
  NtfsAttrItem* a = dynamic_cast<NtfsAttrItem*>(attribute);
  Driver* owner = dynamic_cast<Driver*>(driver);
  if (!a || !a->hasRuns) return nullptr;
  BlockList* list = new BlockList(owner, ~0ull);
  u64 previous = 0;
  bool any = false;
  // A run takes five lines: its group, the header, the count, the first cluster, the type.
  for (u64 line = a->firstRun; line <= a->lastRun; line += 5) {
    NtfsDataRunItem* run = dynamic_cast<NtfsDataRunItem*>(a->itemAtLine(line));
    // The end marker and unknown bytes can stand among these lines but hold no clusters.
    if (!run || !run->isRun()) continue;
    u64 count = 0;
    i64 first = 0;
    u32 type = 0, n = 0, m = 0;
    run->decode(previous, &count, &first, &type, &n, &m);
    if (type == 0) {
      for (u64 done = 0; done < count;) {
        // addRun takes a 32-bit count, so a longer run is added in pieces: 0x100000000 clusters
        // become one piece of 0xFFFFFFFF and one of 1.
        u64 piece = count - done < 0xFFFFFFFFull ? count - done : 0xFFFFFFFFull;
        list->addRun(u64(first) + done, u32(piece));
        done += piece;
      }
      previous = u64(first);
    } else {
      list->addHole(count);
      // After a type 2 hole the base stays where it was, as in the stored encoding; a type 1 hole
      // makes it -1.
      if (type == 1) previous = u64(-1);
    }
    any = any || count != 0;
  }
  if (!any) {
    delete list;
    return nullptr;
  }
  return list;
}

// Opens the content of a non-resident attribute from its type line. The attribute is the line
// above, and the first VCN and the initialized size are found at fixed distances below, the latter
// one line further in the compressed layout.
u32 gotoNtfsNonResidentContent(FileSystemItem* item, T_ViewBuilder builder, const char* title,
                               bool compressed) {
  if (!ntfsModeOrRefuse(item)) return 0;
  FileSystemItem* attribute = itemAtLineDistance(item, -1);
  FileSystemItemNumericLine* vcn = dynamic_cast<FileSystemItemNumericLine*>(itemAtLineDistance(item, 9));
  FileSystemItemNumericLine* init =
      dynamic_cast<FileSystemItemNumericLine*>(itemAtLineDistance(item, compressed ? 19 : 18));
  if (!dynamic_cast<NtfsAttrItem*>(attribute) || !vcn || !init) {
    printError("Cannot get information to go to not resident attribute content.");
    return 0;
  }
  DisplayHost* d = displayOf(item);
  T_NtfsViewGeometry g = ntfsViewGeometry(d);
  BlockList* list = ntfsAttributeBlockList(attribute, d ? d->getDriver() : nullptr);
  u64 initialized = 0, firstVcn = 0;
  // list may be null here, which delete accepts.
  if (!list || list->getTotalBlocks() == 0 || !init->shownValue(&initialized) || g.clusterSize == 0) {
    delete list;
    printError("Cannot build list of cluster to go to not resident attribute content or this one is empty.");
    return 0;
  }
  u64 contentSize = initialized;
  // The size fields describe the whole content only in the part that starts at VCN 0. For a later
  // part, or an unreadable VCN, the size is that of the clusters listed: 3 clusters of 4096 bytes
  // give 12288.
  if (!vcn->shownValue(&firstVcn) || firstVcn != 0) contentSize = g.clusterSize * list->getTotalBlocks();
  ViewLocation* l = new ViewLocation(title, g.firstSectorOfArea, g.firstClusterOfArea, list,
                                     u32(g.clusterSize), "Cluster", viewBuilder(builder),
                                     item->window->updateLinkedValues, contentSize, 0, 0, nullptr);
  return showPending(item, l);
}

namespace {

// shift is the distance from the item to the count line, 0 from the count and -1 from the first
// cluster, so both fields lead to the same three lines. With the shift key held, nothing happens.
u32 gotoNtfsRunClusters(i64 shift, FileSystemItem* item) {
  if (shiftHeld(item)) return 0;
  if (!ntfsModeOrRefuse(item)) return 0;
  NtfsRunNumberItem* count = dynamic_cast<NtfsRunNumberItem*>(itemAtLineDistance(item, shift));
  NtfsRunNumberItem* first = dynamic_cast<NtfsRunNumberItem*>(itemAtLineDistance(item, shift + 1));
  NtfsSparseDataRun* sparse = dynamic_cast<NtfsSparseDataRun*>(itemAtLineDistance(item, shift + 2));
  if (!count || !first || !sparse) {
    printError("Cannot get information to go to cluster.");
    return 0;
  }
  // A sparse run has no clusters on the disk to show.
  if (sparse->type() != 0) {
    printError("Going to clusters cannot be performed for sparse clusters.");
    return 0;
  }
  T_NtfsViewGeometry g = ntfsViewGeometry(displayOf(item));
  // A cluster count of zero must be refused here, because the limit g.clusters - 1 below would
  // wrap to the largest number.
  if (g.clusterSize == 0 || g.clusters == 0) {
    printError("Interface is not configured in NTFS mode.");
    return 0;
  }
  u64 f = 0, c = 0;
  // The first cluster is checked before the count, whose limit depends on it. On a volume of 1000
  // clusters, starting at 990 allows at most 10.
  if (!checkNumberField(static_cast<Ligne*>(first->line), &f, 0, g.clusters - 1, "first cluster")) return 0;
  if (!checkNumberField(static_cast<Ligne*>(count->line), &c, 1, g.clusters - f, "number of clusters")) return 0;
  char* title = formatHeapText("Clusters " PRINT_U64 " to " PRINT_U64, f, f + c - 1);
  ViewLocation* l = nullptr;
  // A count above 32 bits creates no location, and showPending then returns 0.
  if (c <= 0xFFFFFFFFull)
    l = new ViewLocation(title, g.firstSectorOfArea, g.firstClusterOfArea, f, c, u32(g.clusterSize),
                         "Cluster", nullptr, item->window->updateLinkedValues, VIEW_EXTRA_NONE, 0, 0, nullptr);
  free(title);
  return showPending(item, l);
}

}  // namespace

u32 gotoNtfsRunClustersFromCount(FileSystemItem* item) { return gotoNtfsRunClusters(0, item); }
u32 gotoNtfsRunClustersFromFirst(FileSystemItem* item) { return gotoNtfsRunClusters(-1, item); }

// Fills the table that viewBuilder reads when an Enter action makes a location. Calling it again
// stores the same pointers.
void registerNtfsViewBuilders() {
  viewBuilders[VIEW_BUILDER_NTFS_BOOT_SECTOR] = createNtfsBootSectorView;
  viewBuilders[VIEW_BUILDER_NTFS_MFT_RECORD] = createNtfsMftRecordView;
  viewBuilders[VIEW_BUILDER_NTFS_STANDARD_INFORMATION] = createNtfsStandardInformationView;
  viewBuilders[VIEW_BUILDER_NTFS_ATTRIBUTE_LIST] = createNtfsAttributeListView;
  viewBuilders[VIEW_BUILDER_NTFS_FILE_NAME] = createNtfsFileNameView;
  viewBuilders[VIEW_BUILDER_NTFS_OBJECT_ID] = createNtfsObjectIdView;
  viewBuilders[VIEW_BUILDER_NTFS_SECURITY_DESCRIPTOR] = createNtfsSecurityDescriptorView;
  viewBuilders[VIEW_BUILDER_NTFS_VOLUME_NAME] = createNtfsVolumeNameView;
  viewBuilders[VIEW_BUILDER_NTFS_VOLUME_INFORMATION] = createNtfsVolumeInformationView;
  viewBuilders[VIEW_BUILDER_NTFS_INDEX_ALLOCATION] = createNtfsIndexAllocationView;
  viewBuilders[VIEW_BUILDER_NTFS_BITMAP_ATTRIBUTE] = createNtfsBitmapAttributeView;
  viewBuilders[VIEW_BUILDER_NTFS_REPARSE_POINT] = createNtfsReparsePointView;
  viewBuilders[VIEW_BUILDER_NTFS_EA_INFORMATION] = createNtfsEaInformationView;
  viewBuilders[VIEW_BUILDER_NTFS_EXTENDED_ATTRIBUTES] = createNtfsExtendedAttributesView;
  viewBuilders[VIEW_BUILDER_NTFS_PROPERTY_SET] = createNtfsPropertySetView;
  viewBuilders[VIEW_BUILDER_NTFS_LOGGED_UTILITY_STREAM] = createNtfsLoggedUtilityStreamView;
  viewBuilders[VIEW_BUILDER_NTFS_DATA_ATTRIBUTE] = createNtfsDataAttributeView;
  viewBuilders[VIEW_BUILDER_NTFS_INDEX_ROOT] = createNtfsIndexRootView;
  viewBuilders[VIEW_BUILDER_NTFS_INDEX_RECORD] = createNtfsIndexRecordView;
  viewBuilders[VIEW_BUILDER_NTFS_RAW_ATTRIBUTE] = createNtfsRawAttributeView;
}

namespace {
// The explore drivers name these builders in their locations from the start.
struct NtfsBuildersRegistration {
  // Runs while static objects are initialized, before main. viewBuilders must therefore not need a
  // constructor of its own that could run later and clear these entries.
  NtfsBuildersRegistration() { registerNtfsViewBuilders(); }
} ntfsBuildersRegistration;
}  // namespace
