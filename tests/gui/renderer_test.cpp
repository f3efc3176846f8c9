#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>
#include <QtMath>
#include <functional>
#include <optional>
#include <string>

#include "app/Renderer.h"
#include "terminal/ScreenGrid.h"

using namespace marlin;

namespace {

constexpr Colour kRed = 0x000000FF;
constexpr Colour kBlue = 0x00FF0000;
constexpr Colour kYellow = 0x0000FFFF;

// A renderer for a grid with a face (DejaVu Sans Mono unless named) at 16 pixels and the
// display's geometry; `cell`, where given, sets the cell's size.
struct Canvas {
  explicit Canvas(qreal dpr = 1.0, const QString& family = "DejaVu Sans Mono",
                  std::optional<QSize> cell = std::nullopt)
      : renderer(grid) {
    font = QFont(family);
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    cellWidth = cell ? cell->width() : metrics.horizontalAdvance("Q") + 1;
    cellHeight = cell ? cell->height() : metrics.height() + 2;
    Prepare(renderer, dpr);
  }

  // A renderer of the same face, size and queries, for the same grid.
  void Prepare(Renderer& r, qreal dpr) {
    r.SetFont(font, cellWidth, cellHeight);
    r.Resize(QSize(80 * cellWidth + 4, 25 * cellHeight + 4), dpr);
    r.SetView(view);
    r.SetSelectedQuery([this](int col, int row) { return InSpan(selected, col, row); });
    r.SetFoundQuery([this](int col, int row) { return InSpan(found, col, row); });
  }

  // A frame as the window draws it: the view follows the history first.
  QRect Frame() {
    view.Follow(grid);
    return renderer.PaintChanges();
  }

  // Writes text at the cursor; a line feed ends the row as CR LF does.
  void Write(const std::string& text) {
    for (char ch : text) {
      if (ch == '\n') {
        grid.CarriageReturn();
        grid.LineFeed();
      } else {
        grid.PutGlyph(static_cast<std::uint8_t>(ch));
      }
    }
    grid.PublishCursor();
  }

  // Lines counted from the first row the history ever took, so that a span stays on its
  // text as rows scroll: lines `first` to `last`, columns 5 to 30.
  struct Span {
    std::int64_t first;
    std::int64_t last;
  };
  bool InSpan(const std::optional<Span>& span, int col, int row) const {
    if (!span || col < 5 || col > 30) return false;
    const std::int64_t line = std::int64_t(grid.History().Pushed()) + view.LineOfRow(row);
    return line >= span->first && line <= span->last;
  }

  QRgb Pixel(int x, int y) const { return renderer.Image().pixel(x, y); }

  // Pixels of the cell's rectangle that have the given colour.
  int CountInCell(int col, int row, QColor colour) const {
    const QRect r = renderer.CellRect(col, row);
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) n += Pixel(x, y) == colour.rgb();
    }
    return n;
  }

  // The ink of dark text on white: how much darker than white the cell's pixels are, in sum,
  // and the lowest pixel row with any (-1 if none has).
  int InkInCell(int col, int row) const {
    const QRect r = renderer.CellRect(col, row);
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) n += 255 - qGray(Pixel(x, y));
    }
    return n;
  }
  int LowestInkRow(int col, int row) const {
    const QRect r = renderer.CellRect(col, row);
    for (int y = r.bottom(); y >= r.top(); --y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        if (Pixel(x, y) != QColor(Qt::white).rgb()) return y;
      }
    }
    return -1;
  }

  bool AnyDirty() const {
    for (int r = 0; r < ScreenGrid::kRows; ++r) {
      for (int c = 0; c < ScreenGrid::kColumns; ++c) {
        if (grid.Cell(c, r).Dirty) return true;
      }
    }
    return false;
  }

  void Put(int col, int row, std::uint8_t ch, StyleSet style, Colour fg, Colour bg) {
    grid.Cell(col, row) = ScreenCell{ch, style, fg, bg, true};
  }

  QFont font;
  ScreenGrid grid;
  HistoryView view;
  std::optional<Span> selected;
  std::optional<Span> found;
  Renderer renderer;
  int cellWidth = 0;
  int cellHeight = 0;
};

// Sixty rows of text in changing colours and faces: a history and a full screen.
void FillScreen(Canvas& c) {
  for (int i = 0; i < 60; ++i) {
    c.grid.CurFg = i % 3 == 0 ? kRed : kBlack;
    c.grid.CurBg = i % 7 == 0 ? kYellow : kWhite;
    c.grid.CurStyle = i % 4 == 0 ? kStyleBold : StyleSet{0};
    c.Write("Zeile " + std::to_string(i) + ": WWW mmm |il| " + std::string(std::size_t(i), '#') +
            "\n");
  }
  c.grid.ResetAttributes();
}

enum class Change {
  kScroll,
  kScrollThree,
  kInsert,
  kDelete,
  kInsertAndDelete,
  kWheelBack,
  kWheelForward,
  kSelection,
  kFound,
};

}  // namespace

class RendererTest : public QObject {
  Q_OBJECT

 private slots:
  void colourOrder();
  void cellsAndCursor();
  void tickDrawsDirtyCellsAndLastRow();
  void fullRepaintKeepsDirtyMarks();
  void highBytesAsWindows1252();
  void runsDrawAsSingleCells();
  void imageAtDevicePixelRatio();
  void boldSharesTheRowsBaseline_data();
  void boldSharesTheRowsBaseline();
  void movedRowsLookAsRedrawn_data();
  void movedRowsLookAsRedrawn();
};

void RendererTest::colourOrder() {
  QCOMPARE(ToQColor(0x00332211), QColor(0x11, 0x22, 0x33));
  QCOMPARE(ToQColor(kRed), QColor(Qt::red));
}

void RendererTest::cellsAndCursor() {
  Canvas c;
  c.Put(0, 0, 'W', 0, kYellow, kBlue);
  c.Put(1, 0, 'W', kStyleBold, kYellow, kBlue);
  c.Put(2, 0, 0, 0, kYellow, kBlue);
  c.grid.CursorCol = 5;
  c.grid.CursorRow = 3;
  c.grid.PublishCursor();
  c.renderer.PaintChanges();

  const QRect first = c.renderer.CellRect(0, 0);
  QCOMPARE(first, QRect(2, 2, c.cellWidth, c.cellHeight));
  QCOMPARE(c.Pixel(first.left(), first.top()), QColor(Qt::blue).rgb());
  const int normalInk = c.CountInCell(0, 0, Qt::yellow);
  const int boldInk = c.CountInCell(1, 0, Qt::yellow);
  QVERIFY(normalInk > 0);
  QVERIFY(boldInk > normalInk);
  // An empty cell shows its background only.
  QCOMPARE(c.CountInCell(2, 0, Qt::blue), c.cellWidth * c.cellHeight);
  // A blank cell and the margin stay white.
  QCOMPARE(c.CountInCell(40, 12, Qt::white), c.cellWidth * c.cellHeight);
  QCOMPARE(c.Pixel(0, 0), QColor(Qt::white).rgb());
  QCOMPARE(c.Pixel(1, 1), QColor(Qt::white).rgb());

  // The cursor: the bottom three rows, one pixel narrower than the cell.
  const QRect cell = c.renderer.CellRect(5, 3);
  QCOMPARE(c.CountInCell(5, 3, Qt::red), 3 * (c.cellWidth - 1));
  QCOMPARE(c.Pixel(cell.left(), cell.bottom() - 2), QColor(Qt::red).rgb());
  QCOMPARE(c.Pixel(cell.right() - 1, cell.bottom()), QColor(Qt::red).rgb());
  QCOMPARE(c.Pixel(cell.right(), cell.bottom()), QColor(Qt::white).rgb());
  QCOMPARE(c.Pixel(cell.left(), cell.bottom() - 3), QColor(Qt::white).rgb());
}

void RendererTest::tickDrawsDirtyCellsAndLastRow() {
  Canvas c;
  const QRect all = c.renderer.PaintChanges();
  QCOMPARE(all, QRect(2, 2, 80 * c.cellWidth, 25 * c.cellHeight));
  QVERIFY(!c.AnyDirty());

  // Nothing changed: the last row is drawn again, but no pixel is new.
  QCOMPARE(c.renderer.PaintChanges(), QRect());
  QVERIFY(!c.AnyDirty());

  // A cell changed behind the marks is drawn only when marked, or when it is in row 24.
  c.grid.Cell(10, 5) = ScreenCell{'X', 0, kBlue, kBlue, false};
  c.grid.Cell(10, 24) = ScreenCell{'X', 0, kBlue, kBlue, false};
  QCOMPARE(c.renderer.PaintChanges(), c.renderer.CellRect(10, 24));
  QCOMPARE(c.CountInCell(10, 5, Qt::blue), 0);
  QCOMPARE(c.CountInCell(10, 24, Qt::blue), c.cellWidth * c.cellHeight);

  // Writing a character moves the cursor; the bar under the old cell goes with the redraw.
  QVERIFY(c.CountInCell(0, 0, Qt::red) > 0);
  c.grid.PutGlyph('A');
  c.grid.PublishCursor();
  QCOMPARE(c.renderer.PaintChanges(), c.renderer.CellRect(0, 0) | c.renderer.CellRect(1, 0));
  QCOMPARE(c.CountInCell(0, 0, Qt::red), 0);
  QVERIFY(c.CountInCell(0, 0, Qt::black) > 0);
  QCOMPARE(c.CountInCell(1, 0, Qt::red), 3 * (c.cellWidth - 1));
}

void RendererTest::fullRepaintKeepsDirtyMarks() {
  Canvas c;
  c.Put(3, 3, 'Z', 0, kRed, kYellow);
  c.renderer.DisplayPaint();
  QVERIFY(c.CountInCell(3, 3, Qt::yellow) > 0);
  QVERIFY(c.grid.Cell(3, 3).Dirty);
  QVERIFY(c.grid.Cell(0, 0).Dirty);
}

void RendererTest::highBytesAsWindows1252() {
  QCOMPARE(GlyphOfByte('A'), u'A');
  QCOMPARE(GlyphOfByte(0x80), u'\u20AC');
  QCOMPARE(GlyphOfByte(0x9F), u'\u0178');
  QCOMPARE(GlyphOfByte(0x81), u' ');
  QCOMPARE(GlyphOfByte(0xE4), u'\u00E4');
  for (int b = 0x20; b <= 0xFF; ++b) {
    const char16_t glyph = GlyphOfByte(static_cast<std::uint8_t>(b));
    if (glyph == u' ' && b != 0x20) continue;  // undefined in the set
    QCOMPARE(ByteOfGlyph(glyph), std::optional<std::uint8_t>(b));
  }
  QCOMPARE(ByteOfGlyph(u'\u0085'), std::nullopt);  // a C1 control, not a 1252 character
  QCOMPARE(ByteOfGlyph(u'\u03A9'), std::nullopt);
}

// A line written in one tick, drawn in runs of like cells, looks exactly as the same cells
// written and drawn one tick at a time.
void RendererTest::runsDrawAsSingleCells() {
  const std::string text = "Marlin: |il| WWW ~\xE4\xDF\x80\xFF";
  auto style = [](std::size_t i) { return (i / 3) % 2 ? kStyleBold : StyleSet{0}; };
  auto fg = [](std::size_t i) { return i % 5 == 0 ? kRed : Colour{0}; };
  Canvas atOnce;
  Canvas oneByOne;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<std::uint8_t>(text[i]);
    atOnce.Put(int(i), 2, ch, style(i), fg(i), 0x00FFFFFF);
    oneByOne.Put(int(i), 2, ch, style(i), fg(i), 0x00FFFFFF);
    oneByOne.renderer.PaintChanges();
  }
  atOnce.renderer.PaintChanges();
  QCOMPARE(atOnce.renderer.Image(), oneByOne.renderer.Image());
}

// On a scaled screen the image has the screen's pixels; the cells keep their logical places.
void RendererTest::imageAtDevicePixelRatio() {
  Canvas c(1.5);
  const QImage& image = c.renderer.Image();
  QCOMPARE(image.devicePixelRatio(), 1.5);
  QCOMPARE(image.size(),
           QSize(qRound((80 * c.cellWidth + 4) * 1.5), qRound((25 * c.cellHeight + 4) * 1.5)));
  c.Put(10, 4, 0, 0, kBlue, kBlue);
  c.renderer.PaintChanges();
  const QRect cell = c.renderer.CellRect(10, 4);
  QCOMPARE(cell, QRect(2 + 10 * c.cellWidth, 2 + 4 * c.cellHeight, c.cellWidth, c.cellHeight));
  const QRect device(
      QPoint(qCeil(cell.left() * 1.5), qCeil(cell.top() * 1.5)),
      QPoint(qFloor((cell.right() + 1) * 1.5) - 1, qFloor((cell.bottom() + 1) * 1.5) - 1));
  for (int y = device.top(); y <= device.bottom(); ++y) {
    for (int x = device.left(); x <= device.right(); ++x) {
      QCOMPARE(image.pixel(x, y), QColor(Qt::blue).rgb());
    }
  }
  // A glyph drawn at the device's resolution has more ink pixels than at 100 %.
  Canvas plain;
  for (Canvas* canvas : {&c, &plain}) {
    canvas->Put(0, 0, 'W', 0, 0, 0x00FFFFFF);
    canvas->renderer.PaintChanges();
  }
  auto ink = [](const Canvas& canvas, qreal scale) {
    const QRect r = canvas.renderer.CellRect(0, 0);
    int n = 0;
    for (int y = int(r.top() * scale); y < int((r.bottom() + 1) * scale); ++y) {
      for (int x = int(r.left() * scale); x < int((r.right() + 1) * scale); ++x) {
        n += qGray(canvas.renderer.Image().pixel(x, y)) < 128;
      }
    }
    return n;
  };
  QVERIFY(ink(c, 1.5) > 2 * ink(plain, 1.0));
}

void RendererTest::boldSharesTheRowsBaseline_data() {
  QTest::addColumn<QString>("family");
  QTest::newRow("with a bold face") << "DejaVu Sans Mono";
  QTest::newRow("without a bold face") << "Noto Mono";
  QTest::newRow("bold face with its own ascent") << "Nimbus Mono PS";
}

// Bold text is bolder than regular text in every face, drawn so where the face has no bold,
// and stands on the same baseline as the regular text of its row.
void RendererTest::boldSharesTheRowsBaseline() {
  QFETCH(QString, family);
  QVERIFY2(QFontDatabase::hasFamily(family), qPrintable(family + " is not installed"));
  Canvas c(1.0, family);
  // Away from the cursor bar in the top left cell.
  c.Put(10, 5, 'H', 0, 0, 0x00FFFFFF);
  c.Put(11, 5, 'H', kStyleBold, 0, 0x00FFFFFF);
  c.renderer.PaintChanges();
  const int regularInk = c.InkInCell(10, 5);
  const int boldInk = c.InkInCell(11, 5);
  QVERIFY(regularInk > 0);
  QVERIFY2(boldInk > regularInk * 5 / 4,
           qPrintable(QString("bold %1, regular %2").arg(boldInk).arg(regularInk)));
  QCOMPARE(c.LowestInkRow(11, 5), c.LowestInkRow(10, 5));
}

void RendererTest::movedRowsLookAsRedrawn_data() {
  QTest::addColumn<Change>("change");
  QTest::addColumn<qreal>("dpr");
  // Rows whose pixels a frame may not take from the rows it moved; -1 where nothing moves
  // as one band, so every row that changed is drawn.
  QTest::addColumn<int>("newRows");
  const struct {
    const char* name;
    Change change;
    int newRows;
  } cases[] = {
      {"scroll by a row", Change::kScroll, 1},
      {"scroll by three rows", Change::kScrollThree, 3},
      {"insert a row", Change::kInsert, 1},
      {"delete a row", Change::kDelete, 1},
      {"insert and delete", Change::kInsertAndDelete, -1},
      {"history view back", Change::kWheelBack, 3},
      {"history view forward", Change::kWheelForward, 2},
      {"selection across the moved rows", Change::kSelection, 1},
      {"match across the moved rows", Change::kFound, 1},
  };
  for (const auto& c : cases) {
    QTest::newRow(qPrintable(QString("%1 at 100 %").arg(c.name))) << c.change << 1.0 << c.newRows;
    QTest::newRow(qPrintable(QString("%1 at 150 %").arg(c.name))) << c.change << 1.5 << c.newRows;
  }
}

// A frame after rows moved draws the rows that came in and the cells that changed, and the
// image is the same, pixel for pixel, as a full repaint of the same screen.
void RendererTest::movedRowsLookAsRedrawn() {
  QFETCH(Change, change);
  QFETCH(qreal, dpr);
  QFETCH(int, newRows);
  // Cells of 12 by 22 pixels start on whole device pixels at 150 % as at 100 %, so a cell
  // drawn alone looks as it does drawn with its row.
  Canvas c(dpr, "DejaVu Sans Mono", QSize(12, 22));
  FillScreen(c);
  c.selected = Canvas::Span{40, 42};
  c.Frame();
  switch (change) {
    case Change::kScroll:
      c.Write("neu\n");
      break;
    case Change::kScrollThree:
      c.Write("a\nb\nc\n");
      break;
    case Change::kInsert:
      c.grid.MoveCursor(0, 10);
      c.grid.InsertLine();
      c.grid.PublishCursor();
      break;
    case Change::kDelete:
      c.grid.MoveCursor(0, 10);
      c.grid.DeleteLine();
      c.grid.PublishCursor();
      break;
    case Change::kInsertAndDelete:
      c.grid.MoveCursor(0, 5);
      c.grid.InsertLine();
      c.grid.MoveCursor(0, 12);
      c.grid.DeleteLine();
      c.grid.PublishCursor();
      break;
    case Change::kWheelBack:
      c.view.ScrollBy(c.grid, 3);
      break;
    case Change::kWheelForward:
      c.view.ScrollBy(c.grid, 6);
      c.Frame();
      c.view.ScrollBy(c.grid, -2);
      break;
    case Change::kSelection:
      c.selected = Canvas::Span{45, 50};
      c.renderer.DisplayPaint();
      c.Write("x\n");
      break;
    case Change::kFound:
      c.found = Canvas::Span{48, 48};
      c.renderer.DisplayPaint();
      c.Write("x\n");
      break;
  }
  c.Frame();
  // The text written into a row that stayed, and the cells the cursor bar left and reached.
  constexpr int kFewCells = 8;
  if (newRows >= 0) {
    QVERIFY2(c.renderer.CellsDrawn() <= newRows * ScreenGrid::kColumns + kFewCells,
             qPrintable(QString("%1 cells drawn").arg(c.renderer.CellsDrawn())));
  }
  Renderer full(c.grid);
  c.Prepare(full, dpr);
  full.DisplayPaint();
  QCOMPARE(c.renderer.Image(), full.Image());
}

QTEST_MAIN(RendererTest)
#include "renderer_test.moc"
