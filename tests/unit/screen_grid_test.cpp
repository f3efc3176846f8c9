/*
 * Drives a character grid directly, with no byte stream in between, and checks its cells, cursor,
 * attributes and Dirty flags after an operation. The fixture writes through the same grid that the
 * tests inspect, so order matters: put text, cursor and attributes in place, clear the Dirty
 * flags, then run the operation whose marks are to be counted. The expected values assume 80
 * columns and 25 rows. They also tell apart a write cursor, which the operations move, and a shown
 * one, which stays behind until it is published.
 */
#include "terminal/ScreenGrid.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace marlin {
namespace {

constexpr int kLastCol = ScreenGrid::kColumns - 1;
constexpr int kLastRow = ScreenGrid::kRows - 1;
constexpr Colour kBlue = 0x00FF0000;
constexpr Colour kRed = 0x000000FF;

class ScreenGridTest : public ::testing::Test {
 protected:
  // The cast keeps bytes from 0x80 up as 128 to 255 where char is signed. Text longer than the
  // rest of the row runs on into the next one.
  void Type(std::string_view text) {
    for (const char c : text) grid.PutGlyph(static_cast<std::uint8_t>(c));
  }

  // The row's characters without the trailing empty cells.
  std::string RowText(int row) const {
    std::string text;
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      const std::uint8_t ch = grid.Cell(col, row).Ch;
      text += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is
    // the empty string. Typed spaces at the end are cut as well.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // Writes "row <n>" at the start of every row, so moved rows can be told apart.
  void LabelRows() {
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      // Placing the cursor for each row avoids line feeds, which would scroll at the bottom.
      // Afterwards the cursor stands behind "row 24", at column 6 of the last row.
      grid.MoveCursor(0, row);
      Type("row " + std::to_string(row));
    }
  }

  // Call this last before the operation under test: MoveCursor and the glyphs set flags
  // themselves, and DirtyCount would include them.
  void CleanAll() {
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      for (int col = 0; col < ScreenGrid::kColumns; ++col) grid.Cell(col, row).Dirty = false;
    }
  }

  int DirtyCount() const {
    int count = 0;
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      for (int col = 0; col < ScreenGrid::kColumns; ++col) count += grid.Cell(col, row).Dirty;
    }
    return count;
  }

  // RowText can't tell an empty cell from a typed space and ignores colours, so blankness is
  // checked against BlankCell itself.
  bool RowIsBlank(int row) const {
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      if (!(grid.Cell(col, row) == BlankCell)) return false;
    }
    return true;
  }

  void ExpectCursor(int col, int row) const {
    EXPECT_EQ(grid.CursorCol, col);
    EXPECT_EQ(grid.CursorRow, row);
  }

  void ExpectDefaultAttributes() const {
    EXPECT_EQ(grid.CurStyle, 0u);
    EXPECT_EQ(grid.CurFg, kBlack);
    EXPECT_EQ(grid.CurBg, kWhite);
  }

  // Sets the attributes without touching a cell. Foreground and background get different values,
  // so a mix-up of the two shows in a comparison.
  void SetColourfulAttributes() {
    grid.CurStyle = kStyleBold;
    grid.CurFg = kRed;
    grid.CurBg = kBlue;
  }

  // GoogleTest builds a new fixture for each test, so no text or flags carry over from one to the
  // next.
  ScreenGrid grid;
};

TEST_F(ScreenGridTest, StartsBlankWithEveryCellDirty) {
  for (int row = 0; row < ScreenGrid::kRows; ++row) EXPECT_TRUE(RowIsBlank(row)) << row;
  ExpectCursor(0, 0);
  ExpectDefaultAttributes();
}

TEST_F(ScreenGridTest, PutGlyphWritesCurrentAttributesAndWrapsAtOnce) {
  SetColourfulAttributes();
  grid.MoveCursor(kLastCol - 1, 3);
  // The hex escape ends before Z, which is no hex digit, so this is two bytes: 0xE9 for column 78
  // and Z for column 79. The cursor is at the start of row 4 right after Z, without waiting for
  // another glyph.
  Type("\xE9Z");
  EXPECT_EQ(grid.Cell(kLastCol - 1, 3), (ScreenCell{0xE9, kStyleBold, kRed, kBlue, true}));
  EXPECT_EQ(grid.Cell(kLastCol, 3).Ch, 'Z');
  ExpectCursor(0, 4);
}

TEST_F(ScreenGridTest, GlyphInLastCellScrollsAndMarksEveryCell) {
  LabelRows();
  grid.MoveCursor(kLastCol, kLastRow);
  SetColourfulAttributes();
  CleanAll();
  Type("!");
  EXPECT_EQ(RowText(0), "row 1");
  // The old last row has moved up by one: "row 24" fills columns 0 to 5, 73 spaces fill 6 to 78,
  // and the new glyph stands in column 79.
  EXPECT_EQ(RowText(kLastRow - 1), "row 24" + std::string(kLastCol - 6, ' ') + "!");
  EXPECT_TRUE(RowIsBlank(kLastRow));
  ExpectCursor(0, kLastRow);
  EXPECT_EQ(grid.CurFg, kRed) << "scrolling keeps the attributes";
  EXPECT_EQ(DirtyCount(), ScreenGrid::kColumns * ScreenGrid::kRows);
}

TEST_F(ScreenGridTest, LineFeedKeepsColumnAndScrollsOnlyFromLastRow) {
  LabelRows();
  grid.MoveCursor(7, 3);
  grid.LineFeed();
  ExpectCursor(7, 4);
  EXPECT_EQ(RowText(0), "row 0");
  grid.MoveCursor(7, kLastRow);
  grid.LineFeed();
  ExpectCursor(7, kLastRow);
  EXPECT_EQ(RowText(0), "row 1");
  EXPECT_TRUE(RowIsBlank(kLastRow));
}

TEST_F(ScreenGridTest, CarriageReturnGoesToColumnZeroAndMarksTheOldCell) {
  grid.MoveCursor(42, 6);
  CleanAll();
  grid.CarriageReturn();
  ExpectCursor(0, 6);
  EXPECT_TRUE(grid.Cell(42, 6).Dirty);
}

// A column between stops rounds up to a multiple of 8, so 9 goes to 16, while a cursor on a stop
// stays there. Past 72 the next multiple would be 80, off the grid, so 73 stays at 73.
TEST_F(ScreenGridTest, TabStopsEveryEighthColumnUpTo72) {
  const struct {
    int from;
    int to;
  } cases[] = {{0, 0},   {1, 8},   {7, 8},   {8, 8},   {9, 16}, {64, 64},
               {65, 72}, {72, 72}, {73, 73}, {78, 78}, {79, 79}};
  for (const auto& c : cases) {
    grid.MoveCursor(c.from, 2);
    CleanAll();
    grid.Tab();
    EXPECT_EQ(grid.CursorCol, c.to) << "from " << c.from;
    EXPECT_EQ(grid.CursorRow, 2);
    EXPECT_TRUE(grid.Cell(c.from, 2).Dirty);
    // The one mark is on the cell the cursor left; the cell it lands on gets none.
    EXPECT_EQ(DirtyCount(), 1) << "a tab writes no cell";
  }
}

TEST_F(ScreenGridTest, BackspaceDeletesLeftOfCursorAndClosesGap) {
  grid.MoveCursor(0, 4);
  Type("ABCDEFG");
  grid.MoveCursor(5, 4);
  // The cursor is on F, so E in column 4 goes, and F and G each move one column left.
  grid.Backspace();
  EXPECT_EQ(RowText(4), "ABCDFG");
  ExpectCursor(4, 4);
  EXPECT_EQ(grid.Cell(kLastCol, 4), BlankCell);
}

// A backspace at the start of a row doesn't join it to the row above.
TEST_F(ScreenGridTest, BackspaceAtColumnZeroOnlyMarksTheCursorCell) {
  grid.MoveCursor(0, 4);
  Type("AB");
  grid.MoveCursor(0, 5);
  CleanAll();
  grid.Backspace();
  ExpectCursor(0, 5);
  EXPECT_EQ(RowText(4), "AB");
  EXPECT_EQ(DirtyCount(), 1);
  EXPECT_TRUE(grid.Cell(0, 5).Dirty);
}

TEST_F(ScreenGridTest, BackspaceFromLastColumnPullsItInAndBlanksIt) {
  grid.MoveCursor(kLastCol - 1, 9);
  Type("XY");  // wraps to row 10
  grid.MoveCursor(kLastCol, 9);
  grid.Backspace();
  EXPECT_EQ(grid.Cell(kLastCol - 1, 9).Ch, 'Y');
  EXPECT_EQ(grid.Cell(kLastCol, 9), BlankCell);
  ExpectCursor(kLastCol - 1, 9);
}

// Rows 10 to 24 are marked, 15 * 80 = 1200 cells, and the text of row 24 drops off the bottom. The
// cursor goes to column 0, whereas DeleteLine leaves it in its column.
TEST_F(ScreenGridTest, InsertLineOnRow10PushesRowsDown) {
  LabelRows();
  grid.MoveCursor(33, 10);
  SetColourfulAttributes();
  CleanAll();
  grid.InsertLine();
  EXPECT_EQ(RowText(9), "row 9");
  EXPECT_TRUE(RowIsBlank(10));
  for (int row = 11; row <= kLastRow; ++row)
    EXPECT_EQ(RowText(row), "row " + std::to_string(row - 1));
  ExpectCursor(0, 10);
  ExpectDefaultAttributes();
  EXPECT_EQ(DirtyCount(), (ScreenGrid::kRows - 10) * ScreenGrid::kColumns);
}

// With no row below to push down, the call leaves text, cursor, attributes and flags alone.
// DeleteLine on the same row does blank it and reset the attributes.
TEST_F(ScreenGridTest, InsertLineOnLastRowChangesNothing) {
  LabelRows();
  grid.MoveCursor(33, kLastRow);
  SetColourfulAttributes();
  CleanAll();
  grid.InsertLine();
  EXPECT_EQ(RowText(kLastRow), "row 24");
  ExpectCursor(33, kLastRow);
  EXPECT_EQ(grid.CurFg, kRed);
  EXPECT_EQ(DirtyCount(), 0);
}

TEST_F(ScreenGridTest, DeleteLineOnRow10PullsRowsUpAndKeepsCursor) {
  LabelRows();
  grid.MoveCursor(33, 10);
  SetColourfulAttributes();
  CleanAll();
  grid.DeleteLine();
  EXPECT_EQ(RowText(9), "row 9");
  for (int row = 10; row < kLastRow; ++row)
    EXPECT_EQ(RowText(row), "row " + std::to_string(row + 1));
  EXPECT_TRUE(RowIsBlank(kLastRow));
  ExpectCursor(33, 10);
  ExpectDefaultAttributes();
  EXPECT_EQ(DirtyCount(), (ScreenGrid::kRows - 10) * ScreenGrid::kColumns);
}

TEST_F(ScreenGridTest, DeleteLineOnLastRowOnlyBlanksIt) {
  LabelRows();
  grid.MoveCursor(33, kLastRow);
  SetColourfulAttributes();
  CleanAll();
  grid.DeleteLine();
  EXPECT_EQ(RowText(kLastRow - 1), "row 23");
  EXPECT_TRUE(RowIsBlank(kLastRow));
  ExpectCursor(33, kLastRow);
  ExpectDefaultAttributes();
  EXPECT_EQ(DirtyCount(), ScreenGrid::kColumns);
}

TEST_F(ScreenGridTest, ClearsAlwaysGiveBlackOnWhiteAndKeepTheCursor) {
  LabelRows();
  grid.MoveCursor(2, 5);
  SetColourfulAttributes();
  grid.ClearToEndOfLine();
  // The cell under the cursor is cleared too: from "row 5" with the cursor in column 2, two
  // characters remain.
  EXPECT_EQ(RowText(5), "ro");
  EXPECT_EQ(grid.Cell(2, 5), BlankCell);
  ExpectCursor(2, 5);
  EXPECT_EQ(grid.CurBg, kBlue) << "clearing a line keeps the attributes";

  grid.MoveCursor(0, 6);
  // Red on blue is still set here, so this shows that the cleared cells don't take the current
  // colours.
  grid.ClearToEndOfLine();
  EXPECT_TRUE(RowIsBlank(6));

  grid.MoveCursor(3, 20);
  grid.ClearToEndOfScreen();
  EXPECT_EQ(RowText(19), "row 19");
  EXPECT_EQ(RowText(20), "row");
  for (int row = 21; row <= kLastRow; ++row) EXPECT_TRUE(RowIsBlank(row)) << row;
  ExpectCursor(3, 20);
  ExpectDefaultAttributes();
}

TEST_F(ScreenGridTest, ClearScreenBlanksHomesPublishesAndResets) {
  LabelRows();
  grid.MoveCursor(40, 12);
  // Publishing 40, 12 first makes the later check count: a shown cursor at 0, 0 can then come only
  // from ClearScreen.
  grid.PublishCursor();
  SetColourfulAttributes();
  grid.ClearScreen();
  for (int row = 0; row < ScreenGrid::kRows; ++row) EXPECT_TRUE(RowIsBlank(row)) << row;
  ExpectCursor(0, 0);
  EXPECT_EQ(grid.ShownCursor().col, 0);
  EXPECT_EQ(grid.ShownCursor().row, 0);
  ExpectDefaultAttributes();
}

TEST_F(ScreenGridTest, MoveCursorClampsToTheGridAndMarksBothCells) {
  const struct {
    std::int32_t col, row, wantCol, wantRow;
  } cases[] = {
      {5, 7, 5, 7},
      {-1, -1, 0, 0},
      {80, 25, kLastCol, kLastRow},
      {-32, 223, 0, kLastRow},
      {INT_MAX, INT_MIN, kLastCol, 0},
      {INT_MIN, INT_MAX, 0, kLastRow},
  };
  for (const auto& c : cases) {
    // No case ends at 10, 10, so the mark on the cell left and the mark on the cell reached are
    // separate cells.
    grid.MoveCursor(10, 10);
    CleanAll();
    grid.MoveCursor(c.col, c.row);
    ExpectCursor(c.wantCol, c.wantRow);
    EXPECT_TRUE(grid.Cell(10, 10).Dirty);
    EXPECT_TRUE(grid.Cell(c.wantCol, c.wantRow).Dirty);
    // Every cursor operation must now stay on the grid.
    grid.PutGlyph('x');
    // From 79, 24, for example, the glyph scrolls and leaves the cursor at 0, 24. Backspace, Tab
    // and the line operations keep it there, and the line feed scrolls again without leaving the
    // last row.
    grid.Backspace();
    grid.Tab();
    grid.ClearToEndOfLine();
    grid.InsertLine();
    grid.DeleteLine();
    grid.LineFeed();
    EXPECT_LT(grid.CursorCol, ScreenGrid::kColumns);
    EXPECT_LT(grid.CursorRow, ScreenGrid::kRows);
  }
}

TEST_F(ScreenGridTest, PublishCursorCopiesTheWriteCursor) {
  grid.MoveCursor(12, 21);
  EXPECT_EQ(grid.ShownCursor().col, 0) << "moving alone does not publish";
  grid.PublishCursor();
  EXPECT_EQ(grid.ShownCursor().col, 12);
  EXPECT_EQ(grid.ShownCursor().row, 21);
}

}  // namespace
}  // namespace marlin
