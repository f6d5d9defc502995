// The application's side of media over the network, against the local service on a thread of
// its own holding one big file:
//   proxyRead     the file read whole by a plain client through the loopback video proxy,
//                 beside the same bytes fetched straight from the service by a plain client
//                 (direct) and by the application's HTTP client (client): the throughputs and
//                 the ratios of proxy to each (aim: at least 0.8);
//   download      MediaFetch::download of the file to disk.
//   saveVideo     the media saver saving the file (its dialog answered at once) through that
//                 download, beside the service's raw serving of the same bytes to a plain
//                 client: the ratio of raw time to save time (aim: at least 0.8).
// Both report the process's peak resident memory (VmHWM) after each size; the proxy and the
// download stream as the other side drains, so the peak must not grow with the file: run the
// sizes in ascending order and compare peak_rss_mb.
//
//   build/release/bench/media/bench_media_fetch
#include <atomic>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "app/core/media/media_fetch.h"
#include "app/core/media/media_proxy.h"
#include "app/platform/media_saver.h"
#include "bench/support/event_loop.h"
#include "bench/support/media_service.h"
#include "bench/support/peak_memory.h"

namespace mirelvoss {
namespace {

QCoro::Task<std::optional<QString>> benchCookie(QString cookie) {
  co_return cookie;
}

// GETs target from the port on a thread of its own and reads the whole answer; the seconds it
// took, or -1 when the answer was not a 200 of the expected length.
double timedGet(quint16 port, const QByteArray& target, const QByteArray& extra, qint64 size) {
  std::atomic<bool> done = false;
  double seconds = -1;
  QThread* reader = QThread::create([&] {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10'000)) return;
    QElapsedTimer timer;
    timer.start();
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\n" + extra + "Connection: close\r\n\r\n");
    QByteArray head;
    while (!head.endsWith("\r\n\r\n")) {
      if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30'000)) return;
      head += socket.read(1);
    }
    if (!head.startsWith("HTTP/1.1 200")) return;
    QByteArray scratch(bench::kMediaBlock, Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
      if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30'000)) return;
      left -= socket.read(scratch.data(), std::min<qint64>(left, scratch.size()));
    }
    seconds = timer.nsecsElapsed() / 1e9;
  });
  QObject::connect(reader, &QThread::finished, [&] { done = true; });
  reader->start();
  // The proxy runs on this thread's loop.
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  reader->wait();
  delete reader;
  return seconds;
}

// The same bytes straight from the service through the application's HTTP client, read and
// thrown away as they come: what the proxy adds its hop to. -1 unless a 200 of the length.
double timedClientGet(const QUrl& uri, const QByteArray& cookie, qint64 size) {
  QNetworkAccessManager client;
  QNetworkRequest request(uri);
  request.setRawHeader("cookie", "pc_session=" + cookie);
  QElapsedTimer timer;
  timer.start();
  std::unique_ptr<QNetworkReply> reply(client.get(request));
  reply->setReadBufferSize(4 * bench::kMediaBlock);
  qint64 read = 0;
  QObject::connect(reply.get(), &QNetworkReply::readyRead,
                   [&] { read += reply->readAll().size(); });
  while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  read += reply->readAll().size();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return status == 200 && read == size ? timer.nsecsElapsed() / 1e9 : -1;
}

void proxyRead(benchmark::State& state) {
  const qint64 size = state.range(0) * bench::kMediaBlock;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("video"));
  bench::makeFile(path, size);
  double proxySeconds = 0;
  double directSeconds = 0;
  double clientSeconds = 0;
  bool failed = false;
  for (auto _ : state) {
    bench::ServiceThread service(path);
    auto ready = service.ready();
    service.start();
    const bench::ServiceThread::Ready at = ready.get();
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(at.port));
    auto proxy = MediaProxy::create(
        base, std::make_shared<QNetworkAccessManager>(),
        [cookie = QString::fromLatin1(at.cookie)] { return benchCookie(cookie); });
    const QUrl local = bench::wait(proxy->address(QString::fromLatin1(at.address)));

    const double viaProxy = timedGet(proxy->port(), local.path().toLatin1(), {}, size);
    const double direct =
        timedGet(at.port, at.address, "Cookie: pc_session=" + at.cookie + "\r\n", size);
    const double client =
        timedClientGet(base.resolved(QUrl(QString::fromLatin1(at.address))), at.cookie, size);
    failed = failed || viaProxy < 0 || direct < 0 || client < 0;
    proxySeconds += viaProxy;
    directSeconds += direct;
    clientSeconds += client;
    proxy->close();
    service.quit();
    service.wait();
  }
  if (failed) state.SkipWithError("a read did not get the whole file");
  const double megabytes = static_cast<double>(size) * state.iterations() / (1024.0 * 1024.0);
  state.counters["proxy_mb_s"] = megabytes / proxySeconds;
  state.counters["direct_mb_s"] = megabytes / directSeconds;
  state.counters["client_mb_s"] = megabytes / clientSeconds;
  state.counters["ratio"] = directSeconds / proxySeconds;
  state.counters["ratio_client"] = clientSeconds / proxySeconds;
  state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;
}
BENCHMARK(proxyRead)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

void download(benchmark::State& state) {
  const qint64 size = state.range(0) * bench::kMediaBlock;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("video"));
  bench::makeFile(path, size);
  double seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    bench::ServiceThread service(path);
    auto ready = service.ready();
    service.start();
    const bench::ServiceThread::Ready at = ready.get();
    auto fetch = MediaFetch::create(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(at.port)),
        std::make_shared<QNetworkAccessManager>(),
        [cookie = QString::fromLatin1(at.cookie)] { return benchCookie(cookie); }, {});
    const QString saved = dir.filePath(QStringLiteral("saved"));
    QElapsedTimer timer;
    timer.start();
    try {
      bench::wait(fetch->download(MediaTarget{"big", at.address.toStdString(), false}, saved));
    } catch (const std::exception&) {
      failed = true;
    }
    seconds += timer.nsecsElapsed() / 1e9;
    failed = failed || QFileInfo(saved).size() != size;
    QFile::remove(saved);
    service.quit();
    service.wait();
  }
  if (failed) state.SkipWithError("the download did not complete");
  const double megabytes = static_cast<double>(size) * state.iterations() / (1024.0 * 1024.0);
  state.counters["mb_s"] = megabytes / seconds;
  state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;
}
BENCHMARK(download)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

QCoro::Task<std::optional<QString>> chosenPath(QString path) {
  co_return path;
}

void saveVideo(benchmark::State& state) {
  const qint64 size = state.range(0) * bench::kMediaBlock;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("video"));
  bench::makeFile(path, size);
  const QString saved = dir.filePath(QStringLiteral("saved.mp4"));
  double saveSeconds = 0;
  double rawSeconds = 0;
  bool failed = false;
  for (auto _ : state) {
    bench::ServiceThread service(path);
    auto ready = service.ready();
    service.start();
    const bench::ServiceThread::Ready at = ready.get();
    auto fetch = MediaFetch::create(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(at.port)),
        std::make_shared<QNetworkAccessManager>(),
        [cookie = QString::fromLatin1(at.cookie)] { return benchCookie(cookie); }, {});
    DesktopMediaSaver saver([] { return QStringLiteral("http://127.0.0.1/"); },
                            [saved](QString) { return chosenPath(saved); });
    const MediaTarget target{"big", at.address.toStdString(), false};
    MediaSaver::WriteStep write = [fetch, target](QString file) {
      return fetch->download(target, file);
    };
    QElapsedTimer timer;
    timer.start();
    try {
      failed = bench::wait(saver.save({}, write, SavedAs::video, QStringLiteral("video/mp4"),
                                      QStringLiteral("clip.mp4"))) != SaveOutcome::file;
    } catch (const std::exception&) {
      failed = true;
    }
    saveSeconds += timer.nsecsElapsed() / 1e9;
    failed = failed || QFileInfo(saved).size() != size;
    QFile::remove(saved);
    const double raw =
        timedGet(at.port, at.address, "Cookie: pc_session=" + at.cookie + "\r\n", size);
    failed = failed || raw < 0;
    rawSeconds += raw;
    service.quit();
    service.wait();
  }
  if (failed) state.SkipWithError("the save did not complete");
  const double megabytes = static_cast<double>(size) * state.iterations() / (1024.0 * 1024.0);
  state.counters["save_mb_s"] = megabytes / saveSeconds;
  state.counters["raw_mb_s"] = megabytes / rawSeconds;
  state.counters["ratio"] = rawSeconds / saveSeconds;
  state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;
}
BENCHMARK(saveVideo)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
