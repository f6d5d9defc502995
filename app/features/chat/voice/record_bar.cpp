/*
 * Draws the strip shown while recording and runs the microphone-off dialog. Each call of set()
 * passes a new reading to the dot, the clock and the hint, and calls restyle() only when the
 * cancel state flips. restyle() takes fonts and colours from the theme and also runs when the look
 * changes. The dialog shares no state with the bar: it waits for the answer and then opens the
 * settings if asked.
 */
#include "app/features/chat/voice/record_bar.h"

#include <algorithm>

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "app/core/i18n/t.h"
#include "app/core/media/voice/voice_recorder.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/voice/keyed_dialog.h"
#include "app/features/common/call_icons.h"
#include "app/platform/microphone.h"

namespace mirelvoss {

namespace {

const QColor kRecordingRed(0xFF, 0x6B, 0x93);
constexpr int kDot = 10;
constexpr double kDotGrowth = 0.8;
constexpr int kHintSize = 14;
constexpr int kBarRadius = 23;

// The recording dot, scaled about its centre.
class RecordDot : public QWidget {
 public:
  explicit RecordDot(QWidget* parent) : QWidget(parent) {
    // Sized for the largest dot, 10 * 1.8 = 18 plus 2 to spare, so a loud input neither clips the
    // dot nor shifts the row.
    setFixedSize(static_cast<int>(kDot * (1 + kDotGrowth)) + 2,
                 static_cast<int>(kDot * (1 + kDotGrowth)) + 2);
  }
  void setScale(double scale) {
    scale_ = scale;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kRecordingRed);
    // A scale of 1.4 gives a side of 14, drawn around the widget's centre.
    const double side = kDot * scale_;
    p.drawEllipse(
        QRectF(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
  }

 private:
  double scale_ = 1.0;
};

}  // namespace

RecordBar::RecordBar(QWidget* parent) : QWidget(parent) {
  setObjectName("record-bar");
  setMinimumHeight(kMinHeight);
  // The corners outside the rounded panel let what lies behind show through.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(10);
  dot_ = new RecordDot(this);
  clock_ = new QLabel(this);
  clock_->setObjectName("record-clock");
  hint_ = new QLabel(this);
  hint_->setObjectName("record-hint");
  hint_->setTextFormat(Qt::PlainText);
  // The hint's text has no say in the row's width; it takes what the dot and the clock leave, and
  // set() cuts it to that.
  hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  row->addWidget(clock_, 0, Qt::AlignVCenter);
  row->addWidget(hint_, 1, Qt::AlignVCenter);
  followLook(this, [this](const AppTheme&) { restyle(); });
  set(0, 0, false);
}

void RecordBar::set(std::int64_t elapsedMs, double level, bool cancelArmed) {
  // A level of 0.5 gives 1.4. Levels outside 0 to 1 are clamped, which keeps the dot within its
  // fixed size.
  scale_ = 1 + kDotGrowth * std::clamp(level, 0.0, 1.0);
  // The cast holds because the constructor makes dot_ a RecordDot; the header knows it only as a
  // QWidget.
  static_cast<RecordDot*>(dot_)->setScale(scale_);
  clock_->setText(recordClock(elapsedMs));
  const QString hint = t(locale(), cancelArmed ? "voice.releaseToCancel" : "voice.slideToCancel");
  // One line, cut with an ellipsis.
  hint_->setText(
      hint_->fontMetrics().elidedText(hint, Qt::ElideRight, std::max(hint_->width(), 40)));
  // The label may hold a cut text, so the tooltip and the accessible name carry the full one.
  hint_->setToolTip(hint);
  // Without this comparison every new level or second would have the same hint read out again.
  if (hint_->accessibleName() != hint) {
    hint_->setAccessibleName(hint);
    // A live region: assistive technology reads each new hint out.
    QAccessibleEvent changed(hint_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
  // Fonts and palettes are rebuilt only when the state flips, not at each reading.
  if (armed_ != cancelArmed) {
    armed_ = cancelArmed;
    restyle();
  }
}

void RecordBar::restyle() {
  const AppTheme& theme = *themeOf(this);
  QFont clockFont = theme.font;
  clockFont.setPixelSize(kHintSize);
  clockFont.setWeight(QFont::DemiBold);
  clock_->setFont(clockFont);
  QPalette ink = clock_->palette();
  ink.setColor(QPalette::WindowText, theme.colours().ink);
  clock_->setPalette(ink);
  QFont hintFont = theme.font;
  hintFont.setPixelSize(kHintSize);
  hint_->setFont(hintFont);
  QPalette hintInk = hint_->palette();
  // Reads armed_, so set() must store the new state before it calls this.
  hintInk.setColor(QPalette::WindowText, armed_ ? theme.colours().danger : theme.colours().muted);
  hint_->setPalette(hintInk);
  update();
}

void RecordBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(lookOf(this).colours().panel);
  // At the least height of 46 the radius is 23 and the ends are half circles. A taller bar keeps
  // 23, and a lower one uses half its height.
  p.drawRoundedRect(QRectF(rect()), std::min(kBarRadius, height() / 2),
                    std::min(kBarRadius, height() / 2));
}

void RecordBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) restyle();
}

// The microphone may be null, in which case the dialog still shows but opens nothing. Otherwise it
// must outlive the dialog, as it is used after the wait.
QCoro::Task<void> showMicOff(QWidget* context, Microphone* microphone) {
  const QLocale l = context->locale();
  QList<DialogChoice> choices;
  choices.append(DialogChoice{t(l, "common.close"), "mic-off-close", false});
  choices.append(DialogChoice{
      t(l, "native.voice.openMicSettings"), "mic-off-settings", true, false, true});
  DialogIcon micOff = [](QPainter& p, const QRectF& box, const QColor& colour) {
    paintCallIcon(p, CallIcon::micOff, box, colour);
  };
  SharedFuture<std::optional<bool>> dialog =
      keyedDialog(context, "mic-off", t(l, "voice.micNeeded"), t(l, "native.voice.micOffWindows"),
                  choices, std::move(micOff));
  const std::optional<bool> settings = co_await dialog;
  // Only the settings choice answers true; Close and a dismissed dialog both end here.
  if (settings == true && microphone != nullptr) co_await microphone->openSettings();
}

}  // namespace mirelvoss

#include "moc_record_bar.cpp"
