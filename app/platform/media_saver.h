#pragma once
// Saving a received photo, video or file where the user chooses. The caller hands the saver
// a write step; the saver asks for the target (the suggested name made safe first, since it
// comes from the other person), runs the step on it (the caller downloads straight into the
// file) and marks the saved file as downloaded. On the desktop the outcome is cancelled or
// file; gallery is for platforms that save into a photo gallery.
//
//   SaveOutcome done = co_await saver->save(cacheFolder, [=](QString file) {
//     return fetch->download(target, file);
//   }, SavedAs::photo, "image/png", "mirelvoss-a1b2c3d4.png");

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "base/shared_future.h"

namespace mirelvoss {

enum class SavedAs { file, photo, video };
enum class SaveOutcome { cancelled, file, gallery };

class MediaSaver {
 public:
  using CacheFolder = std::function<SharedFuture<QString>()>;
  // Writes the media into the file; its failure ends the save and reaches the caller.
  using WriteStep = std::function<QCoro::Task<void>(QString file)>;

  virtual ~MediaSaver() = default;
  // The key of the save command's label.
  virtual const char* labelKey() const = 0;
  virtual QCoro::Task<SaveOutcome> save(CacheFolder cacheFolder, WriteStep write, SavedAs kind,
                                        QString mime, QString name) = 0;
};

// The toolkit's save dialog; the file gets the "user.xdg.origin.url" attribute with the
// service's origin where the file system keeps such attributes.
class DesktopMediaSaver : public MediaSaver {
 public:
  // The chosen path for the suggested name, or none when cancelled. Tests put their own
  // choice here.
  using Chooser = std::function<QCoro::Task<std::optional<QString>>(QString suggested)>;
  // The origin recorded in the downloaded mark (scheme, host and port); empty: no mark.
  using Origin = std::function<QString()>;

  explicit DesktopMediaSaver(Origin origin, Chooser chooser = {});

  const char* labelKey() const override;
  QCoro::Task<SaveOutcome> save(CacheFolder cacheFolder, WriteStep write, SavedAs kind,
                                QString mime, QString name) override;

 private:
  Origin origin_;
  Chooser chooser_;
};

// Records where a saved file came from: on Linux the origin as its "user.xdg.origin.url"
// attribute, on Windows the internet zone's mark (zone_mark.h). True when it was written.
// Never an error: a file system without such attributes or streams just has no mark.
bool markDownloaded(const QString& path, const QString& origin) noexcept;

}  // namespace mirelvoss
