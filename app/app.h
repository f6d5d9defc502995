#pragma once
// The root of the application: the one page that lives as long as the application. It keeps
// the long-lived services alive, follows the session (clearing the invite and the sign-in
// flow's pending flag once signed in, starting the sign-in flow afresh after a sign-out), opens
// invite links, and holds the router's pages in the app-wide layers: the text direction of the
// language, the window's title bar, the toasts and the update gate.

#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/core/i18n/platform_language.h"
#include "app/core/session/session.h"
#include "app/core/theme/app_theme.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class WindowChrome;

class MirelvossApp : public QWidget {
  Q_OBJECT

 public:
  // The application's title as the toolkit shows it.
  static constexpr char kTitle[] = "Mirelvoss";
  // A change of theme is shown as a linear blend over this long, in steps of kThemeStepMs.
  static constexpr int kThemeAnimationMs = 200;
  static constexpr int kThemeStepMs = 16;

  // Runs inside the container, which must outlive the root.
  explicit MirelvossApp(ProviderContainer& container, QWidget* parent = nullptr);
  ~MirelvossApp() override;

  // The user-interface language now shown ("en", ..., "ar").
  const QString& lang() const { return lang_; }
  WindowChrome* chrome() const { return chrome_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void keepServicesAlive();
  void sessionChanged(const std::optional<std::optional<SessionState>>& previous,
                      const std::optional<SessionState>& next);
  void opened(const QString& link);
  void applyLook();
  void showTheme(const AppTheme& theme);
  void nextThemeStep();
  void stepTheme();

  ProviderContainer& container_;
  std::vector<Subscription> services_;
  Subscription sessionListener_;
  Subscription lookWatch_;
  Subscription appearanceWatch_;
  Subscription platformWatch_;
  Subscription linksWatch_;
  WindowChrome* chrome_ = nullptr;
  QString lang_;
  std::optional<AppTheme> theme_;  // the theme wanted now
  // While a change is animated: the theme shown, where the change started and when.
  std::optional<AppTheme> shown_;
  std::optional<AppTheme> from_;
  std::int64_t fromMs_ = 0;
  TimerHandle themeSteps_;
};

}  // namespace mirelvoss
