#pragma once
// Pasting files into a chat: what the clipboard holds as a picture or as copied files. Files
// copied in a file manager come as local file addresses with a text form beside them, and are
// attached; otherwise text wins: a clipboard that offers text holds no files for us and the
// text is pasted.
//
//   if (clipboard->hasFiles()) {
//     std::vector<PickedFile> files = co_await clipboard->read(sendFolder);
//   }

#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/platform/picked_file.h"

class QClipboard;

namespace mirelvoss {

class ClipboardFiles {
 public:
  virtual ~ClipboardFiles() = default;
  virtual bool hasFiles() = 0;
  // A picture becomes one PNG file in folder (the application's copy); copied files are
  // given by path (the user's own), skipping folders and what does not exist. May be empty.
  virtual QCoro::Task<std::vector<PickedFile>> read(QString folder) = 0;
};

// The toolkit's clipboard (X11 and Wayland alike).
class QtClipboardFiles : public ClipboardFiles {
 public:
  bool hasFiles() override;
  QCoro::Task<std::vector<PickedFile>> read(QString folder) override;
};

}  // namespace mirelvoss
