// The support configuration: how a display shows the support it opened (write access,
// linked values, raw views, how the content is detected, display limits) and the filesystem
// geometry to assume when a filesystem kind is forced. A display keeps an edited record,
// which the Configure dialog and configuration files change, and a current one, a copy of
// the edited one completed by detection when a support is taken.
//
// The configuration file is a text of key=value lines with ";" comments. It is read all or
// nothing: the first error is shown and leaves the record as it was. It is written with a
// comment block before every key, in four sections (common, FAT, NTFS, ext2).
#ifndef QV_SUPPORT_SUPPORT_CONFIG_H
#define QV_SUPPORT_SUPPORT_CONFIG_H

#include "foundation/types.h"

class IO_File;
class Support_Bloc;

// Detection modes (requested and in effect).
enum : u32 {
  DETECTION_AUTOMATIC = 0,
  DETECTION_RAW = 1,
  DETECTION_DISK = 2,
  DETECTION_FAT12 = 3,
  DETECTION_FAT16 = 4,
  DETECTION_FAT32 = 5,
  DETECTION_NTFS = 6,
  DETECTION_EXT2 = 7
};

// Sparse superblock kinds and checksum kinds of the ext2 geometry.
enum : u32 { EXT2_SPARSE_NONE = 0, EXT2_SPARSE = 1, EXT2_SPARSE2 = 2 };
enum : u32 { EXT2_CHECKSUM_NONE = 0, EXT2_CHECKSUM_GDT = 1, EXT2_CHECKSUM_METADATA = 2 };

// The configuration-file keys, in the order the reader tries them.
enum T_ConfigurationKey : u32 {
  CFG_READ_ONLY,
  CFG_UPDATE_LINKED_VALUES,
  CFG_OPEN_RAW_VIEW,
  CFG_DETECTION_MODE,
  CFG_CLUSTER_SIZE,
  CFG_VIEW_AS_MAX_SECTORS,
  CFG_DISPLAYED_MAX_ITEMS,
  CFG_HISTORY_SIZE,
  CFG_CALCULATOR_MEMORY_SIZE,
  CFG_FAT_COUNT,
  CFG_FIRST_USED_FAT,
  CFG_USED_FAT_COUNT,
  CFG_FIRST_FAT_SECTOR,
  CFG_SECTORS_PER_FAT,
  CFG_ROOT_DIR_SECTORS,
  CFG_ROOT_DIR_CLUSTER,
  CFG_MFT_CLUSTER,
  CFG_SECTORS_PER_MFT_RECORD,
  CFG_SECTORS_PER_INDEX_RECORD,
  CFG_EXT2_VERSION,
  CFG_BLOCKS_PER_GROUP,
  CFG_INODES_PER_GROUP,
  CFG_INODE_SIZE,
  CFG_SPARSE_SUPERBLOCK,
  CFG_META_BLOCK_GROUPS,
  CFG_FIRST_META_BLOCK_GROUP,
  CFG_64BIT_DESCRIPTORS,
  CFG_GROUP_DESCRIPTOR_SIZE,
  CFG_GROUP_DESCRIPTOR_CHECKSUM,
  CFG_CHECKSUM_KIND,
  CFG_CHECKSUM_SEED,
  CFG_VOLUME_IDENTIFIER,
  CFG_INDEXED_DIRECTORIES,
  CFG_KEY_COUNT
};

extern const char* const configurationKeys[CFG_KEY_COUNT];

// The values a numeric key admits. The configuration reader and the Configure dialog share
// this one table, and it admits every value detection can store, so whatever a detected
// configuration writes loads back. The cluster size must also be a multiple of 512.
struct T_ConfigurationRange {
  u64 minimum;
  u64 maximum;
};
// The range of a numeric key; {0, 0} for the word keys and the volume identifier. The
// cluster size starts at minimumClusterSize.
T_ConfigurationRange configurationRange(u32 key);

// The smallest cluster size the reader, the writer's range line and the dialog accept: the
// standard sector size of the support layer.
extern u32 minimumClusterSize;

struct SupportConfiguration {
  u8 readOnly;
  u8 updateLinkedValues;
  u8 openRawView;
  // The mode in effect: detection replaces automatic by what it found.
  u32 detectionMode;
  // The mode asked for; detection never changes it (non-zero means a forced kind).
  u32 requestedMode;
  u32 clusterSize;  // bytes; the block size for ext2
  u32 viewAsMaxSectors;
  u32 displayedMaxItems;
  u32 historySize;
  u32 calculatorMemorySize;

  // FAT
  u32 fatCount;
  u32 firstUsedFat;
  u32 usedFatCount;
  u32 firstFatSector;
  u32 sectorsPerFat;
  u32 rootDirSectors;  // FAT12, FAT16
  u32 rootDirCluster;  // FAT32

  // NTFS
  u64 mftCluster;
  u32 sectorsPerMftRecord;
  u32 sectorsPerIndexRecord;

  // ext2
  u32 ext2Version;
  u32 blocksPerGroup;
  u32 inodesPerGroup;
  u32 inodeSize;
  u32 sparseSuperblock;
  u8 metaBlockGroups;
  u32 firstMetaBlockGroup;
  u8 has64BitDescriptors;
  u16 groupDescriptorSize;
  u32 checksumKind;
  u8 volumeIdentifier[16];
  u8 hasChecksumSeed;
  u32 checksumSeed;
  u8 indexedDirectories;

  // Computed by detection for the current configuration; never read from a file.
  u64 firstDataSector;
  u32 firstClusterNumber;  // 2 for FAT
  u32 ext2FirstDataBlock;
  u64 clusterCount;  // clusters, or blocks for ext2
  u64 inodeCount;

  // empty false: the full defaults of a display's edited record; empty true: the empty form
  // of its current record.
  void setDefaults(bool empty);

  // Reads a configuration file into the record. Errors are shown and leave the record as
  // it was. A file given is the one the file chooser opened (it is closed here); without
  // one the name is opened. supportDisplayed: tell the user when the change takes effect.
  void read(const char* fileName, IO_File* file, bool supportDisplayed);
  // The first display's start-up read of the file named by "-cfg" or "cfg_file=" in the
  // options; nothing without a name.
  void readOptionsFile();
  // Writes the record to the file the caller opened for writing, closes it and reports the
  // outcome (an error, or that the file was written).
  void write(const char* fileName, IO_File* file);

  // Completes the record for the support a display takes: the computed fields, and with the
  // requested mode automatic what detection finds at sector 0 (also when the mode in effect
  // holds an earlier detection). A forced kind trusts nothing on the support: its values
  // come from the configured geometry and the support's size.
  void computeAutomatic(Support_Bloc* support, bool readOnly);
  // Detection at a sector of the support: a partition table (sector 0 of a disk), a FAT or
  // NTFS boot sector, or an ext2 superblock. What is found sets the mode in effect and its
  // geometry; when nothing is, the record is as it was, except at sector 0 of a disk, which
  // is then shown as a disk. Reports nothing to the user.
  void detect(Support_Bloc* support, u64 sector);

  // The checks the reader makes on the geometry of a mode once every line was read: null
  // when the record passes, else a new heap message.
  char* checkGeometry(u32 mode) const;
  // Whether the cluster size and the geometry fields of a mode lie in the range table (the
  // cluster size a multiple of 512).
  bool fitsRanges(u32 mode) const;

  // The five computed fields to 0.
  void clearComputed();

  // The "Configuration" dialog over the whole screen (app/config_dialog.h).
  void editDialog(bool readOnly, const SupportConfiguration* source);
};

#endif
