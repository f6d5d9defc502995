#include "app/features/common/ask.h"

#include <functional>
#include <memory>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/ui.h"

namespace mirelvoss {
namespace {

constexpr int kCardWidth = 400;
constexpr double kCardRadius = 28;
constexpr int kIconSize = 40;
const QColor kBarrier(0, 0, 0, 138);  // black at 54 %

// A text button of the dialog, its text in ink or danger; the main action filled with the app
// accent, its text in the accent's own text colour.
class DialogButton : public QPushButton {
 public:
  DialogButton(const DialogChoice& choice, QWidget* parent)
      : QPushButton(choice.label, parent), danger_(choice.danger), filled_(choice.filled) {
    setObjectName(choice.key);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(40);
    // Return and Enter press the button with the focus (the dialog's main one as it opens), as
    // Space does: the overlay is no QDialog, which would make that so by itself.
    setAutoDefault(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTheme& theme = *themeOf(this);
    const Look look = lookOf(this);
    const QColor colour = filled_  ? look.onAppAccent
                          : danger_ ? theme.colours().danger
                                    : theme.colours().ink;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (filled_) {
      p.setPen(Qt::NoPen);
      p.setBrush(look.appAccent);
      p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    if (underMouse() || isDown() || hasFocus()) {
      QColor overlay = colour;
      overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
      p.setPen(Qt::NoPen);
      p.setBrush(overlay);
      p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter, text());
  }

  QSize sizeHint() const override {
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    return {QFontMetrics(f).horizontalAdvance(text()) + (filled_ ? 40 : 24), 40};
  }

 private:
  bool danger_;
  bool filled_;
};

// The dialog's icon, in ink.
class DialogMark : public QWidget {
 public:
  explicit DialogMark(DialogIcon icon) : icon_(std::move(icon)) {
    setObjectName("ask-icon");
    setFixedSize(kIconSize, kIconSize);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    icon_(p, QRectF(rect()).adjusted(4, 4, -4, -4), lookOf(this).colours().ink);
  }

 private:
  DialogIcon icon_;
};

// The barrier over the whole window with the card in its centre.
class AskOverlay : public QWidget {
 public:
  AskOverlay(QWidget* context, const QString& title, const QString& text,
             const QList<DialogChoice>& choices, const DialogIcon& icon, DialogHold hold,
             std::function<void(std::optional<bool>)> done)
      : QWidget(context->window()), done_(std::move(done)), hold_(hold) {
    setObjectName("ask");
    // Over the whole window, in the look of the page that asks: the window itself may hold
    // another theme, or none.
    applyTheme(this, *themeOf(context));
    QWidget* window = parentWidget();
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);

    card_ = new QWidget(this);
    card_->setObjectName("ask-card");
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(0);

    auto* titleLabel = new QLabel(title, card_);
    titleLabel->setObjectName("ask-title");
    titleLabel->setWordWrap(true);
    auto* textLabel = new QLabel(text, card_);
    textLabel->setObjectName("ask-text");
    textLabel->setWordWrap(true);
    // Callers fill in names and texts of other people: never read as markup.
    for (QLabel* label : {titleLabel, textLabel}) label->setTextFormat(Qt::PlainText);
    if (icon) {
      column->addWidget(new DialogMark(icon), 0, Qt::AlignHCenter);
      column->addSpacing(16);
      for (QLabel* label : {titleLabel, textLabel}) label->setAlignment(Qt::AlignCenter);
    }
    column->addWidget(titleLabel);
    column->addSpacing(12);
    column->addWidget(textLabel);
    column->addSpacing(20);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    DialogButton* last = nullptr;
    for (const DialogChoice& choice : choices) {
      last = new DialogButton(choice, card_);
      row->addWidget(last);
      connect(last, &QPushButton::clicked, this,
              [this, answer = choice.answer] { finish(answer); });
    }
    column->addLayout(row);

    followLook(this, [titleLabel](const AppTheme& theme) {
      QFont titleFont = theme.font;
      titleFont.setPixelSize(20);
      titleFont.setWeight(QFont::Bold);
      titleLabel->setFont(titleFont);
    });
    textStyle(textLabel, &SurfaceColours::muted, 15);
    placeCard();
    card_->installEventFilter(this);
    show();
    raise();
    if (last) last->setFocus();
  }

  ~AskOverlay() override { report(std::nullopt); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (hold_ == DialogHold::modal) p.fillRect(rect(), kBarrier);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(lookOf(this).colours().panel);
    p.drawRoundedRect(QRectF(card_->geometry()), kCardRadius, kCardRadius);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (!card_->geometry().contains(event->position().toPoint())) finish(std::nullopt);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      finish(std::nullopt);
      return;
    }
    QWidget::keyPressEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      placeCard();
    }
    // A font that arrives later (the theme's) changes what the texts need.
    if (watched == card_ && event->type() == QEvent::LayoutRequest) placeCard();
    return false;
  }

 private:
  void placeCard() {
    const int w = std::min(kCardWidth, width() - 48);
    card_->setFixedWidth(std::max(w, 0));
    // As high as the wrapped texts need at this width; adjustSize() alone measures them
    // unwrapped and cuts a long text.
    card_->setFixedHeight(std::max(card_->layout()->heightForWidth(card_->width()),
                                   card_->layout()->minimumSize().height()));
    card_->move((width() - card_->width()) / 2, (height() - card_->height()) / 2);
    // Beside: clicks outside the card reach what lies under it.
    if (hold_ == DialogHold::beside) setMask(QRegion(card_->geometry()));
  }

  void finish(std::optional<bool> result) {
    report(result);
    close();
  }

  // The first answer counts.
  void report(std::optional<bool> result) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done(result);
  }

  std::function<void(std::optional<bool>)> done_;
  DialogHold hold_;
  QWidget* card_;
};

}  // namespace

SharedFuture<std::optional<bool>> choose(QWidget* context, const QString& title,
                                         const QString& text, const QList<DialogChoice>& choices,
                                         DialogIcon icon, DialogHold hold) {
  auto done = std::make_shared<Completer<std::optional<bool>>>();
  SharedFuture<std::optional<bool>> result = done->future();
  new AskOverlay(context, title, text, choices, icon, hold,
                 [done](std::optional<bool> answer) { done->complete(answer); });
  return result;
}

SharedFuture<bool> ask(QWidget* context, const QString& title, const QString& text,
                       const QString& okLabel, bool danger) {
  auto done = std::make_shared<Completer<bool>>();
  SharedFuture<bool> result = done->future();
  new AskOverlay(context, title, text,
                 {{t(context->locale(), "common.cancel"), "ask-cancel", false, false},
                  {okLabel, "ask-ok", true, danger}},
                 {}, DialogHold::modal,
                 [done](std::optional<bool> answer) { done->complete(answer.value_or(false)); });
  return result;
}

bool dialogShown(const QWidget* window) {
  // Found by kind, not by name: keyed dialogs carry names of their own.
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (dynamic_cast<AskOverlay*>(child) != nullptr && child->isVisible()) return true;
  }
  return false;
}

}  // namespace mirelvoss
