// Text lookups as the screens make them, while a list of items is built.
#include <benchmark/benchmark.h>

#include "app/core/i18n/numbers.h"
#include "app/core/i18n/plural.h"
#include "app/core/i18n/t.h"

namespace mirelvoss {
namespace {

const Texts& texts() {
  static const Texts loaded = Texts::load();
  return loaded;
}

// A plural count and two placeholders: the counter under a limited text field.
void lookupWithCountAndTwoPlaceholders(benchmark::State& state, const char16_t* lang) {
  const QString key = QStringLiteral("limit.count");
  qint64 n = 1600;
  for (auto _ : state) {
    QString text =
        texts().text(lang, key, {{QStringLiteral("n"), n}, {QStringLiteral("max"), 2000}});
    benchmark::DoNotOptimize(text);
    n = n == 2000 ? 1600 : n + 1;
  }
}
BENCHMARK_CAPTURE(lookupWithCountAndTwoPlaceholders, en, u"en");
BENCHMARK_CAPTURE(lookupWithCountAndTwoPlaceholders, ru, u"ru");
BENCHMARK_CAPTURE(lookupWithCountAndTwoPlaceholders, ar, u"ar");

// An Arabic text with a user name, isolated for right-to-left reading.
void lookupWithIsolatedName(benchmark::State& state) {
  const QString key = QStringLiteral("auth.invitedByName");
  const TextVars vars{{QStringLiteral("name"), QStringLiteral("Mira")},
                      {QStringLiteral("username"), QStringLiteral("mira_7")}};
  for (auto _ : state) {
    QString text = texts().text(u"ar", key, vars);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(lookupWithIsolatedName);

void lookupWithoutValues(benchmark::State& state) {
  const QString key = QStringLiteral("common.back");
  for (auto _ : state) {
    QString text = texts().text(u"de", key);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(lookupWithoutValues);

void formatCountReal(benchmark::State& state) {
  double x = 1234567.891;
  for (auto _ : state) {
    QString text = formatCount(u"hi", x);
    benchmark::DoNotOptimize(text);
    x += 1.0;
  }
}
BENCHMARK(formatCountReal);

void pluralCategoryWhole(benchmark::State& state) {
  qint64 n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pluralCategory(u"ru", n++));
  }
}
BENCHMARK(pluralCategoryWhole);

}  // namespace
}  // namespace mirelvoss

BENCHMARK_MAIN();
