// Detection of a support's content on images the real tools make at test time, checked
// against what fsck.fat -nv, ntfsinfo -m, dumpe2fs -h and blkid report; every detected
// configuration written, read back as a forced kind and compared; partitioned disks,
// partitions and extended partitions; patched boot sectors and superblocks; and the values
// computeAutomatic gives a forced kind, on supports too large for naive arithmetic.
#include <gtest/gtest.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/string_list.h"
#include "common/tools.h"
#include "support/disk_image.h"
#include "support/io_wrapper.h"
#include "tests/app/support_config_fixture.h"
#include "tests/support/disk_test_support.h"

using cfgtest::defaults;
using cfgtest::describe;
using cfgtest::geometry;
using qvtest::quote;
using qvtest::run;

namespace {

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new cfgtest::PathLayerEnvironment);

// Runs a shell command after putting the quoted image path in place of IMG wherever it occurs. The
// search restarts at the beginning after a replacement, so the path itself must not contain IMG. A
// failing command is recorded with its output and reported through the result, because a fatal
// assertion cannot be used in a function that returns a value; loops skip the case and plain
// callers assert on it.
bool make(const std::string& image, std::string how) {
  for (size_t at; (at = how.find("IMG")) != std::string::npos;) how.replace(at, 3, quote(image));
  qvtest::CommandResult r = run(how);
  EXPECT_EQ(r.status, 0) << how << "\n" << r.output;
  return r.status == 0;
}

// The first number after the pattern in the text (the pattern ends where the number starts).
unsigned long long field(const std::string& text, const std::string& pattern) {
  // Holds iterators into the text, so the text must outlive the match. For a number that comes
  // before its label, callers end the pattern in a lookahead: in "2048 bytes per cluster" the
  // lookahead checks the whole phrase without consuming it, and the group added below then
  // captures 2048.
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern + "([0-9]+)"))) {
    // A missing label is a test failure of its own; the 0 returned after it merely lets the
    // remaining comparisons run.
    ADD_FAILURE() << "no \"" << pattern << "\" in\n" << text;
    return 0;
  }
  return std::stoull(m[1]);
}

// The -p option probes the image itself rather than the blkid cache, which matters for files that
// were made a moment ago.
std::string blkidVersion(const std::string& image) {
  return qvtest::trim(run("blkid -p -s VERSION -o value " + quote(image)).output);
}

// What fsck.fat -nv says of the volume, in the record's terms.
void expectFatOracle(const SupportConfiguration& c, const std::string& image) {
  // The -n option keeps fsck.fat from repairing the image, so the same file can be examined again
  // afterwards.
  std::string out = run("fsck.fat -nv " + quote(image)).output;
  // The logical sector size as the tool sees it, needed below to turn root directory entries into
  // sectors.
  u64 bytesPerSector = field(out, "\\n\\s*(?=[0-9]+ bytes per logical sector)");
  EXPECT_EQ(c.clusterSize, field(out, "\\n\\s*(?=[0-9]+ bytes per cluster)"));
  // The pattern runs past the byte offset to the sector number in parentheses. The two sides agree
  // because the support is opened with the sector size the volume was made with.
  EXPECT_EQ(c.firstFatSector, field(out, "First FAT starts at byte [0-9]+ \\(sector "));
  EXPECT_EQ(c.fatCount, field(out, "\\n\\s*(?=[0-9]+ FATs)"));
  EXPECT_EQ(c.sectorsPerFat, field(out, "bytes per FAT \\(= "));
  EXPECT_EQ(c.firstDataSector, field(out, "Data area starts at byte [0-9]+ \\(sector "));
  EXPECT_EQ(c.clusterCount, field(out, "\\n\\s*(?=[0-9]+ data clusters)"));
  // FAT32 keeps its root directory in a cluster chain, so there is a start cluster to compare;
  // FAT12 and FAT16 have a fixed area counted in sectors.
  if (c.detectionMode == DETECTION_FAT32) {
    EXPECT_EQ(c.rootDirCluster, field(out, "Root directory start at cluster "));
  } else {
    u64 entries = field(out, "\\n\\s*(?=[0-9]+ root directory entries)");
    // An entry takes 32 bytes and a partly filled sector counts as a whole one: 512 entries are
    // 16384 bytes, which is 32 sectors of 512 bytes or 4 of 4096.
    EXPECT_EQ(c.rootDirSectors, (entries * 32 + bytesPerSector - 1) / bytesPerSector);
  }
  // These last three hold for volumes as mkfs.fat leaves them, with mirrored FATs used from the
  // first one. A volume with mirroring switched off has other values and must not be sent through
  // this helper.
  EXPECT_EQ(c.firstUsedFat, 0u);
  EXPECT_EQ(c.usedFatCount, c.fatCount);
  EXPECT_EQ(c.firstClusterNumber, 2u);
}

// Compares an NTFS record with what ntfsinfo prints. The record counts MFT and index records in
// sectors while the tool gives bytes, so both are multiplied by the tool's sector size before the
// comparison.
void expectNtfsOracle(const SupportConfiguration& c, const std::string& image) {
  std::string out = run("ntfsinfo -m " + quote(image)).output;
  u64 sectorSize = field(out, "Sector Size: ");
  EXPECT_EQ(c.clusterSize, field(out, "Cluster Size: "));
  EXPECT_EQ(c.sectorsPerMftRecord * sectorSize, field(out, "MFT Record Size: "));
  EXPECT_EQ(c.sectorsPerIndexRecord * sectorSize, field(out, "Index Block Size: "));
  EXPECT_EQ(c.clusterCount, field(out, "Volume Size in Clusters: "));
  EXPECT_EQ(c.mftCluster, field(out, "LCN of Data Attribute for FILE_MFT: "));
}

// Compares an ext2, ext3 or ext4 record with the superblock as dumpe2fs prints it. A fatal
// assertion in here leaves this helper but not the calling test.
void expectExtOracle(const SupportConfiguration& c, const std::string& image) {
  std::string out = run("dumpe2fs -h " + quote(image) + " 2>/dev/null").output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Filesystem features:\\s*([^\\n]*)")));
  // The spaces at both ends let a feature be searched as a whole word, the first and last
  // included. Without them "metadata_csum" would also be found in "metadata_csum_seed", and
  // "sparse_super" in "sparse_super2".
  std::string features = " " + std::string(m[1]) + " ";
  auto has = [&](const char* f) { return features.find(std::string(" ") + f + " ") != std::string::npos; };
  u64 revision = field(out, "Filesystem revision #:\\s*");
  EXPECT_EQ(c.ext2Version, revision);
  EXPECT_EQ(c.clusterSize, field(out, "Block size:\\s*"));
  EXPECT_EQ(c.blocksPerGroup, field(out, "Blocks per group:\\s*"));
  EXPECT_EQ(c.inodesPerGroup, field(out, "Inodes per group:\\s*"));
  // Revision 0 has a fixed inode size of 128 bytes, so the tool's line is looked up just for later
  // revisions.
  EXPECT_EQ(c.inodeSize, revision == 0 ? 128 : field(out, "Inode size:\\s*"));
  EXPECT_EQ(c.clusterCount, field(out, "Block count:\\s*"));
  EXPECT_EQ(c.inodeCount, field(out, "Inode count:\\s*"));
  EXPECT_EQ(c.ext2FirstDataBlock, field(out, "First block:\\s*"));
  // sparse_super2 is asked first, so it decides the value when both features are set.
  EXPECT_EQ(c.sparseSuperblock, has("sparse_super2") ? 2u : has("sparse_super") ? 1u : 0u);
  EXPECT_EQ(c.metaBlockGroups, has("meta_bg") ? 1 : 0);
  EXPECT_EQ(c.has64BitDescriptors, has("64bit") ? 1 : 0);
  // Descriptors have 32 bytes unless the 64bit feature is on; the size line is searched just in
  // that case, since field() fails the test when its label is missing.
  EXPECT_EQ(c.groupDescriptorSize, has("64bit") ? field(out, "Group descriptor size:\\s*") : 32);
  // metadata_csum takes precedence over uninit_bg: 2 stands for the former, 1 for the latter alone
  // and 0 for neither.
  EXPECT_EQ(c.checksumKind, has("metadata_csum") ? 2u : has("uninit_bg") ? 1u : 0u);
  EXPECT_EQ(c.indexedDirectories, has("dir_index") ? 1 : 0);
  EXPECT_EQ(c.hasChecksumSeed, has("metadata_csum_seed") ? 1 : 0);
  // The seed is printed in hexadecimal, so field() will not do: on 0x1f it would stop after the
  // leading 0.
  if (has("metadata_csum_seed")) {
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Checksum seed:\\s*0x([0-9a-f]+)")));
    EXPECT_EQ(c.checksumSeed, std::stoul(m[1], nullptr, 16));
  }
  // The text form takes 32 digits, 4 hyphens and the terminator, 37 bytes in all. The identifier
  // is printed in its stored byte order, without swapping the first groups.
  char uuid[40];
  const u8* v = c.volumeIdentifier;
  snprintf(uuid, sizeof uuid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
           v[14], v[15]);
  // The identifier is compared from revision 1 on; a revision 0 superblock does not define one.
  if (revision != 0) {
    EXPECT_NE(out.find(std::string("Filesystem UUID:          ") + uuid), std::string::npos) << uuid;
  }
}

// Writes the detected record, reads it back into a full-defaults record: the kind comes back
// forced, with the same geometry.
void expectLoadsBack(const SupportConfiguration& detected) {
  qvtest::TempDir dir;
  qvtest::ScriptedUi ui;
  std::string path = dir.file("d.cfg");
  IO_File* file = IO_Wrapper::openFile(path.c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  SupportConfiguration written = detected;
  written.write(path.c_str(), file);
  // The reader starts from defaults, not from the detected record, so a value the file fails to
  // carry shows up as a difference in the final comparison.
  SupportConfiguration back = defaults();
  back.read(path.c_str(), nullptr, false);
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
  // Detection set the mode in effect and left the requested one automatic. After loading, both
  // must hold the detected kind, which is what makes it a forced one.
  EXPECT_EQ(back.requestedMode, detected.detectionMode);
  EXPECT_EQ(back.detectionMode, detected.detectionMode);
  EXPECT_EQ(back.clusterSize, detected.clusterSize);
  // The kind's own geometry is what was detected; the other kinds keep the defaults.
  SupportConfiguration want = defaults();
  // The cluster size is shared by the kinds, so it is expected back whichever was detected.
  want.clusterSize = detected.clusterSize;
  switch (detected.detectionMode) {
    case DETECTION_FAT12: case DETECTION_FAT16: case DETECTION_FAT32:
      want.fatCount = detected.fatCount;
      want.firstUsedFat = detected.firstUsedFat;
      want.usedFatCount = detected.usedFatCount;
      want.firstFatSector = detected.firstFatSector;
      want.sectorsPerFat = detected.sectorsPerFat;
      // The root directory is described by a cluster on FAT32 and by a sector count on FAT12 and
      // FAT16; the field that does not apply must come back with its default.
      if (detected.detectionMode == DETECTION_FAT32) want.rootDirCluster = detected.rootDirCluster;
      else want.rootDirSectors = detected.rootDirSectors;
      break;
    case DETECTION_NTFS:
      want.mftCluster = detected.mftCluster;
      want.sectorsPerMftRecord = detected.sectorsPerMftRecord;
      want.sectorsPerIndexRecord = detected.sectorsPerIndexRecord;
      break;
    // For ext2 the expectation is built the other way round: it starts from the detected record
    // and puts the FAT and NTFS fields back to their defaults. A new field of another kind that
    // geometry() compares must be reset here too.
    default: {
      SupportConfiguration ext = detected;
      ext.fatCount = want.fatCount; ext.firstUsedFat = want.firstUsedFat;
      ext.usedFatCount = want.usedFatCount; ext.firstFatSector = want.firstFatSector;
      ext.sectorsPerFat = want.sectorsPerFat; ext.rootDirSectors = want.rootDirSectors;
      ext.rootDirCluster = want.rootDirCluster; ext.mftCluster = want.mftCluster;
      ext.sectorsPerMftRecord = want.sectorsPerMftRecord;
      ext.sectorsPerIndexRecord = want.sectorsPerIndexRecord;
      want = ext;
    }
  }
  EXPECT_EQ(geometry(back), geometry(want));
}

// One filesystem to make and recognise. The sector size is the one the support is opened with and
// must match the one given to the mkfs command, because the boot sector's own value is checked
// against the support's.
struct FsCase {
  const char* name;
  const char* how;  // IMG is the image
  u16 sectorSize;
  u32 mode;
};

// Detection at sector 0 of a plain support over the image.
SupportConfiguration detectOnFile(const std::string& image, u16 sectorSize) {
  qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image, sectorSize, true));
  EXPECT_TRUE(support.open());
  // A display's current record: a copy of the edited one, completed.
  SupportConfiguration c = defaults();
  // The second argument ends up in the record's readOnly: true here gives the 1 that callers
  // expect, and tests passing false expect 0.
  c.computeAutomatic(support.get(), true);
  return c;
}

// For a case, the image is made by the real tool, detected at sector 0, compared with what that
// tool family reports, and finally saved and loaded again. The table varies sector size, cluster
// size, FAT count and ext features, since these change how the other values are derived.
TEST(Detection, FilesystemsAsTheirOwnToolsSeeThem) {
  const FsCase cases[] = {
      {"FAT12", "mkfs.fat -C -F 12 IMG 2000", 512, DETECTION_FAT12},
      {"FAT16", "mkfs.fat -C -F 16 IMG 20000", 512, DETECTION_FAT16},
      {"FAT32", "mkfs.fat -C -F 32 IMG 300000", 512, DETECTION_FAT32},
      {"FAT12 on 4096-byte sectors", "mkfs.fat -C -F 12 -S 4096 IMG 8000", 4096, DETECTION_FAT12},
      {"FAT16 on 4096-byte sectors", "mkfs.fat -C -F 16 -S 4096 -s 1 IMG 40000", 4096, DETECTION_FAT16},
      {"FAT32 on 4096-byte sectors, 128-sector clusters",
       "mkfs.fat -C -F 32 -S 4096 -s 128 IMG 34000000", 4096, DETECTION_FAT32},
      {"FAT32, one FAT", "mkfs.fat -C -F 32 -f 1 IMG 300000", 512, DETECTION_FAT32},
      {"NTFS 512-byte clusters", "truncate -s 64M IMG && mkntfs -F -Q -q -c 512 IMG", 512, DETECTION_NTFS},
      {"NTFS 4096-byte clusters", "truncate -s 64M IMG && mkntfs -F -Q -q -c 4096 IMG", 512, DETECTION_NTFS},
      {"NTFS 65536-byte clusters", "truncate -s 256M IMG && mkntfs -F -Q -q -c 65536 IMG", 512, DETECTION_NTFS},
      {"NTFS 4096-byte sectors, 131072-byte clusters",
       "truncate -s 512M IMG && mkntfs -F -Q -q -s 4096 -c 131072 IMG", 4096, DETECTION_NTFS},
      {"ext2 1024", "mke2fs -q -F -t ext2 -b 1024 IMG 8M", 512, DETECTION_EXT2},
      {"ext2 revision 0", "mke2fs -q -F -t ext2 -r 0 -b 1024 IMG 8M", 512, DETECTION_EXT2},
      {"ext3 4096 meta_bg", "mke2fs -q -F -t ext3 -b 4096 -O meta_bg,^resize_inode IMG 64M", 512, DETECTION_EXT2},
      {"ext4 4096 64bit metadata_csum", "mke2fs -q -F -t ext4 -b 4096 -O 64bit,metadata_csum IMG 64M", 512, DETECTION_EXT2},
      {"ext4 metadata_csum_seed", "mke2fs -q -F -t ext4 -O metadata_csum_seed -U 01234567-89ab-cdef-0123-456789abcdef IMG 32M", 512, DETECTION_EXT2},
      {"ext4 sparse_super2", "mke2fs -q -F -t ext4 -b 1024 -O sparse_super2 IMG 32M", 512, DETECTION_EXT2},
      {"ext4 uninit_bg", "mke2fs -q -F -t ext4 -O ^metadata_csum,uninit_bg IMG 32M", 512, DETECTION_EXT2},
      {"ext4 65536 64bit", "mke2fs -q -F -t ext4 -b 65536 -O 64bit IMG 128M", 512, DETECTION_EXT2},
      {"ext4 4096 on 4096-byte sectors", "mke2fs -q -F -t ext4 -b 4096 IMG 32M", 4096, DETECTION_EXT2},
  };
  for (const FsCase& k : cases) {
    SCOPED_TRACE(k.name);
    qvtest::TempDir dir;
    std::string image = dir.file("fs.img");
    // The failure is already recorded by make(), so the loop goes on with the next filesystem.
    if (!make(image, k.how)) continue;
    SupportConfiguration c = detectOnFile(image, k.sectorSize);
    // Fatal, because with the wrong kind the comparisons below would look for labels the tool does
    // not print. It ends the whole test, not just this case.
    ASSERT_EQ(c.detectionMode, k.mode) << describe(c);
    // Detection changes the mode in effect alone; the user's request stays automatic, so a later
    // completion detects afresh.
    EXPECT_EQ(c.requestedMode, (u32)DETECTION_AUTOMATIC);
    EXPECT_EQ(c.readOnly, 1);
    if (k.mode == DETECTION_NTFS) {
      expectNtfsOracle(c, image);
    } else if (k.mode == DETECTION_EXT2) {
      expectExtOracle(c, image);
    } else {
      // A second opinion on the FAT width, which fsck.fat's figures below do not state outright
      // and which picks the branch taken in expectFatOracle().
      EXPECT_EQ(blkidVersion(image), k.mode == DETECTION_FAT12 ? "FAT12" : k.mode == DETECTION_FAT16 ? "FAT16" : "FAT32");
      expectFatOracle(c, image);
    }
    expectLoadsBack(c);
  }
}

// Detection on a record whose mode in effect is `previous` (the partition views run it on
// an empty record in raw mode).
SupportConfiguration detectAt(Support_Bloc* support, u64 sector, u32 previous) {
  SupportConfiguration c = defaults();
  // Presetting the mode tells "left alone" apart from "recognised": raw stays raw where nothing is
  // found, and turns into the filesystem's kind where something is.
  c.detectionMode = previous;
  c.detect(support, sector);
  return c;
}

TEST(Detection, DisksPartitionsAndExtendedPartitions) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TestOptions options;
  qvtest::TempDir dir;
  std::string image = dir.file("disk.img");
  // A 64 MiB disk with a FAT16 partition at sectors 2048 to 43007, an extended partition from
  // 43008, and inside it a logical partition at 45056 that stays empty. The filesystem is written
  // in place at its offset, and its 20480 KiB are exactly the partition's 40960 sectors.
  ASSERT_TRUE(make(image,
                   "truncate -s 64M IMG && printf 'label: dos\\nstart=2048, size=40960, type=6\\n"
                   "start=43008, size=40960, type=5\\nstart=45056, size=8192, type=83\\n' | "
                   "sfdisk -q IMG && mkfs.fat -F 16 --offset=2048 IMG 20480 >/dev/null"));
  // fsck.fat expects the volume at the start of the file, so the first partition is copied out for
  // the comparison further down. IMG is the copy here, and the disk image is put into the command
  // separately.
  ASSERT_TRUE(make(dir.file("part.img"), "dd if=" + quote(image) + " of=IMG bs=512 skip=2048 count=40960 2>/dev/null"));
  qvtest::ImageDisk* disk = qvtest::ImageDisk::open(image, 200);
  ASSERT_NE(disk, nullptr);
  qvtest::ScopedSupport holder(disk);
  ASSERT_TRUE(holder.open());

  EXPECT_EQ(detectAt(disk, 0, DETECTION_AUTOMATIC).detectionMode, (u32)DETECTION_DISK);
  // The partition views detect at a partition's first sector of the disk.
  SupportConfiguration at = detectAt(disk, 2048, DETECTION_RAW);
  EXPECT_EQ(at.detectionMode, (u32)DETECTION_FAT16);
  // Sector 3000 lies 952 sectors inside the FAT16 partition, so being within a known volume is not
  // enough: detection judges the given sector as a possible start.
  EXPECT_EQ(detectAt(disk, 3000, DETECTION_RAW).detectionMode, (u32)DETECTION_RAW)
      << "nothing there: the record is as it was";

  qvtest::TableRead table = qvtest::readTable(disk, false, true);
  // The FAT16 partition, the extended one and the logical one within it.
  ASSERT_EQ(table.objects.size(), 3u);
  // One bit for a kind of partition: 1 extended, 2 FAT16, 4 empty. With three objects in the
  // table, a final 7 proves that the branches ran once apiece.
  int seen = 0;
  for (Partition* p : table.objects) {
    SupportConfiguration c = defaults(true);
    if (p->isExtended()) {
      // The read counter is sampled first, so an equal count afterwards shows that the answer came
      // from the partition's type and not from its content.
      u64 reads = disk->rawReads;
      c.computeAutomatic(p, false);
      EXPECT_EQ(c.detectionMode, (u32)DETECTION_DISK);
      EXPECT_EQ(disk->rawReads, reads) << "an extended partition is not read";
      seen |= 1;
    } else if (p->getFirstSector() == 2048) {
      // Here the partition is itself the support, so its sector 0 is the disk's sector 2048 and
      // the figures are relative to the partition, as in the extracted copy.
      c.computeAutomatic(p, false);
      ASSERT_EQ(c.detectionMode, (u32)DETECTION_FAT16);
      EXPECT_EQ(c.readOnly, 0);
      expectFatOracle(c, dir.file("part.img"));
      seen |= 2;
    } else {
      c.detectionMode = DETECTION_FAT12;  // an earlier detection does not survive
      // Unlike a disk with nothing known on it, which becomes DETECTION_DISK, a partition without
      // content has no kind to fall back on.
      c.computeAutomatic(p, true);
      EXPECT_EQ(c.detectionMode, (u32)DETECTION_AUTOMATIC) << "an empty partition stays automatic";
      seen |= 4;
    }
  }
  EXPECT_EQ(seen, 7);
  // The partition objects are released while the disk they were read from is still open; its
  // holder goes out of scope later.
  qvtest::releaseAll(table);
}

TEST(Detection, PartitionTablesAndDisksWithNothingKnown) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  qvtest::TestOptions options;
  // An image is tried through three supports: a disk, a raw image file and a plain support. The
  // first expects mode and the last plainMode; the raw file expects one or the other, depending on
  // the kind it was opened as.
  struct Case {
    const char* name;
    const char* how;
    const char* tableType;  // what blkid sees
    u32 mode;
    u32 plainMode;  // on a support that is no disk
  } cases[] = {
      // The table is read first: the ext2 superblock it leaves in place is not looked at.
      {"MBR with a partition over an ext2 volume",
       "mke2fs -q -F -t ext2 -b 1024 IMG 16M && "
       "printf 'label: dos\\nstart=2048, size=8192, type=83\\n' | sfdisk -q --wipe never IMG",
       "dos", DETECTION_DISK, DETECTION_EXT2},
      {"GPT with a partition", "truncate -s 16M IMG && sgdisk -o -n 1:2048:8191 IMG >/dev/null", "gpt",
       DETECTION_DISK, DETECTION_AUTOMATIC},
      {"GPT without partitions", "truncate -s 16M IMG && sgdisk -o IMG >/dev/null", "gpt", DETECTION_DISK, DETECTION_AUTOMATIC},
      {"MBR without partitions", "truncate -s 16M IMG && printf 'label: dos\\n' | sfdisk -q IMG", "dos",
       DETECTION_DISK, DETECTION_AUTOMATIC},
      {"zeros", "truncate -s 16M IMG", "", DETECTION_DISK, DETECTION_AUTOMATIC},
      {"FAT16 over the whole disk", "mkfs.fat -C -F 16 IMG 16384 >/dev/null", "", DETECTION_FAT16, DETECTION_FAT16},
      {"ext4 over the whole disk", "mke2fs -q -F -t ext4 IMG 16M", "", DETECTION_EXT2, DETECTION_EXT2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qvtest::TempDir dir;
    std::string image = dir.file("d.img");
    if (!make(image, k.how)) continue;
    // Confirms with blkid that the image really holds the kind of table the case is about before
    // our own detection is judged on it.
    EXPECT_EQ(qvtest::trim(run("blkid -p -s PTTYPE -o value " + quote(image)).output), k.tableType);
    {
      // The surrounding block closes this disk before the same file is opened again as another
      // support.
      qvtest::ScopedSupport disk(qvtest::ImageDisk::open(image, 201));
      ASSERT_TRUE(disk.open());
      SupportConfiguration c = defaults(true);
      c.computeAutomatic(disk.get(), true);
      EXPECT_EQ(c.detectionMode, k.mode) << describe(c);
    }
    // The same image opened as a disk-image support.
    qvtest::ScopedSupport raw(RawFileList::openRawFile(image.c_str(), nullptr, true, nullptr));
    // Opening a raw file may yield nothing, so the support is checked before it is used.
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw.open());
    SupportConfiguration c = defaults(true);
    c.computeAutomatic(raw.get(), true);
    // An image of a partitioned disk is a disk (kind 5); any other is one drive (kind 6),
    // which has no partition table to show.
    bool diskImage = raw.get()->getKind() == SUPPORT_KIND_DISK_RAW_FILE;
    // This case alone pins the kind of the raw support. For the others the expectation below
    // follows whichever kind the opening chose.
    if (k.name == std::string("MBR with a partition over an ext2 volume")) {
      EXPECT_TRUE(diskImage);
    }
    EXPECT_EQ(c.detectionMode, diskImage ? k.mode : k.plainMode);
    // Nor has a plain support over the same sectors.
    qvtest::ScopedSupport plain(qvtest::FakeSupport::onFile(image, 512, true));
    ASSERT_TRUE(plain.open());
    // A fresh record, so that the raw file's result cannot pass for the plain support's.
    c = defaults(true);
    c.computeAutomatic(plain.get(), true);
    EXPECT_EQ(c.detectionMode, k.plainMode);
  }
}

// --- patched sectors --------------------------------------------------------------------

void patch(const std::string& image, u64 offset, std::vector<u8> bytes) {
  ASSERT_TRUE(qvtest::writeBytes(image, offset, bytes.data(), bytes.size()));
}
// The n low bytes of a value, lowest first, as FAT and ext2 store their numbers: le(1024, 2) gives
// 0x00, 0x04. Higher bytes are dropped.
std::vector<u8> le(u64 value, int n) {
  std::vector<u8> b;
  for (int i = 0; i < n; i++) b.push_back((u8)(value >> (8 * i)));
  return b;
}

// An ext2 volume (1024-byte blocks: sector 0 is free) whose first sector holds the boot
// sector of a FAT16 volume of the same size.
void makeFatOverExt2(const std::string& image, const std::string& scratch) {
  ASSERT_TRUE(make(image, "mke2fs -q -F -t ext2 -b 1024 IMG 16M"));
  ASSERT_TRUE(make(scratch, "mkfs.fat -C -F 16 IMG 16384 >/dev/null"));
  // One sector is copied, so the ext2 superblock at byte 1024 survives and both filesystems could
  // be recognised. Without conv=notrunc, dd would cut the image down to that sector.
  ASSERT_TRUE(make(image, "dd if=" + quote(scratch) + " of=IMG bs=512 count=1 conv=notrunc 2>/dev/null"));
}

// Small edits around the limits of what detection accepts. FAT width follows the cluster count,
// not the label: 3000 clusters are below FAT12's limit of 4084. In the FAT32 flags, 0x81 means
// mirroring off with FAT 1 active, while 0x83 names FAT 3 of a volume that has two. In the ext2
// features, 0x82 is 64bit plus filetype.
TEST(Detection, PatchedBootSectorsAndSuperblocks) {
  struct Case {
    const char* name;
    int base;  // 0 FAT16 over ext2, 1 FAT12 of 3000 clusters, 2 FAT32, 3 ext2
    // Byte offsets from the start of the image with the bytes to store there. Superblock fields
    // are written as 1024 plus their offset, since the ext2 superblock begins at byte 1024.
    std::vector<std::pair<u64, std::vector<u8>>> patches;
    u32 mode;  // DETECTION_AUTOMATIC: nothing recognised
  } cases[] = {
      {"FAT boot sector over ext2", 0, {}, DETECTION_FAT16},
      {"bytes per sector not the support's: the ext2 test runs", 0, {{11, le(1024, 2)}}, DETECTION_EXT2},
      {"total above the support: still FAT16, no ext2 test", 0, {{19, le(0, 2)}, {32, le(65536, 4)}}, DETECTION_FAT16},
      {"a 3000-cluster \"FAT16\" is FAT12", 1, {{54, {'F', 'A', 'T', '1', '6', ' ', ' ', ' '}}}, DETECTION_FAT12},
      {"three FATs", 1, {{16, {3}}}, DETECTION_FAT12},
      {"FAT32 mirroring off, FAT 1 active", 2, {{40, le(0x81, 2)}}, DETECTION_FAT32},
      {"FAT32 active FAT beyond the FATs", 2, {{40, le(0x83, 2)}}, DETECTION_AUTOMATIC},
      {"FAT32 root cluster 1", 2, {{44, le(1, 4)}}, DETECTION_AUTOMATIC},
      {"inode size not a power of two", 3, {{1024 + 88, le(192, 2)}}, DETECTION_AUTOMATIC},
      {"inode size above the block size", 3, {{1024 + 88, le(2048, 2)}}, DETECTION_AUTOMATIC},
      {"inode sizes 129 to 131 read as 128", 3, {{1024 + 88, le(130, 2)}}, DETECTION_EXT2},
      {"no inodes", 3, {{1024 + 0, le(0, 4)}}, DETECTION_AUTOMATIC},
      {"blocks per group not a multiple of 8", 3, {{1024 + 32, le(8188, 4)}}, DETECTION_AUTOMATIC},
      {"64bit with descriptors of 96 bytes", 3,
       {{1024 + 96, le(0x82, 4)}, {1024 + 254, le(96, 2)}}, DETECTION_AUTOMATIC},
      // 2^50 + 16 blocks of 64 KiB: the product wraps to 1 MiB.
      {"block count times block size beyond 64 bits", 3,
       {{1024 + 24, le(6, 4)}, {1024 + 4, le(16, 4)}, {1024 + 0x150, le(0x40000, 4)},
        {1024 + 96, le(0x82, 4)}, {1024 + 254, le(64, 2)}},
       DETECTION_AUTOMATIC},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qvtest::TempDir dir;
    std::string image = dir.file("p.img");
    if (k.base == 0) makeFatOverExt2(image, dir.file("f.img"));
    if (k.base == 1) {
   ASSERT_TRUE(make(image, "mkfs.fat -C -F 12 -s 1 IMG 1600 >/dev/null"));
    }
    if (k.base == 2) {
   ASSERT_TRUE(make(image, "mkfs.fat -C -F 32 IMG 300000 >/dev/null"));
    }
    if (k.base == 3) {
   ASSERT_TRUE(make(image, "mke2fs -q -F -t ext2 -b 1024 IMG 8M"));
    }
    // Patches are applied after the image is complete, so the tools do not see the altered values
    // while making it.
    for (const auto& p : k.patches) patch(image, p.first, p.second);
    SupportConfiguration c = detectOnFile(image, 512);
    EXPECT_EQ(c.detectionMode, k.mode) << describe(c);
    if (k.mode == DETECTION_AUTOMATIC) {
      // The expected record is the defaults with readOnly set, because computeAutomatic stores
      // that flag even when nothing is recognised. Comparing the descriptions catches a rejected
      // sector that left some of its values behind.
      EXPECT_EQ(describe(c), [] {
        SupportConfiguration e = defaults();
        e.readOnly = 1;
        return describe(e);
      }()) << "nothing recognised leaves the record as it was";
      continue;
    }
    if (k.base == 1) {
      EXPECT_EQ(blkidVersion(image), "FAT12");
      // Offset 16 of the boot sector is the number of FATs, so a first patch there marks the
      // three-FAT case; the case that patches the label keeps the usual two.
      u32 fats = k.patches[0].first == 16 ? 3 : 2;
      EXPECT_EQ(c.fatCount, fats);
      // The data area follows the FATs and the root directory, so the third FAT that was patched
      // in moves it on by one more sectorsPerFat.
      EXPECT_EQ(c.firstDataSector, c.firstFatSector + fats * c.sectorsPerFat + c.rootDirSectors);
      EXPECT_GT(c.clusterCount, 2900u);
    }
    // The one FAT32 case that is recognised is the one with mirroring off, so FAT 1 must be the
    // first used and the sole one in use.
    if (k.mode == DETECTION_FAT32) {
      EXPECT_EQ(c.firstUsedFat, 1u);
      EXPECT_EQ(c.usedFatCount, 1u);
    }
    if (k.name == std::string("inode sizes 129 to 131 read as 128")) {
   EXPECT_EQ(c.inodeSize, 128u);
    }
    expectLoadsBack(c);
  }

  // At sector 0 of a disk, a sector that is not recognised shows the disk.
  qvtest::TestOptions options;
  qvtest::TempDir dir;
  std::string image = dir.file("p.img");
  makeFatOverExt2(image, dir.file("f.img"));
  // The 16-bit sectors per FAT at offset 22 becomes 0, which spoils the FAT16 boot sector. The
  // ext2 superblock behind it is still intact, yet on a disk the answer expected is the disk and
  // not ext2.
  patch(image, 22, le(0, 2));  // a FAT16 boot sector without sectors per FAT
  qvtest::ScopedSupport disk(qvtest::ImageDisk::open(image, 202));
  ASSERT_TRUE(disk.open());
  EXPECT_EQ(detectAt(disk.get(), 0, DETECTION_AUTOMATIC).detectionMode, (u32)DETECTION_DISK);
}

// A hand-made NTFS boot sector on a support in memory.
TEST(Detection, NtfsRecordSizesFromTheBootSectorByte) {
  struct Case {
    u16 sectorSize;
    u8 sectorsPerCluster;
    // Signed bytes: a positive value counts clusters, a negative one is a power of two in bytes.
    // 0xF6 is -10, so 1024 bytes or 2 sectors of 512; 0x7F is 127 clusters, 254 sectors at 2
    // sectors per cluster; 0xE1 is -31, and 2^31 / 512 is 4194304 sectors.
    u8 mftByte, indexByte;
    u64 mftCluster;
    u32 mftSectors, indexSectors;  // 0 0: nothing recognised
  } cases[] = {
      {512, 8, 0xF6, 0xF4, 4, 2, 8},         // 2^10 and 2^12 bytes
      {512, 2, 0x7F, 1, 4, 254, 2},          // clusters per record
      {512, 4, 0xE1, 0xE1, 4, 4194304, 4194304},  // 2^31 bytes, the widest the byte allows
      {4096, 1, 0xF6, 1, 4, 0, 0},           // 1024 bytes are no whole 4096-byte sector
      {512, 8, 0xE0, 1, 4, 0, 0},            // below -31
      {512, 8, 0xF6, 1, 0, 0, 0},            // no MFT at cluster 0
  };
  for (const Case& k : cases) {
    // The unary plus makes the byte print as a number instead of a character.
    SCOPED_TRACE(::testing::Message() << k.sectorSize << " " << +k.mftByte);
    qvtest::ScopedSupport support(qvtest::FakeSupport::inMemory(4096, k.sectorSize));
    ASSERT_TRUE(support.open());
    std::vector<u8> boot(k.sectorSize, 0);
    // The eight characters of the NTFS identifier, padded with spaces and without a terminator, go
    // at offset 3.
    for (int i = 0; i < 8; i++) boot[3 + i] = (u8)"NTFS    "[i];
    qvtest::put16(boot, 11, k.sectorSize);
    boot[13] = k.sectorsPerCluster;
    // 4000 sectors for the volume, kept below the support's 4096 so that its size is no reason to
    // reject it.
    qvtest::put64(boot, 40, 4000);
    qvtest::put64(boot, 48, k.mftCluster);
    boot[64] = k.mftByte;
    boot[68] = k.indexByte;
    // The signature sits at bytes 510 and 511 even when the sector has 4096 bytes.
    boot[510] = 0x55;
    boot[511] = 0xAA;
    support->putSector(0, boot.data());
    // Starting from raw makes a rejected boot sector visible as a mode that did not change.
    SupportConfiguration c = detectAt(support.get(), 0, DETECTION_RAW);
    if (k.mftSectors == 0) {
      EXPECT_EQ(c.detectionMode, (u32)DETECTION_RAW);
      continue;
    }
    ASSERT_EQ(c.detectionMode, (u32)DETECTION_NTFS);
    EXPECT_EQ(c.sectorsPerMftRecord, k.mftSectors);
    EXPECT_EQ(c.sectorsPerIndexRecord, k.indexSectors);
    EXPECT_EQ(c.clusterSize, (u32)k.sectorsPerCluster * k.sectorSize);
    // The count comes from the volume's 4000 sectors, not the support's 4096: with 8 sectors per
    // cluster it is 500, where the support's size would give 512.
    EXPECT_EQ(c.clusterCount, 4000u / k.sectorsPerCluster);
    EXPECT_EQ(c.mftCluster, k.mftCluster);
    expectLoadsBack(c);
  }
}

// --- computeAutomatic ----------------------------------------------------------------------

TEST(ComputeAutomatic, AnEarlierDetectionIsDoneAgainNeverTakenAsForced) {
  qvtest::TempDir dir;
  std::string image = dir.file("e.img");
  // A 4 MiB filesystem on an 8 MiB support: its own counts differ from the support's size.
  ASSERT_TRUE(make(image, "truncate -s 8M IMG && mke2fs -q -F -t ext4 -b 1024 IMG 4M"));
  qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image, 512, true));
  ASSERT_TRUE(support.open());
  // Just the mode in effect is preset, as an earlier completion would leave it; the request is
  // untouched. Whatever that mode was, ext2 must be found anew.
  for (u32 earlier : {DETECTION_EXT2, DETECTION_FAT16, DETECTION_DISK}) {
    SupportConfiguration c = defaults(true);
    c.detectionMode = earlier;
    // A stale count that matches neither possible answer: 4096 blocks according to the superblock,
    // or 8192 if the kind were taken as forced and computed from the 8 MiB support.
    c.clusterCount = 123;
    c.computeAutomatic(support.get(), true);
    ASSERT_EQ(c.detectionMode, (u32)DETECTION_EXT2);
    EXPECT_EQ(c.clusterCount, 4096u);
    expectExtOracle(c, image);
  }
  // Nothing there: the mode in effect goes back to automatic.
  qvtest::ScopedSupport zeros(qvtest::FakeSupport::inMemory(64));
  ASSERT_TRUE(zeros.open());
  SupportConfiguration c = defaults(true);
  c.detectionMode = DETECTION_EXT2;
  // A leftover that must be cleared when detection finds nothing, or the record would show inodes
  // for no filesystem.
  c.inodeCount = 5;
  c.computeAutomatic(zeros.get(), true);
  EXPECT_EQ(c.detectionMode, (u32)DETECTION_AUTOMATIC);
  EXPECT_EQ(c.inodeCount, 0u);
}

// A support of any size: the forced kinds only read its geometry.
class SizedSupport : public Support_Bloc {
 public:
  // Passes on a sector size and count with no file or memory behind them, which is what allows
  // sizes such as 2^52 + 258 sectors.
  SizedSupport(u16 sectorSize, u64 sectors) : Support_Bloc(sectorSize, 0, sectors, 63, 255, 0, 0, 0xF8, 0x80) {}
};

// Clusters are the bytes after the first data sector divided by the cluster size, rounded down:
// for the floppy, (2880 - 289) x 512 / 1024 gives 1295. An area that starts beyond the end is cut
// to the support's size, leaving 0 clusters. FAT counts stop at the width's limit, 4084 for FAT12,
// and NTFS saturates at the largest 64-bit value.
TEST(ComputeAutomatic, ForcedKindsFromTheConfiguredGeometry) {
  struct Case {
    const char* name;
    u32 mode;
    u16 sectorSize;
    u64 sectors;
    u32 clusterSize;  // 0: the full defaults' 1024
    u64 firstDataSector, clusterCount;
    // The ext2 first data block is the one holding byte 1024, where the superblock lies: block 2
    // with 512-byte blocks, 1 with 1024 and 0 with 4096.
    u32 firstCluster, firstDataBlock;
    // Inodes per group times the number of groups, a partial group counting as one. With 16387
    // blocks and first data block 2, 16385 blocks remain, which makes 3 groups of up to 8192 and 3
    // x 8192 = 24576 inodes.
    u64 inodes;
  } cases[] = {
      {"FAT12 floppy", DETECTION_FAT12, 512, 2880, 0, 289, 1295, 2, 0, 0},
      {"FAT12 capped", DETECTION_FAT12, 512, 1 << 20, 0, 289, 4084, 2, 0, 0},
      {"FAT16 smaller than its FAT area", DETECTION_FAT16, 512, 200, 0, 200, 0, 2, 0, 0},
      {"FAT16 just past the FAT area", DETECTION_FAT16, 512, 291, 0, 289, 1, 2, 0, 0},
      {"FAT16 4096-byte sectors, 512-byte clusters", DETECTION_FAT16, 4096, 300, 512, 289, 88, 2, 0, 0},
      // (sectors - 257) x 4096 is 2^64 + 4096: wrapped, it would give 8 clusters.
      {"FAT32 on 2^52 + 258 sectors of 4096 bytes", DETECTION_FAT32, 4096, (1ull << 52) + 258, 512, 257, 268435444, 2, 0, 0},
      {"NTFS", DETECTION_NTFS, 512, 1000, 4096, 0, 125, 0, 0, 0},
      {"NTFS beyond 64 bits saturates", DETECTION_NTFS, 4096, ~0ull, 512, 0, ~0ull, 0, 0, 0},
      {"ext2 1024-byte blocks", DETECTION_EXT2, 512, 2048, 1024, 0, 1024, 0, 1, 8192},
      {"ext2 512-byte blocks", DETECTION_EXT2, 512, 16387, 512, 0, 16387, 0, 2, 24576},
      {"ext2 no block past the first data block", DETECTION_EXT2, 512, 2, 512, 0, 2, 0, 2, 0},
      {"ext2 4096-byte blocks", DETECTION_EXT2, 512, 8 * 8192, 4096, 0, 8192, 0, 0, 8192},
      {"ext2 inode count capped", DETECTION_EXT2, 4096, 1ull << 40, 4096, 0, 1ull << 40, 0, 0, 4294967295u},
      {"raw", DETECTION_RAW, 512, 2880, 0, 0, 0, 0, 0, 0},
      {"disk", DETECTION_DISK, 512, 2880, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qvtest::ScopedSupport support(new SizedSupport(k.sectorSize, k.sectors));
    SupportConfiguration c = defaults();
    // Setting the request along with the mode in effect is what makes the kind forced; with the
    // request left automatic, the preset mode would be dropped.
    c.requestedMode = c.detectionMode = k.mode;
    if (k.clusterSize) c.clusterSize = k.clusterSize;
    // Values no case expects, so a result that is not recomputed is noticed. The raw and disk
    // cases must bring them back to 0.
    c.inodeCount = c.clusterCount = c.firstDataSector = 99;  // an earlier completion
    // Taken after the leftovers are set, so the final equality covers the configured values and
    // relies on geometry() leaving out the counts that completion derives.
    std::string geometryBefore = geometry(c);
    c.computeAutomatic(support.get(), false);
    EXPECT_EQ(c.detectionMode, k.mode);
    EXPECT_EQ(c.readOnly, 0);
    EXPECT_EQ(c.firstDataSector, k.firstDataSector);
    EXPECT_EQ(c.clusterCount, k.clusterCount);
    EXPECT_EQ(c.firstClusterNumber, k.firstCluster);
    EXPECT_EQ(c.ext2FirstDataBlock, k.firstDataBlock);
    EXPECT_EQ(c.inodeCount, k.inodes);
    EXPECT_EQ(geometry(c), geometryBefore) << "a forced kind trusts its configuration";
  }
}

}  // namespace
