// The environment services: version checks, whole-file reads, locale detection and
// choice, the relaunch in a terminal emulator (with a fake terminal on PATH), and the DOS
// date and time words against Python's datetime under two time zones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/tools.h"
#include "platform/osenv.h"

using qvtest::quote;
using qvtest::run;

namespace {

// Both checks return null for an acceptable release and the message to show otherwise. Parts are
// compared as numbers and absent ones count as 0, so "2.5" is 2.5.0 and falls below 2.5.4, while
// "6.18.44-fc" passes with its suffix ignored.
TEST(VersionCheck, KernelAndLibraryReleases) {
  struct {
    const char* release;
    bool kernelOk;
  } kernels[] = {{"2.6.32-5-686", true}, {"2.4.20", false}, {"3.2", true},
                 {"2.5.4", true},        {"2.5.3", false},  {"2.5", false},
                 {"6.18.44-fc", true},   {"2", false},      {"junk", false}};
  for (auto& k : kernels)
    EXPECT_EQ(k.kernelOk, checkKernelRelease(k.release) == nullptr) << k.release;
  EXPECT_STREQ("You need a version of kernel >= 2.5.4.", checkKernelRelease("2.4.20"));
  // A missing release string is refused with a message rather than accepted.
  EXPECT_NE(nullptr, checkKernelRelease(nullptr));

  struct {
    const char* version;
    bool ok;
  } libraries[] = {{"2.2", true}, {"2.1.3", false}, {"2.36", true}, {"3.0", true},
                   {"1.9", false}, {"", false}};
  for (auto& l : libraries) EXPECT_EQ(l.ok, checkLibcVersion(l.version) == nullptr) << l.version;
  EXPECT_STREQ("You need a version of glibc >= 2.2.0.", checkLibcVersion("2.1"));

  u32 a, b, c;
  // Parsing stops at the first text that does not continue the number, so "-17-amd64" is dropped.
  // Parts that cannot be read are set to 0, as "7" and "x" show below.
  parseVersion("4.19.0-17-amd64", &a, &b, &c);
  EXPECT_EQ(4u, a);
  EXPECT_EQ(19u, b);
  EXPECT_EQ(0u, c);
  parseVersion("7", &a, &b, &c);
  EXPECT_EQ(7u, a);
  EXPECT_EQ(0u, b);
  parseVersion("x", &a, &b, &c);
  EXPECT_EQ(0u, a);
  // The running system passes.
  initOsEnvironment();
}

TEST(WholeFile, LinksAreFollowedAndOddFilesRefused) {
  qvtest::TempDir dir;
  std::string content = "CACHE_FILE=/x\nline two\n";
  qvtest::writeFile(dir.file("conf"), content.data(), content.size());
  ASSERT_EQ(0, symlink(dir.file("conf").c_str(), dir.file("link").c_str()));
  for (const char* name : {"conf", "link"}) {
    // The size is the byte count without the terminator. Building a std::string from the bare
    // pointer below relies on the buffer ending in a zero byte, and the caller frees the buffer.
    u32 size = 0;
    char* text = readWholeFile(dir.file(name).c_str(), &size);
    ASSERT_NE(nullptr, text) << name;
    EXPECT_EQ(content.size(), size);
    EXPECT_EQ(content, std::string(text));
    free(text);
  }
  qvtest::writeFile(dir.file("empty"), "", 0);
  // Starts at 99 so that the 0 must come from the call. An empty file is a success with an empty,
  // terminated buffer, unlike the null returned for a missing one.
  u32 size = 99;
  char* empty = readWholeFile(dir.file("empty").c_str(), &size);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, size);
  EXPECT_EQ('\0', empty[0]);
  free(empty);
  EXPECT_EQ(nullptr, readWholeFile(dir.file("missing").c_str(), nullptr));
  EXPECT_EQ(nullptr, readWholeFile(dir.path().c_str(), nullptr));
  // A FIFO named where a configuration file is expected must not block the start-up.
  ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // blocking open would hang the test instead of failing it.
  EXPECT_EQ(nullptr, readWholeFile(dir.file("fifo").c_str(), nullptr));
  EXPECT_EQ(nullptr, readWholeFile(nullptr, nullptr));
}

// Sets the three locale variables for the life of the object (null: unset).
struct LocaleVariables {
  // The byte \x01 stands for a variable that was not set, which keeps it apart from one set to an
  // empty string when the destructor puts the values back.
  std::vector<std::pair<std::string, std::string>> saved;
  LocaleVariables(const char* all, const char* ctype, const char* lang) {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char* values[] = {all, ctype, lang};
    for (int i = 0; i < 3; i++) {
      const char* old = getenv(names[i]);
      saved.push_back({names[i], old ? old : std::string("\x01")});
      if (values[i])
        setenv(names[i], values[i], 1);
      else
        unsetenv(names[i]);
    }
  }
  ~LocaleVariables() {
    for (auto& s : saved) {
      if (s.second == "\x01")
        unsetenv(s.first.c_str());
      else
        setenv(s.first.c_str(), s.second.c_str(), 1);
    }
  }
};

// LC_ALL is looked at before LC_CTYPE and LC_CTYPE before LANG, and the first one set decides
// alone: with LC_ALL=C a French LANG is ignored. Letter case does not matter, but "utf8" without
// the hyphen is not taken as UTF-8.
TEST(Locale, DetectionFromTheFirstVariableSet) {
  struct {
    const char* all;
    const char* ctype;
    const char* lang;
    bool french;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "fr_FR.UTF-8", true, true},
      {nullptr, nullptr, "fr_FR.utf8", true, false},
      {nullptr, nullptr, "FR_be.utf-8@euro", true, true},
      {nullptr, nullptr, "UTF-8", false, true},
      {"C", nullptr, "fr_FR.UTF-8", false, false},
      {nullptr, "de_DE.UTF-8", "fr_FR", false, true},
      {nullptr, nullptr, nullptr, false, false},
  };
  for (auto& c : cases) {
    LocaleVariables variables(c.all, c.ctype, c.lang);
    // Both start as the opposite of the expected answer, so a result left unwritten fails.
    bool french = !c.french, utf8 = !c.utf8;
    detectUserLocale(&french, &utf8);
    EXPECT_EQ(c.french, french) << (c.lang ? c.lang : "-");
    EXPECT_EQ(c.utf8, utf8) << (c.lang ? c.lang : "-");
  }
}

TEST(Locale, ChoiceKeepsModifiersAndFallsBackToTheFirstCandidate) {
  {
    // A plain C locale with French and UTF-8 asked for: fr_FR with the first codeset that
    // the C library accepts, else the first one anyway.
    LocaleVariables variables("C", nullptr, nullptr);
    // The arguments ask for French, then for UTF-8. The name returned belongs to the caller, which
    // frees it.
    char* name = chooseTerminalLocale(true, true);
    EXPECT_STREQ("fr_FR.UTF-8", name);
    free(name);
    name = chooseTerminalLocale(false, true);
    EXPECT_STREQ("UTF-8", name);
    free(name);
    name = chooseTerminalLocale(false, false);
    EXPECT_STREQ("C", name);
    free(name);
  }
  {
    // Only the codeset between the dot and the @ is replaced when UTF-8 is asked for; language and
    // modifier stay. Without that request the name comes back unchanged.
    LocaleVariables variables(nullptr, nullptr, "de_DE.ISO-8859-1@euro");
    char* name = chooseTerminalLocale(false, true);
    EXPECT_STREQ("de_DE.UTF-8@euro", name);
    free(name);
    name = chooseTerminalLocale(false, false);
    EXPECT_STREQ("de_DE.ISO-8859-1@euro", name);
    free(name);
  }
  {
    // An installed locale is taken with the suffix the library accepts.
    LocaleVariables variables(nullptr, nullptr, "C.UTF-8");
    char* name = chooseTerminalLocale(false, true);
    EXPECT_STREQ("UTF-8", name);
    free(name);
  }
}

TEST(Locale, SettingExportsTheName) {
  // The call under test overwrites all three variables, and this object restores them at the end
  // because it saved each one, including those that were unset.
  LocaleVariables variables(nullptr, nullptr, "POSIX");
  setTerminalLocale(1, false, true);
  EXPECT_STREQ("UTF-8", getenv("LC_ALL"));
  EXPECT_STREQ("UTF-8", getenv("LC_CTYPE"));
  EXPECT_STREQ("UTF-8", getenv("LANG"));
  setTerminalLocale(0, false, true);
  // Puts the C library's own locale back to C, which the LocaleVariables object does not cover,
  // since it restores only the environment.
  setlocale(LC_ALL, "C");
}

// The relaunch, run in a child process because it ends the process that calls it.
class Relaunch : public ::testing::Test {
 protected:
  qvtest::TempDir dir;
  std::string record;
  void SetUp() override {
    record = dir.file("argv");
    // A terminal emulator that writes the words it was given, one a line.
    for (const char* name : {"faketerm", "xterm"}) {
      // The script writes $0 first, so the record also shows which file the PATH search found.
      // Each fake terminal has its own record file, named after it.
      std::string script = "#!/bin/sh\nfor w in \"$0\" \"$@\"; do echo \"$w\"; done > " +
                           quote(record + "." + name) + "\n";
      qvtest::writeFile(dir.file(name), script.data(), script.size());
      // The execute bit is needed for the program to be found and run through PATH.
      chmod(dir.file(name).c_str(), 0755);
    }
  }
  // Exit status of the process that called initTerminal (99: it returned).
  int launch(const char* terminal, std::vector<std::string> words, int optionIndex,
             const char* display) {
    // PATH, DISPLAY and standard input are changed only in the child, so the test process keeps
    // its own.
    pid_t child = fork();
    if (child == 0) {
      // The temporary folder goes in front, so the fake xterm is found before an installed one.
      std::string path = dir.path() + ":" + (getenv("PATH") ? getenv("PATH") : "");
      setenv("PATH", path.c_str(), 1);
      if (display)
        setenv("DISPLAY", display, 1);
      else
        unsetenv("DISPLAY");
      // Standard input is no terminal, as when started from a desktop launcher.
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      // These pointers refer into the strings of words, which live until the child ends. The list
      // closes with a null, as a program's argv does, and the count passed on leaves that null
      // out.
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      char extra1[] = "-term", extra2[] = "no";
      char* extra[] = {extra1, extra2};
      initTerminal(terminal, (i32)words.size(), argv.data(), optionIndex, 2, extra);
      // Leaves at once, without running the exit handlers inherited from the test process. 99
      // tells a return from initTerminal apart from the 0 of a relaunch.
      _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which matches neither expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> recorded(const char* name) {
    std::string file = record + "." + name;
    // The launching process may end before the terminal has written anything, so this waits up to
    // 50 * 0.1 s = 5 s for the record. The shell creates the file before filling it, hence the
    // further pause before reading.
    for (int i = 0; i < 50 && access(file.c_str(), F_OK) != 0; i++) usleep(100000);
    usleep(100000);
    std::vector<u8> data;
    qvtest::readFile(file, &data);
    std::vector<std::string> words;
    std::istringstream lines(std::string(data.begin(), data.end()));
    for (std::string line; std::getline(lines, line);) words.push_back(line);
    return words;
  }
};

TEST_F(Relaunch, TermOptionRunsTheProgramInTheTerminal) {
  // The option stands at index 3, so words 3 and 4, "-term faketerm", give way to "-term no", and
  // "-cm" keeps its place after them. The "no" stops the relaunched program from starting a
  // terminal again.
  EXPECT_EQ(0, launch("faketerm", {"quilview", "-f", "opts", "-term", "faketerm", "-cm"}, 3, nullptr));
  std::vector<std::string> expected = {dir.file("faketerm"), "-e", "quilview", "-f", "opts",
                                       "-term", "no", "-cm"};
  EXPECT_EQ(expected, recorded("faketerm"));
}

TEST_F(Relaunch, DesktopStartWithoutOptionsUsesXterm) {
  // Index -1 means that no option was given, so the extra words are appended at the end. A display
  // together with a standard input that is no terminal selects xterm.
  EXPECT_EQ(0, launch(nullptr, {"quilview"}, -1, ":0"));
  std::vector<std::string> expected = {dir.file("xterm"), "-e", "quilview", "-term", "no"};
  EXPECT_EQ(expected, recorded("xterm"));
}

TEST_F(Relaunch, NothingHappensWithTermNoOrWithoutADisplay) {
  EXPECT_EQ(99, launch("no", {"quilview", "-term", "no"}, 1, ":0"));
  EXPECT_EQ(99, launch(nullptr, {"quilview"}, -1, nullptr));
  // A terminal started by mistake would run on after its parent, so it gets time to write its
  // record before the files are checked as absent.
  usleep(200000);
  EXPECT_NE(0, access((record + ".xterm").c_str(), F_OK));
  EXPECT_NE(0, access((record + ".faketerm").c_str(), F_OK));
}

TEST_F(Relaunch, MissingTerminalStillEndsTheFirstProcessWithZero) {
  // The failure is reported through syslog by the child; the parent has already gone.
  EXPECT_EQ(0, launch("no-such-terminal-program", {"quilview"}, -1, nullptr));
}

TEST(RelaunchArguments, ExtraWordsReplaceTheOptionOrAreAppended) {
  char a0[] = "p", a1[] = "-term", a2[] = "x";
  char* argv[] = {a0, a1, a2};
  char e0[] = "-term", e1[] = "no";
  char* extra[] = {e0, e1};
  // The option and its value are two words, both replaced by the two extra ones. The result starts
  // with the terminal and "-e" and ends with a null, which the loop below relies on. One free
  // releases the array; the words in it are not freed here.
  char** v = buildTerminalArguments("t", 3, argv, 1, 2, extra);
  std::vector<std::string> got;
  for (char** w = v; *w; w++) got.push_back(*w);
  EXPECT_EQ(std::vector<std::string>({"t", "-e", "p", "-term", "no"}), got);
  free(v);
  // An option index at the last word: the word past the end goes after it.
  v = buildTerminalArguments("t", 2, argv, 1, 2, extra);
  got.clear();
  for (char** w = v; *w; w++) got.push_back(*w);
  EXPECT_EQ(std::vector<std::string>({"t", "-e", "p", "-term", "no"}), got);
  free(v);
}

// --- DOS date and time -----------------------------------------------------------------

struct TimeZone {
  std::string saved;
  // Keeps an unset TZ apart from an empty one, so the destructor restores the right state.
  bool had;
  explicit TimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had = old != nullptr;
    if (old) saved = old;
    setenv("TZ", zone, 1);
    // The order matters: tzset makes the C library read the new TZ, and only then can
    // initTimeZoneOffset work out the offset that the conversions use. The destructor repeats both
    // steps after restoring the variable.
    tzset();
    initTimeZoneOffset();
  }
  ~TimeZone() {
    if (had)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    initTimeZoneOffset();
  }
};

struct DosCase {
  u16 time;
  u16 date;
};

// Python's view: the DOS fields as a calendar date (day 0 and month 0 taken as 1, the
// day counted on from the first of the month), less the current offset of the zone.
std::vector<long long> pythonSeconds(const std::vector<DosCase>& cases, const char* zone) {
  // The script subtracts the zone's offset of today, not the one in force on the date converted. A
  // summer date tested in winter therefore moves by the winter offset, and times inside a clock
  // change need no special treatment.
  std::ostringstream script;
  script << "import calendar, datetime, zoneinfo\n"
         << "z = zoneinfo.ZoneInfo('" << zone << "')\n"
         << "off = int(datetime.datetime.now(z).utcoffset().total_seconds())\n"
         << "for t, d in [";
  for (const DosCase& c : cases) script << "(" << c.time << "," << c.date << "),";
  script << "]:\n"
         << "  y = 1980 + (d >> 9); m = (d >> 5) & 15 or 1; day = d & 31 or 1\n"
         << "  base = calendar.timegm((y, m, 1, 0, 0, 0))\n"
         << "  s = base + (day - 1) * 86400 + (t >> 11) * 3600 + ((t >> 5) & 63) * 60 + (t & 31) * 2\n"
         << "  print(s - off)\n";
  qvtest::TempDir dir;
  std::string file = dir.file("dos.py");
  std::string text = script.str();
  qvtest::writeFile(file, text.data(), text.size());
  std::istringstream lines(run("python3 " + quote(file)).output);
  std::vector<long long> out;
  for (std::string line; std::getline(lines, line);) out.push_back(std::stoll(line));
  return out;
}

// Hours fill the top five bits, minutes six and seconds five, halved because the format counts in
// steps of two. 12:34:56 is 12 << 11 | 34 << 5 | 28 = 25692; an odd second would be rounded down.
u16 dosTime(int h, int m, int s) { return (u16)(h << 11 | m << 5 | s / 2); }
// The year is counted from 1980 in seven bits, so 2107 is the last that fits. 2024-02-29 is 44 <<
// 9 | 2 << 5 | 29 = 22621.
u16 dosDate(int y, int mo, int d) { return (u16)((y - 1980) << 9 | mo << 5 | d); }

TEST(DosDateTime, AgreesWithPythonAndRoundTrips) {
  QV_SKIP_UNLESS_TOOL("python3");
  if (access("/usr/share/zoneinfo/Europe/Paris", R_OK) != 0)
    GTEST_SKIP() << "time-zone data not installed (tzdata)";
  const std::vector<DosCase> cases = {
      {0, 0},
      {dosTime(0, 0, 0), dosDate(1980, 1, 1)},
      {dosTime(23, 59, 58), dosDate(2107, 12, 31)},
      {dosTime(12, 34, 56), dosDate(2024, 2, 29)},
      {dosTime(2, 30, 0), dosDate(2024, 3, 31)},   // inside the Paris spring gap
      {dosTime(2, 30, 0), dosDate(2024, 10, 27)},  // inside the Paris autumn overlap
      {dosTime(8, 0, 10), dosDate(1999, 12, 31)},
      {dosTime(0, 0, 0), dosDate(2001, 2, 30)},    // normalised to March 2
      {dosTime(0, 0, 0), dosDate(2001, 4, 0)},     // day 0 read as 1
  };
  for (const char* zone : {"UTC", "Europe/Paris"}) {
    TimeZone tz(zone);
    std::vector<long long> expected = pythonSeconds(cases, zone);
    // A script that failed or stopped early gives fewer lines, and the loop below would then read
    // past the end of expected.
    ASSERT_EQ(cases.size(), expected.size()) << zone;
    for (size_t i = 0; i < cases.size(); i++) {
      T_TimeValue t = dosDateTimeToUnixTime(cases[i].time, cases[i].date);
      EXPECT_EQ(expected[i], t) << zone << " case " << i;
      if (i < 1 || i > 6) continue;  // the others are not in the form the writer produces
      u16 time = 1, date = 1;
      // The reader returns UTC seconds while the writer takes local ones, so the offset is added
      // back first. This undoes the reader's subtraction exactly, even inside the Paris clock
      // changes.
      EXPECT_TRUE(unixTimeToDosDateTime(utcToLocal(t), &time, &date));
      if (i == 1) {
        EXPECT_EQ(0, time);  // the first DOS instant is written as all zeros
        EXPECT_EQ(0, date);
      } else {
        EXPECT_EQ(cases[i].time, time) << zone << " case " << i;
        EXPECT_EQ(cases[i].date, date) << zone << " case " << i;
      }
    }
  }
  // Date and time 0 read back as the first instant.
  TimeZone utc("UTC");
  // Starting from 1 shows that both zeros are really written.
  u16 time = 1, date = 1;
  EXPECT_TRUE(unixTimeToDosDateTime(dosDateTimeToUnixTime(0, 0), &time, &date));
  EXPECT_EQ(0, time);
  EXPECT_EQ(0, date);
}

// Out of range, the call returns false but still writes the nearest limit. 315532799 is one second
// before 1980 and gives 0,0, the same words as the first valid instant, so only the return value
// tells them apart. The upper limit is 23:59:58 because of the two-second steps.
TEST(DosDateTime, YearsOutsideTheDosRangeAreClamped) {
  TimeZone utc("UTC");
  struct {
    T_TimeValue t;
    u16 time;
    u16 date;
  } cases[] = {
      {315532799, 0, 0},                       // 1979-12-31 23:59:59
      {-86400, 0, 0},
      {4354819200ll, dosTime(23, 59, 58), dosDate(2107, 12, 31)},  // 2108-01-01
      {0x7FFFFFFFFFFFFFFFll, dosTime(23, 59, 58), dosDate(2107, 12, 31)},
      {-0x7FFFFFFFFFFFFFFFll, 0, 0},
  };
  for (auto& c : cases) {
    u16 time = 7, date = 7;
    EXPECT_FALSE(unixTimeToDosDateTime(c.t, &time, &date)) << c.t;
    EXPECT_EQ(c.time, time) << c.t;
    EXPECT_EQ(c.date, date) << c.t;
  }
}

TEST(TimeZoneOffset, ConversionsAreGuardedAtTheEnds) {
  if (access("/usr/share/zoneinfo/Europe/Paris", R_OK) != 0)
    GTEST_SKIP() << "time-zone data not installed (tzdata)";
  TimeZone paris("Europe/Paris");
  // One or two hours, depending on whether Paris has winter or summer time while the test runs.
  i32 offset = getTimeZoneOffset();
  EXPECT_TRUE(offset == 3600 || offset == 7200) << offset;
  EXPECT_EQ(100000 - offset, localToUtc(100000));
  EXPECT_EQ(100000 + offset, utcToLocal(100000));
  EXPECT_EQ(5, localToUtc(5));  // a value smaller than the offset stays
  EXPECT_EQ(0x7FFFFFFFFFFFFFFFll, utcToLocal(0x7FFFFFFFFFFFFFFFll));
  // With a negative offset the guards change sides: localToUtc now adds 3600, so a value near the
  // maximum stays as it is instead of overflowing, and utcToLocal leaves 100 alone instead of
  // going below zero. The offset set here lasts until paris is destroyed.
  setTimeZoneOffset(-3600);
  EXPECT_EQ(0x7FFFFFFFFFFFFFF0ll, localToUtc(0x7FFFFFFFFFFFFFF0ll));
  EXPECT_EQ(100, utcToLocal(100));
  EXPECT_EQ(3700, localToUtc(100));
  u64 first = tickCount();
  usleep(20000);
  u64 second = tickCount();
  // Ticks are milliseconds: a 20 ms sleep must show as at least 15, which allows for a coarse
  // clock, and the wide upper bound allows for a busy machine.
  EXPECT_GE(second - first, 15u);
  EXPECT_LT(second - first, 5000u);
  // The second may change between the two readings, so a difference of one is accepted.
  EXPECT_LE(std::llabs(currentTime() - (long long)time(nullptr)), 1);
}

}  // namespace
