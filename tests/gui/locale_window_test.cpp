// The window's file dialogs under an English C locale: sizes and dates come out German, as
// the rest of the window speaks. Run with LANG and LC_ALL set to C.UTF-8.

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTest>

#include "app/GermanTexts.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/FileBytes.h"

using namespace marlin;
using namespace marlin::test;

namespace {

// QFileSystemModel fixes its columns: name, size, type and date of change, counted from 0.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;
constexpr int kLoadMs = 10000;

}  // namespace

class LocaleWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void fileDialogShowsGermanSizesAndDates();
};

void LocaleWindowTest::fileDialogShowsGermanSizesAndDates() {
  // The test proves something only in a non-German environment, so it fails if it is started
  // without the right LANG.
  QCOMPARE(qgetenv("LANG"), QByteArray("C.UTF-8"));
  TempDataDir files;
  const QString path = QtPath(files.Path() / "gross.bin");
  // 1122000 / 1048576 is 1.07, so the size shows both the decimal comma and the unit.
  WriteText(files.Path() / "gross.bin", std::string(1122000, 'U'));
  QFile file(path);
  // setFileTime needs an open file, and ReadWrite leaves the content alone where WriteOnly would
  // cut it to nothing.
  QVERIFY(file.open(QIODevice::ReadWrite));
  QVERIFY(file.setFileTime(QDateTime(QDate(2026, 12, 17), QTime(20, 41)),
                           QFileDevice::FileModificationTime));
  file.close();

  QString size;
  QString date;
  TempDataDir data;
  FormUnderTest window(data.Path(), nullptr, nullptr, nullptr, ScreenAreas{kLargeScreen}, nullptr,
                       [&](QFileDialog& dialog) -> std::optional<QString> {
                         auto* model = dialog.findChild<QFileSystemModel*>();
                         if (model == nullptr) return std::nullopt;
                         dialog.setDirectory(QFileInfo(path).absolutePath());
                         dialog.show();
                         // The model reads the folder on a thread of its own.
                         const bool loaded = QTest::qWaitFor(
                             [&] {
                               // The index is looked up anew on each poll, and its size and date
                               // stay empty until the model has read the folder.
                               const QModelIndex name = model->index(path);
                               size = name.siblingAtColumn(kSizeColumn).data().toString();
                               date = name.siblingAtColumn(kDateColumn).data().toString();
                               return !size.isEmpty() && !date.isEmpty();
                             },
                             kLoadMs);
                         dialog.hide();
                         // Puts the reason where the comparison after the dialog will print it.
                         // Returning no file ends the saving without a result in either case.
                         if (!loaded) size = "the folder was never read";
                         return std::nullopt;
                       });
  window.form->Scrollback().SaveHistory();
  QCOMPARE(size, QString("1,07 MiB"));
  QCOMPARE(date, QString("17.12.26 20:41"));
}

int main(int argc, char** argv) {
  // Comes before the application and the widgets are built, so that they start with the German
  // locale. This order is why the file has its own main and not QTEST_MAIN.
  UseGermanLocale();
  QApplication app(argc, argv);
  const GermanTexts german;
  LocaleWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "locale_window_test.moc"
