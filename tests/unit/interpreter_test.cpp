#include "terminal/Interpreter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"

namespace marlin {
namespace {

using namespace std::string_view_literals;

constexpr Colour kRed = 0x000000FF;
constexpr Colour kPaleGreen = 0x00C0DCC0;
constexpr Colour kYellow = 0x0000FFFF;
constexpr Colour kBlue = 0x00FF0000;
constexpr Colour kPurple = 0x00800080;
constexpr Colour kBrightGreen = 0x0000FF00;
constexpr Colour kSilver = 0x00C0C0C0;
constexpr Colour kFuchsia = 0x00FF00FF;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The first three rows without trailing blanks, joined by '/', without trailing empty rows.
std::string TopRows(const ScreenGrid& grid) {
  std::string text;
  for (int row = 0; row < 3; ++row) {
    std::string line;
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      const std::uint8_t ch = grid.Cell(col, row).Ch;
      line += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    if (row > 0) text += '/';
    text += line.substr(0, line.find_last_not_of(' ') + 1);
  }
  return text.substr(0, text.find_last_not_of('/') + 1);
}

struct Case {
  std::string_view input;
  std::string_view rows;  // TopRows afterwards
  int col;
  int row;
  StyleSet style = 0;
  Colour fg = kBlack;
  Colour bg = kWhite;
};

// Three labelled rows with the cursor left on row 1, column 1 (ESC = "!" "!").
#define ABC "A\r\nB\r\nC\x1b=!!"

const Case kCases[] = {
    // Cursor addressing by ESC =: row byte first, both offset by a blank; clamped.
    {"\x1b=  ", "", 0, 0},
    {"\x1b=8o", "", 79, 24},
    {"\x1b=%*", "", 10, 5},
    {"\x1b=\x1f\x01", "", 0, 0},
    {"\x1b=\xff\xff", "", 79, 24},
    // Bracket sequences: 0-based, row first, a missing parameter is 0.
    {"\x1b=%%\x1b[H", "", 0, 0},
    {"\x1b[5H", "", 0, 5},
    {"\x1b[;5H", "", 5, 0},
    {"\x1b[1;1H", "", 1, 1},
    {"\x1b[12;34H", "", 34, 12},
    {"\x1b[99999;99999H", "", 79, 24},
    {"\x1b[4294967295;4294967295H", "", 0, 0},  // -1 after the wrap: clamped
    {"\x1b[4294967298;4294967303H", "", 7, 2},  // numbers wrap modulo 2^32
    {"\x1b[00000000000000000000000000003H", "", 0, 3},
    {"\x1b=%%\x1b[3;4f", "", 0, 0},
    // Sequences that end early: the rest arrives as ordinary bytes.
    {"\x1b[?25h", "25h", 3, 0},
    {"\x1b[1;2;3H", "3H", 2, 0},
    {"\x1b[5 H", "H", 1, 0},
    {"\x1b[5\rX", "X", 1, 0},
    {"\x1b[5x", "", 0, 0},
    // The byte after ESC is used up whatever it is.
    {"AB\x1b\rX", "ABX", 3, 0},
    {"\x1b\x1b[5H", "[5H", 3, 0},
    {"\x1bQ\x1bz\x1b!", "", 0, 0},
    // Control bytes without an entry do nothing.
    {"\x01\x0b\x0c\x0e\x1a\x1f"
     "A",
     "A", 1, 0},
    {"AB\x08", "A", 1, 0},
    {"A\tB", "A       B", 9, 0},
    {"AB\rC\nD", "CB/ D", 2, 1},
    // Colours and bold; ESC ( and ESC ) touch only the text colour.
    {"\x1b[1m\x1b[43m\x1b)", "", 0, 0, kStyleBold, kBlue, kYellow},
    {"\x1b[31m\x1b[1m\x1b[43m\x1b(", "", 0, 0, kStyleBold, kBlack, kYellow},
    {"\x1b[1;31m", "", 0, 0, kStyleBold},
    {"\x1b[1m\x1b[22m", "", 0, 0},
    {"\x1b[1m\x1b[41m\x1b[33m\x1b[m", "", 0, 0},
    {"\x1b[1m\x1b[41m\x1b[33m\x1b[0m", "", 0, 0},
    {"\x1b[7m", "", 0, 0, 0, kFuchsia},
    {"\x1b[30m", "", 0, 0, 0, kBlack},
    {"\x1b[31m", "", 0, 0, 0, kRed},
    {"\x1b[32m", "", 0, 0, 0, kPaleGreen},
    {"\x1b[33m", "", 0, 0, 0, kYellow},
    {"\x1b[34m", "", 0, 0, 0, kBlue},
    {"\x1b[35m", "", 0, 0, 0, kPurple},
    {"\x1b[36m", "", 0, 0, 0, kBrightGreen},
    {"\x1b[37m", "", 0, 0, 0, kSilver},
    {"\x1b[40m", "", 0, 0, 0, kBlack, kBlack},
    {"\x1b[41m", "", 0, 0, 0, kBlack, kRed},
    {"\x1b[42m", "", 0, 0, 0, kBlack, kPaleGreen},
    {"\x1b[43m", "", 0, 0, 0, kBlack, kYellow},
    {"\x1b[44m", "", 0, 0, 0, kBlack, kBlue},
    {"\x1b[45m", "", 0, 0, 0, kBlack, kPurple},
    {"\x1b[46m", "", 0, 0, 0, kBlack, kBrightGreen},
    {"\x1b[47m", "", 0, 0, 0, kBlack, kWhite},
    {"\x1b[4294967297m", "", 0, 0, kStyleBold},         // 2^32 + 1 wraps to 1
    {"\x1b[4294967327m", "", 0, 0, 0, kRed},            // 2^32 + 31 wraps to 31
    {"\x1b[1m\x1b[4294967295m", "", 0, 0, kStyleBold},  // -1: no entry
    {"\x1b[1m\x1b[2147483678m", "", 0, 0, kStyleBold},  // 2^31 + 30: no entry
    // Codes without an entry leave bold and red untouched.
    {"\x1b[1m\x1b[31m\x1b[2m\x1b[4m\x1b[5m\x1b[38m\x1b[39m\x1b[48m\x1b[49m\x1b[90m\x1b[107m", "", 0,
     0, kStyleBold, kRed},
    // Row operations.
    {ABC "\x1b"
         "E",
     "A//B", 0, 1},
    {ABC "\x1b[L", "A//B", 0, 1},
    {ABC "\x1bR", "A/C", 1, 1},
    {ABC "\x1b[M", "A/C", 1, 1},
    {"A\r\nBCD\r\nE\x1b=!\"\x1bT", "A/BC/E", 2, 1},
    {"A\r\nBCD\r\nE\x1b=!\"\x1b[7;7K", "A/BC/E", 2, 1},
    {"A\r\nB\x1b[1m\x1b[44m\x1bZ", "", 0, 0},
    {"A\r\nB\x1b[1m\x1b[44m\x1b"
     "c",
     "", 0, 0},
    {"A\r\nB\x1b[1m\x1b[44m\x1b[J", "", 0, 0},
    {"A\r\nB\x1b[1m\x1b[44m\x1b[2J", "", 0, 0},
};

#undef ABC

TEST(InterpreterTable, EscapeBracketAndAttributeCodes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    ScreenGrid grid;
    Replay(grid, Bytes(c.input));
    EXPECT_EQ(TopRows(grid), c.rows);
    EXPECT_EQ(grid.CursorCol, c.col);
    EXPECT_EQ(grid.CursorRow, c.row);
    EXPECT_EQ(grid.ShownCursor().col, c.col);
    EXPECT_EQ(grid.ShownCursor().row, c.row);
    EXPECT_EQ(grid.CurStyle, c.style);
    EXPECT_EQ(grid.CurFg, c.fg);
    EXPECT_EQ(grid.CurBg, c.bg);
  }
}

TEST(Interpreter, AttributesApplyOnlyToLaterCharacters) {
  ScreenGrid grid;
  Replay(grid, Bytes("a\x1b[1m\x1b[31m\x1b[44mb\x1b[mc"));
  EXPECT_EQ(grid.Cell(0, 0), (ScreenCell{'a', 0, kBlack, kWhite, true}));
  EXPECT_EQ(grid.Cell(1, 0), (ScreenCell{'b', kStyleBold, kRed, kBlue, true}));
  EXPECT_EQ(grid.Cell(2, 0), (ScreenCell{'c', 0, kBlack, kWhite, true}));
}

TEST(Interpreter, BellBeepsAndLeavesTheGridAlone) {
  ScreenGrid grid;
  int beeps = 0;
  Replay(grid, Bytes("A\a\a"), [&beeps] { ++beeps; });
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(TopRows(grid), "A");
  EXPECT_EQ(grid.CursorCol, 1);
  ScreenGrid silent;
  Replay(silent, Bytes("\a"));  // no beep handler set: nothing happens
  EXPECT_EQ(silent.CursorCol, 0);
}

TEST(Interpreter, NulBytesAreDroppedEvenInsideSequences) {
  ScreenGrid grid;
  Replay(grid, Bytes("\0A\x1b\0=\0%\0*\0B"sv));
  EXPECT_EQ(grid.Cell(0, 0).Ch, 'A');
  EXPECT_EQ(grid.Cell(10, 5).Ch, 'B');
  EXPECT_EQ(grid.ShownCursor().col, 11);
}

TEST(Interpreter, SequenceCutByTheEndOfInputIsAbandonedUnpublished) {
  for (const std::string_view input :
       {"AB\x1b", "AB\x1b=", "AB\x1b=%", "AB\x1b[", "AB\x1b[12", "AB\x1b[12;", "AB\x1b[1;3"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    ScreenGrid grid;
    Replay(grid, Bytes(input));
    EXPECT_EQ(TopRows(grid), "AB");
    EXPECT_EQ(grid.CursorCol, 2);
    EXPECT_EQ(grid.ShownCursor().col, 2);
    EXPECT_EQ(grid.ShownCursor().row, 0);
  }
}

// The receive side feeds the interpreter a chunk at a time and publishes the cursor once per
// chunk; a chunk may end anywhere inside a sequence.
void FeedChunk(Interpreter& interpreter, ScreenGrid& grid, std::span<const std::uint8_t> chunk) {
  for (const std::uint8_t b : chunk) interpreter.HandleByte(b);
  grid.PublishCursor();
}

TEST(Interpreter, EveryCutGivesTheSameScreen) {
  const std::string_view stream =
      "Hello\x1b[1m\x1b[31mred\x1b[m\r\n\x1b=(0X\x1b[12;40Hmid\x1b[K\tT\x08\x1b"
      "E\x1bR\x1b[L\x1b[M\x1b)blue\x1b(\x1b[4294967297m\x1bT\x1b[?7h\x1b\x1b!\x07"
      "end";
  const auto bytes = Bytes(stream);
  ScreenGrid whole;
  Replay(whole, bytes);
  const std::string expected = FormatCells(whole);

  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    ScreenGrid grid;
    Interpreter interpreter(grid);
    FeedChunk(interpreter, grid, bytes.first(cut));
    // Between the chunks, the screen and the published cursor are what a stop at this point
    // would leave: the sequence in progress has done nothing yet.
    ScreenGrid stopped;
    Replay(stopped, bytes.first(cut));
    EXPECT_EQ(FormatCells(grid), FormatCells(stopped));
    FeedChunk(interpreter, grid, bytes.subspan(cut));
    EXPECT_FALSE(interpreter.InSequence());
    EXPECT_EQ(FormatCells(grid), expected);
  }
}

}  // namespace
}  // namespace marlin
