/*
 * Checks the bounded record of a line's traffic and the text helpers for showing and searching it.
 * Offsets count the bytes appended since the start and go on rising when old chunks are dropped,
 * so the tests compare the record with the tail of a plain string given the same bytes. Rows and
 * searches use these offsets too. The helpers turn typed hex digits into bytes, and bytes and
 * times into text of fixed width.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include "persistence/HexRows.h"
#include "session/LineRecord.h"

namespace marlin {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// A view of the text's own memory, not a copy: a temporary string passed in lives only until the
// end of the full expression, long enough for an argument but not for a stored span.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The record's bytes from its first offset to its end.
std::string Held(const LineRecord& record) {
  std::string out;
  // ByteAt() takes stream offsets, so the loop starts at FirstOffset(), which is above zero once
  // chunks have gone.
  for (std::uint64_t at = record.FirstOffset(); at < record.EndOffset(); ++at) {
    out.push_back(static_cast<char>(record.ByteAt(at)));
  }
  return out;
}

// 2026-12-17 21:04:05.123 in UTC.
const system_clock::time_point kT0{1797541445123ms};

TEST(LineRecord, ChunksStartRowsOfSixteenAndKeepTheirDirectionAndTime) {
  LineRecord record;
  record.Append(LineDirection::kReceived, Bytes("hello"), kT0);
  record.Append(LineDirection::kSent, Bytes(std::string(20, 's')), kT0 + 1ms);
  record.Append(LineDirection::kReceived, Bytes(std::string(16, 'r')), kT0 + 2ms);
  // The 20 sent bytes make a row of 16 at offset 5 and one of 4 at offset 21. The next chunk does
  // not fill up that short row but starts its own at 25.
  const struct {
    std::uint64_t row;
    std::uint64_t offset;
    std::size_t length;
    bool first;
    LineDirection direction;
    system_clock::time_point time;
  } rows[] = {
      {0, 0, 5, true, LineDirection::kReceived, kT0},
      {1, 5, 16, true, LineDirection::kSent, kT0 + 1ms},
      {2, 21, 4, false, LineDirection::kSent, kT0 + 1ms},
      {3, 25, 16, true, LineDirection::kReceived, kT0 + 2ms},
  };
  ASSERT_EQ(record.EndRow(), 4U);
  for (const auto& r : rows) {
    const LineRecord::Row row = record.RowAt(r.row);
    EXPECT_EQ(row.offset, r.offset) << r.row;
    EXPECT_EQ(row.length, r.length) << r.row;
    EXPECT_EQ(row.first, r.first) << r.row;
    EXPECT_EQ(row.chunk->direction, r.direction) << r.row;
    EXPECT_EQ(row.chunk->time, r.time) << r.row;
    // A row's last byte must lead back to it: for row 2 that is offset 21 + 4 - 1 = 24, just
    // before row 3.
    EXPECT_EQ(record.RowOf(r.offset + r.length - 1), r.row);
  }
  EXPECT_EQ(Held(record), "hello" + std::string(20, 's') + std::string(16, 'r'));
}

TEST(LineRecord, TheOldestChunksGoAtTheBoundAndTheRestStaysWhole) {
  constexpr std::size_t kBound = 64;
  LineRecord record(kBound);
  std::string stream;
  std::vector<std::pair<std::uint64_t, std::size_t>> appended;  // offset and length of each
  // Chunk sizes that wrap the ring at every place.
  for (int i = 0; i < 50; ++i) {
    // Sizes run 1, 8, 15, 22, 6, 13 and so on; as 7 and 23 share no factor, each size from 1 to 23
    // comes up.
    std::string chunk(static_cast<std::size_t>(1 + (i * 7) % 23), static_cast<char>('A' + i % 26));
    record.Append(i % 3 == 0 ? LineDirection::kSent : LineDirection::kReceived, Bytes(chunk), kT0);
    appended.emplace_back(stream.size(), chunk.size());
    stream += chunk;
    ASSERT_LE(record.Bytes(), kBound);
    ASSERT_EQ(record.EndOffset(), stream.size());
    ASSERT_EQ(Held(record), stream.substr(record.FirstOffset())) << i;
    // Whole chunks go: the first one held starts where a chunk started.
    ASSERT_EQ(record.Chunks().front().offset, record.FirstOffset());
    // Only as many go as must: the last one that went would not have fitted.
    const auto front = std::find_if(appended.begin(), appended.end(),
                                    [&](const auto& a) { return a.first == record.FirstOffset(); });
    // While nothing has gone there is no chunk before the front to look at. The sixth chunk brings
    // the sum to 65, so the first, of one byte, goes and 64 remain; 64 + 1 is over the bound, as
    // required.
    if (front != appended.begin()) {
      ASSERT_GT(record.Bytes() + std::prev(front)->second, kBound);
    }
  }
  // A chunk larger than the record keeps its last bytes.
  std::string big(100, 'x');
  // Bytes 1 to 100 all differ, so a wrong cut would show: 37 to 100 must remain.
  std::iota(big.begin(), big.end(), '\x01');
  record.Append(LineDirection::kReceived, Bytes(big), kT0);
  stream += big;
  EXPECT_EQ(record.Chunks().size(), 1U);
  EXPECT_EQ(record.EndOffset(), stream.size());
  EXPECT_EQ(Held(record), big.substr(big.size() - kBound));
  EXPECT_EQ(record.RowAt(record.FirstRow()).offset, record.FirstOffset());
}

TEST(LineRecord, FindsForwardAndBackAcrossChunksAndTheRingsEnd) {
  LineRecord record(32);
  record.Append(LineDirection::kReceived, Bytes(std::string(20, '.')), kT0);
  record.Append(LineDirection::kReceived, Bytes("..AB"), kT0);
  record.Append(LineDirection::kSent, Bytes("CD.....AB"), kT0);  // wraps the ring of 32
  // The first chunk went; "ABCD" straddles a received and a sent chunk.
  EXPECT_EQ(record.FirstOffset(), 20U);
  EXPECT_EQ(record.Find("ABCD", 0, true), 22U);
  EXPECT_EQ(record.Find("AB", 23, true), 31U);
  // Backwards, a hit must begin before the given offset: from 31 the one at 31 is passed over for
  // 22, and from 22 nothing is left.
  EXPECT_EQ(record.Find("AB", 31, false), 22U);
  EXPECT_EQ(record.Find("AB", record.EndOffset(), false), 31U);
  EXPECT_EQ(record.Find("AB", 22, false), std::nullopt);
  EXPECT_EQ(record.Find("ABX", 0, true), std::nullopt);
  // An empty text is found nowhere, unlike with std::string::find.
  EXPECT_EQ(record.Find("", 0, true), std::nullopt);
  record.Clear();
  EXPECT_EQ(record.Find("AB", 0, true), std::nullopt);
  EXPECT_EQ(record.FirstRow(), record.EndRow());
}

TEST(ParseHexSearch, PairsOfDigitsWithOrWithoutBlanks) {
  EXPECT_EQ(ParseHexSearch("1B 5b"), std::string("\x1B\x5B"));
  EXPECT_EQ(ParseHexSearch("0d0A"), std::string("\r\n"));
  EXPECT_EQ(ParseHexSearch(" 00 "), std::string(1, '\0'));
  // A blank may not split a pair, as in "1 B", and no digit may be left over, as in "ABC".
  for (const char* bad : {"", " ", "1", "1 B", "GG", "0x1B", "ABC"}) {
    EXPECT_EQ(ParseHexSearch(bad), std::nullopt) << bad;
  }
}

TEST(HexRows, RowsLineUpWhateverTheirLength) {
  std::array<char, kHexRowChars> out{};
  EXPECT_EQ(FormatHexRow(0x1F, Bytes("ABCDEFGHIJKLMNO\x7F"), out),
            "0000001F  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 7F  ABCDEFGHIJKLMNO.");
  // Eight digits show only the low 32 bits of the offset. Blanks stand in for the missing bytes,
  // so the text column stays in place.
  EXPECT_EQ(FormatHexRow(0x123456789A, Bytes("a\r\n"), out),
            "3456789A  61 0D 0A                                         a..             ");
}

TEST(HexRows, TimeStampsInLocalTimeToTheMillisecond) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::array<char, kTimeStampChars> out{};
  EXPECT_EQ(FormatTimeStamp(kT0, out), "2026-12-17 21:04:05.123 ");
  EXPECT_EQ(FormatTimeStamp(kT0 + 877ms, out), "2026-12-17 21:04:06.000 ");
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // CET-1 means one hour ahead of UTC: three hours after 21:04 is 00:04 UTC on the next day, 01:04
  // local time.
  EXPECT_EQ(FormatTimeStamp(kT0 + 3h, out), "2026-12-18 01:04:05.123 ");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace marlin
