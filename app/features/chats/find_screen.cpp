/*
 * Looks up a typed username, opens a chat with the person found, and fetches an invite link to
 * share. Text goes from the field to changed(), which starts a delayed ask(); ask() keeps the
 * reply in answer_ together with the text it was asked for, shows() derives the visible state from
 * that pair and the current text, and refresh() puts the state into the widgets. The network work
 * runs in coroutines that the page may not outlive, so after a wait they reach it through a
 * QPointer. opening_ and inviting_ keep a second press from starting a second request of the same
 * kind.
 */
#include "app/features/chats/find_screen.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QUrl>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/auth/code_formatter.h"
#include "app/features/auth/sign_in.h"
#include "app/features/chats/glyph_button.h"
#include "app/features/chats/open_chat.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/shell/routes.h"
#include "app/platform/app_platform.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"
#include "base/provider_scope.h"
#include "base/router/router.h"

namespace mirelvoss {

namespace {

// The anchors make the whole text count: "anna_k" passes, while "ab" is too short and "Anna" has a
// capital. Both the lookup and the display of an answer depend on this test.
bool isUsername(const QString& text) {
  static const QRegularExpression username(QStringLiteral("^[a-z0-9_]{3,20}$"));
  return username.match(text).hasMatch();
}

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The found person's row: disabled while a chat is being made.
class FoundRow : public QWidget {
 public:
  explicit FoundRow(std::function<void()> onTap) : onTap_(std::move(onTap)) {
    setObjectName("find-found");
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  // The hover fill is painted by hand, from the current look at half opacity. WA_Hover brings the
  // repaint when the pointer enters or leaves, and a disabled row stays plain even under the
  // pointer.
  void paintEvent(QPaintEvent*) override {
    if (!underMouse() || !isEnabled()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor hover = lookOf(this).colours().line;
    hover.setAlphaF(0.5f);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(rect(), 12, 12);
  }
  // The tap counts on release, and only inside the row, so dragging off before letting go cancels
  // it. The isEnabled() test goes with refresh(), which disables the row while a chat is being
  // made.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        isEnabled()) {
      onTap_();
    }
    QWidget::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onTap_;
};

// The outlined invite button: full width, at least 48 high, a glyph before the text.
class OutlinedButton : public QAbstractButton {
 public:
  OutlinedButton(Glyph glyph, const QString& text) : glyph_(glyph) {
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followLook(this, [this](const AppTheme&) { update(); });
  }
  QSize sizeHint() const override { return {240, 48}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    const QColor ink = look.colours().ink;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look.colours().line, 1));
    QColor fill = Qt::transparent;
    if (isDown() || underMouse()) {
      fill = ink;
      fill.setAlphaF(isDown() ? 0.10f : 0.05f);
    }
    p.setBrush(fill);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it stays sharp and inside
    // the widget. Radius 24 is half the 48 height, which makes the ends full half circles.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    QFont label = font();
    label.setPixelSize(15);
    label.setWeight(QFont::DemiBold);
    const int textWidth = QFontMetrics(label).horizontalAdvance(text());
    // Glyph (24), gap (8) and text are centred as one block. With a width of 240 and text 100 wide
    // the block is 132 and x is 54: left to right the glyph starts at 54 and the text at 86; right
    // to left the text starts at 54 and the glyph at 162.
    const int total = 24 + 8 + textWidth;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int x = (width() - total) / 2;
    p.save();
    p.translate(rtl ? x + textWidth + 8 : x, (height() - 24) / 2.0);
    GlyphButton::drawGlyph(p, glyph_, ink, rtl);
    p.restore();
    p.setFont(label);
    p.setPen(ink);
    p.drawText(QRect(rtl ? x : x + 32, 0, textWidth, height()), Qt::AlignVCenter, text());
  }

 private:
  Glyph glyph_;
};

}  // namespace

FindScreen::FindScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("find-screen");
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::rest);
  const QLocale here = locale();

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* bar = new QWidget;
  bar->setObjectName("find-top-bar");
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 8, 16, 8);
  auto* backButton = new GlyphButton(Glyph::back, t(here, "common.back"), 40);
  backButton->setObjectName("find-back");
  connect(backButton, &QToolButton::clicked, this, [this] { back(); });
  barRow->addWidget(backButton);
  auto* title = new QLabel(t(here, "find.title"));
  title->setObjectName("find-title");
  textStyle(title, &SurfaceColours::ink, 20, QFont::Bold);
  barRow->addWidget(title, 1);
  page->addWidget(bar);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 0, 16, 16);
  column->setSpacing(0);

  field_ = new QLineEdit;
  field_->setObjectName("find-username");
  // Valid usernames are plain ASCII, so the field runs left to right even when the page around it
  // is right to left.
  field_->setLayoutDirection(Qt::LeftToRight);
  field_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                              Qt::ImhPreferLowercase);
  auto* at = new QLabel(QStringLiteral("@"));
  at->setObjectName("find-username-at");
  fieldDecoration(field_, {.hint = t(here, "find.placeholder"), .invalid = false, .prefix = at});
  // The lookup hears of a change before the folding rewrites it: the folded text then comes
  // last, not the stale one the outer signal still carries.
  connect(field_, &QLineEdit::textChanged, this, &FindScreen::changed);
  limitText(field_, EditFormatter(formatUsername));
  column->addWidget(new FieldLabel(t(here, "profile.username")));
  column->addWidget(field_);
  column->addSpacing(12);

  result_ = new QStackedWidget;
  result_->setObjectName("find-result");
  // The order of adding fixes the page numbers that refresh() relies on: 0 is empty, 1 the hint, 2
  // the found row.
  result_->addWidget(new QWidget);
  hint_ = new Hint({}, 8);
  hint_->setObjectName("find-hint");
  result_->addWidget(hint_);
  // The row reads answer_ at the moment of the tap instead of capturing a person, so one row
  // serves successive answers. A tap with no answer, or with one that is not a found person, does
  // nothing.
  foundRow_ = new FoundRow([this] {
    if (!answer_) return;
    if (const auto* result = std::get_if<FindResult>(&answer_->shown)) {
      if (const auto* found = result->as<FindResultFound>()) detached(open(*found), {});
    }
  });
  auto* foundLayout = new QHBoxLayout(foundRow_);
  foundLayout->setContentsMargins(8, 8, 8, 8);
  foundLayout->setSpacing(12);
  auto* foundText = new QVBoxLayout;
  foundText->setSpacing(2);
  foundName_ = new QLabel;
  foundName_->setObjectName("find-found-name");
  // The display name is chosen by another user, so it is shown literally; with automatic format
  // detection a name containing tags could be rendered as rich text.
  foundName_->setTextFormat(Qt::PlainText);
  textStyle(foundName_, &SurfaceColours::ink, 15, QFont::Bold);
  foundLine_ = new QLabel;
  foundLine_->setObjectName("find-found-line");
  foundLine_->setTextFormat(Qt::PlainText);
  textStyle(foundLine_, &SurfaceColours::muted, 13);
  foundText->addWidget(foundName_);
  foundText->addWidget(foundLine_);
  foundLayout->addLayout(foundText, 1);
  result_->addWidget(foundRow_);
  result_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  column->addWidget(result_);
  column->addSpacing(16);

  const bool desktop = AppPlatform::current().desktop();
  auto* invite = new OutlinedButton(
      desktop ? Glyph::link : Glyph::share,
      desktop ? t(here, "find.copyInvite") : t(here, "native.chats.shareInvite"));
  invite->setObjectName("find-invite");
  connect(invite, &QAbstractButton::clicked, this, [this] { detached(shareInvite(), {}); });
  column->addWidget(invite);
  auto* note = new Hint(t(here, "legal.invite.note"), 8);
  note->setObjectName("find-note");
  column->addWidget(note);
  column->addStretch(1);
  page->addWidget(content, 1);
  // Must come after the widgets above exist, since it writes to the stack, the row and the hint.
  // With no answer yet it selects page 0 and gives the result area no height.
  refresh();
}

FindScreen::~FindScreen() = default;

ProviderContainer* FindScreen::container() const {
  return ProviderScope::of(this);
}

// Focus goes to the field on the first show only; when the page is hidden and shown again, the
// focus is left where it was.
void FindScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (focused_) return;
  focused_ = true;
  field_->setFocus();
}

// When the page was reached directly there is nothing to pop, so home takes the place of the
// previous page.
void FindScreen::back() {
  Router* router = Router::of(this);
  if (!router) return;
  if (router->canPop()) {
    router->pop();
  } else {
    router->go(QStringLiteral("/home"));
  }
}

// An answer counts only while its text equals the field's. After an answer for "anna_k", typing
// "anna_kl" hides it at once, and deleting the "l" brings it back without waiting for the new
// lookup. The Limited case is tested first because std::get<FindResult> would throw on it.
FindScreen::Shows FindScreen::shows() const {
  if (!answer_ || !isUsername(text_) || answer_->text != text_) return Shows::nothing;
  if (std::holds_alternative<Limited>(answer_->shown)) return Shows::limited;
  const FindResult& result = std::get<FindResult>(answer_->shown);
  if (result.as<FindResultSelf>()) return Shows::self;
  if (result.as<FindResultNone>()) return Shows::none;
  if (result.as<FindResultFound>()) return Shows::found;
  return Shows::nothing;
}

void FindScreen::changed(const QString& text) {
  text_ = text;
  // text_ is already the new one here, so this hides an answer to the old text at once and not
  // after the delay.
  refresh();
  // Replaces the pending lookup before the validity test, so a text that has become invalid leaves
  // no earlier lookup waiting.
  timer_ = {};
  if (!isUsername(text)) return;
  ProviderContainer* c = container();
  // The container's clock drives the delay when there is a container; without one the system clock
  // does, though ask() then ends without a request.
  Clock& clock = c ? *c->read(nowProvider) : SystemClock::instance();
  QPointer<FindScreen> self(this);
  timer_ = clock.singleShot(kLookupDelayMs, [self, text] {
    if (self) detached(self->ask(text), {});
  });
}

// Takes the text by value because the coroutine outlives the caller's string. The copy is also
// what the reply is compared with and stored under.
QCoro::Task<void> FindScreen::ask(QString text) {
  QPointer<FindScreen> self(this);
  ProviderContainer* c = container();
  if (!c) co_return;
  std::shared_ptr<Api> api = c->read(apiProvider);
  // Reply and failure are both held until after the try block, so the one check below covers both:
  // a failure for a text that has since been replaced shows no toast.
  std::optional<Shown> shown;
  std::exception_ptr failure;
  try {
    FindResult result = co_await api->get<FindResult>(
        QStringLiteral("/api/find?username=") + QString::fromLatin1(QUrl::toPercentEncoding(text)),
        readRecord<FindResult>);
    shown = Shown(std::move(result));
  } catch (const ApiException& error) {
    // Status 429 is kept as an answer and shown as a hint in the result area; other failures go to
    // a toast and leave answer_ as it was.
    if (error.status() == 429) {
      shown = Shown(Limited{});
    } else {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The page is gone, or the text changed while the answer was on its way: dropped.
  if (!self || text != self->text_) co_return;
  if (failure) {
    toast(self, t(self->locale(), failureKey(failure)));
    co_return;
  }
  self->answer_ = Answer{text, std::move(*shown)};
  self->refresh();
}

// The person is passed by value, since answer_ can be replaced while the request runs. A known
// chat opens straight away; otherwise the chat is made first, and opening_ turns away further taps
// until that ends.
QCoro::Task<void> FindScreen::open(FindResultFound found) {
  if (opening_) co_return;
  QPointer<FindScreen> self(this);
  ProviderContainer* c = container();
  if (found.chatId) {
    openChat(Router::of(this), c ? c->read(messagesRepoProvider) : nullptr,
             fromUtf8(*found.chatId));
    co_return;
  }
  if (!c) co_return;
  // Set before the first wait, so a second tap already finds it. Both ways out below clear it and
  // refresh, or the row would stay disabled.
  opening_ = true;
  refresh();
  std::shared_ptr<Api> api = c->read(apiProvider);
  std::shared_ptr<ChatsRepo> chats = c->read(chatsRepoProvider);
  QString chatId;
  Json body = Json::object();
  body["userId"] = found.user.id;
  try {
    const StartChatResponse started =
        co_await api->send<StartChatResponse>(QStringLiteral("POST"), QStringLiteral("/api/chats"),
                                              std::move(body), readRecord<StartChatResponse>);
    chatId = fromUtf8(started.chatId);
    // The list shows the new chat before the page goes there; a failed refresh is the
    // list's to tell, the chat is made either way.
    if (chats) {
      try {
        co_await chats->refresh();
      } catch (...) {
      }
    }
  } catch (...) {
    if (!self) co_return;
    toast(self, t(self->locale(), failureKey(std::current_exception())));
    self->opening_ = false;
    self->refresh();
    co_return;
  }
  if (!self) co_return;
  self->opening_ = false;
  self->refresh();
  // The container is looked up again after the waits instead of reusing the pointer taken before
  // them.
  ProviderContainer* now = self->container();
  openChat(Router::of(self), now ? now->read(messagesRepoProvider) : nullptr, chatId);
}

// Presses made while a request is running wait for that same request. A failure is told here with
// a toast and returned as none, so the caller has nothing more to report.
QCoro::Task<std::optional<QString>> FindScreen::link() {
  if (!inviting_) {
    QPointer<FindScreen> self(this);
    ProviderContainer* c = container();
    if (!c) co_return std::nullopt;
    std::shared_ptr<Api> api = c->read(apiProvider);
    auto request = [](std::shared_ptr<Api> api) -> QCoro::Task<std::optional<QString>> {
      const InviteLinkResponse reply = co_await api->send<InviteLinkResponse>(
          QStringLiteral("POST"), QStringLiteral("/api/invite"), Json::object(),
          readRecord<InviteLinkResponse>);
      co_return fromUtf8(reply.link);
    };
    inviting_ = share(request(api));
    // The number ties the cleanup to its own request: if request 1 ends after request 2 has been
    // stored, 1 no longer equals inviteSerial_ and the newer one stays.
    const int mine = ++inviteSerial_;
    // Forgotten when it ends, so the next press asks the service again.
    inviting_->onFinished([self, mine] {
      if (self && self->inviteSerial_ == mine) self->inviting_.reset();
    });
  }
  // A copy of the shared future is awaited, because the member can be reset as soon as the request
  // ends.
  SharedFuture<std::optional<QString>> running = *inviting_;
  QPointer<FindScreen> self(this);
  try {
    co_return co_await running;
  } catch (...) {
    if (self) toast(self, t(self->locale(), failureKey(std::current_exception())));
    co_return std::nullopt;
  }
}

QCoro::Task<void> FindScreen::shareInvite() {
  QPointer<FindScreen> self(this);
  const std::optional<QString> invite = co_await link();
  if (!invite || !self) co_return;
  ProviderContainer* c = self->container();
  if (!c) co_return;
  LinkSharer* sharer = c->read(linkSharerProvider);
  const Shared outcome = sharer ? co_await sharer->share(*invite) : Shared::failed;
  if (!self) co_return;
  toast(self, outcome == Shared::copied ? t(self->locale(), "toast.inviteCopied")
                                        : t(self->locale(), "error.generic"));
}

// Brings the widgets in line with shows() and opening_. It can be called at any time after
// construction, and repeating it without a change leaves the same page showing.
void FindScreen::refresh() {
  const QLocale here = locale();
  const Shows now = shows();
  const int page = now == Shows::nothing ? 0 : now == Shows::found ? 2 : 1;
  if (page == 1) {
    hint_->setHint(now == Shows::self   ? t(here, "find.self")
                   : now == Shows::none ? t(here, "find.notFound")
                                        : t(here, "find.tooMany"));
  }
  if (page == 2) {
    const FindResultFound& found = *std::get<FindResult>(answer_->shown).as<FindResultFound>();
    const QString name = fromUtf8(found.user.displayName);
    // The avatar is rebuilt only when its letter differs, or when there is none yet. Deleting it
    // takes it out of the layout and clears the QPointer, and the new one goes in at index 0,
    // before the texts.
    if (!foundAvatar_ || foundAvatar_->letter() != Avatar::letterOf(name)) {
      delete foundAvatar_;
      foundAvatar_ = new Avatar(name, false, 44);
      foundAvatar_->setObjectName("find-found-avatar");
      static_cast<QHBoxLayout*>(foundRow_->layout())->insertWidget(0, foundAvatar_);
    }
    foundName_->setText(name);
    foundLine_->setText(QStringLiteral("@") + ltrIsolate(fromUtf8(found.user.username)) +
                        QStringLiteral(" · ") + t(here, "find.openChat"));
    foundRow_->setAccessibleName(foundName_->text() + QStringLiteral(", ") + foundLine_->text());
  }
  foundRow_->setEnabled(!opening_);
  const bool changedPage = result_->currentIndex() != page;
  result_->setCurrentIndex(page);
  // A stacked widget sizes itself for its largest page, so the height is fixed to the current one;
  // page 0 gets 0 and leaves no gap. This runs after the texts are set, as they decide the size
  // hint.
  result_->setFixedHeight(page == 0 ? 0 : result_->currentWidget()->sizeHint().height());
  // Screen readers are told when a result page appears. The refreshes around making a chat stay on
  // page 2 and so announce nothing again.
  if (changedPage && page != 0) {
    QAccessibleEvent announce(result_->currentWidget(), QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
  }
}

}  // namespace mirelvoss

#include "moc_find_screen.cpp"
