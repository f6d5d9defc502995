// The ten dictionaries that ship with the program: complete, consistent with each other, and
// holding every key the code looks up.
#include <set>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/plural.h"
#include "app/core/i18n/t.h"
#include "tests/app/core/i18n/key_scan.h"

namespace mirelvoss {
namespace {

// "other" is not in the list, because the plain key holds that text: "limit.count" beside
// "limit.count.one".
constexpr std::array<QStringView, 5> kVariantSuffixes{u"zero", u"one", u"two", u"few", u"many"};
// Placeholders that stand for a number; a text with one of them needs plural variants.
constexpr std::array<QStringView, 4> kCountNames{u"count", u"n", u"max", u"minutes"};

// Loaded at the first call and then shared by the tests, which only read it.
const Texts& shipped() {
  static const Texts texts = Texts::load();
  return texts;
}

// The categories other than "other" that a language's rule gives for some count.
std::set<QString> neededVariants(QStringView lang) {
  // Found by sampling pluralCategory, not from a table: a category that no sampled number reaches
  // is missed. Whole numbers to 200 cover rules on the last two digits, and the millions are there
  // for "many" in Spanish, French, Italian and Portuguese. Spanish gives "one" at 1 and "many" at
  // 1000000, so its set is {many, one}.
  std::set<QString> needed;
  const auto add = [&](Number n) {
    const PluralCategory c = pluralCategory(lang, n);
    if (c != PluralCategory::other) needed.insert(pluralName(c).toString());
  };
  for (int i = 0; i <= 200; ++i) add(i);
  for (double d : {0.5, 1.5, 2.5, 1000000.0, 1e6 + 0.5}) add(d);
  add(1000000);
  add(3000000);
  return needed;
}

// The variant suffix of a key whose stem is also a key, or an empty string.
QString variantSuffix(const Dictionary& dictionary, const QString& key) {
  // A suffix counts only if the rest of the key exists as well. With "limit.count" present,
  // "limit.count.one" gives "one"; a key "a.one" without a key "a" gives an empty string and
  // passes for a plain key. The extra 1 in chopped takes off the dot.
  for (QStringView suffix : kVariantSuffixes) {
    if (key.endsWith(u'.' + suffix.toString()) &&
        dictionary.contains(key.chopped(suffix.size() + 1))) {
      return suffix.toString();
    }
  }
  return {};
}

// The optional @ is part of the name, so "{n}" and "@{n}" are different placeholders. A set drops
// repeats and order, which a translation may change freely.
std::set<QString> placeholdersOf(const QString& text) {
  static const QRegularExpression placeholder(QStringLiteral(R"(@?\{[A-Za-z0-9_]+\})"));
  std::set<QString> names;
  for (auto it = placeholder.globalMatch(text); it.hasNext();) names.insert(it.next().captured());
  return names;
}

// The braces are part of the search, so "{n}" is not found inside "{name}".
bool fillsACount(const QString& text) {
  for (QStringView name : kCountNames) {
    if (text.contains(u'{' + name.toString() + u'}')) return true;
  }
  return false;
}

// Variants are left out because languages need different ones, so their keys cannot match across
// dictionaries.
std::set<QString> plainKeys(const Dictionary& dictionary) {
  std::set<QString> keys;
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
    if (variantSuffix(dictionary, it.key()).isEmpty()) keys.insert(it.key());
  }
  return keys;
}

TEST(Dictionaries, AllTenLoadFromTheProgram) {
  for (QStringView lang : uiLangs) {
    ASSERT_NE(shipped().dictionary(lang), nullptr) << lang.toString().toStdString();
  }
  EXPECT_EQ(shipped().text(u"de", "common.back"), "Zurück");
  EXPECT_EQ(shipped().text(u"ar", "common.back"), "رجوع");
}

// Keys are compared in both directions, which names each missing and each extra key. Texts are
// then compared by placeholders: a plain text against the English one with the same key, a variant
// against the English text of its stem.
TEST(Dictionaries, HoldTheSameKeysAndPlaceholdersAsEnglish) {
  const Dictionary& english = *shipped().dictionary(u"en");
  const std::set<QString> englishKeys = plainKeys(english);
  for (QStringView lang : uiLangs) {
    const Dictionary* dictionary = shipped().dictionary(lang);
    ASSERT_NE(dictionary, nullptr);
    const std::set<QString> keys = plainKeys(*dictionary);
    for (const QString& key : englishKeys) {
      EXPECT_TRUE(keys.contains(key))
          << lang.toString().toStdString() << " lacks " << key.toStdString();
    }
    for (const QString& key : keys) {
      EXPECT_TRUE(englishKeys.contains(key))
          << lang.toString().toStdString() << " has " << key.toStdString() << ", English not";
    }
    for (auto it = dictionary->cbegin(); it != dictionary->cend(); ++it) {
      const QString suffix = variantSuffix(*dictionary, it.key());
      const QString plain = suffix.isEmpty() ? it.key() : it.key().chopped(suffix.size() + 1);
      // An extra key was reported by the loop above and has no English text to compare with.
      if (!english.contains(plain)) continue;
      // Both sets are sorted, which std::includes below requires.
      const auto expected = placeholdersOf(english.value(plain));
      const auto actual = placeholdersOf(it.value());
      if (suffix.isEmpty()) {
        EXPECT_EQ(actual, expected)
            << lang.toString().toStdString() << " " << it.key().toStdString();
      } else {
        // A variant may leave the number out ("two letters" says it in words), never add one.
        EXPECT_TRUE(std::includes(expected.begin(), expected.end(), actual.begin(), actual.end()))
            << lang.toString().toStdString() << " " << it.key().toStdString();
      }
      EXPECT_FALSE(it.value().trimmed().isEmpty()) << it.key().toStdString();
    }
  }
}

// Works both ways: a variant must be one that the language can pick, and a plain text that fills a
// count must have every variant the language needs. A Russian text with "{n}" thus needs ".one",
// ".few" and ".many" beside it.
TEST(Dictionaries, CountTextsHaveThePluralVariantsOfEachLanguage) {
  for (QStringView lang : uiLangs) {
    const Dictionary& dictionary = *shipped().dictionary(lang);
    const std::set<QString> needed = neededVariants(lang);
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
      const QString suffix = variantSuffix(dictionary, it.key());
      const std::string where = lang.toString().toStdString() + " " + it.key().toStdString();
      if (!suffix.isEmpty()) {
        // ".zero" serves a zero count in every language; other variants only where the
        // language's rule can pick them.
        EXPECT_TRUE(suffix == u"zero" || needed.contains(suffix)) << where << " is never used";
        continue;
      }
      if (!fillsACount(it.value())) continue;
      for (const QString& category : needed) {
        EXPECT_TRUE(dictionary.contains(it.key() + u'.' + category))
            << where << " lacks ." << category.toStdString();
      }
    }
  }
  // Pins two of the sampled sets, since the loop above would ask for too little if neededVariants
  // came back short.
  EXPECT_EQ(neededVariants(u"ru"), (std::set<QString>{"one", "few", "many"}));
  EXPECT_EQ(neededVariants(u"ar"), (std::set<QString>{"zero", "one", "two", "few", "many"}));
}

// Reads the sources at run time from the path compiled in, so the source tree must be there when
// the test runs.
TEST(Dictionaries, HoldEveryKeyTheCodeLooksUp) {
  const QList<KeyUse> uses = scanTree(QStringLiteral(MIRELVOSS_SOURCE_DIR "/app"));
  for (const KeyUse& use : uses) {
    ASSERT_TRUE(looksLikeTextKey(use.key))
        << use.where.toStdString() << ": \"" << use.key.toStdString() << "\" is no text key";
    for (QStringView lang : uiLangs) {
      EXPECT_TRUE(shipped().dictionary(lang)->contains(use.key))
          << use.where.toStdString() << ": " << lang.toString().toStdString() << " lacks "
          << use.key.toStdString();
    }
  }
}

// The sample mixes calls that count with look-alikes: a variable as key, calls in comments or
// inside a literal, and names that merely end in t. "Not a key" is still returned, because the
// scan goes by the form of the call and leaves the form of the key to looksLikeTextKey.
TEST(KeyScan, FindsTheLookupFormsOnly) {
  const QString source = QStringLiteral(R"src(
    a = t("common.back", lang);
    b = t(locale(), "limit.count",
          {{"n", n}, {"max", 2000}});
    c = t(locale(), u"code.title"_s);
    d = mirelvoss::t(QStringLiteral("pane.emptyTitle"), lang);
    {"wrong", textKey("error.codeWrong")},
    e = t(key, lang);
    // t("comment.key", lang)
    /* t("block.key", lang) */
    f = format("x.y");
    g = "t(\"inside.literal\")";
    h = shift("a.b");
    i = textKey("Not a key");
  )src");
  QStringList keys;
  QStringList lines;
  for (const KeyUse& use : scanTextKeys(source, "f.cpp")) {
    keys.append(use.key);
    lines.append(use.where);
  }
  EXPECT_EQ(keys, (QStringList{"common.back", "limit.count", "code.title", "pane.emptyTitle",
                               "error.codeWrong", "Not a key"}));
  EXPECT_EQ(lines.first(), "f.cpp:2");
  EXPECT_EQ(lines[1], "f.cpp:3");
  EXPECT_FALSE(looksLikeTextKey("Not a key"));
  EXPECT_FALSE(looksLikeTextKey("plain"));
  EXPECT_TRUE(looksLikeTextKey("native.window.minimize"));
}

}  // namespace
}  // namespace mirelvoss
