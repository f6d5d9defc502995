#pragma once
// The page of one chat and the read of a chat's profile. The page is a plain one for now; the
// conversation screens fill it.

#include <optional>
#include <utility>

#include <QString>
#include <QWidget>

#include "app/gen/api.h"
#include "base/future_provider.h"

namespace mirelvoss {

class ChatScreen : public QWidget {
  Q_OBJECT

 public:
  // id: the chat's id as the location names it (decoded).
  explicit ChatScreen(QString id, QWidget* parent = nullptr);
  const QString& chatId() const { return id_; }

 private:
  QString id_;
};

// The signed-in account's id and a chat's id.
using ChatKey = std::pair<QString, QString>;

// GET "/api/chats/<id>" as the chat's profile, one per account and chat; none when the call
// fails with an ApiException, or when the id cannot name a chat.
extern const FutureFamily<std::optional<ChatProfileDto>, ChatKey> chatProfileReadProvider;

}  // namespace mirelvoss
