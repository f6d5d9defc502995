/*
 * Builds the send page, loads the preview that suits the file's kind, and passes the file on for
 * sending. Photos and GIFs are decoded off the page and replaced by a file box if that fails; a
 * video gets its box at once and is measured from the first show. That one measurement is shared:
 * followProbe() gives it to the preview and sendNow() waits for it before sending. sending_ blocks
 * a second send and the way back, and refresh() must follow its changes to bring the widgets in
 * line. The coroutines hold the page through a QPointer, because it can be destroyed while they
 * wait.
 */
#include "app/features/compose/send_screen.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/send/any_picture.h"
#include "app/core/media/send/media_send.h"
#include "app/core/media/send/on_worker.h"
#include "app/core/media/send/video_probe.h"
#include "app/core/sync/drafts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/composer/composer_buttons.h"
#include "app/features/chat/composer/composer_field.h"
#include "app/features/chat/composer/composer_metrics.h"
#include "app/features/common/back_button.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/compose/send_preview.h"
#include "base/async.h"
#include "base/provider_scope.h"
#include "base/router/router.h"

namespace mirelvoss {

// The send button: a small turning ring in place of the arrow while the file is handed over.
class SendButton : public ComposerButton {
 public:
  SendButton() : ComposerButton(ComposerGlyph::send, composer::kButton, composer::kGlyph, true) {
    setObjectName("send-send");
  }
  void setBusy(bool busy) {
    busy_ = busy;
    update();
  }

 protected:
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 90 * 16
  // therefore starts at the top and -270 * 16 runs clockwise through three quarters of the circle,
  // leaving the upper left quarter open.
  void paintEvent(QPaintEvent* event) override {
    if (!busy_) {
      ComposerButton::paintEvent(event);
      return;
    }
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look.colours().line);
    p.drawEllipse(QRectF(rect()));
    p.setPen(QPen(look.onAppAccent, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(rect()).adjusted(13, 13, -13, -13), 90 * 16, -270 * 16);
  }

 private:
  bool busy_ = false;
};

namespace {

// Bounds only the decoded preview; sendNow() hands over request->outgoing, not this picture.
constexpr int kPreviewMaxSide = 2048;
constexpr int kSendTitleSize = 18;

void styleCaption(ComposerField* field) {
  followLook(field, [field](const AppTheme& theme) {
    const SurfaceColours& c = theme.colours();
    QFont font = theme.font;
    font.setPixelSize(composer::kFieldTextSize);
    field->setFont(font);
    // The four-string arg() fills %1 to %4 in one go, and the second arg() then fills the lowest
    // marker left, %5. The radius thus gets half the button size although %5 stands before %4 in
    // the text.
    field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: %5px; padding: 8px 12px; }"
                       " QPlainTextEdit:focus { border: 1px solid %4; }")
            .arg(c.panel.name(), c.ink.name(), c.line.name(), theme.look.appAccent.name())
            .arg(composer::kButton / 2));
  });
}

const char* titleKey(SendKind kind) {
  switch (kind) {
    case SendKind::photo:
      return "send.photoTitle";
    case SendKind::gif:
      return "send.gifTitle";
    case SendKind::video:
      return "send.videoTitle";
    case SendKind::file:
      // Leaves the switch for the return below, so a value outside the enum gets the file title
      // too instead of running off the end.
      break;
  }
  return "native.send.fileTitle";
}

void logSendScreen(const QString& message) {
  appLog(logarea::kMedia, QStringLiteral("send screen: ") + message);
}

}  // namespace

SendScreen::SendScreen(SendRequestPtr request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), limit_([this] {
        // The locale is read when the notice appears, not when the page is built, so the notice
        // follows a later language change.
        toast(this, t(locale(), "chat.tooLong", {{"max", kMaxBodyUnits}}));
      }) {
  setObjectName("send-screen");
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::night);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(8, 8, 16, 8);
  header->setSpacing(8);
  back_ = new BackButton("send-back");
  connect(back_, &QAbstractButton::clicked, this, [this] { back(); });
  title_ = new QLabel;
  title_->setObjectName("send-title");
  textStyle(title_, &SurfaceColours::ink, kSendTitleSize, QFont::DemiBold);
  header->addWidget(back_);
  header->addWidget(title_, 1);
  column->addLayout(header);

  middle_ = new QWidget;
  middle_->setObjectName("send-middle");
  auto* middle = new QVBoxLayout(middle_);
  middle->setContentsMargins(16, 8, 16, 8);
  column->addWidget(middle_, 1);

  auto* bottom = new QWidget;
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(composer::kOuterMargin, composer::kOuterMargin, composer::kOuterMargin,
                          composer::kOuterMargin);
  row->setSpacing(composer::kRowGap);
  caption_ = new ComposerField;
  caption_->setObjectName("send-caption");
  caption_->document()->setDocumentMargin(2);
  caption_->setInputMethodHints(Qt::ImhMultiLine);
  styleCaption(caption_);
  limitText(caption_, EditFormatter([this](const EditValue& before, const EditValue& after) {
              return limit_.formatEditUpdate(before, after);
            }));
  caption_->setOnSend([this] { send(); });
  send_ = new SendButton;
  connect(send_, &QAbstractButton::clicked, this, [this] { send(); });
  row->addWidget(caption_, 1, Qt::AlignBottom);
  row->addWidget(send_, 0, Qt::AlignBottom);
  column->addWidget(new ToastClearance(bottom));

  if (request_) {
    const Outgoing& out = request_->outgoing;
    switch (out.kind) {
      case SendKind::photo:
      case SendKind::gif:
        // preview_ stays null until readPicture() has a picture or falls back to the file box.
        detached(readPicture(this, out.picked.path), logSendScreen);
        break;
      case SendKind::video:
        // video_ and preview_ now point to the same widget; video_ only keeps its type for
        // setProbe().
        video_ = new VideoPreview(out.picked.path);
        showPreview(video_);
        // Measured once the page stands where it finds its services (its first show).
        probed_ = false;
        break;
      case SendKind::file:
        showFileBox();
        break;
    }
  } else {
    caption_->setEnabled(false);
  }
  // Has to come after all the widgets exist, since it writes to the title, both buttons and the
  // caption.
  refresh();
}

SendScreen::~SendScreen() = default;

void SendScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event can come more than once; a valid probe_ means the measuring has already started.
  // A set video_ also guarantees a request, as only the constructor's video case sets it, so
  // request_ needs no test here.
  if (!video_ || probe_.isValid()) return;
  ProviderContainer* c = ProviderScope::of(this);
  ProbeDeps* deps = c ? c->read(probeDepsProvider) : nullptr;
  const QString path = request_->outgoing.picked.path;
  probe_ = share(mirelvoss::probeVideo(path, deps ? *deps : DeviceProbeDeps::instance()));
  detached(followProbe(this, probe_), logSendScreen);
}

QPlainTextEdit* SendScreen::caption() const {
  return caption_;
}

QAbstractButton* SendScreen::sendButton() const {
  return send_;
}

QAbstractButton* SendScreen::backButton() const {
  return back_;
}

void SendScreen::showPreview(QWidget* preview) {
  // The old preview is deleted at once, which does nothing on the first call, when it is null. The
  // layout then makes middle_ the parent, and so the owner, of the new one.
  delete preview_;
  preview_ = preview;
  middle_->layout()->addWidget(preview_);
}

void SendScreen::showFileBox() {
  // Cleared first, because video_ can be the very widget that showPreview() deletes.
  video_ = nullptr;
  showPreview(new FilePreview(request_->outgoing.picked.name));
}

QCoro::Task<void> SendScreen::readPicture(QPointer<SendScreen> self, QString path) {
  // Runs on a worker, so it captures only a copy of the path and touches no widget.
  auto job = [path] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw PictureError("the file cannot be read");
    const QByteArray bytes = file.readAll();
    return decodeAnyPicture(bytes, kPreviewMaxSide).pixels;
  };
  QImage picture;
  try {
    picture = co_await onWorker(std::move(job));
  } catch (...) {
    // An unreadable file and a failed decode both end as a null picture, so one test below sends
    // each of them to the file box.
    picture = QImage();
  }
  if (!self) co_return;
  if (picture.isNull()) {
    self->showFileBox();
    co_return;
  }
  const bool gif = self->request_->outgoing.kind == SendKind::gif;
  auto* preview =
      new PicturePreview(std::move(picture), t(self->locale(), gif ? "media.gif" : "media.photo"));
  self->showPreview(preview);
  if (gif) preview->animate(path);
}

QCoro::Task<void> SendScreen::followProbe(QPointer<SendScreen> self, SharedFuture<Probe> probe) {
  const Probe measured = co_await probe;
  if (!self) co_return;
  self->probed_ = true;
  if (self->video_) self->video_->setProbe(measured);
}

void SendScreen::send() {
  // Enter in the caption calls this without passing through the send button, so disabling the
  // button alone would not stop a second send.
  if (sending_ || !request_) return;
  const QString typed = caption_->toPlainText();
  const QLocale here = locale();
  // Counts the text as typed, in UTF-16 units and before trimming: a caption that is over the
  // limit only through trailing spaces is refused as well.
  if (typed.size() > kMaxBodyUnits) {
    toast(this, t(here, "chat.tooLong", {{"max", kMaxBodyUnits}}));
    return;
  }
  ProviderContainer* c = ProviderScope::of(this);
  if (!c || !c->read(mediaSendProvider)) {
    toast(this, t(here, "error.offline"));
    return;
  }
  // Set before the coroutine starts, so that an Enter pressed while it waits stops at the guard
  // above. The checks that can refuse come earlier and leave the page as it was.
  sending_ = true;
  refresh();
  detached(sendNow(this, request_, typed.trimmed()), logSendScreen);
}

QCoro::Task<void> SendScreen::sendNow(QPointer<SendScreen> self, SendRequestPtr request,
                                      QString caption) {
  // The service and the locale are taken from the page before the first co_await; after it the
  // page may be gone, while the send still goes on with these copies.
  ProviderContainer* c = ProviderScope::of(self);
  std::shared_ptr<MediaSend> media = c ? c->read(mediaSendProvider) : nullptr;
  const QLocale here = self->locale();
  std::optional<Probe> probed;
  if (request->outgoing.kind == SendKind::video && self->probe_.isValid()) {
    // Ends within its own limits.
    SharedFuture<Probe> probe = self->probe_;
    // Waits on a local copy of the future, so the wait does not depend on the page's member. If
    // the measurements are already in, there is nothing left to wait for.
    probed = co_await probe;
  }
  const char* failedKey = nullptr;
  if (!media) {
    failedKey = "error.offline";
  } else {
    try {
      std::string chat = request->chatId.toStdString();
      std::string text = caption.toStdString();
      co_await media->call(std::move(chat), request->outgoing, request->replyTo, std::move(text),
                           std::move(probed));
    } catch (const DraftRefused&) {
      failedKey = "error.generic";
    } catch (...) {
      // Logs the error's type name, not its message text.
      appLog(logarea::kMedia, QStringLiteral("send: ") +
                                  QString::fromStdString(errorTypeName(std::current_exception())));
      failedKey = "media.sendFailed";
    }
  }
  // A failure returns here, so sent() is not called; clearing sending_ makes both buttons usable
  // again for another try.
  if (failedKey) {
    if (!self) co_return;
    toast(self, t(here, failedKey));
    self->sending_ = false;
    self->refresh();
    co_return;
  }
  if (self) {
    self->sending_ = false;
    self->refresh();
  }
  // Called even if the page was destroyed meanwhile, because the file has been handed over either
  // way.
  if (request->sent) request->sent();
  // Tested again, since sent() runs the opener's code, which may itself have removed the page.
  if (self) self->leave();
}

void SendScreen::back() {
  if (sending_) return;
  leave();
}

// Both back() and a finished send end here with the same pop(true); what tells them apart is that
// only the send calls request->sent.
void SendScreen::leave() {
  Router* router = Router::of(this);
  // Only this page leaves, never one that came over it.
  if (router && router->location().path() == QLatin1String(kSendLocation)) router->pop(true);
}

void SendScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) refresh();
}

// Works out all texts and states from sending_, request_ and the locale, so it can be called at
// any time and any number of times. Without a request the title is empty and the send button stays
// disabled.
void SendScreen::refresh() {
  const QLocale here = locale();
  title_->setText(request_ ? t(here, titleKey(request_->outgoing.kind)) : QString());
  back_->setEnabled(!sending_);
  back_->setToolTip(t(here, "common.back"));
  back_->setAccessibleName(back_->toolTip());
  caption_->setHint(t(here, "send.caption"));
  caption_->setAccessibleName(t(here, "send.captionLabel"));
  send_->setBusy(sending_);
  send_->setEnabled(!sending_ && request_);
  send_->setToolTip(t(here, sending_ ? "media.preparing" : "chat.send"));
  send_->setAccessibleName(send_->toolTip());
}

}  // namespace mirelvoss

#include "moc_send_screen.cpp"
