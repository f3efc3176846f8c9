/*
 * Keeps the newest bytes of the line in a ring of bound_ bytes, beside a queue of chunks that
 * tells direction, time and place of each piece. Append writes at end_ modulo bound_, after
 * dropping whole chunks from the front until the new bytes fit. Offsets and first rows grow along
 * chunks_, which is what lets RowAt and RowOf use a binary search. Find compares bytes by offset
 * and ignores chunks, so a match may span two of them, even of different directions.
 */
#include "session/LineRecord.h"

#include <algorithm>
#include <cstring>

#include "persistence/HexRows.h"

namespace marlin {

namespace {

std::uint64_t RowsOf(std::uint64_t length) {
  // Rounds up, so a partly filled row counts: at sixteen bytes a row, 16 bytes take one row and 17
  // take two.
  return (length + kHexRowBytes - 1) / kHexRowBytes;
}

std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

constexpr int kHexBase = 16;

}  // namespace

// At least 1, because offsets are taken modulo the bound.
LineRecord::LineRecord(std::size_t bound) : bound_(std::max<std::size_t>(bound, 1)) {}

void LineRecord::Append(LineDirection direction, std::span<const std::uint8_t> bytes,
                        std::chrono::system_clock::time_point time) {
  if (bytes.empty()) return;
  if (ring_.empty()) ring_.resize(bound_);
  // A chunk larger than the whole record keeps its end.
  if (bytes.size() > bound_) {
    // The skipped bytes still count: with a bound of 8 and end_ at 0, a chunk of 10 is kept as
    // offsets 2 to 9.
    end_ += bytes.size() - bound_;
    bytes = bytes.last(bound_);
  }
  while (!chunks_.empty() && end_ + bytes.size() - chunks_.front().offset > bound_) DropFront();
  // The copy may wrap: with a bound of 8 and end_ at 6, five bytes go two to index 6 and three to
  // index 0.
  const std::size_t at = static_cast<std::size_t>(end_ % bound_);
  const std::size_t head = std::min(bytes.size(), bound_ - at);
  std::memcpy(ring_.data() + at, bytes.data(), head);
  std::memcpy(ring_.data(), bytes.data() + head, bytes.size() - head);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  chunks_.push_back({end_, length, direction, time, endRow_});
  end_ += length;
  endRow_ += RowsOf(length);
}

void LineRecord::DropFront() {
  chunks_.pop_front();
}

void LineRecord::Clear() {
  // end_ and endRow_ stay, so offsets and rows given out before are not used again.
  chunks_.clear();
}

std::uint64_t LineRecord::FirstOffset() const {
  return chunks_.empty() ? end_ : chunks_.front().offset;
}

std::uint64_t LineRecord::FirstRow() const {
  return chunks_.empty() ? endRow_ : chunks_.front().firstRow;
}

LineRecord::Row LineRecord::RowAt(std::uint64_t row) const {
  const auto after =
      std::upper_bound(chunks_.begin(), chunks_.end(), row,
                       [](std::uint64_t r, const LineChunk& chunk) { return r < chunk.firstRow; });
  // The search finds the first chunk that starts after the row, so the one before it holds the
  // row. A row below FirstRow() would leave no chunk to step back to.
  const LineChunk& chunk = *std::prev(after);
  const std::uint64_t inChunk = (row - chunk.firstRow) * kHexRowBytes;
  const std::size_t length = std::min<std::uint64_t>(kHexRowBytes, chunk.length - inChunk);
  return {&chunk, chunk.offset + inChunk, length, row == chunk.firstRow};
}

std::uint64_t LineRecord::RowOf(std::uint64_t offset) const {
  const auto after =
      std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                       [](std::uint64_t o, const LineChunk& chunk) { return o < chunk.offset; });
  const LineChunk& chunk = *std::prev(after);
  return chunk.firstRow + (offset - chunk.offset) / kHexRowBytes;
}

std::uint8_t LineRecord::ByteAt(std::uint64_t offset) const {
  return ring_[static_cast<std::size_t>(offset % bound_)];
}

void LineRecord::CopyRow(const Row& row, std::span<std::uint8_t> out) const {
  for (std::size_t i = 0; i < row.length; ++i) out[i] = ByteAt(row.offset + i);
}

bool LineRecord::MatchesAt(std::string_view needle, std::uint64_t offset) const {
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (ByteAt(offset + i) != static_cast<std::uint8_t>(needle[i])) return false;
  }
  return true;
}

std::optional<std::uint64_t> LineRecord::Find(std::string_view needle, std::uint64_t from,
                                              bool forward) const {
  const std::uint64_t first = FirstOffset();
  if (needle.empty() || end_ - first < needle.size()) return std::nullopt;
  const std::uint64_t last = end_ - needle.size();  // the last offset a match can start at
  if (forward) {
    for (std::uint64_t at = std::max(from, first); at <= last; ++at) {
      if (MatchesAt(needle, at)) return at;
    }
    return std::nullopt;
  }
  // Starts below `from`, so passing the last hit's offset finds the one before it. Decrementing
  // inside the loop keeps the unsigned offset from wrapping below zero.
  for (std::uint64_t at = std::min(from, last + 1); at > first;) {
    --at;
    if (MatchesAt(needle, at)) return at;
  }
  return std::nullopt;
}

std::optional<std::string> ParseHexSearch(std::string_view text) {
  std::string bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::optional<int> high = HexValue(text[i]);
    // A lone last digit or a blank inside a pair ("1 B") has no low digit and fails the whole
    // text.
    const std::optional<int> low = i + 1 < text.size() ? HexValue(text[i + 1]) : std::nullopt;
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<char>(*high * kHexBase + *low));
    i += 2;
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace marlin
