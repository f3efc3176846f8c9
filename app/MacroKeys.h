#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "persistence/MacroFile.h"

namespace marlin {

// The texts of F1 to F12 from "tasten.cfp" and the bytes each key sends.
class MacroKeys {
 public:
  explicit MacroKeys(std::filesystem::path path) : path_(std::move(path)) {}

  // Reads the file; a missing one holds no texts. Throws IoError.
  void Load();
  // Takes the texts and writes the file. Texts that do not read are kept but send nothing;
  // the dialog lets none through. Throws IoError; the texts are taken all the same.
  void Store(const MacroTexts& texts);

  const MacroTexts& Texts() const { return texts_; }
  // What F(index + 1) sends; empty when it has no text.
  const std::string& Bytes(std::size_t index) const { return bytes_.at(index); }
  // One line per key with a text: "F1: RUN\r"; a note when no key has one.
  QString Summary() const;
  const std::filesystem::path& Path() const { return path_; }

 private:
  void Take(const MacroTexts& texts);

  std::filesystem::path path_;
  MacroTexts texts_;
  std::array<std::string, kFunctionKeys> bytes_;
};

// "Tasten F1 bis F12": a field per key; each field's tooltip shows the bytes it sends, or
// what is wrong with it, and "OK" takes only texts that all read.
class MacroDialog : public QDialog {
  Q_OBJECT

 public:
  MacroDialog(const MacroTexts& texts, QWidget* parent);
  MacroTexts Texts() const;
  QLineEdit& Field(std::size_t index) { return fields_.at(index); }
  QPushButton& OkButton() { return *buttons_.button(QDialogButtonBox::Ok); }

 private:
  void Check();

  QGridLayout grid_;
  std::array<QLabel, kFunctionKeys> labels_;
  std::array<QLineEdit, kFunctionKeys> fields_;
  QLabel note_;
  QDialogButtonBox buttons_;
};

// The bytes as the dialog and the tooltip show them: printable ones as they are, the rest
// as hexadecimal in angle brackets ("RUN<0D>").
QString ShownBytes(const std::string& bytes);

}  // namespace marlin
