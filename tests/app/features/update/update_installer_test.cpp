// The installer against the local service's TLS port, with a fake process starter, exit and
// signature check: the address rules, the checks in their order with their messages, and the
// unattended start of the checked file.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/features/update/update_installer.h"
#include "tests/app/features/update/update_fixture.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"

namespace mirelvoss {
namespace {

// The body is 300'002 bytes long, and the size cases below are one byte off that number.
const QByteArray kInstaller = QByteArray("MZ") + QByteArray(300'000, 'i');

// Gives lower-case hex, the form in which the manifest carries the digest.
std::string sha256Of(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The download and the files are real; starting a process, leaving the program and judging the
// signature are replaced by recorders.
class Installer : public ::testing::Test {
 protected:
  Installer() {
    // The file lies two folders below the manifest, so a successful install also covers names with
    // a folder part.
    test::offerUpdate(service_, {.file = "builds/v2/setup-0.2.exe", .installer = kInstaller});
  }

  // The parts capture this fixture, so an installer must not outlive it. They read the two
  // switches when they are called, which lets a test change them between installs.
  std::shared_ptr<WindowsUpdateInstaller> installer() {
    return std::make_shared<WindowsUpdateInstaller>(WindowsUpdateInstaller::Parts{
        .client = client_,
        .tempFolder = [this] { return temp_.path(); },
        .startProcess =
            [this](const QString& program, const QStringList& arguments) {
              started_.append({program, arguments});
              // The bytes are read at the moment of the start, so they are what the process would
              // have run. A file that cannot be opened leaves them empty.
              startedBytes_ = [&] {
                QFile file(program);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
              }();
              return startWorks_;
            },
        .exit = [this] { ++exits_; },
        .signedByPublisher =
            [this](const QString& path) {
              // Recorded before the answer, so an empty list proves that the signature check was
              // never reached.
              verified_.append(path);
              return signatureGood_;
            }});
  }
  // Takes the entry from the manifest the service really serves, so its size and digest fit the
  // installer until a test changes them.
  UpdateInfo offered() {
    return UpdateInfo{
        DownloadsManifest::fromJson(service_.service().downloads().manifest()).windows.value(),
        false};
  }
  // The optional can be dereferenced because productionConfig names the service's own host as the
  // production host.
  QUrl manifestUrl() { return *updateUrl(test::productionConfig(service_)); }
  // The message of the failure, or "" when install came back normally.
  QString install(const UpdateInfo& update, const QUrl& manifest) {
    // Only UpdateDownloadException becomes a message. Any other exception leaves this method and
    // fails the test.
    try {
      test::await(installer()->install(update, manifest), 10'000);
      return {};
    } catch (const UpdateDownloadException& e) {
      return e.message();
    }
  }
  // Folders are listed as well, so a private folder left behind empty would still be noticed.
  QStringList leftInTemp() {
    return QDir(temp_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  }

  test::LocalService service_;
  test::TrustTestCertificate trust_;
  std::shared_ptr<QNetworkAccessManager> client_ = std::make_shared<QNetworkAccessManager>();
  QTemporaryDir temp_;
  QList<QPair<QString, QStringList>> started_;
  QByteArray startedBytes_;
  QStringList verified_;
  int exits_ = 0;
  // Both switches start as true, so an install succeeds unless a test says otherwise.
  bool signatureGood_ = true;
  bool startWorks_ = true;
};

TEST_F(Installer, StartsTheCheckedFileFromAPrivateFolderWithTheFourSwitchesThenExits) {
  EXPECT_EQ(install(offered(), manifestUrl()), "");
  ASSERT_EQ(started_.size(), 1);
  const auto& [program, arguments] = started_.front();
  EXPECT_EQ(arguments,
            QStringList({"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"}));
  // The manifest's folder part was fetched; the file is saved under the fixed name alone.
  EXPECT_EQ(startedBytes_, kInstaller);
  // The program path comes with the platform's own separators and is turned back before Qt splits
  // it.
  const QFileInfo saved(QDir::fromNativeSeparators(program));
  EXPECT_EQ(saved.fileName(), "mirelvoss-setup.exe");
  // The file sits exactly one folder below the temporary one, as in
  // temp/private/mirelvoss-setup.exe. The canonical path is compared because the temporary folder
  // may be reached through a link.
  EXPECT_EQ(QFileInfo(saved.path()).path(), QFileInfo(temp_.path()).canonicalFilePath());
  EXPECT_EQ(QFile::permissions(saved.path()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther),
            QFileDevice::Permissions());
  // The signature was checked once, and on the very path that was started.
  EXPECT_EQ(verified_, QStringList{program});
  EXPECT_EQ(exits_, 1);
}

TEST_F(Installer, EachCheckFailsWithItsMessageInOrderAndNothingStartsOrStays) {
  const UpdateInfo good = offered();
  const QUrl manifest = manifestUrl();
  // Changes one copy of the good entry, so a case differs from a working install only in what it
  // names.
  auto with = [&good](auto change) {
    UpdateInfo update = good;
    change(update.entry);
    return update;
  };
  struct Case {
    const char* name;
    UpdateInfo update;
    QUrl manifest;
    QString message;
  };
  const QString beside = "the file is not beside the manifest";
  // The same path as the real manifest on the service's plain HTTP address, so only the scheme and
  // port differ.
  const QUrl plain = service_.baseUrl().resolved(QUrl("/download/files/latest.json"));
  // Cases with two faults fix the order of the checks: the status is reported before a wrong size,
  // and the size before a wrong digest.
  const Case cases[] = {
      {"a file leaving the folder", with([](DownloadEntry& e) { e.file = "../x.cmd"; }), manifest,
       beside},
      {"a file on another host",
       with([](DownloadEntry& e) { e.file = "https://evil.example/download/files/setup.exe"; }),
       manifest, beside},
      {"a file over plain HTTP", with([this](DownloadEntry& e) {
         e.file = service_.baseUrl()
                      .resolved(QUrl("/download/files/setup.exe"))
                      .toString()
                      .toStdString();
       }),
       manifest, beside},
      {"a file with a backslash", with([](DownloadEntry& e) { e.file = "builds\\setup.exe"; }),
       manifest, beside},
      {"a manifest over plain HTTP", good, plain, beside},
      {"a missing file", with([](DownloadEntry& e) { e.file = "gone.exe"; }), manifest,
       "status 404"},
      {"a missing file whose size is wrong too", with([](DownloadEntry& e) {
         e.file = "gone.exe";
         e.size = 3;
       }),
       manifest, "status 404"},
      {"a body one byte over the size, wrong digest too", with([](DownloadEntry& e) {
         // The entry now claims 300'001 bytes for a body of 300'002.
         e.size -= 1;
         e.sha256 = std::string(64, '0');
       }),
       manifest, "the size does not match"},
      {"a body shorter than the size", with([](DownloadEntry& e) { e.size += 1; }), manifest,
       "the size does not match"},
      {"the right file with an upper-case digest", with([](DownloadEntry& e) {
         // The same digest in capitals is refused, so the comparison is by exact characters.
         e.sha256 = QString::fromStdString(e.sha256).toUpper().toStdString();
       }),
       manifest, "the SHA-256 does not match"},
  };
  // The served digest is right to begin with; otherwise the upper-case case could fail for another
  // reason.
  ASSERT_EQ(good.entry.sha256, sha256Of(kInstaller));
  for (const Case& c : cases) {
    EXPECT_EQ(install(c.update, c.manifest), c.message) << c.name;
    // All these failures come before the signature check.
    EXPECT_TRUE(verified_.isEmpty()) << c.name;
    EXPECT_TRUE(started_.isEmpty()) << c.name;
    EXPECT_EQ(exits_, 0) << c.name;
    EXPECT_EQ(leftInTemp(), QStringList()) << c.name;
  }
}

TEST_F(Installer, AnUnsignedOrUnstartableInstallerFailsWithoutExiting) {
  signatureGood_ = false;
  EXPECT_EQ(install(offered(), manifestUrl()), "the signature does not verify");
  EXPECT_TRUE(started_.isEmpty());
  signatureGood_ = true;
  // Now the start is attempted and refused. The program must keep running, since no installer is
  // there to take over.
  startWorks_ = false;
  EXPECT_EQ(install(offered(), manifestUrl()), "the installer did not start");
  EXPECT_EQ(exits_, 0);
  // Covers both failed installs, because they share the temporary folder.
  EXPECT_EQ(leftInTemp(), QStringList());
}

TEST(InstallerUrl, ResolvesBesideTheManifestOnly) {
  const QUrl manifest("https://example.app/download/files/latest.json");
  struct Case {
    const char* file;
    std::optional<QString> expected;
  };
  // Dots are resolved before the folder is compared: builds/../../x.exe becomes /download/x.exe
  // and is out. Port 443 written out equals the https default and passes, while 8443 is another
  // origin. A name starting with two slashes keeps the scheme but brings its own host.
  const Case cases[] = {
      {"setup.exe", "https://example.app/download/files/setup.exe"},
      {"builds/setup.exe", "https://example.app/download/files/builds/setup.exe"},
      {"https://EXAMPLE.app:443/download/files/setup.exe",
       "https://example.app:443/download/files/setup.exe"},
      {"../x.cmd", std::nullopt},
      {"builds/../../x.exe", std::nullopt},
      {"/download/other/setup.exe", std::nullopt},
      {"//evil.example/download/files/setup.exe", std::nullopt},
      {"https://example.app:8443/download/files/setup.exe", std::nullopt},
      {"https://user@example.app/download/files/setup.exe", std::nullopt},
      {"file:///C:/setup.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<QUrl> url = WindowsUpdateInstaller::installerUrl(manifest, c.file);
    EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.expected) << c.file;
  }
}

}  // namespace
}  // namespace mirelvoss
