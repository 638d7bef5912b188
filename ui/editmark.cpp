// The count of edit-mark changes (see editmark.h).
#include "ui/editmark.h"

u64 editMarkChanges = 0;
