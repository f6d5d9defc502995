// The chat list's texts per row: the time of the newest message and a file size, beside the
// plain QLocale forms they replace. 10,000 calls a run, as a long list repainted.
#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QLocale>

#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/format/size_label.h"

namespace mirelvoss {
namespace {

constexpr int kCalls = 10'000;

QString keyOnly(const QString& key, const TextVars&) {
  return key;
}

// Times spread over the last two years, so every form (clock, yesterday, month and day, date)
// is written.
void listTimes(benchmark::State& state, const char* lang) {
  const QLocale locale{QString::fromLatin1(lang)};
  const QDateTime now = QDateTime::currentDateTime();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      QString text = listTime(locale, keyOnly, now.addSecs(-qint64(i) * 7'000), now);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK_CAPTURE(listTimes, en, "en");
BENCHMARK_CAPTURE(listTimes, ar, "ar");

void plainLocaleTimes(benchmark::State& state, const char* lang) {
  const QLocale locale{QString::fromLatin1(lang)};
  const QDateTime now = QDateTime::currentDateTime();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      QString text = locale.toString(now.addSecs(-qint64(i) * 7'000), QLocale::ShortFormat);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK_CAPTURE(plainLocaleTimes, en, "en");
BENCHMARK_CAPTURE(plainLocaleTimes, ar, "ar");

void sizeLabels(benchmark::State& state, const char16_t* lang) {
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      QString text = sizeLabel(std::int64_t(i) * 987'654, lang);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK_CAPTURE(sizeLabels, de, u"de");
BENCHMARK_CAPTURE(sizeLabels, fr, u"fr");

void plainLocaleSizes(benchmark::State& state, const char* lang) {
  const QLocale locale{QString::fromLatin1(lang)};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      QString text =
          locale.formattedDataSize(std::int64_t(i) * 987'654, 1, QLocale::DataSizeSIFormat);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK_CAPTURE(plainLocaleSizes, de, "de");
BENCHMARK_CAPTURE(plainLocaleSizes, fr, "fr");

}  // namespace
}  // namespace mirelvoss

BENCHMARK_MAIN();
