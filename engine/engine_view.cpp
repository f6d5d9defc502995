/*
 * Keeps one page widget filling the view through a layout without margins, and gets the view back
 * from an embedding by an unchecked cast.
 */
#include "engine/engine_view.h"

#include <QVBoxLayout>

namespace mirelvoss::engine {

EngineView::EngineView(QWidget* parent) : QWidget(parent) {
  setObjectName("engine-view");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void EngineView::setPage(QWidget* page) {
  if (page == page_) return;
  // The QPointer reads null if the page was already destroyed elsewhere, so nothing is deleted
  // twice.
  delete page_;
  page_ = page;
  if (page) layout()->addWidget(page);
}

EngineView* EngineView::of(AppEmbedding& embedding) {
  return static_cast<EngineView*>(embedding.view());
}

}  // namespace mirelvoss::engine

#include "moc_engine_view.cpp"
