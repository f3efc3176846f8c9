#include "serial/net/Rfc2217.h"

namespace marlin {

namespace {

using C = Rfc2217Client;

// The wire codes of parity and stop bits are the line settings' codes plus one (parity: 1
// none, 2 odd, 3 even, 4 mark, 5 space; stop bits: 1 one, 2 two, 3 one and a half).
constexpr std::uint8_t kParityWireOffset = 1;
constexpr std::uint8_t kOneStopBitWire = 1;
constexpr std::uint8_t kTwoStopBitsWire = 2;
constexpr std::uint8_t kOneStopBitCode = 0;
constexpr std::uint8_t kTwoStopBitsCode = 2;

bool WeDo(std::uint8_t option) {
  return option == C::kBinary || option == C::kComPortOption || option == C::kSuppressGoAhead;
}

// A server that echoes is what a serial line's far end does anyway; we never echo locally.
bool WeLetServerDo(std::uint8_t option) {
  return option == C::kBinary || option == C::kSuppressGoAhead || option == C::kEcho;
}

void Append(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out += static_cast<char>(C::kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

void AppendSub(std::string& out, std::uint8_t command, std::span<const std::uint8_t> value) {
  Append(out, C::kSb, C::kComPortOption);
  out += static_cast<char>(command);
  // A value byte 0xFF is doubled like a data byte, or it would read as a command.
  C::Escape(value, out);
  out += static_cast<char>(C::kIac);
  out += static_cast<char>(C::kSe);
}

}  // namespace

void Rfc2217Client::Escape(std::span<const std::uint8_t> bytes, std::string& out) {
  for (const std::uint8_t b : bytes) {
    out += static_cast<char>(b);
    if (b == kIac) out += static_cast<char>(kIac);
  }
}

void Rfc2217Client::Start(std::string& out) {
  local_[kBinary] = Side::kAsked;
  Append(out, kWill, kBinary);
  remote_[kBinary] = Side::kAsked;
  Append(out, kDo, kBinary);
  local_[kComPortOption] = Side::kAsked;
  Append(out, kWill, kComPortOption);
}

void Rfc2217Client::RequestSettings(const LineSettings& settings, std::string& out) {
  requested_ = settings;
  confirmed_ = settings;
  if (local_[kComPortOption] == Side::kOn) SendSettings(out);
}

void Rfc2217Client::SendSettings(std::string& out) {
  const LineSettings& s = *requested_;
  const auto baud = static_cast<std::uint32_t>(s.Baud);
  const std::uint8_t rate[] = {
      static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
      static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
  const std::uint8_t size[] = {s.ByteSize};
  const std::uint8_t parity[] = {static_cast<std::uint8_t>(s.Parity + kParityWireOffset)};
  const std::uint8_t stop[] = {s.StopBits == kTwoStopBitsCode ? kTwoStopBitsWire : kOneStopBitWire};
  AppendSub(out, kSetBaudRate, rate);
  AppendSub(out, kSetDataSize, size);
  AppendSub(out, kSetParity, parity);
  AppendSub(out, kSetStopSize, stop);
  awaited_ = 1u << kSetBaudRate | 1u << kSetDataSize | 1u << kSetParity | 1u << kSetStopSize;
}

bool Rfc2217Client::Ready() const {
  return local_[kBinary] == Side::kOn && remote_[kBinary] == Side::kOn &&
         local_[kComPortOption] == Side::kOn && requested_ && awaited_ == 0;
}

void Rfc2217Client::Receive(std::span<const std::uint8_t> bytes, std::string& data,
                            std::string& out) {
  for (const std::uint8_t b : bytes) {
    std::uint8_t value = 0;
    if (Take(b, out, value)) data += static_cast<char>(value);
  }
}

// Each data byte is written at or before the place it was read from.
std::size_t Rfc2217Client::ReceiveInPlace(std::span<std::uint8_t> bytes, std::string& out) {
  std::size_t count = 0;
  for (const std::uint8_t b : bytes) {
    std::uint8_t value = 0;
    if (Take(b, out, value)) bytes[count++] = value;
  }
  return count;
}

bool Rfc2217Client::Take(std::uint8_t b, std::string& out, std::uint8_t& data) {
  if (parse_ == Parse::kData && b != kIac) {
    commandBytes_ = 0;
    data = b;
    return true;
  }
  ++commandBytes_;
  switch (parse_) {
    case Parse::kData:
      parse_ = Parse::kCommand;
      break;
    case Parse::kCommand:
      if (b == kIac) {
        parse_ = Parse::kData;
        commandBytes_ = 0;
        data = kIac;
        return true;
      }
      if (b == kSb) {
        sub_.clear();
        parse_ = Parse::kSub;
      } else if (b >= kWill) {
        verb_ = b;
        parse_ = Parse::kOption;
      } else {
        parse_ = Parse::kData;  // NOP, go-ahead, data mark and the like carry nothing here
      }
      break;
    case Parse::kOption:
      Command(verb_, b, out);
      parse_ = Parse::kData;
      break;
    case Parse::kSub:
      if (b == kIac) {
        parse_ = Parse::kSubCommand;
      } else if (sub_.size() < kLongestSubnegotiation) {
        sub_ += static_cast<char>(b);
      }
      break;
    case Parse::kSubCommand:
      if (b == kSe) {
        Subnegotiation();
        parse_ = Parse::kData;
      } else {
        // IAC IAC is a value byte 0xFF.
        if (sub_.size() < kLongestSubnegotiation) sub_ += static_cast<char>(b);
        parse_ = Parse::kSub;
      }
      break;
  }
  return false;
}

void Rfc2217Client::Command(std::uint8_t verb, std::uint8_t option, std::string& out) {
  switch (verb) {
    case kDo:
      Do(option, out);
      break;
    case kDont:
      Dont(option, out);
      break;
    case kWill:
      Will(option, out);
      break;
    case kWont:
      Wont(option, out);
      break;
    default:
      break;
  }
}

// An option is answered only when its state changes, so two sides that both offer it do
// not bounce the offer back and forth.
// A server that asks again for what was declined gets no second answer, so asking without
// end cannot make our answers pile up.
void Rfc2217Client::Decline(std::bitset<256>& declined, std::uint8_t verb, std::uint8_t option,
                            std::string& out) {
  if (declined.test(option)) return;
  declined.set(option);
  Append(out, verb, option);
}

void Rfc2217Client::Do(std::uint8_t option, std::string& out) {
  if (!WeDo(option)) {
    Decline(declinedDo_, kWont, option, out);
    return;
  }
  if (local_[option] == Side::kOn) return;
  if (local_[option] == Side::kOff) Append(out, kWill, option);
  local_[option] = Side::kOn;
  if (option == kComPortOption && requested_) SendSettings(out);
}

void Rfc2217Client::Dont(std::uint8_t option, std::string& out) {
  if (local_[option] == Side::kOn) Append(out, kWont, option);
  if (local_[option] != Side::kOff && refusal_ == Refusal::kNone) {
    if (option == kBinary) refusal_ = Refusal::kBinary;
    if (option == kComPortOption) refusal_ = Refusal::kComPort;
  }
  local_[option] = Side::kOff;
}

void Rfc2217Client::Will(std::uint8_t option, std::string& out) {
  if (!WeLetServerDo(option)) {
    Decline(declinedWill_, kDont, option, out);
    return;
  }
  if (remote_[option] == Side::kOn) return;
  if (remote_[option] == Side::kOff) Append(out, kDo, option);
  remote_[option] = Side::kOn;
}

void Rfc2217Client::Wont(std::uint8_t option, std::string& out) {
  if (remote_[option] == Side::kOn) Append(out, kDont, option);
  if (remote_[option] != Side::kOff && option == kBinary && refusal_ == Refusal::kNone) {
    refusal_ = Refusal::kBinary;
  }
  remote_[option] = Side::kOff;
}

void Rfc2217Client::Subnegotiation() {
  if (sub_.size() < 2 || static_cast<std::uint8_t>(sub_[0]) != kComPortOption) return;
  const auto command = static_cast<std::uint8_t>(sub_[1]);
  if (command <= kServerOffset) return;
  const std::uint8_t answered = command - kServerOffset;
  const auto value = [this](std::size_t i) { return static_cast<std::uint8_t>(sub_[2 + i]); };
  const std::size_t length = sub_.size() - 2;
  switch (answered) {
    case kSetBaudRate:
      if (length < 4) return;
      confirmed_.Baud =
          static_cast<std::int32_t>(std::uint32_t{value(0)} << 24 | std::uint32_t{value(1)} << 16 |
                                    std::uint32_t{value(2)} << 8 | value(3));
      break;
    case kSetDataSize:
      if (length < 1) return;
      confirmed_.ByteSize = value(0);
      break;
    case kSetParity:
      if (length < 1 || value(0) < kParityWireOffset) return;
      confirmed_.Parity = value(0) - kParityWireOffset;
      break;
    case kSetStopSize:
      if (length < 1) return;
      // One and a half stop bits is no code of ours; it counts as not what was asked.
      confirmed_.StopBits = value(0) == kTwoStopBitsWire  ? kTwoStopBitsCode
                            : value(0) == kOneStopBitWire ? kOneStopBitCode
                                                          : value(0);
      break;
    default:
      // The line and modem state notices; signatures are nothing the terminal shows.
      control_.TakeNotice(command,
                          {reinterpret_cast<const std::uint8_t*>(sub_.data()) + 2, length});
      return;
  }
  awaited_ &= ~(1u << answered);
}

}  // namespace marlin
