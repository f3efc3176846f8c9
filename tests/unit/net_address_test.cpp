/*
 * Checks how a network port's address is read from text and found in the ports directory.
 * ParseNetPortAddress splits an address into kind, host and service or returns nothing, and Text()
 * puts the parts together again. NetPortOf looks up the entry "com<number>" and yields an address
 * only if that entry holds a valid one.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "serial/net/NetAddress.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

using Kind = NetPortAddress::Kind;

TEST(NetPortAddress, ReadsBothKindsAndRefusesEverythingElse) {
  // Surrounding white space is dropped, and a port is digits alone from 1 to 65535, so "+21" and
  // "20x1" fail. An IPv6 host needs its brackets, since in "::1:2001" nothing marks where the host
  // ends; the brackets are not kept in the host.
  const struct {
    const char* text;
    std::optional<NetPortAddress> expected;
  } cases[] = {
      {"rfc2217://bench-pi:2001", NetPortAddress{Kind::kRfc2217, "bench-pi", "2001"}},
      {"tcp://192.168.1.20:4001\n", NetPortAddress{Kind::kRawTcp, "192.168.1.20", "4001"}},
      {"  rfc2217://[::1]:65535 \r\n", NetPortAddress{Kind::kRfc2217, "::1", "65535"}},
      {"tcp://h:1", NetPortAddress{Kind::kRawTcp, "h", "1"}},
      {"/dev/ttyUSB0", std::nullopt},
      {"telnet://host:23", std::nullopt},
      {"rfc2217://host", std::nullopt},
      {"rfc2217://:2001", std::nullopt},
      {"rfc2217://host:0", std::nullopt},
      {"rfc2217://host:65536", std::nullopt},
      {"rfc2217://host:20x1", std::nullopt},
      {"rfc2217://host:+21", std::nullopt},
      {"rfc2217://::1:2001", std::nullopt},
      {"tcp://a b:2001", std::nullopt},
      {"tcp://host:2001/extra", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<NetPortAddress> got = ParseNetPortAddress(c.text);
    // Stops the test on a mismatch, so that the comparisons below never read an empty optional.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, c.expected->kind);
    EXPECT_EQ(got->host, c.expected->host);
    EXPECT_EQ(got->service, c.expected->service);
  }
  EXPECT_EQ(ParseNetPortAddress("rfc2217://[::1]:7")->Text(), "rfc2217://[::1]:7");
  EXPECT_EQ(ParseNetPortAddress(" tcp://h:7\n")->Text(), "tcp://h:7");
}

TEST(NetPortAddress, APortsEntryNamesANetworkPortByLinkOrByFile) {
  const test::TempDataDir data;
  const std::filesystem::path ports = data.PortsDir();
  // The link's target is the address itself and no existing file, so it has to be read as a link
  // and not followed.
  std::filesystem::create_symlink("rfc2217://127.0.0.1:2001", ports / "com3");
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // NetPortOf reads it.
  std::ofstream(ports / "com4") << "tcp://127.0.0.1:4001\n";
  std::filesystem::create_symlink("/dev/null", ports / "com5");
  std::ofstream(ports / "com6") << "not an address\n";

  EXPECT_EQ(NetPortOf(3, ports)->Text(), "rfc2217://127.0.0.1:2001");
  EXPECT_EQ(NetPortOf(4, ports)->Text(), "tcp://127.0.0.1:4001");
  EXPECT_EQ(NetPortOf(5, ports), std::nullopt);
  EXPECT_EQ(NetPortOf(6, ports), std::nullopt);
  EXPECT_EQ(NetPortOf(7, ports), std::nullopt);
  EXPECT_EQ(NetPortOf(3, {}), std::nullopt);
}

}  // namespace
}  // namespace marlin
