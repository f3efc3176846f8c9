#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace marlin {

// Colours are 0x00BBGGRR: red in the low byte, as the target's colour codes are defined.
using Colour = std::uint32_t;
// Font style bits in the platform font's order; only bold is ever set by the target.
using StyleSet = std::uint32_t;
inline constexpr StyleSet kStyleBold = 1u << 0;
inline constexpr StyleSet kStyleItalic = 1u << 1;
inline constexpr StyleSet kStyleUnderline = 1u << 2;
inline constexpr StyleSet kStyleStrikeOut = 1u << 3;

inline constexpr Colour kBlack = 0x00000000;
inline constexpr Colour kWhite = 0x00FFFFFF;

struct ScreenCell {
  std::uint8_t Ch;  // 0 marks an empty cell, drawn as background only
  StyleSet Style;
  Colour Fg;
  Colour Bg;
  bool Dirty;  // the next display tick must redraw this cell

  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

struct CursorPos {
  std::int32_t col;
  std::int32_t row;

  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

inline constexpr ScreenCell BlankCell{0, 0, kBlack, kWhite, true};

// The target's 80 x 25 screen with its write cursor and current attributes.
//
// The receive worker is the only writer; it holds Mutex() while it handles a byte. The
// renderer holds it only to copy out cells and clear their Dirty marks, so no cell is seen
// half written and no Dirty mark is lost. The shown cursor is published separately, as one
// value, so the renderer never sees the cursor in the middle of an escape sequence nor a
// column of one position with the row of another.
//
// Positions outside the grid are clamped to its edges by MoveCursor, so no operation can
// reach outside the cells whatever the line sends.
class ScreenGrid {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  ScreenGrid();

  // Inline: it runs for nearly every received byte.
  void PutGlyph(std::uint8_t b) {
    cells_[CursorRow][CursorCol] = ScreenCell{b, CurStyle, CurFg, CurBg, true};
    if (++CursorCol >= kColumns) {
      CursorCol = 0;
      if (++CursorRow >= kRows) ScrollUp();
    }
  }
  void ScrollUp();
  void ResetAttributes();
  void MoveCursor(std::int32_t col, std::int32_t row);
  void ClearScreen();
  void ClearToEndOfLine();
  void ClearToEndOfScreen();
  void Backspace();
  void Tab();
  void CarriageReturn();
  void LineFeed();
  void InsertLine();
  void DeleteLine();

  // Copies the write cursor into the shown cursor for drawing.
  void PublishCursor() {
    // The cells themselves are guarded by Mutex(); the cursor is read without it.
    shown_.store(Pack(CursorCol, CursorRow), std::memory_order_release);
  }
  CursorPos ShownCursor() const {
    const std::uint64_t packed = shown_.load(std::memory_order_acquire);
    return {static_cast<std::int32_t>(packed & 0xFFFFFFFFu),
            static_cast<std::int32_t>(packed >> 32)};
  }

  const ScreenCell& Cell(int col, int row) const { return cells_[row][col]; }
  ScreenCell& Cell(int col, int row) { return cells_[row][col]; }

  std::mutex& Mutex() const { return mutex_; }

  std::int32_t CursorCol = 0;
  std::int32_t CursorRow = 0;
  StyleSet CurStyle = 0;
  Colour CurFg = kBlack;
  Colour CurBg = kWhite;

 private:
  void MarkCursorCell();
  void BlankRow(int row, int fromCol);
  // Moves `count` whole rows from row `from` to row `to` and marks every moved cell, as
  // scrolling, inserting and deleting do.
  void MoveRows(int from, int to, int count);

  // Row-major so that scrolling, inserting and deleting rows move contiguous memory.
  std::array<std::array<ScreenCell, kColumns>, kRows> cells_;
  static std::uint64_t Pack(std::int32_t col, std::int32_t row) {
    return static_cast<std::uint32_t>(col) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32;
  }

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> shown_{0};
};

}  // namespace marlin
