#include "app/features/profile/me_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "app/core/text/input_limits.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/account/avatar_upload.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/profile/bio.h"
#include "app/features/profile/photo_sheet.h"
#include "app/features/settings/settings_kit.h"
#include "app/features/setup/setup_screen.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"

namespace mirelvoss {
namespace {

constexpr int kMeAvatarSize = 96;

void profileLog(const QString& text) {
  appLog(logarea::kAccount, text);
}

// Hands an answer to the session; also when the page has gone meanwhile.
QCoro::Task<void> adoptAnswer(ProviderContainer* container, Json answer, std::int64_t generation) {
  co_await container->read(sessionProvider)->adopt(std::move(answer), generation);
}

// The ring that turns over the avatar while the photo is being changed.
class PhotoRing : public QWidget {
 public:
  explicit PhotoRing(QWidget* parent) : QWidget(parent) {
    setObjectName("me-photo-busy");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_.setStartValue(0.0);
    turn_.setEndValue(360.0);
    turn_.setDuration(1000);
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }

 protected:
  void showEvent(QShowEvent*) override { turn_.start(); }
  void hideEvent(QHideEvent*) override { turn_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lookOf(this).appAccent, 3, Qt::SolidLine, Qt::RoundCap));
    const double angle = turn_.currentValue().toDouble();
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), int(-angle * 16), 100 * 16);
  }

 private:
  QVariantAnimation turn_;
};

}  // namespace

MeScreen::MeScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("me-screen");
  auto session = container_.read(sessionProvider);
  if (const MeDto* me = session->me()) start_ = *me;
  page_ = new GroupedPage(t(locale(), "me.title"), {new Waiting}, QStringLiteral("me"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
  sessionWatch_ =
      container_.listen(sessionProvider.select(
                            [](const std::shared_ptr<SessionController>& s) { return s->value(); }),
                        [this](const SessionValue&) { refresh(); });
  refresh();
}

MeScreen::~MeScreen() = default;

const MeDto* MeScreen::shown() const {
  auto session = container_.read(sessionProvider);
  const SessionValue& value = session->value();
  if (!isReady(value)) return nullptr;
  return value.value()->me();
}

void MeScreen::build(const MeDto& account) {
  const QLocale locale = this->locale();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 16, 0, 0);
  column->setSpacing(0);

  avatarSlot_ = new QWidget;
  avatarSlot_->setFixedSize(kMeAvatarSize, kMeAvatarSize);
  new QVBoxLayout(avatarSlot_);
  avatarSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  ring_ = new PhotoRing(avatarSlot_);
  ring_->setGeometry(0, 0, kMeAvatarSize, kMeAvatarSize);
  column->addWidget(avatarSlot_, 0, Qt::AlignHCenter);

  photo_ =
      new GhostButton(t(locale, "me.changePhoto"), [this] { detached(choosePhoto(), profileLog); });
  photo_->setObjectName("me-photo");
  column->addWidget(photo_);

  column->addWidget(new FieldLabel(t(locale, "me.displayName")));
  name_ = new QLineEdit(start_ ? QString::fromStdString(start_->displayName) : QString());
  name_->setObjectName("me-name");
  fieldDecoration(name_);
  limitText(name_, Utf16Limit(kNameMax));
  connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
  column->addWidget(name_);

  column->addWidget(new FieldLabel(t(locale, "me.about")));
  bio_ = new QPlainTextEdit(start_ ? QString::fromStdString(start_->bio) : QString());
  bio_->setObjectName("me-bio");
  bio_->setPlaceholderText(t(locale, "me.aboutPlaceholder"));
  const int line = bio_->fontMetrics().lineSpacing();
  bio_->setMinimumHeight(line * 3 + 30);
  bio_->setMaximumHeight(line * 4 + 30);
  fieldDecoration(bio_);
  // An edit that would not fit is refused whole: the field keeps what it had.
  limitText(bio_, EditFormatter([](const EditValue& before, const EditValue& after) {
              return bioFits(after.text) ? after : before;
            }));
  connect(bio_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
  column->addWidget(bio_);

  auto* hintRow = new QWidget;
  auto* hints = new QHBoxLayout(hintRow);
  hints->setContentsMargins(0, 0, 0, 0);
  auto* hint = new Hint(t(locale, "me.aboutHint"), 6);
  count_ = new QLabel;
  count_->setObjectName("me-bio-count");
  textStyle(count_, &SurfaceColours::muted, 13);
  hints->addWidget(hint, 1);
  hints->addWidget(count_, 0, Qt::AlignTop);
  column->addWidget(hintRow);

  save_ = new PillButton(t(locale, "common.save"), [this] { detached(save(), profileLog); });
  save_->setObjectName("me-save");
  column->addWidget(save_);

  usernameRow_ = new GroupRow({.title = t(locale, "me.username"),
                               .value = "@" + QString::fromStdString(account.username),
                               .valueDirection = Qt::LeftToRight,
                               .key = QStringLiteral("me-username")});
  page_->setChildren({content, new Group({usernameRow_})});
}

bool MeScreen::changed() const {
  const MeDto* account = shown();
  if (!account || !name_) return false;
  const QString name = cleanName(name_->text());
  if (name.isEmpty()) return false;
  return name.toStdString() != account->displayName ||
         cleanBio(bio_->toPlainText()).toStdString() != account->bio;
}

void MeScreen::refresh() {
  const MeDto* account = shown();
  if (!account) {
    if (name_) {
      // Back to waiting; the fields go with the content.
      name_ = nullptr;
      bio_ = nullptr;
      page_->setChildren({new Waiting});
    }
    return;
  }
  if (!name_) build(*account);
  const QLocale locale = this->locale();

  const QString cleaned = cleanName(name_->text());
  const QString avatarName =
      cleaned.isEmpty() ? QString::fromStdString(account->displayName) : cleaned;
  if (avatarName != avatarName_ || avatarSlot_->layout()->count() == 0) {
    avatarName_ = avatarName;
    while (QLayoutItem* item = avatarSlot_->layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    auto* avatar = new Avatar(avatarName, false, kMeAvatarSize);
    avatar->setObjectName("me-avatar");
    avatarSlot_->layout()->addWidget(avatar);
    ring_->raise();
  }
  ring_->setVisible(photoBusy_);
  photo_->setEnabled(!photoBusy_);
  count_->setText(t(locale, "memory.count",
                    {{"n", codePoints(bio_->toPlainText())}, {"max", kBioMaxCodePoints}}));
  save_->setText(t(locale, saving_ ? "common.saving" : "common.save"));
  save_->setEnabled(changed() && !saving_);
  usernameRow_->valueLabel()->setText("@" + QString::fromStdString(account->username));
}

QCoro::Task<void> MeScreen::save() {
  if (!name_) co_return;
  const QString name = cleanName(name_->text());
  if (saving_ || name.isEmpty()) co_return;
  QPointer<MeScreen> self(this);
  ProviderContainer* container = &container_;
  saving_ = true;
  refresh();
  const QLocale locale = this->locale();
  const std::int64_t g = container_.read(sessionStoreProvider)->storeGeneration();
  const Json change = {{"displayName", name.toStdString()},
                       {"bio", cleanBio(bio_->toPlainText()).toStdString()}};
  std::exception_ptr failure;
  try {
    Json answer = co_await container_.read(apiProvider)
                      ->send<Json>(QStringLiteral("PATCH"), QStringLiteral("/api/me"), change,
                                   [](const Json& body) {
                                     MeDto::fromJson(body);
                                     return body;
                                   });
    const MeDto stored = MeDto::fromJson(answer);
    co_await adoptAnswer(container, std::move(answer), g);
    if (self && name_) {
      name_->setText(QString::fromStdString(stored.displayName));
      bio_->setPlainText(QString::fromStdString(stored.bio));
      toast(this, t(locale, "toast.saved"));
    }
  } catch (const ApiException&) {
    failure = std::current_exception();
  }
  if (failure && self) toast(this, t(locale, failureKey(failure)));
  if (self) {
    saving_ = false;
    refresh();
  }
}

QCoro::Task<void> MeScreen::choosePhoto() {
  const MeDto* account = shown();
  if (!account || photoBusy_) co_return;
  const bool hasPhoto = account->avatar.has_value() || account->avatarProcessingId.has_value();
  QPointer<MeScreen> self(this);
  hideToast(this);
  const QString choice = co_await photoSheet(this, hasPhoto);
  if (!self) co_return;
  if (choice == "pick") co_await pick();
  if (choice == "remove") co_await remove();
}

QCoro::Task<void> MeScreen::pick() {
  QPointer<MeScreen> self(this);
  ProviderContainer* container = &container_;
  const QLocale locale = this->locale();
  std::optional<PickedPhoto> picked;
  std::optional<const char*> refusal;
  try {
    picked = co_await container->read(photoPickerProvider)->pick(t(locale, "me.photo"));
  } catch (const PhotoTooLarge&) {
    refusal = "media.tooLarge";
  } catch (...) {
    // The file could not be read, say: the user hears of it, as in the setup.
    profileLog(QStringLiteral("the photo could not be opened (") +
               QString::fromStdString(errorTypeName(std::current_exception())) +
               QLatin1Char(')'));
    refusal = "error.generic";
  }
  if (!self) co_return;
  if (refusal) {
    toast(this, t(locale, *refusal));
    co_return;
  }
  if (!picked) co_return;
  photoBusy_ = true;
  refresh();
  const std::int64_t g = container->read(sessionStoreProvider)->storeGeneration();
  std::optional<QString> failure;
  try {
    MeDto account = co_await uploadAvatar(container->read(apiProvider), *picked);
    co_await adoptAnswer(container, account.toJson(), g);
    if (self) toast(this, t(locale, "toast.saved"));
  } catch (const AvatarFailure& f) {
    failure = f.key();
  }
  if (self && failure) toast(this, t(locale, *failure));
  if (self) {
    photoBusy_ = false;
    refresh();
  }
}

QCoro::Task<void> MeScreen::remove() {
  QPointer<MeScreen> self(this);
  ProviderContainer* container = &container_;
  const QLocale locale = this->locale();
  photoBusy_ = true;
  refresh();
  const std::int64_t g = container_.read(sessionStoreProvider)->storeGeneration();
  std::exception_ptr failure;
  try {
    Json answer = co_await container_.read(apiProvider)
                      ->send<Json>(QStringLiteral("DELETE"), QStringLiteral("/api/me/avatar"),
                                   std::nullopt, [](const Json& body) {
                                     MeDto::fromJson(body);
                                     return body;
                                   });
    co_await adoptAnswer(container, std::move(answer), g);
    if (self) toast(this, t(locale, "me.photoRemoved"));
  } catch (const ApiException&) {
    failure = std::current_exception();
  }
  if (failure && self) toast(this, t(locale, failureKey(failure)));
  if (self) {
    photoBusy_ = false;
    refresh();
  }
}

}  // namespace mirelvoss

#include "moc_me_screen.cpp"
