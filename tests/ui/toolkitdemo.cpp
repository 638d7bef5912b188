// A window of the toolkit on the real terminal, for the shell tests that drive it under
// tmux: a dialog with a label, a text field, a number field, a check box, a radio group, a
// scrolled list and a row of buttons, over a second window. Not part of the product.
//
//   toolkitdemo [-wide] [-mouse] [-log FILE] [-edit FILE] [-help] [-lists]
//
// -help shows a help viewer of three linked pages with its Back and Forward buttons; every
// page shown is logged ("PAGE first words").
// -edit FILE shows the editor window over the file instead: F2 saves it back ("SAVED"),
// F10 ends; the state cells are logged after every save ("CELLS MUR").
// -lists shows the lists screen instead (listsDemo below).
// -dialog NAME runs one dialog of the user-interface object: number, confirm, list, file,
// filepanes (with -start PATH and -mode N), rawopen, rawcreate, config, config-ro,
// config-current (with -image FILE, the disk image it detects), config-help.
//
// Every command a run returns is logged ("CMD n") with the state of the widgets; a change
// of the list's position is logged as it happens ("POS n"). Cancel, Esc or the close box
// end the program.
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/file_choice.h"
#include "app/config_dialog.h"
#include "ui/dialog_fields.h"
#include "app/textuserinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "platform/console.h"
#include "hosts/hostfs.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "platform/input.h"
#include "ui/console_port.h"
#include "ui/dialogue.h"
#include "ui/ligne.h"
#include "ui/listwindows.h"
#include "ui/menu.h"
#include "ui/arrayliste.h"
#include "ui/scrollgroup.h"
#include "ui/tabbedgroup.h"
#include "ui/scrollbar.h"
#include "ui/scrolltexte.h"
#include "ui/textwindows.h"
#include "support/disk_image.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"

static FILE* logFile = 0;

static void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void logLine(const char* format, ...) {
  if (!logFile) return;
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
  fputc('\n', logFile);
  fflush(logFile);
}

// Puts the window on the screen's group, active, and draws it.
static void openWindow(InScreenGroupe* windows, Fenetre* w) {
  windows->add(w);
  windows->activateObject(w, ACTIVATE_RESTORE);
  w->display();
}

// Thirty numbered lines in a view with both bars.
class DemoList : public ScrollObject {
 public:
  DemoList() : ScrollObject(kAutoSizeRect, 0), lastLogged(0) {
    hPolicy = vPolicy = 0;
    setPreferredWidth(24);
    setPreferredHeight(6);
    relayout(30, 40, false);
  }
  u32 getBackgroundColour() override { return colour(CR_TEXTVIEW_BACK); }
  void redisplay() override {
    ScrollObject::redisplay();
    Rectangle r = getScreenRect();
    MouseDisable();
    for (u32 i = 0; i < viewHeight(); i++) {
      char text[64];
      snprintf(text, sizeof text, "line %02llu of the scrolled list",
               (unsigned long long)(verticalBar.position + i + 1));
      tkFillSpaces(r.left, r.top + i, viewWidth(), colour(CR_TEXTVIEW_TEXT),
                   colour(CR_TEXTVIEW_BACK));
      tkGoto(r.left, r.top + i);
      drawTextLine(text, 0);
    }
    MouseEnable();
    if (verticalBar.position != lastLogged) {
      lastLogged = verticalBar.position;
      logLine("POS %llu", (unsigned long long)lastLogged);
    }
  }
  u64 lastLogged;
};

// The editor window over a file, saved back to it with F2.
static void runEditorDemo(InScreenGroupe* windows, const Rectangle& screenRect, const char* path) {
  FILE* in = fopen(path, "rb");
  char* text = static_cast<char*>(allocateMemory(1 << 20));
  size_t n = in ? fread(text, 1, (1 << 20) - 1, in) : 0;
  if (in) fclose(in);
  text[n] = 0;
  const char* lineEnd = strstr(text, "\r\n") ? "\r\n" : "\n";
  FenetreEdit* editor = new FenetreEdit(path, text, lineEnd, 0, 1, 0x23, screenRect);
  free(text);
  openWindow(windows, editor);
  logLine("READY");
  for (;;) {
    u32 command = editor->run();
    logLine("EDIT CMD %u", command);
    if (command == EDIT_CMD_SAVE_AS) {
      char* all = editor->editor->getText();
      FILE* out = all ? fopen(path, "wb") : 0;
      bool ok = out && fwrite(all, 1, strlen(all), out) == strlen(all);
      if (out && fclose(out) != 0) ok = false;
      free(all);
      if (ok) editor->markSaved();
      logLine(ok ? "SAVED" : "SAVE FAILED");
      logLine("CELLS %s%s%s", editor->modifiedCell->text, editor->undoCell->text,
              editor->redoCell->text);
    }
    if (command == EDIT_CMD_CLOSE || command == CMD_CLOSE_BOX) break;
  }
  windows->remove(editor);
}

// Three help pages: the start page links to the other two, both link back.
extern HyperSegment helpStart[3], helpDisks[2], helpKeys[2];
HyperSegment helpStart[3] = {
    {"Welcome to the help.\nRead about ", "disks and partitions", 2, helpDisks},
    {" or about the\n", "keys of the views", 2, helpKeys},
    {".\nUse + and - to choose a link, Enter to follow it.", 0, 0, 0},
};
HyperSegment helpDisks[2] = {
    {"Disks page.\nA disk holds partitions.\nBack to the ", "start page", 3, helpStart},
    {"", 0, 0, 0},
};
HyperSegment helpKeys[2] = {
    {"Keys page.\nArrows move, PgUp and PgDn page.\nBack to the ", "start page", 3, helpStart},
    {"", 0, 0, 0},
};

class DemoHelp : public HyperTexte {
 public:
  DemoHelp(Bouton* back, Bouton* forward)
      : HyperTexte(3, helpStart, back, forward, 0, 0), lastPage(0) {}
  void redisplay() override {
    HyperTexte::redisplay();
    if (page == lastPage) return;
    lastPage = page;
    logLine("PAGE %.10s", text ? text : "");
  }
  HyperSegment* lastPage;
};

static void runHelpDemo(InScreenGroupe* windows) {
  Bouton* back = new Bouton(1, "Back", 1, KC_ALT('B'), 0, 0, 0);
  Bouton* forward = new Bouton(2, "Forward", 1, KC_ALT('F'), 0, 0, 0);
  DemoHelp* help = new DemoHelp(back, forward);
  back->disable();
  forward->disable();
  ObjetEcran* contents[1] = {help};
  ObjetEcran* extras[2] = {back, forward};
  Dialogue* dialog = new Dialogue("Help", 1, contents, 0, 2, extras, 0, 0, kAutoSizeRect);
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  Rectangle r;
  centredRect(r, dialog->getPreferredWidth(), dialog->getPreferredHeight());
  dialog->setPlace(r);
  openWindow(windows, dialog);
  logLine("READY");
  for (;;) {
    u32 command = dialog->run();
    logLine("HELP CMD %u", command);
    if (command == 1) help->goBack();
    if (command == 2) help->goForward();
    if (command == CMD_CANCEL || command == CMD_CLOSE_BOX) break;
  }
  windows->remove(dialog);
}

static void onResize(u32 columns, u32 lines) { consoleSetWindowSize(columns, lines, false); }

// ---------------------------------------------------------------- the lists screen
// A menu bar (File with a separator, a cascade and Alt+X; Edit; a status field at the right)
// over a window with a list of marked rows and an error list. Every command is logged with
// the list's current row and marks ("CMD n", "CURRENT n", "MARKS a,b,..."); File/Values opens
// the value pop-up ("VALUE command row"); Alt+X ends.
static const MenuItem kDemoSort[] = {{"By name", 0, 55, 0, 0}, {"By size", 0, 56, 0, 0}};
static const MenuItem kDemoFile[] = {
    {"Open", 0, 50, 0, 0},
    {"---------", 0, 0, 0, 0},
    {"Values", 0, 51, 0, 0},
    {"Sort", 0, 0, 2, kDemoSort},
    {"Exit", KC_ALT('X'), 52, 0, 0},
};
static const MenuItem kDemoEdit[] = {
    {"Add error", KC_F(2), 53, 0, 0}, {"Status", 0, 54, 0, 0}, {"Notebook", KC_F(3), 57, 0, 0}};
static const MenuBarEntry kDemoBar[] = {
    {"File", 1, KC_ALT('F'), 0, 0, 5, kDemoFile},
    {"Edit", 1, KC_ALT('E'), 0, 0, 3, kDemoEdit},
    {"ready", 0, 0, 0, 1, 0, 0},
};

// A dialog with two pages: a sorted table of marked rows and a scrolled column of check
// boxes. On its end the table's first column and marks and the current page are logged
// ("TABLE a,b,...", "TABLEMARKS ...", "PAGE n").
static void notebookDemo(InScreenGroupe* windows) {
  const u32 widths[] = {8, 4, 6};
  StringArray headers;
  headers.add("Name");
  headers.add("Ext");
  headers.add("Size");
  ArrayMultiListe* table = new ArrayMultiListe(0, 3, widths, &headers, kAutoSizeRect, 0);
  const char* rows[][3] = {{"b", "txt", "10"}, {"A", "doc", "200"}, {"a", "bin", "3"},
                           {"zeta", "c", "4"}, {"Beta", "h", "50"}};
  const size_t byName[] = {0};
  table->setColumnOrder(1, byName);
  for (auto& r : rows) table->addRow(r);
  for (size_t i = 0; i < 3; i++) {
    table->getColumnList(i)->setPreferredHeight(5);
    table->getColumnList(i)->setMaxHeight(5);
  }
  InFenetreGroupe* files = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, 0);
  files->add(table);
  ScrollGroup* scroll = new ScrollGroup(Rectangle{1, 1, 20, 5}, 0);
  for (int i = 1; i <= 12; i++) {
    char label[32];
    snprintf(label, sizeof label, "option %02d", i);
    CaseACocher* box = new CaseACocher(label, 0, 0, 0, 0);
    box->setMargins(0, 0, 0, 0);
    scroll->add(box);
  }
  InFenetreGroupe* options = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, 0);
  options->add(scroll);
  BasicArray<InFenetreGroupe*> pages;
  pages.add(files);
  pages.add(options);
  StringArray titles;
  titles.add("Files");
  titles.add("Options");
  TabbedGroup* tabs = new TabbedGroup(pages, titles, kAutoSizeRect, 0);
  ObjetEcran* contents[1] = {tabs};
  Dialogue* dialog = new Dialogue("Notebook", 1, contents, DIALOG_OK, 0, 0, 0, 0,
                                  Rectangle{1, 1, textWindowRight, textWindowBottom});
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  openWindow(windows, dialog);
  u32 command = dialog->run();
  char line[256];
  size_t used = 0;
  line[0] = 0;
  for (size_t r = 0; r < table->getRowCount() && used + 16 < sizeof line; r++)
    used += snprintf(line + used, sizeof line - used, r ? ",%s" : "%s", table->getCell(0, r));
  logLine("TABLE %s", line);
  BasicArray<size_t> marks = table->getSelectedRows();
  used = 0;
  line[0] = 0;
  for (size_t i = 0; i < marks.getCount() && used + 16 < sizeof line; i++)
    used += snprintf(line + used, sizeof line - used, i ? ",%llu" : "%llu",
                     (unsigned long long)marks[i]);
  logLine("TABLEMARKS %s", line);
  logLine("PAGE %llu CMD %u", (unsigned long long)tabs->currentPage, command);
  dialog->undisplay();
  windows->remove(dialog);
}

static void listsDemo() {
  InScreenGroupe* windows = new InScreenGroupe(new Layout(false), kAutoSizeRect, 0);
  ScreenGroupWithMenu* screen = new ScreenGroupWithMenu(3, kDemoBar, windows, kAutoSizeRect, 0);
  ScreenGroupe* root = new ScreenGroupe(screen, Rectangle{1, 1, textWindowRight, textWindowBottom},
                                        newColourTable());
  StringArray files;
  for (int i = 1; i <= 30; i++) {
    char name[32];
    snprintf(name, sizeof name, "file %02d.txt", i);
    files.add(name);
  }
  MultiListe* list = new MultiListe(60, &files, kAutoSizeRect, 0);
  list->setPreferredHeight(8);
  ListErrors* errors = new ListErrors(3);
  errors->list->setPreferredHeight(3);
  InFenetreGroupe* column = new InFenetreGroupe(new ColumnLayout(), kAutoSizeRect, 0);
  column->add(list);
  column->add(errors);
  Fenetre* window = new Fenetre("Lists", column, Rectangle{3, 3, 40, 20}, 0);
  windows->add(window);
  root->activate(ACTIVATE_RESTORE);
  root->activateObject(list, ACTIVATE_RESTORE);
  root->display();
  logLine("READY");
  u32 errorsAdded = 0;
  for (;;) {
    u32 command = runModal(root);
    logLine("CMD %u", command);
    logLine("CURRENT %llu", (unsigned long long)list->current);
    BasicArray<size_t> marks = list->getSelectedIndices();
    char line[512];
    size_t used = 0;
    line[0] = 0;
    for (size_t i = 0; i < marks.getCount() && used + 8 < sizeof line; i++)
      used += snprintf(line + used, sizeof line - used, i ? ",%llu" : "%llu",
                       (unsigned long long)marks[i]);
    logLine("MARKS %s", line);
    if (command == 52 || command == CMD_CANCEL) break;
    if (command == 51) {
      StringArray values;
      values.add("1234");
      values.add("0x4D2");
      values.add("02322");
      ValuesWindow* pop = new ValuesWindow(&values, Rectangle{30, 6, 37, 8});
      openWindow(windows, pop);
      u32 c = pop->run();
      logLine("VALUE %u %llu", c, (unsigned long long)pop->GetSelectedIndex());
      pop->undisplay();
      windows->remove(pop);
      root->activateObject(list, ACTIVATE_RESTORE);
    } else if (command == 53) {
      char text[32];
      snprintf(text, sizeof text, "error %u", ++errorsAdded);
      errors->AddError(text);
    } else if (command == 57) {
      notebookDemo(windows);
      root->activateObject(list, ACTIVATE_RESTORE);
    } else if (command == 54) {
      screen->menu->topMenu->setEntry(2, MenuBarEntry{"modified", 0, 0, 0, 1, 0, 0});
    }
  }
  delete root;
}

// The file chooser over the host files: "file" chooses a file for the open mode given by
// -mode (0 read ... 4 create) from the start path given by -start, with the Create dir
// button; "filepanes" adds two options, a next-file note and an information list. The
// chosen path, the options' states and the length of the opened file are logged.
static void runFileDialog(TextUserInterface* ui, bool panes, const char* start, u32 mode) {
  const char* labels[2] = {"Verify written data", "Split into pieces"};
  bool first = true, second = false;
  bool* initial[2] = {&first, &second};
  const char* helps[2] = {"Verify: reads every piece back.", nullptr};
  StringArray info;
  info.add("first information line");
  // A drive line far wider than the screen, as a deep mount point gives.
  info.add("/a/mount/point/deeper/than/the/screen/is/wide/and/deeper/still/than/that/ending/here"
           "/at/last/and/at/the/very/end      1.00 MB");
  ui->openFileChooser("Choose file", nullptr, panes ? &info : nullptr,
                      panes ? "Next file will be\nnamed x.001" : nullptr,
                      panes ? "Drives:" : nullptr, start, panes ? 2 : 0, labels, initial, helps,
                      nullptr, createDirectoryDialog, nullptr, "File chooser help.");
  bool outFirst = false, outSecond = false;
  bool* outputs[2] = {&outFirst, &outSecond};
  IO_File* file = nullptr;
  char* path = ui->chooseFile(false, nullptr, mode, false, nullptr, outputs, &file);
  ui->closeFileChooser();
  logLine("FILE %s", path ? path : "(null)");
  if (panes) logLine("OPTIONS %u %u", u32(outFirst), u32(outSecond));
  if (file) {
    logLine("SIZE %llu", (unsigned long long)file->getSize());
    IO_Wrapper::close(file);
  }
  free(path);
}

static void runRawDialog(bool create) {
  IO_File* file = nullptr;
  char* path = create ? createRawFileDialog(&file) : openRawFileDialog(&file);
  logLine("RAW %s MODE %u", path ? path : "(null)", file ? file->getOpenMode() : 99u);
  if (file) IO_Wrapper::close(file);
  free(path);
}

static const char* fileStart = nullptr;
static u32 fileMode = 4;

// The configuration record in one log line ("CFG name=value ...").
static void logConfiguration(const SupportConfiguration& c) {
  char* id = bytesToHexText(c.volumeIdentifier, sizeof c.volumeIdentifier);
  for (char* p = id; *p; p++)
    if (*p == ' ') *p = '-';
  logLine("CFG ro=%u linked=%u raw=%u mode=%u requested=%u cluster=%u viewas=%u items=%u "
          "history=%u calc=%u fats=%u firstfat=%u usedfats=%u fatsector=%u fatsectors=%u "
          "rootsectors=%u rootcluster=%u mft=%llu mftsectors=%u indexsectors=%u version=%u "
          "bpg=%u ipg=%u inode=%u sparse=%u meta=%u firstmeta=%u bit64=%u desc=%u "
          "checksum=%u id=%s hasseed=%u seed=%u indexed=%u computed=%llu,%u,%u,%llu,%llu",
          c.readOnly, c.updateLinkedValues, c.openRawView, c.detectionMode, c.requestedMode,
          c.clusterSize, c.viewAsMaxSectors, c.displayedMaxItems, c.historySize,
          c.calculatorMemorySize, c.fatCount, c.firstUsedFat, c.usedFatCount, c.firstFatSector,
          c.sectorsPerFat, c.rootDirSectors, c.rootDirCluster, (unsigned long long)c.mftCluster,
          c.sectorsPerMftRecord, c.sectorsPerIndexRecord, c.ext2Version, c.blocksPerGroup,
          c.inodesPerGroup, c.inodeSize, c.sparseSuperblock, c.metaBlockGroups,
          c.firstMetaBlockGroup, c.has64BitDescriptors, c.groupDescriptorSize, c.checksumKind,
          id, c.hasChecksumSeed, c.checksumSeed, c.indexedDirectories,
          (unsigned long long)c.firstDataSector, c.firstClusterNumber, c.ext2FirstDataBlock,
          (unsigned long long)c.clusterCount, (unsigned long long)c.inodeCount);
  free(id);
}

// The configuration dialogs: "config" edits the full defaults with no support displayed,
// "config-ro" shows them read-only, "config-current" edits them with the current
// configuration of the image given by -image (detected, read only) as the source, and
// "config-help" opens the configuration help. The record is logged after the dialog.
static void runConfigDialog(TextUserInterface* ui, const char* name, const char* image) {
  SupportConfiguration edited;
  edited.setDefaults(false);
  if (strcmp(name, "config-help") == 0) {
    buildHelpWindow(ui, 8, configurationHelp);
    logLine("HELP CLOSED");
    return;
  }
  if (strcmp(name, "config-ro") == 0) {
    edited.editDialog(true, nullptr);
    logConfiguration(edited);
    return;
  }
  if (strcmp(name, "config") == 0) {
    edited.editDialog(false, nullptr);
    logConfiguration(edited);
    return;
  }
  char* error = nullptr;
  Support_Bloc* support =
      image ? RawFileList::openRawFile(image, nullptr, true, &error) : nullptr;
  if (support == nullptr || support->openOnce() != nullptr) {
    logLine("IMAGE FAILED %s", error ? error : "");
    free(error);
    if (support != nullptr) support->release(SUPPORT_ACCESS_NONE);
    return;
  }
  SupportConfiguration current = edited;
  current.computeAutomatic(support, true);
  logConfiguration(current);
  edited.editDialog(false, &current);
  logConfiguration(edited);
  support->release(SUPPORT_ACCESS_READ);
  support->release(SUPPORT_ACCESS_NONE);
}

// One dialog of the user-interface object, run until the user ends it; each answer is logged.
static void runUiDialog(const char* name, const char* image) {
  IO_Standard::registerType();
  IO_Driver* host = DriverManager::defaultDriver();
  IO_Wrapper::init(host);
  if (host) DriverManager::release(host);
  TextUserInterface* ui = new TextUserInterface(nullptr, nullptr);
  userInterface = ui;
  ui->screen->display();
  logLine("READY");
  if (strcmp(name, "number") == 0) {
    ui->openNumberEntry("Number", "Sectors to read", 5, 10, nullptr, nullptr, nullptr, nullptr);
    bool cancelled = false;
    u64 value = ui->runNumberEntry(&cancelled);
    ui->closeNumberEntry();
    logLine("NUMBER %llu CANCELLED %u", (unsigned long long)value, u32(cancelled));
  } else if (strcmp(name, "confirm") == 0) {
    logLine("CONFIRM %u", ui->askConfirmation("Overwrite the file a.txt?"));
  } else if (strcmp(name, "list") == 0) {
    StringArray items;
    items.add("first");
    items.add("second");
    items.add("third");
    ui->openListChoice("Choice", "Pick one:", &items, true, false, "List help");
    bool cancelled = false;
    u64 index = ui->runListChoice(&cancelled, nullptr);
    ui->closeListChoice();
    logLine("LIST %lld CANCELLED %u", (long long)index, u32(cancelled));
  } else if (strcmp(name, "file") == 0 || strcmp(name, "filepanes") == 0) {
    runFileDialog(ui, strcmp(name, "filepanes") == 0, fileStart, fileMode);
  } else if (strcmp(name, "rawopen") == 0 || strcmp(name, "rawcreate") == 0) {
    runRawDialog(strcmp(name, "rawcreate") == 0);
  } else if (strncmp(name, "config", 6) == 0) {
    runConfigDialog(ui, name, image);
  }
  userInterface = nullptr;
  delete ui;
  IO_Wrapper::shutdown();
}

int main(int argc, char** argv) {
  bool wide = false, mouse = false, lists = false;
  const char* uiDialog = 0;
  const char* image = 0;
  const char* editPath = 0;
  bool helpDemo = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-wide") == 0) wide = true;
    else if (strcmp(argv[i], "-mouse") == 0) mouse = true;
    else if (strcmp(argv[i], "-log") == 0 && i + 1 < argc) logFile = fopen(argv[++i], "a");
    else if (strcmp(argv[i], "-edit") == 0 && i + 1 < argc) editPath = argv[++i];
    else if (strcmp(argv[i], "-help") == 0) helpDemo = true;
    else if (strcmp(argv[i], "-lists") == 0) lists = true;
    else if (strcmp(argv[i], "-dialog") == 0 && i + 1 < argc) uiDialog = argv[++i];
    else if (strcmp(argv[i], "-start") == 0 && i + 1 < argc) fileStart = argv[++i];
    else if (strcmp(argv[i], "-mode") == 0 && i + 1 < argc) fileMode = u32(atoi(argv[++i]));
    else if (strcmp(argv[i], "-image") == 0 && i + 1 < argc) image = argv[++i];
  }
  setlocale(LC_ALL, "");
  atexit(runExitHandlers);
  consoleSetWideMode(wide);
  consoleInit(CONSOLE_MODE_EXTENDED);
  consoleSetCursorShape(CURSOR_HIDDEN);
  initConsoleInput(mouse, false, true, wide, onResize);
  if (uiDialog) {
    runUiDialog(uiDialog, image);
    consoleShutdown();
    logLine("EXIT");
    fatalError(0, 0, 0);
  }
  if (lists) {
    listsDemo();
    consoleShutdown();
    logLine("EXIT");
    fatalError(0, 0, 0);
  }

  Rectangle screenRect = {1, 1, textWindowRight, textWindowBottom};
  InScreenGroupe* windows = new InScreenGroupe(new Layout(false), kAutoSizeRect, 0);
  ScreenGroupe* root = new ScreenGroupe(windows, screenRect, newColourTable());
  root->activate(ACTIVATE_RESTORE);
  root->display();
  if (editPath || helpDemo) {
    if (editPath)
      runEditorDemo(windows, screenRect, editPath);
    else
      runHelpDemo(windows);
    delete root;
    consoleShutdown();
    logLine("EXIT");
    fatalError(0, 0, 0);
  }

  // The window behind.
  ObjetEcran* noteContents[1] = {new Texte("A window behind\nthe dialog.", 0, 0)};
  Dialogue* notes = new Dialogue("Notes", 1, noteContents, DIALOG_OK, 0, 0, 0, 0,
                                 Rectangle{2, 2, 24, 9});
  openWindow(windows, notes);

  windowCloseBoxOn = true;
  Ligne* name = new Ligne(1, 0, 0);
  name->setPreferredWidth(24);
  LigneNum* number = new LigneNum(0, 0);
  CaseACocher* verbose = new CaseACocher("Verbose", 0, 0, 0, 0);
  StringArray colours;
  colours.add("Red");
  colours.add("Green");
  colours.add("Blue");
  CaseACocher* radio = CaseACocher::createGroup(&colours, 0, 128, 0, 0, 0, 0, 0, 0);
  DemoList* list = new DemoList();
  ObjetEcran* contents[] = {new Texte("Name and number:", 0, 0), name, number, verbose, radio,
                            radio->next, radio->next->next, list};
  ObjetEcran* extras[1] = {new Bouton(50, "Press", 1, KC_ALT('P'), 0, 0, 0)};
  Dialogue* dialog = new Dialogue("Demo", 8, contents, DIALOG_OK | DIALOG_CANCEL, 1, extras,
                                  DIALOG_OK, 0, screenRect);
  windowCloseBoxOn = false;
  dialog->setKeyBinding(CMD_CANCEL, KC_ESC);
  dialog->setKeyBinding(CMD_OK, KC_ENTER);
  openWindow(windows, dialog);
  logLine("READY");

  for (;;) {
    u32 command = dialog->run();
    logLine("CMD %u", command);
    logLine("NAME %s", name->buffer);
    logLine("NUMBER %s", number->buffer);
    logLine("CHECK %u RADIO %llu", u32(verbose->checked),
            (unsigned long long)radio->CheckedIndex());
    if (command == CMD_CANCEL || command == CMD_CLOSE_BOX) break;
  }
  windows->remove(dialog);
  delete root;
  consoleShutdown();
  logLine("EXIT");
  fatalError(0, 0, 0);
}
