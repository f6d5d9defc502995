/*
 * Builds a full-page frame in the night theme: an optional bar with a back button, a scrolling
 * column of the given children, and an optional footer. The three are stacked in one vertical
 * layout in which only the scroll area stretches, so bar and footer stay put while the column
 * scrolls. Column and footer share one centring helper and so line up at the same maximum width.
 */
#include "app/features/common/night_screen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/back_button.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"

namespace mirelvoss {
namespace {

// A widget no wider than the limit, centred in the width it is given.
QWidget* centred(QWidget* content, int left, int right, int top, int bottom) {
  auto* outer = new QWidget;
  auto* row = new QHBoxLayout(outer);
  row->setContentsMargins(left, top, right, bottom);
  row->addStretch(1);
  content->setMaximumWidth(NightScreen::kMaxWidth);
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The content takes 1000 of every 1002 parts of the width until it reaches its maximum; beyond
  // that the two equal stretches split the rest and keep it centred.
  row->addWidget(content, 1000);
  row->addStretch(1);
  return outer;
}

}  // namespace

NightScreen::NightScreen(const QList<QWidget*>& children, std::function<void()> onBack,
                         QWidget* footer, QWidget* parent)
    : QWidget(parent) {
  setObjectName("night-screen");
  setAutoFillBackground(true);
  NightTheme::attach(this);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  // An empty onBack means no bar at all. The connection below keeps its own copy of the function.
  if (onBack) {
    auto* bar = new QWidget;
    bar->setObjectName("night-top-bar");
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 0);
    auto* back = new BackButton(QStringLiteral("night-back"), bar);
    back->setToolTip(t(locale(), "common.back"));
    back->setAccessibleName(back->toolTip());
    connect(back, &QToolButton::clicked, this, [onBack] { onBack(); });
    barRow->addWidget(back);
    barRow->addStretch(1);
    page->addWidget(bar);
  }

  auto* content = new QWidget;
  content->setObjectName("night-column");
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // Adding a child to the layout makes the column its parent, so the screen owns it from here on.
  for (QWidget* child : children) column_->addWidget(child);
  // Takes up spare height, so a short column stays at the top.
  column_->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("night-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which is what lets it shrink on narrow windows with
  // the horizontal bar off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  thinScrollBar(scroll);
  QWidget* inner = centred(content, 24, 24, 24, 24);
  inner->setAutoFillBackground(false);
  scroll->setWidget(inner);
  page->addWidget(scroll, 1);

  if (footer) {
    auto* clearance = new ToastClearance(footer);
    // No top margin here, as the scrolled content already ends with 24 pixels of its own.
    page->addWidget(centred(clearance, 24, 24, 0, 16));
  }
}

}  // namespace mirelvoss

#include "moc_night_screen.cpp"
