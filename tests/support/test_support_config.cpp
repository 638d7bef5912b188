// The configuration file: the writer against a golden text (LF on the host, CR LF inside a
// FAT volume the program mounted, read back by mtools), the reader's refusals with their
// exact messages and the record left as it was, what a good file stores by mode, and the
// information windows of a read while a support is displayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support_config.h"
#include "app/options.h"
#include "app/program.h"
#include "common/fake_driver.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/fat/fat_variants.h"
#include "support/io_wrapper.h"
#include "tests/app/support_config_fixture.h"

using cfgtest::defaults;
using cfgtest::describe;
using cfgtest::fileText;
using cfgtest::putText;

namespace {

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new cfgtest::PathLayerEnvironment);

// The file of the full defaults, with "\n" for the line end.
const char* const defaultsText =
    "; Configuration file for quilview\n"
    "; ===============================\n"
    "\n"
    "; Common configurations\n"
    "; ---------------------\n"
    "\n"
    "; Disallow changes to be written [yes, no]\n"
    "read_only=yes\n"
    "\n"
    "; Update values that are related to some other value when this one is modified\n"
    "; [yes, no]\n"
    "update_linked_values=yes\n"
    "\n"
    "; Open view in raw mode even if some detailed description is available [yes, no]\n"
    "open_raw_view=no\n"
    "\n"
    "; How to detect the content of the support\n"
    "; - automatic: deduce it from current content\n"
    "; - raw: do not use any kind of detection\n"
    "; - disk: see it as a partitioned disk\n"
    "; - fat12: see it as a FAT12\n"
    "; - fat16: see it as a FAT16\n"
    "; - fat32: see it as a FAT32\n"
    "; - ntfs: see it as a NTFS\n"
    "; - ext2: see it as a ext2/ext3/ext4\n"
    "detection_mode=automatic\n"
    "\n"
    "; Size of a cluster (block for ext2) in bytes [512..65536] (multiple of sector\n"
    "; size)\n"
    "cluster_size=1024\n"
    "\n"
    "; Maximum number of sectors to use when displaying something through \"view as\"\n"
    "; [1..4294967295]\n"
    "view_as_max_nb_sectors=128\n"
    "\n"
    "; Maximum number of items to display in a window to reduce memory need\n"
    "; [16..4194303]\n"
    "displayed_max_nb_items=4096\n"
    "\n"
    "; Number of values stored in history [0..255]\n"
    "history_size=16\n"
    "\n"
    "; Number of values memorised in calculator [0..255]\n"
    "calculator_memory_size=16\n"
    "\n"
    "\n"
    "; FAT configurations\n"
    "; ------------------\n"
    "\n"
    "; Number of FATs [1..2]\n"
    "nb_fats=2\n"
    "\n"
    "; First used FAT [0..1]\n"
    "; with being limited to number of FATs - 1\n"
    "first_used_fat=0\n"
    "\n"
    "; Number of used FATs [1..2]\n"
    "; with being limited to number of FATs - first used FAT\n"
    "nb_used_fats=2\n"
    "\n"
    "; First sector used by first FAT [1..65535]\n"
    "first_sector_of_fat=1\n"
    "\n"
    "; Number of sectors per FAT [1..4294967295]\n"
    "nb_sectors_per_fat=128\n"
    "\n"
    "; Number of sectors for root directory (FAT12 and FAT16) [1..4095]\n"
    "nb_sectors_of_root=32\n"
    "\n"
    "; First cluster for root directory (FAT32) [2..268435446]\n"
    "cluster_of_root=2\n"
    "\n"
    "\n"
    "; NTFS configurations\n"
    "; -------------------\n"
    "\n"
    "; Cluster where MFT table starts [1..281474976710655]\n"
    "cluster_of_mft=2\n"
    "\n"
    "; Number of sectors for each MFT entry [1..128]\n"
    "nb_sectors_per_mft=2\n"
    "\n"
    "; Number of sectors per index record (as directory entry size) [1..128]\n"
    "nb_sectors_per_idx_record=2\n"
    "\n"
    "\n"
    "; Ext2 configurations\n"
    "; -------------------\n"
    "\n"
    "; Ext2 version number [0..1]\n"
    "version_number=1\n"
    "\n"
    "; Number of blocks per group [8..65528]\n"
    "; with being multiple of 8 and limited to 8 * cluster size\n"
    "blocks_per_group=8192\n"
    "\n"
    "; Number of inodes per group [8..65528]\n"
    "; with being multiple of 8 and limited to 8 * cluster size\n"
    "inodes_per_group=8192\n"
    "\n"
    "; Size of an inode in bytes [128..32768]\n"
    "; with being a divisor of cluster size and a power of 2\n"
    "; (only if version number is 1)\n"
    "inode_size=128\n"
    "\n"
    "; Backup superblocks are sparse or not [none, sparse, sparse2] (only if\n"
    "; version number is 1)\n"
    "has_sparse_superblock=sparse\n"
    "\n"
    "; Meta block group are used or not [yes, no] (only if version number is 1)\n"
    "has_meta_block_group=no\n"
    "\n"
    "; First group in a meta block group [0..4294967295] (only if previous option is\n"
    "; \"yes\")\n"
    "first_meta_block_group=0\n"
    "\n"
    "; Do group descriptors use 64 bits format or not [yes, no] (only if version\n"
    "; number is 1)\n"
    "has_64_bits_group_desc=no\n"
    "\n"
    "; Size of a group descriptor in bytes [64..1024]\n"
    "; with being a divisor of cluster size and a power of 2\n"
    "; (only if previous option is \"yes\" else forced to 32)\n"
    "group_descriptor_size=32\n"
    "\n"
    "; Kind of checksum used [none, gdt, metadata] (only if version number\n"
    "; is 1)\n"
    "checksum_kind=none\n"
    "\n"
    "; Volume identifier used when computing group checksum (only if version number\n"
    "; is 1)\n"
    "volume_identifier=00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "\n"
    "; Has indexed directory (only if version number is 1)\n"
    "has_indexed_dir=no\n"
    "\n";

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". The input must have bare LF ends, as an
// existing CR would be doubled.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// Writes the record to a new host file and gives its text.
std::string writeToHost(const SupportConfiguration& c, const std::string& path,
                        qvtest::ScriptedUi& ui) {
  IO_File* file = IO_Wrapper::openFile(path.c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  EXPECT_NE(file, nullptr);
  // A function that returns a value cannot use the ASSERT macros, so the failure is recorded above
  // and the function leaves by hand with an empty text.
  if (file == nullptr) return "";
  // Writing from a copy keeps the caller's record out of reach of write().
  SupportConfiguration copy = c;
  // write() takes over the open file and closes it, so there is no close here and the text can be
  // read back from the path afterwards.
  copy.write(path.c_str(), file);
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
  // Exactly one message is expected, so the caller must pass an interface that has not recorded
  // anything yet.
  EXPECT_EQ(ui.messages, std::vector<std::string>{"File has been successfully written."});
  return fileText(path);
}

TEST(ConfigurationWriter, FullDefaultsOnTheHostWithLf) {
  qvtest::TempDir dir;
  qvtest::ScriptedUi ui;
  EXPECT_EQ(writeToHost(defaults(), dir.file("q.cfg"), ui), defaultsText);
}

// Each changed field differs from its default, so a writer that printed a fixed word or the
// default number would miss one of the expected lines.
TEST(ConfigurationWriter, SeedLineOnlyWithASeedAndWordsOfEachValue) {
  qvtest::TempDir dir;
  qvtest::ScriptedUi ui;
  SupportConfiguration c = defaults();
  c.detectionMode = DETECTION_FAT16;  // the mode in effect is what is written
  c.requestedMode = DETECTION_AUTOMATIC;
  c.readOnly = 0;
  c.sparseSuperblock = EXT2_SPARSE2;
  c.checksumKind = EXT2_CHECKSUM_METADATA;
  c.hasChecksumSeed = 1;
  // The largest 32-bit value, which would come out as -1 if it were printed as signed.
  c.checksumSeed = 4294967295u;
  // 2 to the power of 40, or 1099511627776, does not fit in 32 bits, so a truncated MFT cluster
  // would be noticed.
  c.mftCluster = 1ull << 40;
  // Gives the bytes A0 to AF, which fixes both the order of the bytes and the upper-case
  // hexadecimal digits.
  for (int i = 0; i < 16; i++) c.volumeIdentifier[i] = (u8)(0xA0 + i);
  std::string text = writeToHost(c, dir.file("q.cfg"), ui);
  // The leading line end ties each option to the start of a line, so the same words inside a
  // comment or a longer option name do not count.
  for (const char* line :
       {"\nread_only=no\n", "\ndetection_mode=fat16\n", "\nhas_sparse_superblock=sparse2\n",
        "\nchecksum_kind=metadata\n", "\ncluster_of_mft=1099511627776\n",
        "\nvolume_identifier=A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n",
        "\n; Value of checksum seed [0..4294967295] (only if version number\n; is 1)\n"
        "checksum_seed=4294967295\n\n; Has indexed directory"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The reader accepts this option as another way to give the checksum kind, but refuses a file
  // with both, so the writer must keep to checksum_kind=.
  EXPECT_EQ(text.find("has_group_descriptor_checksum="), std::string::npos);
  // The first and last positions being equal means a single occurrence. Two misses would be equal
  // too, but the loop above has already required the line to be present.
  EXPECT_EQ(text.find("checksum_seed="), text.rfind("checksum_seed="));
}

TEST(ConfigurationWriter, CrLfInsideAMountedFatVolumeAndReadBack) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mtype");
  qvtest::TempDir dir;
  std::string image = dir.file("fat.img");
  // The size counts blocks of 1 KiB, so this creates an image of 16 MiB, and -F 16 forces the FAT
  // type that the driver below expects.
  ASSERT_EQ(qvtest::run("mkfs.fat -C -F 16 " + qvtest::quote(image) + " 16384").status, 0);
  qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image));
  ASSERT_TRUE(support.open());
  // Starts as failed, so the constructor has to clear it for the test to go on.
  u8 failed = 1;
  FAT16_Driver* driver = new FAT16_Driver(support.get(), failed, false, false);
  ASSERT_FALSE(failed);
  u32 number = IO_Wrapper::mount(driver, false);
  // The pointer stays valid after this release because of the mount, and it is used once more to
  // unmount.
  DriverManager::release(driver);  // the mount holds it
  ASSERT_NE(number, IOWRAP_NOT_A_MOUNT);
  // The name is a heap copy owned by the caller. As the start of a path it sends openFile() to the
  // mounted volume instead of the host.
  char* prefix = IO_Wrapper::mountName(number);
  std::string path = std::string(prefix) + "/QV.CFG";
  free(prefix);

  qvtest::ScriptedUi ui;
  SupportConfiguration written = defaults();
  // A value other than the default 16, so that the read back shows that it came from the file.
  written.historySize = 99;
  {
    IO_File* file = IO_Wrapper::openFile(path.c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    written.write(path.c_str(), file);
  }
  // Starts from the empty form rather than the full defaults; otherwise values missing from the
  // read could not be told from values that were already there.
  SupportConfiguration back = defaults(true);
  // The read goes through the mount as well, so it has to come before the unmount.
  back.read(path.c_str(), nullptr, false);
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
  // mtype and the FAT check open the image file directly, so the volume is unmounted before they
  // run and its changes have to be in the image by then.
  ASSERT_TRUE(IO_Wrapper::unmount(driver, nullptr));

  std::string expected = defaultsText;
  // 15 is the length of "history_size=16", and the replacement is just as long. The "=" keeps the
  // search away from the comment text above the option.
  expected.replace(expected.find("history_size=16"), 15, "history_size=99");
  // mtype copies the bytes unchanged when it is not given its text option, so the CRs reach the
  // comparison below.
  qvtest::CommandResult r = qvtest::run("mtype -i " + qvtest::quote(image) + " ::QV.CFG");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, withCrLf(expected));
  // Automatic mode takes the common values only; the geometry stays the empty form's.
  SupportConfiguration want = defaults(true);
  // The cluster size belongs to the common values and is taken even in automatic mode, although
  // the FAT, NTFS and ext2 values written to the same file are not.
  want.clusterSize = 1024;
  want.viewAsMaxSectors = 128;
  want.displayedMaxItems = 4096;
  want.historySize = 99;
  EXPECT_EQ(describe(back), describe(want));
  EXPECT_TRUE(qvtest::checkFat(image).ok);
}

TEST(ConfigurationWriter, FailedWriteAndSuccessReportedInTheErrorWindow) {
  qvtest::ScriptedUi ui;
  // Three blocks of 512 bytes hold less than the text.
  qvtest::FakeDriver* driver = qvtest::FakeDriver::create(512, 3);
  // Opened straight from the fake driver without a mount, so the path in the error text is the one
  // given to write().
  IO_File* file = driver->openRegularFile("/q.cfg", OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  SupportConfiguration c = defaults();
  c.write("/q.cfg", file);
  EXPECT_EQ(ui.errors, std::vector<std::string>{"Error on writing file\n/q.cfg:\nno space left on drive."});
  // A failed write must not be followed by the success message.
  EXPECT_EQ(ui.messages, std::vector<std::string>{});
  // write() owns the file on the failure path too. An object left open would keep the driver from
  // being given up cleanly.
  EXPECT_FALSE(driver->hasOpenObjects()) << "the file is closed after the error";
  DriverManager::release(driver);
}

// --- reading -----------------------------------------------------------------------------

// Reads a file of this text into the record; the errors shown.
std::vector<std::string> readText(SupportConfiguration& c, const std::string& text,
                                  bool supportDisplayed = false,
                                  std::vector<std::string>* messages = nullptr) {
  // Directory and interface last for this one call, so each read starts without earlier errors or
  // messages. The results are copied out before both disappear.
  qvtest::TempDir dir;
  qvtest::ScriptedUi ui;
  putText(dir.file("in.cfg"), text);
  c.read(dir.file("in.cfg").c_str(), nullptr, supportDisplayed);
  // Messages are information windows and are kept apart from errors, so a caller interested in
  // them has to ask for them.
  if (messages) *messages = ui.messages;
  return ui.errors;
}

// Each file breaks one rule while passing the others. With the default cluster size of 1024, a
// group may have at most 8 * 1024 = 8192 blocks, so 8200, itself a multiple of 8, fails only the
// upper limit, while 100 inodes are within the limit but not a multiple of 8.
TEST(ConfigurationReader, RefusedFilesKeepTheRecordAndShowOneMessage) {
  setenv("QV_CFG_TEST_SET", "yes", 1);
  // Makes sure that the name is undefined whatever the environment of the test run, since the
  // %...% case needs an unknown variable.
  unsetenv("QV_CFG_TEST_UNSET");
  // Each file starts with a good line, so the values read before the error are dropped.
  struct Case {
    // Some cases need several options to reach their rule. Cluster size 1536 divided by inode size
    // 192 is 8, so only the power of 2 is wrong. In the last case 1024 is a power of 2 but does
    // not divide 1536, and inode_size=512 is there because it does divide it and keeps the inode
    // rule satisfied.
    const char* text;
    // The whole text is compared, including the range or the list of words. For first_used_fat=1
    // the sum rule applies because the record still uses two FATs: 1 + 2 is more than the 2
    // present.
    const char* message;
  } cases[] = {
      {"cluster_size=1000\n", "Cluster size shall be multiple of sector size."},
      {"cluster_size=256\n",
       "Value \"256\" is not allowed for option cluster_size=\n(512..4194304)."},
      {"checksum_kind=gdt\nhas_group_descriptor_checksum=yes\n",
       "Only one of checksum_kind= and has_group_descriptor_checksum= can be given."},
      {"has_group_descriptor_checksum=no\nchecksum_kind=none\n",
       "Only one of checksum_kind= and has_group_descriptor_checksum= can be given."},
      {"volume_identifier=00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e\n",
       "Volume identifier shall be 16\nwhitespace separated hexadecimal bytes."},
      {"volume_identifier=zz\n", "Value \"zz\" is not valid for option volume_identifier=."},
      {"history_size=3\n; again\nhistory_size=3\n",
       "Configuration history_size= is given several times."},
      {"; comment\n\nread_only =yes\n",
       "Option \"read_only =yes\" is unknown (at line 4 of options file)."},
      {"read_only=%QV_CFG_TEST_UNSET%\n", "Environment variable \"QV_CFG_TEST_UNSET\" is unknown."},
      {"read_only=Yes\n", "Value \"Yes\" is not allowed for option read_only=\n(no|yes)."},
      {"detection_mode=ext3\n",
       "Value \"ext3\" is not allowed for option detection_mode=\n"
       "(automatic|raw|disk|fat12|fat16|fat32|ntfs|ext2)."},
      {"history_size=256\n", "Value \"256\" is not allowed for option history_size=\n(0..255)."},
      {"detection_mode=fat16\nfirst_used_fat=1\n",
       "Sum of first used FAT and number of used FATs\ncannot be greater than number of FATs."},
      {"detection_mode=ext2\nblocks_per_group=8200\n",
       "Number of blocks per group cannot be greater than 8 * cluster size."},
      {"detection_mode=ext2\ninodes_per_group=100\n",
       "Number of inodes per group shall be multiple of 8."},
      {"detection_mode=ext2\ninode_size=2048\n",
       "Size of inode cannot be greater than cluster size\nand shall be divisor of cluster size."},
      {"detection_mode=ext2\ncluster_size=1536\ninode_size=192\n",
       "Inode size shall be a power of 2."},
      {"detection_mode=ext2\nhas_64_bits_group_desc=yes\n",
       "Size of group descriptors shall be at least 64 bytes."},
      {"detection_mode=ext2\nhas_64_bits_group_desc=yes\ngroup_descriptor_size=96\n",
       "Group descriptor size shall be a power of 2."},
      {"detection_mode=ext2\ncluster_size=1536\nhas_64_bits_group_desc=yes\n"
       "group_descriptor_size=1024\ninode_size=512\n",
       "Size of group descriptors shall be divisor of cluster size."},
  };
  for (const Case& k : cases) {
    SupportConfiguration c = defaults();
    // A value that is neither the default nor in any of the files, so a record reset to defaults
    // would be noticed just like one that was partly read.
    c.historySize = 42;
    c.clusterCount = 777;  // computed fields stay too
    std::string before = describe(c);
    EXPECT_EQ(readText(c, std::string("open_raw_view=yes\n") + k.text),
              std::vector<std::string>{k.message})
        << k.text;
    EXPECT_EQ(describe(c), before) << k.text;
  }

  // A file that cannot be opened follows the same rule as one that is refused: one error, and the
  // record is unchanged.
  SupportConfiguration c = defaults();
  std::string before = describe(c);
  qvtest::ScriptedUi ui;
  c.read("/nonexistent-dir/x.cfg", nullptr, false);
  EXPECT_EQ(ui.errors,
            std::vector<std::string>{
                "Error opening/creating file\n/nonexistent-dir/x.cfg:\nno such file or directory."});
  EXPECT_EQ(describe(c), before);
}

TEST(ConfigurationReader, OnlyTheGeometryOfTheRequestedModeIsTaken) {
  // Apart from first_used_fat=0, these values differ from the defaults, so taking one of them by
  // mistake changes the description of the record.
  const std::string fatValues =
      "nb_fats=1\nfirst_used_fat=0\nnb_used_fats=1\nfirst_sector_of_fat=4\n"
      "nb_sectors_per_fat=9\nnb_sectors_of_root=14\ncluster_of_root=5\n";
  // The MFT cluster is 2 to the power of 32, one more than 32 bits can hold, and 256 differs from
  // the default inode size of 128.
  const std::string otherValues =
      "cluster_of_mft=4294967296\nnb_sectors_per_mft=8\nversion_number=1\ninode_size=256\n";

  // FAT32 with only a cluster size: the record's FAT values stay.
  SupportConfiguration c = defaults();
  c.sectorsPerFat = 77;
  // Copied after 77 has been set, so the expectation includes the value that the file does not
  // mention.
  SupportConfiguration want = c;
  EXPECT_EQ(readText(c, "detection_mode=fat32\ncluster_size=4096\n"), std::vector<std::string>{});
  // A detection mode named in the file becomes both the requested mode and the mode in effect.
  want.detectionMode = want.requestedMode = DETECTION_FAT32;
  want.clusterSize = 4096;
  EXPECT_EQ(describe(c), describe(want));

  // Automatic: FAT values and the other kinds' values are ignored.
  c = defaults();
  // Nothing is changed in the expectation: the mode is already automatic, and each value in the
  // file belongs to a filesystem kind that has not been requested.
  want = c;
  EXPECT_EQ(readText(c, "detection_mode=automatic\n" + fatValues + otherValues),
            std::vector<std::string>{});
  EXPECT_EQ(describe(c), describe(want));

  // FAT12 takes the FAT values but the FAT32 root cluster.
  c = defaults();
  // The expectation below is built from fresh defaults and carries no trace of this 5: a
  // successful read does not keep the old computed count, whereas a refused file leaves it alone.
  c.clusterCount = 5;
  EXPECT_EQ(readText(c, "detection_mode=fat12\n" + fatValues + otherValues),
            std::vector<std::string>{});
  want = defaults();
  want.detectionMode = want.requestedMode = DETECTION_FAT12;
  want.fatCount = 1;
  want.usedFatCount = 1;
  want.firstFatSector = 4;
  want.sectorsPerFat = 9;
  // cluster_of_root=5 is in the file but has no counterpart here, because FAT12 has no root
  // cluster. The first used FAT is 0 both in the file and by default.
  want.rootDirSectors = 14;
  EXPECT_EQ(describe(c), describe(want));

  // NTFS keeps a 64-bit MFT cluster.
  c = defaults();
  EXPECT_EQ(readText(c, "detection_mode=ntfs\n" + otherValues), std::vector<std::string>{});
  // Cut to 32 bits this would be 0.
  EXPECT_EQ(c.mftCluster, 4294967296ull);
  EXPECT_EQ(c.sectorsPerMftRecord, 8u);
  // The file gives 256, but inode_size belongs to ext2 and is passed over in NTFS mode.
  EXPECT_EQ(c.inodeSize, 128u);
}

TEST(ConfigurationReader, Ext2VersionZeroResetsTheRevisionOneValues) {
  SupportConfiguration c = defaults();
  // Version 0 would discard the inode size in the end, yet 96 is refused because it lies below
  // 128. The next read uses the same text with 256, so the range alone makes the difference.
  EXPECT_EQ(readText(c,
                     "detection_mode=ext2\ncluster_size=4096\nversion_number=0\ninode_size=96\n"
                     "has_sparse_superblock=sparse2\nhas_meta_block_group=yes\n"
                     "first_meta_block_group=3\nhas_64_bits_group_desc=yes\n"
                     "group_descriptor_size=100\nchecksum_kind=metadata\nchecksum_seed=7\n"
                     "volume_identifier=  01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n"
                     "has_indexed_dir=yes\nblocks_per_group=32768\ninodes_per_group=4096\n"),
            std::vector<std::string>{"Value \"96\" is not allowed for option inode_size=\n(128..32768)."})
      << "values are range-checked as they are read, whatever the version";

  c = defaults();
  // A descriptor size of 100 is not a power of 2 and is still accepted: the rules between
  // revision-one values are not applied when version 0 is about to reset them.
  EXPECT_EQ(readText(c,
                     "detection_mode=ext2\ncluster_size=4096\nversion_number=0\ninode_size=256\n"
                     "has_sparse_superblock=sparse2\nhas_meta_block_group=yes\n"
                     "first_meta_block_group=3\nhas_64_bits_group_desc=yes\n"
                     "group_descriptor_size=100\nchecksum_kind=metadata\nchecksum_seed=7\n"
                     "volume_identifier=  01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n"
                     "has_indexed_dir=yes\nblocks_per_group=32768\ninodes_per_group=4096\n"),
            std::vector<std::string>{});
  SupportConfiguration want = defaults();
  want.detectionMode = want.requestedMode = DETECTION_EXT2;
  want.clusterSize = 4096;
  want.ext2Version = 0;
  // None, not the default "sparse": version 0 does not simply go back to the defaults here. The
  // other revision-one values, such as the seed and the identifier, are expected as defaults()
  // gives them.
  want.sparseSuperblock = EXT2_SPARSE_NONE;
  // The exception among the options marked as needing version 1: this one keeps the value from the
  // file.
  want.indexedDirectories = 1;
  want.blocksPerGroup = 32768;
  want.inodesPerGroup = 4096;
  EXPECT_EQ(describe(c), describe(want));

  // Version 1: the same values are kept; the seed sets its flag; the identifier after blanks.
  c = defaults();
  // has_group_descriptor_checksum=yes is given alone, as it cannot be combined with
  // checksum_kind=, and must come out as the GDT kind. Both sizes now have to satisfy the rules:
  // 256 and 64 are powers of 2 that divide 4096.
  EXPECT_EQ(readText(c,
                     "detection_mode=ext2\ncluster_size=4096\nversion_number=1\ninode_size=256\n"
                     "has_64_bits_group_desc=yes\ngroup_descriptor_size=64\n"
                     "has_group_descriptor_checksum=yes\nchecksum_seed=7\n"
                     "volume_identifier=  01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n"),
            std::vector<std::string>{});
  EXPECT_EQ(c.inodeSize, 256u);
  EXPECT_EQ(c.groupDescriptorSize, 64u);
  EXPECT_EQ(c.checksumKind, (u32)EXT2_CHECKSUM_GDT);
  // No option sets this flag directly; the presence of checksum_seed= does, so even a seed of 0
  // can be told from no seed.
  EXPECT_EQ(c.hasChecksumSeed, 1);
  EXPECT_EQ(c.checksumSeed, 7u);
  EXPECT_EQ(c.volumeIdentifier[0], 1);
  // The last byte is written "10" and is read as hexadecimal, giving 16 and not ten.
  EXPECT_EQ(c.volumeIdentifier[15], 0x10);
}

// A new mode or a new read-only setting needs the support to be selected again, while other
// changes need only a refresh. When the mode changes, that single message covers everything; when
// only read-only changes, the two notices are joined in one window.
TEST(ConfigurationReader, WhenTheChangeTakesEffectWhileASupportIsShown) {
  struct Case {
    // The mode the displayed support is using. Asking for "automatic" while FAT16 is in effect
    // does not count as a change of mode, so the last case gets the refresh message alone.
    u32 modeInEffect;
    const char* text;
    const char* message;
  } cases[] = {
      {DETECTION_DISK, "detection_mode=fat16\n",
       "You have to select support again for changes to be taken into account."},
      {DETECTION_FAT16, "detection_mode=raw\n",
       "You have to select support again for changes to be taken into account."},
      {DETECTION_FAT16, "detection_mode=fat16\nread_only=no\n",
       "You have to select support again for read only change\nto be taken into account.\n"
       "You have to refresh driver for other changes to be taken into account."},
      {DETECTION_FAT16, "detection_mode=automatic\nread_only=yes\n",
       "You have to refresh driver for changes to be taken into account."},
  };
  for (const Case& k : cases) {
    SupportConfiguration c = defaults();
    c.detectionMode = k.modeInEffect;
    std::vector<std::string> messages;
    // The notices are information, not errors, so the error list stays empty even though the user
    // has something to do.
    EXPECT_EQ(readText(c, k.text, true, &messages), std::vector<std::string>{});
    EXPECT_EQ(messages, std::vector<std::string>{k.message}) << k.text;
  }
  SupportConfiguration c = defaults();
  std::vector<std::string> messages;
  // The mode changes here as well, but with no support displayed there is nothing to select again
  // or to refresh, so no window appears.
  readText(c, "detection_mode=raw\n", false, &messages);
  EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST(ConfigurationReader, StartUpReadOfTheFileTheOptionsName) {
  qvtest::TempDir dir;
  qvtest::ScriptedUi ui;
  putText(dir.file("start.cfg"), "history_size=200\n");
  SupportConfiguration c = defaults();
  // The record takes no argument and finds the options object by itself. Without one the call must
  // return quietly and leave the default of 16.
  c.readOptionsFile();  // no options object: nothing to read
  EXPECT_EQ(c.historySize, 16u);
  {
    // The inner block limits the life of the options object to this one read. The definition has
    // to be filled before the object is built from it.
    T_OptionsDefinition definition;
    fillOptionsDefinition(&definition);
    OptionsFull options(definition);
    options.setCfgFile(dir.file("start.cfg").c_str());
    c.readOptionsFile();
  }
  // Checked after the options object is gone: the value was stored in the record and does not
  // depend on it.
  EXPECT_EQ(c.historySize, 200u);
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
}

}  // namespace
