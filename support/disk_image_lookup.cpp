/*
 * Looks an image path up under both image kinds, since the path alone does not tell which one it
 * was opened as.
 */
#include "support/disk_image_lookup.h"

#include <stdlib.h>

#include "support/support_bloc.h"
#include "support/support_registry.h"

Support_Bloc* findImage(const char* absolute) {
  T_SupportIdentity id = identityOfPath(SUPPORT_KIND_DISK_RAW_FILE, absolute);
  Support_Bloc* found = SupportBlocManager::findSupport(id);
  if (found) return found;
  id.kind = SUPPORT_KIND_DRIVE_RAW_FILE;
  return SupportBlocManager::findSupport(id);
}

// Either kind being locked for writing is enough.
bool imageHeldForWriting(const char* absolute) {
  T_SupportIdentity id = identityOfPath(SUPPORT_KIND_DISK_RAW_FILE, absolute);
  if (SupportBlocManager::isLocked(id, SUPPORT_ACCESS_WRITE)) return true;
  id.kind = SUPPORT_KIND_DRIVE_RAW_FILE;
  return SupportBlocManager::isLocked(id, SUPPORT_ACCESS_WRITE);
}

// The text must be heap memory, and the function calling this gives up ownership in both cases.
void handOverError(char** errorText, char* text) {
  if (errorText)
    *errorText = text;
  else
    free(text);
}
