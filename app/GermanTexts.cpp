#include "app/GermanTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace marlin {

GermanTexts::GermanTexts() {
  const QLocale german(QLocale::German, QLocale::Germany);
  QLocale::setDefault(german);
  loaded_ = translator_.load(german, QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(&translator_);
}

GermanTexts::~GermanTexts() {
  if (loaded_) QCoreApplication::removeTranslator(&translator_);
}

}  // namespace marlin
