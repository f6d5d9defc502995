#pragma once
// Pasting files into a chat: what the clipboard holds as a picture or as copied files. Files
// copied in a file manager come as local file addresses with a text form beside them, and are
// attached; otherwise text wins: a clipboard that offers text holds no files for us and the
// text is pasted.
//
//   if (clipboard->hasFiles()) {
//     std::vector<PickedFile> files = co_await clipboard->read(sendFolder);
//   }

#include <optional>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "app/platform/picked_file.h"

class QClipboard;
class QImage;

namespace mirelvoss {

class ClipboardFiles {
 public:
  virtual ~ClipboardFiles() = default;
  virtual bool hasFiles() = 0;
  // A picture becomes one PNG file in folder (the application's copy); copied files are
  // given by path (the user's own), skipping folders and what does not exist. May be empty.
  virtual QCoro::Task<std::vector<PickedFile>> read(QString folder) = 0;
};

// What every platform's paste makes of the clipboard: a picture's PNG bytes written to folder
// as "pasted-<micros>-<n>.png" (none for no bytes; throws when the file cannot be written),
// and copied files by path, keeping existing regular files only (links followed).
std::optional<PickedFile> pastedPicture(const QString& folder, const QByteArray& png);
std::vector<PickedFile> copiedFiles(const QStringList& paths);
// An image as PNG bytes; empty when it cannot be encoded.
QByteArray pngOf(const QImage& image);

// The toolkit's clipboard (X11 and Wayland alike).
class QtClipboardFiles : public ClipboardFiles {
 public:
  bool hasFiles() override;
  QCoro::Task<std::vector<PickedFile>> read(QString folder) override;
};

}  // namespace mirelvoss
