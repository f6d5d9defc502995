/*
 * Keeps one message registered with the current address registry and runs a builder callback when
 * its address may have changed. build reads the registry, lets follow move the subscription if it
 * is a different one, then looks up the address and hands it on.
 */
#include "app/features/chat/media/watched_media.h"

namespace mirelvoss {

std::optional<std::string> WatchedMedia::mediaIdOf(const MessageDto& message) {
  if (mediaNeverOpened(message) || !message.media) return std::nullopt;
  return message.media->id;
}

WatchedMedia::WatchedMedia(ProviderContainer& container, MessageDto message, Builder builder,
                           QWidget* parent)
    : QWidget(parent),
      container_(container),
      message_(std::move(message)),
      builder_(std::move(builder)) {
  // A new or vanished registry builds again.
  registryWatch_ = container_.listen(mediaAddressesProvider,
                                     [this](const std::shared_ptr<MediaAddresses>&) { build(); });
  build();
}

WatchedMedia::~WatchedMedia() {
  // The subscriptions end first, so no change can start a build during teardown.
  registryWatch_.cancel();
  changes_.cancel();
  if (auto release = std::exchange(release_, {})) release();
}

void WatchedMedia::setMessage(MessageDto message) {
  message_ = std::move(message);
  // build alone would not do this: with an unchanged registry, follow returns early and the new
  // message would go unwatched.
  reRegister();
  build();
}

void WatchedMedia::build() {
  std::shared_ptr<MediaAddresses> registry = container_.read(mediaAddressesProvider);
  follow(registry);
  const std::optional<std::string> id = mediaIdOf(message_);
  // Stays empty without a registry or a media id; the builder still runs, so it can draw that
  // case.
  std::optional<MediaAddress> address;
  if (registry && id) address = registry->of(*id);
  if (builder_) builder_(this, address, registry);
}

void WatchedMedia::follow(std::shared_ptr<MediaAddresses> registry) {
  if (registry == registry_) return;
  changes_.cancel();
  registry_ = std::move(registry);
  if (registry_) {
    changes_ = Subscription::connect(registry_.get(), &MediaAddresses::changes, this,
                                     [this](const QString& changed) {
                                       const std::string id = changed.toStdString();
                                       // A change may name the media or the message. A missing
                                       // media id equals no string, so only the message's id can
                                       // then match.
                                       if (id == mediaIdOf(message_) || id == message_.id) build();
                                     });
  }
  reRegister();
}

void WatchedMedia::reRegister() {
  // Watched again before the old watch goes, so the count of a message that stays on screen
  // never drops to zero in between.
  std::function<void()> previous = std::exchange(release_, {});
  // Without a registry or a media id, release_ stays empty and the old watch is simply let go.
  if (registry_ && mediaIdOf(message_)) release_ = registry_->watch(message_);
  if (previous) previous();
}

}  // namespace mirelvoss

#include "moc_watched_media.cpp"
