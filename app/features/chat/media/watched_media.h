#pragma once
// WatchedMedia: the frame that an element showing a message's media, voice or speech sits in.
// While it exists it keeps the message watched by the address registry (which renews the
// addresses of watched messages only), hands its builder the media's current address, and
// builds again when the registry reports a new address for this message's media or for the
// message itself, or when the registry comes, goes or is replaced. It keeps no address itself.
//
//   auto* frame = new WatchedMedia(container, message,
//       [](QWidget* host, const std::optional<MediaAddress>& address,
//          const std::shared_ptr<MediaAddresses>& registry) { showIn(host, address); });
//   frame->setMessage(newerCopy);   // watched again, the newest copy first
//
// Media that must never be opened (view-once, held, age-held, gated, soft, marked) is never
// watched and its builder always gets no address.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/core/media/media_addresses.h"
#include "app/gen/protocol.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class WatchedMedia : public QWidget {
  Q_OBJECT

 public:
  // Fills host (the WatchedMedia) for the address and registry given; called on every build.
  using Builder = std::function<void(QWidget* host, const std::optional<MediaAddress>& address,
                                     const std::shared_ptr<MediaAddresses>& registry)>;

  WatchedMedia(ProviderContainer& container, MessageDto message, Builder builder,
               QWidget* parent = nullptr);
  ~WatchedMedia() override;

  const MessageDto& message() const { return message_; }
  // A new copy of the message: watched with it (before the old watch is released), then built.
  void setMessage(MessageDto message);
  // Used from the next build on; builds nothing by itself.
  void setBuilder(Builder builder) { builder_ = std::move(builder); }

  // The media id looked up: none when the media must never be opened, or there is none.
  static std::optional<std::string> mediaIdOf(const MessageDto& message);

 private:
  void build();
  void follow(std::shared_ptr<MediaAddresses> registry);
  void reRegister();

  ProviderContainer& container_;
  MessageDto message_;
  Builder builder_;
  std::shared_ptr<MediaAddresses> registry_;
  std::function<void()> release_;
  Subscription changes_;
  Subscription registryWatch_;
};

}  // namespace mirelvoss
