/*
 * Draws the two offers of an update and runs the install behind them. A press goes to
 * Installs::runInstall(), which marks the state busy, calls the owner's refresh callback and
 * starts a detached coroutine; when the installer returns or throws, the coroutine sets idle or
 * failed and refreshes again. The required screen keeps its widgets and adjusts them on refresh,
 * while the card throws its group away and builds a new one. The card also follows the update
 * provider, so its offer can change or vanish.
 */
#include "app/features/update/update_screens.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/config/config.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/look.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/ui.h"
#include "app/features/settings/settings_kit.h"
#include "app/features/update/update_installer.h"
#include "base/async.h"

namespace mirelvoss {
namespace {

// Twice the 22px radius in the style sheet, so that the ends are half circles; the two change
// together.
constexpr int kCardButtonHeight = 44;

// The card's filled button in the app accent, as high as a row and no wider than its label.
class CardButton : public QPushButton {
 public:
  CardButton() {
    setObjectName("update-card-install");
    setMinimumHeight(kCardButtonHeight);
    setCursor(Qt::PointingHandCursor);
    followLook(this, [this](const AppTheme& theme) {
      setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                   " border-radius: 22px; padding: 0 20px; font-weight: 600; }"
                                   "QPushButton:disabled { background: %3; color: %4; }")
                        .arg(theme.look.appAccent.name(), theme.look.onAppAccent.name(),
                             theme.look.colours().line.name(), theme.look.colours().muted.name()));
    });
  }
};

}  // namespace

void Installs::runInstall(const UpdateInfo& update) {
  const std::optional<QUrl> url = container_.read(updateUrlProvider);
  if (!url || state_ == InstallState::busy) return;
  // Set before refresh_() so that the redraw shows the busy form, and before the coroutine starts
  // so that a second press returns above.
  state_ = InstallState::busy;
  refresh_();
  detached(install(update, *url), [](const QString& m) { appLog(logarea::kAccount, m); });
}

QCoro::Task<void> Installs::install(UpdateInfo update, QUrl manifestUrl) {
  // A copy in the coroutine's own frame: this object is a member of the owner and goes with it, so
  // after the wait even reading owner_ could touch freed memory.
  QPointer<QWidget> owner = owner_;
  auto installer = container_.read(updateInstallerProvider);
  bool failed = false;
  try {
    co_await installer->install(std::move(update), std::move(manifestUrl));
  } catch (...) {
    failed = true;
  }
  // The state is the shown screen's: a screen that has gone is told nothing.
  if (!owner) co_return;
  state_ = failed ? InstallState::failed : InstallState::idle;
  refresh_();
}

UpdateRequiredScreen::UpdateRequiredScreen(ProviderContainer& container, UpdateInfo update,
                                           QWidget* parent)
    : QWidget(parent),
      update_(std::move(update)),
      installs_(this, container, [this] { refresh(); }) {
  setObjectName("update-required");
  setAutoFillBackground(true);
  NightTheme::attach(this);
  const QLocale locale = this->locale();
  auto* mark = new Wordmark(28);
  mark->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  auto* text = new Hint(t(locale, "native.update.requiredText"));
  text->setObjectName("update-required-text");
  auto* button = new PillButton(t(locale, "native.update.requiredInstall"));
  button->setObjectName("update-install");
  install_ = button;
  failed_ = new ErrorText(t(locale, "native.update.failed"));
  failed_->setObjectName("update-failed");
  QString app = container.read(appConfigProvider).api.host();
  auto* web = new Hint(t(locale, "native.update.web", {{"app", app}}), 16);
  web->setObjectName("update-web");
  auto* screen = new NightScreen(
      {mark, new Heading(t(locale, "native.update.requiredTitle")), text, button, failed_, web});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);
  // Gives the button its handler and hides the failure line, neither of which is done above.
  refresh();
}

void UpdateRequiredScreen::refresh() {
  const bool busy = installs_.state() == InstallState::busy;
  // install_ is declared as the plain button type; the cast holds because the constructor stores a
  // PillButton there.
  auto* button = static_cast<PillButton*>(install_);
  button->setText(
      t(locale(), busy ? "native.update.downloading" : "native.update.requiredInstall"));
  if (busy) {
    button->setOnPressed({});
  } else {
    // update_ is a member, so the reference given to runInstall() stays good although the busy
    // refresh clears this very handler while it runs.
    button->setOnPressed([this] { installs_.runInstall(update_); });
  }
  failed_->setVisible(installs_.state() == InstallState::failed);
}

UpdateCard::UpdateCard(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container), installs_(this, container, [this] { refresh(); }) {
  setObjectName("update-card");
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(0);
  updateWatch_ = container_.listen(
      updateProvider, [this](const AsyncValue<std::optional<UpdateInfo>>&) { follow(); });
  follow();
}

void UpdateCard::follow() {
  std::optional<UpdateInfo> next = optionalUpdate(container_.read(updateProvider));
  // The same offer again leaves the card and its button alone, and nothing offered with nothing
  // shown needs no work; a rebuild happens only for a change or for an offer that has no group
  // yet.
  if (next == shown_ && (group_ || !next)) return;
  shown_ = std::move(next);
  refresh();
}

void UpdateCard::refresh() {
  if (group_) {
    // Hidden at once because the deletion waits for the event loop, and the old group would
    // otherwise stand beside the new one. It has to wait: this call may come from the click of a
    // button inside the group.
    group_->hide();
    group_->deleteLater();
    group_ = nullptr;
  }
  if (!shown_) return;
  const QLocale locale = this->locale();
  auto* content = new QWidget;
  content->setObjectName("update-card-content");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 12, 16, 14);
  column->setSpacing(4);
  auto* title = new QLabel(t(locale, "native.update.available",
                             {{"version", QString::fromStdString(shown_->entry.version)}}));
  title->setObjectName("update-card-title");
  title->setWordWrap(true);
  textStyle(title, &SurfaceColours::ink, 15, QFont::DemiBold);
  auto* text = new QLabel(
      t(locale, "native.update.availableText", {{"current", QString::fromLatin1(kVersionText)}}));
  text->setObjectName("update-card-text");
  text->setWordWrap(true);
  textStyle(text, &SurfaceColours::muted, 14);
  auto* button = new CardButton;
  const bool busy = installs_.state() == InstallState::busy;
  button->setText(t(locale, busy ? "native.update.downloading" : "native.update.install"));
  button->setEnabled(!busy);
  // The click installs the version this card was built for, from the handler's own copy.
  const UpdateInfo update = *shown_;
  connect(button, &QPushButton::clicked, this, [this, update] { installs_.runInstall(update); });
  column->addWidget(title);
  column->addWidget(text);
  column->addSpacing(8);
  column->addWidget(button, 0, Qt::AlignLeading);
  group_ = new Group(
      {content}, {},
      installs_.state() == InstallState::failed ? t(locale, "native.update.failed") : QString());
  box_->addWidget(group_);
}

}  // namespace mirelvoss

#include "moc_update_screens.cpp"
