// Linux environment: version checks, whole-file reads of configuration files, the locale
// of the terminal, the relaunch inside a terminal emulator, time zone, clock and DOS
// date and time words.
#include "platform/osenv.h"

#include <errno.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/configured_devices.h"
#include "platform/deviceio.h"
#include "platform/linux/large_files_linux.h"

namespace {
// Seconds to add to UTC to get local time, in the sense of tm_gmtoff: 3600 is one hour east of
// Greenwich. Until initTimeZoneOffset or setTimeZoneOffset runs it is 0, and localToUtc and
// utcToLocal return their argument unchanged.
i32 timeZoneOffset = 0;
u64 lastTick = 0;
u32 localeOptionFlag = 0;
// True until setTerminalLocale runs once; it keeps the exit handler from choosing a locale over
// one already set.
bool localePending = true;

const char* const kernelTooOld = "You need a version of kernel >= 2.5.4.";
const char* const libcTooOld = "You need a version of glibc >= 2.2.0.";

// The first of the locale variables that is set, or null.
const char* userLocaleVariable() {
  // LC_ALL outranks LC_CTYPE, which outranks LANG, as in the C library, so the order of the names
  // matters.
  static const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names)
    if (const char* value = getenv(name)) return value;
  return 0;
}

char* concat3(const char* a, const char* b, const char* c) {
  // The first call only measures; the extra byte allocated next is for the closing NUL. The caller
  // frees the result.
  i32 n = formatText(0, 0, "%s%s%s", a, b, c);
  char* text = (char*)allocateMemory((u64)n + 1);
  formatText(text, (u64)n + 1, "%s%s%s", a, b, c);
  return text;
}

void logRelaunchFailure(const char* message, int error) {
  const char* text = error ? strerror(error) : "unknown error code";
  openlog(0, LOG_CONS | LOG_PERROR, LOG_USER);
  syslog(LOG_USER | LOG_ERR, "%s\n%s", message, text);
  closelog();
}
}  // namespace

// --- versions ---------------------------------------------------------------------------

void parseVersion(const char* text, u32* major, u32* minor, u32* patch) {
  unsigned a = 0, b = 0, c = 0;
  *major = *minor = *patch = 0;
  if (!text) return;
  // Scanning stops at the first character that doesn't fit, so "5.15.0-91-generic" gives 5, 15, 0.
  // "2.31" fills only two numbers and falls through to the shorter pattern, leaving the patch at
  // 0.
  if (sscanf(text, "%u.%u.%u", &a, &b, &c) == 3) {
    *major = a, *minor = b, *patch = c;
    return;
  }
  a = b = 0;
  if (sscanf(text, "%u.%u", &a, &b) == 2) {
    *major = a, *minor = b;
    return;
  }
  a = 0;
  if (sscanf(text, "%u", &a) == 1) *major = a;
}

const char* checkKernelRelease(const char* release) {
  if (!release) return kernelTooOld;
  u32 major, minor, patch;
  parseVersion(release, &major, &minor, &patch);
  // 2.5.4 passes and 2.5.3 fails; from 2.6 on the patch no longer counts. Text without a leading
  // number parses as 0.0.0 and is refused.
  bool ok = major >= 3 || (major == 2 && (minor >= 6 || (minor == 5 && patch >= 4)));
  return ok ? 0 : kernelTooOld;
}

const char* checkLibcVersion(const char* version) {
  if (!version || !*version) return libcTooOld;
  u32 major, minor, patch;
  parseVersion(version, &major, &minor, &patch);
  bool ok = major >= 3 || (major == 2 && minor >= 2);
  return ok ? 0 : libcTooOld;
}

void initOsEnvironment() {
  emptyConfiguredBlockDevices();
  struct utsname names;
  // A failing uname counts as a kernel that is too old, and the C library is checked only once the
  // kernel has passed.
  const char* problem = uname(&names) == 0 ? checkKernelRelease(names.release) : kernelTooOld;
  if (!problem) problem = checkLibcVersion(gnu_get_libc_version());
  if (problem) fatalError(problem, 0, 1);
  registerExitHandler(restoreTerminalLocale);
}

bool isWindowsNT() { return false; }

// --- whole files ------------------------------------------------------------------------

char* readWholeFile(const char* path, u32* size) {
  if (!path) return 0;
  struct stat st;
  // Follow links so that a linked configuration file is read whole; only regular files,
  // since opening a FIFO or a device named in a configuration file could wait forever.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      (u64)st.st_size >= 0x7FFFFFBEull)
    return 0;
  u32 length = (u32)st.st_size;
  if (size) *size = length;
  // The path may have become a FIFO since the stat; O_NONBLOCK keeps the open from waiting for a
  // writer even then. O_CLOEXEC keeps the descriptor out of executed programs.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  char* buffer = (char*)allocateMemory((u64)length + 1);
  buffer[length] = 0;
  u32 done = 0;
  // A file that shrank after the stat delivers fewer bytes than length and is treated as a
  // failure, so no caller gets a partly filled buffer.
  bool ok = readFileFully(fd, length, (u8*)buffer, &done) && done == length;
  close(fd);
  if (!ok) {
    free(buffer);
    return 0;
  }
  return buffer;
}

// --- locale -----------------------------------------------------------------------------

void detectUserLocale(bool* french, bool* utf8) {
  *french = false;
  *utf8 = false;
  // The comparisons below ignore case: "fr_CA.utf-8" sets both flags, and a bare "UTF-8" sets only
  // the second.
  const char* value = userLocaleVariable();
  if (!value) return;
  *french = strncasecmp(value, "fr", 2) == 0;
  const char* dot = strchr(value, '.');
  *utf8 = (dot && strncasecmp(dot, ".UTF-8", 6) == 0) || strncasecmp(value, "UTF-8", 5) == 0;
}

void setLocaleOptionGiven(u32 flag) { localeOptionFlag = flag; }

static bool isPlainCLocale(const char* value) {
  static const char* const plainNames[] = {"C", "POSIX"};
  for (const char* name : plainNames) {
    size_t n = strlen(name);
    // The name must end there or be followed by a character set or modifier: "C.UTF-8" is plain,
    // "Czech" is not.
    if (strncmp(value, name, n) == 0 && (value[n] == 0 || value[n] == '.' || value[n] == '@'))
      return true;
  }
  return false;
}

// Splits the user's locale into base and modifier, then tries the base with each character set
// suffix in turn. With "de_DE.UTF-8@euro" and utf8 false, the candidates are
// "de_DE.ISO-8859-1@euro", "de_DE.ISO-8859-15@euro" and "de_DE@euro".
char* chooseTerminalLocale(bool french, bool utf8) {
  static const char* const utf8Suffixes[] = {".UTF-8", "", 0};
  static const char* const latinSuffixes[] = {".ISO-8859-1", ".ISO-8859-15", "", 0};
  static const char* const noSuffix[] = {"", 0};
  const char* const* suffixes = utf8 ? utf8Suffixes : latinSuffixes;
  const char* value = userLocaleVariable();
  char* base;
  char* modifier;
  if (!value || isPlainCLocale(value)) {
    if (french) {
      base = checkedStrdup("fr_FR");
    } else {
      base = checkedStrdup(utf8 ? "UTF-8" : "C");
      // "UTF-8" and "C" are complete names, so no character set may be appended to them.
      suffixes = noSuffix;
    }
    modifier = checkedStrdup("");
  } else {
    base = checkedStrdup(value);
    char* at = strchr(base, '@');
    modifier = checkedStrdup(at ? at : "");
    // Cut only after the modifier has been copied, because at points into base.
    if (at) *at = 0;
    if (char* dot = strchr(modifier, '.')) *dot = 0;
    if (char* dot = strchr(base, '.')) *dot = 0;
  }
  // Trying a name sets the process locale: put the current one back afterwards.
  char* saved = checkedStrdup(setlocale(LC_ALL, 0));
  char* chosen = 0;
  for (size_t i = 0; suffixes[i] && !chosen; i++) {
    char* name = concat3(base, suffixes[i], modifier);
    if (setlocale(LC_ALL, name))
      chosen = name;
    else
      free(name);
  }
  // With no candidate accepted the preferred name is still returned, so the result is never null
  // for setenv.
  if (!chosen) chosen = concat3(base, suffixes[0], modifier);
  // saved had to be a copy: later setlocale calls may overwrite the string that the query
  // returned.
  if (saved) setlocale(LC_ALL, saved);
  free(saved);
  free(base);
  free(modifier);
  return chosen;
}

void setTerminalLocale(u32 enable, bool french, bool utf8) {
  localePending = false;
  if (!enable) {
    // Without the option the process adopts the locale of its environment and exports nothing.
    setlocale(LC_ALL, "");
    return;
  }
  char* name = chooseTerminalLocale(french, utf8);
  // All three variables are overwritten, so a child process finds the same name whichever one it
  // consults.
  setenv("LC_CTYPE", name, 1);
  setenv("LC_ALL", name, 1);
  setenv("LANG", name, 1);
  setlocale(LC_ALL, name);
  free(name);
}

void restoreTerminalLocale() {
  // The device list is emptied on every call, even when the locale has already been settled.
  emptyConfiguredBlockDevices();
  if (!localePending) return;
  bool french, utf8;
  detectUserLocale(&french, &utf8);
  setTerminalLocale(localeOptionFlag, french, utf8);
}

// --- relaunch in a terminal emulator ------------------------------------------------------

char** buildTerminalArguments(const char* terminal, i32 argc, char** argv, i32 optionIndex,
                              i32 extraCount, char** extraWords) {
  if (argc < 0) argc = 0;
  if (extraCount < 0 || !extraWords) extraCount = 0;
  // Room for the terminal, "-e", both word lists and the final null. This is an upper bound, since
  // replaced words leave slots unused: argc 3, optionIndex 1 and two extra words reserve 8 slots
  // and fill 6.
  size_t slots = 2 + (size_t)argc + (size_t)extraCount + 1;
  char** vector = (char**)allocateMemory(slots * sizeof(char*));
  size_t n = 0;
  vector[n++] = (char*)terminal;
  vector[n++] = (char*)"-e";
  i32 used = 0;
  for (i32 i = 0; i < argc; i++) {
    // Extra words replace command-line words one for one from optionIndex on. A negative index
    // replaces nothing, so they all end up at the end.
    if (optionIndex >= 0 && i >= optionIndex && i - optionIndex < extraCount)
      vector[n++] = extraWords[used++];
    else
      vector[n++] = argv[i];
  }
  // The extra words that no word of the command line made room for go at the end.
  while (used < extraCount) vector[n++] = extraWords[used++];
  vector[n] = 0;
  return vector;
}

void initTerminal(const char* terminal, i32 argc, char** argv, i32 optionIndex, i32 extraCount,
                  char** extraWords) {
  if (!terminal) {
    if (isatty(0) || !getenv("DISPLAY")) return;
    terminal = "xterm";
  }
  if (strcmp(terminal, "no") == 0) return;
  bool french, utf8;
  detectUserLocale(&french, &utf8);
  // Must precede the fork, so that the emulator inherits the exported locale variables.
  setTerminalLocale(localeOptionFlag, french, utf8);
  char** vector = buildTerminalArguments(terminal, argc, argv, optionIndex, extraCount,
                                         extraWords);
  // Pending output goes out first, ahead of anything the child writes to the same streams.
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child > 0) fatalError(0, 0, 0);
  if (child == 0) {
    // Returns only on failure, so the lines after it are the error path of the child.
    execvp(terminal, vector);
    logRelaunchFailure("Unable to launch terminal:", errno);
    // The parent's exit handlers belong to the parent: the child leaves without them.
    _exit(1);
  }
  // Saved at once, because the calls that follow may change errno.
  int error = errno;
  free(vector);
  logRelaunchFailure("Unable to create process to launch terminal:", error);
  fatalError(0, 0, 1);
}

// --- time -------------------------------------------------------------------------------

void initTimeZoneOffset() {
  timeZoneOffset = 0;
  time_t now = time(0);
  struct tm local;
  // The offset in force now, daylight saving included, serves all later conversions whatever their
  // date. If the time can't be had, it stays 0.
  if (now != (time_t)-1 && localtime_r(&now, &local)) timeZoneOffset = (i32)local.tm_gmtoff;
}

i32 getTimeZoneOffset() { return timeZoneOffset; }
void setTimeZoneOffset(i32 seconds) { timeZoneOffset = seconds; }

u64 tickCount() {
  struct timeval now;
  gettimeofday(&now, 0);
  // Whole milliseconds of the wall clock, rounded down: 5 s and 250999 us give 5250. Setting the
  // system clock can make a later result smaller.
  lastTick = ((u64)now.tv_sec * 1000000 + (u64)now.tv_usec) / 1000;
  return lastTick;
}

T_TimeValue currentTime() { return (T_TimeValue)time(0); }

static const T_TimeValue TIME_MAX = 0x7FFFFFFFFFFFFFFFll;

T_TimeValue localToUtc(T_TimeValue t) {
  i64 offset = timeZoneOffset;
  // A time that would fall below 0 is returned unchanged: with offset 3600, 7200 becomes 3600 but
  // 1000 stays 1000.
  if (offset > 0 && t < offset) return t;
  // Subtracting a negative offset adds, so times too close to TIME_MAX are left alone rather than
  // overflowing.
  if (offset < 0 && t > TIME_MAX + offset) return t;
  return t - offset;
}

T_TimeValue utcToLocal(T_TimeValue t) {
  i64 offset = timeZoneOffset;
  // The same two limits as in localToUtc, with the signs exchanged.
  if (offset > 0 && t > TIME_MAX - offset) return t;
  if (offset < 0 && t < -offset) return t;
  return t + offset;
}

// Unpacks the bit fields as local time and returns UTC. Time 0x6DAF and date 0x586F are 13:45:30
// on 15 March 2024, from which the zone offset is then subtracted.
T_TimeValue dosDateTimeToUnixTime(u16 time, u16 date) {
  struct tm fields;
  memset(&fields, 0, sizeof fields);
  fields.tm_sec = (time & 0x1F) * 2;
  fields.tm_min = (time >> 5) & 0x3F;
  fields.tm_hour = (time >> 11) & 0x1F;
  fields.tm_mday = date & 0x1F;
  // Day 0 would make timegm step back into the previous month; month 0 is likewise read as January
  // below.
  if (fields.tm_mday == 0) fields.tm_mday = 1;
  int month = (date >> 5) & 0xF;
  fields.tm_mon = month == 0 ? 0 : month - 1;
  fields.tm_year = 1980 + ((date >> 9) & 0x7F) - 1900;
  // timegm reads the fields as if they were UTC, so the zone offset is removed afterwards.
  return localToUtc((T_TimeValue)timegm(&fields));
}

// Applies no zone offset, while dosDateTimeToUnixTime returns UTC: pass such a time through
// utcToLocal first. Seconds are halved, so an odd second is rounded down.
bool unixTimeToDosDateTime(T_TimeValue t, u16* time, u16* date) {
  static const u16 LAST_TIME = 23 << 11 | 59 << 5 | 29;
  static const u16 LAST_DATE = 127 << 9 | 12 << 5 | 31;
  time_t seconds = (time_t)t;
  struct tm fields;
  bool converted = gmtime_r(&seconds, &fields) != 0;
  // gmtime_r fails when the year doesn't fit its field; the substitutes 0 and 10000 steer such
  // times into the two range branches below.
  i64 year = converted ? (i64)fields.tm_year + 1900 : (t < 0 ? 0 : 10000);
  if (year < 1980) {
    *time = 0;
    *date = 0;
    return false;
  }
  if (year > 2107) {
    *time = LAST_TIME;
    *date = LAST_DATE;
    return false;
  }
  // The first instant is stored as two zero words, not as date 0x0021; dosDateTimeToUnixTime reads
  // zero month and day as 1 January, so both forms mean the same moment.
  if (year == 1980 && fields.tm_yday == 0 && fields.tm_hour == 0 && fields.tm_min == 0 &&
      fields.tm_sec == 0) {
    *time = 0;
    *date = 0;
    return true;
  }
  *time = (u16)(fields.tm_hour << 11 | (fields.tm_min & 0x3F) << 5 | ((fields.tm_sec / 2) & 0x1F));
  *date = (u16)((year - 1980) << 9 | ((fields.tm_mon + 1) & 0xF) << 5 | (fields.tm_mday & 0x1F));
  return true;
}
