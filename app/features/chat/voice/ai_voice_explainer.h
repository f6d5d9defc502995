#pragma once
// The first time a user hears a synthesised voice, a short dialog says what it is: worded for
// the other person's message (naming them by first name) or for the user's own message as the
// other person hears it. It shows at most once per account: accounts explained in this run are
// remembered, and a confirmed dialog marks the notice seen on the service (PATCH "/api/me"
// {"seenAiVoice": true}), whose account then keeps it away in later runs. One dialog at a
// time: a request while one is open is dropped.
//
//   auto explanations = container.read(aiVoiceExplainerProvider);
//   co_await explanations->explain(this, &container, /*own=*/false, shownName);
//
// AiVoiceExplainer is the handle that screens hold (the call screen among them): by default
// it asks the explanations of the widget's container for a dialog beside the screen, whose
// controls go on working under it; tests give it a stand-in.
//
//   parts.explainer = AiVoiceExplainer([](QWidget* ctx, bool own, const QString& name) {...});
//   parts.explainer.explain(this, /*own=*/false, shownName);   // returns at once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include "app/features/common/ask.h"
#include "base/provider.h"

namespace mirelvoss {

class AiVoiceExplanations : public std::enable_shared_from_this<AiVoiceExplanations> {
 public:
  // Shows the dialog when it is due, held as asked; completes once it was answered (and the
  // answer saved), or at once when it is not due.
  QCoro::Task<void> explain(QWidget* context, ProviderContainer* reader, bool own, QString name,
                            DialogHold hold = DialogHold::modal);

  bool busy() const { return busy_; }
  bool explained(const std::string& accountId) const { return explained_.count(accountId) > 0; }

 private:
  std::set<std::string> explained_;
  bool busy_ = false;
};

extern const Provider<std::shared_ptr<AiVoiceExplanations>> aiVoiceExplainerProvider;

class AiVoiceExplainer {
 public:
  using Explain = std::function<void(QWidget* context, bool own, const QString& displayName)>;

  AiVoiceExplainer() = default;
  explicit AiVoiceExplainer(Explain explain) : explain_(std::move(explain)) {}

  // Returns at once. Without a stand-in: the explanations of the context's container, if any.
  void explain(QWidget* context, bool own, const QString& displayName) const;

 private:
  Explain explain_;
};

// The first word of the trimmed name (words split at runs of white space); empty for an
// empty name.
QString firstName(const QString& displayName);

}  // namespace mirelvoss
