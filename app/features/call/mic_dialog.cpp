/*
 * Builds a modal card with a microphone mark, a title, a text and one or two buttons, then gives
 * OK the focus. The constructor does the whole build, and its CallDialog argument picks the text
 * and decides whether there is a settings button. The finished card goes to present(), while
 * placePanel() sizes and centres it inside the layer. Both buttons end in dismiss().
 */
#include "app/features/call/mic_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/call_icons.h"
#include "app/features/common/panel_card.h"
#include "app/features/common/ui.h"

namespace mirelvoss {
namespace {

constexpr double kMicCardRadius = 28;

// The crossed-out microphone at the top of the card.
class MicOffMark : public QWidget {
 public:
  MicOffMark() {
    setObjectName("mic-dialog-icon");
    setFixedSize(MicDialog::kIcon, MicDialog::kIcon);
    // The colour is read at paint time, so a change of look needs nothing but a repaint.
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 4 on each side leaves the icon a 32 by 32 square inside the widget's 40.
    paintCallIcon(p, CallIcon::micOff, QRectF(rect()).adjusted(4, 4, -4, -4),
                  lookOf(this).colours().ink);
  }
};

// A text button of the dialog in the ink colour.
class MicDialogButton : public QPushButton {
 public:
  MicDialogButton(const QString& text, const char* key) : QPushButton(text) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setMinimumHeight(40);
    // Unlike the mark above, a button stores its font and palette, so both are set again on a look
    // change. Starting from the current palette keeps the other colour roles as they are.
    followLook(this, [this](const AppTheme& theme) {
      QFont f = theme.font;
      f.setPixelSize(15);
      f.setWeight(QFont::DemiBold);
      setFont(f);
      QPalette palette = this->palette();
      palette.setColor(QPalette::ButtonText, lookOf(this).colours().ink);
      setPalette(palette);
    });
  }
};

}  // namespace

MicDialog::MicDialog(QWidget* context, CallDialog dialog, std::function<void()> openSettings)
    : ModalLayer(context, t(context->locale(), "common.close")) {
  setObjectName("mic-dialog");
  const QLocale here = context->locale();
  auto* card = new PanelCard("mic-dialog-card", kMicCardRadius);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(0);
  column->addWidget(new MicOffMark, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  auto* title = new QLabel(t(here, "call.micDenied"));
  title->setObjectName("mic-dialog-title");
  title->setAlignment(Qt::AlignCenter);
  // Every value other than micDenied gets the text about the system switch, whereas the settings
  // button further down tests for micSystemOff itself.
  auto* text = new QLabel(t(
      here, dialog == CallDialog::micDenied ? "call.micDeniedHint" : "native.call.micOffWindows"));
  text->setObjectName("mic-dialog-text");
  for (QLabel* label : {title, text}) {
    label->setWordWrap(true);
    // Left on automatic, a QLabel would render text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
  }
  textStyle(title, &SurfaceColours::ink, 20, QFont::Bold);
  textStyle(text, &SurfaceColours::muted, 15);
  column->addWidget(title);
  column->addSpacing(12);
  column->addWidget(text);
  column->addSpacing(20);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  if (dialog == CallDialog::micSystemOff) {
    auto* settings =
        new MicDialogButton(t(here, "native.voice.openMicSettings"), "mic-dialog-settings");
    // The layer is told to close before the settings are opened. With an empty callback the button
    // just closes the dialog.
    connect(settings, &QPushButton::clicked, this, [this, openSettings] {
      dismiss();
      if (openSettings) openSettings();
    });
    row->addWidget(settings);
  }
  auto* ok = new MicDialogButton(t(here, "common.ok"), "mic-dialog-ok");
  connect(ok, &QPushButton::clicked, this, &ModalLayer::dismiss);
  row->addWidget(ok);
  column->addLayout(row);

  present(card);
  ok->setFocus();
}

void MicDialog::placePanel() {
  QWidget* card = panel();
  // Leaves at least 24 free on either side: a layer 1000 wide gives the full 400, one 360 wide
  // gives 312, and below 48 the width stops at 0 instead of going negative.
  card->setFixedWidth(std::max(0, std::min(kWidth, width() - 48)));
  // As high as the wrapped texts need at this width.
  card->setFixedHeight(std::max(card->layout()->heightForWidth(card->width()),
                                card->layout()->minimumSize().height()));
  card->move((width() - card->width()) / 2, (height() - card->height()) / 2);
}

MicDialog* showMicDialog(QWidget* context, CallDialog dialog, std::function<void()> openSettings) {
  return new MicDialog(context, dialog, std::move(openSettings));
}

}  // namespace mirelvoss

#include "moc_mic_dialog.cpp"
