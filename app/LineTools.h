#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "app/KeyRouter.h"
#include "app/MacroKeys.h"
#include "app/SelectionController.h"
#include "session/TerminalSession.h"

namespace marlin {

// What the window takes the line's tools from.
struct LineToolsParts {
  QWidget& window;
  TerminalSession& session;
  SelectionController& selection;
  KeyRouter& keys;
  std::filesystem::path dataDir;
  std::function<void(const QString&)> showError;
};

// The tools on the screen's menu that work on the line itself: the texts of F1 to F12.
class LineTools : public QObject {
  Q_OBJECT

 public:
  explicit LineTools(LineToolsParts parts, QObject* parent = nullptr);

  MacroKeys& Macros() { return macros_; }
  // "Tasten F1 bis F12 …": the dialog, and the texts stored once it is accepted.
  void EditMacros();

 private:
  void ShowMacros();

  LineToolsParts parts_;
  MacroKeys macros_;
};

}  // namespace marlin
