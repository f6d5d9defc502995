#pragma once
// Picking a photo for the user's own picture: an open dialog limited to the photo types,
// then the whole file read into memory with its MIME type.
//
//   PhotoPicker* picker = container.read(photoPickerProvider);
//   try {
//     std::optional<PickedPhoto> photo = co_await picker->pick(t(locale(), "me.photo"));
//     if (!photo) co_return;                          // cancelled
//   } catch (const PhotoTooLarge&) { ... "media.tooLarge" ... }

#include <functional>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace mirelvoss {

struct PickedPhoto {
  QByteArray bytes;  // the whole file
  QString mime;

  // "PickedPhoto(<mime>, <length> bytes)"
  QString toString() const;
};

// A photo file over the limit, found before it is read.
class PhotoTooLarge : public std::runtime_error {
 public:
  PhotoTooLarge() : std::runtime_error("PhotoTooLarge") {}
};

class PhotoPicker {
 public:
  virtual ~PhotoPicker() = default;
  // The photo chosen, or none when the dialog was cancelled. Fails with PhotoTooLarge.
  virtual QCoro::Task<std::optional<PickedPhoto>> pick(QString label) = 0;
};

// "image/jpeg" for "a.JPG" and the other photo types by extension; else
// "application/octet-stream".
QString photoMimeOfName(const QString& name);

// The desktop picker: the toolkit's open dialog with one type group, named by the label.
class DesktopPhotoPicker : public PhotoPicker {
 public:
  static constexpr qint64 kMaxBytes = 52'428'800;
  static const QStringList& extensions();

  // A chosen file: its path and the MIME type the dialog reports (empty when none).
  struct Chosen {
    QString path;
    QString mime;
  };
  // Shows the dialog; none when cancelled. Tests put their own choice here.
  using Chooser = std::function<QCoro::Task<std::optional<Chosen>>(QString label)>;

  explicit DesktopPhotoPicker(Chooser chooser = {});

  QCoro::Task<std::optional<PickedPhoto>> pick(QString label) override;

 private:
  Chooser chooser_;
};

}  // namespace mirelvoss
