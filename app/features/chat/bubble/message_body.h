#pragma once
// What a bubble holds and in which order: the quote, the content (held texts, media stand-in,
// text with links or big emoji), the retry note, the notes, the text as written, the
// reactions, and the time with its tick, all in one MetaFlow.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/core/theme/look.h"
#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/bubble/bubble_shape.h"

namespace mirelvoss {

class BubbleMeta;
class MetaFlow;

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
  bool mediaLook = false;  // media drawn to the bubble's edges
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

// The pieces a bubble holds, each under a key made of what it was built from, so that the next
// build keeps every piece whose inputs did not change (a GIF keeps playing through a tick or a
// reaction). The meta is always kept and told the message anew.
struct BodyPieces {
  struct Piece {
    std::string key;
    QPointer<QWidget> widget;
    bool fill = false;
  };
  std::vector<Piece> pieces;  // in the flow's order
  QPointer<BubbleMeta> meta;

  // The kept piece of that key, taken out of the list; null when there is none.
  QWidget* take(const std::string& key);
  // Only the retry note, whose lock outlives a bubble built anew.
  BodyPieces retryOnly();
  // Hides the pieces and deletes them once the event being handled is over (one of them may
  // be its receiver).
  void drop();
};

// Fills the flow (whose parent is the bubble) with the message's pieces, in order, taking the
// kept ones whose keys still match; the flow must be empty. Kept pieces left over are dropped.
// Returns the pieces in use.
BodyPieces buildBody(MetaFlow& flow, const ChatMessage& message,
                     const std::shared_ptr<const BubbleContext>& context, const BodyFlags& flags,
                     const BodyStyle& style, BodyPieces kept);

// What the media pieces show of a message: all of it but its delivery, reaction, revision,
// text and translation, which change often and never change the media.
std::string mediaKeyOf(const ChatMessage& message);

}  // namespace mirelvoss
