// View-once and timed photos and videos: sealed while the upload runs, opened once by the
// person they were sent to, closed or ended for good, and never served to anyone else.
#include <gtest/gtest.h>

#include "localservice/ids.h"
#include "localservice/media_events.h"
#include "localservice/service.h"
#include "tests/localservice/media_fixture.h"

namespace mirelvoss::test {
namespace {

using localservice::Sample;

// Follows sealed media from sending to its end. Ana sends a photo or video with a timer, Ben asks
// to open it, and the tests check the events on each side and whether the bytes can be fetched. An
// item can be opened once its upload is complete; it then ends by being closed or by its time
// running out. Ends are computed from the fixture's clock, which a test moves forward itself
// instead of waiting.
class ViewOnceTest : public MediaTest {
 protected:
  static Json openEvent(const std::string& id) { return ClientMediaOpen{.messageId = id}.toJson(); }
  static Json closeEvent(const std::string& id) {
    return ClientMediaClose{.messageId = id}.toJson();
  }
  // The next "message.updated" whose view-once part is in that state.
  static MessageDto secretIn(SocketClient& side, const std::string& state) {
    // The filter lets updates in other states go by, such as those about the upload's progress, so
    // a test can name the state it needs without counting events.
    return read<ServerMessageUpdated>(
               side.waitFor("message.updated",
                            [&](const Json& e) {
                              return json::field(json::field(json::field(e, "message"), "secret"),
                                                 "state") == state;
                            }))
        .message;
  }
};

TEST_F(ViewOnceTest, OpenCloseAndNeverAgain) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  // Cleo stands for an outsider with a valid session.
  SocketClient cleo(service.socketUrl(), cleoCookie);
  const QByteArray photo = sample(Sample::jpeg);
  const std::string id = upload(photo, "photo", "image/jpeg");
  const MessageDto sent = sendMedia(ana, id, "c-1", Json("once"), "just for you");
  ASSERT_TRUE(sent.secret);
  EXPECT_EQ(sent.secret->timer.value, "once");
  EXPECT_EQ(sent.secret->media, "photo");
  EXPECT_EQ(sent.secret->state, "sealed");
  EXPECT_FALSE(sent.secret->ready) << "not while the upload runs";
  const MessageDto received = read<ServerMessageNew>(ben.waitFor("message.new")).message;
  ASSERT_TRUE(received.secret);
  EXPECT_FALSE(received.secret->ready);
  // Asking too early is answered with media.gone but does not use the item up: the same message
  // opens further down.
  ben.send(openEvent(sent.id));
  EXPECT_EQ(read<ServerMediaGone>(ben.waitFor("media.gone")).messageId, sent.id);

  ASSERT_EQ(complete(id), 200);
  const MessageDto ready = updatedTo(ben, "ready");
  ASSERT_TRUE(ready.secret && ready.media);
  EXPECT_TRUE(ready.secret->ready);
  EXPECT_FALSE(ready.media->url || ready.media->thumbUrl || ready.media->downloadUrl)
      << "a view-once item's message carries no address";
  // Asking for signed addresses by id yields an empty list instead of an error, so this route
  // gives no way around the opening.
  ben.send(ClientMediaSign{.ids = {id}}.toJson());
  EXPECT_TRUE(read<ServerMediaSigned>(ben.waitFor("media.signed")).items.empty());

  // Only the person it was sent to opens it.
  ana.send(openEvent(sent.id));
  // The sender gets no reason, while Ben is told "age_check" when that is what stops him. None of
  // these refused attempts spends the one opening.
  EXPECT_EQ(read<ServerMediaGone>(ana.waitFor("media.gone")).reason, std::nullopt);
  cleo.send(openEvent(sent.id));
  cleo.waitFor("media.gone");
  // Switched on for a single attempt and off again, so that the real opening below is not stopped
  // by it.
  service.service().mediaEvents().setAgeCheck(benId, true);
  ben.send(openEvent(sent.id));
  EXPECT_EQ(read<ServerMediaGone>(ben.waitFor("media.gone")).reason, "age_check");
  service.service().mediaEvents().setAgeCheck(benId, false);

  ben.send(openEvent(sent.id));
  const ServerMediaOpened opened = read<ServerMediaOpened>(ben.waitFor("media.opened"));
  EXPECT_EQ(opened.messageId, sent.id);
  EXPECT_FALSE(opened.loop);
  // The end can be compared exactly because the service and the test read the same clock.
  EXPECT_EQ(opened.until,
            localservice::isoTime(clock.nowMs() + localservice::MediaEvents::kOnceOpenMs));
  EXPECT_FALSE(opened.caption.empty());
  EXPECT_EQ(opened.captionOriginal, "just for you");
  EXPECT_EQ(secretIn(ana, "opened").id, sent.id) << "the sender's copy follows";
  secretIn(ben, "opened");
  // The address works for Ben's session and returns the photo byte for byte. Holding the address
  // is not enough: the sender, the outsider and a request without a session get 404 in the loop
  // below.
  EXPECT_TRUE(fetch(opened.url, benCookie).raw == photo);
  for (const std::string& other : {anaCookie, cleoCookie, std::string()})
    EXPECT_EQ(fetch(opened.url, other).status, 404);

  // Closing ends the item for both people, and the address that worked a moment ago stops working.
  ben.send(closeEvent(sent.id));
  EXPECT_EQ(secretIn(ana, "expired").id, sent.id);
  secretIn(ben, "expired");
  EXPECT_EQ(fetch(opened.url, benCookie).status, 404) << "its bytes are gone";
  ben.send(openEvent(sent.id));
  ben.waitFor("media.gone");
  EXPECT_FALSE(ben.receives("media.opened"));
}

TEST_F(ViewOnceTest, ATimedVideoEndsOnItsOwn) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string id = upload(sample(Sample::mp4), "video", "video/mp4");
  // A number is a timer in seconds: 10 here gives an end 10,000 ms after the opening, as checked
  // below.
  const MessageDto sent = sendMedia(ana, id, "c-1", Json(10));
  ASSERT_TRUE(sent.secret);
  EXPECT_EQ(sent.secret->timer.value, 10);
  ASSERT_EQ(complete(id), 200);
  updatedTo(ben, "ready");

  ben.send(openEvent(sent.id));
  const ServerMediaOpened opened = read<ServerMediaOpened>(ben.waitFor("media.opened"));
  EXPECT_TRUE(opened.loop);
  EXPECT_EQ(opened.until, localservice::isoTime(clock.nowMs() + 10'000));
  ben.send(openEvent(sent.id));
  EXPECT_EQ(read<ServerMediaOpened>(ben.waitFor("media.opened")).until, opened.until)
      << "opening it again while it is open keeps its end";
  // Moves the clock exactly to the end, which is enough to expire the item; Ben sends no close.
  clock.advance(10'000);
  secretIn(ana, "expired");
  EXPECT_EQ(fetch(opened.url, benCookie).status, 404);
}

TEST_F(ViewOnceTest, OnlyPhotosAndVideosWithAKnownTimer) {
  SocketClient ana(service.socketUrl(), anaCookie);
  // The first row has a valid timer on the wrong kind. The others have the right kind with an
  // unknown word, zero or a negative number.
  const std::pair<const char*, Json> refused[] = {
      {"file", Json("once")}, {"photo", Json("twice")}, {"photo", Json(0)}, {"photo", Json(-5)}};
  int n = 0;
  for (const auto& [kind, timer] : refused) {
    const std::string id = upload(QByteArray("x"), kind, "application/octet-stream");
    // A new client id for each attempt, c-1 to c-4, keeps the four messages distinct.
    Json send = sendEvent("c-" + std::to_string(++n), "");
    send["media"] = {{"id", id}};
    send["timer"] = timer;
    ana.send(send);
    EXPECT_EQ(read<ServerMessageRefused>(ana.waitFor("message.refused")).reason, "invalid")
        << kind << ' ' << timer.dump();
  }
}

TEST_F(ViewOnceTest, OpeningWhatIsNoViewOnceItemIsGone) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  ana.send(sendEvent("c-1", "plain text"));
  const MessageDto text = read<ServerMessageAck>(ana.waitFor("message.ack")).message;
  // This upload is never completed, so it sends no update of its own that would upset the last
  // check.
  const MessageDto photo =
      sendMedia(ana, upload(sample(Sample::jpeg), "photo", "image/jpeg"), "c-2");
  // A text, a photo without a timer and an id that does not exist are all answered alike, with the
  // id that was asked for.
  for (const std::string& id : {text.id, photo.id, std::string("nope")}) {
    ben.send(openEvent(id));
    EXPECT_EQ(read<ServerMediaGone>(ben.waitFor("media.gone")).messageId, id);
    ben.send(closeEvent(id));
  }
  EXPECT_FALSE(ben.receives("message.updated")) << "closing what is not open changes nothing";
}

}  // namespace
}  // namespace mirelvoss::test
