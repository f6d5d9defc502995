/*
 * Lets the user report a message or a person and tells the caller how it ended. showReportSheet
 * opens the sheet in a layer and waits for it to close; the sheet gathers the input, turns it into
 * JSON with reportBody and sends it through the function it was given. The outcome travels back in
 * a shared optional that the sheet fills before it dismisses the layer. refresh is the one place
 * that brings the controls in line with reason_, sending_ and the confirming box.
 */
#include "app/features/safety/report_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

const std::array<const char*, 4> kReportSentKeys{
    textKey("report.sent"), textKey("report.sentSerious"), textKey("report.sent.myImage"),
    textKey("report.sent.personSerious")};

// The result is never empty: an unknown key becomes "report.sent". submit relies on this, as it
// takes an empty sentKey for a failure.
QString reportSentKey(const std::string& sentKey) {
  for (const char* known : kReportSentKeys) {
    if (sentKey == known) return QString::fromLatin1(known);
  }
  return QStringLiteral("report.sent");
}

void safetyLog(const QString& text) {
  appLog(logarea::kSafety, text);
}

QString reasonKey(const QString& code) {
  return code == "other" ? QStringLiteral("report.reason.somethingElse")
                         : QStringLiteral("report.reason.") + code;
}

// Check boxes in the sheet's ink, whatever the desktop's palette.
void followChoiceLook(QAbstractButton* button) {
  followLook(button, [button](const AppTheme& theme) {
    const Look& look = theme.look;
    // Starts from the button's own palette, so roles not set below keep their colours.
    QPalette palette = button->palette();
    palette.setColor(QPalette::WindowText, look.colours().ink);
    palette.setColor(QPalette::Text, look.colours().ink);
    palette.setColor(QPalette::Base, look.colours().panel);
    palette.setColor(QPalette::Window, look.colours().background);
    palette.setColor(QPalette::Button, look.colours().panel);
    palette.setColor(QPalette::Highlight, look.appAccent);
    button->setPalette(palette);
  });
}

QLabel* reportLabel(const QString& text, const char* key, QColor SurfaceColours::*colour, int px,
                    int weight = QFont::Normal) {
  auto* label = new QLabel(text);
  label->setObjectName(key);
  label->setWordWrap(true);
  // The context sentence names the other person: never read as markup.
  label->setTextFormat(Qt::PlainText);
  textStyle(label, colour, px, weight);
  return label;
}

}  // namespace

// Optional keys are left out rather than sent empty or false. A message reported as "myImage"
// without details gives kind, messageId, reason and myImage. alsoBlock counts only for a person.
Json reportBody(const ReportTarget& target, const QString& reason, const QString& details,
                bool alsoBlock) {
  Json body = Json::object();
  if (const auto* message = std::get_if<MessageReport>(&target)) {
    body["kind"] = "message";
    body["messageId"] = message->messageId.toStdString();
    body["reason"] = reason.toStdString();
    if (!details.isEmpty()) body["details"] = details.toStdString();
    // The confirming box is not looked at here; ready() does that before submit builds the body,
    // so another caller has to check it too.
    if (reason == "myImage") body["myImage"] = true;
  } else {
    const auto& person = std::get<PersonReport>(target);
    body["kind"] = "user";
    body["chatId"] = person.chatId.toStdString();
    body["userId"] = person.userId.toStdString();
    body["reason"] = reason.toStdString();
    if (!details.isEmpty()) body["details"] = details.toStdString();
    if (alsoBlock) body["block"] = true;
  }
  return body;
}

// An empty key means that no toast is shown. Both status and error code must match for that: a 403
// with a code other than "consent_required" ends at "error.generic".
QString reportErrorKey(const ApiException& error) {
  const int status = error.status();
  if (status == 0) return QStringLiteral("error.offline");
  if (status == 403 && error.error() == "consent_required") return {};
  if (status == 401 && error.error() == "account_restricted") return {};
  if (status == 429) {
    return error.error() == "too_many_serious" ? QStringLiteral("report.tooManySerious")
                                               : QStringLiteral("error.tooManyTries");
  }
  return QStringLiteral("error.generic");
}

namespace {

// A coroutine of its own, not a capturing lambda: the frame keeps the client even when the
// sheet (and the lambda) are gone.
QCoro::Task<ReportResponse> postReport(std::shared_ptr<Api> api, Json body) {
  co_return co_await api->send<ReportResponse>(QStringLiteral("POST"),
                                               QStringLiteral("/api/reports"), std::move(body),
                                               readRecord<ReportResponse>);
}

}  // namespace

// Gives the sheet a plain function, so it needs no knowledge of the client. Each call copies the
// pointer into the coroutine, so the function can be used again after a failure.
ReportSend reportSendOf(std::shared_ptr<Api> api) {
  return [api = std::move(api)](Json body) { return postReport(api, std::move(body)); };
}

ReportSheet::ReportSheet(ReportTarget target, ReportSend send,
                         std::shared_ptr<std::optional<bool>> result, QWidget* parent)
    : QWidget(parent),
      target_(std::move(target)),
      send_(std::move(send)),
      result_(std::move(result)),
      cut_(new Notifier<bool>(false, this)) {
  setObjectName("report-sheet");
  const QLocale locale = this->locale();
  const bool forMessage = std::holds_alternative<MessageReport>(target_);
  const QString name =
      forMessage ? std::get<MessageReport>(target_).name : std::get<PersonReport>(target_).name;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 0, 20, 20);
  column->setSpacing(8);

  QLabel* title =
      reportLabel(t(locale, "report.title"), "report-title", &SurfaceColours::ink, 20, QFont::Bold);
  title->setAccessibleDescription(QStringLiteral("heading"));
  column->addWidget(title);
  column->addWidget(reportLabel(t(locale, "report.danger"), "report-danger",
                                &SurfaceColours::danger, 15, QFont::DemiBold));

  auto* reasons = new QButtonGroup(this);
  for (const char* code : kReportReasons) {
    const QString c = QString::fromLatin1(code);
    auto* radio = new ChoiceRadio(t(locale, reasonKey(c)));
    radio->setObjectName("report-reason-" + c);
    reasons->addButton(radio);
    connect(radio, &QRadioButton::toggled, this, [this, c](bool on) {
      if (!on) return;
      reason_ = c;
      refresh();
    });
    column->addWidget(radio);
    // The confirmation sits right below its radio and exists only for a message; for a person
    // mine_ stays null.
    if (forMessage && c == "myImage") {
      mine_ = new QCheckBox(t(locale, "report.myImage.confirm"));
      mine_->setObjectName("report-mine");
      followChoiceLook(mine_);
      auto* indent = new QWidget;
      auto* indented = new QVBoxLayout(indent);
      // 32 at the start of the line in either direction.
      indented->setContentsMargins(32, 0, 0, 0);
      indented->addWidget(mine_);
      connect(mine_, &QCheckBox::toggled, this, [this] { refresh(); });
      column->addWidget(indent);
    }
  }

  column->addWidget(reportLabel(t(locale, "report.details"), "report-details-label",
                                &SurfaceColours::ink, 14, QFont::DemiBold));
  details_ = new QPlainTextEdit;
  details_->setObjectName("report-details");
  const int line = details_->fontMetrics().lineSpacing();
  // Room for three to six lines plus 30: a line spacing of 16 gives 78 to 126.
  details_->setMinimumHeight(line * 3 + 30);
  details_->setMaximumHeight(line * 6 + 30);
  fieldDecoration(details_, {.hint = t(locale, "report.detailsPlaceholder")});
  limitText(details_, CutLimit(kDetailsMax, cut_));
  column->addWidget(details_);
  column->addWidget(new LimitNotes(QStringLiteral("report-details"), details_, kDetailsMax, cut_));

  // Offered only for a person who is not blocked yet. Otherwise block_ stays null and alsoBlock()
  // answers false.
  if (!forMessage && !std::get<PersonReport>(target_).blocked) {
    block_ = new QCheckBox(t(locale, "report.alsoBlock", {{"name", name}}));
    block_->setObjectName("report-block");
    followChoiceLook(block_);
    column->addWidget(block_);
  }

  column->addWidget(reportLabel(forMessage
                                    ? t(locale, "report.context", {{"n", 10}, {"name", name}})
                                    : t(locale, "report.contextUser", {{"n", 20}, {"name", name}}),
                                "report-context", &SurfaceColours::muted, 13));

  submit_ = new PillButton(t(locale, "report.submit"), [this] { detached(submit(), safetyLog); });
  submit_->setObjectName("report-submit");
  column->addWidget(submit_);
  // Must come after the controls exist, as it uses submit_ unchecked. With no reason chosen yet it
  // leaves the button disabled and hides the confirming box.
  refresh();
}

// Sending needs a reason, no request under way and, for "myImage" on a message, the ticked box. A
// tick left over from an earlier choice does not matter for other reasons.
bool ReportSheet::ready() const {
  if (reason_.isEmpty() || sending_) return false;
  if (mine_ && reason_ == "myImage" && !mine_->isChecked()) return false;
  return true;
}

bool ReportSheet::alsoBlock() const {
  return block_ && block_->isChecked();
}

void ReportSheet::refresh() {
  // Hides the indenting wrapper together with the box. The box must stay a direct child of that
  // wrapper, or this would hide some other widget.
  if (mine_) mine_->parentWidget()->setVisible(reason_ == "myImage");
  // The action stays set (refresh also runs from inside it); readiness only enables it.
  submit_->setBusy(sending_);
  submit_->setEnabled(ready());
  // The layer cannot be dismissed while a request runs; submit calls refresh again after the
  // answer to release it. A sheet that is in no layer skips this.
  if (ModalLayer* layer = ModalLayer::of(this)) layer->setDismissible(!sending_);
}

QCoro::Task<void> ReportSheet::submit() {
  // Also stops a second submit, since ready() is false while sending_ is set.
  if (!ready()) co_return;
  const QLocale locale = this->locale();
  // Read once before the wait, so the request and the result handed back agree even if the box is
  // toggled meanwhile.
  const bool block = alsoBlock();
  Json body = reportBody(target_, reason_, details_->toPlainText().trimmed(), block);
  sending_ = true;
  refresh();
  QPointer<ReportSheet> self(this);
  QString sentKey;
  // Empty: a refusal the session handles itself by moving to another screen.
  std::optional<QString> errorKey;
  try {
    ReportResponse answer = co_await send_(std::move(body));
    sentKey = reportSentKey(answer.sentKey.value);
  } catch (const ApiException& error) {
    errorKey = reportErrorKey(error);
  } catch (const std::exception& error) {
    // Anything else must not leave the sheet sending and impossible to close.
    safetyLog(QStringLiteral("report not sent (%1)").arg(QString::fromUtf8(error.what())));
    errorKey = QStringLiteral("error.generic");
  } catch (...) {
    safetyLog(QStringLiteral("report not sent (unknown)"));
    errorKey = QStringLiteral("error.generic");
  }
  // When the sheet is gone there is nothing to reset or show, and the result stays unset.
  if (!self) co_return;
  sending_ = false;
  refresh();
  if (!sentKey.isEmpty()) {
    // The toast host is found while the sheet is still in its window, because the toast appears
    // after the layer is dismissed. The result is written before that too, since closing the layer
    // wakes showReportSheet, which reads it.
    Toasts* host = Toasts::maybeOf(this);
    *result_ = block;
    if (ModalLayer* layer = ModalLayer::of(this)) layer->dismiss();
    if (host)
      host->showToast(t(locale, sentKey), kSentToastMs, QStringLiteral("report-sent"), true);
  } else if (errorKey && !errorKey->isEmpty()) {
    // The sheet stays open with its reason and details, so the user can send again.
    toast(this, t(locale, *errorKey));
  }
}

// Answers none when the sheet closed without a sent report, false when one was sent without a
// block, and true when the block was sent along.
QCoro::Task<std::optional<bool>> showReportSheet(QWidget* context, ReportTarget target) {
  hideToast(context);
  ProviderContainer* container = ProviderScope::of(context);
  // Shared with the sheet, so the value can still be read when the sheet has been destroyed.
  auto result = std::make_shared<std::optional<bool>>();
  auto* sheet =
      new ReportSheet(std::move(target), reportSendOf(container->read(apiProvider)), result);
  BottomSheet* layer = BottomSheet::open(context, sheet);
  // Neither layer nor sheet is used after the wait, as both may be gone by then; the future is a
  // copy of its own.
  SharedFuture<void> closed = layer->closed();
  co_await closed;
  co_return *result;
}

}  // namespace mirelvoss

#include "moc_report_sheet.cpp"
