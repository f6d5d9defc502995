// The message menu: the reactions and entries offered for each kind of message, the two-step
// delete, the card kept inside the window at every edge, the sheet and the card opened over
// the pages with toasts above them, and each choice reaching the chat page's callback.
#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/features/chat/menu/message_menu.h"
#include "app/features/common/toast.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

constexpr char kMe[] = "me";
constexpr char kThem[] = "them";
// The trailing U+FE0F is part of the reaction. Strings are compared exactly, so a heart without it
// would not match the menu's button.
const QString kHeart = QStringLiteral("\u2764\uFE0F");

// The plainest message: no original, nothing translated, no media. Callbacks are checked by the
// key "k1", which is separate from the message id "m1".
ChatMessage message(const char* sender, const char* kind = "text", const char* body = "Hello") {
  ChatMessage item;
  item.key = "k1";
  item.message.id = "m1";
  item.message.senderId = sender;
  item.message.kind = {kind};
  item.message.body = body;
  item.message.translationStatus = {"none"};
  return item;
}

// An original together with a finished translation. On one's own message this adds "menu-sent"; on
// the other person's it adds "menu-original" and "menu-unclear".
ChatMessage translated(const char* sender) {
  ChatMessage item = message(sender);
  item.message.original = "Hallo";
  item.message.translationStatus = {"done"};
  return item;
}

// The order is kept, so comparing these lists checks the order of the rows as well as which ones
// are there.
QStringList names(const MenuChoices& choices) {
  QStringList out;
  for (const MenuEntry& entry : choices.entries) out.append(entry.name());
  return out;
}

struct Case {
  const char* name;
  MenuInput input;
  bool reactions;
  QStringList entries;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // The viewer's id is filled in here for each case, so whether a message is one's own depends
  // only on its sender.
  const auto add = [&](const char* name, MenuInput input, bool reactions, QStringList entries) {
    input.myId = kMe;
    out.push_back({name, std::move(input), reactions, std::move(entries)});
  };
  add("my text", {.message = message(kMe)}, true,
      {"menu-reply", "menu-copy", "menu-edit", "menu-delete"});
  add("my translated text", {.message = translated(kMe)}, true,
      {"menu-reply", "menu-copy", "menu-sent", "menu-edit", "menu-delete"});
  // A pending message can't be reacted to, replied to or edited. What needs only the text at hand,
  // copying it and showing what was sent, stays.
  ChatMessage pending = translated(kMe);
  pending.pending = true;
  add("my pending text", {.message = pending}, false, {"menu-copy", "menu-sent", "menu-delete"});
  add("their text", {.message = message(kThem)}, true,
      {"menu-reply", "menu-copy", "menu-report", "menu-delete"});
  add("their translated text", {.message = translated(kThem)}, true,
      {"menu-reply", "menu-copy", "menu-original", "menu-unclear", "menu-report", "menu-delete"});
  // The original can be shown while the translation is still running, but "menu-unclear" is
  // missing until there is a finished translation to call unclear.
  ChatMessage waiting = translated(kThem);
  waiting.message.translationStatus = {"pending"};
  add("their text still translating", {.message = waiting}, true,
      {"menu-reply", "menu-copy", "menu-original", "menu-report", "menu-delete"});
  // Translated and allowed to be saved, so text, original and saving would all be on offer. Being
  // held takes them away, along with the reactions and the reply, and leaves reporting and
  // deleting.
  ChatMessage held = translated(kThem);
  held.message.held = true;
  add("their held text", {.message = held, .canSave = true}, false, {"menu-report", "menu-delete"});
  ChatMessage myHeld = message(kMe);
  myHeld.message.held = true;
  add("my held text", {.message = myHeld}, false, {"menu-delete"});
  // Call and system lines offer one entry, deleting for oneself, whichever side the line names as
  // its sender. It stands in the menu directly, without the step that asks for whom.
  add("a call line", {.message = message(kThem, "call", "")}, false, {"menu-deleteMe"});
  add("a system line", {.message = message(kMe, "system", "")}, false, {"menu-deleteMe"});
  // A blocked chat loses the reactions, the reply and, for one's own text, the edit. The entries
  // that read, report or delete stay.
  add("their text, chat blocked", {.message = translated(kThem), .blocked = true}, false,
      {"menu-copy", "menu-original", "menu-unclear", "menu-report", "menu-delete"});
  add("my text, chat blocked", {.message = message(kMe), .blocked = true}, false,
      {"menu-copy", "menu-delete"});

  // The body is empty, so there is no text to copy. This item is copied below for the view-once
  // voice.
  ChatMessage voice = message(kThem, "voice", "");
  voice.message.media = MediaDto{};
  add("their voice", {.message = voice, .canSave = true, .otherVoice = VoiceSource::translated},
      true, {"menu-reply", "menu-voiceTranslated", "menu-save", "menu-report", "menu-delete"});
  add("their voice, the original to switch to",
      {.message = voice, .otherVoice = VoiceSource::original}, true,
      {"menu-reply", "menu-voiceOriginal", "menu-report", "menu-delete"});
  // There is no media on this message, and the other person's voice is still offered: that entry
  // follows theirsVoice.
  ChatMessage myVoice = message(kMe, "voice", "");
  add("my voice, their voice made", {.message = myVoice, .theirsVoice = true}, true,
      {"menu-reply", "menu-voiceTheirs", "menu-delete"});
  ChatMessage myPendingVoice = myVoice;
  myPendingVoice.pending = true;
  add("my pending voice", {.message = myPendingVoice, .theirsVoice = true}, false, {"menu-delete"});
  // The input is the same as for "their voice" above, so the secret alone removes both playing the
  // other voice and saving.
  ChatMessage secretVoice = voice;
  secretVoice.message.secret = SecretDto{};
  add("their view-once voice",
      {.message = secretVoice, .canSave = true, .otherVoice = VoiceSource::translated}, true,
      {"menu-reply", "menu-report", "menu-delete"});

  // The caption has an original, but its translation status is still "none". That is why the
  // original is offered and "menu-unclear" is not.
  ChatMessage photo = message(kThem, "photo", "Look at this");
  photo.message.media = MediaDto{};
  photo.message.original = "Schau mal";
  add("their photo with a caption", {.message = photo, .canSave = true}, true,
      {"menu-reply", "menu-copy", "menu-original", "menu-save", "menu-report", "menu-delete"});
  // Behind a warning the caption is withheld together with the picture: copying, the original and
  // saving all go, even with canSave set. The view-once photo below loses the same three.
  ChatMessage gated = photo;
  gated.message.media->soft = true;
  add("their photo behind a warning", {.message = gated, .canSave = true}, true,
      {"menu-reply", "menu-report", "menu-delete"});
  ChatMessage secret = photo;
  secret.message.secret = SecretDto{};
  add("their view-once photo", {.message = secret, .canSave = true}, true,
      {"menu-reply", "menu-report", "menu-delete"});
  ChatMessage bare = message(kMe, "photo", "");
  bare.message.media = MediaDto{};
  add("my photo without a caption", {.message = bare, .canSave = true}, true,
      {"menu-reply", "menu-save", "menu-delete"});
  return out;
}

TEST(MenuChoices, OfferWhatFitsEachMessage) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const MenuChoices choices = menuChoices(c.input, false);
    EXPECT_EQ(choices.reactions, c.reactions);
    EXPECT_EQ(names(choices), c.entries);
  }
}

TEST(MenuChoices, TextsAndNotesFollowTheBubble) {
  MenuInput input{.message = translated(kThem), .myId = kMe};
  // The input is read through a reference each time the lambda runs, so the change to
  // originalShown below takes effect without building the menu again by hand. A missing entry
  // gives a default one.
  const auto original = [&] {
    for (const MenuEntry& entry : menuChoices(input, false).entries) {
      if (entry.action == MenuAction::original) return entry;
    }
    return MenuEntry{};
  };
  EXPECT_STREQ(original().textKey, "msgMenu.showOriginal");
  EXPECT_STREQ(original().noteKey, "legal.aiText.label");
  input.originalShown = true;
  EXPECT_STREQ(original().textKey, "msgMenu.hideOriginal");

  ChatMessage photo = message(kThem, "photo", "");
  photo.message.media = MediaDto{};
  input = {.message = photo, .myId = kMe, .canSave = true, .saveLabel = "Save to computer"};
  const MenuChoices choices = menuChoices(input, false);
  // Without a caption there is no copy entry, so saving comes second, right after the reply. Its
  // label is given as finished text because it depends on the caller, unlike the entries that
  // carry a key.
  EXPECT_EQ(choices.entries[1].text, "Save to computer");
  EXPECT_TRUE(choices.entries.back().danger);
}

TEST(MessageMenu, DeleteShowsTheTwoChoicesInPlaceAndReactionsAnswerAtOnce) {
  ChatMessage item = translated(kThem);
  item.message.reaction.mine = kHeart.toStdString();
  // A list and not a single value, so that a second answer would be noticed.
  std::vector<MenuResult> chosen;
  MessageMenu menu({.message = item, .myId = kMe}, QLocale("en"),
                   [&](MenuResult r) { chosen.push_back(r); });
  menu.resize(280, 600);
  menu.show();
  ASSERT_EQ(menu.reactionButtons().size(), 5);
  // Only the own reaction is marked; choosing it again still answers with it.
  EXPECT_EQ(menu.reactionButtons()[1]->text(), kHeart);
  EXPECT_EQ(menu.findChild<QWidget*>("menu-reactions")->accessibleName(),
            t(QLocale("en"), "msgMenu.react"));
  EXPECT_EQ(menu.accessibleName(), t(QLocale("en"), "msgMenu.title"));

  // The first click only swaps the content: nothing is answered, the reactions go and two rows
  // take the place of the entries.
  QTest::mouseClick(menu.findChild<QAbstractButton*>("menu-delete"), Qt::LeftButton);
  test::flushEvents();
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(menu.deleteChoices());
  EXPECT_TRUE(menu.reactionButtons().isEmpty());
  QStringList rows;
  for (QAbstractButton* row : menu.entryRows()) rows.append(row->objectName());
  EXPECT_EQ(rows, QStringList({"menu-deleteMe", "menu-deleteBoth"}));
  // Row 1 is "menu-deleteBoth". The click on row 0 straight after it must be ignored, or one menu
  // would carry out two deletions.
  QTest::mouseClick(menu.entryRows()[1], Qt::LeftButton);
  QTest::mouseClick(menu.entryRows()[0], Qt::LeftButton);  // one answer only
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], MenuResult{.action = MenuAction::deleteBoth});

  std::optional<MenuResult> reaction;
  // The item already has the heart as the viewer's own reaction. The menu doesn't turn that into a
  // removal; it hands back the same heart and leaves its meaning to the receiver.
  MessageMenu again({.message = item, .myId = kMe}, QLocale("en"),
                    [&](MenuResult r) { reaction = r; });
  again.show();
  QTest::mouseClick(again.reactionButtons()[1], Qt::LeftButton);
  EXPECT_EQ(reaction, MenuResult{.reaction = kHeart});
}

TEST(MenuCard, StaysInsideTheWindowAtEveryEdge) {
  struct Edge {
    const char* name;
    QPoint at;
    QSize area;
    QPoint origin;
  };
  // A card is 280 wide and 352 high with 8 kept free around it. On the right that gives 1000 - 280
  // - 8 = 712, at the bottom 700 - 352 - 8 = 340. When the area is too small the left and top
  // margins win: 250 - 280 - 8 is negative, so x is 8, and 360 - 352 - 8 is 0, so y is 8.
  const Edge edges[] = {
      {"inside", {100, 120}, {1000, 700}, {100, 120}},
      {"left and top", {-30, 2}, {1000, 700}, {8, 8}},
      {"right", {900, 100}, {1000, 700}, {712, 100}},
      {"bottom", {100, 600}, {1000, 700}, {100, 340}},
      {"bottom right corner", {999, 699}, {1000, 700}, {712, 340}},
      {"narrower than a card", {200, 50}, {250, 700}, {8, 50}},
      {"lower than 368", {100, 300}, {1000, 360}, {100, 8}},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(menuCardOrigin(e.at, e.area), e.origin);
  }
}

// The window as the root builds it: the pages inside the toast host.
class MenuOverPages : public ::testing::Test {
 protected:
  MenuOverPages() {
    page = new QWidget;
    toasts = new Toasts(page, &window);
    auto* layout = new QVBoxLayout(&window);
    // This leaves the pages 800 by 600 and puts their origin 40 below the window's, so a mix-up
    // between window and page coordinates would move the card visibly.
    layout->setContentsMargins(0, 40, 0, 0);  // a title bar above the pages
    layout->addWidget(toasts);
    window.resize(800, 640);
    window.show();
    test::flushEvents();
  }
  // Looked up afresh each time, because every menu makes its own layer and there is none once it
  // has closed.
  ModalLayer* layer() { return toasts->findChild<ModalLayer*>(); }

  QWidget window;
  // Owned by its Qt parent and not by the fixture, which is why a test may delete it early.
  QWidget* page;
  Toasts* toasts;
  MenuInput input{.message = translated(kThem), .myId = kMe};
};

TEST_F(MenuOverPages, TheSheetSitsAtTheBottomUnderToastsAndAnswersWithTheChoice) {
  // Without a position the menu opens as a sheet; with one it opens as a card at that point.
  SharedFuture<std::optional<MenuResult>> chosen = showMessageMenu(page, std::nullopt, input);
  test::flushEvents();
  auto* sheet = qobject_cast<BottomSheet*>(layer());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->geometry(), toasts->rect());
  const QRect panel = sheet->panel()->geometry();
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so a
  // panel touching the lower edge ends at height - 1.
  EXPECT_EQ(panel.bottom(), toasts->height() - 1);
  // The window is 800 wide, and the sheet stops at its own maximum instead of filling it.
  EXPECT_EQ(panel.width(), BottomSheet::kMaxWidth);
  EXPECT_LT(panel.height(), toasts->height());  // as high as the menu, no higher

  // A toast while the sheet is open floats above it, in front and 12 above its top.
  toast(page, "Copied");
  test::flushEvents();
  EXPECT_GE(toasts->bottomOffset(), panel.height() + kToastClearanceGap);
  // Sibling widgets are painted in the order of the child list, so a higher index means the toast
  // lies in front of the sheet.
  EXPECT_GT(toasts->children().indexOf(toasts->pill()), toasts->children().indexOf(sheet));

  auto* reply = sheet->findChild<QAbstractButton*>("menu-reply");
  ASSERT_NE(reply, nullptr);
  QTest::mouseClick(reply, Qt::LeftButton);
  // The answer comes through the future; the layer is checked only after another round of events,
  // when it has been removed.
  EXPECT_EQ(test::await(chosen), MenuResult{.action = MenuAction::reply});
  test::flushEvents();
  EXPECT_EQ(layer(), nullptr);
}

TEST_F(MenuOverPages, TheCardOpensAtThePointerAndDismissingAnswersNothing) {
  // Near the bottom right corner of the pages: moved in so that all of it shows.
  const QPoint at = toasts->mapToGlobal(QPoint(790, 590));
  SharedFuture<std::optional<MenuResult>> chosen = showMessageMenu(page, at, input);
  test::flushEvents();
  auto* card = qobject_cast<MenuCard*>(layer());
  ASSERT_NE(card, nullptr);
  // The point (790, 590) leaves no room, so the card moves to 800 - 280 - 8 = 512 and 600 - 352 -
  // 8 = 240. The result is in the coordinates of the pages, although the point was given in global
  // ones.
  EXPECT_EQ(card->panel()->pos(), QPoint(800 - 288, 600 - 360));
  EXPECT_EQ(card->panel()->width(), MenuCard::kCardWidth);
  EXPECT_EQ(card->accessibleName(), t(QLocale("en"), "common.close"));
  // (20, 20) lies well outside the card at (512, 240), so the click lands on the layer itself.
  // Dismissing finishes the future with no value, so a caller waiting on it is never left hanging.
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));  // the barrier
  EXPECT_EQ(test::await(chosen), std::nullopt);

  // Escape closes the sheet the same way.
  chosen = showMessageMenu(page, std::nullopt, input);
  test::flushEvents();
  QTest::keyClick(layer(), Qt::Key_Escape);
  EXPECT_EQ(test::await(chosen), std::nullopt);
}

TEST_F(MenuOverPages, TheSheetFollowsItsHandleAndClosesWhenDraggedFarEnough) {
  SharedFuture<std::optional<MenuResult>> chosen = showMessageMenu(page, std::nullopt, input);
  test::flushEvents();
  QWidget* body = layer()->findChild<QWidget*>("bottom-sheet-body");
  ASSERT_NE(body, nullptr);
  const int top = layer()->panel()->y();
  // Ten below the top edge of the body and centred, which is where the sheet can be taken hold of.
  const QPoint grip(body->width() / 2, 10);
  QTest::mousePress(body, Qt::LeftButton, {}, grip);
  QTest::mouseMove(body, grip + QPoint(0, 20));
  EXPECT_EQ(layer()->panel()->y(), top + 20);
  QTest::mouseRelease(body, Qt::LeftButton, {}, grip);
  EXPECT_EQ(layer()->panel()->y(), top);  // a short drag: back in place
  test::flushEvents();
  // Settling back must not count as an answer: the menu stays open and its future unfinished.
  EXPECT_FALSE(chosen.isFinished());

  QTest::mousePress(body, Qt::LeftButton, {}, grip);
  // No move event comes before this release, so the distance is judged from the release point
  // itself. Half the body's height is enough to close, and closing this way answers nothing.
  QTest::mouseRelease(body, Qt::LeftButton, {}, grip + QPoint(0, body->height() / 2));
  EXPECT_EQ(test::await(chosen), std::nullopt);
}

TEST_F(MenuOverPages, EachChoiceReachesItsCallbackWhileThePageLives) {
  QStringList calls;
  MenuActions actions;
  const auto record = [&](const char* name) {
    // The name is copied into the inner function, because the parameter is gone once record
    // returns; the list is shared by reference so that all the callbacks write to one log.
    return [&calls, name](const ChatMessage& m) {
      calls.append(QStringLiteral("%1 %2").arg(name, QString::fromStdString(m.key)));
    };
  };
  actions.react = [&](const ChatMessage&, const QString& emoji) { calls.append("react " + emoji); };
  actions.reply = record("reply");
  actions.edit = record("edit");
  actions.copy = record("copy");
  actions.toggleOriginal = record("original");
  actions.showSent = record("sent");
  actions.unclear = record("unclear");
  actions.save = record("save");
  actions.report = record("report");
  // The three voice actions share this callback and differ only in the source they pass: original
  // is 0, translated 1 and theirs 2.
  actions.play = [&](const ChatMessage&, VoiceSource source) {
    calls.append(QStringLiteral("play %1").arg(int(source)));
  };
  // Both delete choices end here, with the flag telling whether the message goes for both people
  // or only for oneself.
  actions.remove = [&](const ChatMessage&, bool both) {
    calls.append(both ? "remove both" : "remove me");
  };
  const ChatMessage item = input.message;
  for (MenuAction action :
       {MenuAction::reply, MenuAction::edit, MenuAction::copy, MenuAction::original,
        MenuAction::sent, MenuAction::unclear, MenuAction::save, MenuAction::voiceOriginal,
        MenuAction::voiceTranslated, MenuAction::voiceTheirs, MenuAction::report,
        MenuAction::deleteMe, MenuAction::deleteBoth}) {
    carryOut(MenuResult{.action = action}, item, actions);
  }
  carryOut(MenuResult{.reaction = kHeart}, item, actions);
  // A dismissed menu has no value and must call nothing. The log therefore holds 14 lines: one for
  // each of the 13 actions and one for the reaction.
  carryOut(std::nullopt, item, actions);
  EXPECT_EQ(calls, QStringList({"reply k1", "edit k1", "copy k1", "original k1", "sent k1",
                                "unclear k1", "save k1", "play 0", "play 1", "play 2", "report k1",
                                "remove me", "remove both", "react " + kHeart}));

  // Through the menu: the chosen reaction; nothing once the page has gone.
  calls.clear();
  openMessageMenu(page, std::nullopt, input, actions);
  test::flushEvents();
  QTest::mouseClick(layer()->findChild<QAbstractButton*>("menu-react-0"), Qt::LeftButton);
  // The click answers through a future, so the callback may run only after some more events; the
  // test waits up to two seconds for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 2000));
  EXPECT_EQ(calls, QStringList({"react \U0001F602"}));
  calls.clear();
  openMessageMenu(page, std::nullopt, input, actions);
  test::flushEvents();
  // The button is fetched while the page still exists, and clicked after it has gone. The menu
  // must outlive the page, and the choice must then be dropped, since the callbacks belong to a
  // page that is no longer there.
  QAbstractButton* copy = layer()->findChild<QAbstractButton*>("menu-copy");
  // Deleting a widget takes it out of its parent's children, so the window doesn't delete it a
  // second time at the end.
  delete page;
  QTest::mouseClick(copy, Qt::LeftButton);
  test::flushEvents();
  EXPECT_TRUE(calls.isEmpty());
}

}  // namespace
}  // namespace mirelvoss
