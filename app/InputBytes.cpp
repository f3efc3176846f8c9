#include "app/InputBytes.h"

#include <array>

#include "app/Keyboard.h"
#include "app/Renderer.h"

namespace marlin {

namespace {

struct DeadKey {
  int key;
  char16_t combining;
  char16_t spacing;  // the accent on its own, as a space after the dead key gives it
};

// The dead keys whose accent the target's character set has.
constexpr std::array<DeadKey, 7> kDeadKeys = {{
    {Qt::Key_Dead_Grave, u'\u0300', u'`'},
    {Qt::Key_Dead_Acute, u'\u0301', u'\u00B4'},
    {Qt::Key_Dead_Circumflex, u'\u0302', u'^'},
    {Qt::Key_Dead_Tilde, u'\u0303', u'~'},
    {Qt::Key_Dead_Diaeresis, u'\u0308', u'\u00A8'},
    {Qt::Key_Dead_Abovering, u'\u030A', u'\u00B0'},
    {Qt::Key_Dead_Cedilla, u'\u0327', u'\u00B8'},
}};

bool IsDeadKey(int key) {
  return key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay;
}

void AppendByteOf(QChar c, std::string& bytes) {
  if (const auto byte = ByteOfGlyph(c.unicode())) bytes.push_back(static_cast<char>(*byte));
}

}  // namespace

std::optional<std::string> InputBytes::OfKey(const QKeyEvent& key) {
  if (IsDeadKey(key.key()) && key.text().isEmpty()) {
    std::string bytes;
    // A second dead key gives both accents on their own.
    if (pending_) AppendByteOf(QChar(pending_->spacing), bytes);
    pending_.reset();
    for (const DeadKey& dead : kDeadKeys) {
      if (dead.key != key.key()) continue;
      if (bytes.empty()) {
        pending_ = Accent{dead.combining, dead.spacing};
      } else {
        AppendByteOf(QChar(dead.spacing), bytes);
      }
    }
    return bytes;
  }
  std::optional<std::string> bytes = TranslateKey(key.key(), key.modifiers(), key.text());
  if (!pending_ || !bytes) return bytes;
  const Accent accent = *pending_;
  pending_.reset();
  if (key.key() == Qt::Key_Space) return OfCommit(QString(QChar(accent.spacing)));
  if (key.text().size() == 1) {
    const QString composed =
        (key.text() + QChar(accent.combining)).normalized(QString::NormalizationForm_C);
    if (composed.size() == 1 && ByteOfGlyph(composed.front().unicode())) {
      return OfCommit(composed);
    }
  }
  // No composed character: the accent goes first, on its own.
  return OfCommit(QString(QChar(accent.spacing))) + *bytes;
}

std::string InputBytes::OfCommit(const QString& text) {
  pending_.reset();
  std::string bytes;
  for (QChar c : text) AppendByteOf(c, bytes);
  return bytes;
}

}  // namespace marlin
