#pragma once

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/Display.h"
#include "app/Renderer.h"
#include "session/FileTransfer.h"
#include "terminal/HistoryView.h"
#include "terminal/ScreenGrid.h"
#include "terminal/Selection.h"

class QMouseEvent;

namespace marlin {

// Selecting on the display with the mouse, copying, and the display's context menu.
//
// A selection holds lines, not display rows: it reaches from the history into the live
// screen and moves up with its text as rows scroll into the history.
//
// A left drag selects cells row-wise, a double click a word, a triple click a row; the
// release puts the text on the primary selection. A left or middle click ends a selection,
// and so does the target changing a selected cell. The middle button asks to type the
// primary selection; the context menu copies to the clipboard, asks to type the clipboard or
// a text file, and to send or receive files with XMODEM or YMODEM. Presses still reach the display,
// whose click gives the focus to the sink.
class SelectionController : public QObject {
  Q_OBJECT

 public:
  // followHistory brings every holder of lines up to the rows the history took by now.
  SelectionController(TDisplay& display, Renderer& renderer, ScreenGrid& grid,
                      const HistoryView& view, std::function<void()> followHistory,
                      QObject* parent);

  // The history took `moved` rows (HistoryView::Follow): the selection moves with its text.
  // Drops it if the target changed a selected cell.
  void CheckGrid(std::int32_t moved);
  // The selected text, as copying puts it on the clipboard.
  QString SelectedText() const;
  QMenu& ContextMenu() { return menu_; }
  // "Tasten F1 bis F12 …": its tooltip shows what each key sends.
  QAction& MacroAction() { return *macroAction_; }

 signals:
  void TypeRequested(const QString& text);
  void TypeFileRequested();
  void FileTransferRequested(marlin::FileTransferKind kind);
  void MacroDialogRequested();
  void HexMonitorRequested();
  void CaptureRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Copy(QClipboard::Mode mode);
  void Press(const QMouseEvent& event);
  void Move(const QMouseEvent& event);
  void Release(const QMouseEvent& event);
  void ShowMenu(const QPoint& globalPos);
  CellPos CellAt(const QPoint& pos) const;
  SelectionUnit NextClickUnit(const QMouseEvent& event, CellPos at);
  void ShowSelection();
  void AddFileTransfers();
  void AddLineTools();

  TDisplay& display_;
  Renderer& renderer_;
  ScreenGrid& grid_;
  const HistoryView& view_;
  std::function<void()> followHistory_;
  Selection selection_;
  bool dragging_ = false;

  // Where and when the last left press was, and how many came in a row.
  CellPos lastPressAt_;
  quint64 lastPressTime_ = 0;
  int clicksInRow_ = 0;

  QMenu menu_;
  QAction* copyAction_;
  QAction* pasteAction_;
  QAction* typeFileAction_;
  QAction* macroAction_ = nullptr;
};

}  // namespace marlin
