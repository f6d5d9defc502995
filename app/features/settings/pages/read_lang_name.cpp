/*
 * Checks the code against the UI languages before building a translation key, so other codes skip
 * the lookup.
 */
#include "app/features/settings/pages/read_lang_name.h"

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"

namespace mirelvoss {

QString readLangName(const QLocale& locale, const QString& code) {
  if (!isUiLang(code)) return code;
  return t(locale, QStringLiteral("lang.") + code);
}

}  // namespace mirelvoss
