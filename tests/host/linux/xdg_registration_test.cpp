/*
 * Checks the desktop files that make the program the handler of its link scheme and start it at
 * login. Each test points the XDG variables at a fresh temporary home, reads the folders from
 * them, runs the registration or autostart code, and compares the files' text with what is
 * expected. Several tests edit a file between two calls, to tell a rewrite from an untouched file
 * and to imitate the desktop or another copy of the program.
 */
#include "host/linux/xdg_registration.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace mirelvoss::host {
namespace {

// A file that cannot be opened gives a null string, which the callers' text checks treat like an
// empty file.
QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; a failure ends this
// helper, not the calling test. The folder must already exist, as QFile does not create it.
void writeAll(const QString& path, const QString& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.toUtf8());
}

// The user's XDG folders point into a temporary home for each test.
class XdgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    // Read after both variables are set, so the folders lie under home_.
    folders_ = XdgFolders::fromEnvironment();
  }
  void TearDown() override {
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
  }

  QTemporaryDir home_;
  XdgFolders folders_;
  const QString path_ = QStringLiteral("/opt/Mirelvoss/Mirelvoss");
};

TEST_F(XdgTest, EntriesLandInTheUsersFolders) {
  EXPECT_EQ(folders_.schemeEntry(),
            home_.filePath(QStringLiteral("data/applications/mirelvoss.desktop")));
  EXPECT_EQ(folders_.mimeApps(), home_.filePath(QStringLiteral("config/mimeapps.list")));
  EXPECT_EQ(folders_.autostartEntry(),
            home_.filePath(QStringLiteral("config/autostart/mirelvoss.desktop")));
}

TEST_F(XdgTest, SchemeIsRegisteredOnceAndAgainWhenMoved) {
  // Other handlers of the user stay as they were.
  QDir().mkpath(folders_.config);
  writeAll(folders_.mimeApps(),
           "[Default Applications]\ntext/html=firefox.desktop\n\n[Added "
           "Associations]\nimage/png=gimp.desktop\n");
  XdgUrlScheme scheme(folders_);
  EXPECT_TRUE(registerUrlScheme(scheme, path_.toStdU16String()));
  const QString entry = readAll(folders_.schemeEntry());
  EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/Mirelvoss/Mirelvoss\" %u\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("MimeType=x-scheme-handler/mirelvoss;\n")));
  // The new line goes directly under its section heading, and the lines already there keep their
  // text and order.
  EXPECT_EQ(readAll(folders_.mimeApps()),
            "[Default Applications]\nx-scheme-handler/mirelvoss=mirelvoss.desktop\n"
            "text/html=firefox.desktop\n\n[Added Associations]\nimage/png=gimp.desktop\n");

  // The same program again writes nothing (a mark in the file survives).
  writeAll(folders_.schemeEntry(), entry + "# kept\n");
  EXPECT_TRUE(registerUrlScheme(scheme, path_.toStdU16String()));
  EXPECT_TRUE(readAll(folders_.schemeEntry()).endsWith(QStringLiteral("# kept\n")));
  // Another letter case, or another folder, registers again.
  EXPECT_TRUE(registerUrlScheme(scheme, u"/opt/mirelvoss/Mirelvoss"));
  EXPECT_FALSE(readAll(folders_.schemeEntry()).contains(QStringLiteral("# kept")));
  // Registering a second time must replace the default line, not add another one.
  EXPECT_EQ(readAll(folders_.mimeApps()).count(QStringLiteral("x-scheme-handler/mirelvoss=")), 1);
}

TEST_F(XdgTest, ExecQuotingSurvivesAwkwardPaths) {
  const QString awkward = QStringLiteral("/home/ana/My \"Apps\"/100% $HOME/a\\b/Mirelvoss");
  XdgUrlScheme scheme(folders_);
  ASSERT_TRUE(registerUrlScheme(scheme, awkward.toStdU16String()));
  // Inside the quotes a quote, a dollar sign and a backslash each gain a backslash, and % is
  // doubled because a single one starts a field code. So 100% becomes 100%% and a\b becomes a\\b,
  // while the %u that stands for the link stays outside the quotes.
  EXPECT_EQ(desktopEntryValue(folders_.schemeEntry(), QStringLiteral("Exec")),
            QStringLiteral("\"/home/ana/My \\\"Apps\\\"/100%% \\$HOME/a\\\\b/Mirelvoss\" %u"));
  // Read back, it is the command the scheme expects: no second write.
  EXPECT_EQ(scheme.storedOpenCommand(), scheme.openCommand(awkward.toStdU16String()));
}

TEST_F(XdgTest, Autostart) {
  XdgAutostart autostart(folders_);
  const std::u16string ours = xdgAutostartCommand(path_);
  EXPECT_EQ(ours, u"\"/opt/Mirelvoss/Mirelvoss\" --tray");
  EXPECT_FALSE(isAutostartOn(autostart, ours));
  EXPECT_TRUE(setAutostart(autostart, ours, true));
  EXPECT_TRUE(readAll(folders_.autostartEntry())
                  .contains(QStringLiteral("Exec=\"/opt/Mirelvoss/Mirelvoss\" --tray")));

  // The desktop's start-up settings turn it off in either of two ways.
  for (const char* mark : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    // Switching on at the end of each round rewrites the entry without the mark, so the second
    // round tests its own mark alone.
    writeAll(folders_.autostartEntry(), readAll(folders_.autostartEntry()) + mark);
    EXPECT_FALSE(isAutostartOn(autostart, ours)) << mark;
    EXPECT_TRUE(setAutostart(autostart, ours, true)) << mark;  // on clears the mark
  }
  // The result is the state afterwards, not success: false here means that autostart is now off.
  EXPECT_FALSE(setAutostart(autostart, ours, false));
  EXPECT_FALSE(QFile::exists(folders_.autostartEntry()));

  // Another copy's entry is not ours to delete.
  setAutostart(autostart, xdgAutostartCommand(QStringLiteral("/home/ana/Mirelvoss")), true);
  // The state for our command is off, yet the file stays because its Exec names another path.
  EXPECT_FALSE(setAutostart(autostart, ours, false));
  EXPECT_TRUE(QFile::exists(folders_.autostartEntry()));
}

}  // namespace
}  // namespace mirelvoss::host
