// Cluster allocation on NTFS: the MFT zone is used last, searches stay inside the volume,
// freeing grows the zone down, and a volume filled and emptied again by the program is
// consistent for ntfsresize, ntfsfix and ntfscluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/ntfs/ntfs_file.h"
#include "fs/ntfs/ntfs_mft.h"
#include "ntfs_fixtures.h"

namespace {

std::string field(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = text.find('\n', at);
  std::string v = text.substr(at, end - at);
  while (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == ':')) v.erase(0, 1);
  return v;
}

TEST(NtfsAlloc, TheZoneIsUsedLastAndGrowsDownWhenFreed) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("z.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 8));
  ntfsfix::Mounted m(image, 512, false);
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->ensureClusterBitmap(true));
  u64 zoneStart = m->getMftZoneStart(), zoneLength = m->getMftZoneLength();
  ASSERT_GT(zoneLength, 0u);
  EXPECT_LE(zoneLength, m->blockCount() / 8);
  BitMap* bitmap = m->getClusterBitmap();
  u64 clusters = m->blockCount();
  // Take every free cluster outside the zone, one longest run at a time.
  std::vector<std::pair<u64, u32>> taken;
  for (;;) {
    u64 freeOutside = 0;
    for (u64 c = 0; c < clusters; c++)
      if (!bitmap->test(c) && (c < zoneStart || c >= zoneStart + zoneLength)) freeOutside++;
    if (freeOutside == 0) break;
    u64 first = 0;
    u32 got = m->allocateBlocks(first, 1, 0);
    ASSERT_GT(got, 0u);
    EXPECT_TRUE(first + got <= zoneStart || first >= zoneStart + zoneLength)
        << "a run in the zone while other space was free: " << first;
    taken.push_back({first, got});
  }
  EXPECT_TRUE(m->isMftZoneReserved());
  // Only the zone is left: the next allocation releases it.
  u64 first = 0;
  u32 got = m->allocateBlocks(first, 4, 0);
  EXPECT_EQ(got, 4u);
  EXPECT_GE(first, zoneStart);
  EXPECT_FALSE(m->isMftZoneReserved());
  taken.push_back({first, got});
  for (;;) {
    first = 0;
    got = m->allocateBlocks(first, 1000000, 0);
    if (!got) break;
    taken.push_back({first, got});
  }
  EXPECT_EQ(m->getError(), 28u);
  EXPECT_EQ(m->getFreeSpace(nullptr), 0u);
  // Nothing is ever found past the volume, whatever the bitmap's padding says.
  for (auto& t : taken) EXPECT_LE(t.first + t.second, clusters);
  for (auto& t : taken) EXPECT_TRUE(m->freeBlocks(t.first, t.second));
  EXPECT_FALSE(m->freeBlocks(clusters, 1));
  // Given back but not yet flushed: counted as free, and taken again when nothing else is.
  EXPECT_GT(m->getFreeSpace(nullptr), 0u);
  first = 0;
  EXPECT_EQ(m->allocateBlocks(first, 4, 0), 4u);

  // A fresh driver: freeing the clusters just before the zone moves its start there.
  ntfsfix::Mounted again(image, 512, false);
  ASSERT_TRUE(again->ensureClusterBitmap(true));
  u64 start = again->getMftZoneStart();
  BitMap* map = again->getClusterBitmap();
  u64 before = start;
  while (before > 0 && map->test(before - 1)) before--;
  if (before < start) {
    u64 n = start - before < 3 ? start - before : 3;
    // Pretend those used clusters are given back (a file truncated there). They become
    // free, and part of the zone, once the flush has written what gave them up.
    EXPECT_TRUE(again->freeBlocks(start - n, (u32)n));
    EXPECT_EQ(again->getMftZoneStart(), start);
    EXPECT_TRUE(again->flush());
    EXPECT_EQ(again->getMftZoneStart(), start - n);
    EXPECT_TRUE(again->isMftZoneReserved());
  }
}

TEST(NtfsAlloc, FillingAndEmptyingTheVolumeKeepsItConsistent) {
  QV_SKIP_UNLESS_TOOL("mkntfs");
  qvtest::TempDir tmp;
  std::string image = tmp.file("f.img");
  ASSERT_TRUE(ntfsfix::makeNtfs(image, 16));
  ASSERT_TRUE(ntfsfix::putFile(image, "/big.bin", {1, 2, 3}, tmp.path()));
  std::string initialFree =
      field(qvtest::run("ntfscluster -f -i " + qvtest::quote(image)).output, "bytes of free space");
  u64 zoneStart = 0, zoneLength = 0;
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m->ensureClusterBitmap(true));
    zoneStart = m->getMftZoneStart();
    zoneLength = m->getMftZoneLength();
    IO_File* f = m->openRegularFile("/big.bin", OPEN_MODE_APPEND, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> chunk = ntfsfix::pattern(1 << 20, 5);
    // Grow until the volume is full; up to the zone, no run may enter it.
    u64 written = 3;
    for (;;) {
      size_t n = f->write(chunk.data(), chunk.size());
      written += n;
      if (n < chunk.size()) break;
      if (m->isMftZoneReserved()) {
        NTFS_RunList* runs =
            static_cast<NTFS_Fichier*>(f)->getRecord()->findAttribute(0x80, nullptr, 0)->dataRuns();
        for (size_t i = 0; i < runs->getCount(); i++) {
          const NTFS_DataRun* r = (*runs)[i];
          if (r->kind != 0) continue;
          EXPECT_TRUE((u64)r->lcn + (u64)r->length <= zoneStart || (u64)r->lcn >= zoneStart + zoneLength)
              << "run at " << r->lcn;
        }
        delete runs;
      }
    }
    EXPECT_EQ(f->getSize(), written);
    EXPECT_GT(written, 8u << 20);
    EXPECT_TRUE(m->closeFile(f)) << std::hex << m->getError();
    EXPECT_TRUE(m->flush()) << std::hex << m->getError();
  }
  EXPECT_TRUE(qvtest::checkNtfs(image).ok);
  qvtest::CommandResult rs = qvtest::run("ntfsresize --info --force --no-progress-bar " +
                                         qvtest::quote(image) + " 2>&1");
  EXPECT_TRUE(ntfsfix::clustersAccountedFor(rs.output)) << rs.output;
  {
    ntfsfix::Mounted m(image, 512, false);
    ASSERT_TRUE(m.ok());
    IO_File* f = m->openRegularFile("/big.bin", OPEN_MODE_TRUNCATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getSize(), 0u);
    EXPECT_TRUE(m->closeFile(f));
    EXPECT_TRUE(m->flush());
  }
  EXPECT_TRUE(qvtest::checkNtfs(image).ok);
  rs = qvtest::run("ntfsresize --info --force --no-progress-bar " + qvtest::quote(image) + " 2>&1");
  EXPECT_TRUE(ntfsfix::clustersAccountedFor(rs.output)) << rs.output;
  // Every cluster taken came back.
  std::string finalFree =
      field(qvtest::run("ntfscluster -f -i " + qvtest::quote(image)).output, "bytes of free space");
  EXPECT_EQ(finalFree, initialFree);
  ntfsfix::Mounted m(image);
  EXPECT_EQ(std::to_string(m->getFreeSpace(nullptr)), finalFree);
}

}  // namespace
