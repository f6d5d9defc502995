/*
 * Shows who is blocked and runs the unblock when the button is pressed. unblock() marks the bar
 * busy and starts runUnblock() as a detached coroutine, which clears that state again on success
 * and on failure alike. The bar may be destroyed while the coroutine waits, so it is reached
 * through a QPointer.
 */
#include "app/features/chat/blocked_bar.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/ui.h"
#include "app/features/safety/block.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {

namespace {

constexpr int kBarButtonWidth = 320;

// The name and id are taken by value because the coroutine outlives the call that started it. A
// later setPerson() therefore does not alter an unblock already running.
QCoro::Task<void> runUnblock(QPointer<BlockedBar> bar, ProviderContainer* container, QString name,
                             QString userId, std::function<void()> done) {
  try {
    co_await changeBlock(bar, *container, false, std::move(name), std::move(userId));
  } catch (...) {
    // The button is freed before the error travels on to the handler given to detached(), which
    // logs it. done() dereferences the bar, hence the test on both paths.
    if (bar) done();
    throw;
  }
  if (bar) done();
}

}  // namespace

BlockedBar::BlockedBar(QString name, QString userId, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), userId_(std::move(userId)) {
  setObjectName("blocked-bar");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(0);
  text_ = new QLabel;
  text_->setObjectName("blocked-bar-text");
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);
  textStyle(text_, &SurfaceColours::ink, 14);
  column->addWidget(text_);
  button_ = new PillButton(t(locale(), "chatMenu.unblock"), [this] { unblock(); });
  button_->setObjectName("blocked-bar-unblock");
  button_->setMaximumWidth(kBarButtonWidth);
  column->addWidget(button_, 0, Qt::AlignHCenter);
  followLook(this, [this](const AppTheme&) { update(); });
  // Comes last because it writes to text_. The parameters are copies, so passing the members and
  // then moving into them is harmless.
  setPerson(name_, userId_);
}

void BlockedBar::setPerson(QString name, QString userId) {
  name_ = std::move(name);
  userId_ = std::move(userId);
  text_->setText(t(locale(), "chat.blockedBar", {{"name", name_}}));
}

void BlockedBar::unblock() {
  if (busy_) return;
  ProviderContainer* container = ProviderScope::of(this);
  // Without a container nothing can run, so the bar returns before turning busy and the button
  // stays usable.
  if (!container) return;
  // Set before the coroutine starts: it runs at once up to its first suspension and could finish
  // there, and setting the flag afterwards would then leave the bar busy.
  busy_ = true;
  button_->setBusy(true);
  QPointer<BlockedBar> self(this);
  detached(runUnblock(self, container, name_, userId_,
                      [self] {
                        self->busy_ = false;
                        self->button_->setBusy(false);
                      }),
           [](const QString& error) { appLog(logarea::kScreen, "unblock failed: " + error); });
}

void BlockedBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const SurfaceColours& colours = lookOf(this).colours();
  p.fillRect(rect(), colours.panel);
  p.setPen(colours.line);
  p.drawLine(rect().topLeft(), rect().topRight());
}

}  // namespace mirelvoss

#include "moc_blocked_bar.cpp"
