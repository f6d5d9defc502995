/*
 * Turns the chat's messages into rows and keeps a ThreadView fed with them, newest first, while
 * the rows themselves are stored oldest first. set() rebuilds only the rows that may differ,
 * itemsChanged() passes keys and stamps to the view, and the view calls back into makeItem() and
 * updateItem() for widgets. Scrolling decides atBottom_, on which the count, the jump button and
 * read marking all depend. The store, clock and in-view state arrive in follow() on the first show
 * under a container; until then reading and loading do nothing.
 */
#include "app/features/chat/thread/thread.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/thread/day_row.h"
#include "app/features/chat/thread/jump_button.h"
#include "app/features/chat/thread/thread_view.h"
#include "app/features/common/in_view.h"
#include "app/features/common/ui.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr int kJumpMargin = 12;
constexpr int kEmptyTitleSize = 17;
constexpr int kEmptyTextSize = 14;
const std::string kDayPrefix = "day:";

void mixInto(std::uint64_t& seed, std::uint64_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Absent text mixes in 0 and present text its hash plus one, so an empty string does not count the
// same as no text.
void mixText(std::uint64_t& seed, const std::optional<std::string>& text) {
  mixInto(seed, text ? std::hash<std::string>{}(*text) + 1 : 0);
}

// What a row's height may depend on, cheaply: a change here makes a cached height a guess.
std::uint64_t stampOf(const ChatMessage& item, bool sameAsPrevious, bool highlighted) {
  const MessageDto& m = item.message;
  std::uint64_t seed = std::hash<std::string>{}(item.key);
  mixInto(seed, std::uint64_t(m.rev));
  // Each flag has its own bit, so no two combinations collide here: pending and highlighted give 1
  // | 8 = 9.
  mixInto(seed, (item.pending ? 1 : 0) | (item.failed ? 2 : 0) | (sameAsPrevious ? 4 : 0) |
                    (highlighted ? 8 : 0) | (m.held ? 16 : 0) | (m.unclear ? 32 : 0));
  mixInto(seed, std::hash<std::string>{}(m.status.value));
  mixInto(seed, std::hash<std::string>{}(m.translationStatus.value));
  mixInto(seed, m.body.size());
  mixText(seed, m.original);
  mixText(seed, m.editedAt);
  mixText(seed, m.reaction.mine);
  mixText(seed, m.reaction.theirs);
  return seed;
}

// Compares the whole message through its JSON, unlike the cheaper stamp, because updateItem()
// skips a row on this answer and a missed difference would leave it stale.
bool sameMessage(const ChatMessage& a, const ChatMessage& b) {
  return a.key == b.key && a.pending == b.pending && a.failed == b.failed && a.file == b.file &&
         a.message.toJson() == b.message.toJson();
}

}  // namespace

// Only the view is in the layout; the empty state and the jump button lie over it and are placed
// by hand in resizeEvent(). The context is filled in at once because later code dereferences it
// without a check.
Thread::Thread(QString chatId, QWidget* parent)
    : QWidget(parent),
      chatId_(std::move(chatId)),
      view_(new ThreadView(this)),
      empty_(new QWidget(this)),
      emptyTitle_(new QLabel(empty_)),
      emptyText_(new QLabel(empty_)),
      jump_(new JumpButton(this)) {
  setObjectName("thread");
  input_.context = std::make_shared<BubbleContext>();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(view_);
  view_->setObjectName("thread-list");
  view_->setBottomZone(kAtBottomPx);
  view_->source.make = [this](int item, QWidget* parent) { return makeItem(item, parent); };
  view_->source.update = [this](int item, QWidget* widget) { updateItem(item, widget); };
  view_->source.estimate = [this](int item, int width) { return estimateItem(item, width); };
  connect(view_, &ThreadView::offsetChanged, this, &Thread::onScroll);

  empty_->setObjectName("thread-empty");
  emptyTitle_->setObjectName("thread-empty-title");
  emptyText_->setObjectName("thread-empty-text");
  textStyle(emptyTitle_, &SurfaceColours::ink, kEmptyTitleSize, QFont::Bold);
  textStyle(emptyText_, &SurfaceColours::muted, kEmptyTextSize);
  for (QLabel* label : {emptyTitle_, emptyText_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
  }
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setContentsMargins(24, 24, 24, 24);
  emptyColumn->setSpacing(4);
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(emptyTitle_);
  emptyColumn->addWidget(emptyText_);
  emptyColumn->addStretch(1);
  empty_->hide();

  jump_->hide();
  connect(jump_, &QAbstractButton::clicked, this, &Thread::toBottom);
  refreshEmpty();
}

Thread::~Thread() = default;

// Before follow() has found the store's clock, the system clock stands in, so rows can be built
// for a thread that was never shown.
Clock& Thread::clock() const {
  return clock_ != nullptr ? *clock_ : SystemClock::instance();
}

QDateTime Thread::now() const {
  return clock().now();
}

void Thread::set(ThreadInput input) {
  // Both old values must be taken before input_ is replaced: one tells whether the newest message
  // changed, the other which rows can stay.
  const std::optional<std::string> previousNewest = newestKey_;
  const ChatMessages before = input_.messages;
  input_ = std::move(input);
  if (!input_.context) input_.context = std::make_shared<BubbleContext>();
  // The messages the list begins with as before, item for item, keep their rows: a message
  // arriving at the newest end makes only its own.
  const std::vector<ChatMessages::Item>& was = before.items();
  const std::vector<ChatMessages::Item>& is = input_.messages.items();
  // Messages past fixedTimes_ have rows that depend on the time of day, so they are made again
  // even when unchanged. With 50 old messages, 51 new ones and fixedTimes_ 48, at most 48 are
  // kept.
  const std::size_t limit = std::min({was.size(), is.size(), fixedTimes_});
  std::size_t same = 0;
  while (same < limit && was[same] == is[same]) ++same;
  // Rows can be kept in the view only if it holds as many items as rows_ did before this call;
  // otherwise it is handed the full list. This must be read before rows_ is resized.
  const bool inStep = view_->count() == int(rows_.size());
  const std::size_t keptRows = rowsBefore(rows_, same);
  rows_.resize(keptRows);
  fixedTimes_ = appendRows(input_.messages, same, rows_, times_, now());
  newestKey_.reset();
  if (!input_.messages.empty()) newestKey_ = input_.messages.back().key;
  itemsChanged(inStep ? keptRows : 0);
  refreshCount();
  refreshEmpty();
  // The user's own new message: the list follows it to the newest end.
  if (!input_.messages.empty()) {
    const ChatMessage& newest = input_.messages.back();
    // A message from someone else, or one already stored, does not move the list. The jump waits
    // for the next turn of the event loop, and jumpQueued_ lets several builds in one turn share
    // it.
    if (newest.key != previousNewest && newest.pending &&
        newest.message.senderId == input_.context->myId && !jumpQueued_) {
      jumpQueued_ = true;
      QTimer::singleShot(0, this, [this] {
        jumpQueued_ = false;
        if (view_->laidOut()) view_->jumpTo(0);
      });
    }
  }
  readAfterFrame();
}

// First drops the records of rows that no longer have a widget, so given_ stays as small as the
// built part of the list. Then it lists the items after the kept rows, newest first: with 10 rows
// and 7 kept, items 0, 1 and 2 are rows 9, 8 and 7.
void Thread::itemsChanged(std::size_t keptRows) {
  for (auto it = given_.begin(); it != given_.end();) {
    it = view_->widgetOf(it->first) != nullptr ? std::next(it) : given_.erase(it);
  }
  const int n = int(rows_.size());
  // The view's oldest items are those of the kept rows, as they were made before.
  const int kept = std::min(int(keptRows), n);
  std::vector<ThreadView::Item> items(n - kept);
  for (int item = 0; item < n - kept; ++item) {
    const int r = rowOfItem(item);
    const ThreadEntry& row = rows_[r];
    if (row.isDay()) {
      // The prefix marks the key as a day's, and show() refuses keys that begin with it.
      items[item].key = kDayPrefix + row.day.toStdString();
      continue;
    }
    const ChatMessage& message = input_.messages[row.message];
    items[item].key = message.key;
    items[item].stamp =
        stampOf(message, sameGroup(input_.messages, rows_, r - 1, r), highlighted_ == message.key);
  }
  view_->replaceNewer(kept, std::move(items));
}

QWidget* Thread::makeItem(int item, QWidget* parent) {
  const ThreadEntry& row = rows_[rowOfItem(item)];
  if (row.isDay()) {
    const QLocale here = locale();
    return new DayRow(dayLabel(here, lookupIn(here), row.time, now()), parent);
  }
  const int r = rowOfItem(item);
  const ChatMessage& message = input_.messages[row.message];
  const Given given{input_.context.get(), sameGroup(input_.messages, rows_, r - 1, r),
                    sameGroup(input_.messages, rows_, r, r + 1), highlighted_ == message.key};
  // Remembered so that updateItem() can tell whether this row would get anything new.
  given_[message.key] = given;
  return new MessageLine(message, input_.context, given.sameAsPrevious, given.sameAsNext,
                         given.highlighted, parent);
}

void Thread::updateItem(int item, QWidget* widget) {
  const int r = rowOfItem(item);
  const ThreadEntry& row = rows_[r];
  if (row.isDay()) {
    if (auto* day = qobject_cast<DayRow*>(widget)) {
      const QLocale here = locale();
      day->setLabel(dayLabel(here, lookupIn(here), row.time, now()));
    }
    return;
  }
  auto* line = qobject_cast<MessageLine*>(widget);
  if (line == nullptr) return;
  const ChatMessage& message = input_.messages[row.message];
  const Given given{input_.context.get(), sameGroup(input_.messages, rows_, r - 1, r),
                    sameGroup(input_.messages, rows_, r, r + 1), highlighted_ == message.key};
  // A missing entry is created here with a null context. That never equals the current one, so
  // such a row is set rather than skipped.
  Given& was = given_[message.key];
  if (given == was && sameMessage(line->message(), message)) return;
  was = given;
  line->set(message, input_.context, given.sameAsPrevious, given.sameAsNext, given.highlighted);
}

int Thread::estimateItem(int item, int) const {
  // Day rows are all one height; messages are left to the cache.
  return rows_[rowOfItem(item)].isDay() ? DayRow::rowHeight(this) : -1;
}

MessageLine* Thread::row(const std::string& key) const {
  return qobject_cast<MessageLine*>(view_->widgetOf(key));
}

bool Thread::showsEmpty() const {
  // Asks relative to the thread, so the answer holds even while the thread itself is hidden.
  return empty_->isVisibleTo(this);
}

void Thread::refreshEmpty() {
  // A chat with history that is not loaded yet has no messages either, but must not be announced
  // as empty.
  const bool empty = input_.messages.empty() && !input_.hasHistory;
  if (empty) {
    const QLocale here = locale();
    emptyTitle_->setText(t(here, "chat.emptyTitle"));
    emptyText_->setText(t(here, input_.translationOn ? "chat.emptyText" : "chat.emptyPlain"));
    empty_->setGeometry(rect());
    empty_->raise();
  }
  empty_->setVisible(empty);
}

// At the bottom the count is 0 by definition; elsewhere it is taken against seenSeq_, which
// onScroll() sets on leaving the bottom.
void Thread::refreshCount() {
  newCount_ = atBottom_ ? 0 : newMessageCount(input_.messages, input_.context->myId, seenSeq_);
  jump_->setCount(newCount_);
  jump_->setVisible(!atBottom_);
  if (!atBottom_) jump_->raise();
}

void Thread::onScroll(int offset) {
  // The offset is the distance from the newest end, so 159 still counts as the bottom and 160 does
  // not.
  const bool bottom = offset < kAtBottomPx;
  if (bottom != atBottom_) {
    // Has to be set before refreshCount() and read(), which both test it.
    atBottom_ = bottom;
    // Leaving the bottom: what is stored now has been seen.
    if (!bottom) seenSeq_ = newestStoredSeq(input_.messages);
    refreshCount();
    if (bottom) read();
  }
  // With a maxOffset of 5000, loading starts once the offset passes 4400. Scrolling reports many
  // offsets in that zone, and the loading flag keeps them from each starting a request.
  if (view_->maxOffset() - offset < kLoadOlderPx && messages_) {
    const std::string chat = chatId_.toStdString();
    const HistoryState history = messages_->history(chat);
    if (history.more && !history.loading) {
      detached(messages_->loadOlder(chat), [](const QString& error) {
        appLog(logarea::kScreen, "could not ask for older messages: " + error);
      });
    }
  }
}

// Marks up to the newest stored message, and only with the page in front, the list at the bottom
// and the application in view. A seq of 0 or less leaves nothing to mark.
void Thread::read() {
  if (!input_.active || !atBottom_) return;
  if (!inView_ || !inView_->value()) return;
  const std::int64_t seq = newestStoredSeq(input_.messages);
  if (seq <= 0 || !messages_) return;
  detached(messages_->markRead(chatId_.toStdString(), seq), [](const QString& error) {
    appLog(logarea::kScreen, "could not mark the chat read: " + error);
  });
}

// Several calls within one turn of the event loop end in a single read(), made with the state as
// it is by then.
void Thread::readAfterFrame() {
  if (readQueued_) return;
  readQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    readQueued_ = false;
    read();
  });
}

void Thread::toBottom() {
  if (!view_->laidOut()) return;
  view_->animateTo([] { return 0; }, kToBottomMs, ThreadView::Curve::easeOut);
}

QCoro::Task<bool> Thread::show(std::string key) {
  // The thread can be destroyed while this coroutine is suspended, so self is checked after each
  // wait before any member is touched.
  QPointer<Thread> self(this);
  if (view_->indexOf(key) < 0 || key.rfind(kDayPrefix, 0) == 0) co_return false;
  if (!view_->laidOut()) co_return false;
  for (int tries = 0; tries < kShowTries; ++tries) {
    if (!self) co_return false;
    // Looked up again on every try, since set() may have moved or removed the message during the
    // wait.
    const int item = view_->indexOf(key);
    if (item < 0) co_return false;
    if (view_->widgetOf(key) != nullptr) {
      ThreadView* view = view_;
      // The row's place is asked again on every frame: rows on the way are measured.
      SharedFuture<bool> moved = view_->animateTo(
          [view, key] {
            const int at = view->indexOf(key);
            // If the message disappears during the animation, the target becomes the present
            // offset and the list stays where it is.
            return at < 0 ? view->offset() : view->centreOffsetOf(at);
          },
          kShowMs, ThreadView::Curve::easeInOut);
      co_await moved;
      if (!self) co_return false;
      highlight(key);
      co_return true;
    }
    // Not built yet: jump to where it should be; the rows there are built and measured.
    view_->jumpTo(view_->centreOffsetOf(item));
    // A zero sleep hands control back to the event loop, so the view can build rows at the new
    // place before the next try.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  co_return false;
}

// The highlight is part of a row's stamp and of its Given, so the items are sent again both when
// it starts and when the timer clears it.
void Thread::highlight(const std::string& key) {
  highlighted_ = key;
  itemsChanged();
  highlightTimer_ = clock().singleShot(kHighlightMs, [this] {
    highlighted_.reset();
    itemsChanged();
  });
}

void Thread::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!following_) follow();
}

void Thread::follow() {
  ProviderContainer* container = ProviderScope::of(this);
  // following_ stays false without a container, so the next show tries again.
  if (container == nullptr) return;
  following_ = true;
  clock_ = container->read(storeClockProvider);
  view_->setClock(clock_);
  messages_ = container->read(messagesRepoProvider);
  watches_.push_back(container->listen(
      messagesRepoProvider,
      [this](const std::shared_ptr<MessagesRepo>& messages) { messages_ = messages; }));
  followInView(container->read(appInViewProvider));
  watches_.push_back(container->listen(
      appInViewProvider,
      [this](const std::shared_ptr<AppInView>& inView) { followInView(inView); }));
  // The first frame of the thread.
  readAfterFrame();
}

void Thread::followInView(const std::shared_ptr<AppInView>& inView) {
  // Taken before the replacement, so swapping one in-view source for another that is also in view
  // does not mark the chat read again.
  const bool was = inView_ && inView_->value();
  inView_ = inView;
  inViewWatch_ = inView ? inView->listen([this](bool now) {
    if (now) read();
  })
                        : Subscription();
  if (!was && inView_ && inView_->value()) read();
}

void Thread::placeJump() {
  const QSize size = jump_->sizeHint();
  jump_->resize(size);
  // In a 400 px wide thread a 48 px button goes to x = 400 - 12 - 48 = 340, or to 12 right to
  // left.
  const int x =
      layoutDirection() == Qt::RightToLeft ? kJumpMargin : width() - kJumpMargin - size.width();
  jump_->move(x, height() - kJumpMargin - size.height());
  jump_->raise();
}

void Thread::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  empty_->setGeometry(rect());
  placeJump();
}

void Thread::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) placeJump();
  // The empty state's texts and the day labels are looked up by locale, so both have to be
  // renewed.
  if (event->type() == QEvent::LocaleChange) {
    refreshEmpty();
    itemsChanged();
  }
}

}  // namespace mirelvoss

#include "moc_thread.cpp"
