// AAC-LC at 64 kbit/s in an .m4a file, with FFmpeg's own AAC encoder and its MP4 muxer.
#include "app/core/media/av/av_parts.h"
#include "app/core/media/voice/aac_writer.h"

#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace mirelvoss::av {

namespace {

// Appends FFmpeg's own description of the code in parentheses and throws.
[[noreturn]] void fail(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  throw std::runtime_error(what + " (" + text + ")");
}

constexpr int kSampleRate = AacWriter::kSampleRate;
constexpr int kBitRate = AacWriter::kBitRate;

// Owns the FFmpeg objects of one output file. Pointers start null and the destructor copes with
// any of them missing, so open() can throw halfway and still release what it had made.
struct State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> pending;  // samples waiting for a whole codec frame
  // Start of the next frame, counted in samples because the codec's time base is 1/kSampleRate.
  std::int64_t pts = 0;
  // Samples accepted by write(), including those still in pending.
  std::int64_t written = 0;
  bool header = false;
  bool finished = false;

  ~State() {
    if (format != nullptr) {
      // An abandoned recording still gets its trailer, without which an MP4 file has no index, but
      // pending samples are not encoded. The trailer needs a written header and must precede
      // closing the file.
      if (header && !finished) av_write_trailer(format);
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }

  // Moves every packet the encoder has ready into the file.
  void drain() {
    for (;;) {
      const int got = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants more input, and EOF that it is empty after a flush; both
      // end the loop normally.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) fail("could not encode", got);
      // The muxer may choose another time base for the stream when the header is written, so
      // timestamps are converted from the codec's.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int put = av_interleaved_write_frame(format, packet);
      if (put < 0) fail("could not write", put);
    }
  }

  void encode(const float* samples, int count) {
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    const int made = av_frame_make_writable(frame);
    if (made < 0) fail("could not encode", made);
    frame->nb_samples = count;
    // Mono planar float has a single plane, so data[0] takes all the samples.
    std::copy(samples, samples + count, reinterpret_cast<float*>(frame->data[0]));
    frame->pts = pts;
    pts += count;
    const int sent = avcodec_send_frame(codec, frame);
    if (sent < 0) fail("could not encode", sent);
    drain();
  }
};

class FfmpegAacEncoder final : public AacEncoder {
 public:
  bool isOpen() const override {
    return state_ && !state_->finished;
  }

  std::int64_t samples() const override {
    return state_ ? state_->written : 0;
  }

  // Everything is built in a local State and moved into state_ only at the end, so a failure
  // leaves the encoder as it was before the call.
  void open(const QString& path) override {
    auto s = std::make_unique<State>();
    const QByteArray file = path.toUtf8();
    int r = avformat_alloc_output_context2(&s->format, nullptr, "ipod", file.constData());
    if (r < 0 || s->format == nullptr) fail("no m4a muxer", r);
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (aac == nullptr) throw std::runtime_error("no AAC encoder");
    s->codec = avcodec_alloc_context3(aac);
    s->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s->codec->sample_rate = kSampleRate;
    s->codec->bit_rate = kBitRate;
    s->codec->profile = FF_PROFILE_AAC_LOW;
    s->codec->time_base = AVRational{1, kSampleRate};
    av_channel_layout_default(&s->codec->ch_layout, 1);
    // MP4 keeps the codec configuration in the file header rather than in the packets, and the
    // encoder must know this before it is opened.
    if (s->format->oformat->flags & AVFMT_GLOBALHEADER) {
      s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    r = avcodec_open2(s->codec, aac, nullptr);
    if (r < 0) fail("could not open the AAC encoder", r);
    s->stream = avformat_new_stream(s->format, nullptr);
    if (s->stream == nullptr) throw std::runtime_error("could not add the audio stream");
    s->stream->time_base = s->codec->time_base;
    // Copied after avcodec_open2, since opening the encoder produces the configuration data the
    // header needs.
    r = avcodec_parameters_from_context(s->stream->codecpar, s->codec);
    if (r < 0) fail("could not describe the stream", r);
    r = avio_open(&s->format->pb, file.constData(), AVIO_FLAG_WRITE);
    if (r < 0) fail("could not create the file", r);
    r = avformat_write_header(s->format, nullptr);
    if (r < 0) fail("could not write the header", r);
    s->header = true;
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    s->frame->format = s->codec->sample_fmt;
    s->frame->sample_rate = kSampleRate;
    s->frame->nb_samples = s->codec->frame_size;
    av_channel_layout_copy(&s->frame->ch_layout, &s->codec->ch_layout);
    // The buffer is sized from the format, layout and sample count set above, so those must come
    // first.
    r = av_frame_get_buffer(s->frame, 0);
    if (r < 0) fail("could not make a frame", r);
    s->pending.reserve(static_cast<std::size_t>(s->codec->frame_size));
    state_ = std::move(s);
  }

  void write(std::span<const std::int16_t> samples) override {
    if (!isOpen()) throw std::logic_error("the writer is not open");
    State& s = *state_;
    const auto size = static_cast<std::size_t>(s.codec->frame_size);
    for (const std::int16_t sample : samples) {
      // Scales to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes 0.5.
      s.pending.push_back(static_cast<float>(sample) / 32768.0F);
      // The encoder takes whole frames except for the last one. With a frame size of 1024, 2500
      // samples make two frames and leave 452 pending for the next call or for finish().
      if (s.pending.size() == size) {
        s.encode(s.pending.data(), static_cast<int>(size));
        s.pending.clear();
      }
    }
    s.written += static_cast<std::int64_t>(samples.size());
  }

  void finish() override {
    if (!isOpen()) throw std::logic_error("the writer is not open");
    State& s = *state_;
    if (!s.pending.empty()) {
      s.encode(s.pending.data(), static_cast<int>(s.pending.size()));
      s.pending.clear();
    }
    // A null frame starts the flush, after which drain() collects the packets the encoder was
    // holding back.
    const int sent = avcodec_send_frame(s.codec, nullptr);
    if (sent < 0) fail("could not flush the encoder", sent);
    s.drain();
    // Set before the trailer is written, so the destructor does not write it a second time if this
    // attempt fails.
    s.finished = true;
    const int r = av_write_trailer(s.format);
    if (r < 0) fail("could not finish the file", r);
    // Also clears the pointer, so the destructor does not close the file again.
    avio_closep(&s.format->pb);
  }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace

std::unique_ptr<AacEncoder> newAacEncoder() {
  return std::make_unique<FfmpegAacEncoder>();
}

}  // namespace mirelvoss::av
