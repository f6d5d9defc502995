// The media library (FFmpeg, libheif) is not linked by the application: the first feature that
// needs it loads it, as a voice take does here.
#include <dlfcn.h>

#include <vector>

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/core/media/av_library.h"
#include "app/core/media/voice/aac_writer.h"

namespace mirelvoss {
namespace {

// With RTLD_NOLOAD dlopen returns a handle only if the library is already in the process, so
// asking does not load it. A successful call still adds a reference, which dlclose gives back.
bool avLibraryLoaded() {
  void* handle = dlopen(kAvLibraryFile, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(MediaLibrary, TheApplicationLibraryLinksNoCodecs) {
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"),
                {QStringLiteral("-d"), QStringLiteral(MIRELVOSS_APP_LIBRARY)});
  ASSERT_TRUE(readelf.waitForFinished(30'000));
  const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
  // Shows that readelf produced a real listing; empty output would pass the checks below for any
  // library.
  ASSERT_TRUE(dynamic.contains(QStringLiteral("libQt6Core"))) << dynamic.toStdString();
  for (const char* name : {"libavformat", "libavcodec", "libswscale", "libheif", "libmv_av"}) {
    EXPECT_FALSE(dynamic.contains(QString::fromLatin1(name))) << name;
  }
}

TEST(MediaLibrary, TheFirstVoiceTakeLoadsItAndIsWritten) {
  // Holds only while no earlier test in the same process has used the library.
  ASSERT_FALSE(avLibraryLoaded()) << "nothing in this program should have loaded it yet";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("take.m4a"));
  AacWriter writer;
  writer.open(path);
  EXPECT_TRUE(avLibraryLoaded());
  // Round brackets make kSampleRate samples of value 1000, one second of sound; braces would make
  // a list of two values.
  const std::vector<std::int16_t> second(AacWriter::kSampleRate, 1000);
  writer.write(second);
  writer.finish();
  EXPECT_EQ(writer.samples(), AacWriter::kSampleRate);
  EXPECT_GT(QFileInfo(path).size(), 1000);
}

}  // namespace
}  // namespace mirelvoss
