// Runs arbitrary bytes, cut into reads at arbitrary places, through the ZMODEM start
// detector as the receive thread does: pieces cut where a header may begin, a header cut off
// held until the next read, what is held at the end handed on as it is. Every byte comes out
// once, in order, either to the screen or in a header; and where the reads were cut changes
// neither which announcements are found nor what reaches the screen, but for the pads before
// a header, which a read that ends right after them shows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "transfer/ZmodemStart.h"

namespace {

using marlin::zmodem::Announce;
using marlin::zmodem::Announcements;

struct Outcome {
  std::string screen;
  std::string all;  // screen text and headers, in order
  std::vector<Announce> found;
};

void Handle(std::span<const std::uint8_t> piece, Announcements looked, Outcome& out) {
  out.all.append(piece.begin(), piece.end());
  std::size_t taken = 0;
  if (const auto announced = marlin::zmodem::AnnouncedAtFront(piece, looked)) {
    out.found.push_back(announced->who);
    taken = announced->length;
  }
  out.screen.append(piece.begin() + static_cast<std::ptrdiff_t>(taken), piece.end());
}

// `cuts` holds the lengths of the reads; what is left after them is the last read.
Outcome Run(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> cuts,
            Announcements looked) {
  Outcome out;
  std::vector<std::uint8_t> held;
  std::size_t at = 0;
  std::size_t next = 0;
  while (at < stream.size()) {
    const std::size_t length = next < cuts.size()
                                   ? std::min<std::size_t>(cuts[next++] + 1, stream.size() - at)
                                   : stream.size() - at;
    held.insert(held.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    std::size_t from = 0;
    for (;;) {
      const std::span<const std::uint8_t> rest(held.data() + from, held.size() - from);
      if (rest.empty()) break;
      const std::size_t ready = marlin::zmodem::ReadyBytes(rest, looked);
      if (ready > rest.size()) std::abort();
      if (ready == 0) break;
      Handle(rest.first(ready), looked, out);
      from += ready;
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(from));
  }
  // The line falls quiet: what is held goes on as it is.
  if (!held.empty()) {
    out.all.append(held.begin(), held.end());
    out.screen.append(held.begin(), held.end());
  }
  return out;
}

std::string WithoutPads(std::string text) {
  std::erase(text, '*');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte: which announcements are looked for and how many read lengths follow.
  const Announcements looked{(data[0] & 1) != 0, (data[0] & 2) != 0};
  const std::size_t cutCount = std::min<std::size_t>(data[0] >> 2, size - 1);
  const std::span<const std::uint8_t> cuts(data + 1, cutCount);
  const std::span<const std::uint8_t> stream(data + 1 + cutCount, size - 1 - cutCount);
  const Outcome whole = Run(stream, {}, looked);
  const Outcome cut = Run(stream, cuts, looked);
  if (whole.all != std::string(stream.begin(), stream.end())) std::abort();
  if (cut.all != whole.all || cut.found != whole.found) std::abort();
  if (WithoutPads(cut.screen) != WithoutPads(whole.screen)) std::abort();
  return 0;
}
