#pragma once
// Messages and a chat context for the bubble tests, with every action recorded.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>
#include <QString>

#include "app/features/chat/bubble/bubble_context.h"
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

}  // namespace mirelvoss::test
