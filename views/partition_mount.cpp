// The partition-to-mount choice.
#include "views/partition_mount.h"

#include <stdlib.h>

#include "interfaces/userinterface.h"
#include "foundation/print.h"
#include "support/driver.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"
#include "support/support_choice.h"

// Lets the user pick a partition, device or drive image and mounts it. A number comes back only
// for a mount made here: a cancelled choice, an existing mount and a failed one all give
// IOWRAP_NOT_A_MOUNT. Once a driver was chosen, each path ends in the single release at the
// bottom.
u32 choosePartitionToMount() {
  u8 cancelled = 0;
  u32 kinds = supportKindBit(SUPPORT_KIND_MBR_PARTITION) | supportKindBit(SUPPORT_KIND_DEVICE) |
              supportKindBit(SUPPORT_KIND_GPT_PARTITION) | supportKindBit(SUPPORT_KIND_DRIVE_RAW_FILE);
  Driver* driver = chooseSupportDriver(nullptr, kinds, 1, "Partition to mount choice", &cancelled,
                                       nullptr, nullptr);
  if (driver == nullptr) return IOWRAP_NOT_A_MOUNT;
  u32 result = IOWRAP_NOT_A_MOUNT;
  u32 existing = IO_Wrapper::getMountNumber(driver);
  if (existing != IOWRAP_NOT_A_MOUNT) {
    char* name = IO_Wrapper::mountName(existing);
    // The name may be null, which %s must not receive; free accepts it.
    char* text = formatHeapText("This partition is already mounted as %s.", name ? name : "");
    showInformation("Information", text);
    free(text);
    free(name);
  } else {
    u32 number = IO_Wrapper::mount(driver, false);
    if (number == IOWRAP_NOT_A_MOUNT) {
      char* text = IO_Wrapper::formatError("Chosen support cannot be mounted:%s%s.", nullptr, true, 0);
      printError(text);
      free(text);
    } else {
      // Only this branch changes the result set at the start.
      result = number;
    }
  }
  // The mount keeps a reference of its own.
  DriverManager::release(driver);
  return result;
}
