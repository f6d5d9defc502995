/*
 * Shows the blocked people as rows with an unblock button and rebuilds all rows on every change.
 * refresh() reads the provider's list, leaves out the ids in unblocked_, and shows a waiting row,
 * the empty notice or the group. Since rows do not outlast a rebuild, what happens to a person is
 * kept in two id sets: inFlight_ disables the button while a request runs, and unblocked_ hides
 * the person once it succeeded. unblock() changes these sets around its await and calls refresh()
 * after each change.
 */
#include "app/features/settings/pages/blocked_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/look.h"
#include "app/features/common/ui.h"
#include "app/features/safety/block.h"
#include "app/features/safety/blocked_state.h"
#include "app/features/settings/settings_kit.h"
#include "base/async.h"

namespace mirelvoss {
namespace {

void blockedLog(const QString& text) {
  appLog(logarea::kSafety, text);
}

// A person drawn in outline: a head over shoulders.
class PersonOutline : public QWidget {
 public:
  PersonOutline() {
    // The drawing uses fixed coordinates for this 56 by 56 box, so both have to change together.
    setFixedSize(56, 56);
    followLook(this, [this](const AppTheme&) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(lookOf(this).colours().muted, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(18, 6, 20, 20));
    QPainterPath shoulders;
    shoulders.moveTo(8, 50);
    // With both control points at y 34 the curve peaks at (50 + 3*34 + 3*34 + 50) / 8 = 38, which
    // leaves 12 pixels below the head, whose circle ends at 26.
    shoulders.cubicTo(8, 34, 48, 34, 48, 50);
    p.drawPath(shoulders);
  }
};

// The empty list: an outlined person, what it means and how to block someone.
QWidget* nobodyBlocked(const QLocale& locale) {
  auto* box = new QWidget;
  box->setObjectName("blocked-empty");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 48, 24, 24);
  column->setSpacing(8);
  auto* icon = new PersonOutline;
  auto* title = new QLabel(t(locale, "settings.blockedEmpty"));
  title->setObjectName("blocked-empty-title");
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  textStyle(title, &SurfaceColours::ink, 16, QFont::Bold);
  auto* how = new QLabel(t(locale, "settings.blockedHow"));
  how->setObjectName("blocked-empty-how");
  how->setAlignment(Qt::AlignCenter);
  how->setWordWrap(true);
  textStyle(how, &SurfaceColours::muted, 14);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  column->addWidget(title);
  column->addWidget(how);
  return box;
}

}  // namespace

BlockedScreen::BlockedScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("blocked-screen");
  page_ =
      new GroupedPage(t(locale(), "settings.blocked"), {new Waiting}, QStringLiteral("blocked"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
  blockedWatch_ = container_.listen(
      blockedProvider, [this](const AsyncValue<std::optional<BlockedList>>&) { refresh(); });
  refresh();
}

// Can be called at any time: it keeps nothing from the previous rows and derives everything from
// the provider and the two sets.
void BlockedScreen::refresh() {
  const AsyncValue<std::optional<BlockedList>> value = container_.read(blockedProvider);
  const std::optional<BlockedList>* list = value.value();
  // Two cases count as not loaded: no value at all, and a value that holds no list. A loaded but
  // empty list goes on to the empty notice.
  if (!list || !*list) {
    page_->setChildren({new Waiting});
    return;
  }
  QList<QWidget*> rows;
  for (const PersonDto& person : **list) {
    if (!unblocked_.contains(QString::fromStdString(person.id))) rows.append(personRow(person));
  }
  // Tested after the filter, so a list of two people who were both unblocked here shows the empty
  // notice and not an empty group.
  if (rows.isEmpty()) {
    page_->setChildren({nobodyBlocked(locale())});
    return;
  }
  page_->setChildren({new Group(rows, {}, t(locale(), "settings.blockedNote"))});
}

QWidget* BlockedScreen::personRow(const PersonDto& person) {
  const QString id = QString::fromStdString(person.id);
  const QString name = QString::fromStdString(person.displayName);
  auto* row = new QWidget;
  row->setObjectName("blocked-" + id);
  row->setMinimumHeight(56);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(16, 8, 8, 8);
  line->setSpacing(12);
  line->addWidget(new Avatar(name, false, 40));

  auto* who = new QWidget;
  auto* names = new QVBoxLayout(who);
  names->setContentsMargins(0, 0, 0, 0);
  names->setSpacing(2);
  auto* shown = new QLabel(name);
  textStyle(shown, &SurfaceColours::ink, 15, QFont::Bold);
  auto* handle = new QLabel(QStringLiteral("@") + QString::fromStdString(person.username));
  // QLabel guesses the format by default and would render a name that looks like markup as rich
  // text.
  for (QLabel* label : {shown, handle}) label->setTextFormat(Qt::PlainText);
  // A handle reads left to right in every language.
  handle->setLayoutDirection(Qt::LeftToRight);
  // The @ has no direction of its own, so in right-to-left text it could land on the other side of
  // the name.
  handle->setText(ltrIsolate(handle->text()));
  handle->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  textStyle(handle, &SurfaceColours::muted, 13);
  names->addWidget(shown);
  names->addWidget(handle);
  line->addWidget(who, 1);

  auto* unblockButton = new QPushButton(t(locale(), "chatMenu.unblock"));
  unblockButton->setObjectName("unblock-" + id);
  unblockButton->setFlat(true);
  unblockButton->setCursor(Qt::PointingHandCursor);
  // A row rebuilt while its request runs must come back disabled, so the state is read from the
  // set and not kept in the button.
  unblockButton->setEnabled(!inFlight_.contains(id));
  // The style sheet holds plain colour names, so it is written again when the look changes.
  followLook(unblockButton, [unblockButton](const AppTheme& theme) {
    unblockButton->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; border: none; padding: 8px 12px; font-weight: 600; }"
            "QPushButton:disabled { color: %2; }")
            .arg(theme.look.appAccent.name(), theme.look.colours().muted.name()));
  });
  // The handler copies id and name, because person is only a reference into the list being shown.
  connect(unblockButton, &QPushButton::clicked, this,
          [this, id, name] { detached(unblock(id, name), blockedLog); });
  line->addWidget(unblockButton);
  return row;
}

// The parameters are taken by value: the coroutine keeps its own copies across the await, even
// when the row that started it is gone.
QCoro::Task<void> BlockedScreen::unblock(QString userId, QString name) {
  // Lets one request per person run at a time.
  if (inFlight_.contains(userId)) co_return;
  inFlight_.insert(userId);
  refresh();
  // The page may be destroyed during the await, so members are touched afterwards only if this
  // pointer is still set.
  QPointer<BlockedScreen> self(this);
  bool done = false;
  try {
    done = co_await changeBlock(this, container_, false, name, userId);
  } catch (...) {
    // A failure gives the button back before the exception goes on to the detached() call, which
    // was given blockedLog.
    if (self) {
      inFlight_.remove(userId);
      refresh();
    }
    throw;
  }
  if (!self) co_return;
  inFlight_.remove(userId);
  // If the block was not changed, the person stays listed and the button works again.
  if (done) unblocked_.insert(userId);
  refresh();
}

}  // namespace mirelvoss

#include "moc_blocked_screen.cpp"
