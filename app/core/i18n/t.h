#pragma once
// The ten dictionaries and the text lookup: plural variants, fall-back to English and then
// to the key, placeholders, and isolation of filled-in values in right-to-left text.
//
// Every key the code looks up is written as a string literal in one of these forms, so that
// the dictionary check of the tests finds it:
//   t("key", lang)                 texts made away from any screen
//   t(locale(), "key", {vars})     texts of a screen, in the language of its locale
//   textKey("key")                 a key kept as data and looked up later

#include <array>
#include <optional>

#include <QByteArrayView>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QVariantMap>

#include "app/core/i18n/numbers.h"

namespace mirelvoss {

// Text key to text, for one language. Plural variants are further keys with the suffix
// ".zero", ".one", ".two", ".few" or ".many"; the plain key is the "other" form.
using Dictionary = QHash<QString, QString>;

// Values to fill in, by placeholder name. A number under one of the count names "count",
// "n", "max", "minutes" chooses the plural variant and is written in the language's format.
using TextVars = QVariantMap;

// Marks a key kept as data (an error table, a key handed on) for the dictionary check.
constexpr const char* textKey(const char* key) {
  return key;
}

class Texts {
 public:
  Texts() = default;
  // Dictionaries by language code; codes that are no UI language are left out.
  explicit Texts(const QHash<QString, Dictionary>& dictionaries);

  // Reads "assets/i18n/<lang>.json" under bundleRoot for each UI language in turn (by default
  // the dictionaries compiled into the program). A file that is missing, is no JSON object
  // or holds no text is reported as "while loading <path>" and left out; loading goes on.
  static Texts load(const QString& bundleRoot = QStringLiteral(":/"));

  // One file's members whose values are strings, except the comment "//". Text that is not
  // an object gives an empty dictionary; text that is not JSON throws json::FormatError.
  static Dictionary readDictionary(QByteArrayView text);

  // The full lookup: lang is any language tag; never fails.
  QString text(QStringView lang, const QString& key, const TextVars& vars = {}) const;

  // The dictionary of a UI language, or null when it did not load.
  const Dictionary* dictionary(QStringView lang) const;

 private:
  const QString* find(int langIndex, const QString& key, std::optional<Number> count) const;

  std::array<std::optional<Dictionary>, 10> dictionaries_;
};

// The number under the first count name that holds one.
std::optional<Number> countOf(const TextVars& vars);

// The key to try first for this count: key + ".zero" for a zero count when present,
// otherwise key + "." + the plural category when present, otherwise the key.
QString pluralKeyOf(const Dictionary& dictionary, QStringView lang, const QString& key,
                    std::optional<Number> count);

// The process-wide texts: null until the entry has loaded them, then never replaced.
const Texts* appTexts();
// Installs the process-wide texts; false (and nothing changes) when they are already set.
bool setAppTexts(Texts texts);

// A text without values, made away from any screen. The key itself before the texts load.
QString t(const QString& key, QStringView lang);
// A screen's text in the language of its locale. The key itself before the texts load.
QString t(const QLocale& locale, const QString& key, const TextVars& vars = {});

}  // namespace mirelvoss
