// The Windows build's platform: the desktop platform with the Windows services in place of the
// generic ones. Each adapter only carries values between Qt and the Qt-free pieces beside it
// (data protection and the store's file, the microphone switches, the clipboard), which hold
// every rule and are tested under wine.
#include <QImage>
#include <QStandardPaths>

#include "app/core/log/log.h"
#include "app/platform/clipboard_files.h"
#include "app/platform/desktop_platform.h"
#include "app/platform/secrets/file_secret_store.h"
#include "app/platform/windows/clipboard_access.h"
#include "app/platform/windows/registry_text.h"
#include "app/platform/windows/secret_file.h"

namespace mirelvoss {

namespace {

std::filesystem::path folderOf(QStandardPaths::StandardLocation location) {
  const QString folder = QStandardPaths::writableLocation(location);
  if (folder.isEmpty()) throw SecretFileError("no folder for the secret store");
  return std::filesystem::path(folder.toStdU16String());
}

// "secrets.dat" in the cache folder; an earlier version's store moves out of the roaming
// folder once. The file's calls are synchronous and short, so nothing waits between them.
class WindowsSecretStore final : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    const std::optional<std::string> value = run([&] { return file().read(key.toStdString()); });
    co_return value ? std::optional(QString::fromStdString(*value)) : std::nullopt;
  }
  QCoro::Task<void> write(QString key, QString value) override {
    run([&] { file().write(key.toStdString(), value.toStdString()); });
    co_return;
  }
  QCoro::Task<void> remove(QString key) override {
    run([&] { file().remove(key.toStdString()); });
    co_return;
  }
  QCoro::Task<void> removeAll() override {
    run([&] { file().removeAll(); });
    co_return;
  }

 private:
  WindowsSecretFile& file() {
    if (!file_) {
      file_.emplace(folderOf(QStandardPaths::CacheLocation),
                    folderOf(QStandardPaths::AppDataLocation), [](std::string_view line) {
                      appLog(logarea::kSecrets,
                             QString::fromUtf8(line.data(), qsizetype(line.size())));
                    });
    }
    return *file_;
  }
  // The file's failures as the store's callers know them.
  template <class Action>
  static auto run(Action action) -> decltype(action()) {
    try {
      return action();
    } catch (const SecretFileFailure& failure) {
      if (failure.op() == "disk") throw SecretFileError(failure.what());
      throw SecretStoreException(QString::fromStdString(failure.op()),
                                 QString::fromStdString(failure.code().value_or(std::string())));
    }
  }

  std::optional<WindowsSecretFile> file_;
};

// The privacy switches that Windows keeps in the registry; nothing is shown by asking.
class WindowsMicrophone final : public Microphone {
 public:
  QCoro::Task<bool> allowed() override { co_return !microphoneOff(readRegistryText); }
  QCoro::Task<MicAccess> request() override {
    co_return microphoneOff(readRegistryText) ? MicAccess::systemOff : MicAccess::granted;
  }
  QCoro::Task<bool> openSettings() override { co_return openMicrophoneSettings(); }
};

// The clipboard's picture or copied files; a packed bitmap becomes PNG through Qt's decoder.
class WindowsClipboard final : public ClipboardFiles {
 public:
  bool hasFiles() override { return clipboardHasFiles(access_); }
  QCoro::Task<std::vector<PickedFile>> read(QString folder) override {
    const ClipboardContent content = takeClipboardContent(access_);
    QByteArray png;
    if (content.png) {
      png = QByteArray(reinterpret_cast<const char*>(content.png->data()),
                       qsizetype(content.png->size()));
    } else if (content.bmp) {
      png = pngOf(QImage::fromData(QByteArray(reinterpret_cast<const char*>(content.bmp->data()),
                                              qsizetype(content.bmp->size())),
                                   "BMP"));
    }
    if (std::optional<PickedFile> pasted = pastedPicture(folder, png))
      co_return std::vector<PickedFile>{*pasted};
    QStringList paths;
    for (const std::u16string& path : content.files) paths << QString::fromStdU16String(path);
    co_return copiedFiles(paths);
  }

 private:
  Win32ClipboardAccess access_;
};

class WindowsPlatform final : public DesktopPlatform {
 public:
  WindowsPlatform()
      : DesktopPlatform(QStringLiteral("windows"),
                        [] { return std::make_shared<WindowsSecretStore>(); }) {}
  Microphone* microphone() override { return &microphone_; }
  ClipboardFiles* clipboardFiles() override { return &clipboard_; }

 private:
  WindowsMicrophone microphone_;
  WindowsClipboard clipboard_;
};

}  // namespace

AppPlatform& AppPlatform::current() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace mirelvoss
