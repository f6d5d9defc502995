#include "app/features/profile/person_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/safety/block.h"
#include "app/features/safety/report_sheet.h"
#include "app/features/settings/pages/read_lang_name.h"
#include "app/features/settings/settings_kit.h"
#include "base/async.h"
#include "base/router/location.h"

namespace mirelvoss {
namespace {

constexpr int kPersonAvatarSize = 96;

void personLog(const QString& text) {
  appLog(logarea::kSafety, text);
}

// A bell, struck through when the chat is muted.
QIcon bellIcon(const QColor& colour, bool struck) {
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath bell;
  bell.moveTo(9, 29);
  bell.lineTo(31, 29);
  bell.cubicTo(27, 25, 29, 13, 20, 9);
  bell.cubicTo(11, 13, 13, 25, 9, 29);
  p.drawPath(bell);
  p.drawLine(QPointF(17, 33), QPointF(23, 33));
  if (struck) p.drawLine(QPointF(7, 7), QPointF(33, 33));
  return QIcon(pixmap);
}

QLabel* centred(const QString& text, const char* key, QColor SurfaceColours::*colour, int px,
                int weight = QFont::Normal) {
  auto* label = new QLabel(text);
  label->setObjectName(key);
  label->setTextFormat(Qt::PlainText);  // names and the bio are the person's
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  textStyle(label, colour, px, weight);
  return label;
}

}  // namespace

PersonScreen::PersonScreen(ProviderContainer& container, QString chatId, QWidget* parent)
    : QWidget(parent), container_(container), chatId_(std::move(chatId)) {
  setObjectName("person-screen");
  page_ = new GroupedPage(t(locale(), "profile.title"), {new Waiting}, QStringLiteral("person"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
  profileWatch_ =
      container_.listen(chatProfileProvider(chatId_),
                        [this](const AsyncValue<std::optional<ChatProfileDto>>&) { refresh(); });
  liveWatch_ = container_.listen(chatLiveProvider,
                                 [this](const std::shared_ptr<ChatLive>&) { followLive(); });
  followLive();
  refresh();
}

void PersonScreen::followLive() {
  disconnect(liveChanged_);
  if (std::shared_ptr<ChatLive> live = container_.read(chatLiveProvider)) {
    liveChanged_ = connect(live.get(), &NotifierBase::changed, this, [this] { showPresence(); });
  }
  showPresence();
}

void PersonScreen::showPresence() {
  if (!who_ || !shown_ || !shown_->other) return;
  const ChatProfileDtoOther& other = *shown_->other;
  QString text = ltrIsolate(QStringLiteral("@") + QString::fromStdString(other.username));
  std::shared_ptr<ChatLive> live = container_.read(chatLiveProvider);
  // A blocked person's presence is not shown.
  if (live && !shown_->blocked && live->isOnline(other.id)) text += QStringLiteral(" · ") + t(locale(), "chat.online");
  if (who_->text() != text) who_->setText(text);
}

void PersonScreen::refresh() {
  const AsyncValue<std::optional<ChatProfileDto>> value =
      container_.read(chatProfileProvider(chatId_));
  const std::optional<ChatProfileDto>* read = value.value();
  if (!read || !*read) {
    if (shown_) {
      shown_.reset();
      who_ = nullptr;
      page_->setChildren({new Waiting});
    }
    return;
  }
  shown_ = **read;
  const ChatProfileDto& profile = *shown_;
  const QLocale locale = this->locale();
  const QString name =
      profile.other ? QString::fromStdString(profile.other->displayName) : QString();

  auto* head = new QWidget;
  auto* column = new QVBoxLayout(head);
  column->setContentsMargins(0, 16, 0, 0);
  column->setSpacing(8);
  column->addWidget(new Avatar(name, false, kPersonAvatarSize), 0, Qt::AlignHCenter);
  column->addWidget(centred(name, "person-name", &SurfaceColours::ink, 24, QFont::Bold));

  who_ = nullptr;
  if (profile.other) {
    who_ = centred(QString(), "person-who", &SurfaceColours::muted, 14);
    column->addWidget(who_);
    showPresence();
    const ChatProfileDtoOther& other = *profile.other;
    if (!other.bio.empty()) {
      const bool original = asWritten_ && other.bioOriginal;
      QLabel* bio = centred(QString::fromStdString(original ? *other.bioOriginal : other.bio),
                            "person-bio", &SurfaceColours::ink, 15);
      bio->setAccessibleName(t(locale, "profile.about"));
      column->addWidget(bio);
      if (other.bioOriginal) {
        auto* flip = new GhostButton(
            t(locale, asWritten_ ? "msgMenu.hideOriginal" : "msgMenu.showOriginal"), [this] {
              asWritten_ = !asWritten_;
              refresh();
            });
        flip->setObjectName("person-bio-original");
        column->addWidget(flip);
      }
    }
  }
  if (profile.blocked) {
    column->addWidget(
        centred(t(locale, "profile.blockedNote"), "person-blocked", &SurfaceColours::muted, 14));
  }

  const bool muted = profile.muted;
  auto* mute = new OutlineButton(t(locale, muted ? "profile.muted" : "chatMenu.mute"));
  mute->setObjectName("profile-mute");
  followLook(mute, [mute, muted](const AppTheme& theme) {
    mute->setIcon(bellIcon(theme.look.colours().ink, muted));
  });
  connect(mute, &QAbstractButton::clicked, this,
          [this, muted] { detached(toggleMute(muted), personLog); });
  column->addWidget(mute, 0, Qt::AlignHCenter);

  QList<QWidget*> children{head};
  if (profile.theirReadLang) {
    const QString value =
        t(locale, "profile.languageValue",
          {{"theirs", readLangName(locale, QString::fromStdString(*profile.theirReadLang))},
           {"mine", readLangName(locale, QString::fromStdString(profile.readLang))}});
    children.append(new Group({new GroupRow({.title = t(locale, "profile.language"),
                                             .value = value,
                                             .key = QStringLiteral("profile-language")})}));
  }
  if (profile.other) {
    auto* block =
        new GroupRow({.title = profile.blocked ? t(locale, "chatMenu.unblock")
                                               : t(locale, "profile.block", {{"name", name}}),
                      .onTap = [this, profile] { detached(changeBlockOf(profile), personLog); },
                      .dangerAlert = true,
                      .key = QStringLiteral("profile-block")});
    auto* reportRow =
        new GroupRow({.title = t(locale, "report.user"),
                      .onTap = [this, profile] { detached(report(profile), personLog); },
                      .dangerAlert = true,
                      .key = QStringLiteral("profile-report")});
    children.append(new Group({block, reportRow}));
  }
  page_->setChildren(children);
}

QCoro::Task<void> PersonScreen::toggleMute(bool muted) {
  QPointer<PersonScreen> self(this);
  const QLocale locale = this->locale();
  ProviderContainer* container = &container_;
  std::shared_ptr<Api> api = container->read(apiProvider);
  Json body = Json::object();
  body["muted"] = !muted;
  try {
    co_await api->send<Json>(QStringLiteral("PATCH"),
                             QStringLiteral("/api/chats/") + encodePathComponent(chatId_),
                             std::move(body), readAny);
  } catch (const ApiException&) {
    if (self) toast(self, t(locale, failureKey(std::current_exception())));
    co_return;
  }
  container->invalidate(chatProfileReadProvider);
  if (self) toast(self, t(locale, !muted ? "toast.muted" : "toast.unmuted"));
}

QCoro::Task<void> PersonScreen::changeBlockOf(ChatProfileDto profile) {
  if (!profile.other) co_return;
  co_await changeBlock(this, container_, !profile.blocked,
                       QString::fromStdString(profile.other->displayName),
                       QString::fromStdString(profile.other->id));
}

QCoro::Task<void> PersonScreen::report(ChatProfileDto profile) {
  if (!profile.other) co_return;
  // Taken before the sheet: the page may be gone when it answers.
  ProviderContainer* container = &container_;
  std::shared_ptr<ChatsRepo> chats = container->read(chatsRepoProvider);
  // Named, not a temporary in the co_await: g++ 12 destroys such a temporary twice.
  ReportTarget target = PersonReport{QString::fromStdString(profile.other->displayName), chatId_,
                                     QString::fromStdString(profile.other->id), profile.blocked};
  const std::optional<bool> blocked = co_await showReportSheet(this, std::move(target));
  if (blocked.value_or(false)) blockChanged(*container, std::move(chats));
}

}  // namespace mirelvoss

#include "moc_person_screen.cpp"
