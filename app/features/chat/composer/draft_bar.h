#pragma once
// The bar above the composer's row while there is a draft target: a title ("chat.editTitle"
// for an edit; for a reply "chat.replyToSelf" or the other person's name), the target's
// one-line label below it, both cut with an ellipsis, and a close button. A line in the app
// accent runs along its start edge.

#include <functional>

#include <QWidget>

class QLabel;

namespace mirelvoss {

class ComposerButton;

class DraftBar : public QWidget {
  Q_OBJECT

 public:
  explicit DraftBar(std::function<void()> onClose, QWidget* parent = nullptr);

  void set(const QString& title, const QString& label);
  QString title() const { return title_; }
  QString label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString title_;
  QString label_;
  QLabel* titleLine_;
  QLabel* labelLine_;
  ComposerButton* close_;
};

}  // namespace mirelvoss
