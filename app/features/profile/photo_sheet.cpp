#include "app/features/profile/photo_sheet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/toast.h"
#include "app/features/settings/settings_kit.h"

namespace mirelvoss {
namespace {

constexpr int kSheetMaxWidth = 560;
constexpr double kSheetRadius = 24;
const QColor kSheetBarrier(0, 0, 0, 138);

class PhotoSheetOverlay : public QWidget {
 public:
  PhotoSheetOverlay(QWidget* window, bool hasPhoto, Completer<QString> done)
      : QWidget(window), done_(std::move(done)) {
    setObjectName("me-photo-sheet");
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);

    card_ = new QWidget(this);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 24, 0, 16);
    column->setSpacing(0);
    column->addWidget(new GroupRow({.title = t(locale(), "attach.pickGallery"),
                                    .onTap = [this] { finish(QStringLiteral("pick")); },
                                    .key = QStringLiteral("me-photo-pick")}));
    if (hasPhoto) {
      column->addWidget(new GroupRow({.title = t(locale(), "me.removePhoto"),
                                      .onTap = [this] { finish(QStringLiteral("remove")); },
                                      .danger = true,
                                      .key = QStringLiteral("me-photo-remove")}));
    }
    // Kept clear of toasts: they float above the sheet.
    clearance_ = new ToastClearance(new QWidget, this);
    clearance_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeCard();
    show();
    raise();
    setFocus();
  }

  ~PhotoSheetOverlay() override { done_.complete(QString()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kSheetBarrier);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const Look look = lookOf(this);
    p.setBrush(look.colours().panel);
    const QRectF card = card_->geometry();
    p.drawRoundedRect(card.adjusted(0, 0, 0, kSheetRadius), kSheetRadius, kSheetRadius);
    // The drag handle.
    p.setBrush(look.colours().line);
    p.drawRoundedRect(QRectF(card.center().x() - 18, card.top() + 10, 36, 4), 2, 2);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (!card_->geometry().contains(event->position().toPoint())) finish(QString());
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      finish(QString());
      return;
    }
    QWidget::keyPressEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      placeCard();
    }
    return false;
  }

 private:
  void placeCard() {
    card_->setFixedWidth(std::min(kSheetMaxWidth, width()));
    card_->adjustSize();
    card_->move((width() - card_->width()) / 2, height() - card_->height());
    clearance_->setGeometry(card_->geometry());
  }

  void finish(const QString& choice) {
    done_.complete(choice);
    close();
  }

  Completer<QString> done_;
  QWidget* card_;
  ToastClearance* clearance_;
};

}  // namespace

SharedFuture<QString> photoSheet(QWidget* context, bool hasPhoto) {
  Completer<QString> done;
  SharedFuture<QString> result = done.future();
  new PhotoSheetOverlay(context->window(), hasPhoto, std::move(done));
  return result;
}

}  // namespace mirelvoss
