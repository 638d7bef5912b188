// The support chooser: walks the support tree in list windows, from the root or from a given
// support, down to a support of an allowed kind, and optionally mounts a filesystem driver
// on what was chosen. The windows are the user-interface object's list choices; the
// chooser holds each support it shows only while its window is up.
#ifndef QV_SUPPORT_SUPPORT_CHOICE_H
#define QV_SUPPORT_SUPPORT_CHOICE_H

#include "foundation/types.h"

class Driver;
class Support_Bloc;

// Bits of the kind masks: one per support kind (SUPPORT_KIND_*).
inline u32 supportKindBit(u32 kind) { return kind < 32 ? (u32)1 << kind : 0; }

// Lets the user choose a support whose kind is in `kindMask`, starting at `start` (null: the
// root of the support tree). The supports that lead to the allowed kinds (disks and disk
// images for partitions, the device list for devices, the image-file list for image files)
// are walked through; Back returns to the level above. With `wantedKind` the walk stops at
// the first support of that kind (its bit is allowed too); without it, at a support that
// has no allowed children. When the options (`selectedByOptions`, may be null) select a
// support, no window is shown at that level and the flag stays set.
//
// The result is acquired with mode 0 for the caller, or null: when the user cancelled
// (`*cancelled` set, no error text), when the support reached is of a kind not allowed, or
// when a display holds it, or a support it lies on or that lies on it, for writing. The
// error text (may be null) then receives a new heap text, which the caller frees.
Support_Bloc* chooseSupport(Support_Bloc* start, u32 kindMask, const char* title, u8* cancelled,
                            u8* selectedByOptions, const char* help, char** errorText,
                            u32* wantedKind);

// chooseSupport, then a driver on the chosen support (DriverManager::getDriver with
// `driverFlag` asking for every feature). The result holds its own use of the support and
// is acquired for the caller; null when nothing could be had, after an error window unless
// the user cancelled.
Driver* chooseSupportDriver(Support_Bloc* start, u32 kindMask, u8 driverFlag, const char* title,
                            u8* cancelled, u8* selectedByOptions, const char* help);

#endif
