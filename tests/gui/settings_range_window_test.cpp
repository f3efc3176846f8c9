// A settings file edited by hand can hold any number up to 2147483647, or down to its
// negative. The window still comes up with bounds and a font height it can be drawn with.

#include <QTest>
#include <climits>
#include <string>

#include "app/WindowPlacement.h"
#include "tests/gui/GuiSupport.h"

using namespace marlin;
using namespace marlin::test;

namespace {

// The two screens share the edge at x = 0 but not their height: the left one ends at row 1023,
// this one at row 1199. The strip under the left screen therefore belongs to neither.
constexpr QRect kMainScreen(0, 0, 1920, 1200);
constexpr QRect kLeftScreen(-1280, 0, 1280, 1024);

// Binary mode keeps the \r\n as given on each platform. A failed check leaves only this helper, so
// the calling test runs on, already marked as failed.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  QVERIFY(file != nullptr);
  QCOMPARE(std::fwrite(text.data(), 1, text.size(), file), text.size());
  QCOMPARE(std::fclose(file), 0);
}

}  // namespace

// Qt Test runs each _data slot first, then its test once per row, and QFETCH finds a value by its
// column name.
class SettingsRangeWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void extremeSettingsComeUpUsable_data();
  void extremeSettingsComeUpUsable();
  void placementAtTheEndsOfAnInt_data();
  void placementAtTheEndsOfAnInt();
};

void SettingsRangeWindowTest::extremeSettingsComeUpUsable_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QList<QRect>>("screens");
  QTest::addColumn<int>("height");  // the font height the window comes up with
  const QByteArray largest =
      "SCRNPL  2147483647\r\nSCRNPT  2147483647\r\nSCRNPH  2147483647\r\n"
      "SCRNPW  2147483647\r\nFNAME   DejaVu Sans Mono\r\nFHOEHE  2147483647\r\n";
  const QByteArray smallest =
      "SCRNPL  -2147483647\r\nSCRNPT  -2147483647\r\nSCRNPH  0\r\n"
      "SCRNPW  1\r\nFNAME   DejaVu Sans Mono\r\nFHOEHE  0\r\n";
  // Without a screen to fit, only the clamp bounds the height.
  QTest::newRow("largest, no screen reported") << largest << QList<QRect>{} << kHighestFontHeight;
  QTest::newRow("smallest, no screen reported") << smallest << QList<QRect>{} << kLowestFontHeight;
  // With screens the height depends on font metrics, so -1 asks for the range check alone.
  QTest::newRow("largest, two screens") << largest << QList<QRect>{kLeftScreen, kMainScreen} << -1;
  QTest::newRow("smallest, two screens")
      << smallest << QList<QRect>{kLeftScreen, kMainScreen} << kLowestFontHeight;
}

void SettingsRangeWindowTest::extremeSettingsComeUpUsable() {
  QFETCH(QByteArray, file);
  QFETCH(QList<QRect>, screens);
  QFETCH(int, height);
  TempDataDir dir;
  // The file must be in place before the form is built from this directory.
  WriteFile(dir.Path() / "default.cfp", file.toStdString());
  FormUnderTest t(dir.Path(), {}, {}, {}, screens);
  TAppForm& form = *t.form;
  QVERIFY(t.errors.isEmpty());
  const int shown = form.Geometry().FontHeight();
  QVERIFY2(shown >= kLowestFontHeight && shown <= kHighestFontHeight,
           qPrintable(QString::number(shown)));
  if (height > 0) QCOMPARE(shown, height);
  QVERIFY(!form.size().isEmpty());
  if (!screens.isEmpty()) {
    // The largest height that fits, on the screen the window is placed on.
    QRegion desktop;
    // A union of the screens, unlike a bounding rectangle, leaves out the strip under the left
    // one, so a frame reaching into it fails.
    for (const QRect& screen : screens) desktop += screen;
    QVERIFY(QRegion(form.frameGeometry()).subtracted(desktop).isEmpty());
  }
  // Closing comes before the read: the file must then hold the height that was shown, not the
  // extreme it began with.
  form.close();
  const TSettings stored = ReadBack(dir.Path() / "default.cfp");
  QCOMPARE(stored.FontHeight, shown);
  for (const std::int32_t coordinate : {stored.Left, stored.Top, stored.Height, stored.Width}) {
    QVERIFY(coordinate >= -kFarthestCoordinate && coordinate <= kFarthestCoordinate);
  }
}

void SettingsRangeWindowTest::placementAtTheEndsOfAnInt_data() {
  QTest::addColumn<QRect>("frame");
  QTest::addColumn<QRect>("screen");  // the screen it is on, or the nearest
  QTest::addColumn<QPoint>("placed");
  QTest::newRow("far right") << QRect(INT_MAX - 200, 10, 100, 100) << kMainScreen
                             << QPoint(1820, 10);
  QTest::newRow("far left") << QRect(INT_MIN + 1, 10, 100, 100) << kLeftScreen << QPoint(-1280, 10);
  // Columns -600 to -501 lie under the left screen, yet the main one is nearest in a straight
  // line: its bottom is 176 rows lower, which at this distance outweighs 501 columns sideways.
  // Adding both gaps would choose the left screen. The frame then goes to x = 0 and y = 1200 - 100
  // = 1100.
  QTest::newRow("far below") << QRect(-600, INT_MAX - 200, 100, 100) << kMainScreen
                             << QPoint(0, 1100);
  QTest::newRow("far above, right")
      << QRect(5000, INT_MIN + 1, 100, 100) << kMainScreen << QPoint(1820, 0);
}

void SettingsRangeWindowTest::placementAtTheEndsOfAnInt() {
  QFETCH(QRect, frame);
  QFETCH(QRect, screen);
  QFETCH(QPoint, placed);
  const ScreenAreas screens{kLeftScreen, kMainScreen};
  QCOMPARE(ScreenOf(screens, frame), screen);
  QCOMPARE(PlaceOnScreens(screens, frame), placed);
}

QTEST_MAIN(SettingsRangeWindowTest)
#include "settings_range_window_test.moc"
