// The asker for view-once items over a real socket to a scripted server: one request per
// message, the answers as the viewer sees them, the close after an opening that cannot be
// kept, and closes held while the socket is down.
#include <gtest/gtest.h>

#include "app/core/media/secret_opener.h"
#include "tests/app/core/socket/chat_socket_fixture.h"
#include "tests/app/core/socket/test_servers.h"

namespace mirelvoss {
namespace {

using test::WsServer;

class SecretOpenerTest : public test::ChatSocketTest {
 protected:
  void open() {
    make(server.url());
    socket->start();
    ASSERT_TRUE(waitForState(QStringLiteral("SocketOpen")));
    // The activity report the socket sends first.
    ASSERT_TRUE(server.waitForTexts(1));
    opener = SecretOpener::create(socket, clock);
  }
  ~SecretOpenerTest() override {
    if (opener) opener->dispose();
  }

  // The texts of that type the last connection got so far.
  QStringList sent(const QString& type) {
    QStringList found;
    for (const QString& text : server.last().texts) {
      if (text.contains(QStringLiteral("\"type\":\"") + type + '"')) found << text;
    }
    return found;
  }
  void answer(const QString& json) { server.last().socket->sendTextMessage(json); }

  static QString opened(const QString& id, const QString& until) {
    return QStringLiteral(
               R"({"type":"media.opened","messageId":"%1","url":"http://s/m/1","caption":"hi",)"
               R"("until":"%2","loop":true})")
        .arg(id, until);
  }

  WsServer server;
  std::shared_ptr<SecretOpener> opener;
};

TEST_F(SecretOpenerTest, CallersOfOneMessageShareOneRequestAndItsAnswer) {
  open();
  SharedFuture<SecretOpenResult> first = opener->open("m1");
  SharedFuture<SecretOpenResult> second = opener->open("m1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent("media.open").size() == 1; }, 5000));
  EXPECT_EQ(opener->toString(), "SecretOpener(1 waiting)");
  answer(opened("m1", "2030-01-01T00:00:00.000Z"));
  const SecretOpenResult a = test::await(first);
  const SecretOpenResult b = test::await(second);
  ASSERT_TRUE(std::holds_alternative<OpenedSecret>(a));
  ASSERT_TRUE(std::holds_alternative<OpenedSecret>(b));
  EXPECT_EQ(std::get<OpenedSecret>(a).toString(),
            "OpenedSecret(until 2030-01-01T00:00:00.000Z, loop)");
  EXPECT_EQ(std::get<OpenedSecret>(b).url, "http://s/m/1");
  test::flushEvents();
  EXPECT_EQ(sent("media.open").size(), 1);
  EXPECT_EQ(opener->toString(), "SecretOpener(0 waiting)");
  // Answered, a new open asks again.
  opener->open("m1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return sent("media.open").size() == 2; }, 5000));
}

TEST_F(SecretOpenerTest, AnOpeningWithAnUnreadableEndIsRefusedAndClosedOnce) {
  open();
  SharedFuture<SecretOpenResult> asked = opener->open("m1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent("media.open").size() == 1; }, 5000));
  answer(opened("m1", "soon"));
  // The same answer again, for nobody waiting: no second close.
  answer(opened("m1", "soon"));
  const SecretOpenResult result = test::await(asked);
  ASSERT_TRUE(std::holds_alternative<SecretRefused>(result));
  EXPECT_EQ(std::get<SecretRefused>(result).refusal, SecretRefusal::gone);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent("media.close").size() == 1; }, 5000));
  test::flushEvents();
  EXPECT_EQ(sent("media.close").size(), 1);
  EXPECT_TRUE(sent("media.close").front().contains("\"messageId\":\"m1\""));
}

TEST_F(SecretOpenerTest, GoneAnswersTellTheAgeCheckApartAndTwentySilentSecondsAreOffline) {
  open();
  struct Case {
    const char* id;
    const char* gone;  // the answer's extra fields; null: no answer
    SecretRefusal refusal;
  };
  const Case cases[] = {
      {"m1", R"(,"reason":"age_check")", SecretRefusal::ageCheck},
      {"m2", R"(,"reason":"expired")", SecretRefusal::gone},
      {"m3", "", SecretRefusal::gone},
      {"m4", nullptr, SecretRefusal::offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SharedFuture<SecretOpenResult> asked = opener->open(c.id);
    if (c.gone != nullptr) {
      answer(QStringLiteral(R"({"type":"media.gone","messageId":"%1"%2})")
                 .arg(QString::fromLatin1(c.id), QString::fromLatin1(c.gone)));
    } else {
      clock.advance(SecretOpener::kAnswerWithinMs - 1);
      test::flushEvents();
      EXPECT_FALSE(asked.isFinished());
      clock.advance(1);
    }
    const SecretOpenResult result = test::await(asked);
    ASSERT_TRUE(std::holds_alternative<SecretRefused>(result));
    EXPECT_EQ(std::get<SecretRefused>(result).refusal, c.refusal);
    EXPECT_STREQ(refusalKey(c.refusal), refusalKey(std::get<SecretRefused>(result).refusal));
  }
  EXPECT_STREQ(refusalKey(SecretRefusal::ageCheck), "native.secret.ageCheck");
}

TEST_F(SecretOpenerTest, ClosesMadeWhileTheSocketIsDownGoOutOnceItIsOpenAgain) {
  open();
  SharedFuture<SecretOpenResult> asked = opener->open("m1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent("media.open").size() == 1; }, 5000));
  server.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !socket->isOpen(); }, 5000));
  // Whoever waited hears offline; closes wait for the socket.
  const SecretOpenResult result = test::await(asked);
  ASSERT_TRUE(std::holds_alternative<SecretRefused>(result));
  EXPECT_EQ(std::get<SecretRefused>(result).refusal, SecretRefusal::offline);
  opener->close("m1");
  opener->close("m2");
  opener->close("m2");
  // Not open: an open is refused at once, and nothing is recorded for it.
  SharedFuture<SecretOpenResult> refused = opener->open("m3");
  ASSERT_TRUE(refused.isFinished());
  EXPECT_EQ(std::get<SecretRefused>(refused.result()).refusal, SecretRefusal::offline);
  EXPECT_EQ(opener->toString(), "SecretOpener(0 waiting)");

  ASSERT_TRUE(server.listen());
  const int before = server.count();
  // The socket's back-off runs on the test's clock.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock.advance(1000);
        return socket->isOpen();
      },
      10000));
  ASSERT_GT(server.count(), before);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent("media.close").size() == 2; }, 5000));
  test::flushEvents();
  const QStringList closes = sent("media.close");
  EXPECT_EQ(closes.size(), 2);
  EXPECT_TRUE(closes.join(' ').contains("\"m1\""));
  EXPECT_TRUE(closes.join(' ').contains("\"m2\""));
  // Sent once: a further reconnection sends none of them again.
  server.last().socket->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !socket->isOpen(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock.advance(1000);
        return socket->isOpen();
      },
      10000));
  test::flushEvents();
  EXPECT_TRUE(sent("media.close").isEmpty());
}

}  // namespace
}  // namespace mirelvoss
