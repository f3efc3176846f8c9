#include "app/Keyboard.h"

#include <array>
#include <string_view>

#include "terminal/Charset.h"

namespace marlin {

namespace {

struct NavigationKey {
  int key;
  std::string_view bytes;
};

// The target's editor keys, as the control keys it knows them by.
constexpr std::array<NavigationKey, 10> kNavigationKeys = {{
    {Qt::Key_PageUp, "\x12"},    // Ctrl+R
    {Qt::Key_PageDown, "\x03"},  // Ctrl+C
    {Qt::Key_End, "\x11\x04"},   // Ctrl+Q, Ctrl+D
    {Qt::Key_Home, "\x11\x13"},  // Ctrl+Q, Ctrl+S
    {Qt::Key_Left, "\x13"},      // Ctrl+S
    {Qt::Key_Up, "\x05"},        // Ctrl+E
    {Qt::Key_Right, "\x04"},     // Ctrl+D
    {Qt::Key_Down, "\x18"},      // Ctrl+X
    {Qt::Key_Insert, "\x16"},    // Ctrl+V
    {Qt::Key_Delete, "\x07"},    // Ctrl+G
}};

constexpr char kCarriageReturn = 13;
constexpr char kBackspace = 8;
constexpr char kEscape = 27;
constexpr char kTab = 9;

std::optional<char> ControlCharacter(int key, Qt::KeyboardModifiers modifiers) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kCarriageReturn;
    case Qt::Key_Backspace:
      return kBackspace;
    case Qt::Key_Escape:
      return kEscape;
    default:
      break;
  }
  // Not every platform puts the control code into the event's text.
  if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) && key >= Qt::Key_A &&
      key <= Qt::Key_Z) {
    return static_cast<char>(key - Qt::Key_A + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> FunctionKeyIndex(int key) {
  constexpr int kFunctionKeys = 12;
  if (key < Qt::Key_F1 || key >= Qt::Key_F1 + kFunctionKeys) return std::nullopt;
  return static_cast<std::size_t>(key - Qt::Key_F1);
}

std::optional<std::string> TranslateKey(int key, Qt::KeyboardModifiers modifiers,
                                        const QString& text) {
  for (const NavigationKey& nav : kNavigationKeys) {
    if (nav.key == key) return std::string(nav.bytes);
  }
  // The target's editors and monitors take Tab; nothing in the window is a tab stop.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return std::string(1, kTab);
  if (const auto control = ControlCharacter(key, modifiers)) return std::string(1, *control);
  if (text.isEmpty()) return std::nullopt;
  if (text.size() == 1) {
    if (const auto byte = ByteOfGlyph(text.front().unicode())) {
      return std::string(1, static_cast<char>(*byte));
    }
  }
  return std::string();
}

}  // namespace marlin
