// /api/native: devices of a session's account, and notices answered to a device key alone.
#include <string>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "app/gen/json_text.h"
#include "localservice/calls.h"
#include "localservice/messages.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {
namespace {

// Asks /api/native for notices the way a device does: deviceKey() registers a device with a
// session cookie, then notice() sends the key in an Authorization header without a cookie and
// returns status and body as an Answer. Messages and calls are made directly on the in-process
// service, which gives the tests the ids to ask about. The typed replies are read with as<>(),
// which gives a pointer to check against null before use. Account settings changed by PATCH last
// for the rest of a test, so later checks build on earlier ones.
struct Answer {
  int status = 0;
  Json body;
};

class NativeTest : public TwoPeopleTest {
 protected:
  std::string deviceKey(const std::string& cookie) {
    HttpReply reply = httpCall(service.baseUrl(), "POST", "/api/native/device",
                               Json{{"platform", "linux"}, {"appVersion", 2}}, cookie);
    EXPECT_EQ(reply.status, 200) << reply.raw.toStdString();
    return NativeDeviceResponse::fromJson(reply.body).deviceKey;
  }

  // POST /api/native/notice with "authorization: <authorization>" and no cookie.
  Answer notice(const std::string& authorization, const Json& body) {
    // Encoded before the headers are written, because Content-Length needs its size in bytes.
    const QByteArray json = QByteArray::fromStdString(encodeJson(body));
    QByteArray request = "POST /api/native/notice HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty string leaves the header out altogether, which is what the "no key" case needs.
    if (!authorization.empty())
      request += "Authorization: " + QByteArray::fromStdString(authorization) + "\r\n";
    request +=
        "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
        "\r\nConnection: close\r\n\r\n" + json;
    const QByteArray raw = rawExchange(service.port(), request);
    Answer answer;
    // "HTTP/1.1 " is nine characters, so in "HTTP/1.1 404" the code is at offset 9. With no answer
    // at all the slice is empty and the status becomes 0.
    answer.status = raw.mid(9, 3).toInt();
    const qsizetype bodyAt = raw.indexOf("\r\n\r\n");
    if (bodyAt >= 0) {
      const QByteArray text = raw.mid(bodyAt + 4);
      // The view only borrows from text, which outlives the call. An empty body is not decoded and
      // leaves answer.body as it was constructed.
      if (!text.isEmpty()) answer.body = decodeJson(std::string_view(text.data(), text.size()));
    }
    return answer;
  }

  Json messageKind(const std::string& messageId, const std::string& chat) const {
    return Json{{"kind", "message"}, {"chatId", chat}, {"messageId", messageId}};
  }
};

TEST_F(NativeTest, AMessageNoticeAsTheDevice) {
  const std::string key = deviceKey(benCookie);
  auto id = service.service().messages().post(anaId, chatId, "Hallo Ben");
  ASSERT_TRUE(id);

  Answer text = notice("Device " + key, messageKind(*id, chatId));
  ASSERT_EQ(text.status, 200);
  const auto reply = NativeNoticeResponse::fromJson(text.body);
  const auto* message = reply.as<NativeNoticeResponseMessage>();
  // Null would mean that the reply was of another kind; the body is printed to show which.
  ASSERT_NE(message, nullptr) << text.body.dump();
  EXPECT_EQ(message->title, "ana");
  EXPECT_FALSE(message->body.empty());
  // The neutral wording here would mean that the preview was withheld although nobody asked for
  // that yet.
  EXPECT_NE(message->body, "New message");
  EXPECT_EQ(message->tag, "chat-" + chatId);
  EXPECT_EQ(message->lang.value, "de");

  EXPECT_EQ(message->actions.reply, "Antworten");
  EXPECT_EQ(message->actions.placeholder, "Nachricht");

  // An account that hides previews gets the neutral texts, in its interface language.
  HttpReply hide =
      httpCall(service.baseUrl(), "PATCH", "/api/me", Json{{"lockPreview", true}}, benCookie);
  ASSERT_EQ(hide.status, 200);
  // Same key and same message id as before, but another answer: the text is made from the
  // account's settings at the time of asking, not when the message was posted.
  const auto hidden =
      NativeNoticeResponse::fromJson(notice("Device " + key, messageKind(*id, chatId)).body);
  EXPECT_EQ(hidden.as<NativeNoticeResponseMessage>()->body, "Neue Nachricht");
  EXPECT_EQ(hidden.as<NativeNoticeResponseMessage>()->title, "Mirelvoss");

  // The interface language, not the reading language, picks the texts.
  ASSERT_EQ(
      httpCall(service.baseUrl(), "PATCH", "/api/me", Json{{"uiLang", "ar"}}, benCookie).status,
      200);
  // lockPreview is still on from the step above, so this expects the neutral text again, now in
  // Arabic.
  const auto arabicReply =
      NativeNoticeResponse::fromJson(notice("Device " + key, messageKind(*id, chatId)).body);
  const auto* arabic = arabicReply.as<NativeNoticeResponseMessage>();
  ASSERT_NE(arabic, nullptr);
  EXPECT_EQ(arabic->body, "رسالة جديدة");
  EXPECT_EQ(arabic->lang.value, "ar");
}

TEST_F(NativeTest, ACallNoticeWhileItRings) {
  const std::string benKey = deviceKey(benCookie);
  const std::string anaKey = deviceKey(anaCookie);
  // Has to be open before the call starts, since the test learns the call's id from Ben's
  // call.ringing event.
  SocketClient ben(service.socketUrl(), benCookie);
  ASSERT_TRUE(ben.isOpen());
  auto& calls = service.service().calls();
  // Started on the service itself in ana's name, so ana needs no socket.
  calls.start(localservice::Actor{anaId}, ClientCallStart{.chatId = chatId, .video = true});
  const std::string callId = read<ServerCallRinging>(ben.waitFor("call.ringing")).call.id;
  const Json callKind{{"kind", "call"}, {"callId", callId}};

  Answer ringing = notice("Device " + benKey, callKind);
  ASSERT_EQ(ringing.status, 200) << ringing.body.dump();
  const auto callReply = NativeNoticeResponse::fromJson(ringing.body);
  const auto* call = callReply.as<NativeNoticeResponseCall>();
  ASSERT_NE(call, nullptr) << ringing.body.dump();
  EXPECT_EQ(call->callId, callId);
  EXPECT_EQ(call->chatId, chatId);
  EXPECT_TRUE(call->video);
  EXPECT_EQ(call->title, "ana");
  EXPECT_EQ(call->body, "Eingehender Anruf");
  // A call's tag joins with a colon and the call id, a message's with a dash and the chat id.
  EXPECT_EQ(call->tag, "call:" + callId);
  EXPECT_EQ(call->actions.open, "Annehmen");
  EXPECT_EQ(call->actions.decline, "Ablehnen");
  EXPECT_EQ(call->lang.value, "de");

  // An account that hides previews is not told who calls.
  ASSERT_EQ(httpCall(service.baseUrl(), "PATCH", "/api/me", Json{{"lockPreview", true}}, benCookie)
                .status,
            200);
  EXPECT_EQ(notice("Device " + benKey, callKind).body["title"], "Mirelvoss");

  // The caller is not rung, and nobody outside the chat is.
  EXPECT_EQ(notice("Device " + anaKey, callKind).status, 404);
  EXPECT_EQ(notice("Device " + deviceKey(cleoCookie), callKind).status, 404);

  // Once it no longer rings the call is gone.
  calls.end(localservice::Actor{anaId}, ClientCallEnd{.callId = callId});
  // Waits until the call is reported as ended; asking earlier could still find it ringing.
  ben.waitFor("call.state", [](const Json& e) { return e["call"]["state"] == "ended"; });
  Answer ended = notice("Device " + benKey, callKind);
  EXPECT_EQ(ended.status, 404);
  EXPECT_EQ(json::field(ended.body, "error"), "gone");
}

TEST_F(NativeTest, WhatANoticeDoesNotGet) {
  const std::string benKey = deviceKey(benCookie);
  // Cleo's key is a valid one, which makes her row below test access to the chat and not the key.
  const std::string cleoKey = deviceKey(cleoCookie);
  auto id = service.service().messages().post(anaId, chatId, "private");
  ASSERT_TRUE(id);
  // The rows fall into three groups: 401 when no known device key is given, 404 "gone" when the
  // thing does not exist or is not this account's to see, and 400 when the body cannot be
  // understood. A message asked for under the wrong chat gets the same answer as a missing one, so
  // the reply does not tell them apart.
  struct Case {
    const char* name;
    std::string authorization;
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {"no key", "", messageKind(*id, chatId), 401, "unauthorized"},
      {"unknown key", "Device nope", messageKind(*id, chatId), 401, "unauthorized"},
      {"a session is no key", "Bearer " + benCookie, messageKind(*id, chatId), 401, "unauthorized"},
      {"another account's message", "Device " + cleoKey, messageKind(*id, chatId), 404, "gone"},
      {"under another chat", "Device " + benKey, messageKind(*id, "other"), 404, "gone"},
      {"no such message", "Device " + benKey, messageKind("m-none", chatId), 404, "gone"},
      {"an unknown call", "Device " + benKey, Json{{"kind", "call"}, {"callId", "k1"}}, 404,
       "gone"},
      {"a call without its id", "Device " + benKey, Json{{"kind", "call"}}, 400, "invalid"},
      {"unknown kind", "Device " + benKey, Json{{"kind", "poke"}}, 400, "invalid"},
  };
  for (const Case& c : cases) {
    Answer answer = notice(c.authorization, c.body);
    // A nonfatal check with the row's name, so one wrong row does not hide the others.
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(json::field(answer.body, "error"), c.error) << c.name;
  }
}

TEST_F(NativeTest, DevicesBelongToASession) {
  // No cookie is passed, while the body is the one that deviceKey() registers with, so only the
  // session is lacking.
  EXPECT_EQ(httpCall(service.baseUrl(), "POST", "/api/native/device",
                     Json{{"platform", "linux"}, {"appVersion", 2}})
                .status,
            401);
  // The other way round: a good session, but no platform in the body.
  EXPECT_EQ(
      httpCall(service.baseUrl(), "POST", "/api/native/device", Json{{"appVersion", 2}}, benCookie)
          .status,
      400);
  const std::string key = deviceKey(benCookie);
  auto id = service.service().messages().post(anaId, chatId, "x");
  // The request names no key: the session alone decides which device is removed.
  EXPECT_EQ(
      httpCall(service.baseUrl(), "DELETE", "/api/native/device", std::nullopt, benCookie).status,
      200);
  // The message still exists and was sent to Ben's chat, so 401 and not 404 shows that the key
  // itself stopped working.
  EXPECT_EQ(notice("Device " + key, messageKind(*id, chatId)).status, 401);
}

}  // namespace
}  // namespace mirelvoss::test
