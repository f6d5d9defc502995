#pragma once
// Two accounts of the local service with a chat between them, for benchmarks that move media
// from one to the other.
//
//   const bench::TwoPeople people = bench::twoPeople(service);
//   service.uploads().adopt(people.ana, people.chat, ...);

#include <string>

#include "localservice/chats.h"
#include "localservice/service.h"

namespace mirelvoss::bench {

struct TwoPeople {
  std::string ana;
  std::string ben;
  std::string chat;
};

inline TwoPeople twoPeople(localservice::Service& service) {
  localservice::NewAccount ana;
  ana.email = "ana@example.test";
  ana.username = "ana";
  localservice::NewAccount ben;
  ben.email = "ben@example.test";
  ben.username = "ben";
  TwoPeople people{service.createAccount(ana), service.createAccount(ben), {}};
  people.chat = service.chats().open(people.ana, people.ben);
  return people;
}

}  // namespace mirelvoss::bench
