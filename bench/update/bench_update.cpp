// The installer's download of a 200 MB update over the local service's TLS port, beside a raw
// TLS fetch of the same file that keeps nothing: the download streams to disk through its
// checks, so its memory stays flat and its speed near the raw fetch's.
#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "app/features/update/update_installer.h"
#include "bench/support/event_loop.h"
#include "bench/support/peak_memory.h"

namespace mirelvoss {
namespace {

constexpr qint64 kInstallerBytes = 200LL * 1024 * 1024;

// Fills the buffer with a fixed pattern: 131 is odd, so each 256 bytes within a 4096-byte block
// take all 256 values, and i / 4096 shifts the next block by one. Byte 0 is 0 and byte 4096 is 1.
QByteArray installerBytes() {
  QByteArray bytes(kInstallerBytes, Qt::Uninitialized);
  for (qint64 i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return bytes;
}

// The service in a process of its own, so that what it holds and buffers is not counted
// here, offering the installer on its TLS port.
struct Fixture {
  Fixture() {
    QFile pem(MIRELVOSS_TEST_TLS_DIR "/test_cert.pem");
    pem.open(QIODevice::ReadOnly);
    // The certificate joins the process-wide default configuration, so the network managers
    // created later in both benchmarks accept the service's TLS port.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(QSslCertificate(pem.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(tls);
    const QByteArray bytes = installerBytes();
    // Hashed from the same bytes that are written to disk, so the entry built in update() matches
    // the file served.
    sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    QFile file(folder.filePath("mirelvoss-setup.exe"));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    // Closing flushes what is still buffered before the service is started on this file.
    file.close();
    service.start(QStringLiteral(MIRELVOSS_LOCALSERVICE_EXE),
                  {"--port", "0", "--tls-port", "0", "--tls-cert",
                   MIRELVOSS_TEST_TLS_DIR "/test_cert.pem", "--tls-key",
                   MIRELVOSS_TEST_TLS_DIR "/test_key.pem", "--update-installer", file.fileName()});
    QByteArray out;
    // Output may come in pieces, so it is gathered until the whole line is there. "tls on " has 7
    // characters, hence the offset of 7. A wait that fails or passes 30 seconds ends the loop with
    // manifest still empty, which both benchmarks check for.
    while (service.waitForReadyRead(30'000)) {
      out += service.readAllStandardOutput();
      const int at = out.indexOf("tls on ");
      if (at >= 0 && out.indexOf('\n', at) > at) {
        const QByteArray line = out.mid(at + 7, out.indexOf('\n', at) - at - 7).trimmed();
        manifest = QUrl(QString::fromUtf8(line)).resolved(QUrl("/download/files/latest.json"));
        break;
      }
    }
  }
  // Runs before the members are destroyed, so the service has ended by the time its folder is
  // deleted.
  ~Fixture() {
    service.kill();
    service.waitForFinished();
  }
  UpdateInfo update() {
    return UpdateInfo{DownloadEntry{.version = "0.2.0",
                                    .build = 3,
                                    .minimumBuild = 1,
                                    .file = "mirelvoss-setup.exe",
                                    .size = kInstallerBytes,
                                    .sha256 = sha256,
                                    .published = "2026-01-01T00:00:00.000Z"},
                      false};
  }

  QTemporaryDir folder;
  QProcess service;
  QUrl manifest;
  std::string sha256;
};

// Built on the first call and then shared, so the file is generated and the service started once,
// outside the timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// On Linux, writing 5 here sets the peak resident size back to the current one; otherwise the 200
// MiB array made by the fixture would still count.
void resetPeak() {
  QFile clear("/proc/self/clear_refs");
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// Growth is the peak since resetPeak() less the resident size at the start: 51,200 KiB before and
// a peak of 61,440 give 10.
void report(benchmark::State& state, long before) {
  state.SetBytesProcessed(state.iterations() * kInstallerBytes);
  state.counters["growth_mb"] = double(bench::peakRssKiB() - before) / 1024.0;
}

// Every byte read off the TLS connection and dropped.
void rawTlsFetch(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.manifest.isEmpty()) return state.SkipWithError("the service did not start");
  QNetworkAccessManager client;
  const QUrl url = f.manifest.resolved(QUrl("mirelvoss-setup.exe"));
  resetPeak();
  const long before = bench::residentKiB();
  for (auto _ : state) {
    QNetworkRequest request(url);
    QNetworkReply* reply = client.get(request);
    // With a bounded buffer Qt stops reading from the connection while 1 MiB lies unread, so
    // memory does not follow the file's size.
    reply->setReadBufferSize(1024 * 1024);
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead,
                     [reply, &received] { received += reply->readAll().size(); });
    while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Takes what was still buffered when the reply finished.
    received += reply->readAll().size();
    reply->deleteLater();
    // A failed request also ends here, as it delivers fewer bytes.
    if (received != kInstallerBytes) state.SkipWithError("short read");
  }
  report(state, before);
}
BENCHMARK(rawTlsFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The installer's download with its checks, to a fresh folder, up to the start it is not given.
void installerDownload(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.manifest.isEmpty()) return state.SkipWithError("the service did not start");
  QTemporaryDir temp;
  auto client = std::make_shared<QNetworkAccessManager>();
  int started = 0;
  WindowsUpdateInstaller installer({.client = client,
                                    .tempFolder = [&temp] { return temp.path(); },
                                    .startProcess =
                                        [&started](const QString& program, const QStringList&) {
                                          ++started;
                                          QFile::remove(program);
                                          return true;
                                        },
                                    .exit = [] {},
                                    .signedByPublisher = [](const QString&) { return true; }});
  resetPeak();
  const long before = bench::residentKiB();
  for (auto _ : state) bench::wait(installer.install(f.update(), f.manifest));
  // One start is expected per iteration, 3 for 3; a download that ends before its start leaves the
  // count short.
  if (started != int(state.iterations())) state.SkipWithError("the installer did not start");
  report(state, before);
}
BENCHMARK(installerDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
