#include "app/features/chat/format/format.h"

#include <algorithm>
#include <cmath>

namespace mirelvoss {
namespace {

QString utf8Text(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Between first-strong isolates, so that a name of either direction keeps its own order.
QString isolateName(const QString& text) {
  return QChar(0x2068) + text + QChar(0x2069);
}

bool isOnceTimer(const SecretDtoTimer& timer) {
  return timer.value.is_string() && timer.value.get_ref<const std::string&>() == "once";
}

const CallLineDto* callOf(const MessageDto& message) {
  if (!message.call || !message.call->value) return nullptr;
  return &*message.call->value;
}

}  // namespace

TextLookup lookupIn(const QLocale& locale) {
  return [locale](const QString& key, const TextVars& vars) { return t(locale, key, vars); };
}

QString labelOf(const MessageDto& message, const TextLookup& lookup, const std::string& myId,
                const QString& otherName) {
  if (message.held) return lookup(textKey("report.held"), {});
  const std::string& kind = message.kind.value;
  if (kind == "call") {
    const CallLineDto* call = callOf(message);
    if (!call) return lookup(textKey("call.line.voice"), {});
    return callLabel(lookup, *call, message.senderId == myId);
  }
  if (message.secret) return lookup(mediaLabelKey(kind, &*message.secret), {});
  const bool withheld = message.media && (message.media->gate || message.media->soft);
  if (kind == "voice") {
    std::optional<std::int64_t> duration;
    if (!withheld && message.media) duration = message.media->durationMs;
    return voiceLabel(lookup, duration);
  }
  if (!withheld) {
    if (kind == "system" && message.meta) return sysLabel(lookup, *message.meta, myId, otherName);
    if (kind == "text" || kind == "system") return utf8Text(message.body);
    if (kind == "file") {
      if (message.media && message.media->name && !message.media->name->empty()) {
        return utf8Text(*message.media->name);
      }
      if (!message.body.empty()) return utf8Text(message.body);
      return lookup(textKey("media.file"), {});
    }
    if (!message.body.empty()) return utf8Text(message.body);
  }
  return lookup(mediaLabelKey(kind), {});
}

const char* mediaLabelKey(std::string_view kind, const SecretDto* secret) {
  if (secret) {
    const bool video = secret->media == "video";
    if (isOnceTimer(secret->timer)) {
      return video ? textKey("secret.onceVideo") : textKey("secret.oncePhoto");
    }
    return video ? textKey("secret.timedVideo") : textKey("secret.timedPhoto");
  }
  if (kind == "photo") return textKey("media.photo");
  if (kind == "video") return textKey("media.video");
  if (kind == "file") return textKey("media.file");
  if (kind == "gif") return textKey("media.gif");
  if (kind == "sticker") return textKey("media.sticker");
  if (kind == "voice") return textKey("media.voice");
  return textKey("media.message");
}

QString voiceLabel(const TextLookup& lookup, std::optional<std::int64_t> durationMs) {
  if (!durationMs) return lookup(textKey("media.voice"), {});
  return lookup(textKey("media.voiceLength"), {{"length", durationLabel(*durationMs)}});
}

QString callLabel(const TextLookup& lookup, const CallLineDto& call, bool mine) {
  if (call.outcome == "completed" && call.durationMs) {
    const TextVars vars{{"length", durationLabel(*call.durationMs)}};
    return call.video ? lookup(textKey("call.line.videoLength"), vars)
                      : lookup(textKey("call.line.voiceLength"), vars);
  }
  return lookup(callLineKey(call.outcome.value, mine, call.video), {});
}

const char* callLineKey(std::string_view outcome, bool mine, bool video) {
  if (outcome == "missed" || outcome == "busy") {
    return mine ? textKey("call.line.noAnswer") : textKey("call.line.missed");
  }
  if (outcome == "declined") {
    return mine ? textKey("call.line.noAnswer") : textKey("call.line.declined");
  }
  if (outcome == "cancelled") {
    return mine ? textKey("call.line.cancelled") : textKey("call.line.missed");
  }
  if (outcome == "failed") return textKey("call.line.failed");
  return video ? textKey("call.line.video") : textKey("call.line.voice");
}

QString sysLabel(const TextLookup& lookup, const SystemMeta& meta, const std::string& myId,
                 const QString& otherName) {
  TextVars vars{{"name", isolateName(otherName)}};
  if (meta.nickname) vars.insert("nickname", isolateName(utf8Text(*meta.nickname)));
  return lookup(sysLineKey(meta, myId), vars);
}

const char* sysLineKey(const SystemMeta& meta, const std::string& myId) {
  const bool byMe = meta.by == myId;
  const bool onMe = meta.target == myId;
  if (meta.nickname) {
    if (byMe) return onMe ? textKey("sys.nickname.myOwn") : textKey("sys.nickname.theirsByMe");
    return onMe ? textKey("sys.nickname.mineByThem") : textKey("sys.nickname.theirOwn");
  }
  if (byMe) {
    return onMe ? textKey("sys.nicknameCleared.myOwn") : textKey("sys.nicknameCleared.theirsByMe");
  }
  return onMe ? textKey("sys.nicknameCleared.mineByThem") : textKey("sys.nicknameCleared.theirOwn");
}

QString durationLabel(std::int64_t ms) {
  // Whole seconds, halves away from zero; integer arithmetic keeps every int64 exact.
  const std::int64_t s = ms < 0 ? 0 : ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
  const std::int64_t h = s / 3600;
  const std::int64_t m = (s % 3600) / 60;
  const std::int64_t ss = s % 60;
  const QString seconds = QStringLiteral("%1").arg(ss, 2, 10, QLatin1Char('0'));
  if (h < 1) return QStringLiteral("%1:%2").arg(m).arg(seconds);
  return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(seconds);
}

int unreadCount(std::int64_t lastSeq, std::int64_t localReadSeq, std::int64_t serverReadSeq,
                std::span<const TheirMessage> theirs, std::int64_t serverUnread) {
  const std::int64_t read = std::max(localReadSeq, serverReadSeq);
  const bool allRead = read >= lastSeq;
  std::int64_t n = allRead ? 0 : serverUnread;
  for (const TheirMessage& message : theirs) {
    if (!countsAsUnread(message.kind, message.callOutcome)) continue;
    if (message.seq > lastSeq) {
      // Newer than the service's figures know.
      if (message.seq > read) ++n;
    } else if (!allRead && serverReadSeq < message.seq && message.seq <= read) {
      // Counted by the service, read here since.
      --n;
    }
  }
  return int(std::clamp<std::int64_t>(n, 0, INT32_MAX));
}

bool isMediaMessage(const MessageDto& message) {
  if (message.secret) return true;
  const std::string& kind = message.kind.value;
  return kind != "text" && kind != "system" && kind != "call";
}

}  // namespace mirelvoss
