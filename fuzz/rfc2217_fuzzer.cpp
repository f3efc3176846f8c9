// Arbitrary bytes from a server through the telnet reader with com-port control: the data
// bytes, the answers and the state it ends in are the same whether the stream comes whole,
// cut at one point the input chooses, or one byte at a time; and the data taken in place
// never outgrows the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "serial/net/Rfc2217.h"

namespace {

constexpr marlin::LineSettings kAsked{7200, 8, 0, 2};

struct Reader {
  Reader() {
    client.Start(sent);
    client.RequestSettings(kAsked, sent);
  }

  marlin::Rfc2217Client client;
  std::string data;
  std::string sent;
};

bool SameSettings(const marlin::LineSettings& a, const marlin::LineSettings& b) {
  return a.Baud == b.Baud && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
         a.StopBits == b.StopBits;
}

bool SameEnd(const Reader& a, const Reader& b) {
  return a.data == b.data && a.sent == b.sent && a.client.Ready() == b.client.Ready() &&
         a.client.Refused() == b.client.Refused() &&
         SameSettings(a.client.Confirmed(), b.client.Confirmed()) &&
         a.client.CommandBytesSinceData() == b.client.CommandBytesSinceData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cut = (std::size_t{input[0]} << 8 | input[1]) % (size - 1);
  const std::span<const std::uint8_t> stream(input + 2, size - 2);

  Reader whole;
  std::vector<std::uint8_t> buffer(stream.begin(), stream.end());
  const std::size_t count = whole.client.ReceiveInPlace(buffer, whole.sent);
  if (count > stream.size()) std::abort();
  whole.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));

  Reader inTwo;
  inTwo.client.Receive(stream.first(cut), inTwo.data, inTwo.sent);
  inTwo.client.Receive(stream.subspan(cut), inTwo.data, inTwo.sent);

  Reader byteByByte;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    byteByByte.client.Receive(stream.subspan(i, 1), byteByByte.data, byteByByte.sent);
  }

  if (!SameEnd(whole, inTwo) || !SameEnd(whole, byteByByte)) std::abort();
  return 0;
}
