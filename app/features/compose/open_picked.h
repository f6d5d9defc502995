#pragma once
// The one road by which a file reaches sending, whatever its source (the attach sheet, a drop
// on the window, a paste, a picture inserted into the composer): checked and typed, then sent
// at once when it came from the attach sheet's files tab, else previewed on the send screen
// pushed over the chats shell. A file the user picked from disk is never deleted; the
// application's own copies (pasted pictures) are deleted once they are done with.
//
//   co_await openPicked(page, chatId, file, PickedFrom::elsewhere, [page] { ... }, replyTo);

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/media/send/outgoing.h"

namespace mirelvoss {

// Where the send screen is shown, with its SendRequest as the extra value.
inline constexpr char kSendLocation[] = "/send";

// What the send screen is opened for. Its file is discarded when the last holder lets go:
// the screen once it closes, or the navigation when the screen never opened.
struct SendRequest {
  SendRequest(QString chatId, Outgoing outgoing, std::optional<std::string> replyTo,
              std::function<void()> sent);
  ~SendRequest();
  SendRequest(const SendRequest&) = delete;
  SendRequest& operator=(const SendRequest&) = delete;

  QString chatId;
  Outgoing outgoing;
  std::optional<std::string> replyTo;
  // Runs once after a successful hand-off, also when the screen has gone meanwhile.
  std::function<void()> sent;
};
using SendRequestPtr = std::shared_ptr<SendRequest>;

// Completes when the file has been sent, refused, or its send screen has closed. The
// container is the one above context; toasts are shown only while context is there.
QCoro::Task<void> openPicked(QPointer<QWidget> context, QString chatId, PickedFile file,
                             PickedFrom from, std::function<void()> sent,
                             std::optional<std::string> replyTo);

}  // namespace mirelvoss

Q_DECLARE_METATYPE(mirelvoss::SendRequestPtr)
