// The frame around media elements: what it registers with the address registry, when it
// builds again, and what it lets go at sign-out and when it goes.
#include <gtest/gtest.h>

#include "app/features/chat/media/watched_media.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// What the builder was handed in one call. The tests count these records to see when the frame
// built, and read them to see with what.
struct Build {
  std::optional<MediaAddress> address;
  std::shared_ptr<MediaAddresses> registry;
};

// Without a media id the message has no media at all, which is different from media that has no
// address yet.
MessageDto messageWith(const std::string& id, std::optional<std::string> mediaId) {
  MessageDto message;
  message.id = id;
  message.kind = {"photo"};
  if (mediaId) {
    MediaDto media;
    media.id = *mediaId;
    media.state = {"ready"};
    message.media = media;
  }
  return message;
}

// The message must already have media, because the optional is written through without a check.
MessageDto withAddress(MessageDto message, const std::string& url) {
  message.media->url = url;
  return message;
}

class WatchedMediaTest : public ::testing::Test {
 protected:
  // The override must be in place before a frame is made, since the frame finds its registry
  // through the container.
  WatchedMediaTest() { container.overrideWithValue(mediaAddressesProvider, registry); }
  // The body of a destructor runs before the members go, so events still queued are delivered
  // while the container, the registry and the list of builds exist.
  ~WatchedMediaTest() override { test::flushEvents(); }

  // The builder captures the fixture and writes to its list. Frames are locals of the tests, so
  // they go before the fixture does.
  std::unique_ptr<WatchedMedia> frame(const MessageDto& message) {
    return std::make_unique<WatchedMedia>(
        container, message,
        [this](QWidget*, const std::optional<MediaAddress>& address,
               const std::shared_ptr<MediaAddresses>& from) {
          builds.push_back({address, from});
        });
  }

  ProviderContainer container;
  std::shared_ptr<MediaAddresses> registry = MediaAddresses::create(nullptr);
  std::vector<Build> builds;
};

TEST_F(WatchedMediaTest, WatchesWhileShownAndBuildsForItsOwnChangesOnly) {
  // The registry learns the address before the frame exists, so the very first build already has
  // it.
  registry->take(withAddress(messageWith("m1", "x1"), "/m/x1/file?e=1"));
  auto shown = frame(messageWith("m1", "x1"));
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds[0].address->url, "/m/x1/file?e=1");
  EXPECT_EQ(builds[0].registry, registry);
  EXPECT_EQ(registry->watchedCount(), 1);

  // Same message and media, new address: the frame builds again within this call, with no event
  // loop in between.
  registry->take(withAddress(messageWith("m1", "x1"), "/m/x1/file?e=2"));
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[1].address->url, "/m/x1/file?e=2");
  registry->take(withAddress(messageWith("m2", "x2"), "/m/x2/file?e=1"));
  EXPECT_EQ(builds.size(), 2u) << "another message's media";

  shown.reset();
  EXPECT_EQ(registry->watchedCount(), 0);
}

TEST_F(WatchedMediaTest, MediaThatMustNotBeOpenedIsNeverWatchedNorGivenAnAddress) {
  MessageDto once = withAddress(messageWith("m1", "x1"), "/m/x1/file?e=1");
  // The registry does know an address for this media. The empty one in the build below therefore
  // comes from the secret and not from a missing entry.
  registry->take(once);
  once.secret = SecretDto{};
  auto shown = frame(once);
  EXPECT_EQ(registry->watchedCount(), 0);
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_FALSE(builds[0].address);

  // Without media nothing is watched, yet a change of the message's own id (its speech) builds.
  auto text = frame(messageWith("m3", std::nullopt));
  EXPECT_EQ(registry->watchedCount(), 0);
  MessageDto voice = messageWith("m3", std::nullopt);
  voice.speech = Nullable<SpeechDto>{SpeechDto{.status = {"done"}, .url = "/m/s/speech?e=1"}};
  // Both frames write to the same list, so the count is taken just before the change and compared
  // with one more.
  const std::size_t before = builds.size();
  registry->take(voice);
  EXPECT_EQ(builds.size(), before + 1);
}

TEST_F(WatchedMediaTest, ANewerCopyIsWatchedBeforeTheOldWatchIsReleased) {
  auto shown = frame(messageWith("m1", "x1"));
  EXPECT_EQ(registry->watchedCount(), 1);
  // A copy with the same ids builds again, yet the media stays registered once: two builds, one
  // watch.
  shown->setMessage(messageWith("m1", "x1"));
  EXPECT_EQ(registry->watchedCount(), 1);
  EXPECT_EQ(builds.size(), 2u);

  MessageDto held = messageWith("m1", "x1");
  held.held = true;
  // Turning held gives up the watch and also builds, which makes the third build after the first
  // one and the newer copy.
  shown->setMessage(held);
  EXPECT_EQ(registry->watchedCount(), 0) << "now one that must not be opened";

  shown->setBuilder(
      [](QWidget*, const std::optional<MediaAddress>&, const std::shared_ptr<MediaAddresses>&) {});
  EXPECT_EQ(builds.size(), 3u) << "a new builder alone builds nothing";
}

TEST_F(WatchedMediaTest, SigningOutReleasesTheWatchAndBuildsWithNothing) {
  auto shown = frame(messageWith("m1", "x1"));
  EXPECT_EQ(registry->watchedCount(), 1);
  // An empty pointer stands for being signed out. The frame reacts during this call: the watch is
  // gone and a second build has neither an address nor a registry.
  container.overrideWithValue(mediaAddressesProvider, std::shared_ptr<MediaAddresses>());
  EXPECT_EQ(registry->watchedCount(), 0);
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_FALSE(builds[1].address);
  EXPECT_EQ(builds[1].registry, nullptr);
  registry->take(withAddress(messageWith("m1", "x1"), "/m/x1/file?e=9"));
  EXPECT_EQ(builds.size(), 2u) << "the old registry is no longer followed";

  // A new session's registry is followed and watched.
  auto next = MediaAddresses::create(nullptr);
  // The frame outlives the session. It watches its message in the new registry without being given
  // the message again.
  container.overrideWithValue(mediaAddressesProvider, next);
  EXPECT_EQ(next->watchedCount(), 1);
  EXPECT_EQ(builds.back().registry, next);
}

}  // namespace
}  // namespace mirelvoss
