/*
 * Draws the translation notice in one of two forms and reports back when it has been seen or
 * answered. The constructor picks the form and builds only that form's widgets; setInputs then
 * fills in the texts and must run before there is anything to read in the card's body or the
 * banner. Each setInputs ends in report, which calls back at most once for a notice value, one
 * turn of the event loop later and only if the notice is visible and unanswered.
 */
#include "app/features/call/call_notice_view.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/features/shell/routes.h"

namespace mirelvoss {

namespace {

// Plain text keeps a person's name inside the sentence from being read as markup.
QLabel* noticeLabel(int px, bool bold, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(px);
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet("color: white; background: transparent;");
  return label;
}

QPushButton* noticeButton(const char* key, const QString& text, const QString& style,
                          QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(key);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(style);
  return button;
}

const QString kFilled = QStringLiteral(
    "QPushButton { background: #3FD0AD; color: #06211B; border: none; border-radius: 20px; "
    "padding: 10px 16px; font-weight: 600; }");
const QString kText = QStringLiteral(
    "QPushButton { background: transparent; color: white; border: none; padding: 8px 12px; "
    "font-weight: 600; }");
const QString kLink = QStringLiteral(
    "QPushButton { background: transparent; color: #8FE3CF; border: none; padding: 4px 0; "
    "text-decoration: underline; text-align: left; }");

}  // namespace

// full_ is fixed here for the life of the view. The label pointers of the form not built stay
// null, so later code must branch on full_ before using them.
CallNoticeView::CallNoticeView(NoticeAsk notice, CallNoticeActions actions, QWidget* parent)
    : QWidget(parent), notice_(notice), actions_(std::move(actions)), full_(drawnFull(notice)) {
  // A QWidget subclass paints a style sheet background only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
  // Qt style sheets write the :: of a namespaced class name as two hyphens.
  setStyleSheet(
      "mirelvoss--CallNoticeView { background: rgba(20, 24, 31, 0.88); border-radius: "
      "18px; }");
  const QLocale locale = this->locale();
  if (full_) {
    setObjectName("call-notice-full");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 12);
    column->setSpacing(8);
    title_ = noticeLabel(17, true, this);
    title_->setText(t(locale, "legal.call.notice.title"));
    title_->setAccessibleDescription("heading");
    text_ = noticeLabel(14, false, this);
    ai_ = noticeLabel(14, false, this);
    auto* more = noticeButton("notice-more", t(locale, "legal.call.notice.more"), kLink, this);
    auto* go =
        noticeButton("notice-continue", t(locale, "legal.call.notice.continue"), kFilled, this);
    auto* without =
        noticeButton("notice-without", t(locale, "legal.call.notice.without"), kText, this);
    column->addWidget(title_);
    column->addWidget(text_);
    column->addWidget(ai_);
    column->addWidget(more, 0, Qt::AlignLeading);
    column->addWidget(go);
    column->addWidget(without);
    // openMore may be empty. The answer and shown callbacks are called without a check, so whoever
    // builds the view must set them.
    connect(more, &QPushButton::clicked, this, [this] {
      if (actions_.openMore) actions_.openMore(Routes::legal(u"ai-and-voice"));
    });
    connect(go, &QPushButton::clicked, this, [this] { actions_.answer(true); });
    connect(without, &QPushButton::clicked, this, [this] { actions_.answer(false); });
  } else {
    setObjectName("call-notice-banner");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 6, 6);
    banner_ = noticeLabel(13, false, this);
    auto* off = noticeButton("notice-off", t(locale, "legal.call.banner.off"), kText, this);
    row->addWidget(banner_, 1);
    row->addWidget(off);
    // Seeing the banner already accepts it, so its one button only has to say no.
    connect(off, &QPushButton::clicked, this, [this] { actions_.answer(false); });
  }
}

void CallNoticeView::setInputs(const NoticeAsk& notice, bool visible, bool on,
                               const QString& peerName) {
  // A different notice value is a new notice, to be reported again.
  if (!(notice == notice_)) reported_ = false;
  notice_ = notice;
  visible_ = visible;
  on_ = on;
  name_ = peerName;
  const QLocale locale = this->locale();
  if (full_) {
    text_->setText(t(locale, "legal.call.notice.text", {{"name", peerName}}));
    ai_->setText(t(locale, "legal.call.notice.ai", {{"name", peerName}}));
  } else {
    banner_->setText(on ? t(locale, "legal.call.banner") : t(locale, "legal.call.banner.waiting"));
  }
  report();
}

void CallNoticeView::report() {
  // All three conditions are tested on every setInputs, so a notice first drawn out of sight is
  // reported later, once visible turns true.
  if (notice_.answered || !visible_ || reported_) return;
  // Set before the timer runs, so more inputs in the same turn do not queue a second report.
  reported_ = true;
  // Taken now, because setInputs may store another notice before the timer fires.
  const bool full = drawnFull(notice_);
  QTimer::singleShot(0, this, [this, full] {
    // The answer may replace this view; keep what is needed on the stack.
    CallNoticeActions actions = actions_;
    actions.shown();
    // The card waits for one of its buttons; for the banner, being seen is the answer, given after
    // shown.
    if (!full) actions.answer(true);
  });
}

}  // namespace mirelvoss

#include "moc_call_notice_view.cpp"
