// The directory chooser: the drives of the path layer (host roots and program mounts), the
// tree of the chosen drive and the full path of the chosen directory. The caller runs it in
// a loop: Mount (10) and Create dir (11) come back to it, Ok (3) accepts.
#ifndef QV_VIEWS_DIRCHOOSER_H
#define QV_VIEWS_DIRCHOOSER_H

#include "ui/dialogue.h"

class DirTree;
class IO_Driver;
class Ligne;
class SimpleListe;

enum : u32 {
  DIRCHOOSER_CMD_MOUNT = 10,
  DIRCHOOSER_CMD_CREATE_DIR = 11,
  DIRCHOOSER_CMD_DRIVE = 12
};

class FenetreRepertoire : public Dialogue {
 public:
  FenetreRepertoire(bool* failed, const char* initialPath, bool withMount, bool withCreateDir,
                    const char* title, const char* text, u32* colours, const Rectangle& rect,
                    bool withHelp = false);
  ~FenetreRepertoire() override {}

  void handleEvent(InputEvent& event) override;

  void addDrive(const char* name);
  bool setDirectory(const char* path);
  // Shows a driver that the path layer does not name (a display's own driver) from the
  // path, with no root name; false when the path cannot be entered.
  bool showDriver(IO_Driver* driver, const char* path);
  // New text: the chosen directory, or null.
  char* getSelectedPath();

  DirTree* tree;
  SimpleListe* drives;
  Ligne* directoryLine;

 private:
  void showCurrentPath();
  void reportDriveFailure(const char* drivePath);
};

#endif
