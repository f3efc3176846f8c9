// The window on a screen scaled to 150 %: the terminal is drawn at the screen's pixels, while
// cells and the window keep their sizes in logical pixels.

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>
#include <mutex>

#include "tests/gui/GuiSupport.h"

using namespace marlin;
using namespace marlin::test;

namespace {

// Exactly representable in binary, so the ratios read back from Qt can be compared for equality.
constexpr qreal kScale = 1.5;

}  // namespace

class ScaledWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void terminalDrawnAtScreenPixels();
  void bottomBarAtEveryHeight();
};

// The check shared through GuiSupport runs here under the scale that main sets for the whole
// process.
void ScaledWindowTest::bottomBarAtEveryHeight() {
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  t.form->show();
  QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
  CheckBottomBarAtEveryHeight(*t.form);
}

void ScaledWindowTest::terminalDrawnAtScreenPixels() {
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QWidget& display = t.Child<QWidget>("Display");
  QCOMPARE(display.devicePixelRatioF(), kScale);

  // The expected cell size is worked out from the system's fixed font in logical pixels, so kScale
  // does not enter: an advance of 10 gives cells 11 wide and a display 80 * 11 + 4 = 884 wide,
  // drawn on 1326 device pixels.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(16);
  const QFontMetrics metrics(fixed);
  QCOMPARE(form.Geometry().CellWidth(), metrics.horizontalAdvance("Q") + 1);
  QCOMPARE(form.Geometry().CellHeight(), metrics.height() + 2);
  QCOMPARE(display.size(),
           QSize(80 * form.Geometry().CellWidth() + 4, 25 * form.Geometry().CellHeight() + 4));

  form.Grid().With([](ScreenGrid& grid) {
    const std::string text = "Crisp text, bold and plain: WWW mmm";
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Marked dirty so that the tick below draws it; "Crisp text," fills indices 0 to 10 and
      // stays plain, the rest is bold.
      grid.Cell(int(i), 1) = ScreenCell{static_cast<std::uint8_t>(text[i]),
                                        i > 10 ? kStyleBold : StyleSet{0}, 0, 0x00FFFFFF, true};
    }
  });
  form.DisplayTimerTimer();
  const QImage& drawn = form.DisplayRenderer().Image();
  QCOMPARE(drawn.devicePixelRatio(), kScale);
  // QSize rounds each scaled side to the nearest whole pixel, so a height of 529 becomes 794.
  QCOMPARE(drawn.size(), display.size() * kScale);
  // What the display shows is the image pixel for pixel, not an enlarged copy of it.
  const QImage shown = display.grab().toImage().convertToFormat(drawn.format());
  QCOMPARE(shown.size(), drawn.size());
  QCOMPARE(shown, drawn);
}

int main(int argc, char** argv) {
  // Qt reads this variable while the application object is constructed, so it has to be set first;
  // QTEST_MAIN would leave no place for it.
  qputenv("QT_SCALE_FACTOR", QByteArray::number(kScale));
  QApplication app(argc, argv);
  ScaledWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "scaled_window_test.moc"
