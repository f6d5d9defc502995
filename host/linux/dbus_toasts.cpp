/*
 * Turns toast documents into Notify calls on the notification server and the server's signals back
 * into toast activations. A toast is parsed at once but sent only after GetCapabilities has been
 * answered, because that answer decides on reply buttons and body escaping; until then sends wait
 * in waiting_. shown_ joins the two directions: it maps the server's ids to the sent documents, so
 * a signal can be resolved to the arguments the toast was written with. An entry appears only when
 * Notify is answered, and goes when the toast is replaced, closed from here or reported closed.
 */
#include "host/linux/dbus_toasts.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "host/common/instance.h"

namespace mirelvoss::host {

namespace {

constexpr char kDefaultAction[] = "default";
// The action key under which servers that offer it return a typed reply.
constexpr char kInlineReplyAction[] = "inline-reply";
// Servers that offer it read the body as markup.
constexpr char kBodyMarkup[] = "body-markup";
// Followed by the button's index in the document, so the third button's key is "action-2" and
// actionInvoked() can find the button again.
constexpr char kActionPrefix[] = "action-";

QDBusMessage notificationsCall(const char* method) {
  return QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                        kNotificationsInterface, QString::fromLatin1(method));
}

// An empty text with an input id still makes an entry, so an empty reply stays distinct from a
// plain click.
ToastActivation activationOf(const QString& args, const QString& inputId = {},
                             const QString& text = {}) {
  ToastActivation activation{args.toStdString(), {}};
  if (!inputId.isEmpty()) activation.inputs[inputId.toStdString()] = text.toStdString();
  return activation;
}

}  // namespace

DbusToasts::DbusToasts(QDBusConnection bus, ActivationQueue& activations, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), activations_(activations) {
  // Naming the service makes the bus deliver only its owner's signals.
  const QString service = QString::fromLatin1(kNotificationsService);
  const QString path = QString::fromLatin1(kNotificationsPath);
  const QString interface = QString::fromLatin1(kNotificationsInterface);
  // QtDBus finds these slots by their written signature, so changing a slot's parameter types
  // breaks delivery at run time without a compile error.
  bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
               SLOT(actionInvoked(uint, QString)));
  bus_.connect(service, path, interface, QStringLiteral("NotificationReplied"), this,
               SLOT(replied(uint, QString)));
  bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
               SLOT(closed(uint, uint)));
  // Asked without blocking. The watcher is a child of this object, so the lambda cannot run after
  // its destruction.
  auto* watcher =
      new QDBusPendingCallWatcher(bus_.asyncCall(notificationsCall("GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QStringList> reply = *w;
    // An error counts as no to both questions, and the capabilities still become known, so a
    // failed query gives plainer toasts instead of leaving them queued.
    inlineReply_ =
        !reply.isError() && reply.value().contains(QString::fromLatin1(kInlineReplyAction));
    bodyMarkup_ = !reply.isError() && reply.value().contains(QString::fromLatin1(kBodyMarkup));
    capabilitiesKnown_ = true;
    while (!waiting_.empty()) {
      auto next = std::move(waiting_.front());
      waiting_.pop_front();
      next();
    }
  });
}

void DbusToasts::whenCapabilitiesKnown(std::function<void()> then) {
  if (capabilitiesKnown_) {
    then();
  } else {
    waiting_.push_back(std::move(then));
  }
}

void DbusToasts::show(const std::u16string& xml, const std::u16string& tag,
                      const std::u16string& group, bool quiet, Shown done) {
  // A malformed document is refused before any waiting, so done can run inside this call.
  auto document = parseToastDocument(QString::fromStdU16String(xml));
  if (!document) {
    done(toastErrorText(kToastBadDocument, "The toast document is not well-formed."));
    return;
  }
  // The captures are moved out when the task runs, so it is good for one run only.
  whenCapabilitiesKnown(
      [this, document = std::move(*document), tag = QString::fromStdU16String(tag),
       group = QString::fromStdU16String(group), quiet, done = std::move(done)]() mutable {
        notify(std::move(document), std::move(tag), std::move(group), quiet, std::move(done));
      });
}

void DbusToasts::notify(ToastDocument document, QString tag, QString group, bool quiet,
                        Shown done) {
  QStringList actions;
  QVariantMap hints;
  // The list is flat: key, label, key, label. Without launch arguments a click on the body would
  // have nothing to deliver, so no default action is offered.
  if (!document.launch.isEmpty()) actions << QString::fromLatin1(kDefaultAction) << QString();
  // Keys use the index in the document, not the place in this list, so a skipped button does not
  // shift the rest: plain, reply, plain gives "action-0", "inline-reply", "action-2".
  for (qsizetype i = 0; i < document.actions.size(); ++i) {
    const auto& action = document.actions[i];
    // Only the first button with an input becomes the inline reply: the placeholder hint inserted
    // for it also marks the reply as taken. Further ones are left out.
    if (action.inputId.isEmpty()) {
      actions << QString::fromLatin1(kActionPrefix) + QString::number(i) << action.content;
    } else if (inlineReply_ && !hints.contains(QStringLiteral("x-kde-reply-placeholder-text"))) {
      // A button that sends a typed text exists only where the server takes text.
      actions << QString::fromLatin1(kInlineReplyAction) << action.content;
      const auto* field = document.input(action.inputId);
      hints.insert(QStringLiteral("x-kde-reply-placeholder-text"),
                   field ? field->placeholder : QString());
    }
  }
  // Quiet wins over a call: a quiet incoming call goes out with urgency 0 and no sound. The
  // urgency must stay a uchar, which travels as the D-Bus byte this hint is specified with.
  const bool call = document.scenario == QStringLiteral("incomingCall");
  // 0 low (a quiet toast goes to the list without asking for attention), 2 critical (a
  // ringing call stays until answered), 1 normal.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(quiet ? 0 : call ? 2 : 1));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("mirelvoss"));
  if (document.silent || quiet) hints.insert(QStringLiteral("suppress-sound"), true);
  if (!call) hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));

  QDBusMessage message = notificationsCall("Notify");
  // Zero asks for a new notification. A tagged toast takes over the id of a known one with the
  // same group and tag.
  const uint replaces = tag.isEmpty() ? 0 : idOf(group, tag);
  // The arguments follow Notify's signature, and their C++ types set the D-Bus types. The final -1
  // leaves the display time to the server.
  message << QString::fromLatin1(kProgramName) << replaces << QString()
          << document.title
          // A message's text is shown as written, never read as markup.
          << (bodyMarkup_ ? document.body.toHtmlEscaped() : document.body) << actions << hints
          << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, replaces, toast = Toast{std::move(group), std::move(tag), std::move(document)},
           done = std::move(done)](QDBusPendingCallWatcher* w) mutable {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              const QDBusError error = reply.error();
              done(toastErrorText(kToastSystemFailed,
                                  (error.name() + u' ' + error.message()).toStdString()));
              return;
            }
            // Erasing must come first: if the server keeps the id, with replaces 7 and an answer
            // of 7, erasing last would drop the entry just stored.
            if (replaces != 0) shown_.erase(replaces);
            shown_[reply.value()] = std::move(toast);
            done(std::nullopt);
          });
}

uint DbusToasts::idOf(const QString& group, const QString& tag) const {
  for (const auto& [id, toast] : shown_) {
    if (toast.group == group && toast.tag == tag) return id;
  }
  return 0;
}

// The entry goes without waiting for the server, so a late signal for this id finds nothing and is
// ignored.
void DbusToasts::close(uint id) {
  QDBusMessage message = notificationsCall("CloseNotification");
  message << id;
  bus_.asyncCall(message);
  shown_.erase(id);
}

// Returns true whether or not a toast matched.
bool DbusToasts::remove(const std::u16string& tag, const std::u16string& group) {
  if (uint id = idOf(QString::fromStdU16String(group), QString::fromStdU16String(tag))) close(id);
  return true;
}

// An empty group selects all toasts. The ids are gathered first because close() erases from
// shown_, which would invalidate the iterator of a running loop.
bool DbusToasts::removeGroup(const std::u16string& group) {
  const QString name = QString::fromStdU16String(group);
  std::vector<uint> ids;
  for (const auto& [id, toast] : shown_) {
    if (name.isEmpty() || toast.group == name) ids.push_back(id);
  }
  for (uint id : ids) close(id);
  return true;
}

std::vector<std::string> DbusToasts::history() {
  std::vector<std::string> out;
  for (const auto& [id, toast] : shown_) {
    out.push_back((toast.group + u'/' + toast.tag).toStdString());
  }
  return out;
}

void DbusToasts::actionInvoked(uint id, const QString& actionKey) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;  // not one of ours
  const ToastDocument& document = it->second.document;
  if (actionKey == QString::fromLatin1(kDefaultAction)) {
    // A click leaves the entry in place; removing it is left to closed(), close() or a
    // replacement.
    activations_.push(activationOf(document.launch));
    return;
  }
  if (!actionKey.startsWith(QString::fromLatin1(kActionPrefix))) return;
  bool ok = false;
  // sizeof counts the terminating zero, hence the minus 1: the prefix has 7 characters, and
  // "action-2" leaves "2".
  const qsizetype index = actionKey.mid(qsizetype(sizeof(kActionPrefix) - 1)).toInt(&ok);
  if (!ok || index < 0 || index >= document.actions.size()) return;
  const auto& action = document.actions[index];
  if (!action.inputId.isEmpty()) return;  // only sent with its text
  activations_.push(activationOf(action.arguments));
}

// The signal names no button, so the first one with an input is taken. That is the one notify()
// offered as the inline reply, and both loops must keep choosing alike.
void DbusToasts::replied(uint id, const QString& text) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  for (const auto& action : it->second.document.actions) {
    if (!action.inputId.isEmpty()) {
      activations_.push(activationOf(action.arguments, action.inputId, text));
      return;
    }
  }
}

void DbusToasts::closed(uint id, uint /*reason*/) {
  shown_.erase(id);
}

}  // namespace mirelvoss::host

#include "moc_dbus_toasts.cpp"
