/*
 * Translates the driver's numeric NTFS error codes into short English texts. The texts sit in one
 * table in code order, and the lookup subtracts the first code from the given one to get the row.
 * The order of the rows therefore carries meaning, and it has to stay in step with the constants
 * of the errors header.
 */
#include "fs/ntfs/ntfs_errors.h"

namespace {

// A row's position decides its code, and the hexadecimal remarks play no part in the lookup. Code
// 0x4000A, for example, is 10 past the first and picks the eleventh row. A row inserted or removed
// in the middle would shift the text of each later code, so a code without a text keeps its place
// as a null pointer, as 0x40004 does.
const char* const ntfsTexts[] = {
    "invalid boot sector",                                // 0x40000
    "invalid MFT size",                                   // 0x40001
    "invalid $MFT or $MFTMirr cluster number",            // 0x40002
    "incorrect name for volume information file",         // 0x40003
    nullptr,                                              // 0x40004
    "not supported NTFS version",                         // 0x40005
    "invalid size for volume information data attribute", // 0x40006
    "attribute not found",                                // 0x40007
    "crypted attribute",                                  // 0x40008
    "crypted or compressed attribute",                    // 0x40009
    "MFT $MFT without data or with resident data",        // 0x4000A
    "first MFT $MFT data run at wrong position or too small",  // 0x4000B
    "sparse data run in MFT $MFT",                        // 0x4000C
    "invalid protection sequence",                        // 0x4000D
    "try to read on a not initialized NTFS driver",       // 0x4000E
    "try to write on a not initialized NTFS driver",      // 0x4000F
    "incoherent file size between directory and file",    // 0x40010
    "invalid MFT header",                                 // 0x40011
    "invalid size when writing MFT",                      // 0x40012
    "name attribute not found into file",                 // 0x40013
    "incoherent directory and file definition on file presence",  // 0x40014
    "invalid index record header",                        // 0x40015
    "invalid index record size",                          // 0x40016
    "invalid index record bitmap size",                   // 0x40017
    "invalid index entry size",                           // 0x40018
    "invalid size filling index record",                  // 0x40019
    "invalid index list size",                            // 0x4001A
    "invalid definition index attribute size",            // 0x4001B
    "invalid root index attribute size",                  // 0x4001C
    "invalid size writing directory",                     // 0x4001D
    "empty data run",                                     // 0x4001E
    "invalid data run size",                              // 0x4001F
    "invalid number of clusters into data run",           // 0x40020
    "invalid attribute size",                             // 0x40021
    "invalid attribute definition",                       // 0x40022
    "too big attribute data",                             // 0x40023
    "searching attribute with wrong type",                // 0x40024
    "not resident attribute with not enough data run",    // 0x40025
    "data size and initialized data size are different",  // 0x40026
    "MFT $MFT with wrong name",                           // 0x40027
    "MFT $MFTMirr with wrong name",                       // 0x40028
    "MFT $Bitmap with wrong name",                        // 0x40029
    "resident or empty MFT $Bitmap",                      // 0x4002A
    "MFT $Bitmap with sparse data",                       // 0x4002B
    "wrong MFT $Bitmap size",                             // 0x4002C
    "wrong attributes list attribute",                    // 0x4002D
    "data attribute size is not correct",                 // 0x4002E
    "trying to open a file with wrong inode number",      // 0x4002F
    "MFT $BadClus with wrong name",                       // 0x40030
    "MFT $BadClus with wrong content",                    // 0x40031
    "wrong compressed data size",                         // 0x40032
    "wrong inflated data size",                           // 0x40033
    "wrong compressed data content",                      // 0x40034
    "unsupported or invalid compression unit size",       // 0x40035
    "too big attribute data when uncompressing it",       // 0x40036
    "invalid MFT content",                                // 0x40037
};

}  // namespace

// Returns a pointer into the constant table, which the caller must not free. Null means either a
// code outside the NTFS range or a code inside it that has no text, so a caller has to handle null
// in both cases.
const char* ntfsErrorText(u32 code) {
  // Both limits are tested before the subtraction: the code is unsigned, so one below the first
  // would wrap round to a huge index. The upper limit is a constant, not the table's length, so a
  // text added at the end is reachable only once that constant moves too.
  if (code < NTFS_ERROR_BOOT_SECTOR || code > NTFS_ERROR_MFT_CONTENT) return nullptr;
  return ntfsTexts[code - NTFS_ERROR_BOOT_SECTOR];
}
