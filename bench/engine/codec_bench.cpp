// Encoding and decoding a typical window-channel call: a toast with its document and a
// frame-state event.

#include <benchmark/benchmark.h>

#include "engine/core/method_codec.h"

namespace mirelvoss::engine {
namespace {

// Times the method codec on two calls of opposite shape: one dominated by a single long string,
// the other a map of small nested lists of doubles. Each benchmark takes a builder function and
// calls it once before its loop, so building the call is not timed. The decode cases get their
// input from encodeMethodCall, so they depend on the encoder's output.
MethodCall toastCall() {
  std::string xml =
      "<toast launch=\"action=open&amp;chat=c_0123456789\"><visual><binding "
      "template=\"ToastGeneric\"><text>Ayşe</text><text>";
  xml += std::string(400, 'x');
  xml += "</text></binding></visual><actions><input id=\"reply\" type=\"text\"/></actions></toast>";
  return MethodCall{"toast.show", Value(ValueMap{{"xml", Value(xml)},
                                                 {"tag", Value("chat-c_0123456789")},
                                                 {"group", Value("messages")},
                                                 {"quiet", Value(false)}})};
}

MethodCall titleBarCall() {
  // Edges are left, top, right, bottom: 1142 gives {1142, 0, 1188, 32}, and its right edge is the
  // next button's left.
  auto rect = [](double left) {
    return Value(ValueList{Value(left), Value(0.0), Value(left + 46.0), Value(32.0)});
  };
  return MethodCall{"setTitleBar", Value(ValueMap{{"height", Value(32.0)},
                                                  {"minimize", rect(1142.0)},
                                                  {"maximize", rect(1188.0)},
                                                  {"close", rect(1234.0)},
                                                  {"dark", Value(true)}})};
}

void encodeCall(benchmark::State& state, MethodCall (*make)()) {
  MethodCall call = make();
  for (auto _ : state) benchmark::DoNotOptimize(encodeMethodCall(call));
}

void decodeCall(benchmark::State& state, MethodCall (*make)()) {
  Bytes bytes = encodeMethodCall(make());
  for (auto _ : state) benchmark::DoNotOptimize(decodeMethodCall(bytes));
  // Throughput counts encoded bytes, the size of the decoder's input.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The third argument is passed as make; the second only names the case.
BENCHMARK_CAPTURE(encodeCall, toast, toastCall);
BENCHMARK_CAPTURE(decodeCall, toast, toastCall);
BENCHMARK_CAPTURE(encodeCall, titleBar, titleBarCall);
BENCHMARK_CAPTURE(decodeCall, titleBar, titleBarCall);

}  // namespace
}  // namespace mirelvoss::engine
