#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/ScreenGrid.h"
#include "terminal/Selection.h"

namespace marlin {

// Texts of the history and the screen, addressed in lines (ScreenGrid::FirstLine): a
// CellPos's row is a line. Every function reads the grid, so its caller holds its lock
// (ScreenGrid::With).

// The cells from `first` to `last` in reading order as text, as a selection copies them:
// bytes shown as their Windows-1252 characters, empty cells as blanks, each line's
// trailing blanks dropped; a line ends with a line break when the range runs to its end or
// past its last non-blank cell.
std::u16string LinesText(const ScreenGrid& grid, CellPos first, CellPos last);

// The whole history and then the screen, one line a row with its trailing blanks cut, in
// UTF-8: what "save" writes.
std::string ScrollbackText(const ScreenGrid& grid);

enum class SearchDirection { Back, Forward };

struct TextMatch {
  CellPos at;  // the first cell of the match; its row is a line
  int length;  // in cells
  friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

// The match of `needle` nearest to `from` in the direction given, starting strictly
// before (Back) or after (Forward) it, wrapping round the ends of the text. Letters match
// whatever their case (Windows-1252 letters too); an empty cell matches a blank. Matches
// lie within one line. None for an empty needle or one with a character the screen cannot
// show. `from` may lie one line past the screen, to search back from the very end.
std::optional<TextMatch> FindText(const ScreenGrid& grid, std::u16string_view needle, CellPos from,
                                  SearchDirection direction);

}  // namespace marlin
