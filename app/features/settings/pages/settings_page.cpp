/*
 * Ties a settings page to the session and carries its edits to the account editor. Whenever the
 * watched session value is published, refresh() looks the account up again and gives the widgets
 * from the subclass's children() to the page. Edits take another path: saveSettingNow() starts
 * saveSetting() without waiting, and a key returned by the editor ends as a toast.
 */
#include "app/features/settings/pages/settings_page.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/session/session.h"
#include "app/features/account/account_editor.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/settings/settings_kit.h"
#include "base/async.h"

namespace mirelvoss {

const MeDto* settingsAccount(ProviderContainer& container) {
  // The result is a bare pointer, not a copy, so refresh() fetches it anew for each rebuild
  // instead of keeping it.
  const SessionState* state = container.read(sessionProvider)->value().value();
  return state && state->isReady() ? state->me() : nullptr;
}

SaveTarget SaveTarget::of(const QWidget* context) {
  return {Toasts::maybeOf(context), QLocale(langOf(context))};
}

QCoro::Task<void> saveSetting(SaveTarget target, ProviderContainer& container, Json change,
                              std::optional<QString> failedKey) {
  auto editor = container.read(accountEditorProvider);
  const std::optional<QString> key = co_await editor->save(std::move(change));
  // No key counts as success. The toast host is a QPointer, so it reads null if the host was
  // destroyed during the wait, and the message is then dropped.
  if (!key || !target.toasts) co_return;
  target.toasts->showToast(t(target.locale, failedKey ? *failedKey : *key));
}

void saveSettingNow(const QWidget* context, ProviderContainer& container, Json change,
                    std::optional<QString> failedKey) {
  saveSettingNow(SaveTarget::of(context), container, std::move(change), std::move(failedKey));
}

void saveSettingNow(SaveTarget target, ProviderContainer& container, Json change,
                    std::optional<QString> failedKey) {
  // The coroutine takes target, change and failedKey by value, so they live in its frame after
  // this function has returned.
  detached(saveSetting(std::move(target), container, std::move(change), std::move(failedKey)),
           [](const QString& m) { appLog(logarea::kAccount, m); });
}

SettingsPage::SettingsPage(ProviderContainer& container, const QString& title, const QString& key,
                           QWidget* parent)
    : QWidget(parent), container_(container) {
  page_ = new GroupedPage(title, {}, key);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
  // Only later publications are handled here. The first build is left to the subclass, because
  // children() is still pure virtual while this constructor runs.
  sessionWatch_ =
      container_.listen(sessionProvider.select(
                            [](const std::shared_ptr<SessionController>& s) { return s->value(); }),
                        [this](const SessionValue&) { refresh(); });
}

void SettingsPage::refresh() {
  page_->setChildren(children(settingsAccount(container_)));
}

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName("section-label");
  setWordWrap(true);
  setContentsMargins(16, 20, 16, 8);
  textStyle(this, &SurfaceColours::muted, 13, QFont::DemiBold);
}

SectionHint::SectionHint(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName("section-hint");
  setWordWrap(true);
  setContentsMargins(16, 8, 16, 0);
  textStyle(this, &SurfaceColours::muted, 13);
}

}  // namespace mirelvoss

#include "moc_settings_page.cpp"
