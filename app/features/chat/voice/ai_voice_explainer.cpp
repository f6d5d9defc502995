#include "app/features/chat/voice/ai_voice_explainer.h"

#include <QPointer>
#include <QRegularExpression>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "app/features/chat/voice/keyed_dialog.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {

const Provider<std::shared_ptr<AiVoiceExplanations>> aiVoiceExplainerProvider(
    "aiVoiceExplainer", [](Ref) { return std::make_shared<AiVoiceExplanations>(); });

QString firstName(const QString& displayName) {
  // Trimming comes first because a leading space would make the first part of the split empty.
  const QString trimmed = displayName.trimmed();
  if (trimmed.isEmpty()) return {};
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  return trimmed.split(kSpace).first();
}

QCoro::Task<void> AiVoiceExplanations::explain(QWidget* context, ProviderContainer* reader,
                                               bool own, QString name, DialogHold hold) {
  if (reader == nullptr || context == nullptr) co_return;
  // Keeps this object alive across the waits below. It is declared before the guard that clears
  // busy_, so it is released after it.
  const std::shared_ptr<AiVoiceExplanations> self = shared_from_this();
  std::shared_ptr<SessionController> session = reader->read(sessionProvider);
  const MeDto* me = session ? session->me() : nullptr;
  if (me == nullptr || busy_) co_return;
  const std::string id = me->id;
  if (explained_.count(id) > 0) co_return;
  if (me->seen.aiVoice) {
    // Remembering what the service already knows lets later calls stop at the check above.
    explained_.insert(id);
    co_return;
  }
  // Set before the first wait, so a second request sees it, and held until the save has ended. The
  // guard clears it on every way out, exceptions included.
  busy_ = true;
  struct Free {
    AiVoiceExplanations& e;
    ~Free() { e.busy_ = false; }
  } free{*this};
  const QLocale l = context->locale();
  QString text;
  if (own) {
    text = t(l, "legal.aiVoice.firstTime.textOwn");
  } else if (const QString first = firstName(name); !first.isEmpty()) {
    text = t(l, "legal.aiVoice.firstTime.text", {{"name", first}});
  } else {
    text = t(l, "legal.aiVoice.firstTime.textNoName");
  }
  // Named: g++ 12 mishandles temporaries inside co_await.
  QList<DialogChoice> choices;
  choices.append(DialogChoice{t(l, "legal.aiVoice.firstTime.ok"), "ai-voice-ok", true});
  const QString title = t(l, "legal.aiVoice.firstTime.title");
  SharedFuture<std::optional<bool>> dialog =
      keyedDialog(context, "ai-voice-explainer", title, text, choices, {}, hold);
  const std::optional<bool> answer = co_await dialog;
  // A dialog closed without an answer leaves the account unexplained, so the notice can come
  // again.
  if (answer != true) co_return;
  // Stored before the request, so a failed save does not bring the dialog back in this run.
  explained_.insert(id);
  try {
    std::shared_ptr<SessionStore> store = reader->read(sessionStoreProvider);
    // Taken before the request goes out, so that adopt() receives the generation the request
    // started from.
    const std::int64_t generation = store->storeGeneration();
    std::shared_ptr<Api> api = reader->read(apiProvider);
    // The parsed account is dropped: parsing only checks the reply, and the raw body is handed on
    // to adopt().
    Reader<Json> asAccount = [](const Json& body) {
      MeDto::fromJson(body);
      return body;
    };
    Json body = Json::object();
    body["seenAiVoice"] = true;
    QCoro::Task<Json> patch = api->send<Json>(QStringLiteral("PATCH"), QStringLiteral("/api/me"),
                                              std::move(body), asAccount);
    Json reply = co_await std::move(patch);
    co_await session->adopt(std::move(reply), generation);
  } catch (...) {
    appLog(logarea::kVoice, QStringLiteral("the AI voice explainer was not saved (") +
                                QString::fromStdString(errorTypeName(std::current_exception())) +
                                QLatin1Char(')'));
  }
}

void AiVoiceExplainer::explain(QWidget* context, bool own, const QString& displayName) const {
  if (explain_) {
    explain_(context, own, displayName);
    return;
  }
  ProviderContainer* c = context != nullptr ? ProviderScope::of(context) : nullptr;
  if (c == nullptr) return;
  std::shared_ptr<AiVoiceExplanations> explanations = c->read(aiVoiceExplainerProvider);
  // The local pointer ends with this function; the coroutine holds its own while it waits.
  detached(explanations->explain(context, c, own, displayName, DialogHold::beside),
           [](const QString& m) { appLog(logarea::kVoice, m); });
}

}  // namespace mirelvoss
