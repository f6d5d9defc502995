/*
 * Collects a complaint, checks it and posts it, then puts a confirmation in place of the fields.
 * ComplaintScreen shows a waiting page until the address read has finished and then builds one
 * ComplaintForm with the result. In the form each edit clears the error line, and submit holds the
 * sending flag from its checks until the answer, so one request runs at a time. Refusals become
 * text keys through complaintErrorKey.
 */
#include "app/features/safety/complaint_screen.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/look.h"
#include "app/features/common/ui.h"
#include "app/features/settings/settings_kit.h"
#include "app/features/shell/routes.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

// The confirmations the service may choose between; submit shows "complaint.sent" for a key that
// is not listed here.
const std::array<const char*, 3> kComplaintSentKeys{textKey("complaint.sent"),
                                                    textKey("complaint.sent.privacy"),
                                                    textKey("complaint.sent.expedited")};

void complaintLog(const QString& text) {
  appLog(logarea::kSafety, text);
}

// The code "other" has a text key of a different name; the rest are appended, so "privacy" gives
// "complaint.type.privacy".
QString complaintTypeKey(const QString& code) {
  return code == "other" ? QStringLiteral("complaint.type.somethingElse")
                         : QStringLiteral("complaint.type.") + code;
}

bool isComplaintType(const QString& code) {
  for (const char* known : kComplaintTypes) {
    if (code == QLatin1String(known)) return true;
  }
  return false;
}

}  // namespace

const FutureProvider<QString> complaintEmailProvider(
    "complaintEmail",
    [](Ref ref) -> QCoro::Task<QString> {
      auto api = ref.watch(apiProvider);
      try {
        // Signed out this is refused; that must not make the session check itself.
        ComplaintEmailResponse answer = co_await api->get<ComplaintEmailResponse>(
            QStringLiteral("/api/complaints"), readRecord<ComplaintEmailResponse>, false);
        co_return QString::fromStdString(answer.email);
      } catch (const ApiException&) {
        // A failed read yields an empty address instead of an error, so the form still opens and
        // the user types one.
        co_return QString();
      }
    },
    ProviderOptions{.autoDispose = true});

bool isComplaintEmail(const QString& email) {
  static const QRegularExpression pattern(
      QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
  return email.size() <= ComplaintForm::kEmailMax && pattern.match(email).hasMatch();
}

QString complaintErrorKey(const ApiException& error) {
  switch (error.status()) {
    case 0:
      return QStringLiteral("error.offline");
    case 429:
      return QStringLiteral("complaint.tooMany");
    case 400: {
      std::string field;
      // The body may be absent, not an object, or hold a "field" that is no string; the name then
      // stays empty and the generic key is used. A body of {"field": "type"} leads to
      // "complaint.needType".
      if (error.body() && error.body()->is_object()) {
        const auto it = error.body()->find("field");
        if (it != error.body()->end() && it->is_string()) field = it->get<std::string>();
      }
      if (field == "email") return QStringLiteral("error.invalidMail");
      if (field == "type") return QStringLiteral("complaint.needType");
      if (field == "body") return QStringLiteral("complaint.needText");
      return QStringLiteral("error.generic");
    }
    default:
      return QStringLiteral("error.generic");
  }
}

// Puts the fields into form_, a widget of its own within the column, so that submit can swap them
// all for the confirmation while the policy link below stays in place.
ComplaintForm::ComplaintForm(std::optional<QString> type, const QString& email,
                             std::shared_ptr<Api> api, QWidget* parent)
    : QWidget(parent),
      type_(std::move(type)),
      api_(std::move(api)),
      cut_(new Notifier<bool>(false, this)) {
  setObjectName("complaint-form");
  const QLocale locale = this->locale();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 0);
  column->setSpacing(0);

  form_ = new QWidget;
  auto* fields = new QVBoxLayout(form_);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(0);

  fields->addWidget(new FieldLabel(t(locale, "complaint.type")));
  auto* types = new QButtonGroup(this);
  auto* danger = new QLabel(t(locale, "report.danger"));
  danger->setObjectName("complaint-danger");
  danger->setWordWrap(true);
  textStyle(danger, &SurfaceColours::danger, 15, QFont::DemiBold);
  for (const char* code : kComplaintTypes) {
    const QString c = QString::fromLatin1(code);
    auto* radio = new ChoiceRadio(t(locale, complaintTypeKey(c)));
    radio->setObjectName("complaint-type-" + c);
    // Checked before the handler is connected, so choosing the initial type does not run it. With
    // no type, no radio matches.
    radio->setChecked(type_ == c);
    types->addButton(radio);
    connect(radio, &QRadioButton::toggled, this, [this, c, danger](bool on) {
      // Moving from one radio to another toggles both; the one switched off is ignored, so type_
      // takes just the new code.
      if (!on) return;
      type_ = c;
      danger->setVisible(c == "imageNotRemoved");
      setError(std::nullopt);
    });
    fields->addWidget(radio);
  }
  // The handler has not run for the initial type, so the danger line gets its first visibility
  // here.
  danger->setVisible(type_ == "imageNotRemoved");
  fields->addWidget(danger);

  fields->addWidget(new FieldLabel(t(locale, "complaint.describe")));
  body_ = new QPlainTextEdit;
  body_->setObjectName("complaint-body");
  const int line = body_->fontMetrics().lineSpacing();
  // The field grows from five to ten lines of text plus 30 for the frame: a line spacing of 16
  // gives 110 to 190.
  body_->setMinimumHeight(line * 5 + 30);
  body_->setMaximumHeight(line * 10 + 30);
  fieldDecoration(body_);
  // The limit and the notes below share cut_, which is how the notes can learn that text was cut.
  limitText(body_, CutLimit(kBodyMax, cut_));
  connect(body_, &QPlainTextEdit::textChanged, this, [this] { setError(std::nullopt); });
  fields->addWidget(body_);
  fields->addWidget(new LimitNotes(QStringLiteral("complaint-body"), body_, kBodyMax, cut_));

  auto* noImages = new QLabel(t(locale, "complaint.noImages"));
  noImages->setObjectName("complaint-no-images");
  noImages->setWordWrap(true);
  noImages->setContentsMargins(0, 8, 0, 0);
  textStyle(noImages, &SurfaceColours::muted, 13);
  fields->addWidget(noImages);

  fields->addWidget(new FieldLabel(t(locale, "complaint.email")));
  email_ = new QLineEdit(email);
  email_->setObjectName("complaint-email");
  // An address reads left to right in every language.
  email_->setLayoutDirection(Qt::LeftToRight);
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
  fieldDecoration(email_);
  limitText(email_, Utf16Limit(kEmailMax));
  connect(email_, &QLineEdit::textChanged, this, [this] { setError(std::nullopt); });
  fields->addWidget(email_);

  errorLine_ = new ErrorText(QString());
  errorLine_->setObjectName("complaint-error");
  errorLine_->hide();
  fields->addWidget(errorLine_);

  submit_ =
      new PillButton(t(locale, "complaint.submit"), [this] { detached(submit(), complaintLog); });
  submit_->setObjectName("complaint-submit");
  fields->addWidget(submit_);
  column->addWidget(form_);

  const QString policySlug = QStringLiteral("complaints-and-reporting");
  auto* policy =
      new GhostButton(t(locale, QStringLiteral("legal.doc.") + policySlug), [this, policySlug] {
        if (Router* router = Router::of(this)) {
          router->push(Routes::legal(policySlug));
        }
      });
  policy->setObjectName("complaint-policy");
  column->addWidget(policy);
}

// The error line follows error_, and an unchanged key returns at once, so typing without an error
// does no work. The key is translated here; callers pass keys, not texts.
void ComplaintForm::setError(std::optional<QString> key) {
  if (key == error_) return;
  error_ = std::move(key);
  if (error_) errorLine_->setError(t(locale(), *error_));
  errorLine_->setVisible(error_.has_value());
}

QCoro::Task<void> ComplaintForm::submit() {
  // A second press during a request ends here. The flag is set before the first wait, so no other
  // call can slip in between.
  if (sending_) co_return;
  const QString email = email_->text().trimmed();
  const QString body = body_->toPlainText().trimmed();
  // The checks run in the order address, type, text, and the first that fails is the only one
  // shown. An empty form therefore reports the address first.
  if (!isComplaintEmail(email)) {
    setError(QStringLiteral("error.invalidMail"));
    co_return;
  }
  if (!type_) {
    setError(QStringLiteral("complaint.needType"));
    co_return;
  }
  if (body.isEmpty()) {
    setError(QStringLiteral("complaint.needText"));
    co_return;
  }
  setError(std::nullopt);
  sending_ = true;
  submit_->setBusy(true);

  Json request = Json::object();
  request["email"] = email.toStdString();
  request["type"] = type_->toStdString();
  request["body"] = body.toStdString();
  request["lang"] = langOf(this).toStdString();
  // The form may be destroyed while the request runs, so members are touched after the wait only
  // once self has been tested.
  QPointer<ComplaintForm> self(this);
  std::optional<QString> sent;
  std::optional<QString> failed;
  try {
    ComplaintResponse answer = co_await api_->send<ComplaintResponse>(
        QStringLiteral("POST"), QStringLiteral("/api/complaints"), std::move(request),
        readRecord<ComplaintResponse>, false);
    // Starts with the general confirmation and replaces it only by a listed key, so an unknown key
    // never reaches the screen as raw text.
    sent = QStringLiteral("complaint.sent");
    for (const char* known : kComplaintSentKeys) {
      if (answer.sentKey.value == known) sent = QString::fromLatin1(known);
    }
  } catch (const ApiException& error) {
    // Only noted here; it is shown after the test of self, since setError needs a living form.
    failed = complaintErrorKey(error);
  } catch (...) {
    // An unexpected exception must free the button as well, or the form would stay busy. It is
    // then passed on to the detached call that started submit, which was given complaintLog.
    if (self) {
      sending_ = false;
      submit_->setBusy(false);
    }
    throw;
  }
  if (!self) co_return;
  sending_ = false;
  submit_->setBusy(false);
  if (failed) {
    setError(failed);
    co_return;
  }
  auto* confirmation = new QLabel(t(locale(), *sent));
  confirmation->setObjectName("complaint-sent");
  confirmation->setWordWrap(true);
  confirmation->setAccessibleDescription(QStringLiteral("live"));
  textStyle(confirmation, &SurfaceColours::ink, 16);
  // The cast holds because the constructor installs a QVBoxLayout on this widget.
  auto* column = static_cast<QVBoxLayout*>(layout());
  // The form's layout item is handed back to us; the form itself goes below.
  delete column->replaceWidget(form_, confirmation);
  // Deleted later rather than at once, because form_ contains the button whose click started this
  // coroutine. From then on body_, email_, errorLine_ and submit_ must not be used, as they go
  // with it.
  form_->deleteLater();
  form_ = confirmation;
}

ComplaintScreen::ComplaintScreen(ProviderContainer& container, std::optional<QString> type,
                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName("complaint-screen");
  page_ =
      new GroupedPage(t(locale(), "complaint.title"), {new Waiting}, QStringLiteral("complaints"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
  // An unknown code is dropped here, since the form would otherwise send it although no radio
  // shows it as chosen.
  if (type && !isComplaintType(*type)) type.reset();
  ProviderContainer* c = &container;
  auto show = [this, type, c](const AsyncValue<QString>& email) {
    // The form is built once. A later address value must not replace it, or text already typed
    // would be lost.
    if (shown_ || email.isLoading()) return;
    shown_ = true;
    page_->setChildren({new ComplaintForm(type, email.value() ? *email.value() : QString(),
                                          c->read(apiProvider))});
  };
  emailWatch_ = container.listen(complaintEmailProvider, show);
  // The address may have been read already, so the current value is tried as well; shown_ keeps
  // the two routes from building two forms.
  show(container.read(complaintEmailProvider));
}

}  // namespace mirelvoss

#include "moc_complaint_screen.cpp"
