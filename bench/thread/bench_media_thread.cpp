// Scrolling a thread of 200 media bubbles beside one of 200 text bubbles, in a window of 420 by
// 720 over a store on disk (no socket, so pictures show their BlurHash placeholders and GIFs
// their posters): one iteration is one frame of a wheel notch (120 pixels), moving, building
// and dropping rows and painting; the list goes to the oldest end and back. Aim: media frames
// under twice the text frames, and under 16 ms.
//
//   build/bench/bench/thread/bench_media_thread
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTemporaryDir>

#include "app/core/i18n/t.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/thread/thread_view.h"
#include "app/features/common/in_view.h"
#include "base/provider_scope.h"
#include "bench/support/event_loop.h"
#include "bench/support/messages.h"

namespace mirelvoss {
namespace {

const std::string kMe = "00000000-0000-4000-8000-000000000001";
const std::string kThem = "00000000-0000-4000-8000-000000000002";
constexpr int kRows = 200;
constexpr int kWidth = 420;
constexpr int kHeight = 720;
constexpr int kNotch = 120;
const char* const kHashes[] = {"LEHV6nWB2yk8pyo0adR*.7kCMdnj", "L6Pj0^jE.AyE_3t7t7R**0o#DgR4",
                               "LKO2?U%2Tw=w]~RBVZRi};RPxuwH", "LGF5?xYk^6#M@-5c,1J5@[or[Q6."};

std::string uuid(const char* prefix, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
  return text;
}
std::string chatOf(bool media) {
  return uuid("00000000", media ? 2001 : 2000);
}

// Photos, videos, GIFs and files in turn, each with its size and placeholder.
Json withMedia(Json m, int seq) {
  static const char* const kinds[] = {"photo", "video", "gif", "photo", "file"};
  const char* kind = kinds[seq % 5];
  MediaDto media;
  media.id = uuid("30000000", seq);
  media.kind = {kind};
  media.mime = "image/jpeg";
  media.size = 120'000 + seq;
  media.width = 1200 + (seq % 7) * 100;
  media.height = 900 + (seq % 3) * 300;
  media.blurhash = kHashes[seq % 4];
  media.state = {"ready"};
  if (std::string(kind) == "video") media.durationMs = 5000 + seq * 100;
  if (std::string(kind) == "file") media.name = "report-" + std::to_string(seq) + ".pdf";
  m["kind"] = kind;
  m["body"] = seq % 3 == 0 ? "a caption under it" : "";
  m["media"] = media.toJson();
  return m;
}

using bench::wait;

class MediaThreadBench {
 public:
  MediaThreadBench() {
    database_ = AppDatabase::app(dir_.path());
    sync_ =
        std::make_shared<ChatSync>(database_, kMe, SystemClock::instance(), std::nullopt, nullptr);
    wait(sync_->start());
    auto fill = [](SqlConnection& c) {
      for (bool media : {false, true}) {
        for (int seq = 1; seq <= kRows; ++seq) {
          Json m = bench::serviceMessage(uuid(media ? "20000000" : "10000000", seq), chatOf(media),
                                         seq, seq % 3 == 0 ? kMe : kThem);
          if (media) m = withMedia(std::move(m), seq);
          c.execute(
              "INSERT INTO messages (id, chat_id, seq, rev, client_id, json) VALUES (?1, ?2, ?3, "
              "?4, NULL, ?5)",
              {m["id"].get<std::string>(), chatOf(media), seq, seq, m.dump()});
        }
      }
    };
    wait(database_->batch(SqlTables("messages"), fill));
    context_->myId = kMe;
    context_->name = "Ana";
    container_.overrideWithValue(messagesRepoProvider, std::make_shared<MessagesRepo>(sync_));
    container_.overrideWithValue(storeClockProvider, static_cast<Clock*>(&SystemClock::instance()));
    container_.overrideWithValue(appInViewProvider, std::shared_ptr<AppInView>());
    window_ = std::make_unique<QWidget>();
    ProviderScope::attach(window_.get(), &container_);
    window_->resize(kWidth, kHeight);
    window_->show();
    QCoreApplication::processEvents();
  }
  ~MediaThreadBench() {
    close();
    window_.reset();
    wait(sync_->close());
    wait(database_->close());
  }

  void open(bool media) {
    thread_ = new Thread(QString::fromStdString(chatOf(media)), window_.get());
    thread_->setGeometry(0, 0, kWidth, kHeight);
    thread_->show();
    bool shown = false;
    watch_ = sync_->watch(chatOf(media), [this, &shown](std::vector<ChatMessage> items) {
      thread_->set(
          {.messages = std::move(items), .context = context_, .active = true, .hasHistory = true});
      shown = true;
    });
    while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    window_->repaint();
  }
  void close() {
    watch_ = {};
    delete thread_;
    thread_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Thread& thread() { return *thread_; }
  void frame(int offset) {
    thread_->view()->jumpTo(offset);
    QCoreApplication::sendPostedEvents();
    window_->repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

 private:
  QTemporaryDir dir_;
  std::shared_ptr<AppDatabase> database_;
  std::shared_ptr<ChatSync> sync_;
  std::shared_ptr<BubbleContext> context_ = std::make_shared<BubbleContext>();
  ProviderContainer container_;
  std::unique_ptr<QWidget> window_;
  Thread* thread_ = nullptr;
  Subscription watch_;
};

MediaThreadBench* mediaBench = nullptr;

// Arg 0: the text bubbles; 1: the media bubbles.
void scrollTheThreadOf200(benchmark::State& state) {
  const bool media = state.range(0) == 1;
  mediaBench->open(media);
  int offset = 0;
  int direction = 1;
  for (auto _ : state) {
    const int top = mediaBench->thread().view()->maxOffset();
    offset += direction * kNotch;
    if (offset >= top) {
      offset = top;
      direction = -1;
    } else if (offset <= 0) {
      offset = 0;
      direction = 1;
    }
    mediaBench->frame(offset);
  }
  state.SetLabel(media ? "media" : "text");
  mediaBench->close();
}
BENCHMARK(scrollTheThreadOf200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  mirelvoss::Fonts::load();
  mirelvoss::setAppTexts(mirelvoss::Texts::load());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto made = std::make_unique<mirelvoss::MediaThreadBench>();
  mirelvoss::mediaBench = made.get();
  benchmark::RunSpecifiedBenchmarks();
  made.reset();
  benchmark::Shutdown();
  return 0;
}
