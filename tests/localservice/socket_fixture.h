#pragma once
// Two people in one chat, ana (reads English) and ben (reads German), and cleo (French), who
// is not in it; with their session cookies and helpers to write and read events.
#include <string>

#include <gtest/gtest.h>

#include "app/gen/protocol.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {

class TwoPeopleTest : public ::testing::Test {
 protected:
  explicit TwoPeopleTest(Clock* clock = nullptr, localservice::UploadOptions uploads = {})
      : service(clock, {}, uploads) {
    anaId = service.addAccount("ana@example.test", "ana", "en");
    benId = service.addAccount("ben@example.test", "ben", "de");
    cleoId = service.addAccount("cleo@example.test", "cleo", "fr");
    chatId = service.openChat("ana@example.test", "ben@example.test");
    anaCookie = service.sessionFor("ana@example.test");
    benCookie = service.sessionFor("ben@example.test");
    cleoCookie = service.sessionFor("cleo@example.test");
  }

  Json sendEvent(const std::string& clientId, const std::string& body) const {
    return ClientMessageSend{.clientId = clientId, .chatId = chatId, .body = body}.toJson();
  }

  // An event as the wire reads it: every event the service sends must read.
  template <class Event>
  static Event read(const Json& json) {
    ServerEvent event = ServerEvent::fromJson(json);
    const Event* member = event.as<Event>();
    if (!member) {
      ADD_FAILURE() << "not a " << Event::kType << ": " << json.dump();
      return Event{};
    }
    return *member;
  }

  LocalService service;
  std::string anaId, benId, cleoId, chatId;
  std::string anaCookie, benCookie, cleoCookie;
};

}  // namespace mirelvoss::test
