#include <QApplication>
#include <QMessageBox>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/GermanTexts.h"
#include "app/MainWindow.h"
#include "app/SignalCloser.h"
#include "persistence/DataDir.h"
#include "platform/IoError.h"

namespace {

struct Dirs {
  std::filesystem::path program;
  std::filesystem::path data;
};

// The program's own directory, or the per-user one for an installed program.
Dirs FindDirs() {
  Dirs dirs;
  try {
    dirs.program = marlin::ProgramDir();
    dirs.data = marlin::ResolveDataDir(dirs.program);
  } catch (const marlin::IoError& e) {
    QMessageBox::warning(nullptr, "Marlin", QString::fromUtf8(e.what()));
    // Start-up then reports the log and settings that cannot be opened there.
    dirs.data = dirs.program.empty() ? std::filesystem::current_path() : dirs.program;
  }
  return dirs;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status =
          marlin::AnswerInfoOptions(std::vector<std::string>(argv, argv + argc), std::cout)) {
    return *status;
  }
  marlin::UseGermanLocale();
  QApplication app(argc, argv);
  std::vector<std::string> left;
  for (const QString& arg : QCoreApplication::arguments()) left.push_back(arg.toStdString());
  if (auto status = marlin::RefuseArguments(left, std::cerr)) return *status;
  // No display name: Qt would append it to the caption "Marlin".
  QApplication::setApplicationName("Terminal-Programm");
  const marlin::GermanTexts german;
  if (!german.Loaded()) std::cerr << "marlin: Qt-Übersetzungen (qtbase_de) nicht gefunden\n";
  // Before the window exists, so that a request to end that comes while it starts is kept
  // and closes it once the event loop runs.
  marlin::SignalCloser closer;

  const Dirs dirs = FindDirs();
  marlin::TAppFormOptions options;
  options.dataDir = dirs.data;
  options.programDir = dirs.program;
  marlin::TAppForm window(std::move(options));
  QObject::connect(&closer, &marlin::SignalCloser::CloseRequested, &window, &QWidget::close);
  // The end of the desktop session closes the window like the user would.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &QWidget::close);
  window.show();
  return QApplication::exec();
}
