// The field editor dialogs: flag words (check boxes, choices and numbers per field) give
// back the value they were built from and the one the user set; bitmap bytes name what
// their bits stand for; dates are edited in local time and checked against date(1) in UTC
// and in a zone with daylight-saving changes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "common/scripted_ui.h"
#include "structviews/bitfield.h"
#include "sv_fixture.h"
#include "ui/dialogue.h"

using namespace svtest;

namespace {

template <class T>
void collect(ObjetEcran* o, std::vector<T*>* out) {
  if (T* t = dynamic_cast<T*>(o)) out->push_back(t);
  if (Container* c = dynamic_cast<Container*>(o))
    for (size_t i = 0; i < c->getChildCount(); i++) collect(c->getChild(i), out);
}

// Runs the next dialog with a test body: it may set controls, then Ok or Cancel is sent.
struct Runner {
  static std::function<u32(Fenetre*)> body;
  static u32 run(Fenetre* w) {
    u32 c = body ? body(w) : CMD_CANCEL;
    InputEvent e;
    e.reset();
    e.setCommand(c);
    w->handleEvent(e);
    delete w;
    return c;
  }
  Runner() { saved = structureDialogRunner, structureDialogRunner = run; }
  ~Runner() { structureDialogRunner = saved, body = nullptr; }
  T_DialogRunner saved;
};
std::function<u32(Fenetre*)> Runner::body;

std::vector<std::string> boxLabels(BitFieldWindow* w) {
  std::vector<CaseACocher*> boxes;
  collect(w, &boxes);
  std::vector<std::string> out;
  for (CaseACocher* b : boxes) out.push_back(b->label);
  return out;
}

}  // namespace

TEST(BitFields, UnnamedBitsGetBoxesAndTheValueComesBack) {
  qvtest::FakeConsole screen(120, 60);
  // Bits 0, 60, 62 and 63 of a GPT entry's attributes.
  T_BitFieldDesc gpt[] = {{1ull << 0, "Platform required", nullptr},
                          {1ull << 60, "Read-only", nullptr},
                          {1ull << 62, "Hidden", nullptr},
                          {1ull << 63, "No drive letter", nullptr}};
  for (u64 value : {0ull, 0xD000000000000001ull, 0x2000000000000020ull, ~0ull}) {
    BitFieldWindow w("Attributes", 64, 4, gpt, value);
    std::vector<std::string> labels = boxLabels(&w);
    ASSERT_EQ(labels.size(), 64u);
    size_t undefined = 0;
    for (const std::string& l : labels) undefined += l.rfind("not defined ", 0) == 0;
    EXPECT_EQ(undefined, 60u);
    EXPECT_EQ(w.getValue(), value);
  }
}

TEST(BitFields, NamedValuesAsRadioButtonsListsAndNumbers) {
  qvtest::FakeConsole screen(120, 60);
  StringArray four;
  for (const char* n : {"none", "one", "two", "three"}) four.add(n);
  T_BitFieldDesc r[] = {{0x70, "Mode", &four}};
  BitFieldWindow w("Flags", 8, 1, r, 0x60 | 0x81);
  std::vector<std::string> labels = boxLabels(&w);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "not defined 7", "none", "one", "two", "three", "Invalid value (4)",
                        "Invalid value (5)", "Invalid value (6)", "Invalid value (7)",
                        "not defined 3", "not defined 2", "not defined 1", "not defined 0"}));
  std::vector<CaseACocher*> boxes;
  collect(&w, &boxes);
  EXPECT_TRUE(boxes[7]->checked);
  EXPECT_EQ(w.getValue(), 0xE1u);
  boxes[2]->Check();  // "one"
  EXPECT_EQ(w.getValue(), 0x91u);

  // A named field wider than 16 bits is a number; so is one without names.
  T_BitFieldDesc wide[] = {{0xFFFFFF00ull, "Wide", &four}, {0xF00000000ull, "Count", nullptr}};
  BitFieldWindow n("Wide", 36, 2, wide, 0x523456789ull);
  std::vector<LigneNum*> numbers;
  collect(&n, &numbers);
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(std::string(numbers[0]->buffer), "5");
  EXPECT_EQ(std::string(numbers[1]->buffer), "2311527");
  EXPECT_EQ(n.getValue(), 0x523456789ull);
  numbers[1]->SetText("1");
  EXPECT_EQ(n.getValue(), 0x500000189ull);

  // Every bit of a number set: the largest value draws whole.
  BitFieldWindow full("Wide", 36, 2, wide, 0xFFFFFFFFFull);
  numbers.clear();
  collect(&full, &numbers);
  ASSERT_EQ(numbers.size(), 2u);
  for (auto [line, largest] : {std::pair<LigneNum*, const char*>{numbers[0], "15"}, {numbers[1], "16777215"}}) {
    EXPECT_EQ(std::string(line->buffer), largest);
    for (const std::string& drawn : drawnLine(screen, line))
      EXPECT_EQ(drawn, wholeValue(largest, line->getPreferredWidth()));
  }
}

TEST(BitFields, BitmapBytesNameTheirUnits) {
  qvtest::FakeConsole screen(120, 60);
  qvtest::ScriptedUi ui;
  Runner runner;
  std::vector<D> t = {rec("Bitmap", D::BinaryView, 8)};
  View v({0, 0, 0, 0x41, 0, 0, 0, 0}, t, false);
  FileSystemItemBinaryView* b = static_cast<FileSystemItemBinaryView*>(v.item(2));
  b->hexView()->setCursorByte(3);
  std::vector<std::string> labels;
  Runner::body = [&](Fenetre* w) {
    labels = boxLabels(static_cast<BitFieldWindow*>(w));
    std::vector<CaseACocher*> boxes;
    collect(w, &boxes);
    boxes[0]->Check();  // the highest bit, 1031
    return u32(CMD_OK);
  };
  editBitmapValue(b, 1000, 1030, "cluster");
  EXPECT_EQ(labels, (std::vector<std::string>{"not valid (1031)", "not valid (1030)", "cluster 1029",
                                              "cluster 1028", "cluster 1027", "cluster 1026",
                                              "cluster 1025", "cluster 1024"}));
  EXPECT_TRUE(b->isModified());
  EXPECT_EQ(v.edited(), (std::vector<u8>{0, 0, 0, 0xC1, 0, 0, 0, 0}));
}

TEST(BitFields, AFlagsFieldIsEditedInItsDialog) {
  qvtest::FakeConsole screen(120, 60);
  qvtest::ScriptedUi ui;
  Runner runner;
  T_BitFieldDesc r[] = {{0x1, "Active", nullptr}, {0x8000, "Last", nullptr}};
  std::vector<D> t = {rec("Flags", D::NumericLine, 2)};
  View v({0x01, 0x80}, t, false);
  std::string title;
  Runner::body = [&](Fenetre* w) {
    title = w->title;
    std::vector<CaseACocher*> boxes;
    collect(w, &boxes);
    boxes.back()->Uncheck();  // bit 0
    return u32(CMD_CANCEL);
  };
  editBitFieldValue(v.item(2), 2, r);
  EXPECT_EQ(title, "Flags");
  EXPECT_FALSE(v.item(2)->isModified());
  Runner::body = [&](Fenetre* w) {
    std::vector<CaseACocher*> boxes;
    collect(w, &boxes);
    boxes.back()->Uncheck();
    return u32(CMD_OK);
  };
  editBitFieldValue(v.item(2), 2, r);
  EXPECT_EQ(shown(v.item(2)), "32768");
  EXPECT_EQ(v.edited(), (std::vector<u8>{0x00, 0x80}));
}

// ---------------------------------------------------------------- dates

namespace {

struct Zone {
  explicit Zone(const char* tz) {
    const char* old = getenv("TZ");
    saved = old ? old : "";
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    setenv("TZ", saved.c_str(), 1);
    tzset();
  }
  std::string saved;
};

i64 dateCommand(const std::string& tz, const std::string& when) {
  qvtest::CommandResult r = qvtest::run("TZ=" + tz + " date -d '" + when + "' +%s");
  EXPECT_EQ(r.status, 0) << when;
  return strtoll(r.output.c_str(), nullptr, 10);
}

// Edits a time: rows given (day, month, year, hour, minute, second; empty keeps a row).
bool editTime(i64* time, std::vector<std::string> rows, bool dateOnly = false, u32 answer = CMD_OK) {
  Runner runner;
  Runner::body = [&](Fenetre* w) {
    std::vector<LigneNum*> lines;
    collect(w, &lines);
    for (size_t i = 0; i < rows.size() && i < lines.size(); i++)
      if (!rows[i].empty()) lines[i]->SetText(rows[i].c_str());
    return answer;
  };
  return editDateTimeValue("Modified", dateOnly, time);
}

}  // namespace

TEST(DateEditor, DatesInUtcAndBerlinAgreeWithDate) {
  qvtest::FakeConsole screen(120, 60);
  for (const char* tz : {"UTC", "Europe/Berlin"}) {
    Zone zone(tz);
    qvtest::ScriptedUi ui;
    struct Case {
      std::vector<std::string> rows;
      const char* expected;  // for date -d, or null: refused
    };
    std::vector<Case> cases = {
        {{"29", "2", "2024", "12", "0", "0"}, "2024-02-29 12:00:00"},
        {{"29", "2", "2000", "12", "0", "0"}, "2000-02-29 12:00:00"},
        {{"29", "2", "2023", "12", "0", "0"}, nullptr},
        {{"29", "2", "2100", "12", "0", "0"}, nullptr},
        {{"31", "8", "2024", "1", "2", "3"}, "2024-08-31 01:02:03"},
        {{"31", "9", "2024", "1", "2", "3"}, nullptr},
        // An hour of 24 and a second of 60 carry into the next day and minute.
        {{"10", "5", "2024", "24", "0", "0"}, "2024-05-11 00:00:00"},
        {{"10", "5", "2024", "10", "59", "60"}, "2024-05-10 11:00:00"},
        // Into summer time and back out: the new date's own offset applies.
        {{"15", "7", "2024", "10", "0", "0"}, "2024-07-15 10:00:00"},
        {{"15", "11", "2024", "10", "0", "0"}, "2024-11-15 10:00:00"},
        {{"1", "1", "2106", "0", "0", "0"}, "2106-01-01 00:00:00"},
    };
    for (Case& c : cases) {
      i64 start = dateCommand(tz, "2024-01-15 10:00:00");
      i64 t = start;
      ui.errors.clear();
      bool stored = editTime(&t, c.rows);
      if (c.expected) {
        EXPECT_TRUE(stored) << tz << " " << c.rows[0] << "/" << c.rows[1] << "/" << c.rows[2];
        EXPECT_EQ(t, dateCommand(tz, c.expected)) << tz << " " << c.expected;
      } else {
        EXPECT_FALSE(stored);
        EXPECT_EQ(t, start);
        EXPECT_EQ(ui.errors, (std::vector<std::string>{
                                 "Time is not updated because of an invalid day value\nfor corresponding month."}));
      }
    }
    // Out of range: the row is named, nothing changes.
    i64 t = dateCommand(tz, "2024-01-15 10:00:00");
    i64 before = t;
    ui.errors.clear();
    EXPECT_FALSE(editTime(&t, {"", "", "", "", "", "61"}));
    EXPECT_FALSE(editTime(&t, {"", "", "1969"}));
    EXPECT_EQ(t, before);
    EXPECT_EQ(ui.errors, (std::vector<std::string>{
                             "Value of second is not valid.\nIt shall be between 0 and 60.",
                             "Value of year is not valid.\nIt shall be between 1970 and 2106."}));
    // A date alone sets the time of day to midnight; Cancel changes nothing.
    EXPECT_TRUE(editTime(&t, {"3", "3", "2024"}, true));
    EXPECT_EQ(t, dateCommand(tz, "2024-03-03 00:00:00"));
    before = t;
    EXPECT_FALSE(editTime(&t, {"4", "4", "2025"}, false, CMD_CANCEL));
    EXPECT_EQ(t, before);
  }
}

TEST(DateEditor, AnUnchangedOkKeepsTheStoredTime) {
  qvtest::FakeConsole screen(120, 60);
  qvtest::ScriptedUi ui;
  Zone zone("Europe/Berlin");
  // 02:30 on 27 October 2024 happens twice; this is the second time (CET, 01:30 UTC).
  i64 repeated = 1729992600;
  i64 t = repeated;
  EXPECT_FALSE(editTime(&t, {}));
  EXPECT_EQ(t, repeated);
  // Both daylight-saving changes: an hour after each, as date(1) counts it.
  t = repeated;
  EXPECT_TRUE(editTime(&t, {"", "", "", "3"}));
  EXPECT_EQ(t, dateCommand("Europe/Berlin", "2024-10-27 03:30:00"));
  EXPECT_TRUE(editTime(&t, {"31", "3", "2024", "3", "30", "0"}));
  EXPECT_EQ(t, dateCommand("Europe/Berlin", "2024-03-31 03:30:00"));
  // A stored time before 1970 stays when Ok changes nothing.
  t = -5;
  EXPECT_FALSE(editTime(&t, {}));
  EXPECT_EQ(t, -5);
  EXPECT_TRUE(ui.errors.empty());
}
