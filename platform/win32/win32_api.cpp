// Outside Windows the Win32 table starts empty: the unit tests fill in the entries their
// cases need with canned answers. The Windows build defines the real table.
#include "platform/win32/win32_api.h"

#ifndef _WIN32
T_Win32Api win32Api = {};
#endif
