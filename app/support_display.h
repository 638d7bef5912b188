// A support display: the screen area (whole screen, top or bottom half) in which the user
// looks at one support. It owns its menu bar (File, Support, GoTo, View, Info and the two
// status fields), the display content record that shows one view at a time, two support
// configurations (the edited one and the one in effect), the explore driver built on the
// support and the history of the views visited. The application object chooses, opens
// and releases the support; everything else the display does itself.
#ifndef QV_APP_SUPPORT_DISPLAY_H
#define QV_APP_SUPPORT_DISPLAY_H

#include "support/support_config.h"
#include "views/display_host.h"
#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/view_location.h"
#include "ui/groupe.h"
#include "ui/menu.h"

class DisplayContent;
class Fenetre;
class DriverExploreInterface;
class ExploreUserInterface;
class IO_Driver;
class Support_Bloc;
class SupportDisplay;

// Positions of a display on the screen.
enum : u32 { DISPLAY_WHOLE = 0, DISPLAY_TOP = 1, DISPLAY_BOTTOM = 2 };

// The display content record lives in the content windows' layer, above this one: it
// plugs its operations in here. While no content is plugged in, a display has no content
// record: its view area stays empty and a committed view stays current, unshown.
struct T_DisplayContentHooks {
  DisplayContent* (*create)(SupportDisplay* display);
  void (*destroy)(DisplayContent* content);
  // Offers to save modified content, then removes the content's windows.
  void (*clear)(DisplayContent* content);
  // Shows the location; false when it cannot be read (the content then built the menus).
  bool (*load)(DisplayContent* content, Support_Bloc* support, ViewLocation* location);
  // True when the content took the command.
  bool (*handleCommand)(DisplayContent* content, u32 command);
  bool (*isModified)(DisplayContent* content);
  // The structure view shown offers quick access.
  bool (*hasDetailedView)(DisplayContent* content);
  // -5, -4, -3: the numbered item and the "Go to item:" lines of a structure view.
  void (*goToItem)(DisplayContent* content, i32 command);
  void (*showPreviousChunk)(DisplayContent* content);
  void (*showNextChunk)(DisplayContent* content);
  // Before the program ends: offers to save; false when a write failed (the content stays
  // modified and the program goes on). A No is kept for the leaving that follows...
  bool (*saveBeforeExit)(DisplayContent* content);
  // ...unless the end is called off: the content asks again when it is left.
  void (*keepForLater)(DisplayContent* content);
  // The content read a window at a time, or null.
  ContentSource* (*windowedContent)(DisplayContent* content);
};
extern T_DisplayContentHooks displayContentHooks;

class SupportDisplay : public ScreenGroupWithMenu, public DisplayHost {
 public:
  // supportMenu: the application's item whose sub-items form the Support pull-down; area:
  // the place the application intends (the real one follows from the position).
  SupportDisplay(ExploreUserInterface* ui, const MenuItem* supportMenu, const Rectangle& area,
                 bool isBottom);
  ~SupportDisplay() override;

  // Always the full screen width.
  void setHorizontalPlace(u32 x, u32 width) override;
  // The rows of the position, then the split with an inner calculator.
  void setVerticalPlace(u32 y, u32 height) override;
  void handleEvent(InputEvent& event) override;

  // --- placement and views ---
  // The area left to a view window, relative to the body.
  Rectangle getViewArea();
  // Adds a window of the content to the view group, activates and draws it.
  void setView(ObjetEcran* window);
  // The history entry at the history index, or null.
  ViewLocation* getCurrentView() override;

  // --- support and views ---
  void setSupport(Support_Bloc* newSupport, bool readOnly);
  // Takes the location over (the pending one before is deleted).
  void setPendingView(ViewLocation* location) override;
  void deletePendingView() override;
  ContentSource* windowedContent() override;
  void commitPendingView();
  void goBack();
  void goForward();
  void showHistory();
  void leaveCurrentView();
  void updateView(const SupportConfiguration& configuration, bool refreshDriver);
  void notifyDriverChanged();
  void deleteDriver();
  // The support choice of the Support menu: the display is emptied, then the application
  // opens the support of the index in it.
  void chooseSupport(u64 index);
  // The explore driver of the current configuration's detection mode and, unless explorer,
  // the first view as the pending view. *errorText: a constant text when a driver failed.
  IO_Driver* createDriver(bool readOnly, bool explorer, const char** errorText);

  // --- commands ---
  // The configuration dialog on the edited configuration; read-only on the current one.
  void configure();
  void showCurrentConfiguration();
  // A configuration file into the edited configuration; the current one into a file.
  void loadConfiguration();
  void saveConfiguration();
  // The range dialogs of GoTo Sector and GoTo Cluster, then the range.
  void goToSectors();
  void goToClusters();
  // The number entry of an ext2 group (what: the structure asked for, may be null) and of
  // an MFT record below records; false when cancelled or nothing can be asked.
  bool goToGroup(const char* what, u64* group);
  bool goToMft(u64 records, u64* record);
  // The GoTo items of the fixed structures, the MFT, the explorer and the ext2 groups.
  void goToStructure(u32 command);
  void goToExt2Group(u32 command);
  // The path entry of GoTo Directory and GoTo File (*fileType: the type wanted, then the
  // one found): the path (a new text), its identifier and type; false when given up.
  bool goToPath(const char* title, const char* text, u64* identifier, u32* fileType,
                char** path);
  void goToDirectoryOrFile(bool directory);
  // The Info items: what a sector or a cluster holds, the path of an inode or MFT record,
  // what the current view is made of.
  void getSectorInfo();
  void getClusterInfo();
  void searchSectorInfo(const char* title, u64 sector, bool isCluster);
  // What the sector holds (isCluster: as the first sector of a cluster or block), told by
  // the explore driver or the partition table under the search's waiting dialog, whose
  // Cancel and Esc end the search; *location: where Goto sector leads, or null. Null when
  // nothing can tell it (the error was shown) or no text could be had.
  char* describeSectorWaiting(u64 sector, bool isCluster, ViewLocation** location);
  void getInodePath();
  void getMftPath();
  void searchPath(const char* title, u64 number);
  void showViewInfo();
  void showSupportInfo();
  // The View-as items: the current view's sectors as the item's structure.
  void viewAs(u32 command);

  // --- menus ---
  void showModified();
  void buildRawMenus();
  void buildRawSwitchMenus(bool canSwitch);
  void buildDetailsMenus();
  void buildExplorerMenus();
  void setExplorerMode();
  void setFileWindowMode();
  void buildGoToMenu();
  void updateInfoMenu();
  void setSingleDisplayMenus(const Rectangle& area);
  void setDualDisplayMenus(const Rectangle& area);
  // The File menu of the present state.
  void updateFileMenu();
  // The calculator: modal over the screen for a display that shares it, else inside.
  void openCalculator();
  void closeCalculator();

  // --- state read by the application, the content and the views ---
  ExploreUserInterface* getUserInterface() const { return userInterface; }
  DisplayContent* getContent() const { return content; }
  InScreenGroupe* getViewGroup() const { return viewGroup; }
  Support_Bloc* getSupport() const override { return support; }
  IO_Driver* getDriver() const override { return driver; }
  const SupportConfiguration& getCurrentConfiguration() const override {
    return currentConfiguration;
  }
  // The driver's explore interface; null without a driver.
  DriverExploreInterface* getExploreDriver() const;
  u32 getPosition() const { return position; }
  u32 getMenuMode() const { return menuMode; }
  u64 getHistoryCount() const { return history.getCount(); }
  u64 getHistoryIndex() const { return historyIndex; }
  const ViewLocation* getHistoryEntry(u64 index) const {
    return index < history.getCount() ? history[size_t(index)] : nullptr;
  }
  const ViewLocation* getPendingView() const { return pendingView; }
  // The content's state, false without a content record.
  bool isContentModified();
  // The offer to save before the program ends; false when the save failed.
  bool saveBeforeExit();
  // The end was called off: a No given to that offer no longer holds.
  void exitCalledOff();

  SupportConfiguration editedConfiguration;
  SupportConfiguration currentConfiguration;

 private:
  // The dispatch of one command the content did not take; false when it is left to climb.
  bool handleCommand(InputEvent& event);
  bool loadCurrentView();
  void clearContent();
  void emptyHistory();
  void setStatusLabel(const char* label);
  void setMarker(const char* marker);
  bool modifiedWritable();

  ExploreUserInterface* userInterface;
  DisplayContent* content;
  InScreenGroupe* viewGroup;
  Fenetre* calculator;
  Support_Bloc* support;
  IO_Driver* driver;
  DeleteArray<ViewLocation> history;
  u64 historyIndex;
  ViewLocation* pendingView;
  u32 menuMode;
  u32 position;
};

// Sectors a View-as item takes from the current view (*firstElement: the item's first
// element number); 0 when the item cannot be shown.
u64 viewAsSectorCount(u32 command, const ViewLocation& current, u32 sectorSize,
                      const SupportConfiguration& configuration, u64* firstElement);

// The text of Support info. for the support and the configuration in effect.
char* supportInfoText(const Support_Bloc* support, const SupportConfiguration& configuration);
// The text of View info. and, for a view of a chain or a block list, its items.
char* viewInfoText(const ViewLocation& view, StringArray* items);

#endif
