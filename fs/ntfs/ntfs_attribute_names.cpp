/*
 * Turns an attribute type code into fixed English text with one switch on the exact 32-bit value;
 * a code without a case, such as 0x11, gives "unknown". The result is a string literal, never
 * null, and must not be freed.
 */
#include "fs/ntfs/ntfs_attribute.h"

const char* ntfsAttributeTypeName(u32 type) {
  switch (type) {
    case 0x10: return "standard information";
    case 0x20: return "attributes list";
    case 0x30: return "file name";
    case 0x40: return "object identifier";
    case 0x50: return "security descriptor";
    case 0x60: return "volume name";
    case 0x70: return "volume information";
    case 0x80: return "data";
    case 0x90: return "root index";
    case 0xA0: return "index allocation";
    case 0xB0: return "bitmap";
    case 0xC0: return "reparse point";
    case 0xD0: return "extended attributes information";
    case 0xE0: return "extended attributes";
    case 0xF0: return "property set";
    case 0x100: return "logged utility stream";
    case 0xFFFFFFFF: return "end of attributes";
    default: return "unknown";
  }
}
