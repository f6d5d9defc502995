#pragma once
// The widget the application draws into: it holds one page, which fills it.

#include <QPointer>
#include <QWidget>

#include "engine/core/embedding.h"

namespace mirelvoss::engine {

class EngineView : public QWidget {
  Q_OBJECT

 public:
  explicit EngineView(QWidget* parent = nullptr);

  // Takes the page and shows it in place of the previous one, which is deleted.
  void setPage(QWidget* page);
  QWidget* page() const { return page_; }

  // The view of the Qt engine that made this embedding.
  static EngineView* of(AppEmbedding& embedding);

 private:
  QPointer<QWidget> page_;
};

}  // namespace mirelvoss::engine
