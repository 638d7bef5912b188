// The support chooser: list windows over the support tree, then the driver of the choice.
#include "support/support_choice.h"

#include <stdlib.h>

#include "interfaces/userinterface.h"
#include "foundation/arrays.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "foundation/stringarray.h"
#include "support/driver.h"
#include "platform/devices.h"
#include "support/driver_manager.h"
#include "support/support_bloc.h"
#include "support/support_registry.h"

namespace {

const char kCannotTreatText[] = "Program cannot treat this type of element for this operation.";
const char kOptionsText[] =
    "Options do not allow to choose an existing or allowed support.\n"
    "Try running program without options file to choose a support.";
const char kConflictText[] = "Support is the saved, restored or explored one.";

// A kind of 32 or more has no bit (supportKindBit answers 0), so it is refused whatever the mask.
bool kindAllowed(u32 mask, u32 kind) { return (mask & supportKindBit(kind)) != 0; }

// The allowed kinds widened by the kinds whose children lead to them. The order matters:
// a disk image added for partitions also brings in the image-file list.
u32 walkingMask(u32 kindMask) {
  u32 mask = kindMask;
  // With MBR partitions alone the mask goes from 1 to 35 here (2 for disks, 32 for disk images),
  // and the image-file test below then adds 512, giving 547.
  if (kindAllowed(mask, SUPPORT_KIND_MBR_PARTITION) || kindAllowed(mask, SUPPORT_KIND_GPT_PARTITION))
    mask |= supportKindBit(SUPPORT_KIND_DISK) | supportKindBit(SUPPORT_KIND_DISK_RAW_FILE);
  if (kindAllowed(mask, SUPPORT_KIND_DEVICE)) mask |= supportKindBit(SUPPORT_KIND_DEVICE_LIST);
  if (kindAllowed(mask, SUPPORT_KIND_DISK_RAW_FILE) || kindAllowed(mask, SUPPORT_KIND_DRIVE_RAW_FILE))
    mask |= supportKindBit(SUPPORT_KIND_RAW_FILE_LIST);
  return mask;
}

// The window's text: the level's list title and column header, one per line, either alone.
char* levelText(const Support_Bloc* level) {
  char* title = level->getText(8);
  char* header = level->getText(9);
  char* text;
  if (title != nullptr && header != nullptr) {
    text = formatHeapText("%s\n%s", title, header);
  } else {
    // With neither text the result is an empty heap string, not null, so the caller can show and
    // free it without a test.
    text = checkedStrdup(title != nullptr ? title : header != nullptr ? header : "");
  }
  free(title);
  free(header);
  return text;
}

// The user's pick among the children: the index, or kBack / kCancelled.
const u64 kCancelled = ~(u64)0;
// The two largest u64 values stand for outcomes that are not an index, so a real pick cannot be
// mistaken for them.
const u64 kBack = ~(u64)0 - 1;

u64 askChild(const Support_Bloc* level, const BasicArray<Support_Bloc*>& children,
             const char* title, bool allowBack, const char* help) {
  StringArray lines;
  // One line per child, in the order of the list, so that the index the window returns is also the
  // index in children.
  for (size_t i = 0; i < children.getCount(); i++) {
    char* line = children[i]->getTextOrEmpty(1);
    lines.add(line);
    free(line);
  }
  char* text = levelText(level);
  bool cancelled = false;
  bool back = false;
  u64 index = kCancelled;
  if (userInterface != nullptr) {
    userInterface->openListChoice(title, text, &lines, true, allowBack, help);
    index = userInterface->runListChoice(&cancelled, &back);
    userInterface->closeListChoice();
  } else {
    // Without a user interface nobody can answer, which counts as a cancel.
    cancelled = true;
  }
  free(text);
  if (back && allowBack) return kBack;
  // An index outside the list is treated as a cancel, so chooseSupport does not index past
  // children.
  if (cancelled || index >= children.getCount()) return kCancelled;
  return index;
}

// Gives back the uses that came with the list, except that of kept, which passes on to the caller.
// A null kept releases the whole list.
void releaseAllBut(BasicArray<Support_Bloc*>& list, const Support_Bloc* kept) {
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i] != kept) list[i]->release(SUPPORT_ACCESS_NONE);
  }
  list.clear();
}

}  // namespace

// The walk holds one use on current and one on each level in visited; by the end only the use on
// the returned support is left.
Support_Bloc* chooseSupport(Support_Bloc* start, u32 kindMask, const char* title, u8* cancelled,
                            u8* selectedByOptions, const char* help, char** errorText,
                            u32* wantedKind) {
  u8 cancelledHere = 0;
  if (cancelled == nullptr) cancelled = &cancelledHere;
  *cancelled = 0;
  if (selectedByOptions != nullptr) *selectedByOptions = 0;
  if (errorText != nullptr) *errorText = nullptr;

  if (wantedKind != nullptr) kindMask |= supportKindBit(*wantedKind);
  const u32 walking = walkingMask(kindMask);

  Support_Bloc* current =
      start != nullptr ? start->acquire(SUPPORT_ACCESS_NONE) : getRootSupport();
  BasicArray<Support_Bloc*> visited;
  for (;;) {
    const u8 earlierFlag = selectedByOptions != nullptr ? *selectedByOptions : 0;
    beginDeviceScan();
    BasicArray<Support_Bloc*> listed = current->getChildren(selectedByOptions);
    endDeviceScan();
    BasicArray<Support_Bloc*> children;
    for (size_t i = 0; i < listed.getCount(); i++) {
      // A child outside the walking mask is released at once, since nothing later in the loop
      // would do it.
      if (kindAllowed(walking, listed[i]->getKind())) {
        children.add(listed[i]);
      } else {
        listed[i]->release(SUPPORT_ACCESS_NONE);
      }
    }

    if (selectedByOptions != nullptr && *selectedByOptions) {
      // The options chose at this level: no window, and no way back to it.
      current->release(SUPPORT_ACCESS_NONE);
      // Options that leave exactly one walkable child lead to it; none or several end the walk
      // with null and kOptionsText.
      current = children.getCount() == 1 ? children[0] : nullptr;
    } else if (children.getCount() == 0) {
      // The flag is 0 at this point, so restoring it matters only when options chose an earlier
      // level and getChildren has since cleared it. The current support has nothing below it to
      // walk to and stays held as the result.
      if (selectedByOptions != nullptr) *selectedByOptions = earlierFlag;
      break;
    } else {
      u64 choice = askChild(current, children, title, visited.getCount() != 0, help);
      if (choice == kBack) {
        current->release(SUPPORT_ACCESS_NONE);
        // The use held through visited moves back to current, so the entry is removed without a
        // release.
        current = visited[visited.getCount() - 1];
        visited.remove(visited.getCount() - 1);
        releaseAllBut(children, nullptr);
        continue;
      }
      // The level keeps its use while deeper ones are shown, so that Back can return to it; the
      // loop after the walk releases it.
      visited.add(current);
      if (choice == kCancelled) {
        *cancelled = 1;
        current = nullptr;
      } else {
        current = children[(size_t)choice];
      }
    }

    releaseAllBut(children, current);
    if (current == nullptr) break;
    if (wantedKind != nullptr && current->getKind() == *wantedKind) break;
  }
  for (size_t i = 0; i < visited.getCount(); i++) visited[i]->release(SUPPORT_ACCESS_NONE);

  char* error = nullptr;
  // Tested against kindMask, not the walking mask: a disk without partitions ends the walk when
  // only partitions were asked for, and is refused here.
  if (current != nullptr && !kindAllowed(kindMask, current->getKind())) {
    current->release(SUPPORT_ACCESS_NONE);
    current = nullptr;
  } else if (current != nullptr && SupportBlocManager::findConflict(current, false)) {
    current->release(SUPPORT_ACCESS_NONE);
    current = nullptr;
    error = checkedStrdup(kConflictText);
  }
  if (current == nullptr && error == nullptr && !*cancelled) {
    error = checkedStrdup(selectedByOptions != nullptr && *selectedByOptions ? kOptionsText
                                                                             : kCannotTreatText);
  }
  if (errorText != nullptr) {
    *errorText = error;
  } else {
    free(error);
  }
  return current;
}

Driver* chooseSupportDriver(Support_Bloc* start, u32 kindMask, u8 driverFlag, const char* title,
                            u8* cancelled, u8* selectedByOptions, const char* help) {
  u8 cancelledHere = 0;
  // The flag is read after the call, so a null pointer is replaced here as well.
  if (cancelled == nullptr) cancelled = &cancelledHere;
  char* error = nullptr;
  Support_Bloc* support =
      chooseSupport(start, kindMask, title, cancelled, selectedByOptions, help, &error, nullptr);
  if (support == nullptr) {
    if (error != nullptr && !*cancelled) printError(error);
    free(error);
    return nullptr;
  }
  IO_Driver* driver = DriverManager::getDriver(support, driverFlag != 0, nullptr);
  if (driver != nullptr && driver->getStoredType() == FS_TYPE_HOST) {
    // Only an on-disk driver works on a support.
    DriverManager::release(driver);
    driver = nullptr;
  }
  if (driver == nullptr) {
    // The message is kept by the support, so it is shown before the support is released.
    const char* message = support->getOpenError();
    printError(message != nullptr && message[0] != 0 ? message : kCannotTreatText);
    support->release(SUPPORT_ACCESS_NONE);
    return nullptr;
  }
  support->release(SUPPORT_ACCESS_NONE);
  return static_cast<Driver*>(driver);
}
