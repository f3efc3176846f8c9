#include "app/SetupBoxes.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

namespace marlin {

namespace {

// A line edit keeps a margin of 2 pixels on either side of its text, and 1 for the cursor
// behind the last character.
constexpr int kLineEditTextSpare = 2 * 2 + 1;

}  // namespace

void ShowBoxText(QComboBox& box, const QString& text) {
  const int index = box.findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (box.currentIndex() != index) box.setCurrentIndex(index);
  if (box.currentText() != text) box.setEditText(text);
}

int FittingBoxWidth(const QComboBox& box, int designWidth, const QStringList& texts) {
  QStyleOptionComboBox option;
  option.initFrom(&box);
  option.editable = box.isEditable();
  option.frame = true;
  option.rect = QRect(0, 0, designWidth, box.height());
  const QRect field =
      box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
  const int around = designWidth - field.width() + kLineEditTextSpare;
  int widest = 0;
  for (const QString& text : texts) {
    widest = std::max(widest, box.fontMetrics().horizontalAdvance(text));
  }
  return std::max(designWidth, widest + around);
}

}  // namespace marlin
