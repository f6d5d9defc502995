/*
 * Translates the two kinds of GIF message into the LoopingGifSpec that LoopingGif plays. Each
 * builder fills in what it can supply: without a container or an accepted address, fields such as
 * video, poster or open stay empty. open is a callback that LoopingGif runs once it has taken a
 * play place, so building a spec creates no player.
 */
#include "app/features/chat/media/gif_boxes.h"

#include "app/core/i18n/t.h"
#include "app/core/media/media_fetch.h"
#include "app/core/media/plain_picture.h"
#include "app/features/chat/media/media_frame.h"

namespace mirelvoss {

const Provider<std::vector<QString>> giphyHostsProvider("giphyHosts", [](Ref) {
  return std::vector<QString>{
      QStringLiteral("media.giphy.com"),  QStringLiteral("media0.giphy.com"),
      QStringLiteral("media1.giphy.com"), QStringLiteral("media2.giphy.com"),
      QStringLiteral("media3.giphy.com"), QStringLiteral("media4.giphy.com"),
      QStringLiteral("i.giphy.com"),
  };
});

std::optional<QUrl> giphyAddress(const std::string& url, const std::vector<QString>& hosts) {
  // Strict parsing refuses a malformed address instead of repairing it.
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || address.scheme() != QLatin1String("https") ||
      !address.userInfo().isEmpty()) {
    return std::nullopt;
  }
  for (const QString& host : hosts) {
    // Whole names are compared, so neither a subdomain nor a longer name ending in a listed host
    // passes. An empty list passes nothing.
    if (address.host().compare(host, Qt::CaseInsensitive) == 0) return address;
  }
  return std::nullopt;
}

LoopingGifSpec gifBoxSpec(ProviderContainer* container, const ChatMessage& item,
                          const std::optional<MediaAddress>& address, bool motion, QWidget* ring) {
  const MessageDto& m = item.message;
  // Precondition: the message has a media.
  const MediaDto& media = *m.media;
  LoopingGifSpec spec;
  spec.key = item.key;
  spec.motion = motion;
  spec.trailing = ring;
  spec.ratio = bubbleRatio(media.width, media.height);
  spec.blurhash = media.blurhash;
  if (address && media.state.value == "ready" && address->url) {
    spec.video = QString::fromStdString(*address->url);
  }
  std::shared_ptr<MediaFetch> fetch =
      container != nullptr ? container->read(mediaFetchProvider) : nullptr;
  // The thumbnail comes first; the item's own file stands in when there is none.
  if (std::optional<MediaImage> image =
          mediaImage(fetch, media.id, address ? address->thumbUrl : std::nullopt)) {
    spec.poster = StillSource::of(*image);
  } else if (item.file) {
    spec.poster = StillSource::file(*item.file);
  }
  std::shared_ptr<VideoSources> sources =
      container != nullptr ? container->read(videoSourcesProvider) : nullptr;
  if (spec.video && sources) {
    VideoPlayers players = container->read(videoPlayersProvider);
    const QString url = *spec.video;
    const std::optional<QDateTime> until = address->until;
    // The coroutine reads its captures from the lambda object, not from copies in its own frame,
    // so whoever calls open has to keep that object alive until the task ends. LoopingGif::start
    // does so with a local copy.
    spec.open = [sources, players, url, until]() -> QCoro::Task<GifOpened> {
      VideoSource source = co_await sources->of(url, until);
      GifOpened opened;
      // Handed along so that LoopingGif::let can release the source after dropping the player.
      opened.sources = sources;
      opened.source = source;
      opened.player = players({}, {}, source);
      co_return opened;
    };
  }
  std::shared_ptr<MediaAddresses> registry =
      container != nullptr ? container->read(mediaAddressesProvider) : nullptr;
  if (spec.video && registry) {
    // Weak, so that a spec kept by a widget does not prolong the registry's life.
    std::weak_ptr<MediaAddresses> weak = registry;
    const std::string id = media.id;
    const std::string url = spec.video->toStdString();
    spec.failed = [weak, id, url] {
      if (auto alive = weak.lock()) alive->mediaFailed(id, url);
    };
  }
  return spec;
}

LoopingGifSpec giphyBoxSpec(ProviderContainer* container, const std::string& key,
                            const GiphyRef& ref, bool motion, const QString& label) {
  // Without a container there are no hosts, so giphyAddress refuses both addresses.
  const std::vector<QString> hosts =
      container != nullptr ? container->read(giphyHostsProvider) : std::vector<QString>{};
  LoopingGifSpec spec;
  spec.key = key;
  spec.motion = motion;
  spec.label = label;
  spec.ratio = bubbleRatio(ref.mp4.width, ref.mp4.height);
  if (!ref.title.empty()) spec.title = QString::fromStdString(ref.title);
  const std::optional<QUrl> video = giphyAddress(ref.mp4.url, hosts);
  if (video) spec.video = video->toString();
  if (const std::optional<QUrl> preview = giphyAddress(ref.preview.url, hosts);
      preview && container != nullptr) {
    spec.poster = StillSource::network(container->read(plainPicturesProvider), *preview);
  }
  if (video && container != nullptr) {
    VideoPlayers players = container->read(videoPlayersProvider);
    const QUrl url = *video;
    spec.open = [players, url]() -> QCoro::Task<GifOpened> {
      // sources and source stay empty, so LoopingGif::let has nothing to release here.
      GifOpened opened;
      opened.player = players({}, url, {});
      co_return opened;
    };
  }
  return spec;
}

}  // namespace mirelvoss
