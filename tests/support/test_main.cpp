// The one main of every test program: a Qt application on the offscreen platform, so
// that widgets, timers, sockets and coroutines all have their event loop. Programs that stand
// for a person run on xcb (their CTest entry says so) against the display scripts/test starts;
// run by hand without a display, they fall back to offscreen and say so.
#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty()) platform = "offscreen";
  if (platform == "xcb" && qgetenv("DISPLAY").isEmpty()) {
    std::fprintf(stderr, "test: no X display; running on the offscreen platform instead of xcb\n");
    platform = "offscreen";
  }
  qputenv("QT_QPA_PLATFORM", platform);
  // Each test program keeps caches, data and settings in folders of its own: the programs run
  // side by side, and the application empties its send and media folders when it starts.
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
