// The window in German and to assistive technology: Qt's standard texts, Marlin's own file
// errors, the names of the components, and the screen as text.

#include <QAccessible>
#include <QAccessibleEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AccessibleDisplay.h"
#include "app/Display.h"
#include "app/GermanTexts.h"
#include "app/Renderer.h"
#include "terminal/Charset.h"
#include "terminal/Replay.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/FileBytes.h"

#include <unistd.h>

namespace marlin::test {
namespace {

namespace fs = std::filesystem;

// Passes the byte count along with the pointer, so the length comes from the string and not from a
// terminating zero. The expected texts hold quotation marks and umlauts of several bytes each,
// which have to be decoded as UTF-8 before they can equal what the window shows.
QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A display on its own grid, as the window has it.
struct LoneDisplay {
  // The order of these three members matters: the renderer is built from the grid and the display
  // from the renderer, and members are constructed in the order they are declared.
  ScreenGrid grid;
  Renderer renderer{grid};
  TDisplay display{renderer, nullptr};

  // Gives each cell 8 by 16 pixels, so 80 columns and 25 rows make a widget of 640 by 400.
  LoneDisplay() { display.resize(ScreenGrid::kColumns * 8, ScreenGrid::kRows * 16); }
  void Receive(const std::string& bytes) {
    // The bytes are viewed in place and go straight into the grid, with no port or window between.
    Replay(grid, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  QAccessibleTextInterface& Text() {
    // Qt keeps the interface in its own cache, so the caller must not delete it. Failure is thrown
    // because QVERIFY leaves its function with a plain return, which a function returning a
    // reference cannot use.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&display);
    if (face == nullptr || face->textInterface() == nullptr) throw std::runtime_error("no text");
    return *face->textInterface();
  }
};

}  // namespace

class GermanWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void standardTextsAreQtsGermanOnes();
  void fileErrorsReadGerman();
  void everyComponentHasItsGermanName();
  void screenTextIsTheGridsRows();
  void changesAreAnnouncedOncePerTick();
};

void GermanWindowTest::standardTextsAreQtsGermanOnes() {
  // Stands before the widgets because they take their standard texts when they are created.
  const GermanTexts german;
  QVERIFY(german.Loaded());
  QMessageBox question(QMessageBox::Question, "Marlin", "?", QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(question.button(QMessageBox::Yes)->text(), QString("&Ja"));
  QCOMPARE(question.button(QMessageBox::No)->text(), QString("&Nein"));
  QFileDialog dialog;
  // A native dialog would bring the platform's texts, which Qt's translation does not reach.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QVERIFY2(dialog.nameFilters().join(' ').contains("Alle Dateien"),
           qPrintable(dialog.nameFilters().join(' ')));
  QLineEdit edit;
  // Qt hands this menu over to the caller, so the pointer has to delete it.
  const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << action->text();
  QVERIFY2(texts.join('|').contains("Alles auswählen"), qPrintable(texts.join('|')));
}

// Each cause a user meets, as the window reports it: the reason in Marlin's own words.
void GermanWindowTest::fileErrorsReadGerman() {
  // A case may leave `prepare` or `act` empty, and the loop then skips that step. The directory in
  // the log's place needs no `act`, since the error comes while the window starts.
  struct Case {
    const char* cause;
    std::function<void(const fs::path& dir)> prepare;
    std::function<void(TAppForm& form)> act;
    std::string expected;  // "@" stands for the data directory
  };
  const fs::path missing = "fehlt.bin";
  const std::vector<Case> cases{
      {"no such file",
       {},
       [](TAppForm& form) { form.Transfers().DateiSendeButtonClick(); },
       "Fehler beim Lesen von „@/fehlt.bin“: Datei oder Verzeichnis nicht vorhanden"},
      {"a directory in the log's place",
       [](const fs::path& dir) { fs::create_directory(dir / "Logfile.txt"); },
       {},
       "Fehler beim Öffnen der Logdatei „@/Logfile.txt“: ist ein Verzeichnis"},
      {"write-protected settings",
       [](const fs::path& dir) {
         // The file is written first and made read-only afterwards, so that the window can read it
         // at start and is held up only when closing wants to write.
         WriteSettings(TSettings{9600, 1, 10, 20, 300, 400, "default", 16}, dir / "default.cfp");
         fs::permissions(dir / "default.cfp", fs::perms::owner_read);
       },
       [](TAppForm& form) { form.close(); },
       "Einstellungsdatei „@/default.cfp“ ist schreibgeschützt und bleibt unverändert"},
      {"no permission to read",
       [](const fs::path& dir) {
         WriteText(dir / "fehlt.bin", "x");
         fs::permissions(dir / "fehlt.bin", fs::perms::none);
       },
       [](TAppForm& form) { form.Transfers().DateiSendeButtonClick(); },
       "Fehler beim Lesen von „@/fehlt.bin“: keine Berechtigung"},
  };
  for (const Case& c : cases) {
    // Permissions do not hold back the superuser.
    if (c.expected.ends_with("keine Berechtigung") && ::geteuid() == 0) continue;
    TempDataDir dir;
    // Sending starts only on a port that is open.
    PseudoTerminal line;
    dir.LinkPort(TComPort::kDefaultPort, line.DevicePath());
    // Has to run before the window is built, because the log and the settings are opened during
    // construction.
    if (c.prepare) c.prepare(dir.Path());
    // Answers the file dialog with fehlt.bin. One case creates that file without read permission;
    // in the first case it does not exist, so the same click gives two different reasons.
    FormUnderTest window(dir.Path(), {}, [&](QFileDialog&) {
      return std::optional<QString>(Utf8((dir.Path() / missing).string()));
    });
    if (c.act) c.act(*window.form);
    std::string expected = c.expected;
    // Swaps the single "@" for the real directory. An expected text without one would make replace
    // throw std::out_of_range, since find then returns npos.
    expected.replace(expected.find('@'), 1, dir.Path().string());
    // Checked first because back() must not be called on an empty list. The message names the
    // cause, which the table's loop would otherwise hide.
    QVERIFY2(!window.errors.isEmpty(), c.cause);
    QCOMPARE(window.errors.back(), Utf8(expected));
  }
}

void GermanWindowTest::everyComponentHasItsGermanName() {
  TempDataDir dir;
  FormUnderTest window(dir.Path());
  const struct {
    const char* component;
    const char* name;
  } names[] = {
      {"StaBar", "Statuszeile"},
      {"LogChk", "LOG"},
      {"SendePKGButton", "Sende PKG"},
      {"TextSendeButton", "Sende Datei"},
      {"SetupButton", "Setup"},
      {"NullEdit", "Tastatur zum Zielrechner"},
      {"Plus", "+ Schrift größer"},
      {"MinusButton", "- Schrift kleiner"},
      {"FontButton", "Font"},
      {"BaudrateBox", "Baudrate"},
      {"PortComboBox", "Port"},
      {"BoStaBar", "Statuszeile"},
      {"COMAktuButton", "Scan"},
      {"BoOKButton", "OK"},
      {"Display", "Bildschirm des Zielrechners"},
  };
  for (const auto& entry : names) {
    // This relies on both boxes being editable, for lineEdit() returns null on a box that is not.
    QWidget* widget = &window.Child<QWidget>(entry.component);
    // A combo box is named by the text it shows; a reader names it by its edit field.
    if (auto* box = qobject_cast<QComboBox*>(widget)) widget = box->lineEdit();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY2(face != nullptr, entry.component);
    QCOMPARE(face->text(QAccessible::Name), QString::fromUtf8(entry.name));
  }
  QAccessibleInterface* screen =
      QAccessible::queryAccessibleInterface(&window.Child<QWidget>("Display"));
  QCOMPARE(screen->role(), QAccessible::Terminal);
}

// After each golden stream the screen's text is the 25 rows of its dump, one line a row, and
// the caret is the dump's cursor.
void GermanWindowTest::screenTextIsTheGridsRows() {
  for (const char* name : {"banner", "edit", "scroll"}) {
    LoneDisplay lone;
    const fs::path data = fs::path(MARLIN_TEST_DATA_DIR) / name;
    // replace_extension changes the path it is called on, so both calls work on a copy and `data`
    // keeps the bare name.
    lone.Receive(ReadText(fs::path(data).replace_extension(".in")));
    const std::string dump = ReadText(fs::path(data).replace_extension(".screen"));
    QString rows;
    int col = 0;
    int row = 0;
    // Runs through the dump without being reset: 80 cells and a line feed make 81 bytes a row, so
    // after 25 rows it stands at 2025, where the cursor line begins.
    std::size_t at = 0;
    for (int r = 0; r < ScreenGrid::kRows; ++r) {
      // Line feeds stand only between rows, which gives 25 * 80 + 24 = 2024 characters.
      if (r > 0) rows += '\n';
      for (int c = 0; c < ScreenGrid::kColumns; ++c) {
        rows += QChar(GlyphOfByte(static_cast<std::uint8_t>(dump[at++])));
      }
      ++at;  // the dump's line feed
    }
    QVERIFY(std::sscanf(dump.c_str() + at, "cursor %d %d", &col, &row) == 2);

    QAccessibleTextInterface& text = lone.Text();
    QCOMPARE(text.characterCount(), static_cast<int>(rows.size()));
    QCOMPARE(text.text(0, text.characterCount()), rows);
    QCOMPARE(text.cursorPosition(), ScreenTextOffset(col, row));
    int start = -1;
    int end = -1;
    // First, middle and last row, asked for at column 3 so that the start has to be searched
    // backwards. Row 12 is asked for at 975 and must start at 972. The last row has no line feed
    // behind it and is therefore 80 characters long, not 81.
    for (int r : {0, 12, 24}) {
      const QString line =
          text.textAtOffset(ScreenTextOffset(3, r), QAccessible::LineBoundary, &start, &end);
      QCOMPARE(line, rows.mid(r * 81, r == 24 ? 80 : 81));
      QCOMPARE(start, r * 81);
    }
  }
}

// A flood of bytes between two ticks is one text announcement of the changed span; a tick
// that changed nothing announces nothing.
void GermanWindowTest::changesAreAnnouncedOncePerTick() {
  LoneDisplay lone;
  ScreenAnnouncer announcer;
  QVERIFY(!announcer.Tick(lone.grid).text);  // the screen a reader starts from

  std::string flood;
  // Each line ends with a line feed, so after the flood the cursor waits in column 0 of the bottom
  // row, at offset 24 * 81 = 1944.
  for (int i = 0; i < 500; ++i) flood += "Zeile " + std::to_string(i) + "\r\n";
  lone.Receive(flood);
  const QString before = ScreenText(lone.grid);
  ScreenAnnouncer::Announcement flooded = announcer.Tick(lone.grid);
  QVERIFY(flooded.text);
  QCOMPARE(flooded.caret, std::optional<int>(ScreenTextOffset(0, ScreenGrid::kRows - 1)));

  // No bytes came since the last tick, so neither the text nor the caret may be set.
  const ScreenAnnouncer::Announcement idle = announcer.Tick(lone.grid);
  QVERIFY(!idle.text && !idle.caret);

  lone.Receive("x");
  const ScreenAnnouncer::Announcement typed = announcer.Tick(lone.grid);
  QVERIFY(typed.text);
  // One letter over a blank is reported as one character removed and one inserted at 1944, with
  // the caret moving on to 1945. A report of the whole row would fail here.
  QCOMPARE(typed.text->start, ScreenTextOffset(0, ScreenGrid::kRows - 1));
  QCOMPARE(typed.text->removed, QString(" "));
  QCOMPARE(typed.text->inserted, QString("x"));
  QCOMPARE(typed.caret, std::optional<int>(ScreenTextOffset(1, ScreenGrid::kRows - 1)));
  // Applying the announced change to the old text must give the new one, which is what a reader
  // does. The copy is needed because QString::replace works in place.
  QCOMPARE(ScreenText(lone.grid), QString(before).replace(typed.text->start, 1, "x"));
}

}  // namespace marlin::test

QTEST_MAIN(marlin::test::GermanWindowTest)
#include "german_window_test.moc"
