/*
 * Lets the user change a running call's translation through chips, radio buttons and an off
 * button, with the call store holding the truth. Clicks write to the store, and refresh() copies
 * the store's view back into the widgets, both on each store notification and once at the end of
 * the constructor. When translation is no longer available, refresh() hides the body and schedules
 * a single dismissal of the surrounding layer. showTranslateSheet() puts the sheet into that layer
 * and returns the future of its closing.
 */
#include "app/features/call/translate_sheet.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/look.h"
#include "app/features/common/wrap_layout.h"

namespace mirelvoss {

namespace {

// These strings are at once the values sent to the store, the endings of the object names and the
// order on screen. refresh() pairs kModes with modes_ by index, so the chips must be created in
// this order.
constexpr std::array<const char*, 3> kModes{"voice", "text", "both"};
constexpr std::array<const char*, 3> kSelfViews{"back", "sent", "both"};

const QString kChip = QStringLiteral(
    "QPushButton { color: white; background: rgba(255,255,255,0.08); border: 1px solid "
    "rgba(255,255,255,0.25); border-radius: 16px; padding: 7px 14px; } "
    "QPushButton:checked { background: #3FD0AD; color: #06211B; border-color: #3FD0AD; }");

QString modeLabel(const QLocale& locale, const std::string& mode) {
  if (mode == "voice") return t(locale, "call.translate.mode.voice");
  if (mode == "text") return t(locale, "call.translate.mode.text");
  // Any value other than the two above gets this label.
  return t(locale, "call.translate.mode.both");
}

QString selfViewLabel(const QLocale& locale, const std::string& choice) {
  if (choice == "back") return t(locale, "call.translate.selfView.back");
  if (choice == "sent") return t(locale, "call.translate.selfView.sent");
  return t(locale, "call.translate.selfView.both");
}

// refresh() dereferences view.translation only after this has returned true, so the test for its
// presence has to stay.
bool translationAvailable(const CallView& view) {
  return view.translation && !view.translation->off() && view.phase != CallPhase::ended &&
         view.phase != CallPhase::idle;
}

}  // namespace

TranslateSheet::TranslateSheet(std::shared_ptr<CallStore> store, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      body_(new QWidget(this)),
      selfViews_(new QButtonGroup(this)) {
  setObjectName("translate-sheet");
  setStyleSheet("QLabel, QRadioButton { color: white; background: transparent; }");
  const QLocale locale = this->locale();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(20, 0, 20, 20);
  column->setSpacing(10);
  auto* title = new QLabel(t(locale, "call.translate.title"), body_);
  title->setAccessibleDescription("heading");
  QFont big = title->font();
  big.setPixelSize(19);
  big.setBold(true);
  title->setFont(big);
  column->addWidget(title);
  // The chips wrap onto further lines when the sheet is too narrow for them in one.
  auto* chipRow = new QWidget(body_);
  auto* chips = new WrapLayout(chipRow, 8, 8);
  for (const char* mode : kModes) {
    auto* chip = new QPushButton(modeLabel(locale, mode), body_);
    chip->setObjectName(QStringLiteral("translate-mode-") + mode);
    chip->setCheckable(true);
    chip->setStyleSheet(kChip);
    chip->setCursor(Qt::PointingHandCursor);
    const std::string value = mode;
    // A click toggles a checkable button, so clicking the chip already in use would switch it off.
    // The refresh sets every chip from the store again. The second argument is empty because the
    // chip changes only the mode.
    connect(chip, &QPushButton::clicked, this, [this, value] {
      store_->setTranslate(value, std::nullopt);
      refresh();
    });
    chips->addWidget(chip);
    modes_ << chip;
  }
  column->addWidget(chipRow);
  auto* heading = new QLabel(t(locale, "call.translate.selfView.title"), body_);
  QFont small = heading->font();
  small.setPixelSize(14);
  small.setBold(true);
  heading->setFont(small);
  auto* hint = new QLabel(t(locale, "call.translate.selfView.hint"), body_);
  hint->setWordWrap(true);
  // The label's own style sheet wins over the white set for all labels of the sheet.
  hint->setStyleSheet("color: #9AA3B2;");
  column->addWidget(heading);
  column->addWidget(hint);
  for (const char* choice : kSelfViews) {
    auto* radio = new QRadioButton(selfViewLabel(locale, choice), body_);
    radio->setObjectName(QStringLiteral("translate-self-") + choice);
    selfViews_->addButton(radio);
    const std::string value = choice;
    // No refresh is needed here: the button group is exclusive, so a click on the chosen radio
    // leaves it checked and a click on another unchecks it.
    connect(radio, &QRadioButton::clicked, this, [this, value] {
      if (value.empty()) return;
      store_->setTranslate(std::nullopt, value);
    });
    column->addWidget(radio);
  }
  off_ = new QPushButton(t(locale, "legal.call.banner.off"), body_);
  off_->setObjectName("translate-off");
  off_->setStyleSheet(
      "QPushButton { color: white; background: transparent; border: 1px solid "
      "rgba(255,255,255,0.35); border-radius: 20px; padding: 10px; }");
  // The store may report the change during the call and make refresh() schedule a dismissal too;
  // the isClosing() test there prevents a second one.
  connect(off_, &QPushButton::clicked, this, [this] {
    store_->answerNotice(false);
    if (ModalLayer* layer = ModalLayer::of(this)) layer->dismiss();
  });
  column->addWidget(off_);
  // Subscribed only once all the widgets that refresh() touches exist. The explicit call after it
  // fills them in without waiting for a change.
  following_ = store_->listen([this](const CallView&) { refresh(); });
  refresh();
}

void TranslateSheet::refresh() {
  const CallView& view = store_->value();
  if (!translationAvailable(view)) {
    setObjectName("translate-sheet-gone");
    body_->hide();
    // closing_ is never reset, so later notifications do not schedule another dismissal.
    if (closing_) return;
    closing_ = true;
    QPointer<TranslateSheet> self = this;
    // Deferred to the event loop because the constructor also calls refresh(), when the sheet is
    // not yet inside a layer. Passing this as the context cancels the timer if the sheet is
    // destroyed first.
    QTimer::singleShot(0, this, [self] {
      if (ModalLayer* layer = ModalLayer::of(self); layer && !layer->isClosing()) {
        layer->dismiss();
      }
    });
    return;
  }
  setObjectName("translate-sheet");
  body_->show();
  const CallTranslation& tr = *view.translation;
  // setChecked() does not emit clicked, so updating the widgets from the store does not write back
  // to it.
  for (int i = 0; i < modes_.size(); ++i) modes_[i]->setChecked(tr.mode == kModes[i]);
  for (QAbstractButton* radio : selfViews_->buttons()) {
    radio->setChecked(radio->objectName() ==
                      QStringLiteral("translate-self-") + QString::fromStdString(tr.selfView));
  }
  off_->setVisible(view.notice.has_value());
}

SharedFuture<void> showTranslateSheet(QWidget* context, std::shared_ptr<CallStore> store) {
  // If translation is already unavailable here, the dismissal waits in the event loop until open()
  // has supplied the layer.
  auto* sheet = new TranslateSheet(std::move(store));
  BottomSheet* layer = BottomSheet::open(context, sheet, kCallSheetWidth);
  // Dark whatever the screens under the call use.
  NightTheme::attach(layer);
  return layer->closed();
}

}  // namespace mirelvoss

#include "moc_translate_sheet.cpp"
