// The texts of the error families every layer shares: no error, the code without a text,
// the C library's errno values (named by their constants: the numbers differ between the
// builds) and the file layer.
#include <errno.h>
#include <stddef.h>

#include "support/io_driver.h"

namespace {

// Turns an error code into a fixed English text, or null when no family knows the code. Two
// special codes are tested first, then a table of pairs is scanned, and last a contiguous range of
// codes becomes an index into a plain array. The texts are string literals, so a caller may keep
// the pointer and must not free it.
struct T_ErrorText {
  u32 code;
  const char* text;
};

// Each row carries its own code because errno values need not be contiguous, so rows can stand in
// any order.
const T_ErrorText errnoTexts[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {ESRCH, "no such process"},
    {EINTR, "interrupted system call"},
    {EIO, "input or output error"},
    {ENXIO, "no such device or address"},
    {E2BIG, "argument list too long"},
    {ENOEXEC, "unable to execute file"},
    {EBADF, "bad file descriptor"},
    {ECHILD, "no child processes"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "not enough memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {EBUSY, "resource busy"},
    {EEXIST, "file exists"},
    {EXDEV, "improper link"},
    {ENODEV, "no such device"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in system"},
    {EMFILE, "too many open files"},
    {ENOTTY, "inappropriate I/O control operation"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on drive"},
    {ESPIPE, "invalid seek"},
    {EROFS, "read-only filesystem"},
    {EMLINK, "too many links"},
    {EPIPE, "broken pipe"},
    {EDOM, "input to function out of range"},
    {ERANGE, "output of function out of range"},
    {EDEADLK, "resource deadlock avoided"},
    {ENAMETOOLONG, "file name too long"},
    {ENOLCK, "no locks available"},
    {ENOSYS, "function not implemented"},
    {ENOTEMPTY, "directory not empty"},
};

// Rows are found by position alone, so they must follow the codes without a gap: the row noted as
// 0x10007 has to stay at index 7.
const char* const fileLayerTexts[] = {
    "invalid opened file mode",                // 0x10000
    "try to seek after end of file",           // 0x10001
    "try to read after end of file",           // 0x10002
    "try to write after end of file",          // 0x10003
    "try to modify file after end of file",    // 0x10004
    "not same type of file",                   // 0x10005
    "type of file not supported by driver",    // 0x10006
    "chosen stream does not exist",            // 0x10007
    "invalid name",                            // 0x10008
    "unable to generate a short name",         // 0x10009
    "name with Unicode characters",            // 0x1000A
    "invalid name length",                     // 0x1000B
    "file is already opened",                  // 0x1000C
};

}  // namespace

const char* ioErrorText(u32 code) {
  if (code == IO_ERROR_NONE) return "no error";
  if (code == IO_ERROR_UNKNOWN) return "unknown error code";
  for (size_t i = 0; i < sizeof(errnoTexts) / sizeof(errnoTexts[0]); i++)
    if (errnoTexts[i].code == code) return errnoTexts[i].text;
  // This range test keeps the index inside the array; a new last code needs a new row and a new
  // upper bound here.
  if (code >= IO_ERROR_OPEN_MODE && code <= IO_ERROR_ALREADY_OPENED)
    return fileLayerTexts[code - IO_ERROR_OPEN_MODE];
  // Null leaves the wording to the caller; formatMessageWithText(), for one, puts "unknown error
  // code" in its place.
  return nullptr;
}
