/*
 * Builds small graphs of providers in a container and checks which factories run, in what order,
 * and what listeners hear. The factories are constants that log their builds and disposals into a
 * trace, which the fixture installs for each test through a global pointer. The usual path is to
 * listen or read, clear the log, change the trace's source or a session, invalidate, and compare
 * the log. Providers are shared by the tests, but built values belong to a container, so each test
 * makes its own.
 */
#include "base/provider.h"

#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <QStringList>

#include "base/notifier.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::provider_test {

// What the factories below do, recorded for the test that runs them.
struct Trace {
  QStringList events;
  // Builds counted by name; unlike the events, these are not reset in the middle of a test.
  std::map<QString, int> builds;
  // The input the root factories read. Providers do not watch it, so a change takes effect only
  // after an invalidation.
  int source = 1;
};
Trace* trace = nullptr;

// A factory body that records its build and, later, its disposal.
void traced(const Ref& ref, const QString& name) {
  trace->events << "build " + name;
  ++trace->builds[name];
  // The callback copies the name but finds the trace through the global, so a container must be
  // gone before TearDown clears the pointer. A local of the test body is.
  ref.onDispose([name] { trace->events << "dispose " + name; });
}

class Providers : public ::testing::Test {
 protected:
  void SetUp() override { trace = &trace_; }
  void TearDown() override { trace = nullptr; }
  Trace trace_;
};

// ---- a chain three deep: c watches b watches a ----

const Provider<int> chainA("a", [](Ref ref) {
  traced(ref, "a");
  return trace->source;
});
const Provider<int> chainB("b", [](Ref ref) {
  traced(ref, "b");
  // Watching gives the value and also records the dependency, so an invalidation of a reaches b
  // and then c.
  return ref.watch(chainA) * 10;
});
const Provider<int> chainC("c", [](Ref ref) {
  traced(ref, "c");
  return ref.watch(chainB) + 1;
});

TEST_F(Providers, AListenedChainIsDisposedDeepestFirstAndRebuiltInDependencyOrder) {
  ProviderContainer container;
  QStringList heard;
  Subscription sub = container.listen(chainC, [&](const std::optional<int>& previous, int next) {
    // Formats old and new value as "11->21", with -1 standing for no earlier value.
    heard << QString("%1->%2").arg(previous.value_or(-1)).arg(next);
    trace->events << "listener";
  });
  // Listening has already built the chain: 1 * 10 + 1 = 11. This read builds nothing more, as the
  // counts of 2 after one invalidation confirm.
  EXPECT_EQ(container.read(chainC), 11);
  trace->events.clear();

  trace->source = 2;
  container.invalidate(chainA);
  // Dependents go before what they watch and come back after it, so no factory sees a
  // half-replaced chain. The listener runs once the rebuild is done.
  EXPECT_EQ(trace->events, QStringList({"dispose c", "dispose b", "dispose a", "build a", "build b",
                                        "build c", "listener"}));
  EXPECT_EQ(heard, QStringList({"11->21"}));
  EXPECT_EQ(trace->builds, (std::map<QString, int>{{"a", 2}, {"b", 2}, {"c", 2}}));

  // A rebuild that yields an equal value rebuilds the dependents but tells no listener.
  trace->events.clear();
  // b gives 20 again and c 21 again, so the listener stays quiet; a is not touched, as nothing
  // flows from b to what it watches.
  container.invalidate(chainB);
  EXPECT_EQ(trace->events, QStringList({"dispose c", "dispose b", "build b", "build c"}));
  EXPECT_EQ(heard.size(), 1);
}

TEST_F(Providers, AnUnlistenedChainWaitsForItsNextRead) {
  ProviderContainer container;
  EXPECT_EQ(container.read(chainC), 11);
  trace->events.clear();

  trace->source = 3;
  container.invalidate(chainA);
  // Without a listener the values are dropped at once and no factory runs.
  EXPECT_EQ(trace->events, QStringList({"dispose c", "dispose b", "dispose a"}));
  EXPECT_FALSE(container.exists(chainB));

  // 3 * 10; a is built on the way because b watches it, and c stays absent until it is read.
  EXPECT_EQ(container.read(chainB), 30);  // builds only what is read
  EXPECT_FALSE(container.exists(chainC));
  EXPECT_EQ(container.read(chainC), 31);
  // The later read of c reused the a and b built for the read before it, so each has been built
  // twice in all.
  EXPECT_EQ(trace->builds, (std::map<QString, int>{{"a", 2}, {"b", 2}, {"c", 2}}));
}

TEST_F(Providers, DestroyingTheContainerDisposesDependentsFirst) {
  {
    // The inner scope ends the container's life while the trace is still in place to record the
    // disposals.
    ProviderContainer container;
    container.read(chainC);
    trace->events.clear();
  }
  EXPECT_EQ(trace->events, QStringList({"dispose c", "dispose b", "dispose a"}));
}

// ---- a diamond: top watches left and right, both watch base ----

const Provider<int> base("base", [](Ref ref) {
  traced(ref, "base");
  return trace->source;
});
const Provider<int> left("left", [](Ref ref) {
  traced(ref, "left");
  return ref.watch(base) + 1;
});
const Provider<int> right("right", [](Ref ref) {
  traced(ref, "right");
  return ref.watch(base) + 2;
});
const Provider<int> top("top", [](Ref ref) {
  traced(ref, "top");
  return ref.watch(left) * ref.watch(right);
});

TEST_F(Providers, EveryDependentIsDisposedAndRebuiltExactlyOnce) {
  ProviderContainer container;
  Subscription sub = container.listen(top);
  EXPECT_EQ(container.read(top), 2 * 3);
  trace->events.clear();

  trace->source = 4;
  container.invalidate(base);
  // top is reached from base by two paths but goes and returns once, and it is built only after
  // both of its sources are ready.
  EXPECT_EQ(trace->events,
            QStringList({"dispose top", "dispose right", "dispose left", "dispose base",
                         "build base", "build left", "build right", "build top"}));
  // left is 4 + 1 and right is 4 + 2.
  EXPECT_EQ(container.read(top), 5 * 6);
}

// ---- selections of a notifier-backed provider ----

struct Session {
  // Two fields are selected by the providers below; revision is not, so a change to it alone must
  // rebuild none of them.
  QString user;
  bool ready = false;
  int revision = 0;
  bool operator==(const Session&) const = default;
};
using SessionPtr = std::shared_ptr<Notifier<Session>>;

const Provider<SessionPtr> sessionP("session", [](Ref ref) {
  traced(ref, "session");
  // The provider's value is the pointer. Changing the session inside it keeps the same pointer and
  // does not rebuild this provider.
  return std::make_shared<Notifier<Session>>();
});
const Provider<bool> socketP("socket", [](Ref ref) {
  traced(ref, "socket");
  // The selection makes socket depend on the ready flag alone, compared before and after each
  // change of the session.
  return ref.watch(sessionP.select([](const SessionPtr& s) { return s->value().ready; }));
});
const Provider<QString> userIdP("userId", [](Ref ref) {
  traced(ref, "userId");
  return ref.watch(sessionP.select([](const SessionPtr& s) { return s->value().user; }));
});
const Provider<QString> syncP("sync", [](Ref ref) {
  traced(ref, "sync");
  // Watched in two statements, which fixes socket as the first dependency and userId as the
  // second; the expected orders below rest on that.
  bool socket = ref.watch(socketP);
  QString user = ref.watch(userIdP);
  return socket && !user.isEmpty() ? "engine for " + user : QString();
});
// Watches the notifier itself: which notifier, not its value.
const Provider<int> sessionHolderP("sessionHolder", [](Ref ref) {
  traced(ref, "sessionHolder");
  // The number itself does not matter. The watch is on the pointer, and the test counts how often
  // this factory runs.
  return static_cast<int>(ref.watch(sessionP).use_count() > 0);
});

TEST_F(Providers, ASelectionRebuildsOnlyWhenTheSelectedValueChanges) {
  ProviderContainer container;
  Subscription keepSync = container.listen(syncP);
  Subscription keepHolder = container.listen(sessionHolderP);
  SessionPtr session = container.read(sessionP);
  QStringList transitions;
  // A selection can be listened to directly, outside a factory, and then reports old and new
  // values of the selected part.
  Subscription readiness =
      container.listen(sessionP.select([](const SessionPtr& s) { return s->value().ready; }),
                       [&](const std::optional<bool>& previous, bool next) {
                         transitions << QString("%1->%2").arg(previous.value_or(false)).arg(next);
                       });
  trace->events.clear();

  // User and readiness change in one step, so both selections fire together, yet sync is rebuilt
  // once.
  session->set({"u1", true, 0});
  // sync built socket before userId, so userId goes first.
  EXPECT_EQ(trace->events, QStringList({"dispose sync", "dispose userId", "dispose socket",
                                        "build socket", "build userId", "build sync"}));
  EXPECT_EQ(container.read(syncP), "engine for u1");

  trace->events.clear();
  session->set({"u1", true, 7});  // neither selection changes
  EXPECT_TRUE(trace->events.isEmpty());

  session->set({"u2", true, 7});  // the user changes, readiness does not
  // socket keeps its build, and sync picks up its old value beside the new user.
  EXPECT_EQ(trace->events,
            QStringList({"dispose sync", "dispose userId", "build userId", "build sync"}));
  EXPECT_EQ(container.read(syncP), "engine for u2");

  trace->events.clear();
  session->set({"u2", false, 7});
  EXPECT_EQ(trace->events,
            QStringList({"dispose sync", "dispose socket", "build socket", "build sync"}));
  EXPECT_EQ(container.read(syncP), "");
  // Four changes to the session gave two transitions: readiness stayed true through the middle
  // two.
  EXPECT_EQ(transitions, QStringList({"0->1", "1->0"}));
  // Still the first build, because the notifier was never replaced, only its content.
  EXPECT_EQ(trace->builds["sessionHolder"], 1);
}

TEST_F(Providers, ASelectionSurvivesARebuildOfItsSourceWhenTheResultIsEqual) {
  ProviderContainer container;
  Subscription keep = container.listen(socketP);
  trace->events.clear();
  container.invalidate(sessionP);  // a new notifier, not ready, as before
  // The new notifier gives false just as the old one did, so socket is compared and left standing
  // although its source was rebuilt.
  EXPECT_EQ(trace->events, QStringList({"dispose session", "build session"}));
}

// ---- families ----

const Family<QString, QString> profileF("profile", [](ProviderRef<QString> ref, const QString& id) {
  traced(ref, "profile " + id);
  // The source goes into the value, which shows which build a member comes from: "a#1" against
  // "a#3".
  return id + "#" + QString::number(trace->source);
});
const Provider<QString> pairP("pair", [](Ref ref) {
  traced(ref, "pair");
  // a is watched before b, and the expected build and disposal orders follow from it.
  QString a = ref.watch(profileF("a"));
  QString b = ref.watch(profileF("b"));
  return a + "," + b;
});

TEST_F(Providers, FamiliesInvalidateOneMemberOrAll) {
  // One key gives one provider object, whether the key comes as a literal or as a QString.
  EXPECT_EQ(&profileF("a"), &profileF(QString("a")));
  EXPECT_EQ(profileF("a").name(), "profile(a)");
  ProviderContainer container;
  Subscription keep = container.listen(pairP);
  EXPECT_EQ(container.read(pairP), "a#1,b#1");
  trace->events.clear();

  trace->source = 2;
  container.invalidate(profileF("b"));
  EXPECT_EQ(trace->events,
            QStringList({"dispose pair", "dispose profile b", "build profile b", "build pair"}));
  // Only b took the new source; a kept the value built with 1.
  EXPECT_EQ(container.read(pairP), "a#1,b#2");

  trace->events.clear();
  trace->source = 3;
  container.invalidate(profileF);
  // Both members fall in one change, so the pair above them is disposed and rebuilt once and not
  // once per member.
  EXPECT_EQ(trace->events, QStringList({"dispose pair", "dispose profile b", "dispose profile a",
                                        "build profile a", "build profile b", "build pair"}));
  EXPECT_EQ(container.read(pairP), "a#3,b#3");
}

// ---- auto-dispose ----

const Provider<int> autoSource("autoSource",
                               [](Ref ref) {
                                 // Auto-disposed like its user below, so it can go only when no
                                 // one watches it any longer.
                                 traced(ref, "autoSource");
                                 return 1;
                               },
                               {.autoDispose = true});
const Provider<int> autoUser("autoUser",
                             [](Ref ref) {
                               traced(ref, "autoUser");
                               return ref.watch(autoSource) + 1;
                             },
                             {.autoDispose = true});

TEST_F(Providers, AutoDisposeWaitsForTheEndOfTheTurnAfterTheLastListener) {
  ProviderContainer container;
  Subscription first = container.listen(autoUser);
  Subscription second = container.listen(autoUser);
  first.cancel();
  test::flushEvents();
  // The second subscription still holds it, so the end of the turn after the first cancel changes
  // nothing.
  EXPECT_TRUE(container.exists(autoUser));  // still listened

  second.cancel();
  EXPECT_TRUE(container.exists(autoUser));  // not within this turn
  trace->events.clear();
  test::flushEvents();
  EXPECT_FALSE(container.exists(autoUser));
  // autoUser was its only watcher. Its disposal released autoSource within the same flush,
  // dependents first as elsewhere.
  EXPECT_FALSE(container.exists(autoSource));  // nobody watches it any more either
  EXPECT_EQ(trace->events, QStringList({"dispose autoUser", "dispose autoSource"}));

  // Listened again before the turn ends: it stays.
  Subscription again = container.listen(autoUser);
  again.cancel();
  // Taken before the loop runs, so the pending disposal finds a listener again.
  Subscription back = container.listen(autoUser);
  test::flushEvents();
  EXPECT_TRUE(container.exists(autoUser));
  // One build for the first listeners and one for "again"; "back" joined the second build.
  EXPECT_EQ(trace->builds["autoUser"], 2);
}

TEST_F(Providers, AnAutoDisposeProviderOnlyReadGoesAfterTheTurnWhileKeptOnesStay) {
  ProviderContainer container;
  EXPECT_EQ(container.read(autoUser), 2);
  EXPECT_EQ(container.read(chainA), 1);
  test::flushEvents();
  // A plain read holds nothing, so the turn's end takes it, while chainA is not auto-disposed and
  // remains.
  EXPECT_FALSE(container.exists(autoUser));
  EXPECT_TRUE(container.exists(chainA));
}

// ---- overrides ----

TEST_F(Providers, OverridesReplaceFactoriesInOneContainer) {
  ProviderContainer container;
  // Set before anything is read, so the replaced factory never runs: 100 * 10 + 1 = 1001, with no
  // build of "a" counted.
  container.overrideWithValue(chainA, 100);
  container.overrideWith(profileF,
                         [](ProviderRef<QString>, const QString& id) { return "fake " + id; });
  EXPECT_EQ(container.read(chainC), 1001);
  EXPECT_EQ(container.read(pairP), "fake a,fake b");
  EXPECT_EQ(trace->builds.count("a"), 0u);

  // Overriding a built provider rebuilds it and what depends on it.
  std::vector<int> heard;
  Subscription sub = container.listen(chainC, [&](int v) { heard.push_back(v); });
  container.overrideWith(chainB, [](ProviderRef<int>) { return 7; });
  // c is rebuilt on the new b: 7 + 1. The 1001 it had when the listener came is not reported.
  EXPECT_EQ(heard, std::vector<int>({8}));

  ProviderContainer untouched;
  // An override belongs to the container it was made on; this one runs the real factories and gets
  // 11.
  EXPECT_EQ(untouched.read(chainC), 11);
}

// ---- errors ----

const Provider<int> flaky("flaky", [](Ref ref) {
  traced(ref, "flaky");
  // A negative source makes the build fail, so a test can switch between failure and success by
  // invalidating.
  if (trace->source < 0) throw std::runtime_error("boom");
  return trace->source;
});
const Provider<int> flakyUser("flakyUser", [](Ref ref) {
  traced(ref, "flakyUser");
  return ref.watch(flaky) * 2;
});

TEST_F(Providers, AFailedFactoryIsRethrownUntilItIsRebuilt) {
  ProviderContainer container;
  trace->source = -1;
  EXPECT_THROW(container.read(flaky), std::runtime_error);
  // The stored error is thrown again without another run of the factory, as the count of 1 shows.
  EXPECT_THROW(container.read(flaky), std::runtime_error);
  EXPECT_EQ(trace->builds["flaky"], 1);
  // The error passes through watch(), so a dependent of a failed provider fails as well.
  EXPECT_THROW(container.read(flakyUser), std::runtime_error);

  QStringList heard;
  // Listening to a failed provider does not throw and does not report the old error; the log
  // starts with the next change.
  Subscription sub = container.listen(
      flakyUser,
      [&](const std::optional<int>& previous, int next) {
        heard << QString("%1->%2").arg(previous ? QString::number(*previous) : "none").arg(next);
      },
      [&](std::exception_ptr) { heard << "error"; });

  trace->source = 3;
  container.invalidate(flaky);
  EXPECT_EQ(container.read(flakyUser), 6);
  trace->source = -1;
  container.invalidate(flaky);
  // The first entry says "none" because no value came before it, and 6 is 3 * 2. The second
  // failure goes to the error callback.
  EXPECT_EQ(heard, QStringList({"none->6", "error"}));
  // Failed, succeeded and failed again: one run each, however many reads came between.
  EXPECT_EQ(trace->builds["flaky"], 3);
}

// cycleB needs the name before its definition, and a const at namespace scope must be declared
// extern for that. The factories use the other provider only when read, after both are
// constructed.
extern const Provider<int> cycleA;
const Provider<int> cycleB("cycleB", [](Ref ref) { return ref.watch(cycleA); });
const Provider<int> cycleA("cycleA", [](Ref ref) { return ref.watch(cycleB); });
extern const Provider<int> selfish;
const Provider<int> selfish("selfish", [](Ref ref) { return ref.watch(selfish); });

TEST_F(Providers, ACycleFailsWithAClearError) {
  ProviderContainer container;
  // Returns the error's text, or "no error" when the read succeeds, so a missed cycle fails the
  // comparison with a readable value.
  auto messageOf = [&](const Provider<int>& p) -> std::string {
    try {
      container.read(p);
    } catch (const ProviderError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(messageOf(cycleA), "provider cycle: cycleA -> cycleB -> cycleA");
  // Still begins with cycleA although cycleB is asked: the read before failed both, and a stored
  // error is rethrown until a rebuild.
  EXPECT_EQ(messageOf(cycleB), "provider cycle: cycleA -> cycleB -> cycleA");
  EXPECT_EQ(messageOf(selfish), "provider cycle: selfish -> selfish");
}

// ---- handles outside the build, re-entrant changes ----

std::optional<Ref> keptRef;
const Provider<int> refKeeper("refKeeper", [](Ref ref) {
  traced(ref, "refKeeper");
  // Lets the ref escape its factory, so the test can use it after the build and after the
  // disposal.
  keptRef = ref;
  return 0;
});

TEST_F(Providers, ARefOutlivingItsBuildIsInert) {
  ProviderContainer container;
  container.read(refKeeper);
  EXPECT_TRUE(keptRef->mounted());
  // A watch after the build would add a dependency the finished value never used, so it is
  // refused; read() records none.
  EXPECT_THROW(keptRef->watch(chainA), ProviderError);  // watch only while building
  EXPECT_EQ(keptRef->read(chainA), 1);                  // read is fine

  // Nobody listens, so this disposes without a rebuild. A rebuild would put a fresh, mounted ref
  // into keptRef and defeat the check.
  container.invalidate(refKeeper);
  EXPECT_FALSE(keptRef->mounted());
  bool released = false;
  keptRef->onDispose([&] { released = true; });  // the build is gone: runs at once
  EXPECT_TRUE(released);
  // keptRef is global; emptied here, it does not carry a handle on this container past the test.
  keptRef.reset();
}

TEST_F(Providers, ChangesAskedForByListenersWaitForTheCurrentChange) {
  ProviderContainer container;
  Subscription keepC = container.listen(chainC);
  // Keeps the family built and listened, so its invalidation from inside the listener leads to a
  // rebuild that can be logged.
  Subscription keepFamily = container.listen(pairP);
  Subscription sub = container.listen(chainA, [&](int) {
    trace->events << "listener a";
    // Asks for a second change while the first is still telling its listeners.
    container.invalidate(profileF);
    trace->events << "asked";
  });
  trace->events.clear();
  container.invalidate(chainA);
  // The source is still 1, so a comes out equal, its listener is not called and the family is left
  // alone.
  EXPECT_EQ(trace->events,
            QStringList({"dispose c", "dispose b", "dispose a", "build a", "build b", "build c"}));
  trace->source = 5;
  trace->events.clear();
  container.invalidate(chainA);
  // The family is rebuilt only after the listener returned.
  EXPECT_EQ(trace->events.mid(6),
            QStringList({"listener a", "asked", "dispose pair", "dispose profile b",
                         "dispose profile a", "build profile a", "build profile b", "build pair"}));
}

}  // namespace mirelvoss::provider_test
