/*
 * Drives the tray icon and its one-time hint, the way out of the program, and starting with the
 * desktop session. DesktopTray follows the shell's hidden and quit signals once start() is called,
 * while show() is called from outside with the dot and language wanted. StartWithWindows sets
 * autostart through the shell and keeps a note of it in the secret store. The coroutines hold
 * their object through shared_from_this, so both classes must be owned by a shared_ptr. Flags set
 * before the first wait keep repeated signals from doing the work twice.
 */
#include "app/core/notify/desktop_tray.h"

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/platform/app_platform.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void logTray(const QString& text) {
  appLog(logarea::kTray, text);
}

// What starting with the desktop session is called here.
#ifdef Q_OS_WIN
constexpr const char* kAutostartName = "starting with Windows";
#else
constexpr const char* kAutostartName = "starting at login";
#endif

QString failureType() {
  return QString::fromStdString(errorTypeName(std::current_exception()));
}

}  // namespace

DesktopTray::DesktopTray(DesktopShell& shell, std::shared_ptr<SecretStore> store,
                         std::function<QCoro::Task<void>()> beforeQuit)
    : shell_(shell), store_(std::move(store)), beforeQuit_(std::move(beforeQuit)) {}

// Separate from the constructor, where weak_from_this would still be empty and both callbacks
// would do nothing.
void DesktopTray::start() {
  std::weak_ptr<DesktopTray> weak = weak_from_this();
  subscriptions_.push_back(shell_.hidden([weak] {
    if (auto self = weak.lock()) detached(self->onHidden(), {});
  }));
  subscriptions_.push_back(shell_.quitRequested([weak] {
    if (auto self = weak.lock()) detached(self->onQuit(), {});
  }));
}

// Stops new signals; a coroutine already running holds the object and finishes.
void DesktopTray::dispose() {
  for (Subscription& subscription : subscriptions_) subscription.cancel();
  subscriptions_.clear();
}

QCoro::Task<void> DesktopTray::show(bool dot, QString lang) {
  auto self = shared_from_this();
  // Kept even when the tray needs no change, because onHidden takes the hint's language from it.
  lang_ = lang;
  std::pair<bool, QString> wanted{dot, lang};
  if (lastShown_ == wanted) co_return;
  // Noted before the wait, so an equal show during it sends nothing.
  lastShown_ = wanted;
  const QString open = t("native.tray.open", lang);
  const QString quit = t("native.tray.quit", lang);
  const bool rtl = dirOf(lang) == Qt::RightToLeft;
  bool taken = false;
  try {
    taken = co_await shell_.setTray(dot, open, quit, rtl);
  } catch (...) {
    logTray(QStringLiteral("the tray was not set (%1)").arg(failureType()));
  }
  // A tray the host did not take is asked for again with the next show, unless a newer
  // show has been sent meanwhile.
  if (!taken && lastShown_ == wanted) lastShown_.reset();
}

QCoro::Task<void> DesktopTray::onHidden() {
  auto self = shared_from_this();
  // A second hide while the store is being read would also find no key and show the hint twice.
  if (hintBusy_) co_return;
  hintBusy_ = true;
  try {
    const QString key = QString::fromLatin1(kTrayHintKey);
    const std::optional<QString> shown = co_await store_->read(key);
    if (!shown) {
      // Kept before showing, so the hint is tried once per installation even when it fails.
      const QString value = QStringLiteral("shown");
      // If this write throws, the hint is skipped and the key stays unset, so a later hide tries
      // again.
      co_await store_->write(key, value);
      const QString title = t("native.tray.hintTitle", lang_);
      const QString text = t("native.tray.hint", lang_);
      co_await shell_.trayHint(title, text);
    }
  } catch (...) {
    logTray(QStringLiteral("the tray hint did not show (%1)").arg(failureType()));
  }
  // Reached after a failure too, since the catch above lets nothing through.
  hintBusy_ = false;
}

QCoro::Task<void> DesktopTray::onQuit() {
  auto self = shared_from_this();
  // A further quit request while beforeQuit_ runs is dropped, so that work is done once.
  if (quitting_) co_return;
  quitting_ = true;
  try {
    if (beforeQuit_) co_await beforeQuit_();
  } catch (...) {
    // A failure in beforeQuit_ is logged and the program still quits.
    logTray(QStringLiteral("quitting: %1").arg(failureType()));
  }
  co_await shell_.quit();
}

QCoro::Task<void> StartWithWindows::applyDefault() {
  auto self = shared_from_this();
  try {
    const QString key = QString::fromLatin1(kAutostartKey);
    const std::optional<QString> kept = co_await store_->read(key);
    // Any kept value, "off" included, means the matter is settled, so a user's choice is not
    // overridden.
    if (kept) co_return;
    // Here the host's answer is what gets kept: a refusal is stored as "off" and not asked again.
    // If the call throws, nothing is stored and the next run tries once more.
    const bool on = co_await shell_.setAutostart(true);
    const QString value = on ? QStringLiteral("on") : QStringLiteral("off");
    co_await store_->write(key, value);
  } catch (...) {
    logTray(QStringLiteral("%1 could not be set up (%2)")
                .arg(QString::fromLatin1(kAutostartName), failureType()));
  }
}

QCoro::Task<bool> StartWithWindows::set(bool on) {
  auto self = shared_from_this();
  // Outside the try, so a failure reaches the caller and the kept choice stays as it was. If the
  // host answers false to set(true), the key becomes "on" and the caller gets false.
  const bool now = co_await shell_.setAutostart(on);
  try {
    // The key records the choice, not the host's answer.
    const QString key = QString::fromLatin1(kAutostartKey);
    const QString value = on ? QStringLiteral("on") : QStringLiteral("off");
    co_await store_->write(key, value);
  } catch (...) {
    logTray(QStringLiteral("the choice could not be kept (%1)").arg(failureType()));
  }
  co_return now;
}

QCoro::Task<bool> StartWithWindows::isOn() {
  auto self = shared_from_this();
  // Asks the host rather than the key, as the two can differ.
  co_return co_await shell_.autostart();
}

}  // namespace mirelvoss
