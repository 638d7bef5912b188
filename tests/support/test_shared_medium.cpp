// Several supports over one medium: a write through any of them (the disk, a partition, a
// partition of a disk image) reaches the drivers mounted on the others, in their sectors.
// Checked on FAT volumes made by mkfs.fat inside sfdisk tables, with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/fat/fat_variants.h"
#include "hosts/hostfs.h"
#include "support/disk_image.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "support/partition.h"
#include "tests/common/fake_support.h"
#include "tests/common/path_layer.h"
#include "tests/support/disk_test_support.h"

using qvtest::quote;
using qvtest::run;

namespace {

// Image files are reached through the host driver of the path layer.
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);

const u64 kPartitionStart = 2048;
const u64 kPartitionSectors = 40960;

std::vector<u8> pattern(size_t n, unsigned seed) {
  std::vector<u8> b(n);
  for (size_t i = 0; i < n; i++) b[i] = (u8)(i * 7 + seed * 13 + (i >> 9));
  return b;
}

bool writeFile(IO_Driver* d, const char* path, const std::vector<u8>& data) {
  IO_File* f = d->openFile(path, OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
  if (!f) return false;
  bool ok = f->write(data.data(), data.size()) == data.size();
  return d->closeFile(f) && ok;
}

// A 64 MiB disk image with one FAT16 partition at kPartitionStart.
bool makeDiskWithFat(const std::string& image) {
  if (!qvtest::makeZeroFile(image, 64ull << 20)) return false;
  std::string table = "printf 'label: dos\\nstart=" + std::to_string(kPartitionStart) +
                      ",size=" + std::to_string(kPartitionSectors) + ",type=6\\n' | sfdisk -q " +
                      quote(image);
  return run(table).status == 0 &&
         run("mkfs.fat -F 16 -s 4 --offset=" + std::to_string(kPartitionStart) + " " + quote(image) +
             " " + std::to_string(kPartitionSectors / 2) + " >/dev/null")
                 .status == 0;
}

// Where the media hold the partition: the disk written through, and the partition the
// driver is mounted on (both opened, both given back by `done`).
struct Media {
  Support_Bloc* disk = nullptr;
  Support_Bloc* partition = nullptr;
  std::function<void()> done;
};

Media onFakePartition(const std::string& image) {
  Media m;
  m.disk = qvtest::FakeSupport::onFile(image);
  m.partition = new qvtest::FakePartition(m.disk, kPartitionStart, kPartitionSectors);
  m.done = [m]() {
    for (Support_Bloc* s : {m.partition, m.disk}) {
      s->release(SUPPORT_ACCESS_READ);
      s->release(SUPPORT_ACCESS_NONE);
    }
  };
  return m;
}

// The partition of a disk image as the program opens one, or of a test disk over the file.
Media onPartitionOf(Support_Bloc* disk) {
  Media m;
  m.disk = disk;
  if (!m.disk) return m;
  BasicArray<Partition*> list = static_cast<Disque*>(m.disk)->readPartitionTable(nullptr, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(list.getCount(), 1u);
  m.partition = list.getCount() == 1 ? list[0] : nullptr;
  m.done = [m]() {
    if (m.partition) {
      m.partition->release(SUPPORT_ACCESS_READ);
      m.partition->release(SUPPORT_ACCESS_NONE);
    }
    m.disk->release(SUPPORT_ACCESS_READ);
    m.disk->release(SUPPORT_ACCESS_NONE);
  };
  return m;
}

Media onMbrPartition(const std::string& image) { return onPartitionOf(qvtest::ImageDisk::open(image, 230)); }

Media onImagePartition(const std::string& image) {
  char* error = nullptr;
  Support_Bloc* disk = RawFileList::openRawFile(image.c_str(), nullptr, false, &error);
  EXPECT_NE(disk, nullptr) << (error ? error : "");
  free(error);
  if (disk) {
    EXPECT_EQ(disk->getKind(), (u32)SUPPORT_KIND_DISK_RAW_FILE);
  }
  return onPartitionOf(disk);
}

TEST(SharedMedium, AFatSectorWrittenThroughTheDiskIsNotWrittenBackStale) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("fsck.fat");
  QV_SKIP_UNLESS_TOOL("mtype");
  struct Case {
    const char* name;
    Media (*build)(const std::string& image);
  };
  const Case cases[] = {{"fake partition", onFakePartition},
                        {"MBR partition of an sfdisk image", onMbrPartition},
                        {"partition of a disk image support", onImagePartition}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(makeDiskWithFat(image));
    std::vector<u8> boot = qvtest::readBytes(image, kPartitionStart * 512, 512);
    const u64 fat0 = kPartitionStart + (boot[14] | (boot[15] << 8));
    const u64 sectorsPerFat = boot[22] | (boot[23] << 8);
    const std::vector<u8> first = pattern(3000, 1), second = pattern(9000, 2);

    Media m = c.build(image);
    ASSERT_NE(m.partition, nullptr);
    ASSERT_EQ(m.disk->openOnce(), nullptr);
    ASSERT_EQ(m.partition->openOnce(), nullptr);
    u8 failed = 1;
    FAT_Driver* driver = createFat16Driver(m.partition, failed);
    ASSERT_TRUE(driver && !failed);
    // The driver works and flushes: the first window of its FAT stays cached.
    ASSERT_TRUE(writeFile(driver, "/FIRST.BIN", first)) << driver->errorText();
    ASSERT_TRUE(driver->flush()) << driver->errorText();

    // Another writer marks cluster 100 bad in both FATs, through the disk.
    std::vector<u8> sector(512);
    ASSERT_TRUE(m.disk->readSectors(fat0, 1, sector.data(), nullptr));
    ASSERT_EQ(sector[200] | (sector[201] << 8), 0) << "cluster 100 is free";
    sector[200] = 0xF7;
    sector[201] = 0xFF;
    ASSERT_TRUE(m.disk->writeSectors(fat0, 1, sector.data(), nullptr));
    ASSERT_TRUE(m.disk->writeSectors(fat0 + sectorsPerFat, 1, sector.data(), nullptr));

    // The driver's next change and its own flush keep the other writer's mark.
    ASSERT_TRUE(writeFile(driver, "/SECOND.BIN", second)) << driver->errorText();
    EXPECT_TRUE(driver->flush()) << driver->errorText();
    driver->release();
    m.done();

    for (u64 copy = 0; copy < 2; copy++) {
      std::vector<u8> got = qvtest::readBytes(image, (fat0 + copy * sectorsPerFat) * 512, 512);
      EXPECT_EQ(got[200] | (got[201] << 8), 0xFFF7) << "FAT copy " << copy + 1;
    }
    std::string part = dir.file("part.img");
    ASSERT_EQ(run("dd if=" + quote(image) + " of=" + quote(part) + " bs=512 skip=" + std::to_string(kPartitionStart) +
                  " count=" + std::to_string(kPartitionSectors) + " status=none")
                  .status,
              0);
    qvtest::CommandResult check = run("fsck.fat -n " + quote(part));
    EXPECT_EQ(check.status, 0) << check.output;
    for (const auto& f : {std::make_pair("FIRST.BIN", &first), std::make_pair("SECOND.BIN", &second)}) {
      std::string out = dir.file(f.first);
      ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mtype -i " + quote(part) + " ::/" + f.first + " > " + quote(out)).status, 0);
      EXPECT_EQ(qvtest::readBytes(out, 0, f.second->size()), *f.second) << f.first;
    }
  }
}

}  // namespace
