// The "Configuration" dialog: the four pages of a support configuration, the checks of an
// editable Ok, and the configuration help.
#include "app/config_dialog.h"

#include <stdlib.h>
#include <string.h>

#include "ui/dialog_fields.h"
#include "app/display_help.h"
#include "interfaces/options_interfaces.h"
#include "app/textuserinterface.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/ligne.h"
#include "ui/liste.h"
#include "ui/scrolltexte.h"
#include "ui/tabbedgroup.h"
#include "ui/widgets.h"

// ---------------------------------------------------------------- help pages

HyperSegment configurationHelp[8] = {
    {"Configuration\n"
     "\n"
     "This window shows the configuration used to display disk items: how the\n"
     "interface behaves, and how to treat a support whose content cannot be\n"
     "recognised.\n"
     "\n"
     "A change is taken into account only when changing support through the\n",
     "\"Support\"", 1, displayHelpSupport},
    {" menu, or when ", "refreshing driver", 1, displayHelpRefresh},
    {" where the\n", "\"Goto\"", 2, displayHelpGoto},
    {" menu offers it; in that case the change of the read-only state is\n"
     "not applied (only changing support applies it).\n"
     "\n"
     "There are common options and options specific to each filesystem:\n",
     "Common configuration", 1, configurationHelpCommon},
    {",\n", "FAT configuration", 2, configurationHelpFat},
    {", ", "NTFS configuration", 2, configurationHelpNtfs},
    {" and ", "Ext2 configuration", 1, configurationHelpExt2},
    {".\n"
     "\n"
     "Depending on \"Detection mode\", only some definitions are used. With\n"
     "\"automatic\", only the common definitions that are not related to a\n"
     "filesystem are used. With a filesystem name, the common definitions and the\n"
     "definitions of that filesystem are used.\n"
     "\n"
     "The \"Current configuration\" button, when it is there (editing while a\n"
     "support is displayed), updates the default configuration with the one of the\n"
     "current support.",
     nullptr, 0, nullptr},
};

// The number beside a link equals the length of the segment array it opens, here 2 for
// configurationHelpFat. A segment added to or removed from one of these pages means changing that
// number in each link that leads to it.
HyperSegment configurationHelpCommon[1] = {
    {"Common configuration\n"
     "\n"
     "Read only: modifications are not written back to the support.\n"
     "\n"
     "Update linked values: a field linked to another one, such as a name length\n"
     "and the name, is updated when the other one changes. Better left off on a\n"
     "damaged filesystem, where reading sectors could change fields before you can\n"
     "check them.\n"
     "\n"
     "Open in raw mode: sectors are displayed raw even when a detailed description\n"
     "exists, for damaged filesystems. It also avoids linked updates on reading.\n"
     "The detailed view stays reachable from the menu.\n"
     "\n"
     "Detection mode: detect the filesystem, or force one with the values given\n"
     "here. Force a kind only for a damaged filesystem.\n"
     "\n"
     "Max. nb sectors in \"View as\": the most sectors a \"View as\" item reads.\n"
     "\n"
     "Max. nb items displayed: the most items a detailed view shows at once. The\n"
     "items beyond are reached by giving their number with Alt+L, or through the\n"
     "entries at the top and at the bottom of the display.\n"
     "\n"
     "History size: the number of views kept in history (views can use much\n"
     "memory).\n"
     "\n"
     "Calculator memory size: the number of values the calculator memorises.\n"
     "\n"
     "Cluster/block size: the cluster size for FAT and NTFS, the block size for\n"
     "ext2, ext3 and ext4.\n"
     "\n",
     "FAT configuration >", 2, configurationHelpFat},
};

// The configuration pages form a chain: Common, FAT, NTFS, Ext2. A segment carries one link at
// most, so a page with both a previous and a next link needs a second segment, whose own text is
// just the blanks between the two links.
HyperSegment configurationHelpFat[2] = {
    {"FAT configuration\n"
     "\n"
     "These values are used when detection is forced to FAT12, FAT16 or FAT32.\n"
     "\n"
     "Number of FATs: 2 in most cases.\n"
     "\n"
     "First used FAT: 0 in most cases. A FAT32 notion, offered for every FAT as an\n"
     "extension of the program, to skip a damaged FAT.\n"
     "\n"
     "Number of used FATs: 2 in most cases; an extension for FAT12 and FAT16.\n"
     "\n"
     "First sector of FAT: 1 for FAT12 and FAT16, not fixed for FAT32 (often 32).\n"
     "\n"
     "Number of sectors per FAT: at least the space of the FAT entries of all\n"
     "clusters, rounded up to whole sectors.\n"
     "\n"
     "Nb sectors of root directory: FAT12 and FAT16 only; often 32 on partitions,\n"
     "fewer on floppies.\n"
     "\n"
     "Cluster of root directory: FAT32 only, often 2.\n"
     "\n",
     "< Common configuration", 1, configurationHelpCommon},
    {"   ", "NTFS configuration >", 2, configurationHelpNtfs},
};

// Middle of the chain, so two segments again: the page text with the link back to FAT, then the
// link on to Ext2. Both neighbours hold a link here with the count 2.
HyperSegment configurationHelpNtfs[2] = {
    {"NTFS configuration\n"
     "\n"
     "These values are used when detection is forced to NTFS.\n"
     "\n"
     "Cluster of MFT: the first cluster of the MFT.\n"
     "\n"
     "Number of sectors per MFT: the sectors of one file record.\n"
     "\n"
     "Number of sectors per index record: the sectors of one index record.\n"
     "\n",
     "< FAT configuration", 2, configurationHelpFat},
    {"   ", "Ext2 configuration >", 1, configurationHelpExt2},
};

// Last page of the chain: one segment is enough, since its only link goes back to NTFS.
HyperSegment configurationHelpExt2[1] = {
    {"Ext2 configuration\n"
     "\n"
     "These values are used when detection is forced to ext2, for ext2, ext3 and\n"
     "ext4. Every field after the inode size counts only with version 1.\n"
     "\n"
     "Version number: 1 in most cases.\n"
     "\n"
     "Blocks per group: 8 times the block size in most cases.\n"
     "\n"
     "Inodes per group: the inodes of one block group.\n"
     "\n"
     "Size of inode: at least 128, at most the block size.\n"
     "\n"
     "Sparse superblock kind: \"none\": every group has a superblock copy;\n"
     "\"sparse\": the groups at powers of 3, 5 and 7; \"sparse2\": the second and the\n"
     "last groups.\n"
     "\n"
     "Has meta blocks group, First meta blocks group: meta block groups and their\n"
     "first group.\n"
     "\n"
     "64 bits group descriptors, Group descriptor size: 64-bit group descriptors\n"
     "and their size.\n"
     "\n"
     "Checksum kind: \"none\"; \"group descriptors\": only the group descriptors carry\n"
     "a checksum; \"metadata\": all metadata carry one.\n"
     "\n"
     "Volume identifier: the 16 bytes that start checksum computation, in\n"
     "hexadecimal separated by spaces. When it is unknown and checksums fail,\n"
     "switching checksums off is easier, or it can be taken from a backup\n"
     "superblock.\n"
     "\n"
     "Has checksum seed, Checksum seed: the seed used instead of the volume\n"
     "identifier (only with \"metadata\").\n"
     "\n"
     "Has indexed directories: directories with hashed indexes.\n"
     "\n",
     "< NTFS configuration", 2, configurationHelpNtfs},
};

namespace {

// ---------------------------------------------------------------- the controls

// The editable objects of the dialog; all null in the read-only form.
struct T_ConfigurationControls {
  // From here to calculatorMemorySize, the "Common" page. checkControls reads these controls
  // whatever the detection mode is.
  CaseACocher* readOnly;
  CaseACocher* updateLinkedValues;
  CaseACocher* openRawView;
  // Its current position is stored directly as the detection mode, so the order of its items
  // matters.
  SimpleListe* detectionMode;
  LigneNum* viewAsMaxSectors;
  LigneNum* displayedMaxItems;
  LigneNum* clusterSize;
  LigneNum* historySize;
  LigneNum* calculatorMemorySize;
  // From here to rootDirCluster, the "FAT" page, read on Ok only when the chosen mode is FAT12,
  // FAT16 or FAT32.
  LigneNum* fatCount;
  LigneNum* firstUsedFat;
  LigneNum* usedFatCount;
  LigneNum* firstFatSector;
  LigneNum* sectorsPerFat;
  // Read for FAT12 and FAT16 only; rootDirCluster takes its place for FAT32.
  LigneNum* rootDirSectors;
  LigneNum* rootDirCluster;
  // The three fields of the "NTFS" page, read on Ok only in NTFS mode.
  LigneNum* mftCluster;
  LigneNum* sectorsPerMftRecord;
  LigneNum* sectorsPerIndexRecord;
  // From here on, the "Ext2" page, read on Ok only in ext2 mode. The fields after inodesPerGroup
  // also need version 1.
  LigneNum* ext2Version;
  LigneNum* blocksPerGroup;
  LigneNum* inodesPerGroup;
  LigneNum* inodeSize;
  // A choice among several values, read with CheckedIndex and set with CheckIndex, unlike the
  // yes/no boxes of the same type, which are read through their checked member. checksumKind works
  // the same way.
  CaseACocher* sparseSuperblock;
  CaseACocher* metaBlockGroups;
  // Read only when metaBlockGroups is ticked; otherwise 0 is stored, whatever the field shows.
  LigneNum* firstMetaBlockGroup;
  CaseACocher* has64BitDescriptors;
  // Read only when has64BitDescriptors is ticked; otherwise the stored size is 32.
  LigneNum* groupDescriptorSize;
  CaseACocher* checksumKind;
  // A plain text line rather than a number field: its buffer is parsed as hexadecimal bytes on Ok.
  Ligne* volumeIdentifier;
  CaseACocher* hasChecksumSeed;
  // Read only when the checksum kind is "metadata" and hasChecksumSeed is ticked.
  LigneNum* checksumSeed;
  CaseACocher* indexedDirectories;
};

// The position of a name is the detection mode value itself: fillFrom selects the item with
// s.detectionMode and checkControls stores the selected position back. The order must therefore
// follow the DETECTION_ constants, and buildPages must pass the matching count, 8.
const char* const kModeNames[] = {"automatic", "raw",    "partitioned disk", "FAT 12",
                                  "FAT 16",    "FAT 32", "NTFS",             "ext2"};
// Indexed by the sparse superblock value, so the order must follow the EXT2_SPARSE constants:
// position 0 is stored as 0, "none".
const char* const kSparseNames[] = {"none", "sparse", "sparse2"};
// Indexed by the checksum kind, in the order of the EXT2_CHECKSUM constants; the last one,
// "metadata", is the only kind that makes checkControls look at the checksum seed.
const char* const kChecksumNames[] = {"none", "group descriptors", "metadata"};

// The count comes from the caller because the array arrives as a bare pointer; it must not exceed
// the number of names, as each one up to it is read.
StringArray namesOf(const char* const* names, size_t count) {
  StringArray a;
  for (size_t i = 0; i < count; i++) a.add(names[i]);
  return a;
}

// One tab page: a group whose rows are stacked by a ColumnLayout. The four pages of buildPages all
// start from it, so a change of policy here affects them all.
InFenetreGroupe* newPage() {
  InFenetreGroupe* page = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, nullptr);
  page->hPolicy = page->vPolicy = 0;
  return page;
}

// The volume identifier as the field shows it: two hex digits a byte, blank separated.
char* identifierText(const SupportConfiguration& c) {
  // The text is allocated and belongs to the caller. buildPages and fillFrom both free it just
  // after handing it to the field.
  return bytesToHexText(c.volumeIdentifier, sizeof c.volumeIdentifier);
}

// Builds the four pages from the record c. Each row gets the address of its pointer in k, which is
// how editDialog later reaches the controls to refill or check them. With ro set the rows only
// display values, and k must already be zeroed so that its pointers read as null. A new setting
// needs its row here, its pointer in the structure, and its line in both fillFrom and
// checkControls.
TabbedGroup* buildPages(const SupportConfiguration& c, bool ro, T_ConfigurationControls& k) {
  StringArray modes = namesOf(kModeNames, 8);
  StringArray sparse = namesOf(kSparseNames, 3);
  StringArray checksums = namesOf(kChecksumNames, 3);

  InFenetreGroupe* common = newPage();
  common->add(buildYesNoField(ro, "Read only                   :", c.readOnly, &k.readOnly));
  common->add(buildYesNoField(ro, "Update linked values        :", c.updateLinkedValues,
                              &k.updateLinkedValues));
  common->add(
      buildYesNoField(ro, "Open in raw mode            :", c.openRawView, &k.openRawView));
  // The mode uses a different list builder from the two ext2 choices below: its control is a
  // SimpleListe, handled through a current item and an item count instead of a checked index.
  common->add(buildListFieldAlt(ro, "Detection mode              :", &modes, c.detectionMode,
                                &k.detectionMode));
  common->add(buildNumberField(ro, "Max. nb sectors in \"View as\":", c.viewAsMaxSectors,
                               &k.viewAsMaxSectors));
  common->add(buildNumberField(ro, "Max. nb items displayed     :", c.displayedMaxItems,
                               &k.displayedMaxItems));
  common->add(
      buildNumberField(ro, "Cluster/block size          :", c.clusterSize, &k.clusterSize));
  common->add(
      buildNumberField(ro, "History size                :", c.historySize, &k.historySize));
  common->add(buildNumberField(ro, "Calculator memory size      :", c.calculatorMemorySize,
                               &k.calculatorMemorySize));

  InFenetreGroupe* fat = newPage();
  fat->add(buildNumberField(ro, "Number of FATs                            :", c.fatCount,
                            &k.fatCount));
  fat->add(buildNumberField(ro, "First used FAT                            :", c.firstUsedFat,
                            &k.firstUsedFat));
  fat->add(buildNumberField(ro, "Number of used FATs                       :", c.usedFatCount,
                            &k.usedFatCount));
  fat->add(buildNumberField(ro, "First sector of FAT                       :",
                            c.firstFatSector, &k.firstFatSector));
  fat->add(buildNumberField(ro, "Number of sectors per FAT                 :", c.sectorsPerFat,
                            &k.sectorsPerFat));
  // Both root directory rows are shown whatever the mode is, as the pages are not rebuilt when the
  // mode changes. checkControls picks the one that counts.
  fat->add(buildNumberField(ro, "Nb sectors of root directory (FAT12/FAT16):",
                            c.rootDirSectors, &k.rootDirSectors));
  fat->add(buildNumberField(ro, "Cluster of root directory (FAT32)         :",
                            c.rootDirCluster, &k.rootDirCluster));

  InFenetreGroupe* ntfs = newPage();
  ntfs->add(buildNumberField(ro, "Cluster of MFT                    :", c.mftCluster,
                             &k.mftCluster));
  ntfs->add(buildNumberField(ro, "Number of sectors per MFT         :", c.sectorsPerMftRecord,
                             &k.sectorsPerMftRecord));
  ntfs->add(buildNumberField(ro, "Number of sectors per index record:",
                             c.sectorsPerIndexRecord, &k.sectorsPerIndexRecord));

  InFenetreGroupe* ext2 = newPage();
  ext2->add(
      buildNumberField(ro, "Version number           :", c.ext2Version, &k.ext2Version));
  ext2->add(buildNumberField(ro, "Blocks per group         :", c.blocksPerGroup,
                             &k.blocksPerGroup));
  ext2->add(buildNumberField(ro, "Inodes per group         :", c.inodesPerGroup,
                             &k.inodesPerGroup));
  ext2->add(buildNumberField(ro, "Size of inode            :", c.inodeSize, &k.inodeSize));
  ext2->add(buildListField(ro, "Sparse superblock kind   :", &sparse, c.sparseSuperblock,
                           &k.sparseSuperblock, 0));
  ext2->add(buildYesNoField(ro, "Has meta blocks group    :", c.metaBlockGroups,
                            &k.metaBlockGroups));
  ext2->add(buildNumberField(ro, "First meta blocks group  :", c.firstMetaBlockGroup,
                             &k.firstMetaBlockGroup));
  ext2->add(buildYesNoField(ro, "64 bits group descriptors:", c.has64BitDescriptors,
                            &k.has64BitDescriptors));
  ext2->add(buildNumberField(ro, "Group descriptor size    :", c.groupDescriptorSize,
                             &k.groupDescriptorSize));
  ext2->add(buildListField(ro, "Checksum kind            :", &checksums, c.checksumKind,
                           &k.checksumKind, 0));
  // Formatted before the row is built because the builder also wants the length of the text.
  char* identifier = identifierText(c);
  ext2->add(buildLabelledField(ro, "Volume identifier        :", identifier,
                               u32(strlen(identifier)), &k.volumeIdentifier));
  free(identifier);
  ext2->add(buildYesNoField(ro, "Has checksum seed        :", c.hasChecksumSeed,
                            &k.hasChecksumSeed));
  ext2->add(
      buildNumberField(ro, "Checksum seed            :", c.checksumSeed, &k.checksumSeed));
  ext2->add(buildYesNoField(ro, "Has indexed directories  :", c.indexedDirectories,
                            &k.indexedDirectories));

  // The tab group starts with no page and no title; the addPage calls below fix the order of the
  // tabs.
  BasicArray<InFenetreGroupe*> none;
  StringArray noTitles;
  TabbedGroup* tabs = new TabbedGroup(none, noTitles, kAutoSizeRect, nullptr);
  tabs->addPage(common, "Common");
  tabs->addPage(fat, "FAT");
  tabs->addPage(ntfs, "NTFS");
  tabs->addPage(ext2, "Ext2");
  return tabs;
}

void setBox(CaseACocher* box, bool value) {
  if (value)
    box->Check();
  else
    box->Uncheck();
}

// "Current configuration": every control takes the source's value.
void fillFrom(T_ConfigurationControls& k, const SupportConfiguration& s) {
  // Needs the controls of the editable form: no pointer is tested here, and editDialog calls this
  // only when the form is not read-only. Only the screen changes. The edited record stays as it
  // was until Ok passes its checks, so Cancel still drops these values.
  setBox(k.readOnly, s.readOnly);
  setBox(k.updateLinkedValues, s.updateLinkedValues);
  setBox(k.openRawView, s.openRawView);
  // A mode beyond the end of the list leaves the current selection alone instead of selecting an
  // item that does not exist.
  if (s.detectionMode < k.detectionMode->getItemCount())
    k.detectionMode->setCurrentItem(size_t(s.detectionMode));
  k.viewAsMaxSectors->SetValue(s.viewAsMaxSectors);
  k.displayedMaxItems->SetValue(s.displayedMaxItems);
  k.clusterSize->SetValue(s.clusterSize);
  k.historySize->SetValue(s.historySize);
  k.calculatorMemorySize->SetValue(s.calculatorMemorySize);
  k.fatCount->SetValue(s.fatCount);
  k.firstUsedFat->SetValue(s.firstUsedFat);
  k.usedFatCount->SetValue(s.usedFatCount);
  k.firstFatSector->SetValue(s.firstFatSector);
  k.sectorsPerFat->SetValue(s.sectorsPerFat);
  k.rootDirSectors->SetValue(s.rootDirSectors);
  k.rootDirCluster->SetValue(s.rootDirCluster);
  k.mftCluster->SetValue(s.mftCluster);
  k.sectorsPerMftRecord->SetValue(s.sectorsPerMftRecord);
  k.sectorsPerIndexRecord->SetValue(s.sectorsPerIndexRecord);
  k.ext2Version->SetValue(s.ext2Version);
  k.blocksPerGroup->SetValue(s.blocksPerGroup);
  k.inodesPerGroup->SetValue(s.inodesPerGroup);
  k.inodeSize->SetValue(s.inodeSize);
  k.sparseSuperblock->CheckIndex(s.sparseSuperblock);
  setBox(k.metaBlockGroups, s.metaBlockGroups);
  k.firstMetaBlockGroup->SetValue(s.firstMetaBlockGroup);
  setBox(k.has64BitDescriptors, s.has64BitDescriptors);
  k.groupDescriptorSize->SetValue(s.groupDescriptorSize);
  k.checksumKind->CheckIndex(s.checksumKind);
  // Formatted by the same helper as in buildPages, so the refilled field has the form that
  // checkControls parses.
  char* identifier = identifierText(s);
  k.volumeIdentifier->SetText(identifier);
  free(identifier);
  setBox(k.hasChecksumSeed, s.hasChecksumSeed);
  k.checksumSeed->SetValue(s.checksumSeed);
  setBox(k.indexedDirectories, s.indexedDirectories);
}

// A number row checked against the range of its configuration key.
bool checkKey(Ligne* field, u64* value, u32 key, const char* name) {
  // The limits come from the configuration key rather than from constants here, so a change in
  // configurationRange reaches the dialog too. Rules that link several fields, such as the first
  // used FAT against the number of FATs, are left to checkControls.
  T_ConfigurationRange range = configurationRange(key);
  return checkNumberField(field, value, range.minimum, range.maximum, name);
}

// Zero is refused explicitly, since 0 & (0 - 1) is also 0. For 64, 64 & 63 gives 0 and it passes;
// for 96, 96 & 95 gives 64 and it fails. Callers also rely on the refusal of zero to protect a
// later division by the same value.
bool isPowerOfTwo(u64 value) { return value != 0 && (value & (value - 1)) == 0; }

// The checks of an editable Ok: true with the new record in t when every value passed; each
// failure has shown its message.
bool checkControls(T_ConfigurationControls& k, SupportConfiguration& t) {
  // Failures only clear this flag and the checks go on, so one Ok can show several messages. The
  // record receives values even after a failure, which is harmless only because editDialog drops
  // it on false.
  bool ok = true;
  u64 v = 0;
  // Gives a value to the fields that the chosen mode does not read. With NTFS chosen, for example,
  // the FAT and ext2 fields keep these defaults, not what the other pages show.
  t.setDefaults(false);
  t.readOnly = k.readOnly->checked;
  t.updateLinkedValues = k.updateLinkedValues->checked;
  t.openRawView = k.openRawView->checked;
  // A list position above DETECTION_EXT2 becomes 0, the "automatic" item. The result decides which
  // page is checked below, and is stored both as the mode in use and as the requested one.
  u32 mode = u32(k.detectionMode->current <= DETECTION_EXT2 ? k.detectionMode->current : 0);
  t.detectionMode = t.requestedMode = mode;

  // A cluster size that failed reads as the largest one in the comparisons below.
  if (!checkKey(k.clusterSize, &v, CFG_CLUSTER_SIZE, "cluster size")) {
    ok = false;
  } else if (v % minimumClusterSize != 0) {
    // The remainder test refuses a size inside the range but not aligned. If minimumClusterSize
    // were 512, 1024 would pass, while 1000 would leave 488 and be refused.
    printError("Value of cluster size is not valid.\nIt shall be multiple of sector size.");
    // The refused size is replaced by the range maximum so that the later ext2 limits derived from
    // it are as wide as possible, and the user is not also blamed for group or inode values that
    // only fail against a bad cluster size.
    v = configurationRange(CFG_CLUSTER_SIZE).maximum;
    ok = false;
  }
  // Kept apart because v is reused by each check that follows, while the ext2 branch still needs
  // the cluster size. It stays 64 bits wide for the multiplication by 8 there.
  u64 clusterSize = v;
  t.clusterSize = u32(v);
  // With &= the call on the right always runs, even when ok is already false. Writing ok = ok &&
  // checkKey(...) would skip it after a first failure, and its message with it.
  ok &= checkKey(k.viewAsMaxSectors, &v, CFG_VIEW_AS_MAX_SECTORS,
                 "maximum number of sectors to display");
  t.viewAsMaxSectors = u32(v);
  ok &= checkKey(k.displayedMaxItems, &v, CFG_DISPLAYED_MAX_ITEMS,
                 "maximum number of items to display");
  t.displayedMaxItems = u32(v);
  ok &= checkKey(k.historySize, &v, CFG_HISTORY_SIZE, "maximum size of history");
  t.historySize = u32(v);
  ok &= checkKey(k.calculatorMemorySize, &v, CFG_CALCULATOR_MEMORY_SIZE,
                 "maximum number of values to memorize in calculator");
  t.calculatorMemorySize = u32(v);

  if (mode == DETECTION_FAT12 || mode == DETECTION_FAT16 || mode == DETECTION_FAT32) {
    // The order of the three FAT counts matters: the first used FAT is compared with the number of
    // FATs, then the used count with what remains after the first used one.
    ok &= checkKey(k.fatCount, &v, CFG_FAT_COUNT, "number of FATs");
    u64 fats = v;
    t.fatCount = u32(v);
    if (!checkKey(k.firstUsedFat, &v, CFG_FIRST_USED_FAT, "first used FAT")) {
      // Zero stands in for a failed first used FAT, here and in the branch below. It keeps the
      // subtraction fats - firstUsed from wrapping around, and lets the next field be judged
      // against the full number of FATs.
      v = 0;
      ok = false;
    } else if (v >= fats) {
      // FATs are numbered from 0: with 2 FATs, 0 and 1 pass and 2 is refused.
      printError("Value of first used FAT is not valid.\nIt shall be at most number of FATs - 1.");
      v = 0;
      ok = false;
    }
    u64 firstUsed = v;
    t.firstUsedFat = u32(v);
    // The used FATs must fit between the first used one and the last. With 2 FATs and the first
    // used FAT at 1, only 2 - 1 = 1 can be used, so a count of 2 is refused.
    if (!checkKey(k.usedFatCount, &v, CFG_USED_FAT_COUNT, "number of used FATs")) {
      ok = false;
    } else if (v > fats - firstUsed) {
      printError(
          "Value of number of used FATs is not valid.\nIt shall be at most number of FATs - "
          "first used FAT.");
      ok = false;
    }
    t.usedFatCount = u32(v);
    ok &= checkKey(k.firstFatSector, &v, CFG_FIRST_FAT_SECTOR, "first sector of FAT");
    t.firstFatSector = u32(v);
    ok &= checkKey(k.sectorsPerFat, &v, CFG_SECTORS_PER_FAT, "number of sectors per FAT");
    t.sectorsPerFat = u32(v);
    // FAT32 keeps its root directory in a cluster chain, so a starting cluster is needed; FAT12
    // and FAT16 have a fixed area counted in sectors. The field of the other kind is not checked
    // and keeps its default.
    if (mode == DETECTION_FAT32) {
      ok &= checkKey(k.rootDirCluster, &v, CFG_ROOT_DIR_CLUSTER,
                     "first cluster of root directory");
      t.rootDirCluster = u32(v);
    } else {
      ok &= checkKey(k.rootDirSectors, &v, CFG_ROOT_DIR_SECTORS,
                     "number of sectors of root directory");
      t.rootDirSectors = u32(v);
    }
  } else if (mode == DETECTION_NTFS) {
    ok &= checkKey(k.mftCluster, &v, CFG_MFT_CLUSTER, "cluster of MFT");
    // Stored without the narrowing cast that the other numbers get, so a large cluster number is
    // not cut to 32 bits here.
    t.mftCluster = v;
    ok &= checkKey(k.sectorsPerMftRecord, &v, CFG_SECTORS_PER_MFT_RECORD,
                   "number of sectors per MFT");
    t.sectorsPerMftRecord = u32(v);
    ok &= checkKey(k.sectorsPerIndexRecord, &v, CFG_SECTORS_PER_INDEX_RECORD,
                   "number of sectors per index record");
    t.sectorsPerIndexRecord = u32(v);
  } else if (mode == DETECTION_EXT2) {
    ok &= checkKey(k.ext2Version, &v, CFG_EXT2_VERSION, "Ext2 version number");
    // Saved before v is overwritten by the group checks; it decides further down whether the later
    // fields are read at all.
    u64 version = v;
    t.ext2Version = u32(v);
    // An ext2 group has one bitmap block for its blocks and one for its inodes, with one bit for
    // each. A 1024-byte block thus allows 8 * 1024 = 8192 of them, and a 4096-byte block 32768.
    // The multiple of 8 asked for below keeps the used part of the bitmap in whole bytes.
    u64 groupLimit = 8 * clusterSize;
    if (!checkKey(k.blocksPerGroup, &v, CFG_BLOCKS_PER_GROUP, "number of blocks per group")) {
      ok = false;
    } else if (v % 8 != 0 || v > groupLimit) {
      printError(
          "Number of blocks per group is not valid.\nIt shall be a multiple of 8 with being at "
          "most 8 * cluster size.");
      ok = false;
    }
    t.blocksPerGroup = u32(v);
    if (!checkKey(k.inodesPerGroup, &v, CFG_INODES_PER_GROUP, "number of inodes per group")) {
      ok = false;
    } else if (v % 8 != 0 || v > groupLimit) {
      printError(
          "Number of inodes per group is not valid.\nIt shall be a multiple of 8 with being at "
          "most 8 * cluster size.");
      ok = false;
    }
    t.inodesPerGroup = u32(v);
    // In this branch the controls of the later fields are not read, so a wrong value left in one
    // of them does not block Ok. Fixed values replace them: 128-byte inodes, 32-byte group
    // descriptors and no optional feature.
    if (version != 1) {
      // Version 0 knows none of the later fields.
      t.inodeSize = 128;
      t.sparseSuperblock = EXT2_SPARSE_NONE;
      t.metaBlockGroups = 0;
      t.firstMetaBlockGroup = 0;
      t.has64BitDescriptors = 0;
      t.groupDescriptorSize = 32;
      t.checksumKind = EXT2_CHECKSUM_NONE;
      memset(t.volumeIdentifier, 0, sizeof t.volumeIdentifier);
      t.hasChecksumSeed = 0;
      t.checksumSeed = 0;
      t.indexedDirectories = 0;
    } else {
      // With a cluster size of 4096, 256 passes, 8192 is too large and 384 is not a power of 2.
      // The power of 2 test must stay before the remainder: it rejects 0, which would otherwise
      // divide clusterSize.
      if (!checkKey(k.inodeSize, &v, CFG_INODE_SIZE, "inode size")) {
        ok = false;
      } else if (v > clusterSize || !isPowerOfTwo(v) || clusterSize % v != 0) {
        printError(
            "Size of inode is not valid.\nIt shall be at most equal to cluster size\nwith being "
            "a power of 2 divisor of cluster size.");
        ok = false;
      }
      t.inodeSize = u32(v);
      // An index above the last known kind falls back to "none" without a message, so the stored
      // value is one of the three kinds. The checksum kind below gets the same treatment.
      u64 sparse = k.sparseSuperblock->CheckedIndex();
      t.sparseSuperblock = sparse <= EXT2_SPARSE2 ? u32(sparse) : u32(EXT2_SPARSE_NONE);
      t.metaBlockGroups = k.metaBlockGroups->checked;
      // Set first so that an unticked box leaves 0, and the number field is checked only when it
      // has a meaning.
      t.firstMetaBlockGroup = 0;
      if (t.metaBlockGroups) {
        ok &= checkKey(k.firstMetaBlockGroup, &v, CFG_FIRST_META_BLOCK_GROUP,
                       "first meta block group");
        t.firstMetaBlockGroup = u32(v);
      }
      t.has64BitDescriptors = k.has64BitDescriptors->checked;
      t.groupDescriptorSize = 32;
      if (t.has64BitDescriptors) {
        // 64-bit descriptors are never smaller than 64 bytes.
        T_ConfigurationRange range = configurationRange(CFG_GROUP_DESCRIPTOR_SIZE);
        // The higher of 64 and the key's own minimum, which is why this field calls
        // checkNumberField directly instead of checkKey. Powers of 2 such as 64 and 128 can then
        // pass, while 96 is within reach of the range but refused by the test that follows.
        u64 minimum = range.minimum < 64 ? 64 : range.minimum;
        if (!checkNumberField(k.groupDescriptorSize, &v, minimum, range.maximum,
                              "group descriptor size")) {
          ok = false;
        } else if (!isPowerOfTwo(v) || clusterSize % v != 0) {
          printError(
              "Group descriptor size is not valid.\nIt shall be a power of 2 divisor of cluster "
              "size.");
          ok = false;
        }
        t.groupDescriptorSize = u16(v);
      }
      u64 checksum = k.checksumKind->CheckedIndex();
      t.checksumKind = checksum <= EXT2_CHECKSUM_METADATA ? u32(checksum) : u32(EXT2_CHECKSUM_NONE);
      // The line's buffer can be null, and the parser is given a real string in that case too.
      const char* text = k.volumeIdentifier->buffer ? k.volumeIdentifier->buffer : "";
      u64 count = 0;
      u8* bytes = parseHexBytes(skipBlanks(text), &count);
      // Exactly 16 bytes are required: 15 or 17 well-formed ones are refused as well. The null
      // test comes first, and the copy below relies on both tests, since it always takes 16 bytes.
      if (bytes == nullptr || count != sizeof t.volumeIdentifier) {
        printError("Volume identifier shall be 16 whitespace separated hexadecimal bytes.");
        ok = false;
      } else {
        memcpy(t.volumeIdentifier, bytes, sizeof t.volumeIdentifier);
      }
      // Reached on both paths: a wrong count still leaves an allocated array to release, and free
      // accepts the null of a failed parse.
      free(bytes);
      t.hasChecksumSeed = 0;
      t.checksumSeed = 0;
      // The seed replaces the volume identifier in metadata checksums only. With another checksum
      // kind, a ticked box or a typed seed is ignored and both fields stay 0.
      if (t.checksumKind == EXT2_CHECKSUM_METADATA) {
        t.hasChecksumSeed = k.hasChecksumSeed->checked;
        if (t.hasChecksumSeed) {
          ok &= checkKey(k.checksumSeed, &v, CFG_CHECKSUM_SEED, "checksum seed");
          t.checksumSeed = u32(v);
        }
      }
      t.indexedDirectories = k.indexedDirectories->checked;
    }
  }
  // Runs last, once the entered values are in place, and also for a record that failed.
  t.clearComputed();
  return ok;
}

// Tells the two modes without a filesystem of their own. editDialog uses it to choose which action
// it asks of the user after Ok.
bool isRawOrDisk(u32 mode) { return mode == DETECTION_RAW || mode == DETECTION_DISK; }

}  // namespace

// Shows this record in a full-screen dialog and, when editable, replaces it only after an Ok whose
// checks all pass. buildPages creates the controls, fillFrom reloads them from source on request,
// and checkControls turns them into a new record. A non-null source adds the "Current
// configuration" button to an editable dialog, and also makes Ok tell the user how the change will
// take effect.
void SupportConfiguration::editDialog(bool readOnly, const SupportConfiguration* source) {
  // The dialog exists only for the text interface; with another interface, or none, the call
  // returns without showing or changing anything.
  TextUserInterface* ui = dynamic_cast<TextUserInterface*>(userInterface);
  if (ui == nullptr) return;
  T_ConfigurationControls controls;
  // The read-only form leaves these pointers unset, so they must start as null. Clearing the bytes
  // is enough because the structure holds nothing but pointers.
  memset(&controls, 0, sizeof controls);
  TabbedGroup* tabs = buildPages(*this, readOnly, controls);

  // Refilling needs editable controls as well as a source. Testing both here is what lets fillFrom
  // use the pointers without checking them.
  bool withSource = !readOnly && source != nullptr;
  ObjetEcran* contents[1] = {tabs};
  ObjetEcran* extras[1] = {nullptr};
  size_t extraCount = 0;
  if (withSource) {
    // Ctrl+U, its "u" shown highlighted.
    extras[0] = new Bouton(10, "Current configuration", 1, 21, 1, nullptr, nullptr);
    extraCount = 1;
  }
  // A read-only dialog has nothing to give up, so it gets Ok alone. The extra button is counted by
  // extraCount, which stays 0 when there is no source to copy from.
  Dialogue* dialog = new Dialogue("Configuration", 1, contents,
                                  readOnly ? DIALOG_OK : DIALOG_OK | DIALOG_CANCEL, extraCount,
                                  extras, 0, nullptr, kAutoSizeRect);
  dialog->column()->setMargins(0, 1, 1, 1);
  // Over the whole screen area.
  Rectangle area = ui->getScreenArea();
  dialog->setPreferredWidth(rectWidth(area));
  dialog->setPreferredHeight(rectHeight(area));
  dialog->setHorizontalPlace(1, rectWidth(area));
  dialog->setVerticalPlace(1, rectHeight(area));
  dialog->setKeyBinding(CMD_OK, KC_ENTER);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  dialog->setKeyBinding(CMD_HELP, KC_F1);
  // The command number 10 and the key code 21 are the ones given to the extra button. The binding
  // is made even without that button; the loop then receives the command and ignores it.
  dialog->setKeyBinding(10, 21);
  ui->showDialog(dialog);

  // Each turn runs the same dialog again, so the controls keep what was typed after a help window,
  // a refill or a refused Ok.
  for (;;) {
    u32 command = dialog->run();
    if (command == 10) {
      if (withSource) fillFrom(controls, *source);
      continue;
    }
    if (command == CMD_HELP) {
      // The 8 is the length of configurationHelp and must follow it.
      buildHelpWindow(ui, 8, configurationHelp);
      continue;
    }
    // Cancel, or another command not handled above, leaves with the record unchanged; so does Ok
    // in the read-only form, whose null controls must never reach checkControls.
    if (command != CMD_OK || readOnly) break;
    SupportConfiguration t;
    // A refused Ok has shown its messages already: the half-filled t is dropped, this record is
    // untouched, and the user goes back to the fields.
    if (!checkControls(controls, t)) continue;
    // These messages compare the old record with the new one, so they must come before the
    // assignment. A raw or partitioned disk mode on either side asks for the support to be
    // selected again; otherwise the read-only state decides. The member is written this->readOnly
    // because the parameter of the same name hides it.
    if (source != nullptr) {
      if (isRawOrDisk(detectionMode) || isRawOrDisk(t.detectionMode))
        showInformation("Information",
                        "You have to select support again for changes to be taken into account.");
      else if (t.readOnly == this->readOnly)
        showInformation("Information",
                        "You have to refresh driver for changes to be taken into account.");
      else
        showInformation("Information",
                        "You have to select support again for read only change\nto be taken "
                        "into account.\nYou have to refresh driver for other changes to be "
                        "taken into account.");
    }
    *this = t;
    break;
  }
  // The common exit of the loop, for an accepted Ok as well as for Cancel. An early return added
  // inside the loop would leave the dialog registered with the interface.
  ui->removeDialog(dialog);
}
