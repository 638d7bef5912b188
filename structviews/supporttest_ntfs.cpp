// The NTFS detection test: the boot sector against the support, then records 3 ($Volume),
// 0 ($MFT) and 1 ($MFTMirr, read through the runs record 0 gave), each record checked field
// by field with its attributes, data runs and attribute list.
//
// Whatever the bytes say, nothing here allocates or reads beyond what the NTFS driver itself
// would accept: a record larger than the driver mounts or an attribute list larger than it
// reads whole fails a check and is not read, and every run is held inside the volume's
// clusters before it reaches a block list.
#include "structviews/supporttest_ntfs.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "support/support_config.h"
#include "views/display_host.h"
#include "structviews/view_builders.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/configured_support.h"
#include "fs/explore.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_runs.h"
#include "structviews/supporttests.h"
#include "support/blocklist.h"
#include "support/support_bloc.h"
#include "support/support_overlay.h"

namespace {

// Mostly serves as an open upper bound for 32-bit fields, and as the longest count passed to a
// block list in one call.
const u64 kMax32 = 0xFFFFFFFFull;
const u64 kMaxSigned = 0x7FFFFFFFFFFFFFFFull;
// Both the open upper bound for 64-bit values and, in checkRuns, the cluster number -1 that marks
// a sparse run.
const u64 kMax64 = ~0ull;
// The four letters read as a little-endian number: 0x454C4946, with "F" (0x46) in the lowest byte.
const u32 kFileMagic = 1162627398;  // "FILE"
// 0xBFFE: every bit of the 16-bit flags but bit 0 (compressed) and bit 14 (encrypted). The sparse
// bit, 0x8000, is let through.
const u64 kAttributeFlagsMask = 49150;  // compressed and encrypted refused

// Adds the value whatever its result, so that failures show in the report, and answers true only
// for a valid one. The list keeps the pointer.
bool passed(ExpectedValuesList* list, ExpectedValue* value) {
  list->add(value);
  return value->check() == EXPECTED_VALID;
}

// The code is the severity reported when the check fails. The answer lets callers guard a later
// step that relies on the value.
bool simple(ExpectedValuesList* l, const char* name, u64 value, u64 expected, u32 code = 2) {
  return passed(l, new SimpleExpectedValue(name, value, expected, code));
}

bool range(ExpectedValuesList* l, const char* name, u64 value, u64 min, u64 max, u32 code = 2) {
  return passed(l, new RangeExpectedValue(name, value, min, max, code));
}

// value in 0..count - 1; nothing passes when count is 0.
bool below(ExpectedValuesList* l, const char* name, u64 value, u64 count) {
  // With a count of 0, count - 1 would wrap to the largest number and let everything pass; the
  // range 1 to 0 is empty instead.
  return count == 0 ? range(l, name, value, 1, 0) : range(l, name, value, 0, count - 1);
}

void message(ExpectedValuesList* l, const char* text, u32 code) {
  l->add(new MessageExpectedValue(text, code));
}

// Anything short of invalid counts as valid here, so a milder result does not stop the checks that
// follow.
bool isValid(ExpectedValuesList* l) { return l->getWorstResult() != EXPECTED_INVALID; }

// A size of 0 still allocates one byte, so the result can be read at its first byte and released
// like the others.
u8* zeroed(u64 size) {
  u8* p = (u8*)allocateMemory(size ? size : 1);
  memset(p, 0, size ? size : 1);
  return p;
}

// The copy outlives the record buffer it was taken from; whoever receives it frees it.
u8* copyBytes(const u8* from, u64 size) {
  u8* p = zeroed(size);
  if (size) memcpy(p, from, size);
  return p;
}

// Blocks of every entry, appended ones included (appendList leaves the total alone).
u64 clustersOf(const BlockList& runs) {
  u64 total = 0;
  for (size_t i = 0; i < runs.getEntryCount(); i++) {
    const BlockList::T_BlockList& e = runs.getEntry(i);
    // An entry with length 0 carries its count in first; otherwise the count is the part of length
    // under the mask.
    total += e.length == 0 ? e.first : (u64)(e.length & BLOCKLIST_MAX_RUN);
  }
  return total;
}

// Run lengths go into the block list as 32-bit numbers, so a longer run is cut: 0x100000005
// clusters become a piece of 0xFFFFFFFF and one of 6. A count of 0 adds nothing.
void addRunPieces(BlockList* runs, u64 first, u64 count) {
  while (count > 0) {
    u32 piece = count > kMax32 ? (u32)kMax32 : (u32)count;
    runs->addRun(first, piece);
    first += piece;
    count -= piece;
  }
}

// Adds the remainder's cluster afterwards instead of computing a + b - 1, which could overflow.
// ceilDiv(2, 8) is 1, and a divisor of 0 gives 0.
u64 ceilDiv(u64 a, u64 b) { return b == 0 ? 0 : a / b + (a % b != 0); }

// What every record of one volume shares.
struct Volume {
  Support_Bloc* support;
  // Borrowed, like the support: both must outlive the checks of the record.
  const u8* boot;
  u32 sectorsPerRecord;
  u32 sectorsPerCluster;
  u32 sectorSize;
  u64 mftCluster;
  // Whole clusters only. 0 when the cluster size is 0, and then no run count can pass.
  u64 clusters;
};

// Takes the geometry straight from the boot sector without checking it; checkMftRecord refuses
// unusable values before it divides by them.
Volume volumeOf(Support_Bloc* support, const u8* boot, u32 sectorsPerRecord) {
  Volume v;
  v.support = support;
  v.boot = boot;
  v.sectorsPerRecord = sectorsPerRecord;
  v.sectorsPerCluster = boot[13];
  v.sectorSize = support->getSectorSize();
  v.mftCluster = ntfsGet64(boot + 48);
  v.clusters = v.sectorsPerCluster ? ntfsGet64(boot + 40) / v.sectorsPerCluster : 0;
  return v;
}

// Compares the UTF-16 bytes, so case counts. Two names of equal length do not match when one of
// them was not kept because it lay outside its attribute.
bool sameName(const FoundAttribute* a, const FoundAttribute* b) {
  if (a->nameLength != b->nameLength) return false;
  if (a->nameLength == 0) return true;
  return a->name && b->name && memcmp(a->name, b->name, 2u * a->nameLength) == 0;
}

// Answers the first entry of the type, or null, also for a null array.
SearchedAttribute* findSearched(DeleteArray<SearchedAttribute>* a, u32 type) {
  for (size_t i = 0; a && i < a->getCount(); i++)
    if ((*a)[i]->type == type) return (*a)[i];
  return nullptr;
}

// A new searched array of the caller's types, with $DATA added for the MFT's own record.
DeleteArray<SearchedAttribute>* searchedLike(DeleteArray<SearchedAttribute>* caller, u64 record) {
  // The new entries start empty, so what one record yields stays apart from the caller's results
  // until mergeSearched copies it over.
  DeleteArray<SearchedAttribute>* a = new DeleteArray<SearchedAttribute>;
  for (size_t i = 0; caller && i < caller->getCount(); i++)
    a->add(new SearchedAttribute((*caller)[i]->type));
  if (record == 0 && !findSearched(a, NTFS_AT_DATA)) a->add(new SearchedAttribute(NTFS_AT_DATA));
  return a;
}

// The data runs of one non-resident attribute; answers the sum of their counts.
u64 checkRuns(const Volume& v, ExpectedValuesList* l, const u8* bytes, u64 left, u32 type,
              bool unnamed, DeleteArray<SearchedAttribute>* searched) {
  // The first cluster of the last run, from which the next offset is counted. Starting at 0 makes
  // the first run's offset an absolute cluster.
  u64 current = 0;
  u64 sum = 0;
  bool firstRun = true;
  for (;;) {
    // A list that reaches the end of the attribute without its zero byte fails here, before a
    // header byte is read past the end.
    if (!range(l, "Size for data run length ", left, 1, kMax32)) break;
    // The low half of the header byte is the size of the count, the high half the size of the
    // offset. The bytes 21 08 00 01 give sizes 1 and 2, a count of 8 and an offset of 256, and
    // take 4 bytes.
    u32 lengthSize = bytes[0] & 15;
    u32 offsetSize = bytes[0] >> 4;
    bool a = range(l, "Size for data run content", left, lengthSize + 1 + offsetSize, kMax32);
    bool b = range(l, "Number of clusters length", lengthSize, 0, 8);
    bool c = range(l, "Begin cluster length     ", offsetSize, 0, 8);
    // The three checks are made before leaving so that the report shows each result. Nothing
    // behind the header byte is read unless they all passed.
    if (!a || !b || !c) break;
    if (lengthSize == 0 && offsetSize == 0) break;
    u64 count = leBytes(bytes + 1, lengthSize);
    // Offsets are signed, since a run may lie before the previous one.
    i64 offset = offsetSize ? NTFS_DataRun::readSigned(bytes + 1 + lengthSize, offsetSize) : 0;
    // A run never holds more clusters than the volume, nor lies outside it.
    bool good = range(l, "Number of clusters       ", count, 1, v.clusters);
    // Adding as unsigned lets a negative offset wrap back to the right place: 1000 with -200 gives
    // 800.
    u64 absolute = current + (u64)offset;
    // A run without offset bytes is a hole. It leaves the position as it was, so the next offset
    // counts from the last run that had a place.
    bool sparse = offsetSize == 0 || absolute == kMax64;
    if (sparse) {
      message(l, "Sparse data run.", 0);
    } else {
      // A count past the volume already failed: the place is then held to the volume alone.
      u64 lastFirst = v.clusters == 0 ? 0 : (count <= v.clusters ? v.clusters - count : v.clusters - 1);
      // The run must end inside the volume: with 1000 clusters, a run of 10 may start at 0 to 990.
      good = range(l, "Absolute first cluster   ", absolute, 0, lastFirst) && good;
      // A step back must be at least as long as the run, so that it ends before the previous one
      // starts, and no longer than the current position. From 1000, a run of 50 may go back by 50
      // to 1000 clusters. A step forward must be at least 1, except for the first run.
      if (offset < 0)
        good = range(l, "Negative first cluster   ", 0 - (u64)offset, count, current) && good;
      else if (!firstRun)
        good = range(l, "Relative first cluster   ", (u64)offset, 1, kMaxSigned) && good;
    }
    // Leaves before the run reaches a block list; the runs accepted earlier stay in it.
    if (!good) break;
    u32 pair = 1 + lengthSize + offsetSize;
    bytes += pair;
    left -= pair;
    current = absolute;
    // Holes count too, because the sum is compared with the range of virtual clusters, which
    // includes them.
    sum += count;
    firstRun = false;
    // Runs of a named stream are checked but not collected.
    if (!unnamed) continue;
    for (size_t i = 0; i < searched->getCount(); i++) {
      SearchedAttribute* s = (*searched)[i];
      // Runs are taken for the first attribute of the type in the record. walkAttributes has
      // already raised found and created the list; at 2 a second attribute adds nothing.
      if (s->type != type || s->found != 1 || !s->runs) continue;
      if (sparse)
        s->runs->addHole(count);
      else
        addRunPieces(s->runs, absolute, count);
    }
  }
  return sum;
}

// The attributes of a record whose header passed, update sequence undone.
void walkAttributes(const Volume& v, ExpectedValuesList* l, const u8* r, u32 firstAttribute,
                    u32 bytesInUse, DeleteArray<SearchedAttribute>* searched,
                    DeleteArray<FoundAttribute>* found) {
  // Needs firstAttribute to be no larger than bytesInUse, which the caller checked; otherwise the
  // subtraction would wrap.
  u32 remaining = bytesInUse - firstAttribute;
  u32 at = firstAttribute;
  message(l, "\nCheck attributes definition", 0);
  for (;;) {
    // Four bytes are enough here because the end marker is a type with nothing required behind it;
    // the 16 bytes of the common header are asked for after that.
    if (!range(l, "Remaining size for type  ", remaining, 4, kMax32)) break;
    const u8* a = r + at;
    u32 type = ntfsGet32(a);
    char text[64];
    formatText(text, sizeof text, "\nCheck attribute of type 0x%08x", type);
    message(l, text, 0);
    if (type == NTFS_AT_END) break;
    if (!range(l, "Remaining size for header", remaining, 16, kMax32)) break;
    u32 length = ntfsGet32(a + 4);
    u8 nonResident = a[8];
    u32 nameLength = a[9];
    u32 nameOffset = ntfsGet16(a + 10);
    u16 flags = ntfsGet16(a + 12);
    u16 id = ntfsGet16(a + 14);
    FoundAttribute* f = nullptr;
    if (!nonResident) {
      // A length of at least 24 covers the resident header and keeps the loop moving. The upper
      // limit keeps the fields read below, and the next position, inside the record.
      if (!range(l, "Resident size            ", length, 24, remaining)) break;
      f = new FoundAttribute;
      f->resident = 1;
    } else {
      // 64 is the size of the header with the cluster range, run offset and sizes, which are read
      // just below.
      if (!range(l, "Not resident size        ", length, 64, remaining)) break;
      f = new FoundAttribute;
      f->resident = 0;
      f->firstVcn = ntfsGet64(a + 16);
      // The last virtual cluster is stored, not the count: 0 to 99 gives 100. An empty attribute
      // stores -1 as its last, which wraps to a count of 0.
      f->vcnCount = ntfsGet64(a + 24) - f->firstVcn + 1;
    }
    f->type = type;
    f->id = id;
    f->nameLength = (u8)nameLength;
    // The name is copied only when it lies inside the attribute. Otherwise it stays null and the
    // name checks below report it.
    if ((u64)nameOffset + 2ull * nameLength <= length && nameLength)
      f->name = copyBytes(a + nameOffset, 2ull * nameLength);
    // The array owns the attribute from here on, whatever the later checks say.
    found->add(f);
    if (!nonResident) {
      u32 contentLength = ntfsGet32(a + 16);
      u32 contentOffset = ntfsGet16(a + 20);
      bool content = range(l, "Data offset              ", contentOffset, 24, length);
      // The end is summed in 64 bits so that a huge content length cannot wrap back into the
      // range.
      content = range(l, "Data end                 ", (u64)contentOffset + contentLength, 24, length) &&
                content;
      if (nameLength) {
        // The name has to lie between the header and the content. A content offset of 0 gives an
        // upper limit of 0, so subtracting 1 does not wrap.
        range(l, "Name offset              ", nameOffset, 24, contentOffset ? contentOffset - 1 : 0);
        range(l, "Name end                 ", nameOffset + 2ull * nameLength, 24, contentOffset);
      } else {
        message(l, "Name offset not checked (name length is 0).", 0);
      }
      // Named streams are skipped, and content is copied only when both its offset and its end
      // passed.
      if (nameLength == 0 && content) {
        const u8* value = a + contentOffset;
        for (size_t i = 0; i < searched->getCount(); i++) {
          SearchedAttribute* s = (*searched)[i];
          if (s->type != type) continue;
          // A record can hold several file names, so only the first one starting with "$" is
          // taken. The name starts at byte 66 of the value, hence at least 67 bytes to look at its
          // first one.
          if (type == NTFS_AT_FILE_NAME && (s->found != 0 || contentLength < 67 || value[66] != '$'))
            continue;
          s->flags = flags;
          s->id = id;
          s->dataSize = s->initializedSize = contentLength;
          // found counts the matches, while the bytes are copied for the first only. A second
          // match makes it 2, which the callers' checks for 1 then refuse.
          s->found++;
          if (s->found == 1) {
            s->data = copyBytes(value, contentLength);
            s->dataLength = contentLength;
          }
          // Links the piece to its collected result, which walkAttributeList and mergeSearched
          // follow later.
          f->searched = s;
        }
      }
    } else {
      u64 allocated = ntfsGet64(a + 40);
      u64 dataSize = ntfsGet64(a + 48);
      u32 runOffset = ntfsGet16(a + 32);
      // A file name is only taken from a resident attribute, whose name can be looked at.
      if (nameLength == 0 && type != NTFS_AT_FILE_NAME) {
        for (size_t i = 0; i < searched->getCount(); i++) {
          SearchedAttribute* s = (*searched)[i];
          if (s->type != type) continue;
          s->flags = flags;
          s->id = id;
          s->dataSize = dataSize;
          s->initializedSize = ntfsGet64(a + 56);
          s->firstVcn = f->firstVcn;
          s->found++;
          // Created before the runs are decoded, because checkRuns adds to an existing list only.
          // A list that is not null also tells later code that the attribute is not resident.
          if (s->found == 1 && !s->runs) s->runs = new BlockList(nullptr, v.clusters);
          f->searched = s;
        }
      }
      // The sizes describe the whole attribute and are kept in its first piece; a continuation
      // starts at a later virtual cluster.
      if (f->firstVcn == 0) {
        // The divisor is not 0: checkMftRecord has refused a cluster size of 0 and sectors below
        // 512 bytes.
        simple(l, "Allocated % cluster size ", allocated % ((u64)v.sectorsPerCluster * v.sectorSize), 0);
        range(l, "Data size                ", dataSize, 0, allocated);
      } else {
        message(l, "Data size not checked (first virtual cluster not 0).", 0);
      }
      // The upper limit keeps length - runOffset from wrapping when the runs are handed to
      // checkRuns.
      bool runsPlaced = range(l, "Data run offset          ", runOffset, 64, length);
      if (nameLength) {
        range(l, "Name offset              ", nameOffset, 64, runOffset ? runOffset - 1 : 0);
        range(l, "Name end                 ", nameOffset + 2ull * nameLength, 64, runOffset);
      } else {
        message(l, "Name offset not checked (name length is 0).", 0);
      }
      if (!runsPlaced) {
        message(l, "Data runs not checked (invalid offset).", 2);
      } else {
        u64 sum = checkRuns(v, l, a + runOffset, length - runOffset, type, nameLength == 0, searched);
        // The runs must cover exactly the virtual clusters announced: first 0 and last 15 ask for
        // 16, for instance runs of 10 and 6.
        simple(l, "Nb clusters in data runs ", sum, ntfsGet64(a + 24) - f->firstVcn + 1);
      }
    }
    // The length was held between 24 and remaining, so this cannot wrap and the loop comes to an
    // end.
    remaining -= length;
    at += length;
  }
}

// Lets a record named by several list entries be checked once and its attributes be found again.
FoundAttributesPerMft* findRecord(DeleteArray<FoundAttributesPerMft>& records, u64 number) {
  for (size_t i = 0; i < records.getCount(); i++)
    if (records[i]->recordNumber == number) return records[i];
  return nullptr;
}

// Type, id, first virtual cluster and name must all agree. The name pointer is read only when the
// length is not 0, and must then point to that many UTF-16 characters.
FoundAttribute* findPiece(FoundAttributesPerMft* record, u32 type, u16 id, u64 firstVcn,
                          u32 nameLength, const u8* name) {
  DeleteArray<FoundAttribute>& f = *record->found;
  for (size_t i = 0; i < f.getCount(); i++) {
    FoundAttribute* a = f[i];
    if (a->type != type || a->id != id || a->firstVcn != firstVcn || a->nameLength != nameLength)
      continue;
    if (nameLength == 0 || (a->name && memcmp(a->name, name, 2u * nameLength) == 0)) return a;
  }
  return nullptr;
}

// The attribute list's entries: pieces of the MFT's own data first (their runs let the
// other extension records be read), then every other entry. Each record it names is
// checked once; its lists join the answer.
void walkAttributeList(const Volume& v, u64 recordNumber, BlockList* mftRuns, const u8* content,
                       u64 size, ExpectedValuesList* listList, ExpectedValuesListRefs* answer,
                       DeleteArray<FoundAttributesPerMft>& records,
                       BasicArray<FoundAttribute*>* registered,
                       DeleteArray<SearchedAttribute>* callerSearched) {
  // The MFT's own runs gathered so far, as a copy that can grow without touching the pieces it
  // came from.
  BlockList* ownRuns = nullptr;
  // Null until a run list is known; checkMftRecord then reads straight from the start of the MFT.
  BlockList* currentRuns = mftRuns;
  bool stop = false;
  char label[96];
  for (int pass = 0; pass < 2 && !stop; pass++) {
    u64 e = 0;
    // 26 bytes are the fixed part of an entry, so the fields read below lie inside the content.
    for (u32 i = 0; !stop && e + 26 <= size; i++) {
      const u8* entry = content + e;
      u32 type = ntfsGet32(entry);
      u32 length = ntfsGet16(entry + 4);
      u32 nameLength = entry[6];
      u32 nameOffset = entry[7];
      u64 firstVcn = ntfsGet64(entry + 8);
      // The low 48 bits are the record number; the sequence number in the upper 16 bits is
      // dropped.
      u64 reference = ntfsGet64(entry + 16) & 0xFFFFFFFFFFFFull;
      u16 id = ntfsGet16(entry + 24);
      if (pass == 0) {
        formatPaddedLabel(25, label, sizeof label, "Length[%u]", i);
        if (!range(listList, label, length, 26, size - e)) break;
        if (nameLength) {
          formatPaddedLabel(25, label, sizeof label, "Name offset[%u]", i);
          bool ok = range(listList, label, nameOffset, 26, length - 1);
          formatPaddedLabel(25, label, sizeof label, "Name end[%u]", i);
          ok = range(listList, label, nameOffset + 2ull * nameLength, 26, length) && ok;
          // The walk ends here because findPiece compares the name's bytes, which must lie inside
          // the entry.
          if (!ok) {
            stop = true;
            break;
          }
        }
      }
      bool mftData = type == NTFS_AT_DATA && nameLength == 0;
      // True for unnamed $DATA in the first pass and for everything else in the second.
      if ((pass == 0) == mftData) {
        FoundAttributesPerMft* record = findRecord(records, reference);
        // The base record is already in the array, put there by checkMftRecord, so entries
        // pointing back to it do not have it read again.
        if (!record) {
          DeleteArray<SearchedAttribute>* searched = searchedLike(callerSearched, recordNumber);
          DeleteArray<FoundAttribute>* found = new DeleteArray<FoundAttribute>;
          char title[96];
          // The doubled percent sign survives this formatting, and checkMftRecord fills it with
          // the record's own number: extension 27 of record 0 becomes "Sub MFT 27 of MFT 0".
          formatText(title, sizeof title, "Sub MFT %%I64u of MFT %I64u", recordNumber);
          // Called as an extension, so it fills the two arrays passed here and does not follow an
          // attribute list itself. The recursion is therefore one level deep.
          ExpectedValuesListRefs* sub = checkMftRecord(v.support, v.boot, v.sectorsPerRecord, reference,
                                                       title, currentRuns, searched, recordNumber, 1,
                                                       found);
          for (size_t k = 0; k < sub->getCount(); k++) answer->add((*sub)[k]);
          // Deletes the array of references; the lists themselves now belong to the answer.
          delete sub;
          // Kept even when the record failed, so that it is not checked again. The entry takes
          // over both arrays.
          record = new FoundAttributesPerMft(reference, found, searched);
          records.add(record);
        }
        FoundAttribute* piece = findPiece(record, type, id, firstVcn, nameLength, entry + nameOffset);
        // An extension record that failed may lack the piece too, so this also ends the walk over
        // a damaged record.
        if (!piece) {
          formatText(label, sizeof label, "No attribute corresponding to definition (type: 0x%x, id: %u,",
                     type, (u32)id);
          message(listList, label, 2);
          formatText(label, sizeof label, "first VCN: %I64u, name length: %u).", firstVcn, nameLength);
          message(listList, label, 2);
          stop = true;
          break;
        }
        formatPaddedLabel(25, label, sizeof label, "Attr. not seen[%u]", i);
        // A piece named twice would be chained after itself.
        if (!simple(listList, label, piece->seen, 0)) {
          stop = true;
          break;
        }
        piece->seen = 1;
        // Checks that the piece continues the earlier ones of the same type and name, which makes
        // the order of the entries matter.
        if (!checkAttributePiece(listList, piece, i, registered)) {
          stop = true;
          break;
        }
        // Only the MFT's own data tells where the other records lie.
        if (pass == 0 && recordNumber == 0 && !mftRuns && piece->searched && piece->searched->runs) {
          // Copied the first time and extended afterwards, so extension records further into the
          // MFT can be found through the pieces seen before them.
          if (!ownRuns)
            ownRuns = new BlockList(*piece->searched->runs);
          else
            ownRuns->appendList(*piece->searched->runs);
          currentRuns = ownRuns;
        }
      }
      e += length;
    }
  }
  delete ownRuns;
}

// Hands the collected pieces to the caller's searched attributes.
void mergeSearched(BasicArray<FoundAttribute*>& registered, DeleteArray<SearchedAttribute>* caller) {
  // Pieces are taken in the order they were registered. Since checkAttributePiece wanted each
  // piece to start where the one before ended, appending their runs gives the attribute in order
  // of virtual clusters.
  for (size_t i = 0; caller && i < registered.getCount(); i++) {
    FoundAttribute* piece = registered[i];
    SearchedAttribute* from = piece->searched;
    if (piece->nameLength != 0 || !from) continue;
    for (size_t k = 0; k < caller->getCount(); k++) {
      SearchedAttribute* to = (*caller)[k];
      if (to->type != piece->type) continue;
      // Sizes, flags and first virtual cluster come from the first piece; later ones add content
      // only.
      if (to->found == 0) {
        to->found = 1;
        to->dataSize = from->dataSize;
        to->initializedSize = from->initializedSize;
        to->firstVcn = from->firstVcn;
        to->flags = from->flags;
        to->id = from->id;
        if (from->data) {
          // Copied because the record that owns these bytes goes away when checkMftRecord returns.
          to->data = copyBytes(from->data, from->dataLength);
          to->dataLength = from->dataLength;
        } else if (from->runs) {
          to->runs = new BlockList(*from->runs);
        }
      } else if (!to->data && from->data) {
        to->data = copyBytes(from->data, from->dataLength);
        to->dataLength = from->dataLength;
      } else if (from->runs) {
        if (to->runs)
          to->runs->appendList(*from->runs);
        else
          to->runs = new BlockList(*from->runs);
      }
    }
  }
}

// An empty array counts as valid, so callers that need a list must look at the count as well.
bool allValid(ExpectedValuesListRefs* lists) {
  for (size_t i = 0; i < lists->getCount(); i++)
    if (!isValid((*lists)[i])) return false;
  return true;
}

}  // namespace

// found at 0 means not met; the other fields are to be used only once it has been raised.
SearchedAttribute::SearchedAttribute(u32 typeIn)
    : type(typeIn), found(0), dataSize(0), initializedSize(0), data(nullptr), dataLength(0),
      firstVcn(0), runs(nullptr), flags(0), id(0) {}

// Owns the bytes and the runs. Code that hands data to a list must set it to null first, or it
// would be freed twice.
SearchedAttribute::~SearchedAttribute() {
  free(data);
  delete runs;
}

FoundAttribute::FoundAttribute()
    : type(0), id(0), firstVcn(0), vcnCount(0), nameLength(0), name(nullptr), resident(0),
      seen(0), searched(nullptr), nextPiece(nullptr) {}

// Owns the name only: searched and nextPiece point to objects held by other arrays.
FoundAttribute::~FoundAttribute() { free(name); }

// Fills the buffer from the clusters the run list gives, starting at virtual cluster firstCluster.
// The list receives the buffer before the first read and holds it on failure too, so the caller
// must not free it. Answers true only when no read failed and the whole buffer was covered.
bool readRecordThroughRuns(Support_Bloc* support, u32 sectorsPerCluster, BlockList* runs,
                           u64 firstCluster, u64 clusterCount, u8* buffer, u64 bufferSize,
                           ExpectedValuesList* list, const char* label, const char* errorFormat) {
  u64 first = 0;
  bool hole = false;
  bool initialized = true;
  u32 maximum = clusterCount > kMax32 ? (u32)kMax32 : (u32)clusterCount;
  // Without runs or clusters n is 0, the loop is skipped, and the final check reports that nothing
  // was read.
  u32 n = runs && maximum ? runs->getRunAt(firstCluster, maximum, &first, &hole, &initialized) : 0;
  list->setPosition((u64)sectorsPerCluster * first, buffer, bufferSize, 1);
  u64 clusterBytes = (u64)sectorsPerCluster * support->getSectorSize();
  u64 filled = 0;
  bool failed = false;
  u64 failedSector = 0;
  u32 failedCount = 0;
  while (n > 0 && clusterBytes != 0) {
    u64 bytes = n * clusterBytes;
    // A piece larger than the room left ends the loop. filled then falls short of the buffer size
    // and the last check fails.
    if (bytes > bufferSize - filled) break;
    // Holes and uninitialized runs read as zeros, without touching the support.
    if (hole || !initialized) {
      memset(buffer + filled, 0, bytes);
    } else {
      u64 sector = (u64)sectorsPerCluster * first;
      u32 count = (u32)(bytes / support->getSectorSize());
      // The first failure is remembered for the message, and the remaining pieces are still read
      // so that the view shows what it can.
      if (!support->readSectors(sector, count, buffer + filled, nullptr) && !failed) {
        failed = true;
        failedSector = sector;
        failedCount = count;
      }
    }
    filled += bytes;
    n = runs->next(&first, &hole, &initialized);
  }
  // Tested before the length, because filled counts the pieces that failed as well.
  if (failed) {
    char text[128];
    formatText(text, sizeof text, errorFormat, failedCount, failedSector);
    message(list, text, 2);
    return false;
  }
  return simple(list, label, filled, bufferSize);
}

// Checks one piece against those registered before it, then registers it whatever the result.
// Pieces of one type and name form a chain through nextPiece, headed by the first one registered.
// Pieces must therefore arrive in order of their virtual clusters.
bool checkAttributePiece(ExpectedValuesList* list, FoundAttribute* piece, u32 index,
                         BasicArray<FoundAttribute*>* registered) {
  char label[64];
  // Unnamed file names are not chained, since a record may hold several independent ones; being
  // resident is the one thing asked of them.
  if (piece->type == NTFS_AT_FILE_NAME && piece->nameLength == 0) {
    formatPaddedLabel(25, label, sizeof label, "Filename resident[%u]", index);
    bool ok = simple(list, label, piece->resident, 1);
    registered->add(piece);
    return ok;
  }
  FoundAttribute* earlier = nullptr;
  for (size_t i = 0; i < registered->getCount() && !earlier; i++) {
    FoundAttribute* r = (*registered)[i];
    if (r != piece && r->type == piece->type && sameName(r, piece)) earlier = r;
  }
  bool ok;
  if (earlier) {
    formatPaddedLabel(25, label, sizeof label, "Split not resident[%u]", index);
    // Only attributes that are not resident can be split, so the check fails when either the
    // earlier piece or this one is resident.
    bool split = simple(list, label, earlier->resident ? 1 : piece->resident, 0);
    FoundAttribute* last = earlier;
    // Goes to the end of the chain. The step count bounds the walk should the chain ever loop.
    for (size_t steps = 0; last->nextPiece && last->nextPiece != piece && steps <= registered->getCount();
         steps++)
      last = last->nextPiece;
    formatPaddedLabel(25, label, sizeof label, "First VCN[%u]", index);
    // The piece must start right after the last one: if that began at 0 and held 100 clusters,
    // this one has to start at 100.
    ok = simple(list, label, piece->firstVcn, last->firstVcn + last->vcnCount) && split;
    if (!last->nextPiece) last->nextPiece = piece;
  } else {
    formatPaddedLabel(25, label, sizeof label, "First VCN[%u]", index);
    // The first piece of an attribute starts at 0. A resident one passes too, as its firstVcn
    // keeps the constructor's 0.
    ok = simple(list, label, piece->firstVcn, 0);
  }
  registered->add(piece);
  return ok;
}

// Reads one record through mftRuns, or from the start of the MFT without them, checks its header
// and attributes and, for a base record, follows its attribute list. The searched entries of a
// base record's caller are filled only at the very end, when everything passed. With extension
// set, the caller's two arrays are filled directly and stay the caller's. The caller receives the
// answer and the lists in it.
ExpectedValuesListRefs* checkMftRecord(Support_Bloc* support, const u8* bootSector,
                                       u32 sectorsPerRecord, u64 recordNumber,
                                       const char* titleFormat, BlockList* mftRuns,
                                       DeleteArray<SearchedAttribute>* searched, u64 parent,
                                       u8 extension, DeleteArray<FoundAttribute>* found) {
  ExpectedValuesListRefs* answer = new ExpectedValuesListRefs;
  char title[128];
  formatText(title, sizeof title, titleFormat ? titleFormat : "MFT record %I64u", recordNumber);
  // The answer is then empty, not null; moveLists tells its caller so through produced.
  if (!support || !bootSector) return answer;
  Volume v = volumeOf(support, bootSector, sectorsPerRecord);
  u64 recordBytes = (u64)v.sectorSize * sectorsPerRecord;

  // The record's own arrays (a base record) or its caller's (an extension record).
  bool ownArrays = !extension || !searched || !found;
  DeleteArray<SearchedAttribute>* searchedHere = ownArrays ? searchedLike(searched, recordNumber) : searched;
  DeleteArray<FoundAttribute>* foundHere = ownArrays ? new DeleteArray<FoundAttribute> : found;
  // Held by searchedHere once added. The pointer stays usable until that array is deleted.
  SearchedAttribute* attributeList = new SearchedAttribute(NTFS_AT_ATTRIBUTE_LIST);
  searchedHere->add(attributeList);

  ExpectedValuesList* list = nullptr;
  // These limits bound the allocations below and keep the later divisions by cluster and sector
  // size away from 0.
  if (v.sectorSize < 512 || v.sectorsPerCluster == 0 || recordBytes > NTFS_MAX_RECORD_BYTES ||
      recordBytes < 512 || recordNumber > 0xFFFFFFFFFFFFull) {
    // Geometry the driver refuses: nothing is read.
    list = new ExpectedValuesList(title, 0, nullptr, 0, nullptr, 0, 1);
    range(list, "MFT record size           ", recordBytes, 512, NTFS_MAX_RECORD_BYTES);
    range(list, "MFT record number         ", recordNumber, 0, 0xFFFFFFFFFFFFull);
    answer->add(list);
    // Makes the list invalid even when both ranges pass, as they do when the cluster size is 0.
    message(list, "No further check because of invalid header.", 2);
    if (ownArrays) {
      delete searchedHere;
      delete foundHere;
    }
    return answer;
  }

  if (mftRuns) {
    // Reading goes by whole clusters. With 2 sectors per record and 8 per cluster, record 5 starts
    // at sector 10: cluster 1 is read, 4096 bytes for 512-byte sectors, and the record begins 2
    // sectors into it.
    u64 clusters = ceilDiv(sectorsPerRecord, v.sectorsPerCluster);
    u64 bufferSize = (u64)v.sectorSize * v.sectorsPerCluster * clusters;
    u64 firstSector = recordNumber * sectorsPerRecord;
    list = new ExpectedValuesList(title, 0, nullptr, 0, nullptr, 0, 1);
    if (readRecordThroughRuns(support, v.sectorsPerCluster, mftRuns, firstSector / v.sectorsPerCluster,
                              clusters, zeroed(bufferSize), bufferSize, list,
                              "Whole MFT record was read ",
                              "Error on reading MFT record (reading %u sectors from %I64u)")) {
      u64 skip = firstSector % v.sectorsPerCluster;
      // Cuts the record out of the clusters. The copy is made before setPosition puts it in place
      // of the buffer it is read from.
      u8* own = copyBytes(list->getData() + skip * v.sectorSize, recordBytes);
      list->setPosition(list->getFirstSector() + skip, own, recordBytes, 1);
      list->setViewBuilder(createNtfsMftRecordView, recordNumber);
    } else if (extension && parent == 0) {
      // An extension of the MFT's own record gets a second try by direct reading below. For the
      // other records the failed list stays and ends the checks.
      delete list;
      list = nullptr;
    }
  }
  // Without runs the place is computed from the MFT's first cluster, which holds only while the
  // MFT is in one piece. Numbers past 15 are therefore refused; checkMftOwnRecord asks the first
  // run to cover these 16 records.
  if (!list) {
    u64 first = (u64)v.sectorsPerCluster * v.mftCluster + recordNumber * sectorsPerRecord;
    list = new ExpectedValuesList(title, first, nullptr, 0, nullptr, 0, 1);
    if (range(list, "In not fragmented MFT area", recordNumber, 0, 15)) {
      u8* buffer = zeroed(recordBytes);
      list->setPosition(first, buffer, recordBytes, 1);
      list->setViewBuilder(createNtfsMftRecordView, recordNumber);
      if (!support->readSectors(first, sectorsPerRecord, buffer, nullptr))
        message(list, "Error on reading MFT record.", 2);
    } else {
      message(list, "MFT record not read because of too big MFT identifier.", 2);
    }
  }
  // The list stays in use through its pointer: the checks below go on adding to it, and allValid
  // sees the result.
  answer->add(list);

  DeleteArray<FoundAttributesPerMft> records;
  // Borrowed pointers to attributes owned by records, which is declared first and so is destroyed
  // after this array.
  BasicArray<FoundAttribute*> registered;
  // Tells whether records has taken over the two arrays; without it they would be deleted twice or
  // not at all.
  bool baseKept = false;
  if (isValid(list)) {
    u8* r = list->getData();
    u32 sequenceOffset = ntfsGet16(r + 4);
    u32 sequenceSize = ntfsGet16(r + 6);
    u32 firstAttribute = ntfsGet16(r + 20);
    u32 bytesInUse = ntfsGet32(r + 24);
    simple(list, "Magic number              ", ntfsGet32(r), kFileMagic);
    range(list, "Update sequence offset    ", sequenceOffset, 42, firstAttribute ? firstAttribute - 1 : 0);
    // One number plus one saved word for each 512 bytes: 3 for a record of 1024 bytes.
    simple(list, "Update sequence size      ", sequenceSize, recordBytes / 512 + 1);
    range(list, "Update sequence end       ", sequenceOffset + 2ull * sequenceSize, 42, firstAttribute);
    // Together with the attributes offset check, this keeps the walk inside the buffer: the first
    // attribute lies within the bytes in use, and these within the record.
    range(list, "File record size          ", bytesInUse, 42, recordBytes);
    simple(list, "Allocated size            ", ntfsGet32(r + 28), recordBytes);
    simple(list, "In use flags              ", ntfsGet16(r + 22) & 1, 1);
    range(list, "Attributes offset         ", firstAttribute, 42, bytesInUse);
    // Checked again because the sequence array may be read only once its offset and size have
    // passed.
    if (isValid(list)) {
      u16 number = ntfsGet16(r + sequenceOffset);
      char label[64];
      // The last two bytes of each 512 must repeat the sequence number, the first pair at offset
      // 510. A mismatch points to a record that was only partly written.
      for (u32 i = 1; i < sequenceSize; i++) {
        formatPaddedLabel(26, label, sizeof label, "Protection sequence[%u]", i - 1);
        simple(list, label, ntfsGet16(r + 512u * i - 2), number);
      }
    }
    if (isValid(list)) {
      u16 number = ntfsGet16(r + sequenceOffset);
      // The walk must see the real bytes at the sector ends, so it stands between this call and
      // ntfsCollectSectorEnds. The names and contents it keeps are copied in that time.
      ntfsApplyFixup(r, number, r + sequenceOffset + 2, sequenceSize - 1);
      walkAttributes(v, list, r, firstAttribute, bytesInUse, searchedHere, foundHere);
      ntfsCollectSectorEnds(r, number, r + sequenceOffset + 2, sequenceSize - 1);
    }
  }

  if (!isValid(list)) {
    message(list, "No further check because of invalid header.", 2);
  } else if (extension) {
    // An attribute list belongs in the base record. Refusing one here is also why extension
    // records lead no further.
    simple(list, "\nNo attr. list in sub MFT ", attributeList->found, 0);
  } else {
    records.add(new FoundAttributesPerMft(recordNumber, foundHere, searchedHere));
    baseKept = true;
    // The list attribute is marked as seen so that the closing loop does not register it as an
    // ordinary piece.
    if (attributeList->found == 1) {
      for (size_t i = 0; i < foundHere->getCount(); i++) {
        FoundAttribute* f = (*foundHere)[i];
        if (f->type == NTFS_AT_ATTRIBUTE_LIST && f->nameLength == 0 && f->id == attributeList->id &&
            f->firstVcn == attributeList->firstVcn) {
          f->seen = 1;
          break;
        }
      }
    }
    bool goOn = range(list, "\nAt most one attr. list   ", attributeList->found, 0, 1);
    if (goOn && attributeList->found == 1) {
      message(list, "Check attributes list attribute", 0);
      passed(list, new MaskExpectedValue("Flags                    ", attributeList->flags,
                                         kAttributeFlagsMask, 2));
      ExpectedValuesList* listList = nullptr;
      u64 contentSize = 0;
      // No run list means the content was resident and is already in memory.
      if (!attributeList->runs) {
        range(list, "Data size                ", attributeList->dataSize, 26, kMax32);
        u8* data = attributeList->data;
        u64 bytes = data ? attributeList->dataLength : 0;
        // The bytes now belong to the new list; clearing the pointer keeps the destructor from
        // freeing them.
        attributeList->data = nullptr;
        listList = new ExpectedValuesList("Attribute list", 0, data, bytes,
                                          createNtfsAttributeListView, 0, 0);
        answer->add(listList);
        contentSize = bytes;
      } else {
        // Counted from the runs themselves, not from the sizes the header announces.
        u64 n = clustersOf(*attributeList->runs);
        u64 clusterBytes = (u64)v.sectorSize * v.sectorsPerCluster;
        // Never more than the driver reads whole.
        u64 most = kMax32 / clusterBytes;
        // The smaller of two limits, in whole clusters: 32 bits of bytes and the largest value the
        // driver reads whole.
        if (most > NTFS_MAX_WHOLE_VALUE / clusterBytes) most = NTFS_MAX_WHOLE_VALUE / clusterBytes;
        // The order matters: n is bounded before n * clusterBytes is used as a limit here and as
        // an allocation size below.
        bool ok = range(list, "Number of blocks         ", n, 1, most);
        ok = ok && simple(list, "First VCN                ", attributeList->firstVcn, 0);
        ok = ok && range(list, "Data size                ", attributeList->dataSize, 26, n * clusterBytes);
        if (ok && isValid(list)) {
          listList = new ExpectedValuesList("Attribute list", 0, nullptr, 0, nullptr, 0, 1);
          answer->add(listList);
          if (readRecordThroughRuns(support, v.sectorsPerCluster, attributeList->runs, 0, n,
                                    zeroed(n * clusterBytes), n * clusterBytes, listList,
                                    "Whole data are read      ",
                                    "Error on reading attribute list (reading %u sectors from %I64u)")) {
            listList->setViewBuilder(createNtfsAttributeListView, 0);
            // The buffer holds whole clusters, but entries are looked for only in the announced
            // data size.
            contentSize = attributeList->dataSize;
          } else {
            contentSize = 0;
          }
        }
      }
      if (listList && contentSize && listList->getData() && isValid(list) && isValid(listList))
        walkAttributeList(v, recordNumber, mftRuns, listList->getData(), contentSize, listList, answer,
                          records, &registered, searched);
    }
    // The answer also holds the attribute list and the extension records, so a failure in one of
    // them stops the merge as well.
    if (goOn && allValid(answer)) {
      u32 index = 0;
      bool first = true;
      bool all = true;
      for (size_t k = 0; k < records.getCount(); k++) {
        DeleteArray<FoundAttribute>& f = *records[k]->found;
        for (size_t i = 0; i < f.getCount(); i++, index++) {
          // Takes up the pieces no list entry named. Without an attribute list these are all the
          // attributes of the base record.
          if (f[i]->seen) continue;
          if (first) {
            message(list, "\nCheck additional attribute definitions", 0);
            first = false;
          }
          if (!checkAttributePiece(list, f[i], index, &registered)) all = false;
        }
      }
      // One bad piece leaves the caller's entries untouched, so partial runs are not passed on.
      if (all) mergeSearched(registered, searched);
    }
  }
  // Reached with arrays that records does not own, for example after an invalid header.
  if (ownArrays && !baseKept) {
    delete searchedHere;
    delete foundHere;
  }
  return answer;
}

// --- the detection test -----------------------------------------------------------------

namespace {

void moveLists(ExpectedValuesListRefs* from, ExpectedValuesLists* to, bool* produced, bool* valid) {
  *produced = from->getCount() > 0;
  *valid = allValid(from);
  // The lists move to the result, and only the array that referred to them is deleted.
  for (size_t i = 0; i < from->getCount(); i++) to->add((*from)[i]);
  delete from;
}

// Turns a collected attribute into a list of its own. The bytes move from the entry to the list,
// so callers must read them back with getData, which gives null for an attribute that was not
// resident. Flags and sizes are checked only when the attribute was found exactly once.
ExpectedValuesList* checkFoundAttribute(const char* title, const char* attributeName,
                                        SearchedAttribute* entry, u64 minimum, u64 maximum,
                                        ViewAsBuilder builder) {
  u8* data = entry->data;
  u64 bytes = data ? entry->dataLength : 0;
  entry->data = nullptr;
  ExpectedValuesList* l = new ExpectedValuesList(title, 0, data, bytes, data ? builder : nullptr, 0, 0);
  char label[64];
  formatPaddedLabel(25, label, sizeof label, "%s attr. found", attributeName);
  // The label starts a line, so "filename attr. found" becomes "Filename attr. found".
  if (label[0] >= 'a' && label[0] <= 'z') label[0] = (char)(label[0] - 'a' + 'A');
  if (simple(l, label, entry->found, 1)) {
    passed(l, new MaskExpectedValue("Flags                    ", entry->flags, kAttributeFlagsMask, 2));
    range(l, "Data size                ", entry->dataSize, minimum, maximum);
    simple(l, "Initialized data size    ", entry->initializedSize, entry->dataSize);
  }
  return l;
}

// The smallest size is the 66 bytes before the name plus 2 per character, 74 for "$MFT". The name
// must be plain ASCII of at most 32 characters, the size of the comparison buffer.
ExpectedValuesList* checkSystemFileName(const char* title, SearchedAttribute* entry, const char* name) {
  u32 length = (u32)strlen(name);
  ExpectedValuesList* l = checkFoundAttribute(title, "filename", entry, 2ull * length + 66, kMax32,
                                              createNtfsFileNameView);
  const u8* data = l->getData();
  // The size check above looked at the announced size; this one looks at the bytes really held
  // before they are read.
  if (isValid(l) && data && l->getDataSize() >= 66ull + 2 * length) {
    simple(l, "Filename length          ", data[64], length);
    u8 utf16[64];
    memset(utf16, 0, sizeof utf16);
    // Widens ASCII to little-endian UTF-16: the character goes into the even byte and the odd one
    // stays 0.
    for (u32 i = 0; i < length && i < 32; i++) utf16[2 * i] = (u8)name[i];
    int compared = memcmp(utf16, data + 66, 2u * length);
    char label[64];
    formatPaddedLabel(25, label, sizeof label, "Filename is %-*s", 13, name);
    // The sign of the comparison does not matter: anything but 0 fails.
    simple(l, label, (u64)(i64)compared, 0);
  }
  return l;
}

void notChecked(ExpectedValuesLists* result, const char* title, const char* text) {
  ExpectedValuesList* l = new ExpectedValuesList(title, 0, nullptr, 0, nullptr, 0, 0);
  message(l, text, 2);
  result->add(l);
}

BasicArray<u64> values(const u64* v, size_t n) { return BasicArray<u64>(n, v); }

// The boot sector's checks; answers the sectors per MFT record (0 when not known).
u32 checkBootSector(ExpectedValuesList* l, const u8* b, Support_Bloc* s) {
  static const u64 clusterSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};
  static const u64 media[] = {240, 248, 249, 250, 251, 252, 253, 254, 255};
  // Paired with upper, this allows -31 to -1 and 1 to 32767 and leaves out 0. Positive values
  // count clusters; negative ones are an exponent of 2 giving bytes. As the field is one signed
  // byte, 127 is the highest it can hold.
  static const u64 lower[] = {(u64)-31, 1};
  static const u64 upper[] = {(u64)-1, 32767};
  u32 sectorSize = s->getSectorSize();
  bool bytesOk = simple(l, "Bytes per sector        ", ntfsGet16(b + 11), sectorSize);
  u32 perCluster = b[13];
  bool clusterOk = passed(l, new SetExpectedValue("Sectors per cluster     ", perCluster,
                                                  values(clusterSizes, 8), 2));
  simple(l, "Reserved sectors        ", ntfsGet16(b + 14), 0);
  passed(l, new SetExpectedValue("Media descriptor        ", b[21], values(media, 9), 2));
  simple(l, "Null values1            ", leBytes(b + 16, 5), 0);
  simple(l, "Null values2            ", ntfsGet16(b + 22), 0);
  simple(l, "Null values3            ", ntfsGet32(b + 32), 0);
  u64 sectors = ntfsGet64(b + 40);
  range(l, "Number of sectors       ", sectors, 0, s->getSectorCount());
  BasicArray<u64> lo = values(lower, 2), hi = values(upper, 2);
  i8 perRecord = (i8)b[64];
  bool recordOk = passed(l, new MultiRangeExpectedValue("Cluster per MFT record  ", (u64)(i64)perRecord,
                                                        lo, hi, 1, 2));
  passed(l, new MultiRangeExpectedValue("Cluster per index record", (u64)(i64)(i8)b[68], lo, hi, 1, 2));
  u32 sectorsPerRecord = 0;
  // The sizes below divide by the cluster and sector sizes, so all three fields must have passed.
  if (bytesOk && clusterOk && recordOk) {
    u64 recordBytes;
    u64 perRecordSectors;
    if (perRecord >= 1) {
      perRecordSectors = (u64)perRecord * perCluster;
      recordBytes = perRecordSectors * sectorSize;
    } else {
      // -10 means 2 to the power 10, or 1024 bytes, which is 2 sectors of 512.
      recordBytes = 1ull << ((u32)(-(i32)perRecord) % 32);
      perRecordSectors = recordBytes / sectorSize;
    }
    // Also catches a record smaller than a sector: 1024 % 4096 leaves 1024 and fails.
    simple(l, "MFT record % sector size", recordBytes % sectorSize, 0);
    // Larger records are refused by the driver: they are never read.
    range(l, "MFT record size         ", recordBytes, sectorSize, NTFS_MAX_RECORD_BYTES);
    u64 clusters = sectors / perCluster;
    u64 mft = ntfsGet64(b + 48);
    u64 mirror = ntfsGet64(b + 56);
    // The smallest room for 16 MFT records, and below it for 4 mirror records. With 2 sectors per
    // record and 8 per cluster these are 4 clusters and 1.
    u64 sixteen = ceilDiv(16 * perRecordSectors, perCluster);
    u64 four = ceilDiv(4 * perRecordSectors, perCluster);
    below(l, "MFT cluster             ", mft, clusters);
    // The lower limit catches a sum that wrapped: a start close to the 64-bit maximum would come
    // out smaller than sixteen.
    range(l, "MFT end with min. size  ", mft + sixteen, sixteen, clusters);
    below(l, "MFT mirror cluster      ", mirror, clusters);
    range(l, "MFT mirr. with min. size", mirror + four, four, clusters);
    sectorsPerRecord = (u32)perRecordSectors;
  } else {
    // These messages make the boot sector invalid, so a record size of 0 is not used to read
    // records.
    message(l, "MFT cluster             : not checked (inv. sectors/cluster or clusters/MFT)", 2);
    message(l, "MFT mirror cluster      : not checked (inv. sectors/cluster or clusters/MFT)", 2);
  }
  simple(l, "Boot signature          ", ntfsGet16(b + 510), 43605);
  return sectorsPerRecord;
}

void checkVolumeRecord(Support_Bloc* s, const u8* boot, u32 perRecord, ExpectedValuesLists* result) {
  DeleteArray<SearchedAttribute> searched;
  // The order of these entries is the index used below: 0 for the name, 1 for the volume
  // information.
  searched.add(new SearchedAttribute(NTFS_AT_FILE_NAME));
  searched.add(new SearchedAttribute(NTFS_AT_VOLUME_INFORMATION));
  bool produced, valid;
  moveLists(checkMftRecord(s, boot, perRecord, 3, "MFT record %I64u (volume information)", nullptr,
                           &searched, 0, 0, nullptr),
            result, &produced, &valid);
  if (!produced || !valid) return;
  result->add(checkSystemFileName("Volume information name", searched[0], "$Volume"));
  ExpectedValuesList* l = checkFoundAttribute("Volume information value", "volume info.", searched[1],
                                              12, kMax32, createNtfsVolumeInformationView);
  // Added before the version checks, which still write to it through l.
  result->add(l);
  if (!isValid(l)) return;
  const u8* info = l->getData();
  if (!info || l->getDataSize() < 12) {
    message(l, "Volume information not resident.", 2);
    return;
  }
  u32 major = info[8], minor = info[9];
  range(l, "Major version            ", major, 1, 3);
  // Versions 1.1, 1.2, 3.0 and 3.1 pass. For major 2 no minor check is made.
  if (major == 1) range(l, "Minor version            ", minor, 1, 2);
  if (major == 3) range(l, "Minor version            ", minor, 0, 1);
  // Reported with code 1, unlike the 2 used by the other checks of this record.
  simple(l, "Dirty flag               ", info[10] & 1, 0, 1);
}

// Answers a copy of the MFT's runs when they passed, else null.
BlockList* checkMftOwnRecord(Support_Bloc* s, const u8* boot, u32 perRecord, ExpectedValuesLists* result) {
  DeleteArray<SearchedAttribute> searched;
  searched.add(new SearchedAttribute(NTFS_AT_FILE_NAME));
  searched.add(new SearchedAttribute(NTFS_AT_DATA));
  bool produced, valid;
  moveLists(checkMftRecord(s, boot, perRecord, 0, "MFT record %I64u (MFT)", nullptr, &searched, 0, 0, nullptr),
            result, &produced, &valid);
  if (!produced || !valid) return nullptr;
  result->add(checkSystemFileName("MFT name", searched[0], "$MFT"));
  SearchedAttribute* data = searched[1];
  ExpectedValuesList* l = checkFoundAttribute("MFT data value", "data", data, 1, kMax64, nullptr);
  result->add(l);
  if (!isValid(l)) return nullptr;
  // Guards the next checks, which use the run list.
  bool ok = simple(l, "MFT data is not resident ", data->runs != nullptr, 1);
  if (ok) {
    ok = range(l, "Number of blocks in data ", clustersOf(*data->runs), 1, kMax64);
    ok = simple(l, "No sparse blocks in data ", data->runs->hasHole(), 0) && ok;
  }
  if (ok) {
    u64 first = 0;
    bool hole = false, initialized = true;
    // Asks for the run at virtual cluster 0, with the largest length so that the whole first run
    // is measured.
    u32 length = data->runs->getRunAt(0, (u32)kMax32, &first, &hole, &initialized);
    u32 perCluster = boot[13];
    simple(l, "Start is MFT cluster     ", first, ntfsGet64(boot + 48));
    char label[64];
    formatPaddedLabel(25, label, sizeof label, "Start covers %d first MFT", 16);
    // With 2 sectors per record and 8 per cluster the first run must hold at least 4 clusters.
    // Records 0 to 15 then lie where checkMftRecord looks for them without runs.
    range(l, label, length, ceilDiv(16ull * perRecord, perCluster), kMax64);
  }
  if (!isValid(l)) return nullptr;
  // The original goes away with searched on return; the caller deletes this copy.
  return new BlockList(*data->runs);
}

// Null runs are allowed: record 1 is then read directly from the start of the MFT.
void checkMirrorRecord(Support_Bloc* s, const u8* boot, u32 perRecord, BlockList* mftRuns,
                       ExpectedValuesLists* result) {
  DeleteArray<SearchedAttribute> searched;
  searched.add(new SearchedAttribute(NTFS_AT_FILE_NAME));
  bool produced, valid;
  moveLists(checkMftRecord(s, boot, perRecord, 1, "MFT record %I64u (MFT mirror)", mftRuns, &searched, 0, 0,
                           nullptr),
            result, &produced, &valid);
  if (produced && valid) result->add(checkSystemFileName("MFT mirror name", searched[0], "$MFTMirr"));
}

}  // namespace

// Reads the boot sector through the NTFS configured support, then checks records 3, 0 and 1 in
// that order, the runs of record 0 serving to read record 1. The records are visited only when the
// boot sector passed, since their place and size come from it. The overlay is released at the end,
// so nothing in the result may depend on it.
ExpectedValuesLists* testNtfsSupport(Support_Bloc* support, const SupportConfiguration* configuration) {
  ExpectedValuesLists* result = new ExpectedValuesLists;
  SupportWithConfiguration* overlay = support ? createNtfsConfiguredSupport(support, configuration) : nullptr;
  u32 sectorSize = overlay ? overlay->getSectorSize() : 0;
  ExpectedValuesList* bootList = nullptr;
  u8* boot = nullptr;
  u32 perRecord = 0;
  if (!overlay) {
    bootList = new ExpectedValuesList("Boot sector", 0, nullptr, 0, nullptr, 0, 1);
    message(bootList, "Unable to read boot sector.", 2);
  } else if (sectorSize < 512) {
    bootList = new ExpectedValuesList("Boot sector", 0, nullptr, 0, nullptr, 0, 1);
    message(bootList, "Too small sector size.", 2);
  } else {
    boot = zeroed(sectorSize);
    bootList = new ExpectedValuesList("Boot sector", 0, boot, sectorSize, createNtfsBootSectorView, 0, 1);
    if (!overlay->readSectors(0, 1, boot, nullptr))
      message(bootList, "Unable to read boot sector.", 2);
    else
      perRecord = checkBootSector(bootList, boot, overlay);
  }
  // Added before the record lists so that it comes first in the report.
  result->add(bootList);
  if (boot && isValid(bootList)) {
    checkVolumeRecord(overlay, boot, perRecord, result);
    BlockList* mftRuns = checkMftOwnRecord(overlay, boot, perRecord, result);
    checkMirrorRecord(overlay, boot, perRecord, mftRuns, result);
    delete mftRuns;
  } else {
    // One list for each of the three records, so the report still names what was left out.
    notChecked(result, "MFT record 3 (volume information)", "NTFS version not checked (invalid boot sector).");
    notChecked(result, "MFT record 0 (MFT)", "MFT 0 not checked (invalid boot sector)");
    notChecked(result, "MFT record 1 (MFT mirror)", "MFT 1 not checked (invalid boot sector)");
  }
  if (overlay) exploreOverlayRelease(overlay);
  return result;
}

// Without a display the test runs on a null support and answers the lists that say so.
ExpectedValuesLists* testNtfsDetection(DisplayHost* display) {
  if (!display) return testNtfsSupport(nullptr, nullptr);
  return testNtfsSupport(display->getSupport(), &display->getCurrentConfiguration());
}
