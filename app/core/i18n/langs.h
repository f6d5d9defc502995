#pragma once
// The user-interface languages and the small language operations the rest of the app uses.

#include <array>

#include <QString>
#include <QStringView>
#include <Qt>

namespace mirelvoss {

// The ten UI languages, in the order in which the dictionaries are loaded and the locales
// are offered.
inline constexpr std::array<QStringView, 10> uiLangs{u"tr", u"en", u"es", u"pt", u"fr",
                                                     u"de", u"it", u"ar", u"ru", u"hi"};

// The tag trimmed, lower-cased and cut at the first "-" or "_": "pt-BR" gives "pt".
QString primaryOf(QStringView tag);

// Whether the code is exactly one of uiLangs (case-sensitive: "EN" is not).
bool isUiLang(QStringView code);

// The position of the code in uiLangs (exact comparison), or -1.
constexpr int indexOfUiLang(QStringView code) {
  for (int i = 0; i < int(uiLangs.size()); ++i) {
    const QStringView lang = uiLangs[std::size_t(i)];
    bool same = lang.size() == code.size();
    for (qsizetype k = 0; same && k < code.size(); ++k) same = lang[k] == code[k];
    if (same) return i;
  }
  return -1;
}

// English's position in uiLangs: the language every lookup falls back to.
inline constexpr int kEnglish = indexOfUiLang(u"en");

// The position in uiLangs of pickUiLang(tag); that of "en" when the tag names no UI language.
int uiLangIndex(QStringView tag);

// The primary subtag when it is a UI language, otherwise "en". The view points into uiLangs.
QStringView pickUiLang(QStringView tag);

// Right to left for Arabic only; every other tag, right-to-left scripts included, is left
// to right because no other UI language is.
Qt::LayoutDirection dirOf(QStringView tag);

// The text between U+2066 and U+2069, so that a user name or an e-mail address keeps its
// left-to-right order inside text of either direction.
QString ltrIsolate(QStringView text);

}  // namespace mirelvoss
