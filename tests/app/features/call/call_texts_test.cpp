// The texts made from a call view: the clock, the ended call from either side, and the
// translation note.
#include <gtest/gtest.h>

#include "app/features/call/call_texts.h"

namespace mirelvoss {
namespace {

// Shows the key and its values, so that a case says which text and which length.
QString lookup(const QString& key, const TextVars& vars) {
  QString text = key;
  for (auto it = vars.cbegin(); it != vars.cend(); ++it) {
    text += QStringLiteral(" %1=%2").arg(it.key(), it.value().toString());
  }
  return text;
}

const QDateTime kAnswered = QDateTime::fromMSecsSinceEpoch(1'704'067'200'000);

TEST(CallTexts, TheClockCountsTheTimeTheTwoHeardEachOther) {
  CallView view;
  EXPECT_EQ(callElapsedMs(view, kAnswered.addSecs(30)), 0);
  view.answeredAt = kAnswered;
  // Answered, and nothing of the other person has come yet.
  EXPECT_EQ(callElapsedMs(view, kAnswered.addSecs(2)), 0);
  view.talkingSince = kAnswered;
  EXPECT_EQ(callElapsedMs(view, kAnswered.addMSecs(59'999)), 59'999);
  // The device's clock was set back.
  EXPECT_EQ(callElapsedMs(view, kAnswered.addMSecs(-5'000)), 0);
  // 20 s heard before an outage, and heard again for 5 s since.
  view.talkedMs = 20'000;
  view.talkingSince = kAnswered.addSecs(40);
  EXPECT_EQ(callElapsedMs(view, kAnswered.addSecs(45)), 25'000);
  view.talkingSince.reset();
  EXPECT_EQ(callElapsedMs(view, kAnswered.addSecs(90)), 20'000);

  const std::pair<std::int64_t, const char*> cases[] = {
      {-1, "0:00"},         {999, "0:00"},          {59'999, "0:59"},         {60'000, "1:00"},
      {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {36'061'500, "10:01:01"},
  };
  for (const auto& [ms, label] : cases) EXPECT_EQ(callClock(ms), label) << ms;
}

TEST(CallTexts, AnEndedCallIsToldFromThisDevicesSide) {
  struct Case {
    std::optional<std::string> reason;
    bool outgoing;
    bool answered;
    bool video;
    std::int64_t elapsedMs;
    const char* text;
  };
  const Case cases[] = {
      {"missed", true, false, false, 0, "call.noAnswer"},
      {"busy", true, true, false, 0, "call.noAnswer"},
      {"declined", true, false, true, 0, "call.noAnswer"},
      {"declined", false, false, false, 0, "call.line.declined"},
      {"cancelled", true, false, false, 0, "call.line.cancelled"},
      {"cancelled", true, true, false, 0, "call.line.cancelled"},
      {"missed", false, false, false, 0, "call.line.cancelled"},
      {"cancelled", false, false, false, 0, "call.line.cancelled"},
      {"missed", false, true, false, 0, "call.line.missed"},
      {"cancelled", false, true, false, 0, "call.line.missed"},
      {"busy", false, false, false, 0, "call.line.missed"},
      {"failed", true, true, false, 0, "call.line.failed"},
      {"failed", false, false, true, 0, "call.line.failed"},
      {"completed", false, true, false, 61'900, "call.line.voiceLength length=1:01"},
      {std::nullopt, true, true, true, 59'999, "call.line.videoLength length=0:59"},
      // The device's clock was set back.
      {"completed", true, true, false, -4'000, "call.line.voiceLength length=0:00"},
      {"completed", true, false, true, 0, "call.line.video"},
      {std::nullopt, false, false, false, 0, "call.line.voice"},
      {"unheard-of", true, true, true, 5'000, "call.line.video"},
  };
  for (const Case& c : cases) {
    CallView view = CallView::newCall(std::string("c1"), "chat1", c.outgoing, c.video);
    view.endedReason = c.reason;
    if (c.answered) view.answeredAt = kAnswered;
    EXPECT_EQ(endedText(lookup, view, c.elapsedMs), c.text)
        << c.reason.value_or("none") << (c.outgoing ? " placed" : " received")
        << (c.answered ? " answered" : "");
  }
}

TEST(CallTexts, TheTranslationNoteNamesTheOtherPerson) {
  struct Case {
    std::optional<std::string> state, by, why;
    std::optional<QString> note;
  };
  const Case cases[] = {
      {"waiting", std::nullopt, std::nullopt, "legal.call.waiting name=Ana"},
      {"off", "u2", "consent", "legal.aiOff.note name=Ana"},
      {"off", "u2", "turnedOff", "legal.call.turnedOff name=Ana"},
      {"off", "u2", "declined", "legal.call.declined name=Ana"},
      {"off", "u2", std::nullopt, "legal.call.declined name=Ana"},
      // Turned off by the user themself, or by nobody named.
      {"off", "me", "turnedOff", std::nullopt},
      {"off", std::nullopt, "consent", std::nullopt},
      {"on", "u2", "consent", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    CallTranslation translation;
    translation.state = c.state;
    translation.by = c.by;
    translation.why = c.why;
    EXPECT_EQ(translationNote(lookup, translation, "me", "Ana"), c.note)
        << c.state.value_or("none") << " " << c.by.value_or("none");
  }
  EXPECT_EQ(translationNote(lookup, std::nullopt, "me", "Ana"), std::nullopt);
  // A screen that does not know the user's id shows every turning off.
  CallTranslation off;
  off.state = "off";
  off.by = "me";
  EXPECT_EQ(translationNote(lookup, off, "", "Ana"), "legal.call.declined name=Ana");
}

}  // namespace
}  // namespace mirelvoss
