#include "app/features/call/phone_call_views.h"

#include "app/platform/phone_bridge.h"

namespace mirelvoss {

AudioRouteButton::AudioRouteButton(QWidget* parent) : QWidget(parent) {
  setObjectName("call-route");
  setFixedSize(0, 0);
  hide();
}

const Provider<std::monostate> androidAwayProvider("androidAway", [](Ref ref) {
  // A bridge that appeared would rebuild this; without one there is nothing to mark.
  static_cast<void>(ref.watch(androidNativeProvider));
  return std::monostate{};
});

}  // namespace mirelvoss

#include "moc_phone_call_views.cpp"
