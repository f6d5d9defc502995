/*
 * Checks how Texts turns a language, a key and a set of values into the text shown. A lookup tries
 * the asked language, then English, then gives back the key itself; a count among the values may
 * switch to a plural variant, and placeholders are filled from the values. Most tests build Texts
 * from dictionaries in memory, while the load tests read JSON files from a temporary folder and
 * catch Qt warnings through WarningLog, which must exist before the load runs.
 */
#include "app/core/i18n/t.h"

#include <limits>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/strict_json.h"

namespace mirelvoss {
namespace {

using namespace Qt::StringLiterals;

// U+2068 and U+2069 open and close a directional isolate. Both are invisible, so a failed
// comparison can print two texts that look the same.
const QChar kFsi(0x2068);
const QChar kPdi(0x2069);

QString isolated(const QString& text) {
  return kFsi + text + kPdi;
}

// A small set of dictionaries whose entries show which rule picked them.
Texts fixture() {
  QHash<QString, Dictionary> dictionaries;
  dictionaries["en"] = {
      {"only.en", "English only"}, {"files", "{count} files"},
      {"files.one", "one file"},   {"both", "both in English"},
      {"zero", "{n} items"},       {"invite", "@{username} invited you"},
  };
  dictionaries["de"] = {
      {"both", "beide auf Deutsch"}, {"zero", "{n} Dinge"},
      {"zero.zero", "nichts"},       {"zero.one", "ein Ding"},
      {"numeric", "Zahl"},           {"fill", "{count}|{n}|{max}|{minutes}|{seconds}|{other}"},
  };
  dictionaries["ar"] = {
      {"zero", "{n} أشياء"},      {"zero.zero", "لا شيء"}, {"invite", "دعاك @{username}"},
      {"fill", "{count}|{name}"}, {"plain", "{n}"},
  };
  // The plain form and ".few" are the same Russian word; the exclamation mark alone tells which of
  // the two was picked.
  dictionaries["ru"] = {
      {"items", "{n} предмета"},
      {"items.one", "{n} предмет"},
      {"items.few", "{n} предмета!"},
      {"items.many", "{n} предметов"},
  };
  dictionaries["xx"] = {{"both", "ignored"}};  // no UI language
  return Texts(dictionaries);
}

TEST(TextsLookup, FallsBackToEnglishThenToTheKey) {
  const Texts texts = fixture();
  EXPECT_EQ(texts.text(u"de", "both"), "beide auf Deutsch");
  // There is no "de-AT" dictionary; the lookup drops the region and uses "de".
  EXPECT_EQ(texts.text(u"de-AT", "both"), "beide auf Deutsch");
  EXPECT_EQ(texts.text(u"de", "only.en"), "English only");
  EXPECT_EQ(texts.text(u"fr", "both"), "both in English");  // French did not load
  EXPECT_EQ(texts.text(u"xx", "both"), "both in English");
  EXPECT_EQ(texts.text(u"de", "no.where"), "no.where");
  EXPECT_EQ(texts.text(u"de", "no.where", {{"n", 3}}), "no.where");
  // The fixture passes "xx" in, yet it is left out, just like a language that was not given.
  EXPECT_EQ(texts.dictionary(u"xx"), nullptr);
  EXPECT_EQ(texts.dictionary(u"fr"), nullptr);
  ASSERT_NE(texts.dictionary(u"de"), nullptr);
}

TEST(TextsLookup, EnglishFallBackUsesTheEnglishRuleAndTheAskedNumberFormat) {
  const Texts texts = fixture();
  // Russian has no "files": English picks ".one" for 1 and, having no ".few", the plain
  // key for 3; the number is still written the Russian way.
  EXPECT_EQ(texts.text(u"ru", "files", {{"count", 1}}), "one file");
  EXPECT_EQ(texts.text(u"ru", "files", {{"count", 3}}), "3 files");
  // Russian groups digits with a no-break space, U+00A0, which an ordinary space in the expected
  // text would not match.
  EXPECT_EQ(texts.text(u"ru", "files", {{"count", 12345}}), u"12\u00A0345 files"_s);
  EXPECT_EQ(texts.text(u"de", "files", {{"count", 12345}}), "12.345 files");
}

TEST(TextsLookup, PluralVariantsFollowTheLanguage) {
  const Texts texts = fixture();
  struct Case {
    const char16_t* lang;
    const char* key;
    Number count;
    QString text;
  } cases[] = {
      {u"ru", "items", 1, "1 предмет"},
      {u"ru", "items", 21, "21 предмет"},
      {u"ru", "items", 3, "3 предмета!"},
      {u"ru", "items", 11, "11 предметов"},
      {u"ru", "items", 1.5, "1,5 предмета"},
      // ".zero" is taken for a zero count in every language that has it...
      {u"de", "zero", 0, "nichts"},
      {u"de", "zero", 0.0, "nichts"},
      {u"ar", "zero", 0, "لا شيء"},
      {u"de", "zero", 1, "ein Ding"},
      {u"de", "zero", 2, "2 Dinge"},
      // ...and without it the plain key serves.
      {u"en", "zero", 0, "0 items"},
  };
  for (const auto& c : cases) {
    // The count goes in as the QVariant type that matches its Number, so 0 arrives as qint64 and
    // 0.0 as double; the table then covers both ways a zero can reach the lookup.
    const auto count =
        c.count.isWhole() ? QVariant(qint64(c.count.whole())) : QVariant(c.count.real());
    EXPECT_EQ(texts.text(c.lang, c.key, {{"n", count}}), c.text) << c.key;
  }
  EXPECT_EQ(texts.text(u"ar", "zero", {{"n", 0}}), "لا شيء");
  // With no "plain.zero" in the dictionary the key itself is returned, so the result can be looked
  // up as it is.
  EXPECT_EQ(pluralKeyOf(*texts.dictionary(u"ar"), u"ar", "plain", Number(0)), "plain");
  EXPECT_EQ(pluralKeyOf(*texts.dictionary(u"ru"), u"ru", "items", std::nullopt), "items");
}

TEST(TextsLookup, EveryCountNameIsFormattedAndOtherNumbersArePlain) {
  const Texts texts = fixture();
  const TextVars vars{{"count", 12345}, {"n", 23456},       {"max", 4096},
                      {"minutes", 1.5}, {"seconds", 12345}, {"other", 2.0}};
  // 12345 shows the difference: it gets a dot under "count" but none under "seconds". The four
  // digits of 4096 do not show it, as the Arabic test writes 1234 ungrouped even under "count".
  // The real 2.0 loses its fraction and is written 2.
  EXPECT_EQ(texts.text(u"de", "fill", vars), "12.345|23.456|4096|1,5|12345|2");
}

TEST(TextsLookup, CountOfTakesTheFirstCountNameHoldingANumber) {
  EXPECT_FALSE(countOf({}));
  EXPECT_FALSE(countOf({{"seconds", 3}, {"count", "3"}}));
  // The order of the names decides, not the order in which the values are listed: "n" goes before
  // "max", and "max" before "minutes".
  EXPECT_EQ(countOf({{"max", 1}, {"n", 5}})->whole(), 5);
  EXPECT_EQ(countOf({{"minutes", 7}, {"max", 2}})->whole(), 2);
  EXPECT_EQ(countOf({{"count", "3"}, {"n", 2}})->whole(), 2);

  // A string under "count" neither chooses nor is formatted; the number under "n" does.
  const Texts texts = fixture();
  EXPECT_EQ(texts.text(u"de", "zero", {{"count", "3"}, {"n", 1}}), "ein Ding");
  EXPECT_EQ(texts.text(u"de", "fill", {{"count", "1234567"}, {"n", 2}}),
            "1234567|2|{max}|{minutes}|{seconds}|{other}");
}

TEST(TextsLookup, PlaceholdersWithoutValuesStay) {
  const Texts texts = fixture();
  EXPECT_EQ(texts.text(u"de", "fill"), "{count}|{n}|{max}|{minutes}|{seconds}|{other}");
  EXPECT_EQ(texts.text(u"en", "invite", {{"name", "x"}}), "@{username} invited you");

  // Text that looks almost like a placeholder is not one.
  Texts odd(QHash<QString, Dictionary>{{"en", {{"odd", "{} {a b} {a-b} {n {{n}} @@{n} {n}}"}}}});
  // Only braces directly around a plain name count. "{a b}" stays although "a" has a value, the
  // first "{n " is not closed, "{{n}}" loses its inner pair and becomes "{5}", and in "{n}}" the
  // spare brace remains.
  EXPECT_EQ(odd.text(u"en", "odd", {{"n", 5}, {"a", 1}}), "{} {a b} {a-b} {n {5} @@5 5}");
}

TEST(TextsLookup, PlainValuesUseTheirTextForm) {
  Texts texts(QHash<QString, Dictionary>{{"en", {{"v", "[{v}]"}}}});
  // The name "v" is no count name, so these values skip the number format of the language; the
  // brackets show where the value begins and ends.
  const auto plain = [&](const QVariant& v) { return texts.text(u"en", "v", {{"v", v}}); };
  EXPECT_EQ(plain(3.0), "[3]");
  EXPECT_EQ(plain(-0.0), "[0]");
  EXPECT_EQ(plain(-2.0), "[-2]");
  // Whole values this large are still written out in full; 1e21 below gets an exponent, as in
  // JavaScript.
  EXPECT_EQ(plain(1e20), "[100000000000000000000]");
  EXPECT_EQ(plain(2.5), "[2.5]");
  EXPECT_EQ(plain(0.1 + 0.2), "[0.30000000000000004]");
  EXPECT_EQ(plain(1e21), "[1e+21]");
  EXPECT_EQ(plain(-1.5e22), "[-1.5e+22]");
  EXPECT_EQ(plain(1.5e-7), "[1.5e-7]");
  EXPECT_EQ(plain(0.000001), "[0.000001]");
  EXPECT_EQ(plain(std::numeric_limits<double>::quiet_NaN()), "[NaN]");
  EXPECT_EQ(plain(-std::numeric_limits<double>::infinity()), "[-Infinity]");
  // This is -(2^53 + 1), which no double can hold: a detour through double would end in 992.
  EXPECT_EQ(plain(qint64(-9007199254740993)), "[-9007199254740993]");
  EXPECT_EQ(plain(true), "[true]");
  EXPECT_EQ(plain("a {n} b"), "[a {n} b]");  // a filled value is not filled again
}

TEST(TextsLookup, ArabicIsolatesValuesWithLettersOnly) {
  const Texts texts = fixture();
  // The "@" directly before the placeholder goes inside the isolate with the name; left outside,
  // it could be drawn on the wrong side of it in right-to-left text.
  EXPECT_EQ(texts.text(u"ar", "invite", {{"username", "mira_7"}}),
            u"دعاك "_s + isolated("@mira_7"));
  EXPECT_EQ(texts.text(u"ar", "fill", {{"count", 1234}, {"name", "Ana"}}),
            u"1234|"_s + isolated("Ana"));
  // Digits alone need no isolate, but a negative number gets a left-to-right mark, U+200E, before
  // its minus sign.
  EXPECT_EQ(texts.text(u"ar", "fill", {{"count", -3}, {"name", "42"}}), u"\u200E-3|42");
  // Arabic writes NaN as words, so even a count can contain letters and be isolated. The emoji is
  // no letter and stays bare.
  EXPECT_EQ(texts.text(u"ar", "fill",
                       {{"count", std::numeric_limits<double>::quiet_NaN()}, {"name", u"😀"_s}}),
            isolated(u"\u0644\u064A\u0633\u00A0\u0631\u0642\u0645\u064B\u0627"_s) + u"|😀"_s);
  // A letter outside the basic plane counts too.
  EXPECT_EQ(texts.text(u"ar", "fill", {{"count", 0}, {"name", u"𝒜"_s}}),
            u"0|"_s + isolated(u"𝒜"_s));
  // Left-to-right languages never isolate. English text shown for Arabic does, because the
  // rule follows the language asked for.
  EXPECT_EQ(texts.text(u"en", "invite", {{"username", "mira_7"}}), "@mira_7 invited you");
  EXPECT_EQ(texts.text(u"ar", "files", {{"count", 2}}), "2 files");
  EXPECT_EQ(texts.text(u"ar", "only.en"), "English only");
  Texts english(QHash<QString, Dictionary>{{"en", {{"hi", "Hi {name}"}}}});
  EXPECT_EQ(english.text(u"ar", "hi", {{"name", "Ana"}}), "Hi " + isolated("Ana"));
}

TEST(ReadDictionary, KeepsStringMembersOnly) {
  // The "//" member is dropped even though its value is a string, and the escaped surrogate pair
  // in "u" is joined into one emoji.
  const Dictionary d = Texts::readDictionary(
      R"({"//": "a comment", "a.b": "text", "n": 3, "t": true, "z": null, "o": {"x": "y"},
          "l": ["q"], "u": "\u00e9\ud83d\ude00"})");
  EXPECT_EQ(d, (Dictionary{{"a.b", "text"}, {"u", u"é😀"_s}}));
  // Well-formed JSON that is no object gives an empty dictionary, while malformed or empty input
  // throws; the load turns both into warnings.
  EXPECT_TRUE(Texts::readDictionary(R"(["a", "b"])").isEmpty());
  EXPECT_TRUE(Texts::readDictionary(R"("text")").isEmpty());
  EXPECT_TRUE(Texts::readDictionary("12").isEmpty());
  EXPECT_THROW(Texts::readDictionary("{\"a\": "), json::FormatError);
  EXPECT_THROW(Texts::readDictionary("not json"), json::FormatError);
  EXPECT_THROW(Texts::readDictionary(""), json::FormatError);
}

TEST(TextsLookup, ANumberEntryIsIgnored) {
  Texts texts(QHash<QString, Dictionary>{{"en", Texts::readDictionary(R"({"k": "English"})")},
                                         {"de", Texts::readDictionary(R"({"k": 5})")}});
  EXPECT_EQ(texts.text(u"de", "k"), "English");
}

// Collects the warnings that the load reports.
class WarningLog {
 public:
  WarningLog() {
    // Set before the handler goes in, because the handler writes through this pointer as soon as a
    // warning comes.
    messages_ = &lines_;
    previous_ =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
          if (type == QtWarningMsg) messages_->append(text);
        });
  }
  ~WarningLog() {
    // The handler is taken out before the pointer is cleared, so that it does not meet a null
    // pointer.
    qInstallMessageHandler(previous_);
    messages_ = nullptr;
  }
  const QStringList& lines() const { return lines_; }

 private:
  // Qt takes a plain function pointer, so the lambda cannot capture this object and reaches the
  // lines through a static. Only one WarningLog may therefore be alive at a time.
  static inline QStringList* messages_ = nullptr;
  QStringList lines_;
  QtMessageHandler previous_;
};

TEST(TextsLoad, ReportsAndSkipsBrokenFiles) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkpath("assets/i18n"));
  const auto write = [&](const char* lang, const QByteArray& text) {
    QFile file(root.filePath(QStringLiteral("assets/i18n/%1.json").arg(lang)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  // tr is missing altogether.
  write("en", R"({"k": "English", "only": "only English"})");
  write("es", R"(["not", "an", "object"])");
  write("pt", R"({"//": "only a comment", "n": 1})");
  write("fr", R"({"k": )");
  write("de", R"({"k": "Deutsch"})");
  for (const char* lang : {"it", "ar", "ru", "hi"}) write(lang, R"({"k": "x"})");

  WarningLog log;
  const Texts texts = Texts::load(root.path() + "/");

  // An ASSERT, because the lines below index into the list. The order tr, es, pt, fr is the one in
  // which the load goes through the languages.
  ASSERT_EQ(log.lines().size(), 4) << log.lines().join('\n').toStdString();
  EXPECT_TRUE(log.lines()[0].startsWith("while loading assets/i18n/tr.json: "));
  EXPECT_EQ(log.lines()[1], "while loading assets/i18n/es.json: assets/i18n/es.json holds no text");
  EXPECT_EQ(log.lines()[2], "while loading assets/i18n/pt.json: assets/i18n/pt.json holds no text");
  EXPECT_TRUE(log.lines()[3].startsWith("while loading assets/i18n/fr.json: "));
  for (const char16_t* lang : {u"tr", u"es", u"pt", u"fr"}) {
    EXPECT_EQ(texts.dictionary(lang), nullptr);
    EXPECT_EQ(texts.text(lang, "k"), "English");
  }
  EXPECT_EQ(texts.text(u"de", "k"), "Deutsch");
  EXPECT_EQ(texts.text(u"de", "only"), "only English");
}

TEST(TextsLoad, NothingLoadedLeavesKeys) {
  QTemporaryDir empty;
  WarningLog log;
  const Texts texts = Texts::load(empty.path() + "/");
  // One warning for each language: en, tr, es, pt, fr, de, it, ar, ru and hi.
  EXPECT_EQ(log.lines().size(), 10);
  EXPECT_EQ(texts.text(u"en", "common.back"), "common.back");
  EXPECT_EQ(texts.text(u"en", "limit.count", {{"n", 3}, {"max", 5}}), "limit.count");
}

}  // namespace
}  // namespace mirelvoss
