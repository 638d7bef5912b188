// The warning shown when the system asks the program to close while supports are in use.
#ifndef QV_PLATFORM_WIN32_CLOSE_WARNING_H
#define QV_PLATFORM_WIN32_CLOSE_WARNING_H

namespace win32 {

extern const char* const closeWarning;
// The box without owner window: OK button, warning icon, system modal, in the foreground.
// text null gives the close warning itself.
void showCloseWarning(const char* text);

}  // namespace win32

#endif
