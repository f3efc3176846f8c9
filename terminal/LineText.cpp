#include "terminal/LineText.h"

#include <algorithm>
#include <array>
#include <vector>

#include "terminal/Charset.h"

namespace marlin {

namespace {

constexpr int kLastColumn = ScreenGrid::kColumns - 1;
constexpr std::uint8_t kSpace = 0x20;
constexpr char16_t kLineBreak = u'\n';

std::uint8_t ShownByte(const ScreenCell& cell) {
  return cell.Ch == 0 ? kSpace : cell.Ch;
}

// The last column of `cells` up to `to` that is not blank; from - 1 when there is none.
int LastNonBlank(const ScreenGrid::Row& cells, int from, int to) {
  while (to >= from && ShownByte(cells[to]) == kSpace) --to;
  return to;
}

void AppendUtf8(char16_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Upper and lower case of a Windows-1252 letter fold to the lower one.
constexpr std::array<std::uint8_t, 256> MakeFoldTable() {
  std::array<std::uint8_t, 256> fold{};
  for (int b = 0; b < 256; ++b) fold[b] = static_cast<std::uint8_t>(b);
  for (int b = 'A'; b <= 'Z'; ++b) fold[b] = static_cast<std::uint8_t>(b + 0x20);
  for (int b = 0xC0; b <= 0xDE; ++b) {
    if (b != 0xD7) fold[b] = static_cast<std::uint8_t>(b + 0x20);  // not the multiplication sign
  }
  fold[0x8A] = 0x9A;  // S with caron
  fold[0x8C] = 0x9C;  // OE
  fold[0x8E] = 0x9E;  // Z with caron
  fold[0x9F] = 0xFF;  // Y with diaeresis
  fold[0] = kSpace;   // an empty cell reads as a blank
  return fold;
}
constexpr std::array<std::uint8_t, 256> kFold = MakeFoldTable();

std::optional<std::vector<std::uint8_t>> FoldedNeedle(std::u16string_view needle) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : needle) {
    const std::optional<std::uint8_t> b = ByteOfGlyph(c);
    if (!b) return std::nullopt;
    bytes.push_back(kFold[*b]);
  }
  return bytes;
}

// Finds matches line by line, each line folded once.
class LineSearch {
 public:
  LineSearch(const ScreenGrid& grid, std::vector<std::uint8_t> needle)
      : grid_(grid), needle_(std::move(needle)) {}

  // The columns at which a match starts in `line`, between fromCol and toCol; the first
  // of them or the last as `direction` asks.
  std::optional<int> Match(std::int32_t line, int fromCol, int toCol, SearchDirection direction) {
    grid_.CopyLine(line, cells_);
    std::transform(cells_.begin(), cells_.end(), folded_.begin(),
                   [](const ScreenCell& cell) { return kFold[cell.Ch]; });
    const int lastStart = std::min(toCol, ScreenGrid::kColumns - static_cast<int>(needle_.size()));
    std::optional<int> found;
    for (int col = std::max(fromCol, 0); col <= lastStart; ++col) {
      if (!std::equal(needle_.begin(), needle_.end(), folded_.begin() + col)) continue;
      found = col;
      if (direction == SearchDirection::Forward) break;
    }
    return found;
  }

  int Length() const { return static_cast<int>(needle_.size()); }

 private:
  const ScreenGrid& grid_;
  std::vector<std::uint8_t> needle_;
  ScreenGrid::Row cells_;
  std::array<std::uint8_t, ScreenGrid::kColumns> folded_;
};

}  // namespace

std::u16string LinesText(const ScreenGrid& grid, CellPos first, CellPos last) {
  std::u16string text;
  ScreenGrid::Row cells;
  for (std::int32_t line = first.row; line <= last.row; ++line) {
    grid.CopyLine(line, cells);
    const int from = line == first.row ? first.col : 0;
    const int to = line == last.row ? last.col : kLastColumn;
    const int end = LastNonBlank(cells, from, to);
    for (int col = from; col <= end; ++col) text += GlyphOfByte(ShownByte(cells[col]));
    if (to == kLastColumn || to > LastNonBlank(cells, 0, kLastColumn)) text += kLineBreak;
  }
  return text;
}

std::string ScrollbackText(const ScreenGrid& grid) {
  std::string text;
  ScreenGrid::Row cells;
  for (std::int32_t line = grid.FirstLine(); line < ScreenGrid::kRows; ++line) {
    grid.CopyLine(line, cells);
    const int end = LastNonBlank(cells, 0, kLastColumn);
    for (int col = 0; col <= end; ++col) AppendUtf8(GlyphOfByte(ShownByte(cells[col])), text);
    text += '\n';
  }
  return text;
}

std::optional<TextMatch> FindText(const ScreenGrid& grid, std::u16string_view needle, CellPos from,
                                  SearchDirection direction) {
  std::optional<std::vector<std::uint8_t>> folded = FoldedNeedle(needle);
  if (!folded || folded->empty() || folded->size() > ScreenGrid::kColumns) return std::nullopt;
  LineSearch search(grid, std::move(*folded));
  const std::int32_t first = grid.FirstLine();
  const std::int32_t last = ScreenGrid::kRows - 1;
  const bool back = direction == SearchDirection::Back;
  // From outside the text, back searches from its very end and forward from its start.
  if (from.row < first || from.row > last) {
    from = back ? CellPos{ScreenGrid::kColumns, last} : CellPos{-1, first};
  }
  // Every line once from `from`'s own on, round the ends, then `from`'s line again for the
  // matches on its other side.
  const std::int32_t lines = last - first + 1;
  std::int32_t line = from.row;
  for (std::int32_t i = 0; i <= lines; ++i) {
    int fromCol = 0;
    int toCol = kLastColumn;
    if (i == 0) (back ? toCol : fromCol) = back ? from.col - 1 : from.col + 1;
    if (const std::optional<int> col = search.Match(line, fromCol, toCol, direction)) {
      return TextMatch{{*col, line}, search.Length()};
    }
    line += back ? -1 : 1;
    if (line < first) line = last;
    if (line > last) line = first;
  }
  return std::nullopt;
}

}  // namespace marlin
