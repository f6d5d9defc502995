#pragma once
// The call pieces that only a phone fills, in the form they take here: there is no phone
// bridge (androidNativeProvider gives none), so the audio route button is empty and takes no
// space, and the away marking holds no reason. The picture-in-picture flag is
// pictureInPictureProvider (app/features/common/in_view.h), always false here.
//
//   Subscription keep = container.listen(androidAwayProvider);   // the root keeps it

#include <variant>

#include <QWidget>

#include "base/provider.h"

namespace mirelvoss {

// The call screen's audio route button ("call-route"): empty without the phone's routes.
class AudioRouteButton : public QWidget {
  Q_OBJECT

 public:
  explicit AudioRouteButton(QWidget* parent = nullptr);

  QSize sizeHint() const override { return {0, 0}; }
};

// Holds the away reasons of a call shown over the lock screen or in picture-in-picture; only
// the phone bridge can show a call so, so without it nothing is held. It has no value.
extern const Provider<std::monostate> androidAwayProvider;

}  // namespace mirelvoss
