#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace marlin {

// Picks the display's face. It offers only what the window takes from it: a fixed-pitch
// family. The height is shown as the one in use, in pixels, since "+" and "-" set it.
class FontPicker : public QDialog {
  Q_OBJECT

 public:
  FontPicker(const QFont& current, QWidget* parent);

  QFont Chosen() const;

 private:
  QVBoxLayout layout_;
  QFontComboBox family_;
  QLabel height_;
  QLabel sample_;
  QDialogButtonBox buttons_;
};

}  // namespace marlin
