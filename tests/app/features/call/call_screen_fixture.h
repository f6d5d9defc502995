/*
 * Drives a call from placing to active and puts a call screen on top of it, so that one test can
 * play server, agent, peer and user in turn. Messages served to the store change its view; the
 * store's listener runs feed(), which hands that view to the screen along with the test's own name
 * and online values. Clicks go the other way, into the store, and come out as commands that sent()
 * returns. A call has to be started before room() is used, and screen() has to run before feed()
 * or a click() without a root.
 */
#pragma once
// The call screens over a real call store on the fake room: a call placed and made active
// with both people and the agent in the room, a screen that follows the store the way the
// call page does, video handles that draw a test pattern, and fakes for the devices.
//
//   activeCall();                        // outgoing "c1", active, agent present
//   CallScreen& s = screen();            // follows the store
//   click("call-mic");

#include <memory>
#include <optional>
#include <stdexcept>

#include <QAbstractButton>
#include <QImage>
#include <QPainter>

#include "app/core/i18n/t.h"
#include "app/features/call/call_screen.h"
#include "tests/app/core/call/call_fixture.h"

namespace mirelvoss::test {

// A video handle that is a test pattern.
class PatternTrack final : public RoomVideoTrack {
 public:
  // Eight bars of 40 pixels fill the 320 pixel width, their hues 45 degrees apart. The bottom 60
  // rows take the tint, which tells the local picture from the remote one.
  explicit PatternTrack(QColor tint) {
    frame = QImage(320, 240, QImage::Format_RGB32);
    QPainter p(&frame);
    for (int i = 0; i < 8; ++i) {
      p.fillRect(i * 40, 0, 40, 240, QColor::fromHsv(i * 45, 160, 220));
    }
    p.fillRect(0, 180, 320, 60, tint);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 180, 320, 60), Qt::AlignCenter, "pattern");
  }
  QImage frame;
};

// Hands over the one still frame during the call itself and returns an empty subscription. A null
// track or one of another type fails the cast, and then the listener is not called.
inline VideoFrames patternFrames() {
  return [](const std::shared_ptr<RoomVideoTrack>& track,
            std::function<void(const QImage&)> listener) {
    if (auto* pattern = dynamic_cast<PatternTrack*>(track.get())) listener(pattern->frame);
    return Subscription();
  };
}

// The devices test looks for this type's name in the log, not for the what() text, so renaming it
// breaks those expectations.
struct DevicesUnreadable : std::exception {
  const char* what() const noexcept override { return "unreadable"; }
};

class FakeCallDevices final : public CallDevices {
 public:
  std::map<CallDeviceKind, std::vector<CallDevice>> lists;
  std::map<CallDeviceKind, std::string> current;
  std::set<CallDeviceKind> failing;  // list throws
  bool selectFails = false;
  std::vector<CallDevice> selectedLog;
  bool held = false;  // the lists wait until gate completes
  Completer<void> gate;

  QCoro::Task<std::vector<CallDevice>> list(CallDeviceKind kind) override {
    // The gate comes before the failure check, so a held list can still be made to fail until the
    // gate completes. A kind without an entry yields an empty list.
    if (held) co_await gate.future();
    if (failing.contains(kind)) throw DevicesUnreadable();
    co_return lists[kind];
  }
  std::optional<std::string> selected(CallDeviceKind kind) const override {
    const auto it = current.find(kind);
    if (it == current.end()) return std::nullopt;
    return it->second;
  }
  QCoro::Task<void> select(CallDevice device) override {
    // Logged before the failure, so a test sees which device was asked for even when the choice is
    // refused.
    selectedLog.push_back(device);
    if (selectFails) throw DevicesUnreadable();
    co_return;
  }
};

class CallScreenTest : public CallStoreTest {
 public:
  CallScreenTest() {
    // The shipped texts, as the screens show them; installed once for the program.
    setAppTexts(Texts::load());
    QLocale::setDefault(QLocale("en"));
  }
  ~CallScreenTest() override {
    // The subscription goes first, so that the store cannot call feed() on a deleted screen.
    // Deleting the window deletes the screen, its child.
    following_ = {};
    delete window_;
    flushEvents();
  }

  void activeCall(bool video = false) {
    prepareRoom = [this](FakeCallRoom& room) {
      room.local = local;
      room.remote = remote;
    };
    ASSERT_TRUE(start("chat1", video));
    serve(callState("c1", "ringing"));
    serve(token("c1"));
    serve(callState("c1", "active"));
    room()->peersNow({agentPeer("c1"), personPeer(kPeer, video)});
    flushEvents();
    ASSERT_EQ(phase(), CallPhase::active);
    // Drops the commands sent while placing the call, so that a test's first sent() holds only its
    // own.
    sent();
  }
  FakeCallRoom* room() { return rooms.back().get(); }
  void agentSays(const Json& data) {
    room()->packet("agent:c1", QByteArray::fromStdString(data.dump()));
    flushEvents();
  }
  static Json line(const std::string& id, const std::string& speaker, bool final,
                   const std::string& original, std::optional<std::string> translation,
                   std::optional<std::string> back = std::nullopt) {
    Json l = {{"id", id},       {"speakerId", speaker}, {"original", original},
              {"final", final}, {"lang", "de"},         {"to", "en"}};
    if (translation) l["translation"] = *translation;
    if (back) l["back"] = *back;
    return {{"type", "line"}, {"v", 1}, {"line", l}};
  }

  // The screen in a window of that size, following the store.
  CallScreen& screen(QSize size = {420, 760}) {
    // Only the first call builds the window; a size given later is ignored. The first feed() comes
    // before show(), so the screen does not appear without a call view.
    if (!screen_) {
      window_ = new QWidget;
      window_->resize(size);
      CallScreenParts parts;
      parts.store = store;
      parts.clock = &clock;
      parts.me = kMe;
      parts.lifecycle = lifecycle;
      parts.devices = devices;
      parts.frames = patternFrames();
      parts.explainer = AiVoiceExplainer([this](QWidget*, bool own, const QString& name) {
        explained.push_back({own, name});
      });
      parts.open = [this](const QString& location) { opened << location; };
      screen_ = new CallScreen(std::move(parts), window_);
      screen_->resize(size);
      following_ = store->listen([this](const CallView&) { feed(); });
      feed();
      window_->show();
      flushEvents();
    }
    return *screen_;
  }
  void feed() {
    screen_->setInputs(
        {.view = view(), .name = name, .online = online, .chat = [this] { ++chats; }});
  }

  template <class W = QWidget>
  W* find(const char* key) {
    return screen_ ? screen_->findChild<W*>(key) : nullptr;
  }
  bool shownNow(const char* key) {
    QWidget* w = find(key);
    return w && w->isVisibleTo(screen_);
  }
  bool enabled(const char* key) {
    auto* w = find(key);
    return w && w->isEnabled();
  }
  void click(const char* key, QWidget* root = nullptr) {
    // A sheet opened over the screen is searched from its own root or from window_, as the default
    // root covers only the screen's children.
    auto* button = (root ? root : static_cast<QWidget*>(screen_))->findChild<QAbstractButton*>(key);
    ASSERT_NE(button, nullptr) << key;
    button->click();
    flushEvents();
  }

  QString name = "Ben Okafor";
  bool online = true;
  int chats = 0;
  std::vector<std::pair<bool, QString>> explained;
  QStringList opened;
  std::shared_ptr<LifecycleNotifier> lifecycle =
      std::make_shared<LifecycleNotifier>(AppLifecycle::resumed);
  std::shared_ptr<FakeCallDevices> devices = std::make_shared<FakeCallDevices>();
  std::shared_ptr<PatternTrack> local = std::make_shared<PatternTrack>(Qt::green);
  std::shared_ptr<PatternTrack> remote = std::make_shared<PatternTrack>(Qt::blue);
  QWidget* window_ = nullptr;

 private:
  CallScreen* screen_ = nullptr;
  Subscription following_;
};

}  // namespace mirelvoss::test
