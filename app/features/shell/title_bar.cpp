/*
 * Draws the window's bar and keeps its colours, its caption buttons and the button rectangles
 * known to the host in step. The surface probed beneath the bar picks the colours; until one is
 * seen, the session's appearance does, or else the night surface. New surfaces, appearances,
 * locales and platform looks go through rebuild(), which restyles and queues a report, while a new
 * frame state only restyles. Clicks go out to the frame, whose state comes back through a
 * listener. The chrome stacks the bar above the screens and supplies the probe.
 */
#include "app/features/shell/title_bar.h"

#include <QAccessible>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/look.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr int kInset = 4;
constexpr double kRadius = 8;
constexpr int kGlyph = 16;

void logWindowError(const QString& message) {
  appLog("window", message);
}

// Only a maximized window's Maximize button differs from its plain name: it becomes "restore",
// which ends up in the glyph's object name.
QString stateNameOf(CaptionButton button, bool maximized) {
  if (button == CaptionButton::Maximize && maximized) return QStringLiteral("restore");
  return captionButtonName(button);
}

}  // namespace

const Provider<WindowFrame*> windowFrameProvider("windowFrame", [](Ref) {
  return AppPlatform::current().windowFrame();
});

// ---- one caption button ----

class TitleBar::Button : public QAbstractButton {
 public:
  Button(CaptionButton kind, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent), kind_(kind) {
    setObjectName("caption-" + captionButtonName(kind));
    setFixedSize(kButtonWidth, kHeight);
    // A click on a caption button leaves the keyboard focus where it was in the screen below.
    setFocusPolicy(Qt::NoFocus);
    glyph_ = new QWidget(this);
    // The glyph widget paints nothing itself; it lends its place and object name, and paintEvent()
    // of the button draws inside its geometry. Mouse events over it go to the button.
    glyph_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // (46 - 16) / 2 = 15 and (32 - 16) / 2 = 8, so the glyph is the 16-pixel square whose corner
    // is at (15, 8).
    glyph_->setGeometry((kButtonWidth - kGlyph) / 2, (kHeight - kGlyph) / 2, kGlyph, kGlyph);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  }

  // Takes over state and colours, and translates the accessible name and tooltip anew each time,
  // which is how a locale change reaches them: changeEvent() calls rebuild(), that calls
  // restyle(), and restyle() calls this.
  void set(const WindowFrameState& state, const Look& look) {
    state_ = state;
    look_ = look;
    const QString stateName = stateNameOf(kind_, state.maximized);
    glyph_->setObjectName(objectName() + '-' + stateName);
    const QLocale locale = this->locale();
    switch (kind_) {
      case CaptionButton::Minimize:
        setAccessibleName(t(locale, "native.window.minimize"));
        break;
      case CaptionButton::Maximize:
        setAccessibleName(state.maximized ? t(locale, "native.window.restore")
                                          : t(locale, "native.window.maximize"));
        break;
      case CaptionButton::Close:
        setAccessibleName(t(locale, "common.close"));
        break;
    }
    setToolTip(accessibleName());
    update();
  }

  // The tint behind the glyph: ink at 14 % when pressed and hovered, 8 % when only hovered.
  double tint() const {
    const bool hovered = state_.hovered == kind_;
    // Both must name this button: one that is still pressed after the pointer left it has no tint.
    if (hovered && state_.pressed == kind_) return 0.14;
    return hovered ? 0.08 : 0;
  }
  // Hovering gives full ink even in an inactive window, where the glyph is otherwise muted.
  QColor glyphColour() const {
    const bool hovered = state_.hovered == kind_;
    return state_.active || hovered ? look_.colours().ink : look_.colours().muted;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (const double alpha = tint(); alpha > 0) {
      QColor fill = look_.colours().ink;
      fill.setAlphaF(float(alpha));
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset), kRadius,
                        kRadius);
    }
    p.setPen(QPen(glyphColour(), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // Leaves a 9-pixel square from (18.5, 11.5) to (27.5, 20.5). The half pixels put its edges on
    // pixel centres at scale 1, so that the thin strokes stay sharp.
    const QRectF g = QRectF(glyph_->geometry()).adjusted(3.5, 3.5, -3.5, -3.5);
    switch (kind_) {
      case CaptionButton::Minimize:
        p.drawLine(QPointF(g.left(), g.center().y()), QPointF(g.right(), g.center().y()));
        break;
      case CaptionButton::Maximize:
        if (state_.maximized) {
          // The restore glyph is two overlapping 7-pixel squares. The front one sits at the lower
          // left, from (18.5, 13.5) to (25.5, 20.5); the polyline then draws only the part of the
          // back one that shows above and to the right of it.
          const QRectF front = g.adjusted(0, 2, -2, 0);
          p.drawRect(front);
          p.drawPolyline(
              QPolygonF({QPointF(g.left() + 2, front.top()), QPointF(g.left() + 2, g.top()),
                         QPointF(g.right(), g.top()), QPointF(g.right(), front.bottom() - 2),
                         QPointF(front.right(), front.bottom() - 2)}));
        } else {
          p.drawRect(g);
        }
        break;
      case CaptionButton::Close:
        p.drawLine(g.topLeft(), g.bottomRight());
        p.drawLine(g.topRight(), g.bottomLeft());
        break;
    }
  }

 private:
  CaptionButton kind_;
  QWidget* glyph_;
  WindowFrameState state_;
  Look look_;
};

// ---- the bar ----

TitleBar::TitleBar(WindowFrame& frame, std::function<std::optional<Surface>()> under,
                   QWidget* parent)
    : QWidget(parent), frame_(frame), under_(std::move(under)) {
  setObjectName("title-bar");
  setFixedHeight(kHeight);
  // The buttons sit at the right edge whatever the language; only the name row follows it.
  setLayoutDirection(Qt::LeftToRight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  nameRow_ = new QWidget;
  nameRow_->setObjectName("title-name-row");
  auto* name = new QHBoxLayout(nameRow_);
  name->setContentsMargins(12, 0, 8, 0);
  name->setSpacing(8);
  mark_ = new QWidget;
  mark_->setObjectName("title-mark");
  mark_->setFixedSize(8, 8);
  name_ = new QLabel(QStringLiteral("Mirelvoss"));
  name_->setObjectName("title-app");
  name_->setLayoutDirection(Qt::LeftToRight);
  name_->setTextFormat(Qt::PlainText);
  name_->setMinimumWidth(0);
  name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  name->addWidget(mark_);
  name->addWidget(name_);
  name->addStretch(1);
  row->addWidget(nameRow_, 1);

  // report() reads the rectangles by index as minimize, maximize, close, so this order must match
  // it.
  const std::array<CaptionButton, 3> kinds = {CaptionButton::Minimize, CaptionButton::Maximize,
                                              CaptionButton::Close};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const CaptionButton kind = kinds[i];
    buttons_[i] = new Button(
        kind,
        [this, kind] {
          // A click only asks the frame. state_ is not touched here; it changes when the frame
          // announces a new state.
          switch (kind) {
            case CaptionButton::Minimize:
              detached(frame_.minimize(), logWindowError);
              break;
            case CaptionButton::Maximize:
              detached(frame_.toggleMaximize(), logWindowError);
              break;
            case CaptionButton::Close:
              detached(frame_.close(), logWindowError);
              break;
          }
        },
        this);
    row->addWidget(buttons_[i]);
  }

  // Read before the first rebuild(), which hands state_ to the buttons; the listener keeps the
  // copy current from then on.
  state_ = frame_.state().value();
  stateWatch_ = frame_.state().listen([this](const WindowFrameState& state) {
    state_ = state;
    restyle();
  });
  platformWatch_ = platformLook().listen([this](const PlatformLook&) { rebuild(); });
  rebuild();
}

TitleBar::~TitleBar() = default;

// Works out the look, font and direction first, because restyle() elides the name with the new
// font and paints with colours_, and the report carries whether the surface is dark.
void TitleBar::rebuild() {
  // The account's appearance counts only while the session is Ready.
  Surface surface = Surface::night;
  // A surface seen beneath the bar wins over the appearance's theme, since the screen there may
  // use another one. With neither, the bar stays night.
  if (followed_) {
    surface = *followed_;
  } else if (appearance_) {
    surface = themeFor(ScreenTheme::rest, appearance_->theme.value, platformLook().value().dark);
  }
  // The appearance goes into the look even when the surface was followed; without one the default
  // takes its place.
  colours_ = Look::of(appearance_ ? *appearance_ : defaultAppearance(), surface);
  const QString lang = langOf(this);
  QFont font = Fonts::archivo(800, 125);
  font.setPixelSize(12);
  font.setLetterSpacing(QFont::AbsoluteSpacing, Fonts::letterSpacing(lang, -0.24));
  name_->setFont(font);
  nameRow_->setLayoutDirection(parentWidget() ? parentWidget()->layoutDirection()
                                              : QGuiApplication::layoutDirection());
  restyle();
  scheduleReport();
}

void TitleBar::restyle() {
  const SurfaceColours& c = colours_.colours();
  const QColor text = state_.active ? c.ink : c.muted;
  QPalette palette = name_->palette();
  palette.setColor(QPalette::WindowText, text);
  name_->setPalette(palette);
  const QColor markColour = state_.active ? colours_.appAccent : c.muted;
  // A 4-pixel radius on the 8 by 8 mark makes it a round dot.
  mark_->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 4px;").arg(markColour.name()));
  for (Button* button : buttons_) button->set(state_, colours_);
  // Elided: the name never pushes the buttons off the bar.
  const int room = std::max(0, nameRow_->width() - 12 - 8 - 8 - 8);
  // The row loses 36 pixels to its margins (12 and 8), the mark (8) and the spacing (8), so a row
  // of 100 leaves 64 for the text. Eliding starts from the full name each time, so it grows back
  // when the bar widens.
  name_->setText(
      name_->fontMetrics().elidedText(QStringLiteral("Mirelvoss"), Qt::ElideRight, room));
  update();
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), colours_.colours().panel);
}

void TitleBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  restyle();
  scheduleReport();
}

void TitleBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
  // The session, from the container of the tree the bar is in.
  if (ProviderContainer* container = ProviderScope::of(this);
      container && !sessionWatch_.isActive()) {
    // A session that is not ready counts as having no appearance. The comparison looks into the
    // two values only when both exist, and an equal result skips the rebuild.
    auto take = [this](const SessionLook& session) {
      std::optional<Appearance> next = session.ready ? session.appearance : std::nullopt;
      const bool same = next.has_value() == appearance_.has_value() &&
                        (!next || sameAppearance(*next, *appearance_));
      if (same) return;
      appearance_ = std::move(next);
      rebuild();
    };
    // Applies the present value first, then listens for later ones. The isActive() test above
    // keeps a second show from subscribing again.
    take(container->read(sessionLookProvider));
    sessionWatch_ = container->listen(sessionLookProvider, take);
  }
  follow();
  scheduleReport();
}

void TitleBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The letter spacing and the buttons' names depend on the language.
  if (event->type() == QEvent::LocaleChange) rebuild();
}

void TitleBar::watchWindow() {
  // The window's widget hears of every frame it is about to draw.
  QWidget* window = this->window();
  // Repeated shows in the same window keep the one filter. When the bar has moved to another
  // window, the filter moves with it; a destroyed window reads as null through the QPointer and is
  // left alone.
  if (window == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
  // After every frame that the application draws, look at the surface under the bar again.
  if (watched == window_ && event->type() == QEvent::UpdateRequest && !followQueued_) {
    // The filter runs before the window handles the event, so the look is put off to a later pass
    // of the event loop, when the frame is drawn. The flag merges requests that arrive until then
    // into one follow().
    followQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      followQueued_ = false;
      follow();
    });
  }
  // The window must still get the event, or it would not draw the frame.
  return false;
}

void TitleBar::follow() {
  // The parent's direction reaches the name row, and the probe's corner, here too.
  const Qt::LayoutDirection direction =
      parentWidget() ? parentWidget()->layoutDirection() : QGuiApplication::layoutDirection();
  // Compared first, as this runs after every frame and would otherwise queue a report each time.
  if (nameRow_->layoutDirection() != direction) {
    nameRow_->setLayoutDirection(direction);
    scheduleReport();
  }
  std::optional<Surface> seen = under_ ? under_() : std::nullopt;
  // Once a screen was seen, the bar keeps the last surface seen.
  if (!seen || seen == followed_) return;
  // Set before rebuild(), which reads it. It also ends the cycle: the repaint leads to another
  // follow(), which finds the same surface and returns.
  followed_ = seen;
  rebuild();
}

// Merges the requests of one pass, such as a rebuild and a resize, into a single report taken
// after the layout has settled. The timer has the bar as its context, so it does not fire once the
// bar is gone.
void TitleBar::scheduleReport() {
  if (reportQueued_) return;
  reportQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    reportQueued_ = false;
    report();
  });
}

void TitleBar::report() {
  QWidget* top = window();
  std::array<QRectF, 3> rects;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    Button* button = buttons_[i];
    if (!button->isVisible() || button->size().isEmpty()) return;  // the next rebuild tries again
    // In the window's coordinates: for a bar 800 wide at the window's left edge, minimize starts
    // at x 662, maximize at 708 and close at 754.
    rects[i] = QRectF(button->mapTo(top, QPoint(0, 0)), QSizeF(button->size()));
  }
  TitleBarLayout layout;
  layout.height = kHeight;
  layout.minimize = rects[0];
  layout.maximize = rects[1];
  layout.close = rects[2];
  layout.dark = colours_.surface == Surface::night;
  // The comparison includes the dark flag, so a change of surface is sent even when no button
  // moved.
  if (sent_ == layout) return;
  sent_ = layout;
  detached(frame_.setTitleBar(layout), logWindowError);
}

// ---- the chrome ----

WindowChrome::WindowChrome(QWidget* child, WindowFrame* frame, QWidget* parent) : QWidget(parent) {
  setObjectName("window-chrome");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  screens_ = new QWidget;
  screens_->setObjectName("screens");
  auto* inner = new QVBoxLayout(screens_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  if (child) inner->addWidget(child);
  if (frame) {
    // The bar has no parent until addWidget(), so its first name row takes the application's
    // direction; follow() later takes over the chrome's.
    bar_ = new TitleBar(*frame, [this] { return under(); });
    column->addWidget(bar_);
  }
  column->addWidget(screens_, 1);
}

std::optional<Surface> WindowChrome::under() const {
  if (!bar_ || screens_->width() <= 0 || screens_->height() <= 0) return std::nullopt;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // For an area 800 wide the probe is at x 798 from right to left, otherwise at x 1.
  const QPoint probe(rtl ? screens_->width() - 2 : 1, 1);
  return surfaceUnder(screens_, probe);
}

}  // namespace mirelvoss

#include "moc_title_bar.cpp"
