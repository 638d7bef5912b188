/*
 * Defines the file chooser's callback table, with both entries initially null.
 */
#include "ui/dialog_host.h"

T_FileChooserCallbacks fileChooserCallbacks = {nullptr, nullptr};
