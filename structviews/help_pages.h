// Help pages of the structure views that other windows link to: each names its segments and
// their count, so that a page built elsewhere can point at it.
#ifndef QV_STRUCTVIEWS_HELP_PAGES_H
#define QV_STRUCTVIEWS_HELP_PAGES_H

#include "foundation/types.h"
#include "ui/scrolltexte.h"

struct T_HelpPageRef {
  u64 count;
  HyperSegment* page;
};

#define QV_HELP_PAGE_REF(array) {sizeof(array) / sizeof((array)[0]), array}

extern T_HelpPageRef mbrHelpPage;
extern T_HelpPageRef gptHeaderHelpPage;
extern T_HelpPageRef gptEntriesHelpPage;
extern T_HelpPageRef fat1216BootHelpPage;
extern T_HelpPageRef fat32BootHelpPage;
extern T_HelpPageRef fatTableHelpPage;
extern T_HelpPageRef ntfsBootHelpPage;
extern T_HelpPageRef ntfsMftHelpPage;
extern T_HelpPageRef ntfsAttributeContentHelpPage;
extern T_HelpPageRef ext2SuperblockHelpPage;
extern T_HelpPageRef ext2Descriptors32HelpPage;
extern T_HelpPageRef ext2Descriptors64HelpPage;
// The common page of the configuration help, filled in by the text-mode user interface.
extern T_HelpPageRef supportTestConfigurationHelp;

#endif
