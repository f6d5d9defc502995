// One media file served by the local service (on a thread of its own) as 1 MiB range
// requests, one after the other on one kept-alive connection, beside a raw loopback copy of
// the same bytes from the same file: both throughputs, their ratio (aim: at least 0.8), and
// the process's peak resident memory (VmHWM of /proc/self/status) after each size. The body
// is read from disk as the socket drains, so the peak must not grow with the file: run the
// sizes in ascending order and compare peak_rss_mb.
//
//   build/release/bench/media/bench_media
#include <future>
#include <string>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "app/gen/json_text.h"
#include "bench/support/event_loop.h"
#include "bench/support/media_service.h"
#include "bench/support/peak_memory.h"
#include "bench/support/two_people.h"

namespace mirelvoss {
namespace {

constexpr qint64 kRange = bench::kMediaBlock;

using bench::makeFile;
using bench::ServiceThread;

// Writes the file to the first connection as fast as it drains, then closes.
class RawThread final : public QThread {
 public:
  explicit RawThread(QString path) : path_(std::move(path)) {}
  std::future<quint16> ready() { return ready_.get_future(); }

 protected:
  void run() override {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    ready_.set_value(server.serverPort());
    if (!server.waitForNewConnection(30'000)) return;
    QTcpSocket* socket = server.nextPendingConnection();
    QFile file(path_);
    file.open(QIODevice::ReadOnly);
    while (!file.atEnd()) {
      socket->write(file.read(256 * 1024));
      while (socket->bytesToWrite() > kRange) socket->waitForBytesWritten(30'000);
    }
    while (socket->bytesToWrite() > 0) socket->waitForBytesWritten(30'000);
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->waitForDisconnected(30'000);
  }

 private:
  QString path_;
  std::promise<quint16> ready_;
};

// Reads exactly n bytes of a body, without keeping them.
bool drain(QTcpSocket& socket, qint64 n, QByteArray& scratch) {
  while (n > 0) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30'000)) return false;
    n -= socket.read(scratch.data(), std::min<qint64>(n, scratch.size()));
  }
  return true;
}

void serveRanges(benchmark::State& state) {
  const qint64 size = state.range(0) * kRange;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("file"));
  makeFile(path, size);
  QByteArray scratch(kRange, Qt::Uninitialized);

  double serviceSeconds = 0;
  double rawSeconds = 0;
  bool failed = false;
  for (auto _ : state) {
    ServiceThread service(path);
    auto ready = service.ready();
    service.start();
    const ServiceThread::Ready at = ready.get();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, at.port);
    failed = failed || !socket.waitForConnected(10'000);
    QElapsedTimer timer;
    timer.start();
    for (qint64 first = 0; first < size && !failed; first += kRange) {
      const qint64 last = std::min(size, first + kRange) - 1;
      socket.write("GET " + at.address + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: pc_session=" +
                   at.cookie + "\r\nRange: bytes=" + QByteArray::number(first) + '-' +
                   QByteArray::number(last) + "\r\n\r\n");
      QByteArray head;
      while (!head.endsWith("\r\n\r\n") && !failed) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30'000)) failed = true;
        head += socket.read(1);
      }
      failed =
          failed || !head.startsWith("HTTP/1.1 206") || !drain(socket, last - first + 1, scratch);
    }
    serviceSeconds += timer.nsecsElapsed() / 1e9;
    service.quit();
    service.wait();

    RawThread raw(path);
    auto rawReady = raw.ready();
    raw.start();
    QTcpSocket copy;
    copy.connectToHost(QHostAddress::LocalHost, rawReady.get());
    failed = failed || !copy.waitForConnected(10'000);
    timer.restart();
    failed = failed || !drain(copy, size, scratch);
    rawSeconds += timer.nsecsElapsed() / 1e9;
    raw.wait();
  }
  if (failed) state.SkipWithError("a request was not answered as it should");
  const double megabytes = static_cast<double>(size) * state.iterations() / (1024.0 * 1024.0);
  state.counters["service_mb_s"] = megabytes / serviceSeconds;
  state.counters["raw_mb_s"] = megabytes / rawSeconds;
  state.counters["ratio"] = rawSeconds / serviceSeconds;
  state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;
}
BENCHMARK(serveRanges)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
