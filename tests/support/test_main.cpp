// The one main of every test program: a Qt application on the offscreen platform, so
// that widgets, timers, sockets and coroutines all have their event loop.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                    : qgetenv("QT_QPA_PLATFORM"));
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
