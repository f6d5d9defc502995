// Decoding "message.new" frames as the socket does (text -> JSON -> strict event), beside the
// plain JSON parse of the same frames (the ratio of the two is printed at the end); one
// stored message of 1 MB read both ways; and objects of many keys, flat and nested.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/gen/json_text.h"
#include "app/gen/protocol.h"
#include "bench/support/messages.h"

namespace {

using mirelvoss::Json;

constexpr int kFrames = 10000;

// A day of a chat: mostly text, some photos, voice notes, GIFs, calls and replies.
std::vector<std::string> makeFrames() {
  const char* bodies[] = {"Bugün hava çok güzel, dışarı çıkalım mı?",
                          "Ok 👍",
                          "Ich komme in zehn Minuten, warte bitte am Eingang auf mich.",
                          "¿Viste el mensaje que te mandé ayer sobre el viaje?",
                          "नमस्ते! आज शाम को मिलते हैं।",
                          "مرحبا، كيف حالك اليوم؟"};
  std::vector<std::string> frames;
  frames.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    std::string id = "m_01HX" + std::to_string(100000 + i);
    Json m = Json::object();
    m["id"] = id;
    m["seq"] = 1000 + i;
    m["rev"] = 2000 + i;
    m["chatId"] = "c_7f3a" + std::to_string(i % 40);
    m["senderId"] = i % 2 ? "u_ada" : "u_bo";
    int kind = i % 20;
    m["kind"] = kind < 12   ? "text"
                : kind < 16 ? "photo"
                : kind < 18 ? "voice"
                : kind < 19 ? "gif"
                            : "call";
    m["body"] = bodies[i % 6];
    if (kind >= 12 && kind < 18) {
      Json media = {{"id", "md_" + id},
                    {"kind", kind < 16 ? "photo" : "voice"},
                    {"mime", kind < 16 ? "image/jpeg" : "audio/ogg"},
                    {"size", 100000 + i},
                    {"name", nullptr},
                    {"width", 1600},
                    {"height", 1200},
                    {"durationMs", kind < 16 ? Json() : Json(3120)},
                    {"blurhash", "LEHV6nWB2yk8pyo0adR*.7kCMdnj"},
                    {"animated", false},
                    {"state", "ready"},
                    {"url", "https://api.example.test/m/md_" + id + "?sig=ab12cd"},
                    {"thumbUrl", "https://api.example.test/m/md_" + id + "/t?sig=ab12cd"},
                    {"downloadUrl", "https://api.example.test/m/md_" + id + "/d?sig=ab12cd"},
                    {"urlsExpireAt", "2025-03-14T10:15:00.000Z"}};
      if (kind >= 16) media["waveform"] = {0, 3, 7, 12, 9, 4, 1, 0, 2, 5, 8, 6, 3, 1};
      m["media"] = media;
    } else {
      m["media"] = nullptr;
    }
    if (kind == 18)
      m["giphy"] = {
          {"id", "gph_3o7TKz"},
          {"title", "cat typing"},
          {"preview", {{"url", "https://media.giphy.test/p.mp4"}, {"width", 200}, {"height", 150}}},
          {"mp4",
           {{"url", "https://media.giphy.test/m.mp4"},
            {"width", 480},
            {"height", 360},
            {"size", 88120}}}};
    m["original"] = "The weather is lovely today, shall we go out?";
    m["translationStatus"] = "done";
    m["replyTo"] = i % 7 == 0 ? Json("m_01HX" + std::to_string(100000 + i - 3)) : Json();
    m["editedAt"] = nullptr;
    m["createdAt"] = "2025-03-14T09:12:44.120Z";
    m["status"] = "sent";
    m["reaction"] = {{"mine", nullptr}, {"theirs", i % 5 == 0 ? Json("❤️") : Json()}};
    if (kind >= 16 && kind < 18) {
      m["transcript"] = "done";
      m["speech"] = {{"status", "done"},
                     {"url", "https://api.example.test/m/sp_" + id},
                     {"durationMs", 2980},
                     {"urlsExpireAt", "2025-03-14T10:15:00.000Z"}};
    }
    if (kind == 19)
      m["call"] = {{"callId", "call_" + id},
                   {"video", true},
                   {"outcome", "completed"},
                   {"durationMs", 73000}};
    Json frame = {{"type", "message.new"}, {"message", std::move(m)}};
    frames.push_back(frame.dump());
  }
  return frames;
}

const std::vector<std::string>& frames() {
  static const std::vector<std::string> all = makeFrames();
  return all;
}

void setCounters(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const auto& f : frames()) bytes += f.size();
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void PlainParse(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& text : frames()) benchmark::DoNotOptimize(Json::parse(text));
  setCounters(state);
}
BENCHMARK(PlainParse)->Unit(benchmark::kMillisecond);

// The decoded value is given up to the reader, which moves its strings out.
void StrictRead(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& text : frames())
      benchmark::DoNotOptimize(mirelvoss::ServerEvent::fromJson(mirelvoss::decodeJson(text)));
  setCounters(state);
}
BENCHMARK(StrictRead)->Unit(benchmark::kMillisecond);

// The socket keeps the raw object beside the event, so the reader copies.
void StrictReadKeepingRaw(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& text : frames()) {
      Json raw = mirelvoss::decodeJson(text);
      benchmark::DoNotOptimize(mirelvoss::ServerEvent::fromJson(raw));
      benchmark::DoNotOptimize(raw);
    }
  setCounters(state);
}
BENCHMARK(StrictReadKeepingRaw)->Unit(benchmark::kMillisecond);

// A stored message of 1 MB (one unbroken line of mixed script), as an opened chat reads its
// row: the library's plain parse of it, and the decoder with the strict read.
const std::string& megabyteMessage() {
  static const std::string text = [] {
    std::string body;
    while (body.size() < (1u << 20)) body += "Bir mesaj, ein Satz, café, 😀 ";
    Json m = mirelvoss::bench::serviceMessage("m_01HX100000", "c_7f3a1", 5, "u_bo");
    m["body"] = body;
    return m.dump();
  }();
  return text;
}

void MegabyteMessagePlainParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(megabyteMessage()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabyteMessage().size()));
}
BENCHMARK(MegabyteMessagePlainParse)->Unit(benchmark::kMillisecond);

void MegabyteMessageRead(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mirelvoss::MessageDto::fromJson(mirelvoss::decodeJson(megabyteMessage())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabyteMessage().size()));
}
BENCHMARK(MegabyteMessageRead)->Unit(benchmark::kMillisecond);

// An object of many keys as hostile text may send it, alone and inside an object of more keys
// than a record has: each key is checked against the others of its object, and both shapes
// must cost no more than their length.
std::string manyKeys(int keys, const std::string& prefix) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i > 0) text += ',';
    text += '"' + prefix + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + '}';
}

const std::string& manyKeysText(int keys, bool nested) {
  static std::map<std::pair<int, bool>, std::string> texts;
  std::string& text = texts[{keys, nested}];
  if (text.empty()) {
    text = manyKeys(keys, "k");
    if (nested) {
      std::string outer = manyKeys(40, "o");
      outer.pop_back();
      text = outer + ",\"inner\":" + text + "}";
    }
  }
  return text;
}

void ManyKeys(benchmark::State& state, bool nested) {
  const std::string& text = manyKeysText(static_cast<int>(state.range(0)), nested);
  for (auto _ : state) benchmark::DoNotOptimize(mirelvoss::decodeJson(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(ManyKeys, flat, false)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ManyKeys, nested, true)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each strict read's time over the plain parse's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration)
        seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    auto plain = seconds_.find("PlainParse");
    if (plain == seconds_.end()) return;
    for (const auto& [name, seconds] : seconds_)
      if (name.starts_with("StrictRead"))
        std::printf("%s / PlainParse: %.2fx\n", name.c_str(), seconds / plain->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The frames are made before any timing, not inside the first case's first run.
  frames();
  megabyteMessage();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
