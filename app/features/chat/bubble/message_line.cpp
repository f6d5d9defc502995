/*
 * Shows one row of the chat: a bubble with hover buttons and gestures, a centred line for calls
 * and system messages, or nothing. New state passes through checkOverdue() first, because build()
 * reads stale_, and build() then keeps the box and its pieces as long as the kind and the BoxStyle
 * stay the same. placementAt() does the geometry for both heightForWidth() and place(), so the
 * reported height fits the position used. The row itself paints the bubble's shape, behind the
 * transparent box, from fields that build() stores.
 */
#include "app/features/chat/bubble/message_line.h"

#include <utility>

#include <QPainter>
#include <QResizeEvent>

#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_gestures.h"
#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/center_line.h"
#include "app/features/chat/bubble/hover_actions.h"
#include "app/features/chat/bubble/message_body.h"
#include "app/features/chat/bubble/retry_note.h"
#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/chat/media/media_rules.h"
#include "app/features/chat/media/secret_box.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr int kLineSideRoom = 16;  // a centred line keeps clear of the row's edges

}  // namespace

MessageLine::MessageLine(ChatMessage message, std::shared_ptr<const BubbleContext> context,
                         bool sameAsPrevious, bool sameAsNext, bool highlighted, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      context_(std::move(context)),
      sameAsPrevious_(sameAsPrevious),
      sameAsNext_(sameAsNext),
      highlighted_(highlighted) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Text wraps, so the height follows from the width and a layout has to ask heightForWidth().
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TranslucentBackground);
  checkOverdue();
  rebuild();
  // Colours and sizes come from the look: a new look builds the row again. The look seen at
  // once is the one just built with.
  followLook(this, [this, seen = false](const AppTheme&) mutable {
    // seen lives inside the lambda: the first call swaps false for true and does nothing, and
    // later calls find true and rebuild. Centred lines are left as they are.
    if (std::exchange(seen, true) && kind_ == Kind::bubble) rebuild();
  });
}

MessageLine::~MessageLine() = default;

void MessageLine::set(ChatMessage message, std::shared_ptr<const BubbleContext> context,
                      bool sameAsPrevious, bool sameAsNext, bool highlighted) {
  message_ = std::move(message);
  context_ = std::move(context);
  sameAsPrevious_ = sameAsPrevious;
  sameAsNext_ = sameAsNext;
  highlighted_ = highlighted;
  checkOverdue();
  build(false);
}

bool MessageLine::mine() const {
  return message_.message.senderId == context_->myId;
}

QWidget* MessageLine::gestureArea() const {
  // The line or the bubble (the row holds both kinds of child).
  if (line_ != nullptr) return line_;
  return box_;
}

void MessageLine::checkOverdue() {
  const MessageDto& m = message_.message;
  if (!watchesTranslation(message_, mine())) {
    // Nothing is waited for any more, so the timer handle and the mark both go; a translation that
    // has arrived thus takes its overdue mark away.
    overdue_ = {};
    watched_.reset();
    stale_ = false;
    return;
  }
  const std::string stamp = m.editedAt.value_or(m.createdAt);
  // The same stamp means the same wait: a running timer or a mark already set stays as it is. An
  // edit brings a new stamp and starts over.
  if (watched_ == stamp) return;
  watched_ = stamp;
  stale_ = false;
  Clock& clock = context_->clockOrSystem();
  const QDateTime at = parseTime(stamp);
  // The time runs from the stamp, not from now. A row made after stamp + kOverdueMs gets a
  // negative wait, which is raised to 0 below, and an unreadable stamp gives 0 as well, so both
  // are overdue at once.
  const std::int64_t wait =
      at.isValid() ? at.toMSecsSinceEpoch() + bubble::kOverdueMs - clock.nowMs() : 0;
  // The handle lives with the row: a row that is gone is never marked.
  overdue_ = clock.singleShot(std::max<std::int64_t>(wait, 0), [this] {
    // build() does not call checkOverdue(), so the mark holds until set() finds another stamp or
    // nothing left to wait for.
    stale_ = true;
    build(false);
  });
}

void MessageLine::tearDown() {
  // Only the retry note outlives its bubble, with its lock.
  pieces_ = pieces_.retryOnly();
  // The note is lifted out of the old bubble, or it would be destroyed with it. retryOnly()
  // returns only a living widget, so no null check is needed.
  for (BodyPieces::Piece& piece : pieces_.pieces) piece.widget->setParent(nullptr);
  // Pieces may be in the middle of handling the event that led here: they go after it.
  if (frame_ != nullptr) {
    // Hiding sends the frame a leave; the old frame has nothing more to say.
    frame_->onEnter = nullptr;
    frame_->onExit = nullptr;
    frame_->hide();
    frame_->deleteLater();
    frame_ = nullptr;
  }
  if (line_ != nullptr) {
    line_->hide();
    line_->deleteLater();
    line_ = nullptr;
  }
  // Nothing is deleted here. The pointers are cleared so that nobody uses the old box, and a null
  // box_ tells build() to make a new one.
  box_ = nullptr;
  flow_ = nullptr;
  gestures_ = nullptr;
  bubbleRect_ = {};
}

void MessageLine::makeBox(const BoxStyle& style) {
  auto* box = new QWidget;
  box->setObjectName(QString::fromStdString("bubble-" + message_.key));
  box->setAttribute(Qt::WA_TranslucentBackground);
  // Pieces take their ink from this palette; MediaPlaceholder, for one, tints its background with
  // WindowText.
  QPalette palette = box->palette();
  palette.setColor(QPalette::WindowText, style.ink);
  palette.setColor(QPalette::Text, style.ink);
  box->setPalette(palette);
  QFont font;
  // Pixel sizes are whole numbers, so a text size of 15.6 becomes 15.
  font.setPixelSize(int(style.textSize));
  box->setFont(font);
  // Pieces that change size later (a quote that arrives, a media note) place the bubble anew.
  box->installEventFilter(this);
  frame_ = new HoverFrame(box, style.mine, this);
  box_ = box;
  flow_ = new MetaFlow(box);
  // placementAt() reads these margins back to get from the size of the content to the size of the
  // bubble.
  flow_->setContentsMargins(style.padding);
  flow_->setFlowDirection(style.direction);
  box->setLayoutDirection(style.direction);

  // The callbacks read the message and the context as they are when the gesture comes.
  gestures_ = new BubbleGestures(box);
  gestures_->secondary = [this](QPoint global) {
    if (context_->actions.openMenu) context_->actions.openMenu(message_, global);
  };
  gestures_->longPress = [this] {
    if (context_->actions.openMenu) context_->actions.openMenu(message_, std::nullopt);
  };
  frame_->onEnter = [this] {
    hover_ = true;
    showButtons();
  };
  frame_->onExit = [this] {
    hover_ = false;
    showButtons();
  };
}

void MessageLine::build(bool fresh) {
  const MessageDto& m = message_.message;
  Kind kind = Kind::bubble;
  if (m.kind == "call") {
    kind = Kind::call;
  } else if (m.kind == "system") {
    // A system message with neither meta nor body makes no line, and placementAt() returns a
    // default Placement for it.
    kind = m.meta || !m.body.empty() ? Kind::system : Kind::empty;
  }

  if (kind != Kind::bubble) {
    tearDown();
    // tearDown() has saved the retry note, which a centred line has no use for, so it goes too.
    pieces_.drop();
    kind_ = kind;
    if (kind_ != Kind::empty) {
      line_ = new CenterLine(message_, context_, kind_ == Kind::call, this);
      line_->show();
    }
  } else {
    const Look look = lookOf(this);
    const SurfaceColours& colours = look.colours();
    const bool isMine = mine();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    BoxStyle style;
    style.mine = isMine;
    style.look = m.kind == "voice" ? BubbleLook::plain : bubbleLookOf(m);
    // The look goes in and bare comes out, so this call stands between the two assignments; bare
    // then decides fill and ink.
    const BodyFlags flags = bodyFlags(message_, *context_, stale_, style.look);
    style.bare = flags.bare;
    style.fill = style.bare ? QColor(Qt::transparent) : (isMine ? look.bubble : colours.line);
    style.ink = style.bare ? colours.ink : (isMine ? look.onBubble : colours.ink);
    style.textSize = look.textSize;
    // Held texts run in the interface's direction, anything else in its own.
    std::optional<Qt::LayoutDirection> direction;
    if (!flags.held && !flags.heldTheirs) direction = textDir(QString::fromStdString(m.body));
    // Where textDir() finds no direction, the row's own is used, as for held texts.
    style.direction = direction.value_or(layoutDirection());
    style.padding = paddingOf(style.look, style.bare, rtl);

    // makeBox() applies the style only once, so any difference needs a new box. An equal style
    // keeps the box, and with it the pieces whose keys still match.
    if (fresh || kind_ != Kind::bubble || box_ == nullptr || !(style == boxStyle_)) {
      tearDown();
      makeBox(style);
    }
    kind_ = kind;
    boxStyle_ = style;
    look_ = style.look;
    bare_ = style.bare;
    fill_ = style.fill;
    // A change of neighbours does not force a new box: the corners and the tail are drawn by
    // paintEvent() from shape_.
    shape_ = shapeOf({.radius = look.bubbleRadius,
                      .mine = isMine,
                      .rightToLeft = rtl,
                      .sameAsPrevious = sameAsPrevious_,
                      .sameAsNext = sameAsNext_,
                      .bare = bare_});

    // The page's container unless the context names one.
    ProviderContainer* container =
        context_->container != nullptr ? context_->container : ProviderScope::of(this);
    // pieces_ is moved in and replaced by the set now in use. After a tearDown() it holds at most
    // the retry note.
    pieces_ = buildBody(
        *flow_, message_, context_, flags,
        {.look = look, .ink = style.ink, .uiDirection = layoutDirection(), .container = container},
        std::move(pieces_));

    // Both handlers are set or cleared on every build, because a kept box keeps its gestures and
    // must lose those the new message does not allow.
    if (mediaTakesTap(m) || secretOpens(m, context_->myId)) {
      gestures_->tap = [this] {
        if (context_->actions.openMedia) context_->actions.openMedia(message_);
      };
    } else {
      gestures_->tap = nullptr;
    }
    if (heartsAllowed(message_)) {
      gestures_->doubleTap = [this] {
        if (context_->actions.heart) context_->actions.heart(message_);
      };
    } else {
      gestures_->doubleTap = nullptr;
    }
    frame_->show();
    // Buttons already shown act on the message as it was: they are made anew.
    if (frame_->buttons() != nullptr) frame_->setButtons(nullptr);
    // If the pointer is still over the bubble, this makes the buttons again with the current
    // message.
    showButtons();
  }
  updateGeometry();
  // The new content may leave the row's size as it was, and then no resizeEvent() would come to
  // place it.
  place();
  update();
}

void MessageLine::showButtons() {
  if (frame_ == nullptr) return;
  const bool wanted = hover_ && !message_.pending;
  // Buttons that already match are left alone, so a repeated enter does not replace them under the
  // pointer.
  if (wanted == (frame_->buttons() != nullptr)) return;
  frame_->setButtons(wanted ? new HoverActions(message_, context_) : nullptr);
  update();
}

MessageLine::Placement MessageLine::placementAt(int width) const {
  Placement p;
  const int gap = sameAsPrevious_ ? bubble::kGroupedRowGap : bubble::kRowGap;
  if (kind_ == Kind::empty) return p;
  if (line_ != nullptr) {
    const int room = std::max(width - 2 * kLineSideRoom, 0);
    const int w = std::min(line_->sizeHint().width(), room);
    const int h =
        line_->hasHeightForWidth() ? line_->heightForWidth(w) : line_->sizeHint().height();
    p.bubble = QRect((width - w) / 2, gap, w, h);
    p.height = gap + h;
    return p;
  }
  const double scale = textScale(this);
  const QMargins pad = flow_->contentsMargins();
  const int padX = pad.left() + pad.right();
  const int padY = pad.top() + pad.bottom();
  QSize size;
  // A media bubble gets its width from the row and only its height from the flow; any other bubble
  // shrinks to what its content uses.
  if (look_ == BubbleLook::media) {
    const int w = mediaBubbleWidth(width, scale);
    size = QSize(w, flow_->at(w - padX).size.height() + padY);
  } else {
    // The flow measures without padding. If the limit were 300 and padX 24, it would get 276, and
    // the 24 would be added to the width it really uses.
    size = flow_->at(std::max(maxBubbleWidth(width, scale) - padX, 0)).size + QSize(padX, padY);
  }
  // Mine at the end of the row, theirs at the start; the tail's reach stays inside the row.
  const bool right = mine() != (layoutDirection() == Qt::RightToLeft);
  // In a right-to-left row my message makes right false, so the bubble starts kTailReach from the
  // left edge.
  const int x = right ? width - bubble::kTailReach - size.width() : bubble::kTailReach;
  p.bubble = QRect(QPoint(x, gap), size);
  // Room below for the outline of the message just jumped to.
  p.height =
      gap + size.height() + (highlighted_ ? bubble::kOutlineGrow + bubble::kOutlineWidth : 0);
  return p;
}

void MessageLine::place() {
  const Placement p = placementAt(width());
  if (line_ != nullptr) line_->setGeometry(p.bubble);
  if (frame_ != nullptr) {
    // paintEvent() draws at this rectangle, so it has to move together with the frame.
    bubbleRect_ = p.bubble;
    frame_->place(p.bubble);
  }
}

int MessageLine::heightForWidth(int width) const {
  return placementAt(width).height;
}

QSize MessageLine::sizeHint() const {
  // Before the first layout the width can be 0, and measuring text against that would give a
  // useless height; 400 is used then.
  const int width = this->width() > 0 ? this->width() : 400;
  return {width, heightForWidth(width)};
}

void MessageLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool MessageLine::eventFilter(QObject* watched, QEvent* event) {
  // A piece that changes its size makes the box ask for a new layout. The row's own height may
  // change with it, so the parent layout is told as well, and the event still goes on to the box.
  if (watched == box_ && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void MessageLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The padding, the side of the bubble and the direction of the notes all follow from the layout
  // direction, so a repaint would not be enough.
  if (event->type() == QEvent::LayoutDirectionChange) rebuild();
}

void MessageLine::paintEvent(QPaintEvent*) {
  if (frame_ == nullptr || bubbleRect_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = bubbleRect_;
  if (!bare_) {
    if (shape_.tail) {
      // The tail is built from the bubble's size at the origin and then moved to where the bubble
      // stands.
      painter.fillPath(tailPath(r.size(), shape_.tailRight).translated(r.topLeft()), fill_);
    }
    painter.fillPath(bubblePath(r, shape_.radii), fill_);
  }
  if (highlighted_) {
    // The radii grow by the same g as the rectangle, which keeps the outline at an even distance
    // around the corners: with g at 3, a radius of 18 becomes 21. Bare messages get the outline
    // too.
    const double g = bubble::kOutlineGrow;
    const CornerRadii& c = shape_.radii;
    const CornerRadii grown{c.topLeft + g, c.topRight + g, c.bottomRight + g, c.bottomLeft + g};
    painter.setPen(QPen(lookOf(this).appAccent, bubble::kOutlineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bubblePath(r.adjusted(-g, -g, g, g), grown));
  }
}

}  // namespace mirelvoss

#include "moc_message_line.cpp"
