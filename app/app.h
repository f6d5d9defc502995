#pragma once
// The root of the application: the one page that lives as long as the application and
// holds every screen inside the engine's view.

#include <QWidget>

namespace mirelvoss {

class MirelvossApp : public QWidget {
  Q_OBJECT

 public:
  // The application's title as the toolkit shows it.
  static constexpr char kTitle[] = "Mirelvoss";

  explicit MirelvossApp(QWidget* parent = nullptr);
};

}  // namespace mirelvoss
