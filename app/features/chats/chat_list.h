#pragma once
// The chat list pane: the signed-in user's chats in the service's order (a chat with a message
// the list does not count yet first, moved with its new preview in one frame), each row with the
// other person's avatar and name, a one-line preview of the newest message (or "typing…"), the
// time of that message and an unread badge; a settings button at the top and a button to find
// a person. It reads the chat list, the store's overviews and the live presence and typing
// state, and writes nothing but a read-ahead request when a row is pressed.
//
//   auto* pane = new ChatListPane(selectedChatId);   // the shell places it
//   pane->setSelectedChatId(chatId);                 // the open chat's row is highlighted

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "app/core/sync/sync_reads.h"
#include "app/features/chats/chats_state.h"
#include "app/features/shell/shell.h"
#include "base/subscription.h"

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace mirelvoss {

class Avatar;
class ChatLive;
class Clock;
class GlyphButton;

// One chat of the list, named "chat-row-<chat id>". Rebuilt from what the pane hands it; keeps
// no state of its own beyond what it shows.
class ChatListRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 72;
  static constexpr int kAvatar = 44;

  // Made with all it shows (overview: the store's, or none), so that it is worked out once.
  ChatListRow(ChatList::Entry summary, const ChatOverview* overview, std::string ownId,
              const ChatLive* live, const Clock* clock, QWidget* parent = nullptr);

  const ChatSummary& summary() const { return *summary_; }
  // The same chat object as shown changes nothing, an equal one is kept without redrawing.
  void setSummary(ChatList::Entry summary);
  // The store's overview of this chat (none: nothing stored); an equal one changes nothing.
  void setOverview(const ChatOverview* overview);
  void setOwnId(const std::string& ownId);
  void setLive(const ChatLive* live);
  void setSelected(bool selected);
  // Presence and typing read again.
  void refreshLive();

  // What the row shows, for tests and accessibility.
  QString shownName() const { return name_; }
  QString preview() const { return preview_; }
  bool typing() const { return typing_; }
  bool online() const { return online_; }
  // Empty when the row has no time.
  QString timeText() const { return timeText_; }
  // 0 when no badge shows.
  int badge() const;
  bool selected() const { return selected_; }

  QSize sizeHint() const override { return {360, kHeight}; }

 signals:
  void pressed(const QString& chatId);
  void tapped(const QString& chatId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void placeAvatar();

  ChatList::Entry summary_;
  std::optional<ChatOverview> overview_;
  std::string ownId_;
  const ChatLive* live_ = nullptr;
  const Clock* clock_ = nullptr;
  bool selected_ = false;
  QVariantAnimation highlight_;
  Avatar* avatar_ = nullptr;
  QString name_;
  QString preview_;
  QString timeText_;
  int unread_ = 0;
  bool typing_ = false;
  bool online_ = false;
};

class ChatListPane : public ListPane {
  Q_OBJECT

 public:
  explicit ChatListPane(std::optional<QString> selectedChatId, QWidget* parent = nullptr);
  ~ChatListPane() override;

  void setSelectedChatId(const std::optional<QString>& chatId) override;
  const std::optional<QString>& selectedChatId() const { return selected_; }

  // The rows in the order shown.
  std::vector<ChatListRow*> rows() const { return rows_; }
  ChatListRow* row(const QString& chatId) const;
  bool showsEmpty() const;
  bool isComplete() const override { return complete_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  void showList(const AsyncValue<ChatList>& list);
  void showOverviews(const AsyncValue<ChatOverviews>& overviews);
  // The rows in the order shownOrder gives for the list and the overviews held now.
  void place();
  void showWhenComplete();
  void followLive(const std::shared_ptr<ChatLive>& live);
  void followMessages(const std::shared_ptr<class MessagesRepo>& messages);
  void open(const QString& chatId);
  void warm(const QString& chatId);
  void placeFind();

  std::optional<QString> selected_;
  QWidget* bar_;
  QStackedWidget* body_;
  QScrollArea* scroll_;
  QVBoxLayout* column_;
  GlyphButton* find_;
  std::vector<ChatListRow*> rows_;
  // Each chat's row, with the last list that showed it (a count of the lists shown).
  struct Placed {
    ChatListRow* row = nullptr;
    std::uint64_t list = 0;
  };
  std::unordered_map<std::string, Placed> byId_;
  std::uint64_t lists_ = 0;
  AsyncValue<ChatList> list_;
  // The chats in the order the rows were last placed.
  ChatList placed_;
  AsyncValue<ChatOverviews> overviews_;
  std::shared_ptr<ChatLive> live_;
  std::shared_ptr<MessagesRepo> messages_;
  const Clock* clock_ = nullptr;
  bool following_ = false;
  bool listKnown_ = false;
  bool complete_ = false;  // the title, the rows and their previews were shown together
  std::vector<Subscription> watches_;
  Subscription liveChanged_;
};

}  // namespace mirelvoss
