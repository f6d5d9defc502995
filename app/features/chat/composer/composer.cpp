/*
 * Runs the message entry row: it checks and sends typed text, saves edits, and turns one button
 * between microphone and send. The field's text and the draft target decide what is shown; form
 * sums them up and refresh applies the result after each change. A target is dropped through the
 * owner's callback, which is expected to answer with setDraftTarget. Text set by the program goes
 * through setText, whose flag exempts it from the length limit and from typing notices. Refused
 * replies arrive through a listener and join what was typed.
 */
#include "app/features/chat/composer/composer.h"

#include <QHBoxLayout>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/notify/refused_replies.h"
#include "app/core/sync/drafts.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/composer/composer_buttons.h"
#include "app/features/chat/composer/composer_field.h"
#include "app/features/chat/composer/composer_metrics.h"
#include "app/features/chat/composer/composer_voice.h"
#include "app/features/chat/composer/draft_bar.h"
#include "app/features/chat/format/format.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/toast.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {

namespace {

// Takes the errors of detached sends, such as an exception that send rethrows.
void logSendFailure(const QString& message) {
  appLog(logarea::kStore, QStringLiteral("send: ") + message);
}

// A rounded field on the panel colour, its border in the accent while it has the focus.
void styleComposerField(ComposerField* field) {
  followLook(field, [field](const AppTheme& theme) {
    const SurfaceColours& c = theme.colours();
    QFont font = theme.font;
    font.setPixelSize(composer::kFieldTextSize);
    field->setFont(font);
    // arg fills the lowest-numbered places left, so the call with five names takes %1 to %5
    // whatever their order in the text, the next one %6 and the last %7.
    field->setStyleSheet(
        QStringLiteral(
            "QPlainTextEdit#composer-field { background: %1; color: %2; border: 1px solid %3; "
            "border-radius: %6px; padding: 8px 12px; selection-background-color: %4; }"
            " QPlainTextEdit#composer-field:focus { border: 1px solid %5; }"
            " QScrollBar:vertical { width: 6px; background: transparent; margin: 4px 0; }"
            " QScrollBar::handle:vertical { background: %7; border-radius: 3px; min-height: 20px; }"
            " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(c.panel.name(), c.ink.name(), c.line.name(),
                 theme.palette.color(QPalette::Highlight).name(QColor::HexArgb),
                 theme.look.appAccent.name())
            .arg(composer::kButton / 2)
            .arg(c.muted.name()));
  });
}

}  // namespace

Composer::Composer(QString chatId, QString otherName, std::optional<DraftTarget> target,
                   std::function<void()> clearTarget, QWidget* parent)
    : QWidget(parent),
      chatId_(std::move(chatId)),
      otherName_(std::move(otherName)),
      clearTarget_(std::move(clearTarget)),
      limit_([this] {
        toast(this, t(locale(), "chat.tooLong", {{"max", kMaxBodyUnits}}));
      }) {
  using namespace composer;
  setObjectName("composer");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
  column->setSpacing(kBarGap);

  bar_ = new DraftBar([this] { cancelDraft(); });
  bar_->hide();
  column->addWidget(bar_);

  auto* row = new QHBoxLayout;
  row->setSpacing(kRowGap);
  attach_ = new ComposerButton(ComposerGlyph::attach, kButton, kGlyph, false);
  attach_->setObjectName("composer-attach");
  connect(attach_, &QAbstractButton::clicked, this, [this] {
    // Calling an empty std::function throws, and onAttach_ may not be set.
    if (onAttach_) onAttach_();
  });
  field_ = new ComposerField;
  field_->document()->setDocumentMargin(2);
  styleComposerField(field_);
  // The filter first, so the rest sees only what it let through. The program's own texts
  // (an edit's body, a refused reply) pass it: only the user's input is kept within it.
  limitText(field_, EditFormatter([this](const EditValue& before, const EditValue& after) {
              return programmatic_ ? after : limit_.formatEditUpdate(before, after);
            }));
  connect(field_, &QPlainTextEdit::textChanged, this, [this] { edited(); });
  // Goes to send directly rather than through pressed, so an empty field does nothing here instead
  // of showing the hint about recording.
  field_->setOnSend([this] { detached(send(), logSendFailure); });
  send_ = new ComposerButton(ComposerGlyph::microphone, kButton, kGlyph, true);
  send_->setObjectName("composer-send");
  connect(send_, &QAbstractButton::clicked, this, [this] { pressed(); });
  row->addWidget(attach_, 0, Qt::AlignBottom);
  row->addWidget(field_, 1, Qt::AlignBottom);
  row->addWidget(send_, 0, Qt::AlignBottom);
  column->addLayout(row);
  voice_ =
      new ComposerVoice({.composer = this,
                         .send = send_,
                         .field = field_,
                         .attach = attach_,
                         .row = row,
                         .hooks = {.chatId = [this] { return chatId_; },
                                   .microphoneMode = [this] { return form() == Form::microphone; },
                                   .replyTo = [this] { return replyTo(); },
                                   .fileSent =
                                       [this] {
                                         // The this-> is needed: inside the constructor the plain
                                         // name means the parameter, which has already been moved
                                         // from. A file uses up a reply, while an edit stays open.
                                         if (target_ && !target_->edit) this->clearTarget();
                                       }}});

  // Comes after the widgets are built, because it ends in refresh, which touches the bar, the
  // field and both buttons.
  setDraftTarget(std::move(target));
  listenForRefusedReplies();
}

Composer::~Composer() = default;

void Composer::setOnInserted(std::function<void(const QByteArray&, const QString&)> onInserted) {
  field_->setOnInserted(std::move(onInserted));
}

QPlainTextEdit* Composer::field() const {
  return field_;
}

ProviderContainer* Composer::container() const {
  return ProviderScope::of(this);
}

// Null while no container is above the composer; callers have to test it.
std::shared_ptr<MessagesRepo> Composer::messages() const {
  ProviderContainer* c = container();
  return c ? c->read(messagesRepoProvider) : nullptr;
}

std::string Composer::myId() const {
  const std::shared_ptr<MessagesRepo> repo = messages();
  return repo ? repo->sync()->accountId() : std::string();
}

// Blank text counts as none: two spaces give microphone, or editEmpty while a message is being
// edited.
Composer::Form Composer::form() const {
  if (!field_->toPlainText().trimmed().isEmpty()) return Form::text;
  return target_ && target_->edit ? Form::editEmpty : Form::microphone;
}

void Composer::setOtherName(const QString& name) {
  // The page passes the name on each of its refreshes, mostly unchanged.
  if (otherName_ == name) return;
  otherName_ = name;
  refresh();
}

// Starting an edit replaces whatever was typed with the message's body, and a repeated call with
// the same edit would undo the user's changes. Moving from an edit to a reply clears the field,
// while moving from none to a reply keeps the text.
void Composer::setDraftTarget(std::optional<DraftTarget> target) {
  // Read before target_ is overwritten.
  const bool wasEdit = target_ && target_->edit;
  target_ = std::move(target);
  if (target_ && target_->edit) {
    setText(QString::fromStdString(target_->message.message.body));
  } else if (wasEdit) {
    // Leaving an edit drops the edited text; a reply keeps what was typed.
    setText({});
  }
  if (target_) focusField();
  refresh();
}

void Composer::focusField() {
  field_->setFocus(Qt::OtherFocusReason);
}

// The flag has to span setPlainText, since textChanged is emitted inside that call and runs
// edited. The caret is then moved to the end, where typing should go on.
void Composer::setText(const QString& text) {
  programmatic_ = true;
  field_->setPlainText(text);
  QTextCursor caret = field_->textCursor();
  caret.movePosition(QTextCursor::End);
  field_->setTextCursor(caret);
  programmatic_ = false;
  refresh();
}

void Composer::edited() {
  refresh();
  // Neither the program's texts nor blank input count as typing.
  if (programmatic_ || field_->toPlainText().trimmed().isEmpty()) return;
  // The store sends at most one notice per chat every 2 seconds.
  if (std::shared_ptr<MessagesRepo> repo = messages()) repo->typing(chatId_.toStdString());
}

void Composer::pressed() {
  switch (form()) {
    case Form::text:
      detached(send(), logSendFailure);
      break;
    case Form::microphone:
      // Holding records; a tap without a press (the keyboard) is told to hold.
      if (!voice_->pressing()) toast(this, t(locale(), "voice.holdToRecord"));
      break;
    case Form::editEmpty:
      break;
  }
}

// Saves an edit or sends a new message, after checking the text. The composer can be destroyed
// during either wait, so self is tested before members are touched again. When a save or a send
// fails, the text and the target stay for another try.
QCoro::Task<void> Composer::send() {
  QPointer<Composer> self(this);
  const QString typed = field_->toPlainText();
  const QString text = typed.trimmed();
  std::shared_ptr<MessagesRepo> repo = messages();
  if (text.isEmpty() || !repo) co_return;
  const QLocale here = locale();
  // Measures the untrimmed text in UTF-16 units. A text one unit below the limit with two trailing
  // spaces is one over and is refused, while exactly the limit passes.
  if (typed.size() > kMaxBodyUnits) {
    toast(this, t(here, "chat.tooLong", {{"max", kMaxBodyUnits}}));
    co_return;
  }
  // A copy, because target_ can change during the waits below.
  const std::optional<DraftTarget> target = target_;
  if (target && target->edit) {
    std::string id = target->message.message.id;
    std::string body = text.toStdString();
    const bool done = co_await repo->edit(std::move(id), std::move(body));
    if (!self) co_return;
    if (!done) {
      toast(self, t(here, "error.offline"));
      co_return;
    }
    self->setText({});
    self->clearTarget();
    co_return;
  }
  Draft draft{.body = text.toStdString()};
  // A message still on its way has no server id to answer yet: the reply goes without it.
  if (target && !target->message.pending) draft.replyTo = target->message.message.id;
  std::string chat = chatId_.toStdString();
  if (const std::optional<DraftProblem> problem = draftProblem(chat, draft)) {
    if (*problem == DraftProblem::tooLong) {
      toast(this, t(here, "chat.tooLong", {{"max", kMaxBodyUnits}}));
    } else if (*problem != DraftProblem::empty) {
      toast(this, t(here, "error.generic"));
    }
    co_return;
  }
  // The field is cleared only after the store has answered, so a second press in between would
  // send the same text twice. Each way out below has to reset the flag, or this composer could not
  // send again.
  if (sending_) co_return;
  sending_ = true;
  try {
    co_await repo->send(std::move(chat), std::move(draft));
  } catch (const DraftRefused&) {
    if (self) {
      self->sending_ = false;
      toast(self, t(here, "error.generic"));
    }
    co_return;
  } catch (...) {
    if (self) self->sending_ = false;
    // Passed on to the detached caller, which logs it.
    throw;
  }
  if (!self) co_return;
  self->sending_ = false;
  // Text typed while the store was busy stays.
  if (self->field_->toPlainText().trimmed() == text) self->setText({});
  self->refresh();
  if (target) self->clearTarget();
}

std::optional<std::string> Composer::replyTo() const {
  // A message still on its way has no server id to answer yet.
  if (target_ && !target_->edit && !target_->message.pending) return target_->message.message.id;
  return std::nullopt;
}

void Composer::clearTarget() {
  if (clearTarget_) clearTarget_();
  // The page answers with setDraftTarget(none); one that did not is followed all the same.
  if (target_) setDraftTarget(std::nullopt);
}

void Composer::cancelDraft() {
  // Only an edit loses its text here; cancelling a reply keeps what was typed.
  if (target_ && target_->edit) setText({});
  clearTarget();
  focusField();
}

void Composer::listenForRefusedReplies() {
  // Called on each show and parent change, but one subscription is enough.
  if (refusedReplies_.isActive()) return;
  ProviderContainer* c = container();
  if (!c) return;
  std::shared_ptr<RefusedReplies> replies = c->read(refusedRepliesProvider);
  QPointer<Composer> self(this);
  refusedReplies_ = replies->listen([self](const RefusedReplies::Reply& reply) {
    // The result tells whether the reply was taken here; one for another chat is declined.
    if (!self || reply.chatId != self->chatId_) return false;
    self->receiveRefused(reply.text);
    return true;
  });
  // Picks up a reply that was refused before this composer began to listen.
  if (std::optional<QString> text = replies->take(chatId_)) receiveRefused(*text);
}

void Composer::receiveRefused(const QString& text) {
  // The reply is a new message, not the edited one's text.
  if (target_ && target_->edit) clearTarget();
  const QString typed = field_->toPlainText();
  // What was already typed stays, above the reply.
  setText(typed.trimmed().isEmpty() ? text : typed + QLatin1Char('\n') + text);
  focusField();
}

bool Composer::event(QEvent* event) {
  // The constructor may run before a container is above the composer, so these two events try
  // again.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
    listenForRefusedReplies();
  }
  return QWidget::event(event);
}

void Composer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are set by refresh, so running it again translates them.
  if (event->type() == QEvent::LocaleChange) refresh();
  if (event->type() == QEvent::LayoutDirectionChange) field_->followDirection();
}

// Brings the bar and the buttons in line with the target, the text and the locale. It changes
// neither text nor target, so it can run at any time after construction.
void Composer::refresh() {
  const QLocale here = locale();
  const bool editing = target_ && target_->edit;
  if (target_) {
    const std::string me = myId();
    const MessageDto& message = target_->message.message;
    const QString title = editing                  ? t(here, "chat.editTitle")
                          : message.senderId == me ? t(here, "chat.replyToSelf")
                                                   : otherName_;
    // Filled only with a target; without one the bar is hidden and its old content does not
    // matter.
    bar_->set(title, labelOf(message, lookupIn(here), me, otherName_));
  }
  bar_->setVisible(target_.has_value());
  field_->setHint(t(here, "chat.placeholder"));
  attach_->setToolTip(t(here, "attach.open"));
  attach_->setAccessibleName(attach_->toolTip());
  // An edit changes a message's text, so no file can be attached meanwhile.
  attach_->setEnabled(!editing);
  const Form now = form();
  send_->setGlyph(now == Form::microphone ? ComposerGlyph::microphone : ComposerGlyph::send);
  // An edit cannot be saved as an empty message.
  send_->setEnabled(now != Form::editEmpty);
  if (now == Form::microphone) {
    send_->setToolTip({});
    send_->setAccessibleName(t(here, "voice.holdToRecord"));
  } else {
    send_->setToolTip(t(here, "chat.send"));
    send_->setAccessibleName(send_->toolTip());
  }
}

}  // namespace mirelvoss

#include "moc_composer.cpp"
