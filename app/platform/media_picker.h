#pragma once
// Picking files to send from the attach sheet: any file, or a photo or video from one type
// group. Picked files are the user's own (never deleted by the application). The desktop has
// no camera capture: taking a photo or a video gives none.
//
//   std::optional<PickedFile> f = co_await picker->photoOrVideo(t(locale, "attach.gallery"));

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "app/platform/picked_file.h"

namespace mirelvoss {

class MediaPicker {
 public:
  virtual ~MediaPicker() = default;
  // None when cancelled.
  virtual QCoro::Task<std::optional<PickedFile>> file() = 0;
  virtual QCoro::Task<std::optional<PickedFile>> photoOrVideo(QString label) = 0;
  virtual QCoro::Task<std::optional<PickedFile>> takePhoto() = 0;
  virtual QCoro::Task<std::optional<PickedFile>> takeVideo() = 0;
};

// The toolkit's open dialog.
class DesktopMediaPicker : public MediaPicker {
 public:
  // The extensions of the photo-or-video group, in the order shown.
  static const QStringList& photoOrVideoExtensions();

  // The chosen path, or none when cancelled; an empty filter shows every file. Tests put
  // their own choice here.
  using Chooser = std::function<QCoro::Task<std::optional<QString>>(QString label, QString filter)>;

  explicit DesktopMediaPicker(Chooser chooser = {});

  QCoro::Task<std::optional<PickedFile>> file() override;
  QCoro::Task<std::optional<PickedFile>> photoOrVideo(QString label) override;
  QCoro::Task<std::optional<PickedFile>> takePhoto() override;
  QCoro::Task<std::optional<PickedFile>> takeVideo() override;

 private:
  QCoro::Task<std::optional<PickedFile>> pick(QString label, QString filter);

  Chooser chooser_;
};

}  // namespace mirelvoss
