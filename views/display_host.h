// What the structure and content views need of the display that shows them: its support,
// its explore driver, the configuration in effect and the history's pending view. The
// support display of the application implements it.
#ifndef QV_VIEWS_DISPLAY_HOST_H
#define QV_VIEWS_DISPLAY_HOST_H

#include "foundation/types.h"
#include "support/support_config.h"
#include "ui/geometry.h"

class ContentSource;
class Fenetre;
class IO_Driver;
class Support_Bloc;
class ViewLocation;

// The application's command numbers (menus, key bars, buttons, structure-view actions).
enum : u32 {
  CMD_SWITCH_VIEW = 49,
  CMD_QUICK_ACCESS = 50,
  CMD_CLOSE_DISPLAY = 51,
  CMD_CALCULATOR = 52,
  CMD_CLOSE_CALCULATOR = 53,
  CMD_WRITE_CHANGES = 56,
  CMD_SAVE_AS_TEXT = 57,
  CMD_SAVE_TO_FILE = 58,
  CMD_LOAD_FROM_FILE = 59,
  CMD_CONFIGURE = 60,
  CMD_CURRENT_CONFIGURATION = 61,
  CMD_LOAD_CONFIGURATION = 62,
  CMD_SAVE_CONFIGURATION = 63,
  CMD_BACK_VIEW = 64,
  CMD_FORWARD_VIEW = 65,
  CMD_HISTORY = 66,
  CMD_GOTO_SECTOR = 67,
  CMD_GOTO_BOOT_SECTOR = 68,
  CMD_GOTO_BOOT_SECTOR_COPY = 69,
  CMD_GOTO_INFORMATION_SECTOR = 70,
  CMD_GOTO_INFORMATION_SECTOR_COPY = 71,
  CMD_GOTO_FAT = 72,
  CMD_GOTO_FAT_COPY = 73,
  CMD_GOTO_ROOT_DIRECTORY = 74,
  CMD_GOTO_CLUSTER = 75,
  CMD_GOTO_MFT_TABLE = 76,
  CMD_GOTO_MFT_RECORD = 77,
  CMD_GOTO_GROUP_DESCRIPTORS = 78,
  CMD_GOTO_GROUP = 79,
  CMD_GOTO_GROUP_SUPERBLOCK = 80,
  CMD_GOTO_GROUP_DESCRIPTOR_COPY = 81,
  CMD_GOTO_GROUP_INODE_TABLE = 82,
  CMD_GOTO_GROUP_INODE_BITMAP = 83,
  CMD_GOTO_GROUP_BLOCK_BITMAP = 84,
  CMD_GOTO_DIRECTORY = 85,
  CMD_GOTO_FILE = 86,
  CMD_COMMIT_VIEW = 87,
  CMD_EXPLORE = 88,
  CMD_REFRESH_DRIVER = 89,
  CMD_EXIT = 142,
  CMD_NEW_DISPLAY = 143,
  CMD_CLOSE_FIRST_DISPLAY = 144,
  CMD_CLOSE_SECOND_DISPLAY = 145,
  CMD_UNLOCK_SUPPORTS = 146,
  CMD_COMPARE = 147,
  CMD_ABOUT = 148
};

// A Support menu item carries the index of its support in the application's list with
// this bit set.
const u32 SUPPORT_CHOICE_BIT = 0x40000000u;

// Menu modes: what the content shows.
enum : u32 {
  MENU_MODE_NOTHING = 0,
  MENU_MODE_RAW = 1,
  MENU_MODE_DETAILS = 2,
  MENU_MODE_EXPLORER = 3,
  MENU_MODE_FILE = 4
};

class DisplayHost {
 public:
  virtual Support_Bloc* getSupport() const = 0;
  virtual IO_Driver* getDriver() const = 0;
  virtual const SupportConfiguration& getCurrentConfiguration() const = 0;
  // The history entry at the history index, or null.
  virtual ViewLocation* getCurrentView() = 0;
  // Takes the location over (the pending one before is deleted).
  virtual void setPendingView(ViewLocation* location) = 0;
  virtual void deletePendingView() = 0;
  // The content shown, when it is too large to be held in memory and is read a window at a
  // time; null otherwise.
  virtual ContentSource* windowedContent() { return nullptr; }

 protected:
  ~DisplayHost() = default;
};

// The calculator is made and placed through this table, which the calculator fills in.
struct T_CalculatorHooks {
  // A framed window (asWindow) or an inner object, with the number of values to memorise.
  Fenetre* (*create)(const Rectangle& rect, u32 memorySize, bool asWindow);
  // Places the calculator on the rectangle and shows its values again.
  void (*placeAt)(Fenetre* calculator, const Rectangle& rect);
  // Frees the memorised values (at the application's end).
  void (*freeMemory)();
};
extern T_CalculatorHooks calculatorHooks;

#endif
