// The toast documents to the character, the text cleaning and the click arguments.
#include "app/core/notify/toast_notifier.h"

#include <gtest/gtest.h>

#include "tests/app/core/notify/fake_shell.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// The ids and the body carry characters that the encodings must change: a space in chatId, "&" and
// "=" in messageId, "<" in the body.
NativeNoticeResponseMessage message() {
  NativeNoticeResponseMessage m;
  m.chatId = "c 1";
  m.messageId = "m&1=2";
  m.title = "Ana";
  m.body = "Hola <3";
  m.tag = "chat-c1";
  m.url = "/";
  m.actions.reply = "Reply";
  m.actions.heart = "Love";
  m.actions.placeholder = "Message";
  m.lang.value = "en";
  return m;
}

NativeNoticeResponseCall call() {
  NativeNoticeResponseCall c;
  c.callId = "k1";
  c.chatId = "c1";
  c.video = true;
  c.title = "Ana";
  c.body = "Video call";
  c.tag = "call:k1";
  c.url = "/";
  c.actions.open = "Answer";
  c.actions.decline = "Decline";
  return c;
}

// Arguments are encoded twice, first as a form and then as an XML attribute. The messageId "m&1=2"
// becomes "m%261%3D2", which XML leaves alone, while the "&" between two pairs becomes "&amp;". In
// the other order a click would hand back broken arguments.
TEST(ToastDocuments, MessageToastToTheCharacter) {
  EXPECT_EQ(
      messageToastXml(message()),
      "<toast launch=\"action=open&amp;chatId=c+1\"><visual><binding template=\"ToastGeneric\">"
      "<text>Ana</text><text>Hola &lt;3</text></binding></visual><actions>"
      "<input id=\"reply\" type=\"text\" placeHolderContent=\"Message\"/>"
      "<action content=\"Reply\" arguments=\"action=reply&amp;chatId=c+1&amp;"
      "messageId=m%261%3D2\" activationType=\"background\" hint-inputId=\"reply\"/>"
      "</actions></toast>");
}

// Answer opens in the foreground and Decline runs in the background; both carry the callId, as
// does a click on the toast itself. The tag and the url stay out of the document.
TEST(ToastDocuments, CallToastToTheCharacter) {
  EXPECT_EQ(
      callToastXml(call()),
      "<toast scenario=\"incomingCall\" launch=\"action=call&amp;callId=k1\"><visual>"
      "<binding template=\"ToastGeneric\"><text>Ana</text><text>Video call</text></binding>"
      "</visual><actions><action content=\"Answer\" arguments=\"action=answer&amp;callId=k1\" "
      "activationType=\"foreground\"/><action content=\"Decline\" "
      "arguments=\"action=decline&amp;callId=k1\" activationType=\"background\"/></actions>"
      "<audio silent=\"true\"/></toast>");
}

TEST(ToastDocuments, TextCleaning) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // The first half of the emoji's surrogate pair. Alone it is not a character and is dropped, yet
  // the whole pair must come through, so the cleaning has to look at neighbours and not at single
  // QChars.
  const QChar lone(char16_t(0xD83D));
  struct Case {
    QString in;
    QString out;
  } cases[] = {
      {"Tom & Jerry's <b>", "Tom &amp; Jerry&apos;s &lt;b&gt;"},
      {"&amp; \"q\"", "&amp;amp; &quot;q&quot;"},  // escaped once, never twice
      {QStringLiteral("a\u0001b\tc"), "ab\tc"},
      {QString("x") + lone + "y", "xy"},
      {"hi " + emoji, "hi " + emoji},
      {QStringLiteral("\uFFFE\uFFFD"), QStringLiteral("\uFFFD")},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanXmlText(c.in), c.out) << c.in.toStdString();
  // An empty title gives an empty text element.
  NativeNoticeResponseMessage empty = message();
  empty.title.clear();
  EXPECT_TRUE(messageToastXml(empty).contains("<text></text><text>Hola"));
}

// A space turns into "+", and "é" into its two UTF-8 bytes, "%C3%A9". The signs "~._-" stay as
// they are, and the pairs keep the order they were given in.
TEST(ToastDocuments, ArgumentsAreFormEncoded) {
  EXPECT_EQ(toastArguments({{"action", "reply"}, {"chatId", "a b&c=d/é~._-"}}),
            "action=reply&chatId=a+b%26c%3Dd%2F%C3%A9~._-");
}

TEST(ToastNotifier, PostsAndClosesInTheRightGroup) {
  test::FakeShell shell;
  ToastNotifier notifier(shell);
  // Each post is awaited before the next, which fixes the indexes into posted used below.
  test::await(notifier.showMessage(message()));
  test::await(notifier.showCall(call()));
  ASSERT_EQ(shell.posted.size(), 2u);
  EXPECT_EQ(shell.posted[0].group, "messages");
  EXPECT_EQ(shell.posted[0].tag, "chat-c1");
  EXPECT_FALSE(shell.posted[0].quiet);
  EXPECT_EQ(shell.posted[1].group, "calls");
  EXPECT_EQ(shell.posted[1].tag, "call:k1");

  test::await(notifier.close(chatTag("c1")));
  test::await(notifier.close(callTag("k1")));
  // close() is given a tag and no group, so the group has to follow from the tag. This one comes
  // from neither chatTag() nor callTag(), was never posted, and is still looked for among the
  // calls.
  test::await(notifier.close("calls-and-more"));
  EXPECT_EQ(shell.removed,
            (std::vector<std::pair<QString, QString>>{
                {"messages", "chat-c1"}, {"calls", "call:k1"}, {"calls", "calls-and-more"}}));
}

}  // namespace
}  // namespace mirelvoss
