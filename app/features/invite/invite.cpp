/*
 * Finds an invite code in free text, checks it with the service and passes on links from the host.
 * inviteCodeOf() is plain text work, trying the most telling form first. InviteController
 * publishes the progress of a check and uses a serial number to let only the latest request
 * report. InviteLinkSource just re-emits what the deep-link listener receives.
 */
#include "app/features/invite/invite.h"

#include <QRegularExpression>

#include "app/core/log/log.h"
#include "base/async.h"
#include "base/router/location.h"
#include "engine/core/deep_links.h"

namespace mirelvoss {
namespace {

const QRegularExpression& wrapped() {
  static const QRegularExpression kPattern(QStringLiteral(R"([?&](?:url|q)=([^&\s>]+))"));
  return kPattern;
}

const QRegularExpression& inviteInText() {
  // The lookahead refuses a code that runs on, so 129 valid characters give no match and not a
  // code cut to 128. It also refuses a deeper path: "/invite/ab/cd" fails, "/invite/ab/" gives
  // "ab".
  static const QRegularExpression kPattern(
      QStringLiteral(R"(/invite/([A-Za-z0-9_-]{1,128})(?![A-Za-z0-9_-]|/[A-Za-z0-9_-]))"));
  return kPattern;
}

const QRegularExpression& bareCode() {
  static const QRegularExpression kPattern(QStringLiteral(R"(^[A-Za-z0-9_-]{1,128}$)"));
  return kPattern;
}

const QRegularExpression& schemeStart() {
  static const QRegularExpression kPattern(QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.-]*)://)"));
  return kPattern;
}

bool acceptedScheme(const QString& scheme) {
  const QString lower = scheme.toLower();
  return lower == QLatin1String("http") || lower == QLatin1String("https") ||
         lower == QLatin1String("mirelvoss");
}

// A query value decoded, or none when one of its escapes is malformed.
std::optional<QString> decodedQueryValue(const QString& value) {
  QString plus = value;
  // Done before the percent decoding, so that an escaped plus, "%2B", stays a plus.
  plus.replace(u'+', u' ');
  for (qsizetype i = plus.indexOf(u'%'); i >= 0; i = plus.indexOf(u'%', i + 1)) {
    auto hex = [&](qsizetype at) { return at < plus.size() && isxdigit(plus[at].toLatin1()); };
    if (!hex(i + 1) || !hex(i + 2)) return std::nullopt;
  }
  const QByteArray bytes = QByteArray::fromPercentEncoding(plus.toUtf8());
  QString decoded = QString::fromUtf8(bytes);
  // Bad bytes decode to replacement characters, which encode back to different bytes.
  if (decoded.toUtf8() != bytes) return std::nullopt;  // not UTF-8
  return decoded;
}

std::optional<QString> pathCodeIn(const QString& candidate) {
  for (auto it = inviteInText().globalMatch(candidate); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const qsizetype start = match.capturedStart();
    qsizetype wordStart = 0;
    for (qsizetype i = start - 1; i >= 0; --i) {
      if (candidate[i].isSpace()) {
        wordStart = i + 1;
        break;
      }
    }
    const QString word = candidate.mid(wordStart, start - wordStart);
    const QRegularExpressionMatch scheme = schemeStart().match(word);
    if (scheme.hasMatch() && !acceptedScheme(scheme.captured(1))) continue;
    return match.captured(1);
  }
  return std::nullopt;
}

engine::DeepLinks* appDeepLinks = nullptr;

}  // namespace

std::optional<QString> inviteCodeOf(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // The text as given comes first, then the decoded parameters: "?q=%2Finvite%2Fab" has no invite
  // path until it is decoded.
  QStringList candidates{trimmed};
  for (auto it = wrapped().globalMatch(trimmed); it.hasNext();) {
    if (auto value = decodedQueryValue(it.next().captured(1))) candidates.append(*value);
  }
  for (const QString& candidate : candidates) {
    if (auto code = pathCodeIn(candidate)) return code;
  }
  // "-" and "_" are not in this set because a code may begin or end with them. "(ab-1)." is cut to
  // "ab-1".
  static const QString kTrimmed = QStringLiteral("<>()[]{}\"'.,;:!?");
  qsizetype from = 0;
  qsizetype to = trimmed.size();
  while (from < to && kTrimmed.contains(trimmed[from])) ++from;
  while (to > from && kTrimmed.contains(trimmed[to - 1])) --to;
  const QString bare = trimmed.mid(from, to - from);
  if (bareCode().match(bare).hasMatch()) return bare;
  return std::nullopt;
}

std::shared_ptr<InviteController> InviteController::create(Ref ref) {
  // The constructor is private, which rules out make_shared. Shared ownership is required, since
  // use() calls shared_from_this().
  return std::shared_ptr<InviteController>(new InviteController(std::move(ref)));
}

QCoro::Task<void> InviteController::use(QString code) {
  // Keeps the controller alive until the answer has come.
  auto self = shared_from_this();
  // After use("a") and then use("b") the serial is 2, so the answer for "a", holding 1, is dropped
  // at the end.
  const int mine = ++serial_;
  set(InviteState{InviteState::Kind::checking, code, {}, {}, nullptr});
  InviteState outcome;
  try {
    auto api = ref_.read(apiProvider);
    const InviteInfo info = co_await api->get<InviteInfo>(
        QStringLiteral("/api/invite/") + encodePathComponent(code), readRecord<InviteInfo>);
    if (const auto* valid = info.as<InviteInfoValid>()) {
      outcome = InviteState{InviteState::Kind::usable, code,
                            QString::fromStdString(valid->inviter.username),
                            QString::fromStdString(valid->inviter.displayName), nullptr};
    } else {
      outcome = InviteState{InviteState::Kind::unusable, code, {}, {}, nullptr};
    }
  } catch (const ApiException& e) {
    outcome = InviteState{
        InviteState::Kind::failed, code, {}, {}, std::make_shared<const ApiException>(e)};
  } catch (...) {
    // Anything else is a failure too, so the field can retry instead of checking forever.
    appLog(logarea::kAccount, QStringLiteral("the invite could not be checked (") +
                                  QString::fromStdString(errorTypeName(std::current_exception())) +
                                  ')');
    outcome = InviteState{InviteState::Kind::failed, code, {}, {}, nullptr};
  }
  if (ref_.mounted() && serial_ == mine) set(std::move(outcome));
}

void InviteController::clear() {
  // Makes any check still running fail its serial comparison.
  ++serial_;
  set(InviteState{});
}

const Provider<std::shared_ptr<InviteController>> inviteProvider("invite", [](Ref ref) {
  return InviteController::create(ref);
});

void setDeepLinks(engine::DeepLinks* links) {
  appDeepLinks = links;
}

const Provider<std::shared_ptr<InviteLinkSource>> inviteLinkSourceProvider(
    "inviteLinkSource", [](Ref) {
      auto source = std::make_shared<InviteLinkSource>();
      // Looked at only when the source is built, so setDeepLinks() must come before the first read
      // of this provider.
      if (appDeepLinks) {
        // The listener may outlive the source, so it holds a weak pointer and does nothing once
        // the source is gone.
        std::weak_ptr<InviteLinkSource> weak = source;
        appDeepLinks->listen([weak](const std::string& link) {
          if (auto alive = weak.lock()) emit alive->links(QString::fromStdString(link));
        });
      }
      return source;
    });

}  // namespace mirelvoss

#include "moc_invite.cpp"
