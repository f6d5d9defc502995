#pragma once
// Invites: the code in an opened link or a pasted text, the check of a code with the service,
// and the links the program is opened with.
//
//   auto invite = container.read(inviteProvider);
//   if (auto code = inviteCodeOf(link)) detached(invite->use(*code), log);
//   invite->value().kind == InviteState::Kind::usable   // the sign-in screen offers sign-up

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "app/core/net/api.h"
#include "base/notifier.h"
#include "base/provider.h"

namespace mirelvoss {
namespace engine {
class DeepLinks;
}

struct InviteState {
  enum class Kind { none, checking, usable, unusable, failed };

  Kind kind = Kind::none;
  // The code of checking (none), usable and failed.
  QString code;
  // The inviter of a usable code.
  QString inviterUsername;
  QString inviterDisplayName;
  // Why the check of a failed code failed; null for an error other than the service's.
  std::shared_ptr<const ApiException> error;

  friend bool operator==(const InviteState&, const InviteState&) = default;
};

// The code in a link or a pasted text: a "/invite/<code>" path under http, https or the
// product's own scheme (or no scheme), also inside a link wrapped in a "url" or "q" query
// parameter, or a bare code of 1 to 128 letters, digits, "_" or "-" (brackets, quotes and
// punctuation around it are stripped). None when there is none.
std::optional<QString> inviteCodeOf(const QString& text);

class InviteController : public Notifier<InviteState>,
                         public std::enable_shared_from_this<InviteController> {
 public:
  static std::shared_ptr<InviteController> create(Ref ref);

  // Checks the code with the service and publishes checking, then usable, unusable or failed;
  // the answer is dropped when another use() or clear() came after it.
  QCoro::Task<void> use(QString code);
  // Forgets any invite and drops an answer still on its way.
  void clear();

 private:
  explicit InviteController(Ref ref) : ref_(std::move(ref)) {}

  Ref ref_;
  int serial_ = 0;
};

extern const Provider<std::shared_ptr<InviteController>> inviteProvider;

// The links that the desktop or the host hands to the running application.
class InviteLinkSource : public QObject {
  Q_OBJECT

 signals:
  void links(const QString& link);
};

// Where the links come from: the host's deep-link plug-in, given by the entry; until then, and
// in tests, no link comes.
void setDeepLinks(engine::DeepLinks* links);

extern const Provider<std::shared_ptr<InviteLinkSource>> inviteLinkSourceProvider;

}  // namespace mirelvoss
