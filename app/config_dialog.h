// The "Configuration" dialog of a support display: four pages ("Common", "FAT", "NTFS",
// "Ext2") with one row per field of a support configuration.
//
//   display->edited.editDialog(false, supportShown ? &display->current : nullptr);  // Configure
//   display->current.editDialog(true, nullptr);                    // Current configuration
//
// SupportConfiguration::editDialog (declared with the record in app/support_config.h):
// readOnly shows every value as text with Ok only, and Ok closes. Otherwise the dialog has Ok
// and Cancel, and with a source a "Current configuration" button (Ctrl+U) that fills every
// control from the source. Ok checks the values (each failure shows its message and the
// dialog stays open); when they pass, the record is replaced by the full defaults with the
// fields the chosen detection mode uses taken from the dialog, after an information window
// when a source is given (a support is displayed) telling how the change takes effect.
// Cancel and Esc leave the record as it was. F1 shows the configuration help. The dialog
// runs on the global text-mode user-interface object and does nothing without one.
#ifndef QV_APP_CONFIG_DIALOG_H
#define QV_APP_CONFIG_DIALOG_H

#include "support/support_config.h"

struct HyperSegment;

// The main page of the configuration help (8 segments) and its four sub-pages.
extern HyperSegment configurationHelp[8];
extern HyperSegment configurationHelpCommon[1];
extern HyperSegment configurationHelpFat[2];
extern HyperSegment configurationHelpNtfs[2];
extern HyperSegment configurationHelpExt2[1];

#endif
