#pragma once
// The two call buttons of a chat's header: a voice call ("call-voice") and a video call
// ("call-video"). Each asks the call store to start a call of the chat and leaves the rest to
// it (the call page opens by itself; an offline note or a running call is the store's to show).
//
//   row->addWidget(new CallButtons(chatId));

#include <QString>
#include <QWidget>

namespace mirelvoss {

class CallButtons : public QWidget {
  Q_OBJECT

 public:
  explicit CallButtons(QString chatId, QWidget* parent = nullptr);

 private:
  void start(bool video);

  QString chatId_;
};

}  // namespace mirelvoss
