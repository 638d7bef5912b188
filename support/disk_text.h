// Heap texts of the disk and partition supports.
#ifndef QV_SUPPORT_DISK_TEXT_H
#define QV_SUPPORT_DISK_TEXT_H

// A new heap text made by the program's print engine; the caller frees it.
char* diskText(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
