// Descriptor tables: deep copy and release, the repeat-word and label rules, the size
// estimate and the number of elements a window builds at once.
#include <stdlib.h>
#include <string.h>

#include "support/support_config.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/deviceio.h"
#include "structviews/fsitem.h"
#include "structviews/hexfield.h"

// Copies and frees trees of item descriptors, and works out how many elements a window can build
// at once. A copied table owns its labels and child tables, so copying and freeing both recurse
// through the children, and freeing is meant for tables made by the copy. The estimate adds up
// bytes, screen lines and labelled items of the records, and the chunk functions turn those sums
// into a number of elements. The repeat-word and label functions serve the group builder, which
// gets a count first and then formats a label for each element.
void copyDescriptorTable(u64* outCount, T_FileSystemItemDesc** outTable, u64 count,
                         const T_FileSystemItemDesc* table) {
  // An empty or missing table ends the recursion with count 0 and a null pointer, a pair that
  // freeDescriptorTable accepts.
  if (count == 0 || !table) {
    *outCount = 0;
    *outTable = nullptr;
    return;
  }
  T_FileSystemItemDesc* copy =
      (T_FileSystemItemDesc*)allocateMemory(count * sizeof(T_FileSystemItemDesc));
  for (u64 i = 0; i < count; i++) {
    // The plain assignment also copies the label and children pointers of the source. The next two
    // statements must replace both, or the two tables would share memory and freeing one would
    // break the other.
    copy[i] = table[i];
    copy[i].label = table[i].label ? checkedStrdup(table[i].label) : nullptr;
    copyDescriptorTable(&copy[i].nbChildren, &copy[i].children, table[i].nbChildren,
                        table[i].children);
  }
  *outCount = count;
  *outTable = copy;
}

// The labels and child tables go first because they are reached through the records of this table.
// Labels are passed to free, so a table whose labels are string literals must be copied before it
// comes here.
void freeDescriptorTable(u64 count, T_FileSystemItemDesc* table) {
  if (!table) return;
  for (u64 i = 0; i < count; i++) {
    free((void*)table[i].label);
    freeDescriptorTable(table[i].nbChildren, table[i].children);
  }
  free(table);
}

void SizeCounter::add(const SizeCounter& o) {
  bytes += o.bytes;
  lines += o.lines;
  items += o.items;
}

// Each counter stops at zero instead of wrapping: 5 lines minus 8 gives 0, not a huge unsigned
// number.
void SizeCounter::subtract(const SizeCounter& o) {
  bytes = bytes > o.bytes ? bytes - o.bytes : 0;
  lines = lines > o.lines ? lines - o.lines : 0;
  items = items > o.items ? items - o.items : 0;
}

SizeCounter SizeCounter::sum(const SizeCounter& a, const SizeCounter& b) {
  SizeCounter r = a;
  r.add(b);
  return r;
}

SizeCounter SizeCounter::difference(const SizeCounter& a, const SizeCounter& b) {
  SizeCounter r = a;
  r.subtract(b);
  return r;
}

namespace {

// Kinds that sit directly in a column of the screen. The others are laid out along a line, so a
// labelled record of one shape inside a group of the other shape needs a screen group of its own.
bool columnShaped(u32 kind) {
  return kind == T_FileSystemItemDesc::BinaryView || kind == T_FileSystemItemDesc::AlignPadding ||
         kind == T_FileSystemItemDesc::UnusedAtEnd || kind == T_FileSystemItemDesc::ColumnGroup;
}

// Rounds up to a multiple of 8: 13 becomes 20, and clearing the low three bits leaves 16. A
// multiple of 8 stays as it is.
u64 round8(u64 n) { return (n + 7) & ~u64(7); }

// Counts the item object plus the screen object it creates. A group counts itself alone, since the
// estimate adds its children by recursion. Kinds not listed are taken as a numeric line with text.
u64 itemObjectSize(u32 kind) {
  switch (kind) {
    case T_FileSystemItemDesc::Empty: return round8(sizeof(FileSystemItemEmpty));
    case T_FileSystemItemDesc::Text:
      return round8(sizeof(FileSystemItemText)) + round8(sizeof(Texte));
    case T_FileSystemItemDesc::TextLine:
    case T_FileSystemItemDesc::AsciiLine:
    case T_FileSystemItemDesc::Utf16Line:
      return round8(sizeof(FileSystemItemTextLine)) + round8(sizeof(LineItem));
    case T_FileSystemItemDesc::NumericLine:
      return round8(sizeof(FileSystemItemNumericLine)) + round8(sizeof(NumLineItem));
    case T_FileSystemItemDesc::BinaryView:
    case T_FileSystemItemDesc::AlignPadding:
    case T_FileSystemItemDesc::UnusedAtEnd:
      return round8(sizeof(FileSystemItemUnusedAtEnd)) + round8(sizeof(HexFieldView));
    case T_FileSystemItemDesc::ColumnGroup:
    case T_FileSystemItemDesc::LineGroup: return round8(sizeof(FileSystemItemGroup));
    default: return round8(sizeof(FileSystemItemNumericLineWithText)) + round8(sizeof(NumLineItem));
  }
}

// Adding 15 before rounding down covers the group and its layout even when both are rounded up to
// 8 separately: sizes 1 and 1 give 17, then 16.
const u64 kScreenGroupSize = (sizeof(InFenetreGroupe) + sizeof(LineLayout) + 15) & ~u64(7);
const u64 kTextObjectSize = (sizeof(MemPoolTexte) + 7) & ~u64(7);

}  // namespace

// The results are added to what bytes, lines and items already hold, so the caller must set them
// to zero first. columnContext tells whether the parent group is a column, and singleElement
// leaves the fixed repeat counts out.
void estimateDescriptorSize(u64 count, const T_FileSystemItemDesc* table, bool columnContext,
                            bool singleElement, bool countFactoryRecords, bool countLines,
                            u64* bytes, u64* lines, u64* items) {
  if (!table || count == 0) return;
  for (u64 i = 0; i < count; i++) {
    const T_FileSystemItemDesc& r = table[i];
    u64 b = 0, l = 0, it = 0;
    bool sameShape = columnShaped(r.kind) == columnContext;
    if (r.label) {
      const char* label = r.label;
      if (*label == '-' || *label == '=') {
        // The separator is a text of 40 characters and its terminator, 41 bytes, which round up to
        // 48.
        b += kTextObjectSize + 48;
        if (countLines) l++;
        label++;
      }
      u64 len = strlen(label) + 1;
      if (*label == '^') len--;
      // Room for the element number that formatElementLabel adds: a space, up to 20 digits and a
      // colon fit in it.
      if (r.repeatWord != 0) len += 26;
      b += round8(len) + kTextObjectSize;
      if (sameShape) {
        if (countLines && r.kind != T_FileSystemItemDesc::LineGroup) l++;
      } else if (r.kind == T_FileSystemItemDesc::ColumnGroup) {
        if (countLines) l++;
      } else if (r.kind != T_FileSystemItemDesc::LineGroup) {
        // A labelled item whose shape differs from its parent gets a new screen group from
        // getLineGroupForItem or getColumnGroupForItem. Group records are left out here because
        // their screen group is counted further down.
        b += kScreenGroupSize;
      }
      it++;
    }
    // What a factory builds can't be told from the record's kind, so such a record counts here on
    // request only.
    if (!r.factory || countFactoryRecords) {
      b += itemObjectSize(r.kind);
      if (r.kind == T_FileSystemItemDesc::ColumnGroup ||
          r.kind == T_FileSystemItemDesc::LineGroup) {
        bool column = r.kind == T_FileSystemItemDesc::ColumnGroup;
        if (column != columnContext) b += kScreenGroupSize;
        u64 cb = 0, cl = 0, ci = 0;
        // A column passes countLines on, so three unlabelled numeric lines in it give three lines.
        // The children of a line group share one screen line, so they are counted without lines
        // and the group adds a single one below.
        if (column)
          estimateDescriptorSize(r.nbChildren, r.children, true, false, countFactoryRecords,
                                 countLines, &cb, &cl, &ci);
        else
          estimateDescriptorSize(r.nbChildren, r.children, false, false, countFactoryRecords,
                                 false, &cb, &cl, &ci);
        b += cb;
        l += cl;
        it += ci;
      }
      if (countLines && r.kind != T_FileSystemItemDesc::ColumnGroup) l++;
    }
    // Fixed counts only: a word of 3 stands for four elements, as in repeatCount. Open counts and
    // counts read from the data are unknown here and are taken as one element.
    if (!singleElement && r.repeatWord >= 1 && r.repeatWord <= 0x7FFFFFFEu) {
      u64 m = u64(r.repeatWord) + 1;
      b *= m;
      it *= m;
      if (countLines) l *= m;
    }
    *bytes += b;
    *lines += l;
    *items += it;
  }
}

u64 itemsPerChunkForBudget(u64 budget, u64 nbElements, u32 displayedMaxItems) {
  u64 limit = nbElements < displayedMaxItems ? nbElements : displayedMaxItems;
  u64 n;
  if (limit <= budget) {
    n = limit;
  } else if (budget > 511) {
    u32 bits = 0;
    // Counts the bits of the budget, which gives the first power of two above it: 600 needs 10
    // bits, so n becomes 1024.
    for (u64 v = budget; v; v >>= 1) bits++;
    n = bits >= 32 ? 0xFFFFFFFFull : (u64(1) << bits);
  } else {
    n = limit;
  }
  if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  // Even with no elements or no budget, a chunk holds one element.
  if (n < 1) n = 1;
  return n;
}

// The estimate counts the objects of the window's pool; what they hold on the heap adds
// about half as much again, so a chunk within this budget stays within 64 MiB.
const u64 kChunkMemoryBudget = 32ull << 20;

u64 computeItemsPerChunk(SizeCounter* perElement, u64 nbElements,
                         const SupportConfiguration* configuration, bool scaleLines) {
  u64 budget = availableMemory() / 4;
  if (budget > 0x7FFFFFBFull) budget = 0x7FFFFFBFull;
  // Up to here the budget is in bytes; from here on it is a number of elements, unless the element
  // size is unknown (0).
  if (perElement->bytes) budget /= perElement->bytes;
  if (budget > 0xFFFFFFFFull) budget = 0xFFFFFFFFull;
  u32 maxItems = configuration ? configuration->displayedMaxItems : 0xFFFFFFFFu;
  u64 n = itemsPerChunkForBudget(budget, nbElements, maxItems);
  // A chunk's memory stays bounded whatever the machine has: at most a power of two of
  // elements within the chunk budget (one element at least).
  if (perElement->bytes && n > kChunkMemoryBudget / perElement->bytes) {
    // Elements of 1000 bytes give 33554, so n ends at 32768. An element larger than the whole
    // budget gives 0, and n stays 1.
    u64 most = kChunkMemoryBudget / perElement->bytes;
    n = 1;
    while (n * 2 <= most) n *= 2;
  }
  // The counter passed in now describes a whole chunk instead of one element, so calling again
  // with it would scale it twice.
  perElement->bytes *= n;
  perElement->items *= n;
  if (scaleLines) perElement->lines *= n;
  return n;
}

// Turns a repeat word into a number of elements. numbered tells whether labels carry the element
// number, and untilEnd tells the caller to stop on the data rather than on the count.
u64 repeatCount(u32 w, bool haveSource, u32 sourceValue, bool* numbered, bool* untilEnd) {
  *untilEnd = false;
  if (w == 0) {
    *numbered = false;
    return 1;
  }
  *numbered = true;
  if (w == REPEAT_ONCE_NUMBERED) return 1;
  if (w < REPEAT_ONCE_NUMBERED) return u64(w) + 1;
  if (w == REPEAT_TO_END || w == REPEAT_TO_LAST_ENTRY) {
    *untilEnd = true;
    return ~u64(0);
  }
  if (!haveSource) return 1;
  // A signed 15-bit adjustment in bits 16-30.
  i64 a = i64((w >> 16) & 0x7FFF);
  // Bit 14 is the sign: 0x7FFF becomes -1, so a source value of 5 gives 4 elements.
  if (a & 0x4000) a -= 0x8000;
  u64 v = sourceValue;
  u64 count = v;
  if (a >= 0)
    count = v + u64(a);
  else if (u64(-a) <= v)
    count = v - u64(-a);
  return count ? count : 1;
}

// Returns a pointer into the given label, so nothing is to be freed and the result lives as long
// as the label. For a '*' label without '%' it points at the terminator.
const char* labelWithoutPrefixes(const char* label) {
  if (!label) return nullptr;
  while (*label == '-' || *label == '=' || *label == '^') label++;
  if (*label == '*') {
    const char* p = strchr(label, '%');
    label = p ? p + 1 : label + strlen(label);
  }
  return label;
}

// Returns a heap string that the caller frees, or null without a label. A leading '-' or '=' is
// taken off and reported through separator, as the caller draws it as a text of its own.
char* formatElementLabel(const char* label, bool numbered, u64 n, char* separator) {
  *separator = 0;
  if (!label) return nullptr;
  if (*label == '-' || *label == '=') {
    *separator = *label;
    label++;
  }
  if (!numbered) return checkedStrdup(label);
  u64 room = strlen(label) + 28;
  char* out = (char*)allocateMemory(room);
  if (*label == '*') {
    const char* p = label + 1;
    u64 mult = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
      mult = mult * 10 + u64(*p - '0');
      p++;
      digits = true;
    }
    if (digits && mult != 0 && *p == '%') {
      // The label from '%' on is itself the format and must take one 64-bit number. With a
      // multiplier of 512, element 3 is shown as 1536.
      formatText(out, room, p, mult * n);
      return out;
    }
    label = "";  // treated as empty
  }
  // Without a separator the text gets a '^', which the item constructor removes and takes as the
  // mark of a title: "Entry" and 4 give "^Entry 4:", or "Entry 4:" after a separator.
  const char* title = *separator ? "%s " PRINT_U64 ":" : "^%s " PRINT_U64 ":";
  if (*label == 0)
    formatText(out, room, *separator ? PRINT_U64 ":" : "^" PRINT_U64 ":", n);
  else
    formatText(out, room, title, label, n);
  return out;
}
