#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlin {

enum class LineDirection : std::uint8_t { kReceived, kSent };

// One piece of the line as it went: received as the line delivered it, or sent as it was
// queued.
struct LineChunk {
  std::uint64_t offset = 0;  // of its first byte, counted over everything recorded
  std::uint32_t length = 0;
  LineDirection direction = LineDirection::kReceived;
  std::chrono::system_clock::time_point time;
  std::uint64_t firstRow = 0;  // its first row, counted over everything recorded
};

// The line's bytes both ways, in order, bounded: once the bound is reached the oldest chunks
// go. Shown in rows of up to sixteen bytes; a chunk starts a new row. Offsets and row numbers
// keep counting while old chunks go, so a place in the record stays put.
//
// Append costs the chunk's length (and the chunks it pushes out); finding a row or an offset
// is a binary search. Not thread-safe: the owner locks.
class LineRecord {
 public:
  static constexpr std::size_t kDefaultBound = std::size_t{1} << 20;

  explicit LineRecord(std::size_t bound = kDefaultBound);

  void Append(LineDirection direction, std::span<const std::uint8_t> bytes,
              std::chrono::system_clock::time_point time);
  void Clear();

  std::uint64_t FirstOffset() const;
  std::uint64_t EndOffset() const { return end_; }
  std::uint64_t FirstRow() const;
  std::uint64_t EndRow() const { return endRow_; }
  std::size_t Bytes() const { return static_cast<std::size_t>(end_ - FirstOffset()); }
  const std::deque<LineChunk>& Chunks() const { return chunks_; }

  // A row: its chunk, the offset of its first byte, how many bytes it holds.
  struct Row {
    const LineChunk* chunk = nullptr;
    std::uint64_t offset = 0;
    std::size_t length = 0;
    bool first = false;  // the chunk's first row, which shows its time
  };
  // FirstRow() <= row < EndRow().
  Row RowAt(std::uint64_t row) const;
  // The row that holds the byte at offset; FirstOffset() <= offset < EndOffset().
  std::uint64_t RowOf(std::uint64_t offset) const;
  std::uint8_t ByteAt(std::uint64_t offset) const;
  // Copies the row's bytes into out (at least its length).
  void CopyRow(const Row& row, std::span<std::uint8_t> out) const;

  // The offset of the first occurrence of needle at or after `from` (forward) or starting
  // before `from` (backward); nullopt when there is none or needle is empty.
  std::optional<std::uint64_t> Find(std::string_view needle, std::uint64_t from,
                                    bool forward) const;

 private:
  void DropFront();
  bool MatchesAt(std::string_view needle, std::uint64_t offset) const;

  std::size_t bound_;
  std::vector<std::uint8_t> ring_;  // reserved at the first Append
  std::deque<LineChunk> chunks_;
  std::uint64_t end_ = 0;
  std::uint64_t endRow_ = 0;
};

// A search text as hexadecimal bytes: pairs of digits, blanks between pairs allowed
// ("1B 5B", "1b5b"); nullopt for anything else or an empty text.
std::optional<std::string> ParseHexSearch(std::string_view text);

}  // namespace marlin
