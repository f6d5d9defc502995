#include "app/features/chat/search/chat_search_bar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/search/chat_search.h"
#include "app/features/chats/glyph_button.h"

namespace mirelvoss {
namespace {

constexpr int kButton = 40;
constexpr int kIcon = 20;
constexpr int kCounterPx = 13;
constexpr int kFieldPx = 15;
constexpr int kFieldHeight = 36;

enum class BarGlyph { magnifier, older, newer, cross };

void drawBarGlyph(QPainter& p, BarGlyph glyph, const QColor& colour) {
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case BarGlyph::magnifier:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      p.drawLine(QPointF(15, 15), QPointF(20, 20));
      break;
    case BarGlyph::older:
      p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)}));
      break;
    case BarGlyph::newer:
      p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
      break;
    case BarGlyph::cross:
      p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
      break;
  }
}

// A round button of the bar; a disabled one draws its glyph in the muted colour.
class BarButton : public GlyphButton {
 public:
  BarButton(BarGlyph glyph, const QString& tooltip, const char* name)
      : GlyphButton(Glyph::back, tooltip, kButton), barGlyph_(glyph) {
    setObjectName(name);
  }

 protected:
  void paintGlyph(QPainter& p, const QColor& colour, bool) const override {
    drawBarGlyph(p, barGlyph_, isEnabled() ? colour : lookOf(this).colours().muted);
  }

 private:
  BarGlyph barGlyph_;
};

class Magnifier : public QWidget {
 public:
  Magnifier() {
    setFixedSize(kIcon + 8, kIcon);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate((width() - kIcon) / 2.0, 0);
    p.scale(kIcon / 24.0, kIcon / 24.0);
    drawBarGlyph(p, BarGlyph::magnifier, lookOf(this).colours().muted);
  }
};

}  // namespace

ChatSearchBar::ChatSearchBar(ChatSearch* search, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), search_(search), onClose_(std::move(onClose)) {
  setObjectName("search-bar");
  setFixedHeight(kHeight);
  const QLocale here = locale();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 4, 0);
  row->setSpacing(4);
  row->addWidget(new Magnifier);

  field_ = new QLineEdit(search->text());
  field_->setObjectName("search-field");
  field_->setPlaceholderText(t(here, "search.placeholder"));
  field_->setMaxLength(ChatSearch::kMaxPoints);
  field_->setFrame(false);
  // Tall enough for the scripts whose lines run higher than Latin ones.
  field_->setMinimumHeight(kFieldHeight);
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  field_->installEventFilter(this);
  row->addWidget(field_, 1);

  counter_ = new QLabel;
  counter_->setObjectName("search-counter");
  row->addWidget(counter_);

  auto* older = new BarButton(BarGlyph::older, t(here, "search.older"), "search-older");
  auto* newer = new BarButton(BarGlyph::newer, t(here, "search.newer"), "search-newer");
  auto* close = new BarButton(BarGlyph::cross, t(here, "search.close"), "search-close");
  older_ = older;
  newer_ = newer;
  close_ = close;
  row->addWidget(older_);
  row->addWidget(newer_);
  row->addWidget(close_);

  followLook(this, [this](const AppTheme& theme) {
    const SurfaceColours& colours = theme.look.colours();
    QFont fieldFont = theme.font;
    fieldFont.setPixelSize(kFieldPx);
    field_->setFont(fieldFont);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { border: none; background: transparent; color: %1; }")
            .arg(colours.ink.name(QColor::HexArgb)));
    QPalette palette = field_->palette();
    palette.setColor(QPalette::PlaceholderText, colours.muted);
    field_->setPalette(palette);
    QFont counterFont = theme.font;
    counterFont.setPixelSize(kCounterPx);
    counter_->setFont(counterFont);
    counter_->setStyleSheet(QStringLiteral("color: %1;").arg(colours.muted.name(QColor::HexArgb)));
    update();
  });

  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (search_) search_->setQuery(text);
  });
  connect(older_, &QAbstractButton::clicked, this, [this] {
    if (search_) search_->move(+1);
  });
  connect(newer_, &QAbstractButton::clicked, this, [this] {
    if (search_) search_->move(-1);
  });
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  connect(search, &ChatSearch::changed, this, &ChatSearchBar::refresh);
  // The field takes the focus once the bar is on screen.
  QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
  refresh();
}

void ChatSearchBar::refresh() {
  if (!search_) return;
  const QString text = search_->counter(locale());
  if (text != counter_->text()) {
    counter_->setText(text);
    counter_->setAccessibleName(text);
    // A live region: screen readers announce the new count.
    QAccessibleEvent alert(counter_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
  older_->setEnabled(!search_->atOldest());
  newer_->setEnabled(!search_->atNewest());
}

bool ChatSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The main Enter key only: the keypad's Enter and repeats go to the field.
    if (key->key() == Qt::Key_Return && !key->isAutoRepeat() &&
        !key->modifiers().testFlag(Qt::KeypadModifier)) {
      if (search_) search_->move(key->modifiers().testFlag(Qt::ShiftModifier) ? -1 : +1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatSearchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), lookOf(this).colours().panel);
}

}  // namespace mirelvoss

#include "moc_chat_search_bar.cpp"
