#pragma once

#include <QLineEdit>

namespace marlin {

// The read-only field that holds the keyboard focus for the target. It asks for the input
// method all the same: what the method composes (dead keys, accents) is then committed and
// taken to the port by the window's key preview instead of being lost.
class TFocusSink : public QLineEdit {
  Q_OBJECT

 public:
  using QLineEdit::QLineEdit;

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    if (query == Qt::ImEnabled) return isEnabled();
    return QLineEdit::inputMethodQuery(query);
  }
};

}  // namespace marlin
