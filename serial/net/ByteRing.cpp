/*
 * Copies bytes in and out of fixed storage in at most two pieces, one up to the end of the storage
 * and one from its start. head_ marks the oldest byte and size_ the count, which tells a full ring
 * from an empty one.
 */
#include "serial/net/ByteRing.h"

#include <algorithm>

namespace marlin {

std::size_t ByteRing::Push(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), Free());
  const std::size_t tail = (head_ + size_) % storage_.size();
  // With capacity 8, head_ 6 and size_ 1, tail is 7: of 3 bytes one goes to index 7, two to 0 and
  // 1.
  const std::size_t first = std::min(n, storage_.size() - tail);
  std::copy_n(bytes.begin(), first, storage_.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first), n - first, storage_.begin());
  size_ += n;
  return n;
}

std::size_t ByteRing::Pop(std::span<std::uint8_t> into) {
  const std::size_t n = std::min(into.size(), size_);
  const std::size_t first = std::min(n, storage_.size() - head_);
  const auto from = storage_.begin() + static_cast<std::ptrdiff_t>(head_);
  std::copy_n(from, first, into.begin());
  std::copy_n(storage_.begin(), n - first, into.begin() + static_cast<std::ptrdiff_t>(first));
  head_ = (head_ + n) % storage_.size();
  size_ -= n;
  return n;
}

void ByteRing::Clear() {
  head_ = 0;
  size_ = 0;
}

}  // namespace marlin
