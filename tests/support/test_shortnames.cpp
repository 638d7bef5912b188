// 8.3 names: characters, names, reserved devices and the generation of free aliases.
#include <errno.h>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/driver_manager.h"
#include "support/shortnames.h"
#include "tests/common/fake_driver.h"

namespace {

// Checks the rules for 8.3 names from the bottom up: single characters, reserved device names,
// whole names, and then the generation of an alias not yet used in a directory. The first three
// compare pure functions with tables or a restated rule. Generation runs against a directory that
// answers lookups from a rule and records them, so the tests can check the order of the candidates
// as well as the result. Success and failure are also read from the error state of the shared fake
// driver.
TEST(ShortNames, Characters) {
  for (int c = 1; c < 256; c++) {
    // Where char is signed, values from 0x80 up become negative here, so the functions are tested
    // with high bytes as they occur in real names.
    char ch = (char)c;
    bool upperOrDigit = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    bool special = std::string("$%'-_@~!(){}^#&`").find(ch) != std::string::npos;
    bool lower = c >= 'a' && c <= 'z';
    bool high = c >= 0x80;
    EXPECT_EQ(upperOrDigit || special || high, isValidShortNameChar(ch, false)) << c;
    // The flag adds the lower-case letters and nothing else.
    EXPECT_EQ(upperOrDigit || special || high || lower, isValidShortNameChar(ch, true)) << c;
    bool extra = std::string("+ ;,[]=.").find(ch) != std::string::npos;
    EXPECT_EQ(upperOrDigit || special || high || lower || extra, isValidLongNameChar(ch)) << c;
  }
  EXPECT_FALSE(isValidShortNameChar(0, true));
  EXPECT_FALSE(isValidLongNameChar(0));
}

// Case and extension do not matter, so "Lpt3.txt" is reserved. The rest must match in full: com9
// is a device, while com0, com10 and a bare lpt are not.
TEST(ShortNames, ReservedDeviceNames) {
  struct {
    const char* name;
    bool reserved;
  } cases[] = {{"con", true},      {"CON", true},     {"Lpt3.txt", true}, {"CLOCK$", true},
               {"nul.dat", true},  {"com9", true},    {"aux.", true},     {"console", false},
               {"com10", false},   {"NULL", false},   {"com0", false},    {"lpt", false},
               {"", false},        {"xcon", false}};
  for (auto& c : cases) EXPECT_EQ(c.reserved, isReservedDeviceName(c.name)) << c.name;
  EXPECT_FALSE(isReservedDeviceName(nullptr));
}

// The base takes 1 to 8 characters and the extension up to 3, with one dot at most. "README."
// passes with an empty extension, ".X" fails for its empty base, and "." and ".." are accepted as
// special cases.
TEST(ShortNames, ValidNames) {
  struct {
    const char* name;
    bool upperOnly;
    bool anyCase;
  } cases[] = {
      {"ABCDEFGH.TXT", true, true}, {"README.", true, true}, {"A", true, true},
      {".", true, true},            {"..", true, true},      {"readme.txt", false, true},
      {"ABC.DEFG", false, false},   {"A.B.C", false, false}, {".X", false, false},
      {"ABCDEFGHI", false, false},  {"", false, false},      {"A B", false, false},
      {"ABCDEFGHIJKLM", false, false}, {"A+B", false, false}, {"\xE9T\xC9.TXT", true, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.upperOnly, isValidShortName(c.name, false)) << c.name;
    EXPECT_EQ(c.anyCase, isValidShortName(c.name, true)) << c.name;
  }
  EXPECT_FALSE(isValidShortName(nullptr, true));
}

// A directory that answers every lookup from a rule: names for which `taken` is true exist.
class RuleDir : public IO_Dir {
 public:
  RuleDir(IO_Driver* d, std::function<bool(const std::string&)> rule) : IO_Dir(d), taken(rule) {}
  IO_DirIterator* createIterator() override { return nullptr; }
  bool flush() override { return true; }
  bool close() override { return true; }
  IO_DirEntry* findEntry(const char* name) override {
    asked.push_back(name);
    if (taken(name)) return new IO_DirEntry(1, 0, 0, 0, T_FileAttributes(), name, false);
    // Tells a name that is merely absent from a lookup that failed for another reason.
    driver->setError(ENOENT);
    return nullptr;
  }
  std::function<bool(const std::string&)> taken;
  std::vector<std::string> asked;
};

TEST(ShortNames, GeneratedAliases) {
  qvtest::FakeDriver* d = qvtest::FakeDriver::create();
  // A name that fits once upper-cased is tried as it is, so "readme.txt" asks for README.TXT
  // first. One that lost or changed characters starts at ~1 directly, as "my file+1.c" does with
  // MYFILE~1.C.
  struct {
    const char* longName;
    std::set<std::string> existing;
    const char* expected;
    const char* firstAsked;
  } cases[] = {
      {"Program Files", {}, "PROGRA~1", "PROGRA~1"},
      {"Program Files", {"PROGRA~1"}, "PROGRA~2", "PROGRA~1"},
      {"readme.txt", {}, "README.TXT", "README.TXT"},
      {"readme.txt", {"README.TXT"}, "README~1.TXT", "README.TXT"},
      {"a.b.c", {}, "A~1.C", "A~1.C"},
      {".profile", {}, "PROFIL~1", "PROFIL~1"},
      {"   ", {"~1"}, "~2", "~1"},
      {"README.", {}, "README", "README"},
      {"my file+1.c", {}, "MYFILE~1.C", "MYFILE~1.C"},
      {"x.tar gz", {}, "X~1.TAR", "X~1.TAR"},
      {"<0101>bc.txt", {}, "_BC~1.TXT", "_BC~1.TXT"},  // a character above 255
      {"<41>B.TXT", {}, "AB.TXT", "AB.TXT"},           // escaped spelling of a plain name
      {"verylongname.html", {}, "VERYLO~1.HTM", "VERYLO~1.HTM"},
      {"AB.TXT",
       {"AB.TXT", "AB~1.TXT", "AB~2.TXT", "AB~3.TXT", "AB~4.TXT", "AB~5.TXT", "AB~6.TXT",
        "AB~7.TXT", "AB~8.TXT", "AB~9.TXT"},
       "AB~10.TXT", "AB.TXT"},
      {"ABCDEFGH.TXT",
       {"ABCDEFGH.TXT", "ABCDEF~1.TXT", "ABCDEF~2.TXT", "ABCDEF~3.TXT", "ABCDEF~4.TXT",
        "ABCDEF~5.TXT", "ABCDEF~6.TXT", "ABCDEF~7.TXT", "ABCDEF~8.TXT", "ABCDEF~9.TXT"},
       "ABCDE~10.TXT", "ABCDEFGH.TXT"},
  };
  for (auto& c : cases) {
    RuleDir dir(d, [&](const std::string& n) { return c.existing.count(n) != 0; });
    char out[13];
    // Eight characters, a dot, three more and the terminator make 13. The filling exposes a
    // missing terminator.
    memset(out, 'x', sizeof out);
    // A stale error must not survive success, nor may the ENOENT of the lookup that found the free
    // name.
    d->setError(EIO);
    ASSERT_TRUE(generateShortName(c.longName, out, &dir)) << c.longName;
    EXPECT_STREQ(c.expected, out) << c.longName;
    EXPECT_EQ(c.firstAsked, dir.asked.front()) << c.longName;
    EXPECT_EQ(0u, d->getError()) << c.longName;
  }

  // The base keeps shrinking as the tail grows: from ~100000 one character is left.
  RuleDir many(d, [](const std::string& n) {
    size_t t = n.find('~');
    return t == std::string::npos || std::stoul(n.substr(t + 1, n.find('.') - t - 1)) < 100000;
  });
  char out[13];
  ASSERT_TRUE(generateShortName("ABCDEFGH.TXT", out, &many));
  EXPECT_STREQ("A~100000.TXT", out);
  // Entry 0 is the plain name, so entry n carries tail n. With ~10 the base has 8 - 3 = 5
  // characters left.
  EXPECT_EQ("ABCDE~10.TXT", many.asked[10]);

  // Every alias taken: "file exists".
  RuleDir full(d, [](const std::string&) { return true; });
  EXPECT_FALSE(generateShortName("name.txt", out, &full));
  EXPECT_EQ((u32)EEXIST, d->getError());
  EXPECT_EQ("N~999999.TXT", full.asked.back());
  // One plain name plus the tails 1 to 999999 make 1000000 lookups before the search gives up.
  EXPECT_EQ(1000000u, full.asked.size());
  DriverManager::release(d);
}

}  // namespace
