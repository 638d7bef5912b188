// Names as the console draws them and as the user types them. In its wide mode (a UTF-8
// terminal) the console draws every byte as the character of that code and a typed
// character reaches a field as that byte: an escaped name is drawn with its characters up
// to 0xFF as those bytes, and a typed or shown text becomes the escaped name it stands for
// (a name of bytes, as the host and ext2 keep them, in UTF-8). On any other console both
// are the text as it stands.
#ifndef QV_UI_SHOWN_NAMES_H
#define QV_UI_SHOWN_NAMES_H

#include "foundation/types.h"

// New heap texts; null gives null. unicodeNames: the name is one of 16-bit units (the
// driver's or the host's hasUnicodeNames).
char* shownName(const char* escaped, bool unicodeNames);
char* typedName(const char* text, bool unicodeNames);

#endif
