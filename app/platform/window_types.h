#pragma once
// The small values that cross the window channel between the application and its host.

#include <QHash>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>
#include <optional>

#include "engine/core/value.h"

namespace mirelvoss {

// A toast for the host to show (the document is built by the toast builder).
struct ToastRequest {
  QString xml;
  QString tag;
  QString group;
  bool quiet = false;

  QString toString() const { return QStringLiteral("ToastRequest(%1/%2)").arg(group, tag); }
  friend bool operator==(const ToastRequest&, const ToastRequest&) = default;
};

// A click on a toast or one of its buttons, with what was typed into its fields.
struct ToastActivation {
  QString args;  // the arguments as a query string
  QMap<QString, QString> inputs;

  // `args` split as a query string into decoded keys and values (a later key wins); empty
  // when it is no well-formed query string.
  QMap<QString, QString> fields() const;
  QString toString() const;
  friend bool operator==(const ToastActivation&, const ToastActivation&) = default;
};

enum class CaptionButton { Minimize, Maximize, Close };

// "minimize", "maximize", "close": the names on the wire.
QString captionButtonName(CaptionButton button);

struct WindowFrameState {
  bool maximized = false;
  bool active = true;
  std::optional<CaptionButton> hovered;
  std::optional<CaptionButton> pressed;

  // From the host's frame map: maximized only when exactly true, active unless exactly
  // false, a button only when its name is one of the three.
  static WindowFrameState fromMap(const engine::Value& map);
  friend bool operator==(const WindowFrameState&, const WindowFrameState&) = default;
};

struct TitleBarLayout {
  double height = 32;
  QRectF minimize;
  QRectF maximize;
  QRectF close;
  bool dark = false;

  // {"height", "minimize": [left, top, right, bottom], "maximize", "close", "dark"}.
  engine::Value toMap() const;
  friend bool operator==(const TitleBarLayout&, const TitleBarLayout&) = default;
};

size_t qHash(const WindowFrameState& state, size_t seed = 0);
size_t qHash(const TitleBarLayout& layout, size_t seed = 0);

}  // namespace mirelvoss
