#pragma once
// The outcome of asking the service for a notification's text: the service's reply, the
// message or call being gone, or no text to be had (no device key, an error, no answer).

#include <variant>

#include <QString>

#include "app/gen/api.h"

namespace mirelvoss {

struct NoticeText {
  NativeNoticeResponse reply;
};
struct NoticeGone {};
struct NoticeUnknown {};

using Notice = std::variant<NoticeText, NoticeGone, NoticeUnknown>;

// "NoticeText(<reply type>)", "NoticeGone" or "NoticeUnknown".
inline QString toString(const Notice& notice) {
  if (const auto* text = std::get_if<NoticeText>(&notice)) {
    return QStringLiteral("NoticeText(%1)")
        .arg(QString::fromUtf8(text->reply.type().data(), qsizetype(text->reply.type().size())));
  }
  return std::holds_alternative<NoticeGone>(notice) ? QStringLiteral("NoticeGone")
                                                    : QStringLiteral("NoticeUnknown");
}

}  // namespace mirelvoss
