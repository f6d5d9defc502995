/*
 * Lays out rows upwards from the bottom edge and gives widgets to those near the viewport. Changes
 * of items, sizes or offset end in relayout(), which sums heights into positions, settles the
 * offset, makes and measures missing widgets, drops distant ones and sets the scroll bar. Code
 * that changes heights takes anchor() first, while the old positions still stand, and passes it on
 * so that the view stays put. Animation frames and user scrolling go through setOffset() instead,
 * without an anchor.
 */
#include "app/features/chat/thread/thread_view.h"

#include <algorithm>

#include <QEasingCurve>
#include <QEvent>
#include <QScrollBar>

#include "app/features/common/ui.h"

namespace mirelvoss {
namespace {

constexpr int kDefaultRowHeight = 52;  // before anything was measured
constexpr int kWheelStep = 24;

QEasingCurve curveOf(ThreadView::Curve curve) {
  QEasingCurve eased(QEasingCurve::BezierSpline);
  if (curve == ThreadView::Curve::easeOut) {
    eased.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  } else {
    eased.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  }
  return eased;
}

}  // namespace

ThreadView::ThreadView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(kWheelStep);
  thinScrollBar(this);
}

ThreadView::~ThreadView() {
  // Completes a running move with false, so whoever waits on its future is not left hanging.
  stopAnimation(false);
}

void ThreadView::replaceNewer(int kept, std::vector<Item> newer) {
  const std::optional<Anchor> anchored = anchor();
  const int before = offset_;
  kept = std::clamp(kept, 0, count());
  const int dropped = count() - kept;
  std::vector<std::string> gone;
  gone.reserve(dropped);
  for (int i = 0; i < dropped; ++i) {
    // A key held twice is left to the newer of the two.
    auto found = ranks_.find(items_[i].key);
    // count() is still the old count, as items_ is cut further down, so this compares with the
    // rank the item was given.
    if (found != ranks_.end() && found->second == count() - 1 - i) ranks_.erase(found);
    gone.push_back(std::move(items_[i].key));
  }
  const int width = viewport()->width();
  const int fresh = int(newer.size());
  items_.erase(items_.begin(), items_.begin() + dropped);
  items_.insert(items_.begin(), std::make_move_iterator(newer.begin()),
                std::make_move_iterator(newer.end()));
  heights_.erase(heights_.begin(), heights_.begin() + std::min(dropped, int(heights_.size())));
  heights_.insert(heights_.begin(), fresh, 0);
  heights_.resize(items_.size(), 0);
  // Ranks of kept items need no change: the newest of three has rank 2 and index 0, and once one
  // more arrives, 4 - 1 - 2 puts it at index 1. Going from older to newer lets the newest holder
  // of a repeated key win.
  for (int i = fresh - 1; i >= 0; --i) ranks_.insert_or_assign(items_[i].key, count() - 1 - i);
  // Heights of items that went are forgotten with them.
  for (const std::string& key : gone) {
    // A key that left and came back in newer is in ranks_ again, so setItems() with the same items
    // loses no measured height.
    if (!ranks_.contains(key)) cache_.erase(key);
  }
  for (int i = 0; i < fresh; ++i) heights_[i] = guess(i, width);
  // Widgets of items that went are dropped; the others hear of the change.
  for (auto it = live_.begin(); it != live_.end();) {
    const int index = indexOf(it->first);
    if (index < 0 || !it->second) {
      if (it->second) {
        // Hidden at once, since deleteLater() waits for the event loop; the row may still be
        // handling an event of its own.
        it->second->hide();
        it->second->deleteLater();
      }
      it = live_.erase(it);
      continue;
    }
    if (source.update) source.update(index, it->second);
    ++it;
  }
  for (auto& [key, widget] : live_) {
    const int index = indexOf(key);
    // Measured here because relayout() does not measure widgets that already exist.
    heights_[index] = measure(index, widget);
  }
  relayout(anchored);
  if (offset_ != before) emit offsetChanged(offset_);
}

int ThreadView::maxOffset() const {
  const int total = bottoms_.empty() ? 0 : bottoms_.back();
  return std::max(0, total - viewport()->height());
}

void ThreadView::jumpTo(int offset) {
  stopAnimation(false);
  setOffset(offset, false);
}

SharedFuture<bool> ThreadView::animateTo(std::function<int()> target, int ms, Curve curve) {
  stopAnimation(false);
  auto motion = std::make_unique<Motion>();
  motion->target = std::move(target);
  motion->from = offset_;
  // At least 1, as tick() divides by it.
  motion->ms = std::max(ms, 1);
  motion->curve = curve;
  Clock& clock = clock_ != nullptr ? *clock_ : SystemClock::instance();
  motion->startMs = clock.nowMs();
  motion->frames = clock.periodic(kFrameMs, [this] { tick(); });
  SharedFuture<bool> done = motion->done.future();
  motion_ = std::move(motion);
  return done;
}

void ThreadView::tick() {
  if (!motion_) return;
  Clock& clock = clock_ != nullptr ? *clock_ : SystemClock::instance();
  const double t =
      std::clamp(double(clock.nowMs() - motion_->startMs) / double(motion_->ms), 0.0, 1.0);
  // The target may shift between frames while the start stays: from 1000 towards 0, an eased 0.8
  // gives 200, or 280 if the target has become 100.
  const int target = std::clamp(motion_->target(), 0, maxOffset());
  const double eased = curveOf(motion_->curve).valueForProgress(t);
  const int at = int(std::lround(motion_->from + (target - motion_->from) * eased));
  // The motion may end inside the change of offset (a user scroll cannot, but a listener
  // may start another move): keep it until then.
  std::unique_ptr<Motion> running = t >= 1.0 ? std::move(motion_) : nullptr;
  setOffset(at, false);
  if (running) running->done.complete(true);
}

void ThreadView::stopAnimation(bool finished) {
  if (!motion_) return;
  // Taken out of motion_ before completing, so a waiter that starts a new move at that moment
  // finds no old one to stop.
  std::unique_ptr<Motion> stopped = std::move(motion_);
  stopped->frames.cancel();
  stopped->done.complete(finished);
}

QWidget* ThreadView::widgetOf(const std::string& key) const {
  auto found = live_.find(key);
  return found == live_.end() ? nullptr : found->second.data();
}

int ThreadView::indexOf(const std::string& key) const {
  auto found = ranks_.find(key);
  return found == ranks_.end() ? -1 : count() - 1 - found->second;
}

int ThreadView::bottomOf(int index) const {
  return index >= 0 && index < int(bottoms_.size()) ? bottoms_[index] : 0;
}

int ThreadView::heightOf(int index) const {
  return index >= 0 && index < int(heights_.size()) ? heights_[index] : 0;
}

int ThreadView::centreOffsetOf(int index) const {
  // An item from 900 to 1000 has its centre at 950; in a viewport 600 high that gives an offset of
  // 650.
  const int centre = bottomOf(index) + heightOf(index) / 2;
  return std::clamp(centre - viewport()->height() / 2, 0, maxOffset());
}

std::vector<std::string> ThreadView::builtKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, widget] : live_) {
    if (widget) keys.push_back(key);
  }
  return keys;
}

std::optional<ThreadView::Anchor> ThreadView::anchor() const {
  // In the bottom zone the offset stays as it is.
  if (offset_ < bottomZone_ || offset_ == 0 || items_.empty() ||
      bottoms_.size() != items_.size() + 1)
    return std::nullopt;
  // The item at the viewport's lower edge.
  auto above = std::upper_bound(bottoms_.begin(), bottoms_.end() - 1, offset_);
  // With item bottoms 0, 50 and 120 and an offset of 60, the search finds 120, so index is 1 and
  // the anchor lies 10 into that item. If an item of 30 is added below, the bottom becomes 80 and
  // relayout() sets the offset to 90.
  const int index = std::max(0, int(above - bottoms_.begin()) - 1);
  return Anchor{items_[index].key, offset_ - bottoms_[index]};
}

int ThreadView::guess(int index, int width) const {
  auto found = cache_.find(items_[index].key);
  if (found != cache_.end() && found->second.width == width &&
      found->second.stamp == items_[index].stamp)
    return found->second.height;
  if (source.estimate) {
    const int estimate = source.estimate(index, width);
    if (estimate >= 0) return estimate;
  }
  // A height measured at another width still beats the average.
  if (found != cache_.end()) return found->second.height;
  return measuredCount_ > 0 ? measuredSum_ / measuredCount_ : kDefaultRowHeight;
}

int ThreadView::measure(int index, QWidget* widget) {
  const int width = viewport()->width();
  const int height =
      widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
  Cached& cached = cache_[items_[index].key];
  // Width 0 means not yet measured at a real width. Once an entry has one, measuring it again
  // leaves alone the average that guess() falls back on.
  if (cached.width == 0) {
    measuredSum_ += height;
    ++measuredCount_;
  }
  cached = {width, std::max(height, 0), items_[index].stamp};
  return cached.height;
}

void ThreadView::positions() {
  bottoms_.resize(items_.size() + 1);
  bottoms_[0] = 0;
  // The top of item i is the bottom of item i + 1, so n items need n + 1 sums, and the last is the
  // total height.
  for (std::size_t i = 0; i < items_.size(); ++i) bottoms_[i + 1] = bottoms_[i] + heights_[i];
}

void ThreadView::relayout(std::optional<Anchor> kept) {
  const int viewHeight = viewport()->height();
  int first = 0;
  int last = -1;
  // Measuring the rows near the viewport can move it: a few rounds settle.
  for (int round = 0; round < 4; ++round) {
    positions();
    if (kept) {
      const int index = indexOf(kept->key);
      // Worked out afresh each round, as heights below the anchor may have changed in the round
      // before. If the anchor's item is gone, the offset stays as it was and is only clamped.
      if (index >= 0) offset_ = bottoms_[index] + kept->into;
    }
    offset_ = std::clamp(offset_, 0, maxOffset());
    // At offset 1000 in a viewport 600 high, low is 750 and high 1850; with rows of 100 that picks
    // items 7 (top 800) to 18 (bottom 1800). An empty list gives first 0 and last -1, so nothing
    // is built.
    const int low = offset_ - kBuildMargin;
    const int high = offset_ + viewHeight + kBuildMargin;
    // First item whose top is above low, last whose bottom is below high.
    first = int(std::upper_bound(bottoms_.begin() + 1, bottoms_.end(), low) - bottoms_.begin()) - 1;
    last = int(std::lower_bound(bottoms_.begin(), bottoms_.end() - 1, high) - bottoms_.begin()) - 1;
    first = std::max(first, 0);
    last = std::min(last, count() - 1);
    bool moved = false;
    for (int i = first; i <= last; ++i) {
      auto found = live_.find(items_[i].key);
      if (found != live_.end() && found->second) continue;
      if (!source.make) continue;
      QWidget* widget = source.make(i, viewport());
      live_[items_[i].key] = widget;
      const int height = measure(i, widget);
      if (height != heights_[i]) {
        heights_[i] = height;
        moved = true;
      }
    }
    if (!moved) break;
  }
  // Widgets that are no longer near go.
  for (auto it = live_.begin(); it != live_.end();) {
    const int index = indexOf(it->first);
    if (!it->second || index < first || index > last) {
      if (it->second) {
        it->second->hide();
        it->second->deleteLater();
      }
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
  place(first, last);
  syncBar();
}

void ThreadView::place(int first, int last) {
  const int width = viewport()->width();
  const int viewHeight = viewport()->height();
  for (int i = first; i <= last && i < count(); ++i) {
    QWidget* widget = widgetOf(items_[i].key);
    if (widget == nullptr) continue;
    // Qt counts y downwards while offsets grow upwards: in a viewport 600 high at offset 100, an
    // item whose top is at 150 goes to y 550.
    const int y = viewHeight - (bottoms_[i + 1] - offset_);
    widget->setGeometry(0, y, width, heights_[i]);
    if (!widget->isVisible()) widget->show();
  }
}

void ThreadView::syncBar() {
  QScrollBar* bar = verticalScrollBar();
  // Setting the range and value can call scrollContentsBy(), which would otherwise take it for the
  // user and stop the animation.
  syncing_ = true;
  const int top = maxOffset();
  bar->setRange(0, top);
  bar->setPageStep(viewport()->height());
  bar->setValue(top - offset_);
  syncing_ = false;
}

void ThreadView::setOffset(int offset, bool fromUser) {
  if (fromUser) stopAnimation(false);
  const int clamped = std::clamp(offset, 0, maxOffset());
  if (clamped == offset_ && laidOut_) {
    syncBar();
    return;
  }
  offset_ = clamped;
  // No anchor here: it would pull the offset back to the old row.
  relayout(std::nullopt);
  emit offsetChanged(offset_);
}

void ThreadView::scrollContentsBy(int, int) {
  if (syncing_) return;
  setOffset(maxOffset() - verticalScrollBar()->value(), true);
}

void ThreadView::remeasure(bool resized) {
  const std::optional<Anchor> kept = anchor();
  const int before = offset_;
  for (auto& [key, widget] : live_) {
    if (widget) heights_[indexOf(key)] = measure(indexOf(key), widget);
  }
  if (resized) {
    // A new width: the heights of the other rows are guesses again.
    const int width = viewport()->width();
    for (int i = 0; i < count(); ++i) {
      if (!widgetOf(items_[i].key)) heights_[i] = guess(i, width);
    }
    laidOut_ = viewport()->height() > 0;
  }
  relayout(kept);
  if (offset_ != before) emit offsetChanged(offset_);
}

bool ThreadView::viewportEvent(QEvent* event) {
  const bool handled = QAbstractScrollArea::viewportEvent(event);
  // A row asks to be laid out again when its content changed by itself (a note that came,
  // a new look): it is measured again.
  if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
    // Only a resize makes the heights of rows without a widget doubtful; a layout request measures
    // just the built ones.
    remeasure(event->type() == QEvent::Resize);
  }
  return handled;
}

}  // namespace mirelvoss

#include "moc_thread_view.cpp"
