#pragma once
// The sync engine against the local service: sockets with real connections, and what the
// service holds of a chat as the other person reads it.

#include <map>
#include <memory>
#include <string>

#include <QTest>

#include "app/core/config/config.h"
#include "app/core/db/providers.h"
#include "app/core/session/store/session_store.h"
#include "app/core/socket/socket.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss::test {

inline QCoro::Task<std::optional<QString>> fixedCookie(QString cookie) {
  co_return cookie;
}

// A container whose providers reach the service signed in as the account, with the test's
// activity and cache folder: the session, the socket and the engine come as they would.
inline void signedInTo(ProviderContainer& container, LocalService& service,
                       const std::string& email, std::shared_ptr<Activity> activity,
                       const QString& cacheFolder) {
  auto secrets = std::make_shared<MemorySecretStore>();
  secrets->values[SessionStore::kCookieKey] = QString::fromStdString(service.sessionFor(email));
  container.overrideWithValue(appConfigProvider, AppConfig{service.baseUrl(), service.socketUrl()});
  container.overrideWithValue(secretStoreProvider, secrets);
  container.overrideWithValue(activityProvider, std::move(activity));
  container.overrideWithValue(dataFolderProvider, cacheFolder);
}

// A socket to the service with a session cookie; not started.
inline std::shared_ptr<ChatSocket> serviceSocket(const QUrl& url, const std::string& cookie,
                                                 std::shared_ptr<Activity> activity) {
  return ChatSocket::create(
      url, [c = QString::fromStdString(cookie)] { return fixedCookie(c); }, std::move(activity),
      [] {}, webSocketConnector(SystemClock::instance()));
}

// Every message of the chat that the service holds, as the other member fully syncs it: the
// number of times each text (as written) is there.
inline std::map<std::string, int> bodiesAtTheService(LocalService& service,
                                                     const std::string& email,
                                                     const std::string& chatId) {
  ScriptedSignals lifecycle;
  lifecycle.now = Lifecycle::resumed;
  auto socket = serviceSocket(service.socketUrl(), service.sessionFor(email),
                              std::make_shared<Activity>(std::nullopt, lifecycle));
  QObject context;
  std::map<std::string, int> bodies;
  bool done = false;
  Subscription hear = socket->listenReceived(&context, [&](const ReceivedEvent& e) {
    if (const auto* m = e.event.as<ServerMessageNew>()) {
      ++bodies[m->message.original.value_or(m->message.body)];
    }
    if (e.event.is<ServerSyncDone>()) done = true;
  });
  socket->start();
  if (!QTest::qWaitFor([&] { return socket->isOpen(); }, 5000)) {
    bodies["(not connected)"] = 1;
  } else {
    socket->send(ClientEvent{ClientSync{.chatId = chatId, .afterRev = 0}});
    if (!QTest::qWaitFor([&] { return done; }, 5000)) bodies["(no answer)"] = 1;
  }
  socket->close();
  return bodies;
}

}  // namespace mirelvoss::test
