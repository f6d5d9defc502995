#include "app/core/i18n/langs.h"

namespace mirelvoss {
namespace {

constexpr int kArabic = indexOfUiLang(u"ar");

}  // namespace

QString primaryOf(QStringView tag) {
  QStringView trimmed = tag.trimmed();
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == u'-' || trimmed[i] == u'_') {
      trimmed = trimmed.first(i);
      break;
    }
  }
  return trimmed.toString().toLower();
}

bool isUiLang(QStringView code) {
  return indexOfUiLang(code) >= 0;
}

int uiLangIndex(QStringView tag) {
  // Most lookups pass a code that is already a UI language; only the rest pay for the
  // normalising copy.
  int index = indexOfUiLang(tag);
  if (index < 0) index = indexOfUiLang(primaryOf(tag));
  return index < 0 ? kEnglish : index;
}

QStringView pickUiLang(QStringView tag) {
  return uiLangs[std::size_t(uiLangIndex(tag))];
}

Qt::LayoutDirection dirOf(QStringView tag) {
  return uiLangIndex(tag) == kArabic ? Qt::RightToLeft : Qt::LeftToRight;
}

QString ltrIsolate(QStringView text) {
  QString out;
  out.reserve(text.size() + 2);
  out.append(QChar(0x2066)).append(text).append(QChar(0x2069));
  return out;
}

}  // namespace mirelvoss
