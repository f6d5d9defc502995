// Renders the call screens to PNG files for a look (under the temporary folder,
// "mirelvoss-screens"), in English and Arabic: an outgoing call, connecting, active with
// captions, a weak network, ended, the incoming screen, the notice as card and banner, and
// the translate and devices sheets. It checks only that each stage renders.
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/theme/fonts.h"
#include "app/features/call/devices_sheet.h"
#include "app/features/call/incoming_screen.h"
#include "app/features/call/translate_sheet.h"
#include "app/features/common/bottom_sheet.h"
#include "tests/app/features/call/call_screen_fixture.h"
#include "tests/support/gallery.h"
#include "tests/support/screens.h"

namespace mirelvoss::call_gallery_test {
namespace {

using test::kMe;
using test::kPeer;

class CallScreensGallery : public test::CallScreenTest,
                           public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    test::CallScreenTest::SetUp();
    Fonts::load();
    lang_ = QString::fromLatin1(GetParam());
    ar_ = lang_ == "ar";
    QLocale::setDefault(QLocale(lang_));
    QGuiApplication::setLayoutDirection(ar_ ? Qt::RightToLeft : Qt::LeftToRight);
    name = ar_ ? QStringLiteral("ليلى حداد") : QStringLiteral("Ben Okafor");
  }
  void TearDown() override {
    QLocale::setDefault(QLocale("en"));
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  }

  void snap(QWidget* widget, const QString& stage) {
    test::flushEvents();
    test::saveShot(*widget, test::kScreens, QStringLiteral("call-%1-%2").arg(stage, lang_));
  }
  void closeSheet(const char* key) {
    QWidget* sheet = test::shown(window_, key);
    ASSERT_NE(sheet, nullptr) << key;
    QPointer<QWidget> alive = sheet;
    ModalLayer::of(sheet)->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
  }

  QString lang_;
  bool ar_ = false;
};

TEST_P(CallScreensGallery, AnOutgoingCall) {
  ASSERT_TRUE(start("chat1", /*video=*/false));
  serve(callState("c1", "ringing"));
  snap(&screen(), "outgoing");
}

TEST_P(CallScreensGallery, FromRingingToEnded) {
  devices->lists[CallDeviceKind::microphone] = {
      {"m1", "Desk microphone", CallDeviceKind::microphone},
      {"m2", "USB headset", CallDeviceKind::microphone}};
  devices->lists[CallDeviceKind::speaker] = {{"s1", "Speakers", CallDeviceKind::speaker}};
  devices->current[CallDeviceKind::microphone] = "m2";
  prepareRoom = [this](test::FakeCallRoom& room) {
    room.local = local;
    room.remote = remote;
  };
  serve(ringing("c1", kPeer, "chat1", /*video=*/true));
  {
    IncomingScreen incoming(store);
    incoming.resize(420, 760);
    incoming.setInputs(view(), name, std::nullopt, false);
    incoming.show();
    snap(&incoming, "incoming");
  }
  ASSERT_TRUE(store->accept("c1"));
  CallScreen& s = screen();
  snap(&s, "connecting");

  serve(token("c1"));
  serve(callState("c1", "active", kPeer));
  room()->peersNow({test::agentPeer("c1"), test::personPeer(kPeer, /*camera=*/true)});
  test::flushEvents();
  ASSERT_EQ(phase(), CallPhase::active);
  clock.advance(83'000);
  agentSays(line("L1", kPeer, true, "Wie war die Reise?",
                 ar_ ? std::string("كيف كانت الرحلة؟") : std::string("How was the trip?")));
  agentSays(line("L2", kMe, true,
                 ar_ ? std::string("كانت طويلة لكنها جميلة") : std::string("Long but lovely"),
                 "Lang, aber schön",
                 ar_ ? std::string("طويلة ولكن جميلة") : std::string("Long, but beautiful")));
  agentSays(line("L3", kPeer, false, "Und das Wetter", std::nullopt));
  store->setTranslate(std::nullopt, "both");
  snap(window_, "active-captions");

  serve({{"type", "call.notice.ask"}, {"callId", "c1"}, {"full", true}});
  snap(window_, "notice-card");
  click("notice-continue");
  snap(window_, "notice-banner");

  click("call-translate");
  snap(window_, "translate-sheet");
  closeSheet("translate-sheet");

  click("call-devices");
  auto* sheet = test::shown<DevicesSheet>(window_, "devices-sheet");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->loaded(); }, 2000));
  snap(window_, "devices-sheet");
  closeSheet("devices-sheet");

  RoomPeer weak = test::personPeer(kPeer, true);
  weak.weak = true;
  room()->peersNow({test::agentPeer("c1"), weak});
  test::flushEvents();
  snap(window_, "weak");

  click("call-end");
  ASSERT_EQ(phase(), CallPhase::ended);
  snap(window_, "ended");
}

INSTANTIATE_TEST_SUITE_P(Langs, CallScreensGallery, ::testing::Values("en", "ar"));

}  // namespace
}  // namespace mirelvoss::call_gallery_test
