// Two rooms with real media against the local service, on loopback only: each hears the
// other's tone, one sees the other's test pattern, mute silences and unmute brings the voice
// back (so does the listener's volume), a broken room socket comes back, and hanging up leaves
// no thread behind. Signals that do not read or belong to another session are dropped, and a
// peer that never answers ends as disconnected; a room that nobody else has come into yet
// waits for as long as the call rings.
#include <cmath>
#include <deque>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <atomic>
#include <iostream>
#include <mutex>

#include <glib.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include "app/core/call/webrtc/webrtc_call_room.h"
#include "app/gen/json_text.h"
#include "base/clock.h"
#include "base/webrtc/peer_signal.h"
#include "localservice/room.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/log_capture.h"

namespace mirelvoss::test {
namespace {

constexpr int kWaitMs = 15'000;

// What one side hears: the last second of audio.
struct Ear {
  std::deque<float> recent;
  std::size_t total = 0;

  void take(const std::vector<float>& samples) {
    recent.insert(recent.end(), samples.begin(), samples.end());
    total += samples.size();
    while (recent.size() > static_cast<std::size_t>(WebRtcMedia::kTapRate)) recent.pop_front();
  }
  // Over the last `count` samples.
  double rms(std::size_t count = WebRtcMedia::kTapRate / 10) const {
    if (recent.size() < count) return 0;
    double sum = 0;
    for (auto it = recent.end() - static_cast<long>(count); it != recent.end(); ++it)
      sum += *it * *it;
    return std::sqrt(sum / static_cast<double>(count));
  }
  // From the rising zero crossings of the last 0.25 s.
  double frequency() const {
    const std::size_t count = WebRtcMedia::kTapRate / 4;
    if (recent.size() < count) return 0;
    int crossings = 0;
    auto begin = recent.end() - static_cast<long>(count);
    for (auto it = begin + 1; it != recent.end(); ++it) {
      if (*(it - 1) < 0 && *it >= 0) ++crossings;
    }
    return crossings * 4.0;
  }
  bool hears(double hz) const { return rms() > 0.1 && std::abs(frequency() - hz) < 15; }
};

QString threadNames() {
  QStringList names;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
  }
  return names.join(u',');
}

// The threads of this process but GStreamer's one clock, which lives as long as the process.
int threadCount() {
  g_thread_pool_stop_unused_threads();  // idle pooled threads are not a call's
  return static_cast<int>(threadNames().split(u',').size() -
                          threadNames().count(QStringLiteral("GstSystemClock")));
}

// The other person's video as it arrives at the depayloader: the bytes of its packets over
// their media time (the sender's clock in the RTP timestamps), so that a busy machine that
// delivers late or in bursts does not change the figures. A step of the timestamps that is
// backwards or longer than a second counts no time.
class VideoMeter {
 public:
  explicit VideoMeter(GstElement* depayloader)
      : pad_(gst_element_get_static_pad(depayloader, "sink")) {
    auto* held = new std::shared_ptr<Counts>(counts_);
    probe_ = gst_pad_add_probe(
        pad_, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          Counts& counts = **static_cast<std::shared_ptr<Counts>*>(data);
          GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
          if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
            return GST_PAD_PROBE_OK;
          const guint32 time = gst_rtp_buffer_get_timestamp(&rtp);
          const guint bytes = gst_rtp_buffer_get_payload_len(&rtp);
          gst_rtp_buffer_unmap(&rtp);
          std::lock_guard lock(counts.mutex);
          Figures& c = counts.figures;
          if (!c.started) {
            c.started = true;  // the first frame's packets count from its end
          } else if (time != c.last) {
            const auto step = static_cast<std::int32_t>(time - c.last);
            if (step > 0 && step <= kRtpRate) {
              c.ticks += step;
              ++c.frames;
            }
          }
          if (c.ticks > 0) c.bytes += bytes;
          c.last = time;
          return GST_PAD_PROBE_OK;
        },
        held, +[](gpointer data) { delete static_cast<std::shared_ptr<Counts>*>(data); });
  }
  ~VideoMeter() {
    gst_pad_remove_probe(pad_, probe_);
    gst_object_unref(pad_);
  }
  VideoMeter(const VideoMeter&) = delete;
  VideoMeter& operator=(const VideoMeter&) = delete;

  void restart() {
    std::lock_guard lock(counts_->mutex);
    counts_->figures = {};
  }
  // The media time measured since the start.
  double seconds() const {
    std::lock_guard lock(counts_->mutex);
    return static_cast<double>(counts_->figures.ticks) / kRtpRate;
  }
  double bitsPerSecond() const {
    const double span = seconds();
    std::lock_guard lock(counts_->mutex);
    return span > 0 ? static_cast<double>(counts_->figures.bytes) * 8 / span : 0.0;
  }
  double framesPerSecond() const {
    const double span = seconds();
    std::lock_guard lock(counts_->mutex);
    return span > 0 ? counts_->figures.frames / span : 0.0;
  }

 private:
  static constexpr std::int32_t kRtpRate = 90'000;  // video's RTP clock
  struct Figures {
    bool started = false;
    guint32 last = 0;
    std::int64_t ticks = 0;
    std::int64_t bytes = 0;
    int frames = 0;
  };
  struct Counts {
    std::mutex mutex;
    Figures figures;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  GstPad* pad_;
  gulong probe_ = 0;
};

class WebRtcCallRoomTest : public ::testing::Test {
 protected:
  WebRtcCallRoomTest() {
    anaId = service.addAccount(kAna, "ana");
    benId = service.addAccount(kBen, "ben", "de");
    room().setTiming({.paceMs = 600'000});  // the agent stays quiet
    room().open(kCall, anaId, benId);
  }

  localservice::Room& room() { return service.service().room(); }

  std::shared_ptr<WebRtcCallRoom> make(int hz, Ear& ear, bool camera, int waitMs = kWaitMs,
                                       const std::string& pattern = "ball") {
    WebRtcMedia media;
    media.audioSource = "audiotestsrc is-live=true wave=sine freq=" + std::to_string(hz);
    if (camera) media.videoSource = "videotestsrc is-live=true pattern=" + pattern;
    media.audioTap = [&ear](const std::string&, std::vector<float> samples) { ear.take(samples); };
    media.iceAddresses = {"127.0.0.1"};
    media.answerWaitMs = waitMs;
    return std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()), media);
  }

  void join(WebRtcCallRoom& r, const std::string& accountId) {
    await(r.openMic());
    await(r.connect(room().address(kCall), room().issueToken(kCall, accountId)));
    await(r.publishMic(true));
  }

  static constexpr char kCall[] = "c1";
  LocalService service;
  std::string anaId, benId;
};

TEST_F(WebRtcCallRoomTest, TwoPeopleHearAndSeeEachOtherMuteTurnDownAndHangUp) {
  const int threadsBefore = threadCount();
  Ear atAna, atBen;
  auto ana = make(440, atAna, /*camera=*/true);
  auto ben = make(660, atBen, /*camera=*/false);
  std::vector<RoomLink> benLinks;
  Subscription l = ben->listenConnection([&](RoomLink link) { benLinks.push_back(link); });
  join(*ana, anaId);
  EXPECT_TRUE(await(ana->publishCamera(CallFacing::front, CallVideoProfile::saver)));
  join(*ben, benId);

  ASSERT_TRUE(QTest::qWaitFor([&] { return atBen.hears(440) && atAna.hears(660); }, kWaitMs))
      << "at ben " << atBen.frequency() << " Hz, at ana " << atAna.frequency() << " Hz";
  // ana's microphone is received at ben's, and ana's camera too.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::vector<RoomPeer> peers = ben->peers();
        auto anaPeer = std::find_if(peers.begin(), peers.end(),
                                    [&](const RoomPeer& p) { return p.identity == anaId; });
        return anaPeer != peers.end() && anaPeer->trackOf(RoomTrackSource::microphone) &&
               anaPeer->trackOf(RoomTrackSource::microphone)->subscribed &&
               anaPeer->trackOf(RoomTrackSource::camera) &&
               anaPeer->trackOf(RoomTrackSource::camera)->subscribed;
      },
      kWaitMs));

  // The test pattern keeps coming at about the saver profile's 20 frames a second, at its
  // size. Only a floor of half the rate is checked: on a busy machine frames stall and then
  // come in bursts, which neither the clock nor their media times smooth out over 60 frames.
  auto video = std::dynamic_pointer_cast<WebRtcVideoTrack>(ben->remoteVideo());
  ASSERT_TRUE(video);
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->frames() >= 20; }, kWaitMs));
  const int start = video->frames();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->frames() >= start + 60; }, kWaitMs));
  EXPECT_GT(60'000.0 / static_cast<double>(clock.elapsed()), 10.0);
  EXPECT_EQ(video->frame().size(), QSize(640, 360));
  EXPECT_FALSE(ana->remoteVideo() &&
               std::dynamic_pointer_cast<WebRtcVideoTrack>(ana->remoteVideo())->frames() >
                   0);  // ben sends no camera
  // ana sees her own picture at the capture size; ben, without a camera, has none.
  auto self = std::dynamic_pointer_cast<WebRtcVideoTrack>(ana->localVideo());
  ASSERT_TRUE(self);
  ASSERT_TRUE(QTest::qWaitFor([&] { return self->frames() > 0; }, kWaitMs));
  EXPECT_EQ(self->frame().size(), QSize(640, 360));
  EXPECT_FALSE(ben->localVideo());
  await(ana->stopCamera());
  EXPECT_FALSE(ana->localVideo());  // a camera that is off shows no self view

  // Mute silences ana at ben's; unmute brings her back.
  await(ana->setMicEnabled(false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return atBen.rms() < 0.01; }, kWaitMs));
  EXPECT_TRUE(atAna.hears(660));
  await(ana->setMicEnabled(true));
  ASSERT_TRUE(QTest::qWaitFor([&] { return atBen.hears(440); }, kWaitMs));
  // ben turns ana down to silence and back.
  await(ben->setVolume(anaId, 0.0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return atBen.rms() < 0.01; }, kWaitMs));
  await(ben->setVolume(anaId, 1.0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return atBen.hears(440); }, kWaitMs));

  // Ben's room socket breaks: the room comes back and the media goes on.
  ASSERT_TRUE(room().drop(kCall, benId));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return benLinks.back() == RoomLink::connected && benLinks.size() >= 4; }, kWaitMs));
  EXPECT_EQ(benLinks, (std::vector<RoomLink>{RoomLink::connecting, RoomLink::connected,
                                             RoomLink::reconnecting, RoomLink::connected}));
  const std::size_t heard = atBen.total;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return atBen.total > heard + 24'000 && atBen.hears(440); }, kWaitMs));

  // Hanging up ends both without an event afterwards, and with every thread gone.
  await(ana->disconnect());
  await(ben->disconnect());
  await(ben->disconnect());  // again: nothing happens
  EXPECT_EQ(benLinks.back(), RoomLink::connected);
  EXPECT_FALSE(ana->linked());
  EXPECT_FALSE(ben->linked());
  ana.reset();
  ben.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, kWaitMs))
      << threadNames().toStdString() << "; " << threadsBefore << " before the call";
}

// A second socket in ben's name speaks to ana directly.
class RawPeer {
 public:
  RawPeer(localservice::Room& room, const std::string& callId, const std::string& accountId) {
    QNetworkRequest request(QUrl(QString::fromStdString(room.address(callId))));
    request.setRawHeader("Authorization",
                         "Bearer " + QByteArray::fromStdString(room.issueToken(callId, accountId)));
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
      heard.push_back(decodeJson(text.toStdString()));
    });
    socket_.open(request);
  }
  bool open() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  void signal(const std::string& to, const Json& data) {
    socket_.sendTextMessage(
        QString::fromStdString(Json{{"type", "signal"}, {"to", to}, {"data", data}}.dump()));
  }
  std::vector<Json> heard;

 private:
  QWebSocket socket_;
};

TEST_F(WebRtcCallRoomTest, TheCameraMovesToANewProfileInTheRunningCall) {
  // Moving colour bars: the encoder needs about all of either profile's bitrate for them.
  Ear atAna, atBen;
  auto ana = make(440, atAna, /*camera=*/true, kWaitMs, "smpte horizontal-speed=4");
  auto ben = make(660, atBen, /*camera=*/false);
  join(*ana, anaId);
  ASSERT_TRUE(await(ana->publishCamera(CallFacing::front, CallVideoProfile::high)));
  join(*ben, benId);
  auto video = std::dynamic_pointer_cast<WebRtcVideoTrack>(ben->remoteVideo());
  ASSERT_TRUE(video);
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->frames() > 0; }, kWaitMs));
  GstElement* depayloader = ben->element("videodepay");
  ASSERT_TRUE(depayloader);
  VideoMeter meter(depayloader);
  gst_object_unref(depayloader);

  struct Sent {
    QSize size;
    double bitrate;
    double fps;
  };
  // What ben receives for three seconds of media once the picture has that size.
  const auto received = [&](QSize size) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return video->frame().size() == size; }, kWaitMs))
        << "frames of " << video->frame().width() << "x" << video->frame().height();
    meter.restart();
    EXPECT_TRUE(QTest::qWaitFor([&] { return meter.seconds() >= 3; }, kWaitMs));
    return Sent{video->frame().size(), meter.bitsPerSecond(), meter.framesPerSecond()};
  };
  const auto text = [](const Sent& sent) {
    return std::to_string(sent.size.width()) + "x" + std::to_string(sent.size.height()) + " at " +
           std::to_string(sent.bitrate / 1000) + " kbit/s, " + std::to_string(sent.fps) +
           " frames/s";
  };

  // Wi-Fi: the high profile, 1280x720 at 30 frames and at most 1.7 Mbit/s (well over the saver
  // profile's figure, even while its rate control starts low).
  const Sent high = received(QSize(1280, 720));
  EXPECT_GT(high.bitrate, 900'000) << text(high);
  EXPECT_LE(high.bitrate, 1'700'000) << text(high);
  // Mobile data: the camera is published again at the saver profile, 640x360 at 20 frames and
  // 450 kbit/s, and that is what arrives.
  ASSERT_TRUE(await(ana->publishCamera(CallFacing::front, CallVideoProfile::saver)));
  const Sent saver = received(QSize(640, 360));
  EXPECT_EQ(saver.size, QSize(640, 360)) << text(saver);
  EXPECT_LE(saver.bitrate, 450'000) << text(saver);
  EXPECT_GT(saver.bitrate, 250'000) << text(saver);
  EXPECT_LT(saver.fps, 22) << text(saver);
  // Back on Wi-Fi: up again.
  ASSERT_TRUE(await(ana->publishCamera(CallFacing::front, CallVideoProfile::high)));
  const Sent again = received(QSize(1280, 720));
  EXPECT_GT(again.bitrate, 900'000) << text(again);
  EXPECT_LE(again.bitrate, 1'700'000) << text(again);
  std::cout << "received: high " << text(high) << "; saver " << text(saver) << "; high again "
            << text(again) << "\n";
  await(ana->disconnect());
  await(ben->disconnect());
}

TEST_F(WebRtcCallRoomTest, SignalsThatDoNotReadOrFitAreDroppedAndSilenceEndsTheLink) {
  LogCapture log;
  Ear atAna;
  auto ana = make(440, atAna, false, /*waitMs=*/1'500);
  std::vector<RoomLink> links;
  Subscription l = ana->listenConnection([&](RoomLink link) { links.push_back(link); });
  join(*ana, anaId);
  RawPeer ben(room(), kCall, benId);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ana->linked(); }, kWaitMs));
  // ben's room socket is in, but none of his media came: he is not there yet.
  const std::vector<RoomPeer> peers = ana->peers();
  EXPECT_TRUE(std::none_of(peers.begin(), peers.end(),
                           [&](const RoomPeer& p) { return p.identity == benId; }));

  const struct {
    Json data;
    const char* logged;
  } cases[] = {
      {Json{{"sdp", "v=0"}}, "dropped a signal that does not read"},
      {Json{{"kind", "answer"}, {"session", "not-this-one"}, {"sdp", "v=0"}},
       "dropped a signal of another session"},
      {Json{{"kind", "candidate"},
            {"session", "not-this-one"},
            {"mline", 0},
            {"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"}},
       "dropped a signal of another session"},
      {Json{{"kind", "offer"}, {"session", "s2"}, {"sdp", "not sdp at all"}}, "dropped an offer"},
  };
  for (const auto& c : cases) {
    log.clear();
    ben.signal(anaId, c.data);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.mentions(QString::fromUtf8(c.logged)); }, 5'000))
        << c.data.dump();
  }
  // ben never answers (or never offers): after the wait the link is disconnected.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !links.empty() && links.back() == RoomLink::disconnected; }, kWaitMs));
  EXPECT_FALSE(ana->linked());
  // Whatever ana sent ben carried her session, and only loopback candidates.
  for (const Json& message : ben.heard) {
    if (json::field(message, "type") != "signal") continue;
    const Json& data = json::field(message, "data");
    if (json::field(data, "kind") == "candidate") {
      EXPECT_TRUE(candidateOnLoopback(json::field(data, "candidate").get<std::string>()))
          << data.dump();
    }
  }
  await(ana->disconnect());
}

TEST_F(WebRtcCallRoomTest, LossOnTheWayMakesTheOtherPersonWeakUntilItStops) {
  Ear atAna, atBen;
  auto ana = make(440, atAna, /*camera=*/false);
  auto ben = make(660, atBen, /*camera=*/false);
  join(*ana, anaId);
  join(*ben, benId);
  auto anaAtBen = [&]() -> std::optional<RoomPeer> {
    for (const RoomPeer& peer : ben->peers()) {
      if (peer.identity == anaId) return peer;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return atBen.hears(440); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return anaAtBen() && !anaAtBen()->weak; }, kWaitMs));
  // Every third packet of ana's voice is lost on its way, before it could be sent again.
  GstElement* rtc = ana->element("rtc");
  ASSERT_TRUE(rtc);
  GstPad* pad = gst_element_get_static_pad(rtc, "sink_0");
  ASSERT_TRUE(pad);
  std::atomic<int> packets = 0;
  const gulong probe = gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo*, gpointer data) {
        return ++*static_cast<std::atomic<int>*>(data) % 3 == 0 ? GST_PAD_PROBE_DROP
                                                                : GST_PAD_PROBE_OK;
      },
      &packets, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return anaAtBen() && anaAtBen()->weak; }, kWaitMs));
  gst_pad_remove_probe(pad, probe);
  EXPECT_TRUE(QTest::qWaitFor([&] { return anaAtBen() && !anaAtBen()->weak; }, kWaitMs));
  gst_object_unref(pad);
  gst_object_unref(rtc);
  await(ana->disconnect());
  await(ben->disconnect());
}

// One side's network for media: while it is down, every packet its peer connection sends or
// receives is lost on the way (ICE checks included); its room socket, like a TCP connection
// whose link went, notices nothing.
class NetworkDown {
 public:
  explicit NetworkDown(WebRtcCallRoom& room) {
    GstElement* rtc = room.element("rtc");
    if (!rtc) return;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(rtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory* factory = gst_element_get_factory(element);
      const std::string kind = factory ? GST_OBJECT_NAME(factory) : "";
      const char* padName = kind == "nicesrc" ? "src" : kind == "nicesink" ? "sink" : nullptr;
      if (GstPad* pad = padName ? gst_element_get_static_pad(element, padName) : nullptr) {
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            +[](GstPad*, GstPadProbeInfo*, gpointer down) {
              return static_cast<Down*>(down)->get()->load() ? GST_PAD_PROBE_DROP
                                                             : GST_PAD_PROBE_OK;
            },
            new Down(down_), +[](gpointer down) { delete static_cast<Down*>(down); });
        pads_.push_back(pad);
      }
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(rtc);
  }
  ~NetworkDown() {
    for (GstPad* pad : pads_) gst_object_unref(pad);
  }
  bool found() const { return pads_.size() >= 2; }
  void set(bool down) { *down_ = down; }

 private:
  // Each probe holds it until the pipeline drops the probe with its element.
  using Down = std::shared_ptr<std::atomic<bool>>;
  Down down_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<GstPad*> pads_;
};

// Media lost is lost for the same wait on both sides: the side whose network went, which still
// sees the other in the room, and the other. A shorter outage is heard through.
TEST_F(WebRtcCallRoomTest, ALinkThatGoesDownEndsOnBothSidesAfterTheWaitAndAShortOutageDoesNot) {
  constexpr int kShortWaitMs = 4'000;
  Ear atAna, atBen;
  auto ana = make(440, atAna, false, kShortWaitMs);
  auto ben = make(660, atBen, false, kShortWaitMs);
  std::vector<RoomLink> anaLinks, benLinks;
  Subscription la = ana->listenConnection([&](RoomLink link) { anaLinks.push_back(link); });
  Subscription lb = ben->listenConnection([&](RoomLink link) { benLinks.push_back(link); });
  auto lost = [](const std::vector<RoomLink>& links) {
    return !links.empty() && links.back() == RoomLink::disconnected;
  };
  join(*ana, anaId);
  join(*ben, benId);
  ASSERT_TRUE(QTest::qWaitFor([&] { return atAna.hears(660) && atBen.hears(440); }, kWaitMs));
  NetworkDown network(*ben);
  ASSERT_TRUE(network.found());

  // Each side has the other among its peers again: their media reaches it.
  auto both = [&] {
    auto has = [](const std::vector<RoomPeer>& peers, const std::string& id) {
      return std::any_of(peers.begin(), peers.end(),
                         [&](const RoomPeer& p) { return p.identity == id; });
    };
    return has(ana->peers(), benId) && has(ben->peers(), anaId);
  };
  network.set(true);
  EXPECT_FALSE(QTest::qWaitFor([&] { return lost(anaLinks) || lost(benLinks); }, 2'000));
  ASSERT_FALSE(both());
  network.set(false);
  const std::size_t anaHad = atAna.total, benHad = atBen.total;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return both() && atAna.total > anaHad + WebRtcMedia::kTapRate / 2 &&
               atBen.total > benHad + WebRtcMedia::kTapRate / 2 && atAna.hears(660) &&
               atBen.hears(440);
      },
      kWaitMs));
  EXPECT_FALSE(lost(anaLinks) || lost(benLinks));

  QElapsedTimer down;
  network.set(true);
  down.start();
  // ben still sees ana in the room, and his room socket works: only the media tells.
  ASSERT_TRUE(QTest::qWaitFor([&] { return lost(benLinks); }, kShortWaitMs + 5'000))
      << "ana hears " << atAna.frequency() << " Hz, ben " << atBen.frequency() << " Hz";
  const qint64 benEnded = down.elapsed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return lost(anaLinks); }, kShortWaitMs + 5'000));
  const qint64 anaEnded = down.elapsed();
  EXPECT_GE(std::min(benEnded, anaEnded), kShortWaitMs);
  EXPECT_LT(std::abs(benEnded - anaEnded), 2'000) << benEnded << " ms, " << anaEnded << " ms";
  await(ana->disconnect());
  await(ben->disconnect());
}

TEST_F(WebRtcCallRoomTest, ACallerWaitsInTheRoomWhileItRingsAndHearsWhoeverAnswersLater) {
  constexpr int kShortWaitMs = 1'500;
  Ear atAna, atBen;
  auto ana = make(440, atAna, false, kShortWaitMs);
  std::vector<RoomLink> links;
  Subscription l = ana->listenConnection([&](RoomLink link) { links.push_back(link); });
  join(*ana, anaId);
  // Nobody has come for three times the media's wait: the room is still joined.
  EXPECT_FALSE(QTest::qWaitFor(
      [&] { return !links.empty() && links.back() == RoomLink::disconnected; }, 3 * kShortWaitMs));
  EXPECT_EQ(links, (std::vector<RoomLink>{RoomLink::connecting, RoomLink::connected}));
  auto ben = make(660, atBen, false, kShortWaitMs);
  join(*ben, benId);
  EXPECT_TRUE(QTest::qWaitFor([&] { return atAna.hears(660) && atBen.hears(440); }, kWaitMs))
      << atAna.frequency() << " Hz at ana, " << atBen.frequency() << " Hz at ben";
  await(ana->disconnect());
  await(ben->disconnect());
}

TEST_F(WebRtcCallRoomTest, FreshNegotiationsDoNotProlongTheWait) {
  // The room under test answers: it has the higher identity; the raw peer keeps offering anew.
  const std::string& answerer = std::max(anaId, benId);
  const std::string& offerer = std::min(anaId, benId);
  Ear ear;
  auto r = make(440, ear, false, /*waitMs=*/1'500);
  std::vector<RoomLink> links;
  Subscription l = r->listenConnection([&](RoomLink link) { links.push_back(link); });
  join(*r, answerer);
  RawPeer peer(room(), kCall, offerer);
  ASSERT_TRUE(QTest::qWaitFor([&] { return r->linked(); }, kWaitMs));
  int session = 0;
  QTimer offers;
  QObject::connect(&offers, &QTimer::timeout, [&] {
    peer.signal(
        answerer,
        Json{{"kind", "offer"}, {"session", "s" + std::to_string(++session)}, {"sdp", "v=0"}});
  });
  offers.start(300);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !links.empty() && links.back() == RoomLink::disconnected; }, kWaitMs))
      << session << " offers";
  await(r->disconnect());
}

TEST_F(WebRtcCallRoomTest, APipelineThatCannotStartEndsTheLinkAfterTheWait) {
  LogCapture log;
  Ear atAna;
  auto ana = make(440, atAna, false, /*waitMs=*/1'500);
  std::vector<RoomLink> links;
  Subscription l = ana->listenConnection([&](RoomLink link) { links.push_back(link); });
  join(*ana, anaId);
  // The Opus encoder is missing while ben comes in: ana's pipeline cannot be made.
  GstRegistry* registry = gst_registry_get();
  GstPluginFeature* opus = gst_registry_lookup_feature(registry, "opusenc");
  ASSERT_TRUE(opus);
  gst_registry_remove_feature(registry, opus);
  RawPeer ben(room(), kCall, benId);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ben.open(); }, kWaitMs));
  const bool ended = QTest::qWaitFor(
      [&] { return !links.empty() && links.back() == RoomLink::disconnected; }, kWaitMs);
  gst_registry_add_feature(registry, opus);
  gst_object_unref(opus);
  EXPECT_TRUE(log.mentions(QStringLiteral("the call pipeline could not be made")));
  EXPECT_TRUE(ended);
  await(ana->disconnect());
}

// Nothing refused them: the desktop asks no one's leave. A device that does not open is a
// failure of its own, and a camera that does not open is never reported as on.
TEST_F(WebRtcCallRoomTest, AMicrophoneOrCameraThatCannotOpenIsAFailureNotARefusal) {
  WebRtcMedia media;
  media.audioSource = "filesrc location=/nonexistent/microphone";
  WebRtcCallRoom deaf(webSocketConnector(SystemClock::instance()), media);
  EXPECT_THROW(await(deaf.openMic()), CallMediaUnavailable);
  await(deaf.disconnect());

  // Alone in the room, so no peer connection exists yet.
  media.audioSource = "audiotestsrc is-live=true";
  media.videoSource = "filesrc location=/nonexistent/camera";
  WebRtcCallRoom blind(webSocketConnector(SystemClock::instance()), media);
  join(blind, anaId);
  EXPECT_FALSE(await(blind.publishCamera(CallFacing::front, CallVideoProfile::saver)));
  EXPECT_EQ(blind.localVideo(), nullptr);
  await(blind.disconnect());
}

}  // namespace
}  // namespace mirelvoss::test
