/*
 * Sets values on a notifier and counts what its signal and its listeners are told. Equal values
 * are dropped before anyone hears of them, and a listener is called only while its subscription
 * lives.
 */
#include "base/notifier.h"

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// The notifier compares values to drop repeats, hence the equality operator.
struct Frame {
  bool maximized = false;
  bool active = true;
  bool operator==(const Frame&) const = default;
};

TEST(Notifier, PublishesOnlyValuesThatDiffer) {
  Notifier<Frame> frame;
  int emitted = 0;
  QObject::connect(&frame, &NotifierBase::changed, [&] { ++emitted; });

  EXPECT_FALSE(frame.set(Frame{}));  // equal to the initial value
  EXPECT_TRUE(frame.set(Frame{.maximized = true}));
  EXPECT_FALSE(frame.set(Frame{.maximized = true}));
  EXPECT_TRUE(frame.set(Frame{.maximized = true, .active = false}));
  // Four calls, two of them with a value already held.
  EXPECT_EQ(emitted, 2);
  EXPECT_EQ(frame.value(), (Frame{.maximized = true, .active = false}));
}

TEST(Notifier, ListenersSeeEachNewValueUntilTheirSubscriptionGoes) {
  Notifier<QString> state(QStringLiteral("idle"));
  QStringList seen;
  {
    Subscription sub = state.listen([&](const QString& value) { seen.append(value); });
    state.set("connecting");
    state.set("connecting");
    state.set("open");
  }
  state.set("closed");  // the subscription is gone

  Subscription cancelled = state.listen([&](const QString& value) { seen.append(value); });
  cancelled.cancel();
  state.set("open");
  // "idle" was there before listening and is not reported; "closed" and the last "open" came with
  // no live subscription.
  EXPECT_EQ(seen, QStringList({"connecting", "open"}));
}

}  // namespace
}  // namespace mirelvoss
