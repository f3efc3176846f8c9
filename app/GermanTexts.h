#pragma once

#include <QTranslator>

namespace marlin {

// German numbers, dates and messages in Qt whatever the environment's locale; call it before
// the application object is made, which is when Qt reads the system locale. The character
// type stays the environment's: input methods and compose tables follow it.
void UseGermanLocale();

// Qt's own German texts for its standard dialogs, menus and buttons (qtbase_de from Qt's
// translations), installed for as long as the object lives, and German as the default
// locale, so that the file and font dialogs and the edit menus speak the window's language.
class GermanTexts {
 public:
  GermanTexts();
  ~GermanTexts();
  GermanTexts(const GermanTexts&) = delete;
  GermanTexts& operator=(const GermanTexts&) = delete;

  // False when Qt's translations are not installed; the standard dialogs are then English.
  bool Loaded() const { return loaded_; }

 private:
  QTranslator translator_;
  bool loaded_ = false;
};

}  // namespace marlin
