#pragma once
// Where a video player gets a signed video from. On the desktop the player opens a local
// address of the loopback proxy (ProxiedVideoSources); elsewhere it would open the signed
// address itself with the cookie header (DirectVideoSources). Viewers use only VideoSources,
// and decide with cannotPlay whether a failed video is one this device cannot play (recorded
// with MediaAddresses::unplayable) or a broken address (reported for renewal).
//
//   auto sources = container.read(videoSourcesProvider);
//   VideoSource source = co_await sources->of(address->url.value(), address->until);
//   ... play source.uri ...
//   if (cannotPlay(error, opened, sources->servedAndIdle(source))) registry->unplayable(id);
//   sources->release(source);

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include "app/core/media/media_fetch.h"
#include "app/core/media/media_proxy.h"
#include "app/core/socket/web_socket.h"
#include "base/clock.h"
#include "base/provider.h"

namespace mirelvoss {

struct VideoSource {
  QUrl uri;         // what the player opens
  Headers headers;  // empty for proxied sources
  friend bool operator==(const VideoSource&, const VideoSource&) = default;
  // "VideoSource(proxied)" or "VideoSource(direct)"
  QString toString() const;
};

class VideoSources {
 public:
  virtual ~VideoSources() = default;
  virtual QCoro::Task<VideoSource> of(QString signedAddress,
                                      std::optional<QDateTime> until = {}) = 0;
  virtual void release(const VideoSource& source) = 0;
  virtual bool servedAndIdle(const VideoSource& source) const = 0;
};

class ProxiedVideoSources final : public VideoSources {
 public:
  explicit ProxiedVideoSources(std::shared_ptr<MediaProxy> proxy) : proxy_(std::move(proxy)) {}
  QCoro::Task<VideoSource> of(QString signedAddress, std::optional<QDateTime> until) override;
  void release(const VideoSource& source) override { proxy_->forget(source.uri); }
  bool servedAndIdle(const VideoSource& source) const override {
    return proxy_->servedAndIdle(source.uri);
  }

 private:
  std::shared_ptr<MediaProxy> proxy_;
};

// Not chosen on the desktop: the player here cannot send headers.
class DirectVideoSources final : public VideoSources {
 public:
  explicit DirectVideoSources(std::shared_ptr<MediaFetch> fetch) : fetch_(std::move(fetch)) {}
  QCoro::Task<VideoSource> of(QString signedAddress, std::optional<QDateTime> until) override;
  void release(const VideoSource&) override {}
  bool servedAndIdle(const VideoSource&) const override { return false; }

 private:
  std::shared_ptr<MediaFetch> fetch_;
};

// A controller start that took too long.
class VideoInitTimeout : public std::runtime_error {
 public:
  VideoInitTimeout() : std::runtime_error("VideoInitTimeout") {}
};

// Runs the start; fails with VideoInitTimeout when it has not finished within timeoutMs.
QCoro::Task<void> initializeVideo(QCoro::Task<void> start, Clock& clock = SystemClock::instance(),
                                  std::int64_t timeoutMs = 20'000);

// What a player reported when it failed.
struct VideoError {
  enum class Kind {
    format,    // no decoder or demuxer for the video's format
    resource,  // anything else: the file or address could not be read, ...
  };
  Kind kind = Kind::resource;
  QString message;
  friend bool operator==(const VideoError&, const VideoError&) = default;
};

// The player says it has no decoder for the video: a format error, or a platform text that
// contains "format_supported=NO".
bool decoderError(const std::optional<VideoError>& error);
// The video cannot play on this device: a decoder error, or a player that never opened although
// its source was served and then went idle. Pass servedAndIdle of the source, or true for a
// local file.
bool cannotPlay(const std::optional<VideoError>& error, bool opened, bool servedAndIdle);

// Whether this is the desktop platform (the proxy is used there); tests set it.
extern const Provider<bool> desktopVideoProvider;
// Null while there is no MediaFetch, or, on the desktop, no proxy.
extern const Provider<std::shared_ptr<VideoSources>> videoSourcesProvider;

}  // namespace mirelvoss
