/*
 * Picks the one widget that stands in a media bubble from the message's kind and state, and words
 * the note below it. Some content is made at once in the MediaBody constructor; the rest goes
 * through watch(), whose callback makes the widget on its first call and keeps it on later ones,
 * passing the new address on where the widget uses one. MediaNote listens to both the upload and
 * the addresses, and either leads to refresh(), which works from the last known value of each.
 */
#include "app/features/chat/media/media_body.h"

#include <QResizeEvent>

#include "app/core/i18n/t.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/media/gif_boxes.h"
#include "app/features/chat/media/media_metrics.h"
#include "app/features/chat/media/media_parts.h"
#include "app/features/chat/media/media_rules.h"
#include "app/features/chat/media/upload_ring.h"
#include "app/features/chat/media/watched_media.h"

namespace mirelvoss {

MediaBody::MediaBody(MediaBodyInput in, QWidget* parent) : QWidget(parent), in_(std::move(in)) {
  setObjectName(QString::fromStdString("media-body-" + in_.item.key));
  setAttribute(Qt::WA_TranslucentBackground);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  const MessageDto& m = in_.item.message;
  const std::string& kind = m.kind.value;
  const QLocale l = locale();
  ProviderContainer* c = in_.container;

  // A ready sticker takes its address from the message itself, so it needs no watch. With neither
  // a ready sticker nor a media there is nothing to draw but the label.
  if (kind == "sticker") {
    if (m.ready || !m.media) {
      if (m.ready) {
        show(new StickerBody(c, in_.item));
      } else {
        show(new GoneLine(t(l, "media.sticker")));
      }
      return;
    }
    // The callback may run again with a renewed address, so the cast first looks for the sticker
    // an earlier call made; only the address changes then.
    watch([this, c](QWidget*, const std::optional<MediaAddress>& address) {
      auto* sticker = qobject_cast<StickerBody*>(content_);
      if (sticker == nullptr) show(sticker = new StickerBody(c, in_.item));
      sticker->setAddress(address);
    });
    return;
  }
  if (kind == "gif" && m.giphy) {
    if (const GiphyRef* ref = fullGiphy(m)) {
      show(new LoopingGif(c, giphyBoxSpec(c, in_.item.key, *ref, in_.motion, t(l, "media.gif"))));
    } else {
      show(new GoneLine(t(l, "media.gif")));
    }
    return;
  }
  if (!m.media) {
    show(new GoneLine(t(l, mediaLabelKey(kind))));
    return;
  }
  // A failed media becomes a file row whatever its kind: a failed photo is shown by its name and
  // size. Stickers and GIFs with a giphy reference have returned before this point.
  const bool file = kind == "file" || m.media->state.value == "failed";
  watch([this, c, file, kind](QWidget*, const std::optional<MediaAddress>& address) {
    if (file) {
      // The row takes no address, so later calls leave it as it is.
      if (content_ == nullptr) show(new FileBox(c, in_.item, in_.live));
    } else if (kind == "gif") {
      const QString label = t(locale(), "media.gif");
      if (auto* gif = qobject_cast<LoopingGif*>(content_)) {
        // The ring made with the GIF comes back through trailing() into the new spec, so a renewed
        // address replaces neither the ring nor the GIF widget.
        LoopingGifSpec spec = gifBoxSpec(c, in_.item, address, in_.motion, gif->trailing());
        spec.label = label;
        gif->setSpec(std::move(spec));
      } else {
        auto* ring = new UploadRing(c, in_.item, in_.live, media::kRingInPicture);
        LoopingGifSpec spec = gifBoxSpec(c, in_.item, address, in_.motion, ring);
        spec.label = label;
        show(new LoopingGif(c, std::move(spec)));
      }
    } else {
      auto* picture = qobject_cast<PictureBody*>(content_);
      if (picture == nullptr) show(picture = new PictureBody(c, in_.item, in_.live));
      picture->setAddress(address);
    }
  });
}

MediaBody::~MediaBody() = default;

void MediaBody::watch(
    std::function<void(QWidget* host, const std::optional<MediaAddress>&)> build) {
  // Without a container nothing can renew an address, so the content is built once, right here,
  // from what the item itself holds.
  if (in_.container == nullptr) {
    build(this, std::nullopt);
    return;
  }
  watched_ = new WatchedMedia(
      *in_.container, in_.item.message,
      [build](QWidget* host, const std::optional<MediaAddress>& address,
              const std::shared_ptr<MediaAddresses>&) { build(host, address); },
      this);
  watched_->setObjectName(QStringLiteral("watched-media"));
  watched_->hide();  // it only keeps the addresses; the content is this body's
}

void MediaBody::show(QWidget* content) {
  // The old content is deleted at once, so no pointer to it may be used after this call.
  // Reparenting leaves a widget hidden, hence the explicit show() below, and updateGeometry()
  // makes the layout ask again, as the new content may size itself differently.
  delete content_;
  content_ = content;
  content->setParent(this);
  content->setGeometry(rect());
  content->show();
  updateGeometry();
}

bool MediaBody::hasHeightForWidth() const {
  return content_ != nullptr && content_->hasHeightForWidth();
}

int MediaBody::heightForWidth(int width) const {
  // Until a callback has built something the body takes no height.
  if (content_ == nullptr) return 0;
  return content_->hasHeightForWidth() ? content_->heightForWidth(width)
                                       : content_->sizeHint().height();
}

QSize MediaBody::sizeHint() const {
  return content_ != nullptr ? content_->sizeHint() : QSize(0, 0);
}

void MediaBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (content_ != nullptr) content_->setGeometry(QRect(QPoint(0, 0), size()));
}

MediaNote::MediaNote(MediaBodyInput in, QWidget* parent) : QLabel(parent), in_(std::move(in)) {
  setObjectName(QString::fromStdString("media-note-" + in_.item.key));
  setWordWrap(true);
  setLayoutDirection(locale().textDirection());
  setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  setContentsMargins(0, media::kNoteGap, 0, 0);
  hide();
  const MessageDto& m = in_.item.message;
  std::shared_ptr<MessagesRepo> repo =
      in_.container != nullptr ? in_.container->read(messagesRepoProvider) : nullptr;
  // In these cases nothing is watched and the note stays hidden for good.
  if (!m.media || !repo || in_.item.failed) return;
  // The present state is read before watching, so a refresh set off by an address alone already
  // knows of an upload that failed earlier.
  upload_ = repo->upload(in_.item.key);
  uploadWatch_ = repo->watchUpload(in_.item.key, [this](const std::optional<UploadView>& view) {
    upload_ = view;
    refresh(address_);
  });
  watched_ = new WatchedMedia(
      *in_.container, m,
      [this](QWidget*, const std::optional<MediaAddress>& address,
             const std::shared_ptr<MediaAddresses>&) { refresh(address); },
      this);
  watched_->hide();
}

MediaNote::~MediaNote() = default;

void MediaNote::refresh(const std::optional<MediaAddress>& address) {
  address_ = address;
  const MessageDto& m = in_.item.message;
  const QLocale l = locale();
  QString text;
  bool failed = false;
  // A media in the failed state that still has a download address can be saved, so it does not
  // count as failed here.
  const bool mediaFailed =
      m.media && m.media->state.value == "failed" && !(address && address->downloadUrl);
  // Failure is tested first: it wins over the queued text when both could apply.
  if ((upload_ && upload_->state == UploadState::failed) || mediaFailed) {
    text = t(l, "media.uploadFailed");
    failed = true;
  } else if (upload_ && uploadActive(upload_) && upload_->problem == UploadProblem::limit) {
    text = t(l, "media.uploadQueued");
  }
  QFont font = this->font();
  font.setPixelSize(media::kNoteSize);
  font.setWeight(failed ? QFont::DemiBold : QFont::Normal);
  setFont(font);
  if (failed) {
    // A queued note may have left its fade behind; removing it lets the accent colour show at full
    // strength.
    setGraphicsEffect(nullptr);
    QPalette accent = palette();
    accent.setColor(QPalette::WindowText, lookOf(this).appAccent);
    setPalette(accent);
  } else if (!text.isEmpty() && graphicsEffect() == nullptr) {
    // The fade is set up once and kept, so repeated refreshes do not replace the effect each time.
    fadeText(this, media::kNoteOpacity);
  }
  setText(text);
  const bool shown = !text.isEmpty();
  // isVisibleTo() tells whether the note itself is hidden, even while the bubble around it is not
  // on screen; isVisible() would be false then.
  if (shown != isVisibleTo(parentWidget())) {
    setVisible(shown);
  }
  updateGeometry();
}

}  // namespace mirelvoss

#include "moc_media_body.cpp"
