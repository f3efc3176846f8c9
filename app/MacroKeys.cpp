/*
 * Turns the texts of the function keys into the bytes they send, and lets the user edit them.
 * MacroKeys holds each text beside its parsed bytes; loading and storing both go through Take,
 * which keeps the two in step. MacroDialog works on its own copies in the fields and parses them
 * with the same ParseMacro at every edit, so its OK button opens only for texts that MacroKeys can
 * turn into bytes.
 */
#include "app/MacroKeys.h"

#include "transfer/MacroText.h"

namespace marlin {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;
constexpr int kFieldWidthChars = 40;

MacroBytes Read(const std::string& text) {
  return ParseMacro(QString::fromStdString(text).toStdU16String());
}

QString KeyName(std::size_t index) {
  return QStringLiteral("F%1").arg(index + 1);
}

}  // namespace

QString ShownBytes(const std::string& bytes) {
  QString out;
  for (const char c : bytes) {
    // A plain char may be signed; without the cast, bytes from 0x80 up could turn negative and
    // print as the wrong hexadecimal.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintable && byte <= kLastPrintable) {
      out += QChar(byte);
    } else {
      out += QStringLiteral("<%1>").arg(byte, 2, 16, QChar('0')).toUpper();
    }
  }
  return out;
}

void MacroKeys::Load() {
  // When reading throws, Take is not reached, so the former texts and bytes stay in force.
  Take(ReadMacroFile(path_));
}

void MacroKeys::Store(const MacroTexts& texts) {
  Take(texts);
  WriteMacroFile(texts_, path_);
}

void MacroKeys::Take(const MacroTexts& texts) {
  texts_ = texts;
  // Only the bytes are kept here; a parse error is dropped, as the dialog reports it while the
  // user types.
  for (std::size_t i = 0; i < texts_.size(); ++i) bytes_[i] = Read(texts_[i]).bytes;
}

QString MacroKeys::Summary() const {
  QStringList lines;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (!bytes_[i].empty()) lines << KeyName(i) + QStringLiteral(": ") + ShownBytes(bytes_[i]);
  }
  if (lines.isEmpty()) return QStringLiteral("Keine Taste hat einen Text.");
  return lines.join(QChar('\n'));
}

MacroDialog::MacroDialog(const MacroTexts& texts, QWidget* parent)
    : QDialog(parent), grid_(this), buttons_(QDialogButtonBox::Ok | QDialogButtonBox::Cancel) {
  setObjectName("MacroDialog");
  setWindowTitle(QStringLiteral("Tasten F1 bis F12"));
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    labels_[i].setText(KeyName(i));
    fields_[i].setText(QString::fromStdString(texts[i]));
    fields_[i].setObjectName(KeyName(i));
    fields_[i].setAccessibleName(QStringLiteral("Text für ") + KeyName(i));
    fields_[i].setMinimumWidth(fields_[i].fontMetrics().averageCharWidth() * kFieldWidthChars);
    labels_[i].setBuddy(&fields_[i]);
    grid_.addWidget(&labels_[i], static_cast<int>(i), 0);
    grid_.addWidget(&fields_[i], static_cast<int>(i), 1);
    // Connected after setText, so filling the fields does not run Check while later ones are still
    // empty.
    connect(&fields_[i], &QLineEdit::textChanged, this, &MacroDialog::Check);
  }
  note_.setObjectName("MacroNote");
  note_.setWordWrap(true);
  const int below = static_cast<int>(fields_.size());
  grid_.addWidget(&note_, below, 0, 1, 2);
  buttons_.button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  connect(&buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(&buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  grid_.addWidget(&buttons_, below + 1, 0, 1, 2);
  // No signal has fired for the initial texts, so this sets the tooltips, the note and the OK
  // button for them.
  Check();
}

MacroTexts MacroDialog::Texts() const {
  MacroTexts texts;
  for (std::size_t i = 0; i < fields_.size(); ++i) texts[i] = fields_[i].text().toStdString();
  return texts;
}

void MacroDialog::Check() {
  QString firstError;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const MacroBytes read = ParseMacro(fields_[i].text().toStdU16String());
    if (!read.error.empty()) {
      const QString error = KeyName(i) + QStringLiteral(": ") + QString::fromStdString(read.error);
      fields_[i].setToolTip(error);
      // The note has room for one error: with F2 and F5 both wrong it names F2, while each tooltip
      // keeps its own.
      if (firstError.isEmpty()) firstError = error;
    } else if (read.bytes.empty()) {
      fields_[i].setToolTip(QStringLiteral("Sendet nichts"));
    } else {
      fields_[i].setToolTip(QStringLiteral("Sendet: ") + ShownBytes(read.bytes));
    }
  }
  note_.setText(firstError.isEmpty()
                    ? QStringLiteral("Folgen: \\r \\n \\t \\e \\xHH \\\\; die Taste sendet den "
                                     "Text, als wäre er getippt.")
                    : firstError);
  OkButton().setEnabled(firstError.isEmpty());
}

}  // namespace marlin
