#include "app/features/chat/bubble/message_line.h"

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
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TranslucentBackground);
  checkOverdue();
  rebuild();
  // Colours and sizes come from the look: a new look builds the row again.
  followLook(this, [this](const AppTheme&) {
    if (kind_ == Kind::bubble) rebuild();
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
  rebuild();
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
    overdue_ = {};
    watched_.reset();
    stale_ = false;
    return;
  }
  const std::string stamp = m.editedAt.value_or(m.createdAt);
  if (watched_ == stamp) return;
  watched_ = stamp;
  stale_ = false;
  Clock& clock = context_->clockOrSystem();
  const QDateTime at = parseTime(stamp);
  const std::int64_t wait =
      at.isValid() ? at.toMSecsSinceEpoch() + bubble::kOverdueMs - clock.nowMs() : 0;
  // The handle lives with the row: a row that is gone is never marked.
  overdue_ = clock.singleShot(std::max<std::int64_t>(wait, 0), [this] {
    stale_ = true;
    rebuild();
  });
}

void MessageLine::rebuild() {
  const MessageDto& m = message_.message;
  // Pieces may be in the middle of handling the event that led here: they go after it.
  if (retry_) retry_->setParent(nullptr);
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
  box_ = nullptr;
  flow_ = nullptr;
  bubbleRect_ = {};

  if (m.kind == "call") {
    kind_ = Kind::call;
  } else if (m.kind == "system") {
    kind_ = m.meta || !m.body.empty() ? Kind::system : Kind::empty;
  } else {
    kind_ = Kind::bubble;
  }
  if (kind_ == Kind::empty) {
    delete retry_;
  } else if (kind_ != Kind::bubble) {
    delete retry_;
    line_ = new CenterLine(message_, context_, kind_ == Kind::call, this);
    line_->show();
  } else {
    const Look look = lookOf(this);
    const SurfaceColours& colours = look.colours();
    const bool isMine = mine();
    look_ = m.kind == "voice" ? BubbleLook::plain : bubbleLookOf(m);
    const BodyFlags flags = bodyFlags(message_, *context_, stale_, look_);
    bare_ = flags.bare;
    fill_ = bare_ ? QColor(Qt::transparent) : (isMine ? look.bubble : colours.line);
    const QColor ink = bare_ ? colours.ink : (isMine ? look.onBubble : colours.ink);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    shape_ = shapeOf({.radius = look.bubbleRadius,
                      .mine = isMine,
                      .rightToLeft = rtl,
                      .sameAsPrevious = sameAsPrevious_,
                      .sameAsNext = sameAsNext_,
                      .bare = bare_});

    auto* box = new QWidget;
    box->setObjectName(QString::fromStdString("bubble-" + message_.key));
    box->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    box->setPalette(palette);
    QFont font;
    font.setPixelSize(int(look.textSize));
    box->setFont(font);
    // Pieces that change size later (a quote that arrives, a media note) place the bubble anew.
    box->installEventFilter(this);
    frame_ = new HoverFrame(box, isMine, this);
    box_ = box;
    flow_ = new MetaFlow(box);
    flow_->setContentsMargins(paddingOf(look_, bare_, rtl));
    // Held texts run in the interface's direction, anything else in its own.
    std::optional<Qt::LayoutDirection> direction;
    if (!flags.held && !flags.heldTheirs) direction = textDir(QString::fromStdString(m.body));
    if (!direction) direction = layoutDirection();
    flow_->setFlowDirection(*direction);
    box->setLayoutDirection(*direction);
    // The page's container unless the context names one.
    ProviderContainer* container =
        context_->container != nullptr ? context_->container : ProviderScope::of(this);
    retry_ = buildBody(
        *flow_, message_, context_, flags,
        {.look = look, .ink = ink, .uiDirection = layoutDirection(), .container = container},
        retry_);

    auto* gestures = new BubbleGestures(box);
    gestures->secondary = [this](QPoint global) {
      if (context_->actions.openMenu) context_->actions.openMenu(message_, global);
    };
    gestures->longPress = [this] {
      if (context_->actions.openMenu) context_->actions.openMenu(message_, std::nullopt);
    };
    if (mediaTakesTap(m) || secretOpens(m, context_->myId)) {
      gestures->tap = [this] {
        if (context_->actions.openMedia) context_->actions.openMedia(message_);
      };
    }
    if (heartsAllowed(message_)) {
      gestures->doubleTap = [this] {
        if (context_->actions.heart) context_->actions.heart(message_);
      };
    }
    frame_->onEnter = [this] {
      hover_ = true;
      showButtons();
    };
    frame_->onExit = [this] {
      hover_ = false;
      showButtons();
    };
    frame_->show();
    showButtons();
  }
  updateGeometry();
  place();
  update();
}

void MessageLine::showButtons() {
  if (frame_ == nullptr) return;
  const bool wanted = hover_ && !message_.pending;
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
  if (look_ == BubbleLook::media) {
    const int w = mediaBubbleWidth(width, scale);
    size = QSize(w, flow_->at(w - padX).size.height() + padY);
  } else {
    size = flow_->at(std::max(maxBubbleWidth(width, scale) - padX, 0)).size + QSize(padX, padY);
  }
  // Mine at the end of the row, theirs at the start; the tail's reach stays inside the row.
  const bool right = mine() != (layoutDirection() == Qt::RightToLeft);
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
    bubbleRect_ = p.bubble;
    frame_->place(p.bubble);
  }
}

int MessageLine::heightForWidth(int width) const {
  return placementAt(width).height;
}

QSize MessageLine::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 400;
  return {width, heightForWidth(width)};
}

void MessageLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool MessageLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_ && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    place();
  }
  return QWidget::eventFilter(watched, event);
}

void MessageLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) rebuild();
}

void MessageLine::paintEvent(QPaintEvent*) {
  if (frame_ == nullptr || bubbleRect_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = bubbleRect_;
  if (!bare_) {
    if (shape_.tail) {
      painter.fillPath(tailPath(r.size(), shape_.tailRight).translated(r.topLeft()), fill_);
    }
    painter.fillPath(bubblePath(r, shape_.radii), fill_);
  }
  if (highlighted_) {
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
