#include "app/features/chat/menu/message_menu.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/menu/menu_glyphs.h"
#include "app/features/common/panel_card.h"

namespace mirelvoss {
namespace {

constexpr int kEmojiSize = 24;
constexpr int kEmojiButton = 44;
constexpr int kRowPadX = 16;
constexpr int kRowPadY = 12;
constexpr int kIconSize = 24;
constexpr int kIconGap = 16;
constexpr int kTextPx = 15;
constexpr int kNotePx = 12;
constexpr int kMenuPadY = 8;
constexpr int kCardShadow = 6;

QFont emojiFont() {
  // Colour emoji first, so the heart is not drawn as the text font's outline.
  QFont font = Fonts::archivo(400, 100);
  QStringList families = Fonts::families();
  families.removeAll(QStringLiteral("Noto Color Emoji"));
  families.prepend(QStringLiteral("Noto Color Emoji"));
  font.setFamilies(families);
  font.setPixelSize(kEmojiSize);
  return font;
}

QFont rowFont(const QWidget* w, int px, int weight = QFont::Normal) {
  QFont f = themeOf(w)->font;
  f.setPixelSize(px);
  f.setWeight(QFont::Weight(weight));
  return f;
}

// A quick reaction: the emoji in a 44 by 44 text button, on the line colour when it is the
// message's own reaction.
class ReactionButton : public QAbstractButton {
 public:
  ReactionButton(const QString& emoji, bool own) : own_(own) {
    setText(emoji);
    setAccessibleName(emoji);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(kEmojiButton, kEmojiButton);
    followLook(this, [this](const AppTheme&) { update(); });
  }
  bool own() const { return own_; }
  QSize sizeHint() const override { return {kEmojiButton, kEmojiButton}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const SurfaceColours& colours = lookOf(this).colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = std::min(box.width(), box.height()) / 2;
    p.setPen(Qt::NoPen);
    if (own_) {
      p.setBrush(colours.line);
      p.drawRoundedRect(box, radius, radius);
    }
    if (underMouse() || isDown() || hasFocus()) {
      QColor overlay = colours.ink;
      overlay.setAlphaF(isDown() ? 0.12f : 0.06f);
      p.setBrush(overlay);
      p.drawRoundedRect(box, radius, radius);
    }
    p.setFont(emojiFont());
    p.setPen(colours.ink);
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool own_;
};

// One entry: its icon, its text and an optional note under it; in the danger colour for
// the delete entries that ask for it.
class EntryRow : public QAbstractButton {
 public:
  EntryRow(const MenuEntry& entry, const QString& text, const QString& note)
      : entry_(entry), note_(note) {
    setObjectName(entry.name());
    setText(text);
    setAccessibleName(note.isEmpty() ? text : text + QStringLiteral(", ") + note);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followLook(this, [this](const AppTheme&) {
      updateGeometry();
      update();
    });
  }
  const MenuEntry& entry() const { return entry_; }
  QString note() const { return note_; }

  QSize sizeHint() const override {
    const QFontMetrics text(rowFont(this, kTextPx));
    int h = text.height();
    if (!note_.isEmpty()) h += QFontMetrics(rowFont(this, kNotePx)).height() + 2;
    const int w = kRowPadX * 2 + kIconSize + kIconGap + text.horizontalAdvance(this->text());
    return {w, std::max(48, h + 2 * kRowPadY)};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const SurfaceColours& colours = lookOf(this).colours();
    const QColor ink = entry_.danger ? colours.danger : colours.ink;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown() || hasFocus()) {
      QColor overlay = colours.ink;
      overlay.setAlphaF(isDown() ? 0.10f : 0.05f);
      p.fillRect(rect(), overlay);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int iconX = rtl ? width() - kRowPadX - kIconSize : kRowPadX;
    paintMenuIcon(p, QRectF(iconX, (height() - kIconSize) / 2.0, kIconSize, kIconSize), entry_.icon,
                  ink, rtl);
    const int textStart = kRowPadX + kIconSize + kIconGap;
    const QRect textBox = rtl ? QRect(kRowPadX, 0, width() - textStart - kRowPadX, height())
                              : QRect(textStart, 0, width() - textStart - kRowPadX, height());
    // The painter mirrors the leading edge in right-to-left.
    const Qt::Alignment side = Qt::AlignLeft;
    const QFont textFont = rowFont(this, kTextPx);
    p.setFont(textFont);
    p.setPen(ink);
    const QString shown =
        QFontMetrics(textFont).elidedText(text(), Qt::ElideRight, textBox.width());
    if (note_.isEmpty()) {
      p.drawText(textBox, side | Qt::AlignVCenter, shown);
      return;
    }
    const QFont noteFont = rowFont(this, kNotePx);
    const int textH = QFontMetrics(textFont).height();
    const int noteH = QFontMetrics(noteFont).height();
    const int top = (height() - textH - 2 - noteH) / 2;
    p.drawText(QRect(textBox.x(), top, textBox.width(), textH), side | Qt::AlignVCenter, shown);
    p.setFont(noteFont);
    p.setPen(colours.muted);
    p.drawText(QRect(textBox.x(), top + textH + 2, textBox.width(), noteH), side | Qt::AlignVCenter,
               QFontMetrics(noteFont).elidedText(note_, Qt::ElideRight, textBox.width()));
  }

 private:
  MenuEntry entry_;
  QString note_;
};

QScrollArea* scrollFor(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

void carryOut(const std::optional<MenuResult>& result, const ChatMessage& message,
              const MenuActions& actions) {
  if (!result) return;
  if (result->reaction) {
    if (actions.react) actions.react(message, *result->reaction);
    return;
  }
  if (!result->action) return;
  const auto call = [&message](const std::function<void(const ChatMessage&)>& fn) {
    if (fn) fn(message);
  };
  const auto play = [&](VoiceSource source) {
    if (actions.play) actions.play(message, source);
  };
  const auto remove = [&](bool both) {
    if (actions.remove) actions.remove(message, both);
  };
  switch (*result->action) {
    case MenuAction::reply:
      return call(actions.reply);
    case MenuAction::edit:
      return call(actions.edit);
    case MenuAction::copy:
      return call(actions.copy);
    case MenuAction::original:
      return call(actions.toggleOriginal);
    case MenuAction::sent:
      return call(actions.showSent);
    case MenuAction::unclear:
      return call(actions.unclear);
    case MenuAction::save:
      return call(actions.save);
    case MenuAction::voiceOriginal:
      return play(VoiceSource::original);
    case MenuAction::voiceTranslated:
      return play(VoiceSource::translated);
    case MenuAction::voiceTheirs:
      return play(VoiceSource::theirs);
    case MenuAction::report:
      return call(actions.report);
    case MenuAction::deleteMe:
      return remove(false);
    case MenuAction::deleteBoth:
      return remove(true);
  }
}

// ---- MessageMenu ----

MessageMenu::MessageMenu(MenuInput input, const QLocale& locale,
                         std::function<void(MenuResult)> onChosen, QWidget* parent)
    : QWidget(parent),
      input_(std::move(input)),
      locale_(locale),
      onChosen_(std::move(onChosen)),
      column_(new QVBoxLayout(this)) {
  setObjectName("message-menu");
  setAccessibleName(t(locale_, "msgMenu.title"));
  column_->setContentsMargins(0, kMenuPadY, 0, kMenuPadY);
  column_->setSpacing(0);
  build();
}

QList<QAbstractButton*> MessageMenu::reactionButtons() const {
  QList<QAbstractButton*> out;
  for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
    if (dynamic_cast<ReactionButton*>(b) && !b->isHidden()) out.append(b);
  }
  return out;
}

QList<QAbstractButton*> MessageMenu::entryRows() const {
  QList<QAbstractButton*> out;
  for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
    if (dynamic_cast<EntryRow*>(b) && !b->isHidden()) out.append(b);
  }
  return out;
}

void MessageMenu::build() {
  // Rebuilt from inside a row's click: the old rows go later.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  choices_ = menuChoices(input_, deleteChoices_);
  if (choices_.reactions) {
    auto* row = new QWidget;
    row->setObjectName("menu-reactions");
    row->setAccessibleName(t(locale_, "msgMenu.react"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 0, 8, 4);
    line->setSpacing(0);
    const std::optional<std::string>& own = input_.message.message.reaction.mine;
    for (std::size_t i = 0; i < kMenuReactions.size(); ++i) {
      const QString emoji = kMenuReactions[i];
      auto* button = new ReactionButton(emoji, own && QString::fromStdString(*own) == emoji);
      button->setObjectName(QStringLiteral("menu-react-%1").arg(i));
      connect(button, &QAbstractButton::clicked, this,
              [this, emoji] { choose(MenuResult{.reaction = emoji}); });
      line->addStretch(1);
      line->addWidget(button);
    }
    line->addStretch(1);
    column_->addWidget(row);
  }
  for (const MenuEntry& entry : choices_.entries) {
    const QString text =
        entry.textKey ? t(locale_, QString::fromLatin1(entry.textKey)) : entry.text;
    const QString note = entry.noteKey ? t(locale_, QString::fromLatin1(entry.noteKey)) : QString();
    auto* row = new EntryRow(entry, text, note);
    connect(row, &QAbstractButton::clicked, this, [this, action = entry.action] {
      if (action) {
        choose(MenuResult{.action = *action});
        return;
      }
      // Delete: the two choices in place of everything else.
      deleteChoices_ = true;
      build();
    });
    column_->addWidget(row);
  }
  if (deleteChoices_) {
    const QList<QAbstractButton*> rows = entryRows();
    if (!rows.isEmpty()) rows.front()->setFocus(Qt::OtherFocusReason);
  }
}

void MessageMenu::choose(MenuResult result) {
  if (chosen_) return;
  chosen_ = true;
  if (onChosen_) onChosen_(std::move(result));
}

// ---- MenuCard ----

QPoint menuCardOrigin(QPoint at, QSize area) {
  const int right =
      std::max(area.width() - MenuCard::kCardWidth - MenuCard::kMargin, MenuCard::kMargin);
  const int bottom = std::max(area.height() - MenuCard::kRoomBelow, MenuCard::kMargin);
  return {std::clamp(at.x(), MenuCard::kMargin, right),
          std::clamp(at.y(), MenuCard::kMargin, bottom)};
}

MenuCard::MenuCard(QWidget* context, QPoint at, QWidget* content)
    : ModalLayer(context, t(context->locale(), "common.close")), content_(content) {
  setObjectName("menu-card-layer");
  auto* body = new PanelCard("menu-card", MenuCard::kRadius);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(scrollFor(content_));
  content_->installEventFilter(this);
  // The area's coordinates, once it has a size; the global point as it is before that.
  setGeometry(parentWidget()->rect());
  at_ = parentWidget()->width() > 0 && parentWidget()->height() > 0 ? mapFromGlobal(at) : at;
  present(body);
}

void MenuCard::placePanel() {
  const QPoint origin = menuCardOrigin(at_, size());
  const int inner = content_->hasHeightForWidth() ? content_->heightForWidth(kCardWidth)
                                                  : content_->sizeHint().height();
  const int h = std::max(0, std::min(inner, height() - 2 * kMargin));
  panel()->setGeometry(origin.x(), origin.y(), kCardWidth, h);
  update();
}

bool MenuCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) schedulePlacement();
  return ModalLayer::eventFilter(watched, event);
}

void MenuCard::paintEvent(QPaintEvent* event) {
  ModalLayer::paintEvent(event);
  // The card's elevation: a soft shadow that fades out around it.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF card = QRectF(panel()->geometry()).translated(0, 2);
  for (int i = kCardShadow; i > 0; --i) {
    p.setBrush(QColor(0, 0, 0, 10));
    p.drawRoundedRect(card.adjusted(-i, -i, i, i), kRadius + i, kRadius + i);
  }
}

// ---- opening ----

SharedFuture<std::optional<MenuResult>> showMessageMenu(QWidget* context, std::optional<QPoint> at,
                                                        MenuInput input) {
  Completer<std::optional<MenuResult>> done;
  auto layer = std::make_shared<QPointer<ModalLayer>>();
  auto* menu =
      new MessageMenu(std::move(input), context->locale(), [done, layer](MenuResult r) mutable {
        done.complete(std::optional<MenuResult>(std::move(r)));
        if (*layer) (*layer)->dismiss();
      });
  if (at) {
    *layer = new MenuCard(context, *at, menu);
  } else {
    *layer = BottomSheet::open(context, menu);
  }
  (*layer)->closed().onFinished([done]() mutable { done.complete(std::optional<MenuResult>()); });
  return done.future();
}

void openMessageMenu(QWidget* context, std::optional<QPoint> at, MenuInput input,
                     MenuActions actions) {
  const ChatMessage message = input.message;
  SharedFuture<std::optional<MenuResult>> chosen = showMessageMenu(context, at, std::move(input));
  QPointer<QWidget> page(context);
  chosen.onFinished([chosen, page, message, actions = std::move(actions)] {
    if (!page || chosen.hasError()) return;
    carryOut(chosen.result(), message, actions);
  });
}

}  // namespace mirelvoss

#include "moc_message_menu.cpp"
