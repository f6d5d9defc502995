/*
 * Builds a centred line of the thread once, in the constructor, from a message that does not
 * change afterwards. The message and the viewer's id decide the label and whether a call counts as
 * missed; the children are then put in a row. Colours are set apart from this, in the followLook
 * callback, so a new theme recolours the line without rebuilding it. Gestures hand the stored
 * message to the context's menu action.
 */
#include "app/features/chat/bubble/center_line.h"

#include <cstring>

#include <QHBoxLayout>
#include <QPainter>

#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_gestures.h"
#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/format/chat_times.h"
#include "app/features/chat/format/format.h"

namespace mirelvoss {
namespace {

constexpr int kLinePadX = 12;
constexpr int kLinePadY = 6;
constexpr int kLineGap = 6;
constexpr int kLineIcon = 16;
constexpr int kLineTextSize = 13;

}  // namespace

GlyphIcon::GlyphIcon(BubbleGlyph glyph, int size, QWidget* parent)
    : QWidget(parent), glyph_(glyph) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void GlyphIcon::setColour(const QColor& colour) {
  // An unchanged colour causes no repaint.
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void GlyphIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintGlyph(painter, rect(), glyph_, colour_);
}

CenterLine::CenterLine(ChatMessage message, std::shared_ptr<const BubbleContext> context, bool call,
                       QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      context_(std::move(context)),
      text_(new BubbleText) {
  setObjectName(QString::fromStdString("bubble-" + message_.key));
  setAttribute(Qt::WA_TranslucentBackground);
  // Read from the member, since the constructor's message parameter has been moved from by now.
  const MessageDto& m = message_.message;
  const bool mine = m.senderId == context_->myId;
  const QLocale l = locale();
  const TextLookup lookup = lookupIn(l);
  // Null when the call has no value; the line then shows the general voice label and is not marked
  // missed.
  const CallLineDto* line = m.call && m.call->value ? &*m.call->value : nullptr;
  QString text;
  if (call) {
    text = line != nullptr ? callLabel(lookup, *line, mine) : t(l, "call.line.voice");
    // The key is compared by its characters, as == on C strings would compare addresses.
    missed_ = line != nullptr && std::strcmp(callLineKey(line->outcome.value, mine, line->video),
                                             "call.line.missed") == 0;
  } else {
    // Without meta the message body is shown as it stands.
    text = m.meta ? sysLabel(lookup, *m.meta, context_->myId, context_->realName)
                  : QString::fromStdString(m.body);
  }
  QFont font = this->font();
  font.setPixelSize(kLineTextSize);
  text_->setFont(font);
  text_->setLineHeight(1.25);
  text_->setText(text);
  text_->setObjectName("center-text");

  // The layout also makes text_, created without a parent, a child of this widget, so both
  // branches below must add it.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kLinePadX, kLinePadY, kLinePadX, kLinePadY);
  row->setSpacing(kLineGap);
  if (call) {
    const bool video = line != nullptr && line->video;
    icon_ = new GlyphIcon(video ? BubbleGlyph::camera : BubbleGlyph::phone, kLineIcon);
    icon_->setObjectName("center-icon");
    text_->setMaxLines(1);
    time_ = new BubbleText;
    time_->setObjectName("center-time");
    time_->setFont(font);
    time_->setLineHeight(1.25);
    const QDateTime created = parseTime(m.createdAt);
    // A creation time that does not parse leaves the time blank.
    time_->setText(created.isValid() ? clockLabel(l, created.toLocalTime()) : QString());
    // Fixed keeps the time at its natural width, so in a narrow row the label is cut and not the
    // time.
    time_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    row->addWidget(time_, 0, Qt::AlignVCenter);
  } else {
    text_->setAlignment(Qt::AlignHCenter);
    row->addWidget(text_);
  }
  followLook(this, [this](const AppTheme& theme) {
    const SurfaceColours& c = theme.colours();
    text_->setColour(c.muted);
    // A system line has neither time nor icon.
    if (time_ != nullptr) time_->setColour(c.muted);
    if (icon_ != nullptr) icon_->setColour(missed_ ? c.danger : c.muted);
    update();
  });

  auto* gestures = new BubbleGestures(this);
  // A long press passes no point, a right click its global position; without an openMenu action
  // both do nothing.
  gestures->longPress = [this] {
    if (context_->actions.openMenu) context_->actions.openMenu(message_, std::nullopt);
  };
  gestures->secondary = [this](QPoint global) {
    if (context_->actions.openMenu) context_->actions.openMenu(message_, global);
  };
}

void CenterLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(lookOf(this).colours().line);
  const QRectF pill = rect();
  // Half the shorter side gives fully round ends: a line of 200 by 28 gets a radius of 14.
  const double radius = std::min(pill.height(), pill.width()) / 2;
  painter.drawRoundedRect(pill, radius, radius);
}

}  // namespace mirelvoss

#include "moc_center_line.cpp"
