/*
 * Checks that a probe reports the size, length, still and BlurHash of a photo or video, and gives
 * an empty Probe where nothing can be measured. Photos are measured from files written into a
 * temporary folder. Videos are probed first through ScriptedDeps, which answers from fields the
 * test sets, and then through the real DeviceProbeDeps with sample clips. Each probe is awaited to
 * its end before its result is compared.
 */
#include "app/core/media/send/probe.h"

#include <gtest/gtest.h>

#include "app/core/media/send/video_probe.h"
#include "localservice/media_samples.h"
#include "tests/app/core/media/send/send_files.h"
#include "tests/support/async_wait.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace mirelvoss {
namespace {

// The clip copied into a new MP4 whose video track says to turn it a quarter.
bool remuxTurned(const QString& from, const QString& to) {
  AVFormatContext* in = nullptr;
  // A failed avformat_open_input leaves nothing allocated, so this return has nothing to free.
  // Later failures run on through ok to the cleanup at the end.
  if (avformat_open_input(&in, from.toUtf8().constData(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(in, nullptr);
  AVFormatContext* out = nullptr;
  avformat_alloc_output_context2(&out, nullptr, "mp4", to.toUtf8().constData());
  bool ok = out != nullptr;
  for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
    // The copied tag belongs to the source container; zero lets the MP4 muxer choose its own.
    s->codecpar->codec_tag = 0;
    s->time_base = in->streams[i]->time_base;
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      // A display matrix is 3 by 3 integers of 32 bits, hence nine of them. The stream owns the
      // buffer.
      auto* matrix = reinterpret_cast<std::int32_t*>(
          av_stream_new_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
      // The pixels stay 160 by 120. The quarter turn is written down here and nowhere else, so the
      // reader must apply it to arrive at 120 by 160.
      av_display_rotation_set(matrix, -90);
    }
  }
  ok = ok && avio_open(&out->pb, to.toUtf8().constData(), AVIO_FLAG_WRITE) >= 0 &&
       avformat_write_header(out, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  while (ok && av_read_frame(in, packet) >= 0) {
    // The muxer may change a stream's time base while writing the header, so timestamps are
    // converted to the one the output has now.
    av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                         out->streams[packet->stream_index]->time_base);
    // The call takes over the packet's data and leaves the packet blank, so it can be read into
    // again without an unref.
    ok = av_interleaved_write_frame(out, packet) >= 0;
  }
  av_packet_free(&packet);
  ok = ok && av_write_trailer(out) >= 0;
  if (out) avio_closep(&out->pb);
  avformat_free_context(out);
  avformat_close_input(&in);
  return ok;
}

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

// Plays the device for probeVideo. A test sets info, loadFails and frame beforehand, and frames
// counts how often a still was asked for.
struct ScriptedDeps : ProbeDeps {
  VideoInfo info;
  bool loadFails = false;
  std::optional<QByteArray> frame;
  int frames = 0;

  QCoro::Task<VideoInfo> loadVideo(QString) override {
    // Thrown inside a coroutine, this is kept in the task and comes out where the task is awaited,
    // not at the call.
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
  // The length is known but the size is not: the zeros must not be reported as a size, and no
  // still is asked for.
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
  // A known length of 0 is kept as 0. An unset optional would not compare equal to it.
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
    // Asserted, because the next line dereferences it; that one accepts 850 to 1150 ms.
    ASSERT_TRUE(p.durationMs);
    EXPECT_NEAR(double(*p.durationMs), 1000, 150);
    EXPECT_TRUE(p.frame && !p.frame->isEmpty());
    EXPECT_TRUE(p.blurhash);
  }
  const QString turned = dir.filePath("turned.mp4");
  ASSERT_TRUE(
      remuxTurned(*localservice::writeSample(localservice::Sample::mp4, dir.path()), turned));
  const Probe upright = test::await(probeVideo(turned, DeviceProbeDeps::instance()), 20000);
  EXPECT_EQ(upright.width, 120);
  EXPECT_EQ(upright.height, 160);
  ASSERT_TRUE(upright.frame);
  // The still is decoded to see that its pixels are turned too, and not just the reported size.
  EXPECT_EQ(QImage::fromData(*upright.frame).size(), QSize(120, 160));

  const auto pdf = localservice::writeSample(localservice::Sample::pdf, dir.path());
  EXPECT_TRUE(test::await(probeVideo(*pdf, DeviceProbeDeps::instance()), 20000).empty());
}

}  // namespace
}  // namespace mirelvoss
