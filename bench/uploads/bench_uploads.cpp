// One file uploaded over loopback to the local service (running on a thread of its own), in
// parts of 8 MiB: the throughput, and the process's peak resident memory (VmHWM of
// /proc/self/status) after each size. Parts are read from the file as the connection takes
// them, on both sides, so the peak must not grow with the file: run the sizes in ascending
// order and compare peak_rss_mb.
//
//   build/release/bench/uploads/bench_uploads
#include <future>
#include <string>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>

#include "app/core/media/upload.h"
#include "app/core/session/store/session_store.h"
#include "app/platform/secrets/secret_store.h"
#include "bench/support/event_loop.h"
#include "bench/support/peak_memory.h"
#include "bench/support/two_people.h"

namespace mirelvoss {
namespace {

class OneSecret final : public SecretStore {
 public:
  explicit OneSecret(QString cookie) : cookie_(std::move(cookie)) {}
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (key == QLatin1String("pc_session")) co_return cookie_;
    co_return std::nullopt;
  }
  QCoro::Task<void> write(QString, QString) override { co_return; }
  QCoro::Task<void> remove(QString) override { co_return; }
  QCoro::Task<void> removeAll() override { co_return; }

 private:
  QString cookie_;
};

// The service on its own thread, with one account and one chat.
class ServiceThread final : public QThread {
 public:
  struct Ready {
    QUrl base;
    std::string cookie;
    std::string chatId;
  };
  std::future<Ready> ready() { return ready_.get_future(); }

 protected:
  void run() override {
    localservice::Service service({.uploads = {.maxSize = 4LL << 30}});
    service.start();
    const bench::TwoPeople people = bench::twoPeople(service);
    Ready ready{QUrl(service.baseUrl()), service.accounts().openSession(people.ana), people.chat};
    ready_.set_value(ready);
    exec();
  }

 private:
  std::promise<Ready> ready_;
};

void uploadFile(benchmark::State& state) {
  const std::int64_t size = state.range(0) * 1024 * 1024;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("file"));
  {
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    QByteArray block(1024 * 1024, 'x');
    for (std::int64_t written = 0; written < size; written += block.size()) out.write(block);
  }
  ServiceThread thread;
  auto ready = thread.ready();
  thread.start();
  const ServiceThread::Ready service = ready.get();

  auto api = Api::create(
      service.base,
      SessionStore::create(std::make_shared<OneSecret>(QString::fromStdString(service.cookie))),
      std::make_shared<QNetworkAccessManager>());
  auto transport = std::make_shared<ApiUploadTransport>(api);
  auto gate = std::make_shared<Slots>(3);
  UploadInput input{
      .chatId = service.chatId, .kind = {"file"}, .mime = "application/octet-stream", .size = size};
  bool failed = false;
  for (auto _ : state) {
    auto upload = startUpload(FileSource(path), input, std::nullopt, gate, transport);
    while (!upload->done().isFinished())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    failed = failed || upload->done().result() != UploadEnd::done;
  }
  thread.quit();
  thread.wait();
  if (failed) state.SkipWithError("the upload did not finish");
  state.SetBytesProcessed(size * state.iterations());
  state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;
}
BENCHMARK(uploadFile)
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
