#include "app/features/chats/chat_list.h"

#include <algorithm>
#include <tuple>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/chats/glyph_button.h"
#include "app/features/chats/open_chat.h"
#include "app/features/common/look.h"
#include "app/features/common/ui.h"
#include "base/async.h"
#include "base/provider_scope.h"
#include "base/router/router.h"

namespace mirelvoss {

namespace {

constexpr int kRowPadding = 16;
constexpr int kRowGap = 12;
constexpr int kBadgeHeight = 22;
constexpr int kFindSize = 56;
constexpr int kFindMargin = 16;

QString utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The other person's nickname when one is set, else their display name.
QString shownNameOf(const ChatSummary& summary) {
  if (!summary.other) return {};
  const ChatSummaryOther& other = *summary.other;
  if (other.nickname && other.nickname->value) return utf8(*other.nickname->value);
  return utf8(other.displayName);
}

// The heading, its line and the button to find a person, centred.
class EmptyList : public QScrollArea {
 public:
  explicit EmptyList(std::function<void()> onFind) {
    setObjectName("list-empty");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    auto* heading = new Heading(t(locale(), "list.empty"));
    heading->setObjectName("list-empty-title");
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    auto* text = new Hint(t(locale(), "list.emptyText"));
    text->setObjectName("list-empty-text");
    text->setAlignment(Qt::AlignCenter);
    auto* find = new PillButton(t(locale(), "list.find"), std::move(onFind));
    find->setObjectName("list-empty-find");
    column->addWidget(heading);
    column->addWidget(text);
    column->addWidget(find);
    column->addStretch(1);
    setWidget(inner);
  }
};

}  // namespace

// ---- ChatListRow ----

ChatListRow::ChatListRow(ChatList::Entry summary, const ChatOverview* overview,
                         std::string ownId, const ChatLive* live, const Clock* clock,
                         QWidget* parent)
    : QWidget(parent),
      summary_(std::move(summary)),
      overview_(overview ? std::optional<ChatOverview>(*overview) : std::nullopt),
      ownId_(std::move(ownId)),
      live_(live),
      clock_(clock) {
  setObjectName(QStringLiteral("chat-row-") + utf8(summary_->id));
  setFixedHeight(kHeight);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  highlight_.setStartValue(0.0);
  highlight_.setEndValue(1.0);
  highlight_.setDuration(200);
  connect(&highlight_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  followLook(this, [this](const AppTheme&) { update(); });
  refresh();
}

void ChatListRow::setSummary(ChatList::Entry summary) {
  if (summary == summary_) return;
  const bool same = *summary == *summary_;
  summary_ = std::move(summary);
  if (!same) refresh();
}

void ChatListRow::setOverview(const ChatOverview* overview) {
  if (overview && overview_ && *overview == *overview_) return;
  if (!overview && !overview_) return;
  overview_ = overview ? std::optional<ChatOverview>(*overview) : std::nullopt;
  refresh();
}

void ChatListRow::setOwnId(const std::string& ownId) {
  if (ownId == ownId_) return;
  ownId_ = ownId;
  refresh();
}

void ChatListRow::setLive(const ChatLive* live) {
  live_ = live;
  refreshLive();
}

void ChatListRow::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  highlight_.stop();
  highlight_.setStartValue(highlight_.currentValue().isValid() ? highlight_.currentValue()
                                                               : QVariant(selected ? 0.0 : 1.0));
  highlight_.setEndValue(selected ? 1.0 : 0.0);
  highlight_.start();
  update();
}

int ChatListRow::badge() const {
  return timeText_.isEmpty() ? 0 : unread_;
}

void ChatListRow::refreshLive() {
  const bool typing = live_ && live_->isTyping(summary_->id);
  // A blocked person's presence is not shown.
  const bool online = live_ && summary_->other && !summary_->blocked.value_or(false) &&
                      live_->isOnline(std::optional<std::string>(summary_->other->id));
  if (typing == typing_ && online == online_ && avatar_) return;
  typing_ = typing;
  if (online != online_ || !avatar_) {
    online_ = online;
    delete avatar_;
    avatar_ = new Avatar(name_, online_, kAvatar, this);
    avatar_->setObjectName("chat-row-avatar");
    avatar_->move(
        layoutDirection() == Qt::RightToLeft ? width() - kRowPadding - kAvatar : kRowPadding,
        (kHeight - kAvatar) / 2);
    avatar_->show();
  }
  update();
}

void ChatListRow::refresh() {
  const QLocale here = locale();
  const TextLookup lookup = lookupIn(here);
  // A summary read again from a fetch that only confirms what the store showed (the list
  // catching up with a message) changes nothing drawn: the row is not painted again.
  const auto shown = std::tie(name_, preview_, timeText_, unread_);
  const auto was = std::make_tuple(name_, preview_, timeText_, unread_);
  name_ = shownNameOf(*summary_);
  const ChatMessage* last = overview_ && overview_->last ? &*overview_->last : nullptr;
  QDateTime time;
  if (!last) {
    preview_ = summary_->lastSeq != 0 ? QString() : t(here, "list.noMessages");
    if (summary_->lastSeq >= 1) time = parseTime(summary_->lastAt);
  } else {
    const QString otherName = summary_->other ? utf8(summary_->other->displayName) : QString();
    preview_ = labelOf(last->message, lookup, ownId_, otherName);
    time = parseTime(last->message.createdAt);
  }
  // One line: a multi-line body shows as one.
  preview_.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QDateTime now = clock_ ? clock_->now() : QDateTime::currentDateTime();
  timeText_ = time.isValid() ? listTime(here, lookup, time, now) : QString();
  unread_ = unreadOf(*summary_, overview_ ? &*overview_ : nullptr);

  const QString badgeText = badge() > 0 ? t(here, "list.unread", {{"count", badge()}}) : QString();
  // Compiled once, not at each refresh.
  static const QRegularExpression kVisible(QStringLiteral("\\S"));
  setAccessibleName(
      QStringList({name_, typing_ ? t(here, "chat.typing") : preview_, timeText_, badgeText})
          .filter(kVisible)
          .join(QStringLiteral(", ")));
  if (avatar_ && avatar_->letter() != Avatar::letterOf(name_)) {
    delete avatar_;
    avatar_ = nullptr;
  }
  refreshLive();
  if (shown != was) update();
}

void ChatListRow::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  const SurfaceColours& colours = look.colours();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double shade = highlight_.state() == QAbstractAnimation::Running
                           ? highlight_.currentValue().toDouble()
                           : (selected_ ? 1.0 : 0.0);
  if (shade > 0) {
    QColor fill = colours.line;
    fill.setAlphaF(float(shade));
    p.fillRect(rect(), fill);
  } else if (underMouse()) {
    QColor hover = colours.line;
    hover.setAlphaF(0.45f);
    p.fillRect(rect(), hover);
  }

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int textStart = kRowPadding + kAvatar + kRowGap;
  int end = width() - kRowPadding;  // in left-to-right terms; mirrored below
  QFont base = font();

  // The end column: the time, and the badge below it.
  int endWidth = 0;
  QFont small = base;
  small.setPixelSize(12);
  QFont bold = base;
  bold.setPixelSize(12);
  bold.setWeight(QFont::Bold);
  const QString count = QString::number(badge());
  const int badgeWidth =
      badge() > 0 ? std::max(kBadgeHeight, QFontMetrics(bold).horizontalAdvance(count) + 12) : 0;
  if (!timeText_.isEmpty()) {
    endWidth = std::max(QFontMetrics(small).horizontalAdvance(timeText_), badgeWidth);
  }
  auto mirror = [&](const QRect& r) {
    return rtl ? QRect(width() - r.x() - r.width(), r.y(), r.width(), r.height()) : r;
  };
  if (!timeText_.isEmpty()) {
    p.setFont(small);
    p.setPen(colours.muted);
    const QRect timeBox = mirror(QRect(end - endWidth, 14, endWidth, 18));
    // Alignments follow the painter's direction: the end side in either.
    p.drawText(timeBox, Qt::AlignRight | Qt::AlignVCenter, timeText_);
    if (badge() > 0) {
      const QRect pill = mirror(QRect(end - badgeWidth, 38, badgeWidth, kBadgeHeight));
      p.setPen(Qt::NoPen);
      p.setBrush(look.appAccent);
      p.drawRoundedRect(pill, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
      p.setFont(bold);
      p.setPen(look.onAppAccent);
      p.drawText(pill, Qt::AlignCenter, count);
    }
    end -= endWidth + kRowGap;
  }

  // The name in bold above the preview, each on one line with an ellipsis.
  const int textWidth = std::max(0, end - textStart);
  QFont nameFont = base;
  nameFont.setPixelSize(15);
  nameFont.setWeight(QFont::Bold);
  p.setFont(nameFont);
  p.setPen(colours.ink);
  // Each text runs in its own direction (an English preview keeps its full stop at its end
  // in an Arabic list) while it stays on the side where the interface starts.
  const Qt::LayoutDirection ui = layoutDirection();
  const Qt::Alignment side = Qt::AlignAbsolute | Qt::AlignVCenter |
                             (ui == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  auto drawLine = [&](const QRect& box, const QString& text, const QFont& font) {
    QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, textWidth);
    const Qt::LayoutDirection runs = textDir(text).value_or(ui);
    if (runs != ui) {
      // Marks of the text's own direction at both ends keep its edge punctuation with it.
      const QChar mark(runs == Qt::RightToLeft ? 0x200F : 0x200E);
      shown = mark + shown + mark;
    }
    p.drawText(box, side, shown);
  };
  drawLine(mirror(QRect(textStart, 14, textWidth, 22)), name_, nameFont);
  QFont previewFont = base;
  previewFont.setPixelSize(14);
  p.setFont(previewFont);
  p.setPen(typing_ ? look.appAccent : colours.muted);
  const QString line = typing_ ? t(locale(), "chat.typing") : preview_;
  drawLine(mirror(QRect(textStart, 38, textWidth, 20)), line, previewFont);
  // Once a run: the start-up benchmark times the list by this line.
  static bool firstDrawn = false;
  if (!firstDrawn && !preview_.isEmpty()) {
    firstDrawn = true;
    appLog(logarea::kScreen, QStringLiteral("first chat row drawn with its preview"));
  }
}

void ChatListRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit pressed(utf8(summary_->id));
  QWidget::mousePressEvent(event);
}

void ChatListRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit tapped(utf8(summary_->id));
  }
  QWidget::mouseReleaseEvent(event);
}

void ChatListRow::placeAvatar() {
  if (!avatar_) return;
  avatar_->move(
      layoutDirection() == Qt::RightToLeft ? width() - kRowPadding - kAvatar : kRowPadding,
      (kHeight - kAvatar) / 2);
}

void ChatListRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) placeAvatar();
}

void ChatListRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeAvatar();
}

// ---- ChatListPane ----

ChatListPane::ChatListPane(std::optional<QString> selectedChatId, QWidget* parent)
    : ListPane(parent), selected_(std::move(selectedChatId)) {
  setObjectName("chat-list-pane");
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::rest);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  bar_ = new QWidget;
  bar_->setObjectName("list-top-bar");
  auto* barRow = new QHBoxLayout(bar_);
  barRow->setContentsMargins(16, 8, 8, 8);
  auto* title = new QLabel(t(locale(), "list.title"));
  title->setObjectName("list-title");
  title->setAccessibleName(title->text());
  textStyle(title, &SurfaceColours::ink, 22, QFont::Bold);
  barRow->addWidget(title, 1);
  auto* settings = new GlyphButton(Glyph::gear, t(locale(), "settings.title"), 40);
  settings->setObjectName("list-settings");
  connect(settings, &QToolButton::clicked, this, [this] {
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/home/settings"));
  });
  barRow->addWidget(settings);
  page->addWidget(bar_);

  body_ = new QStackedWidget;
  body_->addWidget(new EmptyList([this] {
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/home/find"));
  }));
  scroll_ = new QScrollArea;
  scroll_->setObjectName("chat-list-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* rowsHolder = new QWidget;
  rowsHolder->setObjectName("chat-list-rows");
  rowsHolder->setAutoFillBackground(false);
  column_ = new QVBoxLayout(rowsHolder);
  column_->setContentsMargins(0, 0, 0, kFindSize + 2 * kFindMargin);
  column_->setSpacing(0);
  column_->addStretch(1);
  scroll_->setWidget(rowsHolder);
  thinScrollBar(scroll_);
  body_->addWidget(scroll_);
  // Nothing until the list is known: a store that holds chats never flashes the empty state.
  body_->setCurrentWidget(scroll_);
  page->addWidget(body_, 1);

  find_ = new GlyphButton(Glyph::pencil, t(locale(), "list.find"), kFindSize, true, this);
  find_->setObjectName("list-find");
  connect(find_, &QToolButton::clicked, this, [this] {
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/home/find"));
  });
  find_->raise();
  placeFind();
  // Nothing of the pane is drawn until its rows can be drawn with their previews.
  for (QWidget* part : {bar_, static_cast<QWidget*>(body_), static_cast<QWidget*>(find_)}) {
    part->hide();
  }
}

ChatListPane::~ChatListPane() = default;

void ChatListPane::setSelectedChatId(const std::optional<QString>& chatId) {
  selected_ = chatId;
  const std::optional<std::string> id = selected_ ? std::optional(selected_->toStdString()) : std::nullopt;
  for (ChatListRow* row : rows_) row->setSelected(row->summary().id == id);
}

ChatListRow* ChatListPane::row(const QString& chatId) const {
  auto found = byId_.find(chatId.toStdString());
  return found == byId_.end() ? nullptr : found->second.row;
}

bool ChatListPane::showsEmpty() const {
  return body_->currentIndex() == 0;
}

void ChatListPane::showEvent(QShowEvent* event) {
  ListPane::showEvent(event);
  if (!following_) follow();
}

void ChatListPane::resizeEvent(QResizeEvent* event) {
  ListPane::resizeEvent(event);
  placeFind();
}

void ChatListPane::placeFind() {
  const int x =
      layoutDirection() == Qt::RightToLeft ? kFindMargin : width() - kFindMargin - kFindSize;
  find_->move(x, height() - kFindMargin - kFindSize);
  find_->raise();
}

void ChatListPane::follow() {
  ProviderContainer* container = ProviderScope::of(this);
  if (!container) return;
  following_ = true;
  clock_ = container->read(storeClockProvider);
  followMessages(container->read(messagesRepoProvider));
  followLive(container->read(chatLiveProvider));
  overviews_ = container->read(chatOverviewProvider);
  showList(container->read(chatListProvider));
  watches_.push_back(container->listen(
      chatListProvider, [this](const AsyncValue<ChatList>& list) { showList(list); }));
  watches_.push_back(container->listen(
      chatOverviewProvider,
      [this](const AsyncValue<ChatOverviews>& overviews) { showOverviews(overviews); }));
  watches_.push_back(container->listen(
      chatLiveProvider, [this](const std::shared_ptr<ChatLive>& live) { followLive(live); }));
  watches_.push_back(container->listen(
      messagesRepoProvider,
      [this](const std::shared_ptr<MessagesRepo>& messages) { followMessages(messages); }));
}

void ChatListPane::followMessages(const std::shared_ptr<MessagesRepo>& messages) {
  messages_ = messages;
  const std::string ownId = messages ? messages->sync()->accountId() : std::string();
  for (ChatListRow* row : rows_) row->setOwnId(ownId);
}

void ChatListPane::followLive(const std::shared_ptr<ChatLive>& live) {
  live_ = live;
  liveChanged_ = live ? Subscription::connect(live.get(), &NotifierBase::changed, this,
                                              [this] {
                                                for (ChatListRow* row : rows_) row->refreshLive();
                                              })
                      : Subscription();
  for (ChatListRow* row : rows_) row->setLive(live.get());
}

void ChatListPane::showList(const AsyncValue<ChatList>& list) {
  list_ = list;
  place();
}

void ChatListPane::showOverviews(const AsyncValue<ChatOverviews>& overviews) {
  overviews_ = overviews;
  const ChatOverviews* map = overviews_.value();
  for (ChatListRow* row : rows_) row->setOverview(map ? map->get(row->summary().id) : nullptr);
  // A chat whose new message this overview brings moves up in the same turn as its row shows
  // the message: one frame, never the row on top with its old preview.
  place();
}

void ChatListPane::place() {
  // Still loading without a value: no rows and no empty state (nor a progress indicator),
  // until the store has read its list. Failed without a value: the empty state.
  static const ChatList kNone;
  const ChatOverviews* overviews = overviews_.value();
  const ChatList chats = shownOrder(list_.value() ? *list_.value() : kNone, overviews);
  const bool unknown = list_.isLoading() && !list_.hasValue();
  const std::vector<ChatList::Entry>& entries = chats.entries();
  const std::vector<ChatList::Entry>& before = placed_.entries();
  // The same chats in the same order as placed: the rows stand as they are.
  if (std::equal(entries.begin(), entries.end(), before.begin(), before.end()) &&
      listKnown_ == !unknown) {
    showWhenComplete();
    return;
  }
  placed_ = chats;
  const std::uint64_t shown = ++lists_;
  std::vector<ChatListRow*> next;
  next.reserve(entries.size());
  const std::string ownId = messages_ ? messages_->sync()->accountId() : std::string();
  const std::optional<std::string> selected =
      selected_ ? std::optional(selected_->toStdString()) : std::nullopt;
  for (const ChatList::Entry& summary : entries) {
    Placed& placed = byId_[summary->id];
    // The first of two rows of one chat stands.
    if (placed.list == shown) continue;
    placed.list = shown;
    if (placed.row) {
      // A chat that did not change keeps its row as it is; its overview is kept by
      // showOverviews.
      placed.row->setSummary(summary);
    } else {
      placed.row = new ChatListRow(summary, overviews ? overviews->get(summary->id) : nullptr,
                                   ownId, live_.get(), clock_);
      connect(placed.row, &ChatListRow::tapped, this, &ChatListPane::open);
      connect(placed.row, &ChatListRow::pressed, this, &ChatListPane::warm);
    }
    placed.row->setSelected(summary->id == selected);
    next.push_back(placed.row);
  }
  for (ChatListRow* old : rows_) {
    auto kept = byId_.find(old->summary().id);
    if (kept != byId_.end() && kept->second.list == shown) continue;
    if (kept != byId_.end()) byId_.erase(kept);
    column_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  // The order given, the pane never sorts. Only the rows out of place move, so a chat that
  // moves up moves one row in the column. Rows shown one at a time in a shown column each lay
  // the column out again (and ask the X server where the pointer is): the first list (nothing
  // scrolled yet) goes into a hidden column at once, within this turn, so nothing is painted
  // between.
  QWidget* holder = scroll_->widget();
  const bool batch = rows_.empty() && next.size() > 1 && holder->isVisible();
  if (batch) holder->hide();
  for (std::size_t i = 0; i < next.size(); ++i) {
    QLayoutItem* at = column_->itemAt(int(i));
    if (at && at->widget() == next[i]) continue;
    column_->removeWidget(next[i]);
    column_->insertWidget(int(i), next[i]);
    next[i]->show();
  }
  if (batch) holder->show();
  rows_ = std::move(next);
  listKnown_ = !unknown;
  body_->setCurrentIndex(rows_.empty() && !unknown ? 0 : 1);
  placeFind();
  showWhenComplete();
}

void ChatListPane::showWhenComplete() {
  // The store reads the list and the previews apart: the title, the rows and their previews
  // appear together, once both are known (or failed), in one frame; never a title over an
  // empty pane, nor names without their last messages. A list known to be empty needs no
  // previews; without a store no list comes, and nothing is waited for.
  if (complete_ || (!listKnown_ && messages_)) return;
  if (!rows_.empty() && overviews_.isLoading() && !overviews_.hasValue()) return;
  complete_ = true;
  for (QWidget* part : {bar_, static_cast<QWidget*>(body_), static_cast<QWidget*>(find_)}) {
    part->show();
  }
  find_->raise();
  emit complete();
}

void ChatListPane::open(const QString& chatId) {
  openChat(Router::of(this), messages_, chatId);
}

void ChatListPane::warm(const QString& chatId) {
  if (!messages_) return;
  detached(messages_->warm(chatId.toStdString()),
           [](const QString& error) { appLog(logarea::kStore, "read-ahead failed: " + error); });
}

}  // namespace mirelvoss

#include "moc_chat_list.cpp"
