#pragma once

#include <QString>
#include <Qt>
#include <cstddef>
#include <optional>
#include <string>

namespace marlin {

// The bytes that a key sends to the target. nullopt: the key is not the target's and goes
// on to the focused widget (function keys, bare modifiers). An empty string: the key
// is consumed but sends nothing (a character without a single-byte form).
// F1 to F12 as 0 to 11: keys that send their text, where the user gave them one.
std::optional<std::size_t> FunctionKeyIndex(int key);

std::optional<std::string> TranslateKey(int key, Qt::KeyboardModifiers modifiers,
                                        const QString& text);

}  // namespace marlin
