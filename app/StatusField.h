#pragma once

#include <QLineEdit>
#include <QMenu>
#include <QString>

namespace marlin {

// A status line: read-only, never focused, its text cut at the end with "…" where the field
// is too narrow, and then shown whole in the tooltip, above the reason the tooltip may
// already give. Its menu copies the whole text.
class StatusField : public QLineEdit {
  Q_OBJECT

 public:
  explicit StatusField(QWidget* parent);

  // Why the text reads as it does: the tooltip, and for assistive technology the
  // description, which is the field's own description while there is no reason.
  void SetReason(const QString& reason);
  // The description assistive technology reads while no reason is given.
  void SetDescription(const QString& description);

  // What the field shows of its text at its present width.
  QString ShownText() const;
  // The tooltip as shown: the whole text where it is cut, and the tooltip set on the field.
  QString TipText() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QRect TextArea() const;

  QMenu menu_;
  QString description_;
};

}  // namespace marlin
