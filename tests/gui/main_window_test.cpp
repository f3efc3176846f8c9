/*
 * Drives the main window through its named components and checks what then shows in the status
 * line, the settings file and the bytes at the far end of a pseudo-terminal. The tests prepare a
 * temporary data directory first and build the window on it afterwards, because settings and port
 * links are read at start. Line changes are answered from another thread, so their results are
 * awaited with the QTRY macros, while layout and font changes are compared at once. Closing the
 * window writes the settings, which is why the file is usually read back after close().
 */
#include <termios.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/FontPicker.h"
#include "app/WindowPlacement.h"
#include "serial/posix/BaudRate.h"
#include "terminal/Replay.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"

using namespace marlin;
using namespace marlin::test;

namespace {

// The window's size for a display font, as the geometry rules give it.
QSize ExpectedClientSize(const QFont& font) {
  // The size follows from the font's own metrics, so the tests hold with whatever fonts are
  // installed. With a "Q" 10 pixels wide and a line height of 19 the cells are 11 by 21, the
  // display is 884 by 529 and the window 889 by 569.
  const QFontMetrics metrics(font);
  const int dw = 80 * (metrics.horizontalAdvance("Q") + 1) + 4;
  const int dh = 25 * (metrics.height() + 2) + 4;
  return {dw + 5, dh + 40};
}

// Takes the font by value, so the caller's stays as it was. Pixel sizes do not depend on the
// screen's resolution, as point sizes would.
QFont PixelFont(QFont font, int height) {
  font.setPixelSize(height);
  return font;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Replaces the name that Qt derives from the executable; firstStartInEmptyDirectory expects to
  // read it back as the display name.
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }

  // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
  // row that one adds. A renamed test therefore needs its data slot renamed with it.
  void componentTable_data();
  void componentTable();
  void firstStartInEmptyDirectory();
  void fontHeightFromFile_data();
  void fontHeightFromFile();
  void fontHeightFitsTheScreen_data();
  void fontHeightFitsTheScreen();
  void windowComesUpOnAScreen_data();
  void windowComesUpOnAScreen();
  void fontDialogKeepsHeightAndWritesAtOnce();
  void fontDialogTakesOnlyTheFamily();
  void fontPickerShowsTheHeightInUse();
  void keysArriveAtTarget_data();
  void keysArriveAtTarget();
  void keysWithoutByteAreDroppedOrPassed();
  void focusedComboBoxTakesNoKeys();
  void openMenusTakeTheirOwnKeys_data();
  void openMenusTakeTheirOwnKeys();
  void composedCharactersArrive_data();
  void composedCharactersArrive();
  void hwChangedReportsPort();
  void lineGoesAndComesBack();
  void scanNamesRefusedPorts();
  void pickedBaudRateIsStored();
  void scan_data();
  void scan();
  void scanLeavesTheWindowLive();
  void listsFollowTheirText();
  void userTextChangesReconfigure_data();
  void userTextChangesReconfigure();
  void wheelNeedsFocus();
  void setupTextsFitTheirBoxes();
  void bottomBarAtEveryHeight();
  void setupButtonsExplainThemselves();
  void packageDialogOffersPackages();
  void loweredHeightIsNotStored();
  void focusSink();
  void settingsWrittenAtClose();
  void unopenableLogStillStarts();
};

void MainWindowTest::componentTable_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("bounds");
  QTest::addColumn<int>("rightGap");  // -1: anchored left; else distance to the bar's edge
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("visible");
  // The component's name also serves as the row's tag, so a failure names the component.
  auto row = [](const char* name, QRect r, int gap, const char* text, bool visible) {
    QTest::newRow(name) << QString(name) << r << gap << QString(text) << visible;
  };
  row("StaBar", {10, 4, 365, 25}, -1, "", true);
  row("LogChk", {390, 5, 50, 21}, -1, "LOG", true);
  row("SendePKGButton", {450, 5, 81, 28}, 197, "Sende PKG", true);
  row("TextSendeButton", {540, 5, 91, 28}, 97, "Sende Datei", true);
  row("SetupButton", {635, 5, 81, 28}, 8, "Setup", true);
  row("NullEdit", {6, 7, 2, 20}, -1, "", true);
  row("Plus", {8, 5, 22, 22}, -1, "+", false);
  row("MinusButton", {32, 5, 22, 22}, -1, "-", false);
  row("FontButton", {60, 5, 51, 22}, -1, "Font", false);
  row("BaudrateBox", {120, 5, 101, 25}, -1, "9600 Baud", false);
  row("PortComboBox", {230, 5, 101, 25}, -1, "COM 1", false);
  row("COMAktuButton", {340, 5, 61, 25}, -1, "Scan", false);
  row("BoOKButton", {480, 5, 51, 25}, 8, "OK", false);
}

void MainWindowTest::componentTable() {
  QFETCH(QString, name);
  QFETCH(QRect, bounds);
  QFETCH(int, rightGap);
  QFETCH(QString, text);
  QFETCH(bool, visible);
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  QWidget& w = t.Child<QWidget>(name.toLatin1().constData());
  // Positions are relative to the parent, which is the panel the component lies on and not the
  // window.
  QWidget& bar = *w.parentWidget();

  QCOMPARE(w.y(), bounds.y());
  QCOMPARE(w.height(), bounds.height());
  // The setup boxes widen for a font wider than the designed one, and push the controls
  // on their right along.
  // So do the normal bar's buttons and "LOG" for a font whose texts need more room.
  const bool widens = name == "BaudrateBox" || name == "PortComboBox" || name == "COMAktuButton" ||
                      name == "LogChk" || name == "SendePKGButton" || name == "TextSendeButton" ||
                      name == "SetupButton";
  // For these the designed values are only lower limits. Their distance to the right edge is not
  // checked here, so that column of the table is left unread for them.
  if (widens) {
    QVERIFY(w.width() >= bounds.width());
    QVERIFY(w.x() >= bounds.x());
  } else {
    QCOMPARE(w.width(), bounds.width());
    if (rightGap < 0) {
      QCOMPARE(w.x(), bounds.x());
    } else {
      // BoOKButton is the component that gets here. Its designed x of 480 is not compared, because
      // the bar is as wide as the font makes the window; what has to hold is the 8 pixels to the
      // edge.
      QCOMPARE(bar.width() - w.x() - w.width(), rightGap);
    }
  }
  // isVisibleTo gives the right answer although the window itself has not been shown, which
  // isVisible would not.
  QCOMPARE(w.isVisibleTo(t.form.get()), visible);
  // Tab is the target's key: nothing in the window is a tab stop.
  QVERIFY(!(w.focusPolicy() & Qt::TabFocus));
  // At most one of the casts fits a component, and one that fits none leaves the text empty. The
  // status line is left out of the comparison because it already shows the font.
  QString shown;
  if (auto* button = qobject_cast<QAbstractButton*>(&w)) shown = button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(&w)) shown = edit->text();
  if (auto* box = qobject_cast<QComboBox*>(&w)) shown = box->currentText();
  if (name != "StaBar") QCOMPARE(shown, text);
}

void MainWindowTest::firstStartInEmptyDirectory() {
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  QVERIFY(t.errors.isEmpty());
  QCOMPARE(form.windowTitle(), QString("Marlin"));
  QCOMPARE(QApplication::applicationDisplayName(), QString("Terminal-Programm"));
  // Equal limits mean that the user cannot resize the window; its size comes from the font alone.
  QCOMPARE(form.minimumSize(), form.maximumSize());

  // The defaults were written with the bounds that the design font gave the window.
  QFont design("Lucida Console");
  design.setStyleHint(QFont::TypeWriter);
  design.setFixedPitch(true);
  // The bounds in the file belong to Lucida Console, or what Qt substitutes for it, at 18 pixels,
  // while the font height stored beside them is 16. The stored bounds therefore differ from the
  // window's size compared further down.
  const QSize designSize = ExpectedClientSize(PixelFont(design, 18));
  const std::string expected =
      "BAUD    9600\r\nCOM     1\r\nSCRNPL  497\r\nSCRNPT  214\r\n"
      "SCRNPH  " +
      std::to_string(designSize.height()) + "\r\nSCRNPW  " + std::to_string(designSize.width()) +
      "\r\nFNAME   default\r\nFHOEHE  16\r\nVERLAUF 10000\r\n";
  QCOMPARE(ReadText(dir.Path() / "default.cfp"), expected);
  QVERIFY(std::filesystem::exists(dir.Path() / "Logfile.txt"));
  QCOMPARE(std::filesystem::file_size(dir.Path() / "Logfile.txt"), std::uintmax_t{0});

  // The toolkit's fixed font at 16 sizes the window; the status line names the font.
  const QFont fixed = PixelFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 16);
  QCOMPARE(form.size(), ExpectedClientSize(fixed));
  QCOMPARE(form.Geometry().CellWidth(), QFontMetrics(fixed).horizontalAdvance("Q") + 1);
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), QString("default 16"));
  QWidget& display = t.Child<QWidget>("Display");
  // The display takes the upper part of the window, and the bar the lowest 36 pixels. Since the
  // window is 40 higher than the display, a strip of 4 stays between them.
  QCOMPARE(display.geometry(), QRect(0, 0, 80 * form.Geometry().CellWidth() + 4,
                                     25 * form.Geometry().CellHeight() + 4));
  QWidget& bar = t.Child<QWidget>("namenlos");
  QCOMPARE(bar.geometry(), QRect(0, form.height() - 36, form.width(), 36));
  QCOMPARE(t.Child<QWidget>("ARPanel").width(), bar.width());
  QCOMPARE(t.Child<QWidget>("BoPanel").width(), bar.width());
  QCOMPARE(t.Child<QLineEdit>("NullEdit").cursor().shape(), Qt::ForbiddenCursor);
  QVERIFY(t.Child<QLineEdit>("NullEdit").isReadOnly());
  QVERIFY(t.Child<QLineEdit>("StaBar").isReadOnly());
  // Ten rates are built in, while the port list stays empty until a scan has filled it.
  QCOMPARE(t.Child<QComboBox>("BaudrateBox").count(), 10);
  QCOMPARE(t.Child<QComboBox>("BaudrateBox").itemText(9), QString("115200 Baud"));
  QCOMPARE(t.Child<QComboBox>("PortComboBox").count(), 0);
}

void MainWindowTest::fontHeightFromFile_data() {
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("used");
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("afterButton");
  // Heights below 8 are raised to 8, and "-" stops there. "+" stops at 24, so from a stored 30 it
  // leads down to 24, whereas "-" goes on from 30 to 29.
  QTest::newRow("0 raised to 8, minus stays") << 0 << 8 << "MinusButton" << 8;
  QTest::newRow("7 raised to 8, plus") << 7 << 8 << "Plus" << 9;
  QTest::newRow("30 kept, plus gives 24") << 30 << 30 << "Plus" << 24;
  QTest::newRow("30 kept, minus gives 29") << 30 << 30 << "MinusButton" << 29;
  QTest::newRow("24, plus stays") << 24 << 24 << "Plus" << 24;
}

void MainWindowTest::fontHeightFromFile() {
  QFETCH(int, stored);
  QFETCH(int, used);
  QFETCH(QString, button);
  QFETCH(int, afterButton);
  TempDataDir dir;
  WriteFontHeight(dir.Path(), stored);
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  QCOMPARE(form.Geometry().FontHeight(), used);
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), "DejaVu Sans Mono " + QString::number(used));
  QCOMPARE(form.size(), ExpectedClientSize(PixelFont(QFont("DejaVu Sans Mono"), used)));

  // The font buttons lie on the setup bar, which is hidden at start, so the bar is opened before
  // one of them is clicked.
  form.Setup().SetupButtonClick();
  QTest::mouseClick(&t.Child<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);
  QCOMPARE(form.Geometry().FontHeight(), afterButton);
  QCOMPARE(form.Settings().FontHeight, afterButton);
  QCOMPARE(form.size(), ExpectedClientSize(PixelFont(QFont("DejaVu Sans Mono"), afterButton)));
  // The status line shows the new height, as after the font dialog; the file waits.
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), "DejaVu Sans Mono " + QString::number(afterButton));
  // The click has changed the window and the settings in memory but not the file. After "+" on a
  // stored 30 the window has 24 while the file still reads 30; only closing writes the 24. The
  // clamp covers what reading does to heights out of range.
  QCOMPARE(ReadBack(dir.Path() / "default.cfp").FontHeight,
           std::clamp(stored, kLowestFontHeight, kHighestFontHeight));
  for (const char* name : {"BoOKButton", "SetupButton"}) {
    // The window's width has just changed with the font, so the buttons on the right must have
    // moved along with the bar's edge.
    QWidget& w = t.Child<QWidget>(name);
    QCOMPARE(t.Child<QWidget>("namenlos").width() - w.x() - w.width(), 8);
  }
  form.close();
  QCOMPARE(ReadBack(dir.Path() / "default.cfp").FontHeight, afterButton);
}

namespace {

constexpr QRect kMainScreen(0, 0, 1920, 1200);
// A screen left of the main one has negative coordinates, here from -1280 to -1, so a negative
// position is not wrong in itself.
constexpr QRect kLeftScreen(-1280, 0, 1280, 1024);
// A marker and no coordinate: windowComesUpOnAScreen replaces it by a position worked out from the
// size of the frame, which is known only once the window exists.
constexpr int kAtEdge = 99999;

// The largest height, down to 8, whose framed window fits the screen.
int FittingHeight(const QRect& screen, int from) {
  int h = from;
  // Ends at 8 even if that height does not fit either. The frame around the window counts as well,
  // so the margins are added before the comparison.
  while (h > 8) {
    const QSize frame =
        ExpectedClientSize(PixelFont(QFont("DejaVu Sans Mono"), h)) + kUnknownFrameMargins;
    if (frame.width() <= screen.width() && frame.height() <= screen.height()) break;
    --h;
  }
  return h;
}

}  // namespace

void MainWindowTest::fontHeightFitsTheScreen_data() {
  QTest::addColumn<QRect>("screen");
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("used");
  QTest::addColumn<int>("afterPlus");
  // The fitting heights depend on the installed font's metrics and are worked out here, not
  // written down as numbers. The rows for "+" take the smaller of that height and 24, the button's
  // own limit.
  const int fullHd = FittingHeight(kMainScreen, 100);
  const int small = FittingHeight(QRect(0, 0, 800, 600), 16);
  QTest::newRow("huge on full HD") << kMainScreen << 100000 << fullHd << std::min(fullHd, 24);
  QTest::newRow("20 fits") << kMainScreen << 20 << 20 << 21;
  QTest::newRow("16 on a small screen") << QRect(0, 0, 800, 600) << 16 << small << small;
}

// A stored height is lowered to what fits the screen, and says so; "+" stops there too.
void MainWindowTest::fontHeightFitsTheScreen() {
  QFETCH(QRect, screen);
  QFETCH(int, stored);
  QFETCH(int, used);
  QFETCH(int, afterPlus);
  TempDataDir dir;
  WriteFontHeight(dir.Path(), stored);
  FormUnderTest t(dir.Path(), {}, {}, {}, {screen});
  TAppForm& form = *t.form;
  QCOMPARE(form.Geometry().FontHeight(), used);
  QString status = "DejaVu Sans Mono " + QString::number(used);
  // A height beyond any screen is read as the highest there is.
  const int read = std::min(stored, kHighestFontHeight);
  // The note names the height that was asked for, so a stored 16 that does not fit the small
  // screen ends in "(16 zu groß)". For 100000 it names the highest height that reading allows.
  if (used < read) status += " (" + QString::number(read) + " zu groß)";
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), status);
  // Position and frame together must lie on the screen; a fitting size at the stored position
  // could still reach over an edge.
  QVERIFY(screen.contains(QRect(form.pos(), form.size() + kUnknownFrameMargins)));
  form.Geometry().PlusClick();
  QCOMPARE(form.Geometry().FontHeight(), afterPlus);
  QVERIFY(screen.contains(QRect(form.pos(), form.size() + kUnknownFrameMargins)));
  form.close();
  // Pressing "+" makes the height the user's own, so it is stored even where the press could not
  // raise it. Without the press the old height would have stayed in the file, as
  // loweredHeightIsNotStored shows.
  QCOMPARE(ReadBack(dir.Path() / "default.cfp").FontHeight, afterPlus);
}

// A height lowered only to fit this screen stays the user's height in the file, so a larger
// screen shows it again; a font picked meanwhile keeps it too.
void MainWindowTest::loweredHeightIsNotStored() {
  const QRect small(0, 0, 800, 600);
  TempDataDir dir;
  WriteFontHeight(dir.Path(), 16);
  {
    // The pick is there because it writes the file at once. That write must carry the 16 from the
    // file and not the smaller height now on the screen.
    FormUnderTest t(dir.Path(), [](const QFont&) { return QFont("Noto Mono"); }, {}, {}, {small});
    QVERIFY(t.form->Geometry().FontHeight() < 16);
    t.form->Geometry().FontButtonClick();
    QCOMPARE(ReadBack(dir.Path() / "default.cfp").FontHeight, 16);
    t.form->close();
  }
  QCOMPARE(ReadBack(dir.Path() / "default.cfp").FontHeight, 16);
  // Built without a screen of its own, so it gets the helper's default. The block above has ended
  // by then, and the first window no longer uses the directory.
  FormUnderTest t(dir.Path());
  QCOMPARE(t.form->Geometry().FontHeight(), 16);
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), QString("Noto Mono 16"));
}

void MainWindowTest::windowComesUpOnAScreen_data() {
  QTest::addColumn<QList<QRect>>("screens");
  QTest::addColumn<QPoint>("stored");
  QTest::addColumn<QPoint>("placed");  // x or y of kAtEdge: against the right or bottom edge
  const QList<QRect> one{kMainScreen};
  const QList<QRect> two{kLeftScreen, kMainScreen};
  QTest::newRow("designed") << one << QPoint(497, 214) << QPoint(497, 214);
  QTest::newRow("top 0") << one << QPoint(100, 0) << QPoint(100, 0);
  QTest::newRow("on the left screen") << two << QPoint(-1200, 100) << QPoint(-1200, 100);
  // From x = -300 the window reaches over the border at 0. It stays where it is because the two
  // screens together cover it, although neither does so alone.
  QTest::newRow("across both screens") << two << QPoint(-300, 50) << QPoint(-300, 50);
  // With its screen gone, only the coordinate that is off changes: x goes from -1200 to 0 while y
  // stays 100.
  QTest::newRow("left screen gone") << one << QPoint(-1200, 100) << QPoint(0, 100);
  QTest::newRow("off every screen") << two << QPoint(5000, 3000) << QPoint(kAtEdge, kAtEdge);
  QTest::newRow("partly below") << one << QPoint(300, 1100) << QPoint(300, kAtEdge);
}

// The stored position is kept while the window lies whole on the screens; otherwise it
// comes up whole on the screen nearest to it.
void MainWindowTest::windowComesUpOnAScreen() {
  QFETCH(QList<QRect>, screens);
  QFETCH(QPoint, stored);
  QFETCH(QPoint, placed);
  TempDataDir dir;
  WriteSettings(TSettings{9600, 1, stored.x(), stored.y(), 500, 900, "DejaVu Sans Mono", 16},
                dir.Path() / "default.cfp");
  FormUnderTest t(dir.Path(), {}, {}, {}, screens);
  TAppForm& form = *t.form;
  // The window is placed with its frame, so the margins belong to the size that has to fit.
  const QSize frame = form.size() + kUnknownFrameMargins;
  // QRect::right() is left + width - 1, hence the added 1. On the main screen a frame 900 wide
  // would come to x = 1920 - 900 = 1020.
  if (placed.x() == kAtEdge) placed.setX(kMainScreen.right() + 1 - frame.width());
  if (placed.y() == kAtEdge) placed.setY(kMainScreen.bottom() + 1 - frame.height());
  QCOMPARE(form.pos(), placed);
  QCOMPARE(form.Geometry().FontHeight(), 16);
  form.close();
  const TSettings back = ReadBack(dir.Path() / "default.cfp");
  // The corrected position is what gets stored, so the next start finds the window where the user
  // last saw it.
  QCOMPARE(QPoint(back.Left, back.Top), placed);
}

void MainWindowTest::fontDialogKeepsHeightAndWritesAtOnce() {
  TempDataDir dir;
  WriteFontHeight(dir.Path(), 16);
  // Captured by reference, so one window can be given two answers in turn: empty for a cancelled
  // dialog, then a font.
  std::optional<QFont> answer;
  FormUnderTest t(dir.Path(), [&](const QFont&) { return answer; });
  const auto before = ReadText(dir.Path() / "default.cfp");
  t.form->Geometry().FontButtonClick();  // cancelled
  QCOMPARE(ReadText(dir.Path() / "default.cfp"), before);

  QFont chosen("DejaVu Serif");
  // Deliberately another height than the 16 in use, to show that the dialog's size is not taken
  // over.
  chosen.setPixelSize(40);
  answer = chosen;
  t.form->Geometry().FontButtonClick();
  QCOMPARE(t.form->Geometry().FontHeight(), 16);
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), QString("DejaVu Serif 16"));
  // Read while the window is still open: a picked font is written at once, unlike a height changed
  // with "+" or "-".
  const TSettings stored = ReadBack(dir.Path() / "default.cfp");
  QCOMPARE(stored.FontName, std::string("DejaVu Serif"));
  QCOMPARE(stored.FontHeight, 16);
  QCOMPARE(stored.Width, t.form->frameGeometry().width());
}

namespace {

// A fixed-pitch family of the font database with a bold and a slanted face.
std::optional<std::pair<QString, QString>> FamilyWithSlantedStyle() {
  // Takes the first family that fits and returns nothing if none is installed; the test is then
  // skipped and does not fail.
  for (const QString& family : QFontDatabase::families()) {
    if (!QFontDatabase::isFixedPitch(family)) continue;
    const QStringList styles = QFontDatabase::styles(family);
    if (!styles.contains("Bold")) continue;
    for (const QString& style : styles) {
      if (style == "Oblique" || style == "Italic") return std::make_pair(family, style);
    }
  }
  return std::nullopt;
}

// The image of a run of cells as the display shows it after a tick.
QImage CellsImage(FormUnderTest& t, int col, int count) {
  // The tick brings the image up to date with the grid; without it the copy would show the cells
  // as they were before.
  t.form->DisplayTimerTimer();
  const Renderer& renderer = t.form->DisplayRenderer();
  const QRect area = renderer.CellRect(col, 0) | renderer.CellRect(col + count - 1, 0);
  // Cell rectangles are in logical pixels but the image is stored in device pixels, so position
  // and size are scaled. At a ratio of 2 a cell 10 wide takes 20 pixels of the image.
  const qreal ratio = renderer.Image().devicePixelRatio();
  return renderer.Image().copy(QRect(area.topLeft() * ratio, area.size() * ratio));
}

void PutText(TAppForm& form, int col, const char* text, StyleSet style) {
  // Writes the cells directly, so no control sequences are needed to get a style. The row is not
  // checked for its end, so the text has to fit behind `col`.
  form.Grid().With([&](ScreenGrid& grid) {
    for (int i = 0; text[i] != 0; ++i) {
      grid.Cell(col + i, 0) =
          ScreenCell{static_cast<std::uint8_t>(text[i]), style, 0, 0x00FFFFFF, true};
    }
  });
}

}  // namespace

// A face picked in the dialog gives only its family: regular cells stay upright, bold cells
// are the family's bold face, before the pick, after it and after a restart.
void MainWindowTest::fontDialogTakesOnlyTheFamily() {
  const auto picked = FamilyWithSlantedStyle();
  if (!picked) QSKIP("no fixed-pitch family with bold and slanted faces installed");
  const auto& [family, slanted] = *picked;
  TempDataDir dir;
  WriteSettings(TSettings{9600, 1, 10, 20, 300, 400, family.toStdString(), 16},
                dir.Path() / "default.cfp");
  std::vector<std::pair<QImage, QImage>> looks;  // regular, bold
  auto look = [&](FormUnderTest& t) {
    // Regular text lies in columns 0 to 2 and bold in 4 to 6, with column 3 left free between
    // them.
    PutText(*t.form, 0, "Wm&", 0);
    PutText(*t.form, 4, "Wm&", kStyleBold);
    looks.emplace_back(CellsImage(t, 0, 3), CellsImage(t, 4, 3));
  };
  {
    FormUnderTest t(dir.Path(), [&](const QFont&) {
      // Answers with a slanted face of another size, so both would show in the images if more than
      // the family were taken over.
      QFont font = QFontDatabase::font(family, slanted, 30);
      font.setStyleName(slanted);
      return std::optional<QFont>(font);
    });
    look(t);
    t.form->Geometry().FontButtonClick();
    QCOMPARE(t.Child<QLineEdit>("StaBar").text(), family + " 16");
    look(t);
    t.form->close();
  }
  {
    FormUnderTest restarted(dir.Path());
    look(restarted);
  }
  // Makes sure first that bold can be told from regular at all. If the two looked alike, the
  // comparisons below would pass even with the bold face lost. The first pair of images is the
  // measure for the ones after the pick and after the restart.
  QVERIFY(looks[0].first != looks[0].second);
  for (std::size_t i = 1; i < looks.size(); ++i) {
    QCOMPARE(looks[i].first, looks[0].first);
    QCOMPARE(looks[i].second, looks[0].second);
  }
}

// The picker shows the height the display uses, in pixels, and offers nothing that the
// window would ignore: no size, no style, no effects.
void MainWindowTest::fontPickerShowsTheHeightInUse() {
  TempDataDir dir;
  // The window's own dialog, answered while it runs.
  FormUnderTest t(dir.Path());
  QString heightText;
  QString family;
  // The counts start at -1 because 0 is an expected result. If the picker does not appear, they
  // stay at -1 and the test fails.
  int checkBoxes = -1;
  int spinBoxes = -1;
  int comboBoxes = -1;
  // Set up before the click, which does not return until the dialog is closed; the timer then
  // fires in the dialog's event loop.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* picker = qobject_cast<FontPicker*>(modal);
    // Another modal window has to be closed here, or FontButtonClick would wait for it without
    // end.
    if (picker == nullptr) {
      if (modal != nullptr) modal->close();
      return;
    }
    heightText = picker->findChild<QLabel*>("FontHeight")->text();
    checkBoxes = picker->findChildren<QCheckBox*>().size();
    spinBoxes = picker->findChildren<QSpinBox*>().size();
    comboBoxes = picker->findChildren<QComboBox*>().size();
    picker->findChild<QFontComboBox*>("FontFamily")->setCurrentFont(QFont("Nimbus Mono PS"));
    family = picker->Chosen().family();
    picker->accept();
  });
  // Raises the height from 16 to 17, so that the picker has to show the height in use and cannot
  // pass with the default or the one in the file.
  t.form->Geometry().PlusClick();
  t.form->Geometry().FontButtonClick();
  QCOMPARE(heightText, QString("Höhe: 17 Pixel (mit \"+\" und \"-\" einzustellen)"));
  QCOMPARE(checkBoxes, 0);
  QCOMPARE(spinBoxes, 0);
  // The one combo box is the family list itself, as QFontComboBox is derived from QComboBox.
  QCOMPARE(comboBoxes, 1);
  // The face as the font database names it, with its foundry where two provide it.
  QVERIFY(family.startsWith("Nimbus Mono PS"));
  QCOMPARE(t.form->Geometry().FontName(), family);
  QCOMPARE(t.form->Geometry().FontHeight(), 17);
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), family + " 17");
}

void MainWindowTest::keysArriveAtTarget_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("bytes");
  const int none = Qt::NoModifier;
  QTest::newRow("PageUp") << int(Qt::Key_PageUp) << none << "" << QByteArray("\x12");
  QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << "" << QByteArray("\x03");
  // End and Home each send two bytes, 0x11 and then a letter's control code, whereas the arrow
  // keys send one. The order of the two is part of what is compared.
  QTest::newRow("End") << int(Qt::Key_End) << none << "" << QByteArray("\x11\x04");
  QTest::newRow("Home") << int(Qt::Key_Home) << none << "" << QByteArray("\x11\x13");
  QTest::newRow("Left") << int(Qt::Key_Left) << none << "" << QByteArray("\x13");
  QTest::newRow("Up") << int(Qt::Key_Up) << none << "" << QByteArray("\x05");
  QTest::newRow("Right") << int(Qt::Key_Right) << none << "" << QByteArray("\x04");
  QTest::newRow("Down") << int(Qt::Key_Down) << none << "" << QByteArray("\x18");
  QTest::newRow("Insert") << int(Qt::Key_Insert) << none << "" << QByteArray("\x16");
  QTest::newRow("Delete") << int(Qt::Key_Delete) << none << "" << QByteArray("\x07");
  // The modifiers make no difference to this key: the same two bytes are expected as for Home
  // alone.
  QTest::newRow("Shift+Ctrl+Home")
      << int(Qt::Key_Home) << int(Qt::ShiftModifier | Qt::ControlModifier) << ""
      << QByteArray("\x11\x13");
  QTest::newRow("a") << int(Qt::Key_A) << none << "a" << QByteArray("a");
  QTest::newRow("Shift+A") << int(Qt::Key_A) << int(Qt::ShiftModifier) << "A" << QByteArray("A");
  QTest::newRow("space") << int(Qt::Key_Space) << none << " " << QByteArray(" ");
  QTest::newRow("Enter") << int(Qt::Key_Return) << none << "\r" << QByteArray("\r");
  QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << "\b" << QByteArray("\b");
  QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "\x1b" << QByteArray("\x1b");
  // Here the key event brings no text, so the byte has to come from the key and the modifier. In
  // the next row the text already holds the control character.
  QTest::newRow("Ctrl+C without text")
      << int(Qt::Key_C) << int(Qt::ControlModifier) << "" << QByteArray("\x03");
  QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier) << "\x1a"
                          << QByteArray("\x1a");
  QTest::newRow("Tab") << int(Qt::Key_Tab) << none << "\t" << QByteArray("\t");
  // Qt reports Shift+Tab as a key of its own, Key_Backtab, and without text; the target still gets
  // an ordinary tab.
  QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << ""
                             << QByteArray("\t");
  QTest::newRow("umlaut") << int(Qt::Key_Adiaeresis) << none << QString(QChar(0xE4))
                          << QByteArray("\xE4");
  // Both this row and the umlaut's expect one byte where UTF-8 would have several: U+20AC arrives
  // as 0x80 and U+00E4 as 0xE4, as in Windows-1252.
  QTest::newRow("euro") << int(Qt::Key_unknown) << none << QString(QChar(0x20AC))
                        << QByteArray("\x80");
}

void MainWindowTest::keysArriveAtTarget() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, text);
  QFETCH(QByteArray, bytes);
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  QVERIFY(t.form->ComPort().Opened());
  QLineEdit& sink = t.Child<QLineEdit>("NullEdit");
  // Passes the text explicitly, so each row decides what key and what text the window sees
  // together.
  QTest::sendKeyEvent(QTest::Press, &sink, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
  QCOMPARE(QByteArray::fromStdString(line.ReceiveAtTarget(bytes.size())), bytes);
  // The sink only catches keys. Text left in it would show that the line edit had handled the key
  // as well.
  QVERIFY(sink.text().isEmpty());
}

void MainWindowTest::keysWithoutByteAreDroppedOrPassed() {
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  QLineEdit& sink = t.Child<QLineEdit>("NullEdit");
  // Omega has no single-byte form; F1 is not the target's.
  QTest::sendKeyEvent(QTest::Press, &sink, Qt::Key_unknown, QString(QChar(0x3A9)), Qt::NoModifier);
  QTest::sendKeyEvent(QTest::Press, &sink, Qt::Key_F1, "", Qt::NoModifier);
  QTest::keyClick(&sink, Qt::Key_X);
  // Asks for two bytes but gets only the x before the 500 ms are over. That shows that neither of
  // the two keys before it produced a byte.
  QCOMPARE(line.ReceiveAtTarget(2, std::chrono::milliseconds(500)), std::string("x"));
}

void MainWindowTest::focusedComboBoxTakesNoKeys() {
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  t.form->Setup().SetupButtonClick();
  QComboBox& box = t.Child<QComboBox>("BaudrateBox");
  // Index 3 has entries on both sides, so a Down key handled by the box would visibly change the
  // selection.
  box.setCurrentIndex(3);
  const QString before = box.currentText();
  // An editable box consists of two widgets, and a key may go to either, so both are tried. Each
  // passes on three bytes: the 7, 0x18 for Down and the backspace.
  for (QWidget* target : {static_cast<QWidget*>(&box), static_cast<QWidget*>(box.lineEdit())}) {
    QTest::keyClick(target, Qt::Key_7);
    QTest::keyClick(target, Qt::Key_Down);
    QTest::keyClick(target, Qt::Key_Backspace);
  }
  QCOMPARE(box.currentText(), before);
  QCOMPARE(box.currentIndex(), 3);
  QCOMPARE(line.ReceiveAtTarget(6), std::string("7\x18\b7\x18\b"));
}

void MainWindowTest::openMenusTakeTheirOwnKeys_data() {
  QTest::addColumn<QString>("menuOf");  // the widget whose context menu is open
  QTest::newRow("screen") << "Display";
  QTest::newRow("status line") << "StaBar";
  QTest::newRow("rate box") << "BaudrateBox";
}

// While a menu of the window is open, the keys move in it and close it; none reaches the
// target. Only a combo box's own list passes them on (focusedComboBoxTakesNoKeys).
void MainWindowTest::openMenusTakeTheirOwnKeys() {
  QFETCH(QString, menuOf);
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  form.show();
  form.activateWindow();
  // The popup and the keys need an active window, so the test waits for the window system before
  // it opens the menu.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QWidget* owner = &t.Child<QWidget>(menuOf.toLatin1().constData());
  if (menuOf == "BaudrateBox") {
    form.Setup().SetupButtonClick();
    owner = t.Child<QComboBox>("BaudrateBox").lineEdit();
  }
  // A request made by keyboard, sent directly to the owner. The call returns with the menu still
  // open, so the keys below can be sent to it.
  QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(3, 3),
                            owner->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(owner, &request);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  QVERIFY(menu != nullptr);
  QVERIFY(menu->isVisible());
  // The letter stands for keys that mean nothing in the menu; it must be swallowed too. Escape,
  // sent afterwards, closes the menu and would be a byte of its own if it were passed on.
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Down, Qt::Key_A}) {
    QTest::keyClick(menu, key);
  }
  QVERIFY(menu->activeAction() != nullptr);
  QTest::keyClick(menu, Qt::Key_Escape);
  QVERIFY(!menu->isVisible());
  // The first byte the target gets is the one typed after the menu closed.
  QTest::keyClick(&t.Child<QLineEdit>("NullEdit"), Qt::Key_X);
  QCOMPARE(line.ReceiveAtTarget(1), std::string("x"));
}

// One typed step: a key press (text empty for a dead key) or what an input method delivers.
struct Typed {
  // A key of 0 chooses the input method path. The text is then what gets committed, and the
  // preedit is what is shown while composing.
  int key;  // 0: an input method event
  QString text;
  QString preedit;
};
// Qt Test carries table columns as QVariant, which needs the type to be declared. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(QList<Typed>)

void MainWindowTest::composedCharactersArrive_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<QList<Typed>>("typed");
  QTest::addColumn<QByteArray>("bytes");
  const QChar eCircumflex(0xEA);
  const QChar acute(0xB4);
  // Where a composed character exists, one byte arrives, such as 0xEA for ^ and e. A dead key
  // followed by a space gives the accent itself. Where nothing can be composed, as with ` and x,
  // both characters arrive in turn. A preedit on its own sends nothing, and the x in the last case
  // shows that the dropped Omega does not block what follows.
  const struct {
    const char* name;
    QList<Typed> typed;
    QByteArray bytes;
  } cases[] = {
      {"dead ^ then e", {{Qt::Key_Dead_Circumflex, "", ""}, {Qt::Key_E, "e", ""}}, "\xEA"},
      {"dead ´ then E", {{Qt::Key_Dead_Acute, "", ""}, {Qt::Key_E, "E", ""}}, "\xC9"},
      {"dead ` then a", {{Qt::Key_Dead_Grave, "", ""}, {Qt::Key_A, "a", ""}}, "\xE0"},
      {"dead ^ then space", {{Qt::Key_Dead_Circumflex, "", ""}, {Qt::Key_Space, " ", ""}}, "^"},
      {"dead ´ then space", {{Qt::Key_Dead_Acute, "", ""}, {Qt::Key_Space, " ", ""}}, "\xB4"},
      {"dead ` then x", {{Qt::Key_Dead_Grave, "", ""}, {Qt::Key_X, "x", ""}}, "`x"},
      {"dead ^ twice",
       {{Qt::Key_Dead_Circumflex, "", ""}, {Qt::Key_Dead_Circumflex, "", ""}},
       "^^"},
      {"committed ê", {{0, eCircumflex, ""}}, "\xEA"},
      {"committed ´ and ^", {{0, QString(acute) + "^", ""}}, "\xB4^"},
      {"preedit, then commit", {{0, "", "^"}, {0, eCircumflex, ""}}, "\xEA"},
      {"committed without a byte", {{0, QString(QChar(0x3A9)), ""}, {Qt::Key_X, "x", ""}}, "x"},
  };
  // Eleven cases for each of two focus widgets make 22 rows, because a focused combo box must pass
  // composed characters on just as the sink does.
  for (const char* focus : {"NullEdit", "BaudrateBox"}) {
    for (const auto& c : cases) {
      QTest::addRow("%s, %s", focus, c.name) << QString(focus) << c.typed << c.bytes;
    }
  }
}

// Characters made with dead keys arrive as the byte of the composed character, whether the
// toolkit delivers dead key presses or an input method's committed text, and a focused combo
// box takes none of it.
void MainWindowTest::composedCharactersArrive() {
  QFETCH(QString, focus);
  QFETCH(QList<Typed>, typed);
  QFETCH(QByteArray, bytes);
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  QWidget* target = &t.Child<QLineEdit>("NullEdit");
  QComboBox& box = t.Child<QComboBox>("BaudrateBox");
  if (focus == "BaudrateBox") {
    t.form->Setup().SetupButtonClick();
    target = box.lineEdit();
  }
  for (const Typed& step : typed) {
    if (step.key != 0) {
      QTest::sendKeyEvent(QTest::Press, target, Qt::Key(step.key), step.text, Qt::NoModifier);
      continue;
    }
    QInputMethodEvent event(step.preedit, {});
    event.setCommitString(step.text);
    QApplication::sendEvent(target, &event);
  }
  // Asks for one byte more than expected, so that a surplus byte shows up in the comparison. Every
  // row therefore waits out the 300 ms when it passes.
  QCOMPARE(QByteArray::fromStdString(
               line.ReceiveAtTarget(bytes.size() + 1, std::chrono::milliseconds(300))),
           bytes);
  QCOMPARE(box.currentText(), QString("9600 Baud"));
  QVERIFY(t.Child<QLineEdit>("NullEdit").text().isEmpty());
}

void MainWindowTest::hwChangedReportsPort() {
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(3, line.DevicePath());
  FormUnderTest t(dir.Path());
  // Start-up reports the font, not the port.
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), QString("default 16"));
  QComboBox& port = t.Child<QComboBox>("PortComboBox");
  QComboBox& baud = t.Child<QComboBox>("BaudrateBox");
  QLineEdit& status = t.Child<QLineEdit>("StaBar");
  // The setup bar, where the port is changed, shows the same text and reason.
  QLineEdit& setupStatus = t.Child<QLineEdit>("BoStaBar");
  // The cases run one after the other on the same window. Between the two for COM 3 the line is
  // closed and opened again, and "keine", which holds no digits, is read as port 0.
  const struct {
    const char* text;
    const char* baud;
    const char* status;
    std::int32_t number;
    bool opened;
    const char* reason;
  } cases[] = {
      {"COM 3", "9600 Baud", "COM 3 (9600 Bd) offen", 3, true, "Flusssteuerung: keine"},
      {"COM 4", "9600 Baud", "COM 4 (9600 Bd) kein Zugriff", 4, false,
       "Kein Gerät unter dieser Nummer"},
      {"keine", "9600 Baud", "COM 0 (9600 Bd) kein Zugriff", 0, false,
       "Kein Gerät unter dieser Nummer"},
      // The line refuses the rate: open, but not as asked.
      {"COM 3", "0 Baud", "COM 3 (0 Bd) kein Zugriff", 3, true,
       "Der Treiber hat die Einstellungen abgelehnt"},
  };
  for (const auto& c : cases) {
    port.setEditText(c.text);
    baud.setEditText(c.baud);
    t.form->Setup().HWChanged();
    // The status is awaited because the line's thread answers later. Once it is there, the other
    // values belong to the same answer and are compared at once.
    QTRY_COMPARE(status.text(), QString(c.status));
    QCOMPARE(status.toolTip(), QString::fromUtf8(c.reason));
    QCOMPARE(setupStatus.text(), status.text());
    QCOMPARE(setupStatus.toolTip(), status.toolTip());
    QCOMPARE(t.form->ComPort().Opened(), c.opened);
    QCOMPARE(t.form->Settings().ComNumber, c.number);
  }
  // A line left with the hardware handshake by another program keeps it, and says so.
  termios tio{};
  // Plays the other program: the flag is set through the test's own descriptor of the device,
  // beside the window's. The window must then report the handshake it finds there.
  QCOMPARE(::tcgetattr(line.HeldDevice(), &tio), 0);
  tio.c_cflag |= CRTSCTS;
  QCOMPARE(::tcsetattr(line.HeldDevice(), TCSANOW, &tio), 0);
  baud.setEditText("9600 Baud");
  t.form->Setup().HWChanged();
  QTRY_COMPARE(status.text(), QString("COM 3 (9600 Bd) offen"));
  QCOMPARE(status.toolTip(), QString("Flusssteuerung: RTS/CTS"));
  t.form->close();
  QCOMPARE(ReadBack(dir.Path() / "default.cfp").ComNumber, 3);
}

// The far end goes away in the middle of a flood, as an unplugged adapter does, and a new
// line comes back at the same ports/ link.
void MainWindowTest::lineGoesAndComesBack() {
  TempDataDir dir;
  // Held by pointer because the line is replaced during the test, as a device that is plugged in
  // again is a new one.
  auto line = std::make_unique<PseudoTerminal>();
  dir.LinkPort(3, line->DevicePath());
  FormUnderTest t(dir.Path());
  QLineEdit& status = t.Child<QLineEdit>("StaBar");
  t.Child<QCheckBox>("LogChk").setChecked(true);
  t.Child<QComboBox>("PortComboBox").setEditText("COM 3");
  t.Child<QComboBox>("BaudrateBox").setEditText("19200 Baud");
  t.form->Setup().HWChanged();
  QTRY_COMPARE(status.text(), QString("COM 3 (19200 Bd) offen"));
  t.form->DisplayTimerTimer();  // logging on from here
  // Formats the screen inside With, so the grid is not used after access to it has been given
  // back.
  const auto screen = [&] {
    return t.form->Grid().With([](const ScreenGrid& grid) { return FormatScreen(grid); });
  };

  QVERIFY(line->SendFromTarget("before\r\n"));
  // Waits until the first text has been taken in before the line is cut. The beginning of the log
  // is then certain, however much of the flood gets through.
  QTRY_VERIFY_WITH_TIMEOUT(screen().find("before") != std::string::npos, 30000);
  QVERIFY(line->SendFromTarget(std::string(4000, 'f')));
  line->CloseFarEnd();
  QTRY_COMPARE_WITH_TIMEOUT(status.text(), QString("COM 3 (19200 Bd) getrennt"), 30000);
  QVERIFY(!status.toolTip().isEmpty());
  QVERIFY(!t.form->ComPort().Opened());

  // The new pseudo-terminal has a device path of its own, so the link of port 3 is set again.
  // Nobody calls HWChanged from here on: the window has to find the line by itself.
  line = std::make_unique<PseudoTerminal>();
  dir.LinkPort(3, line->DevicePath());
  QElapsedTimer back;
  back.start();
  QTRY_COMPARE_WITH_TIMEOUT(status.text(), QString("COM 3 (19200 Bd) offen"), 30000);
  // The rate is read from the new device, which shows that the settings were applied again and not
  // only that the port was opened.
  QTRY_COMPARE(ReadBaudRate(line->HeldDevice()), std::optional<std::int32_t>(19200));
  QVERIFY(line->SendFromTarget("\r\nagain"));
  QTRY_VERIFY_WITH_TIMEOUT(screen().find("again") != std::string::npos, 30000);
  qInfo("device back to bytes on screen: %lld ms", static_cast<long long>(back.elapsed()));
  QVERIFY(t.errors.isEmpty());
  // The log stayed open throughout: what came before and after the gap is in it.
  t.form->close();
  const std::string logged = ReadText(dir.Path() / "Logfile.txt");
  // Only the two ends of the log are compared, since the amount of the flood that arrives before
  // the cut is not fixed.
  QVERIFY(logged.starts_with("before\r\n"));
  QVERIFY(logged.ends_with("\r\nagain"));
}

// A port that is there but refused shows in the scan's list, greyed, with the reason.
void MainWindowTest::scanNamesRefusedPorts() {
  TempDataDir dir;
  PseudoTerminal free;
  PseudoTerminal held;
  dir.LinkPort(3, free.DevicePath());
  dir.LinkPort(5, held.DevicePath());
  // The child gets the device as its standard input and keeps it open for as long as it sleeps.
  ChildProcess holder({"/bin/sleep", "600"}, held.DevicePath());
  const QString pid = QString::number(holder.Pid());
  // Descriptor 0 of the child shows when the device is really in its hands. A scan started earlier
  // could still find the port free.
  QVERIFY(WaitUntil([&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + pid.toStdString() + "/fd/0", error) ==
           held.DevicePath();
  }));
  FormUnderTest t(dir.Path());
  QComboBox& box = t.Child<QComboBox>("PortComboBox");
  box.setEditText("COM 5");
  t.form->Setup().ComAktuButtonClick();
  QTRY_VERIFY(!t.form->Scanning());
  QCOMPARE(box.count(), 2);
  QCOMPARE(box.itemText(0), QString("COM 3"));
  QCOMPARE(box.itemText(1), QString("COM 5"));
  // Whether an entry is greyed is a property of the model's items, which the box itself does not
  // offer.
  const auto* model = qobject_cast<QStandardItemModel*>(box.model());
  QVERIFY(model != nullptr);
  QVERIFY(model->item(0)->isEnabled());
  QVERIFY(!model->item(1)->isEnabled());
  const QString reason = "Belegt von einem anderen Programm: sleep (PID " + pid + ")";
  QCOMPARE(box.itemData(1, Qt::ToolTipRole).toString(), reason);
  QCOMPARE(box.itemData(0, Qt::ToolTipRole).toString(), QString());
  // The port chosen after the scan answers from the line's thread.
  QLineEdit& status = t.Child<QLineEdit>("StaBar");
  QTRY_COMPARE(status.text(), QString("COM 5 (9600 Bd) kein Zugriff"));
  QCOMPARE(status.toolTip(), reason);
}

// A device whose Open waits at a gate the test holds, as a slow adapter or a busy system
// lets it wait. The wait is bounded only so that a window that waits with it does not hang
// the test run.
class GatedOpen final : public LinkedPortsOnly {
 public:
  // Shared between the test and the thread that opens the device, so `open` and `waiting` are
  // touched only with the mutex held. `waiting` tells the test that an Open has really reached the
  // gate.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
  };

  GatedOpen(Gate& gate, const std::filesystem::path& lockDir)
      : LinkedPortsOnly(lockDir), gate_(gate) {}
  bool Open(std::int32_t port, const std::filesystem::path& portsDir) override {
    std::unique_lock lock(gate_.mutex);
    ++gate_.waiting;
    gate_.changed.wait_for(lock, std::chrono::seconds(5), [this] { return gate_.open; });
    --gate_.waiting;
    // Released before the real Open, so the test can take the mutex while the device is being
    // opened.
    lock.unlock();
    return LinkedPortsOnly::Open(port, portsDir);
  }

 private:
  // Only a reference, so the gate has to outlive the device. In the test it is declared before the
  // window and is therefore destroyed after it.
  Gate& gate_;
};

// The scan runs beside the window: the click returns while a device still keeps the scan
// waiting, and the list shows once the scan is done.
void MainWindowTest::scanLeavesTheWindowLive() {
  TempDataDir dir;
  PseudoTerminal port4;
  dir.LinkPort(4, port4.DevicePath());
  GatedOpen::Gate gate;
  // The factory holds the gate by reference but a copy of the lock path, which was a temporary
  // when the lambda was made.
  FormUnderTest t(dir.Path(), {}, {}, {}, {kLargeScreen}, [&gate, lock = dir.Path() / "lock"] {
    return std::unique_ptr<SerialDevice>(std::make_unique<GatedOpen>(gate, lock));
  });
  QComboBox& box = t.Child<QComboBox>("PortComboBox");
  box.setEditText("");
  t.form->Setup().ComAktuButtonClick();
  // The scan starts once the line's thread has let the port go, which the window hears.
  QVERIFY(QTest::qWaitFor([&] {
    const std::lock_guard lock(gate.mutex);
    return gate.waiting == 1;
  }));
  // The click has returned although the device is still held at the gate, which is the point of
  // the test. Had the window waited along with it, this line would be reached only after the scan.
  QVERIFY(t.form->Scanning());
  {
    const std::lock_guard lock(gate.mutex);
    // Set under the mutex and announced afterwards; the waiting thread checks the flag itself, so
    // it does not depend on when the notification comes.
    gate.open = true;
  }
  gate.changed.notify_all();
  QTRY_VERIFY(!t.form->Scanning());
  QCOMPARE(box.count(), 1);
  QCOMPARE(box.currentText(), QString("COM 4"));
}

void MainWindowTest::pickedBaudRateIsStored() {
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(3, line.DevicePath());
  FormUnderTest t(dir.Path());
  t.Child<QComboBox>("PortComboBox").setEditText("COM 3");
  QComboBox& baud = t.Child<QComboBox>("BaudrateBox");
  // A pick from the list, as the user makes it.
  baud.setCurrentIndex(9);
  // setCurrentIndex does not emit activated, which Qt sends only for a choice made by the user, so
  // the test sends it itself.
  emit baud.activated(9);
  QTRY_COMPARE(t.Child<QLineEdit>("StaBar").text(), QString("COM 3 (115200 Bd) offen"));
  QVERIFY(t.form->ComPort().Opened());
  t.form->close();
  const TSettings stored = ReadBack(dir.Path() / "default.cfp");
  QCOMPARE(stored.Baud, 115200);
  QCOMPARE(stored.ComNumber, 3);
}

void MainWindowTest::scan_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("after");
  QTest::addColumn<QString>("status");
  // A text already in the box wins over the scan's result, even for a port that was not found. An
  // empty box takes the highest port found, here 7 and not 3.
  QTest::newRow("text kept") << "COM 5"
                             << "COM 5"
                             << "COM 5 (9600 Bd) kein Zugriff";
  QTest::newRow("empty takes highest") << ""
                                       << "COM 7"
                                       << "COM 7 (9600 Bd) offen";
}

void MainWindowTest::scan() {
  QFETCH(QString, text);
  QFETCH(QString, after);
  QFETCH(QString, status);
  TempDataDir dir;
  PseudoTerminal port3;
  PseudoTerminal port7;
  dir.LinkPort(3, port3.DevicePath());
  dir.LinkPort(7, port7.DevicePath());
  FormUnderTest t(dir.Path());
  QComboBox& box = t.Child<QComboBox>("PortComboBox");
  box.setEditText(text);
  t.form->Setup().ComAktuButtonClick();
  QTRY_VERIFY(!t.form->Scanning());
  QCOMPARE(box.count(), 2);
  QCOMPARE(box.itemText(0), QString("COM 3"));
  QCOMPARE(box.itemText(1), QString("COM 7"));
  QCOMPARE(box.currentText(), after);
  // "COM 5" is not in the list, so findText gives -1 and no entry may be selected; for "COM 7" it
  // is the second one.
  QCOMPARE(box.currentIndex(), box.findText(after));
  QTRY_COMPARE(t.Child<QLineEdit>("StaBar").text(), status);
  QCOMPARE(t.Child<QPushButton>("COMAktuButton").text(), QString("Scan"));
}

// The selected item is the one the box reads, so the list and the wheel go on from there.
void MainWindowTest::listsFollowTheirText() {
  const struct {
    std::int32_t stored;
    int index;         // of the stored rate after start-up
    int afterTwoDown;  // rate after two wheel notches down, 0: none
  } cases[] = {{9600, 3, 19200}, {115200, 9, 0}, {300, -1, 4800}};
  for (const auto& c : cases) {
    TempDataDir dir;
    PseudoTerminal line;
    dir.LinkPort(1, line.DevicePath());
    WriteSettings(TSettings{c.stored, 1, 10, 20, 300, 400, "default", 16},
                  dir.Path() / "default.cfp");
    FormUnderTest t(dir.Path());
    QComboBox& box = t.Child<QComboBox>("BaudrateBox");
    QCOMPARE(box.currentText(), QString::number(c.stored) + " Baud");
    QCOMPARE(box.currentIndex(), c.index);
    t.form->show();
    t.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(t.form.get()));
    t.form->Setup().SetupButtonClick();
    // The wheel works only on a box with the focus, which in turn needs the active window and the
    // open setup bar from above.
    box.setFocus();
    for (int notch = 0; notch < 2; ++notch) {
      // An angle of -120 is one notch of an ordinary wheel, turned towards the user.
      QWheelEvent wheel(QPointF(5, 5), box.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&box, &wheel);
    }
    const std::int32_t expected = c.afterTwoDown != 0 ? c.afterTwoDown : c.stored;
    QCOMPARE(box.currentText(), QString::number(expected) + " Baud");
    QTRY_COMPARE(ReadBaudRate(line.HeldDevice()), std::optional<std::int32_t>(expected));
  }
}

void MainWindowTest::userTextChangesReconfigure_data() {
  QTest::addColumn<QString>("how");  // "paste": from the box's own menu; "drop"
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shown");   // the box's text after it; empty: refused
  QTest::addColumn<QString>("status");  // the status line's text after it
  const QString kept = "COM 1 (9600 Bd) offen";
  auto row = [](const char* how, const char* box, const char* text, const char* shown,
                const QString& status) {
    QTest::addRow("%s %s \"%s\"", how, box, text)
        << QString(how) << QString(box) << QString(text) << QString(shown) << status;
  };
  row("paste", "BaudrateBox", "19200 Baud", "19200 Baud", "COM 1 (19200 Bd) offen");
  row("paste", "BaudrateBox", "300 Baud", "300 Baud", "COM 1 (300 Bd) offen");
  row("paste", "BaudrateBox", " 300", "300 Baud", "COM 1 (300 Bd) offen");
  row("paste", "BaudrateBox", "4000000 bd", "4000000 Baud", "COM 1 (4000000 Bd) offen");
  // 50 and 4000000 are the outermost rates taken; 49 and 4000001 below are refused. A bare number
  // is completed to the box's own form, "50 Baud".
  row("paste", "BaudrateBox", "50", "50 Baud", "COM 1 (50 Bd) offen");
  // Two entries run together are refused as a whole; taking the first number from them would hide
  // the mistake.
  row("paste", "BaudrateBox", "9600 Baud300 Baud", "", "Keine Baudrate: 9600 Baud300 Baud");
  row("paste", "BaudrateBox", "49", "", "Keine Baudrate: 49");
  row("paste", "BaudrateBox", "4000001", "", "Keine Baudrate: 4000001");
  row("paste", "BaudrateBox", "99999999999", "", "Keine Baudrate: 99999999999");
  row("paste", "BaudrateBox", "COM 3", "", "Keine Baudrate: COM 3");
  row("paste", "PortComboBox", "COM 12", "COM 12", "COM 12 (9600 Bd) kein Zugriff");
  row("paste", "PortComboBox", "com12", "COM 12", "COM 12 (9600 Bd) kein Zugriff");
  // The port is the one already in use, so text and status stay as they were, though the entry
  // counts as valid.
  row("paste", "PortComboBox", "1", "COM 1", kept);
  row("paste", "PortComboBox", "COM 0", "", "Kein Port: COM 0");
  row("paste", "PortComboBox", "COM 100", "", "Kein Port: COM 100");
  row("paste", "PortComboBox", "COM 1COM 2", "", "Kein Port: COM 1COM 2");
  row("paste", "PortComboBox", "9600 Baud", "", "Kein Port: 9600 Baud");
  row("drop", "BaudrateBox", "57600 Baud", "57600 Baud", "COM 1 (57600 Bd) offen");
  row("drop", "BaudrateBox", "x", "", "Keine Baudrate: x");
  row("drop", "PortComboBox", "COM 4", "COM 4", "COM 4 (9600 Bd) kein Zugriff");
}

// A text pasted or dropped into a box is taken as a whole entry: a valid one replaces the
// box's text, reconfigures the line and is stored; anything else changes nothing and is
// named in the status line.
void MainWindowTest::userTextChangesReconfigure() {
  QFETCH(QString, how);
  QFETCH(QString, box);
  QFETCH(QString, text);
  QFETCH(QString, shown);
  QFETCH(QString, status);
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  t.form->Setup().SetupButtonClick();
  // Opens COM 1 with the box's texts, so the status line reports the port from here on and no
  // longer the font of the start.
  t.form->Setup().HWChanged();
  QComboBox& target = t.Child<QComboBox>(box.toLatin1().constData());
  const QString before = target.currentText();
  QLineEdit& edit = *target.lineEdit();
  // With the cursor at the end an ordinary paste would append and give "9600 Baud19200 Baud". Only
  // a paste taken as a whole entry gives the expected text.
  edit.setCursorPosition(edit.text().size());
  if (how == "paste") {
    QApplication::clipboard()->setText(text);
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(2, 2),
                              edit.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&edit, &request);
    QMenu* menu = target.findChild<QMenu*>();
    QVERIFY(menu != nullptr);
    QStringList labels;
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
      labels << action->text();
      if (action->text() == "Einfügen") paste = action;
    }
    // The box has a menu of its own with just these two entries. The comparison also ensures that
    // the paste action was found before it is triggered.
    QCOMPARE(labels, QStringList({"Kopieren", "Einfügen"}));
    paste->trigger();
    menu->hide();
  } else {
    QMimeData data;
    data.setText(text);
    // A drop is preceded by an enter event, in which the widget says whether it wants the data.
    // The drop is sent only after that was accepted.
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &drop);
  }
  const bool taken = !shown.isEmpty();
  QCOMPARE(target.currentText(), taken ? shown : before);
  // The selection has to follow the text: a listed rate selects its entry, while "300 Baud" is not
  // in the list and leaves -1.
  QCOMPARE(target.currentIndex(), target.findText(target.currentText()));
  QTRY_COMPARE(t.Child<QLineEdit>("StaBar").text(), status);
  // A refused text leaves the rate at 9600, as does a text for the other box.
  const std::int32_t rate = box == "BaudrateBox" && taken ? DigitsValue(shown.toStdString()) : 9600;
  // A text such as "COM 12" leads to a port without a device, and there is then no open line whose
  // rate could be compared.
  if (t.form->ComPort().Opened()) {
    QTRY_COMPARE(ReadBaudRate(line.HeldDevice()), std::optional<std::int32_t>(rate));
  }
  t.form->close();
  const TSettings stored = ReadBack(dir.Path() / "default.cfp");
  QCOMPARE(stored.Baud, rate);
  QCOMPARE(stored.ComNumber, box == "PortComboBox" && taken ? DigitsValue(shown.toStdString()) : 1);
}

// The wheel changes a box only while the box has the focus, and the setup bar shows what
// each change did to the line.
void MainWindowTest::wheelNeedsFocus() {
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  form.show();
  form.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.Setup().SetupButtonClick();
  QComboBox& box = t.Child<QComboBox>("BaudrateBox");
  QLineEdit& status = t.Child<QLineEdit>("BoStaBar");
  // Sends the event directly to the box, as if the pointer were over it, so that the focus alone
  // decides whether it counts.
  auto notchDown = [&box] {
    QWheelEvent wheel(QPointF(5, 5), box.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&box, &wheel);
  };
  QVERIFY(!box.hasFocus());
  notchDown();
  QCOMPARE(box.currentText(), QString("9600 Baud"));
  // Not only the text but also the device must be unchanged, and the box must not have taken the
  // focus because of the wheel.
  QTRY_COMPARE(ReadBaudRate(line.HeldDevice()), std::optional<std::int32_t>(9600));
  QVERIFY(!box.hasFocus());

  box.setFocus();
  QVERIFY(box.hasFocus());
  for (const char* rate : {"14400", "19200"}) {
    notchDown();
    QCOMPARE(box.currentText(), QString(rate) + " Baud");
    QTRY_COMPARE(ReadBaudRate(line.HeldDevice()),
                 std::optional<std::int32_t>(QString(rate).toInt()));
    QVERIFY(status.isVisible());
    // BoStaBar is the status line on the setup bar. It is checked after each notch because the
    // normal one is covered while that bar is open.
    QTRY_COMPARE(status.text(), "COM 1 (" + QString(rate) + " Bd) offen");
  }
}

// Every rate and port text is whole in its field with the fonts installed here.
void MainWindowTest::setupTextsFitTheirBoxes() {
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Setup().SetupButtonClick();
  // Lets the events left over from opening the bar take effect, so the widths below are the final
  // ones.
  QApplication::processEvents();
  QComboBox& baud = t.Child<QComboBox>("BaudrateBox");
  QComboBox& port = t.Child<QComboBox>("PortComboBox");
  QStringList portTexts;
  // The port list is empty without a scan, so the texts of ports 1 to 99 are made up here; the
  // rates come from the box itself.
  for (int n = 1; n <= 99; ++n) portTexts << "COM " + QString::number(n);
  for (auto [box, texts] : {std::pair{&baud, QStringList()}, std::pair{&port, portTexts}}) {
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    for (const QString& text : texts) {
      // A line edit keeps 2 pixels each side and 1 for the cursor.
      QVERIFY2(box->fontMetrics().horizontalAdvance(text) + 1 <= box->lineEdit()->width() - 4,
               qPrintable(text));
    }
  }
  // The design stays where it fits: the rate box keeps its place, the others follow it.
  QCOMPARE(baud.x(), 120);
  // Each box begins 9 pixels behind the one before it, however wide that has become.
  QCOMPARE(port.x(), baud.x() + baud.width() + 9);
  QCOMPARE(t.Child<QWidget>("COMAktuButton").x(), port.x() + port.width() + 9);
}

void MainWindowTest::bottomBarAtEveryHeight() {
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  t.form->show();
  QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
  // The helper works on the window's real layout, so the window has to be on the screen first.
  CheckBottomBarAtEveryHeight(*t.form);
}

void MainWindowTest::setupButtonsExplainThemselves() {
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  for (const char* name : {"Plus", "MinusButton", "FontButton", "COMAktuButton"}) {
    QVERIFY2(!t.Child<QPushButton>(name).toolTip().isEmpty(), name);
  }
}

// "Sende PKG" lists packages first; "Sende Datei" afterwards lists every file again.
void MainWindowTest::packageDialogOffersPackages() {
  TempDataDir dir;
  // A closed port refuses before the dialog opens.
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  QList<QStringList> filters;
  // Notes the filters and answers that nothing was chosen, so both clicks return without sending
  // anything.
  FormUnderTest t(dir.Path(), {}, [&filters](QFileDialog& dialog) -> std::optional<QString> {
    filters << dialog.nameFilters();
    return std::nullopt;
  });
  t.form->Transfers().SendePKGButtonClick();
  t.form->Transfers().DateiSendeButtonClick();
  QCOMPARE(filters.size(), 2);
  QCOMPARE(filters[0], QStringList({"Pakete (*.pkg)", "Alle Dateien (*)"}));
  // Compared after a package dialog has been open, to show that its filter is not carried over to
  // the next dialog.
  QCOMPARE(filters[1], QStringList({"Alle Dateien (*)"}));
}

void MainWindowTest::focusSink() {
  TempDataDir dir;
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QLineEdit& sink = t.Child<QLineEdit>("NullEdit");
  QCheckBox& log = t.Child<QCheckBox>("LogChk");

  // Moves the focus away first; otherwise the click on the display would have nothing to bring
  // back.
  log.setFocus();
  QTest::mouseClick(&t.Child<QWidget>("Display"), Qt::LeftButton);
  QCOMPARE(form.focusWidget(), &sink);

  form.Setup().SetupButtonClick();
  QComboBox& box = t.Child<QComboBox>("PortComboBox");
  box.setFocus();
  QWidget* before = form.focusWidget();
  // With the setup bar open, neither a click on the display nor activating the window may take the
  // focus from the box. Once the bar is closed, activating the window is enough to return it to
  // the sink.
  QTest::mouseClick(&t.Child<QWidget>("Display"), Qt::LeftButton);
  form.FormActivate();
  QCOMPARE(form.focusWidget(), before);

  form.Setup().BoOKButtonClick();
  form.FormActivate();
  QCOMPARE(form.focusWidget(), &sink);
  QVERIFY(t.errors.isEmpty());
}

void MainWindowTest::settingsWrittenAtClose() {
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest t(dir.Path());
  TAppForm& form = *t.form;
  t.Child<QCheckBox>("LogChk").setChecked(true);
  // Makes the height 17, and the move sets a position other than the default, so the stored record
  // cannot pass with values left from the start.
  form.Geometry().PlusClick();
  form.move(40, 60);
  form.close();
  // Closing also ends the log and the connection, and both must be visible in the controls and the
  // port afterwards.
  QVERIFY(!t.Child<QCheckBox>("LogChk").isChecked());
  QVERIFY(!form.ComPort().Opened());
  const TSettings stored = ReadBack(dir.Path() / "default.cfp");
  // The fields are rate, port, left, top, height, width, font name and font height. Height comes
  // before width, and both include the frame.
  QCOMPARE(stored, (TSettings{9600, 1, 40, 60, form.frameGeometry().height(),
                              form.frameGeometry().width(), "default", 17}));
}

void MainWindowTest::unopenableLogStillStarts() {
  TempDataDir dir;
  // A directory of that name cannot be opened as a file even by the superuser, whom missing
  // permissions would not stop.
  std::filesystem::create_directory(dir.Path() / "Logfile.txt");
  FormUnderTest t(dir.Path());
  // The failure is reported once and the window still comes up with its usual status.
  QCOMPARE(t.errors.size(), 1);
  QCOMPARE(t.Child<QLineEdit>("StaBar").text(), QString("default 16"));
  // Ticking LOG without a log records nothing and does no harm.
  t.Child<QCheckBox>("LogChk").setChecked(true);
  t.form->DisplayTimerTimer();
  t.form->Geometry().PlusClick();
  t.form->close();
  // Shows that the settings are stored as usual although there was no log during the whole run.
  QCOMPARE(ReadBack(dir.Path() / "default.cfp").FontHeight, 17);
  QCOMPARE(ReadBack(dir.Path() / "default.cfp").Baud, 9600);
}

// Supplies main and creates the application before the test object runs. The moc file is included
// behind it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
