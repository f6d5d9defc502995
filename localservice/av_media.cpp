/*
 * Reads and writes media through FFmpeg: a still from a video, a GIF turned into an MP4, level
 * bars for a recording, generated tones and clips, and a summary of a file's streams. Reading goes
 * through Input, which opens the container, Decoder, which opens one stream of it, and decodeAll,
 * which hands the frames to a callback. Writing goes through Encoder in a fixed order: open,
 * addVideo or addAudio, begin, the pictures or tone, finish. Failures come back as false or an
 * empty optional, and the destructors of these three types release what they hold on every return.
 */
#include "localservice/av_media.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "localservice/stored_file.h"

namespace mirelvoss::localservice::av {

namespace {

// FFmpeg's own chatter stays out of the service's log; errors are answered by results.
void quiet() {
  // A static initialiser runs once even when several threads arrive together. The level is global
  // to the process, so other users of FFmpeg in it fall silent too.
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
}

// ---- reading ----

int readPacket(void* opaque, std::uint8_t* into, int size) {
  const std::int64_t got =
      static_cast<StoredFile*>(opaque)->read(reinterpret_cast<char*>(into), size);
  // FFmpeg expects a negative code for both failure and end of data; a plain 0 is not a valid end
  // mark, so it becomes AVERROR_EOF.
  if (got < 0) return AVERROR(EIO);
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t seekIn(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<StoredFile*>(opaque);
  // AVSEEK_FORCE is a flag added to whence and must be cleared before the comparisons. AVSEEK_SIZE
  // asks for the length and moves nothing.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return file->size();
  const std::int64_t target = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? file->pos() + offset
                              : whence == SEEK_END ? file->size() + offset
                                                   : -1;
  return file->seek(target) ? target : -1;
}

// Owns the demuxer and, for a stored file, the I/O context beneath it. That context keeps a bare
// pointer to the StoredFile, which therefore must outlive the Input.
struct Input {
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  ~Input() {
    // The demuxer goes first, since it reads through io. With custom I/O, closing it leaves io to
    // us, and the buffer is freed through io->buffer because FFmpeg may have replaced the one
    // allocated in open.
    avformat_close_input(&fmt);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
  // The stored file as FFmpeg's input.
  bool open(StoredFile& file) {
    quiet();
    constexpr int kBuffer = 64 * 1024;
    // The file may have been read before; probing has to start at its first byte.
    file.seek(0);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) return false;
    io = avio_alloc_context(buffer, kBuffer, 0, &file, readPacket, nullptr, seekIn);
    if (!io) {
      // Until the I/O context exists nothing else owns the buffer, so this path frees it by hand.
      av_free(buffer);
      return false;
    }
    fmt = avformat_alloc_context();
    if (!fmt) return false;
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure FFmpeg frees the context and sets fmt to null, which the destructor copes with;
    // io is still released there.
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) return false;
    return avformat_find_stream_info(fmt, nullptr) >= 0;
  }
  bool open(const QString& path) {
    quiet();
    if (avformat_open_input(&fmt, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
      return false;
    return avformat_find_stream_info(fmt, nullptr) >= 0;
  }
  std::int64_t durationMs() const {
    // FFmpeg counts the duration in microseconds: 2,500,000 becomes 2500. An unknown duration is
    // negative and gives 0.
    return fmt && fmt->duration > 0 ? fmt->duration / (AV_TIME_BASE / 1000) : 0;
  }
};

// The decoder for one stream of an Input, with that stream's time base for turning timestamps into
// milliseconds.
struct Decoder {
  AVCodecContext* ctx = nullptr;
  int stream = -1;
  AVRational timeBase{1, 1000};
  ~Decoder() { avcodec_free_context(&ctx); }

  bool open(AVFormatContext* fmt, AVMediaType type) {
    const AVCodec* codec = nullptr;
    // Lets FFmpeg choose the most suitable stream of the type together with a decoder for it; the
    // result is negative when there is none.
    stream = av_find_best_stream(fmt, type, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) < 0)
      return false;
    timeBase = fmt->streams[stream]->time_base;
    ctx->pkt_timebase = timeBase;
    return avcodec_open2(ctx, codec, nullptr) >= 0;
  }
  std::int64_t ms(const AVFrame* frame) const {
    const std::int64_t pts = frame->best_effort_timestamp;
    // With a time base of 1/90000, a timestamp of 180000 gives 2000 ms. A frame without a
    // timestamp counts as time 0.
    return pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, timeBase, AVRational{1, 1000});
  }
};

// Hands every frame of the decoder's stream to onFrame until it answers false; the number of
// frames decoded. Packets that do not decode are skipped.
int decodeAll(AVFormatContext* fmt, Decoder& decoder,
              const std::function<bool(AVFrame*)>& onFrame) {
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  bool going = packet && frame;
  // One packet may yield no frame or several, so frames are fetched until the decoder has none
  // left. Emptying it each time also leaves it ready for the next packet. The frame is released
  // after the callback, which must copy what it wants to keep.
  auto drain = [&] {
    while (going) {
      if (avcodec_receive_frame(decoder.ctx, frame) < 0) break;
      ++frames;
      going = onFrame(frame);
      av_frame_unref(frame);
    }
  };
  while (going && av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == decoder.stream && avcodec_send_packet(decoder.ctx, packet) >= 0)
      drain();
    av_packet_unref(packet);
  }
  // A null packet makes the decoder give out frames it still holds back, such as reordered ones.
  // This is skipped once the callback has asked to stop.
  if (going && avcodec_send_packet(decoder.ctx, nullptr) >= 0) drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  return frames;
}

// Converts the decoder's pixel format to RGBA at the same size. The image owns its pixels and
// outlasts the frame; a null image means the conversion was not possible.
QImage toImage(const AVFrame* frame) {
  if (frame->width <= 0 || frame->height <= 0) return {};
  SwsContext* sws = sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
      frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return {};
  QImage image(frame->width, frame->height, QImage::Format_RGBA8888);
  std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  // The row length comes from QImage, which may pad its rows.
  int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
  sws_freeContext(sws);
  return image;
}

// Sample i of the first channel, scaled to about -1 to 1. Other channels are ignored, and a format
// not listed reads as 0.
float sampleAt(const AVFrame* frame, int i) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const std::uint8_t* plane = frame->extended_data[0];
  // Planar audio keeps each channel in its own plane, packed audio interleaves them: sample 10 of
  // packed stereo stands at index 20.
  const int step = av_sample_fmt_is_planar(format) ? 1 : frame->ch_layout.nb_channels;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(plane)[i * step];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(plane)[i * step]);
    case AV_SAMPLE_FMT_S16:
      // Dividing by the size of the negative range keeps the result within -1 to 1: -16384 becomes
      // -0.5.
      return reinterpret_cast<const std::int16_t*>(plane)[i * step] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(plane)[i * step] /
                                2147483648.0);
    case AV_SAMPLE_FMT_U8:
      // Unsigned samples rest at 128, so 192 becomes 0.5.
      return (plane[i * step] - 128) / 128.0f;
    default:
      return 0;
  }
}

// ---- writing ----

class Encoder {
 public:
  ~Encoder() {
    // Works from any stage, as members not yet set are null. The output is closed here and not in
    // finish(), so the file stays open until the Encoder is gone.
    for (Stream* s : {&video_, &audio_}) avcodec_free_context(&s->ctx);
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    if (fmt_) {
      if (fmt_->pb) avio_closep(&fmt_->pb);
      avformat_free_context(fmt_);
    }
  }

  bool open(const QString& path, const char* container) {
    quiet();
    // Kept as a member because begin() opens the file by the same name later.
    path_ = QFile::encodeName(path);
    return avformat_alloc_output_context2(&fmt_, nullptr, container, path_.constData()) >= 0 &&
           (frame_ = av_frame_alloc()) != nullptr;
  }

  bool addVideo(const char* name, int width, int height, int fps) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec || !(video_.ctx = avcodec_alloc_context3(codec))) return false;
    AVCodecContext* ctx = video_.ctx;
    ctx->width = width;
    ctx->height = height;
    // A time base of one millisecond lets putImage use its times as they are; fps is only the
    // nominal rate and the distance between key frames.
    ctx->time_base = {1, 1000};
    ctx->framerate = {fps, 1};
    ctx->gop_size = fps;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // 4:2:0 is used if the encoder lists it or lists nothing; otherwise its first format is taken,
    // and putImage converts to whichever was chosen.
    if (codec->pix_fmts && *codec->pix_fmts != AV_PIX_FMT_NONE) {
      bool yuv = false;
      for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        yuv = yuv || *f == AV_PIX_FMT_YUV420P;
      if (!yuv) ctx->pix_fmt = *codec->pix_fmts;
    }
    // These options belong to different encoders. The results are not looked at, so one that an
    // encoder does not know has no effect. They have to be set before addStream opens the codec.
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(ctx->priv_data, "cpu-used", 8, 0);
    if (ctx->codec_id == AV_CODEC_ID_VP8) ctx->bit_rate = 200'000;
    return addStream(video_, codec);
  }

  bool addAudio(const char* name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec || !(audio_.ctx = avcodec_alloc_context3(codec))) return false;
    AVCodecContext* ctx = audio_.ctx;
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // Planar float is preferred if offered, else the encoder's first format stays. The sample rate
    // below is picked likewise, with 44100 preferred.
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == AV_SAMPLE_FMT_FLTP) ctx->sample_fmt = *f;
    }
    ctx->sample_rate = 44100;
    if (codec->supported_samplerates) {
      ctx->sample_rate = codec->supported_samplerates[0];
      for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == 44100) ctx->sample_rate = 44100;
      }
    }
    // One channel, which is why putTone can fill plane 0 alone for planar and packed formats
    // alike.
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->bit_rate = 64'000;
    // Audio timestamps count samples.
    ctx->time_base = {1, ctx->sample_rate};
    return addStream(audio_, codec);
  }

  // Call it after the streams are added, since the header describes them, and before the first
  // picture or tone. Formats flagged AVFMT_NOFILE do their own output and get no file here.
  bool begin() {
    if (!(fmt_->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&fmt_->pb, path_.constData(), AVIO_FLAG_WRITE) < 0)
      return false;
    return avformat_write_header(fmt_, nullptr) >= 0;
  }

  bool putImage(const QImage& source, std::int64_t ptsMs) {
    AVCodecContext* ctx = video_.ctx;
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    // Also scales the picture to the encoder's size. The context is reused while sizes and formats
    // stay the same.
    sws_ = sws_getCachedContext(sws_, image.width(), image.height(), AV_PIX_FMT_RGBA, ctx->width,
                                ctx->height, ctx->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    // The encoder may still hold a reference to the previous picture, so each one gets a new
    // buffer instead of overwriting the old.
    av_frame_unref(frame_);
    frame_->format = ctx->pix_fmt;
    frame_->width = ctx->width;
    frame_->height = ctx->height;
    if (av_frame_get_buffer(frame_, 0) < 0) return false;
    const std::uint8_t* planes[4] = {image.constBits(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws_, planes, strides, 0, image.height(), frame_->data, frame_->linesize);
    // Times must rise, however close the source's frames lie.
    frame_->pts = std::max(ptsMs, video_.next);
    // Source times of 0, 0 and 40 are written as 0, 1 and 40.
    video_.next = frame_->pts + 1;
    return send(video_, frame_);
  }

  bool putTone(std::int64_t ms, int hz) {
    AVCodecContext* ctx = audio_.ctx;
    const int perFrame = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    // For 500 ms at 44100 Hz this is 22050 samples. With frames of 1152 that takes 20 frames, the
    // last one filled up with 990 zeros.
    const std::int64_t total = ms * ctx->sample_rate / 1000;
    for (std::int64_t done = 0; done < total; done += perFrame) {
      av_frame_unref(frame_);
      frame_->format = ctx->sample_fmt;
      frame_->sample_rate = ctx->sample_rate;
      frame_->nb_samples = static_cast<int>(std::min<std::int64_t>(perFrame, total - done));
      // An encoder with a fixed frame size gets full frames to the end; others may take a shorter
      // last one.
      if (ctx->frame_size > 0 && !(ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        frame_->nb_samples = perFrame;  // the last frame is padded with silence
      if (av_channel_layout_copy(&frame_->ch_layout, &ctx->ch_layout) < 0 ||
          av_frame_get_buffer(frame_, 0) < 0)
        return false;
      for (int i = 0; i < frame_->nb_samples; ++i) {
        const std::int64_t n = done + i;
        // The phase follows from n, the position in the whole tone, so the wave runs on without a
        // jump between frames. A peak of 0.3 leaves headroom.
        const double value =
            n < total ? 0.3 * std::sin(2 * std::numbers::pi * hz * n / ctx->sample_rate) : 0.0;
        std::uint8_t* plane = frame_->data[0];
        switch (ctx->sample_fmt) {
          case AV_SAMPLE_FMT_FLTP:
          case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(plane)[i] = static_cast<float>(value);
            break;
          case AV_SAMPLE_FMT_S16P:
          case AV_SAMPLE_FMT_S16:
            reinterpret_cast<std::int16_t*>(plane)[i] = static_cast<std::int16_t>(value * 32767);
            break;
          case AV_SAMPLE_FMT_S32P:
          case AV_SAMPLE_FMT_S32:
            reinterpret_cast<std::int32_t*>(plane)[i] =
                static_cast<std::int32_t>(value * 2147483647.0);
            break;
          default:
            return false;
        }
      }
      frame_->pts = audio_.next;
      audio_.next += frame_->nb_samples;
      if (!send(audio_, frame_)) return false;
    }
    return true;
  }

  bool finish() {
    for (Stream* s : {&video_, &audio_}) {
      // A null frame tells the encoder to give out the packets it still holds. This must come
      // before the trailer, after which no packet can be written.
      if (s->ctx && !send(*s, nullptr)) return false;
    }
    return av_write_trailer(fmt_) >= 0;
  }

 private:
  struct Stream {
    AVCodecContext* ctx = nullptr;
    AVStream* st = nullptr;
    // The lowest timestamp the next frame may have, in the encoder's time base: milliseconds for
    // video, samples for audio.
    std::int64_t next = 0;
  };

  bool addStream(Stream& s, const AVCodec* codec) {
    // Some containers, MP4 among them, keep the codec's setup data in their header and not in the
    // stream. The flag works only if set before the codec is opened.
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) s.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(s.ctx, codec, nullptr) < 0) return false;
    s.st = avformat_new_stream(fmt_, nullptr);
    if (!s.st) return false;
    s.st->time_base = s.ctx->time_base;
    return avcodec_parameters_from_context(s.st->codecpar, s.ctx) >= 0;
  }

  // Hands in one frame, or null to flush, and writes every packet that is ready. EAGAIN means the
  // encoder wants more input and EOF that the flush is done; neither is a failure.
  bool send(Stream& s, const AVFrame* frame) {
    if (avcodec_send_frame(s.ctx, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool ok = true;
    while (ok) {
      const int r = avcodec_receive_packet(s.ctx, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        ok = false;
        break;
      }
      // The muxer may have changed the stream's time base when it wrote the header, so packets are
      // converted from the encoder's.
      av_packet_rescale_ts(packet, s.ctx->time_base, s.st->time_base);
      packet->stream_index = s.st->index;
      ok = av_interleaved_write_frame(fmt_, packet) >= 0;
    }
    av_packet_free(&packet);
    return ok;
  }

  QByteArray path_;
  AVFormatContext* fmt_ = nullptr;
  Stream video_;
  Stream audio_;
  SwsContext* sws_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// A test picture: red rises from left to right, green from top to bottom, and a white square moves
// across with the index, so that frames differ from each other.
QImage clipFrame(int width, int height, int index, int frames) {
  QImage image(width, height, QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<std::uint8_t*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      line[4 * x + 0] = static_cast<std::uint8_t>(255 * x / std::max(1, width - 1));
      line[4 * x + 1] = static_cast<std::uint8_t>(255 * y / std::max(1, height - 1));
      line[4 * x + 2] = 128;
      line[4 * x + 3] = 255;
    }
  }
  const int side = std::max(4, height / 3);
  // At 64 by 48 with 5 frames the square is 16 wide and starts at 0, 12, 24, 36 and 48. The max
  // keeps a clip of one frame from dividing by zero.
  const int left = (width - side) * index / std::max(1, frames - 1);
  for (int y = height / 3; y < height / 3 + side && y < height; ++y) {
    for (int x = left; x < left + side && x < width; ++x)
      image.setPixel(x, y, qRgba(255, 255, 255, 255));
  }
  return image;
}

}  // namespace

std::optional<Still> videoFrame(StoredFile& file, std::int64_t atMs) {
  Input input;
  Decoder decoder;
  if (!input.open(file) || !decoder.open(input.fmt, AVMEDIA_TYPE_VIDEO)) return std::nullopt;
  Still still;
  decodeAll(input.fmt, decoder, [&](AVFrame* frame) {
    QImage image = toImage(frame);
    // Each good frame replaces the one before, and decoding stops at the first at or after atMs.
    // With frames at 0, 40 and 80 and atMs 50 the one at 80 is returned; if the video ends
    // earlier, its last frame is.
    if (!image.isNull()) still.image = std::move(image);
    return decoder.ms(frame) < atMs;
  });
  if (still.image.isNull()) return std::nullopt;
  still.durationMs = input.durationMs();
  return still;
}

std::optional<Still> gifToMp4(StoredFile& gif, const QString& mp4Path) {
  Input input;
  Decoder decoder;
  if (!input.open(gif) || !decoder.open(input.fmt, AVMEDIA_TYPE_VIDEO)) return std::nullopt;
  // H.264 in 4:2:0 wants even sides.
  const int width = std::max(2, decoder.ctx->width & ~1);
  // Clearing the lowest bit rounds down, 101 to 100; a side of 1 would become 0 and is raised to
  // 2. putImage scales the pictures to fit.
  const int height = std::max(2, decoder.ctx->height & ~1);
  Encoder encoder;
  if (!encoder.open(mp4Path, "mp4") || !encoder.addVideo("libx264", width, height, 10) ||
      !encoder.begin())
    return std::nullopt;
  Still first;
  std::int64_t lastMs = 0;
  bool ok = true;
  decodeAll(input.fmt, decoder, [&](AVFrame* frame) {
    QImage image = toImage(frame);
    // A frame that cannot be converted is skipped, and the conversion goes on.
    if (image.isNull()) return true;
    // What is see-through in a GIF shows white in a video.
    QImage flat(image.size(), QImage::Format_RGBA8888);
    flat.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
      const auto* from = reinterpret_cast<const std::uint8_t*>(image.constScanLine(y));
      auto* to = reinterpret_cast<std::uint8_t*>(flat.scanLine(y));
      for (int x = 0; x < image.width() * 4; x += 4) {
        // Blends each colour with white by its alpha: black at alpha 128 becomes 127, and at alpha
        // 0 it becomes 255. The target's own alpha stays 255 from the fill.
        const int alpha = from[x + 3];
        for (int c = 0; c < 3; ++c)
          to[x + c] = static_cast<std::uint8_t>((from[x + c] * alpha + 255 * (255 - alpha)) / 255);
      }
    }
    // The still keeps the GIF's own size, not the rounded one of the video.
    if (first.image.isNull()) first.image = flat;
    lastMs = decoder.ms(frame);
    ok = encoder.putImage(flat, lastMs);
    return ok;
  });
  if (!ok || first.image.isNull() || !encoder.finish()) {
    QFile::remove(mp4Path);
    return std::nullopt;
  }
  // The time of the last frame stands in when the container gives no duration or a shorter one.
  first.durationMs = std::max(input.durationMs(), lastMs);
  return first;
}

std::optional<Levels> audioLevels(StoredFile& file, int bars) {
  Input input;
  Decoder decoder;
  if (!input.open(file) || !decoder.open(input.fmt, AVMEDIA_TYPE_AUDIO) || bars <= 0)
    return std::nullopt;
  // The peak of each decoded frame, with its time; sliced once the length is known.
  std::vector<std::pair<std::int64_t, float>> peaks;
  std::int64_t endMs = 0;
  const int frames = decodeAll(input.fmt, decoder, [&](AVFrame* frame) {
    float peak = 0;
    for (int i = 0; i < frame->nb_samples; ++i) peak = std::max(peak, std::abs(sampleAt(frame, i)));
    const std::int64_t at = decoder.ms(frame);
    peaks.emplace_back(at, peak);
    // The end of a frame is its start plus its length: 1024 samples at 44100 Hz add 23 ms.
    if (frame->sample_rate > 0)
      endMs = std::max<std::int64_t>(endMs, at + 1000LL * frame->nb_samples / frame->sample_rate);
    return true;
  });
  if (frames == 0) return std::nullopt;
  Levels levels;
  levels.durationMs = std::max(input.durationMs(), endMs);
  std::vector<float> slices(static_cast<std::size_t>(bars), 0.0f);
  const std::int64_t length = std::max<std::int64_t>(1, levels.durationMs);
  for (const auto& [at, peak] : peaks) {
    // Over 2000 ms and 40 bars, a frame at 1010 falls into bar 20. A frame at 2000 would give 40,
    // so it is clamped to 39. A bar in which no frame starts stays 0.
    const auto slice =
        static_cast<std::size_t>(std::clamp<std::int64_t>(at * bars / length, 0, bars - 1));
    slices[slice] = std::max(slices[slice], peak);
  }
  for (float peak : slices) {
    // Maps the peak to 0 to 31, so 0.5 gives 16. Decoded floats may exceed 1 and are capped first.
    // The test for silence uses the unrounded peak, as 0.01 would already round to level 0.
    levels.levels.push_back(static_cast<int>(std::lround(std::min(1.0f, peak) * 31)));
    if (peak >= 0.01f) levels.silent = false;
  }
  return levels;
}

bool writeTone(const QString& path, std::int64_t ms, int hz) {
  Encoder encoder;
  // The chain stops at the first step that fails, so no step runs on an encoder left incomplete.
  const bool ok = encoder.open(path, "mp3") && encoder.addAudio("libmp3lame") && encoder.begin() &&
                  encoder.putTone(ms, hz) && encoder.finish();
  if (!ok) QFile::remove(path);
  return ok;
}

bool writeClip(const QString& path, const Clip& clip) {
  Encoder encoder;
  bool ok = encoder.open(path, clip.container);
  // A null codec name leaves that stream out, for a clip of sound or pictures alone. Both streams
  // have to be added before begin().
  if (ok && clip.videoCodec)
    ok = encoder.addVideo(clip.videoCodec, clip.width, clip.height, clip.fps);
  if (ok && clip.audioCodec) ok = encoder.addAudio(clip.audioCodec);
  ok = ok && encoder.begin();
  // Times are computed from the index, so rounding does not add up: at 30 fps they are 0, 33, 66
  // and 100.
  for (int i = 0; ok && clip.videoCodec && i < clip.frames; ++i)
    ok =
        encoder.putImage(clipFrame(clip.width, clip.height, i, clip.frames), 1000LL * i / clip.fps);
  // The tone's timestamps start at 0 too, so it plays along with the pictures although it is
  // encoded after them.
  if (ok && clip.audioCodec) ok = encoder.putTone(clip.audioMs, clip.toneHz);
  ok = ok && encoder.finish();
  if (!ok) QFile::remove(path);
  return ok;
}

std::optional<Probe> probe(const QString& path) {
  Input input;
  if (!input.open(path)) return std::nullopt;
  Probe probe;
  // This is the demuxer's name and may list a whole family: an MP4 reads as
  // "mov,mp4,m4a,3gp,3g2,mj2".
  probe.container = input.fmt->iformat->name;
  probe.durationMs = input.durationMs();
  // Only the first video and the first audio stream are reported. With no video stream this stays
  // -1, which matches no packet, so no frames are counted.
  int video = -1;
  for (unsigned i = 0; i < input.fmt->nb_streams; ++i) {
    const AVCodecParameters* par = input.fmt->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
      video = static_cast<int>(i);
      probe.videoCodec = avcodec_get_name(par->codec_id);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && probe.audioCodec.empty()) {
      probe.audioCodec = avcodec_get_name(par->codec_id);
    }
  }
  AVPacket* packet = av_packet_alloc();
  while (packet && av_read_frame(input.fmt, packet) >= 0) {
    // Counts packets without decoding them, which takes a read through the whole file.
    if (packet->stream_index == video) ++probe.videoFrames;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return probe;
}

}  // namespace mirelvoss::localservice::av
