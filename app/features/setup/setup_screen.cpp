/*
 * Drives the setup from a few members: handlers change the step, the choices or the error keys and
 * call refresh(), which rewrites texts, visibility and enabled states from them. The footer
 * buttons start yes() or later(), which set saving_, run a step's action through guarded() and go
 * on with next() when it answers true. me_ holds the last account the service answered with, and a
 * save sends only what differs from it. Requests can outlive the screen, so the coroutines keep a
 * QPointer and check it before touching members after a wait. Past the last step next() hands over
 * to end().
 */
#include "app/features/setup/setup_screen.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/text/input_limits.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/account/avatar_upload.h"
#include "app/features/auth/code_formatter.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"

namespace mirelvoss {

// The photo step's round picture: a person drawn in a disc, the uploaded photo over it.
class SetupPhoto : public QWidget {
 public:
  static constexpr int kSize = 112;

  SetupPhoto() {
    setObjectName("setup-photo");
    setFixedSize(kSize, kSize);
    followLook(this, [this](const AppTheme&) { update(); });
  }
  // Bytes that cannot be decoded give a null image, the same as no photo, so the drawn person
  // stays visible.
  void setPhoto(const std::optional<QByteArray>& bytes) {
    image_ = bytes ? QImage::fromData(*bytes) : QImage();
    update();
  }
  bool showsPhoto() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath disc;
    disc.addEllipse(QRectF(rect()));
    p.fillPath(disc, look.colours().panel);
    // The person icon, 56 across.
    const QPointF c(width() / 2.0, height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(look.colours().muted);
    p.drawEllipse(c + QPointF(0, -9), 11, 11);
    QPainterPath body;
    // The curve peaks 9.5 below the centre, (26 + 3*4 + 3*4 + 26) / 8, while the head ends 2 below
    // it, which leaves a gap of 7.5 between them.
    body.moveTo(c + QPointF(-20, 26));
    body.cubicTo(c + QPointF(-20, 4), c + QPointF(20, 4), c + QPointF(20, 26));
    body.closeSubpath();
    p.drawPath(body.intersected(disc));
    if (!image_.isNull()) {
      p.setClipPath(disc);
      // The photo covers the whole disc and its overhang is clipped: a 400 by 200 picture becomes
      // 224 by 112 and is drawn from x = (112 - 224) / 2 = -56.
      const QSize filled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
      const QRect target(QPoint((width() - filled.width()) / 2, (height() - filled.height()) / 2),
                         filled);
      p.drawImage(target, image_);
    }
  }

 private:
  QImage image_;
};

namespace {

constexpr int kNameMax = 40;

void setupLog(const QString& text) {
  appLog(logarea::kAccount, text);
}

}  // namespace

// "  Ana \t Lee " becomes "Ana Lee". A text of blanks alone becomes empty, which saveName() then
// replaces with the user name.
QString cleanName(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  return text.trimmed().replace(blanks, QStringLiteral(" ")).trimmed();
}

// An empty field is no loss: refresh() shows the user name as its hint, and saveName() reads an
// empty field as the user name.
QString nameFieldOf(const MeDto& account) {
  return account.displayName == account.username ? QString()
                                                 : QString::fromStdString(account.displayName);
}

SetupScreen::SetupScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("setup-screen");
  if (auto session = container_.read(sessionProvider)) {
    if (const MeDto* me = session->me()) me_ = *me;
  }
  // Both choices start from the phone's language, not from the account's. Where the two differ,
  // the step shows a note with the account's present language, and confirming the step sends the
  // change.
  ui_ = read_ = pickUiLang(phoneLanguageTag()).toString();
  const QLocale locale = this->locale();

  stepLabel_ = new QLabel;
  stepLabel_->setObjectName("setup-step");
  stepLabel_->setAccessibleDescription(QStringLiteral("live"));
  textStyle(stepLabel_, &SurfaceColours::muted, 13, QFont::DemiBold);
  heading_ = new Heading(QString());
  hint_ = new Hint(QString());
  // The steps read me_, ui_ and read_ while they are built, so these must be set before. refresh()
  // uses widgets of all three steps and may run only once the last of them exists.
  steps_[0] = nameStep();
  steps_[1] = langStep();
  steps_[2] = photoStep();

  auto* footer = new QWidget;
  auto* buttons = new QVBoxLayout(footer);
  buttons->setContentsMargins(24, 0, 24, 16);
  buttons->setSpacing(0);
  yes_ = new PillButton(QString(), [this] { detached(yes(), setupLog); });
  yes_->setObjectName("setup-yes");
  later_ = new GhostButton(t(locale, "common.later"), [this] { detached(later(), setupLog); });
  later_->setObjectName("setup-later");
  buttons->addWidget(yes_);
  buttons->addWidget(later_);

  screen_ = new NightScreen(
      {stepLabel_, heading_, hint_, steps_[0], steps_[1], steps_[2]}, [this] { back(); },
      new ToastClearance(footer));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen_);
  refresh();
}

QWidget* SetupScreen::nameStep() {
  const QLocale locale = this->locale();
  auto* step = new QWidget;
  step->setObjectName("setup-name-step");
  auto* column = new QVBoxLayout(step);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  name_ = new QLineEdit(nameFieldOf(me_));
  name_->setObjectName("setup-name");
  limitText(name_, Utf16Limit(kNameMax));
  column->addWidget(new FieldLabel(t(locale, "me.displayName")));
  column->addWidget(name_);
  column->addWidget(new FieldLabel(t(locale, "auth.username")));

  auto* shownRow = new QWidget;
  auto* row = new QHBoxLayout(shownRow);
  row->setContentsMargins(0, 0, 0, 0);
  usernameShown_ = new QLabel;
  usernameShown_->setObjectName("setup-username-shown");
  // A user name keeps its "@" in front in a right-to-left language too.
  usernameShown_->setLayoutDirection(Qt::LeftToRight);
  usernameShown_->setTextFormat(Qt::PlainText);
  textStyle(usernameShown_, &SurfaceColours::ink, 16);
  // Nothing sets usernameOpen_ back, so once opened the field stays open, also after leaving the
  // step and coming back.
  changeUsername_ = new GhostButton(t(locale, "setup.name.change"), [this] {
    usernameOpen_ = true;
    refresh();
    username_->setFocus();
  });
  changeUsername_->setObjectName("setup-change-username");
  row->addWidget(usernameShown_, 1);
  row->addWidget(changeUsername_);
  column->addWidget(shownRow);

  username_ = new QLineEdit(QString::fromStdString(me_.username));
  username_->setObjectName("setup-username");
  username_->setLayoutDirection(Qt::LeftToRight);
  limitText(username_, EditFormatter(formatUsername));
  // Connected after the first text is set, because refresh() needs widgets of the later steps. The
  // signal also comes from setText(), so a name written by saveName() clears the error as typing
  // does.
  connect(username_, &QLineEdit::textChanged, this, [this] {
    usernameError_.reset();
    refresh();
  });
  column->addWidget(username_);
  column->addWidget(new Hint(t(locale, "setup.name.fixed"), 6));
  usernameErrorText_ = new ErrorText(QString());
  column->addWidget(usernameErrorText_);
  return step;
}

// Builds one list of languages. The kind "ui" ties it to ui_ and uiNote_, any other kind to read_
// and readNote_; it also goes into the object names, which keeps the two lists apart.
QWidget* SetupScreen::choices(const QString& kind, const QString& label, const QString& selected) {
  const QLocale locale = this->locale();
  auto* box = new QWidget;
  box->setObjectName("setup-" + kind + "-choices");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(new FieldLabel(label));
  auto* note = new Hint(QString());
  note->setObjectName("setup-" + kind + "-note");
  column->addWidget(note);
  (kind == "ui" ? uiNote_ : readNote_) = note;
  auto* group = new QButtonGroup(box);
  for (QStringView code : uiLangs) {
    const QString c = code.toString();
    auto* radio = new ChoiceRadio(kind == "ui" ? t(locale, QStringLiteral("langSelf.") + c)
                                               : t(locale, QStringLiteral("lang.") + c));
    radio->setObjectName("setup-" + kind + "-" + c);
    // Checked before the signal is connected, since toggled would otherwise call refresh() while
    // the photo step is not built yet.
    radio->setChecked(c == selected);
    group->addButton(radio);
    connect(radio, &QRadioButton::toggled, this, [this, kind, c](bool on) {
      // A change of choice toggles two buttons, the old one off and the new one on; only the
      // second carries the new value.
      if (!on) return;
      (kind == "ui" ? ui_ : read_) = c;
      refresh();
    });
    column->addWidget(radio);
  }
  return box;
}

QWidget* SetupScreen::langStep() {
  const QLocale locale = this->locale();
  auto* step = new QWidget;
  step->setObjectName("setup-lang-step");
  auto* column = new QVBoxLayout(step);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(choices("ui", t(locale, "settings.uiLang"), ui_));
  column->addSpacing(12);
  column->addWidget(choices("read", t(locale, "settings.iRead"), read_));
  return step;
}

QWidget* SetupScreen::photoStep() {
  auto* step = new QWidget;
  step->setObjectName("setup-photo-step");
  auto* column = new QVBoxLayout(step);
  column->setContentsMargins(0, 16, 0, 0);
  photoView_ = new SetupPhoto;
  column->addWidget(photoView_, 0, Qt::AlignHCenter);
  photoErrorText_ = new ErrorText(QString());
  column->addWidget(photoErrorText_);
  return step;
}

// Can be called at any time after construction and as often as needed, as it derives everything
// from the members. A member changed without a call to it leaves the old state on the screen.
void SetupScreen::refresh() {
  const QLocale locale = this->locale();
  static const char* const kTitles[] = {"setup.name.title", "setup.lang.title",
                                        "native.auth.photo.title"};
  static const char* const kTexts[] = {"setup.name.text", "setup.lang.text",
                                       "native.auth.photo.text"};
  stepLabel_->setText(t(locale, "setup.step", {{"step", step_ + 1}, {"total", kSteps}}));
  heading_->setHeading(t(locale, kTitles[step_]));
  hint_->setHint(t(locale, kTexts[step_]));
  for (int i = 0; i < kSteps; ++i) steps_[i]->setVisible(i == step_);

  const QString username = username_->text();
  // The hint follows the user name as it is typed, since that is what an empty display name will
  // be saved as.
  fieldDecoration(name_, {.hint = username, .invalid = false, .prefix = nullptr});
  usernameShown_->setText("@" + username);
  // The parent is the row that holds both the label and the change button, so the two go together.
  usernameShown_->parentWidget()->setVisible(!usernameOpen_);
  username_->setVisible(usernameOpen_);
  // usernameInvalid_ starts empty, which differs from both true and false, so the first call
  // always decorates the field. After that a new "@" label is made only when the error appears or
  // goes, not at each key press.
  if (usernameInvalid_ != usernameError_.has_value()) {
    usernameInvalid_ = usernameError_.has_value();
    auto* at = new QLabel(QStringLiteral("@"));
    textStyle(at, &SurfaceColours::muted, 16);
    fieldDecoration(username_, {.hint = {}, .invalid = *usernameInvalid_, .prefix = at});
  }
  usernameErrorText_->setError(usernameError_ ? t(locale, *usernameError_) : QString());

  const QString uiNow = pickUiLang(QString::fromStdString(me_.uiLang)).toString();
  uiNote_->setHint(ui_ != uiNow ? t(locale, "setup.lang.now",
                                    {{"lang", t(locale, QStringLiteral("langSelf.") + uiNow)}})
                                : QString());
  uiNote_->setVisible(ui_ != uiNow);
  const QString readNow = QString::fromStdString(me_.readLang);
  // The account may read a language outside the offered list; it is then shown by its bare code.
  const QString readName =
      isUiLang(readNow) ? t(locale, QStringLiteral("lang.") + readNow) : readNow;
  readNote_->setHint(read_ != readNow ? t(locale, "setup.lang.now", {{"lang", readName}})
                                      : QString());
  readNote_->setVisible(read_ != readNow);

  photoView_->setPhoto(photo_);
  photoErrorText_->setError(photoError_ ? t(locale, *photoError_) : QString());

  // Holds the first two steps only. The photo step's button asks to pick until a photo is uploaded
  // and then says continue, which matches the two presses choosePhoto() expects.
  static const char* const kYes[] = {"common.continue", "setup.lang.yes"};
  yes_->setText(step_ < 2 ? t(locale, kYes[step_])
                          : t(locale, photo_ ? "common.continue" : "native.auth.photo.pick"));
  yes_->setEnabled(!busy());
  yes_->setBusy(busy());
  later_->setEnabled(!busy());
  // Shown under the same conditions in which back() does something: past the first step and not
  // busy.
  if (auto* backButton = screen_ ? screen_->findChild<QWidget*>("night-back") : nullptr) {
    backButton->setVisible(step_ > 0 && !busy());
  }
}

void SetupScreen::keyPressEvent(QKeyEvent* event) {
  // The system's back steps back through the setup and never leaves it.
  if (event->key() == Qt::Key_Back || event->key() == Qt::Key_Escape) {
    // On the first step or while busy back() does nothing, but the key still counts as handled and
    // does not travel on to a parent.
    back();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Gives the action's own answer, or none when it threw. With none the busy state is already
// cleared here, so the caller just stops. A QCoro task starts when it is called, so the action may
// have run partly, or thrown, before this begins; the error surfaces at the co_await.
QCoro::Task<std::optional<bool>> SetupScreen::guarded(QCoro::Task<bool> action) {
  QPointer<SetupScreen> self(this);
  std::exception_ptr failure;
  try {
    co_return co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  // Logged before the check of self, so the failure is recorded even when the screen is gone.
  setupLog("a setup step failed (" + QString::fromStdString(errorTypeName(failure)) + ")");
  if (self) {
    toast(this, t(locale(), "error.generic"));
    saving_ = false;
    refresh();
  }
  co_return std::nullopt;
}

QCoro::Task<void> SetupScreen::yes() {
  if (busy()) co_return;
  QPointer<SetupScreen> self(this);
  saving_ = true;
  refresh();
  std::optional<bool> ok;
  if (step_ == 0) {
    ok = co_await guarded(saveName(false));
  } else if (step_ == 1) {
    ok = co_await guarded(saveLangs());
  } else {
    ok = co_await guarded(choosePhoto());
  }
  if (!self || !ok) co_return;
  if (*ok) {
    // Set even if nothing had to be sent: confirming a step counts as saving it, and end() then
    // shows the ready toast.
    saved_ = true;
    next();
  } else {
    saving_ = false;
    refresh();
  }
}

QCoro::Task<void> SetupScreen::later() {
  if (busy()) co_return;
  // Languages and photo are passed over without a request. The name step still goes through
  // saveName(), which keeps whatever typed input is usable.
  if (step_ > 0) {
    next();
    co_return;
  }
  QPointer<SetupScreen> self(this);
  saving_ = true;
  refresh();
  std::optional<bool> ok = co_await guarded(saveName(true));
  if (!self || !ok) co_return;
  if (*ok) {
    next();
  } else {
    saving_ = false;
    refresh();
  }
}

// On the last step step_ stays as it is, so if end() fails the user is still there and can press
// again.
void SetupScreen::next() {
  saving_ = false;
  if (step_ + 1 < kSteps) {
    ++step_;
    refresh();
  } else {
    refresh();
    detached(end(), setupLog);
  }
}

void SetupScreen::back() {
  if (busy() || step_ == 0) return;
  --step_;
  refresh();
}

// True lets the caller move on, false keeps the step. With later set, input problems do not hold
// the user: a short user name is dropped and a refusal is only toasted, except for "locked".
QCoro::Task<bool> SetupScreen::saveName(bool later) {
  QPointer<SetupScreen> self(this);
  QString username = username_->text();
  if (usernameOpen_ && username.size() < 3 && !later) {
    usernameError_ = QStringLiteral("error.usernameShort");
    co_return false;
  }
  // With the field closed, or "ab" typed and later pressed, the account's present user name is
  // kept.
  if (!usernameOpen_ || username.size() < 3) username = QString::fromStdString(me_.username);
  QString displayName = cleanName(name_->text());
  // This is why a new user name can change both fields: for an account "ana1" shown as "ana1",
  // typing "ana2" with the name left empty sends "ana2" twice.
  if (displayName.isEmpty()) displayName = username;

  Json change = Json::object();
  if (displayName.toStdString() != me_.displayName)
    change["displayName"] = displayName.toStdString();
  if (username.toStdString() != me_.username) change["username"] = username.toStdString();
  if (change.empty()) co_return true;

  std::optional<ApiException> refusal;
  try {
    MeDto answer = co_await container_.read(apiProvider)
                       ->send<MeDto>(QStringLiteral("PATCH"), QStringLiteral("/api/me"), change,
                                     readRecord<MeDto>);
    if (!self) co_return false;
    me_ = answer;
    // The fields take what the service stored, so stepping back shows that and a second
    // confirmation finds nothing to send.
    name_->setText(nameFieldOf(me_));
    username_->setText(QString::fromStdString(me_.username));
    // Needed besides the textChanged handler, which does not run when the text is already the
    // same.
    usernameError_.reset();
    saved_ = true;
    co_return true;
  } catch (const ApiException& e) {
    refusal = e;
  }
  if (!self) co_return false;
  const ApiException& e = *refusal;
  // Leaves the setup by end() from whichever button was pressed. False keeps the caller from
  // calling next() as well, and finishing_, set before end() first waits, keeps the buttons
  // disabled when the caller clears saving_.
  if (e.error() == "locked") {
    detached(end(), setupLog);
    co_return false;
  }
  std::optional<QString> key;
  if (e.error() == "username_taken") {
    key = QStringLiteral("error.usernameTaken");
  } else if (e.status() == 400 && change.contains("username")) {
    key = QStringLiteral("error.usernameShort");
  }
  const QString shown = key ? *key : failureKey(std::make_exception_ptr(e));
  if (later) {
    toast(this, t(locale(), shown));
    co_return true;
  }
  if (key) {
    usernameError_ = key;
  } else {
    toast(this, t(locale(), shown));
  }
  co_return false;
}

QCoro::Task<bool> SetupScreen::saveLangs() {
  QPointer<SetupScreen> self(this);
  // Taken before the wait, so the session can be refreshed after a change of interface language
  // even if the screen has been deleted meanwhile.
  ProviderContainer* container = &container_;
  Json change = Json::object();
  if (ui_.toStdString() != me_.uiLang) change["uiLang"] = ui_.toStdString();
  if (read_.toStdString() != me_.readLang) change["readLang"] = read_.toStdString();
  if (change.empty()) co_return true;
  std::optional<ApiException> refusal;
  try {
    MeDto answer = co_await container_.read(apiProvider)
                       ->send<MeDto>(QStringLiteral("PATCH"), QStringLiteral("/api/me"), change,
                                     readRecord<MeDto>);
    if (self) me_ = answer;
    if (change.contains("uiLang")) co_await container->read(sessionProvider)->refresh();
    co_return true;
  } catch (const ApiException& e) {
    refusal = e;
  }
  if (self) toast(this, t(locale(), failureKey(std::make_exception_ptr(*refusal))));
  co_return false;
}

// Takes two presses: the first picks and uploads and answers false even on success, so the user
// sees the photo; the next finds photo_ set and answers true.
QCoro::Task<bool> SetupScreen::choosePhoto() {
  if (photo_) co_return true;
  QPointer<SetupScreen> self(this);
  std::optional<PickedPhoto> picked;
  bool tooLarge = false;
  try {
    picked = co_await container_.read(photoPickerProvider)->pick(t(locale(), "me.photo"));
  } catch (const PhotoTooLarge&) {
    tooLarge = true;
  }
  if (!self) co_return false;
  if (tooLarge) {
    photoError_ = QStringLiteral("media.tooLarge");
    co_return false;
  }
  // Nothing was picked: the step stays as it was, with an earlier error still shown.
  if (!picked) co_return false;
  photoError_.reset();
  refresh();
  std::optional<QString> failure;
  try {
    MeDto answer = co_await uploadAvatar(container_.read(apiProvider), *picked);
    if (!self) co_return false;
    me_ = answer;
    // Set only after the upload succeeded, so photo_ always stands for a picture the service has
    // accepted.
    photo_ = picked->bytes;
    saved_ = true;
  } catch (const AvatarFailure& f) {
    failure = f.key();
  }
  if (self && failure) photoError_ = failure;
  co_return false;
}

QCoro::Task<void> SetupScreen::end() {
  if (finishing_) co_return;
  QPointer<SetupScreen> self(this);
  ProviderContainer* container = &container_;
  // Cleared again only on failure or if the gate still asks for the setup. Otherwise it stays set,
  // and the buttons remain disabled until the screen goes.
  finishing_ = true;
  refresh();
  const QLocale locale = this->locale();
  std::exception_ptr failure;
  try {
    co_await container_.read(apiProvider)
        ->send<OkResponse>(QStringLiteral("POST"), QStringLiteral("/api/me/onboarded"),
                           std::nullopt, readRecord<OkResponse>);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Rethrown only to sort by type: a refusal by the service is toasted without a log line,
    // anything else is logged too.
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException&) {
    } catch (...) {
      setupLog("finishing the setup failed (" + QString::fromStdString(errorTypeName(failure)) +
               ")");
    }
    if (self) {
      toast(this, t(locale, failureKey(failure)));
      finishing_ = false;
      refresh();
    }
    co_return;
  }
  // Before the session refresh, because that may take this screen away.
  if (self && saved_) toast(this, t(locale, "toast.ready"));
  auto session = container->read(sessionProvider);
  co_await session->refresh();
  if (!self) co_return;
  const SessionState* state = session->value().value();
  // The service accepted the mark but the session still points to the setup, so the screen is made
  // usable again instead of waiting for a change that did not come.
  if (state && state->isGate() && state->screen() == HomeScreen::setup) {
    toast(this, t(locale, "error.generic"));
    finishing_ = false;
    refresh();
  }
}

}  // namespace mirelvoss

#include "moc_setup_screen.cpp"
