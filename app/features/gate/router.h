#pragma once
// The application's one router: the route table, the gate as its redirect (run again whenever
// the session or the sign-in-pending flag changes), the signed-in frame around every signed-in
// page, and the loading page.

#include <memory>

#include <QWidget>

#include "app/features/shell/shell.h"
#include "base/provider.h"
#include "base/router/router.h"

namespace mirelvoss {

// The router, starting at "/loading". Its widget shows the pages; the root places it.
extern const Provider<std::shared_ptr<Router>> routerProvider;

// The signed-in shell's route: ReadyShell around its own navigator, which holds the chats
// shell with the "/home" tree.
Route readyRoutes(HomePages pages);

// Around every signed-in page, from the outside in: the legal notices, the call layer and the
// in-front mark, then the signed-in navigator. Absent on the gate pages.
class ReadyShell : public QWidget {
  Q_OBJECT

 public:
  explicit ReadyShell(QWidget* navigator, QWidget* parent = nullptr);
};

// The night page while the session is not known yet, and over the chats shell until its list
// shows: the word mark and a spinner, centred.
class LoadingScreen : public QWidget {
  Q_OBJECT

 public:
  explicit LoadingScreen(QWidget* parent = nullptr);
};

}  // namespace mirelvoss
