#include <QApplication>
#include <QMessageBox>
#include <filesystem>

#include "app/MainWindow.h"
#include "app/SignalCloser.h"
#include "persistence/DataDir.h"
#include "persistence/IoError.h"

namespace {

// The program's own directory, or the per-user one where the program's is write-protected.
std::filesystem::path DataDir() {
  std::filesystem::path programDir;
  try {
    programDir = marlin::ProgramDir();
    return marlin::ResolveDataDir(programDir);
  } catch (const marlin::IoError& e) {
    QMessageBox::warning(nullptr, "Marlin", QString::fromLocal8Bit(e.what()));
    // Start-up then reports the log and settings that cannot be opened there.
    return programDir.empty() ? std::filesystem::current_path() : programDir;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // No display name: Qt would append it to the caption "Marlin".
  QApplication::setApplicationName("Terminal-Programm");

  marlin::TAppFormOptions options;
  options.dataDir = DataDir();
  marlin::TAppForm window(std::move(options));
  marlin::SignalCloser closer(window);
  // The end of the desktop session closes the window like the user would.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &QWidget::close);
  window.show();
  return QApplication::exec();
}
