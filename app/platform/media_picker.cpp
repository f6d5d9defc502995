/*
 * Lets the user choose one file and describes it as a PickedFile. Both file and photoOrVideo go
 * through pick, which awaits the chooser and turns its path into the result; they differ only in
 * label and filter. Capturing gives none at once.
 */
#include "app/platform/media_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace mirelvoss {
namespace {

QCoro::Task<std::optional<QString>> openMediaDialog(QString label, QString filter) {
  const QString path =
      QFileDialog::getOpenFileName(QApplication::activeWindow(), label, QString(), filter);
  // The dialog returns an empty path when cancelled, which becomes none here so that pick need not
  // test for it.
  std::optional<QString> chosen;
  if (!path.isEmpty()) chosen = path;
  co_return chosen;
}

}  // namespace

const QStringList& DesktopMediaPicker::photoOrVideoExtensions() {
  static const QStringList list = {"jpg", "jpeg", "png", "webp", "heic", "heif", "avif",
                                   "gif", "bmp",  "mp4", "m4v",  "mov",  "webm", "3gp"};
  return list;
}

DesktopMediaPicker::DesktopMediaPicker(Chooser chooser)
    : chooser_(chooser ? std::move(chooser) : Chooser(openMediaDialog)) {}

QCoro::Task<std::optional<PickedFile>> DesktopMediaPicker::pick(QString label, QString filter) {
  const std::optional<QString> path = co_await chooser_(label, filter);
  std::optional<PickedFile> picked;
  if (path) {
    PickedFile file;
    file.path = *path;
    file.name = QFileInfo(*path).fileName();
    file.copy = false;  // the dialog reports no MIME type
    picked = file;
  }
  co_return picked;
}

QCoro::Task<std::optional<PickedFile>> DesktopMediaPicker::file() {
  return pick(QString(), QString());
}

QCoro::Task<std::optional<PickedFile>> DesktopMediaPicker::photoOrVideo(QString label) {
  QStringList patterns;
  for (const QString& extension : photoOrVideoExtensions()) patterns << "*." + extension;
  // The dialog takes its patterns from the parentheses: the label Media gives "Media (*.jpg *.jpeg
  // ... *.3gp)".
  const QString filter = label + QStringLiteral(" (") + patterns.join(' ') + ')';
  return pick(label, filter);
}

QCoro::Task<std::optional<PickedFile>> DesktopMediaPicker::takePhoto() {
  co_return std::nullopt;
}

QCoro::Task<std::optional<PickedFile>> DesktopMediaPicker::takeVideo() {
  co_return std::nullopt;
}

}  // namespace mirelvoss
