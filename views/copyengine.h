// The copy and remove engines: files and whole trees copied between an on-disk driver and
// the path layer (host folders and program mounts) in both directions, and entries removed
// from an on-disk driver, directories with their tree. The engines never draw: progress,
// errors, questions and the cancel poll go through the global user-interface object, whose
// progress window the text interface shows. One run at a time.
#ifndef QV_VIEWS_COPYENGINE_H
#define QV_VIEWS_COPYENGINE_H

#include "foundation/stringarray.h"
#include "foundation/types.h"

class Driver;
class IO_Dir;
class IO_Driver;

// Option word of a copy.
enum : u32 {
  COPY_RECURSIVE = 0x1,
  COPY_OVERWRITE_ALL = 0x2,
  COPY_SKIP_EXISTING = 0x4,
  COPY_SKIP_PROTECTED = 0x8,
  COPY_LONG_NAME_ACCEPTED = 0x10,
  COPY_UNICODE_ACCEPTED = 0x20,
  COPY_FAIL_ON_LONG_NAME_WARNING = 0x40,
  COPY_FAIL_ON_UNICODE_WARNING = 0x80,
  COPY_APPEND = 0x400
};

// Option word of a removal.
enum : u32 {
  REMOVE_RECURSIVE = 0x1,
  REMOVE_ALL = 0x2,
  REMOVE_KEEP_PROTECTED = 0x4
};

// One host file (a path of the path layer) into the driver: destination is an existing
// directory of the driver (the file keeps its name) or the target file's path.
bool copyOneFile(const char* sourcePath, IO_Driver* driver, const char* destinationPath,
                 u32 options);
// One entry of a directory of the driver (open, or null to open it by path) to a
// destination of the path layer: an existing directory, or the target's path.
bool copyNamedEntry(Driver* driver, const char* sourceDirectoryPath, IO_Dir* sourceDirectory,
                    const char* name, const char* destinationPath, u32 options);
// The same entry point under the name the user-interface callbacks use.
bool copySelection(Driver* driver, const char* sourceDirectoryPath, IO_Dir* sourceDirectory,
                   const char* name, const char* destinationPath, u32 options);
// Several entries (directories with their tree when recursive) into a destination
// directory of the path layer.
bool copySelectionWithOptions(Driver* driver, const char* sourceDirectoryPath,
                              IO_Dir* sourceDirectory, const StringArray& selection,
                              const char* destinationPath, u32 options);

// Removes the selected entries of a directory of the driver (open, or null to open it by
// path). True when every confirmed entry went and the removal was not cancelled.
bool removeFiles(Driver* driver, const char* directoryPath, IO_Dir* directory,
                 const StringArray& selection, u32 options);

#endif
