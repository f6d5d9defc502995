/*
 * Stores the signed addresses that socket events bring in and asks for new ones before they run
 * out. Events pass through onEvent into take and takeSpeech, which change a map and then emit the
 * id. Watching, failure reports and an opened connection send nothing themselves: they set marks
 * and queue a scan, which compares end times with the clock, sends the requests and arms one timer
 * for the next due moment. The answers return through onEvent. Instances come from create, since
 * the constructor does not subscribe, and after close() the calls that change state do nothing.
 */
#include "app/core/media/media_addresses.h"

#include <algorithm>

#include <QMetaObject>
#include <QPointer>

namespace mirelvoss {

namespace {

QString untilText(const std::optional<QDateTime>& until) {
  return until ? until->toString(Qt::ISODateWithMs) : QStringLiteral("none");
}

// Gives end times the unit of Clock::nowMs(), so scan can compare them. A missing time stays none;
// as 0 it would look long past and force a renewal.
std::optional<std::int64_t> msOf(const std::optional<QDateTime>& time) {
  if (!time) return std::nullopt;
  return time->toMSecsSinceEpoch();
}

// Tests whether the fields are present, so a present but empty text counts as an address.
bool hasAny(const MediaAddress& address) {
  return address.url || address.thumbUrl || address.downloadUrl;
}

// The message's media, or none.
const MediaDto* mediaOf(const MessageDto& message) {
  // The pointer leads into the message and must not outlive it; the same holds for speechRecord.
  return message.media ? &*message.media : nullptr;
}

// A present speech record, or none.
const SpeechDto* speechRecord(const std::optional<Nullable<SpeechDto>>& field) {
  // The field can be missing, or present with a null value; both count as no record.
  if (!field || !field->value) return nullptr;
  return &*field->value;
}

// None counts as later than any time: from none, 500 gives 500, then 300 gives 300, then 400
// leaves 300.
void keepEarlier(std::optional<std::int64_t>& next, std::int64_t at) {
  if (!next || at < *next) next = at;
}

// A missing address still gets its line, so each keeps its position: id "a" with just a thumbnail
// "t" gives "a\n\nt\n". Without that, the same text as main address or as thumbnail would make one
// key.
std::string keyOf(const std::string& id, std::initializer_list<std::optional<std::string>> urls) {
  std::string key = id;
  for (const auto& url : urls) {
    key += '\n';
    key += url.value_or(std::string());
  }
  return key;
}

}  // namespace

// Shows the end but none of the addresses, so a log line made from it carries no signed address.
QString MediaAddress::toString() const {
  return QStringLiteral("MediaAddress(until ") + untilText(until) + ')';
}

QString SpeechAddress::toString() const {
  return QStringLiteral("SpeechAddress(until ") + untilText(until) + ')';
}

QString MediaTarget::toString() const {
  return speech ? QStringLiteral("MediaTarget(speech)") : QStringLiteral("MediaTarget(media)");
}

// The offset in the text is applied: 12:00 at +02:00 becomes 10:00 UTC. Unreadable text gives
// none, which scan treats as an unknown end and not as an expired one.
std::optional<QDateTime> serviceTime(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  QDateTime time = QDateTime::fromString(QString::fromStdString(*text), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time.toUTC();
}

// The flags of the message count even when it has no media, because take and scan also skip its
// speech when this is true. An ageHeld value other than "theirs" does not refuse it.
bool mediaNeverOpened(const MessageDto& message) {
  if (message.secret || message.held || (message.ageHeld && *message.ageHeld == "theirs")) {
    return true;
  }
  const MediaDto* media = mediaOf(message);
  return media && (media->gate || media->soft || media->marked);
}

std::shared_ptr<MediaAddresses> MediaAddresses::create(std::shared_ptr<ChatSocket> socket,
                                                       Clock& clock) {
  // Plain new, because std::make_shared cannot reach the private constructor.
  std::shared_ptr<MediaAddresses> registry(new MediaAddresses(std::move(socket), clock));
  registry->subscribe();
  return registry;
}

MediaAddresses::MediaAddresses(std::shared_ptr<ChatSocket> socket, Clock& clock)
    : socket_(std::move(socket)), clock_(clock) {}

MediaAddresses::~MediaAddresses() = default;

void MediaAddresses::subscribe() {
  // Without a socket the registry still stores and answers lookups, but send() returns false for
  // every request.
  if (!socket_) return;
  subscriptions_.push_back(
      socket_->listenEvents(this, [this](const ServerEvent& event) { onEvent(event); }));
  // Requests that could not be sent while the connection was down left their marks in place and
  // set no wake time for themselves, so opening has to start the scan that sends them.
  subscriptions_.push_back(socket_->listenStates(this, [this](const SocketState& state) {
    if (mirelvoss::isOpen(state)) scheduleScan();
  }));
}

QString MediaAddresses::toString() const {
  return QStringLiteral("MediaAddresses(%1 media)").arg(media_.size());
}

// Returns a copy, which stays usable when an event replaces the entry. The end is not checked
// here: an expired address is returned until a new one or a removal comes.
std::optional<MediaAddress> MediaAddresses::of(const std::string& mediaId) const {
  auto found = media_.find(mediaId);
  if (found == media_.end()) return std::nullopt;
  return found->second;
}

std::optional<SpeechAddress> MediaAddresses::speechOf(const std::string& messageId) const {
  auto found = speech_.find(messageId);
  if (found == speech_.end()) return std::nullopt;
  return found->second;
}

std::function<void()> MediaAddresses::watch(const MessageDto& message) {
  if (closed_) return [] {};
  Watched& entry = watched_[message.id];
  entry.message = message;
  ++entry.count;
  scheduleScan();
  // The flag is shared by all copies of the returned function, so together they release once. The
  // QPointer becomes null with the registry, which makes a late release do nothing.
  auto used = std::make_shared<bool>(false);
  QPointer<MediaAddresses> self(this);
  return [self, used, id = message.id] {
    if (*used) return;
    *used = true;
    if (self) self->release(id);
  };
}

void MediaAddresses::release(const std::string& messageId) {
  Watched* entry = watched_.get(messageId);
  if (!entry) return;
  if (--entry->count <= 0) watched_.take(messageId);
}

void MediaAddresses::failed(const MediaTarget& target) {
  if (target.speech) {
    speechFailed(target.id, target.url);
  } else {
    mediaFailed(target.id, target.url);
  }
}

void MediaAddresses::mediaFailed(const std::string& mediaId, const std::string& url) {
  if (closed_) return;
  const std::optional<MediaAddress> stored = of(mediaId);
  // For unplayable media a report counts when it names the stored thumbnail or download address.
  // With nothing stored, the report is dropped.
  if (unplayable_.contains(mediaId) && (!stored || (url != stored->thumbUrl.value_or("") &&
                                                    url != stored->downloadUrl.value_or("")))) {
    return;
  }
  // The key is made from the stored set, not from the address that failed: main address and
  // thumbnail failing together cause one renewal, while a renewed set has a new key and can be
  // reported again.
  const std::string key = stored
                              ? keyOf(mediaId, {stored->url, stored->thumbUrl, stored->downloadUrl})
                              : keyOf(mediaId, {url});
  // The prefixes "m" and "s" keep a media id and a message id of equal text apart in the one set.
  if (!failures_.insert("m\n" + key).second) return;
  // The mark makes the id due whatever its end time, and dropping the ask time lifts the 60 s
  // wait.
  mustSign_.insert(mediaId);
  signAsked_.erase(mediaId);
  scheduleScan();
}

void MediaAddresses::speechFailed(const std::string& messageId, const std::string& url) {
  if (closed_) return;
  const std::optional<SpeechAddress> stored = speechOf(messageId);
  const std::string key =
      stored ? keyOf(messageId, {stored->url, stored->urlForThem}) : keyOf(messageId, {url});
  if (!failures_.insert("s\n" + key).second) return;
  // Besides forcing the fetch and lifting its wait, this clears the fetched mark, so scan may
  // again ask for finished speech that is not stored.
  mustFetch_.insert(messageId);
  fetchAsked_.erase(messageId);
  fetched_.erase(messageId);
  scheduleScan();
}

void MediaAddresses::unplayable(const std::string& mediaId) {
  if (!closed_) unplayable_.insert(mediaId);
}

bool MediaAddresses::isUnplayable(const std::string& mediaId) const {
  return unplayable_.contains(mediaId);
}

void MediaAddresses::close() {
  if (closed_) return;
  // Set before the maps are emptied, so a scan already queued ends at its own check. No change is
  // emitted for the dropped ids.
  closed_ = true;
  renewal_.cancel();
  media_.clear();
  speech_.clear();
  watched_ = {};
  signAsked_.clear();
  mustSign_.clear();
  fetchAsked_.clear();
  mustFetch_.clear();
  fetched_.clear();
  failures_.clear();
  unplayable_.clear();
  revs_.clear();
  for (Subscription& subscription : subscriptions_) subscription.cancel();
  subscriptions_.clear();
}

void MediaAddresses::emitChange(const std::string& id) {
  // Listeners run inside this call and may look the id up at once, so callers change their map
  // first and emit afterwards.
  if (!closed_) emit changes(QString::fromStdString(id));
}

// ---- what the socket says ----

void MediaAddresses::onEvent(const ServerEvent& event) {
  if (closed_) return;
  if (const auto* signedEvent = event.as<ServerMediaSigned>()) {
    for (const ServerMediaSignedItem& item : signedEvent->items) {
      signAsked_.erase(item.id);
      // Replaces the whole entry, so an address absent from the answer does not linger from the
      // old set.
      media_[item.id] =
          MediaAddress{item.url, item.thumbUrl, item.downloadUrl, serviceTime(item.expiresAt)};
      emitChange(item.id);
    }
    scheduleScan();
  } else if (const auto* fetchedEvent = event.as<ServerMessageFetched>()) {
    // An answer without a message matters just when this registry asked for it; one with a message
    // is used either way.
    const bool pending = fetchAsked_.contains(fetchedEvent->id);
    if (!pending && !fetchedEvent->message) return;
    fetchAsked_.erase(fetchedEvent->id);
    // Noted even when the answer brings no speech. Otherwise scan would find finished speech that
    // is not stored and ask for it on each pass.
    fetched_.insert(fetchedEvent->id);
    if (fetchedEvent->message && !mediaNeverOpened(*fetchedEvent->message)) {
      takeSpeech(*fetchedEvent->message);
    }
  } else if (const auto* history = event.as<ServerHistory>()) {
    for (const MessageDto& message : history->messages) take(message);
  } else if (const auto* added = event.as<ServerMessageNew>()) {
    take(added->message);
  } else if (const auto* updated = event.as<ServerMessageUpdated>()) {
    take(updated->message);
  } else if (const auto* ack = event.as<ServerMessageAck>()) {
    take(ack->message);
  }
}

void MediaAddresses::take(const MessageDto& message) {
  if (closed_) return;
  const MediaDto* media = mediaOf(message);
  if (mediaNeverOpened(message)) {
    // Addresses learned before the message was held or gated are dropped too, so lookups stop
    // answering them.
    if (media) removeMedia(media->id);
    removeSpeech(message.id);
  } else {
    if (media) {
      MediaAddress address{media->url, media->thumbUrl, media->downloadUrl,
                           serviceTime(media->urlsExpireAt)};
      // A copy without addresses (one from before processing ended) keeps what is known.
      if (hasAny(address)) {
        media_[media->id] = std::move(address);
        signAsked_.erase(media->id);
        emitChange(media->id);
      }
    }
    takeSpeech(message);
  }
  // scan reads state and kind from the watched copy, so media that has just become "ready" is
  // signed because of this update.
  if (Watched* entry = watched_.get(message.id)) {
    entry->message = message;
    scheduleScan();
  }
}

void MediaAddresses::takeSpeech(const MessageDto& message) {
  auto rev = revs_.find(message.id);
  if (rev != revs_.end() && message.rev < rev->second) return;  // an older copy
  // With a stored rev of 5, a copy of rev 4 has already returned above. Rev 5 passes, so a copy of
  // the same rev can still bring fresh addresses, and rev 6 raises the stored value to 6.
  if (message.kind == "voice" || rev != revs_.end()) {
    revs_[message.id] = std::max(message.rev, rev != revs_.end() ? rev->second : message.rev);
  }
  const SpeechDto* speech = speechRecord(message.speech);
  const SpeechDto* forThem = speechRecord(message.speechForThem);
  const bool hasUrl = (speech && speech->url) || (forThem && forThem->url);
  // Speech without an address is removed, where media would keep its old ones: the rev check has
  // already turned away older copies.
  if (!hasUrl) {
    removeSpeech(message.id);
    return;
  }
  // Ends of 900 and 700 give 700. If one address has no readable end, none is stored, and renewal
  // then waits for a failure report.
  std::optional<std::int64_t> until;
  bool unreadable = false;
  for (const SpeechDto* record : {speech, forThem}) {
    if (!record || !record->url) continue;
    std::optional<std::int64_t> end = msOf(serviceTime(record->urlsExpireAt));
    if (!end) {
      unreadable = true;
    } else {
      keepEarlier(until, *end);
    }
  }
  SpeechAddress address;
  if (speech) address.url = speech->url;
  if (forThem) address.urlForThem = forThem->url;
  if (!unreadable && until) address.until = QDateTime::fromMSecsSinceEpoch(*until, Qt::UTC);
  speech_[message.id] = std::move(address);
  emitChange(message.id);
}

void MediaAddresses::removeMedia(const std::string& mediaId) {
  if (media_.erase(mediaId) > 0) emitChange(mediaId);
}

void MediaAddresses::removeSpeech(const std::string& messageId) {
  if (speech_.erase(messageId) > 0) emitChange(messageId);
}

// ---- renewal ----

bool MediaAddresses::send(const ClientEvent& event) {
  // False covers a missing socket, a closed one and a refused send; scan then leaves its marks for
  // a later pass.
  return socket_ && socket_->isOpen() && socket_->send(event);
}

void MediaAddresses::scheduleScan() {
  if (scanScheduled_ || closed_) return;
  scanScheduled_ = true;
  // Every request of this turn of the event loop is served by one scan.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Lowered before the scan runs, so a request made during it queues another one.
        scanScheduled_ = false;
        scan();
      },
      Qt::QueuedConnection);
}

// Media ids that are due are gathered for batches sent after the loop, while speech is fetched one
// message at a time inside it. next collects the earliest moment at which anything needs another
// look.
void MediaAddresses::scan() {
  renewal_.cancel();
  if (closed_) return;
  const std::int64_t now = clock_.nowMs();
  std::vector<std::string> toSign;
  std::set<std::string> listed;
  std::optional<std::int64_t> next;
  const bool open = socket_ && socket_->isOpen();

  for (const auto& [messageId, entry] : watched_) {
    const MessageDto& message = entry.message;
    if (mediaNeverOpened(message)) continue;

    const MediaDto* media = mediaOf(message);
    // Media in another state is passed over until take brings a new copy.
    if (media && (media->state == "ready" || media->state == "failed")) {
      const std::optional<MediaAddress> stored = of(media->id);
      const std::optional<std::int64_t> until = stored ? msOf(stored->until) : std::nullopt;
      // An end at 1,000,000 ms is due from 880,000 on. An address with an unknown end is not due
      // by time.
      const bool due = !stored || !hasAny(*stored) || (until && *until - kRenewBeforeMs <= now) ||
                       mustSign_.contains(media->id);
      if (due) {
        auto asked = signAsked_.find(media->id);
        // Asked at 100,000, an id may be asked again from 160,000; before that, the wake time is
        // set to 160,000.
        if (asked == signAsked_.end() || asked->second + kAskAgainMs <= now) {
          // Two watched messages can share one media, whose id then goes out once.
          if (listed.insert(media->id).second) toSign.push_back(media->id);
        } else {
          keepEarlier(next, asked->second + kAskAgainMs);
        }
      } else if (until) {
        keepEarlier(next, *until - kRenewBeforeMs);
      }
    }

    if (message.kind != "voice") continue;
    const std::optional<SpeechAddress> stored = speechOf(messageId);
    const std::optional<std::int64_t> until = stored ? msOf(stored->until) : std::nullopt;
    const SpeechDto* speech = speechRecord(message.speech);
    const SpeechDto* forThem = speechRecord(message.speechForThem);
    const bool done =
        (speech && speech->status == "done") || (forThem && forThem->status == "done");
    const bool due = mustFetch_.contains(messageId) ||
                     (done && !stored && !fetched_.contains(messageId)) ||
                     (until && *until - kRenewBeforeMs <= now);
    if (!due) {
      if (until) keepEarlier(next, *until - kRenewBeforeMs);
      continue;
    }
    auto asked = fetchAsked_.find(messageId);
    if (asked == fetchAsked_.end() || asked->second + kAskAgainMs <= now) {
      // A request that was not sent records no ask time and keeps its mark, so the scan after the
      // next opening tries again.
      if (!open || !send(ClientEvent{ClientMessageFetch{.id = messageId}})) continue;
      fetchAsked_[messageId] = now;
      mustFetch_.erase(messageId);
      keepEarlier(next, now + kAskAgainMs);
    } else {
      keepEarlier(next, asked->second + kAskAgainMs);
    }
  }

  // 450 ids go out as 200, 200 and 50.
  for (std::size_t start = 0; start < toSign.size(); start += kMostPerSign) {
    const std::size_t end = std::min(toSign.size(), start + kMostPerSign);
    std::vector<std::string> slice(toSign.begin() + static_cast<std::ptrdiff_t>(start),
                                   toSign.begin() + static_cast<std::ptrdiff_t>(end));
    // A failed send ends the loop, and this slice and those after it stay unasked.
    if (!send(ClientEvent{ClientMediaSign{.ids = slice}})) break;
    for (const std::string& id : slice) {
      signAsked_[id] = now;
      mustSign_.erase(id);
    }
    keepEarlier(next, now + kAskAgainMs);
  }

  if (next && !watched_.empty()) {
    // An end 300 ms away waits 1,000 ms. One three hours away waits 1,800,000 ms, and that scan
    // arms the timer anew.
    const std::int64_t wait = std::clamp(*next - now, kShortestWakeMs, kLongestWakeMs);
    renewal_ = clock_.singleShot(wait, [this] { scan(); });
  }
}

// ---- providers ----

const Provider<Clock*> mediaClockProvider("mediaClock",
                                          [](Ref) -> Clock* { return &SystemClock::instance(); });

const Provider<std::shared_ptr<MediaAddresses>> mediaAddressesProvider(
    "mediaAddresses", [](Ref ref) -> std::shared_ptr<MediaAddresses> {
      std::shared_ptr<ChatSocket> socket = ref.watch(chatSocketProvider);
      if (!socket) return nullptr;
      auto registry = MediaAddresses::create(std::move(socket), *ref.watch(mediaClockProvider));
      // The callback holds its own reference, so the registry still exists when it is closed here.
      ref.onDispose([registry] { registry->close(); });
      return registry;
    });

}  // namespace mirelvoss

#include "moc_media_addresses.cpp"
