/*
 * Builds the screen of a ringing call once and refills it through setInputs whenever the call's
 * data changes. Decline is wired for good in the constructor, while accept starts with an empty
 * handler and gets a real one from setInputs, because accepting needs the id of the call. Both
 * buttons pass straight to the store, and the screen changes nothing about itself when they are
 * pressed.
 */
#include "app/features/call/incoming_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/features/call/call_control.h"
#include "app/features/common/look.h"

namespace mirelvoss {

namespace {
const QColor kDeclineRed(0xB4, 0x23, 0x4F);
const QColor kAcceptGreen(0x0A, 0xA4, 0x83);
}  // namespace

IncomingScreen::IncomingScreen(std::shared_ptr<CallStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  setObjectName("incoming-screen");
  NightTheme::attach(this);
  const QLocale locale = this->locale();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 40);
  column->addStretch(1);
  // A fixed-size slot for the face, which setInputs creates and may replace; the slot keeps the
  // face's place in the column, so the name below does not move.
  faceBox_ = new QWidget(this);
  faceBox_->setFixedSize(kFace, kFace);
  auto* faceLayout = new QVBoxLayout(faceBox_);
  faceLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(faceBox_, 0, Qt::AlignHCenter);
  name_ = new QLabel(this);
  // Plain text, so a name containing markup such as <b> appears as typed instead of being
  // rendered.
  name_->setTextFormat(Qt::PlainText);
  name_->setAlignment(Qt::AlignCenter);
  name_->setWordWrap(true);
  QFont big = name_->font();
  big.setPixelSize(28);
  big.setBold(true);
  name_->setFont(big);
  name_->setStyleSheet("color: white; padding-top: 16px;");
  column->addWidget(name_);
  subtitle_ = new QLabel(this);
  subtitle_->setObjectName("incoming-subtitle");
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setAccessibleDescription("live");
  subtitle_->setStyleSheet("color: rgba(255, 255, 255, 0.75); font-size: 15px;");
  column->addWidget(subtitle_);
  column->addStretch(1);
  auto* row = new QHBoxLayout;
  decline_ = new CallControl(
      CallIcon::hangUp, t(locale, "call.decline"), [this] { store_->decline(); }, kDeclineRed,
      Qt::white, kControl);
  decline_->setObjectName("incoming-decline");
  accept_ = new CallControl(CallIcon::phone, t(locale, "call.accept"), {}, kAcceptGreen, Qt::white,
                            kControl);
  accept_->setObjectName("incoming-accept");
  row->addStretch(1);
  row->addWidget(decline_);
  row->addStretch(1);
  row->addWidget(accept_);
  row->addStretch(1);
  column->addLayout(row);
}

void IncomingScreen::setInputs(const CallView& view, const QString& name,
                               std::optional<QString> subtitle, bool lockScreen) {
  const QLocale locale = this->locale();
  // CallFace takes lockScreen in its constructor, so a change of that flag means a new face. With
  // the flag unchanged the existing one is kept and just renamed, and the first call always
  // creates one.
  if (!face_ || lockScreen != lockScreen_) {
    delete face_;
    face_ = new CallFace(name, kFace, lockScreen, faceBox_);
    faceBox_->layout()->addWidget(face_);
    lockScreen_ = lockScreen;
  }
  face_->setName(name);
  name_->setText(name);
  // A given subtitle wins even when it is an empty string; the video or voice text appears when
  // there is none at all.
  subtitle_->setText(
      subtitle ? *subtitle
               : (view.video ? t(locale, "call.incomingVideo") : t(locale, "call.incomingVoice")));
  // Stays empty while the view has no call id, which also clears the handler of an earlier view.
  // Otherwise it captures copies of the store pointer and the id, so the button accepts the call
  // it was last set up for.
  std::function<void()> accept;
  if (view.callId) {
    accept = [store = store_, id = *view.callId] { store->accept(id); };
  }
  accept_->set(view.video ? CallIcon::camera : CallIcon::phone, t(locale, "call.accept"),
               std::move(accept), kAcceptGreen, Qt::white);
}

void IncomingScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(rect().topLeft(), rect().bottomRight());
  g.setColorAt(0, QColor(0x1B, 0x2A, 0x3A));
  g.setColorAt(1, QColor(0x0B, 0x0E, 0x14));
  p.fillRect(rect(), g);
}

}  // namespace mirelvoss

#include "moc_incoming_screen.cpp"
