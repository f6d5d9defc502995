/*
 * Draws and lays out the building blocks of the settings pages. A GroupedPage holds a scrolling
 * column, Groups in that column stack rows inside a card, and the rows are buttons whose labels
 * let the mouse through, so the row itself gets the click. Rows keep no changing state: a tap only
 * calls the callback given at construction, and a new value appears when the caller hands new
 * widgets to setChildren(). The small painted parts read colours and layout direction at each
 * paint, so they follow theme and direction changes with a repaint.
 */
#include "app/features/settings/settings_kit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/back_button.h"
#include "app/features/common/look.h"
#include "app/features/common/panel_card.h"
#include "app/features/common/ui.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

constexpr int kRowHeight = 48;
constexpr int kRowPadding = 16;
constexpr int kCardRadius = 14;

// A one-line title cut with an ellipsis at the end when it does not fit.
class KitTitle : public QLabel {
 public:
  KitTitle() { setMinimumWidth(0); }
  // QLabel's own minimum is as wide as the whole text, which would stop the layout from squeezing
  // the title, and the ellipsis would never be needed. Only the height is kept.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // The cut is worked out at each paint for the current width. text() keeps the full title,
    // which is what GroupedPage::title() returns.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), int(QStyle::visualAlignment(layoutDirection(), alignment())), shown);
  }
};

class KitDivider : public QWidget {
 public:
  KitDivider() {
    setObjectName("group-divider");
    setFixedHeight(1);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Indented at the start of the line, where the titles begin.
    QRect line = rect();
    // In a row 300 wide the line starts at x = 16 when reading left to right, and ends at x = 284
    // when reading right to left.
    if (layoutDirection() == Qt::LeftToRight) {
      line.setLeft(kRowPadding);
    } else {
      line.setRight(width() - kRowPadding);
    }
    QPainter(this).fillRect(line, lookOf(this).colours().line);
  }
};

// The "go on" arrow; it points to the end of the line.
class KitChevron : public QWidget {
 public:
  KitChevron() {
    setObjectName("row-chevron");
    setFixedSize(16, 16);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lookOf(this).colours().muted, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // d mirrors the x offsets around the centre (8, 8). Left to right the stroke runs (5.5, 3),
    // (10.5, 8), (5.5, 13); right to left the tip is at x = 5.5 instead.
    const double d = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    const QPointF c(width() / 2.0, height() / 2.0);
    p.drawLine(c + QPointF(-2.5 * d, -5), c + QPointF(2.5 * d, 0));
    p.drawLine(c + QPointF(2.5 * d, 0), c + QPointF(-2.5 * d, 5));
  }
};

// The switch of a GroupSwitch: it shows the row's value and never turns itself.
class KitToggle : public QAbstractButton {
 public:
  explicit KitToggle(const bool* value) : value_(value) {
    setObjectName("switch-toggle");
    setFixedSize(44, 26);
    setCursor(Qt::PointingHandCursor);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(*value_ ? look.appAccent : look.colours().line);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const double knob = height() - 6;
    // atEnd means the right edge: on in a left-to-right layout, or off in a right-to-left one.
    // With the fixed 44 by 26 size the knob is 20 wide, so x is 44 - 3 - 20 = 21 there and 3 at
    // the left.
    const bool atEnd = *value_ == (layoutDirection() == Qt::LeftToRight);
    const double x = atEnd ? width() - 3 - knob : 3;
    p.setBrush(*value_ ? look.onAppAccent : look.colours().background);
    p.drawEllipse(QRectF(x, 3, knob, knob));
  }

 private:
  // Points at the value_ member of the GroupSwitch that holds this toggle, so both share one value
  // and no copy can fall out of step.
  const bool* value_;
};

// Tints the whole button with the ink colour, at 10% while pressed and 5% while only hovered. A
// disabled button gets no tint.
void paintPress(QAbstractButton* button) {
  if (!button->isEnabled() || !(button->isDown() || button->underMouse())) return;
  QColor overlay = lookOf(button).colours().ink;
  overlay.setAlphaF(button->isDown() ? 0.10f : 0.05f);
  QPainter p(button);
  p.fillRect(button->rect(), overlay);
}

}  // namespace

void leavePage(QWidget* context) {
  Router* router = Router::of(context);
  if (!router) return;
  if (router->canPop()) {
    router->pop();
  } else {
    router->go(QStringLiteral("/home"));
  }
}

GroupedPage::GroupedPage(const QString& title, const QList<QWidget*>& children, const QString& key,
                         QWidget* parent)
    : QWidget(parent) {
  setObjectName(key.isEmpty() ? QStringLiteral("grouped-page") : key);
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::rest);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* bar = new QWidget;
  bar->setObjectName("page-top-bar");
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 8, 16, 8);
  barRow->setSpacing(8);
  auto* back = new BackButton(QStringLiteral("page-back"));
  back->setAccessibleName(t(locale(), "common.back"));
  connect(back, &QToolButton::clicked, this, [this] { leavePage(this); });
  barRow->addWidget(back);
  title_ = new KitTitle;
  title_->setObjectName("page-title");
  title_->setText(title);
  title_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  textStyle(title_, &SurfaceColours::ink, 20, QFont::DemiBold);
  barRow->addWidget(title_, 1);
  page->addWidget(bar);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("page-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // The content widget grows to fill the viewport, which gives the column's stretch room to push
  // the groups to the top.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  thinScrollBar(scroll);
  auto* content = new QWidget;
  content->setObjectName("page-column");
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(16, 8, 16, 24);
  column_->setSpacing(0);
  // This stretch stays the last item of the column for good; setChildren() relies on it being
  // there.
  column_->addStretch(1);
  scroll->setWidget(content);
  // This has to come after setWidget(), which turns the content's background filling on. Left on,
  // it would paint over the page's own background.
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  page->addWidget(scroll, 1);
  setChildren(children);
}

void GroupedPage::setChildren(const QList<QWidget*>& children) {
  // Takes items from the front until only the trailing stretch is left.
  while (column_->count() > 1) {
    QLayoutItem* item = column_->takeAt(0);
    QWidget* old = item->widget();
    // A child given again stays (and keeps its state).
    if (old && !children.contains(old)) {
      // deleteLater() waits for the event loop, so hide() takes the child off the screen now. The
      // delay also lets a row finish its click handling when that click caused the rebuild.
      old->hide();
      old->deleteLater();
    }
    // takeAt() hands the layout item over to the caller. Deleting it leaves its widget alive,
    // which a child given again depends on.
    delete item;
  }
  int at = 0;
  // Inserting at a running index keeps the stretch last: three children take places 0, 1 and 2,
  // and the stretch moves to 3. A child that was explicitly shown or hidden before keeps that
  // state, so one hidden on purpose is not revealed by a rebuild.
  for (QWidget* child : children) {
    column_->insertWidget(at++, child);
    // In place at once, not at the next turn, as the old children are gone at once.
    if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
  }
}

void GroupedPage::setTitle(const QString& title) {
  title_->setText(title);
  title_->update();
}

QString GroupedPage::title() const {
  return title_->text();
}

Group::Group(const QList<QWidget*>& children, const QString& header, const QString& note,
             QWidget* parent)
    : QWidget(parent) {
  setObjectName("group");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 16, 0, 0);
  layout->setSpacing(0);
  if (!header.isEmpty()) {
    auto* label = new QLabel(header);
    label->setObjectName("group-header");
    label->setContentsMargins(kRowPadding, 0, kRowPadding, 6);
    textStyle(label, &SurfaceColours::muted, 13, QFont::DemiBold);
    layout->addWidget(label);
  }
  auto* card = new PanelCard("group-card", kCardRadius);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (qsizetype i = 0; i < children.size(); ++i) {
    // The divider goes before every row but the first, so three rows get two dividers and a single
    // row gets none.
    if (i > 0) rows->addWidget(new KitDivider);
    rows->addWidget(children[i]);
  }
  layout->addWidget(card);
  if (!note.isEmpty()) {
    auto* label = new QLabel(note);
    label->setObjectName("group-note");
    label->setWordWrap(true);
    label->setContentsMargins(kRowPadding, 6, kRowPadding, 0);
    textStyle(label, &SurfaceColours::muted, 13);
    layout->addWidget(label);
  }
}

GroupRow::GroupRow(GroupRowOptions options, QWidget* parent)
    : QAbstractButton(parent), options_(std::move(options)) {
  if (!options_.key.isEmpty()) setObjectName(options_.key);
  setMinimumHeight(kRowHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  if (options_.onTap) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The handler reads the callback from options_, since the options parameter has been moved
    // from by now.
    connect(this, &QAbstractButton::clicked, this, [this] { options_.onTap(); });
  }
  // paintEvent() does not draw this text, the label below does. It gives the button a name for
  // assistive tools.
  setText(options_.title);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowPadding, 8, kRowPadding, 8);
  row->setSpacing(12);
  if (options_.leading) row->addWidget(options_.leading);
  // Rows show names and handles: never read as markup.
  title_ = new QLabel(options_.title);
  title_->setObjectName("row-title");
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  // Without this the label would be the widget under the pointer and the press would go to it
  // first, not to the row.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  textStyle(
      title_,
      options_.danger || options_.dangerAlert ? &SurfaceColours::danger : &SurfaceColours::ink, 15);
  row->addWidget(title_, 1);
  if (options_.value) {
    value_ = new QLabel(*options_.value);
    value_->setObjectName("row-value");
    value_->setTextFormat(Qt::PlainText);
    value_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (options_.valueDirection) value_->setLayoutDirection(*options_.valueDirection);
    textStyle(value_, &SurfaceColours::muted, 15);
    row->addWidget(value_, 1);
    placeValue();
  }
  if (options_.chevron) {
    chevron_ = new KitChevron;
    row->addWidget(chevron_);
  }
}

void GroupRow::placeValue() {
  if (!value_) return;
  // The end of the row's line, whatever direction the value itself is written in.
  const Qt::Alignment end = layoutDirection() == Qt::LeftToRight ? Qt::AlignRight : Qt::AlignLeft;
  // In a right-to-left row the end is the left side. A value label that inherits that direction
  // would flip AlignLeft back to the right, and AlignAbsolute prevents it.
  value_->setAlignment(end | Qt::AlignAbsolute | Qt::AlignVCenter);
}

void GroupRow::changeEvent(QEvent* event) {
  // The alignment was worked out from the old direction, so it is set again when the row turns.
  if (event->type() == QEvent::LayoutDirectionChange) {
    placeValue();
    // A value with a direction of its own keeps it.
    if (value_ && options_.valueDirection) value_->setLayoutDirection(*options_.valueDirection);
  }
  QAbstractButton::changeEvent(event);
}

QSize GroupRow::sizeHint() const {
  // The fallback serves until the constructor has set a layout. After that the content decides,
  // with 48 as the floor: a content height of 35 gives 48, a wrapped title needing 60 gives 60.
  QSize hint = layout() ? layout()->sizeHint() : QSize(200, kRowHeight);
  return {hint.width(), std::max(hint.height(), kRowHeight)};
}

void GroupRow::paintEvent(QPaintEvent*) {
  if (options_.onTap) paintPress(this);
}

bool GroupRow::hitButton(const QPoint& pos) const {
  // A row without an action stays inert (not disabled, so its texts keep their colours).
  return options_.onTap && rect().contains(pos);
}

GroupSwitch::GroupSwitch(const QString& title, bool value, std::function<void(bool)> onChange,
                         const QString& key, QWidget* parent)
    : QAbstractButton(parent), value_(value), onChange_(std::move(onChange)) {
  if (!key.isEmpty()) setObjectName(key);
  setMinimumHeight(kRowHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  setText(title);
  setAccessibleName(title);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowPadding, 8, kRowPadding, 8);
  row->setSpacing(12);
  auto* label = new QLabel(title);
  label->setObjectName("row-title");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  textStyle(label, &SurfaceColours::ink, 15);
  row->addWidget(label, 1);
  // The toggle gets the address of value_, not its value, so value_ must stay a member of this
  // row.
  toggle_ = new KitToggle(&value_);
  row->addWidget(toggle_);
  const bool enabled = static_cast<bool>(onChange_);
  // Disabling the row disables the toggle inside it too, which is why the toggle then paints at
  // half opacity.
  setEnabled(enabled);
  if (enabled) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // value_ is not changed here. The switch keeps showing the old value until the page builds a
    // new row, so two quick taps on a switch that is off both call onChange with true.
    auto turn = [this] { onChange_(!value_); };
    connect(this, &QAbstractButton::clicked, this, turn);
    // The toggle is a button of its own and keeps the clicks made on it, so it needs its own
    // connection; a single click still calls onChange just once.
    connect(toggle_, &QAbstractButton::clicked, this, turn);
  }
}

QSize GroupSwitch::sizeHint() const {
  QSize hint = layout()->sizeHint();
  return {hint.width(), std::max(hint.height(), kRowHeight)};
}

void GroupSwitch::paintEvent(QPaintEvent*) {
  paintPress(this);
}

bool GroupSwitch::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

Waiting::Waiting(QWidget* parent) : QLabel(parent) {
  setObjectName("waiting");
  setAlignment(Qt::AlignCenter);
  setContentsMargins(24, 24, 24, 24);
  setText(t(locale(), "panel.loading"));
  textStyle(this, &SurfaceColours::muted, 15);
}

void Waiting::changeEvent(QEvent* event) {
  // The text was translated once in the constructor, so it has to be looked up again when the
  // widget's locale changes.
  if (event->type() == QEvent::LocaleChange) setText(t(locale(), "panel.loading"));
  QLabel::changeEvent(event);
}

}  // namespace mirelvoss

#include "moc_settings_kit.cpp"
