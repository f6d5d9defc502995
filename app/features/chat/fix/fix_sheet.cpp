/*
 * Shows a message beside its back-translation and leads the user from a wrong word to a glossary
 * term of their own and a new translation. stage_ runs view, pick, meant, adding, added; a failed
 * suggestion goes from adding back to meant, and picking a word leads to meant from any stage but
 * view. Provider watches store the newest values in members and call refresh(), which works out
 * the whole sheet from them and from stage_. Code that changes the stage therefore sets stage_
 * first and calls refresh() after. Once closing_ is set, refresh() does nothing more.
 */
#include "app/features/chat/fix/fix_sheet.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/fix/fix_words.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/limit_notes.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/common/wrap_layout.h"
#include "base/provider.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr int kSide = 20;
constexpr int kEmptyHeight = 80;
constexpr int kPillMinHeight = 48;
constexpr int kPillGap = 8;
constexpr int kTextPx = 16;
constexpr int kChipRadius = 6;
constexpr int kChipPad = 3;
constexpr double kPickedOpacity = 0.35;

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A word of the back-translation that can be picked.
class WordChip : public QAbstractButton {
 public:
  WordChip(const QString& word, bool marked) : marked_(marked) {
    setObjectName("fix-word");
    setProperty("marked", marked);
    setText(word);
    setAccessibleName(word);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    followLook(this, [this](const AppTheme& theme) {
      QFont f = theme.font;
      f.setPixelSize(kTextPx);
      setFont(f);
      // The size hint is measured with the font, so the wrap layout has to ask for it again.
      updateGeometry();
      update();
    });
  }
  bool marked() const { return marked_; }
  QSize sizeHint() const override {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + 2 * kChipPad, m.height() + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QColor fill = look.colours().line;
    if (marked_) {
      fill = look.appAccent;
      fill.setAlphaF(kPickedOpacity);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(hasFocus() ? QPen(look.colours().ink, 1) : Qt::NoPen);
    p.setBrush(fill);
    // The half-pixel inset keeps the one-pixel focus outline inside the widget, where its edge is
    // not cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kChipRadius, kChipRadius);
    p.setPen(look.colours().ink);
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool marked_;
};

// The sheet's filled button: full width, at least 48 high, 8 above, in the accent colours;
// disabled without an action.
class FixPill : public QAbstractButton {
 public:
  FixPill() {
    setObjectName("fix-pill");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followLook(this, [this](const AppTheme& theme) {
      QFont f = theme.font;
      f.setPixelSize(15);
      f.setWeight(QFont::DemiBold);
      setFont(f);
      update();
    });
  }
  // The gap above is part of the button's own height: 8 + 48 = 56, of which the pill paints the
  // lower 48.
  QSize sizeHint() const override { return {200, kPillGap + kPillMinHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Look look = lookOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, kPillGap, width(), height() - kPillGap);
    QColor fill = look.appAccent;
    QColor ink = look.onAppAccent;
    if (!isEnabled()) {
      fill.setAlphaF(0.4f);
      ink.setAlphaF(0.7f);
    } else if (isDown()) {
      fill = fill.darker(108);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Half the height as radius makes the ends semicircles, 24 for a pill 48 high.
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(ink);
    p.drawText(box.adjusted(16, 0, -16, 0), Qt::AlignCenter, text());
    if (hasFocus()) {
      // A pen 2 wide on a box drawn in by 1 lets the ring's outer edge fall on the pill's own
      // edge.
      p.setPen(QPen(look.colours().ink, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
    }
  }
  // The gap belongs to the widget but does not click: y = 7 misses, y = 8 hits.
  bool hitButton(const QPoint& pos) const override { return pos.y() >= kPillGap; }
};

// The colour comes as a pointer to a palette member and not as a value, so it can be looked up in
// whichever palette applies.
QLabel* paragraph(const char* name, QColor SurfaceColours::*colour, int px,
                  int weight = QFont::Normal) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  textStyle(label, colour, px, weight);
  return label;
}

QLabel* sectionLabel(const QLocale& locale, const char* name, const char* key) {
  QLabel* label = paragraph(name, &SurfaceColours::muted, 12, QFont::DemiBold);
  label->setText(t(locale, QString::fromLatin1(key)));
  label->setContentsMargins(0, 16, 0, 6);
  return label;
}

// Sets the direction of a text shown on its own: its first strong letter's, else the
// surroundings'.
void showIn(QWidget* w, const QString& text, Qt::LayoutDirection surroundings) {
  w->setLayoutDirection(textDir(text).value_or(surroundings));
}

}  // namespace

FixSheet::FixSheet(ProviderContainer& container, QString chatId, std::string messageKey,
                   const QLocale& locale, QWidget* parent)
    : QWidget(parent), chatId_(std::move(chatId)), key_(std::move(messageKey)), locale_(locale) {
  setObjectName("fix-sheet");
  setLocale(locale_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kSide, 0, kSide, kSide);
  outer->setSpacing(0);

  // Stands in for body_ until the message, the live connection and the repository are all there;
  // refresh() shows one of the two.
  empty_ = new QWidget;
  empty_->setObjectName("fix-empty");
  empty_->setFixedHeight(kEmptyHeight);
  outer->addWidget(empty_);

  body_ = new QWidget;
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  outer->addWidget(body_);

  QLabel* title = paragraph("fix-title", &SurfaceColours::ink, 20, QFont::ExtraBold);
  title->setText(t(locale_, "fix.title"));
  column->addWidget(title);

  column->addWidget(sectionLabel(locale_, "fix-back-label", "fix.backLabel"));
  backLoading_ = paragraph("fix-loading", &SurfaceColours::muted, kTextPx);
  backLoading_->setText(t(locale_, "fix.loading"));
  column->addWidget(backLoading_);
  backText_ = paragraph("fix-back-text", &SurfaceColours::ink, kTextPx);
  column->addWidget(backText_);
  backWords_ = new QWidget;
  backWords_->setObjectName("fix-back-words");
  wordsLayout_ = new WrapLayout(backWords_, 0, 4);
  column->addWidget(backWords_);
  backAiOff_ = paragraph("fix-ai-off-back", &SurfaceColours::muted, kTextPx);
  backAiOff_->setText(t(locale_, "legal.aiOff.back"));
  column->addWidget(backAiOff_);
  backRetry_ = new GhostButton(t(locale_, "fix.failed"), [this] {
    if (!live_ || !messages_) return;
    // The message is looked up at the click and not captured, because the thread may have been
    // replaced since the button was made.
    if (const ChatMessage* item = find().item; item && !live_->requestBack(item->message.id)) {
      toast(this, t(locale_, "error.offline"));
    }
  });
  backRetry_->setObjectName("fix-back-retry");
  column->addWidget(backRetry_);

  column->addWidget(sectionLabel(locale_, "fix-sent-label", "fix.sentLabel"));
  sentText_ = paragraph("fix-sent-text", &SurfaceColours::ink, kTextPx);
  column->addWidget(sentText_);

  hint_ = paragraph("fix-hint", &SurfaceColours::muted, 14);
  hint_->setContentsMargins(0, 16, 0, 0);
  column->addWidget(hint_);
  meantLabel_ = paragraph("fix-meant-label", &SurfaceColours::ink, 15, QFont::DemiBold);
  meantLabel_->setContentsMargins(0, 16, 0, 8);
  column->addWidget(meantLabel_);
  field_ = new QLineEdit;
  field_->setObjectName("fix-meant");
  fieldDecoration(field_, {.hint = t(locale_, "fix.meantPlaceholder")});
  limitText(field_, CharacterLimit(kMeantMax));
  // Each keystroke refreshes the sheet, which keeps the counter and the pill's enabled state in
  // step with the text.
  connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
  // Enter takes the same way as the pill. add() checks the stage itself, so Enter in the read-only
  // field while a term is being added does nothing.
  connect(field_, &QLineEdit::returnPressed, this, [this] { add(); });
  column->addWidget(field_);
  counter_ = paragraph("fix-meant-count", &SurfaceColours::muted, 12);
  counter_->setContentsMargins(0, 4, 0, 0);
  column->addWidget(counter_);
  addedLabel_ = paragraph("fix-added-label", &SurfaceColours::muted, 12, QFont::DemiBold);
  addedLabel_->setText(t(locale_, "fix.added"));
  addedLabel_->setContentsMargins(0, 16, 0, 6);
  column->addWidget(addedLabel_);
  term_ = paragraph("fix-term", &SurfaceColours::ink, kTextPx, QFont::Bold);
  column->addWidget(term_);
  addedHint_ = paragraph("fix-added-hint", &SurfaceColours::muted, 14);
  addedHint_->setText(t(locale_, "fix.addedHint"));
  addedHint_->setContentsMargins(0, 8, 0, 0);
  column->addWidget(addedHint_);
  pill_ = new FixPill;
  connect(pill_, &QAbstractButton::clicked, this, [this] {
    // One button serves three stages. In the other two it is hidden (pick) or disabled (adding),
    // so a click there has nothing to do.
    switch (stage_) {
      case FixStage::view:
        stage_ = FixStage::pick;
        refresh();
        return;
      case FixStage::meant:
        return add();
      case FixStage::added:
        return retranslate();
      case FixStage::pick:
      case FixStage::adding:
        return;
    }
  });
  column->addWidget(pill_);

  // Everything the sheet shows comes from these; each change shows it again.
  messages_ = container.read(messagesRepoProvider);
  profile_ = container.read(chatProfileProvider(chatId_));
  thread_ = container.read(threadProvider(chatId_));
  watches_.push_back(
      container.listen(messagesRepoProvider, [this](const std::shared_ptr<MessagesRepo>& messages) {
        messages_ = messages;
        refresh();
      }));
  watches_.push_back(
      container.listen(chatProfileProvider(chatId_),
                       [this](const AsyncValue<std::optional<ChatProfileDto>>& profile) {
                         profile_ = profile;
                         refresh();
                       }));
  watches_.push_back(container.listen(threadProvider(chatId_),
                                      [this](const AsyncValue<ChatMessages>& thread) {
                                        thread_ = thread;
                                        refresh();
                                      }));
  watches_.push_back(container.listen(
      chatLiveProvider, [this](const std::shared_ptr<ChatLive>& live) { followLive(live); }));
  std::shared_ptr<ChatLive> live = container.read(chatLiveProvider);
  if (live) {
    // The result of adding a term is read from this chat's glossary in ownTerm(), so the sheet has
    // it watched from the start.
    live->watchGlossary(chatId_.toStdString());
    glossaryFailed_ = Subscription::connect(
        live.get(), &ChatLive::glossaryFailed, this,
        [this](const QString& chat, const QString& source) { failed(chat, source); });
  }
  // Comes last, because it calls refresh(), which needs the widgets and first values set above.
  followLive(live);
}

FixSheet::~FixSheet() = default;

void FixSheet::followLive(std::shared_ptr<ChatLive> live) {
  live_ = std::move(live);
  // Assigning replaces the subscription to the former object; without a live one an empty
  // subscription takes its place and refresh() falls back to the empty area.
  liveChanged_ = live_ ? Subscription::connect(live_.get(), &NotifierBase::changed, this,
                                               [this] { refresh(); })
                       : Subscription();
  refresh();
}

QList<QAbstractButton*> FixSheet::chips() const {
  QList<QAbstractButton*> out;
  // isHidden() asks for the widget's own flag, so chips count even while the sheet as a whole is
  // not on screen yet.
  if (backWords_->isHidden()) return out;
  for (int i = 0; i < wordsLayout_->count(); ++i) {
    // WordChip has no Q_OBJECT, so qobject_cast cannot tell it apart; the plain labels between the
    // words are passed over.
    auto* chip = dynamic_cast<WordChip*>(wordsLayout_->itemAt(i)->widget());
    if (chip) out.append(chip);
  }
  return out;
}

// Tells three cases apart: the thread has no value yet (no item, not gone), the message is there
// (item set), or the thread is loaded without it or without its original text (gone). The item
// points into thread_, so it must not be kept beyond the next change of the thread.
FixSheet::Found FixSheet::find() const {
  Found found;
  const ChatMessages* items = thread_.value();
  if (!items) return found;
  for (const ChatMessage& item : *items) {
    if (item.key == key_) {
      found.item = &item;
      break;
    }
  }
  found.gone = !found.item || !found.item->message.original;
  // A message without its original is dropped here too, so callers need to test only the item
  // before reading the text.
  if (found.gone) found.item = nullptr;
  return found;
}

bool FixSheet::aiOff() const {
  const std::optional<ChatProfileDto>* profile = profile_.value();
  // A profile that is not known yet counts as not off.
  return profile && *profile && !(*profile)->aiConsent.mine;
}

std::string FixSheet::myId() const {
  return messages_ ? messages_->sync()->accountId() : std::string();
}

// Finds the term this user added for the text in adding_, ignoring case: after adding "Bank" a
// source "bank" matches, but the same word created by the other person does not. The result points
// into the live glossary and is meant for use at once.
const GlossaryTermDto* FixSheet::ownTerm() const {
  if (!live_ || !adding_) return nullptr;
  const std::vector<GlossaryTermDto>* terms = live_->glossary(chatId_.toStdString());
  if (!terms) return nullptr;
  const std::string me = myId();
  const QString wanted = adding_->toLower();
  for (const GlossaryTermDto& term : *terms) {
    if (term.createdBy == me && fromUtf8(term.source).toLower() == wanted) return &term;
  }
  return nullptr;
}

void FixSheet::refresh() {
  if (closing_) return;
  const Found found = find();
  // Only a loaded thread can close the sheet; while it is still loading, the empty area shows
  // instead.
  if (found.gone) {
    closeSelf();
    return;
  }
  const bool ready = found.item && live_ && messages_;
  empty_->setVisible(!ready);
  body_->setVisible(ready);
  if (!ready) return;
  const ChatMessage& item = *found.item;
  showBack(item);
  const QString sent = fromUtf8(*item.message.original);
  sentText_->setText(sent);
  showIn(sentText_, sent, layoutDirection());
  showStage();
  // Seeing the result: the user's own term for what was sent is in the glossary.
  if (stage_ == FixStage::adding && ownTerm() && !addedScheduled_) {
    addedScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      addedScheduled_ = false;
      // Tested again because the user may have picked another word, or the sheet may have begun to
      // close, before the timer ran.
      if (closing_ || stage_ != FixStage::adding || !ownTerm()) return;
      stage_ = FixStage::added;
      refresh();
    });
  }
}

void FixSheet::showBack(const ChatMessage& item) {
  const BackState* back = live_->back(item.message.id);
  const BackDone* done = back ? std::get_if<BackDone>(back) : nullptr;
  const bool failed = back && std::holds_alternative<BackFailed>(*back);
  // No state at all means nobody has asked for this back-translation yet; the loading line shows
  // while it is requested.
  if (!back) askBack(item.message.id);
  backLoading_->setVisible(!done && !failed);
  // A failure has two faces: with the user's AI consent off only a note, as a retry is not offered
  // then, otherwise the retry button.
  backAiOff_->setVisible(failed && aiOff());
  backRetry_->setVisible(failed && !aiOff());
  const QString text = done ? fromUtf8(done->text) : QString();
  backText_->setVisible(done && stage_ == FixStage::view);
  // The same text stands as one paragraph in the view stage and as separate chips in the later
  // ones.
  backWords_->setVisible(done && stage_ != FixStage::view);
  if (!done) return;
  const Qt::LayoutDirection dir = textDir(text).value_or(layoutDirection());
  if (stage_ == FixStage::view) {
    backText_->setText(text);
    backText_->setLayoutDirection(dir);
  } else {
    showChips(text, dir);
  }
}

void FixSheet::askBack(const std::string& id) {
  // refresh() can come here several times before the timer runs; the flag lets a single request be
  // scheduled.
  if (backScheduled_) return;
  backScheduled_ = true;
  QTimer::singleShot(0, this, [this, id] {
    backScheduled_ = false;
    // The state is looked up again, since it may have arrived or been requested from elsewhere in
    // the meantime.
    if (closing_ || !live_ || live_->back(id)) return;
    if (!live_->requestBack(id)) toast(this, t(locale_, "error.offline"));
  });
}

void FixSheet::showChips(const QString& text, Qt::LayoutDirection dir) {
  // In the pick stage no word is marked, even if picked_ holds one.
  const bool marking = stage_ != FixStage::pick && picked_;
  // The null character separates the two parts, so text "ab" with word "c" differs from text "a"
  // with word "bc".
  const QString signature = text + QChar(0) + (marking ? *picked_ : QString());
  // refresh() runs on each keystroke in the field; without this the chips would be rebuilt each
  // time and lose their keyboard focus.
  if (signature == chipsShown_ && backWords_->layoutDirection() == dir) return;
  chipsShown_ = signature;
  backWords_->setLayoutDirection(dir);
  while (QLayoutItem* old = wordsLayout_->takeAt(0)) {
    if (QWidget* w = old->widget()) {
      w->hide();
      // A click on a chip leads here through pickWord() and refresh(), so the chip may still be
      // inside its own signal and must not be deleted directly. Hiding it takes it off the screen
      // at once.
      w->deleteLater();
    }
    // takeAt() hands the layout item over to the caller; the item does not own its widget.
    delete old;
  }
  for (const WordPiece& piece : splitWords(text)) {
    if (!piece.word) {
      auto* plain = new QLabel(piece.text);
      plain->setObjectName("fix-between");
      plain->setTextFormat(Qt::PlainText);
      textStyle(plain, &SurfaceColours::ink, kTextPx);
      wordsLayout_->addWidget(plain);
      continue;
    }
    // Compared by text, so each occurrence is marked: picking "the" in "the cat and the dog" marks
    // both.
    auto* chip = new WordChip(piece.text, marking && piece.text == *picked_);
    connect(chip, &QAbstractButton::clicked, this, [this, word = piece.text] { pickWord(word); });
    wordsLayout_->addWidget(chip);
  }
}

void FixSheet::showStage() {
  const bool off = aiOff();
  const bool inField = stage_ == FixStage::meant || stage_ == FixStage::adding;
  hint_->setVisible(stage_ == FixStage::view || stage_ == FixStage::pick);
  if (stage_ == FixStage::view) hint_->setText(t(locale_, off ? "legal.aiOff.mine" : "fix.hint"));
  if (stage_ == FixStage::pick) hint_->setText(t(locale_, "fix.pick"));
  meantLabel_->setVisible(inField);
  field_->setVisible(inField);
  counter_->setVisible(inField);
  if (inField) {
    meantLabel_->setText(t(locale_, "fix.meant", {{"word", picked_.value_or(QString())}}));
    // Read-only while waiting, so the field keeps showing the text that was sent and still has it
    // if the suggestion fails.
    field_->setReadOnly(stage_ == FixStage::adding);
    counter_->setText(
        QStringLiteral("%1/%2").arg(CharacterLimit::count(field_->text())).arg(kMeantMax));
    // At the interface's end edge; a label would follow its digits' direction otherwise.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // AlignAbsolute stops Qt from mirroring the side that was already chosen by hand here.
    counter_->setAlignment((rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute |
                           Qt::AlignVCenter);
  }
  addedLabel_->setVisible(stage_ == FixStage::added);
  term_->setVisible(stage_ == FixStage::added);
  addedHint_->setVisible(stage_ == FixStage::added);
  if (stage_ == FixStage::added) {
    const GlossaryTermDto* term = ownTerm();
    // Reads like "source = target"; should the term leave the glossary meanwhile, the text the
    // user typed stands alone.
    term_->setText(term ? fromUtf8(term->source) + QStringLiteral(" = ") + fromUtf8(term->target)
                        : adding_.value_or(QString()));
  }
  bool pillShown = true;
  bool enabled = false;
  QString label;
  switch (stage_) {
    case FixStage::view: {
      pillShown = !off;
      // The item is read without a test: refresh() calls showStage() only after it has found the
      // message.
      const BackState* back = live_ ? live_->back(find().item->message.id) : nullptr;
      // The next stage picks from the words of the back-translation, so the way there opens only
      // when that is done.
      enabled = back && std::holds_alternative<BackDone>(*back);
      label = t(locale_, "fix.start");
      break;
    }
    case FixStage::pick:
      pillShown = false;
      break;
    case FixStage::meant:
      // Spaces alone do not enable the button, in line with add(), which trims the text as well.
      enabled = !field_->text().trimmed().isEmpty();
      label = t(locale_, "fix.add");
      break;
    case FixStage::adding:
      label = t(locale_, "fix.suggesting");
      break;
    case FixStage::added:
      enabled = true;
      label = t(locale_, "fix.retranslate");
      break;
  }
  pill_->setVisible(pillShown);
  pill_->setEnabled(enabled);
  pill_->setText(label);
  pill_->setAccessibleName(label);
}

void FixSheet::pickWord(const QString& word) {
  // Picking is also allowed while a term is being added or after it; the sheet then returns to
  // meant, and a late answer to the earlier term is ignored because the stage no longer fits.
  if (stage_ == FixStage::view || closing_) return;
  field_->setReadOnly(false);
  // Clearing a filled field emits textChanged and so refreshes once with the old stage; the
  // refresh() below then shows the new one.
  field_->clear();
  picked_ = word;
  stage_ = FixStage::meant;
  refresh();
  // After refresh(), because only that makes the field visible when coming from the pick stage.
  field_->setFocus(Qt::OtherFocusReason);
}

void FixSheet::add() {
  if (stage_ != FixStage::meant) return;
  const QString text = field_->text().trimmed();
  if (text.isEmpty()) return;
  if (!live_ || !live_->addTerm(chatId_.toStdString(), text.toStdString())) {
    // The stage stays at meant and the text in the field, so the user can try again.
    toast(this, t(locale_, "error.offline"));
    return;
  }
  // Kept trimmed, since ownTerm() and failed() compare the glossary's source with it. If the user
  // already has a term for this text, the refresh() below leads straight on to added.
  adding_ = text;
  stage_ = FixStage::adding;
  refresh();
}

void FixSheet::failed(const QString& chatId, const QString& source) {
  // The signal carries a chat and a source, so failures for another chat, for an earlier word or
  // in another stage are left aside.
  if (closing_ || stage_ != FixStage::adding || chatId != chatId_ || !adding_) return;
  if (source.toLower() != adding_->toLower()) return;
  toast(this, t(locale_, aiOff() ? "legal.aiOff.glossary" : "fix.suggestFailed"));
  // Back to the field with its text still there; refresh() makes it writable again.
  stage_ = FixStage::meant;
  refresh();
}

void FixSheet::retranslate() {
  const ChatMessage* item = find().item;
  if (!item) return;
  if (!messages_ || !messages_->retranslate(item->message.id)) {
    toast(this, t(locale_, "error.offline"));
    // The sheet stays open on a refusal, so the button can be pressed again.
    return;
  }
  toast(this, t(locale_, "toast.retranslating"));
  closeSelf();
}

void FixSheet::closeSelf() {
  if (closing_) return;
  // Set at once, so changes arriving before the dismissal no longer touch the sheet. The dismissal
  // itself waits for the event loop, because refresh() may find the message gone while the
  // constructor is still running, when the sheet does not lie in a layer yet.
  closing_ = true;
  QTimer::singleShot(0, this, [this] {
    if (ModalLayer* layer = ModalLayer::of(this)) layer->dismiss();
  });
}

SharedFuture<void> showFixTranslation(QWidget* context, const QString& chatId,
                                      const std::string& messageKey) {
  ProviderContainer* container = ProviderScope::of(context);
  // Without a scope nothing opens and the future is already done, so callers can wait for it in
  // either case.
  if (!container) return SharedFuture<void>::ready();
  auto* sheet = new FixSheet(*container, chatId, messageKey, context->locale());
  return BottomSheet::open(context, sheet)->closed();
}

}  // namespace mirelvoss

#include "moc_fix_sheet.cpp"
