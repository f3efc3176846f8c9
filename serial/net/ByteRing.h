#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlin {

// Bytes in arrival order in memory of a fixed size, taken at once: written at the back,
// taken from the front, never moved and never grown.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : storage_(capacity) {}

  std::size_t Size() const { return size_; }
  std::size_t Free() const { return storage_.size() - size_; }
  std::size_t Capacity() const { return storage_.size(); }
  bool Empty() const { return size_ == 0; }

  // Appends as many of the bytes as there is room for; returns how many.
  std::size_t Push(std::span<const std::uint8_t> bytes);
  // Moves up to into.size() bytes from the front into `into`; returns how many.
  std::size_t Pop(std::span<std::uint8_t> into);
  void Clear();

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace marlin
