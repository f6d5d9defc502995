/*
 * Supplies the labels, buttons, radio and field styling that forms are built from. The widgets
 * register look followers that set fonts and palettes again when the theme changes, while the
 * painted controls fetch their colours from lookOf in paintEvent. Labels with a line height turn
 * plain text into escaped markup, so their setters keep the plain words as accessible name. In the
 * painted controls sizeHint, hitButton and paintEvent work from the same constants and must change
 * together. fieldDecoration keeps one Decoration object per field, which rebuilds the field's
 * style sheet and places its prefix.
 */
#include "app/features/common/ui.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QGlyphRun>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextLayout>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"

namespace mirelvoss {
namespace {

constexpr double kPillHeight = 52;
// The gap above a pill or ghost button is part of the widget: sizeHint adds it, paintEvent starts
// below it and hitButton refuses clicks in it.
constexpr double kPillTop = 20;
constexpr double kGhostHeight = 44;
constexpr double kGhostTop = 8;
constexpr int kOutlineHeight = 40;
constexpr int kOutlineSide = 18;
constexpr int kRadioRing = 20;
constexpr int kRadioGap = 12;

QFont sized(QFont font, double px, int weight) {
  font.setPixelSize(int(std::lround(px)));
  font.setWeight(QFont::Weight(weight));
  return font;
}

// Rich text with a line height (a multiple of the font size), the text itself escaped. The height
// is a minimum: a proportional height multiplies the natural line of the tallest font in the
// line, which for the fall-back scripts (Arabic) is already far taller than Archivo's and
// spread Arabic paragraphs over double-spaced lines.
QString withLineHeight(const QString& text, double lineHeight, double px) {
  // Escaped before the line breaks go in; the other way round the br tags would be escaped too and
  // show as text.
  QString html = text.toHtmlEscaped();
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  // The text is filled in last, so a "%1" or "%2" that a user typed is not taken for a place
  // marker.
  return QStringLiteral(
             "<p style=\"-qt-line-height-type: minimum; line-height: %1px; margin:0\">%2</p>")
      .arg(int(std::lround(lineHeight * px)))
      .arg(html);
}

// A label in one surface colour, reset whenever the theme at it changes.
void colourFrom(QLabel* label, QColor SurfaceColours::*colour) {
  // Starts from the label's present palette so that its other roles survive. The member pointer
  // lets the colour be looked up anew in whichever theme is passed.
  followLook(label, [label, colour](const AppTheme& theme) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.colours().*colour);
    label->setPalette(palette);
  });
}

void setupLabel(QLabel* label, const char* key, int top, int bottom) {
  label->setObjectName(key);
  label->setWordWrap(true);
  // The gaps are margins inside the label, not layout spacing, so they vanish with it when it is
  // hidden.
  label->setContentsMargins(0, top, 0, bottom);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
}

// How far the lines of the scripts the font falls back to (Arabic, Devanagari) reach above or
// below the font's own line, in whole pixels.
int fallbackOverflow(const QFont& font) {
  // Letters the font lacks bring the fall-back fonts into this one line, whose ascent and descent
  // then are those of the tallest font in it.
  QTextLayout layout(QStringLiteral(u"Ag \u0623\u0625\u0642\u064d \u0915\u0941\u0943"), font);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  const QFontMetricsF own(font);
  const double over = std::max(line.ascent() - own.ascent(), line.descent() - own.descent());
  // The upper bound equals the 14 pixels of padding in Decoration::apply, which subtracts this
  // value, so the padding cannot go below 0. An overflow of 6.2 becomes 7 and leaves 7.
  return std::clamp(int(std::ceil(over)), 0, 14);
}

// The font with the family of the text's tallest line first: a line edit centres its text by
// the line of its font's first family, then lifts text with a taller line (Arabic) once more
// by the difference, so that text sat high and lost its tops. With the taller family first,
// its line is the field's own and every script is centred on its line.
QFont fontForText(const QFont& font, const QString& text) {
  if (text.isEmpty()) return font;
  QTextLayout layout(text, font);
  layout.beginLayout();
  // The line object is not needed, but glyphRuns has runs only for lines that were made. Without a
  // width the single line takes the whole text.
  layout.createLine();
  layout.endLayout();
  const QFontMetricsF own(font);
  // Half a pixel of slack keeps a run that differs only by rounding from counting as taller.
  double tallest = own.ascent() + own.descent() + 0.5;
  QString family;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    if (raw.ascent() + raw.descent() > tallest) {
      tallest = raw.ascent() + raw.descent();
      family = raw.familyName();
    }
  }
  // No run was taller than the font's own line, as with plain Latin text, so the font stays
  // unchanged.
  if (family.isEmpty()) return font;
  QFont taller = font;
  QStringList families = font.families();
  if (families.isEmpty()) families = {font.family()};
  // The former families stay behind the new first one and still supply the glyphs it lacks.
  families.prepend(family);
  taller.setFamilies(families);
  return taller;
}

}  // namespace

void thinScrollBar(QAbstractScrollArea* scroll) {
  // The colour is written into the style sheet as text, so the whole sheet is built again for each
  // look.
  followLook(scroll, [scroll](const AppTheme& theme) {
    scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; "
                       "min-height: 32px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
                       "{ background: transparent; }")
            .arg(theme.colours().line.name()));
  });
}

void textStyle(QLabel* label, QColor SurfaceColours::*colour, int px, int weight) {
  // A label inside a button would otherwise take the button's roles and draw in ButtonText.
  label->setForegroundRole(QPalette::WindowText);
  followLook(label, [label, colour, px, weight](const AppTheme& theme) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme.colours().*colour);
    label->setPalette(palette);
    label->setFont(sized(theme.font, px, weight));
  });
}

QString failureKey(const std::exception_ptr& error) {
  try {
    // The type inside an exception_ptr can only be told by throwing it again. A null pointer,
    // another status and other exceptions all fall through to the generic key.
    if (error) std::rethrow_exception(error);
  } catch (const ApiException& e) {
    if (e.status() == 0) return textKey("error.offline");
  } catch (...) {
  }
  return textKey("error.generic");
}

Wordmark::Wordmark(double size, QWidget* parent) : QLabel(QStringLiteral("Mirelvoss"), parent) {
  setObjectName("wordmark");
  // Qt mirrors AlignLeft in right-to-left layouts; a fixed direction keeps the wordmark at the
  // left there too.
  setLayoutDirection(Qt::LeftToRight);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  colourFrom(this, &SurfaceColours::ink);
  followLook(this, [this, size](const AppTheme& theme) {
    QFont f = Fonts::archivo(800, 125);
    f.setPixelSize(int(std::lround(size)));
    f.setLetterSpacing(QFont::AbsoluteSpacing, Fonts::letterSpacing(theme.lang, -0.02 * size));
    setFont(f);
    // Rounded up so the line is not cut: a size of 30 gives 34.5, so 35 pixels.
    setFixedHeight(int(std::ceil(size * 1.15)));
  });
}

Heading::Heading(const QString& text, QWidget* parent) : QLabel(parent) {
  setupLabel(this, "heading", 20, 8);
  setTextFormat(Qt::RichText);
  setHeading(text);
  colourFrom(this, &SurfaceColours::ink);
  followLook(this, [this](const AppTheme& theme) {
    QFont f = Fonts::archivo(800, 112);
    // Must match the 28 in setHeading, from which the line height is worked out: 1.1 * 28 = 30.8,
    // so lines of at least 31 pixels.
    f.setPixelSize(28);
    f.setLetterSpacing(QFont::AbsoluteSpacing, Fonts::letterSpacing(theme.lang, -0.4));
    setFont(f);
  });
}

void Heading::setHeading(const QString& text) {
  setText(withLineHeight(text, 1.1, 28));
  // The label's own text is markup by now, so the plain words are given separately for screen
  // readers.
  setAccessibleName(text);
}

Hint::Hint(const QString& text, double top, QWidget* parent) : QLabel(parent) {
  setupLabel(this, "hint", int(std::lround(top)), 8);
  setTextFormat(Qt::RichText);
  setHint(text);
  colourFrom(this, &SurfaceColours::muted);
  followLook(this, [this](const AppTheme& theme) { setFont(sized(theme.font, 15, 400)); });
}

void Hint::setHint(const QString& text) {
  // 15 is the pixel size the constructor's follower sets; 1.45 * 15 = 21.75 makes lines of at
  // least 22 pixels.
  setText(withLineHeight(text, 1.45, 15));
  setAccessibleName(text);
}

FieldLabel::FieldLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setupLabel(this, "field-label", 16, 6);
  colourFrom(this, &SurfaceColours::muted);
  followLook(this, [this](const AppTheme& theme) { setFont(sized(theme.font, 13, 600)); });
}

ErrorText::ErrorText(const QString& text, QWidget* parent) : QLabel(parent) {
  setupLabel(this, "error-text", 10, 0);
  setTextFormat(Qt::RichText);
  colourFrom(this, &SurfaceColours::danger);
  followLook(this, [this](const AppTheme& theme) { setFont(sized(theme.font, 14, 400)); });
  // Goes through the setter, so a line created with its text is announced like one that changes
  // later.
  setError(text);
}

void ErrorText::setError(const QString& text) {
  setText(withLineHeight(text, 1.4, 14));
  setAccessibleName(text);
  // A live region: screen readers announce the line when it shows or changes.
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

PillButton::PillButton(const QString& text, std::function<void()> onPressed, bool busy,
                       QWidget* parent)
    : QAbstractButton(parent), onPressed_(std::move(onPressed)), busy_(busy) {
  setObjectName("pill-button");
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The callback is looked up at the click, so setOnPressed can replace it without a new
    // connection.
    if (!busy_ && onPressed_) onPressed_();
  });
  followLook(this, [this](const AppTheme& theme) {
    setFont(sized(theme.font, 16, 700));
    update();
  });
  refresh();
}

void PillButton::setBusy(bool busy) {
  busy_ = busy;
  refresh();
}

void PillButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  refresh();
}

void PillButton::refresh() {
  // A button without a callback is disabled just like a busy one. Both setters end here, so the
  // enabled state follows from the two fields and should not be set from outside.
  setEnabled(!busy_ && onPressed_);
  update();
}

QSize PillButton::sizeHint() const {
  // The 48 is more than the 32 that paintEvent insets the text by, so a text at the hinted width
  // has room to spare. A text 100 wide gives 148 by 72.
  const int textWidth = fontMetrics().horizontalAdvance(text());
  return {textWidth + 48, int(kPillTop + kPillHeight)};
}

bool PillButton::hitButton(const QPoint& pos) const {
  return pos.y() >= kPillTop && rect().contains(pos);
}

void PillButton::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, kPillTop, width(), kPillHeight);
  QColor fill = look.appAccent;
  // Only the fill fades when disabled; the text keeps its full colour.
  if (!isEnabled()) fill.setAlphaF(0.6f);
  if (isEnabled() && isDown()) fill = fill.darker(108);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, kPillHeight / 2, kPillHeight / 2);
  painter.setPen(look.onAppAccent);
  painter.setFont(font());
  painter.drawText(box.adjusted(16, 0, -16, 0), Qt::AlignCenter, text());
  if (hasFocus()) {
    painter.setPen(QPen(look.colours().ink, 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width of 2, so the focus ring's outer edge meets the pill's edge and
    // does not go beyond it.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), kPillHeight / 2 - 1, kPillHeight / 2 - 1);
  }
}

GhostButton::GhostButton(const QString& text, std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent), onPressed_(std::move(onPressed)) {
  setObjectName("ghost-button");
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
  });
  followLook(this, [this](const AppTheme& theme) {
    setFont(sized(theme.font, 15, 600));
    update();
  });
  // No callback means disabled, as with PillButton; setOnPressed applies the same rule later.
  setEnabled(static_cast<bool>(onPressed_));
}

void GhostButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  setEnabled(static_cast<bool>(onPressed_));
}

QSize GhostButton::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + 32, int(kGhostTop + kGhostHeight)};
}

bool GhostButton::hitButton(const QPoint& pos) const {
  return pos.y() >= kGhostTop && rect().contains(pos);
}

void GhostButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void GhostButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void GhostButton::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  const QColor ink = look.colours().ink;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, kGhostTop, width(), kGhostHeight);
  // Hover, press and keyboard focus share one overlay. A press decides its strength, so it still
  // shows on a button that is hovered or focused already.
  if (isEnabled() && (underMouse() || isDown() || hasFocus())) {
    QColor overlay = ink;
    overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(overlay);
    painter.drawRoundedRect(box, kGhostHeight / 2, kGhostHeight / 2);
  }
  QColor textColour = ink;
  if (!isEnabled()) textColour.setAlphaF(0.38f);
  painter.setPen(textColour);
  painter.setFont(font());
  painter.drawText(box.adjusted(12, 0, -12, 0), Qt::AlignCenter, text());
}

OutlineButton::OutlineButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setObjectName("outline-button");
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setIconSize(QSize(20, 20));
  followLook(this, [this](const AppTheme& theme) {
    setFont(sized(theme.font, 15, 600));
    // sizeHint depends on the font, so the layout has to ask for it again.
    updateGeometry();
    update();
  });
}

void OutlineButton::setColours(const QColor& ink, const QColor& line) {
  // From here on the pair wins over the surface colours in paintEvent, so a theme change no longer
  // recolours this button; the caller has to pass new colours itself.
  colours_ = std::pair(ink, line);
  update();
}

QSize OutlineButton::sizeHint() const {
  // The same sums as in paintEvent: a text 100 wide with a 20 pixel icon needs 100 + 28 + 36 =
  // 164.
  const int iconWidth = icon().isNull() ? 0 : iconSize().width() + 8;
  return {fontMetrics().horizontalAdvance(text()) + iconWidth + 2 * kOutlineSide, kOutlineHeight};
}

void OutlineButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void OutlineButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void OutlineButton::paintEvent(QPaintEvent*) {
  const SurfaceColours& surface = lookOf(this).colours();
  const QColor ink = colours_ ? colours_->first : surface.ink;
  const QColor line = colours_ ? colours_->second : surface.line;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in from each side, the 1 pixel outline falls on whole pixels and stays inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = box.height() / 2;
  QColor fill = Qt::transparent;
  if (isEnabled() && (underMouse() || isDown() || hasFocus())) {
    fill = ink;
    fill.setAlphaF(isDown() ? 0.12f : 0.08f);
  }
  painter.setPen(QPen(line, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  QColor textColour = ink;
  if (!isEnabled()) textColour.setAlphaF(0.38f);
  // Icon and text centred together, the icon at the start.
  const bool hasIcon = !icon().isNull();
  const int iconWidth = hasIcon ? iconSize().width() + 8 : 0;
  // Limited to the room between the sides, and never negative in a very narrow button. At width
  // 200 with an icon, a text of 180 gets 200 - 36 - 28 = 136 and is elided below.
  const int textWidth = std::min(fontMetrics().horizontalAdvance(text()),
                                 std::max(width() - 2 * kOutlineSide - iconWidth, 0));
  const int start = (width() - iconWidth - textWidth) / 2;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  if (hasIcon) {
    // Right to left mirrors the same measures. With width 200, start 18 and text 136, the icon is
    // at 18 and the text at 46; mirrored, the icon is at 162 and the text at 18.
    const int x = rtl ? width() - start - iconSize().width() : start;
    icon().paint(&painter, QRect(QPoint(x, (height() - iconSize().height()) / 2), iconSize()));
  }
  const int textX = rtl ? width() - start - iconWidth - textWidth : start + iconWidth;
  painter.setPen(textColour);
  painter.setFont(font());
  painter.drawText(QRect(textX, 0, textWidth, height()), Qt::AlignCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textWidth));
}

ChoiceRadio::ChoiceRadio(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  followLook(this, [this](const AppTheme& theme) {
    setFont(sized(theme.font, 15, 400));
    updateGeometry();
    update();
  });
}

QSize ChoiceRadio::sizeHint() const {
  // heightForWidth takes the extra 2 off again, so at exactly this width the text still counts as
  // one line. A text 100 wide gives 134, which leaves 100 there.
  return {kRadioRing + kRadioGap + fontMetrics().horizontalAdvance(text()) + 2,
          std::max(kRadioRing, fontMetrics().height()) + 12};
}

QSize ChoiceRadio::minimumSizeHint() const {
  // Room for about eight average characters; a shorter text asks for no more than its full width.
  const int width = kRadioRing + kRadioGap + fontMetrics().averageCharWidth() * 8;
  return {std::min(width, sizeHint().width()), heightForWidth(width)};
}

int ChoiceRadio::heightForWidth(int width) const {
  const int textWidth = std::max(1, width - kRadioRing - kRadioGap - 2);
  // One line is as high as the font's line, whatever script it holds (as sizeHint).
  if (fontMetrics().horizontalAdvance(text()) <= textWidth) return sizeHint().height();
  // The nearly unlimited height lets the wrapped text be measured whole. It is measured 2 pixels
  // narrower than paintEvent draws it, so the drawing does not need more lines than counted here.
  const QRect text = fontMetrics().boundingRect(QRect(0, 0, textWidth, QWIDGETSIZE_MAX),
                                                Qt::TextWordWrap, this->text());
  return std::max(kRadioRing, text.height()) + 12;
}

bool ChoiceRadio::hitButton(const QPoint& pos) const {
  // The whole widget takes clicks, including the space beside and below a short text.
  return rect().contains(pos);
}

void ChoiceRadio::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  const SurfaceColours& colours = look.colours();
  const QColor accent = legibleOn(look.appAccent, colours.background);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const double top = (height() - kRadioRing) / 2.0;
  const QRectF ring(rtl ? width() - kRadioRing : 0, top, kRadioRing, kRadioRing);
  if (isEnabled() && (underMouse() || hasFocus())) {
    QColor halo = colours.ink;
    halo.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    // With a centre, drawEllipse takes radii: the halo is 18, so 36 across behind the ring of 20,
    // and the dot of a checked radio is 5, so 10 across.
    painter.drawEllipse(ring.center(), kRadioRing * 0.9, kRadioRing * 0.9);
  }
  painter.setPen(QPen(isChecked() ? accent : colours.muted, 2));
  painter.setBrush(Qt::NoBrush);
  // Inset by half the pen's width, so the ring's outer edge is exactly kRadioRing across.
  painter.drawEllipse(ring.adjusted(1, 1, -1, -1));
  if (isChecked()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(ring.center(), kRadioRing * 0.25, kRadioRing * 0.25);
  }
  QColor ink = colours.ink;
  if (!isEnabled()) ink.setAlphaF(0.38f);
  painter.setPen(ink);
  painter.setFont(font());
  const int textStart = kRadioRing + kRadioGap;
  const QRect text = rtl ? QRect(0, 0, width() - textStart, height())
                         : QRect(textStart, 0, width() - textStart, height());
  // The side is already chosen from the direction. Without AlignAbsolute Qt would swap left and
  // right once more in a right-to-left layout and move the text away from the ring.
  painter.drawText(text,
                   Qt::AlignVCenter | Qt::TextWordWrap | Qt::AlignAbsolute |
                       (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   this->text());
}

namespace {

// Holds one field's decoration and re-applies it when the theme changes.
class Decoration : public QObject {
 public:
  // The name by which fieldDecoration finds the holder again among the field's children.
  static constexpr char kName[] = "field-decoration";

  // As a child of the field the holder is destroyed with it, so the plain field_ pointer stays
  // valid for the holder's lifetime.
  Decoration(QWidget* field) : QObject(field), field_(field) {
    setObjectName(kName);
    field->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The prefix is not in a layout; its centring, and its x in right-to-left fields, depend on
    // the field's size.
    if (watched == field_ && event->type() == QEvent::Resize && prefix_) placePrefix();
    return false;
  }

  void set(const FieldDecoration& decoration) {
    // Kept because apply reads it again at each theme change.
    decoration_ = decoration;
    // The three field classes have no common base with setPlaceholderText, so each is tried in
    // turn; another widget simply gets no hint.
    if (auto* line = qobject_cast<QLineEdit*>(field_)) {
      line->setPlaceholderText(decoration.hint);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field_)) {
      plain->setPlaceholderText(decoration.hint);
    } else if (auto* rich = qobject_cast<QTextEdit*>(field_)) {
      rich->setPlaceholderText(decoration.hint);
    }
    // The field takes over the prefix: it becomes a child, and is deleted when another one, or
    // none, replaces it. Passing the same widget again keeps it.
    if (prefix_ && prefix_ != decoration.prefix) prefix_->deleteLater();
    prefix_ = decoration.prefix;
    if (prefix_) {
      prefix_->setParent(field_);
      // setParent hides a widget, so it has to be shown again.
      prefix_->show();
    }
    // Only the first call registers a follower; registering again would apply the style several
    // times per theme change.
    if (!following_) {
      following_ = true;
      followLook(field_, [this](const AppTheme& theme) { apply(theme); });
    } else {
      apply(*themeOf(field_));
    }
  }

  void apply(const AppTheme& theme) {
    const SurfaceColours& c = theme.colours();
    // A field with a style sheet does not inherit its parent's font.
    font_ = theme.font;
    font_.setPixelSize(16);
    field_->setFont(font_);
    // A line edit clips its text to its contents: they reach into the padding as far as the
    // lines of the fall-back scripts reach beyond the font's own, while Latin text keeps its
    // 14 pixels around it (it is centred).
    int vertical = 14;
    if (auto* line = qobject_cast<QLineEdit*>(field_)) {
      vertical -= fallbackOverflow(font_);
      field_->setFixedHeight(QFontMetrics(font_).height() + 2 * 14 + 2);
      // apply runs on each theme change, but the signal must be connected once.
      if (!fitting_) {
        fitting_ = true;
        connect(line, &QLineEdit::textChanged, this, [this] { fitScripts(); });
      }
      // The setFont above has put the plain theme font back, so the text has to be fitted again.
      fitScripts();
    }
    // An invalid field uses the danger colour for both borders, so the mark does not disappear
    // when the field gets the focus.
    const QString rest = (decoration_.invalid ? c.danger : c.line).name();
    const QString focus = (decoration_.invalid ? c.danger : theme.look.appAccent).name();
    const int prefixWidth = prefix_ ? prefix_->sizeHint().width() + 8 : 0;
    const QString type = QString::fromLatin1(field_->metaObject()->className());
    const bool rtl = field_->layoutDirection() == Qt::RightToLeft;
    // The general padding comes first because the later rule for one side overrides it. A prefix
    // 30 wide makes that side 14 + 30 + 8 = 52.
    const QString padding = QStringLiteral("padding: %1px 14px; padding-%2: %3px;")
                                .arg(vertical)
                                .arg(rtl ? QStringLiteral("right") : QStringLiteral("left"))
                                .arg(14 + prefixWidth);
    // The prefix is a label inside the field, which the field's style sheet governs: its
    // palette alone would not show.
    field_->setStyleSheet(
        QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 14px; "
                       "%5 selection-background-color: %6; }"
                       " %1:focus { border: 1px solid %7; }"
                       " QLabel { color: %8; background: transparent; }")
            .arg(type, c.panel.name(), c.ink.name(), rest, padding,
                 theme.palette.color(QPalette::Highlight).name(QColor::HexArgb), focus,
                 c.muted.name()));
    if (prefix_) placePrefix();
  }

  void fitScripts() {
    // Called only from the line edit branch of apply and from that edit's signal, so the cast does
    // not give null.
    auto* line = qobject_cast<QLineEdit*>(field_);
    // Begins from font_ and not from the field's present font: families do not pile up with each
    // change, and a text back in Latin letters gets the plain font again. An empty field is fitted
    // to its placeholder.
    const QFont font =
        fontForText(font_, line->text().isEmpty() ? line->placeholderText() : line->text());
    if (!(line->font() == font)) line->setFont(font);
  }

  void placePrefix() {
    const QSize size = prefix_->sizeHint();
    const bool rtl = field_->layoutDirection() == Qt::RightToLeft;
    // 14 pixels from the start edge, matching the padding in apply: a prefix 30 wide in a
    // right-to-left field of 300 goes to x = 256.
    const int x = rtl ? field_->width() - 14 - size.width() : 14;
    prefix_->setGeometry(x, (field_->height() - size.height()) / 2, size.width(), size.height());
  }

 private:
  QWidget* field_;
  FieldDecoration decoration_;
  QPointer<QWidget> prefix_;
  QFont font_;
  bool following_ = false;
  bool fitting_ = false;
};

}  // namespace

void fieldDecoration(QWidget* field, const FieldDecoration& decoration) {
  // Direct children only, so a field nested inside this one keeps its own holder. Calling again
  // for the same field updates the holder it has.
  auto* holder = field->findChild<Decoration*>(Decoration::kName, Qt::FindDirectChildrenOnly);
  if (!holder) holder = new Decoration(field);
  holder->set(decoration);
}

}  // namespace mirelvoss

#include "moc_ui.cpp"
