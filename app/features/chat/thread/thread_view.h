#pragma once
// A reversed, virtualised list of row widgets: item 0 sits at the bottom and an offset of 0 is
// the bottom end; the offset grows towards the top (older items). Only the items within the
// viewport and a margin around it have widgets; each is kept by its item key while it stays
// near, so a row keeps its state when the list changes. Heights of items without a widget
// come from a cache by key (the last height measured) or an estimate; a widget's height is
// measured whenever it is made or updated, and the list corrects its positions then.
//
// Scrolled away from the bottom zone, the list keeps what the user looks at in place: when
// items below change (a new message, a height corrected) the offset moves with them. Within
// the zone the offset stays as it is, so the newest end stays in view.
//
//   auto* view = new ThreadView(parent);
//   view->source = {.make = ..., .update = ...};
//   view->setItems({{"day:2024-3-31", stamp}, {"m1", stamp}});   // newest first
//   view->replaceNewer(1, {{"m2", stamp}});                      // the oldest one stays
//   view->jumpTo(0);                                             // the newest end
//   view->animateTo([] { return 0; }, 250, Curve::easeOut);     // or there, animated

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractScrollArea>
#include <QPointer>

#include "base/clock.h"
#include "base/shared_future.h"

namespace mirelvoss {

class ThreadView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Widgets are made within this many pixels beyond either edge of the viewport.
  static constexpr int kBuildMargin = 250;
  static constexpr int kFrameMs = 16;

  struct Item {
    std::string key;
    // Changes whenever the item may have changed height (a cached height is then an estimate).
    std::uint64_t stamp = 0;
  };

  struct Source {
    // A new widget for the item at an index (child of parent).
    std::function<QWidget*(int index, QWidget* parent)> make;
    // The item at an index changed or the list was handed in again: bring its widget up to
    // date.
    std::function<void(int index, QWidget* widget)> update;
    // A height for an item never measured at this width.
    std::function<int(int index, int width)> estimate;
  };

  enum class Curve { easeOut, easeInOut };

  explicit ThreadView(QWidget* parent = nullptr);
  ~ThreadView() override;

  Source source;

  // Replaces the items (newest first), updates the widgets of the items that stay and drops
  // those of the items that went.
  void setItems(std::vector<Item> items) { replaceNewer(0, std::move(items)); }
  // The same where the oldest `kept` items stay as they are (keys, stamps, heights): only the
  // newer ones are replaced by `newer` (newest first), so that a message arriving at the
  // newest end costs the same in a long list as in a short one.
  void replaceNewer(int kept, std::vector<Item> newer);
  int count() const { return int(items_.size()); }
  const std::vector<Item>& items() const { return items_; }

  // Where the bottom zone ends: inside it, changes below do not move the offset.
  void setBottomZone(int px) { bottomZone_ = px; }
  void setClock(Clock* clock) { clock_ = clock; }

  int offset() const { return offset_; }
  int maxOffset() const;
  // True once the list has had a size to lay out in.
  bool laidOut() const { return laidOut_; }
  // Moves at once (stopping an animation).
  void jumpTo(int offset);
  // Moves towards target() over ms along the curve; the target is asked again on every frame
  // (it moves as rows on the way are measured). Completes with true at the end, false when
  // stopped (another move, the user scrolling, the view going away).
  SharedFuture<bool> animateTo(std::function<int()> target, int ms, Curve curve);

  // The widget of an item while it has one.
  QWidget* widgetOf(const std::string& key) const;
  int indexOf(const std::string& key) const;
  // The offset that puts the item's centre in the middle of the viewport, within the range.
  int centreOffsetOf(int index) const;
  // The item's lower edge, from the bottom end (estimated heights included).
  int bottomOf(int index) const;
  int heightOf(int index) const;
  // The keys that have widgets.
  std::vector<std::string> builtKeys() const;

 signals:
  // After every change of the offset, whatever moved it.
  void offsetChanged(int offset);

 protected:
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Anchor {
    std::string key;
    int into = 0;  // offset minus the item's lower edge
  };
  struct Cached {
    int width = 0;
    int height = 0;
    std::uint64_t stamp = 0;
  };

  std::optional<Anchor> anchor() const;
  void relayout(std::optional<Anchor> anchor);
  void remeasure(bool resized);
  void positions();
  int measure(int index, QWidget* widget);
  int guess(int index, int width) const;
  void place(int first, int last);
  void syncBar();
  void setOffset(int offset, bool fromUser);
  void stopAnimation(bool finished);
  void tick();

  std::vector<Item> items_;
  std::vector<int> heights_;  // by index
  std::vector<int> bottoms_;  // bottoms_[i]: sum of heights_ below i; size n + 1
  // By key, the item's place counted from the oldest (index = count - 1 - rank): it stays
  // while newer items come and go.
  std::unordered_map<std::string, int> ranks_;
  std::unordered_map<std::string, Cached> cache_;
  std::unordered_map<std::string, QPointer<QWidget>> live_;
  int offset_ = 0;
  int bottomZone_ = 0;
  bool laidOut_ = false;
  bool syncing_ = false;
  int measuredSum_ = 0;
  int measuredCount_ = 0;

  Clock* clock_ = nullptr;
  struct Motion {
    std::function<int()> target;
    int from = 0;
    std::int64_t startMs = 0;
    int ms = 0;
    Curve curve = Curve::easeOut;
    Completer<bool> done;
    TimerHandle frames;
  };
  std::unique_ptr<Motion> motion_;
};

}  // namespace mirelvoss
