/*
 * Turns a key and its values into finished text. Texts::text maps the language tag to a dictionary
 * slot, takes the count from the values, lets find pick the plural variant there, tries English
 * when that gives nothing, and hands the result to the placeholder pass in fill. Loading fills the
 * slots one by one, and a slot left empty simply makes lookups move on to English. The free t()
 * functions read one process-wide Texts, published once through an atomic pointer, so they need no
 * lock.
 */
#include "app/core/i18n/t.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <QFile>
#include <QtDebug>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/plural.h"
#include "base/strict_json.h"

// Outside any namespace, as Q_INIT_RESOURCE requires. The dictionaries sit in a static
// library, whose resource object the linker would otherwise drop.
static void initDictionaryResources() {
  Q_INIT_RESOURCE(mirelvoss_i18n);
}

namespace mirelvoss {
namespace {

// The order is the priority: when several of these names hold numbers, countOf takes the one with
// the lowest index.
constexpr std::array<QStringView, 4> kCountNames{u"count", u"n", u"max", u"minutes"};

// Names are a few ASCII letters; comparing them inline keeps the placeholder pass free of
// library calls.
bool sameName(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

int countNameIndex(QStringView name) {
  for (int i = 0; i < int(kCountNames.size()); ++i) {
    if (sameName(kCountNames[std::size_t(i)], name)) return i;
  }
  return -1;
}

QString fromAscii(const std::string& text) {
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// A real as its text form: whole values below 10^21 as their integer digits, other values
// in the shortest form that reads back the same, with an exponent below 10^-6 and from
// 10^21 on (1e+21, 1.5e-7).
QString plainReal(double x) {
  if (std::isnan(x)) return QStringLiteral("NaN");
  if (std::isinf(x)) return x < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
  // Negative zero compares equal to zero too, so it loses its sign here.
  if (x == 0) return QStringLiteral("0");
  const double magnitude = std::fabs(x);
  if (magnitude < 1e21 && std::trunc(x) == x) {
    // %.0f writes the exact integer value of the double.
    char buffer[32];
    // Below 10^21 there are at most 21 digits and a sign, which fit the buffer.
    const int length = std::snprintf(buffer, sizeof buffer, "%.0f", x);
    return QString::fromLatin1(buffer, length);
  }
  if (magnitude >= 1e21 || magnitude < 1e-6) {
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    std::string_view text(buffer, std::size_t(end - buffer));
    const auto e = text.find('e');
    // Skips the "e" and the exponent's sign. to_chars pads the exponent to two digits, so 1.5e-07
    // has its leading zero stripped and becomes 1.5e-7.
    std::string_view exponent = text.substr(e + 2);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    QString out = QString::fromLatin1(text.data(), qsizetype(e + 2));
    return out.append(QLatin1StringView(exponent.data(), qsizetype(exponent.size())));
  }
  const DecimalDigits d = DecimalDigits::of(x);
  QString out = d.negative ? QStringLiteral("-") : QString();
  out.append(fromAscii(d.integer));
  if (!d.fraction.empty()) out.append(u'.').append(fromAscii(d.fraction));
  return out;
}

// Writes numbers without regard to language or digit grouping: 12345 stays "12345". Values that
// numberOf rejects, bools among them, take QVariant's own text.
QString plainString(const QVariant& value) {
  if (const auto number = numberOf(value)) {
    return number->isWhole() ? QString::number(number->whole()) : plainReal(number->real());
  }
  return value.toString();
}

bool hasLetter(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    // Letters outside the basic plane take two UTF-16 units, so a pair is joined before the test
    // and its second half skipped.
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    if (QChar::isLetter(c)) return true;
  }
  return false;
}

bool isNameChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
         u == u'_';
}

const QVariant* valueOf(const TextVars& vars, QStringView name) {
  for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
    if (sameName(it.key(), name)) return &it.value();
  }
  return nullptr;
}

// Replaces every placeholder, an optional "@" and a name in braces, that has a value.
QString fill(const QString& text, QStringView lang, const TextVars& vars) {
  const bool rightToLeft = dirOf(lang) == Qt::RightToLeft;
  QString out;
  qsizetype copied = 0;  // text before this position is already in out
  qsizetype at = 0;
  while ((at = text.indexOf(u'{', at)) >= 0) {
    qsizetype end = at + 1;
    while (end < text.size() && isNameChar(text[end])) ++end;
    // No name or no closing brace: the search resumes just after this brace, so in "{{n}" the
    // second brace still starts a placeholder.
    if (end == at + 1 || end >= text.size() || text[end] != u'}') {
      ++at;
      continue;
    }
    const QStringView name = QStringView(text).sliced(at + 1, end - at - 1);
    const QVariant* value = valueOf(vars, name);
    if (value == nullptr) {
      at = end + 1;
      continue;
    }
    // The test against copied keeps this from claiming an "@" that belongs to text already written
    // out.
    const bool atSign = at > copied && text[at - 1] == u'@';
    const qsizetype start = atSign ? at - 1 : at;

    const auto number = numberOf(*value);
    // Only a number under a count name gets the language's format; a number under another name,
    // and text under a count name, are written plainly.
    const QString written =
        number && countNameIndex(name) >= 0 ? formatCount(lang, *number) : plainString(*value);
    if (out.isNull()) out.reserve(text.size() + written.size() + 32);
    out.append(QStringView(text).sliced(copied, start - copied));
    // U+2068 and U+2069 isolate the value's direction so that it cannot reorder the right-to-left
    // text around it. The "@" goes inside, which keeps it attached to its name. Values without
    // letters, such as plain digits, are left bare.
    const bool isolate = rightToLeft && hasLetter(written);
    if (isolate) out.append(QChar(0x2068));
    if (atSign) out.append(u'@');
    out.append(written);
    if (isolate) out.append(QChar(0x2069));
    copied = at = end + 1;
  }
  // A replacement moves copied past a closing brace, so zero means nothing was replaced and the
  // original string can be returned.
  if (copied == 0) return text;
  out.append(QStringView(text).sliced(copied));
  return out;
}

// Readers load this pointer without the mutex, which only serializes the installers.
std::atomic<const Texts*> gAppTexts{nullptr};
std::mutex gAppTextsMutex;

}  // namespace

Texts::Texts(const QHash<QString, Dictionary>& dictionaries) {
  for (auto it = dictionaries.cbegin(); it != dictionaries.cend(); ++it) {
    const int index = indexOfUiLang(it.key());
    if (index >= 0) dictionaries_[std::size_t(index)] = it.value();
  }
}

Texts Texts::load(const QString& bundleRoot) {
  // The static's initializer runs once, so repeated loads register the resources a single time,
  // and before the first file is opened.
  static const bool registered = (initDictionaryResources(), true);
  Q_UNUSED(registered);

  Texts texts;
  for (std::size_t i = 0; i < uiLangs.size(); ++i) {
    const QString path = QStringLiteral("assets/i18n/%1.json").arg(uiLangs[i]);
    try {
      // The path has no leading slash, so bundleRoot must end with one.
      QFile file(bundleRoot + path);
      if (!file.open(QIODevice::ReadOnly)) {
        json::fail(path.toStdString() + " cannot be read (" + file.errorString().toStdString() +
                   ")");
      }
      Dictionary dictionary = readDictionary(file.readAll());
      if (dictionary.isEmpty()) json::fail(path.toStdString() + " holds no text");
      texts.dictionaries_[i] = std::move(dictionary);
    } catch (const std::exception& e) {
      // One broken language must not keep the others, or the program, from starting.
      qWarning("while loading %s: %s", qPrintable(path), e.what());
    }
  }
  return texts;
}

// Converts the parser's own exception into json::FormatError. Members that are not strings are
// skipped without an error.
Dictionary Texts::readDictionary(QByteArrayView text) {
  json::Json decoded;
  try {
    decoded = json::Json::parse(text.begin(), text.end());
  } catch (const json::Json::parse_error& e) {
    throw json::FormatError(e.what());
  }
  Dictionary dictionary;
  if (!decoded.is_object()) return dictionary;
  dictionary.reserve(qsizetype(decoded.size()));
  for (const auto& [name, value] : decoded.items()) {
    if (name == "//" || !value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    dictionary.insert(QString::fromStdString(name), QString::fromStdString(text));
  }
  return dictionary;
}

// Unlike text(), which accepts any tag, this gives null for a code that is not a UI language.
const Dictionary* Texts::dictionary(QStringView lang) const {
  const int index = indexOfUiLang(lang);
  if (index < 0 || !dictionaries_[std::size_t(index)]) return nullptr;
  return &*dictionaries_[std::size_t(index)];
}

// The pointer refers into the dictionary and is valid only while this object keeps it. The plural
// rule follows langIndex, so the English retry picks its variant by English rules even when
// another language was asked for.
const QString* Texts::find(int langIndex, const QString& key, std::optional<Number> count) const {
  const auto& dictionary = dictionaries_[std::size_t(langIndex)];
  if (!dictionary) return nullptr;
  // pluralKeyOf names a variant only when the dictionary holds it.
  const auto it = dictionary->constFind(
      count ? pluralKeyOf(*dictionary, uiLangs[std::size_t(langIndex)], key, count) : key);
  return it == dictionary->cend() ? nullptr : &it.value();
}

QString Texts::text(QStringView lang, const QString& key, const TextVars& vars) const {
  const int index = uiLangIndex(lang);
  const auto count = countOf(vars);
  const QString* found = find(index, key, count);
  if (found == nullptr && index != kEnglish) found = find(kEnglish, key, count);
  const QString& text = found != nullptr ? *found : key;
  // The placeholders are written in the number format of the language asked for, also
  // when the text itself came from English.
  return vars.isEmpty() ? text : fill(text, uiLangs[std::size_t(index)], vars);
}

// The map iterates in key order, not priority order, so best tracks the lowest index so far. With
// max = 5 and n = 2, max is met first and gives 5, then n replaces it with 2. A count name holding
// text is passed over.
std::optional<Number> countOf(const TextVars& vars) {
  std::optional<Number> count;
  int best = int(kCountNames.size());
  for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
    const int index = countNameIndex(it.key());
    if (index < 0 || index >= best) continue;
    if (const auto number = numberOf(it.value())) {
      count = number;
      best = index;
    }
  }
  return count;
}

QString pluralKeyOf(const Dictionary& dictionary, QStringView lang, const QString& key,
                    std::optional<Number> count) {
  if (!count) return key;
  // Tests the unrounded value: 0.0004 is not zero here, although the plural category is computed
  // from its rounded form, 0.
  const bool zero = count->isWhole() ? count->whole() == 0 : count->real() == 0;
  if (zero) {
    QString zeroKey = key;
    zeroKey.append(u".zero");
    if (dictionary.contains(zeroKey)) return zeroKey;
  }
  // Russian 21 falls in "one", so "key.one" is tried, and the plain key is used when the
  // dictionary lacks it.
  const PluralCategory category = pluralCategory(lang, *count);
  if (category == PluralCategory::other) return key;
  QString variant = key;
  variant.append(u'.').append(pluralName(category));
  return dictionary.contains(variant) ? variant : key;
}

const Texts* appTexts() {
  return gAppTexts.load(std::memory_order_acquire);
}

// The check and the store happen under one lock, so of two competing callers only one installs its
// texts. The storage is filled before the release store, which pairs with the acquire load in
// appTexts: a reader that sees the pointer also sees complete dictionaries. Later calls leave
// storage alone, so pointers handed out stay valid.
bool setAppTexts(Texts texts) {
  std::lock_guard lock(gAppTextsMutex);
  if (gAppTexts.load(std::memory_order_relaxed) != nullptr) return false;
  static Texts storage;
  storage = std::move(texts);
  gAppTexts.store(&storage, std::memory_order_release);
  return true;
}

QString t(const QString& key, QStringView lang) {
  const Texts* texts = appTexts();
  return texts != nullptr ? texts->text(lang, key) : key;
}

QString t(const QLocale& locale, const QString& key, const TextVars& vars) {
  const Texts* texts = appTexts();
  return texts != nullptr ? texts->text(locale.name(), key, vars) : key;
}

}  // namespace mirelvoss
