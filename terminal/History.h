#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "persistence/Settings.h"
#include "terminal/ScreenCell.h"

namespace marlin {

// A full history of this many rows takes about 64 MB; a larger setting is cut to it.
inline constexpr std::int32_t kMaxHistoryRows = 100000;

// The history length a setting asks for, and whether it had to be cut to kMaxHistoryRows.
struct HistoryRowsSetting {
  std::int32_t rows;
  bool capped;
};
HistoryRowsSetting HistoryRowsFor(std::int32_t requested);
// The status line's word for a setting that was cut.
std::string HistoryCappedText();
// The status line's word for a setting that is no number of rows (its bytes as written).
std::string HistoryUnreadText(std::string_view value);

// A cell that left the screen, in half a ScreenCell's room: colours keep their 24 bits of
// 0x00BBGGRR, so the high byte of each word holds the character and the style bits.
class HistoryCell {
 public:
  static HistoryCell Of(const ScreenCell& cell) {
    return HistoryCell{(cell.Fg & kColourMask) | std::uint32_t{cell.Ch} << kHighShift,
                       (cell.Bg & kColourMask) | (cell.Style & kByteMask) << kHighShift};
  }
  ScreenCell Cell() const {
    return ScreenCell{static_cast<std::uint8_t>(chFg_ >> kHighShift), styleBg_ >> kHighShift,
                      chFg_ & kColourMask, styleBg_ & kColourMask, false};
  }

  // Leaves the words unset, so that a ring of them costs no pass over its memory.
  HistoryCell() = default;

 private:
  static constexpr std::uint32_t kColourMask = 0x00FFFFFF;
  static constexpr std::uint32_t kByteMask = 0xFF;
  static constexpr int kHighShift = 24;

  HistoryCell(std::uint32_t chFg, std::uint32_t styleBg) : chFg_(chFg), styleBg_(styleBg) {}

  std::uint32_t chFg_;
  std::uint32_t styleBg_;
};
static_assert(sizeof(HistoryCell) == 8);
static_assert(kStyleStrikeOut <= 0xFF, "every style bit must fit the cell's spare byte");

// The rows that scrolled off the top of the screen, oldest first, in a ring of a fixed
// number of rows. The ring's memory is taken in one piece when the first row arrives and
// given back when the history is cleared; once the ring is full each push overwrites the
// oldest row.
//
// It lives inside ScreenGrid and shares its lock: the receive worker pushes rows while it
// holds the grid's lock, and readers hold the same lock (ScreenGrid::With).
class RowHistory {
 public:
  using Row = std::array<HistoryCell, kScreenColumns>;

  explicit RowHistory(std::int32_t capacity = kDefaultHistoryRows);

  // Sets the ring's length (0 turns the history off), keeping the newest rows that fit.
  void SetCapacity(std::int32_t capacity);
  std::int32_t Capacity() const { return capacity_; }
  std::int32_t Size() const { return size_; }
  // Every row ever pushed, cleared ones included: a view compares it with the count it saw
  // last to learn how many rows arrived since.
  std::uint64_t Pushed() const { return pushed_; }
  // The bytes the ring has taken: none before the first row and after Clear.
  std::size_t MemoryBytes() const {
    return rows_ ? sizeof(Row) * static_cast<std::size_t>(capacity_) : 0;
  }

  void Push(const std::array<ScreenCell, kScreenColumns>& row);
  // Forgets every row and gives the ring's memory back.
  void Clear();

  // Row `index`, 0 the oldest, Size() - 1 the newest.
  const Row& At(std::int32_t index) const { return rows_[Slot(index)]; }

 private:
  static std::unique_ptr<Row[]> Allocate(std::int32_t capacity);
  std::size_t Slot(std::int32_t index) const {
    return static_cast<std::size_t>((first_ + index) % capacity_);
  }

  std::unique_ptr<Row[]> rows_;
  std::int32_t capacity_ = 0;
  std::int32_t size_ = 0;
  std::int32_t first_ = 0;  // slot of the oldest row
  std::uint64_t pushed_ = 0;
};

}  // namespace marlin
