#pragma once
// Two questions screens ask before doing what only makes sense while the user sees it
// (marking messages read, looping animated pictures):
//
// - appInViewProvider: is the application on screen at all? Its window is visible, the
//   application is not in the background and not shrunk to picture-in-picture.
// - InFront::of(widget): is the widget's page the front page? Its page is the current page of
//   its stack, and so is every enclosing page that an InFront marks, up to the root.

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "app/platform/platform_providers.h"
#include "base/notifier.h"
#include "base/provider.h"

namespace mirelvoss {

// The application's lifecycle as the toolkit reports it.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };

// pip: false. No visibility source: in view unless hidden, paused or detached (an unknown
// state counts as in view). A known visibility: in view when visible and neither hidden,
// paused nor detached, so an unfocused visible window is in view.
bool appInView(std::optional<AppLifecycle> state, bool pip, std::optional<bool> visible);

using BoolNotifier = Notifier<bool>;
using LifecycleNotifier = Notifier<std::optional<AppLifecycle>>;

// The host window's visibility flag is windowVisibilityProvider (app/platform): null where
// there is no host window.
// Whether the application is in picture-in-picture: a phone-only state, never true on the
// desktop.
extern const Provider<std::shared_ptr<BoolNotifier>> pictureInPictureProvider;
// The lifecycle, following the Qt application's state (active: resumed, inactive: inactive,
// hidden: hidden, suspended: paused).
extern const Provider<std::shared_ptr<LifecycleNotifier>> appLifecycleProvider;

// The in-view flag: recomputed on every change of the lifecycle or the visibility flag;
// rebuilt when either source or the picture-in-picture flag changes.
class AppInView : public BoolNotifier {
 public:
  // visibility may be null; it outlives the flag (the host window lives for the whole run).
  AppInView(BoolNotifier* visibility, bool pip, std::shared_ptr<LifecycleNotifier> lifecycle);

 private:
  bool now() const;

  BoolNotifier* visibility_;
  bool pip_;
  std::shared_ptr<LifecycleNotifier> lifecycle_;
  Subscription visibilityWatch_;
  Subscription lifecycleWatch_;
};

extern const Provider<std::shared_ptr<AppInView>> appInViewProvider;

// Marks its child's pages as in front only while its own page is: placed around a
// navigator's stack (the signed-in shell's, the chats shell's). It holds no state of its
// own; flagChanged tells when the answer for its content changed.
class InFront : public QWidget {
  Q_OBJECT

 public:
  explicit InFront(QWidget* child, QWidget* parent = nullptr);

  // InFront::of(this): false when an enclosing InFront is not in front or its own page is
  // not current.
  bool flag() const { return flag_; }

  // Whether the widget is in front: no enclosing InFront says no, and the page that holds
  // it is the current page of its stack (true when no page holds it).
  static bool of(const QWidget* widget);

  // Calls fn with of(widget) now and whenever the answer changes, for as long as the
  // widget lives. The stacks and marks above it are looked up again whenever it or a
  // widget above it moves.
  static void follow(QWidget* widget, std::function<void(bool)> fn);

 signals:
  void flagChanged(bool inFront);

 private:
  bool flag_ = true;
};

}  // namespace mirelvoss
