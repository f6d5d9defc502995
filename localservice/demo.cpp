/*
 * Fills a service with a demo account and two scripted peers, each with an open chat and a
 * greeting, then logs an invite link. The demo account's existence is the sole sign that seeding
 * was done: when it is found, just the invite is logged. Otherwise accounts come first, since
 * opening a chat needs both ids, and posting needs the chat's id. The first peer's chat also
 * receives the media samples.
 */
#include "localservice/demo.h"

#include <string>

#include <QTemporaryDir>

#include "localservice/chats.h"
#include "localservice/media_samples.h"
#include "localservice/messages.h"
#include "localservice/people_routes.h"
#include "localservice/service.h"
#include "localservice/service_log.h"
#include "localservice/sign_in.h"

namespace mirelvoss::localservice {

namespace {

// One of each kind of media, from the peer into its chat.
void sendMediaTour(Service& service, const std::string& peerId, const std::string& chatId) {
  // The folder is deleted with its contents when this function returns, so each sample is written
  // and adopted within the loop.
  QTemporaryDir folder;
  struct Item {
    Sample sample;
    const char* caption;
    bool once;
  };
  // The order here is the order of posting. The jpeg appears twice, first as an ordinary photo and
  // last as a view-once one.
  const Item items[] = {
      {Sample::jpeg, "Ein Foto für dich.", false},
      {Sample::mp4, "Ein kurzes Video.", false},
      {Sample::gif, "", false},
      {Sample::pdf, "Das Dokument.", false},
      {Sample::m4a, "", false},
      {Sample::jpeg, "Nur einmal ansehen!", true},
  };
  for (const Item& item : items) {
    const SampleInfo info = sampleInfo(item.sample);
    std::optional<QString> path = writeSample(item.sample, folder.path());
    std::optional<std::string> mediaId =
        path ? service.uploads().adopt(peerId, chatId, info.kind, info.mime, info.fileName, *path)
             : std::nullopt;
    // A sample that could not be written and one that was not adopted both end here; the rest of
    // the tour goes on.
    if (!mediaId) {
      serviceLog(QStringLiteral("demo"), QStringLiteral("a sample could not be made"));
      continue;
    }
    service.messages().post(peerId, chatId, item.caption, mediaId,
                            item.once ? std::optional<Json>("once") : std::nullopt);
    // The sticker has no sample file, so it is tied to the GIF's turn: when all samples work, six
    // media messages and one sticker are posted, the sticker fourth. If the GIF fails, the sticker
    // is left out with it.
    if (item.sample == Sample::gif) service.messages().postSticker(peerId, chatId, "wave");
  }
}

// The demo account's invite, made once: a second person signs up with it on this machine.
void logInvite(Service& service, const std::string& demo) {
  // An existing invite is reused, so repeated starts log the same one instead of adding more.
  std::optional<std::string> code = service.people().inviteOf(demo);
  if (!code) code = service.signIn().createInvite(demo);
  serviceLog(QStringLiteral("demo"),
             QStringLiteral("invite for a new account: ") + service.people().inviteLink(*code));
}

}  // namespace

void seedDemo(Service& service) {
  if (std::optional<Account> demo = service.accounts().byEmail(kDemoEmail)) {
    logInvite(service, demo->id);
    return;
  }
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
  bool first = true;
  for (const Peer& peer : peers) {
    const std::string peerId = service.createAccount(peer.account);
    const std::string chatId = service.chats().open(demo, peerId);
    // Posted before the tour, so the greeting opens the chat.
    service.messages().post(peerId, chatId, peer.greeting);
    if (first) sendMediaTour(service, peerId, chatId);
    first = false;
  }
  logInvite(service, demo);
}

}  // namespace mirelvoss::localservice
