// Scrolling a thread of 200 media bubbles beside one of 200 text bubbles, in a window of 420 by
// 720 over a store on disk (no socket, so pictures show their BlurHash placeholders and GIFs
// their posters): one iteration is one frame of a wheel notch (120 pixels), moving, building
// and dropping rows and painting; the list goes to the oldest end and back. Aim: media frames
// under twice the text frames, and under 16 ms.
//
//   build/bench/bench/thread/bench_media_thread
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/messages.h"
#include "bench/support/thread_window.h"
#include "bench/support/widget_bench.h"

namespace mirelvoss {
namespace {

using bench::kMe;
using bench::kThem;
using bench::uuid;
constexpr int kRows = 200;
constexpr int kNotch = 120;
const char* const kHashes[] = {"LEHV6nWB2yk8pyo0adR*.7kCMdnj", "L6Pj0^jE.AyE_3t7t7R**0o#DgR4",
                               "LKO2?U%2Tw=w]~RBVZRi};RPxuwH", "LGF5?xYk^6#M@-5c,1J5@[or[Q6."};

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

// The text chat and the media chat, side by side in one store.
void fillBoth(SqlConnection& c) {
  for (bool media : {false, true}) {
    for (int seq = 1; seq <= kRows; ++seq) {
      Json m = bench::serviceMessage(uuid(media ? "20000000" : "10000000", seq), chatOf(media), seq,
                                     seq % 3 == 0 ? kMe : kThem);
      if (media) m = withMedia(std::move(m), seq);
      bench::insertMessage(c, m, chatOf(media), seq);
    }
  }
}

bench::ThreadWindow* mediaBench = nullptr;

// Arg 0: the text bubbles; 1: the media bubbles.
void scrollTheThreadOf200(benchmark::State& state) {
  const bool media = state.range(0) == 1;
  mediaBench->open(chatOf(media));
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
  return mirelvoss::bench::runWidgetBenchmarks(argc, argv, mirelvoss::mediaBench,
                                                mirelvoss::fillBoth);
}
