#include "app/core/media/send/probe.h"

#include <gtest/gtest.h>

#include "app/core/media/send/video_probe.h"
#include "localservice/media_samples.h"
#include "tests/app/core/media/send/send_files.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::pictureBytes;
using test::writeFile;

TEST(ProbePhoto, MeasuresTheFullSizeAndHashesASmallCopy) {
  QTemporaryDir dir;
  const Probe wide =
      test::await(probePhoto(writeFile(dir, "w.png", pictureBytes({8000, 2000}, "png"))));
  EXPECT_EQ(wide.width, 8000);
  EXPECT_EQ(wide.height, 2000);
  ASSERT_TRUE(wide.blurhash);
  EXPECT_FALSE(wide.frame);

  const Probe none = test::await(probePhoto(writeFile(dir, "n.jpg", "no picture at all")));
  EXPECT_TRUE(none.empty()) << none.toString().toStdString();
  EXPECT_TRUE(test::await(probePhoto(dir.filePath("missing.png"))).empty());
}

struct ScriptedDeps : ProbeDeps {
  VideoInfo info;
  bool loadFails = false;
  std::optional<QByteArray> frame;
  int frames = 0;

  QCoro::Task<VideoInfo> loadVideo(QString) override {
    if (loadFails) throw std::runtime_error("no video");
    co_return info;
  }
  QCoro::Task<std::optional<QByteArray>> videoFrame(QString) override {
    ++frames;
    co_return frame;
  }
};

TEST(ProbeVideo, KeepsWhatTheDeviceCouldMeasure) {
  ScriptedDeps noSize;
  noSize.info = {0, 0, 4200};
  const Probe p = test::await(probeVideo("v.mp4", noSize));
  EXPECT_EQ(p.durationMs, 4200);
  EXPECT_FALSE(p.width || p.height || p.frame || p.blurhash);
  EXPECT_EQ(noSize.frames, 0);

  ScriptedDeps broken;
  broken.loadFails = true;
  EXPECT_TRUE(test::await(probeVideo("v.mp4", broken)).empty());

  // A still that is no picture is kept, without a BlurHash.
  ScriptedDeps badStill;
  badStill.info = {640, 360, 0};
  badStill.frame = QByteArray("garbage");
  const Probe kept = test::await(probeVideo("v.mp4", badStill));
  EXPECT_EQ(kept.width, 640);
  EXPECT_EQ(kept.durationMs, 0);
  EXPECT_TRUE(kept.frame);
  EXPECT_FALSE(kept.blurhash);
}

TEST(DeviceProbeDeps, MeasuresRealClipsAndGivesUpOnOtherFiles) {
  QTemporaryDir dir;
  for (auto sample : {localservice::Sample::mp4, localservice::Sample::webm}) {
    const auto path = localservice::writeSample(sample, dir.path());
    ASSERT_TRUE(path);
    const Probe p = test::await(probeVideo(*path, DeviceProbeDeps::instance()), 20000);
    EXPECT_EQ(p.width, 160) << path->toStdString();
    EXPECT_EQ(p.height, 120);
    ASSERT_TRUE(p.durationMs);
    EXPECT_NEAR(double(*p.durationMs), 1000, 150);
    EXPECT_TRUE(p.frame && !p.frame->isEmpty());
    EXPECT_TRUE(p.blurhash);
  }
  const auto pdf = localservice::writeSample(localservice::Sample::pdf, dir.path());
  EXPECT_TRUE(test::await(probeVideo(*pdf, DeviceProbeDeps::instance()), 20000).empty());
}

}  // namespace
}  // namespace mirelvoss
