/*
 * Builds stored text messages and a bubble context whose actions append to a record, and checks
 * the geometry of a message row that has been laid out. A test keeps a Recorded and a Clock,
 * passes both to recordingContext, hands the shared context to its rows and then reads the record.
 * The context refers to both objects without owning them, so they must outlive any use made
 * through it. The geometry check reads the arrangement last applied, so the row must be shown and
 * its events handled first.
 */
#pragma once
// Messages and a chat context for the bubble tests, with every action recorded.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>
#include <QString>

#include <gtest/gtest.h>

#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/bubble_shape.h"
#include "app/features/chat/bubble/message_line.h"
#include "base/manual_clock.h"

namespace mirelvoss::test {

inline constexpr char kMine[] = "me";
inline constexpr char kTheirs[] = "them";

// A stored text message written at the clock's start.
inline ChatMessage textMessage(const std::string& key, const std::string& sender,
                               const std::string& body) {
  ChatMessage item;
  item.key = key;
  MessageDto& m = item.message;
  m.id = key;
  // Messages made here share seq, rev and creation time, so their order in a test comes only from
  // the order in which the test uses them.
  m.seq = 1;
  m.rev = 1;
  m.chatId = "c1";
  m.senderId = sender;
  m.kind = {"text"};
  m.body = body;
  m.createdAt = "2024-01-01T00:00:00.000Z";
  m.status = {"sent"};
  m.translationStatus = {"done"};
  return item;
}

struct Recorded {
  std::vector<std::pair<std::string, std::optional<QPoint>>> menus;
  std::vector<std::string> replies;
  std::vector<std::string> shown;
  std::vector<std::string> hearts;
  std::vector<QString> links;
  std::vector<std::string> retries;
  // What retryTranslation gives back; the key is recorded whether this is true or false.
  bool retrySends = true;
};

// A context whose actions write into recorded.
inline std::shared_ptr<BubbleContext> recordingContext(Recorded& recorded, Clock& clock) {
  auto context = std::make_shared<BubbleContext>();
  context->myId = kMine;
  context->name = "Ana";
  context->realName = "Ana Lopez";
  context->clock = &clock;
  BubbleActions& a = context->actions;
  a.openMenu = [&recorded](const ChatMessage& m, std::optional<QPoint> at) {
    recorded.menus.emplace_back(m.key, at);
  };
  a.reply = [&recorded](const ChatMessage& m) { recorded.replies.push_back(m.key); };
  a.showId = [&recorded](const std::string& id) { recorded.shown.push_back(id); };
  a.heart = [&recorded](const ChatMessage& m) { recorded.hearts.push_back(m.key); };
  a.openLink = [&recorded](const QString& address) { recorded.links.push_back(address); };
  a.retryTranslation = [&recorded](const ChatMessage& m) {
    recorded.retries.push_back(m.key);
    return recorded.retrySends;
  };
  return context;
}

// Every piece inside the bubble, none over another; an inline meta clear of the last line.
inline void expectLaidOutCleanly(const MessageLine& line, const std::string& what) {
  const FlowArrangement& a = line.flow()->applied();
  const QRect inner(QPoint(0, 0), a.size);
  std::vector<QRect> rects;
  for (const QRect& r : a.pieces) {
    // Empty pieces take no room, and QRect::contains is false for a null rectangle, so keeping
    // them would fail the check below.
    if (!r.isEmpty()) rects.push_back(r);
  }
  for (std::size_t i = 0; i < rects.size(); ++i) {
    EXPECT_TRUE(inner.contains(rects[i])) << what;
    for (std::size_t j = i + 1; j < rects.size(); ++j) {
      EXPECT_FALSE(rects[i].intersects(rects[j])) << what;
    }
  }
  EXPECT_TRUE(inner.contains(a.meta)) << what;
  if (!a.metaInline) {
    for (const QRect& r : rects) EXPECT_FALSE(r.intersects(a.meta)) << what;
  } else {
    // The meta shares a line with the last piece that has height, so zero-height pieces at the end
    // are stepped over.
    int carrier = int(a.pieces.size()) - 1;
    while (carrier > 0 && a.pieces[carrier].height() == 0) --carrier;
    const auto* text = qobject_cast<const MetaLine*>(line.flow()->itemAt(carrier)->widget());
    ASSERT_NE(text, nullptr) << what;
    const QRect piece = a.pieces[carrier];
    // lastLineAt answers in the piece's own coordinates, so it is moved to the piece's place
    // before being compared with the meta.
    const QRectF last = text->lastLineAt(piece.width()).translated(piece.topLeft());
    if (line.flow()->flowDirection() == Qt::LeftToRight) {
      // The flow leaves 10 between text and meta; 9 allows for a fractional text edge against a
      // whole-pixel meta.
      EXPECT_GE(a.meta.left(), last.right() + 9) << what;
    } else {
      EXPECT_LE(a.meta.right(), last.left() - 9) << what;
    }
  }
  EXPECT_LE(line.bubbleRect().width(), maxBubbleWidth(line.width(), 1.0)) << what;
}

}  // namespace mirelvoss::test
