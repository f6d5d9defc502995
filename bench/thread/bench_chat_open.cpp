// Opening a chat by a click on its row, in a window of 420 by 720 over a store of a plain chat
// and a chat with a megabyte message (200 messages each, the big one in view): the press reads
// the chat ahead, the release opens the page, and the page shows the store's read-ahead copy
// until its own watch of the thread answers, as the chat page does. The click is a quick one:
// its press and its release come in one turn of the event loop. The page opens
// - at_once: at the release, whatever the read-ahead has done by then (the opening before);
// - when_read: once the read-ahead is done (the store's readAhead, which openChat waits for).
// Each opening runs from the press until the page's first frame with messages is painted; the
// page paints as soon as it is shown, and again whenever its thread changes until it shows
// messages. "empty_frames" is the share of openings whose first frame showed an empty thread.
// Between openings the page is closed and the store forgets the chat's thread.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QElapsedTimer>

#include "app/features/chat/chat_page.h"
#include "app/features/chats/chats_state.h"
#include "bench/support/messages.h"
#include "bench/support/thread_window.h"
#include "bench/support/widget_bench.h"

namespace mirelvoss {
namespace {

using bench::kMe;
using bench::kThem;
using bench::uuid;
constexpr int kSize = 200;
constexpr std::size_t kMegabyte = std::size_t(1) << 20;

enum Chat { plain, megabyte };

std::string chatOf(Chat chat) {
  return uuid("00000000", 5000 + int(chat));
}

// A megabyte of words of two to ten letters, no two stretches alike.
std::string megabyteOfWords() {
  return bench::wordsOf(kMegabyte, 54321);
}

void fill(SqlConnection& c) {
  for (Chat chat : {plain, megabyte}) {
    for (int seq = 1; seq <= kSize; ++seq) {
      Json m = bench::serviceMessage(uuid("50000000", int(chat) * 10000 + seq), chatOf(chat), seq,
                                     seq % 3 == 0 ? kMe : kThem);
      if (seq % 4 == 0) m["body"] = "ok, see you at " + std::to_string(seq % 24) + ":00";
      if (chat == megabyte && seq == kSize - 2) {
        m["body"] = megabyteOfWords();
        m["original"] = nullptr;
      }
      bench::insertMessage(c, m, chatOf(chat), seq);
    }
  }
}

class OpenWindow : public bench::ThreadWindow {
 public:
  OpenWindow() : ThreadWindow(fill) {}

  struct Opened {
    double ms = 0;
    bool emptyFirst = false;
  };

  Opened click(Chat chat, bool whenRead) {
    const std::string id = chatOf(chat);
    QElapsedTimer clock;
    clock.start();
    // The press: the row asks for the read-ahead.
    detached(sync_->warm(id), [](const QString&) {});
    // The release: the page opens, at once or once the read-ahead is done.
    if (whenRead) bench::wait(sync_->readAhead(id));
    open(id);
    Opened out;
    window_->repaint();
    out.emptyFirst = thread_->rows().empty();
    while (thread_->rows().empty()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      window_->repaint();
    }
    out.ms = double(clock.nsecsElapsed()) / 1e6;
    return out;
  }

  // Closes the page; a write of the chat makes the store forget its thread. Returns once the
  // store has written everything (the trim after the close too), so that the next opening's
  // read does not wait behind those writes.
  void leave(Chat chat) {
    close();
    store([id = chatOf(chat)](SqlConnection& c) {
      c.execute("UPDATE messages SET json = json WHERE chat_id = ?1 AND seq = 1", {id});
    });
    bench::wait(sync_->drained());
    bench::wait(database_->select("SELECT 1"));
  }

 private:
  // The page: the thread's provider, and the store's read-ahead copy until it has a value.
  void open(const std::string& id) {
    makeThread(id);
    const QString chatId = QString::fromStdString(id);
    auto show = [this](ChatMessages items) { showAsPage(std::move(items)); };
    watch_ = container_.listen(threadProvider(chatId),
                               [show](const AsyncValue<ChatMessages>& thread) {
                                 if (thread.hasValue()) show(*thread.value());
                               });
    const AsyncValue<ChatMessages> now = container_.read(threadProvider(chatId));
    if (now.hasValue()) {
      show(*now.value());
    } else {
      show(sync_->lastThread(id).value_or(ChatMessages()));
    }
  }
};

OpenWindow* window = nullptr;

void clickAChat(benchmark::State& state, Chat chat, bool whenRead) {
  int empty = 0;
  for (auto _ : state) {
    const OpenWindow::Opened opened = window->click(chat, whenRead);
    state.SetIterationTime(opened.ms / 1000.0);
    if (opened.emptyFirst) ++empty;
    state.PauseTiming();
    window->leave(chat);
    state.ResumeTiming();
  }
  state.counters["empty_frames"] =
      benchmark::Counter(double(empty), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(clickAChat, plain_at_once, plain, false)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(clickAChat, plain_when_read, plain, true)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(clickAChat, megabyte_at_once, megabyte, false)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(clickAChat, megabyte_when_read, megabyte, true)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runWidgetBenchmarks(argc, argv, mirelvoss::window);
}
