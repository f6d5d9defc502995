#pragma once
// The top bar of a chat's page: a back button on the narrow layout; the other person's avatar,
// name and status line as one button that opens their profile; then a muted mark while the
// chat is muted, the search button, the call buttons while the other person is known and not
// blocked, and a menu (view profile, mute) that works once the profile is known. It shows what
// the page hands it and tells the page what was pressed; it changes nothing itself.
//
//   auto* header = new ChatHeader(chatId);
//   connect(header, &ChatHeader::muteToggled, this, &ChatScreen::toggleMute);
//   header->showPage(page, live);

#include <memory>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/features/chat/chat_page.h"
#include "base/subscription.h"

class QHBoxLayout;

namespace mirelvoss {

class Avatar;
class CallButtons;
class ChatLive;
class GlyphButton;
class GlyphMark;

// The status line under the name: "chat.waiting" while the connection is down, "chat.typing"
// while the other person types here (both in the accent colour), "chat.online" while they are
// online (muted colour), else nothing. Without live state it shows nothing.
class ChatStatus : public QLabel {
  Q_OBJECT

 public:
  explicit ChatStatus(QString chatId, QWidget* parent = nullptr);

  // The other person (none when unknown) and the live state (may be null) to follow.
  void follow(std::optional<std::string> otherId, std::shared_ptr<ChatLive> live);
  // The key shown, empty for nothing.
  const QString& shownKey() const { return key_; }

 private:
  void refresh();

  std::string chatId_;
  std::optional<std::string> otherId_;
  std::shared_ptr<ChatLive> live_;
  Subscription liveChanged_;
  QString key_;
  bool accent_ = false;
};

class ChatHeader : public QWidget {
  Q_OBJECT

 public:
  explicit ChatHeader(QString chatId, QWidget* parent = nullptr);
  ~ChatHeader() override;

  // Shows the page's state; live may be null.
  void showPage(const ChatPage& page, std::shared_ptr<ChatLive> live);
  // The back button shows only on the narrow layout.
  void setWide(bool wide);

  // The open menu, or null.
  QMenu* menu() const { return menu_; }
  ChatStatus* status() const { return status_; }

 signals:
  void backPressed();
  void profilePressed();
  void searchPressed();
  void muteToggled();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refreshAvatar();
  void refreshOnline();
  void openMenu();

  QString chatId_;
  ChatPage page_;
  std::shared_ptr<ChatLive> live_;
  Subscription liveChanged_;
  QHBoxLayout* row_;
  GlyphButton* back_;
  QAbstractButton* title_;
  QHBoxLayout* titleRow_;
  QPointer<Avatar> avatar_;
  QString avatarName_;
  bool avatarOnline_ = false;
  bool online_ = false;
  QLabel* name_;
  ChatStatus* status_;
  GlyphMark* muted_;
  GlyphButton* search_;
  CallButtons* calls_;
  GlyphButton* more_;
  QPointer<QMenu> menu_;
};

}  // namespace mirelvoss
