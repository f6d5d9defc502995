/*
 * Decides how much video a call sends and asks for, from the kind of network in use. The system
 * reader turns Qt's network information into NetworkKinds; PlatformConnectivity stores the latest
 * and tells its listeners of changes; videoProfileFor reads that stored result to choose a
 * profile. The settings and the receive layer then follow from the profile.
 */
#include "app/core/call/call_room_video.h"

#include <map>

#include <QNetworkInformation>

#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

// Both settings are function statics, so the returned reference stays valid after the call.
const VideoProfileSettings& videoSettingsOf(CallVideoProfile profile) {
  static const VideoProfileSettings high{
      .captureWidth = 1280,
      .captureHeight = 720,
      .top = {1280, 720, 30, 1'700'000},
      .simulcast = true,
      .lowerLayers = {{320, 180, 15, 160'000}, {640, 360, 20, 450'000}},
  };
  static const VideoProfileSettings saver{
      .captureWidth = 640,
      .captureHeight = 360,
      .top = {640, 360, 20, 450'000},
      .simulcast = false,
      .lowerLayers = {},
  };
  return profile == CallVideoProfile::saver ? saver : high;
}

RemoteVideoLayer receiveLayerOf(CallVideoProfile profile) {
  return profile == CallVideoProfile::saver ? RemoteVideoLayer::medium : RemoteVideoLayer::high;
}

CallVideoProfile videoProfileFor(const CallConnectivity& connectivity) {
  // Mobile together with Wi-Fi is not cellular and gives high; so does no network at all, since
  // its mobile flag is false.
  return connectivity.cellular() ? CallVideoProfile::saver : CallVideoProfile::high;
}

struct PlatformConnectivity::Listeners {
  int next = 0;
  std::map<int, std::function<void()>> byOrder;
};

PlatformConnectivity::PlatformConnectivity(std::shared_ptr<ConnectivityReader> reader)
    : reader_(std::move(reader)), listeners_(std::make_shared<Listeners>()) {
  // Without a reader the Wi-Fi assumption stays for good and no change is ever reported.
  if (!reader_) return;
  following_ = reader_->listen([this](const NetworkKinds& kinds) { take(kinds); });
  // The first answer is stored without telling anyone; a change after it is told.
  std::weak_ptr<Listeners> alive = listeners_;
  // The lambda captures nothing and takes all it needs as parameters: those are copied into the
  // coroutine's frame, while captures would die with the lambda when the constructor returns.
  auto ask = [](std::shared_ptr<ConnectivityReader> reader, std::weak_ptr<Listeners> alive,
                PlatformConnectivity* self) -> QCoro::Task<void> {
    NetworkKinds kinds;
    try {
      kinds = co_await reader->check();
    } catch (...) {
      co_return;  // the assumption stays
    }
    // The answer may come after this object is gone. The listeners' weak pointer shows whether it
    // still exists before self is touched.
    if (alive.lock()) self->last_ = kinds;
  };
  detached(ask(reader_, alive, this), [](const QString&) {});
}

PlatformConnectivity::~PlatformConnectivity() = default;

Subscription PlatformConnectivity::listenChanges(std::function<void()> listener) {
  const int id = listeners_->next++;
  listeners_->byOrder.emplace(id, std::move(listener));
  std::weak_ptr<Listeners> weak = listeners_;
  return Subscription([weak, id] {
    if (std::shared_ptr<Listeners> listeners = weak.lock()) listeners->byOrder.erase(id);
  });
}

void PlatformConnectivity::take(const NetworkKinds& kinds) {
  // A network switch can raise both the medium and the reachability signal; if both read the same
  // kinds, the second stops here.
  if (kinds == last_) return;
  last_ = kinds;
  // From here on the loop uses locals alone, so a listener may destroy this object. The copy and
  // the contains check let listeners cancel themselves or one another.
  std::shared_ptr<Listeners> keep = listeners_;
  const auto listeners = keep->byOrder;
  for (const auto& [id, listener] : listeners) {
    if (keep->byOrder.contains(id)) listener();
  }
}

namespace {

NetworkKinds kindsNow(const QNetworkInformation& info) {
  NetworkKinds kinds;
  // Disconnected overrides whatever medium is reported: all flags stay false, which counts as no
  // network.
  if (info.reachability() == QNetworkInformation::Reachability::Disconnected) return kinds;
  switch (info.transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
      kinds.wifi = true;
      break;
    case QNetworkInformation::TransportMedium::Ethernet:
      kinds.ethernet = true;
      break;
    case QNetworkInformation::TransportMedium::Cellular:
      kinds.mobile = true;
      break;
    // An unknown or unlisted medium still counts as a network, but not as cellular, so it leads to
    // the high profile.
    default:
      kinds.other = true;
      break;
  }
  return kinds;
}

class SystemConnectivityReader final : public ConnectivityReader {
 public:
  QCoro::Task<NetworkKinds> check() override {
    QNetworkInformation* info = load();
    // Thrown inside the coroutine, this reaches the caller at its co_await.
    if (!info) throw std::runtime_error("no network information on this platform");
    co_return kindsNow(*info);
  }

  Subscription listen(std::function<void(const NetworkKinds&)> listener) override {
    QNetworkInformation* info = load();
    if (!info) return {};
    auto tell = [info, listener] { listener(kindsNow(*info)); };
    // With info as the context object, Qt also drops the connection if info is destroyed, so tell
    // does not run with a dangling pointer.
    auto medium = QObject::connect(info, &QNetworkInformation::transportMediumChanged, info, tell);
    auto reach = QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, tell);
    return Subscription([medium, reach] {
      QObject::disconnect(medium);
      QObject::disconnect(reach);
    });
  }

 private:
  static QNetworkInformation* load() {
    // The static's initialiser runs once, so a missing backend is logged a single time and later
    // calls reuse the result.
    static const bool loaded = [] {
      const bool ok = QNetworkInformation::loadDefaultBackend();
      if (!ok) appLog(logarea::kCall, QStringLiteral("no network information (unsupported)"));
      return ok;
    }();
    return loaded ? QNetworkInformation::instance() : nullptr;
  }
};

}  // namespace

std::shared_ptr<ConnectivityReader> systemConnectivityReader() {
  return std::make_shared<SystemConnectivityReader>();
}

}  // namespace mirelvoss
