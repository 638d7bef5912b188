// Escaped names: round trips of every byte and unit, decoding of malformed escapes, the
// canonical form, comparison, path joining, and the wildcard matcher against fnmatch(3).
// Buffers are sized exactly as the interface promises, so the sanitizer build catches any
// write past them.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/names.h"

namespace {

// One byte becomes at most four characters, "<xx>", plus the terminator for the whole text: two
// bytes such as c3 a9 need exactly 9. The input travels as a C string, so a zero byte would cut it
// short.
std::string escape(const std::string& bytes, bool keep = false, bool blank = false) {
  std::vector<char> out(4 * bytes.size() + 1);
  escapeName(bytes.c_str(), keep, blank, out.data());
  return out.data();
}

// A unit may need six characters, "<xxxx>". The count is passed separately, so a zero unit is
// escaped like the others instead of ending the name.
std::string escapeUnits(const std::vector<u16>& units, bool keep = false, bool blank = false) {
  std::vector<char> out(6 * units.size() + 1);
  escapeNameUtf16(units.data(), units.size(), keep, blank, out.data());
  return out.data();
}

std::vector<u16> decodeUnits(const std::string& escaped, bool* separator = nullptr) {
  // Every decoded unit uses up at least one character, so the escaped length is room enough and no
  // terminator is stored. An empty name still gets one slot, because the data pointer of an empty
  // vector may be null.
  std::vector<u16> out(escaped.size() ? escaped.size() : 1);
  // A wrong start value, so the comparison with the return value shows that the count was really
  // written.
  u64 count = 99;
  u64 n = nameToUtf16(escaped.c_str(), out.data(), &count, separator);
  EXPECT_EQ(n, count);
  out.resize(n);
  return out;
}

// The result of unescapeName, handed out through fits, is false when a unit above 255 had no byte
// form and was replaced by "_".
std::string unescape(const std::string& escaped, bool* fits = nullptr, bool* separator = nullptr) {
  std::vector<char> out(escaped.size() + 1);
  bool ok = unescapeName(escaped.c_str(), out.data(), separator);
  if (fits) *fits = ok;
  return out.data();
}

std::string normalise(const std::string& in) {
  // The worst input is made of stray brackets, each growing to four characters: "<<<" becomes
  // twelve plus the terminator.
  std::vector<char> out(4 * in.size() + 1);
  normaliseName(in.c_str(), out.data());
  return out.data();
}

// Takes ownership of a heap string and frees it. Null turns into "<null>", so tables can expect it
// like ordinary text.
std::string take(char* heap) {
  std::string s = heap ? heap : "<null>";
  free(heap);
  return s;
}

// Only what the console shows and no wildcard or escape syntax is left in an escaped name.
bool onlySafeCharacters(const std::string& s, bool separatorsKept) {
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = s[i];
    // The angle brackets are allowed through, because the escapes themselves are written with
    // them.
    if (c < 32 || c >= 127 || c == '[' || c == ']' || c == '?' || c == '*') return false;
    if (!separatorsKept && (c == '/' || c == '\\' || c == ':')) return false;
  }
  return true;
}

}  // namespace

TEST(Names, EveryByteAndUnitRoundTrips) {
  for (int keep = 0; keep < 2; keep++) {
    for (int blank = 0; blank < 2; blank++) {
      std::string all;
      // Starts at 1 because a zero byte would end the string before it could be escaped.
      for (int c = 1; c < 256; c++) {
        std::string one(1, (char)c);
        std::string e = escape(one, keep, blank);
        ASSERT_EQ(one, unescape(e)) << c;
        ASSERT_TRUE(onlySafeCharacters(e, keep)) << c << " " << e;
        all += one;
      }
      // The whole run at once: the output buffer is exactly 4 * length + 1 bytes.
      ASSERT_EQ(all, unescape(escape(all, keep, blank)));
    }
  }
  std::vector<u16> units;
  // The counter is wider than a unit: a 16-bit one would wrap from 0xFFFF to 0 and the loop would
  // never end.
  for (u32 u = 1; u <= 0xFFFF; u++) {
    std::vector<u16> one(1, (u16)u);
    std::string e = escapeUnits(one);
    ASSERT_EQ(one, decodeUnits(e)) << u;
    ASSERT_TRUE(onlySafeCharacters(e, false)) << u;
    units.push_back((u16)u);
  }
  // Decoding the units in one run also checks that no escape merges with its neighbours.
  ASSERT_EQ(units, decodeUnits(escapeUnits(units)));
}

TEST(Names, EscapingRules) {
  struct Case {
    std::string in;
    bool keep, blank;
    std::string out;
  } cases[] = {
      {"\xC3\xA9", false, false, "<c3><a9>"},
      {"a:b", false, false, "a<3a>b"},
      {"a:b", true, false, "a:b"},
      {"a/b\\c", false, false, "a<2f>b<5c>c"},
      {"a/b\\c", true, false, "a/b\\c"},
      {"a b", false, true, "a<20>b"},
      {"a b", false, false, "a b"},
      {"<x>[?*]", true, false, "<3c>x<3e><5b><3f><2a><5d>"},
      {"\x01\x1f\x7f~", false, false, "<01><1f><7f>~"},
      {"", false, false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, escape(c.in, c.keep, c.blank)) << c.in;

  // Units above 255 take four digits, those up to 255 take two, so 0xE9 gives the same "<e9>" as
  // the byte would.
  EXPECT_EQ("<4e2d>", escapeUnits({0x4E2D}));
  EXPECT_EQ("<e9>", escapeUnits({0xE9}));
  EXPECT_EQ("a<00>b", escapeUnits({'a', 0, 'b'}));
  EXPECT_EQ("<0100><ffff>", escapeUnits({0x100, 0xFFFF}));
}

TEST(Names, DecodingMalformedEscapesAndEnds) {
  struct Case {
    std::string in;
    std::vector<u16> units;
  } cases[] = {
      {"<4A>", {'<', '4', 'A', '>'}},  // upper-case digits are no escape
      {"<4a>", {'J'}},
      {"<004a>", {'J'}},
      {"<0100>", {0x100}},
      {"ab<00>cd", {'a', 'b'}},
      {"ab<0000>cd", {'a', 'b'}},
      {"<", {'<'}},
      {"<4", {'<', '4'}},
      {"<4a", {'<', '4', 'a'}},
      {"<004a", {'<', '0', '0', '4', 'a'}},
      {"<<41>>", {'<', 'A', '>'}},
      {"<g1>", {'<', 'g', '1', '>'}},
  };
  // A "<" that starts no valid escape stands for itself, and decoding resumes right behind it:
  // "<<41>>" reads as "<", then "A", then ">". An escape of zero in either width ends the name.
  for (const Case& c : cases) EXPECT_EQ(c.units, decodeUnits(c.in)) << c.in;

  bool fits = true;
  EXPECT_EQ("_", unescape("<0100>", &fits));
  EXPECT_FALSE(fits);
  // Decoding does not stop at a unit that has no byte form; the characters after it are still
  // delivered.
  EXPECT_EQ("a_b", unescape("a<0100>b", &fits));
  EXPECT_FALSE(fits);
  EXPECT_EQ("ab", unescape("ab<00>cd", &fits));
  EXPECT_TRUE(fits);
  EXPECT_EQ("J", unescape("<004a>", &fits));
  EXPECT_TRUE(fits);

  // Only a two-digit escape of this build's separator is reported.
  struct Sep {
    std::string in;
    bool seen;
  } seps[] = {
      {"a<2f>b", true}, {"a/b", false}, {"a<002f>b", false}, {"a<5c>b", pathSeparator == '\\'},
      {"a<3a>b", pathSeparator == '\\'},
  };
  for (const Sep& s : seps) {
    // Starts as the opposite of the expected answer, so a function that leaves the flag unwritten
    // fails in both directions.
    bool seen = !s.seen;
    decodeUnits(s.in, &seen);
    EXPECT_EQ(s.seen, seen) << s.in;
    seen = !s.seen;
    unescape(s.in, nullptr, &seen);
    EXPECT_EQ(s.seen, seen) << s.in;
  }
}

TEST(Names, CanonicalFormAndComparison) {
  struct Norm {
    std::string in, out;
  } norms[] = {
      {"<41>bc", "Abc"},
      {"x<3c>", "x<3c>"},
      {"x<", "x<3c>"},
      {"<0041><2F>", "A<3c>2F<3e>"},
      {"a<0100>b<41>", "a<0100>b<41>"},
      {"a/b:c", "a<2f>b<3a>c"},
      {"ab<00>cd", "ab"},
      {"", ""},
  };
  // The name is decoded and escaped again with separators escaped. In "<0041><2F>" the first part
  // is a long form of "A", while the upper-case digits make the second part plain text whose
  // brackets must be escaped.
  for (const Norm& n : norms) EXPECT_EQ(n.out, normalise(n.in)) << n.in;
  // The worst case of the promised size: every byte escaped.
  EXPECT_EQ("<3c><3c><3c>", normalise("<<<"));

  struct Cmp {
    const char *a, *b;
    bool ignoreCase, equal;
  } cmps[] = {
      {"A<62>c", "abc", true, true},   {"A<62>c", "abc", false, false}, {"abc", "a<0062>c", false, true},
      {"<e9>", "<c9>", true, false},   {"<0100>", "<0101>", true, false}, {"", "", false, true},
      {"ab", "abc", true, false},      {"ab<00>x", "ab", false, true},
  };
  // Names are compared by their decoded units, so "<0062>" equals "b" and anything behind "<00>"
  // is ignored. Ignoring case folds ASCII letters but not the pair e9 and c9.
  for (const Cmp& c : cmps) EXPECT_EQ(c.equal, compareNames(c.a, c.b, c.ignoreCase)) << c.a << " " << c.b;
  EXPECT_TRUE(compareNames(nullptr, nullptr, false));
  // Null equals null and nothing else here, whatever the case setting.
  EXPECT_FALSE(compareNames("a", nullptr, true));
  EXPECT_FALSE(compareNames(nullptr, "a", true));

  const char* list[] = {"x", nullptr, "ABC", "abc", "y"};
  // The null entry is passed over. With case ignored the search stops at "ABC" in slot 2,
  // otherwise it goes on to "abc" in slot 3.
  EXPECT_EQ(2u, findNameInList("a<62>c", list, 5, true));
  EXPECT_EQ(3u, findNameInList("a<62>c", list, 5, false));
  EXPECT_EQ(5u, findNameInList("z", list, 5, true));
  EXPECT_EQ(0u, findNameInList("x", list, 0, true));
  // A miss is reported as the list length. A null name misses as well, even though slot 1 holds a
  // null that compareNames would call equal.
  EXPECT_EQ(5u, findNameInList(nullptr, list, 5, true));

  // The escaped separator comes out as a plain "/", while "<e9>" keeps its value, as folding does
  // not touch it.
  EXPECT_EQ("ABC/D E<e9><4e2d>", take(upperCaseName("abc<2f>d e<e9><4e2d>")));
  EXPECT_EQ("<null>", take(upperCaseName(nullptr)));
}

// Names between encodings: UTF-16 units to UTF-8 bytes for a host that takes bytes, and the
// one-byte form the console shows. Null means "stays as it is".
TEST(Names, EncodingsOfANameForTheHostAndTheConsole) {
  auto taken = [](char* p) {
    std::string s = p ? p : "<null>";
    free(p);
    return s;
  };
  struct { const char* escaped; const char* utf8; } toUtf8[] = {
      {"plain.txt", "<null>"},                                    // nothing above 127
      {"<dc>n<ef>c.txt", "<c3><9c>n<c3><af>c.txt"},               // Latin-1 letters
      {"<20ac>", "<e2><82><ac>"},                                 // above 255
      {"<d83d><de00>", "<f0><9f><98><80>"},                       // a surrogate pair
      {"a<2f>b<e9>", "a<2f>b<c3><a9>"},                           // a separator stays escaped
  };
  // The surrogate pair d83d de00 is joined into U+1F600 before it is encoded, which gives the four
  // bytes f0 9f 98 80. Encoding each half alone would give two invalid sequences of three.
  for (const auto& c : toUtf8) EXPECT_EQ(taken(unicodeNameAsUtf8(c.escaped)), c.utf8) << c.escaped;
  struct { const char* escaped; const char* shown; } toLatin1[] = {
      {"<c3><9c>n<c3><af>c", "\xdcn\xef" "c"},  // UTF-8 text of one-byte characters
      {"plain", "<null>"},                       // nothing to show otherwise
      {"<c3>", "<null>"},                        // cut sequence
      {"<e2><82><ac>", "<null>"},                // above 255: no one-byte form
      {"<c2><85>", "<null>"},                    // a C1 control
      {"<c3><a9><01>", "<null>"},                // a control byte
      {"<c1><81>", "<null>"},                    // an overlong form
  };
  // The result holds raw bytes, not escapes: c3 9c gives 0x03 shifted left by six plus 0x1c, which
  // is 0xDC. One sequence that is cut, overlong, above 255 or a control character makes the whole
  // name yield null.
  for (const auto& c : toLatin1) EXPECT_EQ(taken(utf8NameAsLatin1(c.escaped)), c.shown) << c.escaped;
  // The literal is split before "c" because a hex escape takes every hex digit that follows, so
  // "\xefc" would be read as one number.
  EXPECT_EQ(taken(latin1NameAsUtf8("\xdcn\xef" "c")), "<c3><9c>n<c3><af>c");
  EXPECT_EQ(taken(latin1NameAsUtf8("a/b")), "a<2f>b");
  // Whether a name has a form on the other side at all.
  struct { const char* escaped; bool ascii, utf8Form; } forms[] = {
      {"plain<2f>.txt", true, true},
      {"<7f>", true, true},
      {"<80>", false, true},
      {"<dc>n", false, true},
      {"<d83d><de00>", false, true},  // a pair
      {"<d83d>x", false, false},      // a high half alone
      {"a<de00>", false, false},      // a low half alone
      {"<de00><d83d>", false, false}, // the halves the wrong way round
      {"<d83d>", false, false},       // a high half at the end
  };
  // Both questions are asked of the decoded units: "<7f>" is still ASCII and "<80>" is not.
  // Surrogates have a UTF-8 form only as a high half directly followed by a low half.
  for (const auto& c : forms) {
    EXPECT_EQ(nameIsAscii(c.escaped), c.ascii) << c.escaped;
    EXPECT_EQ(unicodeNameHasUtf8Form(c.escaped), c.utf8Form) << c.escaped;
  }
}

TEST(Names, JoinPathNeverDoublesTheSeparator) {
  const std::string S(1, pathSeparator);
  struct Row {
    std::string dir, name;
    bool whenEmpty;
    std::string out;
  } rows[] = {
      {"dir", "f", false, "dir" + S + "f"},     {"dir" + S, S + "f", false, "dir" + S + "f"},
      {"dir" + S, "f", false, "dir" + S + "f"}, {"dir", S + "f", false, "dir" + S + "f"},
      {"", "f", true, S + "f"},                 {"", "f", false, "f"},
      {"", S + "f", true, S + "f"},             {S, S + "f", true, S + "f"},
      {"dir", "", false, "dir" + S},            {"", "", false, ""},
      {"dir" + S, S + S + "f", false, "dir" + S + S + "f"},
  };
  // At most one separator is dropped where the two parts meet, so a name that starts with two
  // still leaves two in the result. The flag whenEmpty matters for an empty folder: "f" becomes a
  // path from the root when it is set and stays relative otherwise.
  for (const Row& r : rows)
    EXPECT_EQ(r.out, take(joinPath(r.dir.c_str(), r.name.c_str(), r.whenEmpty))) << r.dir << " + " << r.name;
  EXPECT_EQ("<null>", take(joinPath(nullptr, nullptr, true)));
  // A null folder is not an empty one: the other part is copied unchanged, without a leading
  // separator, even though whenEmpty is set.
  EXPECT_EQ("a", take(joinPath(nullptr, "a", true)));
  EXPECT_EQ("b", take(joinPath("b", nullptr, true)));
}

TEST(Names, WildcardRulesOfTheirOwn) {
  EXPECT_TRUE(hasWildcard("a*"));
  EXPECT_TRUE(hasWildcard("?"));
  EXPECT_TRUE(hasWildcard("x[a]"));
  EXPECT_TRUE(hasWildcard("[]"));
  // Brackets count as a wildcard only when a "]" follows the "[".
  EXPECT_FALSE(hasWildcard("a]b[c"));
  EXPECT_FALSE(hasWildcard("a<2a>"));
  EXPECT_FALSE(hasWildcard(""));
  EXPECT_FALSE(hasWildcard(nullptr));

  // The rows for ranges show that ignoring case is not symmetric there: "Q" matches both [a-z] and
  // [A-Z], but "q" does not match [A-Z]. Single members in brackets fold both ways. An empty name
  // matches nothing here, not even "*", and the DOS flag lets "*.*" and "a.*" match names without
  // a dot.
  struct Case {
    const char *name, *pattern;
    bool ignoreCase, dos, match;
  } cases[] = {
      {"readme", "*.*", false, true, true},
      {"readme", "*.*", false, false, false},
      {"a.b.c", "*.*", false, true, true},
      {"a", "a.*", false, true, true},
      {"readme", ".*", false, true, false},  // the DOS rule needs three pattern bytes
      {"a*b", "a<2a>b", false, false, true},
      {"axb", "a<2a>b", false, false, false},
      {"a?", "a<3f>", false, false, true},
      {"ab", "a<3f>", false, false, false},
      {"[x]", "<5b>x<5d>", false, false, true},
      {"a<b", "a<b", false, false, true},
      {"a<", "a<00>", false, false, false},  // an escape of 0 is no escape: "<" stays plain
      {"a<00>", "a<00>", false, false, false},
      {"dx", "[!a-c]x", false, false, true},
      {"bx", "[!a-c]x", false, false, false},
      {"]", "[]a]", false, false, true},
      {"a", "[]a]", false, false, true},
      {"b", "[]a]", false, false, false},
      {"]", "[!]a]", false, false, false},
      {"b", "[!]a]", false, false, true},
      {"[abc", "[abc", false, false, true},
      {"a", "[abc", false, false, false},
      {"[]", "[]", false, false, true},
      {"[!]", "[!]", false, false, true},
      {"*", "[*]", false, false, true},
      {"x", "[*]", false, false, false},
      {"-", "[a-]", false, false, true},
      {"-", "[a<2d>c]", false, false, true},  // an escaped dash is a member
      {"b", "[a<2d>c]", false, false, false},
      {"Q", "[a-z]", true, false, true},
      {"q", "[A-Z]", true, false, false},
      {"Q", "[A-Z]", true, false, true},
      {"a", "[A]", true, false, true},
      {"A", "[a]", true, false, true},
      {"a", "[A]", false, false, false},
      {"ABC", "a*c", true, false, true},
      {"ABC", "a*c", false, false, false},
      {"<4e2d>x", "?x", false, false, true},
      {"<4e2d>", "<4e2d>", false, false, true},
      {"<4e2d>", "[<4e2c>-<4e2e>]", false, false, true},
      {"<4e2f>", "[<4e2c>-<4e2e>]", false, false, false},
      {"<0100>", "<0101>", true, false, false},
      {"x", "", false, false, false},
      {"", "*", false, false, false},
      {"abc", "a**c", false, false, true},
      {"aXbYc", "a*b*c", false, false, true},
      {"aXbY", "a*b*c", false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, matchWildcard(c.name, c.pattern, c.ignoreCase, c.dos))
        << c.name << " ~ " << c.pattern << " ic=" << c.ignoreCase << " dos=" << c.dos;
  EXPECT_FALSE(matchWildcard(nullptr, "*", false, false));
  EXPECT_FALSE(matchWildcard("a", nullptr, false, false));
}

TEST(Names, WildcardAgreesWithFnmatchOnRandomNames) {
  // Alphabets free of what only fnmatch knows ("\\", "^", "[:", "[.", "[=") and of "<".
  std::mt19937 rng(12345);
  auto pick = [&](const std::string& alphabet, size_t maxLength) {
    std::string s;
    // The length runs from zero to maxLength inclusive, so empty strings do occur and the loops
    // have to skip them. The generator has a fixed seed, which makes a failing pair come back on
    // the next run.
    size_t n = rng() % (maxLength + 1);
    for (size_t i = 0; i < n; i++) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const std::string nameChars = "abc-!]x";
  const std::string patternChars = "abc-!]x*?[";
  int compared = 0;
  for (int i = 0; i < 200000; i++) {
    std::string name = pick(nameChars, 6);
    std::string pattern = pick(patternChars, 7);
    // Empty strings are left out because the two differ on them by design: fnmatch lets "*" match
    // an empty name, matchWildcard does not.
    if (name.empty() || pattern.empty()) continue;
    // fnmatch takes the pattern first and returns 0 for a match, the reverse of matchWildcard in
    // both respects.
    bool expected = fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
    ASSERT_EQ(expected, matchWildcard(name.c_str(), pattern.c_str(), false, false)) << name << " ~ " << pattern;
    compared++;
  }
  // Folding without ranges, where the two agree.
  const std::string foldNames = "aAbB]x";
  // There is no "-" in this alphabet, so no range can form; the folding of ranges is where the two
  // matchers part.
  const std::string foldPatterns = "aAbB]x*?[!";
  for (int i = 0; i < 100000; i++) {
    std::string name = pick(foldNames, 5);
    std::string pattern = pick(foldPatterns, 6);
    if (name.empty() || pattern.empty()) continue;
    bool expected = fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
    ASSERT_EQ(expected, matchWildcard(name.c_str(), pattern.c_str(), true, false)) << name << " ~ " << pattern;
  }
  // Guards against a loop that skips nearly everything and passes without having compared much. It
  // counts the pairs of the first loop only.
  EXPECT_GT(compared, 1000);
}

TEST(Names, PathologicalPatternsStayFast) {
  std::string name(4000, 'a');
  std::string pattern;
  // Two hundred stars over four thousand equal letters, with a "b" that the name lacks. A matcher
  // that retried every earlier star after each failure would face an astronomical number of
  // splits; no time is measured here, so such a slowdown would show as a test that hangs.
  for (int i = 0; i < 200; i++) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(matchWildcard(name.c_str(), pattern.c_str(), false, false));
  // With the "b" added the same pattern has to succeed, this time through the path that ignores
  // case.
  EXPECT_TRUE(matchWildcard((name + "b").c_str(), pattern.c_str(), true, false));
}
