#pragma once
// The chat list pane and the find screen: plain pages for now; the conversation screens fill
// them.

#include <optional>

#include <QString>

#include "app/features/shell/shell.h"

namespace mirelvoss {

class ChatListPane : public ListPane {
  Q_OBJECT

 public:
  explicit ChatListPane(std::optional<QString> selectedChatId, QWidget* parent = nullptr);
  void setSelectedChatId(const std::optional<QString>& chatId) override { selected_ = chatId; }
  const std::optional<QString>& selectedChatId() const { return selected_; }

 private:
  std::optional<QString> selected_;
};

class FindScreen : public QWidget {
  Q_OBJECT

 public:
  explicit FindScreen(QWidget* parent = nullptr);
};

}  // namespace mirelvoss
