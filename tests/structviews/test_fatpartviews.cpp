// The FAT and partition-table structure views over images the real tools made: unedited
// views give back the sectors, fields read as the tools read them, packed FAT entries, names,
// dates, CHS triplets and GPT checksums write what the tools then accept, the actions of the
// fields go where the structures point, and hostile tables are refused.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/support_config.h"
#include "app/displaycontent.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "structviews/bitfield.h"
#include "structviews/checksum_review.h"
#include "structviews/fatviews.h"
#include "structviews/partviews.h"
#include "sv_fixture.h"
#include "support/support_registry.h"
#include "tests/support/disk_test_support.h"

using namespace svtest;
using qvtest::run;

namespace {

const unsigned long long MiB = 1024 * 1024;

// A window made by a builder over a copy of the bytes.
struct Built {
  std::vector<u8> bytes;
  FileSystemWindow* w = nullptr;
  Built(ViewAsBuilder builder, const std::vector<u8>& data, SupportDisplay* display = nullptr,
        u64 first = 0, u64 extra = VIEW_EXTRA_NONE, u64 reach = 0)
      : bytes(data) {
    w = builder(bytes.empty() ? nullptr : bytes.data(), bytes.size(), display, 0, first, extra,
                reach, "Test", nullptr);
  }
  ~Built() { delete w; }
  std::vector<u8> edited() {
    u8* out = w->getEditedContent();
    std::vector<u8> v(out, out + bytes.size());
    free(out);
    return v;
  }
  std::vector<FileSystemItem*> items() {
    std::vector<FileSystemItem*> all;
    for (u64 ln = 1; ln <= w->lineCounter; ln++)
      if (FileSystemItem* it = w->root->itemAtLine(ln - 1))
        if (it->lineNumber == ln) all.push_back(it);
    return all;
  }
  std::vector<FileSystemItem*> withAction(FileSystemItemEnterAction a) {
    std::vector<FileSystemItem*> out;
    for (FileSystemItem* it : items())
      if (it->enterAction == a) out.push_back(it);
    return out;
  }
  std::vector<FileSystemItem*> labelled(const std::string& label) {
    std::vector<FileSystemItem*> out;
    for (size_t i = 0; i < w->labelTexts.getCount(); i++)
      if (label == w->labelTexts[i]) out.push_back(w->labelItems[i]);
    return out;
  }
  FileSystemItem* field(const std::string& label) {
    auto v = labelled(label);
    return v.empty() ? nullptr : v[0];
  }
  u64 number(const std::string& label) {
    FileSystemItem* f = field(label);
    return f ? strtoull(shown(f).c_str(), nullptr, 10) : ~0ull;
  }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
};

struct Image {
  qvtest::TempDir dir;
  std::string path = dir.file("disk.img");
  std::vector<u8> at(u64 offset, u64 n) { return qvtest::readBytes(path, offset, size_t(n)); }
  void put(u64 offset, const std::vector<u8>& b) {
    ASSERT_TRUE(qvtest::writeBytes(path, offset, b.data(), b.size()));
  }
  std::string sh(const std::string& cmd) {
    auto r = run(cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
    return r.output;
  }
};

u64 le(const std::vector<u8>& b, size_t at, int n) {
  u64 v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + i];
  return v;
}

// A FAT volume with a subdirectory holding long names and a few files.
void makeFat(Image& img, int bits, int sectorSize) {
  bool big = sectorSize > 512;
  u64 size = bits == 32 ? (big ? 300 : 40) * MiB : bits == 16 ? (big ? 64 : 16) * MiB : 2 * MiB;
  ASSERT_TRUE(qvtest::makeZeroFile(img.path, size));
  img.sh("mkfs.fat -F " + std::to_string(bits) + " -S " + std::to_string(sectorSize) +
         " -n TESTVOL " + img.path + " >/dev/null");
  img.sh("mmd -i " + img.path + " ::/Subdir");
  img.sh("head -c 5000 /dev/urandom > " + img.dir.file("f"));
  for (const char* to : {"::/Subdir/A rather long file name.txt", "::/SHORT.TXT",
                         "::/Subdir/Another long one, with more than 26 characters.bin"})
    img.sh("mcopy -i " + img.path + " " + img.dir.file("f") + " '" + to + "'");
}

// The geometry fsck.fat reads.
struct FatGeometry {
  u64 sectorSize = 0, clusterBytes = 0, reserved = 0, fats = 0, bits = 0, fatSectors = 0,
      rootEntries = 0, media = 0, dataSector = 0, clusters = 0;
};

// A volume with bad clusters makes fsck.fat report its free count: clean is not asked there.
FatGeometry fsckGeometry(Image& img, bool clean = true) {
  std::string cmd = "fsck.fat -n -v " + img.path;
  std::string out = clean ? img.sh(cmd) : run(cmd).output;
  FatGeometry g;
  std::smatch m;
  auto grab = [&](const char* re, u64* v, int base = 10) {
    if (std::regex_search(out, m, std::regex(re))) *v = strtoull(m[1].str().c_str(), nullptr, base);
  };
  grab("(\\d+) bytes per logical sector", &g.sectorSize);
  grab("(\\d+) bytes per cluster", &g.clusterBytes);
  grab("(\\d+) reserved sectors?", &g.reserved);
  grab("(\\d+) FATs, \\d+ bit entries", &g.fats);
  grab("\\d+ FATs, (\\d+) bit entries", &g.bits);
  grab("\\(= (\\d+) sectors\\)", &g.fatSectors);
  grab("(\\d+) root directory entries", &g.rootEntries);
  grab("Media byte 0x([0-9a-f]+)", &g.media, 16);
  grab("Data area starts at byte \\d+ \\(sector (\\d+)\\)", &g.dataSector);
  grab("(\\d+) data clusters", &g.clusters);
  return g;
}

// The clusters mshowfat lists for a file ("<3-5><9>").
std::vector<u64> mshowfatClusters(Image& img, const std::string& file) {
  std::string out = img.sh("mshowfat -i " + img.path + " '" + file + "'");
  std::vector<u64> list;
  std::regex range("<(\\d+)(?:-(\\d+))?>");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), range); it != std::sregex_iterator(); ++it) {
    u64 a = std::stoull((*it)[1]), b = (*it)[2].matched ? std::stoull((*it)[2]) : a;
    for (u64 c = a; c <= b; c++) list.push_back(c);
  }
  return list;
}

// Runs the next structure dialog with a test body, then sends what it answers.
struct Runner {
  static std::function<u32(Fenetre*)> body;
  static u32 runIt(Fenetre* w) {
    u32 c = body ? body(w) : CMD_CANCEL;
    InputEvent e;
    e.reset();
    e.setCommand(c);
    w->handleEvent(e);
    delete w;
    return c;
  }
  Runner() { saved = structureDialogRunner, structureDialogRunner = runIt; }
  ~Runner() { structureDialogRunner = saved, body = nullptr; }
  T_DialogRunner saved;
};
std::function<u32(Fenetre*)> Runner::body;

template <class T>
void collect(ObjetEcran* o, std::vector<T*>* out) {
  if (T* t = dynamic_cast<T*>(o)) out->push_back(t);
  if (Container* c = dynamic_cast<Container*>(o))
    for (size_t i = 0; i < c->getChildCount(); i++) collect(c->getChild(i), out);
}

class SpyTextUi : public TextUserInterface {
 public:
  SpyTextUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~SpyTextUi() override { userInterface = previous; }
  void runError() override { errors.push_back(errorText ? errorText : ""); }
  std::vector<std::string> errors;
  UserInterface* previous;
};

// A display showing a support, its configuration as detection found it.
struct Shown {
  qvtest::FakeConsole screen{100, 40};
  SpyTextUi ui;
  SupportDisplay* display = nullptr;
  explicit Shown(Support_Bloc* support) {
    display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
    ui.windows->add(display);
    display->setSupport(support, true);
    display->currentConfiguration.detect(support, 0);
  }
  ~Shown() { ui.windows->remove(display); }
  void commit(ViewLocation* l) {
    display->setPendingView(l);
    display->commitPendingView();
  }
  const ViewLocation* pending() { return display->getPendingView(); }
};

}  // namespace

// ---------------------------------------------------------------- FAT

TEST(FatViews, EveryViewGivesBackItsSectorsAndReadsAsTheToolsDo) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mshowfat");
  struct Case { int bits, sectorSize; } cases[] = {{12, 512}, {16, 512}, {32, 512}, {16, 4096}, {32, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE("FAT" + std::to_string(c.bits) + " " + std::to_string(c.sectorSize));
    Image img;
    makeFat(img, c.bits, c.sectorSize);
    FatGeometry g = fsckGeometry(img);
    ASSERT_EQ(g.sectorSize, u64(c.sectorSize));
    u64 ss = g.sectorSize;
    // Boot sector: identity, and the fields fsck.fat reads.
    {
      Built v(c.bits == 32 ? createFat32BootSectorView : createFat1216BootSectorView, img.at(0, ss));
      EXPECT_EQ(v.edited(), v.bytes);
      const char* pad = c.bits == 32 ? "%-33s:" : "%-25s:";
      auto label = [&](const char* name) {
        char b[64];
        snprintf(b, sizeof b, pad, name);
        return std::string(b);
      };
      EXPECT_EQ(v.number(label("Bytes per sector")), g.sectorSize);
      EXPECT_EQ(v.number(label("Sectors per cluster")) * ss, g.clusterBytes);
      EXPECT_EQ(v.number(label("Reserved sectors")), g.reserved);
      EXPECT_EQ(v.number(label("Number of FAT")), g.fats);
      EXPECT_EQ(v.number(label("Media descriptor")), g.media);
      if (c.bits == 32) {
        EXPECT_EQ(v.number(label("Number of sectors per FAT (long) ")), g.fatSectors);
        Built info(createFat32InfoSectorView, img.at(v.number(label("Information sector")) * ss, ss));
        EXPECT_EQ(info.edited(), info.bytes);
        EXPECT_EQ(info.number("First free cluster  :") >= 2, true);
      } else {
        EXPECT_EQ(v.number(label("Number of sectors per FAT")), g.fatSectors);
        EXPECT_EQ(v.number(label("Number of root entries")), g.rootEntries);
      }
    }
    // The FAT: identity, an entry a cluster, and the chain of a file as mshowfat lists it.
    {
      ViewAsBuilder b = c.bits == 12 ? createFat12FatView : c.bits == 16 ? createFat16FatView : createFat32FatView;
      // The start of the FAT holds the chains of the few files (and keeps the test fast).
      Built v(b, img.at(g.reserved * ss, std::min<u64>(g.fatSectors * ss, 32768)));
      EXPECT_EQ(v.edited(), v.bytes);
      std::vector<FileSystemItem*> entries = v.withAction(gotoFatCluster);
      u64 held = c.bits == 12 ? v.bytes.size() * 2 / 3 : v.bytes.size() / (c.bits / 8);
      EXPECT_EQ(entries.size(), held);
      std::vector<u64> chain = mshowfatClusters(img, "::/Subdir/A rather long file name.txt");
      ASSERT_GE(chain.size(), 1u);
      u64 eoc = c.bits == 12 ? 0xFF8 : c.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
      for (size_t i = 0; i < chain.size(); i++) {
        ASSERT_LT(chain[i], entries.size());
        u64 value = strtoull(shown(entries[chain[i]]).c_str(), nullptr, 10);
        if (i + 1 < chain.size())
          EXPECT_EQ(value, chain[i + 1]) << "cluster " << chain[i];
        else
          EXPECT_GE(value, eoc);
      }
    }
    // The directory that holds the long names: identity, names as mdir lists them, and the
    // checksum of every long entry computes to the one stored.
    {
      u64 first = 0;
      std::vector<u64> sub = mshowfatClusters(img, "::/Subdir");
      ASSERT_FALSE(sub.empty());
      first = g.dataSector + (sub[0] - 2) * (g.clusterBytes / ss);
      Built v(createFatDirectoryView, img.at(first * ss, g.clusterBytes));
      EXPECT_EQ(v.edited(), v.bytes);
      std::string mdir = img.sh("mdir -a -i " + img.path + " ::/Subdir");
      std::vector<FileSystemItem*> names = v.labelled("Name            :");
      std::vector<std::string> shortNames;
      for (FileSystemItem* n : names) shortNames.push_back(shown(n));
      EXPECT_EQ(shortNames.size(), 4u);
      for (const std::string& s : shortNames) {
        std::string stem = s.substr(0, s.find_last_not_of(' ') + 1);
        EXPECT_NE(mdir.find(stem), std::string::npos) << stem << "\n" << mdir;
      }
      std::vector<FileSystemItem*> sums = v.withAction(computeFatLongNameChecksum);
      EXPECT_GE(sums.size(), 4u);
      qvtest::ScriptedUi ui;
      for (FileSystemItem* s : sums) computeFatLongNameChecksum(s);
      // Only entries numbered 1 to 20 heading a good chain compute; none may change.
      EXPECT_FALSE(v.w->isModified());
      EXPECT_EQ(v.edited(), v.bytes);
      // Each entry's quick-access name carries its own part of the name.
      std::string joined;
      for (size_t i = 0; i < v.w->quickAccessNames.getCount(); i++) joined += v.w->quickAccessNames[i] + std::string("|");
      EXPECT_NE(joined.find("|Entry 4: A rather long|Entry 5: ARATHE~1.TXT|"), std::string::npos) << joined;
    }
  }
}

TEST(FatViews, PackedEntriesWriteOnlyTheirFieldsAndTheToolsReadThem) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  QV_SKIP_UNLESS_TOOL("mshowfat");
  for (int bits : {12, 32}) {
    SCOPED_TRACE(bits);
    Image img;
    makeFat(img, bits, 512);
    FatGeometry g = fsckGeometry(img);
    std::vector<u64> chain = mshowfatClusters(img, "::/SHORT.TXT");
    ASSERT_GE(chain.size(), 2u);
    u64 fatBytes = g.fatSectors * 512;
    ViewAsBuilder b = bits == 12 ? createFat12FatView : createFat32FatView;
    std::vector<u8> before = img.at(g.reserved * 512, fatBytes);
    Built v(b, before);
    std::vector<FileSystemItem*> entries = v.withAction(gotoFatCluster);
    // Cut the file after its first cluster: the end-of-chain mark there, the rest freed.
    typeInto(entries[chain[0]], bits == 12 ? "4095" : "268435455");
    for (size_t i = 1; i < chain.size(); i++) typeInto(entries[chain[i]], "0");
    std::vector<u8> after = v.edited();
    // Only the bytes of the edited entries changed.
    for (size_t i = 0; i < after.size(); i++) {
      bool inEdited = false;
      for (u64 c : chain) {
        u64 from = bits == 12 ? (3 * c) / 2 : 4 * c, to = bits == 12 ? from + 1 : from + 3;
        if (i >= from && i <= to) inEdited = true;
      }
      if (!inEdited) ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    if (bits == 32) {
      // The high bits of an entry are a field of their own: set them alone.
      std::vector<FileSystemItem*> all = v.items();
      FileSystemItem* high = nullptr;
      for (size_t i = 0; i + 1 < all.size(); i++)
        if (all[i] == entries[chain[0]]) high = all[i + 1];
      ASSERT_NE(high, nullptr);
      EXPECT_EQ(shown(entries[chain[0]]), "268435455");
      EXPECT_EQ(le(after, 4 * chain[0], 4), 0x0FFFFFFFu);
      typeInto(high, "15");
      EXPECT_EQ(le(v.edited(), 4 * chain[0], 4), 0xFFFFFFFFu);
      typeInto(high, "0");
    }
    for (u64 k = 0; k < g.fats; k++) img.put((g.reserved + k * g.fatSectors) * 512, after);
    EXPECT_EQ(mshowfatClusters(img, "::/SHORT.TXT"), std::vector<u64>{chain[0]});
    // fsck sees a file shorter than its size, nothing else.
    auto r = run("fsck.fat -n " + img.path);
    EXPECT_NE(r.output.find("SHORT.TXT"), std::string::npos) << r.output;
  }
}

// Every number field draws the largest value it can hold whole, and the marks a recovery
// reads (bad cluster, end of chain, the media byte) as the tools wrote them.
TEST(FatViews, NumberFieldsDrawTheirLargestValuesAndTheRealMarksWhole) {
  qvtest::FakeConsole screen(100, 40);
  auto drawsWhole = [&](FileSystemItem* item, const std::string& value) {
    ASSERT_NE(item, nullptr) << value;
    EXPECT_EQ(shown(item), value);
    for (const std::string& drawn : drawnLine(screen, item->line))
      EXPECT_EQ(drawn, wholeValue(value, item->line->getPreferredWidth())) << value;
  };
  // The item that follows another on the same line (the high bits of a packed entry).
  auto next = [](Built& v, FileSystemItem* item) -> FileSystemItem* {
    std::vector<FileSystemItem*> all = v.items();
    for (size_t i = 0; i + 1 < all.size(); i++)
      if (all[i] == item) return all[i + 1];
    return nullptr;
  };
  std::vector<u8> ones(512, 0xFF);
  {
    // 341 entries in 512 bytes: pairs, then one entry with its unused half byte.
    Built v(createFat12FatView, ones);
    std::vector<FileSystemItem*> entries = v.withAction(gotoFatCluster);
    ASSERT_EQ(entries.size(), 341u);
    drawsWhole(entries[0], "4095");
    drawsWhole(entries[1], "4095");
    drawsWhole(entries.back(), "4095");
    drawsWhole(next(v, entries.back()), "15");
  }
  {
    Built v(createFat16FatView, ones);
    drawsWhole(v.withAction(gotoFatCluster)[0], "65535");
  }
  {
    Built v(createFat32FatView, ones);
    FileSystemItem* e = v.withAction(gotoFatCluster)[0];
    drawsWhole(e, "268435455");
    drawsWhole(next(v, e), "15");
  }
  {
    std::vector<u8> mbr(512, 0);
    for (int i = 446; i < 462; i++) mbr[i] = 0xFF;
    mbr[510] = 0x55, mbr[511] = 0xAA;
    Built v(createMbrView, mbr);
    drawsWhole(v.labelled("Head:")[0], "255");
    drawsWhole(v.labelled("Cylinder:")[0], "1023");
    drawsWhole(v.labelled("Partition type   :")[0], "255");
    drawsWhole(v.field("Number of sectors:"), "4294967295");
  }

  // The real marks: the FAT32 media entry (end-of-chain range) next to a bad cluster.
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  Image img;
  ASSERT_TRUE(qvtest::makeZeroFile(img.path, 40 * MiB));
  // Block 20000 (of 1 KiB) lies in the data area of a 40 MiB volume.
  ASSERT_TRUE(qvtest::writeFile(img.dir.file("bad"), "20000\n", 6));
  img.sh("mkfs.fat -F 32 -l " + img.dir.file("bad") + " " + img.path + " >/dev/null");
  FatGeometry g = fsckGeometry(img, false);
  ASSERT_EQ(g.bits, 32u);
  {
    Built boot(createFat32BootSectorView, img.at(0, 512));
    drawsWhole(boot.field("Media descriptor                 :"), "248");
  }
  std::vector<u8> fat = img.at(g.reserved * 512, g.fatSectors * 512);
  Built v(createFat32FatView, fat);
  std::vector<FileSystemItem*> entries = v.withAction(gotoFatCluster);
  size_t bad = 0;
  for (size_t i = 2; i < entries.size() && !bad; i++)
    if (le(fat, 4 * i, 4) == 0x0FFFFFF7) bad = i;
  ASSERT_NE(bad, 0u) << "mkfs.fat marked no bad cluster";
  ASSERT_EQ(le(fat, 0, 4) & 0x0FFFFFFF, 0x0FFFFFF8u);
  drawsWhole(entries[bad], "268435447");
  drawsWhole(entries[0], "268435448");
  EXPECT_NE(drawnLine(screen, entries[bad]->line), drawnLine(screen, entries[0]->line));
}

TEST(FatViews, Fat12LinesAndPartialLineOfUnconfiguredData) {
  qvtest::FakeConsole screen(100, 40);
  std::vector<u8> data(512);
  for (size_t i = 0; i < data.size(); i++) data[i] = u8(i * 7);
  Built v(createFat12FatView, data);
  EXPECT_EQ(v.edited(), data);
  EXPECT_EQ(v.withAction(gotoFatCluster).size(), 341u);
  // 42 full lines labelled by their first entry, then "336" with 2 pairs and one single.
  EXPECT_NE(v.field("   0"), nullptr);
  EXPECT_NE(v.field(" 328"), nullptr);
  EXPECT_EQ(v.field(" 336") != nullptr, true);
  EXPECT_EQ(v.field(" 344"), nullptr);
  // Entry 340 is the single one: its half byte is the high nibble of the word at 510.
  std::vector<FileSystemItem*> all = v.items();
  FileSystemItem* last = v.withAction(gotoFatCluster).back();
  u16 word = u16(data[510] | data[511] << 8);
  EXPECT_EQ(shown(last), std::to_string(word & 0xFFF));
  EXPECT_EQ(shown(all.back()->line ? all.back() : all[all.size() - 2]), std::to_string(word >> 12));
  // Entry 1 sits in the high 12 bits of bytes 1 and 2.
  EXPECT_EQ(shown(v.withAction(gotoFatCluster)[1]), std::to_string((data[1] | data[2] << 8) >> 4));
}

TEST(FatViews, DirectoryEntriesNamesAndChecksums) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScriptedUi ui;
  auto shortEntry = [](const char* name11, u8 attr) {
    std::vector<u8> e(32, 0);
    memcpy(e.data(), name11, 11);
    e[11] = attr;
    return e;
  };
  auto longEntry = [](u8 number, const char* part, u8 attr = 0x0F) {
    std::vector<u8> e(32, 0xFF);
    e[0] = number;
    e[11] = attr;
    e[12] = 0;
    e[13] = 0x99;
    e[26] = e[27] = 0;
    const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    size_t n = strlen(part);
    for (size_t i = 0; i < 13 && i <= n; i++) e[at[i]] = i < n ? u8(part[i]) : 0, e[at[i] + 1] = 0;
    return e;
  };
  auto join = [](std::vector<std::vector<u8>> parts, size_t total) {
    std::vector<u8> d;
    for (auto& p : parts) d.insert(d.end(), p.begin(), p.end());
    d.resize(total, 0xAB);
    return d;
  };
  // The third entry starts with 0: two entries and "Unused:" for the rest.
  {
    std::vector<u8> d = join({shortEntry("FIRST   TXT", 0x20), shortEntry("SECOND  TXT", 0x20)}, 128);
    d[64] = 0;
    Built v(createFatDirectoryView, d);
    EXPECT_EQ(v.labelled("Name            :").size(), 2u);
    EXPECT_EQ(v.labelled("Unused:").size(), 1u);
    EXPECT_EQ(v.edited(), d);
    // Clearing a name writes the deleted mark and blanks.
    typeInto(v.labelled("Name            :")[1], "");
    std::vector<u8> e = v.edited();
    EXPECT_EQ(std::vector<u8>(e.begin() + 32, e.begin() + 40), bytesOf("\xE5       "));
    EXPECT_EQ(std::vector<u8>(e.begin() + 40, e.end()), std::vector<u8>(d.begin() + 40, d.end()));
  }
  // Only the low 6 bits of the attributes count: 0xCF is a long entry; a part edited to "ab" ends with 0 and 0xFFFF fill,
  // and later parts written after it are all 0xFFFF.
  {
    std::vector<u8> d = join({longEntry(0x41, "abcdefghijklm", 0xCF), shortEntry("ABCDEF~1   ", 0x20)}, 64);
    Built v(createFatDirectoryView, d);
    ASSERT_EQ(v.labelled("  Name (part1):").size(), 1u);
    typeInto(v.field("  Name (part1):"), "ab");
    std::vector<u8> e = v.edited();
    EXPECT_EQ(std::vector<u8>(e.begin() + 1, e.begin() + 11),
              (std::vector<u8>{'a', 0, 'b', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Parts 2 and 3 not edited keep their bytes.
    EXPECT_EQ(std::vector<u8>(e.begin() + 14, e.begin() + 26), std::vector<u8>(d.begin() + 14, d.begin() + 26));
    typeInto(v.field("  Name (part2):"), "x");
    typeInto(v.field("Name (part3):"), "");
    e = v.edited();
    EXPECT_EQ(std::vector<u8>(e.begin() + 14, e.begin() + 26), std::vector<u8>(12, 0xFF));
    EXPECT_EQ(std::vector<u8>(e.begin() + 28, e.begin() + 32), std::vector<u8>(4, 0xFF));
  }
  // Checksums: 0x42 then 1 then the short entry computes over the short name; 0x43, 1 is
  // refused.
  {
    std::vector<u8> d = join({longEntry(0x42, "nopqrstuvwxyz"), longEntry(0x01, "abcdefghijklm"),
                              shortEntry("ABCDEF~1TXT", 0x20), longEntry(0x43, "x"),
                              longEntry(0x01, "y"), shortEntry("X       TXT", 0x20)},
                             6 * 32);
    Built v(createFatDirectoryView, d);
    std::vector<FileSystemItem*> sums = v.labelled("Checksum         :");
    ASSERT_EQ(sums.size(), 4u);
    u8 sum = 0;
    const char* n = "ABCDEF~1TXT";
    for (int i = 0; i < 11; i++) sum = u8(((sum & 1) << 7) + (sum >> 1) + u8(n[i]));
    computeFatLongNameChecksum(sums[0]);
    EXPECT_EQ(shown(sums[0]), std::to_string(sum));
    EXPECT_EQ(shown(sums[1]), "153");  // only the chosen entry is updated
    ui.errors.clear();
    computeFatLongNameChecksum(sums[2]);
    EXPECT_EQ(ui.errors, std::vector<std::string>{"Invalid long entry chain to compute CRC."});
    EXPECT_EQ(shown(sums[2]), "153");
    std::vector<u8> e = v.edited();
    EXPECT_EQ(e[13], sum);
    e[13] = d[13];
    EXPECT_EQ(e, d);
  }
}

TEST(FatViews, WriteDateEditedAsMtoolsReadsItAndYearsOutsideDosAreRefused) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  qvtest::FakeConsole screen(120, 60);
  Image img;
  makeFat(img, 16, 512);
  FatGeometry g = fsckGeometry(img);
  u64 root = (g.reserved + g.fats * g.fatSectors) * 512;
  qvtest::ScriptedUi ui;
  Built v(createFatDirectoryView, img.at(root, 512));
  // The root holds the label, Subdir and SHORT.TXT.
  std::vector<FileSystemItem*> dates = v.withAction(editFatWriteDate);
  ASSERT_EQ(dates.size(), 3u);
  Runner runner;
  auto setDate = [&](std::vector<std::string> rows) {
    Runner::body = [rows](Fenetre* w) {
      std::vector<LigneNum*> lines;
      collect(w, &lines);
      for (size_t i = 0; i < rows.size() && i < lines.size(); i++) lines[i]->SetText(rows[i].c_str());
      return u32(CMD_OK);
    };
  };
  setDate({"3", "1", "2108", "10", "20", "30"});
  editFatWriteDate(dates[2]);
  EXPECT_EQ(ui.errors.size(), 1u);
  EXPECT_FALSE(v.w->isModified());
  setDate({"29", "2", "2024", "13", "14", "16"});
  editFatWriteDate(dates[2]);
  EXPECT_TRUE(v.w->isModified());
  std::vector<u8> e = v.edited();
  img.put(root, e);
  std::string out = img.sh("mdir -i " + img.path + " ::/");
  EXPECT_TRUE(std::regex_search(out, std::regex("SHORT +TXT +5000 2024-02-29 +13:14"))) << out;
  EXPECT_EQ(run("fsck.fat -n " + img.path).status, 0);
}

TEST(FatViews, EnterOnFatEntriesAndDirectoryEntriesGoWhereTheyPoint) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  Image img;
  makeFat(img, 16, 512);
  FatGeometry g = fsckGeometry(img);
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(img.path, 512, true));
  ASSERT_TRUE(fake);
  Shown s(fake.get());
  ASSERT_EQ(s.display->currentConfiguration.detectionMode, u32(DETECTION_FAT16));
  const char* error = nullptr;
  s.display->createDriver(true, true, &error);
  ASSERT_NE(s.display->getDriver(), nullptr) << (error ? error : "");
  u64 fatStart = g.reserved * 512;
  // From line 10 on (entry 80): an entry holding 300 finds entry 300 at (300 - 80) x 2.
  std::vector<u8> fat = img.at(fatStart + 160, 4096);
  fat[0] = 44;  // entry 80 holds 300
  fat[1] = 1;
  fat[2] = 0x88;  // entry 81 holds 5000, beyond the data shown
  fat[3] = 0x13;
  Built v(createFat16FatView, fat, s.display, 10);
  std::vector<FileSystemItem*> entries = v.withAction(gotoFatCluster);
  ASSERT_EQ(shown(entries[0]), "300");
  static_cast<NumLineItem*>(entries[0]->line)->shiftOnLastKey = true;
  EXPECT_EQ(gotoFatCluster(entries[0]), 0u);
  EXPECT_EQ(v.w->cursorOffset, 440u);
  static_cast<NumLineItem*>(entries[1]->line)->shiftOnLastKey = true;
  EXPECT_EQ(gotoFatCluster(entries[1]), FSW_GOTO_TOP);
  EXPECT_EQ(std::string(v.w->topCounterLine->buffer), "5000");
  // Enter alone opens the cluster.
  static_cast<NumLineItem*>(entries[0]->line)->shiftOnLastKey = false;
  EXPECT_EQ(gotoFatCluster(entries[0]), u32(CMD_COMMIT_VIEW));
  ASSERT_NE(s.pending(), nullptr);
  EXPECT_STREQ(s.pending()->getTitle(), "Cluster 300");
  EXPECT_EQ(s.pending()->firstSector(512), g.dataSector + 298 * (g.clusterBytes / 512));
  // Directory entries: ".." of Subdir opens the root (74); a file its chain; an empty file
  // has no cluster to go to.
  img.sh("touch " + img.dir.file("empty") + " && mcopy -i " + img.path + " " + img.dir.file("empty") + " ::/Subdir/EMPTY");
  std::vector<u64> sub = mshowfatClusters(img, "::/Subdir");
  Built d(createFatDirectoryView, img.at((g.dataSector + (sub[0] - 2) * 4) * 512, 2048), s.display);
  std::vector<FileSystemItem*> names = d.withAction(gotoFatFileFromName);
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(shown(names[1]), "..      ");
  EXPECT_EQ(gotoFatFileFromName(names[1]), 74u);
  std::vector<FileSystemItem*> lows = d.withAction(gotoFatFileFromClusterLow);
  EXPECT_EQ(gotoFatFileFromClusterLow(lows[2]), u32(CMD_COMMIT_VIEW));
  std::vector<u64> chain = mshowfatClusters(img, "::/Subdir/A rather long file name.txt");
  char title[64];
  snprintf(title, sizeof title, "File starting at cluster %u", unsigned(chain[0]));
  EXPECT_STREQ(s.pending()->getTitle(), title);
  EXPECT_EQ(s.pending()->getBlockList() != nullptr, true);
  s.ui.errors.clear();
  EXPECT_EQ(gotoFatFileFromName(names.back()), 0u);
  EXPECT_EQ(s.ui.errors, std::vector<std::string>{"Cannot build list of clusters to go to file."});
  s.display->deleteDriver();
}

// ---------------------------------------------------------------- partitions

TEST(PartitionViews, MbrAndExtendedChainAgreeWithSfdisk) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::FakeConsole screen(100, 40);
  Image img;
  ASSERT_TRUE(qvtest::makeZeroFile(img.path, 64 * MiB));
  img.sh("printf 'label: dos\\nstart=2048,size=20480,type=6\\nstart=22528,type=5\\n"
         "start=24576,size=8192,type=83\\nstart=34816,size=8192,type=7\\nstart=45056,size=8192,type=b\\n'"
         " | sfdisk -q " + img.path);
  // The first primary holds a FAT16 volume: its first sector opens as its boot sector.
  img.sh("mkfs.fat -F 16 --offset 2048 " + img.path + " 20480 >/dev/null");
  std::string dump = img.sh("sfdisk -d " + img.path);
  std::vector<u64> starts;
  std::regex line("start= *(\\d+), size= *(\\d+), type=([0-9a-f]+)");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it)
    starts.push_back(std::stoull((*it)[1]));
  ASSERT_EQ(starts.size(), 5u);
  qvtest::ScopedSupport disk(qvtest::ImageDisk::open(img.path, 210));
  Shown s(disk.get());
  s.commit(new ViewLocation("Partition table sector", 0, 0, 0, 1, 512, nullptr, createMbrView, 0,
                            VIEW_EXTRA_NONE, 0, 0, nullptr));
  Built mbr(createMbrView, img.at(0, 512), s.display);
  EXPECT_EQ(mbr.edited(), mbr.bytes);
  std::vector<FileSystemItem*> firsts = mbr.withAction(gotoPartitionBootSector);
  ASSERT_EQ(firsts.size(), 4u);
  EXPECT_EQ(shown(firsts[0]), std::to_string(starts[0]));
  EXPECT_EQ(shown(firsts[1]), std::to_string(starts[1]));
  std::vector<FileSystemItem*> types = mbr.withAction(choosePartitionType);
  EXPECT_EQ(shown(types[0]), "6");
  EXPECT_EQ(shown(types[1]), "5");
  EXPECT_EQ(gotoPartitionBootSector(firsts[0]), u32(CMD_COMMIT_VIEW));
  EXPECT_STREQ(s.pending()->getTitle(), "FAT16 boot sector");
  EXPECT_EQ(s.pending()->firstSector(512), starts[0]);
  EXPECT_EQ(s.pending()->getBuilder(), createFat1216BootSectorView);
  // Choosing a type from the list sets the field and its name; the same type changes nothing.
  {
    Runner runner;
    size_t pick = 0x0C;
    Runner::body = [&pick](Fenetre* w) {
      static_cast<ChoiceList*>(w)->SetSelectedIndex(pick);
      return u32(CMD_OK);
    };
    choosePartitionType(types[0]);
    EXPECT_EQ(shown(types[0]), "12");
    EXPECT_EQ(mbr.edited()[446 + 4], 0x0C);
    pick = 0x06;
    choosePartitionType(types[0]);
    EXPECT_EQ(mbr.edited(), mbr.bytes);
  }
  // Follow the chain: each link is relative to the extended partition's start, each logical
  // to its own table sector.
  EXPECT_EQ(gotoPartitionBootSector(firsts[1]), u32(CMD_COMMIT_VIEW));
  std::vector<u64> logicals;
  for (int k = 0; k < 3; k++) {
    const ViewLocation* p = s.pending();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->getTitle(), "Partition table sector");
    EXPECT_EQ(p->getFirstSectorOfArea(), starts[1]);
    u64 table = p->firstSector(512);
    s.display->commitPendingView();
    Built ebr(createMbrView, img.at(table * 512, 512), s.display);
    EXPECT_EQ(ebr.edited(), ebr.bytes);
    std::vector<FileSystemItem*> f = ebr.withAction(gotoPartitionBootSector);
    EXPECT_EQ(gotoPartitionBootSector(f[0]), u32(CMD_COMMIT_VIEW));
    logicals.push_back(s.pending()->firstSector(512));
    if (k < 2) EXPECT_EQ(gotoPartitionBootSector(f[1]), u32(CMD_COMMIT_VIEW));
    else EXPECT_EQ(shown(f[1]), "0");
  }
  EXPECT_EQ(logicals, std::vector<u64>(starts.begin() + 2, starts.end()));
}

TEST(PartitionViews, ChsTripletsUnpackAndClampOnlyWhenEdited) {
  qvtest::FakeConsole screen(100, 40);
  std::vector<u8> mbr(512, 0);
  // Entry 1: start head 1, sector 0 with cylinder bits (not a valid sector: kept as stored).
  mbr[446 + 1] = 1;
  mbr[446 + 2] = 0xC0;
  mbr[446 + 3] = 0x12;
  mbr[446 + 4] = 0x83;
  mbr[510] = 0x55, mbr[511] = 0xAA;
  {
    Built v(createMbrView, mbr);
    EXPECT_EQ(v.edited(), mbr);
    std::vector<FileSystemItem*> heads = v.labelled("Head:");
    ASSERT_EQ(heads.size(), 8u);
    EXPECT_EQ(shown(v.labelled("Sector:")[0]), "0");
    EXPECT_EQ(shown(v.labelled("Cylinder:")[0]), std::to_string(0x312));
    // Editing the head alone keeps the packed word as stored.
    typeInto(heads[0], "7");
    std::vector<u8> e = v.edited();
    EXPECT_EQ(e[447], 7);
    EXPECT_EQ(e[448], 0xC0);
    EXPECT_EQ(e[449], 0x12);
  }
  struct Case { const char* sector; const char* cylinder; u8 low, high; } cases[] = {
      {"0", "5", 1, 5}, {"99", "5", 63, 5}, {"x", "5", 63, 5},
      {"17", "1024", 17 | 0xC0, 0xFF}, {"17", "y", 17 | 0xC0, 0xFF}, {"63", "1023", 0xFF, 0xFF},
      {"1", "256", 1 | 0x40, 0},
  };
  for (const Case& c : cases) {
    Built v(createMbrView, mbr);
    typeInto(v.labelled("Sector:")[1], c.sector);
    typeInto(v.labelled("Cylinder:")[1], c.cylinder);
    std::vector<u8> e = v.edited();
    EXPECT_EQ(e[446 + 6], c.low) << c.sector << " " << c.cylinder;
    EXPECT_EQ(e[446 + 7], c.high) << c.sector << " " << c.cylinder;
    EXPECT_EQ(e[446 + 5], 0);
  }
}

namespace {

// The on-disk bytes of a GUID as sgdisk prints it.
std::vector<u8> guidBytes(const std::string& text) {
  std::string hex;
  for (char ch : text)
    if (isxdigit((unsigned char)ch)) hex += ch;
  std::vector<u8> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(u8(std::stoul(hex.substr(i, 2), nullptr, 16)));
  if (b.size() != 16) return b;
  std::swap(b[0], b[3]), std::swap(b[1], b[2]), std::swap(b[4], b[5]), std::swap(b[6], b[7]);
  return b;
}

std::vector<u8> hexBytes(FileSystemItem* item) {
  FileSystemItemBinaryView* h = dynamic_cast<FileSystemItemBinaryView*>(item);
  return h ? std::vector<u8>(h->original, h->original + h->originalSize) : std::vector<u8>();
}

}  // namespace

TEST(PartitionViews, GptEntriesAgreeWithSgdiskAndRecomputedCrcsPassItsCheck) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  qvtest::FakeConsole screen(100, 40);
  Image img;
  ASSERT_TRUE(qvtest::makeZeroFile(img.path, 32 * MiB));
  img.sh("sgdisk -n 1:2048:+4M -t 1:8300 -c 1:first -n 2:0:+8M -t 2:0700 -c 2:'second one' " + img.path +
         " >/dev/null");
  std::vector<u8> header = img.at(512, 512);
  u64 entriesSector = le(header, 72, 8), n = le(header, 80, 4), size = le(header, 84, 4);
  {
    Built h(createGptHeaderView, header);
    EXPECT_EQ(h.edited(), header);
    EXPECT_EQ(h.number("Partition entries number:"), n);
  }
  std::vector<u8> entries = img.at(entriesSector * 512, n * size);
  Built v(createGptEntriesView, entries, nullptr, 0, size | (n << 32));
  EXPECT_EQ(v.edited(), entries);
  EXPECT_EQ(v.labelled("First sector:").size(), n);
  for (int k = 1; k <= 2; k++) {
    std::string info = img.sh("sgdisk -i " + std::to_string(k) + " " + img.path);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Partition GUID code: ([0-9A-F-]+)")));
    EXPECT_EQ(hexBytes(v.labelled("Type GUID:")[k - 1]), guidBytes(m[1]));
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Partition unique GUID: ([0-9A-F-]+)")));
    EXPECT_EQ(hexBytes(v.labelled("Partition GUID:")[k - 1]), guidBytes(m[1]));
    ASSERT_TRUE(std::regex_search(info, m, std::regex("First sector: (\\d+)")));
    EXPECT_EQ(shown(v.labelled("First sector:")[k - 1]), m[1].str());
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Last sector: (\\d+)")));
    EXPECT_EQ(shown(v.labelled("Last sector :")[k - 1]), m[1].str());
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Partition name: '([^']*)'")));
    EXPECT_EQ(shown(v.labelled("Name        :")[k - 1]), m[1].str());
  }
  // Both CRCs zeroed on the disk, recomputed in the view and written: sgdisk finds the
  // table as it was.
  std::string before = img.sh("sgdisk -p " + img.path);
  std::vector<u8> zeroed = header;
  memset(zeroed.data() + 16, 0, 4);
  memset(zeroed.data() + 88, 0, 4);
  img.put(512, zeroed);
  EXPECT_NE(run("sgdisk -v " + img.path).output.find("No problems found"), 0u);
  qvtest::ScopedSupport disk(qvtest::ImageDisk::open(img.path, 211));
  Shown s(disk.get());
  Built h(createGptHeaderView, zeroed, s.display);
  EXPECT_EQ(gotoGptEntriesFromSector(h.field("Partition entries sector:")), u32(CMD_COMMIT_VIEW));
  EXPECT_STREQ(s.pending()->getTitle(), "GPT entries");
  EXPECT_EQ(s.pending()->firstSector(512), entriesSector);
  EXPECT_EQ(s.pending()->getBlockCount(), (n * size + 511) / 512);
  EXPECT_EQ(s.pending()->getViewExtra(), size | (n << 32));
  computeGptEntriesCrc(h.field("Partition entries CRC   :"));
  computeGptHeaderCrc(h.field("CRC                     :"));
  EXPECT_TRUE(s.ui.errors.empty()) << s.ui.errors[0];
  std::vector<u8> e = h.edited();
  EXPECT_EQ(e, header);
  img.put(512, e);
  disk.reset();
  std::string verify = img.sh("sgdisk -v " + img.path);
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  EXPECT_EQ(img.sh("sgdisk -p " + img.path), before);
  // An entry size above 128 gives each entry its unused tail; a count of 1 one entry.
  std::vector<u8> big(3 * 129, 0x11);
  Built t(createGptEntriesView, big, nullptr, 0, 129 | (u64(1) << 32));
  EXPECT_EQ(t.labelled("First sector:").size(), 1u);
  ASSERT_EQ(t.labelled("Unused:").size(), 2u);  // the entry's, then the rest of the data
  EXPECT_EQ(hexBytes(t.labelled("Unused:")[0]).size(), 1u);
  EXPECT_EQ(t.edited(), big);
  // Entries longer than 128 bytes give back their own bytes, however many the header claims
  // and however the data ends (whole entries, a part of one, a count past the data).
  struct Shape { u64 bytes, entrySize, count, first; } shapes[] = {
      {427, 129, 0x3F9, 0}, {3 * 129, 129, 3, 0}, {3 * 129, 129, 0, 0}, {2 * 200 + 17, 200, 7, 0},
      {1024, 256, 4, 1}, {390, 0x183C300, 0x83000000, 0x8100}, {468, 0x3FFFF00, 0, 0x8100},
      {468, 0x3FFFF00, 0, 0}, {390, 0x83C30081, 1, 0}, {468, 0xFFFF0081, 3, 0}, {468, 0x40000000, 2, 0},
  };
  for (const Shape& c : shapes) {
    std::vector<u8> bytes(c.bytes);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = u8(i * 7 + 1);
    Built v(createGptEntriesView, bytes, nullptr, c.first, c.entrySize | (c.count << 32));
    for (int page = 0; v.w && page < 4; page++) {
      EXPECT_EQ(v.edited(), bytes) << c.bytes << " bytes, entries of " << c.entrySize << ", page " << page;
      FileSystemWindow* next = v.w->nextWindow(v.bytes.data());
      if (!next) break;
      delete v.w;
      v.w = next;
    }
  }
}

TEST(PartitionViews, HostileTablesAreRefusedWithTheirMessages) {
  qvtest::FakeConsole screen(100, 40);
  Image img;
  ASSERT_TRUE(qvtest::makeZeroFile(img.path, 4 * MiB));
  std::vector<u8> mbr(512, 0);
  qvtest::putEntry(mbr, 0, 0xEE, 1, 8191);
  img.put(0, mbr);
  // A GPT header claiming 2^24 entries of 128 bytes (2 GiB) on a 4 MiB disk.
  std::vector<u8> h(512, 0);
  memcpy(h.data(), "EFI PART", 8);
  qvtest::put32(h, 8, 0x10000);
  qvtest::put32(h, 12, 92);
  qvtest::put64(h, 24, 1);
  qvtest::put64(h, 32, 8191);
  qvtest::put64(h, 40, 34);
  qvtest::put64(h, 48, 8000);
  qvtest::put64(h, 72, 2);
  qvtest::put32(h, 80, 1u << 24);
  qvtest::put32(h, 84, 128);
  img.put(512, h);
  qvtest::ScopedSupport disk(qvtest::ImageDisk::open(img.path, 212));
  Shown s(disk.get());
  Built v(createGptHeaderView, h, s.display);
  computeGptEntriesCrc(v.field("Partition entries CRC   :"));
  EXPECT_EQ(gotoGptEntriesFromNumber(v.field("Partition entries number:")), 0u);
  EXPECT_EQ(s.ui.errors, (std::vector<std::string>{"Invalid number of sectors to read to compute entries CRC.",
                                                   "Cannot get information to go to GPT entries."}));
  // A size outside 92..sector size refuses the header CRC.
  s.ui.errors.clear();
  typeInto(v.field("Size                    :"), "91");
  computeGptHeaderCrc(v.field("CRC                     :"));
  typeInto(v.field("Size                    :"), "513");
  computeGptHeaderCrc(v.field("CRC                     :"));
  EXPECT_EQ(s.ui.errors, std::vector<std::string>(2, "Invalid size to compute CRC."));
  // Zero entries: nothing to read.
  s.ui.errors.clear();
  typeInto(v.field("Partition entries number:"), "0");
  computeGptEntriesCrc(v.field("Partition entries CRC   :"));
  EXPECT_EQ(s.ui.errors, std::vector<std::string>{"Invalid number of sectors to read to compute entries CRC."});
  // The entries view of such a header shows what the data holds.
  std::vector<u8> few(4 * 128, 0);
  Built e(createGptEntriesView, few, nullptr, 0, 128 | (u64(1) << 24 << 32));
  EXPECT_EQ(e.labelled("First sector:").size(), 4u);
  EXPECT_EQ(e.edited(), few);
  // The sector information of the disk answers without reading the huge array.
  ViewLocation* where = nullptr;
  char* text = describePartitionSector(disk.as<Disque>(), 100, &s.display->currentConfiguration, &where);
  ASSERT_NE(text, nullptr);
  free(text);
  ASSERT_NE(where, nullptr);
  delete where;
  // A self-linked extended partition sector: the chain ends and the answer comes.
  std::vector<u8> m2(512, 0);
  qvtest::putEntry(m2, 0, 0x05, 100, 1000);
  m2[510] = 0x55, m2[511] = 0xAA;
  img.put(0, m2);
  std::vector<u8> ebr(512, 0);
  qvtest::putEntry(ebr, 0, 0x83, 10, 50);
  qvtest::putEntry(ebr, 1, 0x05, 0, 1000);
  img.put(100 * 512, ebr);
  text = describePartitionSector(disk.as<Disque>(), 100, &s.display->currentConfiguration, &where);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "It is an extended partition sector.");
  free(text);
  EXPECT_EQ(where->getFirstSectorOfArea(), 100u);
  delete where;
}

TEST(PartitionViews, SectorInformationOfMbrAndGptDisks) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::FakeConsole screen(100, 40);
  struct Expect { u64 sector; const char* text; const char* title; u64 first; u64 reach; };
  {
    Image img;
    ASSERT_TRUE(qvtest::makeZeroFile(img.path, 64 * MiB));
    img.sh("printf 'label: dos\\nstart=2048,size=20480,type=6\\nstart=22528,type=5\\n"
           "start=24576,size=8192,type=83\\nstart=34816,size=8192,type=7\\n' | sfdisk -q " + img.path);
    std::string dump = img.sh("sfdisk -d " + img.path);
    qvtest::ScopedSupport disk(qvtest::ImageDisk::open(img.path, 213));
    // The second logical's table sector: 2048 sectors before it (sfdisk's alignment).
    Expect cases[] = {
        {0, "It is MBR sector.", "Partition table sector", 0, 0},
        {22528, "It is an extended partition sector.", "Partition table sector", 22528, 0},
        {34816 - 2048, "It is an extended partition sector.", "Partition table sector", 34816 - 2048, 0},
        {2048 + 5, "It is sector 5 of partition number 1.", "Sector 2053", 2053, 0},
        {100, "It is an unused sector.", "Sector 100", 100, 0},
    };
    for (const Expect& c : cases) {
      ViewLocation* where = nullptr;
      char* text = describePartitionSector(disk.as<Disque>(), c.sector, nullptr, &where);
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text) << c.sector << "\n" << dump;
      ASSERT_NE(where, nullptr);
      EXPECT_STREQ(where->getTitle(), c.title);
      EXPECT_EQ(where->firstSector(512), c.first);
      if (c.sector == 34816 - 2048) EXPECT_EQ(where->getFirstSectorOfArea(), 22528u);
      free(text);
      delete where;
    }
  }
  {
    Image img;
    ASSERT_TRUE(qvtest::makeZeroFile(img.path, 32 * MiB));
    img.sh("sgdisk -n 1:2048:+4M " + img.path + " >/dev/null");
    std::vector<u8> h = img.at(512, 512);
    u64 backup = le(h, 32, 8);
    std::vector<u8> bh = img.at(backup * 512, 512);
    u64 backupEntries = le(bh, 72, 8);
    qvtest::ScopedSupport disk(qvtest::ImageDisk::open(img.path, 214));
    Expect cases[] = {
        {0, "It is MBR sector.", "Partition table sector", 0, 0},
        {1, "It is the GPT header sector.", "GPT header sector", 1, 0},
        {3, "It is a sector of primary GPT.", "GPT entries", 2, 512},
        {backup, "It is the backup GPT header sector.", "Backup GPT header sector", backup, 0},
        {backupEntries + 1, "It is a sector of backup GPT.", "Backup GPT entries", backupEntries, 512},
        {2048 + 7, "It is sector 7 of partition number 1.", "Sector 2055", 2055, 0},
        {40, "It is an unused sector.", "Sector 40", 40, 0},
    };
    for (const Expect& c : cases) {
      ViewLocation* where = nullptr;
      char* text = describePartitionSector(disk.as<Disque>(), c.sector, nullptr, &where);
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text) << c.sector;
      ASSERT_NE(where, nullptr);
      EXPECT_STREQ(where->getTitle(), c.title);
      EXPECT_EQ(where->firstSector(512), c.first) << c.sector;
      EXPECT_EQ(where->getElementToReach(), c.reach) << c.sector;
      free(text);
      delete where;
    }
  }
}

TEST(FatViews, Fat32InformationAndBackupSectorsOpenOnlyInFat32Mode) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  Image img;
  makeFat(img, 32, 512);
  qvtest::ScopedSupport fake(qvtest::FakeSupport::onFile(img.path, 512, true));
  ASSERT_TRUE(fake);
  Shown s(fake.get());
  ASSERT_EQ(s.display->currentConfiguration.detectionMode, u32(DETECTION_FAT32));
  Built v(createFat32BootSectorView, img.at(0, 512), s.display);
  FileSystemItem* info = v.field("Information sector               :");
  FileSystemItem* copy = v.field("Boot sector copy                 :");
  EXPECT_EQ(gotoFat32InformationSector(info), u32(CMD_COMMIT_VIEW));
  EXPECT_STREQ(s.pending()->getTitle(), "FAT32 information sector");
  EXPECT_EQ(s.pending()->firstSector(512), le(v.bytes, 48, 2));
  EXPECT_EQ(gotoFatBackupBootSector(copy), u32(CMD_COMMIT_VIEW));
  EXPECT_STREQ(s.pending()->getTitle(), "Boot sector copy");
  EXPECT_EQ(s.pending()->firstSector(512), le(v.bytes, 50, 2));
  EXPECT_EQ(s.pending()->getBuilder(), createFat32BootSectorView);
  typeInto(copy, "0");
  typeInto(info, "4000000");
  EXPECT_EQ(gotoFatBackupBootSector(copy), 0u);
  EXPECT_EQ(gotoFat32InformationSector(info), 0u);
  s.display->currentConfiguration.detectionMode = DETECTION_FAT16;
  EXPECT_EQ(gotoFatBackupBootSector(copy), 0u);
  EXPECT_EQ(s.ui.errors, (std::vector<std::string>{"Invalid backup boot sector number to reach it.",
                                                   "Invalid sector information number to reach it.",
                                                   "Interface is not configured in FAT32 mode."}));
}

namespace {

class SavingUi : public TextUserInterface {
 public:
  SavingUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~SavingUi() override { userInterface = previous; }
  void runError() override { errors.push_back(errorText ? errorText : ""); }
  bool runQuestion(bool) override { return true; }  // "do you want to save it?"
  bool pollTransferCancel() override { return false; }
  bool pollCancelRequest() override { return false; }
  std::vector<std::string> errors;
  UserInterface* previous;
};

}  // namespace

// The GPT header edited (its own CRC left) and an entry renamed (the entries' CRC, kept in
// the header, left): the write asks, Yes gives tables sgdisk finds right, No writes them as
// shown, Cancel nothing.
TEST(PartitionViews, AStaleGptCrcIsAskedAboutBeforeTheWrite) {
  QV_SKIP_UNLESS_TOOL("sgdisk");
  Image master;
  ASSERT_TRUE(qvtest::makeZeroFile(master.path, 32 * MiB));
  master.sh("sgdisk -n 1:2048:+4M -t 1:8300 -c 1:first -n 2:0:+8M -t 2:0700 " + master.path + " >/dev/null");
  std::vector<u8> header = master.at(512, 512);
  u64 entriesSector = le(header, 72, 8), n = le(header, 80, 4), size = le(header, 84, 4);
  std::vector<unsigned char> original;
  ASSERT_TRUE(qvtest::readFile(master.path, &original));
  const struct {
    const char* name;
    const char* question;
    const char* line;  // sgdisk -v's line of the structure's CRC
  } cases[] = {{"header", "Checksum of GPT header does not match its content. Recompute it before writing?",
                "Main header: "},
               {"entries", "Checksum of GPT partition entries does not match its content. Recompute it before writing?",
                "Main partition table: "}};
  for (const auto& c : cases) {
    for (u32 answer : {u32(CMD_YES), u32(CMD_NO), u32(CMD_CANCEL)}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(answer));
      Image img;
      ASSERT_TRUE(qvtest::writeFile(img.path, original.data(), original.size()));
      ChecksumQuestions q(answer);
      {
        qvtest::FakeConsole screen(100, 40);
        SavingUi ui;
        installDisplayContent();
        qvtest::ScopedSupport disk(qvtest::FakeSupport::onFile(img.path, 512, false));
        disk.open();
        SupportDisplay* display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
        ui.windows->add(display);
        display->setSupport(disk.get(), false);
        display->currentConfiguration.detect(disk.get(), 0);
        ViewLocation* l =
            std::string(c.name) == "header"
                ? new ViewLocation("GPT header sector", 0, 0, 1, 1, 512, nullptr, createGptHeaderView, 1,
                                   VIEW_EXTRA_NONE, 0, 0, nullptr)
                : new ViewLocation("GPT entries", 0, 0, entriesSector, (n * size + 511) / 512, 512, nullptr,
                                   createGptEntriesView, 1, size | (n << 32), 0, 0, nullptr);
        display->setPendingView(l);
        display->commitPendingView();
        ASSERT_NE(display->getContent(), nullptr);
        FileSystemWindow* w = display->getContent()->structureView;
        ASSERT_NE(w, nullptr);
        FileSystemItem* field = nullptr;
        std::string value;
        for (size_t i = 0; i < w->labelTexts.getCount(); i++) {
          std::string label = w->labelTexts[i];
          if (std::string(c.name) == "header" && label == "Last usable sector      :") field = w->labelItems[i];
          if (std::string(c.name) == "entries" && label == "Name        :" && !field) field = w->labelItems[i];
        }
        ASSERT_NE(field, nullptr);
        Ligne* line = static_cast<Ligne*>(field->line);
        value = std::string(c.name) == "header" ? std::to_string(strtoull(line->buffer, nullptr, 10) - 1) : "renamed";
        line->SetText(value.c_str());
        line->fieldFlags |= LIGNE_CHANGED;
        display->getContent()->saveChanges();
        EXPECT_TRUE(ui.errors.empty()) << ui.errors[0];
        ui.windows->remove(display);
      }
      ASSERT_FALSE(q.asked.empty());
      for (const std::string& t : q.asked) EXPECT_EQ(t, c.question);
      std::vector<unsigned char> now;
      ASSERT_TRUE(qvtest::readFile(img.path, &now));
      if (answer == CMD_CANCEL) {
        EXPECT_TRUE(now == original) << "Cancel wrote";
        continue;
      }
      EXPECT_FALSE(now == original);
      std::string verify = run("sgdisk -v " + img.path).output;
      // (sgdisk lists the CRCs only when one does not match.)
      bool wrong = verify.find(std::string(c.line) + "ERROR") != std::string::npos;
      EXPECT_EQ(wrong, answer == CMD_NO) << verify;
      if (answer == CMD_YES && std::string(c.name) == "entries")
        EXPECT_NE(run("sgdisk -i 1 " + img.path).output.find("Partition name: 'renamed'"), std::string::npos);
    }
  }
}
