#pragma once
// The first-time explanation of the AI voice, which the voice messages screens own. The call
// screen asks for it through this seam; until those screens fill it, asking does nothing.
//
//   parts.explainer = AiVoiceExplainer([](QWidget* ctx, bool own, const QString& name) {...});
//   parts.explainer.explain(this, /*own=*/false, shownName);

#include <functional>

#include <QString>
#include <QWidget>

namespace mirelvoss {

class AiVoiceExplainer {
 public:
  using Explain = std::function<void(QWidget* context, bool own, const QString& displayName)>;

  AiVoiceExplainer() = default;
  explicit AiVoiceExplainer(Explain explain) : explain_(std::move(explain)) {}

  // Returns at once; without an implementation nothing is shown.
  void explain(QWidget* context, bool own, const QString& displayName) const {
    if (explain_) explain_(context, own, displayName);
  }

 private:
  Explain explain_;
};

// The first word of the trimmed name (words split at runs of white space); empty for an
// empty name.
QString firstName(const QString& displayName);

}  // namespace mirelvoss
