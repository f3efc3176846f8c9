// Finding a ZMODEM peer's announcement in the terminal's stream: what goes to the screen at
// once, what waits for more bytes, and what starts a transfer.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "transfer/ZmodemFrame.h"
#include "transfer/ZmodemStart.h"

namespace marlin::zmodem {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A hex header as sz and rz write it: CR, LF with the high bit, XON.
std::string HexHeader(Type type, std::uint8_t f0 = 0) {
  Bytes out;
  Writer(out).HexHeader(Header::Flags(type, f0));
  return {out.begin(), out.end()};
}

const std::string kRqInit = HexHeader(Type::kRqInit);
const std::string kRInit = HexHeader(Type::kRInit, kCanFullDuplex | kCanOverlapIo | kCanCrc32);

Bytes Of(const std::string& text) {
  return {text.begin(), text.end()};
}

struct Case {
  const char* name;
  std::string bytes;
  Announcements looked;
  std::size_t ready;                // ReadyBytes
  std::optional<Announce> atFront;  // AnnouncedAtFront
  std::size_t length = 0;           // its length
};

TEST(ZmodemStart, TableOfStreams) {
  const Announcements both;
  const Announcements senderOnly{true, false};
  std::string wrongCheck = kRqInit;
  wrongCheck[17] = wrongCheck[17] == '0' ? '1' : '0';
  std::string upper = kRInit;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"PlainText", "A>dir\r\n", both, 7, std::nullopt},
      {"SenderAtFront", kRqInit + "rest", both, kRqInit.size(), Announce::kSender, kRqInit.size()},
      {"ReceiverAtFront", kRInit, both, kRInit.size(), Announce::kReceiver, kRInit.size()},
      {"TextBeforeIt", "rz\r" + kRqInit, both, 3, std::nullopt},
      {"ThirdPadIsText", "*" + kRqInit, both, 1, std::nullopt},
      {"LoneZdle",
       "a\x18"
       "b",
       both, 3, std::nullopt},
      {"CutAfterLead",
       "**\x18"
       "B0",
       both, 0, std::nullopt},
      {"TextThenCut",
       "ok **\x18"
       "B0",
       both, 3, std::nullopt},
      // Pads alone are text; after them, a header is found without them.
      {"TrailingPads", "ls **", both, 5, std::nullopt},
      {"PadsGoneBefore", kRqInit.substr(2), both, kRqInit.size() - 2, Announce::kSender,
       kRqInit.size() - 2},
      {"CutAfterZdle", "ls **\x18", both, 3, std::nullopt},
      {"NearMiss",
       "**\x18"
       "B0xyz\r\n",
       both, 10, std::nullopt},
      {"OtherType", HexHeader(Type::kSInit), both, HexHeader(Type::kSInit).size(), std::nullopt},
      {"WrongCheck", wrongCheck, both, wrongCheck.size(), std::nullopt},
      {"NotLookedFor", kRInit, senderOnly, kRInit.size(), std::nullopt},
      {"UpperCaseDigits", upper, both, upper.size(), Announce::kReceiver, upper.size()},
      // Without the XON, and without a line end at all, the header is whole.
      {"NoXon", kRqInit.substr(0, kRqInit.size() - 1) + "A>", both, kRqInit.size() - 1,
       Announce::kSender, kRqInit.size() - 1},
      {"NoLineEnd", kRqInit.substr(0, 18) + "A>", both, 18, Announce::kSender, 18},
      {"CutBeforeLineFeed", kRqInit.substr(0, 19), both, 0, std::nullopt},
      // Whether an XON follows is known with the next byte.
      {"CutBeforeXon", kRqInit.substr(0, 20), both, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Of(c.bytes);
    EXPECT_EQ(ReadyBytes(bytes, c.looked), c.ready);
    const std::optional<Announced> found = AnnouncedAtFront(bytes, c.looked);
    ASSERT_EQ(found.has_value(), c.atFront.has_value());
    if (found) {
      EXPECT_EQ(found->who, *c.atFront);
      EXPECT_EQ(found->length, c.length);
    }
  }
}

// Cut anywhere after its ZDLE, a header waits whole, pads and all, for the rest of its bytes.
TEST(ZmodemStart, EveryCutWaits) {
  for (const std::string& header : {kRqInit, kRInit}) {
    for (std::size_t cut = 3; cut < header.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(ReadyBytes(Of(header.substr(0, cut)), {}), 0U);
      EXPECT_EQ(ReadyBytes(Of("x" + header.substr(0, cut)), {}), 1U);
    }
  }
}

}  // namespace
}  // namespace marlin::zmodem
