// Reading FAT volumes filled by mtools: listings agree with mdir -a, contents with mcopy,
// attributes with what mattrib set, and damaged long-name sequences leave the short name.
#include <gtest/gtest.h>
#include <time.h>

#include <map>
#include <regex>

#include "fat_fixtures.h"
#include "fat_mount.h"

using namespace fatfix;

namespace {

// One entry as mdir prints it, brought to the form the driver's listing uses. An empty longName
// means the file has a short entry alone, and a directory has size 0.
struct MdirLine {
  std::string shortName;  // NAME.EXT as mtools shows it
  std::string longName;   // escaped the way the driver lists names
  bool directory = false;
  u64 size = 0;
  std::string stamp;  // YYYY-MM-DD HH:MM
};

// The escaped form of a UTF-8 name: code points from 127 up as <%02x> or <%04x>.
std::string escapeUtf8(const std::string& s) {
  // The lead byte gives the sequence length and the top bits, and each following byte adds six
  // more. C3 89 gives (3 << 6) | 9 = 0xC9, written <c9>; E4 B8 AD gives 0x4E2D, written <4e2d>.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned c = (unsigned char)s[i];
    unsigned cp = c, extra = 0;
    if (c >= 0xF0) cp = c & 7, extra = 3;
    else if (c >= 0xE0) cp = c & 15, extra = 2;
    else if (c >= 0xC0) cp = c & 31, extra = 1;
    // The bound on i + k stops a sequence cut off at the end of the string from being read past
    // it.
    for (unsigned k = 1; k <= extra && i + k < s.size(); k++) cp = (cp << 6) | ((unsigned char)s[i + k] & 63);
    i += 1 + extra;
    char buf[16];
    // The order of the tests matters. A zero would match the terminator in strchr, and a large
    // value would be cut to one byte there, 0x013A turning into ':'; the first two tests catch
    // both beforehand.
    if (cp < 32 || cp >= 127 || strchr("<>[]?*\\/:", (int)cp)) {
      snprintf(buf, sizeof buf, cp > 255 ? "<%04x>" : "<%02x>", cp);
      out += buf;
    } else {
      out += (char)cp;
    }
  }
  return out;
}

std::vector<MdirLine> mdir(const std::string& image, const std::string& path) {
  std::vector<MdirLine> lines;
  qvtest::CommandResult r = mtools("mdir", image, "-a " + qvtest::quote("::" + path));
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
  // its lines.
  EXPECT_EQ(r.status, 0) << r.output;
  // The groups are name, extension, <DIR> or size, date, hour, minute and long name. The extension
  // may be empty, and so may the long name.
  std::regex re("^(\\S+)\\s+(\\S*)\\s+(<DIR>|[0-9]+)\\s+([0-9]{4}-[0-9]{2}-[0-9]{2})\\s+([0-9]{1,2}):([0-9]{2}) ?(.*)$");
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    // Headings, totals and blank lines do not have this shape and are passed over.
    if (!std::regex_match(line, m, re)) continue;
    MdirLine l;
    l.shortName = m[1].str() + (m[2].str().empty() ? "" : "." + m[2].str());
    l.directory = m[3] == "<DIR>";
    l.size = l.directory ? 0 : std::stoull(m[3].str());
    // mdir pads a one-digit hour with a space (" 0:38"), not a zero.
    std::string hour = m[5].str();
    if (hour.size() == 1) hour = "0" + hour;
    l.stamp = m[4].str() + " " + hour + ":" + m[6].str();
    std::string longName = m[7].str();
    while (!longName.empty() && longName[0] == ' ') longName.erase(0, 1);
    while (!longName.empty() && longName.back() == ' ') longName.pop_back();
    // Escaped only after the padding is trimmed, so the result can be compared directly with the
    // driver's name.
    l.longName = escapeUtf8(longName);
    lines.push_back(l);
  }
  return lines;
}

// Formats in UTC, so the host's time zone cannot shift the result: 0 gives "1970-01-01 00:00".
// Seconds are dropped because mdir prints none.
std::string stampOf(u64 t) {
  time_t tt = (time_t)t;
  struct tm tmv;
  gmtime_r(&tt, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tmv);
  return buf;
}

std::string upper(std::string s) {
  // The cast matters for bytes from 128 up: a negative char passed to toupper is undefined.
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// Compares the driver's listing of a directory with mdir's, entry by entry.
void expectListingAgrees(IO_Driver* d, const std::string& image, const std::string& mtoolsPath,
                         const std::string& driverPath) {
  std::vector<MdirLine> expected = mdir(image, mtoolsPath);
  std::vector<Listed> got;
  ASSERT_TRUE(listDir(d, driverPath, &got)) << driverPath << ": " << d->errorText();
  // Must stop here on a mismatch, since the loop indexes got by the size of expected. The return
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), expected.size()) << driverPath;
  // Entries are paired by position, so the driver must also list them in the order mdir does.
  for (size_t i = 0; i < expected.size(); i++) {
    const MdirLine& e = expected[i];
    const Listed& g = got[i];
    SCOPED_TRACE(driverPath + " entry " + g.name);
    // Short names outside ASCII are in the volume's code page, which mdir converts.
    bool ascii = true;
    for (char ch : e.shortName) ascii = ascii && (unsigned char)ch < 128;
    // Without a long name the driver gives the short name as name and leaves shortName empty. The
    // comparison then ignores case, while long names must match exactly.
    if (e.longName.empty()) {
      if (ascii) {
        EXPECT_EQ(upper(g.name), upper(e.shortName));
      }
      EXPECT_EQ(g.shortName, "");
    } else {
      EXPECT_EQ(g.name, e.longName);
      if (ascii) {
        EXPECT_EQ(upper(g.shortName), upper(e.shortName));
      }
    }
    EXPECT_EQ(g.type, e.directory ? 1u : 0u);
    EXPECT_EQ(g.size, e.size);
    EXPECT_EQ(stampOf(g.time), e.stamp);
  }
}

class FatRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::haveTool("mkfs.fat") || !qvtest::haveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools needed";
  }
  // A volume with every kind of name, nested directories and one file fragmented on purpose.
  void fill(const std::string& img) {
    ASSERT_TRUE(putFile(img, "/README.TXT", pattern(100, 1), dir.path()));
    ASSERT_TRUE(putFile(img, "/readme2.txt", pattern(0, 2), dir.path()));
    // A long-name slot holds 13 characters. The names of 12, 13, 14 and 26 letters leave room for
    // a terminator, fill one slot exactly, spill into a second, and fill two exactly.
    ASSERT_TRUE(putFile(img, "/abcdefghijkl", pattern(3000, 3), dir.path()));
    ASSERT_TRUE(putFile(img, "/abcdefghijklm", pattern(513, 4), dir.path()));
    ASSERT_TRUE(putFile(img, "/abcdefghijklmn", pattern(1, 5), dir.path()));
    ASSERT_TRUE(putFile(img, "/abcdefghijklmnopqrstuvwxyz", pattern(4096, 6), dir.path()));
    ASSERT_TRUE(putFile(img, "/\xc3\x89t\xc3\xa9.txt", pattern(77, 7), dir.path()));
    ASSERT_TRUE(putFile(img, "/\xe4\xb8\xad\xe6\x96\x87.dat", pattern(10, 8), dir.path()));
    // The backslash keeps the blank inside one argument. SUB is named first because Deeper Dir is
    // created in it.
    ASSERT_EQ(mtools("mmd", img, "::/SUB ::/SUB/Deeper\\ Dir").status, 0);
    ASSERT_TRUE(putFile(img, "/SUB/inner.bin", pattern(9000, 9), dir.path()));
    ASSERT_TRUE(putFile(img, "/SUB/Deeper Dir/leaf file.txt", pattern(12, 10), dir.path()));
    // Fragmentation: a hole left by a removed file is filled first, the rest goes after.
    ASSERT_TRUE(putFile(img, "/GAP1.BIN", pattern(2048, 11), dir.path()));
    // KEEP1.BIN and KEEP2.BIN stand after the two gap files, so deleting those leaves separate
    // holes and not one larger free run.
    ASSERT_TRUE(putFile(img, "/KEEP1.BIN", pattern(1024, 12), dir.path()));
    ASSERT_TRUE(putFile(img, "/GAP2.BIN", pattern(2048, 13), dir.path()));
    ASSERT_TRUE(putFile(img, "/KEEP2.BIN", pattern(1024, 14), dir.path()));
    ASSERT_EQ(mtools("mdel", img, "::/GAP1.BIN ::/GAP2.BIN").status, 0);
    // FAT32 keeps a next-free hint that would skip the holes: make it unknown.
    unsigned char bs[512];
    ASSERT_TRUE(readAt(img, 0, bs, 512));
    // A zero 16-bit FAT size marks the FAT32 layout. Offset 48 then gives the sector of the
    // information block, whose hint is at byte 492: for sector 1 that is byte 1004 of the image.
    if (le16(bs + 22) == 0) {
      unsigned char unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      ASSERT_TRUE(writeAt(img, 512ull * le16(bs + 48) + 492, unknown, 4));
    }
    // 20000 bytes cannot fit in the two holes of 2048 bytes, so the chain has to continue
    // elsewhere.
    ASSERT_TRUE(putFile(img, "/fragmented.bin", pattern(20000, 15), dir.path()));
    ASSERT_EQ(mtools("mattrib", img, "+h ::/README.TXT").status, 0);
    ASSERT_EQ(mtools("mattrib", img, "+s +r -a ::/abcdefghijkl").status, 0);
  }
  qvtest::TempDir dir;
};

TEST_F(FatRead, ListingsAndContentsAgreeWithMtools) {
  struct Case {
    int type;
    const char* options;
    unsigned kib;
  } cases[] = {
      {12, "-F 12 -n MYLABEL", 1440},
      {16, "-F 16 -s 2 -n MYLABEL", 16384},
      {32, "-F 32 -s 1 -n MYLABEL", 40960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string img = dir.file("r.img");
    ASSERT_TRUE(makeFat(img, c.kib, c.options));
    fill(img);
    qvtest::CommandResult frag = mtools("mshowfat", img, "::/fragmented.bin");
    // mshowfat prints each run of clusters in angle brackets, so "> <" appears only when there are
    // at least two runs. Without this check a contiguous file would pass and test nothing about
    // following a chain.
    ASSERT_NE(frag.output.find("> <"), std::string::npos) << "not fragmented: " << frag.output;

    Mounted m(img, c.type);
    ASSERT_FALSE(m.failed) << m->errorText();
    EXPECT_EQ(m->getCapabilities(), 0xBFFu);
    expectListingAgrees(m.driver, img, "/", "/");
    expectListingAgrees(m.driver, img, "/SUB", "/SUB");
    // The driver gets the path in lower case on purpose: lookup must ignore case in directory
    // names too.
    expectListingAgrees(m.driver, img, "/SUB/Deeper Dir", "/sub/deeper dir");

    // Each pair is the path for mtools and the path for the driver. Some of the driver's paths
    // change the case, and names outside ASCII take the escaped form, É becoming <c9>.
    const char* files[][2] = {
        {"/README.TXT", "/README.TXT"},
        {"/readme2.txt", "/README2.TXT"},
        {"/abcdefghijkl", "/ABCDEFGHIJKL"},
        {"/abcdefghijklm", "/abcdefghijklm"},
        {"/abcdefghijklmn", "/abcdefghijklmn"},
        {"/abcdefghijklmnopqrstuvwxyz", "/abcdefghijklmnopqrstuvwxyz"},
        {"/\xc3\x89t\xc3\xa9.txt", "/<c9>t<e9>.txt"},
        {"/\xe4\xb8\xad\xe6\x96\x87.dat", "/<4e2d><6587>.dat"},
        {"/SUB/inner.bin", "/SUB/inner.bin"},
        {"/SUB/Deeper Dir/leaf file.txt", "/SUB/Deeper Dir/leaf file.txt"},
        {"/fragmented.bin", "/fragmented.bin"},
        {"/KEEP2.BIN", "/keep2.bin"},
    };
    for (auto& f : files) {
      std::vector<unsigned char> want, got;
      ASSERT_TRUE(typeFile(img, f[0], &want, dir.path())) << f[0];
      ASSERT_TRUE(readWhole(m.driver, f[1], &got)) << f[1] << ": " << m->errorText();
      EXPECT_TRUE(want == got) << f[1] << " differs (" << got.size() << " vs " << want.size() << " bytes)";
    }
    // The alias finds the same file as its long name.
    std::vector<unsigned char> byAlias;
    // Aliases are numbered in the order the files were created: abcdefghijkl took ~1, so ~2 is
    // abcdefghijklm with its 513 bytes.
    ASSERT_TRUE(readWhole(m.driver, "/ABCDEF~2", &byAlias)) << m->errorText();
    EXPECT_EQ(byAlias.size(), 513u);

    std::vector<Listed> root;
    ASSERT_TRUE(listDir(m.driver, "/", &root));
    std::map<std::string, Listed> byName;
    // Looking up a name that was not listed adds a new entry instead of stopping the test, so an
    // absent file shows up through the EXPECT_TRUE lines.
    for (const Listed& l : root) byName[l.name] = l;
    EXPECT_TRUE(byName["README.TXT"].hidden);
    EXPECT_TRUE(byName["README.TXT"].archive);
    EXPECT_FALSE(byName["README.TXT"].readOnly);
    EXPECT_TRUE(byName["abcdefghijkl"].system);
    EXPECT_TRUE(byName["abcdefghijkl"].readOnly);
    EXPECT_FALSE(byName["abcdefghijkl"].archive);

    // The caller owns the returned string and releases it with free.
    char* label = m->getVolumeLabel(nullptr);
    EXPECT_STREQ(label, "MYLABEL");
    free(label);
  }
}

TEST_F(FatRead, LabelsOfRootAndBootSector) {
  std::string img = dir.file("l.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12 -n DATA"));
  {
    Mounted m(img, 12);
    ASSERT_FALSE(m.failed);
    char* label = m->getVolumeLabel(nullptr);
    EXPECT_STREQ(label, "DATA") << "trailing blanks of the root label are removed";
    free(label);
  }
  // Without a label entry in the root the boot sector's label is used, blanks kept.
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  // The fixed root directory follows the reserved sectors and the FATs. With 1 reserved sector and
  // two FATs of 9 sectors it starts at sector 19, byte 9728.
  uint64_t root = 512ull * (le16(bs + 14) + bs[16] * le16(bs + 22));
  unsigned char slot[32];
  ASSERT_TRUE(readAt(img, root, slot, 32));
  ASSERT_EQ(slot[11], 0x08) << "mkfs.fat put the label first in the root";
  // 0xE5 in the first byte marks the entry as deleted, so the root no longer has a label.
  slot[0] = 0xE5;
  ASSERT_TRUE(writeAt(img, root, slot, 32));
  {
    Mounted m(img, 12);
    char* label = m->getVolumeLabel(nullptr);
    EXPECT_STREQ(label, "DATA       ");
    free(label);
  }
  // "NO NAME" padded to 11 bytes is the usual filler for a volume without a label, and the driver
  // answers null for it. bs holds only the boot sector, so writing it back leaves the deleted root
  // entry as it is.
  memcpy(bs + 43, "NO NAME    ", 11);
  ASSERT_TRUE(writeAt(img, 0, bs, 512));
  {
    Mounted m(img, 12);
    char* label = m->getVolumeLabel(nullptr);
    EXPECT_EQ(label, nullptr);
    free(label);
  }
}

TEST_F(FatRead, DamagedLongNamesLeaveTheShortName) {
  std::string img = dir.file("d.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  ASSERT_TRUE(putFile(img, "/abcdefghijklmn", pattern(5, 1), dir.path()));    // 2 slots + alias
  ASSERT_TRUE(putFile(img, "/second long name", pattern(5, 2), dir.path()));  // 2 slots + alias
  ASSERT_TRUE(putFile(img, "/third long name", pattern(5, 3), dir.path()));
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  uint64_t root = 512ull * (le16(bs + 14) + bs[16] * le16(bs + 22));
  // Three files of three slots each: their names have 14, 16 and 15 characters, so each takes two
  // long-name slots before its alias.
  unsigned char slots[32 * 9];
  ASSERT_TRUE(readAt(img, root, slots, sizeof slots));
  // Long-name slots are stored last part first. 0x42 is the mark 0x40 of the first stored slot
  // plus its number 2.
  ASSERT_EQ(slots[0], 0x42);
  ASSERT_EQ(slots[32 * 3], 0x42);
  // Byte 13 holds the checksum of the alias. XOR with a value other than zero always changes it,
  // whatever it was.
  slots[13] ^= 0x55;            // first name: the first slot's checksum is wrong
  slots[32 * 3 + 0] = 0x02;     // second name: its first slot lost the 0x40 mark (orphans)
  ASSERT_TRUE(writeAt(img, root, slots, sizeof slots));

  Mounted m(img, 12);
  ASSERT_FALSE(m.failed);
  std::vector<Listed> got;
  ASSERT_TRUE(listDir(m.driver, "/", &got));
  // The broken slots must not appear as entries of their own, nor hide the files they belong to.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "ABCDEF~1");
  EXPECT_EQ(got[0].shortName, "");
  EXPECT_EQ(got[1].name, "SECOND~1");
  EXPECT_EQ(got[2].name, "third long name");
  // The undamaged third name shows that the trouble before it does not spill over. Its alias drops
  // the blanks: "third long name" becomes THIRDL~1.
  EXPECT_EQ(got[2].shortName, "THIRDL~1");
}

// mcopy stores lower-case 8.3 names as short entries alone, with the case in byte 12
// (0x08 the name, 0x10 the extension); they list as mdir -a and fls show them.
TEST_F(FatRead, ShortNamesShowTheirLowerCaseBits) {
  QV_SKIP_UNLESS_TOOL("fls");
  std::string img = dir.file("lc.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  // These cover both bits together, the extension alone, the name alone, neither, and a name
  // without extension.
  const char* names[] = {"lower.txt", "UPPER.txt", "small.TXT", "BOTH.TXT", "noext"};
  for (const char* n : names) ASSERT_TRUE(putFile(img, std::string("/") + n, pattern(5, 1), dir.path()));
  unsigned char bs[512];
  ASSERT_TRUE(readAt(img, 0, bs, 512));
  unsigned char slot[32];
  // lower.txt was copied first and the volume has no label, so its entry is the first in the root.
  // The stored letters are upper case; only byte 12 tells otherwise.
  ASSERT_TRUE(readAt(img, 512ull * (le16(bs + 14) + bs[16] * le16(bs + 22)), slot, 32));
  ASSERT_EQ(memcmp(slot, "LOWER   TXT", 11), 0);
  ASSERT_EQ(slot[12], 0x18) << "mcopy kept the case in byte 12";

  std::vector<std::string> expected;
  for (const MdirLine& l : mdir(img, "/")) {
    EXPECT_EQ(l.longName, "") << l.shortName << ": a short entry alone";
    expected.push_back(l.shortName);
  }
  ASSERT_EQ(expected.size(), 5u);
  std::vector<std::string> fromFls;
  qvtest::CommandResult r = qvtest::run("fls -f fat12 " + qvtest::quote(img));
  // Takes only lines for regular files, so the virtual entries fls adds for the FATs and the boot
  // sector are left out.
  std::regex re("^r/r [0-9]+:\\s+(.*)$");
  for (size_t at = 0; at < r.output.size();) {
    size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(at, end - at);
    at = end + 1;
    std::smatch mt;
    if (std::regex_match(line, mt, re)) fromFls.push_back(mt[1].str());
  }
  EXPECT_EQ(fromFls, expected);

  Mounted m(img, 12);
  ASSERT_FALSE(m.failed);
  std::vector<Listed> got;
  ASSERT_TRUE(listDir(m.driver, "/", &got));
  std::vector<std::string> listed;
  for (const Listed& l : got) listed.push_back(l.name);
  // Compared exactly, case and order included, unlike expectListingAgrees, which ignores the case
  // of short names.
  EXPECT_EQ(listed, expected);
  std::vector<unsigned char> data;
  EXPECT_TRUE(readWhole(m.driver, "/LOWER.TXT", &data)) << "found whatever the case";
}

TEST_F(FatRead, IterationHidesOneKindOfName) {
  std::string img = dir.file("s.img");
  ASSERT_TRUE(makeFat(img, 1440, "-F 12"));
  ASSERT_TRUE(putFile(img, "/long file name.txt", pattern(5, 1), dir.path()));
  ASSERT_TRUE(putFile(img, "/SHORT.TXT", pattern(5, 2), dir.path()));
  Mounted m(img, 12);
  ASSERT_FALSE(m.failed);
  std::vector<Listed> got;
  ASSERT_TRUE(listDir(m.driver, "/", &got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "long file name.txt");
  EXPECT_EQ(got[1].name, "SHORT.TXT");
  // Takes effect on the mounted driver at once: the next listing gives the alias where it gave the
  // long name before, with no second mount.
  m->setLongNames(false);
  ASSERT_TRUE(listDir(m.driver, "/", &got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "LONGFI~1.TXT");
  EXPECT_EQ(got[1].name, "SHORT.TXT");
  // The root answers "." and ".." though it holds neither.
  u32 type = 7;
  // type starts at 7, neither file nor directory, so reading 1 afterwards proves the call stored
  // it.
  EXPECT_TRUE(m->getFileType("/.", type));
  EXPECT_EQ(type, 1u);
  EXPECT_TRUE(m->getFileType("/..", type));
}

}  // namespace
