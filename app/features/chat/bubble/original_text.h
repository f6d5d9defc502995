#pragma once
// The text as written, below a translation: a rule, a small upper-case heading and the text
// in its own direction, all in the bubble's text colour at 72 %.

#include <QString>
#include <QWidget>

namespace mirelvoss {

class BubbleText;

class OriginalText : public QWidget {
  Q_OBJECT

 public:
  OriginalText(const QString& heading, const QString& text, QWidget* parent = nullptr);
  BubbleText* heading() const { return heading_; }
  BubbleText* text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BubbleText* heading_;
  BubbleText* text_;
};

}  // namespace mirelvoss
