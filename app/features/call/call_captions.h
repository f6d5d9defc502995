#pragma once
// The live captions of a call: one row per caption line the mode lets through, each with its
// speaker, the words as spoken and, by speaker and self-view choice, the translation or the
// back-translation. A press and hold on a finished translated line offers "wrong
// translation", which asks for a new one and dims the old until it changes or 8 s pass.
//
//   auto* captions = new CallCaptions(clock, [store](const std::string& id) {
//     return store->retranslate(id);
//   }, this);
//   captions->setInputs(view.captions, mode, selfView, note, peerName);

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/core/call/call_view.h"
#include "base/clock.h"

class QVBoxLayout;

namespace mirelvoss {

class CaptionRow;

class CallCaptions : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::int64_t kHoldMs = 8000;

  using Retranslate = std::function<bool(const std::string& lineId)>;
  CallCaptions(Clock& clock, Retranslate retranslate, QWidget* parent = nullptr);

  void setInputs(const std::vector<CaptionLine>& lines, const std::string& mode,
                 const std::string& selfView, std::optional<LiveNote> note,
                 const QString& peerName);

  // The line whose old translation is dimmed, if any.
  std::optional<std::string> heldId() const;
  // The long press on a line: offers the retranslation when the line allows it.
  void askAgain(const std::string& lineId);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void requestAgain(const std::string& lineId);

  Clock& clock_;
  Retranslate retranslate_;
  QVBoxLayout* column_;
  std::vector<CaptionLine> shown_;
  std::string selfView_ = "back";
  QString peerName_;
  std::map<std::string, CaptionRow*> rows_;
  std::optional<std::pair<std::string, std::string>> held_;  // line id, its translation then
  TimerHandle holdTimer_;
};

}  // namespace mirelvoss
