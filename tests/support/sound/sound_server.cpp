/*
 * Plays, records and measures sound on a PulseAudio server, so that a test can tell which tone
 * sounded, how loud and for how long. TestPipeline holds a sliding newest second for questions
 * about the present, while Heard holds a whole parec recording for questions about length and
 * onset. Both collect what has arrived when they are asked, and their tone measurements share one
 * Goertzel routine that takes mono floats at 48 kHz. Devices are listed, loaded and moved by
 * running pactl and waiting for it. The count from Heard::settle() is the starting index for
 * secondsOf(), so it has to be taken before the sound in question is played.
 */
#include "tests/support/sound/sound_server.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QtGlobal>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "base/webrtc/loop_bridge.h"

namespace mirelvoss::test {

// Going to READY makes pulsesink connect to the server without playing anything. With PULSE_SERVER
// empty the client library would look for the user's own server, so the answer is no before
// anything connects.
bool soundServerAnswers() {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return false;
  ensureGstreamer();
  GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
  if (!sink) return false;
  const bool up = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  // An element has to be back in NULL before its last reference goes, after a failed state change
  // too.
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
  return up;
}

TestPipeline::TestPipeline(const std::string& description) {
  ensureGstreamer();
  // Null when the description cannot be built; running() is then false and the measurements return
  // zeros. running() tells that a pipeline exists, not that sound has arrived.
  pipeline_ = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

// The source is left with null, so its destructor returns early and the pipeline is stopped once.
TestPipeline::TestPipeline(TestPipeline&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)), samples_(std::move(other.samples_)) {}

TestPipeline::~TestPipeline() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

namespace {

constexpr int kRate = 48'000;
constexpr std::size_t kKept = kRate;  // the newest second

// Goertzel's single-bin transform of n samples, each weighted by the window: the amplitude of
// the tone of that frequency.
template <class Window>
double amplitude(const float* samples, std::size_t n, double hz, Window window) {
  // Taken from hz itself, so the tone need not fall on a whole bin: 440 Hz gives 2 * cos(0.0576),
  // about 1.9967.
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
  double s1 = 0;
  double s2 = 0;
  double weights = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = window(i);
    weights += w;
    const double s0 = w * samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A sine of amplitude A gives a magnitude of A times half the sum of the weights, which this
  // undoes: 960 Hann weights add up to 480, a sine of 0.5 gives 120, and 2 * 120 / 480 is 0.5
  // again. Rounding can push the power just below zero, hence the max; no samples give 0.
  return weights > 0 ? 2 * std::sqrt(std::max(power, 0.0)) / weights : 0;
}

}  // namespace

// A pipeline without an element named "out", such as pulsedTone()'s, leaves the samples empty. The
// lookup hands over a reference, which is released below.
void TestPipeline::pull() {
  if (!pipeline_) return;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
  if (!sink) return;
  // With a timeout of 0 this takes what is queued and does not wait for more.
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const auto* data = reinterpret_cast<const float*>(map.data);
      samples_.insert(samples_.end(), data, data + map.size / sizeof(float));
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_object_unref(sink);
  // The oldest go first: of 50,000 samples the first 2,000 are dropped.
  if (samples_.size() > kKept) samples_.erase(samples_.begin(), samples_.end() - kKept);
}

std::pair<double, double> TestPipeline::listen() {
  pull();
  constexpr std::size_t kWindow = kRate / 4;
  if (samples_.size() < kWindow) return {0, 0};
  int crossings = 0;
  double sum = 0;
  // Starts at the window's second sample, so that the one before it is still inside the window.
  for (std::size_t i = samples_.size() - kWindow + 1; i < samples_.size(); ++i) {
    if (samples_[i - 1] < 0 && samples_[i] >= 0) ++crossings;
    sum += samples_[i] * samples_[i];
  }
  // One upward crossing per period in a quarter second: 110 crossings are 440 Hz, so the result
  // moves in steps of 4 Hz. It suits a single tone; level() picks one out of several.
  return {crossings * 4.0, std::sqrt(sum / kWindow)};
}

double TestPipeline::toneLevel(double hz) {
  pull();
  constexpr std::size_t kSpan = kRate / 2;
  if (samples_.size() < kSpan) return 0;
  // Hann-windowed blocks, half a block apart, over the newest half second; the window keeps a
  // louder tone a few hundred hertz away from leaking into this one.
  constexpr std::size_t kBlock = kRate / 50;
  auto hann = [](std::size_t i) {
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / kBlock);
  };
  double loudest = 0;
  for (std::size_t start = samples_.size() - kSpan; start + kBlock <= samples_.size();
       start += kBlock / 2) {
    // The maximum, not a mean, so pauses do not lower the result. It is an amplitude, where
    // level() gives an RMS: a steady sine of 0.5 reads 0.5 here and about 0.354 there.
    loudest = std::max(loudest, amplitude(samples_.data() + start, kBlock, hz, hann));
  }
  return loudest;
}

double TestPipeline::level(double hz) {
  pull();
  // Qualified, because the member of the same name hides the free function.
  return samples_.size() < kKept ? 0.0 : test::toneLevel(samples_, hz);
}

double TestPipeline::peak() {
  pull();
  if (samples_.size() < kKept) return 0.0;
  float loudest = 0;
  for (float sample : samples_) loudest = std::max(loudest, std::abs(sample));
  return loudest;
}

double toneLevel(const std::vector<float>& samples, double hz) {
  // The amplitude over the whole run, as an RMS.
  return amplitude(samples.data(), samples.size(), hz, [](std::size_t) { return 1.0; }) /
         std::numbers::sqrt2;
}

TestPipeline listenAt(const std::string& sink) {
  // The caps must match kRate and the floats that pull() reads, and "out" is the name it looks up.
  // With sync=false samples are handed over as they arrive, not held for the clock.
  return TestPipeline("pulsesrc device=" + sink +
                      ".monitor ! audioconvert ! audioresample ! "
                      "audio/x-raw,format=F32LE,channels=1,rate=48000 ! "
                      "appsink name=out sync=false");
}

TestPipeline pulsedTone(const std::string& sink, int hz) {
  // A tick is that many periods of the sine, one every 0.4 s.
  const int periods = hz / 5;
  return TestPipeline("audiotestsrc is-live=true wave=ticks volume=0.5 apply-tick-ramp=true freq=" +
                      std::to_string(hz) + " sine-periods-per-tick=" + std::to_string(periods) +
                      " tick-interval=400000000 ! audioconvert ! audioresample ! pulsesink "
                      "device=" +
                      sink);
}

namespace {

// What pactl printed, or nothing when it failed.
std::optional<QString> pactl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  // A program that could not be started fails the wait as well, so a missing pactl gives nothing.
  // Success without output is an empty string, which callers must tell apart from failure.
  if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    return std::nullopt;
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

Heard::Heard(const std::string& sink, Pace pace) : parec_(std::make_unique<QProcess>()) {
  QStringList arguments{
      QStringLiteral("--device=") + QString::fromStdString(sink) + QStringLiteral(".monitor"),
      QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"),
      QStringLiteral("--rate=48000"), QStringLiteral("--raw")};
  if (pace == Pace::prompt) arguments << QStringLiteral("--latency-msec=20");
  // Started before the launch, so now() includes the recorder's start-up; recorded_, which
  // settle() uses, starts after it.
  clock_.start();
  parec_->start(QStringLiteral("parec"), arguments);
  // Without a recorder pull() does nothing and settle() returns 0 at once.
  if (!parec_->waitForStarted(10'000)) parec_.reset();
  recorded_.start();
}

Heard::~Heard() {
  if (!parec_) return;
  parec_->kill();
  parec_->waitForFinished(10'000);
}

bool Heard::recording() const {
  return parec_ && parec_->state() == QProcess::Running;
}

void Heard::pull() {
  if (!parec_) return;
  pending_ += parec_->readAllStandardOutput();
  // A read can end inside a sample: of 10 bytes, 8 become two floats and 2 wait for the next read.
  // Dropping them would shift all later samples. The samples are not trimmed here, so counts from
  // settle() stay valid as indices.
  const qsizetype whole = pending_.size() / qsizetype(sizeof(float));
  const auto* data = reinterpret_cast<const float*>(pending_.constData());
  samples_.insert(samples_.end(), data, data + whole);
  pending_.remove(0, whole * qsizetype(sizeof(float)));
}

std::size_t Heard::settle() {
  // The sink plays in real time, so what it played up to now is in once the recording covers
  // the time since it began, and a little more for what the player had handed the sink ahead
  // (its end is told a little before the sink has played it). The recorder hands its part
  // over late, later still on a busy machine: it is waited for, and never less than two
  // seconds of it.
  constexpr std::size_t kLag = 2 * kRate;
  constexpr double kAheadSeconds = 0.5;
  pull();
  const auto now =
      static_cast<std::size_t>((double(recorded_.elapsed()) / 1000 + kAheadSeconds) * kRate);
  // Ten seconds in, with 400,000 samples here, the lag asks for 496,000 and the clock for 504,000;
  // the larger is waited for.
  const std::size_t target = std::max(samples_.size() + kLag, now);
  QElapsedTimer waited;
  waited.start();
  // Ends early when the recorder stops, and after 30 s at the latest, with what has arrived by
  // then.
  while (recording() && samples_.size() < target && waited.elapsed() < 30'000) {
    // Keeps the test's own players and timers going during the wait.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    parec_->waitForReadyRead(20);
    pull();
  }
  return samples_.size();
}

double Heard::secondsOf(double hz, std::size_t from) {
  pull();
  // Also keeps the unsigned subtraction below from wrapping round.
  if (from >= samples_.size()) return 0;
  return secondsOfTone(samples_.data() + from, samples_.size() - from, hz);
}

std::vector<double> Heard::onsets(double hz, double quietSeconds) {
  pull();
  constexpr auto kWindow = static_cast<std::size_t>(kRate * Heard::kWindowSeconds);
  std::vector<double> found;
  // The recording counts as quiet from its start: with quietSeconds at 0.1, a tone first heard at
  // 0.05 s is not reported.
  double quietSince = 0;
  bool sounding = false;
  for (std::size_t start = 0; start + kWindow <= samples_.size(); start += kWindow) {
    const double at = double(start) / kRate;
    const bool sounds = secondsOfTone(samples_.data() + start, kWindow, hz) > 0;
    if (sounds && !sounding && at - quietSince >= quietSeconds) found.push_back(at);
    // Set at the first quiet window of a gap. If that is at 1.20 s and 0.1 s of quiet is asked
    // for, a return at 1.25 s is passed over and one at 1.60 s is reported.
    if (!sounds && sounding) quietSince = at;
    sounding = sounds;
  }
  return found;
}

double secondsOfTone(const float* samples, std::size_t count, double hz) {
  // 480 samples, so tones closer than about 200 Hz are not told apart. The floor of -50 dB is an
  // RMS of 0.00316, an amplitude of 0.00447.
  constexpr auto kWindow = static_cast<std::size_t>(kRate * Heard::kWindowSeconds);
  // The amplitude of a sine whose level (RMS) is at the floor.
  const double floor = std::pow(10.0, Heard::kFloorDb / 20) * std::numbers::sqrt2;
  auto hann = [](std::size_t i) {
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / kWindow);
  };
  int sounding = 0;
  // A rest shorter than a window is not counted.
  for (std::size_t start = 0; start + kWindow <= count; start += kWindow) {
    if (amplitude(samples + start, kWindow, hz, hann) > floor) ++sounding;
  }
  return sounding * Heard::kWindowSeconds;
}

OwnDevices::OwnDevices(const std::string& name)
    : speaker(name + "_speaker"), micFeed(name + "_mic_feed"), mic(name + "_mic") {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return;
  // The server gives a name that is taken to the new device with a suffix, without a word:
  // this one's sound would then go to the device of whoever holds the name.
  const std::optional<QString> sinks =
      pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
  const std::optional<QString> sources =
      pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
  if (!sinks || !sources) return;
  for (const QString& line : (*sinks + u'\n' + *sources).split(u'\n')) {
    // The short lists are split by tabs, with the name in the second field.
    const std::string name = line.section(u'\t', 1, 1).toStdString();
    if (name == speaker || name == micFeed || name == mic) return;
  }
  // The source comes last, since its master is the monitor of the feed loaded before it.
  const std::string modules[][2] = {
      {"module-null-sink", "sink_name=" + speaker},
      {"module-null-sink", "sink_name=" + micFeed},
      {"module-remap-source", "master=" + micFeed + ".monitor source_name=" + mic}};
  for (const auto& [module, arguments] : modules) {
    QStringList words{QStringLiteral("load-module"), QString::fromStdString(module)};
    // Splitting at spaces means that the device names must not contain any.
    words += QString::fromStdString(arguments).split(' ');
    std::optional<QString> index = pactl(words);
    // What was loaded so far stays in modules_, so the destructor unloads it although loaded() is
    // false.
    if (!index) return;
    modules_.push_back(index->toStdString());
  }
  loaded_ = true;
}

OwnDevices::~OwnDevices() {
  // The source before the sink it hears.
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
    pactl({QStringLiteral("unload-module"), QString::fromStdString(*it)});
}

OwnDefaultDevices::OwnDefaultDevices(const std::string& word)
    : OwnDevices("mv_" + word + "_" + std::to_string(QCoreApplication::applicationPid())),
      sink_("PULSE_SINK", QString::fromStdString(speaker)),
      source_("PULSE_SOURCE", QString::fromStdString(mic)) {
  if (!loaded()) return;
  events_ = std::make_unique<QProcess>();
  QObject::connect(events_.get(), &QProcess::readyReadStandardOutput, [this] {
    bool fresh = false;
    // Half a line stays buffered until its end arrives. Several new streams in one batch lead to a
    // single pass.
    while (events_->canReadLine()) {
      const QByteArray line = events_->readLine();
      fresh |= line.contains("'new' on sink-input") || line.contains("'new' on source-output");
    }
    if (fresh) moveOwnStreams();
  });
  events_->start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
  if (!events_->waitForStarted(10'000)) events_.reset();
  moveOwnStreams();  // those that were there before
}

OwnDefaultDevices::~OwnDefaultDevices() {
  if (!events_) return;
  // Waiting for the end can still deliver output, which must not start another move while this
  // object goes.
  events_->disconnect();
  events_->kill();
  events_->waitForFinished(10'000);
}

void OwnDefaultDevices::moveOwnStreams() {
  const QString pid = QString::number(QCoreApplication::applicationPid());
  struct Kind {
    QString streams;
    QString devices;
    QString deviceKey;
    QString from;
    std::string to;
    QString move;
  };
  const Kind kinds[] = {{QStringLiteral("sink-inputs"), QStringLiteral("sinks"),
                         QStringLiteral("sink"), QString::fromLatin1(kSpeaker), speaker,
                         QStringLiteral("move-sink-input")},
                        {QStringLiteral("source-outputs"), QStringLiteral("sources"),
                         QStringLiteral("source"), QString::fromLatin1(kMic), mic,
                         QStringLiteral("move-source-output")}};
  for (const Kind& kind : kinds) {
    // Streams name their device by index, so the default device's index is looked up on each pass.
    const std::optional<QString> devices =
        pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
               QStringLiteral("short"), kind.devices});
    const std::optional<QString> streams = pactl(
        {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), kind.streams});
    if (!devices || !streams) continue;
    // Differs from the -2 for a stream without a device, so the two do not match when the default
    // device is not found.
    qint64 from = -1;
    for (const QJsonValue device : QJsonDocument::fromJson(devices->toUtf8()).array()) {
      if (device[QStringLiteral("name")].toString() == kind.from)
        from = device[QStringLiteral("index")].toInteger();
    }
    for (const QJsonValue stream : QJsonDocument::fromJson(streams->toUtf8()).array()) {
      // Streams of other processes, and those on other devices, stay where they are; one already
      // moved no longer matches, so passes can be repeated.
      if (stream[kind.deviceKey].toInteger(-2) != from ||
          stream[QStringLiteral("properties")][QStringLiteral("application.process.id")]
                  .toString() != pid)
        continue;
      pactl({kind.move, QString::number(stream[QStringLiteral("index")].toInteger()),
             QString::fromStdString(kind.to)});
    }
  }
}

}  // namespace mirelvoss::test
