#pragma once
// Carries out an update: downloads the installer the manifest names, checks it, starts it for
// an unattended installation and ends this program so that the installer can replace it.
//
// Downloaded code is run only after every check: the file must lie beside the manifest on the
// same HTTPS host; the body streams to disk (never held whole) into a fresh private folder
// under a fixed name, and is given up as soon as it grows past the manifest's size; then status,
// size and SHA-256 are checked in that order, then the publisher's signature. The installer is
// started directly, never through a shell.
//
//   auto installer = container.read(updateInstallerProvider);
//   co_await installer->install(update, manifestUrl);   // throws UpdateDownloadException

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/features/update/update_check.h"
#include "base/provider.h"

namespace mirelvoss {

class UpdateDownloadException : public std::exception {
 public:
  explicit UpdateDownloadException(QString message)
      : message_(std::move(message)), what_("UpdateDownloadException: " + message_.toStdString()) {}
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::string what_;
};

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Does not come back on success in a real run (the program ends); any failure is thrown.
  virtual QCoro::Task<void> install(UpdateInfo update, QUrl manifestUrl) = 0;
};

// The installer's command line after the program: an unattended installation.
inline const QStringList kInstallerSwitches = {
    QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
    QStringLiteral("/CLOSEAPPLICATIONS")};
// The saved installer's name in its private folder, whatever the manifest calls it.
inline constexpr char kInstallerFileName[] = "mirelvoss-setup.exe";

class WindowsUpdateInstaller : public UpdateInstaller {
 public:
  struct Parts {
    std::shared_ptr<QNetworkAccessManager> client;
    // The user's temporary folder; the private download folder is made inside it.
    std::function<QString()> tempFolder;
    // Starts the program with the arguments, no shell; true once it runs.
    std::function<bool(const QString& program, const QStringList& arguments)> startProcess;
    // Ends this program with exit code 0.
    std::function<void()> exit;
    // Whether the file carries a valid signature of the publisher.
    std::function<bool(const QString& path)> signedByPublisher;
  };

  explicit WindowsUpdateInstaller(Parts parts) : parts_(std::move(parts)) {}

  QCoro::Task<void> install(UpdateInfo update, QUrl manifestUrl) override;

  // The entry's file resolved beside the manifest; none when it would leave the manifest's
  // folder, host, port or HTTPS.
  static std::optional<QUrl> installerUrl(const QUrl& manifestUrl, const QString& file);

 private:
  Parts parts_;
};

// The application's installer: the shared HTTP client, the system's temporary folder, a
// detached process, the application's exit, and the Authenticode check for the configured
// publisher (which refuses everything where there is no such check).
extern const Provider<std::shared_ptr<UpdateInstaller>> updateInstallerProvider;

}  // namespace mirelvoss
