/*
 * Turns a signed address into something a player can open, and sorts out player failures
 * afterwards. The proxied class answers with a local address and no headers, the direct class with
 * the address and headers that MediaFetch gives. videoSourcesProvider picks between them by
 * platform, and initializeVideo puts a time limit on a player's start.
 */
#include "app/core/media/video_sources.h"

#include "app/platform/app_platform.h"
#include "base/shared_future.h"

namespace mirelvoss {

QString VideoSource::toString() const {
  return headers.empty() ? QStringLiteral("VideoSource(proxied)")
                         : QStringLiteral("VideoSource(direct)");
}

QCoro::Task<VideoSource> ProxiedVideoSources::of(QString signedAddress,
                                                 std::optional<QDateTime> until) {
  // The local copy keeps the proxy alive across the wait, even if this object is destroyed
  // meanwhile.
  std::shared_ptr<MediaProxy> proxy = proxy_;
  QCoro::Task<QUrl> handing = proxy->address(signedAddress, until);
  VideoSource source;
  source.uri = co_await std::move(handing);
  co_return source;
}

QCoro::Task<VideoSource> DirectVideoSources::of(QString signedAddress, std::optional<QDateTime>) {
  std::shared_ptr<MediaFetch> fetch = fetch_;
  VideoSource source;
  source.uri = fetch->uriOf(signedAddress);
  QCoro::Task<Headers> reading = fetch->headers();
  source.headers = co_await std::move(reading);
  co_return source;
}

namespace {

QCoro::Task<void> startInto(QCoro::Task<void> start, Completer<void> done) {
  try {
    co_await std::move(start);
    done.complete();
  } catch (...) {
    done.failWithCurrent();
  }
}

}  // namespace

QCoro::Task<void> initializeVideo(QCoro::Task<void> start, Clock& clock, std::int64_t timeoutMs) {
  Completer<void> done;
  SharedFuture<void> outcome = done.future();
  // A QCoro task starts at once and runs on when its handle is dropped, so the timer can be set
  // while the start is pending. A timeout ends the wait, not the start itself.
  startInto(std::move(start), done);
  TimerHandle timer = clock.singleShot(
      timeoutMs, [done]() mutable { done.fail(std::make_exception_ptr(VideoInitTimeout())); });
  co_await outcome;
}

bool decoderError(const std::optional<VideoError>& error) {
  if (!error) return false;
  return error->kind == VideoError::Kind::format ||
         error->message.contains(QLatin1String("format_supported=NO"));
}

// No error, not opened, served and idle gives true; a resource error after opening gives false
// unless its text names the unsupported format.
bool cannotPlay(const std::optional<VideoError>& error, bool opened, bool servedAndIdle) {
  return decoderError(error) || (!opened && servedAndIdle);
}

const Provider<bool> desktopVideoProvider("desktopVideo",
                                          [](Ref) { return AppPlatform::current().desktop(); });

const Provider<std::shared_ptr<VideoSources>> videoSourcesProvider(
    "videoSources", [](Ref ref) -> std::shared_ptr<VideoSources> {
      std::shared_ptr<MediaFetch> fetch = ref.watch(mediaFetchProvider);
      // Without a fetch the answer is null on the desktop too, even if there is a proxy.
      if (!fetch) return nullptr;
      if (!ref.watch(desktopVideoProvider)) return std::make_shared<DirectVideoSources>(fetch);
      std::shared_ptr<MediaProxy> proxy = ref.watch(mediaProxyProvider);
      if (!proxy) return nullptr;
      return std::make_shared<ProxiedVideoSources>(proxy);
    });

}  // namespace mirelvoss
