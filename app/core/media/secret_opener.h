#pragma once
// SecretOpener: the one asker of the service for a view-once or timed item, whose address
// exists only once the service has opened it. open() sends "media.open" and waits up to 20 s
// for "media.opened" or "media.gone"; close() sends "media.close" when the viewing is over,
// and a close that cannot go out while the socket is down goes out when it opens again. One
// per socket (secretOpenerProvider): a new socket means a new opener. It keeps nothing of the
// media beyond the answers in flight, and its texts never show an address or a caption.
//
//   auto opener = container.read(secretOpenerProvider);   // null while there is no socket
//   SecretOpenResult r = co_await opener->open(messageId);
//   if (auto* opened = std::get_if<OpenedSecret>(&r)) show(opened->url, opened->until);
//   opener->close(messageId);

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "app/core/socket/socket.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

struct OpenedSecret {
  std::string url;      // the signed address of the media file
  std::string caption;  // may be empty
  QDateTime until;      // the end of the opening as the service states it
  bool loop = false;
  // "OpenedSecret(until <until>[, loop])"
  QString toString() const;
};

enum class SecretRefusal { gone, ageCheck, offline };

struct SecretRefused {
  SecretRefusal refusal = SecretRefusal::offline;
  // "SecretRefused(<refusal>)"
  QString toString() const;
};

using SecretOpenResult = std::variant<OpenedSecret, SecretRefused>;

// "gone", "ageCheck", "offline".
const char* nameOf(SecretRefusal refusal);
// The text the viewer shows for it.
const char* refusalKey(SecretRefusal refusal);

class SecretOpener : public QObject {
  Q_OBJECT

 public:
  static constexpr std::int64_t kAnswerWithinMs = 20'000;

  // Subscribes to the socket's events and states at once.
  static std::shared_ptr<SecretOpener> create(std::shared_ptr<ChatSocket> socket,
                                              Clock& clock = SystemClock::instance());
  ~SecretOpener() override;

  // Never fails. Callers asking for an id already in flight share its request, answer and
  // time limit; a socket that is not open answers offline at once, with nothing recorded.
  SharedFuture<SecretOpenResult> open(const std::string& messageId);
  // The viewing of the message is over.
  void close(const std::string& messageId);
  // Once: every waiting caller gets offline; closes not yet sent are dropped.
  void dispose();

  // "SecretOpener(<n> waiting)"
  QString toString() const;

 private:
  SecretOpener(std::shared_ptr<ChatSocket> socket, Clock& clock);
  void onEvent(const ServerEvent& event);
  void onState(const SocketState& state);
  void answer(const std::string& messageId, const SecretOpenResult& result);
  void answerAll(const SecretOpenResult& result);

  std::shared_ptr<ChatSocket> socket_;
  Clock& clock_;
  std::map<std::string, Completer<SecretOpenResult>> waiting_;
  std::map<std::string, TimerHandle> timers_;
  std::set<std::string> pendingCloses_;
  bool disposed_ = false;
  std::vector<Subscription> subscriptions_;
};

// The opener of the current socket; null while there is none. Disposed with it.
extern const Provider<std::shared_ptr<SecretOpener>> secretOpenerProvider;

}  // namespace mirelvoss
