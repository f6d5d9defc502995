// Two call stores against the local service, each joining the call's room over the room
// socket: a call connects, the agent's captions fill the book and get their translation after
// the partial, and a note of the agent shows once. The room socket carries no media, so what
// needs the translated voice to be received (lowering the other person) is tested with the
// fake room instead.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QTest>

#include "app/core/call/call_providers.h"
#include "app/core/call/call_store.h"
#include "app/core/socket/socket.h"
#include "base/manual_clock.h"
#include "localservice/room.h"
#include "tests/app/core/call/call_fixture.h"
#include "tests/app/core/call/fake_call_room.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test::call_service_test {
namespace {

QCoro::Task<std::optional<QString>> sessionCookie(QString cookie) {
  co_return cookie;
}

// One person's application: a socket signed in to the service and a call store over it,
// with the room factory of the application.
struct Person {
  Person(LocalService& service, const std::string& email, std::string id) {
    lifecycle.now = Lifecycle::resumed;
    activity = std::make_shared<Activity>(std::nullopt, lifecycle);
    socket = ChatSocket::create(
        service.socketUrl(),
        [c = QString::fromStdString(service.sessionFor(email))] { return sessionCookie(c); },
        activity, [] {}, webSocketConnector(SystemClock::instance()));
    socket->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket->isOpen(); }, 5000));
    container.overrideWithValue(chatSocketProvider, socket);
    container.overrideWithValue(callMeProvider, std::move(id));
    container.overrideWithValue(callMicrophoneProvider, static_cast<Microphone*>(&mic));
    container.overrideWithValue(
        callPrefsLoaderProvider,
        CallPrefsLoader([]() -> QCoro::Task<std::optional<CallPrefs>> { co_return std::nullopt; }));
    container.overrideWithValue(callConnectivityProvider,
                                std::static_pointer_cast<CallConnectivity>(network));
    keep = container.listen(callStoreProvider);
    store = container.read(callStoreProvider);
    views = store->listen([this](const CallView& view) { seen.push_back(view); });
  }
  ~Person() {
    views.cancel();
    keep.cancel();
    socket->close();
  }
  const CallView& view() const { return store->value(); }

  ScriptedSignals lifecycle;
  std::shared_ptr<Activity> activity;
  std::shared_ptr<ChatSocket> socket;
  FakeMicrophone mic;
  std::shared_ptr<FakeConnectivity> network = std::make_shared<FakeConnectivity>();
  ProviderContainer container;
  Subscription keep;
  std::shared_ptr<CallStore> store;
  std::vector<CallView> seen;
  Subscription views;
};

class CallServiceTest : public ::testing::Test {
 public:
  CallServiceTest() {
    anaId = service.addAccount(kAna, "ana");
    benId = service.addAccount(kBen, "ben", "de");
    chatId = service.openChat(kAna, kBen);
  }

  localservice::Room& room() { return service.service().room(); }
  // The agent's next packet.
  void agentStep() { serviceClock.advance(localservice::AgentTiming{}.paceMs); }

  ManualClock serviceClock;  // moves the agent's script
  LocalService service{&serviceClock};
  std::string anaId, benId, chatId;
};

TEST_F(CallServiceTest, ACallConnectsAndTheAgentsCaptionsFillTheBook) {
  Person ana(service, kAna, anaId);
  Person ben(service, kBen, benId);
  ASSERT_TRUE(ana.store->start(chatId, /*video=*/false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ben.view().phase == CallPhase::incoming; }, 5000));
  const std::string callId = *ben.view().callId;
  ASSERT_TRUE(ben.store->accept(callId));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return ana.view().phase == CallPhase::active && ben.view().phase == CallPhase::active;
      },
      5000));
  EXPECT_TRUE(ana.view().remote.present);
  EXPECT_EQ(room().members(callId), (std::vector<std::string>{"agent:" + callId, anaId, benId}));

  // Ana speaks: Ben sees her partial words, then the final words with their translation.
  agentStep();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ben.view().captions.empty(); }, 5000));
  CaptionLine partial = ben.view().captions[0];
  EXPECT_FALSE(partial.final);
  EXPECT_FALSE(partial.mine);
  EXPECT_TRUE(partial.translation.empty());
  agentStep();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !ben.view().captions.empty() && ben.view().captions[0].final; }, 5000));
  const CaptionLine line = ben.view().captions[0];
  EXPECT_EQ(line.id, partial.id);
  EXPECT_EQ(line.original, "Hello, can you hear me?");
  EXPECT_FALSE(line.translation.empty());
  EXPECT_FALSE(line.untranslated);
  EXPECT_TRUE(ben.view().agent);
  // Ana's own line, as she said it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ana.view().captions.empty(); }, 5000));
  EXPECT_TRUE(ana.view().captions[0].mine);

  // The translation service reaches its limit: the note shows once.
  const Json limit = {{"type", "note"}, {"v", 1}, {"key", "call.translate.limit"}};
  ASSERT_TRUE(room().agentSend(callId, limit));
  ASSERT_TRUE(room().agentSend(callId, limit));
  ASSERT_TRUE(room().agentSend(callId, Json{{"type", "voice"}, {"v", 1}, {"for", anaId}}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ana.view().note.has_value(); }, 5000));
  flushEvents();
  EXPECT_EQ(ana.view().note->key, "call.translate.limit");
  EXPECT_EQ(ana.view().translation->note, LiveNote::limit);
  int shown = 0;
  std::optional<CallNote> last;
  for (const CallView& view : ana.seen) {
    if (view.note && view.note != last) ++shown;
    last = view.note;
  }
  EXPECT_EQ(shown, 1);

  ana.store->hangUp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ben.view().phase == CallPhase::ended; }, 5000));
  EXPECT_EQ(ben.view().endedReason, "completed");
  EXPECT_TRUE(QTest::qWaitFor([&] { return room().members(callId).empty(); }, 5000));
}

}  // namespace
}  // namespace mirelvoss::test::call_service_test
