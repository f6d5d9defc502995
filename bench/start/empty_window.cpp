// The floor of the start-up benchmark: an empty Qt 6 window, which says on standard error when
// it has first been painted.
#include <cstdio>

#include <QApplication>
#include <QWidget>

namespace {

class EmptyWindow final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (painted_) return;
    painted_ = true;
    std::fputs("empty window painted\n", stderr);
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  EmptyWindow window;
  window.resize(1100, 720);
  window.show();
  return app.exec();
}
