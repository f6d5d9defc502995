// The registry of signed addresses against the local service: when it asks for new addresses
// (two minutes before the end, at most once a minute per id, 200 ids per event), what it skips,
// what socket events it takes, failure reports, and its life with the socket.
#include <gtest/gtest.h>

#include "tests/app/core/media/addresses_fixture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::AddressesTest;
using test::flushEvents;
using Ids = std::vector<std::string>;

constexpr std::int64_t kMinute = 60'000;

TEST_F(AddressesTest, AddressesAreRenewedTwoMinutesBeforeTheyEnd) {
  open();
  MessageDto message = mediaMessage("m1");
  const std::string id = message.media->id;
  registry->take(message);
  const std::optional<QDateTime> first = registry->of(id)->until;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->toMSecsSinceEpoch(), clock.nowMs() + 60 * kMinute);
  auto release = registry->watch(message);
  flushEvents();
  EXPECT_TRUE(signs().empty()) << "an hour left: nothing to do yet";
  // The renewal is due in 58 minutes, but a single wait is capped at 30.
  EXPECT_EQ(registryClock.msUntilNext(), 30 * kMinute) << "it wakes at least every 30 minutes";

  // 60 - 2 = 58 minutes. One millisecond short of it nothing may be sent, although the 30-minute
  // wake has passed meanwhile.
  advance(58 * kMinute - 1);
  flushEvents();
  EXPECT_TRUE(signs().empty());
  advance(1);
  flushEvents();
  EXPECT_EQ(signs(), std::vector<Ids>{{id}});
  ASSERT_TRUE(waitForSigned(1));
  EXPECT_EQ(registry->of(id)->until->toMSecsSinceEpoch(), clock.nowMs() + 60 * kMinute);
  EXPECT_TRUE(registry->of(id)->downloadUrl);
  // One change comes from take() and one from the signed answer.
  EXPECT_EQ(changed.count(QString::fromStdString(id)), 2);
  flushEvents();
  EXPECT_EQ(registryClock.msUntilNext(), 30 * kMinute) << "following the new addresses";
  release();
}

TEST_F(AddressesTest, TheTimerWakesForTheSoonestEndWithinOneSecondAndThirtyMinutes) {
  open();
  struct Case {
    std::int64_t endsInMs;
    std::int64_t wakeInMs;
  };
  // The wait is the time left minus two minutes, kept between 1 second and 30 minutes: 10 minutes
  // give 8; 120 give 118, cut to 30; two minutes and 500 ms give 500 ms, raised to 1,000.
  for (const Case& c : {Case{10 * kMinute, 8 * kMinute}, Case{120 * kMinute, 30 * kMinute},
                        Case{2 * kMinute + 500, 1'000}}) {
    MessageDto message = unknownMedia("w", "media-w");
    message.media->downloadUrl = "/m/media-w/download?e=1";
    message.media->urlsExpireAt =
        QDateTime::fromMSecsSinceEpoch(clock.nowMs() + c.endsInMs, Qt::UTC)
            .toString(Qt::ISODateWithMs)
            .toStdString();
    registry->take(message);
    auto release = registry->watch(message);
    flushEvents();
    EXPECT_EQ(registryClock.msUntilNext(), c.wakeInMs) << c.endsInMs;
    release();
  }
  EXPECT_TRUE(signs().empty());
}

TEST_F(AddressesTest, AnUnansweredRequestIsRepeatedAfterAMinuteAndFailuresForceOneRenewalEach) {
  open();
  // The service does not know this media: it answers with no items.
  auto release = registry->watch(unknownMedia("m1", "gone"));
  // Watching media without addresses makes it due at once, and the request has gone out once
  // events are processed.
  flushEvents();
  ASSERT_TRUE(waitForSigned(1));
  flushEvents();  // the scan after the (empty) answer
  EXPECT_EQ(signs().size(), 1u);

  // The empty answer left the media without addresses, so it is still due; only the limit of one
  // request a minute holds it back.
  advance(kMinute - 1);
  flushEvents();
  EXPECT_EQ(signs().size(), 1u) << "asked less than a minute ago";
  advance(1);
  flushEvents();
  EXPECT_EQ(signs().size(), 2u);

  // A failure report renews at once, but one set of addresses only once.
  registry->mediaFailed("gone", "/m/gone/file?e=1");
  // The clock has not moved since the last request, so the report gets past the one-minute limit.
  flushEvents();
  EXPECT_EQ(signs().size(), 3u);
  registry->mediaFailed("gone", "/m/gone/file?e=1");
  // failed() with the same id and address counts as the same report as mediaFailed(), so neither
  // call adds a request.
  registry->failed(MediaTarget{"gone", "/m/gone/file?e=1", false});
  flushEvents();
  EXPECT_EQ(signs().size(), 3u);
  registry->mediaFailed("gone", "/m/gone/file?e=2");  // another address: another key
  flushEvents();
  EXPECT_EQ(signs().size(), 4u);
  release();
}

TEST_F(AddressesTest, AVideoThatCannotPlayRenewsOnlyForItsThumbnailOrDownload) {
  open();
  MessageDto message = unknownMedia("m1", "v1");
  message.media->url = "/m/v1/file?e=9";
  message.media->thumbUrl = "/m/v1/thumb?e=9";
  // The end lies far ahead, so whatever is sent below comes from a failure report and not from the
  // time running out.
  message.media->urlsExpireAt = "2099-01-01T00:00:00Z";
  registry->take(message);
  auto release = registry->watch(message);
  flushEvents();
  ASSERT_TRUE(signs().empty());

  registry->unplayable("v1");
  EXPECT_TRUE(registry->isUnplayable("v1"));
  // For media marked as unplayable a failure of its main address is ignored; a failed thumbnail
  // address is still worth renewing, as the next report shows.
  registry->mediaFailed("v1", "/m/v1/file?e=9");
  flushEvents();
  EXPECT_TRUE(signs().empty()) << "the video itself cannot play here; new addresses won't help";
  registry->mediaFailed("v1", "/m/v1/thumb?e=9");
  flushEvents();
  EXPECT_EQ(signs(), std::vector<Ids>{{"v1"}});
  release();
}

TEST_F(AddressesTest, ManyDueMediaGoInSlicesOf200AndWhatMayNotBeOpenedIsSkipped) {
  open();
  std::vector<std::function<void()>> releases;
  for (int i = 0; i < 450; ++i) {
    const std::string n = std::to_string(i);
    // Ready and without addresses, so all 450 are due in the same scan.
    releases.push_back(registry->watch(unknownMedia("m" + n, "x" + n)));
  }
  // None of these is asked for.
  std::vector<MessageDto> skipped;
  // Takes media that would be due and changes one property, so a skipped id can be put down to
  // that property alone.
  auto add = [&](const std::string& name, auto change) {
    MessageDto message = unknownMedia("skip-" + name, "skip-" + name);
    change(message);
    skipped.push_back(message);
  };
  add("secret", [](MessageDto& m) { m.secret = SecretDto{}; });
  add("held", [](MessageDto& m) { m.held = true; });
  add("age", [](MessageDto& m) { m.ageHeld = MessageDtoAgeHeld{"theirs"}; });
  add("gate", [](MessageDto& m) { m.media->gate = MediaDtoGate{"age"}; });
  add("soft", [](MessageDto& m) { m.media->soft = true; });
  add("marked", [](MessageDto& m) { m.media->marked = true; });
  add("uploading", [](MessageDto& m) { m.media->state = {"uploading"}; });
  add("processing", [](MessageDto& m) { m.media->state = {"processing"}; });
  for (const MessageDto& message : skipped) releases.push_back(registry->watch(message));

  flushEvents();
  const auto sent = signs();
  // 450 = 200 + 200 + 50. The clock stands still here, so the slices go out together and not a
  // minute apart.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 200u);
  EXPECT_EQ(sent[1].size(), 200u);
  EXPECT_EQ(sent[2].size(), 50u);
  EXPECT_EQ(sent[0].front(), "x0");
  EXPECT_EQ(sent[2].back(), "x449");
  for (const auto& slice : sent) {
    for (const std::string& id : slice) EXPECT_EQ(id.rfind("skip-", 0), std::string::npos) << id;
  }
  for (auto& release : releases) release();
}

TEST_F(AddressesTest, NothingIsSentWhileTheSocketIsClosedAndItsOpeningScans) {
  auto release = registry->watch(unknownMedia("m1", "x1"));
  flushEvents();
  EXPECT_TRUE(sent->empty());
  EXPECT_EQ(registryClock.pendingTimers(), 0) << "no timer for what could not be sent";

  // No new watch() is needed: the opening of the socket itself sets off the scan that finds x1.
  open();
  EXPECT_EQ(signs(), std::vector<Ids>{{"x1"}});

  // After a reconnect the registry looks again: a failure reported meanwhile is served.
  ASSERT_TRUE(waitForSigned(1));
  service.closeSockets(test::kAna, 1000);  // reconnects after a second or so
  // The socket runs on the system clock, so this waits in real time while the manual clocks stay
  // where they are.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !socket->isOpen(); }, 5000));
  // Reported while nothing can be sent, so the report has to be kept until the socket is open
  // again.
  registry->mediaFailed("x1", "/m/x1/file?e=1");
  flushEvents();
  EXPECT_EQ(signs().size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return socket->isOpen(); }, 5000));
  flushEvents();
  // No minute has passed on the registry's clock since the first request; the kept report is what
  // allows this second one.
  EXPECT_EQ(signs().size(), 2u);
  release();
}

TEST_F(AddressesTest, WatchingCountsAndEachReleaseWorksOnce) {
  open();
  const MessageDto message = unknownMedia("m1", "x1");
  auto first = registry->watch(message);
  auto second = registry->watch(message);
  first();
  // If this call counted, it would take away the watch that belongs to the second holder.
  first();
  EXPECT_EQ(registry->watchedCount(), 1) << "a second call of the same release counts once";
  second();
  EXPECT_EQ(registry->watchedCount(), 0);
  flushEvents();
  advance(kMinute);
  flushEvents();
  EXPECT_EQ(registryClock.pendingTimers(), 0) << "nothing watched: no timer";
}

TEST_F(AddressesTest, MessagesKeepOrDropTheirAddressesAsTheyChange) {
  MessageDto message = unknownMedia("m1", "x1");
  message.media->url = "/m/x1/file?e=1";
  message.media->urlsExpireAt = "not a time";
  registry->take(message);
  ASSERT_TRUE(registry->of("x1"));
  EXPECT_EQ(registry->of("x1")->until, std::nullopt) << "an unreadable time is no end";
  EXPECT_EQ(registry->of("x1")->url, "/m/x1/file?e=1");

  // A copy without addresses keeps them; the same addresses again are still announced.
  changed.clear();
  registry->take(unknownMedia("m1", "x1"));
  EXPECT_EQ(registry->of("x1")->url, "/m/x1/file?e=1");
  EXPECT_TRUE(changed.isEmpty());
  registry->take(message);
  EXPECT_EQ(changed, QStringList{"x1"});

  MessageDto held = message;
  // A held message may not be opened, so its addresses go even though this copy still carries
  // them.
  held.held = true;
  registry->take(held);
  EXPECT_FALSE(registry->of("x1"));
  EXPECT_EQ(changed, (QStringList{"x1", "x1"}));
  registry->take(held);
  EXPECT_EQ(changed.size(), 2) << "nothing left to remove";
}

TEST_F(AddressesTest, AnOlderCopyOfAVoiceMessageDoesNotReplaceItsSpeech) {
  auto voice = [](std::int64_t rev, const std::string& url, std::optional<std::string> ends) {
    MessageDto message = messageWith("v1", "voice");
    message.rev = rev;
    message.speech = Nullable<SpeechDto>{
        SpeechDto{.status = {"done"}, .url = url, .durationMs = 1000, .urlsExpireAt = ends}};
    return message;
  };
  registry->take(voice(5, "/m/a/speech?e=5", "2030-01-01T00:00:00Z"));
  EXPECT_EQ(registry->speechOf("v1")->url, "/m/a/speech?e=5");
  // The end of this copy is later, 2031 against 2030, yet it loses: the revision decides.
  registry->take(voice(4, "/m/a/speech?e=4", "2031-01-01T00:00:00Z"));
  EXPECT_EQ(registry->speechOf("v1")->url, "/m/a/speech?e=5") << "rev 4 is older";
  // A newer copy replaces the end along with the address, so the 2030 end from rev 5 does not
  // linger.
  registry->take(voice(6, "/m/a/speech?e=6", std::nullopt));
  EXPECT_EQ(registry->speechOf("v1")->url, "/m/a/speech?e=6");
  EXPECT_EQ(registry->speechOf("v1")->until, std::nullopt) << "an address without an end";

  // Speech for them ends first: the earlier end counts.
  MessageDto both = voice(7, "/m/a/speech?e=7", "2030-01-01T00:00:00+02:00");
  // With its +02:00 offset the other end is 2029-12-31T22:00:00Z; this one, in June 2029, is
  // earlier and becomes the end of the whole entry.
  both.speechForThem = Nullable<SpeechDto>{SpeechDto{
      .status = {"done"}, .url = "/m/a/them?e=7", .urlsExpireAt = "2029-06-01T00:00:00Z"}};
  registry->take(both);
  EXPECT_EQ(registry->speechOf("v1")->urlForThem, "/m/a/them?e=7");
  EXPECT_EQ(registry->speechOf("v1")->until,
            QDateTime::fromString("2029-06-01T00:00:00Z", Qt::ISODate));

  MessageDto none = voice(8, "", std::nullopt);
  // This speech has no address, so the newer copy removes the stored entry instead of leaving the
  // old address in place.
  none.speech = Nullable<SpeechDto>{SpeechDto{.status = {"failed"}}};
  registry->take(none);
  EXPECT_FALSE(registry->speechOf("v1"));
}

TEST_F(AddressesTest, DoneSpeechWithoutAnAddressIsFetchedOnceUntilItFails) {
  open();
  MessageDto voice = messageWith("not-at-the-service", "voice");
  // Speech that is done but has no url is looked for by fetching the whole message again.
  voice.speech = Nullable<SpeechDto>{SpeechDto{.status = {"done"}}};
  auto release = registry->watch(voice);
  flushEvents();
  EXPECT_EQ(fetches(), Ids{"not-at-the-service"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return fetchedAnswers == 1; }, 5000));

  // The answer came without the message: it is not asked for again.
  advance(5 * kMinute);
  // Five minutes are well past the one-minute limit after which a "media.sign" is repeated; a
  // fetch has no such repeat.
  flushEvents();
  EXPECT_EQ(fetches().size(), 1u);

  // The failure report lifts the block, here for one more fetch.
  registry->speechFailed("not-at-the-service", "/m/a/speech?e=1");
  flushEvents();
  EXPECT_EQ(fetches().size(), 2u);
  release();
}

TEST_F(AddressesTest, ClosingForgetsEverythingAndIgnoresWhatFollows) {
  MessageDto message = unknownMedia("m1", "x1");
  message.media->url = "/m/x1/file?e=1";
  registry->take(message);
  auto release = registry->watch(message);
  // The fixture's destructor calls close() again, so a second close has to be allowed.
  registry->close();
  EXPECT_FALSE(registry->of("x1"));
  registry->take(message);
  registry->unplayable("x1");
  EXPECT_FALSE(registry->of("x1"));
  EXPECT_FALSE(registry->isUnplayable("x1"));
  release();
  // Opening the socket would set off a scan if the registry still listened; after close() it must
  // not.
  open();
  EXPECT_TRUE(signs().empty());
  EXPECT_TRUE(fetches().empty());
}

TEST(MediaAddressesProvider, FollowsTheSocketAndClosesTheRegistryWithIt) {
  ProviderContainer container;
  container.overrideWithValue(chatSocketProvider, std::shared_ptr<ChatSocket>());
  EXPECT_EQ(container.read(mediaAddressesProvider), nullptr);

  auto socket = ChatSocket::create(
      QUrl("ws://127.0.0.1:1/ws"), [] { return test::addressesCookie(std::nullopt); }, nullptr,
      [] {}, [](const QUrl&, const Headers&) -> SocketConnection* { return nullptr; });
  // The socket is not started here, so the connector that returns null does not come into play.
  container.overrideWithValue(chatSocketProvider, socket);
  auto registry = container.read(mediaAddressesProvider);
  ASSERT_NE(registry, nullptr);
  container.overrideWithValue(chatSocketProvider, std::shared_ptr<ChatSocket>());
  EXPECT_EQ(container.read(mediaAddressesProvider), nullptr);
  // The test holds its own shared pointer, which keeps the registry alive after the provider has
  // let go of it, so its state can still be asked.
  EXPECT_TRUE(registry->isClosed());
}

TEST(MediaNeverOpened, HoldsForViewOnceHeldAgeHeldGatedSoftAndMarked) {
  MessageDto plain;
  EXPECT_FALSE(mediaNeverOpened(plain)) << "no media";
  // From here on plain has media, which the cases need: several of them write through m.media.
  plain.media = MediaDto{};
  EXPECT_FALSE(mediaNeverOpened(plain));
  struct Case {
    const char* name;
    std::function<void(MessageDto&)> change;
    bool never;
  };
  // An age hold counts only with "theirs"; the same hold with "mine" does not keep the media from
  // being opened.
  const Case cases[] = {
      {"secret", [](MessageDto& m) { m.secret = SecretDto{}; }, true},
      {"held", [](MessageDto& m) { m.held = true; }, true},
      {"age theirs", [](MessageDto& m) { m.ageHeld = MessageDtoAgeHeld{"theirs"}; }, true},
      {"age mine", [](MessageDto& m) { m.ageHeld = MessageDtoAgeHeld{"mine"}; }, false},
      {"gate", [](MessageDto& m) { m.media->gate = MediaDtoGate{"age"}; }, true},
      {"soft", [](MessageDto& m) { m.media->soft = true; }, true},
      {"marked", [](MessageDto& m) { m.media->marked = true; }, true},
  };
  for (const Case& c : cases) {
    MessageDto message = plain;
    c.change(message);
    EXPECT_EQ(mediaNeverOpened(message), c.never) << c.name;
  }
}

}  // namespace
}  // namespace mirelvoss
