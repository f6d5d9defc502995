#pragma once
// The stand-in for media that is not drawn in the bubble: an icon, what it is, and a note that
// it opens on the web (gated media) or will show here later.

#include <string>

#include <QWidget>

#include "app/features/chat/bubble/bubble_glyphs.h"
#include "app/gen/protocol.h"

namespace mirelvoss {

class BubbleText;

// The media is behind a gate, soft or marked.
bool gatedMedia(const MessageDto& message);
BubbleGlyph placeholderGlyph(const MessageDto& message);

class MediaPlaceholder : public QWidget {
  Q_OBJECT

 public:
  MediaPlaceholder(const MessageDto& message, const std::string& key, QWidget* parent = nullptr);
  BubbleText* label() const { return label_; }
  BubbleText* note() const { return note_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BubbleText* label_;
  BubbleText* note_;
};

}  // namespace mirelvoss
