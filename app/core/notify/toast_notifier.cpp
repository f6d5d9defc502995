/*
 * Turns a service reply into toast XML and posts it through the shell under a tag and group. Text
 * passes through cleanedText() once on its way into the document, while arguments are form-encoded
 * by toastArguments() first and cleaned after. close() has only the tag to go by and works the
 * group out from it.
 */
#include "app/core/notify/toast_notifier.h"

#include "app/platform/app_platform.h"

namespace mirelvoss {

namespace {

// Leaves out the control characters below 0x20 other than tab, line feed and carriage return, the
// surrogates 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF.
bool xmlAllowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The text without the code points XML forbids; the same text when it has none.
QString xmlChars(const QString& text) {
  QString kept;
  bool dropped = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // Both halves are copied together and the index moves past the second, which would otherwise
    // be dropped below as a lone surrogate.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      kept.append(c);
      kept.append(text[++i]);  // a pair is always above U+FFFF, so allowed
      continue;
    }
    if (c.isSurrogate() || !xmlAllowed(c.unicode())) {
      dropped = true;
      continue;
    }
    kept.append(c);
  }
  return dropped ? kept : text;
}

QString cleanedText(const std::string& text) {
  return cleanXmlText(QString::fromStdString(text));
}

// Expects a value that is already cleaned, since a raw quote would end the attribute early. Both
// places are filled in one pass, so a "%2" inside the value, as in an encoded "%21", stays as it
// is.
QString attribute(const char* name, const QString& cleaned) {
  return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), cleaned);
}

QString qText(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

QString chatTag(const QString& chatId) {
  return QStringLiteral("chat-") + chatId;
}

QString callTag(const QString& callId) {
  return QStringLiteral("call:") + callId;
}

QString groupOfTag(const QString& tag) {
  return QString::fromLatin1(tag.startsWith(QLatin1String("call")) ? kCallsGroup : kMessagesGroup);
}

QString cleanXmlText(const QString& text) {
  QString out = xmlChars(text);
  // Done later, this would also hit the ampersands of the other entities: "<" would become "&lt;"
  // and then "&amp;lt;".
  out.replace(u'&', QLatin1String("&amp;"));
  out.replace(u'<', QLatin1String("&lt;"));
  out.replace(u'>', QLatin1String("&gt;"));
  out.replace(u'"', QLatin1String("&quot;"));
  out.replace(u'\'', QLatin1String("&apos;"));
  return out;
}

QString toastArguments(const std::vector<std::pair<QString, QString>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString out;
  for (const auto& [key, value] : pairs) {
    if (!out.isEmpty()) out.append(u'&');
    // Keys are written unencoded, so they must be plain names, as the callers here pass.
    out.append(key);
    out.append(u'=');
    for (const char byte : value.toUtf8()) {
      // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and index
      // outside kHex. "é" is the bytes C3 A9 and comes out as "%C3%A9"; "a b" becomes "a+b".
      const auto b = static_cast<unsigned char>(byte);
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
          b == '.' || b == '_' || b == '~') {
        out.append(QChar(b));
      } else if (b == ' ') {
        out.append(u'+');
      } else {
        out.append(u'%');
        out.append(QChar(kHex[b >> 4]));
        out.append(QChar(kHex[b & 0xF]));
      }
    }
  }
  return out;
}

QString messageToastXml(const NativeNoticeResponseMessage& reply) {
  // Cleaning after encoding turns the separator into an entity: chat 7 gives
  // "action=open&amp;chatId=7", which the XML parser reads back as "action=open&chatId=7".
  const QString launch =
      cleanXmlText(toastArguments({{QStringLiteral("action"), QStringLiteral("open")},
                                   {QStringLiteral("chatId"), qText(reply.chatId)}}));
  const QString replyArgs =
      cleanXmlText(toastArguments({{QStringLiteral("action"), QStringLiteral("reply")},
                                   {QStringLiteral("chatId"), qText(reply.chatId)},
                                   {QStringLiteral("messageId"), qText(reply.messageId)}}));
  // The action's hint-inputId must equal the input's id, "reply", as that is how Windows ties the
  // button to the text field.
  return QStringLiteral("<toast") + attribute("launch", launch) +
         QStringLiteral("><visual><binding template=\"ToastGeneric\"><text>") +
         cleanedText(reply.title) + QStringLiteral("</text><text>") + cleanedText(reply.body) +
         QStringLiteral("</text></binding></visual><actions><input id=\"reply\" type=\"text\"") +
         attribute("placeHolderContent", cleanedText(reply.actions.placeholder)) +
         QStringLiteral("/><action") + attribute("content", cleanedText(reply.actions.reply)) +
         attribute("arguments", replyArgs) +
         QStringLiteral(
             " activationType=\"background\" hint-inputId=\"reply\"/></actions></toast>");
}

QString callToastXml(const NativeNoticeResponseCall& reply) {
  auto args = [&](const char* action) {
    return cleanXmlText(toastArguments({{QStringLiteral("action"), QString::fromLatin1(action)},
                                        {QStringLiteral("callId"), qText(reply.callId)}}));
  };
  // The toast itself carries "call" and its buttons "answer" and "decline", each with the call id.
  // Answering activates in the foreground, declining in the background, and the toast plays no
  // sound of its own.
  return QStringLiteral("<toast scenario=\"incomingCall\"") + attribute("launch", args("call")) +
         QStringLiteral("><visual><binding template=\"ToastGeneric\"><text>") +
         cleanedText(reply.title) + QStringLiteral("</text><text>") + cleanedText(reply.body) +
         QStringLiteral("</text></binding></visual><actions><action") +
         attribute("content", cleanedText(reply.actions.open)) +
         attribute("arguments", args("answer")) +
         QStringLiteral(" activationType=\"foreground\"/><action") +
         attribute("content", cleanedText(reply.actions.decline)) +
         attribute("arguments", args("decline")) +
         QStringLiteral(
             " activationType=\"background\"/></actions><audio silent=\"true\"/></toast>");
}

QCoro::Task<void> ToastNotifier::showMessage(NativeNoticeResponseMessage reply) {
  ToastRequest request{messageToastXml(reply), qText(reply.tag),
                       QString::fromLatin1(kMessagesGroup), false};
  co_await shell_.post(std::move(request));
}

QCoro::Task<void> ToastNotifier::showCall(NativeNoticeResponseCall reply) {
  ToastRequest request{callToastXml(reply), qText(reply.tag), QString::fromLatin1(kCallsGroup),
                       false};
  co_await shell_.post(std::move(request));
}

QCoro::Task<void> ToastNotifier::close(QString tag) {
  // Must give the group the toast was posted under. showCall() posts to "calls" whatever the
  // reply's tag is, so a call's tag has to begin with "call" to be found here.
  const QString group = groupOfTag(tag);
  co_await shell_.remove(group, tag);
}

}  // namespace mirelvoss
