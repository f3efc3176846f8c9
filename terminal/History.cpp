/*
 * Bounds the requested history length and keeps the rows in a ring. Push fills free slots first,
 * then overwrites the oldest row and moves first_ on. Clear and SetCapacity leave pushed_ alone,
 * so a view comparing counts never sees it go back.
 */
#include "terminal/History.h"

#include <algorithm>

#include "terminal/Charset.h"

namespace marlin {

// A negative request becomes 0, history off, and does not count as capped.
HistoryRowsSetting HistoryRowsFor(std::int32_t requested) {
  if (requested > kMaxHistoryRows) return {kMaxHistoryRows, true};
  return {std::max(requested, 0), false};
}

std::string HistoryCappedText() {
  return "Verlauf auf " + std::to_string(kMaxHistoryRows) + " Zeilen begrenzt";
}

std::string HistoryUnreadText(std::string_view value) {
  return "VERLAUF \"" + Latin1ToUtf8(value) + "\" ist keine Zeilenzahl, es gelten " +
         std::to_string(kDefaultHistoryRows) + " Zeilen";
}

RowHistory::RowHistory(std::int32_t capacity) {
  SetCapacity(capacity);
}

void RowHistory::SetCapacity(std::int32_t capacity) {
  capacity = HistoryRowsFor(capacity).rows;
  if (capacity == capacity_) return;
  const std::int32_t kept = std::min(size_, capacity);
  auto rows = kept > 0 ? Allocate(capacity) : nullptr;
  // Going from 5 rows to 3 copies rows 2, 3 and 4 into slots 0 to 2. At still needs the old
  // capacity_ and first_, so the members change only afterwards.
  for (std::int32_t i = 0; i < kept; ++i) rows[static_cast<std::size_t>(i)] = At(size_ - kept + i);
  rows_ = std::move(rows);
  capacity_ = capacity;
  size_ = kept;
  first_ = 0;
}

// Only rows that are written get touched, so a history that never fills never takes its
// whole length of memory from the system.
std::unique_ptr<RowHistory::Row[]> RowHistory::Allocate(std::int32_t capacity) {
  return std::make_unique_for_overwrite<Row[]>(static_cast<std::size_t>(capacity));
}

void RowHistory::Push(const std::array<ScreenCell, kScreenColumns>& row) {
  ++pushed_;
  if (capacity_ == 0) return;
  if (!rows_) rows_ = Allocate(capacity_);
  std::size_t slot;
  if (size_ < capacity_) {
    slot = Slot(size_++);
  } else {
    slot = static_cast<std::size_t>(first_);
    // In a full ring of 3 with first_ at 2, slot 2 is overwritten and first_ wraps to 0.
    first_ = (first_ + 1) % capacity_;
  }
  std::transform(row.begin(), row.end(), rows_[slot].begin(), HistoryCell::Of);
}

void RowHistory::Clear() {
  rows_.reset();
  size_ = 0;
  first_ = 0;
}

}  // namespace marlin
