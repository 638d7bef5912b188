// The close warning box on the Win32 table.
#include "platform/win32/close_warning.h"

#include "platform/win32/win32_api.h"

namespace win32 {

// Shows a modal warning box whose default text tells the user how to end the program without
// losing unflushed data.
const char* const closeWarning =
    "It is better that you close the program with using the standard way to end it.\n"
    "This will ensure data are correctly flushed on disk. Exiting program another\n"
    "way can lead to incoherence on disk.\n\n"
    "To cleanly exit program, wait for the Windows message requesting if Windows\n"
    "shall terminate program now, answer 'Cancel', then click 'Ok' for this window,\n"
    "then hit 'Esc' key or click on 'Cancel' button if available. Depending on\n"
    "amount of data to flush, this can need some time.\n\n"
    "In case program is really blocked, its state has been copied into clipboard\n"
    "such as you can retrieve it to report the problem (open NotePad and press\n"
    "Ctrl+V to get this report) and you can terminate program now (then run chkdsk\n"
    "on mounted partitions to check them).";

void showCloseWarning(const char* text) {
  // The style 0x12030 is 0x10000 (bring to the foreground) + 0x2000 (task modal) + 0x30 (warning
  // icon); the low digit 0 leaves a lone OK button, so the result needs no check.
  win32Api.MessageBoxA(nullptr, text ? text : closeWarning, "!!!!! Warning !!!!!", 0x12030);
}

}  // namespace win32
