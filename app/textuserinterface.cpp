// The text-mode user-interface object: the general dialogs (list choice, error, question,
// message, number and string entry, text and help, confirmation) in the screen group.
#include "app/textuserinterface.h"

#include <string.h>

#include "interfaces/options_interfaces.h"
#include "ui/dialog_fields.h"
#include "app/program.h"
#include "app/config_dialog.h"
#include "app/file_choice.h"
#include "structviews/help_pages.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "platform/console.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/groupe.h"
#include "ui/layout.h"
#include "ui/listwindows.h"
#include "ui/scrolltexte.h"
#include "ui/shown_names.h"
#include "ui/textwindows.h"
#include "ui/widgets.h"

// The constructor stores these two pointers without copying the texts, and onConsoleResize draws
// from them again, so both must outlive the interface object. A null means that line has no text.
const char* topStatusText = nullptr;
const char* bottomStatusText = nullptr;

namespace {

// All bits set, a value no list index reaches. runListChoice returns it for a cancel, for a back
// and for a list with nothing selected; the caller's flags tell these apart.
const u64 kNoChoice = ~u64(0);

// The unsigned decimal number of the whole text after leading blanks; false for anything
// else (no digit, another character, more than 64 bits).
bool parseUnsigned(const char* text, u64* value) {
  bool error = true;
  u64 v = parseUnsignedDecimal(skipBlanks(text), &error);
  // On failure *value keeps what the caller put in it.
  if (error) return false;
  *value = v;
  return true;
}

// Nulling the pointer lets a later open, close or destructor free the same field again without
// harm.
void freeText(char*& text) {
  free(text);
  text = nullptr;
}

}  // namespace

TextUserInterface::TextUserInterface(const char* topStatus, const char* bottomStatus)
    : DialogHost(1),
      screen(nullptr),
      windows(nullptr),
      errorText(nullptr),
      questionTitle(nullptr),
      questionText(nullptr),
      listDialog(nullptr),
      messageDialog(nullptr),
      messageWaits(false),
      entryDialog(nullptr),
      entryMin(0),
      entryMax(0),
      directoryDialog(nullptr),
      fileLevelCount(0) {
  memset(fileLevels, 0, sizeof fileLevels);
  // A null body marks that no help is open. wrapOpenHelp relies on it, because a console resize
  // calls it whether or not help is on screen.
  memset(&openHelp, 0, sizeof openHelp);
  explorerCallbacks.copySelection = copySelectedFiles;
  explorerCallbacks.copyInto = copyFileIntoExplorer;
  explorerCallbacks.removeSelection = removeSelectedFiles;
  fileChooserCallbacks.mount = reportMountCallback;
  fileChooserCallbacks.createDirectory = createDirectoryDialog;
  supportTestConfigurationHelp = QV_HELP_PAGE_REF(configurationHelpCommon);
  // The status texts must be set before groupArea is called below, since it reads them to decide
  // which rows the window group may use.
  topStatusText = topStatus;
  bottomStatusText = bottomStatus;
  windows = new InScreenGroupe(new Layout(true), kAutoSizeRect, nullptr);
  screen = new ScreenGroupe(windows, groupArea(windowWidth(), windowHeight()), newColourTable());
  screen->activate(ACTIVATE_RESTORE);
}

TextUserInterface::~TextUserInterface() {
  delete screen;
  // Levels still counted when the object goes away hold option texts that must be freed here.
  for (u64 i = 0; i < fileLevelCount; i++) free(fileLevels[i].options);
  free(errorText);
  free(questionTitle);
  free(questionText);
}

// One status text is enough to reserve both outer rows: an 80 by 25 console gives rows 2 to 24,
// and rows 1 to 25 when neither text is set.
Rectangle TextUserInterface::groupArea(u32 columns, u32 lines) const {
  Rectangle r = {1, 1, columns, lines};
  if (topStatusText != nullptr || bottomStatusText != nullptr) {
    r.top = 2;
    r.bottom = lines > 1 ? lines - 1 : 1;
  }
  return r;
}

// The whole console, status rows included. Dialogs are limited by this area, not by the smaller
// one from groupArea.
Rectangle TextUserInterface::getScreenArea() {
  Rectangle r = {1, 1, windowWidth(), windowHeight()};
  return r;
}

void TextUserInterface::showDialog(Fenetre* window) {
  // A window still carrying kAutoSizeRect is measured and centred here; one that was given its own
  // rectangle keeps it.
  if (!rectDiffers(window->rect, kAutoSizeRect)) {
    Rectangle area = getScreenArea();
    u32 width = window->getPreferredWidth(), height = window->getPreferredHeight();
    // A dialog that prefers more than the console offers is cut to fit, so a preferred width of
    // 100 on 80 columns becomes 80.
    if (width > rectWidth(area)) width = rectWidth(area);
    if (height > rectHeight(area)) height = rectHeight(area);
    Rectangle r;
    centredRect(r, width, height);
    window->setPlace(r);
  }
  windows->add(window);
  windows->activateObject(window, ACTIVATE_RESTORE);
  window->display();
}

// Null is accepted, so a close without a dialog open does nothing here. Callers treat the window
// as gone afterwards: they clear their pointer or never use it again.
void TextUserInterface::removeDialog(Fenetre* window) {
  if (window == nullptr) return;
  window->undisplay();
  windows->remove(window);
}

// ---------------------------------------------------------------- list choice

void TextUserInterface::openListChoice(const char* title, const char* text,
                                       const StringArray* items, bool allowCancel,
                                       bool allowBack, const char* help) {
  // Pushed even when help is null, because closeListChoice pops without a test. Each open
  // therefore needs exactly one close, or the help of an outer dialog would be lost or left
  // behind.
  pushHelpContext(help);
  u32 mask = DIALOG_OK | (allowCancel ? u32(DIALOG_CANCEL) : 0u) |
             (allowBack ? u32(DIALOG_BACK) : 0u) | (help ? u32(DIALOG_HELP) : 0u);
  StringArray none;
  listDialog = new FenetreListe(CMD_OK, title, text, items ? items : &none, mask, 0, nullptr,
                                nullptr, kAutoSizeRect);
  // Esc is bound only when cancelling is allowed, in step with the Cancel button in the mask.
  if (allowCancel) listDialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  if (help) listDialog->setKeyBinding(CMD_HELP, KC_F1);
  showDialog(listDialog);
}

// Runs the open list until it gives an answer; help, and a back the caller did not ask for, lead
// round the loop again. Both flags are cleared first, so a true flag always belongs to this run.
u64 TextUserInterface::runListChoice(bool* cancelled, bool* back) {
  if (cancelled) *cancelled = false;
  if (back) *back = false;
  for (;;) {
    u32 command = listDialog->run();
    if (command == CMD_CANCEL) {
      // A caller that passes no flag has no way to learn of a cancel, so the program ends. The
      // next line dereferences the pointer and depends on exitProgram not returning.
      if (cancelled == nullptr) exitProgram(2);
      *cancelled = true;
      return kNoChoice;
    }
    if (command == CMD_BACK) {
      if (back == nullptr) continue;
      *back = true;
      return kNoChoice;
    }
    if (command == CMD_HELP) {
      showHelp(currentHelp());
      continue;
    }
    // Any command not handled above counts as acceptance. With no line selected the result is
    // kNoChoice while both flags stay false.
    size_t index = listDialog->GetSelectedIndex();
    return index == NO_INDEX ? kNoChoice : u64(index);
  }
}

void TextUserInterface::closeListChoice() {
  removeDialog(listDialog);
  listDialog = nullptr;
  popHelpContext();
}

// ---------------------------------------------------------------- error and question

namespace {

// The names in a message (escaped UTF-8 bytes of the host or of ext2) drawn as characters.
char* shownMessage(const char* text) { return shownName(text ? text : "", false); }

}  // namespace

// Keeps a converted text of its own and drops the one before. A null text leaves nothing stored,
// which runError treats as fatal.
void TextUserInterface::openError(const char* text) {
  free(errorText);
  errorText = text ? shownMessage(text) : nullptr;
}

void TextUserInterface::runError() {
  // Every error has words; an empty one is a fault of the caller.
  if (errorText == nullptr || errorText[0] == 0)
    fatalError("Program tries to print an error message, but this one is empty.",
               FATAL_CALL_TREE, 1);
  ShowErrorBox(errorText);
}

void TextUserInterface::closeError() { freeText(errorText); }

// No window is created yet: the texts are stored and runQuestion hands them to the question box.
// Only the question goes through shownMessage; the title is copied unchanged.
void TextUserInterface::openQuestion(const char* title, const char* text, const char* help) {
  free(questionTitle);
  free(questionText);
  questionTitle = checkedStrdup(title ? title : "");
  questionText = shownMessage(text);
  pushHelpContext(help);
}

bool TextUserInterface::runQuestion(bool defaultYes) {
  // The box gets the help pushed by openQuestion, so this must run between openQuestion and
  // closeQuestion.
  bool yes = AskYesNo(questionTitle ? questionTitle : "", questionText ? questionText : "",
                      currentHelp(), defaultYes ? 1 : 0);
  return yes;
}

void TextUserInterface::closeQuestion() {
  freeText(questionTitle);
  freeText(questionText);
  popHelpContext();
}

// ---------------------------------------------------------------- message

void TextUserInterface::openMessage(const char* title, const char* text, bool waitForUser,
                                    const char* help) {
  pushHelpContext(help);
  ObjetEcran* body[1] = {new Texte(text ? text : "", nullptr, nullptr)};
  // Without waiting the mask is 0 and the dialog has no buttons: it stays on screen while the
  // caller works, until closeMessage removes it.
  u32 mask = waitForUser ? (DIALOG_OK | (help ? u32(DIALOG_HELP) : 0u)) : 0u;
  messageDialog =
      new Dialogue(title, 1, body, mask, 0, nullptr, DIALOG_OK, nullptr, kAutoSizeRect);
  messageWaits = waitForUser;
  if (waitForUser) {
    messageDialog->setKeyBinding(CMD_OK, KC_ENTER);
    if (help) messageDialog->setKeyBinding(CMD_HELP, KC_F1);
  }
  showDialog(messageDialog);
}

void TextUserInterface::runMessage() {
  // A message without buttons has no command to wait for, so this returns at once and callers can
  // run both kinds the same way.
  if (!messageWaits) return;
  while (messageDialog->run() == CMD_HELP) showHelp(currentHelp());
}

void TextUserInterface::closeMessage() {
  removeDialog(messageDialog);
  messageDialog = nullptr;
  popHelpContext();
}

// ---------------------------------------------------------------- number and string entry

void TextUserInterface::openNumberEntry(const char* title, const char* text, u64 min, u64 max,
                                        const u64* initial, const StringArray* values,
                                        const StringArray* labels, const char* help) {
  pushHelpContext(help);
  // The limits are kept because runNumberEntry checks the typed number against them and offers the
  // maximum as its default.
  entryMin = min;
  entryMax = max;
  if (text == nullptr) text = "";
  // The newline appears only after a non-empty text: "Sector" with 0 and 99 gives "Sector", then
  // "Value shall be between 0 and 99:" on the next line, while an empty text gives the second line
  // alone.
  char* prompt = formatHeapText("%s%sValue shall be between " PRINT_U64 " and " PRINT_U64 ":", text,
                            text[0] ? "\n" : "", min, max);
  u32 mask = DIALOG_OK | DIALOG_CANCEL | (help ? u32(DIALOG_HELP) : 0u);
  // With suggested values the entry line comes with a list to pick from; both window kinds are
  // then driven through the same entryDialog pointer and field.
  if (values != nullptr) {
    StringArray noLabels;
    entryDialog = new FenetreLigneAvecListe(title, prompt, 1, values, labels ? labels : &noLabels,
                                            mask, 0, nullptr, nullptr, kAutoSizeRect);
  } else {
    entryDialog =
        new FenetreLigne(title, prompt, 1, mask, 0, nullptr, nullptr, kAutoSizeRect, 0);
  }
  free(prompt);
  entryDialog->setKeyBinding(CMD_OK, KC_ENTER);
  entryDialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  if (help) entryDialog->setKeyBinding(CMD_HELP, KC_F1);
  if (initial != nullptr) {
    char number[32];
    // A 64-bit number has at most 20 decimal digits, so 32 characters leave room for the
    // terminator.
    formatText(number, sizeof number, PRINT_U64, *initial);
    entryDialog->field->SetText(number);
  }
  showDialog(entryDialog);
}

u64 TextUserInterface::runNumberEntry(bool* cancelled) {
  if (cancelled) *cancelled = false;
  // An empty field is filled with the maximum once, before the loop. If the user then clears it
  // and presses OK, the entry is refused as not a number.
  if (entryDialog->field->buffer == nullptr || entryDialog->field->buffer[0] == 0) {
    char number[32];
    formatText(number, sizeof number, PRINT_U64, entryMax);
    entryDialog->field->SetText(number);
  }
  for (;;) {
    u32 command = entryDialog->run();
    if (command == CMD_OK) {
      u64 value = 0;
      const char* typed = entryDialog->field->buffer;
      // Both limits are included. With 0 to 99, "99" is returned, while "100" or "9x" brings the
      // error and then the same dialog again.
      if (typed != nullptr && parseUnsigned(typed, &value) && value >= entryMin &&
          value <= entryMax)
        return value;
      char* message = formatHeapText(
          "Given number is not correct. It must be between " PRINT_U64 " and " PRINT_U64 ".",
          entryMin, entryMax);
      showError(message);
      free(message);
    } else if (command == CMD_CANCEL) {
      // A caller without a flag cannot go on without a number.
      if (cancelled == nullptr) exitProgram(2);
      *cancelled = true;
      // 0 can also be a valid entry, so the caller must look at *cancelled before using the
      // result.
      return 0;
    } else if (command == CMD_HELP) {
      showHelp(currentHelp());
    }
  }
}

// Also serves string entries, as both kinds share entryDialog; only one entry can therefore be
// open at a time.
void TextUserInterface::closeNumberEntry() {
  removeDialog(entryDialog);
  entryDialog = nullptr;
  popHelpContext();
}

void TextUserInterface::openStringEntry(const char* title, const char* text, const char* help) {
  pushHelpContext(help);
  u32 mask = DIALOG_OK | DIALOG_CANCEL | (help ? u32(DIALOG_HELP) : 0u);
  entryDialog = new FenetreLigne(title, text ? text : "", 0, mask, 0, nullptr, nullptr,
                                 kAutoSizeRect, 0);
  entryDialog->setKeyBinding(CMD_OK, KC_ENTER);
  entryDialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  if (help) entryDialog->setKeyBinding(CMD_HELP, KC_F1);
  showDialog(entryDialog);
}

// Returns a heap copy that the caller frees, or null after a cancel. An empty entry is refused, so
// a returned text has at least one character.
char* TextUserInterface::runStringEntry(bool exitOnCancel) {
  for (;;) {
    u32 command = entryDialog->run();
    if (command == CMD_OK) {
      const char* typed = entryDialog->field->buffer;
      if (typed != nullptr && typed[0] != 0) return checkedStrdup(typed);
      showError("Given string cannot be empty. Please enter a new string:");
    } else if (command == CMD_CANCEL) {
      // With exitOnCancel the program ends here, which spares such callers the test for null.
      if (exitOnCancel) exitProgram(2);
      return nullptr;
    } else if (command == CMD_HELP) {
      showHelp(currentHelp());
    }
  }
}

void TextUserInterface::closeStringEntry() { closeNumberEntry(); }

// ---------------------------------------------------------------- texts

bool TextUserInterface::showText(const char* title, const char* text, u32, bool allowCancel) {
  ObjetEcran* body[1] = {new ScrollTexte(text ? text : "", nullptr, nullptr)};
  u32 mask = DIALOG_OK | (allowCancel ? u32(DIALOG_CANCEL) : 0u);
  Dialogue* d = new Dialogue(title, 1, body, mask, 0, nullptr, DIALOG_OK, nullptr, kAutoSizeRect);
  d->setKeyBinding(CMD_OK, KC_ENTER);
  if (allowCancel) d->setKeyBinding(CMD_CANCEL, KC_ESC);
  showDialog(d);
  u32 command = d->run();
  removeDialog(d);
  // True means the user cancelled; closing the text with OK gives false.
  return command == CMD_CANCEL;
}

void TextUserInterface::wrapOpenHelp() {
  // The frame and the scroll bar take three columns of the screen.
  u32 columns = rectWidth(getScreenArea());
  // An 80-column console leaves 77 for the text. The test keeps the unsigned subtraction from
  // wrapping round on a console of three columns or fewer.
  u32 width = columns > 3 ? columns - 3 : columns;
  // Nothing is done when no help is open or the width is unchanged, so a resize in height alone
  // does not wrap the text again.
  if (openHelp.body == nullptr || width == openHelp.width) return;
  openHelp.width = width;
  char* wrapped = wrapLongLines(openHelp.text, width);
  openHelp.body->init(wrapped, nullptr, 0, 0);
  free(wrapped);
  // Every size the window's layouts computed for the old text is measured again.
  openHelp.dialog->resetPlace();
}

void TextUserInterface::showHelp(const char* help) {
  if (help == nullptr) return;
  // Help can be opened while another help is open. The outer record is saved here and put back at
  // the end, so a resize in between wraps the innermost one.
  T_OpenHelp outer = openHelp;
  ScrollTexte* body = new ScrollTexte("", nullptr, nullptr);
  ObjetEcran* content[1] = {body};
  Dialogue* d = new Dialogue("Help", 1, content, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, DIALOG_OK,
                             nullptr, kAutoSizeRect);
  d->setKeyBinding(CMD_OK, KC_ENTER);
  d->setKeyBinding(CMD_CANCEL, KC_ESC);
  // The pointer is kept, not a copy, and is read again on a resize: the text must stay valid until
  // the dialog closes.
  openHelp.text = help;
  openHelp.body = body;
  openHelp.dialog = d;
  // Zero differs from any usable width, so the call below does the first wrapping. It must come
  // before showDialog, which sizes the window from the wrapped text.
  openHelp.width = 0;
  wrapOpenHelp();
  showDialog(d);
  d->run();
  removeDialog(d);
  openHelp = outer;
}

// ---------------------------------------------------------------- polls and confirmation

bool TextUserInterface::pollCancelRequest() {
  InputEvent event;
  event.reset();
  while (toolkitConsole.poll(event)) {
    // The screen may turn a key or a click into a command inside this same event, which is why the
    // kind is tested only afterwards.
    screen->handleEvent(event);
    if (event.kind == EVENT_COMMAND && event.command == CMD_CANCEL) {
      InputEvent rest;
      rest.reset();
      // Input still queued behind the cancel is thrown away, so that it does not reach whatever
      // window takes input next.
      while (toolkitConsole.poll(rest)) {
      }
      return true;
    }
    event.reset();
  }
  return false;
}

u32 TextUserInterface::askConfirmation(const char* text) {
  char* shown = shownMessage(text);
  ObjetEcran* body[1] = {new Texte(shown, nullptr, nullptr)};
  free(shown);
  Dialogue* d = new Dialogue("Confirmation", 1, body,
                             DIALOG_YES | DIALOG_NO | DIALOG_ALL | DIALOG_NONE | DIALOG_CANCEL, 0,
                             nullptr, DIALOG_NO, newColourTable(), kAutoSizeRect);
  d->setKeyBinding(CMD_CANCEL, KC_ESC);
  showDialog(d);
  u32 command = d->run();
  removeDialog(d);
  switch (command) {
    case CMD_YES: return CONFIRM_YES;
    case CMD_NO: return CONFIRM_NO;
    case CMD_ALL: return CONFIRM_ALL;
    case CMD_NONE: return CONFIRM_NONE;
    // Esc is bound to cancel, and any command other than the four answers also ends as a cancel,
    // never as a consent.
    default: return CONFIRM_CANCEL;
  }
}

void TextUserInterface::idle() {}

void TextUserInterface::beep() { toolkitConsole.beep(); }

// ---------------------------------------------------------------- resize

void TextUserInterface::onConsoleResize(u32 columns, u32 lines) {
  // Remembered before undisplay, so that a screen that was hidden when the resize came stays
  // hidden.
  bool shown = screen->isDisplayed();
  screen->undisplay();
  // Every window is placed against the text window: it takes the new size first.
  if (columns != windowWidth() || lines != windowHeight()) {
    MouseDisable();
    consoleSetWindowSize(columns, lines, false);
    consoleSetColours(15, 0);
    consoleClearWindow();
    MouseEnable();
    // The size is read back because the console may not have taken exactly what was asked;
    // everything below is placed by the real size.
    columns = windowWidth();
    lines = windowHeight();
  }
  if (topStatusText != nullptr && lines >= 1) {
    tkColours(15, 0);
    tkGoto(1, 1);
    tkWrite(topStatusText);
  }
  if (bottomStatusText != nullptr && lines >= 1) {
    tkColours(15, 0);
    tkGoto(1, lines);
    tkWrite(bottomStatusText);
  }
  // The help text is wrapped before the screen is placed, so that the new layout measures the new
  // lines and not the old ones.
  wrapOpenHelp();
  screen->setPlace(groupArea(columns, lines));
  if (shown) screen->display();
}
