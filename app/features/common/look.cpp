/*
 * Keeps a screen's theme in step with its sources and paints the letter avatar. A ThemeKeeper,
 * owned by the screen, gathers the appearance, dark setting and language in refresh() and applies
 * a theme when the result differs from the last one. The account's part comes from the provider
 * container found above the screen, looked up again on each refresh. Avatar reads the resulting
 * look where it is placed and repaints when that changes.
 */
#include "app/features/common/look.h"

#include <QEvent>
#include <QLocale>
#include <QPainter>
#include <QTextBoundaryFinder>

#include "app/core/i18n/langs.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/platform_look.h"
#include "app/core/theme/session_look.h"
#include "app/core/theme/theme_scope.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

const QColor kOnlineGreen(0x0AA483);

// Keeps one screen's theme current: re-applies when what it is made of changes.
class ThemeKeeper : public QObject {
 public:
  ThemeKeeper(QWidget* screen, ScreenTheme kind, bool followAccount)
      : QObject(screen), screen_(screen), kind_(kind), followAccount_(followAccount) {
    screen->installEventFilter(this);
    platform_ = platformLook().listen([this](const PlatformLook&) { refresh(); });
    refresh();
  }

  // ParentChange may bring another provider scope and LocaleChange another language. Qt sends
  // ParentChange only to the widget that moved, so Show looks again in case a widget higher up
  // did. Returning false lets the screen handle the event itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == screen_) {
      switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
        case QEvent::LocaleChange:
          refresh();
          break;
        default:
          break;
      }
    }
    return false;
  }

 private:
  void refresh() {
    // Without followAccount_ these defaults stand, so a change of the desktop's dark setting leads
    // to the same theme and ends at the comparison below.
    const Appearance* appearance = &defaultAppearance();
    bool systemDark = false;
    if (followAccount_) {
      follow(ProviderScope::of(screen_));
      // Taken after follow(), which may replace session_; the pointer leads into that member.
      if (session_.appearance) appearance = &*session_.appearance;
      systemDark = platformLook().value().dark;
    }
    const QString lang = langOf(screen_);
    AppTheme theme = AppTheme::of(*appearance, lang, kind_, systemDark);
    if (applied_ && applied_->look == theme.look && applied_->lang == theme.lang) return;
    // Stored before applying, so if applyTheme causes one of the watched events, the nested
    // refresh finds an equal theme and stops.
    applied_ = theme;
    applyTheme(screen_, theme);
  }

  // On a new container the old session look and subscription are dropped first, so nothing from
  // the former account remains when there is no container. read gives the present value, listen
  // the later ones.
  void follow(ProviderContainer* container) {
    if (container == container_) return;
    container_ = container;
    session_ = {};
    watch_ = {};
    if (!container) return;
    session_ = container->read(sessionLookProvider);
    watch_ = container->listen(sessionLookProvider, [this](const SessionLook& next) {
      session_ = next;
      refresh();
    });
  }

  QWidget* screen_;
  ScreenTheme kind_;
  bool followAccount_;
  ProviderContainer* container_ = nullptr;
  SessionLook session_;
  Subscription watch_;
  Subscription platform_;
  std::optional<AppTheme> applied_;
};

}  // namespace

void ScreenLook::attach(QWidget* screen, ScreenTheme kind) {
  new ThemeKeeper(screen, kind, true);
}

void NightTheme::attach(QWidget* screen) {
  new ThemeKeeper(screen, ScreenTheme::night, false);
}

QString langOf(const QWidget* widget) {
  return pickUiLang(widget->locale().name()).toString();
}

Avatar::Avatar(const QString& displayName, bool online, int size, QWidget* parent)
    : QWidget(parent), letter_(letterOf(displayName)), size_(size) {
  setObjectName("avatar");
  setFixedSize(size, size);
  if (online) {
    dot_ = new QWidget(this);
    dot_->setObjectName("online-dot");
    // A size of 40 gives 11.2, so a dot of 11 pixels.
    const int d = int(std::lround(0.28 * size));
    dot_->setFixedSize(d, d);
    followLook(dot_, [this](const AppTheme& theme) {
      dot_->setStyleSheet(
          QStringLiteral("background: %1; border: 2px solid %2; border-radius: %3px;")
              .arg(kOnlineGreen.name(), theme.colours().background.name())
              .arg(dot_->width() / 2));
    });
    placeDot();
  }
  followLook(this, [this](const AppTheme&) { update(); });
}

// Cuts at the first grapheme boundary, so a letter with a combining accent stays whole; with no
// boundary found the full name is used. Upper-casing can lengthen the result: "ß" becomes "SS".
QString Avatar::letterOf(const QString& displayName) {
  if (displayName.isEmpty()) return {};
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, displayName);
  const qsizetype end = graphemes.toNextBoundary();
  return displayName.left(end < 0 ? displayName.size() : end).toUpper();
}

void Avatar::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look.colours().line);
  painter.drawEllipse(QRectF(0, 0, size_, size_));
  // An empty name leaves a plain disc.
  if (letter_.isEmpty()) return;
  QFont letterFont = font();
  letterFont.setWeight(QFont::Bold);
  // Scales with the disc: a size of 40 gives 16.8, so 17 pixels. The floor of 1 is there because
  // setPixelSize needs a positive value.
  letterFont.setPixelSize(std::max(1, int(std::lround(0.42 * size_))));
  painter.setFont(letterFont);
  painter.setPen(look.colours().ink);
  painter.drawText(QRectF(0, 0, size_, size_), Qt::AlignCenter, letter_);
}

void Avatar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) placeDot();
}

// Also called on a direction change, hence the check for an avatar without a dot. With size 40 and
// a dot of 11, it sits at x 29, or at x 0 right to left, and at y 29 in both cases.
void Avatar::placeDot() {
  if (!dot_) return;
  const int x = layoutDirection() == Qt::RightToLeft ? 0 : size_ - dot_->width();
  dot_->move(x, size_ - dot_->height());
}

}  // namespace mirelvoss

#include "moc_look.cpp"
