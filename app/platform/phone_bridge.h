#pragma once
// The bridge to a phone's own host (push token, permissions, the phone's call service, audio
// routes). A desktop has none: the provider gives null and everything that consults it stays
// inactive. The values that cross it are kept here for the code shared with the phone build.

#include <optional>

#include <QString>

#include "base/provider.h"

namespace mirelvoss {

// A call opened from the phone's notification or call screen.
struct CallOpen {
  QString callId;
  bool locked = false;  // opened over the lock screen
  bool answer = false;  // answer it, rather than show it
  std::optional<QString> title;
  std::optional<QString> text;

  QString toString() const {
    return QStringLiteral("CallOpen(") + callId + (answer ? ", answer" : ", show") +
           (locked ? ", locked" : "") + u')';
  }
};

struct AudioRoute {
  QString id;
  QString type;
  QString name;

  QString toString() const { return QStringLiteral("AudioRoute(") + type + u')'; }
  friend bool operator==(const AudioRoute&, const AudioRoute&) = default;
};

// Each true, false or unknown.
struct CallPermissions {
  std::optional<bool> fullScreen;
  std::optional<bool> batteryExempt;

  QString toString() const {
    auto text = [](const std::optional<bool>& v) {
      return v ? QString::fromLatin1(*v ? "true" : "false") : QStringLiteral("null");
    };
    return QStringLiteral("CallPermissions(fullScreen: ") + text(fullScreen) +
           QStringLiteral(", batteryExempt: ") + text(batteryExempt) + u')';
  }
};

// The phone build's bridge over the channel "app.mirelvoss/native"; never made here.
class AndroidNative {
 public:
  virtual ~AndroidNative() = default;
};

// The phone bridge; null on the desktop.
extern const Provider<std::shared_ptr<AndroidNative>> androidNativeProvider;

}  // namespace mirelvoss
