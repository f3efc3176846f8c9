#include "terminal/History.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/HistoryView.h"
#include "terminal/LineText.h"
#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"

namespace marlin {
namespace {

constexpr Colour kRed = 0x000000FF;
constexpr Colour kBlue = 0x00FF0000;

// The view carries its own length, so a NUL inside a std::string reaches Replay too, while a plain
// literal passed here ends at its first NUL.
void Feed(ScreenGrid& grid, std::string_view bytes) {
  Replay(grid, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// ESC = addressing of a cell.
std::string At(int col, int row) {
  // The row byte comes first, and both are offset by a blank: At(79, 24) sends 0x38 and 0x6F, the
  // characters '8' and 'o'.
  return {'\x1b', '=', static_cast<char>(0x20 + row), static_cast<char>(0x20 + col)};
}

// "row <n>" at the start of every screen row, so rows can be told apart.
std::string LabelledScreen() {
  std::string bytes;
  // Each row is addressed directly and no line feed is sent, so filling all the rows pushes
  // nothing into the history. A case that starts from this screen therefore starts with an empty
  // history.
  for (int row = 0; row < ScreenGrid::kRows; ++row)
    bytes += At(0, row) + "row " + std::to_string(row);
  return bytes;
}

// "line <n>" lines ended by CR LF, numbered from first to last.
std::string Lines(int first, int last) {
  // The last line is ended as well, so the cursor rests on a blank row below it. From an empty
  // screen of 25 rows, 24 lines just fit, and each further line pushes one row: Lines(1, 29)
  // pushes five.
  std::string bytes;
  for (int i = first; i <= last; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  return bytes;
}

// Reads a history row or a screen row alike, depending on the sign of the line number.
std::string LineText(const ScreenGrid& grid, std::int32_t line) {
  ScreenGrid::Row cells;
  grid.CopyLine(line, cells);
  std::string text;
  // A cell that was never written holds 0 and is read as a blank, so typed and untouched blanks
  // look the same here. Tests that must tell them apart compare cells instead.
  for (const ScreenCell& cell : cells) text += static_cast<char>(cell.Ch == 0 ? ' ' : cell.Ch);
  // For a row of blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, which makes the
  // result empty.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The history's rows, oldest first, without trailing blanks.
std::vector<std::string> HistoryText(const ScreenGrid& grid) {
  // FirstLine is minus the number of rows held, so with three rows the loop reads -3, -2 and -1.
  // With an empty history it is 0 and the loop does not run.
  std::vector<std::string> rows;
  for (std::int32_t line = grid.FirstLine(); line < 0; ++line) rows.push_back(LineText(grid, line));
  return rows;
}

// The labelled screen's rows, as a clear of the whole screen keeps them.
const std::vector<std::string> kLabelledRows = [] {
  std::vector<std::string> rows;
  for (int row = 0; row < ScreenGrid::kRows; ++row) rows.push_back("row " + std::to_string(row));
  return rows;
}();

// One input and the rows it must leave in the history. An empty list means that the input changes
// or moves on the screen without saving anything.
struct PathCase {
  const char* name;
  std::string bytes;  // sent after the labelled screen, cursor left on row 24 column 5
  std::vector<std::string> history;
};

// GoogleTest finds this overload by the type's namespace and prints the case's name rather than a
// dump of its bytes.
void PrintTo(const PathCase& c, std::ostream* out) {
  *out << c.name;
}

class HistoryPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(HistoryPathTest, OnlyScrollingPushesRows) {
  ScreenGrid grid;
  Feed(grid, LabelledScreen() + GetParam().bytes);
  EXPECT_EQ(HistoryText(grid), GetParam().history);
  // Pushed counts rows as they arrive, and it matches the rows held just because the default ring
  // is far longer than any of these cases needs.
  EXPECT_EQ(grid.History().Pushed(), GetParam().history.size());
}

// Two things feed the history here: scrolling at the bottom row, by a line feed or by a glyph in
// the last column, and the clears by ESC c and ESC [ 2 J. ESC Z clears without saving, and rows
// deleted, erased or pushed out by an insert are lost. The literals for ESC c and ESC E are split
// because a hex escape takes in every hex digit that follows, so "\x1bc" would be read as one
// number.
INSTANTIATE_TEST_SUITE_P(
    Paths, HistoryPathTest,
    testing::Values(PathCase{"LineFeedAtBottom", "\n", {"row 0"}},
                    PathCase{"TwoLineFeedsAtBottom", "\n\n", {"row 0", "row 1"}},
                    PathCase{"GlyphAtBottomRight", At(79, 24) + "X", {"row 0"}},
                    PathCase{"LineFeedAboveBottom", At(0, 23) + "\n", {}},
                    PathCase{"GlyphAtEndOfUpperRow", At(79, 23) + "X", {}},
                    PathCase{"ClearScreenEscC",
                             "\x1b"
                             "c",
                             kLabelledRows},
                    PathCase{"ClearScreenBracketJ", "\x1b[2J", kLabelledRows},
                    PathCase{"HomeAndClearEscZ", "\x1bZ", {}},
                    PathCase{"EraseLineEscT", At(0, 0) + "\x1bT", {}},
                    PathCase{"EraseLineBracketK", At(0, 0) + "\x1b[K", {}},
                    PathCase{"DeleteTopRowEscR", At(0, 0) + "\x1bR", {}},
                    PathCase{"DeleteTopRowBracketM", At(0, 0) + "\x1b[M", {}},
                    PathCase{"InsertRowPushesBottomOut",
                             At(0, 0) + "\x1b"
                                        "E\x1b[L",
                             {}},
                    PathCase{"BackspaceAndTab", "\b\b\t", {}}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// A clear keeps the rows down to the last one that shows anything, a coloured blank
// included, and keeps nothing of a screen that shows nothing.
TEST(History, ClearScreenKeepsRowsDownToTheLastThatShowsAnything) {
  // The kept rows run from the top without gaps: with text in rows 0 and 2, the empty row 1 is
  // kept between them. Blanks typed in the default colours count as showing nothing, whereas a
  // single blank on a blue background keeps its row although its text reads as empty.
  const struct {
    const char* name;
    std::string before;
    std::vector<std::string> kept;
  } cases[] = {
      {"empty screen", "", {}},
      {"blanks written", At(0, 3) + "    \r\n", {}},
      {"text in rows 0 and 2", "a\r\n\r\nb", {"a", "", "b"}},
      {"coloured blank in row 1", "x\r\n\x1b[44m \x1b[m", {"x", ""}},
  };
  for (const auto& c : cases) {
    ScreenGrid grid;
    Feed(grid, c.before + "\x1b[2J");
    EXPECT_EQ(HistoryText(grid), c.kept) << c.name;
    EXPECT_EQ(grid.History().Pushed(), c.kept.size()) << c.name;
    EXPECT_EQ(LineText(grid, 0), "") << c.name;
  }
}

// Clearing gives the ring's memory back; the next row takes it again.
TEST(History, ClearGivesTheMemoryBack) {
  ScreenGrid grid(kMaxHistoryRows);
  EXPECT_EQ(grid.History().MemoryBytes(), 0U);
  // The lines are fed in blocks of 1000 so that no huge string is built. After these blocks the
  // history is still 24 rows short, since the newest 24 lines are on the screen; the next feed
  // pushes exactly those.
  for (int i = 0; i < kMaxHistoryRows / 1000; ++i) Feed(grid, Lines(1, 1000));
  Feed(grid, Lines(1, ScreenGrid::kRows - 1));  // the screen's rows above the cursor's
  EXPECT_EQ(grid.History().Size(), kMaxHistoryRows);
  EXPECT_EQ(grid.History().MemoryBytes(), sizeof(RowHistory::Row) * kMaxHistoryRows);
  grid.History().Clear();
  EXPECT_EQ(grid.History().MemoryBytes(), 0U);
  // The screen still shows 24 lines above the blank cursor row, so the clear saves 24 rows. The
  // memory is back at its full size after those few, because the ring is allocated for its whole
  // capacity and not row by row.
  Feed(grid, "\x1b[2J");
  EXPECT_EQ(grid.History().Size(), ScreenGrid::kRows - 1);
  EXPECT_EQ(grid.History().MemoryBytes(), sizeof(RowHistory::Row) * kMaxHistoryRows);
}

TEST(History, KeepsEachCellsLookAndCharacter) {
  ScreenGrid grid;
  // 'A' is written bold, red on blue, and 0xE4 after the reset in the default look. The line feed
  // on the bottom row then scrolls the row out, so it is line -1 with its third cell never
  // written.
  Feed(grid, "\x1b[1m\x1b[31m\x1b[44mA\x1b[m\xE4" + At(0, 24) + "\n");
  // An assertion rather than an expectation, because the reads below need line -1 to exist.
  ASSERT_EQ(grid.History().Size(), 1);
  EXPECT_EQ(grid.LineCell(0, -1), (ScreenCell{'A', kStyleBold, kRed, kBlue, false}));
  EXPECT_EQ(grid.LineCell(1, -1), (ScreenCell{0xE4, 0, kBlack, kWhite, false}));
  EXPECT_EQ(grid.LineCell(2, -1), (ScreenCell{0, 0, kBlack, kWhite, false}));
}

TEST(History, RingKeepsTheNewestRowsOnceFull) {
  ScreenGrid grid(3);
  Feed(grid, Lines(1, 24 + 5));  // lines 1 to 5 leave the screen
  // Pushed goes on counting rows that the ring has since dropped: five have arrived, three are
  // held.
  EXPECT_EQ(grid.History().Pushed(), 5u);
  EXPECT_EQ(HistoryText(grid), (std::vector<std::string>{"line 3", "line 4", "line 5"}));
  Feed(grid, Lines(30, 30));  // wraps once more: "line 6" leaves
  EXPECT_EQ(HistoryText(grid), (std::vector<std::string>{"line 4", "line 5", "line 6"}));
  EXPECT_EQ(LineText(grid, 0), "line 7");

  grid.History().SetCapacity(2);
  EXPECT_EQ(HistoryText(grid), (std::vector<std::string>{"line 5", "line 6"}));
  grid.History().SetCapacity(10);
  Feed(grid, Lines(31, 31));
  EXPECT_EQ(HistoryText(grid), (std::vector<std::string>{"line 5", "line 6", "line 7"}));

  grid.History().Clear();
  EXPECT_EQ(grid.History().Size(), 0);
  EXPECT_EQ(grid.FirstLine(), 0);
}

// A raw setting, the ring length it must give, and whether it was cut down to the maximum. A
// negative setting becomes 0 rows but does not count as capped.
struct CapacityCase {
  std::int32_t setting;
  std::int32_t rows;
  bool capped;
};

TEST(History, SettingGivesTheRingsLength) {
  const CapacityCase cases[] = {{0, 0, false},
                                {1, 1, false},
                                {kDefaultHistoryRows, kDefaultHistoryRows, false},
                                {kMaxHistoryRows, kMaxHistoryRows, false},
                                {kMaxHistoryRows + 1, kMaxHistoryRows, true},
                                {INT32_MAX, kMaxHistoryRows, true},
                                {-5, 0, false}};
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE(c.setting);
    const HistoryRowsSetting setting = HistoryRowsFor(c.setting);
    EXPECT_EQ(setting.rows, c.rows);
    EXPECT_EQ(setting.capped, c.capped);
    // The grid gets the raw setting, not the corrected one, so this also checks that its
    // constructor applies the same limits as HistoryRowsFor.
    ScreenGrid grid(c.setting);
    EXPECT_EQ(grid.History().Capacity(), c.rows);
    Feed(grid, Lines(1, 24 + 3));
    // 27 lines push three rows. A ring of 1 holds one of them and a ring of 0 none, yet Pushed is
    // 3 in each case.
    EXPECT_EQ(grid.History().Size(), std::min(c.rows, 3));
    EXPECT_EQ(grid.History().Pushed(), 3u);
  }
  EXPECT_EQ(ScreenGrid().History().Capacity(), 10000);
  EXPECT_EQ(HistoryCappedText(), "Verlauf auf 100000 Zeilen begrenzt");
}

// 40 lines: lines 1 to 16 are in the history, 17 to 40 and a blank row on the screen.
class HistoryViewTest : public testing::Test {
 protected:
  // The newest 24 lines and the blank cursor row fill the screen, which leaves 40 - 24 = 16 lines
  // for the history.
  void SetUp() override { Feed(grid, Lines(1, 40)); }

  // The text of the rows the view shows at its present offset, top row first. The first entry thus
  // tells how far back the view stands.
  std::vector<std::string> Shown() {
    HistoryView::Rows rows;
    view.CopyRows(grid, rows);
    std::vector<std::string> text;
    for (const ScreenGrid::Row& row : rows) {
      std::string t;
      for (const ScreenCell& cell : row) t += static_cast<char>(cell.Ch == 0 ? ' ' : cell.Ch);
      text.push_back(t.substr(0, t.find_last_not_of(' ') + 1));
    }
    return text;
  }

  // Twenty rows of room for the sixteen that SetUp pushes, so a test can add four before the
  // oldest is dropped.
  ScreenGrid grid{20};
  HistoryView view;
};

TEST_F(HistoryViewTest, ShowsHistoryAboveTheScreenAtItsOffset) {
  ASSERT_EQ(grid.History().Size(), 16);
  // The first call returns 0 although 16 rows were pushed before it; it sets the mark from which
  // later calls count arriving rows.
  EXPECT_EQ(view.Follow(grid), 0);
  EXPECT_EQ(Shown().front(), "line 17");

  view.ScrollBy(grid, 3);
  EXPECT_EQ(view.Offset(), 3);
  EXPECT_EQ(view.LineOfRow(0), -3);
  const auto shown = Shown();
  EXPECT_EQ(shown[0], "line 14");
  EXPECT_EQ(shown[3], "line 17");
  EXPECT_EQ(shown[24], "line 38");

  // Scrolling stops at the oldest row, offset 16 here, and at the live screen, offset 0. Even the
  // most negative step ends at 0.
  view.ScrollBy(grid, 100);
  EXPECT_EQ(view.Offset(), 16);
  EXPECT_EQ(Shown().front(), "line 1");
  view.ScrollBy(grid, INT32_MIN);
  EXPECT_TRUE(view.Live());
  view.ScrollTo(grid, 5);
  view.GoLive();
  EXPECT_EQ(view.Offset(), 0);
}

TEST_F(HistoryViewTest, ArrivingRowsDoNotMoveAViewThatIsBack) {
  // Sets the mark before anything new arrives; the counts expected below are the rows pushed since
  // the previous call.
  view.Follow(grid);
  view.ScrollTo(grid, 2);
  Feed(grid, Lines(41, 43));  // three rows pushed
  EXPECT_EQ(view.Follow(grid), 3);
  EXPECT_EQ(view.Offset(), 5);
  EXPECT_EQ(Shown().front(), "line 15");

  // The ring holds 20: the view stops at its oldest row, which moves on.
  Feed(grid, Lines(1, 10));
  // The offset first goes from 5 to 15, which still fits the ring. The next ten rows would make it
  // 25, so it is held at 20, and from there the text under the view does move.
  EXPECT_EQ(view.Follow(grid), 10);
  EXPECT_EQ(view.Offset(), 15);
  Feed(grid, Lines(1, 10));
  EXPECT_EQ(view.Follow(grid), 10);
  EXPECT_EQ(view.Offset(), 20);

  // A live view stays live.
  view.GoLive();
  Feed(grid, Lines(1, 4));
  // The arriving rows are still reported to the caller, but the offset stays 0.
  EXPECT_EQ(view.Follow(grid), 4);
  EXPECT_TRUE(view.Live());
}

TEST_F(HistoryViewTest, RevealScrollsJustEnoughAndClearReturnsLive) {
  view.Reveal(grid, 3);
  EXPECT_EQ(view.Offset(), 0);
  view.Reveal(grid, -10);
  EXPECT_EQ(view.Offset(), 10);
  view.Reveal(grid, -1);
  EXPECT_EQ(view.Offset(), 10);
  view.Reveal(grid, 20);  // below the view: it moves down until line 20 is the last row
  EXPECT_EQ(view.Offset(), 4);

  view.ClearHistory(grid);
  EXPECT_TRUE(view.Live());
  EXPECT_EQ(grid.History().Size(), 0);
  EXPECT_EQ(Shown().front(), "line 17");
}

TEST(LineText, SelectionTextRunsAcrossHistoryAndScreen) {
  ScreenGrid grid;
  Feed(grid, Lines(1, 24) + "ab  \xE4\xDF\r\nxyz");
  // "line 1" is line -1 now, "line 2" line 0.
  EXPECT_EQ(LinesText(grid, {2, -1}, {3, 1}), u"ne 1\nline 2\nline");
  // A line break is added wherever the selection runs past a row's text, also on the last row.
  // Column 79 lies beyond the text, so the result ends in a break, unlike the selection above. The
  // blanks inside "ab  " stay.
  EXPECT_EQ(LinesText(grid, {0, 22}, {79, 23}), u"line 24\nab  \u00E4\u00DF\n");
  EXPECT_EQ(LinesText(grid, {1, 24}, {10, 24}), u"yz\n");
}

TEST(LineText, SaveTextIsHistoryThenScreenInUtf8) {
  ScreenGrid grid;
  // In Windows-1252 the byte 0x80 is the euro sign, which takes three bytes in UTF-8, and 0xE4
  // takes two. The coloured blanks at the end are dropped from the saved text, although a clear
  // would count them as something shown.
  Feed(grid, "\x80 \xE4 \x1b[44m  \x1b[m\r\n" + Lines(1, 24) + "end");
  std::string expected = "\xE2\x82\xAC \xC3\xA4\nline 1\n";
  for (int i = 2; i <= 24; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "end\n";
  EXPECT_EQ(ScrollbackText(grid), expected);

  // Without history there are just the 25 empty screen rows, each saved as a bare line break.
  ScreenGrid blank(0);
  EXPECT_EQ(ScrollbackText(blank), std::string(ScreenGrid::kRows, '\n'));
}

// A search and its expected result. Positions are column and line, a match adds its length in
// cells, and nullopt stands for no match.
struct FindCase {
  const char* name;
  std::u16string needle;
  CellPos from;
  SearchDirection direction;
  std::optional<TextMatch> match;
};

void PrintTo(const FindCase& c, std::ostream* out) {
  *out << c.name;
}

class FindTextTest : public testing::TestWithParam<FindCase> {};

// History: "apple one" (-3), "Pear two Apple" (-2), "\xC4pfel" (-1); screen row 0 "apple
// three", the rest blank.
TEST_P(FindTextTest, FindsTheNearestMatchRoundTheEnds) {
  ScreenGrid grid;
  Feed(grid, "apple one\r\nPear two Apple\r\n\xC4pfel\r\n" + Lines(1, 21) + At(0, 24) + "\n\n\n" +
                 At(0, 0) + "apple three");
  // The expected positions count from this history, so a different number of rows would make the
  // comparison below meaningless.
  ASSERT_EQ(grid.FirstLine(), -3);
  const FindCase& c = GetParam();
  EXPECT_EQ(FindText(grid, c.needle, c.from, c.direction), c.match);
}

constexpr auto kBack = SearchDirection::Back;
constexpr auto kForward = SearchDirection::Forward;
// One line below the last screen row, so that a backward search from here takes in the whole
// screen first.
constexpr CellPos kEnd{0, ScreenGrid::kRows};

// A search starts beyond the given position, so repeating it from a match finds the next one. At
// either end it wraps round, and a sole match is found again from itself. Case is ignored, for Ä
// and ä too. Cells never written match blanks: "three  " starts in column 6 and runs two cells
// past the text. A match cannot cross a line, and an empty needle or a character that no cell can
// hold finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTextTest,
    testing::Values(
        FindCase{"BackFromTheEnd", u"apple", kEnd, kBack, TextMatch{{0, 0}, 5}},
        FindCase{"BackFromAMatch", u"apple", {0, 0}, kBack, TextMatch{{9, -2}, 5}},
        FindCase{"BackWithinALine", u"APPLE", {9, -2}, kBack, TextMatch{{0, -3}, 5}},
        FindCase{"BackWrapsToTheEnd", u"apple", {0, -3}, kBack, TextMatch{{0, 0}, 5}},
        FindCase{"ForwardFromAMatch", u"apple", {0, -3}, kForward, TextMatch{{9, -2}, 5}},
        FindCase{"ForwardWrapsToTheTop", u"apple", {0, 0}, kForward, TextMatch{{0, -3}, 5}},
        FindCase{"ForwardFromBeforeTheTop", u"pear", {0, -50}, kForward, TextMatch{{0, -2}, 4}},
        FindCase{"OnlyMatchFoundAgainFromItself", u"two", {5, -2}, kBack, TextMatch{{5, -2}, 3}},
        FindCase{"Windows1252LettersFoldToo", u"\u00E4PFEL", kEnd, kBack, TextMatch{{0, -1}, 5}},
        FindCase{"BlankMatchesEmptyCells", u"three  ", kEnd, kBack, TextMatch{{6, 0}, 7}},
        FindCase{"NotThere", u"banana", kEnd, kBack, std::nullopt},
        FindCase{"NotAcrossLines", u"onepear", kEnd, kForward, std::nullopt},
        FindCase{"Empty", u"", kEnd, kBack, std::nullopt},
        FindCase{"UnshowableCharacter", u"\u4E00", kEnd, kBack, std::nullopt}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlin
