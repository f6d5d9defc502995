#pragma once
// Collects the log lines written while it lives, for tests that check what was logged.
//
//   test::LogCapture log;
//   ...;
//   EXPECT_TRUE(log.has("mirelvoss session: the session cookie expired"));

#include <QStringList>
#include <QtGlobal>

namespace mirelvoss::test {

class LogCapture {
 public:
  LogCapture() : previous_(qInstallMessageHandler(&LogCapture::handle)) { current() = this; }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  bool has(const QString& line) const { return lines_.contains(line); }
  // Whether some line contains the text.
  bool mentions(const QString& text) const {
    for (const QString& line : lines_) {
      if (line.contains(text)) return true;
    }
    return false;
  }
  void clear() { lines_.clear(); }

 private:
  static LogCapture*& current() {
    static LogCapture* capture = nullptr;
    return capture;
  }
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (current()) current()->lines_.append(message);
  }

  QtMessageHandler previous_;
  QStringList lines_;
};

}  // namespace mirelvoss::test
