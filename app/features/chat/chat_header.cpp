/*
 * Builds the bar once, then lets showPage push each new state into the widgets already there; only
 * the avatar and the menu are made anew. When the live object changes, showPage also swaps the
 * subscription, so later presence changes reach the avatar without the page's help. The status
 * line subscribes to the same object by itself and picks one text from it. Back, profile, search
 * and mute leave as signals, and the muted mark changes only when the page calls showPage again.
 */
#include "app/features/chat/chat_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/sync/chat_live.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/call_buttons.h"
#include "app/features/chat/chat_glyphs.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/common/look.h"

namespace mirelvoss {

namespace {

constexpr int kHeaderHeight = 60;
constexpr int kHeaderAvatar = 36;
constexpr int kHeaderButton = 40;
constexpr int kNamePx = 16;
constexpr int kStatusPx = 13;

// The other person's name in bold on one line, cut with an ellipsis; it runs in its own
// direction and stays on the start side of the interface.
class NameLine : public QLabel {
 public:
  // The ignored width lets the layout give the name whatever room is left, so a long name never
  // widens the bar; it is cut to fit at paint time.
  NameLine() {
    setObjectName("chat-name");
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    followLook(this, [this](const AppTheme& theme) {
      QFont bold = theme.font;
      bold.setPixelSize(kNamePx);
      bold.setWeight(QFont::Bold);
      setFont(bold);
      setFixedHeight(QFontMetrics(bold).height());
      update();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(lookOf(this).colours().ink);
    const Qt::LayoutDirection ui = layoutDirection();
    QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width());
    const Qt::LayoutDirection runs = textDir(text()).value_or(ui);
    // An Arabic name in an English interface is wrapped in right-to-left marks, so that neutral
    // characters at its ends, such as a bracket or the ellipsis, follow the name's direction. The
    // marks go on after the cut, or the ellipsis could replace the closing one. The direction
    // comes from the full text; a name without one takes the interface's.
    if (runs != ui) {
      const QChar mark(runs == Qt::RightToLeft ? 0x200F : 0x200E);
      shown = mark + shown + mark;
    }
    // The side is already chosen from the interface's direction. Without AlignAbsolute, Qt would
    // swap left and right once more in a right-to-left layout.
    p.drawText(rect(),
               Qt::AlignAbsolute | Qt::AlignVCenter |
                   (ui == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft),
               shown);
  }
};

// The tappable area around the avatar, the name and the status line.
class TitleButton : public QAbstractButton {
 public:
  TitleButton() {
    setObjectName("chat-title");
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the shading in paintEvent depends
    // on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 60 - 8 = 52, which matches the bar's margins of 4 above and below.
    setFixedHeight(kHeaderHeight - 8);
    followLook(this, [this](const AppTheme&) { update(); });
  }
  QSize sizeHint() const override { return {160, kHeaderHeight - 8}; }
  // 36 + 16 = 52 wide: a narrow bar may squeeze the title to little more than the avatar.
  QSize minimumSizeHint() const override { return {kHeaderAvatar + 16, kHeaderHeight - 8}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // At rest nothing is painted; the avatar and the two lines are child widgets that draw
    // themselves over the shading.
    if (!underMouse() && !isDown()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor overlay = lookOf(this).colours().ink;
    overlay.setAlphaF(isDown() ? 0.10f : 0.05f);
    p.setPen(Qt::NoPen);
    p.setBrush(overlay);
    p.drawRoundedRect(rect(), 12, 12);
  }
};

// The line colour serves twice, as the border and as the background of the selected entry. name()
// writes #rrggbb, without alpha.
QString menuStyle(const AppTheme& theme) {
  const SurfaceColours& c = theme.colours();
  return QStringLiteral(
             "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
             "padding: 6px 0; }"
             "QMenu::item { padding: 8px 20px 8px 12px; }"
             "QMenu::item:selected { background: %3; }"
             "QMenu::item:disabled { color: %4; }"
             "QMenu::icon { padding-left: 12px; }")
      .arg(c.panel.name(), c.ink.name(), c.line.name(), c.muted.name());
}

}  // namespace

// ---- ChatStatus ----

ChatStatus::ChatStatus(QString chatId, QWidget* parent)
    : QLabel(parent), chatId_(chatId.toStdString()) {
  setObjectName("chat-status");
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  followLook(this, [this](const AppTheme&) { refresh(); });
}

// Can be called on every page update: the subscription is replaced only when the live object is a
// different one, while the person is taken over and the line refreshed each time. A null live
// object leaves an empty subscription.
void ChatStatus::follow(std::optional<std::string> otherId, std::shared_ptr<ChatLive> live) {
  otherId_ = std::move(otherId);
  if (live != live_) {
    live_ = std::move(live);
    liveChanged_ = live_ ? Subscription::connect(live_.get(), &NotifierBase::changed, this,
                                                 [this] { refresh(); })
                         : Subscription();
  }
  refresh();
}

// The first match wins, from offline over typing to online: someone both online and typing shows
// as typing, and a lost connection hides both. A closed live object is not asked at all and counts
// as nothing to show.
void ChatStatus::refresh() {
  key_.clear();
  accent_ = false;
  if (live_ && !live_->isClosed()) {
    if (live_->offline()) {
      key_ = QStringLiteral("chat.waiting");
      accent_ = true;
    } else if (live_->isTyping(chatId_)) {
      key_ = QStringLiteral("chat.typing");
      accent_ = true;
    } else if (live_->isOnline(otherId_)) {
      key_ = QStringLiteral("chat.online");
    }
  }
  const Look look = lookOf(this);
  // Colour and font are set again on each refresh, because this also runs when the theme changes.
  // A label draws its text in the WindowText role.
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, accent_ ? look.appAccent : look.colours().muted);
  setPalette(palette);
  QFont small = themeOf(this)->font;
  small.setPixelSize(kStatusPx);
  setFont(small);
  setText(key_.isEmpty() ? QString() : t(locale(), key_));
  // Hiding the empty label frees its height, and the stretches above and below then centre the
  // name alone.
  setVisible(!key_.isEmpty());
}

// ---- ChatHeader ----

ChatHeader::ChatHeader(QString chatId, QWidget* parent)
    : QWidget(parent), chatId_(std::move(chatId)) {
  setObjectName("chat-header");
  setFixedHeight(kHeaderHeight);
  followLook(this, [this](const AppTheme&) { update(); });
  // The fixed texts below are translated once with this locale; showPage does not renew them.
  const QLocale here = locale();

  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(8, 4, 8, 4);
  row_->setSpacing(2);

  back_ = new GlyphButton(Glyph::back, t(here, "common.back"), kHeaderButton);
  back_->setObjectName("chat-back");
  connect(back_, &QToolButton::clicked, this, &ChatHeader::backPressed);
  row_->addWidget(back_);

  title_ = new TitleButton;
  title_->setAccessibleName(QString());
  title_->setAccessibleDescription(t(here, "chat.openProfile"));
  connect(title_, &QAbstractButton::clicked, this, &ChatHeader::profilePressed);
  titleRow_ = new QHBoxLayout(title_);
  titleRow_->setContentsMargins(6, 0, 6, 0);
  titleRow_->setSpacing(10);
  auto* lines = new QVBoxLayout;
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  lines->addStretch(1);
  name_ = new NameLine;
  lines->addWidget(name_);
  status_ = new ChatStatus(chatId_);
  lines->addWidget(status_);
  lines->addStretch(1);
  titleRow_->addLayout(lines, 1);
  // Takes all spare width. The name and status lines ignore their own size hints, so they depend
  // on this stretch for their room.
  row_->addWidget(title_, 1);

  muted_ = new GlyphMark(ChatGlyph::bellOff, t(here, "profile.muted"));
  muted_->setObjectName("chat-muted");
  row_->addWidget(muted_);
  row_->addSpacing(6);

  search_ = new ChatGlyphButton(ChatGlyph::search, t(here, "search.open"), kHeaderButton);
  search_->setObjectName("chat-search");
  connect(search_, &QToolButton::clicked, this, &ChatHeader::searchPressed);
  row_->addWidget(search_);

  calls_ = new CallButtons(chatId_);
  row_->addWidget(calls_);

  more_ = new ChatGlyphButton(ChatGlyph::more, t(here, "chat.more"), kHeaderButton);
  more_->setObjectName("chat-more");
  connect(more_, &QToolButton::clicked, this, &ChatHeader::openMenu);
  row_->addWidget(more_);

  // The avatar goes in first, then an empty page puts the rest into a defined state: with no
  // profile and no known person the menu button is disabled and the call buttons are hidden.
  refreshAvatar();
  showPage(ChatPage{}, nullptr);
}

ChatHeader::~ChatHeader() = default;

// The page is stored before anything else because refreshOnline and refreshAvatar read it from the
// member, as does the menu when it opens later.
void ChatHeader::showPage(const ChatPage& page, std::shared_ptr<ChatLive> live) {
  page_ = page;
  if (live != live_) {
    live_ = std::move(live);
    liveChanged_ = live_ ? Subscription::connect(live_.get(), &NotifierBase::changed, this,
                                                 [this] { refreshOnline(); })
                         : Subscription();
  }
  name_->setText(page_.shownName);
  title_->setAccessibleName(page_.shownName);
  // The summary's other person, as the list shows them; a blocked person's presence is not
  // shown.
  std::optional<std::string> summaryOther;
  if (page_.summary && page_.summary->other && !page_.blocked) {
    summaryOther = page_.summary->other->id;
  }
  status_->follow(summaryOther, live_);
  muted_->setVisible(page_.muted);
  // This goes by the page's own otherId, while the status and the online mark go by the summary's
  // person.
  calls_->setVisible(page_.otherId.has_value() && !page_.blocked);
  more_->setEnabled(page_.profile.has_value());
  refreshOnline();
}

void ChatHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(lookOf(this).colours().line);
  // The last pixel row inside the bar, y 59 at a height of 60.
  p.drawLine(0, height() - 1, width(), height() - 1);
}

void ChatHeader::setWide(bool wide) {
  back_->setVisible(!wide);
}

void ChatHeader::refreshOnline() {
  // A blocked chat, a closed live object or a missing summary each count as offline. The pointers
  // are tested in this order before the id is read.
  const bool online = live_ && !live_->isClosed() && !page_.blocked && page_.summary &&
                      page_.summary->other && live_->isOnline(std::optional<std::string>(page_.summary->other->id));
  online_ = online;
  refreshAvatar();
}

// Runs after every live change, so it returns early unless the name or the online state differs
// from what the avatar was built with. Otherwise a new avatar replaces the old one, at index 0 to
// stay ahead of the text lines.
void ChatHeader::refreshAvatar() {
  if (avatar_ && avatarName_ == page_.shownName && avatarOnline_ == online_) return;
  delete avatar_;
  avatarName_ = page_.shownName;
  avatarOnline_ = online_;
  avatar_ = new Avatar(avatarName_, online_, kHeaderAvatar);
  avatar_->setObjectName("chat-avatar");
  titleRow_->insertWidget(0, avatar_);
}

void ChatHeader::openMenu() {
  if (!page_.profile) return;
  // A closed menu deletes itself and the QPointer turns null, which makes this delete harmless. A
  // menu still open is removed here, so there is never more than one.
  delete menu_;
  const QLocale here = locale();
  const Look look = lookOf(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  menu_ = new QMenu(this);
  menu_->setObjectName("chat-menu");
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  menu_->setLayoutDirection(layoutDirection());
  menu_->setStyleSheet(menuStyle(*themeOf(this)));
  QAction* profile = menu_->addAction(chatGlyphIcon(ChatGlyph::person, look.colours().ink),
                                      t(here, "chatMenu.viewProfile"));
  profile->setObjectName("chat-menu-profile");
  connect(profile, &QAction::triggered, this, &ChatHeader::profilePressed);
  const bool muted = page_.muted;
  // The entry shows the present state and toggles it. Both cases send the same signal, so the page
  // must decide the new state.
  QAction* mute = menu_->addAction(
      chatGlyphIcon(muted ? ChatGlyph::bellOff : ChatGlyph::bell, look.colours().ink),
      t(here, muted ? "profile.muted" : "chatMenu.mute"));
  mute->setObjectName("chat-menu-mute");
  connect(mute, &QAction::triggered, this, &ChatHeader::muteToggled);
  // popup takes the menu's top left corner. In left-to-right layouts the right edges are aligned:
  // a button ending at x 400 and a menu 180 wide give 220. In right-to-left layouts the left edges
  // meet without a shift. The width is right only once the entries and the style are set.
  const QPoint corner = rtl ? more_->rect().bottomLeft() : more_->rect().bottomRight();
  QPoint at = more_->mapToGlobal(corner);
  if (!rtl) at.rx() -= menu_->sizeHint().width();
  menu_->popup(at);
}

}  // namespace mirelvoss

#include "moc_chat_header.cpp"
