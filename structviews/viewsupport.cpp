// Shared pieces of the structure builders.
#include "structviews/viewsupport.h"

#include "support/support_config.h"
#include "views/display_host.h"
#include "support/support_bloc.h"
#include "ui/ligne.h"

namespace viewsupport {

FileSystemWindow* plainWindow(const char* title, u8* data, u64 size, DisplayHost* display,
                              u8 updateLinkedValues, u64 nbRecords, T_FileSystemItemDesc* table,
                              u64 nbHelp, T_FileSystemHelpEntry* help) {
  // The counters start at zero because estimateDescriptorSize adds to them; the whole table is
  // measured in one call.
  SizeCounter c = {0, 0, 0};
  estimateDescriptorSize(nbRecords, table, true, false, true, true, &c.bytes, &c.lines, &c.items);
  c.bytes += 4096;
  return new FileSystemWindow(title, size, data, nbRecords, table, 0, display,
                              updateLinkedValues != 0, 0, nullptr, nbHelp, help, nullptr, 0, 0,
                              &c);
}

FileSystemWindow* pagedWindow(const char* title, u8* data, u64 size, DisplayHost* display,
                              u8 updateLinkedValues, u64 nbRecords, T_FileSystemItemDesc* table,
                              u64 paged, u64 elements, u64 nbHelp, T_FileSystemHelpEntry* help,
                              T_StepFunction step, u64 first, u64 last, u64 elementToReach) {
  // The paged record is measured alone, as one element, because its cost decides how many elements
  // a chunk holds. The other records are summed once into rest.
  SizeCounter one = {0, 0, 0};
  estimateDescriptorSize(1, table + paged, true, true, true, true, &one.bytes, &one.lines,
                         &one.items);
  const SupportConfiguration* configuration = configurationOf(display);
  // An element count of 0 is passed as 1, so the computation does not get an empty content.
  u64 perChunk = computeItemsPerChunk(&one, elements ? elements : 1, configuration, true);
  SizeCounter rest = {0, 0, 0};
  for (u64 i = 0; i < nbRecords; i++)
    if (i != paged)
      estimateDescriptorSize(1, table + i, true, false, true, true, &rest.bytes, &rest.lines,
                             &rest.items);
  // The size handed to the window covers one paged element and each other record once, not the
  // whole chunk.
  SizeCounter c = SizeCounter::sum(one, rest);
  c.bytes += 8192;
  // The window takes a 32-bit count. Without this cap the cast would turn 0x100000000 into 0, the
  // value plainWindow passes for a window that is not paged.
  if (perChunk > 0xFFFFFFFFull) perChunk = 0xFFFFFFFFull;
  return new FileSystemWindow(title, size, data, nbRecords, table, u32(perChunk), display,
                              updateLinkedValues != 0, elementToReach, nullptr, nbHelp, help,
                              step, first, last, &c);
}

DisplayHost* displayOf(FileSystemItem* item) {
  return item && item->window ? item->window->ownerDisplay : nullptr;
}

const SupportConfiguration* configurationOf(DisplayHost* display) {
  return display ? &display->getCurrentConfiguration() : nullptr;
}

const SupportConfiguration* configurationOf(FileSystemWindow* window) {
  return window ? configurationOf(window->ownerDisplay) : nullptr;
}

Support_Bloc* supportOf(DisplayHost* display) { return display ? display->getSupport() : nullptr; }

// Without a display the location is deleted here, so the caller must not touch it after a return
// of 0.
u32 pendWithDisplay(FileSystemItem* item, ViewLocation* location) {
  DisplayHost* d = displayOf(item);
  if (!d) {
    delete location;
    return 0;
  }
  d->setPendingView(location);
  return CMD_COMMIT_VIEW;
}

bool numberOf(FileSystemItem* item, u64* value) {
  // The cast gives null for a null item as well as for another kind of item, and both end as
  // false.
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  return n && n->shownValue(value);
}

void setNumber(FileSystemItem* item, u64 value) {
  FileSystemItemNumericLine* n = dynamic_cast<FileSystemItemNumericLine*>(item);
  if (!n || !n->line) return;
  u64 shown = 0;
  // A field that already shows the value returns before LIGNE_CHANGED is set, so it does not count
  // as edited. A text that does not parse is overwritten.
  if (n->shownValue(&shown) && shown == value) return;
  static_cast<Ligne*>(n->line)->SetValue(value);
  static_cast<Ligne*>(n->line)->fieldFlags |= LIGNE_CHANGED;
}

u64 sectorsFor(u64 bytes, u32 sectorSize) {
  // Rounds up: 1000 bytes in sectors of 512 give 1511 / 512 = 2. A sector size of 0 gives 0
  // instead of a division by zero.
  return sectorSize ? (bytes + sectorSize - 1) / sectorSize : 0;
}

}  // namespace viewsupport
