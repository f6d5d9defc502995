#pragma once
// The page of one chat: a plain one for now; the conversation screens fill it.

#include <QString>
#include <QWidget>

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

}  // namespace mirelvoss
