// Texts of the support base class. Each support class answers the text indexes it knows and
// passes the others to its base:
//   0 short name           1 line in the support chooser   2 kind word in list lines
//   3 line in an element list (from 4, the size and 15)    4 first columns of such a line
//   5, 6 number text       7 chooser title   8 list title   9 element-list column header
//   10, 11 destination chooser titles   12 support-list column header
//   14 text for an options file   15 volume name   16 help of the chooser
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "support/support_bloc.h"

namespace {

// The help of the chooser: the paragraph on host devices and the last line name the
// platform's own; the rest is the same everywhere.
#define QV_HELP_DISKS                                                            \
  "This window requests you support where is element to save:\n\n"               \
  "* Disk number <n> (<size>, <access type>): hard disk of the given size.\n"     \
  "Access type is only informative (standard access type is limited to\n"         \
  "8 Gb, extended one is not).\n\n"                                               \
  "* Floppy drive number <n> (<format>): floppy drive of the given format\n"      \
  "(5\"1/4 or 3\"1/2).\n\n"
#define QV_HELP_RAW_FILE                                                         \
  "* Raw file: it is any file considered as a byte-to-byte image of a support.\n" \
  "This kind of file can be obtained through some utilities as dd or rawwrite.\n" \
  "Program considers two kinds of raw files: those that are of a partitioned\n"   \
  "support, considered as a disk raw file, and those of a stand-alone support\n"  \
  "(partition, floppy, device), considered as a drive raw file. Distinction is\n" \
  "done through content of first sector. As a raw file does not give any\n"       \
  "physical definition, this one is deduced from file content or a default one\n" \
  "is used. A raw file shall have a size multiple of 512 bytes or of sector's\n"  \
  "size if this one could be obtained from file content.\n\n"

#ifdef _WIN32
const char kEmptyColumns[] = "    |                        |     |   ";
const char kSupportHeader[] = "Dis | Support                | Num | D. | Id. | Size(MB)   | Name";
const char kHelp[] =
    QV_HELP_DISKS
    "* Windows devices: Windows drives that are not on hard disk as RAM drives.\n"
    "Windows drives on hard disk are also available through this option, but it\n"
    "is better to use disk option.\n\n"
    QV_HELP_RAW_FILE
    "If \"Windows devices\" and \"Raw file\" are the only options that appear,\n"
    "it is perhaps because you do not have administrative rights.";
#else
const char kEmptyColumns[] = "    |                        |         ";
const char kSupportHeader[] = "Dis | Support                | Device   | Id. | Size(MB)   | Name";
const char kHelp[] =
    QV_HELP_DISKS
    "* Linux devices: block devices defined into /etc/fstab file. In case some\n"
    "partitions are set into this file, they can be saved either through this\n"
    "option or through disk option.\n\n"
    QV_HELP_RAW_FILE
    "If \"Linux devices\" and \"Raw file\" are the only options that appear,\n"
    "it is perhaps because you do not have root access.";
#endif
#undef QV_HELP_DISKS
#undef QV_HELP_RAW_FILE

// Bytes of a support; a damaged count saturates rather than wrapping to a small size.
u64 sizeInBytes(u16 sectorSize, u64 sectorCount) {
  if (sectorSize != 0 && sectorCount > ~(u64)0 / sectorSize) return ~(u64)0;
  return (u64)sectorSize * sectorCount;
}

char* elementLine(const Support_Bloc* support) {
  char* columns = support->getText(4);
  char* size = formatSizeKbMb(sizeInBytes(support->getSectorSize(), support->getSectorCount()),
                              true, false);
  char* name = support->getText(15);
  const char* format = "%-39.39s |  %c  | %10.10s | %-.14s";
  const char* first = columns != nullptr ? columns : kEmptyColumns;
  const char* last = name != nullptr ? name : "";
  i64 length = formatText(nullptr, 0, format, first, ' ', size, last);
  char* line = static_cast<char*>(allocateMemory((u64)length + 1));
  formatText(line, (u64)length + 1, format, first, ' ', size, last);
  free(columns);
  free(size);
  free(name);
  return line;
}

}  // namespace

char* Support_Bloc::getText(u32 index) const {
  switch (index) {
    case 0:
      return checkedStrdup("Supports");
    case 3:
      return elementLine(this);
    case 7:
      return checkedStrdup("Support choice");
    case 8:
      return checkedStrdup("Supports list:");
    case 10:
      return checkedStrdup("Destination element choice");
    case 11:
      return checkedStrdup("Element that can agree are following:");
    case 12:
      return checkedStrdup(kSupportHeader);
    case 16:
      return checkedStrdup(kHelp);
    default:
      return nullptr;
  }
}

char* Support_Bloc::getTextOrEmpty(u32 index) const {
  char* text = getText(index);
  return text != nullptr ? text : checkedStrdup("");
}
