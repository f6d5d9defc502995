/*
 * Shows the message a reply refers to, as a sender line over a one-line label, and reports a click
 * on it. refresh looks the id up in the context's messages first and in the live state second, and
 * the outcome, kept in quoted_, drives the texts, the cursor, the bar's colour and whether clicks
 * count. It runs at construction, on a new context and on each change the live state announces.
 * The context must not be null, as it is used without a check.
 */
#include "app/features/chat/bubble/bubble_quote.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/sync/chat_live.h"
#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/format/text_rules.h"

namespace mirelvoss {
namespace {

constexpr int kQuotePadX = 8;
constexpr int kQuotePadY = 4;
constexpr int kQuoteRadius = 6;
constexpr int kQuoteTextSize = 13;
constexpr double kQuoteFill = 0.08;

}  // namespace

BubbleQuote::BubbleQuote(std::string id, std::shared_ptr<const BubbleContext> context,
                         QWidget* parent)
    : QWidget(parent),
      id_(std::move(id)),
      context_(std::move(context)),
      sender_(new BubbleText),
      label_(new BubbleText) {
  setObjectName("bubble-quote");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  // Room for the bar on both sides, so the text stays clear of it in either direction.
  column->setContentsMargins(bubble::kQuoteBar + kQuotePadX, kQuotePadY,
                             bubble::kQuoteBar + kQuotePadX, kQuotePadY);
  column->setSpacing(0);
  QFont font = this->font();
  font.setPixelSize(kQuoteTextSize);
  QFont bold = font;
  bold.setWeight(QFont::DemiBold);
  sender_->setFont(bold);
  sender_->setMaxLines(1);
  sender_->setLineHeight(1.25);
  label_->setFont(font);
  label_->setMaxLines(1);
  label_->setLineHeight(1.25);
  label_->setInkOpacity(bubble::kQuoteLabelOpacity);
  label_->setMaximumWidth(int(remWidth(this, bubble::kQuoteLabelWidth)));
  column->addWidget(sender_);
  column->addWidget(label_);
  follow();
  refresh();
  // The service is asked after this frame, once per id (the live state remembers it).
  if (context_->byId.find(id_) == context_->byId.end() && context_->live) {
    // The context may have changed or the message arrived by the time this runs, so both are
    // tested again. Passing this as the receiver cancels the call if the quote is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (context_->live && !quoted_) context_->live->requestQuote(id_);
    });
  }
}

void BubbleQuote::setContext(std::shared_ptr<const BubbleContext> context) {
  // Compared before the move, which replaces the old context. The refresh below happens either
  // way, since names and messages may differ even with the same live state.
  const bool sameLive = context->live == context_->live;
  context_ = std::move(context);
  if (!sameLive) follow();
  refresh();
}

void BubbleQuote::follow() {
  // Without this, a former live state would go on triggering refreshes.
  disconnect(liveChanged_);
  if (context_->live) {
    liveChanged_ =
        connect(context_->live.get(), &NotifierBase::changed, this, [this] { refresh(); });
  }
}

void BubbleQuote::refresh() {
  const BubbleContext& c = *context_;
  quoted_.reset();
  bool gone = false;
  if (auto it = c.byId.find(id_); it != c.byId.end()) {
    quoted_ = it->second.message;
  } else if (c.live) {
    // No state yet, or one that is neither done nor gone, leaves the loading text in place.
    if (const QuoteState* state = c.live->quote(id_)) {
      if (const auto* done = std::get_if<QuoteDone>(state)) quoted_ = done->message;
      gone = std::holds_alternative<QuoteGone>(*state);
    }
  }
  const QLocale l = locale();
  if (!quoted_) {
    sender_->hide();
    label_->setText(t(l, gone ? "chat.deletedQuote" : "chat.quoteLoading"));
    unsetCursor();
  } else {
    sender_->show();
    sender_->setText(quoted_->senderId == c.myId ? t(l, "common.you") : c.name);
    const QString label = labelOf(*quoted_, lookupIn(l), c.myId, c.realName);
    label_->setText(label);
    // A quote in another script than the reply keeps its own direction.
    label_->setTextDirection(textDir(label));
    sender_->setTextDirection(textDir(sender_->text()));
    setCursor(Qt::PointingHandCursor);
  }
  // Hiding or showing the sender line changes the height, and the bar's colour depends on quoted_,
  // so both a new layout and a repaint are needed.
  updateGeometry();
  update();
}

void BubbleQuote::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath clip;
  clip.addRoundedRect(box, kQuoteRadius, kQuoteRadius);
  // The clip rounds the bar's outer corners together with the fill.
  painter.setClipPath(clip);
  painter.fillRect(box, bubble::faded(palette().color(QPalette::WindowText), kQuoteFill));
  // Until the message is found, the bar has the colour used for the other side.
  const bool mine = quoted_ && quoted_->senderId == context_->myId;
  const QColor bar = mine ? bubble::quoteBarMine() : bubble::quoteBarTheirs();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  painter.fillRect(
      QRectF(rtl ? box.width() - bubble::kQuoteBar : 0, 0, bubble::kQuoteBar, box.height()), bar);
}

void BubbleQuote::mousePressEvent(QMouseEvent* event) {
  pressed_ = quoted_ && event->button() == Qt::LeftButton;
  // An ignored press goes on to the parent widget, so right clicks, and presses on a quote still
  // loading, can act on the bubble.
  if (!pressed_) return event->ignore();
}

void BubbleQuote::mouseReleaseEvent(QMouseEvent* event) {
  // The flag is cleared whatever happens next, so one press gives at most one click.
  if (!std::exchange(pressed_, false)) return event->ignore();
  // Letting go outside the quote cancels the click. quoted_ is tested again because a refresh
  // between press and release may have emptied it.
  if (quoted_ && rect().contains(event->position().toPoint()) && context_->actions.showId) {
    context_->actions.showId(id_);
  }
}

}  // namespace mirelvoss

#include "moc_bubble_quote.cpp"
