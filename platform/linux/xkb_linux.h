// Live modifier state from the X server, through libX11 loaded at run time.
#ifndef QV_PLATFORM_LINUX_XKB_LINUX_H
#define QV_PLATFORM_LINUX_XKB_LINUX_H

#include "foundation/types.h"

// Loads the library and opens the default display when DISPLAY is set; false without one.
bool xkbOpen();
void xkbClose();
// The core keyboard's modifiers in MOD_* bits; false without a display or on failure.
bool xkbModifiers(u32* modifiers);

#endif
