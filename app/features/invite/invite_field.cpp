/*
 * Lets the user paste an invite and shows how its check is going. submit() hands a code to the
 * shared InviteController, whose published states come back through the listener to refresh(), the
 * one place that updates the widgets. Only the "not an invite" mark is kept here, since such text
 * never reaches the controller.
 */
#include "app/features/invite/invite_field.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/features/common/ui.h"
#include "app/features/invite/invite.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

std::shared_ptr<InviteController> controllerOf(const QWidget* widget) {
  ProviderContainer* container = ProviderScope::of(widget);
  return container ? container->read(inviteProvider) : nullptr;
}

}  // namespace

InviteField::InviteField(QWidget* parent) : QWidget(parent) {
  setObjectName("invite-entry");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QLocale locale = this->locale();
  column->addWidget(new FieldLabel(t(locale, "native.invite.paste")));
  field_ = new QLineEdit;
  field_->setObjectName("invite-field");
  // Links and codes read left to right, also in a right-to-left locale.
  field_->setLayoutDirection(Qt::LeftToRight);
  field_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
  column->addWidget(field_);
  checking_ = new Hint(t(locale, "native.invite.checking"), 8);
  column->addWidget(checking_);
  error_ = new ErrorText(QString());
  column->addWidget(error_);
  use_ = new GhostButton(t(locale, "native.invite.use"), [this] { submit(); });
  use_->setObjectName("invite-use");
  column->addWidget(use_);
  // textEdited fires for the user's edits only, not for setText(), so only typing or pasting
  // clears the mark.
  connect(field_, &QLineEdit::textEdited, this, [this] {
    notAnInvite_ = false;
    refresh();
  });
  // Return works even while the button is disabled during a check; the newer use() then replaces
  // the older one.
  connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
  refresh();
}

void InviteField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown many times, but it must listen only once.
  if (watch_.isActive()) return;
  // Looked up on show because the constructor can run before the widget has a place under a
  // ProviderScope.
  if (auto invite = controllerOf(this)) {
    watch_ = invite->listen([this](const InviteState&) { refresh(); });
    refresh();
  }
}

void InviteField::submit() {
  auto invite = controllerOf(this);
  if (!invite) return;
  auto log = [](const QString& message) { appLog("account", message); };
  const InviteState& state = invite->value();
  if (field_->text().trimmed().isEmpty() && state.kind == InviteState::Kind::failed) {
    // An empty field after a failed check tries the same code again.
    notAnInvite_ = false;
    detached(invite->use(state.code), log);
  } else if (std::optional<QString> code = inviteCodeOf(field_->text())) {
    notAnInvite_ = false;
    detached(invite->use(*code), log);
  } else {
    notAnInvite_ = true;
  }
  // Needed for the mark, whose change the controller does not announce.
  refresh();
}

void InviteField::refresh() {
  auto invite = controllerOf(this);
  const InviteState state = invite ? invite->value() : InviteState{};
  const bool checking = state.kind == InviteState::Kind::checking;
  QString error;
  // The complaint about the current text wins over the failure of an earlier check.
  if (notAnInvite_) {
    error = t(locale(), "native.invite.notInvite");
  } else if (state.kind == InviteState::Kind::failed) {
    error = t(locale(), state.error ? failureKey(std::make_exception_ptr(*state.error))
                                    : QStringLiteral("error.generic"));
  }
  checking_->setVisible(checking);
  error_->setError(error);
  error_->setVisible(!error.isEmpty());
  // An empty decoratedInvalid_ differs from both true and false, so the decoration is applied then
  // too; later it is redone only when validity flips.
  if (decoratedInvalid_ != !error.isEmpty()) {
    decoratedInvalid_ = !error.isEmpty();
    fieldDecoration(
        field_, {.hint = t(locale(), "native.invite.placeholder"), .invalid = *decoratedInvalid_});
  }
  use_->setEnabled(!checking);
}

}  // namespace mirelvoss

#include "moc_invite_field.cpp"
