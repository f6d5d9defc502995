/*
 * Shows one message's photo or video and keeps it in step with the chat thread. A change of the
 * thread runs refresh(), which looks the message up by key and either queues a close or hands it
 * to build(). That updates the title and the watched body, and the body's callback, fill(), sets
 * the stage, the caption and the save button from the address it is given. The stages are made
 * once and afterwards take new sources, so they stay in place when an address is renewed. Once
 * closing_ is set, refresh() does nothing more.
 */
#include "app/features/chat/viewer/media_viewer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/media/media_fetch.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/save_media.h"
#include "app/features/chat/media/still.h"
#include "app/features/chat/media/watched_media.h"
#include "app/features/chat/viewer/kept_video.h"
#include "app/features/chat/viewer/viewer_page.h"
#include "app/features/chat/viewer/viewer_parts.h"
#include "app/features/chat/viewer/viewer_stage.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/ui.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"
#include "base/provider.h"

namespace mirelvoss {
namespace {

// Layers stacked to fill the stage's content.
class PhotoLayers : public QWidget {
 public:
  explicit PhotoLayers(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Direct children only: going deeper would also stretch the widgets inside each layer to this
    // size.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      child->setGeometry(rect());
    }
  }
};

// The result points into items, so it is good only as long as that list; refresh() keeps its
// thread value until build() has copied the message.
const ChatMessage* findItem(const ChatMessages& items, const std::string& key) {
  for (const ChatMessage& item : items) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

QLabel* inkLabel(const char* name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);  // the caption is the sender's
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, viewer::kInk);
  label->setPalette(palette);
  return label;
}

}  // namespace

// The null test comes first because the rest reads the message. An age hold counts only with the
// value "theirs"; another value does not close the viewer. The last test rejects other kinds, so a
// "file" with media is gone too.
bool viewerGone(const ChatMessage* item) {
  if (!item) return true;
  const MessageDto& m = item->message;
  if (m.held || (m.ageHeld && m.ageHeld->value == "theirs") || !m.media) return true;
  if (m.media->gate || m.media->soft || m.media->marked) return true;
  return m.kind.value != "photo" && m.kind.value != "video";
}

SharedFuture<void> MediaViewer::open(QWidget* context, ProviderContainer& container, QString chatId,
                                     std::string key) {
  // The constructor may already find the message gone, before the page is pushed; refresh() queues
  // the close, so the pop comes after the push.
  auto* viewer = new MediaViewer(container, std::move(chatId), std::move(key));
  return pushViewerPage(context, viewer);
}

MediaViewer::MediaViewer(ProviderContainer& container, QString chatId, std::string key,
                         QWidget* parent)
    : QWidget(parent), container_(container), chatId_(std::move(chatId)), key_(std::move(key)) {
  setObjectName(QStringLiteral("media-viewer"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  const QLocale here = locale();

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 8, 8, 8);
  title_ = inkLabel("viewer-title");
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  bar->addWidget(title_, 1);
  closeButton_ = viewer::iconButton(QStringLiteral("viewer-close"), QStringLiteral("\u2715"),
                                    t(here, "common.close"));
  connect(closeButton_, &QToolButton::clicked, this, &MediaViewer::close);
  bar->addWidget(closeButton_);
  column_->addLayout(bar);
  column_->addStretch(1);

  bottom_ = new QWidget;
  auto* bottomColumn = new QVBoxLayout(bottom_);
  bottomColumn->setContentsMargins(16, 8, 16, 16);
  caption_ = inkLabel("viewer-caption");
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setWordWrap(true);
  bottomColumn->addWidget(caption_);
  save_ = new OutlineButton;
  save_->setObjectName(QStringLiteral("viewer-save"));
  QColor line = viewer::kInk;
  line.setAlphaF(0.5f);
  save_->setColours(viewer::kInk, line);
  MediaSaver* saver = container_.read(mediaSaverProvider);
  save_->setText(saver ? t(here, saver->labelKey()) : QString());
  connect(save_, &QAbstractButton::clicked, this, [this] {
    if (!item_) return;
    detached(saveMedia(this, container_, *item_), [](const QString&) {});
  });
  bottomColumn->addWidget(save_, 0, Qt::AlignCenter);
  column_->addWidget(bottom_);

  threadWatch_ = container_.listen(threadProvider(chatId_), [this](const auto&) { refresh(); });
  // Called directly too, so that a thread already loaded is drawn without waiting for its next
  // change. It comes last because build() uses the labels and the column made above.
  refresh();
}

MediaViewer::~MediaViewer() = default;

void MediaViewer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus();
}

void MediaViewer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MediaViewer::close() {
  if (closing_) return;
  // Set before the pop, so that a second close request or a thread change during it does nothing.
  closing_ = true;
  threadWatch_.cancel();
  popViewerPage(this);
}

void MediaViewer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor colour = viewer::kBackdrop;
  colour.setAlphaF(float(viewer::backdropOpacity(pull_)));
  painter.fillRect(rect(), colour);
}

void MediaViewer::setPull(double pull) {
  pull_ = pull;
  update();
}

void MediaViewer::refresh() {
  if (closing_) return;
  const AsyncValue<ChatMessages> thread = container_.read(threadProvider(chatId_));
  if (!thread.value()) return;  // not loaded yet: stay open, draw nothing
  const ChatMessage* item = findItem(*thread.value(), key_);
  if (viewerGone(item)) {
    QPointer<MediaViewer> self(this);
    // Queued, since this can run inside the constructor or a thread notification, and closing pops
    // the page. Several changes may queue several closes; close() acts on the first.
    QTimer::singleShot(0, this, [self] {
      if (self) self->close();
    });
    return;
  }
  build(*item);
}

void MediaViewer::build(const ChatMessage& item) {
  const QLocale here = locale();
  // Fixed at the first build: fill() chooses between photo and video by it, so a later change of
  // kind does not bring a second stage into the same host.
  if (kind_.empty()) kind_ = item.message.kind.value;
  // Set before the body is made or updated, because fill() returns at once without it.
  item_ = item;
  title_->setText(t(here, mediaLabelKey(kind_)));
  if (!body_) {
    body_ =
        new WatchedMedia(container_, item.message,
                         [this](QWidget* host, const std::optional<MediaAddress>& address,
                                const std::shared_ptr<MediaAddresses>&) { fill(host, address); });
    body_->setObjectName(QStringLiteral("viewer-body"));
    // In place of the stretch that held the body's place.
    delete column_->takeAt(1);
    // With the stretch taken out, the bottom has moved up to index 1; inserting here pushes it
    // back to 2, and the factor 1 gives the body the free height.
    column_->insertWidget(1, body_, 1);
  } else {
    body_->setMessage(item.message);
  }
}

void MediaViewer::fill(QWidget* host, const std::optional<MediaAddress>& address) {
  if (!item_) return;
  if (!host->layout()) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  const QLocale here = locale();
  const MessageDto& m = item_->message;
  const std::string mediaId = m.media ? m.media->id : std::string();
  std::shared_ptr<MediaAddresses> registry = container_.read(mediaAddressesProvider);
  if (kind_ == "video") {
    KeptVideoSpec spec;
    if (address && address->url) {
      spec.url = address->url;
      spec.until = address->until;
    } else {
      spec.file = item_->file;
    }
    spec.unplayable = registry && registry->isUnplayable(mediaId);
    // The callbacks go into the video's spec; a weak pointer keeps them from holding the registry
    // alive, and a report that comes after its end is dropped.
    std::weak_ptr<MediaAddresses> weak = registry;
    spec.failed = [weak, mediaId](const std::string& url) {
      if (auto alive = weak.lock()) alive->mediaFailed(mediaId, url);
    };
    spec.unplayableFound = [weak, mediaId] {
      if (auto alive = weak.lock()) alive->unplayable(mediaId);
    };
    if (!video_) {
      video_ = new KeptVideo(container_, std::move(spec));
      connect(video_, &KeptVideo::pullChanged, this, &MediaViewer::setPull);
      connect(video_, &KeptVideo::closeRequested, this, &MediaViewer::close);
      host->layout()->addWidget(video_);
    } else {
      video_->setSpec(std::move(spec));
    }
  } else {
    std::shared_ptr<MediaFetch> fetch = container_.read(mediaFetchProvider);
    std::optional<StillSource> thumb;
    std::optional<StillSource> full;
    if (address) {
      if (auto image = mediaImage(fetch, mediaId, address->thumbUrl)) {
        thumb = StillSource::of(*image);
      }
      if (auto image = mediaImage(fetch, mediaId, address->url)) full = StillSource::of(*image);
    }
    // The local file is used only when there is no address url; with a url that gave no image the
    // full layer stays empty.
    if (!full && (!address || !address->url) && item_->file) full = StillSource::file(*item_->file);
    if (!photoStage_) {
      // Sibling widgets stack in the order of creation, so the full photo lies over the thumbnail
      // and covers it once drawn.
      auto* layers = new PhotoLayers;
      thumb_ = new Still(thumb, Still::contain, QString(), std::nullopt, layers);
      thumb_->setObjectName(QStringLiteral("viewer-thumb"));
      full_ = new Still(full, Still::contain, t(here, mediaLabelKey(kind_)), std::nullopt, layers);
      full_->setObjectName(QStringLiteral("viewer-photo"));
      photoStage_ = new ViewerStage(true, layers);
      connect(photoStage_, &ViewerStage::pullChanged, this, &MediaViewer::setPull);
      connect(photoStage_, &ViewerStage::closeRequested, this, &MediaViewer::close);
      host->layout()->addWidget(photoStage_);
    } else {
      thumb_->setSource(thumb);
      full_->setSource(full);
    }
  }
  const QString caption = QString::fromStdString(m.body);
  const bool saveable = canSave(m, address);
  caption_->setText(caption);
  caption_->setVisible(!caption.isEmpty());
  if (auto dir = textDir(caption)) caption_->setLayoutDirection(*dir);
  save_->setVisible(saveable);
  // With neither caption nor button the whole bottom row is hidden, margins included, which leaves
  // its height to the media.
  bottom_->setVisible(!caption.isEmpty() || saveable);
}

}  // namespace mirelvoss

#include "moc_media_viewer.cpp"
