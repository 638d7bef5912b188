// The editor over 100,000 lines: a search for the last line against grep -n on the same
// text, and cursor moves near the end against the same moves near the start.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench_common.h"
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
  return 0;
}
