/*
 * Stores a theme as a dynamic property on a widget and finds the one in force by climbing the
 * parents to the nearest widget that has it. applyTheme() sets the property and then sends
 * LookChangeEvent down the tree. A LookFollower, installed as an event filter, answers that event
 * and also looks again when its widget is reparented, repainted with a new palette or shown.
 */
#include "app/core/theme/theme_scope.h"

#include <QCoreApplication>
#include <QVariant>

#include "app/core/theme/appearance.h"

Q_DECLARE_METATYPE(std::shared_ptr<const mirelvoss::AppTheme>)

namespace mirelvoss {
namespace {

constexpr char kThemeProperty[] = "mirelvoss.theme";

using ThemePtr = std::shared_ptr<const AppTheme>;

ThemePtr ownTheme(const QWidget* widget) {
  const QVariant value = widget->property(kThemeProperty);
  return value.isValid() ? value.value<ThemePtr>() : ThemePtr();
}

void tell(QWidget* widget) {
  LookChangeEvent event;
  QCoreApplication::sendEvent(widget, &event);
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    LookChangeEvent childEvent;
    QCoreApplication::sendEvent(child, &childEvent);
  }
}

// A child of the widget it watches, so it is destroyed with it and needs no other owner.
class LookFollower : public QObject {
 public:
  LookFollower(QWidget* widget, std::function<void(const AppTheme&)> fn)
      : QObject(widget), widget_(widget), fn_(std::move(fn)) {
    widget->installEventFilter(this);
    refresh(true);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_) {
      const QEvent::Type type = event->type();
      if (type == LookChangeEvent::type()) {
        refresh(true);
      } else if (type == QEvent::ParentChange || type == QEvent::PaletteChange ||
                 type == QEvent::Show) {
        refresh(false);
      }
    }
    return false;
  }

 private:
  void refresh(bool always) {
    ThemePtr theme = themeOf(widget_);
    if (!always && theme == seen_) return;
    // Stored before the callback: fn_ may change the widget's palette, which comes back here as
    // PaletteChange and must find the theme already seen.
    seen_ = theme;
    fn_(*theme);
  }

  QWidget* widget_;
  std::function<void(const AppTheme&)> fn_;
  ThemePtr seen_;
};

}  // namespace

QEvent::Type LookChangeEvent::type() {
  static const auto registered = QEvent::Type(QEvent::registerEventType());
  return registered;
}

void applyTheme(QWidget* widget, const AppTheme& theme) {
  // The property goes first, because setPalette() sends PaletteChange at once and followers then
  // look the theme up.
  widget->setProperty(kThemeProperty, QVariant::fromValue(std::make_shared<const AppTheme>(theme)));
  widget->setPalette(theme.palette);
  widget->setFont(theme.font);
  tell(widget);
}

ThemePtr findTheme(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (ThemePtr theme = ownTheme(w)) return theme;
  }
  return nullptr;
}

const AppTheme& fallbackTheme() {
  static const AppTheme theme = AppTheme::of(defaultAppearance(), u"en");
  return theme;
}

ThemePtr themeOf(const QWidget* widget) {
  if (ThemePtr theme = findTheme(widget)) return theme;
  // Wraps the static theme with a deleter that does nothing. Sharing one pointer also lets
  // followers compare by address and see no change.
  static const ThemePtr fallback(&fallbackTheme(), [](const AppTheme*) {});
  return fallback;
}

void followLook(QWidget* widget, std::function<void(const AppTheme&)> fn) {
  new LookFollower(widget, std::move(fn));
}

std::optional<Surface> surfaceUnder(const QWidget* area, QPoint point) {
  const QWidget* hit = area->childAt(point);
  if (!hit) return std::nullopt;
  const ThemePtr theme = findTheme(hit);
  // Compares addresses: the same theme object means that nothing between the area and the hit
  // widget has its own.
  if (!theme || theme == findTheme(area)) return std::nullopt;
  return theme->look.surface;
}

}  // namespace mirelvoss
