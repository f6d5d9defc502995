/*
 * Draws a call from its latest view and sends the user's presses to the store. The constructor
 * builds every widget once, and refresh then sets texts, visibility and actions from the stored
 * inputs, so nothing has to be undone between phases. New inputs, a one-second ticker, the
 * application's lifecycle and the screen coming to the front all lead to refresh. The inputs must
 * pass through clockStep first, since it starts the ticker and freezes the length that refresh
 * shows. Without a view, only the waiting face and its text are visible.
 */
#include "app/features/call/call_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/features/call/call_captions.h"
#include "app/features/call/call_control.h"
#include "app/features/call/call_notice_view.h"
#include "app/features/call/call_texts.h"
#include "app/features/call/devices_sheet.h"
#include "app/features/call/phone_call_views.h"
#include "app/features/call/self_view.h"
#include "app/features/call/translate_sheet.h"
#include "app/features/common/look.h"

namespace mirelvoss {

namespace {

const QColor kEndRed(0xB4, 0x23, 0x4F);
const QColor kLostRed(0xFF, 0x6B, 0x93);
const QColor kWeakAmber(0xFF, 0xC2, 0x1F);
// White at 36 of 255, about 14 %, so what lies behind a button shows through.
const QColor kFaint(255, 255, 255, 36);
const QColor kLight(0xF2, 0xF4, 0xF7);
const QColor kDarkIcon(0x12, 0x15, 0x1B);

// A painted mark: the network icon or the status dot, in one colour.
class ScreenMark : public QWidget {
 public:
  ScreenMark(bool dot, int size, QWidget* parent) : QWidget(parent), dot_(dot) {
    setFixedSize(size, size);
  }
  // Asks for a repaint, as the colour is only read in paintEvent.
  void setColour(QColor colour) {
    colour_ = colour;
    update();
  }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (dot_) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour_);
      // One pixel in on each side leaves room for the smoothed edge: the 8 px mark draws a 6 px
      // dot.
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    } else {
      paintCallIcon(p, CallIcon::network, QRectF(rect()), colour_);
    }
  }

 private:
  bool dot_;
  // The status dot keeps this colour; refresh recolours only the network mark.
  QColor colour_ = QColor(0x3F, 0xD0, 0xAD);
};

// The dark fade over the other person's picture, at the top or the bottom.
class ScreenShade : public QWidget {
 public:
  ScreenShade(bool top, QWidget* parent) : QWidget(parent), top_(top) {
    // Decoration only: clicks pass through to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient fade(0, 0, 0, height());
    // The dark end, 150 of 255, sits at the outer edge: at position 0 for the top shade and 1 for
    // the bottom one, fading to nothing towards the middle.
    fade.setColorAt(top_ ? 0 : 1, QColor(0, 0, 0, 150));
    fade.setColorAt(top_ ? 1 : 0, QColor(0, 0, 0, 0));
    p.fillRect(rect(), fade);
  }

 private:
  bool top_;
};

// Names and notes from other people pass through these labels, so they are shown as plain text and
// not read as markup.
QLabel* screenLabel(int px, bool bold, QWidget* parent, const char* key = nullptr) {
  auto* label = new QLabel(parent);
  if (key) label->setObjectName(key);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(px);
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet("color: rgba(255, 255, 255, 0.86); background: transparent;");
  return label;
}

void paintCallGradient(QPainter& p, const QRect& rect) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, QColor(0x1B, 0x2A, 0x3A));
  g.setColorAt(1, QColor(0x0B, 0x0E, 0x14));
  p.fillRect(rect, g);
}

}  // namespace

// Gives the text to show, the text to speak and whether the dot is lit. The two texts differ only
// for an active call on a good network, where the shown one carries the running length; the spoken
// one leaves it out, so that a screen reader is not given a new text every second.
CallStatus callStatus(const TextLookup& lookup, const CallView& view, bool online,
                      std::int64_t elapsedMs) {
  switch (view.phase) {
    case CallPhase::outgoing: {
      // Ringing needs both: a call that has rung while the other person is not online still reads
      // as calling.
      const QString text =
          view.rung && online ? lookup("call.ringing", {}) : lookup("call.calling", {});
      return {text, text, false};
    }
    case CallPhase::incoming:
    case CallPhase::connecting:
    case CallPhase::idle: {
      const QString text = lookup("call.connecting", {});
      return {text, text, false};
    }
    case CallPhase::active:
      if (view.network == CallNetwork::good) {
        return {lookup("call.connectedFor", {{"length", callClock(elapsedMs)}}),
                lookup("call.connected", {}), true};
      } else {
        const QString text = lookup("call.weak", {});
        return {text, text, false};
      }
    case CallPhase::ended: {
      const QString text = endedText(lookup, view, elapsedMs);
      return {text, text, false};
    }
  }
  // Reached only by a phase value outside the enumerators above.
  return {};
}

CallScreen::CallScreen(CallScreenParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  setObjectName("call-screen");
  NightTheme::attach(this);
  const QLocale locale = this->locale();
  // Siblings created later lie on top, so the order here is the stacking order: picture, shades,
  // face, then the controls in main_, with the self view above them.
  remote_ = new VideoView(parts_.frames, this);
  remote_->hide();
  shadeTop_ = new ScreenShade(true, this);
  shadeBottom_ = new ScreenShade(false, this);
  face_ = new CallFace(QString(), kFace, false, this);
  theirCameraOff_ = screenLabel(14, false, this);
  theirCameraOff_->setAlignment(Qt::AlignCenter);

  main_ = new QWidget(this);
  auto* column = new QVBoxLayout(main_);
  column->setContentsMargins(12, 12, 12, 16);
  column->setSpacing(8);

  // The top bar.
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  // Starts with no action. Refresh sets it, as it does for the microphone, camera, chat and
  // hang-up controls, because what they do depends on the view.
  minimize_ = new CallControl(CallIcon::down, QString(), {}, kFaint, Qt::white, 40);
  minimize_->setObjectName("call-minimize");
  minimize_->setToolTip(t(locale, "call.minimize"));
  minimize_->setFixedSize(44, 44);
  top->addWidget(minimize_, 0, Qt::AlignTop);
  auto* info = new QVBoxLayout;
  info->setSpacing(2);
  name_ = screenLabel(20, true, main_);
  info->addWidget(name_);
  statusRow_ = new QWidget(main_);
  auto* statusLine = new QHBoxLayout(statusRow_);
  statusLine->setContentsMargins(0, 0, 0, 0);
  statusLine->setSpacing(6);
  statusDot_ = new ScreenMark(true, 8, statusRow_);
  status_ = screenLabel(14, false, statusRow_, "call-status");
  // Spoken as it changes, in every phase.
  status_->setAccessibleDescription("live");
  statusLine->addWidget(statusDot_);
  statusLine->addWidget(status_, 1);
  info->addWidget(statusRow_);
  theirMic_ = new QWidget(main_);
  auto* micLine = new QHBoxLayout(theirMic_);
  micLine->setContentsMargins(0, 0, 0, 0);
  micLine->setSpacing(4);
  auto* micMark = new QLabel(theirMic_);
  micMark->setFixedSize(14, 14);
  QPixmap micIcon(14, 14);
  // A new pixmap holds undefined pixels, so it is cleared before the icon is drawn.
  micIcon.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed to the label.
    QPainter p(&micIcon);
    paintCallIcon(p, CallIcon::micOff, QRectF(0, 0, 14, 14), Qt::white);
  }
  micMark->setPixmap(micIcon);
  theirMicText_ = screenLabel(13, false, theirMic_);
  micLine->addWidget(micMark);
  micLine->addWidget(theirMicText_, 1);
  info->addWidget(theirMic_);
  held_ = screenLabel(13, false, main_, "call-held");
  aiVoice_ = screenLabel(13, false, main_, "call-ai-voice");
  tnote_ = screenLabel(13, false, main_, "call-tnote");
  tnote_->setWordWrap(true);
  info->addWidget(held_);
  info->addWidget(aiVoice_);
  info->addWidget(tnote_);
  top->addLayout(info, 1);
  network_ = new ScreenMark(false, 22, main_);
  network_->setObjectName("call-network");
  // The mark is only a picture, so this name is what a screen reader can say.
  network_->setAccessibleName(t(locale, "call.weak"));
  top->addWidget(network_, 0, Qt::AlignTop);
  devicesButton_ = new CallControl(
      CallIcon::devices, QString(),
      [this] {
        // Without a device source the press does nothing.
        if (parts_.devices) showDevicesSheet(this, parts_.devices);
      },
      kFaint, Qt::white, 40);
  devicesButton_->setObjectName("call-devices");
  devicesButton_->setToolTip(t(locale, "native.call.devices"));
  devicesButton_->setFixedSize(44, 44);
  flip_ = new CallControl(
      CallIcon::flip, QString(), [this] { parts_.store->flipCamera(); }, kFaint, Qt::white, 40);
  flip_->setObjectName("call-flip");
  flip_->setToolTip(t(locale, "call.flipCamera"));
  flip_->setFixedSize(44, 44);
  top->addWidget(devicesButton_, 0, Qt::AlignTop);
  top->addWidget(flip_, 0, Qt::AlignTop);
  top->addWidget(new AudioRouteButton(main_), 0, Qt::AlignTop);
  column->addLayout(top);

  // The middle region: kept to the bottom, scrolling when it overflows and kept scrolled to
  // its end, so the newest caption stays in sight.
  auto* scroll = new QScrollArea(main_);
  scroll->setObjectName("call-middle");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar is hidden, yet it still holds the range and position that the connection below works
  // with.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* middleBox = new QWidget;
  middleBox->setAttribute(Qt::WA_TranslucentBackground);
  auto* centred = new QHBoxLayout(middleBox);
  centred->setContentsMargins(0, 0, 0, 0);
  auto* middleColumn = new QWidget(middleBox);
  middleColumn->setMaximumWidth(kMiddleWidth);
  middleColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centred->addWidget(middleColumn);
  middle_ = new QVBoxLayout(middleColumn);
  middle_->setContentsMargins(0, 0, 0, 0);
  middle_->setSpacing(8);
  // Index 0 of the column: it takes the spare height and pushes the content down. The notice is
  // inserted at index 1 and relies on this item being first.
  middle_->addStretch(1);
  captions_ = new CallCaptions(
      *parts_.clock, [this](const std::string& id) { return parts_.store->retranslate(id); },
      middleColumn);
  middle_->addWidget(captions_);
  scroll->setWidget(middleBox);
  QScrollBar* bar = scroll->verticalScrollBar();
  // The range changes when the content or the viewport changes height. Content of 900 px in a
  // viewport of 400 px gives a maximum of 500, and moving there shows the last caption.
  connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });
  column->addWidget(scroll, 1);

  // The control row.
  auto* controlsBox = new QWidget(main_);
  controlsBox->setMaximumWidth(kControlsWidth);
  auto* controls = new QHBoxLayout(controlsBox);
  controls->setContentsMargins(0, 0, 0, 0);
  controls->setSpacing(4);
  mic_ = new CallControl(CallIcon::mic, QString(), {}, kFaint, Qt::white, kControl, true);
  mic_->setObjectName("call-mic");
  camera_ = new CallControl(CallIcon::camera, QString(), {}, kFaint, Qt::white, kControl, false);
  camera_->setObjectName("call-camera");
  translate_ = new CallControl(
      CallIcon::translate, t(locale, "call.translate.translation"),
      [this] { showTranslateSheet(this, parts_.store); }, kFaint, Qt::white, kControl);
  translate_->setObjectName("call-translate");
  chat_ = new CallControl(CallIcon::chat, t(locale, "call.chat"), {}, kFaint, Qt::white, kControl);
  chat_->setObjectName("call-chat");
  end_ = new CallControl(CallIcon::hangUp, t(locale, "call.end"), {}, kEndRed, Qt::white, kControl);
  end_->setObjectName("call-end");
  // Equal stretch shares the width evenly, and when the translate control is hidden the others
  // take its place.
  for (CallControl* control : {mic_, camera_, translate_, chat_, end_}) {
    controls->addWidget(control, 1);
  }
  controlsBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* controlsRow = new QHBoxLayout;
  controlsRow->addWidget(controlsBox);
  column->addLayout(controlsRow);

  selfView_ = new SelfView(parts_.frames, this);
  selfView_->hide();

  // Waiting for a call: the face and "connecting", centred.
  waiting_ = new QWidget(this);
  auto* wait = new QVBoxLayout(waiting_);
  wait->addStretch(1);
  // A face of its own, because face_ belongs to the background and is hidden while waiting.
  wait->addWidget(new CallFace(QString(), kFace, false, waiting_), 0, Qt::AlignHCenter);
  QLabel* connecting = screenLabel(15, false, waiting_, "call-status");
  connecting->setText(t(locale, "call.connecting"));
  connecting->setAccessibleDescription("live");
  wait->addWidget(connecting, 0, Qt::AlignHCenter);
  wait->addStretch(1);

  if (parts_.lifecycle) {
    const auto resumed = [](const std::optional<AppLifecycle>& state) {
      // An unknown state counts as resumed, so a platform that reports none does not keep the
      // notice from being seen.
      return !state || *state == AppLifecycle::resumed;
    };
    foreground_ = resumed(parts_.lifecycle->value());
    lifecycleWatch_ = parts_.lifecycle->listen([this, resumed](const auto& state) {
      // Other states, such as inactive and paused, count the same here, so moving between them
      // draws nothing anew.
      if (resumed(state) == foreground_) return;
      foreground_ = resumed(state);
      refresh();
    });
  }
  InFront::follow(this, [this](bool inFront) {
    if (inFront == inFront_) return;
    inFront_ = inFront;
    refresh();
  });
  // Puts every widget in a consistent state before the first setInputs arrives.
  refresh();
}

CallScreen::~CallScreen() = default;

void CallScreen::setInputs(CallScreenInputs inputs) {
  inputs_ = std::move(inputs);
  // Before refresh, which reads the frozen length this may set or clear.
  clockStep();
  refresh();
}

void CallScreen::clockStep() {
  const std::optional<CallView>& view = inputs_.view;
  const bool ended = view && view->phase == CallPhase::ended;
  if (view && view->answeredAt && !ended) {
    // Left running if active, so that a stream of new views does not keep restarting the second
    // and hold the shown length still. The tick only redraws, since the view itself has not
    // changed.
    if (!ticker_.isActive()) ticker_ = parts_.clock->periodic(1000, [this] { refresh(); });
  } else {
    ticker_ = {};
  }
  if (ended) {
    // Taken once, on the first ended view. If that comes 65,000 ms into the call, later redraws
    // still show 65 seconds.
    if (!frozenMs_) frozenMs_ = callElapsedMs(*view, parts_.clock->now());
  } else {
    // A view that has not ended clears it, so another call shown in the same screen counts from
    // its own answer.
    frozenMs_.reset();
  }
}

// Decides whether the notice may be reported as seen: a window in the background or under another
// page does not count.
bool CallScreen::noticeVisible() const {
  return foreground_ && inFront_;
}

void CallScreen::refresh() {
  // Whatever redraws first after a stop of this program draws the call as settled (the store
  // then gives it anew, and this draws again).
  if (parts_.store) parts_.store->noticeStop();
  const QLocale locale = this->locale();
  const TextLookup lookup = lookupIn(locale);
  const bool waiting = !inputs_.view;
  waiting_->setVisible(waiting);
  main_->setVisible(!waiting);
  // Everything after this return reads the view, which does not exist while waiting. The
  // background widgets are not children of main_, so they are hidden one by one.
  if (waiting) {
    remote_->hide();
    face_->hide();
    theirCameraOff_->hide();
    selfView_->hide();
    shadeTop_->hide();
    shadeBottom_->hide();
    update();
    return;
  }
  const CallView& view = *inputs_.view;
  const bool ended = view.phase == CallPhase::ended;
  const std::int64_t elapsed = frozenMs_ ? *frozenMs_ : callElapsedMs(view, parts_.clock->now());
  const QString peer = firstName(inputs_.name);
  // Needs the agent in a call that has not ended. A missing translation state does not hide
  // translation; only one that says it is off does.
  const bool translationShown =
      view.agent && !ended && !(view.translation && view.translation->off());
  const std::string mode = view.translation ? view.translation->mode : "both";
  CallStore& store = *parts_.store;
  // The track can still be null while the camera is reported on; the face then stays up in place
  // of an empty picture.
  std::shared_ptr<RoomVideoTrack> remotePicture =
      view.remote.camera && !ended ? store.remoteVideoTrack() : nullptr;
  std::shared_ptr<RoomVideoTrack> selfPicture =
      view.cameraOn && !ended ? store.localVideoTrack() : nullptr;
  const std::optional<QString> note =
      ended ? std::nullopt : translationNote(lookup, view.translation, parts_.me, peer);

  // Background.
  remote_->setVisible(remotePicture != nullptr);
  remote_->showTrack(remotePicture, false);
  shadeTop_->setVisible(remotePicture != nullptr);
  shadeBottom_->setVisible(remotePicture != nullptr);
  face_->setVisible(remotePicture == nullptr);
  face_->setName(inputs_.name);
  theirCameraOff_->setText(t(locale, "call.theirCameraOff"));
  // Shown only in a video call with the other person present and their camera off. A camera that
  // is on but has no picture yet shows the face without this line.
  theirCameraOff_->setVisible(!remotePicture && view.video && view.remote.present &&
                              !view.remote.camera && !ended);

  // Top bar.
  name_->setText(
      name_->fontMetrics().elidedText(inputs_.name, Qt::ElideRight, std::max(40, name_->width())));
  // An ended call gets an empty action, here and on the controls below, so that a late press does
  // not reach the store.
  minimize_->set(
      CallIcon::down, QString(),
      ended ? std::function<void()>() : [this] { parts_.store->minimize(); }, kFaint, Qt::white);
  const CallStatus status = callStatus(lookup, view, inputs_.online, elapsed);
  status_->setText(status.shown);
  status_->setAccessibleName(status.spoken);
  statusDot_->setVisible(status.dot);
  theirMicText_->setText(t(locale, "call.theirMicOff"));
  theirMic_->setVisible(view.remote.present && view.remote.micMuted && !ended);
  held_->setText(t(locale, "native.call.onHold"));
  held_->setVisible(view.held && !ended);
  aiVoice_->setText(t(locale, "legal.aiVoice.label"));
  // A translation note takes the place of the voice label, and it also holds back the explainer
  // further down.
  const bool noNote = !view.translation || !view.translation->note;
  aiVoice_->setVisible(translationShown && mode != "text" && noNote);
  tnote_->setText(note.value_or(QString()));
  tnote_->setVisible(note.has_value());
  // Any network state but good counts as weak during an active call: red when lost, amber
  // otherwise.
  const bool weak = view.phase == CallPhase::active && view.network != CallNetwork::good;
  network_->setVisible(weak);
  // network_ is set once, in the constructor, to a ScreenMark, which is what makes the cast valid.
  static_cast<ScreenMark*>(network_)->setColour(view.network == CallNetwork::lost ? kLostRed
                                                                                  : kWeakAmber);
  // The two buttons exclude each other: choosing devices on the desktop, turning the camera around
  // elsewhere.
  devicesButton_->setVisible(parts_.desktop && !ended);
  flip_->setVisible(!parts_.desktop && view.cameraOn && !ended);

  // Middle.
  refreshNotice(view, peer, translationShown);
  if (translationShown && view.translation) {
    captions_->setInputs(view.captions, mode, view.translation->selfView, view.translation->note,
                         peer);
  } else {
    // Empty inputs take away the captions left from before translation was turned off or the call
    // ended.
    captions_->setInputs({}, mode, "back", std::nullopt, peer);
  }

  // Controls.
  const bool micOn = view.micOn;
  // The action holds the state as drawn, so a press asks for the opposite of what the user saw.
  // When off, the colours are reversed to a dark icon on a light ground; the camera below works
  // the same way.
  mic_->set(
      micOn ? CallIcon::mic : CallIcon::micOff,
      micOn ? t(locale, "call.mic") : t(locale, "call.muted"),
      ended ? std::function<void()>() : [this, micOn] { parts_.store->setMic(!micOn); },
      micOn ? kFaint : kLight, micOn ? Qt::white : kDarkIcon, micOn);
  const bool cameraOn = view.cameraOn;
  camera_->set(
      cameraOn ? CallIcon::camera : CallIcon::cameraOff,
      cameraOn ? t(locale, "call.camera") : t(locale, "call.cameraOff"),
      ended ? std::function<void()>() : [this, cameraOn] { parts_.store->setCamera(!cameraOn); },
      cameraOn ? kFaint : kLight, cameraOn ? Qt::white : kDarkIcon, cameraOn);
  translate_->setVisible(translationShown);
  chat_->set(CallIcon::chat, t(locale, "call.chat"),
             ended || !inputs_.chat ? std::function<void()>() : inputs_.chat, kFaint, Qt::white);
  end_->set(
      CallIcon::hangUp, t(locale, "call.end"),
      ended ? std::function<void()>() : [this] { parts_.store->hangUp(); }, kEndRed, Qt::white);

  // Self view.
  selfView_->setVisible(view.cameraOn && !ended);
  selfView_->showTrack(selfPicture, view.facing == CallFacing::front);
  // Raised on each redraw, so the user's own picture stays above the controls and the other
  // siblings.
  selfView_->raise();

  // The explainer, once per screen, once the other person's translated voice is heard: the
  // agent is in the room while an outgoing call still rings, before anyone speaks.
  const bool voiceHeard = view.phase == CallPhase::active && view.voiceSpoken;
  // The flag is set before the timer is started, because refresh runs every second and would
  // otherwise queue the explainer again.
  if (translationShown && mode != "text" && noNote && voiceHeard && !explained_) {
    explained_ = true;
    QTimer::singleShot(0, this, [this] { parts_.explainer.explain(this, false, inputs_.name); });
  }
  update();
}

// The key joins the call and the form of the notice. When the user answers the card of call 42,
// the key goes from 42:full to 42:banner, so the card is removed and a banner is built; an
// unchanged key keeps the widget and only passes it new inputs. With nothing to show, the key is
// empty and the old widget goes.
void CallScreen::refreshNotice(const CallView& view, const QString& peer, bool) {
  const bool show = view.notice && view.callId && view.phase != CallPhase::ended;
  const QString key =
      show ? QString::fromStdString(*view.callId) + (CallNoticeView::drawnFull(*view.notice)
                                                         ? QStringLiteral(":full")
                                                         : QStringLiteral(":banner"))
           : QString();
  if (key != noticeKey_ && notice_) {
    delete notice_;
    notice_ = nullptr;
  }
  noticeKey_ = key;
  if (!show) return;
  if (!notice_) {
    // The callbacks hold the store themselves rather than this screen, so they stay valid when the
    // notice is replaced during an answer.
    CallNoticeActions actions{
        [store = parts_.store](bool on) { store->answerNotice(on); },
        [store = parts_.store] { store->noticeShown(); },
        parts_.open,
    };
    notice_ = new CallNoticeView(*view.notice, std::move(actions));
    // Above the captions.
    middle_->insertWidget(1, notice_);
  }
  // Any other state, or none, makes the banner say that translation is still being waited for.
  const bool on = view.translation && view.translation->state == "on";
  notice_->setInputs(*view.notice, noticeVisible(), on, peer);
}

// These children are in no layout, so they are placed by hand on every resize. The face is centred
// at two fifths of the height, leaving room below for the captions: in a window 800 px high its
// centre is at 320, and the bottom shade covers 520 to 800.
void CallScreen::placeBackground() {
  remote_->setGeometry(rect());
  shadeTop_->setGeometry(0, 0, width(), 180);
  shadeBottom_->setGeometry(0, height() - 280, width(), 280);
  const int cx = width() / 2;
  const int cy = height() * 2 / 5;
  face_->move(cx - kFace / 2, cy - kFace / 2);
  theirCameraOff_->setGeometry(0, cy + kFace / 2 + 10, width(), 24);
  main_->setGeometry(rect());
  waiting_->setGeometry(rect());
  selfView_->place();
}

void CallScreen::resizeEvent(QResizeEvent*) {
  placeBackground();
}

void CallScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A repeated show in the same window keeps the filter. If the screen has moved to another
  // window, the filter moves too, since repaint requests are delivered to the top-level window.
  if (drawnIn_ == window()) return;
  if (drawnIn_) drawnIn_->removeEventFilter(this);
  drawnIn_ = window();
  drawnIn_->installEventFilter(this);
}

bool CallScreen::eventFilter(QObject* watched, QEvent* event) {
  // A redraw asked for just before this program was stopped would draw the call as it stood
  // then: the window's redraw settles the stop first, so what it draws is the call as it is.
  if (watched == drawnIn_ && event->type() == QEvent::UpdateRequest && parts_.store)
    parts_.store->noticeStop();
  // The event goes on as usual; the filter only needs to act before the window draws.
  return QWidget::eventFilter(watched, event);
}

void CallScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The ground for everything else, seen while there is no picture from the other side.
  paintCallGradient(p, rect());
}

}  // namespace mirelvoss

#include "moc_call_screen.cpp"
