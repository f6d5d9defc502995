/*
 * Tells whether the clipboard holds something to attach and turns it into picked files. Local
 * files come first, then text, which means there is nothing to attach, and last a bare picture,
 * which is written to the given folder as a PNG. hasFiles() and read() apply the same order and
 * must change together.
 */
#include "app/platform/clipboard_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>

namespace mirelvoss {
namespace {

// Shared by the whole process, so two pastes within the same microsecond still get different file
// names.
std::atomic<std::int64_t> pastedImages{0};

const QMimeData* clipboardData() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->mimeData() : nullptr;
}

// Plain text itself, not the text form the toolkit makes of a list of addresses.
bool offersText(const QMimeData& data) {
  const QStringList formats = data.formats();
  return std::any_of(formats.begin(), formats.end(),
                     [](const QString& f) { return f.startsWith(QStringLiteral("text/plain")); });
}

// One local file is enough; web addresses alone do not count.
bool localFiles(const QMimeData& data) {
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

}  // namespace

std::optional<PickedFile> pastedPicture(const QString& folder, const QByteArray& png) {
  if (png.isEmpty()) return std::nullopt;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const QString path = QDir(folder).filePath(
      QStringLiteral("pasted-%1-%2.png").arg(micros).arg(pastedImages.fetch_add(1)));
  // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
  // partial picture at path.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
    throw std::runtime_error("the pasted picture could not be written");
  }
  PickedFile pasted;
  pasted.path = path;
  pasted.name = QStringLiteral("image.png");
  pasted.mime = QStringLiteral("image/png");
  pasted.copy = true;
  return pasted;
}

// Empty for a null image or a failed encoding, which pastedPicture() takes as nothing to paste.
QByteArray pngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !QImageWriter(&buffer, "png").write(image)) return {};
  return png;
}

std::vector<PickedFile> copiedFiles(const QStringList& paths) {
  std::vector<PickedFile> files;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) continue;  // links followed; folders skipped
    PickedFile copied;
    copied.path = info.filePath();
    copied.name = info.fileName();
    files.push_back(copied);
  }
  return files;
}

// True does not promise that read() returns files: a copied folder counts here but is skipped
// there.
bool QtClipboardFiles::hasFiles() {
  const QMimeData* data = clipboardData();
  if (!data) return false;
  // A file manager offers the files' addresses as text too; the files are what was copied.
  if (localFiles(*data)) return true;
  return !offersText(*data) && data->hasImage();
}

QCoro::Task<std::vector<PickedFile>> QtClipboardFiles::read(QString folder) {
  std::vector<PickedFile> files;
  // The clipboard owns this data and may replace it; the body has no co_await, so it is used up
  // before the event loop runs again.
  const QMimeData* data = clipboardData();
  if (!data) co_return files;
  const bool filesCopied = localFiles(*data);
  if (!filesCopied && offersText(*data)) co_return files;
  // If the picture cannot be encoded, control falls through to the paths, which hold no local file
  // in this case, and the result is empty.
  if (!filesCopied && data->hasImage()) {
    if (auto pasted = pastedPicture(folder, pngOf(qvariant_cast<QImage>(data->imageData())))) {
      files.push_back(*pasted);
      co_return files;
    }
  }
  QStringList paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  co_return copiedFiles(paths);
}

}  // namespace mirelvoss
