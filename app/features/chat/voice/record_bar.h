#pragma once
// What stands in the composer's text field while a voice message records: a pulsing dot that
// grows with the input level, the elapsed time ("m:ss") and the hint to slide to cancel, which
// turns to "release to cancel" in the danger colour once the slide is far enough. And the
// dialog shown when the system has the microphone switched off.
//
//   auto* bar = new RecordBar;
//   bar->set(on.elapsedMs, on.level, on.cancelArmed);
//   co_await showMicOff(this, microphone);

#include <cstdint>

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;

namespace mirelvoss {

class Microphone;

class RecordBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinHeight = 46;

  explicit RecordBar(QWidget* parent = nullptr);

  void set(std::int64_t elapsedMs, double level, bool cancelArmed);
  double dotScale() const { return scale_; }
  QLabel* clock() const { return clock_; }
  QLabel* hint() const { return hint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();

  QWidget* dot_;
  QLabel* clock_;
  QLabel* hint_;
  double scale_ = 1.0;
  bool armed_ = false;
};

// The microphone-off dialog ("mic-off"): Close, or open the system's microphone settings.
QCoro::Task<void> showMicOff(QWidget* context, Microphone* microphone);

}  // namespace mirelvoss
