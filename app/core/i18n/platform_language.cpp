/*
 * Supplies the system locale's name from Qt; its callback uses no other provider.
 */
#include "app/core/i18n/platform_language.h"

#include <QLocale>

namespace mirelvoss {

const Provider<QString> platformLanguageProvider("platformLanguage",
                                                 [](Ref) { return QLocale::system().name(); });

}  // namespace mirelvoss
