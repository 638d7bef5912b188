/*
 * Names an MBR type byte and sorts it into families. The name comes from a table of type ranges,
 * returned as new heap text, while the family tests compare the byte with short fixed lists that
 * do not consult that table. A type added in one place must therefore be added by hand in the
 * others. A separate test tells whether a growing sector count passes a fixed threshold. Nothing
 * here keeps state between calls.
 */
#include "support/partition_types.h"

#include <string.h>

#include "foundation/memory.h"
#include "foundation/print.h"

namespace {

// Both ends of the range are included; a single type has first equal to last.
struct T_TypeName {
  u8 first;
  u8 last;
  const char* name;  // "%x" takes the type in lower-case hexadecimal
};

// The first matching row wins, so ranges must not overlap. A name holding "%x" is used as the
// format itself and may carry no other conversion. Names must print in at most 20 characters, the
// length the header promises.
const T_TypeName typeNames[] = {
    {0x00, 0x00, "empty"},
    {0x01, 0x01, "DOS FAT-12"},
    {0x02, 0x03, "XENIX (%x)"},
    {0x04, 0x04, "DOS FAT-16 < 32MB"},
    {0x05, 0x05, "DOS extended part."},
    {0x06, 0x06, "DOS FAT-16 >= 32MB"},
    {0x07, 0x07, "NTFS,OS/2"},
    {0x08, 0x08, "OS/2,AIX"},
    {0x09, 0x09, "AIX,coherent"},
    {0x0A, 0x0A, "OS/2,OPUS,coherent"},
    {0x0B, 0x0C, "Win95 FAT-32 (%x)"},
    {0x0E, 0x0E, "Win95 VFAT-16"},
    {0x0F, 0x0F, "Win95 extended part."},
    {0x10, 0x10, "OPUS"},
    {0x11, 0x11, "DOS FAT-12 hidden"},
    {0x14, 0x14, "FAT-16 < 32MB hidden"},
    {0x16, 0x16, "DOS FAT-16 hidden"},
    {0x17, 0x17, "NTFS,OS/2 hidden"},
    {0x1B, 0x1C, "W95 FAT32 hidden(%x)"},
    {0x1E, 0x1E, "Win95 VFAT-16 hidden"},
    {0x24, 0x24, "NEC"},
    {0x27, 0x27, "NTFS MS Recovery"},
    {0x3C, 0x3C, "PQ-Magic"},
    {0x40, 0x40, "Venix 80286"},
    {0x42, 0x42, "Dynamic disk,SFS"},
    {0x44, 0x44, "GoBack"},
    {0x4D, 0x4F, "QNX 4.x (%x)"},
    {0x51, 0x51, "Novell (%x)"},
    {0x52, 0x52, "CP/M,Microport"},
    {0x63, 0x63, "Unix"},
    {0x64, 0x65, "Novell (%x)"},
    {0x67, 0x69, "Novell (%x)"},
    {0x75, 0x75, "PC/IX"},
    {0x80, 0x80, "Minix"},
    {0x81, 0x81, "Minix,Linux"},
    {0x82, 0x82, "Linux swap"},
    {0x83, 0x83, "Linux ext2fs"},
    {0x84, 0x84, "OS/2"},
    {0x85, 0x85, "Linux extended part."},
    {0x86, 0x86, "NT"},
    {0x87, 0x87, "HPFS,NTFS"},
    {0x8E, 0x8E, "Linux LVM"},
    {0x93, 0x94, "Amoeba (%x)"},
    {0xA5, 0xA5, "FreeBSD, BSD/386"},
    {0xA6, 0xA6, "OpenBSD"},
    {0xA7, 0xA7, "NeXTSTEP"},
    {0xA9, 0xA9, "NetBSD"},
    {0xB7, 0xB8, "BSDI (%x)"},
    {0xC1, 0xC1, "DR-DOS FAT-12"},
    {0xC4, 0xC4, "DR-DOS FAT-16"},
    {0xC6, 0xC6, "DR-DOS,NT"},
    {0xC7, 0xC7, "NTFS,Syrinx"},
    {0xD8, 0xD8, "CP/M"},
    {0xDB, 0xDB, "CP/M,Concurrent DOS"},
    {0xE1, 0xE1, "DOS access"},
    {0xE3, 0xE3, "DOS read-only"},
    {0xEB, 0xEB, "BeOS"},
    {0xEE, 0xEE, "GUID part. table"},
    {0xEF, 0xEF, "EFI file system"},
    {0xF2, 0xF2, "DOS secondary"},
    {0xFD, 0xFD, "Linux raid"},
    {0xFE, 0xFE, "LANstep,IBM PS/2"},
    {0xFF, 0xFF, "Xenix,BBT"},
};

bool inList(u8 type, const u8* list, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (list[i] == type) return true;
  return false;
}

}  // namespace

char* partitionTypeName(u8 type) {
  char text[24];
  text[0] = 0;
  for (size_t i = 0; i < sizeof typeNames / sizeof typeNames[0]; i++) {
    // For example 0x0C passes this test at the row 0x0B to 0x0C and gives "Win95 FAT-32 (c)".
    if (type < typeNames[i].first || type > typeNames[i].last) continue;
    // Only the names that carry "%x" take an argument; the others are printed as they are.
    if (strstr(typeNames[i].name, "%x"))
      formatText(text, sizeof text, typeNames[i].name, (unsigned)type);
    else
      formatText(text, sizeof text, "%s", typeNames[i].name);
    return checkedStrdup(text);
  }
  // Types outside the table are shown in decimal, padded to three places: 0x13 gives "Unknown (
  // 19)".
  formatText(text, sizeof text, "%s (%3d)", "Unknown", (int)type);
  return checkedStrdup(text);
}

bool isFatPartitionType(u8 type) {
  static const u8 types[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x11, 0x14,
                             0x16, 0x1B, 0x1C, 0x1E, 0xC1, 0xC4, 0xC6};
  return inList(type, types, sizeof types);
}

// The FAT list without the hidden variants 0x11, 0x14, 0x16, 0x1B, 0x1C and 0x1E.
bool isVisibleFatPartitionType(u8 type) {
  static const u8 types[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0xC1, 0xC4, 0xC6};
  return inList(type, types, sizeof types);
}

bool isNtfsPartitionType(u8 type) { return type == 0x07 || type == 0x17 || type == 0x27; }

bool isLinuxPartitionType(u8 type) { return type == 0x83; }

bool isExtendedPartitionType(u8 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Leaves out 0x85, the Linux extended type that isExtendedPartitionType accepts.
bool isDosExtendedPartitionType(u8 type) { return type == 0x05 || type == 0x0F; }

bool crossesSizeLimit(u64 oldCount, u64 newCount) {
  static const u64 limits[] = {0xFC0000ull, 0x3F00000ull, 0x10000000ull};
  // The old count must lie strictly below the limit and the new one on or above it. Growing from
  // 0xFBFFFF to 0xFC0000 crosses; growing from 0xFC0000 to 0xFC0001 does not, and shrinking never
  // does.
  for (size_t i = 0; i < 3; i++)
    if (oldCount < limits[i] && limits[i] <= newCount) return true;
  return false;
}
