/*
 * Shows the page where the mailed code is entered, checked and, after a wait, requested again. An
 * invisible line edit takes the input while CodeBoxes paints what it holds. Each accepted edit
 * reaches taken, which starts verify at the sixth digit; verify and resend call the sign-in
 * controller and are kept apart by busy_. A refused code moves from the field into rejected_, so
 * it stays visible while the field is empty for a new try. State changes reach the widgets through
 * refresh.
 */
#include "app/features/auth/code_screen.h"

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/auth/code_formatter.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {

namespace {

// Also the text length that starts the check, so it must agree with the limit in formatCode.
constexpr int kBoxes = 6;
constexpr int kBoxHeight = 56;
constexpr int kGap = 8;

void logError(const QString& message) {
  appLog("session", message);
}

// Answers about the sign-in form's fields: the user changes them there.
bool concernsTheForm(const QString& code) {
  return code == QLatin1String("username_taken") || code == QLatin1String("username_short") ||
         code == QLatin1String("invite_invalid");
}

// A caret is drawn by inverting what lies beneath it, so a transparent text colour does not
// hide it; a caret of no width does.
class NoCaretStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

// The six boxes: the shown text one character a box, the box where the next digit goes in the
// accent, every box in danger while an error is shown. Always left to right.
class CodeBoxes : public QWidget {
 public:
  CodeBoxes() {
    setObjectName("code-boxes");
    setLayoutDirection(Qt::LeftToRight);
    setFixedHeight(kBoxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Repaints when the theme changes, since paintEvent reads the colours afresh.
    followLook(this, [this](const AppTheme&) { update(); });
  }

  void set(const QString& shown, bool error) {
    shown_ = shown;
    error_ = error;
    update();
  }
  const QString& shown() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    const SurfaceColours& c = look.colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Six boxes share what five gaps leave: at 400 pixels wide each gets (400 - 40) / 6 = 60.
    const double width = (double(this->width()) - kGap * (kBoxes - 1)) / kBoxes;
    QFont digits = font();
    digits.setPixelSize(24);
    digits.setWeight(QFont::Bold);
    p.setFont(digits);
    // With two digits shown this is box 2, counting from 0; with six it stays on the last box.
    const int next = std::min(int(shown_.size()), kBoxes - 1);
    for (int i = 0; i < kBoxes; ++i) {
      // Inset by one pixel so that the outline, two pixels wide, is not cut off at the edges.
      const QRectF box(i * (width + kGap) + 1, 1, width - 2, kBoxHeight - 2);
      const QColor outline = error_ ? c.danger : (i == next ? look.appAccent : c.line);
      p.setPen(QPen(outline, 2));
      p.setBrush(c.panel);
      p.drawRoundedRect(box, 12, 12);
      if (i < shown_.size()) {
        p.setPen(c.ink);
        p.drawText(box, Qt::AlignCenter, shown_.mid(i, 1));
      }
    }
  }

 private:
  QString shown_;
  bool error_ = false;
};

CodeScreen::CodeScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container), clock_(*container.read(nowProvider)) {
  setObjectName("code-screen");
  const QLocale locale = this->locale();

  // The boxes with the field laid invisibly over them.
  auto* code = new QWidget;
  code->setObjectName("code-row");
  code->setContentsMargins(0, 20, 0, 0);
  auto* stack = new QGridLayout(code);
  stack->setContentsMargins(0, 0, 0, 0);
  boxes_ = new CodeBoxes;
  field_ = new QLineEdit;
  field_->setObjectName("code-field");
  field_->setAccessibleName(t(locale, "code.label"));
  field_->setLayoutDirection(Qt::LeftToRight);
  field_->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText);
  field_->setFixedHeight(kBoxHeight);
  // No text, caret, frame or selection of its own: the boxes show what it holds.
  field_->setFrame(false);
  auto* noCaret = new NoCaretStyle;
  // setStyle does not take ownership, so the field is made the parent and deletes the style with
  // itself.
  noCaret->setParent(field_);
  field_->setStyle(noCaret);
  QPalette clear = field_->palette();
  for (auto role :
       {QPalette::Base, QPalette::Text, QPalette::Highlight, QPalette::HighlightedText}) {
    clear.setColor(role, Qt::transparent);
  }
  field_->setPalette(clear);
  field_->setAttribute(Qt::WA_TranslucentBackground);
  field_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(field_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Paste is the one thing offered, and only when there is text to paste.
    if (busy_ || QApplication::clipboard()->text().isEmpty()) return;
    QMenu menu(this);
    QAction* paste = menu.addAction(t(this->locale(), "native.code.paste"));
    if (menu.exec(field_->mapToGlobal(at)) == paste) field_->paste();
  });
  // Both widgets share one grid cell; the field is added second and lies on top, where it receives
  // the clicks.
  stack->addWidget(boxes_, 0, 0);
  stack->addWidget(field_, 0, 0);
  limitText(field_, EditFormatter(formatCode));
  connect(field_, &QLineEdit::textChanged, this, [this] { taken(field_->text()); });
  connect(field_, &QLineEdit::cursorPositionChanged, this, [this] {
    EditValue value = EditValue::caretAt(field_->text(), field_->cursorPosition());
    if (field_->hasSelectedText()) {
      value.selectionBase = field_->selectionStart();
      value.selectionExtent = field_->selectionEnd();
    }
    // Moving the caret raises this signal again; pinnedCaret then finds it at the end and gives
    // none, which ends the round.
    if (std::optional<int> caret = pinnedCaret(value)) field_->setCursorPosition(*caret);
  });
  field_->installEventFilter(this);

  const std::optional<AuthRequest>& asked = request();
  const QString mail = asked ? asked->email : QString();
  auto* hint =
      new Hint(asked && asked->signingUp() ? t(locale, "code.sent", {{"mail", mail}})
                                           : t(locale, "code.sentLogin", {{"mail", mail}}));
  error_ = new ErrorText(QString());
  resend_ = new GhostButton(QString(), [this] { detached(resend(), logError); });
  resend_->setObjectName("code-resend");
  auto* other = new GhostButton(t(locale, "code.otherMail"), [this] {
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/signin"));
  });
  other->setObjectName("code-other-mail");

  auto* screen = new NightScreen(
      {new Heading(t(locale, "code.title")), hint, code, error_, resend_, other}, [this] {
        if (Router* router = Router::of(this)) router->pop();
      });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);

  // Counting from the time the code was sent, not from the opening of the page, keeps the wait
  // right when the page is opened again. This needs error_ and resend_ to exist, as it ends in
  // refresh.
  const std::optional<QDateTime> sentAt = container_.read(signInProvider)->value().sentAt;
  countFrom(sentAt ? *sentAt : clock_.now());
  refresh();

  // A click elsewhere on the screen leaves the focus in the field; Tab still reaches the rest.
  for (QWidget* other : findChildren<QWidget*>()) {
    // Runs after the whole page is built, so that findChildren reaches its widgets. Just the Tab
    // part of their focus policy is kept.
    if (other != field_ && (other->focusPolicy() & Qt::ClickFocus)) {
      other->setFocusPolicy(Qt::FocusPolicy(other->focusPolicy() & Qt::TabFocus));
    }
  }
}

CodeScreen::~CodeScreen() = default;

void CodeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The field has the focus when the screen opens.
  if (focused_) return;
  // Set once, so a later show does not pull the focus back to the field.
  focused_ = true;
  field_->setFocus();
}

const std::optional<AuthRequest>& CodeScreen::request() {
  // The outer optional tells whether the request was read, the inner one whether there was any. It
  // is read once and kept, so the page goes on with the same request if the controller's state
  // changes.
  if (!request_) request_ = container_.read(signInProvider)->value().request;
  return *request_;
}

void CodeScreen::countFrom(const QDateTime& start) {
  // Drops a running timer before the new count begins. The first tick is made directly, and no
  // timer starts if the wait is over already.
  countdown_ = {};
  countStart_ = start;
  tick();
  if (secondsLeft_ > 0) countdown_ = clock_.periodic(1000, [this] { tick(); });
}

void CodeScreen::tick() {
  const qint64 leftMs =
      clock_.now().msecsTo(countStart_.addMSecs(SignInController::kResendAfterMs));
  // Rounds up: 1,001 ms left shows 2 and 1 ms shows 1, so zero appears only when the wait is fully
  // over. The time is taken from the clock on each tick, so late ticks add no error.
  secondsLeft_ = leftMs > 0 ? int((leftMs + 999) / 1000) : 0;
  if (secondsLeft_ == 0) countdown_ = {};
  refresh();
}

void CodeScreen::taken(const QString& text) {
  // An edit the formatter turned down (a letter, a paste without digits) comes back as the
  // text the field already held: it changes nothing.
  if (text == takenText_) return;
  // Recorded even while emptying. Otherwise entering the same six digits again after a refusal
  // would look like no change and would not be checked.
  takenText_ = text;
  if (emptying_) return;
  setError(std::nullopt);
  // The first new digit replaces the refused code in the boxes.
  if (!text.isEmpty()) rejected_.reset();
  refresh();
  if (text.size() == kBoxes && !busy_) detached(verify(text), logError);
}

void CodeScreen::setBusy(bool busy) {
  busy_ = busy;
  // Keeps the code from being edited while a request is under way.
  field_->setReadOnly(busy);
  refresh();
}

void CodeScreen::setError(std::optional<QString> key) {
  errorKey_ = std::move(key);
  refresh();
}

QString CodeScreen::shownCode() const {
  // The refused code shows only while the field is empty.
  return field_->text().isEmpty() ? rejected_.value_or(QString()) : field_->text();
}

void CodeScreen::refresh() {
  const QLocale locale = this->locale();
  boxes_->set(shownCode(), errorKey_.has_value());
  error_->setError(errorKey_ ? t(locale, *errorKey_) : QString());
  error_->setVisible(errorKey_.has_value());
  resend_->setText(secondsLeft_ == 0 ? t(locale, "code.resend")
                                     : t(locale, "code.resendIn", {{"seconds", secondsLeft_}}));
  resend_->setEnabled(secondsLeft_ == 0 && !busy_);
}

void CodeScreen::emptyField() {
  // clear() raises textChanged; the flag makes taken leave the error and the refused code alone.
  emptying_ = true;
  field_->clear();
  emptying_ = false;
}

bool CodeScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace && field_->text().isEmpty() &&
      rejected_) {
    // The field has nothing to delete here although the boxes show the refused code, so Backspace
    // clears that code and its error. Returning true keeps the key from the field.
    rejected_.reset();
    setError(std::nullopt);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> CodeScreen::verify(QString code) {
  // The page may be destroyed during the wait, so self is tested before any member is used again.
  QPointer<CodeScreen> self(this);
  const std::optional<AuthRequest> asked = request();
  if (!asked) {
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/signin"));
    co_return;
  }
  auto flow = container_.read(signInProvider);
  setBusy(true);
  std::optional<QString> error = co_await flow->verify(*asked, code);
  // Verified: busy until the gate leaves this page.
  if (!self || !error) co_return;
  setBusy(false);
  // The message is handed to the controller before leaving, because this page and its own error
  // text are left behind.
  if (concernsTheForm(*error)) {
    flow->formError(authErrorKey(*error));
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/signin"));
    co_return;
  }
  // The code is stored before the field is emptied. emptyField does not redraw, so setError comes
  // after both and its refresh shows the refused code in the danger colour.
  rejected_ = code;
  emptyField();
  setError(authErrorKey(*error));
  field_->setFocus();
}

QCoro::Task<void> CodeScreen::resend() {
  // Checked here as well as by the disabled button, so a call during the wait or another request
  // does nothing.
  if (secondsLeft_ != 0 || busy_) co_return;
  QPointer<CodeScreen> self(this);
  auto flow = container_.read(signInProvider);
  setBusy(true);
  std::optional<QString> error = co_await flow->resend();
  if (!self) co_return;
  setBusy(false);
  if (!error) {
    const std::optional<QDateTime> sentAt = flow->value().sentAt;
    // A new code starts a new wait, counted from the controller's sending time if it has one.
    countFrom(sentAt ? *sentAt : clock_.now());
    emptyField();
    // Drops the old refused code, which would otherwise show again in the emptied boxes; setError
    // then redraws them.
    rejected_.reset();
    setError(std::nullopt);
    toast(this, t(locale(), "toast.codeSent"));
    field_->setFocus();
  } else if (concernsTheForm(*error)) {
    flow->formError(authErrorKey(*error));
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/signin"));
  } else {
    // The count is left at zero, so the user can ask again at once.
    setError(authErrorKey(*error));
  }
}

}  // namespace mirelvoss

#include "moc_code_screen.cpp"
