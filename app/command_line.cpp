// The command line: one walk over the arguments that keeps only the first error, then, in a
// fixed order, the usage or that error, the options file, the terminal and its locale, and
// the checks of the support options.
#include <stdlib.h>
#include <string.h>

#include "interfaces/option_text.h"
#include "app/options.h"
#include "interfaces/userinterface.h"
#include "foundation/language.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/osenv.h"

namespace {

// Keyword indexes in commandLineKeywords.
enum {
  KW_QUESTION = 0, KW_H = 1, KW_HELP = 2, KW_F = 8, KW_UTF8 = 23, KW_NOUTF8 = 24, KW_NM = 25,
  KW_CM = 26, KW_PM = 27, KW_BUI = 28, KW_TUI = 30, KW_BUIX = 31, KW_TUIX = 32, KW_NCD = 33,
  KW_NCS = 34, KW_TDS = 35, KW_NVD = 36, KW_VD = 37, KW_NVF = 38, KW_VF = 39, KW_TERM = 40,
  KW_CFG = 48
};

const char* const mainPartKeys[SUPPORT_FAMILY_COUNT] = {
    "main_part=", "windows_main_part=", "boot_main_part=", "source_main_part=",
    "dest_main_part="};

void keepFirst(char** firstError, char* message) {
  if (*firstError == nullptr)
    *firstError = message;
  else
    free(message);
}

}  // namespace

void OptionsFull::parseCommandLine(i32 argc, char** argv) {
  userInterface = nullptr;
  initLanguageFromSystem(detectUserLocale);
  gmtOffset = 0;
  action = definition.defaultAction;
  userInterfaceKind = definition.defaultInterfaceKind;

  bool help = false;
  char* optionsFile = nullptr;
  char* firstError = nullptr;
  const char* terminal = nullptr;
  i32 terminalIndex = -1;

  for (i32 i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (argument[0] != '-' && argument[0] != '/') {
      keepFirst(&firstError, formatOptionMessage("Option \"%s\" is unknown.", argument));
      continue;
    }
    u32 keyword = parseKeyword(commandLineKeywords, nullptr, argument + 1, OPTION_KEYWORD_COUNT,
                               &firstError, '=', definition.allowedKeywords);
    // A value-taking keyword swallows the next argument, whatever it looks like; a missing
    // one stops the loop.
    const char* missing = nullptr;
    switch (keyword) {
      case KW_QUESTION:
      case KW_H:
      case KW_HELP:
        help = true;
        break;
      case KW_F: {
        u8 held = optionsFile != nullptr;
        noteGivenOnce(&held, argument, &firstError);
        if (i + 1 >= argc) {
          missing = "Options file name is not given (-f <options file name>).";
          break;
        }
        i++;
        if (optionsFile == nullptr) optionsFile = checkedStrdup(argv[i]);
        break;
      }
      case KW_UTF8:
      case KW_NOUTF8:
        noteGivenOnce(&given.utf8, "utf8|noutf8", &firstError);
        setUtf8(keyword == KW_UTF8);
        setLocaleOptionGiven(1);
        break;
      case KW_NM:
      case KW_CM:
      case KW_PM:
        noteGivenOnce(&given.mouse, "-nm|-cm|-pm", &firstError);
        mouseMode = keyword == KW_NM ? MOUSE_NONE
                    : keyword == KW_CM ? MOUSE_INTERRUPTION
                                       : MOUSE_POLLING;
        break;
      case KW_BUI:
      case KW_TUI:
      case KW_BUIX:
      case KW_TUIX:
        noteGivenOnce(&given.userInterface, "-bui|-cui|-tui|-buix|-tuix", &firstError);
        userInterfaceKind = keyword == KW_BUI    ? UI_KIND_TEXT_BIOS
                            : keyword == KW_TUI  ? UI_KIND_TEXT
                            : keyword == KW_BUIX ? UI_KIND_TEXT_BIOS_EXTENDED
                                                 : UI_KIND_TEXT_EXTENDED;
        break;
      case KW_NCD:
        noteGivenOnce(&given.checkDrive, argument, &firstError);
        checkDrive = 0;
        break;
      case KW_NCS:
        noteGivenOnce(&given.verifyFreeSize, argument, &firstError);
        verifyFreeSize = 0;
        break;
      case KW_TDS:
        noteGivenOnce(&given.testDiskSize, argument, &firstError);
        testAllDiskSizes = 1;
        break;
      case KW_NVD:
      case KW_VD:
        noteGivenOnce(&given.verifyDiskWrite, argument, &firstError);
        verifyDiskWrite = keyword == KW_VD;
        break;
      case KW_NVF:
      case KW_VF:
        noteGivenOnce(&given.verifyFileWrite, argument, &firstError);
        verifyFileWrite = keyword == KW_VF;
        break;
      case KW_TERM: {
        u8 held = terminal != nullptr;
        noteGivenOnce(&held, argument, &firstError);
        if (i + 1 >= argc) {
          missing = "Terminal program name is not given (-term <terminal program>|no).";
          break;
        }
        // The relaunch replaces "-term" and its value: their position is kept.
        terminalIndex = i;
        terminal = argv[++i];
        break;
      }
      case KW_CFG: {
        u8 held = cfgFileName != nullptr;
        noteGivenOnce(&held, argument, &firstError);
        if (i + 1 >= argc) {
          missing = "Configuration file name is not given (-cfg <configuration file name>).";
          break;
        }
        i++;
        if (cfgFileName == nullptr) cfgFileName = checkedStrdup(argv[i]);
        break;
      }
      default:
        // Refused: parseKeyword recorded the message.
        break;
    }
    if (missing != nullptr) {
      keepFirst(&firstError, checkedStrdup(missing));
      break;
    }
  }

#ifndef _WIN32
  // On Linux the terminal comes first, as given: a relaunch inside a terminal emulator
  // shows the usage or the error there.
  {
    char* words[2] = {(char*)"-term", (char*)"no"};
    initTerminal(terminal, argc, argv, terminalIndex, 2, words);
  }
#endif

  if (help) {
    free(optionsFile);
    free(firstError);
    exitWithUsage(nullptr);
  }
  if (firstError != nullptr) {
    free(optionsFile);
    exitWithHint(firstError);
  }
  if (optionsFile != nullptr) readOptionsFile(optionsFile, nullptr, true);

  // The mouse is always polled on the Windows NT family.
  if (isWindowsNT() && mouseMode == MOUSE_INTERRUPTION) mouseMode = MOUSE_POLLING;

  // No option of this program sets the language: only the UTF-8 choice enables the locale.
  setTerminalLocale(given.utf8 != 0, isFrench(), getUtf8());

#ifdef _WIN32
  {
    if (terminalIndex < 0 && (userInterfaceKind == UI_KIND_CONSOLE || mouseMode == MOUSE_NONE))
      terminal = "no";
    char* words[2] = {(char*)"-term", (char*)"no"};
    initTerminal(terminal, argc, argv, terminalIndex, 2, words);
  }
#endif

  if (userInterfaceKind == UI_KIND_CONSOLE) mouseMode = MOUSE_NONE;
  if (definition.interfaceHook != nullptr) definition.interfaceHook(userInterfaceKind);
  // No action keyword exists in this program's list: the chooser decides whenever it is set.
  if (definition.actionChooser != nullptr)
    action = definition.actionChooser(&optionsFile, nullptr, nullptr, nullptr);
  free(optionsFile);

  // The families this action does not use, in the sibling's order; the plain family stays.
  static const u32 unusedFamilies[] = {3, 4, 1, 2};
  for (u32 family : unusedFamilies) resetSupportFamily(family);

  if (usesSupportFamily()) checkSupportFamilies();
  for (u32 f = 0; f < SUPPORT_FAMILY_COUNT; f++) {
    // A main partition alone means the main partition itself.
    if (given.mainPart[f] && !given.extPart[f]) {
      extPartNumber[f] = 0;
      given.extPart[f] = 1;
    }
  }
}

void OptionsFull::checkSupportFamilies() {
  for (u32 f = 0; f < SUPPORT_FAMILY_COUNT; f++) {
    if (given.mainPart[f] && !given.disk[f])
      exitWithHint(checkedStrdup("Disk number must be given if you want to give partition number."));
    if (given.disk[f] && given.mainPart[f] && given.extPart[f] && mainPartNumber[f] > 4) {
      exitWithHint(formatOptionMessage(
          "Value \"%u\" is not allowed for option%s%s\n(" PRINT_U64 ".." PRINT_U64 ").",
          (unsigned)mainPartNumber[f], " ", mainPartKeys[f], (u64)1, (u64)4));
    }
    if (given.extPart[f] && (!given.disk[f] || !given.mainPart[f])) {
      exitWithHint(checkedStrdup(
          "Main partition number must be given if you want to give extended partition\n"
          "number."));
    }
  }
}
