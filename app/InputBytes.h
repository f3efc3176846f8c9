#pragma once

#include <QKeyEvent>
#include <QString>
#include <optional>
#include <string>

namespace marlin {

// What the user types, as the bytes the target gets: one Windows-1252 byte a character,
// however the toolkit delivers it. A key press carries its character or a navigation key;
// an input method commits composed text; without an input method a dead key arrives as a key
// press of its own and is composed here with the key that follows it.
class InputBytes {
 public:
  // The bytes of a key press. nullopt: the key is not the target's and goes on to the
  // focused widget. An empty string: consumed, nothing to send (yet).
  std::optional<std::string> OfKey(const QKeyEvent& key);
  // The bytes of the text an input method commits; characters without a byte are dropped.
  std::string OfCommit(const QString& text);

 private:
  // The accent of a dead key, waiting for the key it goes on.
  struct Accent {
    char16_t combining;
    char16_t spacing;
  };
  std::optional<Accent> pending_;
};

}  // namespace marlin
