/*
 * Keeps the history as a stack of locations, each with the chain of routes it matched, and makes
 * the widgets follow it. A navigation is redirected, matched and stored; rendering then turns the
 * stack into one page list per navigator. A navigator keeps the beginning its list shares with the
 * pages it has, and replaces the rest through its host. Matches and records point into the
 * router's own route table, so that table must not change while they exist. Until the root widget
 * is asked for, only the history moves.
 */
#include "base/router/router.h"

#include <map>

#include <QStackedLayout>
#include <QVBoxLayout>

namespace mirelvoss {
namespace {

class TopPageHost : public PageHost {
 public:
  TopPageHost() : widget_(new QWidget), layout_(new QStackedLayout(widget_)) {
    widget_->setObjectName("page-host");
  }
  // Once a navigator's layout has taken the widget, it is deleted as that navigator's child; only
  // an unplaced one is deleted here.
  ~TopPageHost() override {
    if (widget_ && !widget_->parent()) delete widget_;
  }

  QWidget* widget() override { return widget_; }

  void push(QWidget* page, bool, bool) override {
    layout_->addWidget(page);
    layout_->setCurrentWidget(page);
  }

  void pop() override {
    // push() appends, so the last widget in the layout is the top page.
    if (layout_->count() > 0) remove(layout_->widget(layout_->count() - 1));
  }

  void remove(QWidget* page) override {
    layout_->removeWidget(page);
    // removeWidget() leaves the page a child of widget_, so without hiding it would stay visible
    // until its deletion.
    page->hide();
    // Later: the page may be the one whose button asked to leave.
    page->deleteLater();
    if (layout_->count() > 0) layout_->setCurrentIndex(layout_->count() - 1);
  }

 private:
  QPointer<QWidget> widget_;
  QStackedLayout* layout_;
};

// A shell adds nothing to the matched path, so the address of its route identifies it; that keeps
// the key equal while the locations inside the shell change.
QString shellKey(const Route* route) {
  return QStringLiteral("shell:") + QString::number(quintptr(route), 16);
}

}  // namespace

std::unique_ptr<PageHost> makeTopPageHost() {
  return std::make_unique<TopPageHost>();
}

// ---- routes ----

Route Route::page(QString path, Build build, std::vector<Route> routes, bool fullscreenDialog) {
  Route route;
  // Split before path is moved away. Empty parts are skipped: "/home" gives [home], "chat/:id"
  // gives [chat, :id] and "/" gives an empty pattern.
  route.pattern_ = path.split(u'/', Qt::SkipEmptyParts);
  route.path_ = std::move(path);
  route.build_ = std::move(build);
  route.routes_ = std::move(routes);
  route.fullscreenDialog_ = fullscreenDialog;
  return route;
}

Route Route::shell(BuildShell build, std::vector<Route> routes, Update update) {
  Route route;
  // isShell() tests only this function, so a shell needs a non-empty builder to be treated as one.
  route.buildShell_ = std::move(build);
  route.routes_ = std::move(routes);
  route.update_ = std::move(update);
  return route;
}

// ---- the router ----

Router::Router(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  // root_ is still null, so this fills entries_ and builds no page; widget() renders them later.
  show(Location::parse(options_.initialLocation), {}, false);
}

Router::~Router() {
  abandonFrom(0);
  if (root_ && !root_->parentWidget()) delete root_;
}

QWidget* Router::widget() {
  // root_ is a QPointer: if the widget was destroyed along with its parent, the next call makes a
  // new one from the same history.
  if (!root_) {
    root_ = new Navigator(this, options_.pageHost ? options_.pageHost() : makeTopPageHost(),
                          options_.pageHost);
    render();
  }
  return root_;
}

Router* Router::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<const Navigator*>(w)) return navigator->router();
  }
  return nullptr;
}

const Location& Router::location() const {
  // Gives the returned reference something lasting to point at when the history is empty, as when
  // the initial location could not be shown.
  static const Location kRoot;
  return entries_.empty() ? kRoot : entries_.back().location;
}

void Router::go(const QString& location, const QVariant& extra) {
  show(Location::parse(location), extra, false);
}

void Router::push(const QString& location, const QVariant& extra) {
  show(Location::parse(location), extra, true);
}

SharedFuture<QVariant> Router::pushForResult(const QString& location, const QVariant& extra) {
  Completer<QVariant> result;
  // Taken before the completer is moved away; show() may complete it before returning.
  SharedFuture<QVariant> future = result.future();
  show(Location::parse(location), extra, true, std::move(result));
  return future;
}

void Router::abandonFrom(std::size_t first) {
  for (std::size_t i = first; i < entries_.size(); ++i) {
    // Completed explicitly because an entry destroyed with an open completer would fail its future
    // with BrokenPromise instead of giving an invalid value.
    if (entries_[i].result) entries_[i].result->complete(QVariant());
  }
}

bool Router::canPop() const {
  if (entries_.size() > 1) return true;
  if (entries_.empty()) return false;
  const std::vector<Match>& chain = entries_.front().chain;
  // A single location can go back only to a page of its own chain. [shell, /home, /home/chat/42]
  // can, since /home lies beneath; [shell, /home] cannot, since only an empty shell would remain.
  return chain.size() >= 2 && !chain[chain.size() - 2].route->isShell();
}

void Router::pop() {
  pop(QVariant());
}

void Router::pop(const QVariant& result) {
  if (!canPop()) return;
  // Asked before the history is touched, so a page that holds leaves everything as it was.
  if (auto* hold = root_ ? dynamic_cast<PopHold*>(root_->topPage()) : nullptr) {
    if (hold->holdPop()) return;
  }
  if (entries_.size() > 1) {
    // Told after the page has gone; its awaiter resumes on a later turn of the loop anyway.
    std::optional<Completer<QVariant>> waiting = std::move(entries_.back().result);
    // The completer was moved out first: if its last copy died with the entry, the waiter would
    // get BrokenPromise instead of the result.
    entries_.pop_back();
    if (waiting) waiting->complete(result);
  } else {
    Entry& entry = entries_.front();
    // With one entry, back shortens the chain: /home/chat/42 becomes /home. The new location comes
    // from the matched path, so the query and the extra value of the old one are dropped.
    entry.chain.pop_back();
    entry.location = Location::parse(entry.chain.back().matchedLocation);
    entry.extra = QVariant();
  }
  // Where back leads goes through the redirect like any other location.
  const Location now = entries_.back().location;
  std::optional<Location> target = resolve(now);
  if (target && !(*target == now)) {
    show(*target, {}, false);
    return;
  }
  render();
  emit locationChanged();
}

void Router::refresh() {
  if (entries_.empty()) {
    show(Location::parse(options_.initialLocation), {}, false);
    return;
  }
  const Location now = entries_.back().location;
  std::optional<Location> target = resolve(now);
  if (target && !(*target == now)) show(*target, {}, false);
}

void Router::rebuild() {
  if (!root_) return;
  // With no records left, setPages() finds nothing to keep and builds each page again.
  root_->clear();
  render();
}

std::optional<Location> Router::resolve(Location location) {
  if (!options_.redirect) return location;
  // Runs at most six times: five redirects are followed, and the sixth call has to accept the
  // location. Answering with the same location counts as accepting it.
  for (int i = 0; i <= kRedirectLimit; ++i) {
    std::optional<QString> next = options_.redirect(location);
    if (!next) return location;
    Location target = Location::parse(*next);
    if (target == location) return location;
    location = std::move(target);
  }
  log(QStringLiteral("too many redirects, last to ") + location.path());
  return std::nullopt;
}

bool Router::show(const Location& asked, const QVariant& extra, bool pushing,
                  std::optional<Completer<QVariant>> result) {
  std::optional<Location> target = resolve(asked);
  std::optional<std::vector<Match>> chain;
  if (target) {
    chain = match(*target);
    if (!chain) log(QStringLiteral("no page for ") + target->path());
  }
  // Nothing has been changed yet, so a failed navigation leaves the history alone and only
  // releases its waiter.
  if (!chain) {
    if (result) result->complete(QVariant());
    return false;
  }
  // A navigation that was sent elsewhere replaces the history and loses its extra value.
  const bool redirected = !(*target == asked);
  Entry entry{*target, redirected ? QVariant() : extra, std::move(*chain), std::nullopt};
  if (pushing && !redirected && !entries_.empty()) {
    entry.result = std::move(result);
    entries_.push_back(std::move(entry));
  } else {
    abandonFrom(0);
    entries_.clear();
    entries_.push_back(std::move(entry));
    // Not laid over anything: nobody gets a result from it.
    if (result) result->complete(QVariant());
  }
  render();
  emit locationChanged();
  return true;
}

std::optional<std::vector<Router::Match>> Router::match(const Location& location) const {
  std::vector<Match> chain;
  if (matchFrom(options_.routes, location.encodedSegments(), location.segments(), 0, QString(), {},
                chain)) {
    return chain;
  }
  return std::nullopt;
}

bool Router::matchFrom(const std::vector<Route>& routes, const QStringList& encoded,
                       const QStringList& decoded, qsizetype position, const QString& matched,
                       const QHash<QString, QString>& parameters, std::vector<Match>& chain) const {
  for (const Route& route : routes) {
    if (route.isShell()) {
      // A shell takes no segments, so position, path and parameters pass through unchanged. It
      // never ends a match itself: one of its routes must.
      chain.push_back({&route, matched, parameters});
      if (matchFrom(route.routes_, encoded, decoded, position, matched, parameters, chain)) {
        return true;
      }
      chain.pop_back();
      continue;
    }
    const qsizetype length = route.pattern_.size();
    // Also keeps the segment indexes below in range.
    if (position + length > encoded.size()) continue;
    // A copy per candidate, so parameters of a branch that fails do not leak into the next one.
    QHash<QString, QString> found = parameters;
    bool fits = true;
    for (qsizetype i = 0; fits && i < length; ++i) {
      const QString& part = route.pattern_[i];
      if (part.startsWith(u':')) {
        found.insert(part.mid(1), decoded[position + i]);
      } else {
        fits = part == decoded[position + i];
      }
    }
    if (!fits) continue;
    QString here = matched;
    // Built from encoded segments while parameters are decoded: for "chat/a%2Fb" the path keeps
    // "a%2Fb" and the parameter is "a/b", so a slash inside a value does not split the path.
    for (qsizetype i = 0; i < length; ++i) here += u'/' + encoded[position + i];
    if (here.isEmpty()) here = QStringLiteral("/");
    chain.push_back({&route, here, found});
    // A page matches only when every segment is used. For /home/chat/42, "/home" takes one and its
    // child "chat/:id" two, which makes three of three.
    if (position + length == encoded.size()) return true;
    if (matchFrom(route.routes_, encoded, decoded, position + length, here, found, chain)) {
      return true;
    }
    // Undoes the push before the next sibling is tried, so chain holds only the path being
    // explored.
    chain.pop_back();
  }
  return false;
}

void Router::render() {
  if (!root_) return;
  // A page built during the render may make the router move: render again afterwards.
  if (rendering_) {
    dirty_ = true;
    return;
  }
  rendering_ = true;
  do {
    dirty_ = false;
    renderOnce();
  } while (dirty_ && root_);
  rendering_ = false;
}

void Router::renderOnce() {
  // The pages of every navigator, by its path: "" for the root, then a shell's key per level.
  std::map<QString, std::vector<Navigator::PageSpec>> navigators;
  // Creates the root's list even when there are no entries.
  navigators[QString()];
  const std::vector<Match>* previous = nullptr;
  std::vector<QString> previousInner;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    const std::vector<Match>& chain = entry.chain;
    // A pushed location adds only the pages it does not share with the one beneath.
    std::size_t shared = 0;
    if (previous) {
      // Say /home/chat/42 is pushed over /home, both in one shell. The chains share [shell,
      // /home], so only the chat page is added, on the shell's navigator.
      while (shared < chain.size() && shared < previous->size() &&
             (*previous)[shared].route == chain[shared].route &&
             (*previous)[shared].matchedLocation == chain[shared].matchedLocation) {
        ++shared;
      }
      // A location wholly contained in the one beneath still needs a page of its own, so its last
      // match is added again.
      if (shared == chain.size()) --shared;
    }
    std::vector<QString> inner(chain.size());
    QString navigator;
    for (std::size_t j = 0; j < chain.size(); ++j) {
      if (j < shared) {
        // Shared levels add no page but still tell which navigator the first new page belongs to.
        navigator = inner[j] = previousInner[j];
        continue;
      }
      const Match& match = chain[j];
      const bool leaf = j + 1 == chain.size();
      QString key = match.route->isShell() ? shellKey(match.route) : match.matchedLocation;
      if (leaf && !entry.location.rawQuery().isEmpty()) key += u'?' + entry.location.rawQuery();
      std::vector<Navigator::PageSpec>& pages = navigators[navigator];
      // Pushing /home over /home as entry 1 gives the key "/home@1". For a shell the key is also
      // part of the inner path, so two copies of it do not pool their pages in one list.
      for (const auto& page : pages) {
        if (page.key == key) {
          key += u'@' + QString::number(i);
          break;
        }
      }
      inner[j] = match.route->isShell() ? navigator + u'/' + key : navigator;
      pages.push_back(
          {key, match.route,
           RouteState{entry.location, match.matchedLocation, match.parameters, entry.extra},
           match.route->isShell() ? inner[j] : QString(), leaf});
      navigator = inner[j];
    }
    previous = &chain;
    previousInner = std::move(inner);
  }
  // Static because the lookup returns a reference, which must outlive the call.
  static const std::vector<Navigator::PageSpec> kNone;
  root_->setPages(navigators[QString()],
                  [&navigators](const QString& path) -> const std::vector<Navigator::PageSpec>& {
                    auto found = navigators.find(path);
                    return found == navigators.end() ? kNone : found->second;
                  });
}

void Router::log(const QString& text) const {
  if (options_.log) options_.log(text);
}

// ---- navigators ----

Navigator::Navigator(Router* router, std::unique_ptr<PageHost> host, Router::HostFactory hosts)
    : router_(router), host_(std::move(host)), hosts_(std::move(hosts)) {
  setObjectName("navigator");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(host_->widget());
}

Navigator::~Navigator() = default;

void Navigator::setPages(const std::vector<PageSpec>& pages, const Lookup& lookup) {
  std::size_t kept = 0;
  // Pages are kept by position from the bottom up; the first difference ends the run, and what
  // lies above it is replaced even if it reappears later. A page whose widget was deleted
  // elsewhere also ends it.
  while (kept < records_.size() && kept < pages.size()) {
    const Record& record = records_[kept];
    const PageSpec& spec = pages[kept];
    if (!record.page || record.key != spec.key || record.route != spec.route) break;
    // Only the last page depends on the extra value, so a page beneath is not rebuilt when a
    // location above it carries another.
    if (spec.leaf && record.extra != spec.state.extra) break;
    ++kept;
  }
  for (std::size_t i = 0; i < kept; ++i) {
    Record& record = records_[i];
    const PageSpec& spec = pages[i];
    if (spec.leaf) record.extra = spec.state.extra;
    if (spec.route->update_) spec.route->update_(record.page, spec.state);
    // A kept shell's own pages may still differ, so the comparison goes on inside it.
    if (record.inner) record.inner->setPages(lookup(spec.innerPath), lookup);
  }
  std::vector<Record> leaving(records_.begin() + std::ptrdiff_t(kept), records_.end());
  // Cut before the host is touched, so topPage() no longer reports pages that are leaving.
  records_.resize(kept);

  if (kept == pages.size()) {
    // Only pages leave: the top one with its transition when a page stays under it.
    for (std::size_t i = 0; i + 1 < leaving.size(); ++i) {
      if (leaving[i].page) host_->remove(leaving[i].page);
    }
    if (!leaving.empty() && leaving.back().page) {
      // Going from [A, B, C] to [A] removes B at once and pops C with the transition, straight
      // onto A. With nothing kept there is no page to reveal, so the last one is removed at once
      // too.
      if (kept > 0) {
        host_->pop();
      } else {
        host_->remove(leaving.back().page);
      }
    }
    return;
  }
  // From [/home, /home/chat/a] to [/home, /home/chat/b], the old chat goes first without a
  // transition, then the new one moves in over /home.
  for (const Record& record : leaving) {
    if (record.page) host_->remove(record.page);
  }
  for (std::size_t i = kept; i < pages.size(); ++i) {
    Record record = build(pages[i], lookup);
    // Only the top page moves in, and only over a page that stays.
    const bool animated = i + 1 == pages.size() && kept > 0;
    host_->push(record.page, pages[i].route->fullscreenDialog(), animated);
    records_.push_back(std::move(record));
  }
}

QWidget* Navigator::topPage() const {
  if (records_.empty()) return nullptr;
  const Record& top = records_.back();
  if (top.inner) {
    // An inner navigator without pages gives null, and the shell's own page is the answer.
    if (QWidget* inner = top.inner->topPage()) return inner;
  }
  return top.page;
}

void Navigator::clear() {
  // Navigators inside shells need no clearing of their own, as their records go with them.
  for (const Record& record : records_) {
    if (record.page) host_->remove(record.page);
  }
  records_.clear();
}

Navigator::Record Navigator::build(const PageSpec& spec, const Lookup& lookup) {
  Record record{spec.key, spec.leaf ? spec.state.extra : QVariant(), spec.route, {}, {}};
  if (spec.route->isShell()) {
    // The factory is handed on so that shells nested deeper get the same kind of host.
    auto* inner = new Navigator(router_, hosts_ ? hosts_() : makeTopPageHost(), hosts_);
    record.inner = inner;
    record.page = spec.route->buildShell_(spec.state, inner);
    // A builder may return null; an empty widget then holds the place, since the host and the
    // records need a page.
    if (!record.page) record.page = new QWidget;
    // A shell that did not place its navigator still owns it.
    if (!inner->parent()) inner->setParent(record.page);
    // Filled after the shell is built, so its builder receives a navigator that is still empty.
    inner->setPages(lookup(spec.innerPath), lookup);
  } else {
    record.page = spec.route->build_(spec.state);
    if (!record.page) record.page = new QWidget;
  }
  return record;
}

}  // namespace mirelvoss

#include "moc_router.cpp"
