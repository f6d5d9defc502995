#pragma once
// What a bubble holds and in which order: the quote, the content (held texts, media stand-in,
// text with links or big emoji), the retry note, the notes, the text as written, the
// reactions, and the time with its tick, all in one MetaFlow.

#include <memory>
#include <optional>

#include <QColor>
#include <QStringList>
#include <QWidget>

#include "app/core/theme/look.h"
#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/bubble/bubble_shape.h"

namespace mirelvoss {

class MetaFlow;
class RetryNote;

// The decisions a bubble's content is built from.
struct BodyFlags {
  bool mine = false;
  bool held = false;
  bool heldTheirs = false;
  bool media = false;
  bool drawn = false;  // the media is drawn in the bubble
  bool heldMine = false;
  std::optional<QStringList> emoji;
  bool retry = false;
  bool showOriginal = false;
  bool mineVoice = false;
  bool bare = false;  // no bubble behind: big emoji or a bare look
};

BodyFlags bodyFlags(const ChatMessage& message, const BubbleContext& context, bool stale,
                    BubbleLook look);

// A double click sends a heart: a stored text, sticker or GIF without secret part, not held.
bool heartsAllowed(const ChatMessage& message);

// Whether a message of theirs is watched for an overdue translation.
bool watchesTranslation(const ChatMessage& message, bool mine);

// Everything the pieces need besides the message and the context.
struct BodyStyle {
  Look look;
  QColor ink;                              // the bubble's text colour
  Qt::LayoutDirection uiDirection;         // of the interface language
  ProviderContainer* container = nullptr;  // where media bodies find their services
};

// Fills the flow (whose parent is the bubble) with the message's pieces. A retry note kept
// from the previous build is reused, so its lock survives; the one in use is returned (or
// null, and the kept one is deleted).
RetryNote* buildBody(MetaFlow& flow, const ChatMessage& message,
                     const std::shared_ptr<const BubbleContext>& context, const BodyFlags& flags,
                     const BodyStyle& style, RetryNote* kept);

}  // namespace mirelvoss
