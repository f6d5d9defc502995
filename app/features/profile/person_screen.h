#pragma once
// The other person of one chat ("/home/chat/<id>/profile"): name, username and presence,
// their about text (as translated, the text as written one tap away), a note when they are
// blocked, the chat's mute button, the two reading languages, and block and report. All of
// it comes from the chat's profile as the service sends it; the page follows every new read.

#include <optional>

#include <QCoro/QCoroTask>
#include <QWidget>

#include "app/gen/api.h"
#include "base/subscription.h"

class QLabel;

namespace mirelvoss {

class GroupedPage;
class ProviderContainer;

class PersonScreen : public QWidget {
  Q_OBJECT

 public:
  PersonScreen(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);

 private:
  void refresh();
  void showPresence();
  void followLive();
  QCoro::Task<void> toggleMute(bool muted);
  QCoro::Task<void> changeBlockOf(ChatProfileDto profile);
  QCoro::Task<void> report(ChatProfileDto profile);

  ProviderContainer& container_;
  QString chatId_;
  GroupedPage* page_;
  std::optional<ChatProfileDto> shown_;
  bool asWritten_ = false;
  QLabel* who_ = nullptr;
  QMetaObject::Connection liveChanged_;
  Subscription profileWatch_;
  Subscription liveWatch_;
};

}  // namespace mirelvoss
