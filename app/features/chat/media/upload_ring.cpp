/*
 * Draws a round cancel button whose arc follows one message's upload, and takes the message back
 * after a confirmed click. Views come from the repository's watch through take, or from preview,
 * and refresh turns the latest one into visibility, accessible text and a repaint. A change in the
 * connection also ends in refresh, as it can alter the tint. A click runs stop, a coroutine that
 * may outlive the ring and so checks for it after waiting.
 */
#include "app/features/chat/media/upload_ring.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/media/media_metrics.h"
#include "app/features/common/ask.h"
#include "app/features/common/toast.h"
#include "base/async.h"

namespace mirelvoss {

bool uploadActive(const std::optional<UploadView>& view) {
  if (!view) return false;
  switch (view->state) {
    case UploadState::waiting:
    case UploadState::starting:
    case UploadState::uploading:
    case UploadState::paused:
      return true;
    default:
      return false;
  }
}

bool uploadStalled(const UploadView& view, bool offline) {
  return view.state == UploadState::paused || view.problem == UploadProblem::limit ||
         (offline && view.state != UploadState::waiting);
}

QString uploadPercent(double progress) {
  // Progress outside 0 to 1 is pulled in, so 1.2 reads "100%". Rounding also lets 0.996 read
  // "100%" shortly before the end.
  const double share = std::clamp(progress, 0.0, 1.0);
  return QString::number(std::lround(share * 100)) + u'%';
}

UploadRing::UploadRing(ProviderContainer* container, ChatMessage item,
                       std::shared_ptr<ChatLive> live, int side, QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), live_(std::move(live)), side_(side) {
  setObjectName(QStringLiteral("upload-ring"));
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(side, side);
  setCursor(Qt::PointingHandCursor);
  setToolTip(t(locale(), "media.cancelUpload"));
  if (container != nullptr) repo_ = container->read(messagesRepoProvider);
  if (repo_) {
    // The watch starts before the current view is read, so no change can fall between the two.
    uploadWatch_ = repo_->watchUpload(
        item_.key, [this](const std::optional<UploadView>& view) { take(view); });
    view_ = repo_->upload(item_.key);
  }
  if (live_) {
    liveWatch_ =
        Subscription::connect(live_.get(), &NotifierBase::changed, this, [this] { refresh(); });
  }
  // A signal handler cannot wait for the coroutine, so stop runs detached, with a handler that
  // writes to the media log.
  connect(this, &QAbstractButton::clicked, this,
          [this] { detached(stop(), [](const QString& m) { appLog(logarea::kMedia, m); }); });
  refresh();
}

UploadRing::~UploadRing() = default;

void UploadRing::take(const std::optional<UploadView>& view) {
  view_ = view;
  refresh();
}

void UploadRing::preview(const UploadView& view, bool offline) {
  // Without this, the next report from the store would replace the previewed view. Setting
  // offline_ then overrides the live connection and lets refresh show the ring even with no store.
  uploadWatch_.cancel();
  offline_ = offline;
  view_ = view;
  refresh();
}

bool UploadRing::stalled() const {
  // A preview's connection wins over the live one; with neither, the ring counts as online.
  const bool offline = offline_.value_or(live_ && live_->offline());
  return view_ && uploadStalled(*view_, offline);
}

QColor UploadRing::tint() const {
  return stalled() ? lookOf(this).appAccent : media::foreground();
}

void UploadRing::refresh() {
  const bool shown = (repo_ || offline_.has_value()) && uploadActive(view_);
  setVisible(shown);
  // view_ may be read here because uploadActive is false for an empty view.
  if (shown) {
    setAccessibleName(t(locale(), "media.uploading"));
    setAccessibleDescription(uploadPercent(view_->progress));
  }
  update();
}

QCoro::Task<void> UploadRing::stop() {
  // The ring can be deleted while the question is open, so members are reached through self after
  // the first wait.
  QPointer<UploadRing> self(this);
  const QLocale l = locale();
  SharedFuture<bool> asking = ask(this, t(l, "media.cancelUploadTitle"),
                                  t(l, "media.cancelUploadText"), t(l, "media.cancelUpload"),
                                  /*danger=*/true);
  const bool confirmed = co_await asking;
  if (!confirmed || !self || !self->repo_) co_return;
  // Copies held by the coroutine, so that the calls below do not depend on the ring surviving
  // them.
  std::shared_ptr<MessagesRepo> repo = self->repo_;
  const ChatMessage item = self->item_;
  bool done = false;
  if (item.pending) {
    done = co_await repo->cancel(item.key);
  } else {
    done = co_await repo->deleteMessage(item, true);
  }
  // The toast needs a living widget, so a failure after the ring has gone is not shown.
  if (!done && self) toast(self, t(l, "error.offline"));
}

void UploadRing::paintEvent(QPaintEvent*) {
  // Also guards the reading of view_->progress further down.
  if (!uploadActive(view_)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = side_;
  const QPointF centre(width() / 2.0, height() / 2.0);
  // A round, translucent dark button under the ring.
  painter.setPen(Qt::NoPen);
  painter.setBrush(media::pill());
  painter.drawEllipse(centre, s / 2, s / 2);

  // Sizes are drawn up for a side of 40 and scale with it: a side of 60 gives a radius of 24 and a
  // stroke of 4.5. At 40 the stroke's outer edge is at 17.5, inside the button's radius of 20.
  const double radius = 16 * s / 40;
  const double stroke = 3 * s / 40;
  const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QColor track = media::foreground();
  track.setAlphaF(media::kRingTrackOpacity);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(track, stroke));
  painter.drawEllipse(circle);
  const double share = std::clamp(view_->progress, 0.0, 1.0);
  // Nothing is drawn at zero, where the round cap could leave a dot at the top. A share of 0.25
  // gives an angle of -1440, a quarter turn clockwise.
  if (share > 0) {
    QPen arc(tint(), stroke);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // From the top, clockwise (Qt's angles run anticlockwise, in 1/16 degree).
    painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(share * 360 * 16)));
  }

  // The close glyph.
  const double g = media::kRingCloseGlyph * 0.5 / 2;
  // g is a quarter of the glyph size, so the cross spans half of that size each way. Unlike the
  // ring, neither it nor this pen scales with side_.
  QPen cross(media::foreground(), 2);
  cross.setCapStyle(Qt::RoundCap);
  painter.setPen(cross);
  painter.drawLine(centre + QPointF(-g, -g), centre + QPointF(g, g));
  painter.drawLine(centre + QPointF(-g, g), centre + QPointF(g, -g));
}

}  // namespace mirelvoss

#include "moc_upload_ring.cpp"
