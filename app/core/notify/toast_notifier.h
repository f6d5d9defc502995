#pragma once
// The toast documents of a new message and of an incoming call, and their delivery to the
// host through the desktop shell. Every text placed in a document is cleaned: characters XML
// does not allow are dropped and the five markup characters are written as entities. The
// click arguments are form-encoded pairs ("action=reply&chatId=...") that come back as the
// activation's arguments.
//
//   ToastNotifier notifier(*shell);
//   co_await notifier.showMessage(reply);            // group "messages", the reply's tag
//   co_await notifier.close(chatTag(chatId));        // the group follows from the tag

#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/gen/api.h"

namespace mirelvoss {

class DesktopShell;

inline constexpr char kMessagesGroup[] = "messages";
inline constexpr char kCallsGroup[] = "calls";

// "chat-" + the chat id.
QString chatTag(const QString& chatId);
// "call:" + the call id.
QString callTag(const QString& callId);
// "calls" for a tag that begins with "call", otherwise "messages".
QString groupOfTag(const QString& tag);

// The text with every code point XML 1.0 forbids dropped (an unpaired surrogate counts as
// one), then "&", "<", ">", '"' and "'" written as entities, the ampersand first.
QString cleanXmlText(const QString& text);
// The pairs as "key=value&key=value", each value form-encoded (UTF-8; letters, digits and
// "-._~" kept, a space as "+", every other byte as "%XX"); not yet cleaned.
QString toastArguments(const std::vector<std::pair<QString, QString>>& pairs);

QString messageToastXml(const NativeNoticeResponseMessage& reply);
QString callToastXml(const NativeNoticeResponseCall& reply);

class ToastNotifier {
 public:
  explicit ToastNotifier(DesktopShell& shell) : shell_(shell) {}

  QCoro::Task<void> showMessage(NativeNoticeResponseMessage reply);
  QCoro::Task<void> showCall(NativeNoticeResponseCall reply);
  QCoro::Task<void> close(QString tag);

 private:
  DesktopShell& shell_;
};

}  // namespace mirelvoss
