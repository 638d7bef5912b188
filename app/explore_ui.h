// The application: the one user-interface object of the program extended with the screen
// set-up, the supports offered in the Support menu, one or two support displays sharing
// the screen, the main command loop, the rules by which a chosen support is opened
// read-only or read-write, the unlocking of supports and mounts, and the cancel poll of
// every long operation.
//
// Supports chosen in a display are opened and locked here, not by the display: a
// read-only choice locks nothing; a read-write choice locks the device and keeps it locked
// after the display moves on (floppies excepted) until "Unlock supports" or the end.
#ifndef QV_APP_EXPLORE_UI_H
#define QV_APP_EXPLORE_UI_H

#include "app/textuserinterface.h"
#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "ui/menu.h"

class Fenetre;
class Support_Bloc;
class SupportDisplay;

// How the application holds a support of its list.
enum : u32 {
  SUPPORT_LISTED = 0,      // a plain use
  SUPPORT_HELD_READ = 1,   // acquired for reading
  SUPPORT_HELD_WRITE = 3   // acquired for reading and writing: locked
};

class DisplayContent;

// The compare of the two displays lives with the display contents, above this layer: they
// plug it in here.
struct T_CompareHooks {
  // A new heap copy of the bytes the content shows; null with a static error text.
  u8* (*copyBytes)(DisplayContent* content, u64* length, const char** error);
  void (*replaceBytes)(DisplayContent* content, u64 count, const u8* bytes);
  // Runs the compare window over the area (help: shown on its Help button). True on Ok;
  // each side changed by the compare comes back as a new heap copy (null when unchanged;
  // *noMemory set for a side whose copy could not be had).
  bool (*run)(const Rectangle& area, u64 leftSize, const u8* left, u64 rightSize,
              const u8* right, const char* help, u8** newLeft, u64* newLeftSize, u8** newRight,
              u64* newRightSize, bool* noMemoryLeft, bool* noMemoryRight);
};
extern T_CompareHooks compareHooks;

class ExploreUserInterface : public TextUserInterface {
 public:
  // setUpConsole clear: the console is the caller's (the tests' fake screen).
  ExploreUserInterface(bool directOutput, bool extendedSize, bool utf8, bool mouseOn,
                       bool mouseByInterruption, bool setUpConsole = true);
  ~ExploreUserInterface() override;

  // The command loop; 142 once the user exits.
  u32 run();

  // Opens the support of the index in the display by the read-only and read-write rules.
  void openSupport(SupportDisplay* display, u64 index, bool readOnly);
  // 144 for the display in slot 0, else 145.
  u32 closeCommandOf(SupportDisplay* display);
  u64 newDisplay();
  void closeDisplay(u64 slot, bool keepOther);
  void unlockSupports();
  void compareDisplays();
  void releaseDisplaySupport(u64 slot);

  Rectangle halfScreenArea(bool top);
  // The top half has the first H/2 rows, the bottom half the (H+1)/2 others.
  static Rectangle halfOf(const Rectangle& screen, bool top);

  void attachSectorProgress(Fenetre* window, void (*hook)());
  void detachSectorProgress();
  bool pollTransferCancel() override;
  void forgetTransferCancel() override { cancelRequested = false; }

  // The path layer tells every display that sectors were written.
  static void onSupportsChanged();
  static void removeSupportsChangedHook();

  // The label of the item whose command is index | 0x40000000, with the enclosing headers.
  static char* findSupportLabel(const MenuItem* item, u64 index);
  StringArray listUnlockableSupports(u64* supportCount);

  // "%s (%s %s - %s)" or "%s (%s %s)": name, size, unit and volume name of a medium.
  static char* supportLabel(Support_Bloc* support);
  // The size of the label with two decimals and its unit: kB, MB, GB, TB or PB.
  static char* sizeWithUnit(u64 bytes, const char** unit);

  // --- state read by the displays and the tests ---
  SupportDisplay* getDisplay(u64 slot) const { return slot < 2 ? displays[slot] : nullptr; }
  u64 getShownSupport(u64 slot) const { return slot < 2 ? shown[slot] : 0; }
  u64 getSupportCount() const { return supports.getCount(); }
  Support_Bloc* getListedSupport(u64 index) const {
    return index < supports.getCount() ? supports[size_t(index)] : nullptr;
  }
  u32 getSupportState(u64 index) const {
    return index < states.getCount() ? states[size_t(index)] : 0;
  }
  const MenuItem& getSupportMenu() const { return supportMenu; }

  // An error shown while the displays close and the supports are ended at exit.
  void noteError() {
    if (exiting) exitError = true;
  }
  bool hadExitError() const { return exitError; }

  bool cancelRequested;

 private:
  // The console read of the cancel check (and the progress hook): its last time.
  static const u64 kConsolePollInterval = 10;
  u64 lastConsolePoll;

  void buildSupportMenu(Support_Bloc* root);
  // The item of a support and its children; false when it has no label.
  bool buildItem(Support_Bloc* node, MenuItem* item);
  static void freeItems(MenuItem* item);
  u64 slotOf(SupportDisplay* display) const;
  bool shownByOtherDisplay(u64 index, u64 slot) const;
  // Replaces the application's hold of the support of the index.
  void changeHold(u64 index, u32 mode);
  SupportDisplay* createDisplay(const Rectangle& area, bool isBottom);
  u64 rawSlotOf(u64 slot) const { return supports.getCount() - 2 + slot; }

  BasicArray<Support_Bloc*> supports;
  BasicArray<u32> states;
  Fenetre* progressWindow;
  void (*progressHook)();
  SupportDisplay* displays[2];
  u64 shown[2];
  MenuItem supportMenu;
  bool exiting;
  bool exitError;
};

#endif
