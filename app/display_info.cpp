// The Info commands of a support display: the support summary with its layout in sectors,
// what a sector or cluster holds, the path of an inode or MFT record, and what the current
// view is made of. The explore driver answers the questions; the display asks them and
// shows the answers.
#include <stdlib.h>
#include <string.h>

#include "app/explore_ui.h"
#include "structviews/partition_info.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "interfaces/userinterface.h"
#include "foundation/arrays.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "fs/explore.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/ext2/superblock.h"
#include "fs/ntfs/ntfs_explore.h"
#include "support/blocklist.h"
#include "support/io_driver.h"
#include "support/partition.h"
#include "support/support_bloc.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/scrolltexte.h"
#include "ui/widgets.h"

namespace {

// Answers the user's questions about the displayed support by asking for a number, running the
// search behind a waiting dialog and showing the text that comes back. Sector and cluster
// questions meet in searchSectorInfo, inode and MFT record questions in searchPath, while the view
// and support summaries are computed directly from the view, the support and the current
// configuration. Texts travel as heap strings which the receiver frees. Two interfaces are in
// play: the global ::userInterface shows prompts and plain texts, and the display's own
// userInterface member carries the waiting dialogs.
TextUserInterface* textInterface() { return dynamic_cast<TextUserInterface*>(::userInterface); }

// Appends a formatted piece to a heap text (which it replaces).
void append(char** text, const char* piece) {
  // The joined text is built before the old one is freed, because the formatting still reads it. A
  // null *text counts as empty.
  char* joined = formatHeapText("%s%s", *text ? *text : "", piece);
  free(*text);
  *text = joined;
}

// Returns false with value untouched when there is no interface, the range is empty or the user
// cancels. Callers with nothing to offer can rely on the range test: zero inodes gives 1 to 0, and
// no prompt opens.
bool askNumber(const char* title, const char* text, u64 min, u64 max, u64* value) {
  if (::userInterface == nullptr || max < min) return false;
  bool cancelled = false;
  ::userInterface->openNumberEntry(title, text, min, max, nullptr, nullptr, nullptr, nullptr);
  u64 n = ::userInterface->runNumberEntry(&cancelled);
  ::userInterface->closeNumberEntry();
  // Tested after closeNumberEntry, so the entry is closed on the cancelled path as well.
  if (cancelled) return false;
  *value = n;
  return true;
}

// The waiting dialog of a search: the text, a spinner label when spin, and Cancel.
Fenetre* openWaiting(ExploreUserInterface* ui, const char* title, const char* text, bool spin) {
  // Without an interface the search still runs, with no dialog; closeWaiting accepts the nullptr
  // returned here.
  if (ui == nullptr) return nullptr;
  Texte* spinner = spin ? new Texte("-", nullptr, nullptr) : nullptr;
  // The second slot is null without a spinner, which is why the dialog is then given a count of 1.
  ObjetEcran* contents[2] = {new Texte(text, nullptr, nullptr), spinner};
  Dialogue* dialog = new Dialogue(title, spin ? 2 : 1, contents, DIALOG_CANCEL, 0, nullptr,
                                  DIALOG_CANCEL, nullptr, kAutoSizeRect);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  // Set before the progress callback is attached, and advanceSpinner is passed only when spin is
  // true, so the callback goes with a label that exists.
  if (spin) spinnerTexte = spinner;
  ui->attachSectorProgress(dialog, spin ? advanceSpinner : nullptr);
  return dialog;
}

// Must follow openWaiting once the search is over. The shared spinner pointer is cleared before
// the dialog is detached, so it does not outlive the label, and cancelRequested is reset so that a
// cancelled search does not leave the flag set for the next one.
void closeWaiting(ExploreUserInterface* ui, Fenetre* dialog) {
  spinnerTexte = nullptr;
  if (ui == nullptr) return;
  if (dialog != nullptr) ui->detachSectorProgress();
  ui->cancelRequested = false;
}

}  // namespace

// ---------------------------------------------------------------- sectors and clusters

void SupportDisplay::getSectorInfo() {
  if (support == nullptr) return;
  u64 n = support->getSectorCount();
  u64 sector = 0;
  // The zero test comes first because n - 1 would wrap to the largest u64 and offer a huge range.
  if (n == 0 || !askNumber("Get sector information",
                           "Please give sector for which getting information.", 0, n - 1, &sector))
    return;
  char* title = formatHeapText("Sector " PRINT_U64 " information", sector);
  searchSectorInfo(title, sector, false);
  free(title);
}

void SupportDisplay::getClusterInfo() {
  if (support == nullptr) return;
  u32 s = support->getSectorSize();
  u64 f = currentConfiguration.firstClusterNumber;
  u64 c = currentConfiguration.clusterCount;
  // Sectors per cluster. It is 0 when the sector size is 0 or the cluster is smaller than a
  // sector, and both cases are refused below.
  u64 k = s != 0 ? currentConfiguration.clusterSize / s : 0;
  if (c == 0 || k == 0) {
    printError("There is no cluster to get information on.");
    return;
  }
  u64 cluster = 0;
  // Cluster numbers start at f, so with f = 2 and c = 100 the prompt accepts 2 to 101.
  if (!askNumber("Get cluster information", "Please give cluster for which getting information.",
                 f, f + c - 1, &cluster))
    return;
  char* title = formatHeapText("Cluster " PRINT_U64 " information", cluster);
  // Turns the cluster number into its first sector on the support: with f = 2, k = 8 and a first
  // data sector of 1000, cluster 5 gives (5 - 2) * 8 + 1000 = 1024.
  searchSectorInfo(title, (cluster - f) * k + currentConfiguration.firstDataSector, true);
  free(title);
}

// Runs the search and returns its text for the caller to free, or nullptr. Location is set to null
// at once, so the caller can delete it whatever the outcome; when the search fills it, the caller
// owns it.
char* SupportDisplay::describeSectorWaiting(u64 sector, bool isCluster, ViewLocation** location) {
  *location = nullptr;
  DriverExploreInterface* explore = getExploreDriver();
  // A support in disk mode without an explore driver can still be described from its partitions,
  // but only by sector, as the fallback excludes clusters.
  Disque* disk = explore == nullptr && !isCluster &&
                         currentConfiguration.detectionMode == DETECTION_DISK
                     ? dynamic_cast<Disque*>(support)
                     : nullptr;
  if (explore == nullptr && disk == nullptr) {
    printError("Getting information on sector cannot be performed\nwith current detection mode.");
    return nullptr;
  }
  // The driver is consulted for clusters only, and at this point a cluster request implies that an
  // explore driver was found. ext2 calls its allocation unit a block.
  const char* what = !isCluster ? "sector"
                     : driver->getStoredType() == FS_TYPE_EXT2 ? "block"
                                                                   : "cluster";
  char* head = formatHeapText("Searching %s information ...", what);
  char* text = formatHeapText(
      "Searching %s information could take some time\ndepending to what it corresponds.", what);
  Fenetre* waiting = openWaiting(userInterface, head, text, true);
  free(head);
  free(text);
  char* answer = explore ? explore->describeSector(sector, isCluster ? 1 : 0, location)
                         : describePartitionSector(disk, sector, &currentConfiguration, location);
  closeWaiting(userInterface, waiting);
  return answer;
}

// Shows the answer and, when the search also found a view location, offers to go there. Location
// has to be deleted on each way out except the one that hands it to setPendingView.
void SupportDisplay::searchSectorInfo(const char* title, u64 sector, bool isCluster) {
  ViewLocation* location = nullptr;
  char* answer = describeSectorWaiting(sector, isCluster, &location);
  // No message here: an unsupported detection mode has already been reported by
  // describeSectorWaiting.
  if (answer == nullptr) {
    delete location;
    return;
  }
  TextUserInterface* ui = textInterface();
  if (ui == nullptr) {
    free(answer);
    delete location;
    return;
  }
  ObjetEcran* contents[1] = {new ScrollTexte(answer, nullptr, nullptr)};
  ObjetEcran* extras[1] = {nullptr};
  size_t extraCount = 0;
  // With a location the dialog has a default "Goto sector" button plus Cancel; without one it has
  // OK alone. The key bindings below make the same choice, so Enter and Esc trigger a command the
  // dialog really offers.
  if (location != nullptr) {
    extras[0] = new Bouton(CMD_COMMIT_VIEW, "Goto sector", 0, 0, 100, nullptr, nullptr);
    extraCount = 1;
  }
  Dialogue* dialog = new Dialogue(title, 1, contents, location ? DIALOG_CANCEL : DIALOG_OK,
                                  extraCount, extras,
                                  location ? DIALOG_DEFAULT_EXTRA : DIALOG_OK, nullptr,
                                  kAutoSizeRect);
  dialog->setKeyBinding(location ? u32(CMD_COMMIT_VIEW) : u32(CMD_OK), KC_ENTER);
  dialog->setKeyBinding(location ? u32(CMD_CANCEL) : u32(CMD_OK), KC_ESC);
  ui->showDialog(dialog);
  u32 command = dialog->run();
  ui->removeDialog(dialog);
  // Freed after the dialog is removed, since the scrolling text was built on this string.
  free(answer);
  if (command == CMD_COMMIT_VIEW && location != nullptr) {
    // The pending view takes over location, so it must not be deleted on this branch;
    // commitPendingView then makes the move.
    setPendingView(location);
    commitPendingView();
  } else {
    delete location;
  }
}

// ---------------------------------------------------------------- paths

void SupportDisplay::getInodePath() {
  if (currentConfiguration.detectionMode != DETECTION_EXT2) {
    printError("Interface is not configured in ext2 mode.");
    return;
  }
  // The configured mode alone does not prove that a driver of that type exists, so the cast is
  // checked before the superblock is read.
  Ext2_Explore* e = dynamic_cast<Ext2_Explore*>(driver);
  if (e == nullptr) {
    printError("Driver was not correctly created, inode cannot be searched.");
    return;
  }
  // Inodes per group times groups. ext2 numbers inodes from 1, so the total is itself the last
  // valid number: 2000 per group in 4 groups gives 1 to 8000.
  u64 inodes = ext2InodesPerGroup(e->superBlockBytes()) * ext2GroupCount(e->superBlockBytes());
  u64 inode = 0;
  if (!askNumber("Get path of inode", "Please give inode for which getting path.", 1, inodes,
                 &inode))
    return;
  char* title = formatHeapText("Inode " PRINT_U64 " path", inode);
  searchPath(title, inode);
  free(title);
}

void SupportDisplay::getMftPath() {
  if (currentConfiguration.detectionMode != DETECTION_NTFS) {
    printError("Interface is not configured in NTFS mode.");
    return;
  }
  NTFS_Explore* n = dynamic_cast<NTFS_Explore*>(driver);
  if (n == nullptr) {
    printError("Driver was not correctly created, MFT cannot be reached.");
    return;
  }
  u64 records = n->nbMftRecords();
  // MFT records count from 0, so the prompt ends at records - 1, which would wrap if this test
  // were dropped.
  if (records == 0) {
    printError("Cannot get number of MFT.");
    return;
  }
  u64 record = 0;
  if (!askNumber("Get path of MFT", "Please give number of MFT for which getting path.", 0,
                 records - 1, &record))
    return;
  char* title = formatHeapText("MFT " PRINT_U64 " path", record);
  searchPath(title, record);
  free(title);
}

// Common end of both path commands: number is an inode or an MFT record according to the driver
// that receives it. The wait has a Cancel button but no spinner. A missing driver or a null answer
// ends the command silently.
void SupportDisplay::searchPath(const char* title, u64 number) {
  DriverExploreInterface* explore = getExploreDriver();
  if (explore == nullptr) return;
  Fenetre* waiting = openWaiting(userInterface, "Searching path ...",
                                 "Searching path could take some time\ndepending to what it "
                                 "corresponds.",
                                 false);
  char* answer = explore->describeInode(number);
  closeWaiting(userInterface, waiting);
  if (answer == nullptr) return;
  if (::userInterface != nullptr) ::userInterface->showText(title, answer, 0, false);
  free(answer);
}

// ---------------------------------------------------------------- the view

char* viewInfoText(const ViewLocation& view, StringArray* items) {
  // Builds the heading, which the caller frees, and fills items with one line per chain element or
  // block run. A view with neither leaves items empty and gets its first block in the heading
  // instead.
  const char* unit = view.getUnitName() ? view.getUnitName() : "Sector";
  char* lower = checkedStrdup(unit);
  // The unit appears capitalised at the start of a sentence and in lower case inside one: "View is
  // composed of 3 clusters." then "Clusters are of 4096 bytes."
  if (lower[0] >= 'A' && lower[0] <= 'Z') lower[0] = char(lower[0] - 'A' + 'a');
  u64 count = view.getBlockCount();
  char* text = formatHeapText("View is composed of " PRINT_U64 " %s%s.\n%ss are of %u bytes.",
                              count, lower, count >= 2 ? "s" : "", unit, view.getBlockSize());
  if (view.getChain() != nullptr) {
    char* detail = formatHeapText("\nView is composed of following %ss:", lower);
    append(&text, detail);
    free(detail);
    const BasicArray<u64>& chain = *view.getChain();
    for (size_t i = 0; i < chain.getCount(); i++) {
      char* item = formatHeapText(PRINT_U64, chain[i]);
      items->add(item);
      free(item);
    }
  } else if (view.getBlockList() != nullptr) {
    append(&text, "\nView is composed of:");
    const BlockList& list = *view.getBlockList();
    for (size_t i = 0; i < list.getEntryCount(); i++) {
      const BlockList::T_BlockList& run = list.getEntry(i);
      char* item;
      // The length field also encodes the kind of run. Zero means sparse, and first then holds the
      // number of units, so first = 6 reads "6 sparse blocks". A set top bit means not
      // initialized, with the count in the low 31 bits: length 0x80000004 and first 500 reads "4
      // not initialized blocks starting from 500". Any other length is a plain count.
      if (run.length == 0)
        item = formatHeapText(PRINT_U64 " sparse %s%s", u64(run.first), lower,
                              run.first >= 2 ? "s" : "");
      else if ((run.length & 0x80000000u) != 0)
        item = formatHeapText("%u not initialized %s%s starting from " PRINT_U64,
                              run.length & 0x7FFFFFFFu, lower,
                              (run.length & 0x7FFFFFFFu) >= 2 ? "s" : "", u64(run.first));
      else
        item = formatHeapText("%u %s%s starting from " PRINT_U64, run.length, lower,
                              run.length >= 2 ? "s" : "", u64(run.first));
      items->add(item);
      free(item);
    }
  } else {
    char* detail = formatHeapText("\nFirst displayed %s is %s number " PRINT_U64 ".", lower, lower,
                                  view.firstBlock());
    append(&text, detail);
    free(detail);
  }
  free(lower);
  return text;
}

void SupportDisplay::showViewInfo() {
  ViewLocation* view = getCurrentView();
  // Views exist as sectors only in the raw and details modes, and a title-only view has nothing to
  // count.
  if ((menuMode != MENU_MODE_RAW && menuMode != MENU_MODE_DETAILS) || view == nullptr ||
      view->isTitleOnly()) {
    showInformation("View information", "No view is currently selected.");
    return;
  }
  StringArray items;
  char* text = viewInfoText(*view, &items);
  if (::userInterface == nullptr) {
    free(text);
    return;
  }
  // The pointers are tested as well as the count, so a view with an empty chain or block list
  // still opens as a list, matching the heading that announces one.
  if (items.getCount() == 0 && view->getChain() == nullptr && view->getBlockList() == nullptr) {
    ::userInterface->showText("View information", text, 0, true);
  } else {
    bool cancelled = false, back = false;
    ::userInterface->openListChoice("View information", text, &items, true, false, nullptr);
    ::userInterface->runListChoice(&cancelled, &back);
    ::userInterface->closeListChoice();
  }
  free(text);
}

// ---------------------------------------------------------------- the support

namespace {

// Every line break followed by 16 blanks: continuation lines under the first line's value.
char* indentLines(const char* text) {
  // Copies line by line. The terminating zero is handled like a line break, so the last line is
  // emitted too, without an indent after it. The 16 blanks equal the width of "Support       : ",
  // the label this text is placed behind.
  char* out = checkedStrdup("");
  const char* start = text;
  for (const char* p = text;; p++) {
    if (*p == '\n' || *p == 0) {
      char* piece = formatHeapText("%.*s%s", int(p - start), start, *p == '\n' ? "\n                " : "");
      append(&out, piece);
      free(piece);
      if (*p == 0) break;
      start = p + 1;
    }
  }
  return out;
}

// Takes ownership of piece, which lets callers pass the result of formatHeapText straight in
// without leaking it.
void appendFormatted(char** text, char* piece) {
  append(text, piece);
  free(piece);
}

}  // namespace

// Returns a heap text that the caller frees, also when support is null. The layout lines give
// inclusive sector ranges, so the code keeps the sector just past an area and prints it minus one.
char* supportInfoText(const Support_Bloc* support, const SupportConfiguration& c) {
  if (support == nullptr) return checkedStrdup("No support is currently selected.");
  u32 s = support->getSectorSize();
  u64 n = support->getSectorCount();
  // Sectors per cluster, or per block for ext2; it converts the cluster counts below into sectors.
  u64 k = s != 0 ? c.clusterSize / s : 0;
  char* own = support->getTextOrEmpty(5);
  u32 kind = support->getKind();
  // A partition gets its type name on a second line, which indentLines then aligns under the
  // first. The const_cast is needed because dynamic_cast cannot remove const.
  if (kind == SUPPORT_KIND_MBR_PARTITION || kind == SUPPORT_KIND_GPT_PARTITION) {
    Partition* partition = dynamic_cast<Partition*>(const_cast<Support_Bloc*>(support));
    char* type = partition != nullptr ? partition->typeName() : nullptr;
    if (type != nullptr) {
      char* joined = formatHeapText("%s\n%s", own, type);
      free(own);
      own = joined;
      free(type);
    }
  }
  char* supportText = indentLines(own);
  free(own);
  char* size = formatSizeKbMb(n * s, true, true);
  char* first = formatHeapText("First sector  : " PRINT_U64, support->getFirstSector());
  // The size text may be null, and a null must not reach %s.
  char* count = formatHeapText("Nb sectors    : " PRINT_U64 " (%s)", n, size ? size : "");
  char* bytes = formatHeapText("Sector size   : %u bytes", s);
  char* name = support->getText(15);
  char* text = name != nullptr && name[0] != 0
                   ? formatHeapText("Support       : %s\nName          : %s\n\n%s\n%s\n%s\n",
                                    supportText, name, first, count, bytes)
                   : formatHeapText("Support       : %s\n\n%s\n%s\n%s\n", supportText, first,
                                    count, bytes);
  free(name);
  free(supportText);
  free(size);
  free(first);
  free(count);
  free(bytes);
  const char* layoutHead = "\nLayout is the following (in sectors):\n";
  switch (c.detectionMode) {
    case DETECTION_RAW:
      append(&text, "\nSupport is displayed in raw mode.\n");
      break;
    case DETECTION_DISK:
      appendFormatted(&text, formatHeapText("\nSupport is displayed in disk mode.\nNb cylinders     : " PRINT_U64
                                            "\nNb heads         : " PRINT_U64
                                            "\nNb sectors/tracks: " PRINT_U64 "\n",
                                            support->getCylinders(), support->getHeads(),
                                            support->getSectorsPerTrack()));
      break;
    case DETECTION_FAT12:
    case DETECTION_FAT16:
    case DETECTION_FAT32: {
      const char* kindName = c.detectionMode == DETECTION_FAT12   ? "FAT12"
                             : c.detectionMode == DETECTION_FAT16 ? "FAT16"
                                                                  : "FAT32";
      appendFormatted(&text, formatHeapText("\nSupport is displayed in %s mode.\nCluster size  : %u "
                                            "bytes\nNb clusters   : " PRINT_U64 "\n%sBoot sector   :"
                                            "                    0\n",
                                            kindName, c.clusterSize, c.clusterCount, layoutHead));
      // p walks through the areas in disk order. With the first FAT at 1, two FATs of 9 sectors
      // and 14 root sectors, the lines read 1 - 9, 10 - 18 and 19 - 32, and the clusters begin at
      // 33.
      u64 p = c.firstFatSector;
      for (u32 i = 0; i < c.fatCount; i++) {
        appendFormatted(&text, formatHeapText("FAT %-10u: %20" PRINT_64 "u - %20" PRINT_64 "u\n", i, p,
                                              p + c.sectorsPerFat - 1));
        p += c.sectorsPerFat;
      }
      if (c.detectionMode != DETECTION_FAT32) {
        appendFormatted(&text, formatHeapText("Root directory: %20" PRINT_64 "u - %20" PRINT_64 "u\n", p,
                                              p + c.rootDirSectors - 1));
        p += c.rootDirSectors;
      } else {
        // The FAT32 root directory is itself a cluster chain, so p is not advanced and only its
        // start is shown. Data clusters number from 2: root cluster 5 with k = 8 starts at p + 24.
        appendFormatted(&text, formatHeapText("Root directory: %20" PRINT_64 "u -                  ...\n",
                                              (u64(c.rootDirCluster) - 2) * k + p));
      }
      // First sector after the last cluster. Continuing the example with 2847 one-sector clusters,
      // end is 2880, so a support of 2880 sectors gets no Unused line.
      u64 end = p + k * c.clusterCount;
      appendFormatted(&text, formatHeapText("Clusters      : %20" PRINT_64 "u - %20" PRINT_64 "u\n", p,
                                            end - 1));
      if (end < n)
        appendFormatted(&text, formatHeapText("Unused        : %20" PRINT_64 "u - %20" PRINT_64 "u\n", end,
                                              n - 1));
      break;
    }
    case DETECTION_NTFS: {
      // NTFS clusters count from sector 0, boot sector included, so no offset is added: with k =
      // 8, MFT cluster 1000 is sector 8000.
      u64 end = k * c.clusterCount;
      appendFormatted(&text, formatHeapText("\nSupport is displayed in NTFS mode.\nCluster size  : %u "
                                            "bytes\nNb clusters   : " PRINT_U64 "\n%sBoot sector   :"
                                            "                    0\nMFT           : %20" PRINT_64
                                            "u -                  ...\nClusters      :           "
                                            "         0 - %20" PRINT_64 "u\n",
                                            c.clusterSize, c.clusterCount, layoutHead,
                                            k * c.mftCluster, end - 1));
      if (end < n)
        appendFormatted(&text, formatHeapText("Unused        : %20" PRINT_64 "u - %20" PRINT_64 "u\n", end,
                                              n - 1));
      break;
    }
    case DETECTION_EXT2: {
      u64 d = c.ext2FirstDataBlock, b = c.clusterCount;
      appendFormatted(&text, formatHeapText("\nSupport is displayed in ext2 mode.\nBlock size    : %u "
                                            "bytes\nNb blocks     : " PRINT_U64 "\n%s",
                                            c.clusterSize, b, layoutHead));
      u64 p = 0;
      // Blocks before the first data block belong to no group. With 1024-byte blocks and 512-byte
      // sectors, d = 1 and k = 2 give Unused 0 - 1, and group 0 starts at sector 2.
      if (d != 0) {
        appendFormatted(&text, formatHeapText("Unused        :                    0 - %20" PRINT_64 "u\n",
                                              k * d - 1));
        p = k * d;
      }
      // The superblock occupies bytes 1024 to 2047, with its end rounded up to whole sectors: 2 -
      // 3 for 512-byte sectors, 0 - 0 for 4096-byte ones. The test avoids dividing by zero.
      if (s != 0)
        appendFormatted(&text, formatHeapText("Superblock    : %20u - %20u\n", 1024 / s,
                                              (2048 + s - 1) / s - 1));
      u64 end = p;
      // b > d keeps the unsigned subtraction from wrapping, and the second test prevents a
      // division by zero. If either fails, end stays at p and the rest of the support is listed as
      // unused.
      if (b > d && c.blocksPerGroup != 0) {
        // Rounded up, because the last group may be partial. With d = 1, b = 20001, k = 2 and 8192
        // blocks per group, g is 3 and t is 40000: group 0 is 2 - 16385 and group 2 is 32770 -
        // 40001.
        u64 g = (b - d + c.blocksPerGroup - 1) / c.blocksPerGroup;
        u64 t = k * (b - d);
        end = p + t;
        // A single group ends at the last block, not at a full group's length. With more groups,
        // only the first and the last are listed.
        if (g == 1) {
          appendFormatted(&text, formatHeapText("Group 0       : %20" PRINT_64 "u - %20" PRINT_64 "u\n", p,
                                                p + t - 1));
        } else {
          appendFormatted(&text, formatHeapText("Group 0       : %20" PRINT_64 "u - %20" PRINT_64 "u\n", p,
                                                p + k * c.blocksPerGroup - 1));
          appendFormatted(&text, formatHeapText("...\nGroup %-8u: %20" PRINT_64 "u - %20" PRINT_64 "u\n",
                                                u32(g - 1), p + k * c.blocksPerGroup * (g - 1),
                                                p + t - 1));
        }
      }
      if (end < n)
        appendFormatted(&text, formatHeapText("Unused        : %20" PRINT_64 "u - %20" PRINT_64 "u\n", end,
                                              n - 1));
      break;
    }
    default:
      append(&text, "\nSupport is displayed with an unknown mode.\n");
      break;
  }
  return text;
}

// A null support needs no check here, since supportInfoText answers it with a sentence. The text
// is freed whether or not an interface exists to show it.
void SupportDisplay::showSupportInfo() {
  char* text = supportInfoText(support, currentConfiguration);
  if (::userInterface != nullptr) ::userInterface->showText("Support information", text, 0, true);
  free(text);
}
