// Scrolling text, the hypertext help viewer and text views on the fake screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "ui/console_port.h"
#include "ui/scrolltexte.h"
#include "ui/viewtext.h"

namespace {

// The whole palette is filled to read one role, so the tests compare against the toolkit's own
// default colours instead of repeating numbers that could drift from them.
u32 defaultColour(u32 role) {
  u32 t[COLOUR_ROLE_COUNT];
  SetDefaultColors(t);
  return t[role];
}

// Hands the scripted events to an object until the script is used up; the record is kept
// from one poll to the next so that pushed-back events come round again.
void feed(ObjetEcran& o, qvtest::FakeConsole& screen) {
  InputEvent e;
  e.reset();
  // An empty script is not enough to stop: an object may have pushed its last event back, and that
  // event still has to go through poll once more.
  while (!screen.input.empty() || e.pushedBack) {
    if (!toolkitConsole.poll(e)) continue;
    o.handleEvent(e);
  }
}

using qvtest::keyEvent;

// ---------------------------------------------------------------- ScrollTexte

TEST(ScrollTexte, DrawsFromThePositionsAndBlanksBeyondTheText) {
  qvtest::FakeConsole screen(30, 10);
  Rectangle r = {2, 2, 9, 5};  // 8 x 4: a 7 x 3 view with both bars
  // The final line break ends line4 and does not open a sixth line. The count of five is what
  // makes 5 - 3 = 2 the last vertical position below.
  ScrollTexte view("line0\nline1 long text\nline2\nline3\nline4\n", &r, nullptr);
  view.display();
  EXPECT_EQ(screen.text(2, 2, 7), "line0  ");
  EXPECT_EQ(screen.text(2, 3, 7), "line1 l");
  EXPECT_EQ(screen.at(2, 2).background, defaultColour(CR_LABEL_BACK));
  EXPECT_EQ(screen.at(2, 2).foreground, defaultColour(CR_LABEL_TEXT));
  view.setVerticalPosition(9, true);  // five lines in three rows: the last position is 2
  view.setHorizontalPosition(2, true);
  EXPECT_EQ(view.verticalBar.position, 2u);
  EXPECT_EQ(screen.text(2, 2, 7), "ne2    ");
  EXPECT_EQ(screen.text(2, 4, 7), "ne4    ");
  // A new text starts at its top-left corner; a null text shows a blank view.
  view.setText("abc");
  EXPECT_EQ(view.verticalBar.position, 0u);
  EXPECT_EQ(view.horizontalBar.position, 0u);
  EXPECT_EQ(screen.text(2, 2, 7), "abc    ");
  EXPECT_EQ(screen.text(2, 3, 7), "       ");
  view.setText(nullptr);
  for (u32 y = 2; y <= 4; y++) EXPECT_EQ(screen.text(2, y, 7), "       ");
}

TEST(ScrollTexte, AutoSizeLeavesRoomForTheBars) {
  qvtest::FakeConsole screen(30, 10);
  ScrollTexte view("ab\ncd", nullptr, nullptr);
  // Two columns of text plus one for the vertical bar; the height is likewise two lines plus one
  // row.
  EXPECT_EQ(view.getPreferredWidth(), 3u);
  EXPECT_EQ(view.getPreferredHeight(), 3u);
  EXPECT_EQ(view.contentLines, 2u);
  // The same text with a closing line break must measure the same, since the break ends "cd"
  // without starting another line.
  ScrollTexte same("ab\ncd\n", nullptr, nullptr);
  EXPECT_EQ(same.contentLines, 2u);
  EXPECT_EQ(same.contentColumns, 2u);
}

TEST(ScrollTexte, DisabledTextDrawsInTheDisabledColour) {
  qvtest::FakeConsole screen(30, 10);
  Rectangle r = {1, 1, 10, 3};
  ScrollTexte view("abc", &r, nullptr);
  view.display();
  // No display call follows disable or enable, so the colour checks also prove that both redraw a
  // view already on the screen.
  view.disable();
  EXPECT_EQ(screen.at(1, 1).foreground, defaultColour(CR_LABEL_TEXT_DISABLED));
  view.enable();
  EXPECT_EQ(screen.at(1, 1).foreground, defaultColour(CR_LABEL_TEXT));
}

// ---------------------------------------------------------------- HyperTexte

// Three pages: the start page links to B and C, B links back to the start (a cycle), C is
// the tallest and ends with a link.
extern HyperSegment pageStart[3], pageB[2], pageC[2];
// Each segment is plain text, the label that follows it, then the segment count and address of the
// page the label leads to. The count must equal the target array's length, because only a pointer
// is passed. The arrays point at each other, which is why they are declared before they are
// defined.
HyperSegment pageStart[3] = {
    {"Intro ", "to B", 2, pageB},
    {"\nsecond line ", "to C", 2, pageC},
    {"\nend.", nullptr, 0, nullptr},
};
HyperSegment pageB[2] = {
    {"Page B ", "home", 3, pageStart},
    {"", nullptr, 0, nullptr},
};
// The break before "home" puts the link on a sixth line, and the closing "\n" adds no seventh. The
// size test below depends on these six lines.
HyperSegment pageC[2] = {
    {"C1\nC2\nC3\nC4\nC5 a much wider line here\n", "home", 3, pageStart},
    {"\n", nullptr, 0, nullptr},
};

// Member order matters: the console is built first and destroyed last, and the rectangles and
// buttons exist before the viewer that receives their addresses.
struct HelpFixture {
  qvtest::FakeConsole screen{60, 20};
  Rectangle backRect = {1, 19, 8, 19}, forwardRect = {10, 19, 18, 19};
  Bouton back{1, "Back", 0, 0, 99, &backRect, nullptr};
  Bouton forward{2, "Forward", 0, 0, 99, &forwardRect, nullptr};
  Rectangle r = {1, 1, 30, 6};
  HyperTexte help{3, pageStart, &back, &forward, &r, nullptr};
  HelpFixture() {
    // Both histories start empty, so the buttons start disabled. From then on the viewer switches
    // them as its histories fill and empty.
    back.disable();
    forward.disable();
    // Activating before the first drawing lets display show the current link on the focused face
    // straight away.
    help.activate(ACTIVATE_KEEP);
    help.display();
  }
  // Besides sending the key, this fails the test if the viewer leaves the event unconsumed, even
  // when the key changes nothing.
  void key(u32 k) {
    InputEvent e = keyEvent(k);
    help.handleEvent(e);
    EXPECT_EQ(e.kind, u32(EVENT_NONE)) << "key " << k << " consumed";
  }
  // Building a std::string from a null pointer is undefined, so a missing text is turned into a
  // visible marker that fails the comparison instead.
  std::string pageText() { return help.text ? help.text : "(null)"; }
};

TEST(HyperTexte, PagesAreTheirPiecesWithOneStartPerSegment) {
  HelpFixture f;
  EXPECT_EQ(f.pageText(), "Intro to B\nsecond line to C\nend.");
  ASSERT_GE(f.help.linkStarts.getCount(), 2u);
  EXPECT_EQ(f.help.linkStarts[0].x, 6u);
  EXPECT_EQ(f.help.linkStarts[0].y, 0u);
  EXPECT_EQ(f.help.linkStarts[1].x, 12u);
  EXPECT_EQ(f.help.linkStarts[1].y, 1u);
  ASSERT_EQ(f.help.linkAreas.getCount(), 2u);
  EXPECT_EQ(f.help.linkAreas[1].start.x, 12u);
  // The end is inclusive: "to C" takes four cells, 12 to 15.
  EXPECT_EQ(f.help.linkAreas[1].end.x, 15u);
  // The current link is drawn on the focused face, the other on the plain one.
  EXPECT_EQ(f.screen.at(7, 1).background, defaultColour(CR_BUTTON_FACE_FOCUSED));
  EXPECT_EQ(f.screen.at(7, 1).foreground, defaultColour(CR_BUTTON_TEXT));
  EXPECT_EQ(f.screen.at(13, 2).background, defaultColour(CR_BUTTON_FACE));
  EXPECT_EQ(f.screen.at(1, 1).background, defaultColour(CR_LABEL_BACK));
  EXPECT_EQ(f.screen.at(11, 1).background, defaultColour(CR_LABEL_BACK));  // padding
}

TEST(HyperTexte, PlusAndMinusStepBetweenLinksOnlyAndAreAlwaysConsumed) {
  HelpFixture f;
  // The page has links 0 and 1. Stepping back from 0 or forward from 1 stays put without wrapping
  // round, and key() checks that those idle presses are consumed too.
  struct {
    u32 key;
    u64 current;
  } steps[] = {{'-', 0}, {'+', 1}, {'+', 1}, {'-', 0}, {'-', 0}};
  for (auto& s : steps) {
    f.key(s.key);
    EXPECT_EQ(f.help.currentLink, s.current);
  }
  EXPECT_EQ(f.screen.at(7, 1).background, defaultColour(CR_BUTTON_FACE_FOCUSED));
  // A step has to redraw two links: the old one returns to the plain face and the new one takes
  // the focused face.
  f.key('+');
  EXPECT_EQ(f.screen.at(7, 1).background, defaultColour(CR_BUTTON_FACE));
  EXPECT_EQ(f.screen.at(13, 2).background, defaultColour(CR_BUTTON_FACE_FOCUSED));
}

TEST(HyperTexte, HistoryStepsRestorePagesLinksAndButtonStates) {
  HelpFixture f;
  // For B and F, result tells whether the history just stepped along still holds a page, not
  // whether the step happened. The second B does reach "Intro" yet gives false, because it took
  // the last entry. For the other actions result is not compared.
  struct Step {
    char action;  // E enter, + next link, B back, F forward
    const char* pageStart;
    u64 current;
    bool backOn, forwardOn, result;
  } steps[] = {
      {'+', "Intro", 1, false, false, true},
      {'E', "C1", 0, true, false, true},     // a new page from its top with its first link
      {'E', "Intro", 0, true, false, true},  // C links home: the history holds two pages
      {'B', "C1", 0, true, true, true},
      {'B', "Intro", 1, false, true, false},  // the link that was current comes back
      {'F', "C1", 0, true, true, true},
      {'B', "Intro", 1, false, true, false},
      {'-', "Intro", 0, false, true, true},
      {'E', "Page B", 0, true, false, true},  // following empties the forward history
      {'F', "Page B", 0, true, false, false},
  };
  for (const Step& s : steps) {
    bool result = true;
    if (s.action == 'E') f.key(KC_ENTER);
    if (s.action == '+') f.key('+');
    if (s.action == '-') f.key('-');
    if (s.action == 'B') result = f.help.goBack();
    if (s.action == 'F') result = f.help.goForward();
    SCOPED_TRACE(std::string(1, s.action) + " to " + s.pageStart);
    // rfind limited to position 0 can match only at the beginning, so this checks that the page
    // text starts with the expected words.
    EXPECT_EQ(f.pageText().rfind(s.pageStart, 0), 0u) << f.pageText();
    EXPECT_EQ(f.help.currentLink, s.current);
    EXPECT_EQ(f.back.isEnabled(), s.backOn);
    EXPECT_EQ(f.forward.isEnabled(), s.forwardOn);
    // The button states must agree with the histories themselves, so a button updated without its
    // history, or the reverse, fails here.
    EXPECT_EQ(f.help.backHistory.getCount() != 0, s.backOn);
    EXPECT_EQ(f.help.forwardHistory.getCount() != 0, s.forwardOn);
    if (s.action == 'B' || s.action == 'F') {
      EXPECT_EQ(result, s.result);
    }
    EXPECT_EQ(f.help.verticalBar.position, 0u);
  }
}

TEST(HyperTexte, EnterOnAPlainLastSegmentDoesNothing) {
  qvtest::FakeConsole screen(60, 20);
  // "word" has a label but no target page. It stays in the page text at screen columns 7 to 10,
  // yet makes no link area, and following it is refused.
  HyperSegment plainOnly[2] = {{"plain ", "word", 0, nullptr}, {" tail", nullptr, 0, nullptr}};
  Rectangle r = {1, 1, 20, 5};
  // The viewer is also usable without Back and Forward buttons; both are null here.
  HyperTexte help(2, plainOnly, nullptr, nullptr, &r, nullptr);
  help.activate(ACTIVATE_KEEP);
  help.display();
  EXPECT_EQ(help.linkAreas.getCount(), 0u);
  InputEvent e = keyEvent(KC_ENTER);
  help.handleEvent(e);
  EXPECT_EQ(e.kind, u32(EVENT_NONE));
  EXPECT_FALSE(help.followLink());
  EXPECT_EQ(std::string(help.text), "plain word tail");
  e = keyEvent('+');
  help.handleEvent(e);
  // With no link to step to, '+' is accepted and the index stays 0.
  EXPECT_EQ(help.currentLink, 0u);
  // A label without a link is drawn as plain text.
  EXPECT_EQ(screen.at(8, 1).background, defaultColour(CR_LABEL_BACK));
}

TEST(HyperTexte, ScrollingBackBringsTheRememberedLinkIntoView) {
  qvtest::FakeConsole screen(60, 20);
  HyperSegment far[2] = {{"a\nb\nc\nd\ne\nf\ng\nh ", "deep", 2, pageB}, {"", nullptr, 0, nullptr}};
  Rectangle r = {1, 1, 20, 4};  // three text rows
  HyperTexte help(2, far, nullptr, nullptr, &r, nullptr);
  help.activate(ACTIVATE_KEEP);
  help.display();
  EXPECT_TRUE(help.followLink());
  // False here means that the back history is now empty; the viewer has still returned to the
  // first page, as the next checks show.
  EXPECT_TRUE(help.goBack() == false);
  EXPECT_EQ(help.verticalBar.position, 4u);  // line 7 is the last of four rows
  EXPECT_EQ(screen.text(1, 4, 6), "h deep");
}

TEST(HyperTexte, BothPiecesOfAWrappedLinkFollowIt) {
  // Following the link replaces the page, so each piece is tried on a fresh console and viewer.
  for (u32 row : {1u, 2u}) {
    qvtest::FakeConsole screen(60, 20);
    HyperSegment wrapped[3] = {{"see ", "first\nsecond", 2, pageB},
                               {" or ", "other", 2, pageC},
                               {"", nullptr, 0, nullptr}};
    Rectangle r = {1, 1, 30, 6};
    HyperTexte help(3, wrapped, nullptr, nullptr, &r, nullptr);
    help.activate(ACTIVATE_KEEP);
    help.display();
    // The line break inside "first\nsecond" splits one link into two areas, and "other" adds the
    // third. currentLink counts links, not areas, so "other" is link 1 although its area is the
    // third.
    ASSERT_EQ(help.linkAreas.getCount(), 3u);
    EXPECT_EQ(help.visibleLinkAreas.getCount(), 3u);
    // Make the other link current first, then click a piece of the wrapped one.
    InputEvent e = keyEvent('+');
    help.handleEvent(e);
    ASSERT_EQ(help.currentLink, 1u);
    // "first" covers columns 5 to 9 of row 1 and "second" columns 1 to 6 of row 2, so 6 and 3 fall
    // inside their pieces.
    screen.input.click(row == 1 ? 6 : 3, row);
    feed(help, screen);
    EXPECT_EQ(std::string(help.text).rfind("Page B", 0), 0u) << "row " << row;
  }
}

TEST(HyperTexte, MovingOffTheLinkBeforeReleaseCancels) {
  HelpFixture f;
  // The press lands on the first cell of "to B", but the release comes over "end.". A link is
  // followed only if the pointer is still on it at release, so the page and the back history stay
  // as they were.
  f.screen.input.mouse(7, 1);
  f.screen.input.mouse(3, 3);  // plain text
  f.screen.input.release();
  feed(f.help, f.screen);
  EXPECT_EQ(f.pageText().rfind("Intro", 0), 0u);
  EXPECT_EQ(f.help.backHistory.getCount(), 0u);
}

TEST(HyperTexte, DisabledViewerShowsNoCurrentLink) {
  HelpFixture f;
  // The link remains current inside the viewer, but disabling must redraw it on the plain face
  // with the disabled text colour.
  f.help.disable();
  EXPECT_EQ(f.screen.at(7, 1).background, defaultColour(CR_BUTTON_FACE));
  EXPECT_EQ(f.screen.at(7, 1).foreground, defaultColour(CR_BUTTON_TEXT_DISABLED));
}

TEST(HyperTexte, AutoSizeCoversTheLargestReachablePageThroughCycles) {
  qvtest::FakeConsole screen(60, 20);
  // Without a rectangle the viewer sizes itself over the pages its links reach. Start, B and C
  // link in a circle, so the search has to recognise pages it has already measured in order to
  // end.
  HyperTexte help(3, pageStart, nullptr, nullptr, nullptr, nullptr);
  // Page C: six lines, widest "C5 a much wider line here" (25 columns).
  EXPECT_EQ(help.getPreferredWidth(), 26u);
  // Six lines plus one row for the bar. The check after it makes sure that measuring the other
  // pages left the start page as the one shown.
  EXPECT_EQ(help.getPreferredHeight(), 7u);
  EXPECT_EQ(std::string(help.text).rfind("Intro", 0), 0u);
}

// ---------------------------------------------------------------- ViewText

// A view over lines kept in the test, each with its own line end.
class LinesView : public ViewText {
 public:
  // The base class is constructed before lines exists and cannot reach this class's getLine at
  // that point, so the real size is given afterwards through relayout. The extra column leaves
  // room for the cursor after the end of the longest line.
  LinesView(std::vector<std::string> l, u8 markable, const Rectangle* r)
      : ViewText(markable, r, nullptr), lines(std::move(l)) {
    u64 w = 0;
    for (auto& s : lines) w = std::max<u64>(w, LineLength(s.c_str()));
    relayout(lines.size(), w + 1, false);
  }
  char* getLine(u64 line) override { return line < lines.size() ? &lines[line][0] : nullptr; }
  std::vector<std::string> lines;
};

TEST(ViewText, LineLengthsIgnoreTheLineEnds) {
  // Both orders of the two-character line end are left out, and null counts as empty. The two
  // measures differ only in the last case, where the control character counts once in the content
  // but twice in the length.
  struct {
    const char* text;
    u32 content, length;
  } cases[] = {{"abc\r\n", 3, 3}, {"abc\n\r", 3, 3}, {"abc\n", 3, 3}, {"abc", 3, 3},
               {"\r", 0, 0},      {"", 0, 0},        {nullptr, 0, 0}, {"a\x01\n", 2, 3}};
  for (auto& c : cases) {
    EXPECT_EQ(LineContentLength(c.text), c.content) << (c.text ? c.text : "null");
    EXPECT_EQ(LineLength(c.text), c.length) << (c.text ? c.text : "null");
  }
}

struct ViewFixture {
  qvtest::FakeConsole screen{40, 12};
  Rectangle r = {1, 1, 11, 5};  // a 10 x 4 view
  LinesView view;
  explicit ViewFixture(std::vector<std::string> l, u8 markable = 1) : view(std::move(l), markable, &r) {
    view.activate(ACTIVATE_KEEP);
    view.display();
  }
  // As in the help fixture, a key that cannot move the cursor must still be consumed.
  void key(u32 k, u32 mods = 0) {
    InputEvent e = keyEvent(k, mods);
    view.handleEvent(e);
    EXPECT_EQ(e.kind, u32(EVENT_NONE)) << "key " << k;
  }
};

TEST(ViewText, MovementKeysFollowTheLines) {
  ViewFixture f({"abcdef\n", "xy\r\n", "", "0123456789abc\n", "last"});
  struct Step {
    u32 key;
    u64 line;
    u32 column;
  } steps[] = {
      {KC_END, 0, 6},    {KC_RIGHT, 1, 0},  {KC_END, 1, 2},   {KC_LEFT, 1, 1},
      {KC_HOME, 1, 0},   {KC_LEFT, 0, 6},   {KC_DOWN, 1, 2},  // the column is cut
      {KC_DOWN, 2, 0},   {KC_DOWN, 3, 0},   // the cut column stays
      {KC_END, 3, 13},   {KC_UP, 2, 0},     {KC_PGDN, 4, 0},  {KC_PGDN, 4, 0},
      {KC_END, 4, 4},    {KC_RIGHT, 4, 4},  {KC_PGUP, 0, 4},  {KC_LEFT, 0, 3},
      {KC_UP, 0, 3},     {KC_HOME, 0, 0},   {KC_LEFT, 0, 0},
  };
  for (const Step& s : steps) {
    f.key(s.key);
    EXPECT_EQ(f.view.cursorLine, s.line) << s.key;
    EXPECT_EQ(f.view.cursorColumn, s.column) << s.key;
    EXPECT_TRUE(f.view.isCellVisible(f.view.cursorLine, f.view.cursorColumn));
  }
  EXPECT_EQ(f.view.marking, 0u);
}

TEST(ViewText, EndOnACrLfLineStopsBeforeTheLineEndAndDrawingLeavesTheBytes) {
  ViewFixture f({"ab\r\n", "cd\n\r", "ef"});
  // getLine hands out writable storage, so a copy is kept to prove that neither plain nor marked
  // drawing alters the line ends.
  std::vector<std::string> before = f.view.lines;
  f.key(KC_END);
  EXPECT_EQ(f.view.cursorColumn, 2u);
  EXPECT_EQ(f.screen.cursorX, 3u);
  // Shift extends a block over the lines, so that the redraw below also goes through the drawing
  // of marked text.
  f.key(KC_END, MOD_SHIFT);
  f.key(KC_DOWN, MOD_SHIFT);
  f.key(KC_DOWN, MOD_SHIFT);
  f.view.redisplay();
  EXPECT_EQ(f.view.lines, before);
  EXPECT_EQ(f.screen.text(1, 1, 4), "ab  ");
  EXPECT_EQ(f.screen.text(1, 2, 4), "cd  ");
}

TEST(ViewText, EmptyViewConsumesKeysWithoutMoving) {
  ViewFixture f({});
  // Shift+Right and Ctrl+A (key 1) would normally start a block; with no lines there is nothing to
  // mark, so marking must stay 0.
  for (u32 k : {u32(KC_RIGHT), u32(KC_DOWN), u32(KC_END), u32(KC_PGDN), 1u}) {
    f.key(k, k == KC_RIGHT ? u32(MOD_SHIFT) : 0u);
    EXPECT_EQ(f.view.cursorLine, 0u);
    EXPECT_EQ(f.view.cursorColumn, 0u);
  }
  EXPECT_EQ(f.view.marking, 0u);
}

TEST(ViewText, AMarkedBlockCoversItsColumnsOnly) {
  ViewFixture f({"0123456789\n", "second\n"});
  f.key(KC_RIGHT);
  f.key(KC_RIGHT);
  // The block runs from column 2 up to but not including the cursor at 5, so columns 2, 3 and 4
  // are highlighted.
  for (int i = 0; i < 3; i++) f.key(KC_RIGHT, MOD_SHIFT);
  EXPECT_EQ(f.view.marking, 1u);
  u32 mark = defaultColour(CR_TEXTVIEW_HIGHLIGHT), back = defaultColour(CR_TEXTVIEW_BACK);
  for (u32 col = 0; col < 10; col++)
    EXPECT_EQ(f.screen.at(1 + col, 1).background, (col >= 2 && col < 5) ? mark : back) << col;
  // A movement without Shift ends the block and redraws it plain.
  f.key(KC_LEFT);
  EXPECT_EQ(f.view.marking, 0u);
  for (u32 col = 0; col < 10; col++) EXPECT_EQ(f.screen.at(1 + col, 1).background, back);
  // Ctrl+A marks everything, not the space after a line's end.
  f.key(1);
  EXPECT_EQ(f.view.cursorLine, 1u);
  EXPECT_EQ(f.view.cursorColumn, 6u);
  // "second" ends in screen cell 6; cell 7 is padding and keeps the plain background.
  EXPECT_EQ(f.screen.at(6, 2).background, mark);
  EXPECT_EQ(f.screen.at(7, 2).background, back);
  // Losing the focus loses the block.
  f.view.deactivate();
  EXPECT_EQ(f.view.marking, 0u);
  EXPECT_EQ(f.screen.at(6, 2).background, back);
}

TEST(ViewText, NonMarkableViewNeverMarks) {
  ViewFixture f({"abc\n", "def"}, 0);
  f.key(KC_RIGHT, MOD_SHIFT);
  // Ctrl+A would send the cursor to the end of the text in a markable view. Here it stays at
  // column 1, where the Shift+Right before it moved it like a plain Right.
  f.key(1);
  EXPECT_EQ(f.view.marking, 0u);
  EXPECT_EQ(f.view.cursorColumn, 1u);
}

TEST(ViewText, AKeyNeverDrawsAViewThatIsNotDisplayed) {
  qvtest::FakeConsole screen(40, 12);
  Rectangle r = {1, 1, 11, 5};
  std::vector<std::string> many;
  for (int i = 0; i < 20; i++) many.push_back("line " + std::to_string(i) + "\n");
  LinesView view(many, 1, &r);
  view.activate(ACTIVATE_KEEP);
  // The log is emptied after activation, so whatever it holds later comes from the key alone.
  screen.clearLog();
  InputEvent e = keyEvent(KC_PGDN);
  view.handleEvent(e);
  EXPECT_EQ(view.cursorLine, 4u);
  EXPECT_FALSE(view.isDisplayed());
  EXPECT_TRUE(screen.log.empty());
}

TEST(ViewText, ClicksMoveTheCursorWithoutMarking) {
  ViewFixture f({"abcdef\n", "ghijkl\n", "mn"});
  f.key(KC_RIGHT);
  f.screen.clearLog();
  // After one Right the cursor is at column 1, which is screen cell 2. Clicking there changes
  // nothing, so not a single cell may be written.
  f.screen.input.click(2, 1);  // the cursor's own cell
  feed(f.view, f.screen);
  EXPECT_TRUE(f.screen.log.empty());
  f.screen.input.click(5, 2);
  feed(f.view, f.screen);
  EXPECT_EQ(f.view.cursorLine, 1u);
  EXPECT_EQ(f.view.cursorColumn, 4u);
  EXPECT_EQ(f.view.marking, 0u);
  // A click beyond a line's end lands on its end.
  f.screen.input.click(9, 3);
  feed(f.view, f.screen);
  EXPECT_EQ(f.view.cursorLine, 2u);
  EXPECT_EQ(f.view.cursorColumn, 2u);
}

TEST(ViewText, DragMarksAndHeldBelowTheViewScrollsOneLinePerPause) {
  std::vector<std::string> many;
  for (int i = 0; i < 30; i++) many.push_back("row" + std::to_string(i) + "\n");
  ViewFixture f(many);
  f.screen.input.mouse(2, 1);
  f.screen.input.mouse(3, 4);  // the bottom row: line 3
  f.screen.input.mouse(3, 4);  // held there: a line further each time
  f.screen.input.hold(4);
  f.screen.input.release();
  feed(f.view, f.screen);
  EXPECT_EQ(f.view.cursorLine, 8u);
  EXPECT_EQ(f.view.verticalBar.position, 5u);
  EXPECT_EQ(f.view.marking, 1u);
  EXPECT_EQ(f.view.anchorLine, 0u);
  EXPECT_EQ(f.view.anchorColumn, 1u);
  size_t scrollPauses = 0;
  // Only pauses of the repeat length are counted, one for each of the five scrolled lines; pauses
  // of other lengths are ignored.
  for (u32 p : f.screen.input.pauses) scrollPauses += p == kRepeatPauseMs;
  EXPECT_EQ(scrollPauses, 5u);
}

}  // namespace
