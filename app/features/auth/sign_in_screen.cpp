/*
 * Builds one form that serves both sign-in and sign-up, and shows or hides its parts by the state
 * of the invite and the user's own choice. refresh() is where that state becomes visible; it runs
 * after construction, on the mode switch, and when the watched form error or invite changes.
 * submit() checks the input, then either starts ask() or stores the sign-up in the flow and opens
 * the consent screen. Errors are not written to the label directly: they go into the flow as text
 * keys and come back through the watch.
 */
#include "app/features/auth/sign_in_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/auth/code_formatter.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/ui.h"
#include "app/features/invite/invite.h"
#include "app/features/invite/invite_field.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

// The framed notice of an invite the service declared not valid.
class InviteNotice : public QWidget {
 public:
  InviteNotice(const QString& title, const QString& text) {
    setObjectName("invite-unusable");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    auto* first = new QLabel(title);
    auto* second = new QLabel(text);
    for (QLabel* label : {first, second}) {
      label->setWordWrap(true);
      column->addWidget(label);
    }
    followLook(this, [this, first, second](const AppTheme& theme) {
      const SurfaceColours& c = theme.colours();
      // The selector names this one object, so the border is not inherited by the two labels
      // inside.
      setStyleSheet(
          QStringLiteral("#invite-unusable { border: 1px solid %1; border-radius: 14px; }")
              .arg(c.danger.name()));
      QFont bold = theme.font;
      bold.setPixelSize(14);
      bold.setWeight(QFont::DemiBold);
      first->setFont(bold);
      // A widget's palette can only be read in place, so it is copied, changed and set again.
      QPalette danger = first->palette();
      danger.setColor(QPalette::WindowText, c.danger);
      first->setPalette(danger);
      QFont body = theme.font;
      body.setPixelSize(14);
      second->setFont(body);
      QPalette ink = second->palette();
      ink.setColor(QPalette::WindowText, c.ink);
      second->setPalette(ink);
    });
  }
};

// A widget holding the others in a column without spacing of its own.
QWidget* group(const QList<QWidget*>& children) {
  // The box has no parent yet; it gets one when a layout takes it in. The children become its own
  // through addWidget().
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (QWidget* child : children) column->addWidget(child);
  return box;
}

QLineEdit* addressField(const QLocale& locale) {
  auto* mail = new QLineEdit;
  mail->setObjectName("sign-in-mail");
  // An address reads from left to right even when the rest of the screen runs from right to left.
  mail->setLayoutDirection(Qt::LeftToRight);
  mail->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  fieldDecoration(mail, {.hint = t(locale, "auth.mailPlaceholder")});
  return mail;
}

}  // namespace

SignInScreen::SignInScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("sign-in-screen");
  const QLocale locale = this->locale();

  // The member first points at the framed notice and then at the group around it. Hiding the group
  // also removes the 20 px gap above, and the gap stays outside the frame.
  inviteNotice_ = new InviteNotice(t(locale, "error.inviteInvalid"), t(locale, "auth.inviteAsk"));
  auto* noticeSpace = group({inviteNotice_});
  noticeSpace->layout()->setContentsMargins(0, 20, 0, 0);
  inviteNotice_ = noticeSpace;
  inviter_ = new QLabel;
  inviter_->setObjectName("inviter");
  // It starts with the inviter's own display name: shown as it is, never as markup.
  inviter_->setTextFormat(Qt::PlainText);
  inviter_->setWordWrap(true);
  inviter_->setContentsMargins(0, 20, 0, 0);
  followLook(inviter_, [this](const AppTheme& theme) {
    QFont font = theme.font;
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    inviter_->setFont(font);
    QPalette palette = inviter_->palette();
    palette.setColor(QPalette::WindowText, theme.look.appAccent);
    inviter_->setPalette(palette);
  });
  heading_ = new Heading(QString());
  lead_ = new Hint(t(locale, "auth.loginLead"));

  username_ = new QLineEdit;
  username_->setObjectName("signup-username");
  username_->setLayoutDirection(Qt::LeftToRight);
  username_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  auto* at = new QLabel(QStringLiteral("@"));
  at->setObjectName("signup-username-at");
  textStyle(at, &SurfaceColours::muted, 16);
  fieldDecoration(username_, {.hint = {}, .invalid = false, .prefix = at});
  // submit() hands on the field's text without folding it, so this rule is the only step on this
  // screen between what is typed and the name in the request.
  limitText(username_, EditFormatter(formatUsername));
  usernameGroup_ = group(
      {new FieldLabel(t(locale, "auth.username")), username_, new Hint(t(locale, "auth.hint"), 8)});

  mail_ = addressField(locale);
  error_ = new ErrorText(QString());
  continue_ = new PillButton(t(locale, "common.continue"), [this] { submit(); });
  continue_->setObjectName("sign-in-continue");
  // The error is cleared because it may concern a field the other mode does not show. refresh() is
  // called by hand since haveAccount_ is not watched and the error may have been empty already.
  switch_ = new GhostButton(QString(), [this] {
    if (auto flow = container_.read(signInProvider)) flow->formError(std::nullopt);
    haveAccount_ = !haveAccount_;
    refresh();
  });
  switch_->setObjectName("sign-in-switch");
  auto* beta = new Hint(t(locale, "auth.beta"), 16);
  inviteEntry_ = group({new InviteField, beta});
  inviteEntry_->layout()->setContentsMargins(0, 24, 0, 0);

  // The word mark at the start edge.
  auto* markRow = new QWidget;
  auto* markLayout = new QHBoxLayout(markRow);
  markLayout->setContentsMargins(0, 0, 0, 0);
  markLayout->addWidget(new Wordmark(28));
  markLayout->addStretch(1);

  auto* screen = new NightScreen({markRow, inviteNotice_, inviter_, heading_, lead_, usernameGroup_,
                                  new FieldLabel(t(locale, "auth.mail")), mail_, error_, continue_,
                                  switch_, inviteEntry_});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);

  // Tied to textEdited, which Qt emits for the user's own edits but not for setText(). The check
  // spares the flow a write on each keystroke when there is no error.
  auto clearError = [this] {
    auto flow = container_.read(signInProvider);
    if (flow->value().formError) flow->formError(std::nullopt);
  };
  connect(username_, &QLineEdit::textEdited, this, clearError);
  connect(mail_, &QLineEdit::textEdited, this, clearError);
  // Return submits from the address field only; the user name comes before it and has no such
  // connection.
  connect(mail_, &QLineEdit::returnPressed, this, [this] { submit(); });

  // Selects the form error alone, since the sending times and the request in the flow do not
  // affect this form. The callback uses this, so the subscription is held as a member and must not
  // outlive the screen.
  flowWatch_ =
      container_.listen(signInProvider.select([](const std::shared_ptr<SignInController>& flow) {
        return flow->value().formError;
      }),
                        [this](const std::optional<QString>&) { refresh(); });
  inviteWatch_ =
      container_.listen(inviteProvider.select([](const std::shared_ptr<InviteController>& invite) {
        return invite->value();
      }),
                        [this](const InviteState&) { refresh(); });
  // The heading and the switch were created without text, and the visibility of the parts is not
  // set until here.
  refresh();
}

void SignInScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Focus is placed on the first showing only, so coming back to the screen does not pull it away
  // from the field the user was in.
  if (focused_) return;
  focused_ = true;
  (signingUp() ? username_ : mail_)->setFocus();
}

// Worked out anew on each call, so it follows the invite. haveAccount_ has an effect only while
// the invite is usable.
bool SignInScreen::signingUp() const {
  return container_.read(inviteProvider)->value().kind == InviteState::Kind::usable &&
         !haveAccount_;
}

// Sets each changing part from the current state and not from what changed, so it can be called at
// any time and repeated without harm.
void SignInScreen::refresh() {
  const QLocale locale = this->locale();
  const InviteState invite = container_.read(inviteProvider)->value();
  const bool usable = invite.kind == InviteState::Kind::usable;
  const bool up = signingUp();
  inviteNotice_->setVisible(invite.kind == InviteState::Kind::unusable);
  inviter_->setVisible(up);
  if (up) {
    const QString& name = invite.inviterDisplayName;
    // The display name is used only if it adds something: "Ana" with user name "ana7" shows both,
    // while an empty name or one equal to the user name shows the user name alone.
    inviter_->setText(!name.isEmpty() && name != invite.inviterUsername
                          ? t(locale, "auth.invitedByName",
                              {{"name", name}, {"username", invite.inviterUsername}})
                          : t(locale, "auth.invitedBy", {{"username", invite.inviterUsername}}));
  }
  const QString title = up ? t(locale, "auth.signupTitle") : t(locale, "auth.login");
  heading_->setHeading(title);
  lead_->setVisible(!up);
  usernameGroup_->setVisible(up);
  const std::optional<QString> formError = container_.read(signInProvider)->value().formError;
  // The flow holds a text key; it is translated here, in the language of the screen.
  error_->setError(formError ? t(locale, *formError) : QString());
  error_->setVisible(formError.has_value());
  // Visible in both modes while the invite is usable, so a user who chose the existing account can
  // return to signing up.
  switch_->setVisible(usable);
  switch_->setText(up ? t(locale, "auth.haveAccount") : t(locale, "auth.signupTitle"));
  // Also shown below the notice of an unusable invite, so another one can be entered.
  inviteEntry_->setVisible(!usable);
}

// The flag is kept apart from the button's look because Return in the address field reaches
// submit() without the button.
void SignInScreen::setBusy(bool busy) {
  busy_ = busy;
  continue_->setBusy(busy);
}

// Checks run from the cheapest on, and the first failure ends the call with its error in the flow.
// A user name of two characters is refused, one of three passes.
void SignInScreen::submit() {
  if (busy_) return;
  auto flow = container_.read(signInProvider);
  const QString address = mail_->text().trimmed();
  const bool up = signingUp();
  // The user name first: a short name is reported even when the address is not valid either.
  if (up && username_->text().size() < 3) {
    flow->formError(QString(textKey("error.usernameShort")));
    return;
  }
  if (!looksLikeMail(address)) {
    flow->formError(QString(textKey("error.invalidMail")));
    return;
  }
  // Removes the error of an earlier attempt before the new one starts.
  flow->formError(std::nullopt);
  if (!up) {
    // Nobody awaits the task, so a failure that escapes it is only logged.
    detached(ask(AuthRequest::signIn(address)), [](const QString& m) { appLog("session", m); });
    return;
  }
  // The consents come before the code.
  flow->startSignUp(AuthRequest::signUp(address, username_->text(),
                                        container_.read(inviteProvider)->value().code));
  // The request has to be in the flow before this: the consent screen reads it there and goes back
  // to "/signin" if it finds none.
  if (Router* router = Router::of(this)) router->push(QStringLiteral("/signin/consent"));
}

// Takes the request by value, since the coroutine goes on after submit() has returned.
QCoro::Task<void> SignInScreen::ask(AuthRequest request) {
  // The screen can be destroyed during the wait. This pointer then becomes null, and no member may
  // be touched before it has been checked.
  QPointer<SignInScreen> self(this);
  auto flow = container_.read(signInProvider);
  setBusy(true);
  std::optional<QString> error = co_await flow->askCode(std::move(request));
  if (!self) co_return;
  setBusy(false);
  // Nothing is stored here on success: askCode() has already put the request and its sending time
  // in the flow for the next screen.
  if (!error) {
    if (Router* router = Router::of(this)) router->push(QStringLiteral("/signin/code"));
  } else {
    flow->formError(authErrorKey(*error));
  }
}

}  // namespace mirelvoss

#include "moc_sign_in_screen.cpp"
