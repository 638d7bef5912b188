// Pages of a support display's help that other helps link to: the Support menu, the Goto
// menu and refreshing the driver.
#ifndef QV_APP_DISPLAY_HELP_H
#define QV_APP_DISPLAY_HELP_H

struct HyperSegment;

extern HyperSegment displayHelpSupport[1];
extern HyperSegment displayHelpGoto[2];
extern HyperSegment displayHelpRefresh[1];

#endif
