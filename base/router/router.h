#pragma once
// The router: one table of routes maps every location of the application to pages, and a
// redirect, run on every navigation and on refresh(), decides first whether the location may
// be shown or where to go instead.
//
//   Router router({
//       .routes = {Route::page("/signin", [](const RouteState&) { return new SignIn; }),
//                  Route::shell([](const RouteState&, QWidget* navigator) {
//                                 return new Shell(navigator);   // places the navigator
//                               },
//                               {Route::page("/home", buildHome,
//                                            {Route::page("chat/:id", buildChat)})})},
//       .initialLocation = "/loading",
//       .redirect = [](const Location& l) -> std::optional<QString> { ... },
//   });
//   layout->addWidget(router.widget());
//   Router::of(someScreen)->push("/home/chat/42");
//
// Matching: top-level paths are absolute ("/home"), children are relative ("chat/:id") and
// their pages lie on the same navigator above their parent's, so back from a chat shows
// "/home". A ":name" segment takes one decoded segment as the path parameter "name". A shell
// route has no path: its page lies on the parent's navigator and the pages of its routes on a
// navigator of its own, which its builder places. Routes are tried in table order, depth
// first; a location that no route matches is not shown (the router stays where it is).
//
// Navigation: go() makes the location's pages the whole history; push() lays them over the
// current ones (back returns); pop() takes the top page off. Pages that stay keep their
// widgets: a page is identified by its matched path, and for the last page also by the query
// and the extra value, so "/home/chat/a" and "/home/chat/b" are different pages and a shell
// stays while its locations change (its update function hears of each change). Each
// navigator puts its pages on a PageHost, which runs the transitions.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "base/router/location.h"
#include "base/shared_future.h"

namespace mirelvoss {

class Navigator;

// A page that may stay when the router is asked to take it off the top. While holdPop()
// answers true the page stays; it has then done what leaving stood for (closed its search,
// say). Every pop() asks, whoever calls it.
//
//   class ChatScreen : public QWidget, public PopHold {
//     bool holdPop() override { if (!search_) return false; closeSearch(); return true; }
//   };
class PopHold {
 public:
  virtual bool holdPop() = 0;

 protected:
  ~PopHold() = default;
};

// What a page's builder learns of the location it is built for.
struct RouteState {
  Location location;
  // The path up to and including this route, encoded ("/home/chat/a%2Fb").
  QString matchedLocation;
  // Decoded path parameters of this route and the routes above it.
  QHash<QString, QString> pathParameters;
  // The value given with the navigation, if any.
  QVariant extra;

  QString param(const QString& name) const { return pathParameters.value(name); }
};

// Where a navigator puts its pages. It takes each page it is given and deletes it once the
// page has left.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual QWidget* widget() = 0;
  // Puts the page on top: with the host's transition when animated, else at once.
  virtual void push(QWidget* page, bool fullscreenDialog, bool animated) = 0;
  // Takes the top page off with its transition.
  virtual void pop() = 0;
  // Takes a page off at once.
  virtual void remove(QWidget* page) = 0;
};

// A host without transitions that shows only its top page.
std::unique_ptr<PageHost> makeTopPageHost();

class Route {
 public:
  using Build = std::function<QWidget*(const RouteState&)>;
  // A shell's builder gets the widget of its own navigator to place.
  using BuildShell = std::function<QWidget*(const RouteState&, QWidget* navigator)>;
  // Told of every navigation that keeps the page, with its new state.
  using Update = std::function<void(QWidget* page, const RouteState&)>;

  static Route page(QString path, Build build, std::vector<Route> routes = {},
                    bool fullscreenDialog = false);
  static Route shell(BuildShell build, std::vector<Route> routes, Update update = {});

  bool isShell() const { return static_cast<bool>(buildShell_); }
  const QString& path() const { return path_; }
  const std::vector<Route>& routes() const { return routes_; }
  bool fullscreenDialog() const { return fullscreenDialog_; }

 private:
  friend class Navigator;
  friend class Router;
  Route() = default;

  QString path_;
  QStringList pattern_;
  Build build_;
  BuildShell buildShell_;
  Update update_;
  std::vector<Route> routes_;
  bool fullscreenDialog_ = false;
};

class Router : public QObject {
  Q_OBJECT

 public:
  // Where to go instead of the location, or none to show it.
  using Redirect = std::function<std::optional<QString>(const Location&)>;
  using HostFactory = std::function<std::unique_ptr<PageHost>()>;

  // More redirects than this in one navigation are taken for a loop: it is not shown.
  static constexpr int kRedirectLimit = 5;

  struct Options {
    std::vector<Route> routes;
    QString initialLocation = QStringLiteral("/");
    Redirect redirect;
    // Makes each navigator's host; without one, makeTopPageHost.
    HostFactory pageHost;
    // Told of locations that cannot be shown.
    std::function<void(const QString&)> log;
  };

  // Goes to the initial location at once (through the redirect).
  explicit Router(Options options, QObject* parent = nullptr);
  // Deletes the pages' widget unless it was placed somewhere.
  ~Router() override;

  // The widget that shows the pages, made with them on first use; the caller places it.
  QWidget* widget();
  // The router whose pages hold the widget; null outside every router.
  static Router* of(const QWidget* widget);

  // The location shown (the top one after pushes).
  const Location& location() const;

  void go(const QString& location, const QVariant& extra = {});
  void push(const QString& location, const QVariant& extra = {});
  // push(), awaited: completes when the pushed location leaves, with the value that
  // pop(result) gave, or an invalid value when it left any other way (back without a result,
  // a go() or redirect that replaced the history, the router's end) or was not shown at all.
  //
  //   QVariant answer = co_await router->pushForResult("/send", QVariant::fromValue(request));
  SharedFuture<QVariant> pushForResult(const QString& location, const QVariant& extra = {});
  // Whether there is a page to go back to.
  bool canPop() const;
  // Back: the location beneath, through the redirect; unless the top page holds (PopHold).
  void pop();
  // Back, handing the result to whoever pushed the top location with pushForResult.
  void pop(const QVariant& result);
  // Runs the redirect on the location shown and goes where it says.
  void refresh();
  // Builds every page anew in place of the ones shown (the language changed, say).
  void rebuild();

 signals:
  // The location shown changed.
  void locationChanged();

 private:
  struct Match {
    const Route* route = nullptr;
    QString matchedLocation;
    QHash<QString, QString> parameters;
  };
  struct Entry {
    Location location;
    QVariant extra;
    std::vector<Match> chain;
    // Set for a location pushed with pushForResult.
    std::optional<Completer<QVariant>> result;
  };

  std::optional<Location> resolve(Location location);
  std::optional<std::vector<Match>> match(const Location& location) const;
  bool matchFrom(const std::vector<Route>& routes, const QStringList& encoded,
                 const QStringList& decoded, qsizetype position, const QString& matched,
                 const QHash<QString, QString>& parameters, std::vector<Match>& chain) const;
  bool show(const Location& location, const QVariant& extra, bool pushing,
            std::optional<Completer<QVariant>> result = std::nullopt);
  // Completes the results of the entries from index first on without a value.
  void abandonFrom(std::size_t first);
  void render();
  void renderOnce();
  void log(const QString& text) const;

  Options options_;
  std::vector<Entry> entries_;
  QPointer<Navigator> root_;
  bool rendering_ = false;
  bool dirty_ = false;
};

// One navigator: the pages of one level, on its host. Made by the router.
class Navigator : public QWidget {
  Q_OBJECT

 public:
  struct PageSpec {
    QString key;
    const Route* route = nullptr;
    RouteState state;
    // The navigator path of a shell's own pages.
    QString innerPath;
    // The last page of its location: the query and the extra value tell it apart too.
    bool leaf = false;
  };
  using Lookup = std::function<const std::vector<PageSpec>&(const QString& path)>;

  Navigator(Router* router, std::unique_ptr<PageHost> host, Router::HostFactory hosts);
  ~Navigator() override;

  Router* router() const { return router_; }
  PageHost& host() { return *host_; }
  // Makes the host show these pages, keeping the ones that stay.
  void setPages(const std::vector<PageSpec>& pages, const Lookup& lookup);
  // Takes every page off at once.
  void clear();
  // The page on top: the top page of the top shell's own navigator, and so on; null when empty.
  QWidget* topPage() const;

 private:
  struct Record {
    QString key;
    QVariant extra;
    const Route* route = nullptr;
    QPointer<QWidget> page;
    QPointer<Navigator> inner;
  };

  Record build(const PageSpec& spec, const Lookup& lookup);

  QPointer<Router> router_;
  std::unique_ptr<PageHost> host_;
  Router::HostFactory hosts_;
  std::vector<Record> records_;
};

}  // namespace mirelvoss
