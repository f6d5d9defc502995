#pragma once
// MediaAddresses: the one registry of the signed "/m/" addresses of the signed-in session. It
// learns them from the messages the realtime socket delivers and from its own renewals, answers
// lookups by media id (and by message id for synthesised speech), and keeps the addresses of the
// messages on screen fresh: 120 s before they end it asks again over the socket ("media.sign",
// "message.fetch"), at most once per 60 s per id unless a failure report forces it. Nothing is
// kept on disk. One per socket (mediaAddressesProvider).
//
//   auto addresses = container.read(mediaAddressesProvider);   // null while there is no socket
//   auto release = addresses->watch(message);                  // while the message is on screen
//   connect(addresses.get(), &MediaAddresses::changes, this, [=](const QString& id) { ... });
//   if (auto a = addresses->of(mediaId)) load(a->url);
//   release();                                                 // off screen; works once
//
// Everything runs on the event loop thread. changes is emitted synchronously, after the stored
// value has changed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "app/core/socket/socket.h"
#include "app/gen/protocol.h"
#include "base/clock.h"
#include "base/ordered_map.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

// The current signed addresses of one media.
struct MediaAddress {
  std::optional<std::string> url;          // the media file
  std::optional<std::string> thumbUrl;     // its thumbnail
  std::optional<std::string> downloadUrl;  // the file as a download
  std::optional<QDateTime> until;          // UTC: when these addresses end
  friend bool operator==(const MediaAddress&, const MediaAddress&) = default;
  // "MediaAddress(until <ISO time or none>)"
  QString toString() const;
};

// The addresses of a message's synthesised speech.
struct SpeechAddress {
  std::optional<std::string> url;         // of `speech`
  std::optional<std::string> urlForThem;  // of `speechForThem`
  // The earliest end of the addresses present; none when any of them has no readable end.
  std::optional<QDateTime> until;
  friend bool operator==(const SpeechAddress&, const SpeechAddress&) = default;
  QString toString() const;
};

// One address to fetch and whom to tell when it fails: a media id, or a message id for speech.
struct MediaTarget {
  std::string id;
  std::string url;
  bool speech = false;
  friend bool operator==(const MediaTarget&, const MediaTarget&) = default;
  // "MediaTarget(speech)" or "MediaTarget(media)"; never the address.
  QString toString() const;
};

// A time of the service's records (ISO-8601, read leniently) in UTC; none when it does not read.
std::optional<QDateTime> serviceTime(const std::optional<std::string>& text);

// True when the message's media must never be shown or signed here: a view-once part, a held
// message, one held for the age of the other person, or media that is gated, soft or marked.
bool mediaNeverOpened(const MessageDto& message);

class MediaAddresses : public QObject {
  Q_OBJECT

 public:
  static constexpr std::int64_t kRenewBeforeMs = 120'000;  // renew this long before the end
  static constexpr std::int64_t kAskAgainMs = 60'000;      // one request per id per minute
  static constexpr std::size_t kMostPerSign = 200;         // ids per "media.sign"
  static constexpr std::int64_t kShortestWakeMs = 1'000;
  static constexpr std::int64_t kLongestWakeMs = 1'800'000;

  // Subscribes to the socket's events and states at once.
  static std::shared_ptr<MediaAddresses> create(std::shared_ptr<ChatSocket> socket,
                                                Clock& clock = SystemClock::instance());
  ~MediaAddresses() override;

  std::optional<MediaAddress> of(const std::string& mediaId) const;
  std::optional<SpeechAddress> speechOf(const std::string& messageId) const;

  // Counts one more watcher of the message and keeps this copy as its latest. The release
  // function lowers the count once (later calls do nothing); the entry goes at zero.
  [[nodiscard]] std::function<void()> watch(const MessageDto& message);

  // A fetch of the target failed: its address set is renewed early, once per set.
  void failed(const MediaTarget& target);
  void mediaFailed(const std::string& mediaId, const std::string& url);
  void speechFailed(const std::string& messageId, const std::string& url);

  // A video this device cannot play; its main address failing is then no reason to renew.
  void unplayable(const std::string& mediaId);
  bool isUnplayable(const std::string& mediaId) const;

  // Takes the addresses of a message the socket delivered (called for each of them).
  void take(const MessageDto& message);

  // Once: forgets everything, stops the timer and the subscriptions; lookups answer none.
  void close();
  bool isClosed() const { return closed_; }

  // Messages watched now (for tests and logs).
  int watchedCount() const { return static_cast<int>(watched_.size()); }
  // "MediaAddresses(<n> media)"
  QString toString() const;

 signals:
  // Ids whose addresses were set, replaced or removed: media ids, and message ids for speech.
  void changes(const QString& id);

 private:
  struct Watched {
    MessageDto message;
    int count = 0;
  };

  MediaAddresses(std::shared_ptr<ChatSocket> socket, Clock& clock);
  void subscribe();
  void onEvent(const ServerEvent& event);
  void takeSpeech(const MessageDto& message);
  void removeMedia(const std::string& mediaId);
  void removeSpeech(const std::string& messageId);
  void release(const std::string& messageId);
  void scheduleScan();
  void scan();
  bool send(const ClientEvent& event);
  void emitChange(const std::string& id);

  std::shared_ptr<ChatSocket> socket_;
  Clock& clock_;

  std::map<std::string, MediaAddress> media_;
  std::map<std::string, SpeechAddress> speech_;
  OrderedMap<std::string, Watched> watched_;
  std::map<std::string, std::int64_t> signAsked_;
  std::set<std::string> mustSign_;
  std::map<std::string, std::int64_t> fetchAsked_;
  std::set<std::string> mustFetch_;
  std::set<std::string> fetched_;
  std::set<std::string> failures_;
  std::set<std::string> unplayable_;
  std::map<std::string, std::int64_t> revs_;

  bool scanScheduled_ = false;
  TimerHandle renewal_;
  bool closed_ = false;
  std::vector<Subscription> subscriptions_;
};

// The clock of the media services; tests put a ManualClock here.
extern const Provider<Clock*> mediaClockProvider;
// The registry of the current socket; null while there is none. Closed when disposed.
extern const Provider<std::shared_ptr<MediaAddresses>> mediaAddressesProvider;

}  // namespace mirelvoss
