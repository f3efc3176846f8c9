/*
 * Lets the user pick a font family while a sample line shows it at the current height. The
 * constructor wires everything up, and the caller reads Chosen once the dialog is accepted.
 */
#include "app/FontPicker.h"

#include <QPushButton>

namespace marlin {

FontPicker::FontPicker(const QFont& current, QWidget* parent)
    : QDialog(parent), layout_(this), buttons_(QDialogButtonBox::Ok | QDialogButtonBox::Cancel) {
  setWindowTitle(QStringLiteral("Schrift"));
  family_.setObjectName("FontFamily");
  family_.setFontFilters(QFontComboBox::MonospacedFonts);
  family_.setCurrentFont(current);
  height_.setObjectName("FontHeight");
  // pixelSize() is -1 for a font sized in points, so current has to be sized in pixels.
  height_.setText(
      QStringLiteral("Höhe: %1 Pixel (mit \"+\" und \"-\" einzustellen)").arg(current.pixelSize()));
  sample_.setText(QStringLiteral("ABC abc 0123 äöü ß"));
  sample_.setFont(current);
  connect(&family_, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
    QFont sample = sample_.font();
    // Only the family is taken over, so the sample keeps the height it got from current.
    sample.setFamily(font.family());
    sample_.setFont(sample);
  });
  buttons_.button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons_.button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  connect(&buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(&buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (QWidget* part : {static_cast<QWidget*>(&family_), static_cast<QWidget*>(&height_),
                        static_cast<QWidget*>(&sample_), static_cast<QWidget*>(&buttons_)}) {
    layout_.addWidget(part);
  }
}

QFont FontPicker::Chosen() const {
  return family_.currentFont();
}

}  // namespace marlin
