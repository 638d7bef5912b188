// Pages of a support display's help that other helps link to.
#include "app/display_help.h"

#include "ui/scrolltexte.h"

// Static help pages built from segments that hold a text, a link label, the number of segments in
// the linked page and the page itself; nullptr, 0, nullptr means the segment has no link. The Goto
// page links to the refresh page, which is defined after it, so this relies on the extern
// declarations in the header.
HyperSegment displayHelpSupport[1] = {
    {"Support menu\n"
     "\n"
     "The \"Support\" menu lists every support that can be displayed: hard disks,\n"
     "floppy drives, partitions, the devices of the device list and disk-image\n"
     "files. Choosing one displays it; it is opened read only or read/write as the\n"
     "configuration says, and detection finds what it holds.\n"
     "Choosing a support again takes every configuration change into account,\n"
     "the read-only state included.",
     nullptr, 0, nullptr},
};

// The link label follows its segment's text, so the closing full stop needs a segment of its own.
// The 1 must stay equal to the array size of displayHelpRefresh.
HyperSegment displayHelpGoto[2] = {
    {"Goto menu\n"
     "\n"
     "\"Back\" and \"Forward\" move through the views already shown, \"History\" lists\n"
     "them (its entries are not updated when sectors are written), \"Sector\" shows\n"
     "any sector of the support and \"Refresh driver\" reads the filesystem again; see\n"
     "the ",
     "refreshing help", 1, displayHelpRefresh},
    {".", nullptr, 0, nullptr},
};

HyperSegment displayHelpRefresh[1] = {
    {"Refreshing driver\n"
     "\n"
     "The driver of a filesystem keeps some of its sectors in memory (boot sector,\n"
     "allocation tables, superblock, group descriptors, MFT records). After sectors\n"
     "were written, or when the configuration changed, \"Refresh driver\" in the\n"
     "\"Goto\" menu builds it again from what the support now holds. The explorer in\n"
     "read/write mode is the one case where this happens by itself. The partition\n"
     "tables are never read again: choose the support again for that.",
     nullptr, 0, nullptr},
};
