// The application's entry, called by the engine once it has loaded this library.

#include <QApplication>
#include <QThread>
#include <type_traits>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/platform/host_channels.h"
#include "engine/core/embedding.h"
#include "engine/engine_view.h"

namespace {

// The engine owns the Qt application; the application only runs inside it, on its thread.
bool ensureUiBinding() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && app->thread() == QThread::currentThread();
}

// Loads the ten dictionaries compiled into the library. A broken one is reported and left
// out, so this always completes; the texts are set before the first screen is built.
void loadTexts() {
  mirelvoss::setAppTexts(mirelvoss::Texts::load());
}

}  // namespace

extern "C" Q_DECL_EXPORT int mirelvoss_app_main(mirelvoss::engine::AppEmbedding* embedding) {
  if (!embedding || !ensureUiBinding()) return 1;
  auto* view = mirelvoss::engine::EngineView::of(*embedding);
  if (!view) return 2;
  // The host's channels, for the platform services.
  mirelvoss::installHostMessenger(&embedding->messenger());
  mirelvoss::Fonts::registerLicences();
  mirelvoss::Fonts::load();
  loadTexts();
  view->setPage(new mirelvoss::MirelvossApp);
  return 0;
}

static_assert(std::is_same_v<decltype(&mirelvoss_app_main), mirelvoss::engine::AppEntryFunction>);
