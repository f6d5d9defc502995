#include "localservice/demo.h"

#include <string>

#include "localservice/chats.h"
#include "localservice/messages.h"
#include "localservice/service.h"

namespace mirelvoss::localservice {

void seedDemo(Service& service) {
  if (service.accounts().byEmail(kDemoEmail)) return;
  const std::string demo = service.createAccount(
      {.email = kDemoEmail, .username = "demo", .displayName = "Demo", .lang = "en"});
  struct Peer {
    NewAccount account;
    const char* greeting;
  };
  const Peer peers[] = {
      {{.email = "lena@peers.mirelvoss.test",
        .username = "lena",
        .displayName = "Lena",
        .lang = "de",
        .scripted = true},
       "Hallo! Ich bin Lena. Schreib mir etwas, ich antworte gleich."},
      {{.email = "mateo@peers.mirelvoss.test",
        .username = "mateo",
        .displayName = "Mateo",
        .lang = "es",
        .scripted = true},
       "¡Hola! Soy Mateo. Escríbeme algo y te contesto enseguida."},
  };
  for (const Peer& peer : peers) {
    const std::string peerId = service.createAccount(peer.account);
    const std::string chatId = service.chats().open(demo, peerId);
    service.messages().post(peerId, chatId, peer.greeting);
  }
}

}  // namespace mirelvoss::localservice
