// When a message raises a toast, when an incoming call rings, and what a click on a toast does.
#include "app/core/notify/desktop_alerts.h"

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "tests/app/core/notify/fake_shell.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"

namespace mirelvoss {
namespace {

constexpr char kMe[] = "me";
// The ids below have the form that a toast click must carry: "not-a-server-id" and "c1" are
// refused as ids further down.
constexpr char kChat[] = "0b0e3a52-4c1d-4e2f-8a3b-1c2d3e4f5a6b";
constexpr char kMessage[] = "1b0e3a52-4c1d-4e2f-9a3b-1c2d3e4f5a6b";
constexpr char kCall[] = "2b0e3a52-4c1d-4e2f-8a3b-1c2d3e4f5a6b";
constexpr char kOtherCall[] = "3b0e3a52-4c1d-4e2f-8a3b-1c2d3e4f5a6b";

// The ring as a record of what it was told.
class FakeTone final : public CallTone {
 public:
  // Finishes without suspending, so the order of the entries in calls is the order in which the
  // tone was told.
  QCoro::Task<void> start() override {
    calls << QStringLiteral("start");
    co_return;
  }
  QCoro::Task<void> stop() override {
    calls << QStringLiteral("stop");
    co_return;
  }
  QStringList calls;
};

// Keeping the id and changing the phase lets a test move one call from ringing to connecting or
// ended.
CallView callIn(CallPhase phase, const std::string& id = kCall, bool video = true) {
  CallView view = CallView::newCall(id, kChat, /*outgoing=*/false, video);
  view.phase = phase;
  return view;
}

// Without an outcome the call line stays unset even when kind is "call"; the table of messages
// uses this for a call that has no outcome.
MessageDto messageOf(std::string sender, std::string kind = "text",
                     std::optional<std::string> outcome = std::nullopt) {
  MessageDto m;
  m.id = kMessage;
  m.chatId = kChat;
  m.senderId = std::move(sender);
  m.kind.value = std::move(kind);
  if (outcome) {
    CallLineDto line;
    line.outcome.value = *outcome;
    m.call = Nullable<CallLineDto>{line};
  }
  return m;
}

// Starts from the neutral message so that the other fields are filled in, then changes title and
// body so that the service's text can be told from the neutral one.
NativeNoticeResponseMessage serviceText() {
  NativeNoticeResponseMessage m = DesktopAlerts::neutralMessage(kChat, kMessage, "en");
  m.title = "Ben";
  m.body = "hello there";
  return m;
}

// The alerts over a fake shell, with the notice answered as the test says, held until it
// releases the answer when it likes.
class Alerts : public ::testing::Test {
 protected:
  // Connects each input of the alerts to a member of the fixture. Tests steer through active_,
  // answer_, hold_ and refuse_, and read what happened from the lists.
  void SetUp() override {
    DesktopAlerts::Inputs in;
    in.myId = kMe;
    // Reads the member at the time of the question, so a test can change it between the request
    // for a notice and its answer.
    in.isActive = [this] { return active_; };
    in.notice = [this](NativeNotice request) -> QCoro::Task<Notice> {
      // Recorded before the wait, so asked_ already shows a request whose answer is still held.
      asked_.push_back(std::move(request));
      if (hold_) {
        SharedFuture<> open = hold_->future();
        co_await open;
      }
      // Read after the wait: a held request gets the answer that is set when it is released.
      Notice answer = answer_;  // co_return of a member would move from it
      co_return answer;
    };
    in.shell = &shell_;
    in.sendReply = [this](QString chatId, QString text) -> QCoro::Task<void> {
      // Thrown inside the coroutine, the refusal reaches the alerts when they await the send, not
      // at the call itself.
      if (refuse_) throw DraftRefused(*refuse_);
      sent_.emplace_back(chatId, text);
      co_return;
    };
    in.showWindow = [this] { return shell_.showWindow(); };
    in.openChat = [this](QString chatId) { opened_ << chatId; };
    in.replyRefused = [this](QString chatId, QString text, DraftProblem) {
      refused_.emplace_back(chatId, text);
    };
    in.currentLang = [] { return QStringLiteral("en"); };
    in.tone = tone_;
    in.openCall = [this](QString callId, bool accept, bool cameraOff) {
      // Joined into one string to compare id, choice and camera together. With the camera left on
      // the last part is empty, so the text ends in a space.
      openedCalls_ << QStringLiteral("%1 %2 %3")
                          .arg(callId, accept ? "accept" : "open", cameraOff ? "camera-off" : "");
    };
    in.declineIfRinging = [this](QString callId) { declined_ << callId; };
    // The empty Subscription does not detach the stored callback. The sinks can therefore still be
    // called after dispose(), and the alerts themselves must ignore what arrives then.
    in.events = [this](std::function<void(const ServerEvent&)> fn) {
      eventSink_ = std::move(fn);
      return Subscription();
    };
    in.states = [this](std::function<void(const SocketState&)> fn) {
      stateSink_ = std::move(fn);
      return Subscription();
    };
    in.messages = [this](std::function<void(const MessageDto&)> fn) {
      messageSink_ = std::move(fn);
      return Subscription();
    };
    alerts_ = DesktopAlerts::create(std::move(in));
  }

  // Flushing runs the coroutines and queued work that the event set off, so a test can check the
  // result on its next line. The helpers below do the same.
  void event(const ServerEvent& e) {
    eventSink_(e);
    test::flushEvents();
  }
  // A message new to the user, as the store tells of it.
  void arrive(const MessageDto& m) {
    messageSink_(m);
    test::flushEvents();
  }
  void call(const CallView& view) {
    alerts_->onCall(view);
    test::flushEvents();
  }
  // Takes the argument string of a toast or of one of its buttons, plus the typed text under the
  // id of its input field, such as "reply".
  void click(QString args, QMap<QString, QString> inputs = {}) {
    shell_.activate(ToastActivation{std::move(args), std::move(inputs)});
    test::flushEvents();
  }
  static QString replyArgs() {
    return QStringLiteral("action=reply&chatId=%1&messageId=%2").arg(kChat, kMessage);
  }

  test::FakeShell shell_;
  bool active_ = false;
  Notice answer_ = NoticeText{NativeNoticeResponse{serviceText()}};
  // Empty means that notices are answered at once. A test fills it before the request and
  // completes it to let the answer through.
  std::optional<Completer<>> hold_;
  // When set, sendReply throws DraftRefused with this problem and records nothing in sent_.
  std::optional<DraftProblem> refuse_;
  std::vector<NativeNotice> asked_;
  std::vector<std::pair<QString, QString>> sent_;
  std::vector<std::pair<QString, QString>> refused_;
  QStringList opened_;
  std::shared_ptr<FakeTone> tone_ = std::make_shared<FakeTone>();
  QStringList openedCalls_;
  QStringList declined_;
  std::function<void(const ServerEvent&)> eventSink_;
  std::function<void(const SocketState&)> stateSink_;
  std::function<void(const MessageDto&)> messageSink_;
  // Declared last, so the fixture lets go of it first, while the shell and the members captured by
  // its inputs still exist.
  std::shared_ptr<DesktopAlerts> alerts_;
};

// A call line toasts when the call was missed or the user was busy; a completed call, or one with
// no outcome, does not. Counting asked_ as well shows that the service is not even asked about a
// message that will not toast.
TEST_F(Alerts, WhichMessagesToast) {
  struct Case {
    const char* name;
    MessageDto message;
    bool toast;
  } cases[] = {
      {"theirs", messageOf("ben"), true},
      {"mine", messageOf(kMe), false},
      {"system", messageOf("ben", "system"), false},
      {"missed call", messageOf("ben", "call", "missed"), true},
      {"busy call", messageOf("ben", "call", "busy"), true},
      {"completed call", messageOf("ben", "call", "completed"), false},
      {"call without outcome", messageOf("ben", "call"), false},
  };
  for (const Case& c : cases) {
    // Both lists are emptied so that the counts belong to this case alone.
    shell_.posted.clear();
    asked_.clear();
    arrive(c.message);
    EXPECT_EQ(shell_.posted.size(), c.toast ? 1u : 0u) << c.name;
    EXPECT_EQ(asked_.size(), c.toast ? 1u : 0u) << c.name;
  }
  // The notice asked is the message's, and the service's text is what shows.
  arrive(messageOf("ben"));
  // The last case in the table cleared the list and asked nothing, so the one entry is the message
  // just sent.
  ASSERT_EQ(asked_.size(), 1u);
  const auto* asked = asked_.back().as<NativeNoticeMessage>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->chatId, kChat);
  EXPECT_EQ(asked->messageId, kMessage);
  EXPECT_TRUE(shell_.posted.back().xml.contains("<text>Ben</text><text>hello there</text>"))
      << shell_.posted.back().xml.toStdString();
}

// Two separate things keep a toast back: the user being active here, and the server reporting
// activity elsewhere. The second has to end with the connection, since no later event could
// withdraw it while the socket is down.
TEST_F(Alerts, NoToastWhileTheUserIsHereOrElsewhere) {
  active_ = true;
  arrive(messageOf("ben"));
  EXPECT_TRUE(asked_.empty());

  active_ = false;
  event(ServerEvent{ServerSelfActive{true}});
  arrive(messageOf("ben"));
  EXPECT_TRUE(asked_.empty());
  // Until the socket leaves the open state.
  stateSink_(SocketState{SocketConnecting{}});
  arrive(messageOf("ben"));
  EXPECT_EQ(shell_.posted.size(), 1u);
}

// Activity is checked again once the text has arrived, because the user may return while the
// service is being asked.
TEST_F(Alerts, AnswerForAUserWhoCameBackIsDropped) {
  hold_.emplace();
  arrive(messageOf("ben"));
  ASSERT_EQ(asked_.size(), 1u);
  active_ = true;
  hold_->complete();
  test::flushEvents();
  EXPECT_TRUE(shell_.posted.empty());
}

// "Gone" and "unknown" are handled differently: a message that is gone shows nothing, while an
// unclear answer must not cost the user the toast.
TEST_F(Alerts, GoneShowsNothingAndNoTextShowsTheNeutralOne) {
  answer_ = NoticeGone{};
  arrive(messageOf("ben"));
  EXPECT_TRUE(shell_.posted.empty());

  // No text, or a reply of a type this program does not know: the neutral texts.
  for (Notice neutral :
       {Notice{NoticeUnknown{}}, Notice{NoticeText{NativeNoticeResponse{
                                     NativeNoticeResponseUnknown{"poke", Json::object()}}}}}) {
    answer_ = neutral;
    shell_.posted.clear();
    arrive(messageOf("ben"));
    ASSERT_EQ(shell_.posted.size(), 1u);
    EXPECT_TRUE(shell_.posted[0].xml.contains("<text>Mirelvoss</text>"));
    EXPECT_EQ(shell_.posted[0].tag, chatTag(kChat));
  }
}

// The failed post must not escape as an exception; it ends in a log line that names the kind of
// error.
TEST_F(Alerts, AToastThatFailsIsLogged) {
  test::LogCapture log;
  shell_.failPost = true;
  arrive(messageOf("ben"));
  EXPECT_TRUE(log.has("mirelvoss notify: a message toast did not show (runtime_error)"))
      << log.lines().join('\n').toStdString();
}

// A click has two effects, bringing up the window and opening the chat, and both are needed for
// the user to see it.
TEST_F(Alerts, ClickOpensTheChat) {
  click(QStringLiteral("action=open&chatId=%1").arg(kChat));
  EXPECT_EQ(shell_.calls, QStringList{"show"});
  EXPECT_EQ(opened_, QStringList{kChat});
}

// The text is sent with its blanks at both ends. The second delivery of the same click sends
// nothing and removes nothing, so both lists hold one entry.
TEST_F(Alerts, AReplyIsSentOnceExactlyAsTyped) {
  const QString typed = QStringLiteral("  see you ");
  click(replyArgs(), {{"reply", typed}});
  click(replyArgs(), {{"reply", typed}});  // the same click delivered again
  EXPECT_EQ(sent_, (std::vector<std::pair<QString, QString>>{{kChat, typed}}));
  EXPECT_EQ(shell_.removed,
            (std::vector<std::pair<QString, QString>>{{"messages", chatTag(kChat)}}));
  EXPECT_TRUE(shell_.calls.isEmpty());  // the window stays as it is

  // Blanks only, or nothing typed: nothing is sent and the toast stays.
  click(replyArgs(), {{"reply", " \t"}});
  // Here the input is missing altogether, which must count the same as an empty one.
  click(replyArgs());
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(shell_.removed.size(), 1u);
}

// The toast goes away although the send failed, so the typed text has to be passed to replyRefused
// or it would be gone with it.
TEST_F(Alerts, ARefusedReplyIsHandedOnNotLost) {
  refuse_ = DraftProblem::tooLong;
  click(replyArgs(), {{"reply", "very long"}});
  EXPECT_EQ(refused_, (std::vector<std::pair<QString, QString>>{{kChat, "very long"}}));
  EXPECT_EQ(shell_.removed.size(), 1u);
}

// An id of the wrong form, an unknown action and a string that cannot be split end the same way:
// one log line each, no window and no chat.
TEST_F(Alerts, ClicksWithoutAUsableTargetOnlyLog) {
  test::LogCapture log;
  click("action=open&chatId=not-a-server-id");
  click(QStringLiteral("action=dance&chatId=%1").arg(kChat));
  click("%zz");  // does not split
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_TRUE(shell_.calls.isEmpty());
  EXPECT_EQ(log.lines().count("mirelvoss notify: a toast click without a known action"), 3);
  EXPECT_TRUE(log.has("mirelvoss notify: a toast click (dance)"));
}

// The order is to ask for the text, then to start the tone and post the toast. Leaving the
// incoming phase undoes both and clears ringingCallId().
TEST_F(Alerts, AnIncomingCallRingsWithItsToastUntilItStops) {
  // An unknown answer leads to the neutral texts, which the test can compare with the translated
  // string.
  answer_ = NoticeUnknown{};
  call(callIn(CallPhase::incoming));
  ASSERT_EQ(asked_.size(), 1u);
  ASSERT_NE(asked_[0].as<NativeNoticeCall>(), nullptr);
  EXPECT_EQ(asked_[0].as<NativeNoticeCall>()->callId, kCall);
  EXPECT_EQ(tone_->calls, QStringList{"start"});
  ASSERT_EQ(shell_.posted.size(), 1u);
  EXPECT_EQ(shell_.posted[0].group, "calls");
  EXPECT_EQ(shell_.posted[0].tag, callTag(kCall));
  // The neutral texts, with buttons that answer and decline this call.
  const QString& xml = shell_.posted[0].xml;
  EXPECT_TRUE(xml.contains(
      QStringLiteral("<text>Mirelvoss</text><text>%1</text>").arg(t("call.incoming", u"en"))))
      << xml.toStdString();
  // The arguments are embedded in the toast's XML, where a bare "&" would not be valid, so it
  // appears as "&amp;".
  EXPECT_TRUE(xml.contains(QStringLiteral("action=answer&amp;callId=%1").arg(kCall)));
  EXPECT_TRUE(xml.contains(QStringLiteral("action=decline&amp;callId=%1").arg(kCall)));
  EXPECT_EQ(alerts_->ringingCallId(), QString(kCall));

  // Later views of the same ringing call change nothing; the end of the ringing takes the
  // tone and the toast away.
  call(callIn(CallPhase::incoming));
  EXPECT_EQ(shell_.posted.size(), 1u);
  call(callIn(CallPhase::connecting));
  EXPECT_EQ(tone_->calls, QStringList({"start", "stop"}));
  EXPECT_EQ(shell_.removed, (std::vector<std::pair<QString, QString>>{{"calls", callTag(kCall)}}));
  EXPECT_FALSE(alerts_->ringingCallId().has_value());
}

// With the user at the window there is no toast to fill, so the service is not asked and the tone
// starts without waiting for it.
TEST_F(Alerts, WhileTheUserIsHereACallOnlyRings) {
  active_ = true;
  call(callIn(CallPhase::incoming));
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(shell_.posted.empty());
  EXPECT_EQ(tone_->calls, QStringList{"start"});
  // A default view, with no call in it, ends the ringing just as a later phase does.
  call(CallView{});
  EXPECT_EQ(tone_->calls, QStringList({"start", "stop"}));
  // The close goes out even though no toast was shown.
  EXPECT_EQ(shell_.removed.size(), 1u);
}

// The tone waits for the notice, so a call that is already over does not ring even briefly.
TEST_F(Alerts, ACallTheServiceSaysIsGoneRingsNothing) {
  answer_ = NoticeGone{};
  call(callIn(CallPhase::incoming));
  EXPECT_TRUE(shell_.posted.empty());
  EXPECT_TRUE(tone_->calls.isEmpty());
}

// The ringing ends before the answer comes, and the late answer must not revive it. The tone had
// not started yet, so there is no "stop" either.
TEST_F(Alerts, ARingingThatEndsWhileItsTextIsAskedShowsNothing) {
  hold_.emplace();
  call(callIn(CallPhase::incoming));
  call(callIn(CallPhase::ended));
  hold_->complete();
  test::flushEvents();
  EXPECT_TRUE(shell_.posted.empty());
  EXPECT_TRUE(tone_->calls.isEmpty());
}

// The gate keeps the post unfinished while the call ends. The first removal then finds no toast to
// take away, so it must be repeated after the post completes, or the toast would stay up for a
// call that is over.
TEST_F(Alerts, ARingingThatEndsWhileItsToastGoesUpTakesItBack) {
  shell_.postGate.emplace();
  call(callIn(CallPhase::incoming));
  EXPECT_EQ(tone_->calls, QStringList{"start"});
  call(CallView{});
  EXPECT_EQ(tone_->calls, QStringList({"start", "stop"}));
  shell_.postGate->complete();
  test::flushEvents();
  // Once when the ringing ended, and again once the toast was up.
  EXPECT_EQ(shell_.removed.size(), 2u);
  EXPECT_EQ(shell_.removed.back(), (std::pair<QString, QString>{"calls", callTag(kCall)}));
}

// A click can come from an old toast, so its call id is compared with the call that is here now,
// and answering also requires that this call still rings.
TEST_F(Alerts, CallClicksActOnlyOnTheCallHere) {
  call(callIn(CallPhase::incoming));
  const auto args = [](const char* action, const char* id = kCall) {
    return QStringLiteral("action=%1&callId=%2").arg(action, id);
  };
  // Answer: with the camera off, even for a video call.
  click(args("answer"));
  EXPECT_EQ(shell_.calls, QStringList{"show"});
  EXPECT_EQ(openedCalls_, QStringList{QStringLiteral("%1 accept camera-off").arg(kCall)});
  click(args("call"));
  // The "call" action opens the call without accepting it, so neither the accept nor the camera
  // part is set.
  EXPECT_EQ(openedCalls_.last(), QStringLiteral("%1 open ").arg(kCall));
  click(args("decline"));
  EXPECT_EQ(declined_, QStringList{kCall});

  // Once answered the call no longer rings: an answer only brings the window up, and so does
  // an answer for another call.
  call(callIn(CallPhase::connecting));
  openedCalls_.clear();
  shell_.calls.clear();
  test::LogCapture log;
  click(args("answer"));
  // An answer still shows the window when its call is not the one here, so the click does not seem
  // dead, but no call is opened.
  click(args("answer", kOtherCall));
  EXPECT_EQ(shell_.calls, QStringList({"show", "show"}));
  EXPECT_TRUE(openedCalls_.isEmpty());
  EXPECT_EQ(log.lines().count("mirelvoss notify: an answer for a call that is not ringing here"),
            2);

  // A call that is not here, or over: the click is only logged.
  click(args("call", kOtherCall));
  click(args("decline", kOtherCall));
  call(callIn(CallPhase::ended));
  click(args("call"));
  // Still the two entries from the answers above: a call or decline click without its call does
  // not bring up the window.
  EXPECT_EQ(shell_.calls.size(), 2);
  EXPECT_TRUE(openedCalls_.isEmpty());
  EXPECT_EQ(declined_.size(), 1);
  // The three are the open and the decline for the other call, and the open for this call after it
  // ended.
  EXPECT_EQ(log.lines().count("mirelvoss notify: a toast click for a call that is not here"), 3);
  // An id that is not a server id is no call at all.
  click("action=answer&callId=c1");
  EXPECT_TRUE(log.has("mirelvoss notify: a toast click without a known action"));
}

// Disposing during a ring must silence the tone and take the toast down, as nothing else would
// later do so. The one post counted at the end is the first call's; the second call is ignored.
TEST_F(Alerts, DisposingStopsTheRinging) {
  call(callIn(CallPhase::incoming));
  alerts_->dispose();
  test::flushEvents();
  EXPECT_EQ(tone_->calls, QStringList({"start", "stop"}));
  EXPECT_EQ(shell_.removed.size(), 1u);
  call(callIn(CallPhase::incoming, kOtherCall));
  EXPECT_EQ(shell_.posted.size(), 1u);
}

// The message sink and the shell still deliver here, so it is the disposed alerts that must drop
// both the message and the click.
TEST_F(Alerts, NothingHappensAfterDispose) {
  alerts_->dispose();
  arrive(messageOf("ben"));
  click(QStringLiteral("action=open&chatId=%1").arg(kChat));
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(opened_.isEmpty());
}

}  // namespace
}  // namespace mirelvoss
