// The application's entry, called by the engine once it has loaded this library.

#include <QApplication>
#include <QDir>
#include <QThread>
#include <future>
#include <type_traits>

#include "app/app.h"
#include "app/core/call/webrtc/media_warm_up.h"
#include "app/core/call/webrtc/webrtc_call_room.h"
#include "app/core/db/folders.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/invite/invite.h"
#include "app/platform/app_platform.h"
#include "app/platform/host_channels.h"
#include "base/provider.h"
#include "engine/core/deep_links.h"
#include "engine/core/embedding.h"
#include "engine/engine_view.h"

namespace {

// The engine owns the Qt application; the application only runs inside it, on its thread.
bool ensureUiBinding() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && app->thread() == QThread::currentThread();
}

// Reads the ten dictionaries compiled into the library on a thread of their own, while this
// one loads the fonts. A broken one is reported and left out, so this always completes; the
// texts are set before the first screen is built.
std::future<mirelvoss::Texts> readTexts() {
  return std::async(std::launch::async, [] { return mirelvoss::Texts::load(); });
}

}  // namespace

extern "C" Q_DECL_EXPORT int mirelvoss_app_main(mirelvoss::engine::AppEmbedding* embedding) {
  if (!embedding || !ensureUiBinding()) return 1;
  auto* view = mirelvoss::engine::EngineView::of(*embedding);
  if (!view) return 2;
  // The host's channels, for the platform services.
  mirelvoss::installHostMessenger(&embedding->messenger());
  // The links the program was opened with, and those a later start hands over.
  mirelvoss::setDeepLinks(
      embedding->plugins()
          .find<mirelvoss::engine::DeepLinks>(mirelvoss::engine::kDeepLinksPlugin)
          .get());
  // What an earlier version left where every local user could read it.
  mirelvoss::offTheLoop([] { mirelvoss::dropSharedTemporaryCopies(QDir::tempPath()); });
  std::future<mirelvoss::Texts> texts = readTexts();
  mirelvoss::Fonts::registerLicences();
  mirelvoss::Fonts::load();
  mirelvoss::setAppTexts(texts.get());
  // The desktop's dark mode and reduced motion, as soon as the desktop tells them.
  if (const auto* look = mirelvoss::AppPlatform::current().desktopLook()) {
    mirelvoss::followPlatformLook(*look);
  }
  // The root runs inside the service container, which goes once the root has gone.
  auto* container = new mirelvoss::ProviderContainer;
  // Calls carry real audio and video.
  mirelvoss::useWebRtcRooms(*container);
  auto* root = new mirelvoss::MirelvossApp(*container);
  // The first call should not wait for the media's set-up on a fresh install.
  mirelvoss::warmUpMediaAfterShow(root);
  QObject::connect(root, &QObject::destroyed, [container] { delete container; });
  view->setPage(root);
  return 0;
}

static_assert(std::is_same_v<decltype(&mirelvoss_app_main), mirelvoss::engine::AppEntryFunction>);
