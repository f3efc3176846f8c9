#include "app/GermanTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QtGlobal>

namespace marlin {

namespace {

const char* const kGermanLocale = "de_DE.UTF-8";

}  // namespace

// The file dialog formats sizes and dates in the system locale, not the default one. On
// Windows Qt takes the system locale from the user's settings, not from these variables.
void UseGermanLocale() {
  // LC_ALL would override every category, the character type included.
  if (const QByteArray all = qgetenv("LC_ALL"); !all.isEmpty()) {
    qputenv("LC_CTYPE", all);
    qunsetenv("LC_ALL");
  }
  for (const char* category : {"LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES",
                               "LC_MEASUREMENT", "LC_COLLATE", "LC_PAPER"}) {
    qputenv(category, kGermanLocale);
  }
}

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
