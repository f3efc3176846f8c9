#pragma once

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "session/LineTap.h"

namespace marlin {

// The rows of the line's record, drawn lazily: only the rows in sight, only when the record
// moved. Sent bytes are drawn in their own colour and marked ">", received ones "<". Rows
// are selected with the mouse (Shift extends) and copied with Ctrl+C as they are shown.
class HexMonitorView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr const char* kSentColour = "#1f5fbf";

  explicit HexMonitorView(const LineTap& tap, QWidget* parent = nullptr);

  // Takes what the record gained: a view at its end stays at the end.
  void Refresh();
  // Selects the rows of the bytes from offset to offset + length and scrolls them into sight.
  void ShowBytes(std::uint64_t offset, std::size_t length);
  // The selected rows as shown, one line each; empty without a selection.
  QString SelectedText() const;
  // A row as shown: time (on a chunk's first row), direction, offset, hex, text.
  QString RowText(std::uint64_t row) const;
  std::uint64_t TopRow() const;
  std::uint64_t RowCount() const;
  void Copy() const;
  // Wide enough for a whole row, high enough for thirty.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int RowHeight() const;
  int RowWidth() const;
  int RowsInSight() const;
  void UpdateRange(bool follow);
  std::optional<std::uint64_t> RowAtY(int y) const;

  const LineTap& tap_;
  std::uint64_t firstRow_ = 0;  // the record's first row when last refreshed
  std::uint64_t endRow_ = 0;
  std::optional<std::uint64_t> anchor_;  // selection: from anchor_ to cursor_
  std::uint64_t cursor_ = 0;
};

// "Hex-Monitor": a window beside the terminal with the line both ways, searchable for text
// or hexadecimal bytes. While it is shown the tap records; closed, recording stops and what
// was recorded stays for the next look.
class HexMonitorWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRefresh{100};
  static constexpr const char* kNotFound = "Nicht gefunden";
  static constexpr const char* kNoByte = "Ein Zeichen der Suche hat kein Byte";
  static constexpr const char* kNoHex = "Keine Hexfolge: Paare von Hexziffern, z. B. 1B 5B";

  HexMonitorWindow(LineTap& tap, QWidget* parent = nullptr);

  // Shows the window beside `terminal` and starts recording.
  void OpenBeside(const QWidget& terminal);
  // Where a window of frame size `size` goes beside `terminal` (a frame) within `area`: to
  // its right, else to its left, else over its right edge; always whole within the area
  // where it fits.
  static QPoint PlaceBeside(const QRect& terminal, const QSize& size, const QRect& area);
  // Finds the search field's text forward or back from the selection.
  void Find(bool forward);

  HexMonitorView& View() { return view_; }
  QLineEdit& SearchField() { return field_; }
  QCheckBox& HexBox() { return hex_; }
  QString Note() const { return note_.text(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Tick();

  LineTap& tap_;
  QVBoxLayout layout_;
  QHBoxLayout searchRow_;
  QLineEdit field_;
  QCheckBox hex_;
  QPushButton back_;
  QPushButton forward_;
  QPushButton clear_;
  QLabel note_;
  HexMonitorView view_;
  QTimer timer_;
  std::uint64_t shownGeneration_ = 0;
  std::optional<std::uint64_t> match_;  // offset of the match shown
};

}  // namespace marlin
