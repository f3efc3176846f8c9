#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// A ZMODEM program on the other side announces itself in the terminal's stream before anyone
// asked for a transfer: sz with a hex ZRQINIT ("**" ZDLE "B00" ...), rz with a hex ZRINIT
// ("**" ZDLE "B01" ...). Finding one among the screen's text lets the terminal start its own
// side. Only a whole header whose check is right counts; a header cut off at the end of the
// bytes in hand may still become one once its ZDLE has come (pads alone are text).
namespace marlin::zmodem {

enum class Announce : std::uint8_t {
  kSender,    // ZRQINIT: the other side wants to send
  kReceiver,  // ZRINIT: the other side waits for files
};

// Which announcements are looked for.
struct Announcements {
  bool sender = true;
  bool receiver = true;
};

struct Announced {
  Announce who;
  std::size_t length;  // the header with the CR, LF and XON that came after it
};

// How many bytes from the front of `bytes` can be handled now: all of them when no
// announcement begins there; those before one that begins later; the announcement itself
// when it begins at the front and is whole; 0 when it begins at the front and is cut off.
std::size_t ReadyBytes(std::span<const std::uint8_t> bytes, Announcements looked);

// The whole announcement at the front of `bytes`, if there is one.
std::optional<Announced> AnnouncedAtFront(std::span<const std::uint8_t> bytes,
                                          Announcements looked);

}  // namespace marlin::zmodem
