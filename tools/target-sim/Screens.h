#pragma once

#include <string>
#include <string_view>

// What the simulated monitor draws. Everything uses only the escape set the terminal
// understands: ESC c and ESC [ J to clear, ESC = and ESC [ row ; col H (0-based) to place the
// cursor, ESC [ n m for bold and colours, ESC ( and ESC ) for black and blue text, ESC E /
// ESC [ L to insert and ESC R / ESC [ M to delete a row.
namespace marlin::sim {

inline constexpr std::string_view kNewLine = "\r\n";
inline constexpr std::string_view kPrompt = "A>";
inline constexpr int kDefaultFloodLines = 2000;
inline constexpr int kMaxFloodLines = 100000;

namespace esc {
// ESC = with the row and column as bytes offset by 32.
std::string Place(int row, int col);
// ESC [ row ; col H, 0-based as the terminal counts.
std::string Goto(int row, int col);
// ESC [ code m.
std::string Attribute(int code);
}  // namespace esc

// Clears the screen and draws the banner; the cursor is left where the prompt goes.
std::string Banner();
// The lines of the help text, each ended by CR LF.
std::string HelpText();
// A full screen showing every colour, bold and the row operations; ends at the prompt row.
std::string DemoScreen();
// `count` numbered lines of text, each ended by CR LF.
std::string FloodLines(int count);

}  // namespace marlin::sim
