/*
 * Checks which text a selection yields, which cells it covers and when its content counts as
 * changed. Bytes are replayed into a grid, a selection is begun at one cell and extended to
 * another in units of cells, words or rows, and its text is then read from the grid as it stands
 * at that moment. Because the grid is passed to these calls, output that arrives in between can
 * alter the result; a remembered copy of the selected content is what later output is compared
 * with.
 */
#include "terminal/Selection.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "terminal/Replay.h"

namespace marlin {
namespace {

constexpr int kLastCol = ScreenGrid::kColumns - 1;
constexpr int kLastRow = ScreenGrid::kRows - 1;

// Goes through Replay, so line ends and escape sequences take effect instead of landing in cells.
// The span borrows the bytes and must not outlive them.
void Receive(ScreenGrid& grid, std::string_view bytes) {
  Replay(grid, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The same screen for every case: a wide row, a short one with trailing blanks, bytes of the
// upper half, and an empty row.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string wide;
    // Each digit is the last digit of its column, so a wrong range shows in the copied text.
    for (int col = 0; col < ScreenGrid::kColumns; ++col) wide += static_cast<char>('0' + col % 10);
    Receive(grid, wide);  // wraps by itself to row 1
    // No line break comes before this, since the full row has already moved the cursor to row 1.
    // Here 10 is in columns 0 and 1, PRINT in 3 to 7 and the quoted word in 9 to 12, followed by
    // three typed spaces.
    Receive(grid, "10 PRINT \"HI\"   \r\n");
    Receive(grid, "\x80 \xE4\xF6\xFC \x85 \x81X\r\n");
  }

  // Plays a press at one cell and a drag to another. Passing the same cell twice stands for a
  // click without a drag.
  std::u16string Select(CellPos from, CellPos to, SelectionUnit unit = SelectionUnit::Cell) {
    selection.Begin(from, unit, grid);
    selection.Extend(to, grid);
    return selection.Text(grid);
  }

  ScreenGrid grid;
  Selection selection;
};

TEST_F(SelectionTest, TextOfCellRanges) {
  const std::u16string wide =
      u"01234567890123456789012345678901234567890123456789"
      u"012345678901234567890123456789";
  struct Case {
    const char* name;
    CellPos from;
    CellPos to;
    std::u16string text;
  };
  // Both end cells belong to the range. A line break is added when the range runs past the row's
  // text or to its last column: up to column 20 in row 1 gives one, up to the blank in column 8
  // gives none. Byte 0x81, in column 8 of row 2, comes out as a space.
  const Case cases[] = {
      {"part of a row, no line break", {3, 1}, {7, 1}, u"PRINT"},
      {"dragged backwards", {7, 1}, {3, 1}, u"PRINT"},
      {"the whole wide row ends with a line break", {0, 0}, {kLastCol, 0}, wide + u"\n"},
      {"into the trailing blanks: dropped, line break", {0, 1}, {20, 1}, u"10 PRINT \"HI\"\n"},
      {"up to a blank inside the row: dropped, no line break", {3, 1}, {8, 1}, u"PRINT"},
      {"over rows: every row that runs to its end breaks", {78, 0}, {1, 1}, u"89\n10"},
      {"Windows-1252 bytes and an undefined one",
       {0, 2},
       {9, 2},
       u"\u20AC \u00E4\u00F6\u00FC \u2026  X"},
      {"empty rows give empty lines", {0, 4}, {kLastCol, 5}, u"\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(c.from, c.to), c.text) << c.name;
  }
}

TEST_F(SelectionTest, ClicksSelectWordsAndRows) {
  struct Case {
    const char* name;
    CellPos from;
    CellPos to;
    SelectionUnit unit;
    std::u16string text;
  };
  // A word ends at blanks, not at punctuation, so the quotes count as part of it. A drag widens
  // both ends: from column 1 to 10 it covers columns 0 to 12.
  const Case cases[] = {
      {"a plain click selects nothing", {4, 1}, {4, 1}, SelectionUnit::Cell, u""},
      {"double click: the word under it", {5, 1}, {5, 1}, SelectionUnit::Word, u"PRINT"},
      // Blanks are no word: a double click on them selects nothing, where it would show a
      // blank run inverted and copy nothing of it, or a line break.
      {"double click on blanks between words", {8, 1}, {8, 1}, SelectionUnit::Word, u""},
      {"double click on trailing blanks", {40, 1}, {40, 1}, SelectionUnit::Word, u""},
      {"double click on an empty row", {5, 4}, {5, 4}, SelectionUnit::Word, u""},
      {"double click on blanks and drag: whole words from there",
       {8, 1},
       {10, 1},
       SelectionUnit::Word,
       u" \"HI\""},
      {"double click and drag: whole words",
       {1, 1},
       {10, 1},
       SelectionUnit::Word,
       u"10 PRINT \"HI\""},
      {"triple click: the row", {5, 1}, {5, 1}, SelectionUnit::Row, u"10 PRINT \"HI\"\n"},
      {"triple click and drag up: whole rows",
       {5, 2},
       {0, 1},
       SelectionUnit::Row,
       u"10 PRINT \"HI\"\n\u20AC \u00E4\u00F6\u00FC \u2026  X\n"},
      {"outside the grid is its edge",
       {-5, 1},
       {200, 1},
       SelectionUnit::Cell,
       u"10 PRINT \"HI\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(c.from, c.to, c.unit), c.text) << c.name;
  }
  selection.Begin({5, 4}, SelectionUnit::Word, grid);
  EXPECT_TRUE(selection.Empty());
  selection.Extend({5, 4}, grid);
  EXPECT_TRUE(selection.Empty());
}

TEST_F(SelectionTest, ContainsTheCellsBetweenFirstAndLastRowWise) {
  // The range follows reading order and is no rectangle: row 3 from column 70, all of row 4, and
  // row 5 up to column 5.
  Select({70, 3}, {5, 5});
  EXPECT_FALSE(selection.Contains(69, 3));
  EXPECT_TRUE(selection.Contains(70, 3));
  EXPECT_TRUE(selection.Contains(0, 4));
  EXPECT_TRUE(selection.Contains(kLastCol, 4));
  EXPECT_TRUE(selection.Contains(5, 5));
  EXPECT_FALSE(selection.Contains(6, 5));
  selection.Clear();
  EXPECT_FALSE(selection.Contains(0, 4));
  EXPECT_EQ(selection.Text(grid), u"");
}

TEST_F(SelectionTest, ScrolledScreenIsSelectedAsItNowShows) {
  for (int i = 0; i < 30; ++i) Receive(grid, "line " + std::to_string(i) + "\r\n");
  // Row 24 is the empty row under the last line; line 29 stands on row 23.
  EXPECT_EQ(Select({0, kLastRow - 2}, {kLastCol, kLastRow}, SelectionUnit::Cell),
            u"line 28\nline 29\n\n");
  EXPECT_EQ(Select({0, 0}, {5, 0}), u"line 6");
}

TEST_F(SelectionTest, ChangedWhenTheTargetWritesASelectedCell) {
  struct Case {
    const char* name;
    std::string_view received;
    bool changed;
  };
  // After ESC and the equals sign come row and column, each with 0x20 added, so 0x21 0x23 means
  // row 1, column 3, the P of PRINT.
  const Case cases[] = {
      {"a cell outside the selection", "\x1B=\x25\x20Z", false},  // row 5, col 0
      {"the same character again", "\x1B=\x21\x23P", false},      // row 1, col 3
      {"another character", "\x1B=\x21\x23Q", true},
      {"another colour", "\x1B[31m\x1B=\x21\x23P", true},
      {"a scroll", "\x1B=\x38\x20\n\n", true},  // row 24: every row moves up
  };
  for (const Case& c : cases) {
    // A grid for each case keeps one case's writes out of the next.
    ScreenGrid fresh;
    Receive(fresh, "\r\n10 PRINT \"HI\"");
    Selection s;
    s.Begin({3, 1}, SelectionUnit::Word, fresh);
    // Must come before the new bytes, since Changed compares the grid with what was remembered
    // here.
    s.Remember(fresh);
    Receive(fresh, c.received);
    EXPECT_EQ(s.Changed(fresh), c.changed) << c.name;
  }
}

}  // namespace
}  // namespace marlin
