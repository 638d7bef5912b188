// 8.3 names: which characters and names are valid short names, which are valid long
// names, which names DOS reserves for its devices, and a free 8.3 alias for a long name in
// a given directory. Everything works on 8-bit characters; characters above 255 are met in
// their escaped form.
#ifndef QV_SUPPORT_SHORTNAMES_H
#define QV_SUPPORT_SHORTNAMES_H

class IO_Dir;

bool isValidShortNameChar(char c, bool allowLowerCase);
bool isValidLongNameChar(char c);
// CON, PRN, AUX, CLOCK$, NUL, COM1-9, LPT1-9 (any case), alone or before a dot.
bool isReservedDeviceName(const char* name);
bool isValidShortName(const char* name, bool allowLowerCase);
// A NUL-terminated 8.3 name not yet used in the directory, in a buffer of 13 bytes; on
// failure the directory's driver holds the error.
bool generateShortName(const char* longName, char* shortName, IO_Dir* directory);

#endif
