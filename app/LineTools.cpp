#include "app/LineTools.h"

#include <exception>

namespace marlin {

LineTools::LineTools(LineToolsParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), macros_(parts_.dataDir / kMacroFileName) {
  try {
    macros_.Load();
  } catch (const std::exception& e) {  // an IoError above all: the keys then send nothing
    parts_.showError(QString::fromUtf8(e.what()));
  }
  ShowMacros();
  parts_.keys.UseMacros(macros_);
  connect(&parts_.selection, &SelectionController::MacroDialogRequested, this,
          &LineTools::EditMacros);
}

void LineTools::EditMacros() {
  MacroDialog dialog(macros_.Texts(), &parts_.window);
  if (dialog.exec() != QDialog::Accepted) return;
  try {
    macros_.Store(dialog.Texts());
  } catch (const std::exception& e) {  // an IoError: the keys send the texts for this run
    parts_.showError(QString::fromUtf8(e.what()));
  }
  ShowMacros();
}

void LineTools::ShowMacros() {
  parts_.selection.MacroAction().setToolTip(macros_.Summary());
}

}  // namespace marlin
