/*
 * Builds the box that stands in for a view-once or timed item, and holds the rules its wording and
 * tappability rest on. The timer is a JSON value that is either the string "once" or a number of
 * seconds; secretOnce and secretSeconds read it, and the title, the ring's mark and secretOpens
 * all go through them. SecretBox turns the message into ring, title and hint once, in its
 * constructor, and SecretRing paints itself from the flags it was given.
 */
#include "app/features/chat/media/secret_box.h"

#include <cmath>
#include <numbers>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/media/media_metrics.h"
#include "app/features/chat/media/media_parts.h"

namespace mirelvoss {

namespace {

bool isVideo(const SecretDto& secret) {
  return secret.media.value == "video";
}

}  // namespace

bool secretOnce(const SecretDto& secret) {
  // The JSON type is checked before the value is read, since a timer may also be a number.
  return secret.timer.value.is_string() && secret.timer.value.get<std::string>() == "once";
}

std::optional<int> secretSeconds(const SecretDto& secret) {
  const json::Json& timer = secret.timer.value;
  if (!timer.is_number()) return std::nullopt;
  const double value = timer.get<double>();
  // Written as a negation so that NaN is rejected as well. The upper bound keeps the cast below
  // within the range of int.
  if (!(value > 0) || value > 1e9) return std::nullopt;
  // 15.9 becomes 15; 0.5 becomes 0 and is rejected by the next check.
  const int whole = static_cast<int>(std::trunc(value));
  if (whole <= 0) return std::nullopt;
  return whole;
}

bool secretOpens(const MessageDto& m, const std::string& accountId) {
  if (!m.secret || m.senderId == accountId || m.held) return false;
  if (m.ageHeld && m.ageHeld->value == "theirs") return false;
  const SecretDto& s = *m.secret;
  // An unknown media kind or an unusable timer keeps the item closed, whatever its state.
  const bool known = (s.media.value == "photo" || s.media.value == "video") &&
                     (secretOnce(s) || secretSeconds(s).has_value());
  if (!known || !s.ready) return false;
  return s.state.value == "sealed" || s.state.value == "opened";
}

QString secretTitle(const QLocale& l, const SecretDto& secret) {
  const bool video = isVideo(secret);
  if (secretOnce(secret)) return t(l, video ? "secret.onceVideo" : "secret.oncePhoto");
  if (const std::optional<int> n = secretSeconds(secret)) {
    return video ? t(l, "secret.secondsVideo", {{"n", *n}})
                 : t(l, "secret.secondsPhoto", {{"n", *n}});
  }
  // Reached when the timer is neither "once" nor a usable number, such as 0.5, so the title names
  // no duration.
  return t(l, video ? "secret.timedVideo" : "secret.timedPhoto");
}

const char* secretHintKey(const MessageDto& m, bool mine) {
  // The caller must have checked that m.secret is set.
  const SecretDto& s = *m.secret;
  const std::string& state = s.state.value;
  if (state == "opened") return textKey("secret.opened");
  // A view-once item that has expired reads as opened; only a timed one reads as expired.
  if (state == "expired")
    return secretOnce(s) ? textKey("secret.opened") : textKey("secret.expired");
  if (state == "unopened") return textKey("secret.unopened");
  if (state == "sealed") {
    if (mine) return textKey("secret.sent");
    return s.ready ? textKey("secret.tapToOpen") : textKey("media.uploading");
  }
  // A state not known here reads as expired.
  return textKey("secret.expired");
}

SecretRing::SecretRing(QWidget* parent) : QWidget(parent) {
  setFixedSize(media::kSecretRing, media::kSecretRing);
  setAttribute(Qt::WA_TranslucentBackground);
}

void SecretRing::set(bool mine, bool faded, bool dashed, const QString& mark) {
  // Setting the same values again causes no repaint.
  if (mine == mine_ && faded == faded_ && dashed == dashed_ && mark == mark_) return;
  mine_ = mine;
  faded_ = faded;
  dashed_ = dashed;
  mark_ = mark;
  update();
}

int SecretRing::dashesFor(double diameter) {
  // About one dash for each 9 pixels of circumference: a diameter of 38 gives 119.4 / 9, rounded
  // to 13. The minimum of 2 also keeps the count from being zero where paintEvent divides by it.
  return std::max(2, static_cast<int>(std::lround(diameter * std::numbers::pi / 9)));
}

QColor SecretRing::colour() const {
  const Look look = lookOf(this);
  QColor colour = mine_ ? look.colours().background : look.appAccent;
  if (!colour.isValid()) colour = palette().color(QPalette::WindowText);
  // Multiplies the alpha the colour already has, so a translucent colour fades in proportion.
  if (faded_) colour.setAlphaF(colour.alphaF() * media::kSecretFaded);
  return colour;
}

void SecretRing::paintEvent(QPaintEvent*) {
  const QColor ink = colour();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(ink, media::kSecretStroke);
  // Other caps would lengthen each dash at both ends and eat into the gaps.
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on the outline, so half the stroke is taken off to keep the ring inside the
  // widget.
  const double radius = std::min(width(), height()) / 2.0 - media::kSecretStroke / 2;
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  if (!dashed_) {
    painter.drawEllipse(box);
  } else {
    const int n = dashesFor(2 * radius);
    // Qt's angles run anticlockwise from three o'clock in 1/16 degree; dashes start at the top
    // and go clockwise, each over half of its share.
    for (int i = 0; i < n; ++i) {
      // With 13 dashes, the second starts at 62.3 degrees, which is 997 sixteenths, and spans 222
      // sixteenths, or about 13.8 degrees. The negative span makes it run clockwise.
      const double start = 90.0 - i * 360.0 / n;
      painter.drawArc(box, static_cast<int>(std::lround(start * 16)),
                      -static_cast<int>(std::lround(180.0 / n * 16)));
    }
  }
  QFont font = this->font();
  font.setPixelSize(media::kSecretMarkSize);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(rect(), Qt::AlignCenter, mark_);
}

// Requires message.secret to be set. The ring and labels start without a parent and become
// children of the box when the layouts take them in at the end.
SecretBox::SecretBox(const MessageDto& message, const std::string& key, bool mine, QWidget* parent)
    : QWidget(parent), ring_(new SecretRing), title_(new QLabel), hint_(new QLabel) {
  setObjectName(QString::fromStdString("secret-box-" + key));
  setAttribute(Qt::WA_TranslucentBackground);
  const QLocale l = locale();
  // The box speaks the interface's language, so it runs in its direction.
  setLayoutDirection(l.textDirection());
  const SecretDto& secret = *message.secret;
  const std::string& state = secret.state.value;
  const bool sealed = state == "sealed";

  // Stays empty when the timer is unusable, leaving the ring without a mark.
  QString mark;
  if (secretOnce(secret)) {
    mark = QStringLiteral("1");
  } else if (const std::optional<int> n = secretSeconds(secret)) {
    mark = QString::number(*n);
  }
  ring_->setObjectName(QStringLiteral("secret-ring"));
  // Dashes and full strength go together while sealed; every other state is a faded full circle.
  ring_->set(mine, !sealed, sealed, mark);

  title_->setObjectName(QStringLiteral("secret-title"));
  QFont font = this->font();
  font.setPixelSize(media::kSecretTitleSize);
  font.setWeight(QFont::Weight(650));
  title_->setFont(font);
  title_->setWordWrap(true);
  title_->setText(secretTitle(l, secret));
  hint_->setObjectName(QStringLiteral("secret-hint"));
  font.setPixelSize(media::kSecretHintSize);
  // The same font object served the title, so its weight has to be reset here.
  font.setWeight(QFont::Normal);
  hint_->setFont(font);
  hint_->setWordWrap(true);
  hint_->setText(t(l, secretHintKey(message, mine)));
  fadeText(hint_, media::kHintOpacity);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(title_);
  column->addWidget(hint_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(media::kSecretGap);
  row->addWidget(ring_, 0, Qt::AlignVCenter);
  row->addLayout(column, 1);
}

QString SecretBox::title() const {
  return title_->text();
}

QString SecretBox::hint() const {
  return hint_->text();
}

QSize SecretBox::sizeHint() const {
  const QSize natural = QWidget::sizeHint();
  // The least width only widens the box; at its default of 0 the layout's own width stands.
  return {std::max(natural.width(), leastWidth_), natural.height()};
}

}  // namespace mirelvoss

#include "moc_secret_box.cpp"
