#pragma once

#include <QString>
#include <Qt>
#include <optional>
#include <string>

namespace marlin {

// The bytes that a key sends to the target. nullopt: the key is not the target's and goes
// on to the focused widget (function keys, bare modifiers). An empty string: the key
// is consumed but sends nothing (a character without a single-byte form).
std::optional<std::string> TranslateKey(int key, Qt::KeyboardModifiers modifiers,
                                        const QString& text);

}  // namespace marlin
