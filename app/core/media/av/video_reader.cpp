// A video's size, turn and length, and a still of it, with libavformat and libavcodec.
#include "app/core/media/av/av_parts.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTransform>

#include "app/core/media/send/probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace mirelvoss::av {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The still's longer side.
constexpr int kFrameSide = 640;
// In microseconds, the unit of AV_TIME_BASE: the still is taken a tenth of a second into the
// video.
constexpr std::int64_t kFrameAtUs = 100'000;

// libavformat calls this during blocking work; a nonzero result makes it give up with an error,
// which openInput reports as no video and the frame loop takes as the end of the packets.
int pastDeadline(void* opaque) {
  return SteadyClock::now() > *static_cast<const SteadyClock::time_point*>(opaque) ? 1 : 0;
}

// The FFmpeg free functions take the address of a pointer and null it. Here that is the deleter's
// own copy, which is dropped right after.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// The deadline must outlive the input: the callback reads it on every blocking step.
Input openInput(const QString& path, SteadyClock::time_point* deadline) {
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw std::runtime_error("no memory for the video");
  raw->interrupt_callback.callback = pastDeadline;
  raw->interrupt_callback.opaque = deadline;
  // Only local files: no protocol may fetch or run anything on behalf of the file.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&raw, path.toUtf8().constData(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) throw std::runtime_error("no video");  // raw was freed
  Input input(raw);
  // The input already owns the context, so throwing here closes the file too.
  if (avformat_find_stream_info(raw, nullptr) < 0) throw std::runtime_error("no video");
  return input;
}

int videoStream(AVFormatContext* input) {
  // The two -1 values ask for no particular stream and no related one, leaving the choice to
  // FFmpeg.
  const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) throw std::runtime_error("no video stream");
  return index;
}

// The turn the picture needs, clockwise, in degrees: 0, 90, 180 or 270.
int turnOf(const AVStream* stream) {
  const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  // FFmpeg gives the rotation counterclockwise, hence the minus. A matrix that holds no rotation
  // gives NaN, which counts as no turn.
  const double angle = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (!std::isfinite(angle)) return 0;
  // Rounds to the nearest quarter turn and brings negatives into range: -90 gives -1, then -1 + 4
  // = 3, so 270; 360 gives 4, then 0.
  return int(((std::lround(angle / 90.0) % 4) + 4) % 4) * 90;
}

}  // namespace

VideoInfo readVideoInfo(const QString& path, SteadyClock::time_point deadline) {
  // The callback holds the address of this function's own parameter, which outlives the local
  // input.
  Input input = openInput(path, &deadline);
  const AVStream* stream = input->streams[videoStream(input.get())];
  VideoInfo info;
  info.width = stream->codecpar->width;
  info.height = stream->codecpar->height;
  // The stored size is before the turn, so a quarter turn either way swaps the sides: 1920 x 1080
  // turned by 90 is reported as 1080 x 1920.
  if (turnOf(stream) % 180 == 90) std::swap(info.width, info.height);
  // The container's length is in microseconds, so 2,500,000 becomes 2500 ms. Without it the
  // stream's own length is used, converted from its time base; with neither, durationMs keeps its
  // initial value.
  if (input->duration != AV_NOPTS_VALUE && input->duration >= 0) {
    info.durationMs = input->duration / (AV_TIME_BASE / 1000);
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
    info.durationMs = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
  }
  return info;
}

// A file that cannot be opened or has no video stream throws, as in readVideoInfo; a failure after
// that, in decoding, scaling or writing the JPEG, gives nullopt.
std::optional<QByteArray> readVideoFrame(const QString& path, SteadyClock::time_point deadline) {
  Input input = openInput(path, &deadline);
  const int index = videoStream(input.get());
  AVStream* stream = input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return std::nullopt;
  }
  // Frame timestamps count in the stream's time base, so the target is converted to it: with
  // 1/90000 it is 9000.
  const std::int64_t target =
      av_rescale_q(kFrameAtUs, AVRational{1, AV_TIME_BASE}, stream->time_base);
  // Seeking backward lands on a key frame at or before the target, from which the decoder can
  // start; the frames in between are decoded and passed over.
  av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);  // from the start when it fails

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFree> kept;
  const auto take = [&]() {
    // Keeps the latest frame, and stops at the first at or after the target.
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      // The clone is a new reference to the same pixel buffers, so they survive the unref that
      // readies frame for the next receive. Resetting kept releases the previous candidate.
      kept.reset(av_frame_clone(frame.get()));
      av_frame_unref(frame.get());
      // A frame without a timestamp cannot be compared with the target, so it is accepted at once.
      if (kept && (kept->best_effort_timestamp == AV_NOPTS_VALUE ||
                   kept->best_effort_timestamp >= target)) {
        return true;
      }
    }
    return false;
  };
  bool done = false;
  // The deadline is tested here as well, because the interrupt callback covers only reading, not
  // the time spent decoding.
  while (!done && SteadyClock::now() < deadline && av_read_frame(input.get(), packet.get()) >= 0) {
    // A packet the decoder refuses is skipped, so one damaged packet does not end the search.
    if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
      done = take();
    }
    // Packets of other streams are released too, before the next read reuses the packet.
    av_packet_unref(packet.get());
  }
  if (!done && SteadyClock::now() < deadline) {
    // A null packet marks the end of the stream and makes the decoder give up its delayed frames.
    // The result of take is not needed: in a video shorter than the target, kept simply holds the
    // last frame.
    avcodec_send_packet(decoder.get(), nullptr);  // drain what the decoder holds
    take();
  }
  if (!kept || kept->width < 1 || kept->height < 1) return std::nullopt;

  // A 1920 x 1080 frame gets a scale of 1/3 and becomes 640 x 360; a frame already within 640
  // keeps its size.
  const double scale = std::min(1.0, double(kFrameSide) / std::max(kept->width, kept->height));
  const int width = std::max(1, int(std::lround(kept->width * scale)));
  const int height = std::max(1, int(std::lround(kept->height * scale)));
  std::unique_ptr<SwsContext, ScaleFree> scaler(
      sws_getContext(kept->width, kept->height, AVPixelFormat(kept->format), width, height,
                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  QImage still(width, height, QImage::Format_RGBA8888);
  std::uint8_t* planes[4] = {still.bits(), nullptr, nullptr, nullptr};
  int strides[4] = {int(still.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler.get(), kept->data, kept->linesize, 0, kept->height, planes, strides) <= 0) {
    return std::nullopt;
  }
  // Turned after scaling, so that only the small still is rotated: 640 x 360 becomes 360 x 640 for
  // a quarter turn.
  if (const int turn = turnOf(stream)) still = still.transformed(QTransform().rotate(turn));

  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!QImageWriter(&buffer, "jpeg").write(still.convertToFormat(QImage::Format_RGB888))) {
    return std::nullopt;
  }
  return jpeg;
}

}  // namespace mirelvoss::av
