#pragma once
// The AI-translation notice inside the call screen: the full card that asks (while the
// service wants one and the user has not answered) or the slim banner that informs. It tells
// the store once that the notice was seen, only while the user can see it; a banner seen
// counts as accepted.
//
//   auto* notice = new CallNoticeView(*view.notice, actions, this);
//   notice->setInputs(visible, translationOn, peerName);   // on every new call view

#include <functional>

#include <QString>
#include <QWidget>

#include "app/core/call/call_view.h"

class QLabel;

namespace mirelvoss {

struct CallNoticeActions {
  std::function<void(bool on)> answer;           // CallStore::answerNotice
  std::function<void()> shown;                   // CallStore::noticeShown
  std::function<void(const QString&)> openMore;  // opens an in-app location
};

class CallNoticeView : public QWidget {
  Q_OBJECT

 public:
  CallNoticeView(NoticeAsk notice, CallNoticeActions actions, QWidget* parent = nullptr);

  // The card and the banner have their own views: the call screen makes a new one when this
  // changes.
  static bool drawnFull(const NoticeAsk& notice) { return notice.full && !notice.answered; }

  void setInputs(const NoticeAsk& notice, bool visible, bool on, const QString& peerName);
  bool full() const { return full_; }

 private:
  void report();

  NoticeAsk notice_;
  CallNoticeActions actions_;
  bool full_;
  bool visible_ = false;
  bool reported_ = false;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* ai_ = nullptr;
  QLabel* banner_ = nullptr;
  bool on_ = false;
  QString name_;
};

}  // namespace mirelvoss
