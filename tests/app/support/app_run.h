#pragma once
// One run of the application for UI tests: a service container whose session, HTTPS client,
// clock, host window and cache folder are the test's, over a secret store that outlives the run
// (so a second run is a restart). The cache folder (database, pending files) is a temporary
// one of the run unless the test gives its own.
//
//   auto secrets = std::make_shared<test::MemorySecretStore>();
//   test::AppRun run(service.baseUrl(), secrets, clock);
//   MirelvossApp root(run.container);

#include <exception>
#include <memory>

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QUrl>

#include "app/core/config/config.h"
#include "app/core/db/providers.h"
#include "app/core/net/activity.h"
#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "app/features/auth/sign_in.h"
#include "app/features/shell/title_bar.h"
#include "app/platform/platform_providers.h"
#include "base/clock.h"
#include "base/provider.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/app/support/fake_frame.h"

namespace mirelvoss::test {

class AppRun {
  // First, so that it goes last: after the container has closed the database.
  std::unique_ptr<QTemporaryDir> ownCache_;

  // The container only starts closing the database as it goes; the close ends on the event
  // loop. This waits for it after the container went, so that no test leaves it pending (its
  // frames and the database would stay allocated at exit, and the folder go under it).
  struct AwaitClose {
    std::shared_ptr<AppDatabase> database;
    ~AwaitClose() {
      if (!database) return;
      try {
        await(database->close());
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the database did not close: " << e.what();
      }
    }
  };
  AwaitClose close_;

 public:
  AppRun(QUrl api, std::shared_ptr<SecretStore> secrets, Clock& clock, WindowFrame* frame = nullptr,
         QString cacheFolder = {})
      : activity(std::make_shared<Activity>(120'000, activitySignals, clock)) {
    if (cacheFolder.isEmpty()) {
      ownCache_ = std::make_unique<QTemporaryDir>();
      cacheFolder = ownCache_->path();
    }
    container.overrideWithValue(dataFolderProvider, cacheFolder);
    activitySignals.now = Lifecycle::resumed;
    container.overrideWithValue(appConfigProvider, AppConfig::fromSettings(api.toString(), {}));
    container.overrideWithValue(secretStoreProvider, secrets);
    container.overrideWithValue(sessionStoreProvider, SessionStore::create(secrets, clock));
    container.overrideWith(apiProvider, [api](Ref ref) {
      return Api::create(api, ref.watch(sessionStoreProvider), ref.watch(httpClientProvider));
    });
    container.overrideWithValue(activityProvider, activity);
    container.overrideWithValue(nowProvider, &clock);
    container.overrideWithValue(windowFrameProvider, frame);
    container.overrideWithValue(windowVisibilityProvider, nullptr);
    // No host program unless the test plays one.
    container.overrideWithValue(desktopShellProvider, nullptr);
  }

  ~AppRun() {
    if (container.exists(appDatabaseProvider)) close_.database = container.read(appDatabaseProvider);
  }

  ScriptedSignals activitySignals;
  std::shared_ptr<Activity> activity;
  ProviderContainer container;
};

}  // namespace mirelvoss::test
