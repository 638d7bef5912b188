// The editor over 100,000 lines: a search for the last line against grep -n on the same
// text, and cursor moves near the end against the same moves near the start. Then a sorted
// table of two columns filled with 100,000 rows against the same with 10,000 (ten times the
// rows should cost about ten times as much).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench_common.h"
#include "ui/arrayliste.h"
#include "ui/edittext.h"

namespace {

const u32 kLines = 100000;

double timeFind(EditText& ed, const char* needle, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    double t0 = now();
    bool found = ed.find(needle, 0, 1, nullptr);
    double t = now() - t0;
    if (!found) return -1;
    if (t < best) best = t;
  }
  return best;
}

double timeMoves(EditText& ed, u64 line, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    ed.setCursor(line, 0, 0);
    double t0 = now();
    for (int k = 0; k < 1000; k++) {
      InputEvent e;
      e.reset();
      e.kind = EVENT_KEY;
      e.key = (k & 1) ? KC_END : KC_DOWN;
      ed.handleEvent(e);
      if (k % 50 == 49) ed.setCursor(line, 0, 0);
    }
    double t = now() - t0;
    if (t < best) best = t;
  }
  return best;
}

// Fills a table with `rows` rows in a scattered order (the sorted insert has work to do)
// and reads its first and last rows, the best of `rounds` runs.
double timeTableFill(u32 rows, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    const u32 widths[] = {12, 8};
    ArraySimpleListe table(0, 2, widths, nullptr, Rectangle{1, 1, 40, 20}, nullptr);
    table.reserveRows(rows);
    char name[32], size[32];
    const char* cells[2] = {name, size};
    double t0 = now();
    for (u32 r = 0; r < rows; r++) {
      u32 key = (u32)((r * 2654435761u) % rows);  // a permutation of 0..rows-1
      snprintf(name, sizeof name, "file%08u", key);
      snprintf(size, sizeof size, "%u", r);
      table.addRow(cells);
    }
    // The first and the last row read back: the table is in order and ready to be shown.
    const char* first = table.getCell(0, 0);
    const char* last = table.getCell(0, rows - 1);
    double t = now() - t0;
    if (table.getRowCount() != rows) return -1;
    snprintf(name, sizeof name, "file%08u", rows - 1);
    if (!first || !last || strcmp(first, "file00000000") != 0 || strcmp(last, name) != 0) return -1;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main() {
  std::string text;
  for (u32 i = 0; i < kLines; i++) {
    char line[80];
    snprintf(line, sizeof line, "line %06u of the benchmark text, some words to search\n", i);
    text += line;
  }
  text += "the very last line";
  char path[] = "/tmp/qv_bench_editor_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  close(fd);

  Rectangle r = {1, 1, 80, 25};
  EditText ed(text.c_str(), "\n", kLines + 1, 1, 0, &r, nullptr);
  ed.activate(ACTIVATE_KEEP);
  double ours = timeFind(ed, "the very last line", 5);
  double grep = timeCommand(std::string("grep -n 'the very last line' ") + path + " >/dev/null", 5);
  unlink(path);
  if (ours < 0 || grep < 0) {
    fprintf(stderr, "a search failed\n");
    return 1;
  }
  printf("find of the last line of %u: %.4f s, grep -n %.4f s, ratio %.2f\n", kLines + 1, ours,
         grep, ours / grep);
  double nearStart = timeMoves(ed, 10, 5), nearEnd = timeMoves(ed, kLines - 2000, 5);
  printf("1000 Down/End moves near the end %.5f s, near the start %.5f s, ratio %.2f\n", nearEnd,
         nearStart, nearEnd / nearStart);
  double small = timeTableFill(10000, 3), large = timeTableFill(100000, 3);
  if (small < 0 || large < 0) {
    fprintf(stderr, "a table lost rows or is out of order\n");
    return 1;
  }
  printf("table filled with 100000 rows %.4f s, with 10000 rows %.4f s, ratio %.2f\n", large,
         small, large / small);
  return 0;
}
