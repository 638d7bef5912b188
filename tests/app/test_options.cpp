// The option layer in process: the text services on tables of cases, the options object's
// answers and setters, what the parsed options do to the engines, and the exits and the
// shutdown, each run in a child process whose output and status are read back.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "interfaces/option_text.h"
#include "app/options.h"
#include "app/program.h"
#include "interfaces/userinterface.h"
#include "common/fake_driver.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "fs/fat/fat_variants.h"
#include "platform/crash.h"
#include "platform/deviceio.h"
#include "hosts/disk_supports.h"
#include "hosts/hostfs.h"
#include "platform/osenv.h"
#include "support/disk_image.h"
#include "support/disque.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "support/support_bloc.h"
#include "support/support_registry.h"

namespace {

class OptionsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without a display no run may start a terminal emulator.
    unsetenv("DISPLAY");
    // The file systems, disk kinds and raw file support are registered once for the whole run, as
    // the tests below look for them through the shared registries.
    IO_Standard::registerType();
    FAT16_Driver::registerType();
    Disque::registerKind();
    Disquette::registerKind();
    Liste_Peripherique_Dos::registerKind();
    registerRawFileSupport();
    IO_Driver* host = DriverManager::defaultDriver();
    IO_Wrapper::init(host);
    // The hold taken by defaultDriver is given back here, once IO_Wrapper has received the driver.
    DriverManager::release(host);
  }
  // This runs once, in the parent process. Children forked by runChild leave through an exit call
  // and do not come back to it.
  void TearDown() override { IO_Wrapper::shutdown(); }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new OptionsEnvironment);

// Copies a text that was allocated for the caller and frees it. Null becomes "<null>", so a table
// can tell "no text" from an empty text.
std::string take(char* text) {
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

// The program's own options object, before or after a parse.
struct ProgramOptions {
  // Constructing the options object also makes it the global programOptions, which the getOptions
  // functions answer from, and deleting it sets that global to null. Keep only one of these alive
  // at a time in a process.
  ProgramOptions() {
    T_OptionsDefinition block;
    fillOptionsDefinition(&block);
    options = new OptionsFull(block);
  }
  ~ProgramOptions() { delete options; }
  // Parses the words (the program name comes first).
  void parse(std::vector<std::string> words) {
    words.insert(words.begin(), "quilview");
    // argv points into the strings of keep, and both are members, so the pointers stay valid after
    // the parse. The words are copied before any address is taken, as a later change of keep could
    // move them.
    keep = words;
    argv.clear();
    for (std::string& w : keep) argv.push_back(&w[0]);
    // The closing null follows the convention of main and is not counted: the count passed on is
    // the number of words, program name included.
    argv.push_back(nullptr);
    options->parseCommandLine((i32)keep.size(), argv.data());
  }
  OptionsFull* options;
  std::vector<std::string> keep;
  std::vector<char*> argv;
};

// A body that ends the process, run in a child: its output (standard output and error) and
// exit status.
struct ChildResult {
  // Stays at -1 until runChild has stored a real status.
  int status = -1;
  std::string output;
};
ChildResult runChild(const std::function<void()>& body) {
  qvtest::TempDir dir;
  std::string name = dir.file("out");
  // Text still buffered at the fork would exist in both processes and could be written twice.
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    // Input comes from /dev/null, so a "Press Return" prompt meets the end of file instead of
    // waiting for a person. Status 98 marks a failed redirection and cannot be mistaken for the 0,
    // 1 and 2 the tests expect.
    if (!freopen("/dev/null", "r", stdin) || !freopen(name.c_str(), "w", stdout)) _exit(98);
    // Standard error shares the open file of standard output, and so its write position: the two
    // append to each other and do not overwrite.
    dup2(1, 2);
    body();
    // _exit does not flush the stdio buffers, so this is done by hand. _exit also skips the exit
    // handlers and the destructor of dir, which leaves the folder to the parent.
    fflush(stdout);
    _exit(99);  // the body came back
  }
  ChildResult result;
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal is given 128 plus the signal number, as shells do: signal 11 gives
  // 139.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after waitpid, when the child has finished writing.
  std::vector<unsigned char> bytes;
  qvtest::readFile(name, &bytes);
  result.output.assign(bytes.begin(), bytes.end());
  return result;
}

// Builds the full text of a refused option: a blank line, the banner, another blank line, the
// message, the hint and the prompt. Tests compare the output with it as a whole, so anything extra
// printed is a failure.
std::string refusal(const std::string& message) {
  return "\n" + std::string(programBanner) + "\n\n" + message + "\n" + programHint +
         "\n-- Press Return to continue --";
}

// --- text services --------------------------------------------------------------------------

TEST(OptionText, ParseEnumValue) {
  // One byte for each word of the list, where 0 refuses the word. A refused word also disappears
  // from the choices in the message: "console" is missing from the list shown for user_interface=.
  const u8 kinds[] = {0, 1, 1, 1, 1};
  const char* uiList = "console|text|text_bios|text_ext|text_bios_ext";
  // Blanks before the value are skipped, but those after it count, so "yes " is refused. Case
  // matters too. A null or empty option name leaves the name out of the message, and a null value
  // is quoted as "".
  struct Case {
    const char* list;
    const char* name;
    const char* value;
    char suffix;
    const u8* allowed;
    u32 index;
    const char* message;
  } cases[] = {
      {"yes|no", "mouse=", "no", 0, nullptr, 1, nullptr},
      {"yes|no", "mouse=", "  yes", 0, nullptr, 0, nullptr},
      {"yes|no", "mouse=", "Yes", 0, nullptr, 9,
       "Value \"Yes\" is not allowed for option mouse=\n(yes|no)."},
      {"yes|no", "mouse=", "yes ", 0, nullptr, 9,
       "Value \"yes \" is not allowed for option mouse=\n(yes|no)."},
      {"yes|no", "", "maybe", 0, nullptr, 9, "Value \"maybe\" is not allowed for option\n(yes|no)."},
      {"yes|no", nullptr, nullptr, 0, nullptr, 9, "Value \"\" is not allowed for option\n(yes|no)."},
      {uiList, "user_interface=", "text_ext", 0, kinds, 3, nullptr},
      {uiList, "user_interface=", "console", 0, kinds, 9,
       "Value \"console\" is not allowed for option user_interface=\n"
       "(text|text_bios|text_ext|text_bios_ext)."},
      // A word ending with the suffix takes the value that begins with it.
      {"beep|beep=", nullptr, "beep=5", '=', nullptr, 1, nullptr},
      {"beep|beep=", nullptr, "beep5", '=', nullptr, 9,
       "Value \"beep5\" is not allowed for option\n(beep|beep=)."},
      // With a blank suffix, a tab may stand for the word's last blank.
      {"set |get ", nullptr, "get\tx", ' ', nullptr, 1, nullptr},
      // The first matching word decides: a refused one is not passed over.
      {"a|a", nullptr, "a", 0, kinds, 9, "Value \"a\" is not allowed for option\n(a)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    // A successful parse must set the message to null, so it starts at something else. The 9
    // passed below is the result for a refused value and lies beyond the index of any word in
    // these lists.
    char* message = (char*)"untouched";
    EXPECT_EQ(parseEnumValue(c.list, c.name, c.value, 9, &message, c.suffix, c.allowed), c.index);
    EXPECT_EQ(take(message), c.message ? c.message : "<null>");
  }
}

TEST(OptionText, ParseRangedNumber) {
  // Only decimal digits after optional blanks are accepted. The number 18446744073709551616 is 2
  // to the power 64: unchecked it would wrap to 0, which lies inside 0..127, so the overflow has
  // to be noticed during the conversion.
  struct Case {
    const char* text;
    u64 value;
    bool refused;
  } cases[] = {
      {"0", 0, false},     {"127", 127, false}, {" 5", 5, false},  {"\t 7", 7, false},
      {"128", 0, true},    {"-1", 0, true},     {"+5", 0, true},   {"5 ", 0, true},
      {"", 0, true},       {"0x10", 0, true},   {"5a", 0, true},
      {"18446744073709551616", 0, true},  // one above the largest 64-bit number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* message = nullptr;
    EXPECT_EQ(parseRangedNumber(0, 127, "disk=", c.text, &message), c.value);
    std::string expected = std::string("Value \"") + skipBlanks(c.text) +
                           "\" is not allowed for option disk=\n(0..127).";
    EXPECT_EQ(take(message), c.refused ? expected : "<null>");
  }
  char* message = (char*)"untouched";
  // A null text is no error: the lower bound comes back and the message is set to null. A refused
  // text gives the lower bound as well, but with a message.
  EXPECT_EQ(parseRangedNumber(3, 9, "x", nullptr, &message), 3u);
  EXPECT_EQ(message, nullptr);
  // The bounds are 64-bit numbers in every build.
  EXPECT_EQ(parseRangedNumber(1, ~(u64)0, nullptr, "18446744073709551615", nullptr), ~(u64)0);
  // 5000000000 does not fit in 32 bits, so a bound cut short anywhere would show in the message.
  parseRangedNumber(5000000000ull, ~(u64)0, nullptr, "4", &message);
  EXPECT_EQ(take(message),
            "Value \"4\" is not allowed for option\n(5000000000..18446744073709551615).");
}

TEST(OptionText, ExpandEnvironment) {
  setenv("QV_OPT_VALUE", "disk", 1);
  setenv("QV_OPT_SIGNS", "%QV_OPT_VALUE%", 1);
  // A doubled sign gives a plain "%", and a "%" without a partner stays as it is. An unknown
  // variable replaces the whole result by the error message and sets failed.
  struct Case {
    const char* text;
    const char* result;
    bool failed;
  } cases[] = {
      {"100%%", "100%", false},
      {"a%b", "a%b", false},
      {"%%QV_OPT_VALUE%%", "%QV_OPT_VALUE%", false},
      {"/dev/%QV_OPT_VALUE%1 and %QV_OPT_VALUE%", "/dev/disk1 and disk", false},
      {"%QV_OPT_SIGNS%", "%QV_OPT_VALUE%", false},  // an inserted value is not scanned again
      {"x%QV_OPT_NOT_SET%y", "Environment variable \"QV_OPT_NOT_SET\" is unknown.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The flag starts at the opposite of the expected answer, so the function has to write it in
    // both cases.
    bool failed = !c.failed;
    EXPECT_EQ(take(expandEnvironment(c.text, &failed)), c.result);
    EXPECT_EQ(failed, c.failed);
  }
}

TEST(OptionText, NextOptionLine) {
  const char* keys[] = {"disk=", "raw_file=", "lang="};
  // The zero refuses "lang=": the keyword is in the table, yet it is reported as unknown.
  const u8 allowed[] = {1, 1, 0};
  setenv("QV_OPT_IMAGE", "/tmp/a.img", 1);
  std::string text =
      "; comment\n\n  \t\n   disk=  3 \t\r\nraw_file=%QV_OPT_IMAGE%\rdisk=\n\r; end\n";
  char* cursor = &text[0];
  u32 line = 0;
  char* value = nullptr;
  char* message = nullptr;
  struct Expected {
    i64 key;
    const char* value;
    u32 line;
  } expected[] = {{0, "  3", 4}, {1, "/tmp/a.img", 5}, {0, "", 6}, {-1, "<null>", 7}};
  // cursor and line carry the position from one call to the next, so the calls must follow the
  // order of the text. At the end the key is -1 with no message.
  for (const Expected& e : expected) {
    EXPECT_EQ(nextOptionLine(&cursor, &line, &value, keys, 3, &message, allowed), e.key);
    EXPECT_EQ(take(value), e.value);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(line, e.line);
  }
  // These also give -1, and only the message tells them from the end of the text. The "=" belongs
  // to the keyword, so "disk =3" does not match. Indentation is left out of the quoted line.
  struct Refused {
    const char* text;
    const char* message;
  } refused[] = {
      {"\n  disk =3\n", "Option \"disk =3\" is unknown (at line 2 of options file)."},
      {"Disk=3", "Option \"Disk=3\" is unknown (at line 1 of options file)."},
      {"lang=fr", "Option \"lang=fr\" is unknown (at line 1 of options file)."},
      {"disk=%QV_OPT_NOT_SET%", "Environment variable \"QV_OPT_NOT_SET\" is unknown."},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    // The cursor is a pointer to writable characters, so each case gets its own copy of the
    // constant text.
    std::string t = r.text;
    cursor = &t[0];
    line = 0;
    EXPECT_EQ(nextOptionLine(&cursor, &line, &value, keys, 3, &message, allowed), -1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(take(message), r.message);
  }
}

TEST(OptionText, FindKeywordPrefixStopsAtTheFirstMatch) {
  // The order of the table matters: "x=" begins "x=y=" and stands first, so "x=y=" can never be
  // found behind it. A longer keyword has to come before a shorter one that begins it.
  const char* keys[] = {"x=", "x=y=", "z="};
  const u8 flags[] = {0, 1, 1};
  EXPECT_EQ(findKeywordPrefix(keys, 3, "x=y=1", flags), -1);  // "x=" matches first, refused
  EXPECT_EQ(findKeywordPrefix(keys, 3, "x=y=1", nullptr), 0);
  EXPECT_EQ(findKeywordPrefix(keys, 3, "z=1", flags), 2);
  EXPECT_EQ(findKeywordPrefix(keys, 3, "z", flags), -1);
}

TEST(OptionText, BlanksAreSpacesAndTabs) {
  struct Case {
    const char* in;
    const char* skipped;
    const char* trimmed;
  } cases[] = {
      {"", "", ""},
      {"word", "word", "word"},
      {" \t word \t", "word \t", " \t word"},
      {"\t\t", "", ""},
      {"a b  ", "a b  ", "a b"},
      {"x\n ", "x\n ", "x\n"},  // a line feed is no blank
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(skipBlanks(c.in), c.skipped);
    EXPECT_STREQ(skipLeadingBlanks(c.in), c.skipped);
    // trimRight cuts the text in place and so needs a writable copy, while the two skip functions
    // only return a position inside the text they are given.
    std::string copy = c.in;
    trimRight(&copy[0]);
    EXPECT_STREQ(copy.c_str(), c.trimmed);
  }
}

// --- value parsers of the options object ----------------------------------------------------

TEST(OptionValues, SizesAndTimeOffsets) {
  ProgramOptions p;
  // A number without a unit counts in megabytes: "10" is 10 * 1048576 = 10485760. With kilobytes
  // the factor is 1024, so "9999Ko" is 9999 * 1024 = 10238976. Case and a blank before the unit
  // make no difference here.
  struct Size {
    const char* text;
    u32 bytes;
  } sizes[] = {{"10", 10485760},  {"10kb", 10240},    {"10 KB", 10240},
               {"2047MB", 2146435072u}, {"9999Ko", 10238976}, {"1 Mo", 1048576}};
  for (const Size& s : sizes) EXPECT_EQ(p.options->parseSize("max_mem_size=", s.text), s.bytes) << s.text;
  // The result is in seconds, and the sign of the hours covers the minutes too: "-3h30" is -(3 *
  // 3600 + 30 * 60) = -12600.
  struct Offset {
    const char* text;
    i32 seconds;
  } offsets[] = {{"2", 7200},     {"-3h30", -12600}, {"5H45", 20700},
                 {"-0h30", 1800}, {"3h", 10800},     {"-12", -43200}};
  for (const Offset& o : offsets)
    EXPECT_EQ(p.options->parseGmtOffset("gmt=", o.text), o.seconds) << o.text;
  // With the last argument true a small letter is raised to its capital. The range shown in the
  // refusal further down is A..`, which is why "_", just before "`" in ASCII, is accepted.
  EXPECT_EQ(p.options->parseCharInRange("device=", "c", true), 'C');
  EXPECT_EQ(p.options->parseCharInRange("device=", "_", true), '_');
  // With the last argument false, a text of two characters gives 0 and the program goes on.
  EXPECT_EQ(p.options->parseCharInRange("device=", "cd", false), 0);
}

TEST(OptionValues, RefusalsEndTheProgramWithBannerAndHint) {
  // These parsers are called with no slot for the error, or have none, so a refusal ends the
  // program. The message quotes only the part that failed: "10000" from "10000kb", "GB" from "1GB"
  // and "60" from "1h60".
  struct Case {
    const char* what;
    std::function<void(OptionsFull*)> call;
    const char* message;
  } cases[] = {
      {"size 2048", [](OptionsFull* o) { o->parseSize("max_mem_size=", "2048"); },
       "Value \"2048\" is not allowed for option max_mem_size=\n(1..2047)."},
      {"size 10000kb", [](OptionsFull* o) { o->parseSize("max_mem_size=", "10000kb"); },
       "Value \"10000\" is not allowed for option max_mem_size=\n(1..9999)."},
      {"size unit", [](OptionsFull* o) { o->parseSize("max_mem_size=", "1GB"); },
       "Value \"GB\" is not allowed for option max_mem_size=\n(kb|ko|kB|Kb|Ko|KB|Mb|Mo|MB)."},
      {"offset 13", [](OptionsFull* o) { o->parseGmtOffset("gmt=", "13"); },
       "Value \"13\" is not allowed for option gmt=\n(-12..12)."},
      {"offset 1h60", [](OptionsFull* o) { o->parseGmtOffset("gmt=", "1h60"); },
       "Value \"60\" is not allowed for option gmt=\n(0..59)."},
      {"letter", [](OptionsFull* o) { o->parseCharInRange("device=", "1", true); },
       "Value \"1\" is not allowed for option device=\n(A..`)."},
      {"keyword without slot",
       [](OptionsFull* o) { o->parseKeyword("yes|no", "utf8=", "oui", 2, nullptr, 0, nullptr); },
       "Value \"oui\" is not allowed for option utf8=\n(yes|no)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The options object is made inside the child, so the parent's programOptions is not touched.
    // A parser that accepted the value would let the body return, and the status would be 99
    // instead of 1.
    ChildResult r = runChild([&] {
      ProgramOptions p;
      c.call(p.options);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, refusal(c.message));
  }
}

TEST(OptionValues, FirstErrorSlotKeepsTheFirstMessage) {
  ProgramOptions p;
  char* first = nullptr;
  u8 flag = 0;
  // The first call only sets the flag. The second one further down finds it set, which is an
  // error, but the slot already holds the message about main_part= and keeps it.
  p.options->noteGivenOnce(&flag, "-nm|-cm|-pm", &first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(flag, 1);
  // With a slot given, a refused number does not end the program: the lower bound 1 is returned
  // and the message is stored.
  EXPECT_EQ(p.options->parseNumber(1, 4, "main_part=", "9", &first), 1u);
  p.options->noteGivenOnce(&flag, "-nm|-cm|-pm", &first);
  EXPECT_EQ(take(first), "Value \"9\" is not allowed for option main_part=\n(1..4).");
}

// --- the options object ----------------------------------------------------------------------

TEST(OptionsObject, WithoutAnyOptionNothingIsGiven) {
  ProgramOptions p;
  EXPECT_EQ(programOptions, p.options);
  // The options object has several base classes, whose parts may lie at different addresses. The
  // cast gives the address of the right part before the pointers are compared.
  EXPECT_EQ(getOptionsSupportBloc(), static_cast<OptionsSupportBloc*>(p.options));
  EXPECT_EQ(getOptionsIowrap(), static_cast<OptionsIowrap*>(p.options));
  EXPECT_EQ(getOptionsCfgFile(), static_cast<OptionsCfgFile*>(p.options));
  // The same answers are expected twice, since code may ask for options before the command line
  // has been parsed.
  for (bool parsed : {false, true}) {
    SCOPED_TRACE(parsed ? "after an empty command line" : "before the parse");
    if (parsed) p.parse({});
    OptionsSupportBloc* s = getOptionsSupportBloc();
    // The outputs start at values that mean something else, so the checks for 0 and null show that
    // a getter writes them even when it answers false.
    u8 b = 7;
    u32 n = 7, m = 7, k = 7;
    char* text = (char*)"untouched";
    EXPECT_FALSE(s->getDiskNumber(&b));
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(s->getFloppyNumber(&b));
    EXPECT_FALSE(s->getDeviceLetter(&b, &text));
    EXPECT_EQ(text, nullptr);
    text = (char*)"untouched";
    EXPECT_FALSE(s->getRawFile(&text, &b));
    EXPECT_EQ(text, nullptr);
    // Callers that only want to know whether the option was given may pass null for the outputs.
    EXPECT_FALSE(s->getRawFile(nullptr, nullptr));
    EXPECT_FALSE(s->getMainPartNumber(&n));
    EXPECT_FALSE(s->getExtPartNumber(&b));
    EXPECT_FALSE(s->isStandardAccessDisk(0));
    EXPECT_FALSE(s->isDiskSizeTested(0));
    EXPECT_FALSE(s->getVerifyDiskWrite());
    // This one is true by default, as are the check of free space and the check of drives further
    // down.
    EXPECT_TRUE(s->isVolumeMappingWanted());
    EXPECT_FALSE(s->isForced());
    EXPECT_FALSE(s->getHeadsSectors(&k, &n, &m));
    EXPECT_FALSE(s->getFixFirstSector(&k, &n));
    EXPECT_FALSE(s->getFixDiskNumber(&k, &b));
    EXPECT_TRUE(getOptionsIowrap()->getVerifyFreeSize());
    text = (char*)"untouched";
    EXPECT_FALSE(getOptionsCfgFile()->getCfgFile(&text));
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_EQ(p.options->getUserInterfaceKind(), (u32)UI_KIND_TEXT_EXTENDED);
  EXPECT_EQ(p.options->getMouseMode(), (u32)MOUSE_INTERRUPTION);
  EXPECT_TRUE(p.options->getCheckDrive());
  // The interfaces of the sibling answer "not given".
  char* text = (char*)"untouched";
  EXPECT_FALSE(static_cast<OptionsLogFile*>(p.options)->getLogFile(&text));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(static_cast<OptionsExplore*>(p.options)->getExploreScript(&text));
  EXPECT_FALSE(static_cast<OptionsFluxOctet*>(p.options)->hasNextFile());
  EXPECT_FALSE(static_cast<OptionsRegistre*>(p.options)->getWindowsDirectory(&text));
  // Deleted here to look at the global afterwards. The member is then set to null, so the
  // destructor of p deletes nothing a second time.
  delete p.options;
  p.options = nullptr;
  EXPECT_EQ(programOptions, nullptr);
}

TEST(OptionsObject, CommandLineAndFileValuesReachTheGetters) {
  qvtest::TempDir dir;
  std::string file = dir.file("options.txt");
  std::string content =
      "; every support key of this program\n"
      "disk=3\nmain_part=2\nstdaccess=5\nstdaccess=7\ntest_disk_size=4\ntest_disk_size=6\n"
      "heads_sectors=255/63\nmount=2:c\nmount=3:0/1,5\nmount=4: 1/7\nmount=3:0/1,5\n"
      "check_drive=no\nverify_free_size=no\nmouse=poll\nuser_interface=text_bios\n";
  ASSERT_TRUE(qvtest::writeFile(file, content.data(), content.size()));
  ProgramOptions p;
  // Values from the options file and from the command line end up in the same object: disk=3 comes
  // from the file, and the name first.cfg from the words.
  p.parse({"-f", file, "-cfg", "first.cfg", "-vd", "-vf"});
  OptionsSupportBloc* s = getOptionsSupportBloc();
  u8 b = 0;
  u32 n = 0, k = 9, m = 0;
  EXPECT_TRUE(s->getDiskNumber(&b));
  EXPECT_EQ(b, 3);
  EXPECT_TRUE(s->getMainPartNumber(&n));
  EXPECT_EQ(n, 2u);
  // A main partition alone means the partition itself.
  b = 9;
  EXPECT_TRUE(s->getExtPartNumber(&b));
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(s->getFloppyNumber(&b));
  EXPECT_TRUE(s->isStandardAccessDisk(5));
  EXPECT_TRUE(s->isStandardAccessDisk(7));
  EXPECT_FALSE(s->isStandardAccessDisk(6));
  EXPECT_TRUE(s->isDiskSizeTested(4));
  EXPECT_TRUE(s->isDiskSizeTested(6));
  EXPECT_FALSE(s->isDiskSizeTested(5));
  // 0x104 is 260, whose low byte is 4, so a number cut to eight bits would wrongly match disk 4.
  EXPECT_FALSE(s->isDiskSizeTested(0x104));  // not disk 4 seen through a byte
  EXPECT_TRUE(s->getHeadsSectors(&k, &n, &m));
  // k started at 9, so the getter wrote this 0 itself: heads_sectors= gives only the 255 heads and
  // the 63 sectors.
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(n, 255u);
  EXPECT_EQ(m, 63u);
  EXPECT_TRUE(s->getVerifyDiskWrite());
  EXPECT_TRUE(p.options->getVerifyFileWrite());
  EXPECT_FALSE(p.options->getCheckDrive());
  EXPECT_FALSE(getOptionsIowrap()->getVerifyFreeSize());
  EXPECT_EQ(p.options->getMouseMode(), (u32)MOUSE_POLLING);
  EXPECT_EQ(p.options->getUserInterfaceKind(), (u32)UI_KIND_TEXT_BIOS);
  char* name = nullptr;
  EXPECT_TRUE(getOptionsCfgFile()->getCfgFile(&name));
  EXPECT_EQ(take(name), "first.cfg");
  EXPECT_TRUE(getOptionsCfgFile()->getCfgFile(nullptr));
  // Mount descriptions are stored as given, repeats included.
  const BasicArray<OptionsIowrap::T_DescriptionMount>& mounts = p.options->getMountList();
  ASSERT_EQ(mounts.getCount(), 4u);
  // "2:c" is kind 1, a letter, stored as the capital 'C'. "3:0/1,5" is kind 0: disk 0, main
  // partition 1, logical 5. In "4: 1/7" the blank is skipped and the absent logical number becomes
  // 0.
  struct M {
    u32 number, kind, diskOrLetter, main, logical;
  } expected[] = {{2, 1, 'C', 0, 0}, {3, 0, 0, 1, 5}, {4, 0, 1, 7, 0}, {3, 0, 0, 1, 5}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(mounts[i].mountNumber, expected[i].number) << i;
    EXPECT_EQ(mounts[i].kind, expected[i].kind) << i;
    EXPECT_EQ(mounts[i].diskOrLetter, expected[i].diskOrLetter) << i;
    EXPECT_EQ(mounts[i].mainNumber, expected[i].main) << i;
    EXPECT_EQ(mounts[i].logicalNumber, expected[i].logical) << i;
  }
}

TEST(OptionsObject, DeviceNamesABlockDeviceByItsCanonicalPath) {
  struct stat st;
  // The test needs a real block device, so it is skipped where /dev/loop0 is absent or something
  // else.
  if (stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no /dev/loop0";
  qvtest::TempDir dir;
  // The option names the link, while the getter must return the path the link leads to.
  ASSERT_EQ(symlink("/dev/loop0", dir.file("disk").c_str()), 0);
  std::string file = dir.file("options.txt");
  std::string content = "device=" + dir.file("disk") + "\n";
  ASSERT_TRUE(qvtest::writeFile(file, content.data(), content.size()));
  ProgramOptions p;
  p.parse({"-f", file});
  u8 letter = 9;
  char* path = nullptr;
  EXPECT_TRUE(getOptionsSupportBloc()->getDeviceLetter(&letter, &path));
  EXPECT_EQ(take(path), "/dev/loop0");
  // The letter was 9 and comes back as 0, because the device was given by a path.
  EXPECT_EQ(letter, 0);
  EXPECT_TRUE(getOptionsSupportBloc()->getDeviceLetter(nullptr, nullptr));
}

TEST(OptionsObject, DiskSizeTestedForEveryDiskAfterTds) {
  ProgramOptions p;
  p.parse({"-tds"});
  // The option -tds carries no disk number and applies to each disk asked about, unlike
  // test_disk_size=, which names one disk at a time.
  for (u16 disk : {0, 1, 127}) EXPECT_TRUE(getOptionsSupportBloc()->isDiskSizeTested(disk));
}

TEST(OptionsObject, SupportSettersChangeNothing) {
  ProgramOptions p;
  p.parse({});
  OptionsSupportBloc* s = getOptionsSupportBloc();
  // The setters of this object store nothing: those with a result answer false, the getters still
  // say "not given", and modified stays 0.
  EXPECT_FALSE(s->setDiskNumber(2));
  s->setFloppyNumber(1);
  s->setDeviceLetter('C');
  EXPECT_FALSE(s->setRawFile("/tmp/x.img", 1));
  s->setMainPartNumber(1);
  s->setExtPartNumber(5);
  u8 b;
  u32 n;
  EXPECT_FALSE(s->getDiskNumber(&b));
  EXPECT_FALSE(s->getFloppyNumber(&b));
  EXPECT_FALSE(s->getDeviceLetter(&b, nullptr));
  EXPECT_FALSE(s->getRawFile(nullptr, nullptr));
  EXPECT_FALSE(s->getMainPartNumber(&n));
  EXPECT_FALSE(s->getExtPartNumber(&b));
  EXPECT_EQ(p.options->modified, 0);
}

TEST(OptionsObject, MountDescriptions) {
  typedef OptionsIowrap::T_DescriptionMount M;
  ProgramOptions p;
  OptionsIowrap* io = getOptionsIowrap();
  // The first number is the mount number and the rest describes what is mounted. sameAsA repeats a
  // in every field, while otherNumber differs only in the first, which is enough to be kept as a
  // separate entry.
  M a = {1, 0, 2, 3, 0}, sameAsA = {1, 0, 2, 3, 0}, otherNumber = {7, 0, 2, 3, 0};
  M letter = {2, 1, 'D', 0, 0};
  io->addMount(a);
  io->addMount(sameAsA);  // equal: kept once
  io->addMount(otherNumber);
  io->addMount(letter);
  EXPECT_EQ(p.options->getMountList().getCount(), 3u);
  // The search ignores the mount number and hands back the stored one.
  M wanted = {99, 1, 'D', 5, 5};
  // For a letter the partition numbers are not compared either: the wanted entry has 5 and 5
  // there, the stored one 0 and 0, and they still match.
  EXPECT_TRUE(io->findMount(&wanted));
  EXPECT_EQ(wanted.mountNumber, 2u);
  M absent = {1, 0, 2, 4, 0};
  EXPECT_FALSE(io->findMount(&absent));
  // A search that fails overwrites the mount number with 0xFFFFFFFF, so the caller's structure is
  // changed in both outcomes.
  EXPECT_EQ(absent.mountNumber, 0xFFFFFFFFu);
  io->removeMount(absent);  // not in the list: nothing changes
  EXPECT_EQ(p.options->getMountList().getCount(), 3u);
  // Removal compares the mount number as well, unlike the search.
  io->removeMount(otherNumber);  // differs from a only by its number: a stays
  ASSERT_EQ(p.options->getMountList().getCount(), 2u);
  EXPECT_EQ(p.options->getMountList()[0].mountNumber, 1u);
  io->removeMountsOfDrive(2);
  EXPECT_EQ(p.options->getMountList().getCount(), 1u);
}

TEST(OptionsObject, SetCfgFile) {
  ProgramOptions p;
  OptionsCfgFile* cfg = getOptionsCfgFile();
  cfg->setCfgFile("/etc/quillmap/first.cfg");
  // This is the pointer the object holds, not a copy. It must not be freed here, and it is no
  // longer valid once another name has been set.
  const char* held = p.options->heldCfgFile();
  // Its own name changes nothing, not even the pointer.
  cfg->setCfgFile(held);
  EXPECT_EQ(p.options->heldCfgFile(), held);
  // A pointer into the held name: the copy is made before the old name is freed.
  cfg->setCfgFile(held + 14);
  EXPECT_STREQ(p.options->heldCfgFile(), "first.cfg");
  char* name = nullptr;
  EXPECT_TRUE(cfg->getCfgFile(&name));
  EXPECT_EQ(take(name), "first.cfg");
  // Null removes the name, and the getter then answers as if the option had never been given.
  cfg->setCfgFile(nullptr);
  name = (char*)"untouched";
  EXPECT_FALSE(cfg->getCfgFile(&name));
  EXPECT_EQ(name, nullptr);
}

// --- what the options do to the engines -----------------------------------------------------

TEST(OptionsEngines, RawFileAndGeometryReachTheSupportTree) {
  QV_SKIP_UNLESS_TOOL("sfdisk");
  qvtest::TempDir dir;
  std::string image = dir.file("disk.img");
  ASSERT_TRUE(qvtest::makeZeroFile(image, 8ull << 20));
  ASSERT_EQ(qvtest::run("printf 'start=2048, size=4096, type=83\n' | sfdisk -q " +
                        qvtest::quote(image)).status, 0);
  std::string file = dir.file("options.txt");
  std::string content = "raw_file=%QV_OPT_DIR%/disk.img\nheads_sectors=16/32\n"
                        "gmt=-3h30\nmax_mem_size=64MB\n";
  ASSERT_TRUE(qvtest::writeFile(file, content.data(), content.size()));
  setenv("QV_OPT_DIR", dir.path().c_str(), 1);
  // Parsing gmt= and max_mem_size= changes settings of the whole process. They are saved here and
  // put back at the end, so that later tests do not run with them.
  i32 zone = getTimeZoneOffset();
  u64 limit = getMemoryLimit();
  {
    ProgramOptions p;
    p.parse({"-f", file});
    // -3h30 is -(3 * 3600 + 30 * 60) = -12600 seconds, and 64MB is 64 shifted left by 20 bits.
    EXPECT_EQ(getTimeZoneOffset(), -12600);
    EXPECT_EQ(getMemoryLimit(), 64ull << 20);
    Support_Bloc* root = getRootSupport();
    u8 selected = 0;
    BasicArray<Support_Bloc*> children = root->getChildren(&selected);
    // The raw file given in the options is the only child and is already marked as selected; the
    // variable started at 0.
    EXPECT_EQ(selected, 1);
    ASSERT_EQ(children.getCount(), 1u);
    Support_Bloc* support = children[0];
    EXPECT_EQ(support->getKind(), (u32)SUPPORT_KIND_DISK_RAW_FILE);
    // The file named through the environment variable.
    EXPECT_EQ(take(support->getText(5)), "Raw file " + image);
    EXPECT_EQ(support->getHeads(), 16u);
    EXPECT_EQ(support->getSectorsPerTrack(), 32u);
    // 8 MiB in sectors of 512 bytes is 16384. The count comes from the file size, not from the
    // heads and sectors of the options.
    EXPECT_EQ(support->getSectorCount(), (8ull << 20) / 512);
    // getChildren hands out supports that the caller has to release. They go before the root they
    // were obtained from.
    for (size_t i = 0; i < children.getCount(); i++) children[i]->release(SUPPORT_ACCESS_NONE);
    root->release(SUPPORT_ACCESS_NONE);
  }
  setTimeZoneOffset(zone);
  setMemoryLimit((i64)limit);
}

// --- shutdown and the exits --------------------------------------------------------------------

// A mounted driver whose flush fails: a file left in its open table after being closed
// cannot be flushed.
qvtest::FakeDriver* mountFailingDriver() {
  qvtest::FakeDriver* driver = qvtest::FakeDriver::create();
  driver->addFile(driver->rootId(), "a.txt", "hello");
  // The file is closed through its own close and not through closeFile of the driver, so it
  // remains in the driver's table of open files, and the later flush stumbles on it.
  IO_File* file = driver->openRegularFile("/a.txt", OPEN_MODE_READ, nullptr, nullptr);
  if (file) file->close();
  IO_Wrapper::mount(driver, false);
  // The returned pointer is valid only as long as the mount keeps the driver alive.
  DriverManager::release(driver);  // the mount holds it now
  return driver;
}

// What the scripted user interface was shown, printed by an exit handler (the process ends
// inside the code under test).
qvtest::ScriptedUi* shownUi = nullptr;
// All messages are printed before all errors, whatever the order in which they were shown. The
// expected outputs follow this grouping and prove nothing about the order between the two kinds.
// The interface is never deleted, so it still exists when the handler runs.
void printShown() {
  if (shownUi == nullptr) return;
  for (const std::string& m : shownUi->messages) printf("[message]%s\n", m.c_str());
  for (const std::string& e : shownUi->errors) printf("[error]%s\n", e.c_str());
}

const char* flushingText =
    "Flushing data to disk, please wait.\n"
    "This can take a long time, moreover if you saved partition on itself\n"
    "or created a raw file.";

TEST(Shutdown, FlushAndExitPaths) {
  const std::string failure =
      "An error occurred when updating filesystem:\ninvalid opened file mode.";
  const std::string flushing = std::string("[message]") + flushingText + "\n";
  // A failed flush turns the status of shutdownProgram into 1, while exitProgram keeps the 2 it
  // was given. With nothing mounted no flushing text appears. Without a user interface the failure
  // is printed as plain text.
  struct Case {
    const char* what;
    bool withUi, mounted;
    std::function<void()> end;
    int status;
    std::string output;
  } cases[] = {
      {"shutdown, failed flush", true, true, [] { shutdownProgram(nullptr); }, 1,
       flushing + "[error]" + failure + "\n"},
      {"shutdown without user interface", false, true, [] { shutdownProgram(nullptr); }, 1,
       failure + "\n"},
      {"shutdown, nothing mounted", true, false, [] { shutdownProgram(nullptr); }, 0, ""},
      {"exitProgram", true, true, [] { exitProgram(2); }, 2,
       flushing + "[error]" + failure + "\n"},
      // The text once, in the error window, then the flush with its own error.
      {"fatalExit with flags 0", true, true, [] { fatalExit("The support vanished.", 0); }, 1,
       flushing + "[error]The support vanished.\n[error]" + failure + "\n"},
      {"fatalExit without user interface", false, false,
       [] { fatalExit("The support vanished.", 0); }, 1,
       "The support vanished.\n-- Press Return to continue --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult r = runChild([&] {
      if (c.withUi) {
        // Done in the child only, so shownUi stays null in the parent and one case cannot leave
        // its messages to the next.
        shownUi = new qvtest::ScriptedUi;
        registerExitHandler(printShown);
      }
      // Left undeleted, as the process ends inside the call below and the exit code may still ask
      // for options.
      new ProgramOptions;
      if (c.mounted) mountFailingDriver();
      c.end();
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(FatalExit, CallTreeFlagPrintsAndFlushesNothing) {
  ChildResult r = runChild([] {
    initCallTree();
    // The hook is installed by hand, so that the fatal exit has a function with which to print the
    // tree.
    callTreePrintHook = afficherArbreAppel;
    shownUi = new qvtest::ScriptedUi;
    registerExitHandler(printShown);
    // The driver's flush would fail with an error, so the missing "[error]" and "[message]" below
    // show that no flush was tried.
    mountFailingDriver();
    fatalExit("Inconsistent state.", FATAL_CALL_TREE);
  });
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the very start, so the text and the prompt must come
  // before the call tree.
  EXPECT_EQ(r.output.rfind("Inconsistent state.\n-- Press Return to continue --", 0), 0u)
      << r.output;
  EXPECT_NE(r.output.find("Call tree:"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[message]"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;
}

}  // namespace
