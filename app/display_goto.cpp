// The commands of a support display that take the user somewhere: the configuration
// commands and the driver refresh, the GoTo items (sector and cluster ranges, the fixed
// structures of each filesystem, MFT records, ext2 groups, directories and files by path,
// the explorer) and the View-as items that re-read the current view's sectors as a chosen
// structure. Each works out a location, makes it the pending view and commits it; every
// failure is an error window that leaves the display as it was.
#include <stdlib.h>
#include <string.h>

#include "ui/dialog_fields.h"
#include "app/explore_ui.h"
#include "app/file_choice.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "interfaces/userinterface.h"
#include "structviews/view_builders.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/ext2/superblock.h"
#include "fs/fat/fat_bootsector.h"
#include "fs/fat/fat_explore.h"
#include "fs/ntfs/ntfs_explore.h"
#include "support/blocklist.h"
#include "support/io_driver.h"
#include "support/support_bloc.h"
#include "ui/dialogue.h"
#include "ui/ligne.h"
#include "ui/textwindows.h"
#include "ui/widgets.h"

namespace {

// Null when there is no interface or when it is not the text-mode one; the dialogs below need the
// latter and give up without it.
TextUserInterface* textInterface() { return dynamic_cast<TextUserInterface*>(::userInterface); }

// A range of blocks of the support's own sectors.
ViewLocation* sectorRange(SupportDisplay* d, const char* title, u64 first, u64 count,
                          ViewAsBuilder builder, u64 firstElement = 0) {
  // Blocks here are sectors counted from 0, with no offset for a data area, so first is directly a
  // sector number of the support.
  u32 s = d->getSupport()->getSectorSize();
  return new ViewLocation(title, 0, 0, first, count, s, nullptr, builder,
                          d->currentConfiguration.updateLinkedValues, VIEW_EXTRA_NONE,
                          firstElement, 0, nullptr);
}

// The cluster (block) area: block numbers counted from the configuration's first cluster,
// which starts at its first data sector.
ViewLocation* clusterRange(SupportDisplay* d, const char* title, u64 first, u64 count,
                           const char* unit, ViewAsBuilder builder, u64 viewExtra = VIEW_EXTRA_NONE,
                           u64 firstElement = 0) {
  // With the first data sector at 100, a first cluster number of 2 and 4096-byte clusters on
  // 512-byte sectors, cluster 5 starts at sector 100 + (5 - 2) * 8 = 124.
  const SupportConfiguration& c = d->currentConfiguration;
  return new ViewLocation(title, c.firstDataSector, c.firstClusterNumber, first, count,
                          c.clusterSize, unit, builder, c.updateLinkedValues, viewExtra,
                          firstElement, 0, nullptr);
}

// Same numbering as clusterRange, for content whose clusters need not follow each other. The list
// is handed to the location, and callers do not free it afterwards.
ViewLocation* clusterList(SupportDisplay* d, const char* title, BlockList* list,
                          const char* unit, ViewAsBuilder builder, u64 viewExtra = VIEW_EXTRA_NONE,
                          u64 firstElement = 0) {
  const SupportConfiguration& c = d->currentConfiguration;
  return new ViewLocation(title, c.firstDataSector, c.firstClusterNumber, list, c.clusterSize,
                          unit, builder, c.updateLinkedValues, viewExtra, firstElement, 0,
                          nullptr);
}

// Accepts null and then does nothing, so the result of a location-making function can be passed on
// without a test. Otherwise the location becomes the pending view, and only the second call puts
// it into effect.
void commit(SupportDisplay* d, ViewLocation* location) {
  if (location == nullptr) return;
  d->setPendingView(location);
  d->commitPendingView();
}

// Rounds up, so a structure smaller than a sector still gets one: 92 bytes on 512-byte sectors
// give (92 + 511) / 512 = 1. sectorSize must not be zero.
u32 blocksFor(u32 bytes, u32 sectorSize) { return (bytes + sectorSize - 1) / sectorSize; }

// The range dialog of GoTo Sector and GoTo Cluster: false when the user gave up.
bool askRange(const char* title, const char* text, const char* firstLabel,
              const char* countLabel, const char* firstName, const char* countName,
              u64 lowest, u64 total, u64* first, u64* count) {
  // first and count bring in the proposed values and receive the chosen ones; they are left
  // untouched when the user gives up. total must be at least 1, which both callers check, since
  // the highest number is computed as lowest + total - 1.
  TextUserInterface* ui = textInterface();
  if (ui == nullptr) return false;
  LigneNum* firstField = nullptr;
  LigneNum* countField = nullptr;
  ObjetEcran* contents[3] = {new Texte(text, nullptr, nullptr),
                             buildNumberField(false, firstLabel, *first, &firstField),
                             buildNumberField(false, countLabel, *count, &countField)};
  Dialogue* dialog = new Dialogue(title, 3, contents, DIALOG_OK | DIALOG_CANCEL, 0, nullptr,
                                  DIALOG_OK, nullptr, kAutoSizeRect);
  dialog->setKeyBinding(CMD_OK, KC_ENTER);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  // The first field has the focus (the dialog gave it to its default button).
  dialog->column()->activateObject(contents[1], ACTIVATE_RESTORE);
  dialog->column()->deactivate();
  dialog->deactivate();
  ui->showDialog(dialog);
  bool accepted = false;
  // A value out of range leads back to the open dialog, with what was typed still in it. Any
  // command other than OK leaves the loop with accepted false.
  for (;;) {
    u32 command = dialog->run();
    if (command != CMD_OK) break;
    u64 f = 0, n = 0;
    // With lowest 2 and total 100, the accepted numbers run from 2 to 101.
    if (!checkNumberField(firstField, &f, lowest, lowest + total - 1, firstName)) continue;
    // The limit depends on the first number just accepted, so the range cannot pass the end.
    // Starting at 90 in the range 2 to 101, at most 12 are allowed, and a count of 0 becomes 12.
    if (!checkNumberField(countField, &n, 0, lowest + total - f, countName)) continue;
    *first = f;
    *count = n != 0 ? n : lowest + total - f;
    accepted = true;
    break;
  }
  // The fields belong to the dialog's contents, so their values are read before it is removed, on
  // acceptance and on cancel alike.
  ui->removeDialog(dialog);
  return accepted;
}

// Accepts 0 to max inclusive and changes value only when the entry was not cancelled. It uses the
// general interface, so unlike askRange it does not need the text-mode one.
bool askNumber(const char* title, const char* text, u64 max, u64* value) {
  if (::userInterface == nullptr) return false;
  bool cancelled = false;
  ::userInterface->openNumberEntry(title, text, 0, max, nullptr, nullptr, nullptr, nullptr);
  u64 n = ::userInterface->runNumberEntry(&cancelled);
  ::userInterface->closeNumberEntry();
  if (cancelled) return false;
  *value = n;
  return true;
}

// These three casts give null both without a driver and with a driver of another filesystem, so
// the callers' null tests cover a configuration that does not match the driver.
Ext2_Explore* ext2Of(SupportDisplay* d) { return dynamic_cast<Ext2_Explore*>(d->getDriver()); }
NTFS_Explore* ntfsOf(SupportDisplay* d) { return dynamic_cast<NTFS_Explore*>(d->getDriver()); }
FAT_Driver* fatOf(SupportDisplay* d) { return dynamic_cast<FAT_Driver*>(d->getDriver()); }

}  // namespace

// ---------------------------------------------------------------- configuration

void SupportDisplay::configure() {
  // Changes go to the edited configuration, not to the one in effect. The latter is offered as a
  // source only while a support is displayed, since otherwise it describes nothing.
  editedConfiguration.editDialog(false, support != nullptr ? &currentConfiguration : nullptr);
}

void SupportDisplay::showCurrentConfiguration() {
  currentConfiguration.editDialog(true, nullptr);
}

// The file is read into the edited configuration, so the current view keeps the values it was made
// with. Cancelling the chooser gives a null name and changes nothing.
void SupportDisplay::loadConfiguration() {
  TextUserInterface* ui = textInterface();
  if (ui == nullptr) return;
  ui->openFileChooser("Configuration file to load", nullptr, nullptr, nullptr, nullptr, nullptr,
                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  IO_File* file = nullptr;
  char* name = ui->chooseFile(false, nullptr, OPEN_MODE_READ, false, nullptr, nullptr, &file);
  ui->closeFileChooser();
  if (name == nullptr) return;
  // Whether a support is displayed is passed along with the open file; the name is still needed by
  // this call and is freed only afterwards.
  editedConfiguration.read(name, file, support != nullptr);
  free(name);
}

// Writes the configuration in effect, not the edited one, which is why a displayed support is
// required before the chooser opens.
void SupportDisplay::saveConfiguration() {
  if (support == nullptr) {
    printError("Configuration cannot be saved when nothing is displayed\n"
               "as it is not valid in this case.");
    return;
  }
  TextUserInterface* ui = textInterface();
  if (ui == nullptr) return;
  ui->openFileChooser("Configuration file to create", nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr, nullptr, nullptr, nullptr, createDirectoryDialog,
                      nullptr, nullptr);
  IO_File* file = nullptr;
  char* name = ui->chooseFile(false, nullptr, OPEN_MODE_CREATE, false, nullptr, nullptr, &file);
  ui->closeFileChooser();
  if (name == nullptr) return;
  currentConfiguration.write(name, file);
  free(name);
}

// ---------------------------------------------------------------- ranges

void SupportDisplay::goToSectors() {
  if (support == nullptr) return;
  u32 s = support->getSectorSize();
  u64 n = support->getSectorCount();
  // A zero count would make the dialog's upper limit wrap, and a zero sector size cannot be used
  // to convert the current view into sectors.
  if (n == 0 || s == 0) {
    printError("There is not enough sectors to display what is requested.");
    return;
  }
  u64 first = 0, count = n;
  ViewLocation* current = getCurrentView();
  // The dialog proposes the sectors of the present view. A title-only view has none, so the whole
  // support is proposed instead.
  if (current != nullptr && !current->isTitleOnly()) {
    first = current->firstSector(s);
    count = current->nbSectors(s);
    // The first sector is brought into range before the count is cut, so n - first cannot wrap.
    // With 1000 sectors, a view of 20 from sector 990 is proposed as 10.
    if (first >= n) first = 0;
    if (count > n - first) count = n - first;
  }
  char* text = formatHeapText(
      "Please give first sector and number of sectors to view.\nSupport has " PRINT_U64
      " sectors.\nYou can set number of sectors to 0 to view all sectors\nfrom given first "
      "sector to end of support.",
      n);
  bool accepted = askRange("Go to sectors", text, "First sector:", "Number of sectors:",
                           "first sector", "number of sectors", 0, n, &first, &count);
  free(text);
  if (!accepted) return;
  // count is at least 1 here, because askRange replaces 0 with the rest of the support. First 10
  // and count 5 give "Sectors 10 to 14".
  char* title = formatHeapText("Sectors " PRINT_U64 " to " PRINT_U64, first, first + count - 1);
  commit(this, sectorRange(this, title, first, count, nullptr));
  free(title);
}

// Works like goToSectors, but numbers start at the configuration's first cluster and the whole
// area is proposed whatever the current view shows.
void SupportDisplay::goToClusters() {
  if (support == nullptr) return;
  u64 f = currentConfiguration.firstClusterNumber;
  u64 c = currentConfiguration.clusterCount;
  // Without a cluster there is no valid range to ask for, as askRange needs a total of at least 1.
  if (c == 0 || currentConfiguration.clusterSize == 0) {
    printError("There is not enough sectors to display what is requested.");
    return;
  }
  // Ext2 calls its allocation units blocks; the numbering and the computation are the same as for
  // clusters.
  const char* unit = currentConfiguration.detectionMode == DETECTION_EXT2 ? "Block" : "Cluster";
  char* text = formatHeapText(
      "Please give first cluster and number of clusters to view.\nFirst cluster number is "
      "%u and support has " PRINT_U64 " clusters.\nYou can set number of clusters to 0 to "
      "view all clusters\nfrom given first cluster to end of support.",
      u32(f), c);
  u64 first = f, count = c;
  // f is the lowest number accepted: with a first cluster of 2 and 100 clusters, the dialog takes
  // 2 to 101.
  bool accepted = askRange("Go to clusters", text, "First cluster:", "Number of clusters:",
                           "first cluster", "number of clusters", f, c, &first, &count);
  free(text);
  if (!accepted) return;
  const char* format = currentConfiguration.detectionMode == DETECTION_EXT2
                           ? "Blocks " PRINT_U64 " to " PRINT_U64
                           : "Clusters " PRINT_U64 " to " PRINT_U64;
  char* title = formatHeapText(format, first, first + count - 1);
  commit(this, clusterRange(this, title, first, count, unit, nullptr));
  free(title);
}

// what names the structure wanted from the group, or is null for the group itself. Returns false
// after a message when there is no group, and false without one when the user cancels.
bool SupportDisplay::goToGroup(const char* what, u64* group) {
  Ext2_Explore* e = ext2Of(this);
  // A missing ext2 driver counts as zero groups, which also keeps groups - 1 below from wrapping.
  u64 groups = e != nullptr ? ext2GroupCount(e->superBlockBytes()) : 0;
  if (groups == 0) {
    printError("There is no group to reach.");
    return false;
  }
  char* title = what ? formatHeapText("Group of %s", what) : nullptr;
  char* text = what ? formatHeapText("Please give group number for which getting %s.", what)
                    : nullptr;
  bool given = askNumber(title ? title : "Group", text ? text : "Please give group number.",
                         groups - 1, group);
  // Both strings may still be null when what was null; free accepts that.
  free(title);
  free(text);
  return given;
}

// records must not be zero, because the highest number offered is records - 1. The caller tests
// this before asking.
bool SupportDisplay::goToMft(u64 records, u64* record) {
  return askNumber("Go to MFT", "Please give number of MFT you want to reach.", records - 1,
                   record);
}

// ---------------------------------------------------------------- fixed structures

void SupportDisplay::goToStructure(u32 command) {
  // Each case checks the detection mode, then the driver when it needs one, and shows its own
  // message before returning. The sector size is known to be non-zero after these tests, which the
  // divisions here and in goToExt2Group rely on.
  if (support == nullptr) return;
  u32 s = support->getSectorSize();
  if (s == 0) return;
  u32 mode = currentConfiguration.detectionMode;
  bool fat1216 = mode == DETECTION_FAT12 || mode == DETECTION_FAT16;
  bool fat = fat1216 || mode == DETECTION_FAT32;
  // Sectors that hold 512 bytes: 1 for sectors of 512 bytes and also 1 for sectors of 4096.
  u64 one = blocksFor(512, s);
  switch (command) {
    case CMD_GOTO_BOOT_SECTOR:
      // The start of the support holds a different structure in each mode, so the mode selects
      // both the title and the builder.
      switch (mode) {
        case DETECTION_DISK:
          commit(this, sectorRange(this, "Partition table sector", 0, one, createMbrView));
          return;
        case DETECTION_FAT12:
        case DETECTION_FAT16:
          commit(this, sectorRange(this, mode == DETECTION_FAT12 ? "FAT12 boot sector"
                                                                 : "FAT16 boot sector",
                                   0, one, createFat1216BootSectorView));
          return;
        case DETECTION_FAT32:
          commit(this, sectorRange(this, "FAT32 boot sector", 0, one, createFat32BootSectorView));
          return;
        case DETECTION_NTFS:
          commit(this, sectorRange(this, "NTFS boot sector", 0, one, createNtfsBootSectorView));
          return;
        case DETECTION_EXT2:
          // The superblock takes 1024 bytes from byte 1024. With 512-byte sectors that is sectors
          // 2 and 3 with offset 0. With 4096-byte sectors it is sector 0 alone, since (1024 + 1024
          // + 4095) / 4096 = 1, and the view starts 1024 bytes into it.
          commit(this, sectorRange(this, "Ext2 superblock", 1024 / s, (1024 % s + 1024 + s - 1) / s,
                                   createExt2SuperblockView, 1024 % s));
          return;
        default:
          // A mode without a known structure still shows the sector, with no builder.
          commit(this, sectorRange(this, "Sector 0", 0, 1, nullptr));
          return;
      }
    case CMD_GOTO_BOOT_SECTOR_COPY:
      // In disk mode the same command leads to the GPT header, which stands in sector 1 just after
      // the partition table sector.
      if (mode == DETECTION_DISK) {
        commit(this, sectorRange(this, "GPT header sector", 1, blocksFor(92, s), createGptHeaderView));
      } else if (mode == DETECTION_FAT32) {
        FAT_Driver* f = fatOf(this);
        if (f == nullptr) {
          printError("Driver is not correctly created, boot sector copy cannot be reached.");
          return;
        }
        // The position comes from a little-endian field of the boot sector kept by the driver;
        // zero is taken as no copy.
        u16 copy = le16(f->bootSectorCopy() + FAT_BS_BACKUP_BOOT);
        if (copy == 0) {
          printError("There is no boot sector copy.");
          return;
        }
        commit(this, sectorRange(this, "FAT32 boot sector copy", copy, one, createFat32BootSectorView));
      } else if (mode == DETECTION_NTFS) {
        NTFS_Explore* n = ntfsOf(this);
        if (n == nullptr) {
          printError("Driver is not correctly created, boot sector copy cannot be reached.");
          return;
        }
        // The NTFS driver supplies the sector number, with zero meaning that it has none to give.
        u64 copy = n->backupBootSectorNumber();
        if (copy == 0) {
          printError("Boot sector copy is not found.");
          return;
        }
        commit(this, sectorRange(this, "NTFS boot sector copy", copy, one, createNtfsBootSectorView));
      } else {
        printError("Interface is not configured in FAT32, NTFS or disk mode.");
      }
      return;
    case CMD_GOTO_INFORMATION_SECTOR:
    case CMD_GOTO_INFORMATION_SECTOR_COPY: {
      if (mode != DETECTION_FAT32) {
        printError("Interface is not configured in FAT32 mode.");
        return;
      }
      // The narrower FAT32 type is required here because fat32FsInfoCopySector works on that
      // driver.
      FAT32_Driver* f = dynamic_cast<FAT32_Driver*>(driver);
      if (f == nullptr) {
        printError(command == CMD_GOTO_INFORMATION_SECTOR
                       ? "Driver is not correctly created, information sector cannot be reached."
                       : "Driver is not correctly created, information sector copy cannot be "
                         "reached.");
        return;
      }
      // The main sector's number is read from the boot sector field, the copy's is worked out by
      // fat32FsInfoCopySector. Zero means absent for both.
      u64 sector = command == CMD_GOTO_INFORMATION_SECTOR ? le16(f->bootSectorCopy() + FAT_BS_FSINFO_SECTOR)
                                 : fat32FsInfoCopySector(f);
      if (sector == 0) {
        printError(command == CMD_GOTO_INFORMATION_SECTOR ? "There is no information sector."
                                 : "There is no information sector copy.");
        return;
      }
      commit(this, sectorRange(this, command == CMD_GOTO_INFORMATION_SECTOR ? "Information sector" : "Information sector copy",
                               sector, one, createFat32InfoSectorView));
      return;
    }
    case CMD_GOTO_FAT:
    case CMD_GOTO_FAT_COPY: {
      if (!fat) {
        printError("Interface is not configured in FAT mode.");
        return;
      }
      const char* names[3][2] = {{"FAT12", "FAT12 copy"}, {"FAT16", "FAT16 copy"},
                                 {"FAT32", "FAT32 copy"}};
      ViewAsBuilder builders[3] = {createFat12FatView, createFat16FatView, createFat32FatView};
      // Used as an index into both tables, so the FAT12, FAT16 and FAT32 modes must keep
      // consecutive values in that order. The test on fat above keeps other modes out.
      u32 k = mode - DETECTION_FAT12;
      u64 perFat = currentConfiguration.sectorsPerFat;
      if (perFat == 0) {
        printError("There is not enough sectors to display what is requested.");
        return;
      }
      // The copy directly follows the first FAT: with the first at sector 32 and 200 sectors per
      // FAT, it starts at sector 232.
      u64 first = currentConfiguration.firstFatSector + (command == CMD_GOTO_FAT_COPY ? perFat : 0);
      // Subtracting 72 turns the command into the column of names, 0 for the FAT and 1 for its
      // copy. Renumbering these commands would break the index.
      ViewLocation* l = new ViewLocation(names[k][command - 72], 0, 0, first, perFat, s, "Sector",
                                         builders[k], currentConfiguration.updateLinkedValues,
                                         VIEW_EXTRA_NONE, 0, 0, nullptr);
      commit(this, l);
      return;
    }
    case CMD_GOTO_ROOT_DIRECTORY:
      if (fat) {
        FAT_Driver* f = fatOf(this);
        if (f == nullptr) {
          printError("Driver is not correctly created, root directory cannot be reached.");
          return;
        }
        const u8* bs = f->bootSectorCopy();
        // FAT12 and FAT16 keep the root directory in a fixed area after the FATs, outside the
        // clusters. With 1 reserved sector and 2 FATs of 9 sectors it starts at 1 + 9 * 2 = 19.
        if (fat1216) {
          u64 first = le16(bs + FAT_BS_RESERVED_SECTORS) +
                      u64(fatSectorsPerFat(bs)) * bs[FAT_BS_FAT_COUNT];
          commit(this, new ViewLocation("Root directory", 0, 0, first, fatRootDirSectors(bs), s,
                                        "Sector", createFatDirectoryView,
                                        currentConfiguration.updateLinkedValues, VIEW_EXTRA_NONE,
                                        0, 0, nullptr));
          return;
        }
        // On FAT32 the root directory is an ordinary cluster chain whose first cluster is given by
        // the boot sector, so it is shown as a list.
        BlockList* chain = f->clusterChain(le32(bs + FAT_BS_ROOT_CLUSTER));
        if (chain == nullptr) {
          printError("Cannot build list of clusters of root directory.");
          return;
        }
        commit(this, clusterList(this, "Root directory", chain, "Cluster", createFatDirectoryView));
      } else if (mode == DETECTION_NTFS) {
        // Record 5 of the MFT is the NTFS root directory.
        commit(this, makeNtfsMftContentLocation(ntfsOf(this), &currentConfiguration, 5, true));
      } else if (mode == DETECTION_EXT2) {
        Ext2_Explore* e = ext2Of(this);
        if (e == nullptr) {
          printError("Driver is not correctly created, root directory cannot be reached.");
          return;
        }
        // Inode 2 is the root directory of an ext2 filesystem.
        commit(this, makeExt2InodeLocation(e, 2, FILE_TYPE_DIRECTORY));
      } else {
        printError("Interface is not configured in FAT, NTFS or Ext2 mode.");
      }
      return;
    case CMD_GOTO_MFT_TABLE:
    case CMD_GOTO_MFT_RECORD: {
      if (mode != DETECTION_NTFS) {
        printError("Interface is not configured in NTFS mode.");
        return;
      }
      // Stays 0 for the table command, which therefore shows the MFT from its first record; only
      // the record command asks for a number.
      u64 record = 0;
      if (command == CMD_GOTO_MFT_RECORD) {
        NTFS_Explore* n = ntfsOf(this);
        if (n == nullptr) {
          printError("Driver was not correctly created, MFT cannot be reached.");
          return;
        }
        u64 records = n->nbMftRecords();
        // Tested before goToMft, which subtracts 1 from the count.
        if (records == 0) {
          printError("Cannot get number of MFT.");
          return;
        }
        if (!goToMft(records, &record)) return;
      }
      commit(this, makeNtfsMftRecordLocation(ntfsOf(this), &currentConfiguration, record));
      return;
    }
    case CMD_EXPLORE:
      if (driver == nullptr) {
        printError("Driver is not correctly created, so it cannot be explored.");
        return;
      }
      // The location carries just a title, with no sectors. That is why other commands test
      // isTitleOnly before asking a view for its range.
      commit(this, new ViewLocation("Explorer"));
      return;
    default:
      // Commands not handled above are taken as ext2 group commands, and goToExt2Group itself
      // reports a configuration in another mode.
      goToExt2Group(command);
      return;
  }
}

// Expects a support with a non-zero sector size, which goToStructure has checked. All descriptors
// are shown by one command without a question; the others ask for a group, then build a title and
// a location in the switch and commit at the end.
void SupportDisplay::goToExt2Group(u32 command) {
  if (currentConfiguration.detectionMode != DETECTION_EXT2) {
    printError("Interface is not configured in Ext2 mode.");
    return;
  }
  Ext2_Explore* e = ext2Of(this);
  if (e == nullptr) {
    switch (command) {
      case CMD_GOTO_GROUP: printError("Driver is not correctly created, group cannot be reached."); break;
      case CMD_GOTO_GROUP_INODE_TABLE: printError("Driver is not correctly created, inodes table cannot be reached."); break;
      case CMD_GOTO_GROUP_INODE_BITMAP: printError("Driver is not correctly created, inodes bitmap cannot be reached."); break;
      case CMD_GOTO_GROUP_BLOCK_BITMAP: printError("Driver is not correctly created, blocks bitmap cannot be reached."); break;
      default:
        printError("Driver is not correctly created, descriptors blocks cannot be reached.");
        break;
    }
    return;
  }
  const u8* sb = e->superBlockBytes();
  const SupportConfiguration& c = currentConfiguration;
  u64 groups = ext2GroupCount(sb);
  u32 s = support->getSectorSize();
  if (command == CMD_GOTO_GROUP_DESCRIPTORS) {
    // Collects the descriptor blocks as runs, since they may lie in several places on the support.
    BlockList* list = new BlockList(nullptr, ~0ull);
    u64 g = 0;
    while (g < groups) {
      u64 firstBlock = 0, firstGroup = 0, lastGroup = 0;
      u32 count = 0, reserved = 0;
      // Besides a failed lookup, an empty run or a last group before g is refused. Without that
      // last test, g would not move forward and the loop could run forever.
      if (!ext2GroupLayout(sb, g, &firstBlock, &count, &reserved, &firstGroup, &lastGroup) ||
          count == 0 || lastGroup < g) {
        char* message = formatHeapText("Group %u has no descriptors blocks,\nthis is not expected.",
                                       u32(g));
        printError(message);
        free(message);
        // The list has not been handed to a location yet, so it is deleted here.
        delete list;
        return;
      }
      list->addRun(firstBlock, count);
      // One run describes a span of groups, so the walk jumps past it: if the run for group 0
      // reaches group 63, the next lookup is for group 64.
      g = lastGroup + 1;
    }
    commit(this, clusterList(this, "Group descriptors", list, "Block", createExt2GroupDescriptorsView));
    return;
  }
  // Indexed by the distance from CMD_GOTO_GROUP_SUPERBLOCK, so the order of the texts must follow
  // the order of the commands.
  static const char* const whats[] = {"superblock", "group descriptors", "inode table",
                                      "inode bitmap", "block bitmap"};
  u64 g = 0;
  if (!goToGroup(command == CMD_GOTO_GROUP ? nullptr : whats[command - CMD_GOTO_GROUP_SUPERBLOCK], &g)) return;
  char* title = nullptr;
  ViewLocation* l = nullptr;
  switch (command) {
    case CMD_GOTO_GROUP: {
      u64 first = ext2GroupFirstBlock(sb, g);
      u64 total = c.clusterCount;
      u64 count = c.blocksPerGroup;
      // Leaving the switch with no location leads to the common message below. The test also keeps
      // total - first from wrapping.
      if (first >= total) break;
      // The last group may be shorter than the others: with 20000 blocks and 8192 per group, a
      // group starting at block 16384 gets 3616.
      if (count > total - first) count = total - first;
      title = formatHeapText("Group %u", u32(g));
      l = clusterRange(this, title, first, count, "Block", nullptr);
      break;
    }
    case CMD_GOTO_GROUP_SUPERBLOCK: {
      // Not each group carries a copy of the superblock, so this is checked before a position is
      // computed.
      if (!ext2GroupHasSuperBlock(sb, g)) {
        printError("This group has no superblock.");
        return;
      }
      u64 b = ext2GroupFirstBlock(sb, g);
      // These values hold for a group starting at block 0, where the superblock lies 1024 bytes
      // into the support rather than at the start of the block.
      u64 first = 1024 / s, offset = 1024 % s;
      if (b != 0) {
        // Elsewhere it begins the group's first block. With 1024-byte blocks and a first block of
        // 1, this gives sector 1 * 2 = 2 on 512-byte sectors, again byte 1024.
        first = b * ext2SectorsPerBlock(sb, support);
        offset = 0;
      }
      title = formatHeapText("Superblock of group %u", u32(g));
      l = sectorRange(this, title, first, (offset + 1024 + s - 1) / s, createExt2SuperblockView,
                      offset);
      break;
    }
    case CMD_GOTO_GROUP_DESCRIPTOR_COPY: {
      u64 firstBlock = 0, firstGroup = 0, lastGroup = 0;
      u32 count = 0, reserved = 0;
      if (!ext2GroupLayout(sb, g, &firstBlock, &count, &reserved, &firstGroup, &lastGroup) ||
          count == 0) {
        printError("This group has no group descriptors.");
        return;
      }
      title = formatHeapText("Group descriptors of group %u", u32(g));
      // The blocks describe a span of groups, so the view is numbered from the first of them and
      // not from the group asked for.
      l = clusterRange(this, title, firstBlock, count, "Block", createExt2GroupDescriptorsView,
                       VIEW_EXTRA_NONE, firstGroup);
      break;
    }
    case CMD_GOTO_GROUP_INODE_TABLE: {
      // 8192 inodes of 256 bytes take 2097152 bytes, or 512 blocks of 4096. The division rounds
      // up, and the exact byte length is passed to the view as well.
      u64 bytes = u64(c.inodeSize) * c.inodesPerGroup;
      u64 count = c.clusterSize ? (bytes + c.clusterSize - 1) / c.clusterSize : 0;
      title = formatHeapText("Inode table of group %u", u32(g));
      // Inodes are numbered from 1, so with 8192 per group the table of group 3 starts at inode 3
      // * 8192 + 1 = 24577.
      l = clusterRange(this, title, e->groupInodeTable(u32(g)), count, "Block",
                       createExt2InodeTableView, bytes, g * c.inodesPerGroup + 1);
      break;
    }
    case CMD_GOTO_GROUP_INODE_BITMAP:
      title = formatHeapText("Inode bitmap of group %u", u32(g));
      // The bitmap fills one block, and its first bit stands for the group's first inode, hence
      // the same first number as for the inode table.
      l = clusterRange(this, title, e->groupInodeBitmap(u32(g)), 1, "Block",
                       createExt2InodeBitmapView, c.clusterSize, g * c.inodesPerGroup + 1);
      break;
    case CMD_GOTO_GROUP_BLOCK_BITMAP:
      title = formatHeapText("Block bitmap of group %u", u32(g));
      // Block numbers start at the first data block: with 8192 blocks per group and a first data
      // block of 1, the bitmap of group 2 starts at block 16385.
      l = clusterRange(this, title, e->groupBlockBitmap(u32(g)), 1, "Block",
                       createExt2BlockBitmapView, c.clusterSize,
                       g * c.blocksPerGroup + c.ext2FirstDataBlock);
      break;
    default:
      break;
  }
  free(title);
  // No location was made, for example because the group begins past the last block.
  if (l == nullptr) {
    printError("There is not enough sectors to display what is requested.");
    return;
  }
  commit(this, l);
}

// ---------------------------------------------------------------- View as

namespace {

// One "View as" choice: the title of the new view and the function that builds it.
struct T_ViewAs {
  const char* title;
  ViewAsBuilder builder;
};

// Commands 90 to 129 index this table in order, so an entry's place is its command number minus
// 90. Inserting or moving a row would shift the commands after it, including the numbers tested in
// viewAsSectorCount.
const T_ViewAs kViewAs[40] = {
    {"Partition table sector", createMbrView},
    {"GPT header sector", createGptHeaderView},
    {"GPT entries", createGptEntriesView},
    {"FAT12/16 boot sector", createFat1216BootSectorView},
    {"FAT32 boot sector", createFat32BootSectorView},
    {"FAT32 information sector", createFat32InfoSectorView},
    {"FAT12", createFat12FatView},
    {"FAT16", createFat16FatView},
    {"FAT32", createFat32FatView},
    {"FAT directory", createFatDirectoryView},
    {"NTFS boot sector", createNtfsBootSectorView},
    {"MFT", createNtfsMftRecordView},
    {"Standard information attribute", createNtfsStandardInformationView},
    {"Attributes list attribute", createNtfsAttributeListView},
    {"File name attribute", createNtfsFileNameView},
    {"Object identifier attribute", createNtfsObjectIdView},
    {"Security descriptor attribute", createNtfsSecurityDescriptorView},
    {"Volume name attribute", createNtfsVolumeNameView},
    {"Volume information attribute", createNtfsVolumeInformationView},
    {"Data attribute", createNtfsDataAttributeView},
    {"Index root attribute", createNtfsIndexRootView},
    {"Index allocation attribute", createNtfsIndexAllocationView},
    {"Bitmap attribute", createNtfsBitmapAttributeView},
    {"Reparse point attribute", createNtfsReparsePointView},
    {"Extended attributes information attribute", createNtfsEaInformationView},
    {"Extended attributes attribute", createNtfsExtendedAttributesView},
    {"Property set attribute", createNtfsPropertySetView},
    {"Logged utility stream attribute", createNtfsLoggedUtilityStreamView},
    {"Directory index allocation attribute", createNtfsIndexRecordView},
    {"Ext2 superblock", createExt2SuperblockView},
    {"Indirect block list", createExt2IndirectView},
    {"Ext2 directory", createExt2DirectoryView},
    {"Ext2 indexed directory", createExt2IndexedDirectoryView},
    {"Group descriptors", createExt2GroupDescriptorsView},
    {"Block bitmap", createExt2BlockBitmapView},
    {"Inode bitmap", createExt2InodeBitmapView},
    {"Inode table", createExt2InodeTableView},
    {"Extents definition", createExt2ExtentView},
    {"Multi-mount protection block", createExt2MmpView},
    {"Extended attributes block", createExt2ExtAttrBlockView}};

}  // namespace

// Tells how many sectors the chosen structure takes from the current view, and sets the number or
// offset its view starts from. Zero means that the structure cannot be shown, which viewAs
// reports. For command 126 the first element is 1, as inodes are numbered from 1.
u64 viewAsSectorCount(u32 command, const ViewLocation& current, u32 sectorSize,
                      const SupportConfiguration& c, u64* firstElement) {
  *firstElement = command == 126 ? 1 : 0;
  if (sectorSize == 0) return 0;
  switch (command) {
    case 90: case 91: case 93: case 94: case 95: case 100:
      return 1;
    case 119:
      // A view starting at block 0 has the superblock 1024 bytes in, so 2048 bytes are needed: 4
      // sectors of 512, or 1 of 4096. firstElement then carries that byte offset. From any other
      // block the superblock is expected at the very start.
      if (current.firstBlock() == 0) {
        *firstElement = 1024;
        return (2048 + sectorSize - 1) / sectorSize;
      }
      return (1024 + sectorSize - 1) / sectorSize;
    case 120: case 124: case 125: case 127: case 128: case 129:
      // These structures fill one filesystem block: 4096-byte blocks on 512-byte sectors give 8.
      return c.clusterSize / sectorSize;
    default: {
      // The other structures have no fixed length, so they take what the current view holds, up to
      // the configured maximum.
      u64 n = c.viewAsMaxSectors;
      u64 have = current.nbSectors(sectorSize);
      if (n > have) n = have;
      // MFT records, and index records below, are shown whole: 11 sectors with 2 per record become
      // 10. A record size of zero gives 0 instead of a division by zero.
      if (command == 101) n = c.sectorsPerMftRecord ? n - n % c.sectorsPerMftRecord : 0;
      if (command == 111) n = c.sectorsPerIndexRecord ? n - n % c.sectorsPerIndexRecord : 0;
      return n;
    }
  }
}

// Reads the sectors already on view as another structure. It needs a view that has sectors, so an
// empty display or a title-only view is refused.
void SupportDisplay::viewAs(u32 command) {
  ViewLocation* current = getCurrentView();
  if (current == nullptr || current->isTitleOnly() || support == nullptr) {
    printError("This command is not expected.");
    return;
  }
  u32 s = support->getSectorSize();
  u64 firstElement = 0;
  u64 n = viewAsSectorCount(command, *current, s, currentConfiguration, &firstElement);
  // Taken from the current view as a list, because its sectors need not be consecutive on the
  // support.
  BasicArray<u64>* list = n != 0 ? current->sectorList(n, s) : nullptr;
  // A list shorter than asked would cut the structure, so it is refused; deleting a null list is
  // harmless.
  if (list == nullptr || list->getCount() < n) {
    delete list;
    printError("There is not enough sectors to display what is requested.");
    return;
  }
  const T_ViewAs& item = kViewAs[command - 90];
  // The list passes to the location. Unlike the other views of these commands, the argument for
  // updating linked values is 0 here, whatever the configuration says.
  commit(this, new ViewLocation(item.title, 0, 0, list, s, "Sector", item.builder, 0,
                                command == 92 ? 0 : VIEW_EXTRA_NONE, firstElement, 0, nullptr));
}

// ---------------------------------------------------------------- paths

bool SupportDisplay::goToPath(const char* title, const char* text, u64* identifier,
                              u32* fileType, char** path) {
  *path = nullptr;
  // fileType is read first, to know whether a directory is wanted, and receives the type found.
  // identifier, fileType and path are filled in only on acceptance; path is then a heap string
  // that the caller frees.
  TextUserInterface* ui = textInterface();
  // Looking up a path needs a driver of the Driver kind; with another one the method gives up
  // without a message.
  Driver* onDisk = dynamic_cast<Driver*>(driver);
  if (ui == nullptr || onDisk == nullptr) return false;
  bool wantDirectory = *fileType == FILE_TYPE_DIRECTORY;
  // Alt+B, its "B" shown highlighted.
  ObjetEcran* extras[1] = {new Bouton(1, "Browse...", 1, KC_ALT_BASE + 'B', 0, nullptr, nullptr)};
  size_t extraCount = 1;
  FenetreLigne* window = new FenetreLigne(title, text, 0, DIALOG_OK | DIALOG_CANCEL, extraCount,
                                          extras, nullptr, kAutoSizeRect, 0);
  window->setKeyBinding(CMD_OK, KC_ENTER);
  window->setKeyBinding(CMD_CANCEL, KC_ESC);
  window->setKeyBinding(1, KC_ALT_BASE + 'B');
  ui->showDialog(window);
  bool accepted = false;
  for (;;) {
    u32 command = window->run();
    // Browsing starts from the typed path and only fills the field. The user still has to confirm
    // with OK, so a chosen path goes through the same checks as a typed one.
    if (command == 1 && wantDirectory) {
      const char* typed = window->field->buffer;
      ui->openDirectoryChooser(title, text, driver,
                               typed != nullptr && typed[0] != 0 ? typed : nullptr, nullptr);
      char* chosen = ui->runDirectoryChooser(false);
      ui->closeDirectoryChooser();
      if (chosen != nullptr) window->field->SetText(chosen);
      free(chosen);
      continue;
    }
    // Reached only when a file is wanted, since the directory case has already continued the loop.
    if (command == 1) {
      const char* typed = window->field->buffer;
      ui->openFileChooser(title, driver, nullptr, nullptr, nullptr,
                          typed != nullptr && typed[0] != 0 ? typed : nullptr, 0, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      char* chosen = ui->runFileChooser(nullptr, false, nullptr);
      ui->closeFileChooser();
      if (chosen != nullptr) window->field->SetText(chosen);
      free(chosen);
      continue;
    }
    if (command != CMD_OK) break;
    // Read again on each round, since the text may have been typed or replaced by a chooser since
    // the last one.
    const char* typed = window->field->buffer;
    if (typed == nullptr || typed[0] == 0) {
      printError("Given string cannot be empty. Please enter a new string:");
      continue;
    }
    char* last = nullptr;
    bool trailing = false;
    Repertoire_Driver* parent = onDisk->openParentDirectory(typed, nullptr, &last, &trailing);
    bool found = false;
    u64 id = 0;
    u32 type = 0;
    if (parent != nullptr) {
      // With a last component, it is looked up in its parent directory. An empty one means that
      // the path is the opened directory itself, as for the root.
      if (last != nullptr && last[0] != 0) {
        IO_DirEntry* entry = parent->findEntry(last);
        // When trailing is set, the entry is accepted only if it is a directory.
        if (entry != nullptr && (!trailing || entry->type == FILE_TYPE_DIRECTORY)) {
          found = true;
          id = entry->id;
          type = entry->type;
        }
        // The identifier and type were copied out first, so the entry can go whether or not it was
        // accepted.
        delete entry;
      } else {
        found = true;
        id = parent->getId();
        type = FILE_TYPE_DIRECTORY;
      }
      IO_Dir* closing = parent;
      // Closed only after the lookup and getId, which both need the directory open.
      onDisk->closeDirectory(closing);
    }
    free(last);
    if (!found) {
      printError("This path has not been found or does not have expected type.");
      continue;
    }
    if (wantDirectory && type != FILE_TYPE_DIRECTORY) {
      printError("The given path is not a directory.");
      continue;
    }
    // Only directories are refused for a file, so other kinds of entry pass, and their actual type
    // is returned to the caller.
    if (!wantDirectory && type == FILE_TYPE_DIRECTORY) {
      printError("The given path is a directory.");
      continue;
    }
    *path = checkedStrdup(typed);
    *identifier = id;
    *fileType = type;
    accepted = true;
    break;
  }
  ui->removeDialog(window);
  return accepted;
}

// The path is first turned into an identifier whose meaning depends on the filesystem: a starting
// cluster for FAT, an MFT record for NTFS, an inode for ext2. Each branch makes its location from
// it.
void SupportDisplay::goToDirectoryOrFile(bool directory) {
  if (driver == nullptr) {
    printError(directory ? "Driver is not correctly created, cannot go to directory."
                         : "Driver is not correctly created, cannot go to file.");
    return;
  }
  u32 mode = currentConfiguration.detectionMode;
  bool fat = mode == DETECTION_FAT12 || mode == DETECTION_FAT16 || mode == DETECTION_FAT32;
  if (!fat && mode != DETECTION_NTFS && mode != DETECTION_EXT2) {
    printError("Interface is not configured in FAT, NTFS or Ext2 mode.");
    return;
  }
  u64 id = 0;
  u32 type = directory ? FILE_TYPE_DIRECTORY : FILE_TYPE_REGULAR;
  char* path = nullptr;
  if (!goToPath(directory ? "Directory name" : "File name",
                directory ? "Give directory name:" : "Give file name:", &id, &type, &path))
    return;
  char* title = formatHeapText(directory ? "Directory %s" : "File %s", path);
  if (fat) {
    FAT_Driver* f = fatOf(this);
    if (f == nullptr) {
      // The driver is of another kind than the configuration in effect.
    } else if (directory && id == f->rootDirectoryId() && mode != DETECTION_FAT32) {
      // FAT12 and FAT16 keep the root directory outside the clusters, so it has no chain to follow
      // and cannot be handled by the code below.
      goToStructure(74);
    } else {
      // The root's identifier is not a cluster number, so it is replaced by the starting cluster
      // from the boot sector before the chain is built.
      if (id == f->rootDirectoryId()) id = le32(f->bootSectorCopy() + FAT_BS_ROOT_CLUSTER);
      // Cluster numbers have 32 bits; a larger identifier is treated as a missing chain instead of
      // being cut to another cluster's number.
      BlockList* chain = id > 0xFFFFFFFFull ? nullptr : f->clusterChain(u32(id));
      if (chain == nullptr)
        printError(directory ? "Cannot get list of clusters of directory."
                             : "Cannot get list of clusters of file.");
      else
        commit(this, clusterList(this, title, chain, "Cluster",
                                 directory ? createFatDirectoryView : nullptr));
    }
  } else if (mode == DETECTION_NTFS) {
    // directory tells the function whether the record's content is to be shown as a directory or
    // as a file.
    commit(this, makeNtfsMftContentLocation(ntfsOf(this), &currentConfiguration, id, directory));
  } else {
    Ext2_Explore* e = ext2Of(this);
    // The identifier must fit the 32-bit inode number. The type found by goToPath goes along, so
    // that an entry which is neither a directory nor a regular file is passed on as what it is.
    if (e != nullptr && id <= 0xFFFFFFFFull) commit(this, makeExt2InodeLocation(e, u32(id), type));
  }
  free(title);
  free(path);
}
