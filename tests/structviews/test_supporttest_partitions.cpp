// The partition-table test of the Test menu on tables made by sfdisk, sgdisk and fdisk, on
// copies with one field damaged, and on crafted hostile tables: every list's verdict, the
// exact checks that fail, the partitions found as the tools list them, and the disk size
// given back after the test had to move it to reach the GPT backup header.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "common/fake_console.h"
#include "structviews/fswindow.h"
#include "structviews/supporttest_partitions.h"
#include "structviews/supporttests.h"
#include "support/partition_table.h"
#include "tests/common/fake_support.h"
#include "tests/support/disk_test_support.h"

using qvtest::ImageDisk;
using qvtest::ScopedSupport;

namespace {

const u64 MiB = 1024 * 1024;

class SpyTextUi : public TextUserInterface {
 public:
  SpyTextUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~SpyTextUi() override { userInterface = previous; }
  void runError() override { errors.push_back(errorText ? errorText : ""); }
  std::vector<std::string> errors;
  UserInterface* previous;
};

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// What a test answered: each list as "title=worst", each check that does not pass as
// "title/name", and the first sectors of the partitions the layout list walks (with their
// main and logical numbers in the label).
struct Outcome {
  std::vector<std::string> lists;
  std::vector<std::string> failing;
  std::vector<std::string> failingLines;  // as the result window shows them
  std::vector<std::pair<std::string, u64>> layout;
  u64 countAfter = 0;
};

Outcome outcomeOf(ExpectedValuesLists& lists) {
  Outcome o;
  for (size_t i = 0; i < lists.getCount(); i++) {
    ExpectedValuesList* l = lists[i];
    o.lists.push_back(trimmed(l->title()) + "=" + std::to_string(l->getWorstResult()));
    for (size_t k = 0; k < l->getCount(); k++) {
      ExpectedValue* v = (*l)[k];
      if (v->check() != 0) {
        o.failing.push_back(trimmed(l->title()) + "/" + trimmed(v->getName()));
        char* line = v->format();
        o.failingLines.push_back(line ? line : "");
        free(line);
      }
      std::string name = trimmed(v->getName());
      if (trimmed(l->title()) == "No overlapping partitions" && name.find("after prev.") != std::string::npos)
        o.layout.push_back({name, v->getValue()});
    }
  }
  return o;
}

// The test run through a display showing the disk, as the Test menu runs it.
Outcome runOnDisplay(Support_Bloc* disk, ExpectedValuesLists** keep = nullptr) {
  qvtest::FakeConsole screen(100, 40);
  SpyTextUi ui;
  SupportDisplay* display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
  ui.windows->add(display);
  display->setSupport(disk, true);
  ExpectedValuesLists* lists = testDiskPartitions(display);
  Outcome o;
  if (lists) o = outcomeOf(*lists);
  o.countAfter = disk->getSectorCount();
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
  if (keep) *keep = lists;
  else delete lists;
  ui.windows->remove(display);
  return o;
}

std::string sh(const std::string& cmd) {
  qvtest::CommandResult r = qvtest::run(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
  return r.output;
}

std::vector<u8> bytesAt(const std::string& path, u64 offset, size_t n) {
  return qvtest::readBytes(path, offset, n);
}

void putBytes(const std::string& path, u64 offset, const std::vector<u8>& b) {
  ASSERT_TRUE(qvtest::writeBytes(path, offset, b.data(), b.size()));
}

u32 crcOf(const std::vector<u8>& b, size_t n) { return (u32)crc32(crc32(0, Z_NULL, 0), b.data(), (uInt)n); }

// Sets the entries CRC of the GPT header at `lba` and recomputes the header's own CRC.
void setEntriesCrc(const std::string& path, u64 lba, u32 crc) {
  std::vector<u8> h = bytesAt(path, lba * 512, 512);
  qvtest::put32(h, 88, crc);
  qvtest::put32(h, 16, 0);
  qvtest::put32(h, 16, crcOf(h, qvtest::get32(h, 12)));
  putBytes(path, lba * 512, h);
}

// A GPT header of 92 bytes with its CRC.
std::vector<u8> gptHeader(u64 own, u64 other, u64 firstUsable, u64 lastUsable, u64 entries,
                          u32 count, u32 entriesCrc) {
  std::vector<u8> h(512, 0);
  memcpy(h.data(), "EFI PART", 8);
  qvtest::put32(h, 8, 0x10000);
  qvtest::put32(h, 12, 92);
  qvtest::put64(h, 24, own);
  qvtest::put64(h, 32, other);
  qvtest::put64(h, 40, firstUsable);
  qvtest::put64(h, 48, lastUsable);
  for (int i = 0; i < 16; i++) h[56 + i] = (u8)(0x30 + i);
  qvtest::put64(h, 72, entries);
  qvtest::put32(h, 80, count);
  qvtest::put32(h, 84, 128);
  qvtest::put32(h, 88, entriesCrc);
  qvtest::put32(h, 16, crcOf(h, 92));
  return h;
}

const char* const kSfdiskPrimaries =
    "label: dos\\nstart=2048,size=8192,type=83\\nstart=10240,size=8192,type=7\\n"
    "start=18432,size=8192,type=c\\nstart=26624,size=8192,type=82\\n";
// Entry 2 extended, three logicals, and a last primary after the extended one.
const char* const kSfdiskLogicals =
    "label: dos\\nstart=2048,size=20480,type=83\\nstart=22528,size=40000,type=5\\n"
    "start=24576,size=8192,type=83\\nstart=34816,size=8192,type=7\\nstart=45056,size=8192,type=b\\n"
    "start=63488,size=8192,type=c\\n";
const char* const kSgdisk = "-n 1:2048:+4M -t 1:8300 -n 2:0:+8M -t 2:0700 -n 3:0:+2M -t 3:ef00";

const std::vector<std::string> kMbrOnly = {"MBR sector=0", "No overlapping partitions=0"};
const std::vector<std::string> kGptAll = {
    "MBR sector=0",          "GPT header=0", "GPT header backup=0", "Partition entries sectors=0",
    "Partition entries backup sectors=0", "No overlapping partitions=0"};

struct Case {
  const char* name;
  u64 imageBytes;
  u16 sectorSize;
  // Writes the table (and its damage) into the image.
  std::function<void(const std::string& path)> make;
  std::vector<std::string> lists;
  std::vector<std::string> failing;
  // The independent checker: a command whose output says what the table is, and a text it
  // prints for this table.
  std::string checker;
  std::string checkerText;
  // The layout lines' labels, checked when not empty.
  std::vector<std::string> layoutLabels;
  // The disk claims this many sectors (0: the image's).
  u64 claimed = 0;
  // The first sectors of the partitions walked, checked when not empty.
  std::vector<u64> starts = {};
  // A failing check as it is shown, checked when not empty.
  std::string failingLine = "";
};

void sfdiskInto(const std::string& path, const char* script) {
  sh(std::string("printf '") + script + "' | sfdisk -q " + qvtest::quote(path));
}

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"four primaries", 64 * MiB, 512,
               [](const std::string& p) { sfdiskInto(p, kSfdiskPrimaries); },
               kMbrOnly, {}, "sfdisk --verify IMG", "No errors detected",
               {"Part.   1-  0 after prev.", "Part.   2-  0 after prev.", "Part.   3-  0 after prev.",
                "Part.   4-  0 after prev."}});
  c.push_back({"extended entry 2 with three logicals", 64 * MiB, 512,
               [](const std::string& p) { sfdiskInto(p, kSfdiskLogicals); },
               {"MBR sector=0", "Extended MBR sector=0", "Extended MBR sector=0",
                "Extended MBR sector=0", "No overlapping partitions=0"},
               {}, "sfdisk --verify IMG", "No errors detected",
               {"Part.   1-  0 after prev.", "Part.   2-  0 after prev.", "Part.   2-  1 after prev.",
                "Part.   2-  2 after prev.", "Part.   2-  3 after prev.", "Part.   3-  0 after prev."}});
  c.push_back({"logical escaping its extended partition", 64 * MiB, 512,
               [](const std::string& p) {
                 sfdiskInto(p, kSfdiskLogicals);
                 // The third logical's own record: its size now runs past the extended end
                 // (62528) yet ends before the next primary (63488).
                 std::vector<u8> count(4);
                 qvtest::put32(count, 0, 18000);
                 putBytes(p, (45056 - 2048) * 512ull + 446 + 12, count);
               },
               {"MBR sector=0", "Extended MBR sector=0", "Extended MBR sector=0",
                "Extended MBR sector=0", "No overlapping partitions=2"},
               {"No overlapping partitions/Part. inside extended"}, "sfdisk --verify IMG",
               "not entirely in partition 2", {}});
  c.push_back({"GPT of 512-byte sectors", 32 * MiB, 512,
               [](const std::string& p) { sh("sgdisk " + std::string(kSgdisk) + " " + p + " >/dev/null"); },
               kGptAll, {}, "sgdisk -v IMG", "No problems found",
               {"Part.   1-  0 after prev.", "Part.   2-  0 after prev.", "Part.   3-  0 after prev."}});
  // sgdisk takes 512-byte sectors for an image file; fdisk writes 4096-byte ones.
  c.push_back({"GPT of 4096-byte sectors", 64 * MiB, 4096,
               [](const std::string& p) {
                 sh("printf 'g\\nn\\n1\\n256\\n2303\\nn\\n2\\n4096\\n8191\\nw\\n' | fdisk -b 4096 " + p +
                    " >/dev/null");
               },
               kGptAll, {}, "fdisk -b 4096 -l IMG", "Disklabel type: gpt",
               {"Part.   1-  0 after prev.", "Part.   2-  0 after prev."}});
  // The backup header stays where sgdisk put it, 8 MiB before the end: the disk is taken
  // down to it for the test and given back its size.
  c.push_back({"GPT grown by truncate", 32 * MiB, 512,
               [](const std::string& p) {
                 sh("sgdisk " + std::string(kSgdisk) + " " + p + " >/dev/null");
                 sh("truncate -s 40M " + p);
               },
               kGptAll, {}, "sgdisk -v IMG", "secondary header's self-pointer", {}});
  // A disk that reports fewer sectors than its medium holds: it grows to the backup.
  c.push_back({"GPT on a disk reported short", 32 * MiB, 512,
               [](const std::string& p) { sh("sgdisk " + std::string(kSgdisk) + " " + p + " >/dev/null"); },
               kGptAll, {}, "sgdisk -v IMG", "No problems found", {}, 60000});
  c.push_back({"GPT header CRC byte", 32 * MiB, 512,
               [](const std::string& p) {
                 sh("sgdisk " + std::string(kSgdisk) + " " + p + " >/dev/null");
                 std::vector<u8> b = bytesAt(p, 512 + 17, 1);
                 b[0] ^= 0x40;
                 putBytes(p, 512 + 17, b);
               },
               {"MBR sector=0", "GPT header=2", "No overlapping partitions=0"},
               {"GPT header/Checksum"}, "sgdisk -v IMG", "Invalid CRC on main header", {}});
  c.push_back({"entries CRC of both headers", 32 * MiB, 512,
               [](const std::string& p) {
                 sh("sgdisk " + std::string(kSgdisk) + " " + p + " >/dev/null");
                 u32 wrong = qvtest::get32(bytesAt(p, 512, 512), 88) ^ 0x1000;
                 setEntriesCrc(p, 1, wrong);
                 setEntriesCrc(p, 32 * MiB / 512 - 1, wrong);
               },
               {"MBR sector=0", "GPT header=0", "GPT header backup=0", "Partition entries sectors=2",
                "Partition entries backup sectors=2", "No overlapping partitions=0"},
               {"Partition entries sectors/Partition entries CRC",
                "Partition entries backup sectors/Partition entries CRC"},
               "sgdisk -v IMG", "The CRC for the main partition table is invalid", {}});
  // The main array alone damaged: the first partition moved to 4096. The backup copy
  // passes, stays valid, and gives the partitions.
  c.push_back({"main entry array only", 32 * MiB, 512,
               [](const std::string& p) {
                 sh("sgdisk " + std::string(kSgdisk) + " " + p + " >/dev/null");
                 std::vector<u8> first(8);
                 qvtest::put64(first, 0, 4096);
                 putBytes(p, 2 * 512 + 32, first);
               },
               {"MBR sector=0", "GPT header=0", "GPT header backup=0", "Partition entries sectors=2",
                "Partition entries backup sectors=0", "No overlapping partitions=0"},
               {"Partition entries sectors/Partition entries CRC",
                "Partition entries sectors/Same partition entries and backup"},
               "sgdisk -v IMG", "Backup partition table: OK",
               {"Part.   1-  0 after prev.", "Part.   2-  0 after prev.", "Part.   3-  0 after prev."},
               0, {2048, 10240, 26624}, "Same partition entries and backup: 1 (0)"});
  return c;
}

TEST(PartitionTableTest, RealTablesAndOneDamagedFieldAgreeWithTheTools) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  QV_SKIP_UNLESS_TOOL("sgdisk");
  QV_SKIP_UNLESS_TOOL("fdisk");
  u8 number = 200;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    std::string path = dir.file("disk.img");
    ASSERT_TRUE(qvtest::makeZeroFile(path, c.imageBytes));
    c.make(path);
    std::string checked = qvtest::run(std::regex_replace(c.checker, std::regex("IMG"), qvtest::quote(path))).output;
    EXPECT_NE(checked.find(c.checkerText), std::string::npos) << checked;

    ScopedSupport disk(ImageDisk::open(path, number++, c.claimed, c.sectorSize));
    ASSERT_TRUE(disk);
    u64 count = disk.get()->getSectorCount();
    Outcome o = runOnDisplay(disk.get());
    EXPECT_EQ(o.lists, c.lists);
    EXPECT_EQ(o.failing, c.failing);
    EXPECT_EQ(o.countAfter, count);
    if (!c.layoutLabels.empty()) {
      std::vector<std::string> labels;
      for (auto& l : o.layout) labels.push_back(l.first);
      EXPECT_EQ(labels, c.layoutLabels);
    }
    if (!c.failingLine.empty())
      EXPECT_NE(std::find(o.failingLines.begin(), o.failingLines.end(), c.failingLine), o.failingLines.end())
          << ::testing::PrintToString(o.failingLines);
    if (!c.starts.empty()) {
      std::vector<u64> found;
      for (auto& l : o.layout) found.push_back(l.second);
      EXPECT_EQ(found, c.starts);
    }
    // The first sectors walked are those the tools list.
    if (c.failing.empty() && c.sectorSize == 512) {
      bool gpt = c.lists.size() > 2 && c.lists[1] == "GPT header=0";
      std::vector<qvtest::Part> parts = qvtest::sfdiskParts(path, gpt);
      std::vector<u64> expected, found;
      for (auto& p : parts) expected.push_back(p.start);
      for (auto& l : o.layout) found.push_back(l.second);
      EXPECT_EQ(found, expected);
    } else if (c.sectorSize == 4096) {
      std::string mmls = sh("mmls -b 4096 " + qvtest::quote(path));
      std::vector<u64> found;
      for (auto& l : o.layout) {
        found.push_back(l.second);
        char start[16];
        snprintf(start, sizeof start, "%010llu", (unsigned long long)l.second);
        EXPECT_NE(mmls.find(start), std::string::npos) << mmls;
      }
      EXPECT_EQ(found, (std::vector<u64>{256, 4096}));
    }
  }
}

// The lists carry the sectors they checked and open them in the partition-table views: the
// MBR view over the MBR, the GPT entries view with one entry per 128 bytes whatever view
// word the caller passes.
TEST(PartitionTableTest, ListsHoldTheirSectorsAndOpenAsStructureViews) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  qvtest::TempDir dir;
  std::string path = dir.file("disk.img");
  ASSERT_TRUE(qvtest::makeZeroFile(path, 32 * MiB));
  sh("sgdisk " + std::string(kSgdisk) + " " + path + " >/dev/null");
  ScopedSupport disk(ImageDisk::open(path, 220));
  ExpectedValuesLists* lists = nullptr;
  runOnDisplay(disk.get(), &lists);
  ASSERT_NE(lists, nullptr);
  ASSERT_EQ(lists->getCount(), 6u);
  qvtest::FakeConsole screen(100, 40);
  const u64 last = 32 * MiB / 512 - 1;
  struct Expect { u64 sector, bytes; } expect[] = {{0, 512}, {1, 512}, {last, 512}, {2, 16384},
                                                  {last - 32, 16384}, {0, 0}};
  for (size_t i = 0; i < lists->getCount(); i++) {
    ExpectedValuesList* l = (*lists)[i];
    SCOPED_TRACE(l->title());
    EXPECT_EQ(l->getDataSize(), expect[i].bytes);
    if (!expect[i].bytes) {
      EXPECT_EQ(l->getData(), nullptr);
      EXPECT_EQ(l->getViewBuilder(), nullptr);
      continue;
    }
    EXPECT_EQ(l->getFirstSector(), expect[i].sector);
    EXPECT_TRUE(l->isFirstSectorKnown());
    EXPECT_EQ(bytesAt(path, expect[i].sector * 512, expect[i].bytes),
              std::vector<u8>(l->getData(), l->getData() + l->getDataSize()));
    ASSERT_NE(l->getViewBuilder(), nullptr);
    // The result window passes the data size as the view word.
    FileSystemWindow* w = l->getViewBuilder()(l->getData(), l->getDataSize(), nullptr, 0,
                                              l->getViewParameter(), l->getDataSize(), 0,
                                              l->title(), nullptr);
    ASSERT_NE(w, nullptr);
    if (i >= 3) {
      size_t firstSectors = 0;
      for (size_t k = 0; k < w->labelTexts.getCount(); k++)
        if (std::string(w->labelTexts[k]) == "First sector:") firstSectors++;
      EXPECT_GT(firstSectors, 1u);
    }
    u8* edited = w->getEditedContent();
    EXPECT_EQ(memcmp(edited, l->getData(), (size_t)l->getDataSize()), 0);
    free(edited);
    delete w;
  }
  delete lists;
}

// The lists of a chain stopped at the reader's limit of extended MBR sectors.
std::vector<std::string> longChainLists() {
  std::vector<std::string> lists = {"MBR sector=0"};
  for (u32 i = 0; i < MAX_EXTENDED_RECORDS; i++) lists.push_back("Extended MBR sector=0");
  lists.back() = "Extended MBR sector=2";
  lists.push_back("No overlapping partitions=0");
  return lists;
}

// Crafted tables: chains of extended sectors that come back or run on, a GPT announcing 2^24
// entries (2 GiB), a sector too small for an MBR. Each gives its failing message, reads
// and allocates nothing beyond what the reader takes, and ends.
TEST(PartitionTableTest, HostileTablesGiveTheirFailingChecks) {
  struct Hostile {
    const char* name;
    u64 bytes;
    u16 sectorSize;
    std::function<void(const std::string&)> make;
    std::vector<std::string> lists;
    std::vector<std::string> failing;
  } cases[] = {
      {"extended chain coming back", 4 * MiB, 512,
       [](const std::string& p) {
         std::vector<u8> mbr(512, 0), a(512, 0), b(512, 0);
         qvtest::putEntry(mbr, 1, 0x05, 2048, 2000);
         qvtest::putEntry(a, 0, 0x83, 63, 100);
         qvtest::putEntry(a, 1, 0x05, 1000, 500);
         qvtest::putEntry(b, 0, 0x83, 63, 100);
         qvtest::putEntry(b, 1, 0x05, 0, 2000);
         putBytes(p, 0, mbr);
         putBytes(p, 2048 * 512, a);
         putBytes(p, 3048 * 512, b);
       },
       {"MBR sector=0", "Extended MBR sector=0", "Extended MBR sector=2", "No overlapping partitions=0"},
       {"Extended MBR sector/Extended MBR sector 2048 is already in the chain."}},
      {"extended partition pointing at the MBR", 4 * MiB, 512,
       [](const std::string& p) {
         std::vector<u8> mbr(512, 0);
         qvtest::putEntry(mbr, 0, 0x0F, 0, 2000);
         putBytes(p, 0, mbr);
       },
       {"MBR sector=2", "No overlapping partitions=2"},
       {"MBR sector/Extended MBR sector 0 is already in the chain.",
        "No overlapping partitions/Part.   1-  0 after prev.",
        "No overlapping partitions/Part. inside support"}},
      {"extended chain longer than any table", 4 * MiB, 512,
       [](const std::string& p) {
         std::vector<u8> mbr(512, 0), link(512, 0);
         qvtest::putEntry(mbr, 0, 0x05, 2048, 4000);
         putBytes(p, 0, mbr);
         // Each record only links to the next sector.
         for (u32 k = 0; k < 1100; k++) {
           qvtest::putEntry(link, 0, 0x05, k + 1, 1);
           putBytes(p, (2048ull + k) * 512, link);
         }
       },
       longChainLists(), {"Extended MBR sector/Too many extended MBR sectors."}},
      {"empty MBR", 1 * MiB, 512,
       [](const std::string& p) {
         std::vector<u8> mbr(512, 0);
         mbr[510] = 0x55, mbr[511] = 0xAA;
         putBytes(p, 0, mbr);
       },
       {"MBR sector=0"}, {}},
      {"GPT of 2^24 entries", 8388612ull * 512, 512,
       [](const std::string& p) {
         std::vector<u8> mbr(512, 0);
         qvtest::putEntry(mbr, 0, 0xEE, 1, 8388611);
         putBytes(p, 0, mbr);
         const u64 arraySectors = 1ull << 22, first = 2 + arraySectors, backup = 8388611;
         putBytes(p, 512, gptHeader(1, backup, first, first, 2, 1u << 24, 0));
         putBytes(p, backup * 512, gptHeader(backup, 1, first, first, first + 1, 1u << 24, 0));
       },
       {"MBR sector=0", "GPT header=0", "GPT header backup=0", "Partition entries sectors=2",
        "Partition entries backup sectors=2", "No overlapping partitions=0"},
       {"Partition entries sectors/Partition entries size",
        "Partition entries backup sectors/Partition entries size"}},
      // A backup header named at the last sector number asks no size; one past the medium
      // cannot be reached.
      {"GPT backup at the last sector number", 4 * MiB, 512,
       [](const std::string& p) {
         std::vector<u8> mbr(512, 0);
         qvtest::putEntry(mbr, 0, 0xEE, 1, 8191);
         putBytes(p, 0, mbr);
         putBytes(p, 512, gptHeader(1, ~0ull, 34, 60, 2, 128, 0));
       },
       {"MBR sector=0", "GPT header=0", "GPT header backup=2", "No overlapping partitions=0"},
       {"GPT header backup/Unable to read GPT header backup sector."}},
      {"GPT backup past the medium", 4 * MiB, 512,
       [](const std::string& p) {
         std::vector<u8> mbr(512, 0);
         qvtest::putEntry(mbr, 0, 0xEE, 1, 8191);
         putBytes(p, 0, mbr);
         putBytes(p, 512, gptHeader(1, 100000, 34, 60, 2, 128, 0));
       },
       {"MBR sector=0", "GPT header=1", "GPT header backup=2", "No overlapping partitions=0"},
       {"GPT header/Unable to force support size to reach GPT header backup",
        "GPT header backup/Unable to read GPT header backup sector."}},
      {"sectors of 256 bytes", 1 * MiB, 256, [](const std::string&) {}, {"MBR sector=2"},
       {"MBR sector/Too small sector size."}},
  };
  u8 number = 230;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::TempDir dir;
    std::string path = dir.file("disk.img");
    ASSERT_TRUE(qvtest::makeZeroFile(path, c.bytes));
    c.make(path);
    ScopedSupport disk(ImageDisk::open(path, number++, 0, c.sectorSize));
    ASSERT_TRUE(disk);
    u64 count = disk.get()->getSectorCount();
    ExpectedValuesLists* lists = testSupportPartitions(disk.get());
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(disk.get()->getSectorCount(), count);
    Outcome o = outcomeOf(*lists);
    EXPECT_EQ(o.lists, c.lists);
    EXPECT_EQ(o.failing, c.failing);
    // Lists of entries too large to read hold no data.
    for (size_t i = 0; i < lists->getCount(); i++)
      EXPECT_LE((*lists)[i]->getDataSize(), (u64)MAX_GPT_ARRAY_BYTES);
    EXPECT_LE(disk.as<ImageDisk>()->rawReads, 1100u);
    delete lists;
  }
  // The display's entry point answers nothing without a support.
  EXPECT_EQ(testDiskPartitions(nullptr), nullptr);
}

// Supports addressed by cylinder, head and sector take extended MBR sectors at the start
// address of their entry once it fits the geometry; unreadable sectors fail their list.
TEST(PartitionTableTest, ChsAddressesAndUnreadableSectors) {
  // Entry i of the sector: type, first sector, count and the start address.
  auto entry = [](std::vector<u8>& s, int i, u8 type, u32 first, u32 count, u8 head, u16 sector,
                  u16 cylinder) {
    qvtest::putEntry(s, i, type, first, count);
    s[446 + 16 * i + 1] = head;
    s[446 + 16 * i + 2] = (u8)((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
    s[446 + 16 * i + 3] = (u8)cylinder;
  };
  struct Chs {
    const char* name;
    u32 accessType;
    u8 head;  // of the extended entry's start address (cylinder 2, sector 1: sector 2016)
    u64 unreadable;
    std::vector<std::string> lists, failing;
    std::vector<u64> firstSectors;
  } cases[] = {
      {"extended sector at its CHS address", 1, 0, ~0ull,
       {"MBR sector=0", "Extended MBR sector=0", "No overlapping partitions=0"}, {}, {0, 2016, 0}},
      {"CHS address outside the geometry", 1, 16, ~0ull, {"MBR sector=2", "No overlapping partitions=0"},
       {"MBR sector/Start sector head"}, {0, 0}},
      {"unreadable MBR", 0, 0, 0, {"MBR sector=2"}, {"MBR sector/Unable to read MBR sector."}, {0}},
      {"unreadable extended sector", 0, 0, 2048,
       {"MBR sector=0", "Extended MBR sector=2", "No overlapping partitions=0"},
       {"Extended MBR sector/Unable to read extended MBR sector."}, {0, 2048, 0}},
  };
  for (const Chs& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSupport fake(qvtest::FakeSupport::inMemory(8192));
    fake->setGeometry(63, 16, c.accessType);
    std::vector<u8> mbr(512, 0), ebr(512, 0);
    entry(mbr, 1, 0x05, 2048, 4000, c.head, 1, 2);
    qvtest::putEntry(ebr, 0, 0x83, 63, 100);
    fake->putSector(0, mbr.data());
    fake->putSector(c.accessType ? 2016 : 2048, ebr.data());
    if (c.unreadable != ~0ull) fake->failRead(c.unreadable);
    ExpectedValuesLists* lists = testSupportPartitions(fake.get());
    Outcome o = outcomeOf(*lists);
    EXPECT_EQ(o.lists, c.lists);
    EXPECT_EQ(o.failing, c.failing);
    std::vector<u64> sectors;
    for (size_t i = 0; i < lists->getCount(); i++) sectors.push_back((*lists)[i]->getFirstSector());
    EXPECT_EQ(sectors, c.firstSectors);
    delete lists;
  }
}

}  // namespace
