/*
 * Shows the sign-up consent form and reports the answers through a callback once the required box
 * is ticked. submit() either calls onSend_ or records in tried_ that the user went on without
 * agreeing. refresh() is the one place that derives the error line and the box's red outline, from
 * tried_, the box and errorKey_; it runs after a failed submit, a toggle of the required box and
 * setError(). The owner of the form steers the rest with setBusy() and setError().
 */
#include "app/features/consent/consent_form.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/ui.h"
#include "app/features/shell/routes.h"
#include "base/router/router.h"

namespace mirelvoss {

// A square tick box: outlined in line (in danger while invalid), filled with the app accent
// and ticked when checked.
class TickBox : public QAbstractButton {
 public:
  explicit TickBox(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    // The colours are read while painting, so a theme change needs no more than a repaint.
    followLook(this, [this](const AppTheme&) { update(); });
  }
  void setInvalid(bool invalid) {
    invalid_ = invalid;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QColor edge =
        invalid_ ? look.colours().danger : (isChecked() ? look.appAccent : look.colours().muted);
    p.setPen(QPen(edge, 2));
    p.setBrush(isChecked() ? look.appAccent : look.colours().panel);
    p.drawRoundedRect(box, 5, 5);
    if (isChecked()) {
      p.setPen(QPen(look.onAppAccent, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // These points are fixed for the 24 by 24 size set in the constructor; a change of that size
      // has to move them too.
      p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
    }
    if (hasFocus()) {
      p.setPen(QPen(look.colours().ink, 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      // The one-pixel ring at 0.5 covers 0 to 1 along each side, and the two-pixel outline at 2
      // covers 1 to 3, so the two meet without overlapping.
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
  }

 private:
  bool invalid_ = false;
};

namespace {

// A row that toggles its box on a click anywhere outside a link.
class BoxRow : public QWidget {
 public:
  BoxRow(TickBox* box, QLabel* label) : box_(box) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(12);
    row->addWidget(box, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    // Mouse events over the text go to the label first, so the row has to watch them there.
    label->installEventFilter(this);
    // Qt sends an empty link when the pointer leaves one, so hovered_ is non-empty only while the
    // pointer is over a link.
    connect(label, &QLabel::linkHovered, this, [this](const QString& link) { hovered_ = link; });
    setCursor(Qt::PointingHandCursor);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    // The type is tested before the cast, which holds only for mouse events. Over a link the
    // release is left to the label, which opens it.
    if (event->type() == QEvent::MouseButtonRelease && hovered_.isEmpty() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      box_->toggle();
      // Consumes the release; passed on to the row, it could toggle the box a second time and undo
      // the click.
      return true;
    }
    return false;
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) box_->toggle();
  }

 private:
  TickBox* box_;
  QString hovered_;
};

QLabel* wrapped(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Walks the placeholders from left to right, with at marking the end of the last one. For "Accept
// {terms}." the match spans 7 to 14: "Accept " is escaped and added, then the link, and the "."
// from 14 on follows after the loop. The link's href is the bare slug, which linkActivated later
// hands to the router.
QString ConsentForm::linkedText(const QString& main, const QLocale& locale,
                                const QColor& linkColour) {
  static const QRegularExpression kPlaceholder(QStringLiteral(R"(\{(\w+)\})"));
  QString html;
  qsizetype at = 0;
  for (auto it = kPlaceholder.globalMatch(main); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    html += main.mid(at, match.capturedStart() - at).toHtmlEscaped();
    const QString name = match.captured(1);
    QString slug;
    if (name == QLatin1String("terms")) slug = QStringLiteral("terms-of-use");
    if (name == QLatin1String("privacy")) slug = QStringLiteral("privacy-notice");
    if (slug.isEmpty()) {
      // An unknown placeholder stays visible as written, braces included.
      html += match.captured().toHtmlEscaped();
    } else {
      // A document's title is the text "legal.doc." + its slug.
      const QString title = t(locale, QStringLiteral("legal.doc.") + slug);
      // All three values go in with one arg() call, so a percent sign with a digit inside a title
      // is not taken for a marker.
      html += QStringLiteral("<a href=\"%1\" style=\"color: %2; font-weight: 600;\">%3</a>")
                  .arg(slug, linkColour.name(), title.toHtmlEscaped());
    }
    at = match.capturedEnd();
  }
  html += main.mid(at).toHtmlEscaped();
  return html;
}

ConsentForm::ConsentForm(std::function<void(ConsentAnswers)> onSend,
                         const QList<QWidget*>& trailing, QWidget* parent)
    : QWidget(parent), onSend_(std::move(onSend)) {
  setObjectName("consent-form");
  const QLocale locale = this->locale();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new Heading(t(locale, "legal.signup.title")));
  column->addWidget(new Hint(t(locale, "legal.signup.intro")));

  agreed_ = new TickBox;
  agreed_->setObjectName("consent-required");
  auto* main = wrapped(QString(), "consent-required-label");
  main->setTextFormat(Qt::RichText);
  main->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  textStyle(main, &SurfaceColours::ink, 15);
  // The link colour is written into the HTML itself, so a new theme means building the text again.
  followLook(main, [main, locale](const AppTheme& theme) {
    // Links in the app accent, semi-bold and underlined.
    main->setText(linkedText(t(locale, "legal.signup.main"), locale, theme.look.appAccent));
  });
  connect(main, &QLabel::linkActivated, this, [this](const QString& slug) {
    // Over the form, so that it keeps its state.
    if (Router* router = Router::of(this)) router->push(Routes::legal(slug));
  });
  // The text without its markup, as a screen reader should read it. The colour is left empty
  // because toPlainText() drops it anyway.
  agreed_->setAccessibleName(
      QTextDocumentFragment::fromHtml(linkedText(t(locale, "legal.signup.main"), locale, {}))
          .toPlainText());
  column->addWidget(new BoxRow(agreed_, main));

  sensitive_ = new TickBox;
  sensitive_->setObjectName("consent-sensitive");
  auto* optional = wrapped(t(locale, "legal.signup.sensitive"), "consent-sensitive-label");
  textStyle(optional, &SurfaceColours::ink, 15);
  sensitive_->setAccessibleName(optional->text());
  column->addWidget(new BoxRow(sensitive_, optional));
  auto* notes = new QWidget;
  auto* noteColumn = new QVBoxLayout(notes);
  // 36 is the box's width of 24 plus the row's spacing of 12; a change to either has to be made
  // here too.
  noteColumn->setContentsMargins(36, 4, 0, 0);  // under the label, past the box
  noteColumn->setSpacing(4);
  auto* forWhat = wrapped(t(locale, "legal.signup.sensitiveFor"), "consent-sensitive-for");
  textStyle(forWhat, &SurfaceColours::muted, 14);
  auto* isOptional = wrapped(t(locale, "legal.signup.sensitiveOptional"), "consent-optional");
  textStyle(isOptional, &SurfaceColours::muted, 12);
  noteColumn->addWidget(forWhat);
  noteColumn->addWidget(isOptional);
  column->addWidget(notes);

  error_ = new ErrorText(QString());
  column->addWidget(error_);
  button_ = new PillButton(t(locale, "common.continue"), [this] { submit(); });
  button_->setObjectName("consent-continue");
  column->addWidget(button_);
  // Adding them to the layout makes the form their parent, so it deletes them with itself.
  for (QWidget* element : trailing) column->addWidget(element);

  // Only the required box is connected, as the optional one has no effect on the error line.
  connect(agreed_, &QAbstractButton::toggled, this, [this] { refresh(); });
  refresh();
}

void ConsentForm::setBusy(bool busy) {
  // Kept besides the button's own state, because submit() tests it before anything else.
  busy_ = busy;
  button_->setBusy(busy);
}

// Keeps the key, not the text, and refresh() translates it. An empty optional clears the error;
// submit() leaves it alone, so it lasts until the next call here.
void ConsentForm::setError(std::optional<QString> key) {
  errorKey_ = std::move(key);
  refresh();
}

void ConsentForm::submit() {
  if (busy_) return;
  if (agreed_->isChecked()) {
    onSend_(ConsentAnswers{sensitive_->isChecked()});
    return;
  }
  // Stays set from here on: ticking the box removes the notice, and unticking it brings the notice
  // back without another press.
  tried_ = true;
  refresh();
}

void ConsentForm::refresh() {
  const bool missing = tried_ && !agreed_->isChecked();
  agreed_->setInvalid(missing);
  QString text;
  // Missing consent goes before the owner's error. With both present the user sees the notice
  // first, and after ticking the box the text of errorKey_.
  if (missing) {
    text = t(locale(), "legal.signup.missing");
  } else if (errorKey_) {
    text = t(locale(), *errorKey_);
  }
  error_->setError(text);
  error_->setVisible(!text.isEmpty());
}

}  // namespace mirelvoss

#include "moc_consent_form.cpp"
