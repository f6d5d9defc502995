/*
 * Shows pages as a bottom-to-top list of entries, where an entry pairs a frame around the page
 * with its own clock-driven animation. push and pop only change the list and start animations;
 * place() works out geometry, dimming, opacity, visibility and stacking from the animation states,
 * and runs again when an animation, the size, the layout direction or the policy changes. A popped
 * entry stays in the list, flagged as popping, while it moves out. Once its animation is
 * dismissed, place() queues removeDismissed(), which erases the entry and schedules its frame,
 * page included, for deletion.
 */
#include "app/core/theme/page_stack.h"

#include <algorithm>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/theme/screen_slide.h"

namespace mirelvoss {
namespace {

// pageOf() recognises a frame by this object name, because PageFrame has no Q_OBJECT that a
// qobject_cast could go by.
constexpr char kFrameName[] = "page-frame";

// Holds one page and, over it, the dim layer of the slide. Clips what moves out of it.
class PageFrame : public QWidget {
 public:
  // Adding the page to the layout makes it a child of the frame, so deleting the frame deletes the
  // page too. The dim layer stays outside the layout and lies over the page.
  PageFrame(QWidget* page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName(kFrameName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    dim_ = new QWidget(this);
    dim_->setObjectName("screen-slide-dim");
    // Lets clicks through to the page under the dim layer.
    dim_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dim_->setAutoFillBackground(true);
    dim_->hide();
  }

  QWidget* page() const { return page_; }

  // Scales the dim colour's alpha by amount: with 107 as the full alpha, 0.5 gives 54. Zero or
  // less hides the layer, and amounts above 1 count as 1.
  void setDim(double amount) {
    if (amount <= 0) {
      dim_->hide();
      return;
    }
    QColor colour = kDimColour;
    colour.setAlpha(int(std::lround(kDimColour.alpha() * std::min(amount, 1.0))));
    QPalette palette = dim_->palette();
    palette.setColor(QPalette::Window, colour);
    dim_->setPalette(palette);
    // No layout sizes this layer, so it copies the frame's size here; place() therefore sets the
    // frame's geometry before it calls setDim().
    dim_->setGeometry(rect());
    dim_->raise();
    dim_->show();
  }

 private:
  QPointer<QWidget> page_;
  QWidget* dim_;
};

}  // namespace

struct PageStack::Entry {
  // Owned by the stack widget as its child, not by the entry: erasing an entry must go with
  // deleteLater() on the frame.
  PageFrame* frame = nullptr;
  PageOptions options;
  std::unique_ptr<RouteAnimation> animation;
  // Set by pop(page) and not cleared again. The entry then no longer counts for pages() and
  // current(), but is still placed until its animation ends.
  bool popping = false;
};

PageStack::PageStack(QWidget* parent, Clock& clock) : QWidget(parent), clock_(clock) {
  setObjectName("page-stack");
}

// Defaulted here, where Entry is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
PageStack::~PageStack() = default;

void PageStack::push(QWidget* page, PageOptions options, bool animate) {
  auto entry = std::make_unique<Entry>();
  entry->frame = new PageFrame(page, this);
  entry->options = options;
  entry->animation = std::make_unique<RouteAnimation>(
      clock_, options.fade ? kFadeDurationMs : kTransitionDurationMs);
  entry->animation->onChange = [this] { place(); };
  entry->frame->setGeometry(rect());
  RouteAnimation* animation = entry->animation.get();
  // The entry must be in the list before its animation starts: forward() and finish() call
  // onChange at once, which runs place() over the list.
  entries_.push_back(std::move(entry));
  if (animate) {
    animation->forward();
  } else {
    animation->finish();
  }
  entries_.back()->frame->show();
  place();
  emit currentChanged();
}

void PageStack::remove(QWidget* page) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [page](const auto& entry) { return entry->frame->page() == page; });
  if (found == entries_.end()) return;
  // Read before the erase, which changes what current() returns. A popping page had its
  // currentChanged() when pop(page) ran, so it gets no second one.
  const bool wasCurrent = !(*found)->popping && current() == page;
  // The frame (and the page in it) goes later: the page may be the one that asked.
  (*found)->frame->hide();
  (*found)->frame->deleteLater();
  entries_.erase(found);
  place();
  if (wasCurrent) emit currentChanged();
}

// Counts the pages that are neither faded nor popping and remembers the uppermost. With A, B and a
// faded viewer on top, B is popped; with A and the viewer, the count is 1 and nothing happens.
bool PageStack::pop() {
  int live = 0;
  Entry* top = nullptr;
  for (auto& entry : entries_) {
    if (!entry->popping && !entry->options.fade) {
      ++live;
      top = entry.get();
    }
  }
  if (live < 2) return false;
  return pop(top->frame->page());
}

bool PageStack::pop(QWidget* page) {
  Entry* top = entryOf(page);
  if (!top || top->popping) return false;
  top->popping = true;
  // A page on its way out takes no more clicks; they reach what lies beneath it.
  top->frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  top->animation->reverse();
  place();
  emit currentChanged();
  return true;
}

QList<QWidget*> PageStack::pages() const {
  QList<QWidget*> list;
  for (const auto& entry : entries_) {
    if (!entry->popping) list.append(entry->frame->page());
  }
  return list;
}

QWidget* PageStack::current() const {
  const QList<QWidget*> list = pages();
  return list.isEmpty() ? nullptr : list.last();
}

bool PageStack::isCurrent(const QWidget* page) const {
  return page && current() == page;
}

bool PageStack::isCovered(const QWidget* page) const {
  bool found = false;
  for (const auto& entry : entries_) {
    // This test runs before the page is matched below, so a page does not count as its own cover.
    // A popping page is not marked as found and gives false.
    if (found && !entry->popping &&
        entry->animation->status() == RouteAnimation::Status::completed) {
      return true;
    }
    if (entry->frame->page() == page) found = !entry->popping;
  }
  return false;
}

bool PageStack::isPopping(const QWidget* page) const {
  const Entry* entry = entryOf(page);
  return entry && entry->popping;
}

void PageStack::setTransitionPolicy(TransitionPolicy policy) {
  policy_ = std::move(policy);
  place();
}

// The fade option wins even over a policy, and a policy replaces the width and motion rule.
// Without one, a 1000-pixel window shows a plain page at once but slides a full-screen dialog
// while motion is on.
PageStack::Transition PageStack::transitionOf(const PageOptions& options) const {
  if (options.fade) return Transition::fade;
  if (policy_) return policy_(*this, options);
  const double width = window() ? window()->width() : 0;
  return showsAtOnce(width, options.fullscreenDialog, screenMotionOn(this)) ? Transition::atOnce
                                                                            : Transition::slide;
}

// Climbs until the parent is a frame directly inside a PageStack, so with nested stacks the
// innermost page is returned.
QWidget* PageStack::pageOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    if (parent && parent->objectName() == QLatin1String(kFrameName) &&
        qobject_cast<const PageStack*>(parent->parentWidget())) {
      return const_cast<QWidget*>(w);
    }
  }
  return nullptr;
}

// Relies on the fixed nesting of page, frame, stack. It takes the page itself; for a widget deeper
// inside, call pageOf() first.
PageStack* PageStack::stackOf(const QWidget* page) {
  if (!page || !page->parentWidget()) return nullptr;
  return qobject_cast<PageStack*>(page->parentWidget()->parentWidget());
}

void PageStack::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PageStack::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) place();
}

PageStack::Entry* PageStack::entryOf(const QWidget* page) const {
  for (const auto& entry : entries_) {
    if (entry->frame->page() == page) return entry.get();
  }
  return nullptr;
}

void PageStack::place() {
  // Mirrors the horizontal movement: the end side is on the right for left-to-right layouts and on
  // the left otherwise.
  const double d = layoutDirection() == Qt::RightToLeft ? -1 : 1;
  const int w = width();
  const int h = height();
  bool dismissed = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = *entries_[i];
    const RouteAnimation& animation = *entry.animation;
    if (animation.status() == RouteAnimation::Status::dismissed) {
      entry.frame->hide();
      dismissed = true;
      continue;
    }
    // The page above drives how far this one is covered, unless it rises as a dialog. A
    // faded page covers nothing.
    const Entry* above = nullptr;
    for (std::size_t j = i + 1; j < entries_.size() && !above; ++j) {
      if (!entries_[j]->options.fade) above = entries_[j].get();
    }
    // A page is hidden only when the one above has come to rest. As soon as that one starts
    // popping this turns false, and the page beneath is shown again behind it.
    const bool coveredDone =
        above && !above->popping && above->animation->status() == RouteAnimation::Status::completed;

    if (entry.options.fade) {
      const double opacity = animation.value();
      entry.frame->setGeometry(0, 0, w, h);
      entry.frame->setDim(0);
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(entry.frame->graphicsEffect());
      // Passing null deletes the installed effect, so a fully opaque page is painted without one;
      // a later fade-out creates a new one.
      if (opacity >= 1) {
        if (effect) entry.frame->setGraphicsEffect(nullptr);
      } else {
        if (!effect) {
          effect = new QGraphicsOpacityEffect(entry.frame);
          entry.frame->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
      }
      entry.frame->setVisible(!coveredDone);
      continue;
    }
    if (transitionOf(entry.options) == Transition::atOnce) {
      // A popped page disappears here with the first call, while its animation runs on unseen; its
      // entry is removed only when that ends.
      const auto status = animation.status();
      const bool shown =
          status == RouteAnimation::Status::forward || status == RouteAnimation::Status::completed;
      entry.frame->setGeometry(0, 0, w, h);
      entry.frame->setDim(0);
      entry.frame->setVisible(shown && !coveredDone);
      continue;
    }
    const double enter = animation.curved();
    const bool drivesUnder = above && !above->options.fullscreenDialog &&
                             transitionOf(above->options) == Transition::slide;
    const double under = drivesUnder ? above->animation->curved() : 0;
    // For a left-to-right stack 400 wide, a page half covered (under = 0.5) lies at -48, and an
    // entering page at enter = 0.75 lies at 100. Right-to-left flips both signs.
    double x = -kUnderShift * d * under * w;
    double y = 0;
    if (entry.options.fullscreenDialog) {
      y += (1 - enter) * h;
    } else {
      x += (1 - enter) * d * w;
    }
    entry.frame->setGeometry(int(std::lround(x)), int(std::lround(y)), w, h);
    entry.frame->setDim(under);
    entry.frame->setVisible(!coveredDone);
  }
  // raise() puts a frame above its siblings, so raising in list order leaves the last pushed one
  // on top.
  for (auto& entry : entries_) {
    if (entry->frame->isVisible()) entry->frame->raise();
  }
  // place() may run several times before the queued call arrives; the flag keeps it to one
  // removal, and removeDismissed() clears it.
  if (dismissed && !removalQueued_) {
    // Not from inside the animation's own timer, which removing it would destroy.
    removalQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { removeDismissed(); }, Qt::QueuedConnection);
  }
}

void PageStack::removeDismissed() {
  removalQueued_ = false;
  std::erase_if(entries_, [](const std::unique_ptr<Entry>& entry) {
    if (entry->animation->status() != RouteAnimation::Status::dismissed) return false;
    entry->frame->deleteLater();
    return true;
  });
}

}  // namespace mirelvoss

#include "moc_page_stack.cpp"
