#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/net/Rfc2217.h"

namespace marlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Str(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// What ser2net 4.3 sends as soon as a client connects: WILL SGA, DO SGA, WILL ECHO,
// DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
const Bytes kSer2NetGreeting = {0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE,
                                0x01, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C};
// Its answer to our WILL COM-PORT-OPTION: a modem-state notice.
const Bytes kSer2NetModemNotice = {0xFF, 0xFA, 0x2C, 0x6B, 0x00, 0xFF, 0xF0};
// Its confirmations of 7200 Bd, 8 data bits, no parity, two stop bits.
const Bytes kSer2NetConfirms7200 = {
    0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x1C, 0x20, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x66, 0x08, 0xFF,
    0xF0, 0xFF, 0xFA, 0x2C, 0x67, 0x01, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x68, 0x02, 0xFF, 0xF0};
// Its confirmation of 65535 Bd: the value's 0xFF bytes come doubled.
const Bytes kSer2NetConfirms65535 = {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};

constexpr LineSettings k7200{7200, 8, 0, 2};

// Feeds a recorded conversation to a client, whole or cut into single bytes.
struct Conversation {
  explicit Conversation(bool byteByByte) : byteByByte(byteByByte) { client.Start(sent); }

  void Receive(const Bytes& bytes) {
    if (!byteByByte) {
      client.Receive(bytes, data, sent);
      return;
    }
    for (const std::uint8_t b : bytes) client.Receive(std::span(&b, 1), data, sent);
  }

  bool byteByByte;
  Rfc2217Client client;
  std::string data;
  std::string sent;
};

class Rfc2217Negotiation : public ::testing::TestWithParam<bool> {};

TEST_P(Rfc2217Negotiation, AgainstSer2NetTheLineIsReadyOnlyOnceEverySettingIsConfirmed) {
  Conversation talk(GetParam());
  // The offers: WILL BINARY, DO BINARY, WILL COM-PORT-OPTION.
  EXPECT_EQ(talk.sent, Str({0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x2C}));
  talk.client.RequestSettings(k7200, talk.sent);
  talk.sent.clear();

  talk.Receive(kSer2NetGreeting);
  // SGA and the server's echo are taken, our own echo was never on; the offers the server
  // repeats are not answered again; and with com-port control agreed the settings go out:
  // 7200 = 0x1C20, 8 bits, parity 1 (none), stop size 2.
  const Bytes expected = {0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x01,  // DO SGA..
                          0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x1C, 0x20, 0xFF, 0xF0, 0xFF,
                          0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x03, 0x01,
                          0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x04, 0x02, 0xFF, 0xF0};
  EXPECT_EQ(talk.sent, Str(expected));
  EXPECT_FALSE(talk.client.Ready());

  talk.Receive(kSer2NetModemNotice);
  EXPECT_FALSE(talk.client.Ready());
  const Bytes confirmations(kSer2NetConfirms7200.begin(), kSer2NetConfirms7200.end() - 7);
  talk.Receive(confirmations);
  EXPECT_FALSE(talk.client.Ready()) << "the stop size is not confirmed yet";
  talk.Receive(Bytes(kSer2NetConfirms7200.end() - 7, kSer2NetConfirms7200.end()));
  EXPECT_TRUE(talk.client.Ready());
  EXPECT_EQ(talk.client.Confirmed().Baud, 7200);
  EXPECT_EQ(talk.client.Confirmed().ByteSize, 8);
  EXPECT_EQ(talk.client.Confirmed().Parity, 0);
  EXPECT_EQ(talk.client.Confirmed().StopBits, 2);
  EXPECT_TRUE(talk.data.empty()) << "no negotiation byte is taken for data";
}

TEST_P(Rfc2217Negotiation, AConfirmedValueHoldingTheByte0xFFIsReadUnescaped) {
  Conversation talk(GetParam());
  talk.client.RequestSettings({65535, 8, 0, 2}, talk.sent);
  talk.Receive(kSer2NetGreeting);
  talk.Receive(kSer2NetConfirms65535);
  EXPECT_EQ(talk.client.Confirmed().Baud, 65535);
  EXPECT_TRUE(talk.data.empty());
}

TEST_P(Rfc2217Negotiation, DataAmongCommandsComesOutWithEveryByteValue) {
  Conversation talk(GetParam());
  Bytes stream = kSer2NetGreeting;
  std::string expected;
  for (int v = 0; v < 256; ++v) {
    stream.push_back(static_cast<std::uint8_t>(v));
    if (v == 0xFF) stream.push_back(0xFF);
    expected += static_cast<char>(v);
    // A command in the middle of the data (NOP) carries nothing.
    if (v == 0x0D) stream.insert(stream.end(), {0xFF, 0xF1});
  }
  stream.insert(stream.end(), kSer2NetModemNotice.begin(), kSer2NetModemNotice.end());
  stream.push_back('!');
  talk.Receive(stream);
  EXPECT_EQ(talk.data, expected + "!");
}

INSTANTIATE_TEST_SUITE_P(WholeAndByteByByte, Rfc2217Negotiation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ByteByByte" : "Whole"; });

TEST(Rfc2217, ConfirmationsThatDifferFromTheRequestAreWhatTheClientReports) {
  Conversation talk(false);
  talk.client.RequestSettings(k7200, talk.sent);
  talk.Receive(kSer2NetGreeting);
  // The far device kept 9600 Bd and one and a half stop bits.
  talk.Receive({0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0,  //
                0xFF, 0xFA, 0x2C, 0x66, 0x08, 0xFF, 0xF0,                    //
                0xFF, 0xFA, 0x2C, 0x67, 0x01, 0xFF, 0xF0,                    //
                0xFF, 0xFA, 0x2C, 0x68, 0x03, 0xFF, 0xF0});
  ASSERT_TRUE(talk.client.Ready());
  EXPECT_EQ(talk.client.Confirmed().Baud, 9600);
  EXPECT_NE(talk.client.Confirmed().StopBits, 0);
  EXPECT_NE(talk.client.Confirmed().StopBits, 2);
}

TEST(Rfc2217, SettingsAskedBeforeComPortControlIsAgreedWaitForIt) {
  Conversation talk(false);
  talk.client.RequestSettings(k7200, talk.sent);
  EXPECT_EQ(talk.sent.find(static_cast<char>(0xFA)), std::string::npos);
  talk.Receive({0xFF, 0xFD, 0x2C});
  EXPECT_NE(talk.sent.find(Str({0xFF, 0xFA, 0x2C, 0x01})), std::string::npos);
}

TEST(Rfc2217, AServerThatRefusesBinaryOrComPortControlIsReported) {
  const struct {
    const char* name;
    Bytes answer;
    Rfc2217Client::Refusal refusal;
  } cases[] = {
      {"DONT BINARY", {0xFF, 0xFE, 0x00}, Rfc2217Client::Refusal::kBinary},
      {"WONT BINARY", {0xFF, 0xFC, 0x00}, Rfc2217Client::Refusal::kBinary},
      {"DONT COM-PORT", {0xFF, 0xFE, 0x2C}, Rfc2217Client::Refusal::kComPort},
      {"WONT ECHO", {0xFF, 0xFC, 0x01}, Rfc2217Client::Refusal::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation talk(false);
    talk.Receive(c.answer);
    EXPECT_EQ(talk.client.Refused(), c.refusal);
  }
}

TEST(Rfc2217, OptionsWeDoNotSpeakAreDeclinedOnce) {
  Conversation talk(false);
  talk.sent.clear();
  // DO TERMINAL-TYPE, WILL LINEMODE.
  talk.Receive({0xFF, 0xFD, 0x18, 0xFF, 0xFB, 0x22});
  EXPECT_EQ(talk.sent, Str({0xFF, 0xFC, 0x18, 0xFF, 0xFE, 0x22}));
  // Asked again and again, they get no second answer.
  for (int i = 0; i < 3; ++i) talk.Receive({0xFF, 0xFD, 0x18, 0xFF, 0xFB, 0x22});
  EXPECT_EQ(talk.sent, Str({0xFF, 0xFC, 0x18, 0xFF, 0xFE, 0x22}));
}

TEST(Rfc2217, DataGoesOutWith0xFFDoubled) {
  std::string out;
  const Bytes data = {0x00, 0xFF, 0x0D, 0x00, 0xFF, 0xFF, 0x41};
  Rfc2217Client::Escape(data, out);
  EXPECT_EQ(out, Str({0x00, 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}));
}

}  // namespace
}  // namespace marlin
