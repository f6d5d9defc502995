/*
 * Shows the program's icon in the notification area and turns clicks and menu choices into tray
 * commands. The menu exists from construction, the icon object from the first successful
 * availability check in add, and it is kept for reuse after remove. Both add and modify pass the
 * look through apply, which sets labels, direction and picture. The plain and dotted pictures are
 * drawn on first need and then shared by later looks.
 */
#include "host/linux/tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <vector>

#include "host/common/badge.h"
#include "host/common/instance.h"
#include "host/common/program_icon.h"

namespace mirelvoss::host {

namespace {
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};
constexpr int kBalloonMs = 10000;
}  // namespace

QImage programIconImage(int size) {
  const std::vector<Argb> pixels = programIconPixels(size);
  QImage image(size, size, QImage::Format_ARGB32);
  // The pixels lie row after row without gaps: at size 16, row 2 is the range 32 to 47.
  for (int y = 0; y < size; ++y) {
    std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(y) * size,
              pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * size,
              reinterpret_cast<Argb*>(image.scanLine(y)));
  }
  return image;
}

QImage badgedIconImage(const QImage& base) {
  // The rows are read and written as Argb values below, so the image must first be in the 32-bit
  // format, whatever the base had.
  QImage image = base.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  std::vector<Argb> pixels(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const Argb*>(image.constScanLine(y));
    std::copy(line, line + w, pixels.begin() + static_cast<std::ptrdiff_t>(y) * w);
  }
  // When no badge was drawn, the caller gets the base back in its own format.
  if (!drawBadge(pixels, w, h)) return base;
  for (int y = 0; y < h; ++y) {
    std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(y) * w,
              pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * w,
              reinterpret_cast<Argb*>(image.scanLine(y)));
  }
  return image;
}

bool notificationAreaAvailable() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  // Without a session bus there is no interface object, which counts as no watcher.
  const bool watcher = bus && bus->isServiceRegistered(QString::fromLatin1(kStatusNotifierWatcher));
  if (!watcher && QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

QtTray::QtTray(std::function<bool()> available, QObject* parent)
    : QObject(parent),
      available_(available ? std::move(available) : notificationAreaAvailable),
      menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName("tray-menu");
  open_ = menu_->addAction(QString::fromLatin1(kProgramName));
  open_->setObjectName("tray-open");
  menu_->addSeparator();
  quit_ = menu_->addAction(QStringLiteral("Quit"));
  quit_->setObjectName("tray-quit");
  menu_->setDefaultAction(open_);
  // The handler is looked up at the time of the click, so it may be set or replaced after
  // construction; without one, the click does nothing.
  connect(open_, &QAction::triggered, this, [this] { command(TrayCommand::Open); });
  connect(quit_, &QAction::triggered, this, [this] { command(TrayCommand::Quit); });
}

QtTray::~QtTray() {
  // The menu is not owned by the icon. Since icon_ is declared after menu_, it is destroyed first
  // and never points to a deleted menu.
  if (icon_) icon_->hide();
}

// Needs icon_ to exist: add creates it before the call, and modify returns early without it.
void QtTray::apply(const TrayLook& look) {
  open_->setText(QString::fromStdU16String(look.openLabel));
  quit_->setText(QString::fromStdU16String(look.quitLabel));
  menu_->setLayoutDirection(look.rtl ? Qt::RightToLeft : Qt::LeftToRight);
  if (base_.isNull()) {
    for (int size : kIconSizes) base_.addPixmap(QPixmap::fromImage(programIconImage(size)));
  }
  // The dotted set is drawn once, in the same sizes as the plain one, so the desktop can pick a
  // fitting size in both states.
  if (look.dot && badge_.isNull()) {
    for (int size : kIconSizes) {
      badge_.addPixmap(QPixmap::fromImage(badgedIconImage(programIconImage(size))));
    }
  }
  icon_->setIcon(look.dot && !badge_.isNull() ? badge_ : base_);
}

bool QtTray::add(const TrayLook& look) {
  if (!available_()) return false;
  // Made at the first add, not before: see notificationAreaAvailable.
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setContextMenu(menu_.get());
    icon_->setToolTip(QString::fromLatin1(kProgramName));
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
              // Other reasons, such as a middle click or the request for the context menu, send no
              // command.
              if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
                command(TrayCommand::Open);
              }
            });
  }
  // The look is set before the icon shows, so it does not appear without a picture or with old
  // labels.
  apply(look);
  icon_->show();
  return icon_->isVisible();
}

bool QtTray::modify(const TrayLook& look) {
  // A hidden icon counts as absent: after remove this returns false, and add has to bring the icon
  // back.
  if (!icon_ || !icon_->isVisible()) return false;
  apply(look);
  return true;
}

void QtTray::remove() {
  if (icon_) icon_->hide();
}

void QtTray::balloon(const std::u16string& title, const std::u16string& text) {
  if (!icon_) return;
  icon_->showMessage(QString::fromStdU16String(title), QString::fromStdU16String(text),
                     QSystemTrayIcon::Information, kBalloonMs);
}

}  // namespace mirelvoss::host

#include "moc_tray_icon.cpp"
