#pragma once

#include <QComboBox>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "session/TerminalSession.h"

namespace marlin {

// The lowest and highest line rate a setup box takes, in Bd.
inline constexpr std::int32_t kLowestRate = 50;
inline constexpr std::int32_t kHighestRate = 4'000'000;
// The ports a box takes are the ones a scan tries.
inline constexpr std::int32_t kLowestPort = TerminalSession::kFirstScanPort;
inline constexpr std::int32_t kHighestPort = TerminalSession::kLastScanPort;

// A text offered to the rate box as a whole entry: digits, optionally followed by "Baud" or
// "Bd". nullopt for anything else and for a rate out of range.
std::optional<std::int32_t> RateBoxEntry(const QString& text);
// A text offered to the port box as a whole entry: digits, optionally after "COM".
std::optional<std::int32_t> PortBoxEntry(const QString& text);

// A setup box: its list is picked from, its field is never typed into (keys go to the
// target), and a text pasted from its menu or dropped on it is offered as a whole entry
// for the window to take or refuse. The wheel steps through the list only while the box has
// the focus, so a pointer passing over it does not reconfigure the line.
class TSetupBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TSetupBox(QWidget* parent);

 signals:
  void Offered(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void ShowEditMenu(const QPoint& globalPos);

  QMenu menu_;
};

// Shows text in a setup box and selects the list item that reads the same, none if no item
// does, so that the list opens at the shown value and the wheel steps on from it.
void ShowBoxText(QComboBox& box, const QString& text);

// The narrowest width, not below the designed one, at which each of texts shows whole in
// the box's edit field with the box's font.
int FittingBoxWidth(const QComboBox& box, int designWidth, const QStringList& texts);

}  // namespace marlin
