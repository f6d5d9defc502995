/*
 * Turns the state of the current call into what the user hears and sees outside the call page. The
 * first show inside a service container subscribes to the store and handles the view it already
 * holds; from then on every changed view goes through one function that compares it with the
 * previous one. The ring-back and the bar change at once, while toasts, dialogs and the page wait
 * for the next turn of the event loop, because they write back to the store or open widgets and
 * must not run inside the change being delivered.
 */
#include "app/features/call/call_layer.h"

#include <algorithm>

#include <QTimer>
#include <QVBoxLayout>

#include "app/core/call/call_providers.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/features/call/call_bar.h"
#include "app/features/call/call_page.h"
#include "app/features/call/call_texts.h"
#include "app/features/call/mic_dialog.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr std::int64_t kReadingMsPerUnit = 60;
constexpr std::int64_t kReadingMinMs = 5'000;
constexpr std::int64_t kReadingMaxMs = 7'000;

void callLayerLog(const QString& text) {
  appLog(logarea::kCall, text);
}

// A missing store reads as a default view, so callers need no null check.
CallView viewOf(const std::shared_ptr<CallStore>& store) {
  return store ? store->value() : CallView{};
}

// An ended call loses its bar even while still minimized; a toast tells how it ended instead.
bool barShown(const CallView& view) {
  return view.minimized && view.phase != CallPhase::idle && view.phase != CallPhase::ended;
}

}  // namespace

// 100 units give 6000 ms. Up to 83 units (4980 ms) the minimum applies, and from 117 units (7020
// ms) the maximum does.
std::int64_t readingTime(const QString& text) {
  return std::clamp(std::int64_t(text.size()) * kReadingMsPerUnit, kReadingMinMs, kReadingMaxMs);
}

CallLayer::CallLayer(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
  setObjectName("call-layer");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  if (child_) layout_->addWidget(child_, 1);
}

CallLayer::~CallLayer() {
  subscriptions_.clear();
  // A ring-back still on stops with the layer.
  if (ringBack_ && ringTone_) detached(ringTone_->stop(), callLayerLog);
}

void CallLayer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The container is the root's, known once the layer is in the window.
  if (!container_) {
    // Without a container here, container_ stays null and the next show tries again; once set, it
    // keeps later shows from subscribing twice.
    if (ProviderContainer* container = ProviderScope::of(this)) start(*container);
  }
}

void CallLayer::start(ProviderContainer& container) {
  container_ = &container;
  subscriptions_.push_back(container.listen(pictureInPictureProvider));
  subscriptions_.push_back(container.listen(
      callStoreProvider.select([](const std::shared_ptr<CallStore>& s) { return viewOf(s); }),
      [this](const std::optional<CallView>& previous, const CallView& next) {
        follow(previous, next);
      }));
  // Handles a call already under way. With no previous view, a waiting note or dialog counts as
  // new, but a call that has already ended gives no toast.
  follow(std::nullopt, viewOf(store()));
}

std::shared_ptr<CallStore> CallLayer::store() const {
  return container_ ? container_->read(callStoreProvider) : nullptr;
}

void CallLayer::follow(const std::optional<CallView>& previous, const CallView& next) {
  setRingBack(next.phase == CallPhase::outgoing && next.rung);

  // Picture-in-picture is a phone's to allow; without its bridge there is nobody to ask.

  if (next.note && (!previous || previous->note != next.note)) {
    // The note is copied because next is only a reference. With this as context, the timer is
    // dropped if the layer goes first.
    QTimer::singleShot(0, this, [this, note = *next.note] { showNote(note); });
  }
  if (next.dialog && (!previous || previous->dialog != next.dialog)) {
    QTimer::singleShot(0, this, [this, dialog = *next.dialog] { showDialog(dialog); });
  }
  // Needs the step from a minimized live call to a minimized ended one, so further views of the
  // same ended call do not repeat the toast.
  if (previous && next.phase == CallPhase::ended && next.minimized &&
      previous->phase != CallPhase::ended && previous->minimized) {
    showEnded(next);
  }
  if (next.phase != CallPhase::idle && !next.minimized && CallPage::count(container_) == 0 &&
      !CallPage::opening(container_)) {
    QTimer::singleShot(0, this, [this] { openPage(); });
  }
  placeBar(next);
}

// Views arrive far more often than the ring-back changes, so an unchanged value returns early. The
// tone is read on first use and kept, so that the destructor stops the same one.
void CallLayer::setRingBack(bool on) {
  if (on == ringBack_) return;
  ringBack_ = on;
  if (!ringTone_) ringTone_ = container_->read(callToneProvider);
  detached(on ? ringTone_->start() : ringTone_->stop(), callLayerLog);
}

void CallLayer::showNote(const CallNote& note) {
  if (auto s = store()) s->dismissNote();
  const QString key = QString::fromStdString(note.key);
  const QString text = t(locale(), key);
  if (key.startsWith(QLatin1String("call.translate."))) {
    toast(this, text, readingTime(text), /*wrap=*/true);
  } else {
    toast(this, text, kToastDurationMs);
  }
}

void CallLayer::showDialog(CallDialog dialog) {
  if (auto s = store()) s->dismissDialog();
  Microphone* microphone = container_->read(callMicrophoneProvider);
  showMicDialog(this, dialog, [microphone] {
    if (microphone) detached(microphone->openSettings(), callLayerLog);
  });
}

void CallLayer::showEnded(const CallView& view) {
  const std::int64_t elapsed = callElapsedMs(view, container_->read(callClockProvider)->now());
  // Looked up now, in the layer's language, and shown after this change.
  const QString text = endedText(lookupIn(locale()), view, elapsed);
  QTimer::singleShot(0, this, [this, text] { toast(this, text); });
}

// Reads the call again, since it may have gone or been minimized between the view that asked for
// the page and this turn.
void CallLayer::openPage() {
  const CallView view = viewOf(store());
  if (view.phase == CallPhase::idle || view.minimized) return;
  CallPage::open(this);
}

// bar_ is cleared at once although the widget is deleted later, so a call minimized again before
// then gets a fresh bar.
void CallLayer::placeBar(const CallView& view) {
  if (!barShown(view)) {
    // Later: the bar's own click may be what restored the call.
    if (bar_) {
      bar_->hide();
      layout_->removeWidget(bar_);
      bar_->deleteLater();
      bar_ = nullptr;
    }
    return;
  }
  if (!bar_) {
    // The desktop window has no top inset to cover.
    bar_ = new CallBar(store(), *container_->read(callClockProvider), 0, this);
    // Index 0 puts the bar above the child, whose stretch of 1 takes the remaining height.
    layout_->insertWidget(0, bar_);
  }
  bar_->setView(view);
}

}  // namespace mirelvoss

#include "moc_call_layer.cpp"
