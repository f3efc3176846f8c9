/*
 * Builds the monitor's screens as strings of text and escape sequences; nothing here writes to the
 * line. The small helpers each make one sequence, and the screen functions join them in the order
 * the terminal must act on them. The demo's parts use fixed rows that do not overlap, from row 0
 * down to the prompt on row 23, so moving one part means checking its neighbours.
 */
#include "tools/target-sim/Screens.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace marlin::sim {
namespace {

constexpr char kEsc = '\x1b';
constexpr int kAddressOffset = 32;
constexpr int kBold = 1;
constexpr int kNotBold = 22;
constexpr int kReset = 0;
constexpr int kFuchsia = 7;
constexpr int kFgBlack = 30;
constexpr int kFgRed = 31;
constexpr int kFgYellow = 33;
constexpr int kFgSilver = 37;
constexpr int kBgBlack = 40;
constexpr int kBgBlue = 44;
constexpr int kColourCount = 8;
constexpr int kPromptRow = 23;

std::string Esc(std::string_view rest) {
  std::string sequence(1, kEsc);
  sequence.append(rest);
  return sequence;
}

// Fills a whole row; the terminal wraps to the next row after the last column.
std::string Padded(std::string_view text) {
  constexpr std::size_t kColumns = 80;
  std::string row(text);
  // Text longer than 80 columns is kept whole, not cut.
  row.resize(std::max(kColumns, text.size()), ' ');
  return row;
}

std::string Line(std::string_view text) {
  std::string line(text);
  line.append(kNewLine);
  return line;
}

// Light backgrounds get black text, dark ones silver, so every code stays readable.
int TextFor(int background) {
  // Indexed by background code minus 40, so the argument must be 40 to 47. Code 44 reads entry 4,
  // dark, and gets silver text (37); code 43 reads entry 3 and gets black (30).
  constexpr std::array<bool, kColourCount> kDark = {true, true, false, false,
                                                    true, true, false, false};
  return kDark[static_cast<std::size_t>(background - kBgBlack)] ? kFgSilver : kFgBlack;
}

std::string ColourRows() {
  std::string out = esc::Place(2, 0) + "Text 30-37:";
  for (int i = 0; i < kColourCount; ++i) {
    out += esc::Attribute(kFgBlack + i) + " " + std::to_string(kFgBlack + i) + " ";
  }
  // The reset comes before the move so that the label is not drawn in the last text colour, 37.
  out += esc::Attribute(kReset) + esc::Goto(3, 0) + "Back 40-47:";
  for (int i = 0; i < kColourCount; ++i) {
    const int background = kBgBlack + i;
    // Both colours are set for each cell, because the text colour chosen for the previous cell
    // would otherwise carry over.
    out += esc::Attribute(background) + esc::Attribute(TextFor(background)) + " " +
           std::to_string(background) + " ";
  }
  return out + esc::Attribute(kReset);
}

std::string StyleRows() {
  // Code 22 ends bold alone, while the full reset after "bold red" clears bold and colour
  // together. The closing ESC [ m sends a reset with no number.
  return esc::Place(5, 0) + "Bold: " + esc::Attribute(kBold) + "bold" + esc::Attribute(kNotBold) +
         " normal " + esc::Attribute(kBold) + esc::Attribute(kFgRed) + "bold red" +
         esc::Attribute(kReset) + esc::Place(6, 0) + "ESC ( and ESC ): " + Esc(")") + "blue " +
         Esc("(") + "black " + esc::Attribute(kFuchsia) + "code 7" + esc::Attribute(kReset) +
         Esc("[m");
}

// Draws rows A to F, then inserts and deletes rows between them, so the result shows that
// every row moved as it should: A, inserted, C, D, inserted, F.
std::string RowOperations() {
  constexpr int kTop = 9;
  std::string out = esc::Place(8, 0) + "Rows (insert ESC E, ESC [ L; delete ESC R, ESC [ M):";
  for (int i = 0; i < 6; ++i) {
    out += esc::Goto(kTop + i, 2) + "row " + std::string(1, static_cast<char>('A' + i));
  }
  // Rows 9 to 14 hold A to F. Deleting row 10 moves C to F up one, and inserting there moves them
  // back, so E is on row 13 again when the second pair starts. That pair replaces E the same way
  // and leaves F on row 14. The row numbers hold only if each delete is followed by its insert.
  out += esc::Goto(kTop + 1, 0) + Esc("R");                             // drops B
  out += esc::Goto(kTop + 1, 0) + Esc("E") + "  inserted by ESC E";     // above C
  out += esc::Goto(kTop + 4, 0) + Esc("[M");                            // drops E
  out += esc::Goto(kTop + 4, 0) + Esc("[L") + "  inserted by ESC [ L";  // above F
  return out;
}

// Each erase test writes a run of X, returns to its first column and erases from there. The labels
// end at columns 21 and 15, left of the erased part, so a working terminal shows nothing after
// either colon.
std::string AddressingRows() {
  return esc::Place(17, 0) + "Cursor addressing: ESC = row col (+32), ESC [ row ; col H" +
         esc::Goto(18, 40) + "<- row 18, column 40" + esc::Place(19, 10) + "row 19, column 10 ->" +
         esc::Goto(20, 0) + "erased to end of line:" + esc::Goto(20, 23) + "XXXXXXXX" +
         esc::Goto(20, 23) + Esc("[K") + esc::Goto(21, 0) + "also with ESC T:" + esc::Goto(21, 17) +
         "XXXXXXXX" + esc::Goto(21, 17) + Esc("T");
}

}  // namespace

namespace esc {

// The offset keeps small positions clear of the control characters: row 2, column 0 is sent as
// bytes 34 and 32.
std::string Place(int row, int col) {
  return Esc("=") + static_cast<char>(row + kAddressOffset) +
         static_cast<char>(col + kAddressOffset);
}

// The numbers go out unchanged, so the top row is 0, not 1 as on an ANSI terminal.
std::string Goto(int row, int col) {
  return Esc("[") + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string Attribute(int code) {
  return Esc("[") + std::to_string(code) + "m";
}

}  // namespace esc

std::string Banner() {
  // The colours are set before the padded title so that its trailing spaces turn blue as well. The
  // reset then keeps them out of the following rows.
  return Esc("c") + esc::Attribute(kBgBlue) + esc::Attribute(kFgYellow) + esc::Attribute(kBold) +
         Padded(" Marlin Z80 target (simulated)") + esc::Attribute(kReset) + esc::Place(1, 0) +
         "Monitor 1.0, 64K RAM" + esc::Goto(2, 0) + "Type HELP for the commands." + esc::Goto(4, 0);
}

std::string HelpText() {
  return Line("Commands (upper or lower case):") + Line("  HELP           this text") +
         Line("  CLS            clear the screen and show the banner") +
         Line("  DEMO           colours, bold, cursor addressing, row insert and delete") +
         Line("  FLOOD [n]      n lines of text for speed tests (default 2000)") +
         Line("  ENTER name     type lines into a file, end with a line holding only .") +
         Line("  HEXIN name     receive a file as hex block lines (also A:HEXIN name)") +
         Line("  XSEND name     send a file with XMODEM      XRECV name   receive one") +
         Line("  YSEND name...  send files with YMODEM       YRECV        receive them") +
         Line("  ZSEND name...  send files with ZMODEM       ZRECV        receive them");
}

std::string DemoScreen() {
  // The star marks the last column of the top row. Wherever the cursor goes after it, the colour
  // rows begin by placing it explicitly.
  return Esc("[J") + esc::Attribute(kBold) + "DEMO" + esc::Attribute(kReset) +
         " - every colour, bold, cursor addressing and row operations" + esc::Goto(0, 79) + "*" +
         ColourRows() + StyleRows() + RowOperations() + AddressingRows() +
         esc::Goto(kPromptRow, 0) + esc::Attribute(kReset);
}

// A count of zero or less gives an empty string. Up to number 999999 each line is 77 characters
// plus CR LF, so it fits 80 columns and 2000 lines make 158000 bytes.
std::string FloodLines(int count) {
  std::string out;
  std::array<char, 16> number{};
  for (int i = 1; i <= count; ++i) {
    std::snprintf(number.data(), number.size(), "%06d", i);
    out += "FLOOD ";
    out += number.data();
    out += " ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789";
    out += kNewLine;
  }
  return out;
}

}  // namespace marlin::sim
