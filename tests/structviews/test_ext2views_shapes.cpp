// The shapes the ext2 views give to crafted bytes: descriptors cut at the group count, the
// superblock placed by its first element, extent nodes by their maximum, hash-tree blocks by
// their limits, the last group's short block bitmap, values ordered by offset, and the
// configuration gaps that must never divide.
#include <gtest/gtest.h>

#include <string.h>

#include "ext2_views_fixture.h"
#include "fs/ext2/checksums.h"
#include "structviews/dialogs.h"

using namespace e2v;

namespace {

// A display over a blank support whose configuration the test sets.
struct Bare {
  qvtest::FakeConsole screen{120, 40};
  SpyTextUi ui;
  qvtest::ScopedSupport fake{qvtest::FakeSupport::inMemory(64)};
  SupportDisplay* display = nullptr;
  Bare() {
    installDisplayContent();
    display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
    ui.windows->add(display);
    display->setSupport(fake.get(), true);
    SupportConfiguration& c = display->currentConfiguration;
    c.detectionMode = DETECTION_EXT2;
    c.clusterSize = 4096;
    c.blocksPerGroup = 32768;
    c.inodesPerGroup = 8192;
    c.inodeSize = 256;
    c.has64BitDescriptors = 1;
    c.groupDescriptorSize = 64;
    c.clusterCount = 3 * 32768;
    c.ext2FirstDataBlock = 0;
    c.displayedMaxItems = 100000;
  }
  ~Bare() { ui.windows->remove(display); }
  SupportConfiguration& cfg() { return display->currentConfiguration; }
};

struct BareView {
  std::vector<u8> bytes;
  FileSystemWindow* w;
  BareView(Bare& b, ViewAsBuilder builder, std::vector<u8> data, u64 first = 0) : bytes(std::move(data)) {
    w = builder(bytes.data(), bytes.size(), b.display, 1, first, VIEW_EXTRA_NONE, 0, "T", nullptr);
  }
  ~BareView() { delete w; }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (size_t i = 0; i < w->labelTexts.getCount(); i++) out.push_back(trimmed(w->labelTexts[i]));
    return out;
  }
  size_t count(const std::string& label) { return fields(w, label).size(); }
  std::vector<u8> edited() {
    u8* out = w->getEditedContent();
    std::vector<u8> v(out, out + bytes.size());
    free(out);
    return v;
  }
};

void put16(std::vector<u8>& b, size_t at, u32 v) {
  b[at] = u8(v);
  b[at + 1] = u8(v >> 8);
}
void put32(std::vector<u8>& b, size_t at, u32 v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

}  // namespace

TEST(Ext2ViewShapes, DescriptorsStopAtTheGroupCountInExt2ModeOnly) {
  Bare b;
  {
    BareView v(b, createExt2GroupDescriptorsView, std::vector<u8>(4096));
    EXPECT_EQ(v.count("Group 0"), 1u);
    EXPECT_EQ(v.count("Group 2"), 1u);
    EXPECT_EQ(v.count("Group 3"), 0u);
    std::vector<FileSystemItem*> unused = fields(v.w, "Unused");
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_EQ(unused[0]->getSize(), 4096u - 3 * 64);
    EXPECT_EQ(v.edited(), v.bytes);
  }
  b.cfg().detectionMode = DETECTION_RAW;
  BareView raw(b, createExt2GroupDescriptorsView, std::vector<u8>(4096));
  EXPECT_EQ(raw.count("Group 63"), 1u);
}

TEST(Ext2ViewShapes, WideDescriptorsStepByTheConfiguredSize) {
  Bare b;
  b.cfg().groupDescriptorSize = 128;
  std::vector<u8> d(4096);
  for (int g = 0; g < 3; g++) put32(d, g * 128 + 8, 100 + g);  // inode table (low)
  BareView v(b, createExt2GroupDescriptorsView, d);
  std::vector<FileSystemItem*> tables = fields(v.w, "Inode table block (low)");
  ASSERT_EQ(tables.size(), 3u);
  for (int g = 0; g < 3; g++) EXPECT_EQ(number(tables[g]), 100u + g) << g;
  EXPECT_EQ(v.edited(), v.bytes);
}

TEST(Ext2ViewShapes, TheSuperblockStartsWhereItsFirstElementSays) {
  Bare b;
  std::vector<u8> d(2048);
  put32(d, 1024, 77);
  BareView whole(b, createExt2SuperblockView, d, 1024);
  std::vector<std::string> l = whole.labels();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[0], "Unused");
  EXPECT_EQ(number(fields(whole.w, "Number of inodes")[0]), 77u);
  EXPECT_EQ(l.back(), "Superblock checksum") << "no trailing unused bytes";
  BareView at0(b, createExt2SuperblockView, std::vector<u8>(d.begin() + 1024, d.end()), 0);
  EXPECT_EQ(at0.labels()[0], "Number of inodes");
}

TEST(Ext2ViewShapes, ExtentBlocksShowEverySlotAndTheChecksumAfterTheLast) {
  Bare b;
  struct {
    u32 maximum;
    size_t slots;
    bool checksum;
  } cases[] = {{340, 340, true}, {400, 340, false}, {65535, 340, false}, {0, 1, true}};
  for (auto& c : cases) {
    std::vector<u8> d(4096);
    put16(d, 0, 0xF30A);
    put16(d, 4, c.maximum);
    BareView v(b, createExt2ExtentView, d);
    EXPECT_EQ(v.count("Extent leaf " + std::to_string(c.slots)), 1u) << c.maximum;
    EXPECT_EQ(v.count("Extent leaf " + std::to_string(c.slots + 1)), 0u) << c.maximum;
    std::vector<FileSystemItem*> sums = fields(v.w, "Checksum");
    EXPECT_EQ(sums.size(), c.checksum ? 1u : 0u) << c.maximum;
    if (c.maximum == 340) {
      EXPECT_EQ(sums[0]->offset, 4092u);
    }
    EXPECT_EQ(v.edited(), v.bytes) << c.maximum;
  }
}

TEST(Ext2ViewShapes, HashTreeRootsAndNodesAreKnownByTheirLimits) {
  Bare b;
  struct {
    bool root;
    u32 limit;
    const char* expect;  // "tail", "no tail" or "entries"
  } cases[] = {{true, 507, "tail"}, {true, 508, "no tail"}, {true, 509, "entries"},
               {false, 510, "tail"}, {false, 511, "no tail"}, {false, 512, "entries"}};
  for (auto& c : cases) {
    std::vector<u8> d(8192);
    size_t at = c.root ? 0 : 4096;
    if (c.root) {
      put32(d, 0, 2);
      put16(d, 4, 12);
      d[6] = 1;
      d[8] = '.';
      put32(d, 12, 2);
      put16(d, 16, 4096 - 12);
      d[18] = 2;
      d[20] = d[21] = '.';
      d[29] = 8;
      put16(d, 32, c.limit);
      put16(d, 34, 1);
    } else {
      put16(d, 0, 4096);  // a plain first block
      put16(d, at + 4, 4096);
      put16(d, at + 8, c.limit);
      put16(d, at + 10, 1);
    }
    BareView v(b, createExt2IndexedDirectoryView, d);
    std::string e = c.expect;
    size_t maxEntries = v.count("Max nb entries");
    EXPECT_EQ(maxEntries, e == "entries" ? 0u : 1u) << c.limit;
    size_t sums = fields(v.w, "Checksum").size();
    EXPECT_EQ(sums, e == "tail" ? 1u : 0u) << c.limit;
    if (e == "tail") {
      EXPECT_EQ(fields(v.w, "Checksum")[0]->offset, at + 4092) << c.limit;
    }
    EXPECT_EQ(v.edited(), v.bytes) << c.limit;
  }
}

TEST(Ext2ViewShapes, TheLastGroupsBlockBitmapCoversOnlyItsBlocks) {
  Bare b;
  b.cfg().clusterSize = 1024;
  b.cfg().blocksPerGroup = 8192;
  b.cfg().clusterCount = 20000;
  b.cfg().ext2FirstDataBlock = 1;
  BareView v(b, createExt2BlockBitmapView, std::vector<u8>(1024, 0xFF), 16385);
  ASSERT_EQ(fields(v.w, "Bitmap").size(), 1u);
  EXPECT_EQ(fields(v.w, "Bitmap")[0]->getSize(), 452u);
  EXPECT_EQ(fields(v.w, "Unused")[0]->getSize(), 1024u - 452);
}

TEST(Ext2ViewShapes, AttributeValuesAreShownInTheOrderOfTheirOffsets) {
  Bare b;
  b.cfg().clusterSize = 1024;
  std::vector<u8> d(1024);
  put32(d, 0, 0xEA020000);
  // Entry 0: value at 1000, 12 bytes; entry 1: value at 960, 20 bytes.
  size_t e0 = 32, e1 = 32 + 16 + 4;
  d[e0] = 1, d[e0 + 1] = 1, put16(d, e0 + 2, 1000), put32(d, e0 + 8, 12), d[e0 + 16] = 'a';
  d[e1] = 1, d[e1 + 1] = 1, put16(d, e1 + 2, 960), put32(d, e1 + 8, 20), d[e1 + 16] = 'b';
  BareView v(b, createExt2ExtAttrBlockView, d);
  std::vector<std::string> l = v.labels();
  auto pos = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) - l.begin(); };
  ASSERT_LT(pos("Value of attribute 1"), (long)l.size());
  ASSERT_LT(pos("Value of attribute 0"), (long)l.size());
  EXPECT_LT(pos("Value of attribute 1"), pos("Value of attribute 0"));
  FileSystemItem* v1 = fields(v.w, "Value of attribute 1")[0];
  FileSystemItem* v0 = fields(v.w, "Value of attribute 0")[0];
  EXPECT_EQ(v1->offset, 960u);
  EXPECT_EQ(v0->offset, 1000u);
  EXPECT_EQ(v1->getSize(), 20u);
  EXPECT_EQ(v.edited(), v.bytes);
}

TEST(Ext2ViewShapes, AnUnconfiguredDisplayNeverDividesAndItsActionsSaySo) {
  Bare b;
  b.cfg().clusterSize = 0;
  b.cfg().inodeSize = 0;
  b.cfg().inodesPerGroup = 0;
  b.cfg().blocksPerGroup = 0;
  std::vector<u8> d(4096, 0x5A);
  for (ViewAsBuilder builder : {createExt2InodeTableView, createExt2DirectoryView, createExt2IndexedDirectoryView,
                                createExt2GroupDescriptorsView, createExt2BlockBitmapView, createExt2InodeBitmapView}) {
    BareView v(b, builder, d);
    ASSERT_NE(v.w, nullptr);
    EXPECT_EQ(v.edited(), v.bytes);
  }
  EXPECT_EQ(ext2ConfiguredGroups(&b.cfg()), 0u);
  b.cfg().detectionMode = DETECTION_EXT2;
  b.cfg().clusterSize = 4096;
  BareView list(b, createExt2IndirectView, std::vector<u8>(4096, 1));
  b.ui.errors.clear();
  EXPECT_EQ(enter(list.w->root->itemAtLine(2)), 0u);
  ASSERT_EQ(b.ui.errors.size(), 1u);
  EXPECT_EQ(b.ui.errors[0], "Interface is not configured in ext2 mode.");
}

namespace {

// The dialogs the checksum fields open: their titles; each is answered with `answer` (Ok
// delivered to the dialog first, so that it reads its rows).
struct OptionsDialogs {
  static std::vector<std::string> titles;
  static u32 answer;
  static u32 run(Fenetre* w) {
    titles.push_back(w->title ? w->title : "");
    if (answer == CMD_OK) {
      InputEvent e;
      e.reset();
      e.setCommand(CMD_OK);
      w->handleEvent(e);
    }
    delete w;
    return answer;
  }
  T_DialogRunner saved;
  OptionsDialogs() : saved(structureDialogRunner) {
    titles.clear();
    structureDialogRunner = run;
  }
  ~OptionsDialogs() { structureDialogRunner = saved; }
};
std::vector<std::string> OptionsDialogs::titles;
u32 OptionsDialogs::answer = CMD_CANCEL;

}  // namespace

TEST(Ext2ViewShapes, ChecksumKindsAskOnlyWhenTheConfigurationNamesNone) {
  Bare b;
  std::vector<u8> mmp(1024, 0);
  put32(mmp, 0, 0x004D4D50);
  put32(mmp, 1020, 77);
  OptionsDialogs dialogs;
  // Kind none: the dialog; Cancel changes nothing, Ok with "none" writes 0.
  b.cfg().checksumKind = 0;
  {
    BareView v(b, createExt2MmpView, mmp);
    FileSystemItem* sum = fields(v.w, "Checksum")[0];
    OptionsDialogs::answer = CMD_CANCEL;
    EXPECT_EQ(enter(sum), 0u);
    EXPECT_EQ(OptionsDialogs::titles, std::vector<std::string>{"Choose checksum to use"});
    EXPECT_FALSE(modified(sum));
    OptionsDialogs::answer = CMD_OK;
    enter(sum);
    EXPECT_EQ(text(sum), "0");
    EXPECT_TRUE(modified(sum));
  }
  // Kind metadata: no dialog; the seed is the configured one with its flag, else the CRC of
  // the volume identifier.
  dialogs.titles.clear();
  b.cfg().checksumKind = 2;
  for (u8 flag : {1, 0}) {
    b.cfg().hasChecksumSeed = flag;
    b.cfg().checksumSeed = 0x12345678;
    memset(b.cfg().volumeIdentifier, 0xAB, 16);
    BareView v(b, createExt2MmpView, mmp);
    FileSystemItem* sum = fields(v.w, "Checksum")[0];
    enter(sum);
    u32 seed = flag ? 0x12345678u : crc32c(~0u, b.cfg().volumeIdentifier, 16);
    EXPECT_EQ(number(sum), crc32c(seed, mmp.data(), 1020)) << int(flag);
  }
  EXPECT_TRUE(OptionsDialogs::titles.empty());
  // Kind group descriptors: a descriptor checksum asks nothing, an MMP checksum asks.
  b.cfg().checksumKind = 1;
  {
    BareView v(b, createExt2MmpView, mmp);
    OptionsDialogs::answer = CMD_CANCEL;
    enter(fields(v.w, "Checksum")[0]);
    EXPECT_EQ(OptionsDialogs::titles.size(), 1u);
  }
}
