#pragma once
// What the speaker plays of a call: every stream that arrives from far away (the other
// person's voice, the agent's) mixed into one, through the one echo probe that the
// microphone's canceller reads, to the sound server's sink. Each plays at its own level; a
// limiter keeps their sum from clipping when they are loud together. The mix runs on the
// clock with silence under it, so a stream that says nothing for a while (the agent, mostly)
// holds up nothing. A pipeline that feeds it shares its clock and time base, so that the
// canceller's timestamps and the probe's line up.
//
//   auto playout = std::make_shared<Playout>();
//   if (!playout->start()) ...;                 // the speaker could not be opened
//   playout->share(pipeline);                   // before that pipeline plays
//   GstElement* in = playout->add();            // one stream's entry; Playout::push into it
//   "webrtcdsp probe=" + playout->probe()       // the microphone's canceller
//   playout->remove(in);                        // once nothing pushes into it any more: it
//                                               // ends, and goes with the pipeline

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;

namespace mirelvoss {

class LoopBridge;

class Playout {
 public:
  // The raw audio that goes in.
  static constexpr char kCaps[] =
      "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

  // The sound server's sink (empty: the default); log is told of errors, on the event loop.
  explicit Playout(std::string device = {}, std::function<void(const QString&)> log = {});
  ~Playout();
  Playout(const Playout&) = delete;
  Playout& operator=(const Playout&) = delete;

  // Starts playing (silence until something comes); false when it could not. Again: whether
  // it runs.
  bool start();
  // Moves the sound to another sink of the sound server, now if playing.
  void setDevice(const std::string& device);
  // The name of the echo probe, unique in the process.
  const std::string& probe() const { return probe_; }
  // Gives the pipeline this one's clock and time base; before it plays.
  void share(GstElement* pipeline) const;
  // A new entry of the mix (a new reference), fed with push; none when not playing.
  GstElement* add();
  void remove(GstElement* input);
  // Plays the buffer (kCaps) at once, on any thread; takes it.
  static void push(GstElement* input, GstBuffer* buffer);

 private:
  std::string device_;
  std::string probe_;
  std::unique_ptr<QObject> loop_;  // the target of posted work
  std::shared_ptr<LoopBridge> bridge_;
  std::function<void(const QString&)> log_;
  GstElement* pipeline_ = nullptr;
  GstElement* mix_ = nullptr;
  bool failed_ = false;
  struct Limiter;
  std::unique_ptr<Limiter> limiter_;  // what the mix's thread reads; goes with the pipeline
};

}  // namespace mirelvoss
