#pragma once
// The replied-to message at the top of a bubble: its sender and one-line label, with a bar on
// the start side. A quote of a message the thread does not hold is asked of the service once,
// after the current frame, and shows the loading text (or the deleted text) until then; only a
// known quote takes a click, which brings the message into view.

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/features/chat/bubble/bubble_context.h"

namespace mirelvoss {

class BubbleText;

class BubbleQuote : public QWidget {
  Q_OBJECT

 public:
  BubbleQuote(std::string id, std::shared_ptr<const BubbleContext> context,
              QWidget* parent = nullptr);

  void setContext(std::shared_ptr<const BubbleContext> context);
  // The quoted message when it is known.
  const std::optional<MessageDto>& quoted() const { return quoted_; }
  BubbleText* sender() const { return sender_; }
  BubbleText* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void refresh();
  void follow();

  std::string id_;
  std::shared_ptr<const BubbleContext> context_;
  std::optional<MessageDto> quoted_;
  BubbleText* sender_;
  BubbleText* label_;
  QMetaObject::Connection liveChanged_;
  bool pressed_ = false;
};

}  // namespace mirelvoss
