/*
 * Turns the user's choice in an open dialog into a photo's bytes and MIME type held in memory.
 * pick awaits the chooser, checks the size before opening the file, reads it whole and then
 * settles the type. The dialog filter and photoMimeOfName both work from the extension; the bytes
 * are not inspected.
 */
#include "app/platform/photo_picker.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace mirelvoss {
namespace {

QCoro::Task<std::optional<DesktopPhotoPicker::Chosen>> openDialog(QString label) {
  QStringList patterns;
  for (const QString& extension : DesktopPhotoPicker::extensions()) {
    patterns << QStringLiteral("*.") + extension;
  }
  const QString filter = label + QStringLiteral(" (") + patterns.join(' ') + ')';
  const QString path =
      QFileDialog::getOpenFileName(QApplication::activeWindow(), label, QString(), filter);
  if (path.isEmpty()) co_return std::nullopt;
  // The toolkit's dialog reports no MIME type; the name decides.
  co_return DesktopPhotoPicker::Chosen{path, QString()};
}

}  // namespace

QString PickedPhoto::toString() const {
  return QStringLiteral("PickedPhoto(%1, %2 bytes)").arg(mime).arg(bytes.size());
}

QString photoMimeOfName(const QString& name) {
  // Folders go first, so a dot in one is not taken for an extension: "a.b/photo" has none and gets
  // the generic type.
  const QString last = name.section('\\', -1).section('/', -1);
  const qsizetype dot = last.lastIndexOf('.');
  const QString extension = dot < 0 ? QString() : last.mid(dot + 1).toLower();
  if (extension == "jpg" || extension == "jpeg") return QStringLiteral("image/jpeg");
  if (extension == "png" || extension == "webp" || extension == "gif" || extension == "heic" ||
      extension == "heif") {
    return QStringLiteral("image/") + extension;
  }
  return QStringLiteral("application/octet-stream");
}

const QStringList& DesktopPhotoPicker::extensions() {
  static const QStringList list = {"jpg", "jpeg", "png", "webp", "gif", "heic", "heif"};
  return list;
}

DesktopPhotoPicker::DesktopPhotoPicker(Chooser chooser)
    : chooser_(chooser ? std::move(chooser) : Chooser(openDialog)) {}

QCoro::Task<std::optional<PickedPhoto>> DesktopPhotoPicker::pick(QString label) {
  std::optional<Chosen> chosen = co_await chooser_(label);
  if (!chosen) co_return std::nullopt;
  QFile file(chosen->path);
  // The limit is inclusive: 52,428,800 bytes pass, one more throws. A path that no longer exists
  // has size 0 and gets past here, to fail at open.
  if (file.size() > kMaxBytes) throw PhotoTooLarge();
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("the photo could not be opened: " + file.errorString().toStdString());
  }
  PickedPhoto photo;
  photo.bytes = file.readAll();
  // A reported type that is empty or does not start with "image/" gives way to the extension.
  photo.mime = chosen->mime.startsWith(QStringLiteral("image/")) ? chosen->mime
                                                                 : photoMimeOfName(chosen->path);
  co_return photo;
}

}  // namespace mirelvoss
