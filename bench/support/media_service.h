#pragma once
// The local service on a thread of its own holding one big file as media of ana's chat, for
// the benchmarks that read media through the network.
//
//   bench::makeFile(path, 200 * bench::kMediaBlock);
//   bench::ServiceThread service(path);
//   auto ready = service.ready();
//   service.start();
//   const bench::ServiceThread::Ready at = ready.get();   // port, cookie, signed address
//   ...
//   service.quit();
//   service.wait();

#include <future>
#include <string>

#include <QFile>
#include <QThread>

#include "bench/support/two_people.h"
#include "localservice/service.h"
#include "localservice/uploads.h"

namespace mirelvoss::bench {

inline constexpr qint64 kMediaBlock = 1024 * 1024;

// A file of size bytes (a multiple of kMediaBlock) of varied bytes.
inline void makeFile(const QString& path, qint64 size) {
  QFile out(path);
  out.open(QIODevice::WriteOnly);
  QByteArray block(kMediaBlock, Qt::Uninitialized);
  for (qint64 written = 0; written < size; written += block.size()) {
    for (qsizetype i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>((written / kMediaBlock + i * 31) & 0xff);
    out.write(block);
  }
}

// The service on its own thread, holding the file as media of a chat.
class ServiceThread final : public QThread {
 public:
  struct Ready {
    quint16 port = 0;
    QByteArray cookie;
    QByteArray address;  // the signed download address, "/m/<id>/download?e=...&sig=..."
  };
  explicit ServiceThread(QString path) : path_(std::move(path)) {}
  std::future<Ready> ready() { return ready_.get_future(); }

 protected:
  void run() override {
    localservice::Service service;
    service.start();
    const bench::TwoPeople people = bench::twoPeople(service);
    const std::string& ana = people.ana;
    const std::string& chat = people.chat;
    const std::string id = service.uploads()
                               .adopt(ana, chat, "file", "application/octet-stream", "big", path_)
                               .value();
    const Json view = service.uploads().mediaView(id).value();
    ready_.set_value({service.port(),
                      QByteArray::fromStdString(service.accounts().openSession(ana)),
                      QByteArray::fromStdString(view["downloadUrl"].get<std::string>())});
    exec();
  }

 private:
  QString path_;
  std::promise<Ready> ready_;
};

}  // namespace mirelvoss::bench
