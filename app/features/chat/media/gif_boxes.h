#pragma once
// The two kinds of GIF message, as the inputs of a LoopingGif. An uploaded GIF is a media of
// the message: an MP4 played muted through the video sources from its signed address, over
// its thumbnail. A GIPHY GIF is the message's reference to GIPHY's renditions: its preview and
// its MP4 are fetched directly, without the cookie and without a proxy, and only from https
// addresses on the hosts of giphyHostsProvider, so a sender cannot make the reader's client
// fetch from anywhere else.
//
//   auto* gif = new LoopingGif(container, gifBoxSpec(container, item, address, motion, ring));
//   auto* giphy = new LoopingGif(container, giphyBoxSpec(container, item.key, *ref, motion));

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QUrl>

#include "app/core/media/media_addresses.h"
#include "app/core/sync/sync_reads.h"
#include "app/features/chat/media/looping_gif.h"
#include "base/provider.h"

namespace mirelvoss {

// The hosts GIPHY renditions may come from; by default GIPHY's media hosts.
extern const Provider<std::vector<QString>> giphyHostsProvider;

// The rendition's address when it may be fetched: https, a host of the list (any case), no
// user info. None otherwise.
std::optional<QUrl> giphyAddress(const std::string& url, const std::vector<QString>& hosts);

// container may be null (no sources: a poster only).
LoopingGifSpec gifBoxSpec(ProviderContainer* container, const ChatMessage& item,
                          const std::optional<MediaAddress>& address, bool motion, QWidget* ring);
LoopingGifSpec giphyBoxSpec(ProviderContainer* container, const std::string& key,
                            const GiphyRef& ref, bool motion, const QString& label);

}  // namespace mirelvoss
