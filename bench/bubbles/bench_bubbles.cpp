// Message rows laid out: 1,000 varied bubbles at one width beside plain QTextLayout of the
// same texts, the rows in view laid out again after the thread's width changed, and one long
// message (up to a megabyte, with and without spaces) made into a row.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QTextLayout>

#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/message_line.h"
#include "bench/support/widget_bench.h"

namespace mirelvoss {
namespace {

constexpr int kRows = 1000;
constexpr int kInView = 24;  // rows of a tall window

const char* const kTexts[] = {
    "ok",
    "See you at eight!",
    "We walked along the river for an hour and then found a small café that served the best "
    "apple cake I have had in years. You would have loved it.",
    "https://example.com/some/long/path?with=query and a link at the start",
    "مرحبا، كيف كان يومك؟ أتمنى أن يكون كل شيء على ما يرام",
    "Mañana vamos al mercado temprano, ¿vienes con nosotros?",
    "Das Wetter ist heute wirklich schön, lass uns später spazieren gehen.",
    "\U0001F600\U0001F389",
    "A longer message with several sentences. It wraps over a few lines at the usual width. "
    "It has no links at all, but it has some punctuation, numbers like 1,234 and 56.7, and "
    "ends with a question?",
    "शुभ प्रभात! आज का दिन अच्छा हो",
};

struct Thread {
  std::shared_ptr<BubbleContext> context = std::make_shared<BubbleContext>();
  std::vector<std::unique_ptr<MessageLine>> rows;
  std::vector<QString> texts;
};

Thread& thread() {
  static Thread t = [] {
    Thread made;
    made.context->myId = "me";
    made.context->name = "Ana";
    ChatMessage quoted;
    quoted.key = quoted.message.id = "q";
    quoted.message.senderId = "them";
    quoted.message.kind = {"text"};
    quoted.message.body = "The message everyone answers";
    made.context->byId["q"] = quoted;
    for (int i = 0; i < kRows; ++i) {
      ChatMessage m;
      m.key = m.message.id = "m" + std::to_string(i);
      m.message.senderId = i % 3 == 0 ? "me" : "them";
      m.message.kind = {"text"};
      m.message.body = kTexts[i % std::size(kTexts)];
      m.message.createdAt = "2024-01-01T10:00:00.000Z";
      m.message.status = {i % 2 == 0 ? "read" : "sent"};
      m.message.translationStatus = {"done"};
      if (i % 7 == 0) m.message.replyTo = "q";
      if (i % 5 == 0) m.message.reaction.theirs = "\u2764\ufe0f";
      if (i % 11 == 0) m.message.editedAt = "2024-01-01T10:05:00.000Z";
      made.texts.push_back(QString::fromStdString(m.message.body));
      made.rows.push_back(
          std::make_unique<MessageLine>(m, made.context, i % 4 != 0, i % 4 != 3, false));
    }
    return made;
  }();
  return t;
}

// Every iteration lays out at a width the rows have not just cached (both below the width at
// which bubbles stop growing). Texts narrower than both widths keep their layout, as they do
// in the thread; the plain baseline lays every text out each time.
constexpr int kNarrow = 300;
constexpr int kWide = 310;

void layOutBubbles(benchmark::State& state) {
  Thread& t = thread();
  int width = kNarrow;
  for (auto _ : state) {
    width = width == kNarrow ? kWide : kNarrow;
    int height = 0;
    for (auto& row : t.rows) height += row->heightForWidth(width);
    benchmark::DoNotOptimize(height);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(layOutBubbles)->Unit(benchmark::kMillisecond);

// The same texts through QTextLayout alone, in the bubble's font, at the bubble's text width.
void layOutPlainText(benchmark::State& state) {
  Thread& t = thread();
  QFont font = Fonts::text(u"en");
  font.setPixelSize(16);
  int width = kNarrow;
  for (auto _ : state) {
    width = width == kNarrow ? kWide : kNarrow;
    const int lineWidth = int(0.82 * width) - 22;
    double height = 0;
    for (const QString& text : t.texts) {
      QTextLayout layout(text, font);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
      }
      layout.endLayout();
    }
    benchmark::DoNotOptimize(height);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(layOutPlainText)->Unit(benchmark::kMillisecond);

// The rows in view, resized to a new width and placed (what a window resize costs a frame).
void relayoutRowsInView(benchmark::State& state) {
  Thread& t = thread();
  int width = kNarrow;
  for (auto _ : state) {
    width = width == kNarrow ? 360 : kNarrow;
    for (int i = 0; i < kInView; ++i) {
      MessageLine& row = *t.rows[i];
      row.resize(width, row.heightForWidth(width));
    }
  }
  state.SetItemsProcessed(state.iterations() * kInView);
}
BENCHMARK(relayoutRowsInView)->Unit(benchmark::kMillisecond);

// One message of state.range(0) characters made into a row and measured at a new width: a
// single run without spaces beside the same length in words of seven letters. Both grow with
// the length alone.
void layOutALongMessage(benchmark::State& state, bool spaced) {
  const auto length = std::size_t(state.range(0));
  std::string body;
  body.reserve(length);
  while (body.size() < length) body += spaced && body.size() % 8 == 7 ? ' ' : 'w';
  auto context = std::make_shared<BubbleContext>();
  context->myId = "me";
  ChatMessage m;
  m.key = m.message.id = "long";
  m.message.senderId = "them";
  m.message.kind = {"text"};
  m.message.body = body;
  m.message.createdAt = "2024-01-01T10:00:00.000Z";
  m.message.translationStatus = {"done"};
  int width = kNarrow;
  for (auto _ : state) {
    MessageLine row(m, context, false, false, false);
    width = width == kNarrow ? kWide : kNarrow;
    benchmark::DoNotOptimize(row.heightForWidth(width));
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(length));
}
BENCHMARK_CAPTURE(layOutALongMessage, unbroken, false)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(layOutALongMessage, words, true)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runWidgetBenchmarks(argc, argv);
}
