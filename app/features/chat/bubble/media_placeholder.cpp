/*
 * Draws a tinted rounded box with an icon, a label and a note in place of media the bubble does
 * not draw. The free functions choose the icon and the words from the message's kind, media and
 * secret, and the constructor asks them once and lays out the results. The background tint is
 * worked out from the palette at each paint.
 */
#include "app/features/chat/bubble/media_placeholder.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/center_line.h"
#include "app/features/chat/format/format.h"

namespace mirelvoss {
namespace {

constexpr int kBoxPad = 8;
constexpr int kBoxGap = 8;
constexpr int kBoxRadius = 8;
constexpr int kBoxIcon = 24;
constexpr int kBoxLabelSize = 14;
constexpr int kBoxNoteSize = 12;
constexpr double kBoxFill = 0.08;

QString placeholderLabel(const MessageDto& m, const QLocale& l) {
  const TextLookup lookup = lookupIn(l);
  const std::string& kind = m.kind.value;
  // A secret is settled first, so neither a duration nor a file name gets into its label.
  if (m.secret) return t(l, mediaLabelKey(kind, &*m.secret));
  // Without media there is no duration either, and voiceLabel() is given an empty optional.
  const std::optional<std::int64_t> duration = m.media ? m.media->durationMs : std::nullopt;
  if (kind == "voice") return voiceLabel(lookup, duration);
  // A file's own name shows only while the file is not gated; a gated one falls through to the
  // general label of its kind. A missing or empty name gives the "media.file" text.
  if (!gatedMedia(m) && kind == "file") {
    if (m.media && m.media->name && !m.media->name->empty()) {
      return QString::fromStdString(*m.media->name);
    }
    return t(l, "media.file");
  }
  return t(l, mediaLabelKey(kind));
}

}  // namespace

bool gatedMedia(const MessageDto& m) {
  return m.media && (m.media->gate || m.media->soft || m.media->marked);
}

BubbleGlyph placeholderGlyph(const MessageDto& m) {
  // The gate is asked before the kind: a marked photo gets the lock, not the picture.
  if (gatedMedia(m)) return BubbleGlyph::lock;
  const std::string& kind = m.kind.value;
  if (kind == "photo") return BubbleGlyph::picture;
  if (kind == "video") return BubbleGlyph::film;
  if (kind == "file") return BubbleGlyph::document;
  if (kind == "voice") return BubbleGlyph::microphone;
  if (kind == "sticker") return BubbleGlyph::smile;
  if (kind == "gif") return BubbleGlyph::gif;
  return BubbleGlyph::clip;
}

MediaPlaceholder::MediaPlaceholder(const MessageDto& message, const std::string& key,
                                   QWidget* parent)
    : QWidget(parent), label_(new BubbleText), note_(new BubbleText) {
  setObjectName(QString::fromStdString("media-placeholder-" + key));
  setAttribute(Qt::WA_TranslucentBackground);
  // Words the interface adds run in the interface's direction, whatever the message's.
  setLayoutDirection(locale().textDirection());
  const QLocale l = locale();
  auto* icon = new GlyphIcon(placeholderGlyph(message), kBoxIcon);
  icon->setObjectName("placeholder-icon");
  icon->setColour(palette().color(QPalette::WindowText));
  QFont font = this->font();
  font.setPixelSize(kBoxLabelSize);
  label_->setFont(font);
  label_->setMaxLines(2);
  label_->setLineHeight(1.25);
  label_->setText(placeholderLabel(message, l));
  font.setPixelSize(kBoxNoteSize);
  note_->setFont(font);
  note_->setLineHeight(1.25);
  note_->setInkOpacity(bubble::kSecondaryOpacity);
  note_->setText(gatedMedia(message) ? t(l, "native.chat.openOnWeb")
                                     : t(l, "native.chat.mediaLater"));
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(label_);
  column->addWidget(note_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kBoxPad, kBoxPad, kBoxPad, kBoxPad);
  row->setSpacing(kBoxGap);
  row->addWidget(icon, 0, Qt::AlignTop);
  // Until now the column belongs to no widget: joining it to the row is what makes label_ and
  // note_ children of this one. The stretch of 1 gives them the width left beside the icon.
  row->addLayout(column, 1);
}

void MediaPlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(bubble::faded(palette().color(QPalette::WindowText), kBoxFill));
  painter.drawRoundedRect(QRectF(rect()), kBoxRadius, kBoxRadius);
}

}  // namespace mirelvoss

#include "moc_media_placeholder.cpp"
