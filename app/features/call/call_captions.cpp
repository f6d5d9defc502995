/*
 * Keeps one row widget per shown caption line and updates it in place. setInputs() filters the
 * lines through shownLines(), then rebuild() matches them to the rows by line id, moves or creates
 * rows and deletes those left over. A press and hold goes from the row's timer to askAgain(),
 * whose sheet button calls requestAgain(); that asks through retranslate_ and records the line
 * with its current translation in held_. rebuild() ends the hold once that translation changes or
 * the line goes, the timer after kHoldMs otherwise.
 */
#include "app/features/call/call_captions.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/call/caption_book.h"
#include "app/core/i18n/t.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/toast.h"

namespace mirelvoss {

namespace {
constexpr int kCaptionSheetWidth = 560;
const QColor kYouGreen(0x3F, 0xD0, 0xAD);

// Labels let the mouse through, so a press on the words still reaches the row's hold timer. Plain
// text keeps markup in a caption from being rendered.
QLabel* captionLabel(int px, bool bold, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = label->font();
  font.setPixelSize(px);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

void setTextIn(QLabel* label, const QString& text, double opacity) {
  label->setText(text);
  // Direction follows the text, not the interface; AlignAbsolute stops Qt from swapping left and
  // right again in a right-to-left label.
  if (auto dir = textDir(text)) {
    label->setLayoutDirection(*dir);
    label->setAlignment((*dir == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignAbsolute);
  } else {
    label->setAlignment(Qt::AlignLeading);
  }
  label->setStyleSheet(
      QStringLiteral("color: rgba(255, 255, 255, %1); background: transparent;").arg(opacity));
}

// Asked when a row is set and again when the hold fires, since the line may have changed in
// between.
bool canAskAgain(const CaptionLine& line) {
  return line.final && !line.translation.empty() && !line.same;
}

}  // namespace

// One caption line; its extra rows are rebuilt with it.
class CaptionRow : public QWidget {
 public:
  CaptionRow(std::function<void()> onHold, QWidget* parent)
      : QWidget(parent), onHold_(std::move(onHold)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    speaker_ = captionLabel(12, true, this);
    original_ = captionLabel(15, false, this);
    column->addWidget(speaker_);
    column->addWidget(original_);
    extras_ = new QVBoxLayout;
    extras_->setSpacing(2);
    column->addLayout(extras_);
    hold_.setSingleShot(true);
    hold_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    // holdable_ is read again here because set() may have changed it after the press began.
    QObject::connect(&hold_, &QTimer::timeout, this, [this] {
      if (holdable_ && onHold_) onHold_();
    });
  }

  void set(const CaptionLine& line, const std::string& selfView, const QString& peerName, bool held,
           bool holdable) {
    holdable_ = holdable;
    setProperty("held", held);
    const QLocale locale = this->locale();
    speaker_->setText(line.mine ? t(locale, "call.translate.you") : peerName);
    speaker_->setStyleSheet(line.mine ? QStringLiteral("color: #3FD0AD;")
                                      : QStringLiteral("color: #9AA3B2;"));
    setTextIn(original_, QString::fromStdString(line.original), line.final ? 0.78 : 0.55);
    // The extra rows: kind, label key (none), text.
    struct Extra {
      const char* kind;
      QString label;
      std::string text;
    };
    std::vector<Extra> extras;
    // A line marked same gets no extra rows. Another speaker's line gets its translation; one's
    // own gets the back-translation, the sent text or both: selfView "back" shows only the first,
    // "sent" only the second, any other value both, and empty texts are left out.
    if (!line.same) {
      if (!line.mine) {
        if (!line.translation.empty()) extras.push_back({"tr", {}, line.translation});
      } else {
        if (selfView != "sent" && !line.back.empty()) {
          extras.push_back({"back", t(locale, "call.translate.selfView.back"), line.back});
        }
        if (selfView != "back" && !line.translation.empty()) {
          extras.push_back({"sent", t(locale, "call.translate.selfView.sent"), line.translation});
        }
      }
    }
    // takeAt() hands over the item but deletes neither it nor its widget, so both are deleted
    // here; otherwise old boxes would stay as children of the row.
    while (QLayoutItem* item = extras_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const Extra& extra : extras) {
      auto* box = new QWidget(this);
      box->setAttribute(Qt::WA_TransparentForMouseEvents);
      if (std::string(extra.kind) != "tr") {
        box->setObjectName(
            QStringLiteral("caption-%1-%2").arg(extra.kind, QString::fromStdString(line.id)));
      }
      auto* rows = new QVBoxLayout(box);
      rows->setContentsMargins(0, 2, 0, 0);
      rows->setSpacing(0);
      if (!extra.label.isEmpty()) {
        QLabel* label = captionLabel(11, false, box);
        label->setText(extra.label);
        label->setStyleSheet("color: #9AA3B2;");
        rows->addWidget(label);
      }
      QLabel* text = captionLabel(16, true, box);
      // Only another speaker's translation is dimmed; the boxes of one's own line stay at full
      // opacity even while held.
      const bool dim = held && std::string(extra.kind) == "tr";
      setTextIn(text, QString::fromStdString(extra.text), dim ? 0.5 : 1.0);
      rows->addWidget(text);
      extras_->addWidget(box);
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && holdable_) hold_.start();
  }
  // Letting go before the interval ends cancels the hold, so a plain click does nothing.
  void mouseReleaseEvent(QMouseEvent*) override { hold_.stop(); }

 private:
  std::function<void()> onHold_;
  QLabel* speaker_;
  QLabel* original_;
  QVBoxLayout* extras_;
  QTimer hold_;
  bool holdable_ = false;
};

CallCaptions::CallCaptions(Clock& clock, Retranslate retranslate, QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      retranslate_(std::move(retranslate)),
      column_(new QVBoxLayout(this)) {
  setObjectName("call-captions");
  setAccessibleName(t(locale(), "call.translate.captions"));
  column_->setContentsMargins(14, 10, 14, 10);
  column_->setSpacing(4);
  hide();
}

std::optional<std::string> CallCaptions::heldId() const {
  if (!held_) return std::nullopt;
  return held_->first;
}

void CallCaptions::setInputs(const std::vector<CaptionLine>& lines, const std::string& mode,
                             const std::string& selfView, std::optional<LiveNote> note,
                             const QString& peerName) {
  shown_ = shownLines(lines, mode, note);
  selfView_ = selfView;
  peerName_ = peerName;
  rebuild();
}

void CallCaptions::rebuild() {
  if (held_) {
    auto it = std::find_if(shown_.begin(), shown_.end(),
                           [&](const CaptionLine& l) { return l.id == held_->first; });
    // The hold lasts only while its line is shown with the translation recorded at the request. It
    // is ended before the rows are set, so a new translation is drawn undimmed.
    if (it == shown_.end() || it->translation != held_->second) {
      held_.reset();
      holdTimer_ = {};
    }
  }
  std::map<std::string, CaptionRow*> next;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const CaptionLine& line = shown_[i];
    CaptionRow* row = nullptr;
    // Rows in use are taken out of rows_, so what remains after the loop belongs to lines no
    // longer shown.
    if (auto it = rows_.find(line.id); it != rows_.end()) {
      row = it->second;
      rows_.erase(it);
    } else {
      const std::string id = line.id;
      row = new CaptionRow([this, id] { askAgain(id); }, this);
      row->setObjectName(QStringLiteral("caption-") + QString::fromStdString(id));
    }
    row->set(line, selfView_, peerName_, held_ && held_->first == line.id, canAskAgain(line));
    // Rows are moved only when out of place. With a, b, c laid out and b, c to show, b goes to 0
    // and c to 1, which pushes a to the end, where it is deleted below.
    if (column_->indexOf(row) != int(i)) {
      column_->removeWidget(row);
      column_->insertWidget(int(i), row);
    }
    next.emplace(line.id, row);
  }
  for (auto& [id, row] : rows_) delete row;
  rows_ = std::move(next);
  setVisible(!shown_.empty());
}

void CallCaptions::askAgain(const std::string& lineId) {
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [&](const CaptionLine& l) { return l.id == lineId; });
  if (it == shown_.end() || !canAskAgain(*it)) return;
  auto* content = new QWidget;
  content->setObjectName("caption-wrong-sheet");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 0, 16, 16);
  auto* wrong = new QPushButton(t(locale(), "call.translate.wrong"), content);
  wrong->setObjectName("caption-wrong");
  wrong->setStyleSheet(
      "QPushButton { text-align: left; padding: 12px; border: none; color: white; "
      "background: transparent; font-size: 15px; }");
  column->addWidget(wrong);
  BottomSheet* sheet = BottomSheet::open(this, content, kCaptionSheetWidth);
  // Becomes null if the captions are destroyed while the sheet is open; the click then only
  // dismisses.
  QPointer<CallCaptions> self = this;
  const std::string id = lineId;
  connect(wrong, &QPushButton::clicked, sheet, [self, sheet, id] {
    sheet->dismiss();
    if (self) self->requestAgain(id);
  });
}

void CallCaptions::requestAgain(const std::string& lineId) {
  // A refusal leaves any earlier hold and its timer untouched.
  if (!retranslate_(lineId)) {
    toast(this, t(locale(), "error.offline"));
    return;
  }
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [&](const CaptionLine& l) { return l.id == lineId; });
  holdTimer_ = {};
  // The translation as it stands now is what rebuild() compares against. A line that is gone
  // stores an empty string, and rebuild() drops the hold at once.
  held_.emplace(lineId, it == shown_.end() ? std::string() : it->translation);
  rebuild();
  holdTimer_ = clock_.singleShot(kHoldMs, [this] {
    held_.reset();
    rebuild();
  });
}

void CallCaptions::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(10, 12, 16, 170));
  p.drawRoundedRect(QRectF(rect()), 16, 16);
}

}  // namespace mirelvoss

#include "moc_call_captions.cpp"
