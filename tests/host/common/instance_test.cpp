/*
 * Checks how one start of the program finds out about another and what it then does. The lock's
 * name comes from a hash of the program path, so the first tests pin that hash and the names built
 * from it. The argument tests pin which switches start the program hidden and which texts are
 * handed on. The last tests run negotiateInstance against a scripted port, which answers from a
 * queue and adds up pretended waiting time instead of sleeping.
 */
#include "host/common/instance.h"

#include <gtest/gtest.h>

#include <deque>

namespace mirelvoss::host {
namespace {

TEST(HostInstance, HashFoldsOneUnitPerStep) {
  EXPECT_EQ(fnv1a64(u"abc"), 0xe71fa2190541574bULL);
  // With no units to fold in, the FNV-1a 64-bit offset basis comes back unchanged.
  EXPECT_EQ(fnv1a64(u""), 0xcbf29ce484222325ULL);
  // Equal to the hash of "abc" above, because instanceHash lowers the letters before it hashes.
  EXPECT_EQ(instanceHash(u"ABC"), 0xe71fa2190541574bULL);
}

TEST(HostInstance, OneLockPerInstallationFolder) {
  const auto a = instanceHash(u"C:\\Apps\\Mirelvoss\\Mirelvoss.exe");
  EXPECT_EQ(a, instanceHash(u"c:\\apps\\MIRELVOSS\\mirelvoss.EXE"));
  EXPECT_NE(a, instanceHash(u"D:\\Mirelvoss\\Mirelvoss.exe"));
  EXPECT_EQ(instanceMutexName(0xe71fa2190541574bULL), "Local\\Mirelvoss-e71fa2190541574b");
  // The number is padded to 16 hex digits, so names have the same length whatever the hash.
  EXPECT_EQ(instanceMutexName(0x1f), "Local\\Mirelvoss-000000000000001f");
  EXPECT_EQ(instanceBaseName(0x1f), "Mirelvoss-000000000000001f");
}

TEST(HostInstance, OnlyWhatTheModuleBufferHoldsIsHashed) {
  // At most 259 units are hashed, so here the file name drops out and both paths collide. Below,
  // 251 units plus the 8 of the file name make exactly 259, and the names still count.
  std::u16string path(259, u'a');
  EXPECT_EQ(instanceHash(path + u"\\one.exe"), instanceHash(path + u"\\two.exe"));
  EXPECT_EQ(instanceHash(path), fnv1a64(path));
  // 251 units and "\\one.exe" fit whole.
  std::u16string shorter(251, u'a');
  EXPECT_NE(instanceHash(shorter + u"\\one.exe"), instanceHash(shorter + u"\\two.exe"));
}

TEST(HostInstance, StartHiddenSwitches) {
  struct Case {
    std::vector<std::u16string> args;
    bool hidden;
  } cases[] = {
      {{}, false},
      {{u"--tray"}, true},
      {{u"--TRAY"}, true},
      {{u"-embedding"}, true},
      {{u"/Embedding"}, true},
      {{u"mirelvoss://invite/abc", u"--tray"}, true},
      {{u"--tray", u"mirelvoss://x"}, true},
      {{u"-tray"}, false},
      {{u"--tray=1"}, false},
      {{u"--Embedding"}, false},
  };
  // A switch must match whole, in any letter case and at any position. "--tray" needs its two
  // dashes, while "embedding", which COM passes when it starts a local server, takes one dash or a
  // slash.
  for (const auto& c : cases) EXPECT_EQ(startsHidden(c.args), c.hidden);
}

TEST(HostInstance, EntryArgumentsKeepOrderAndBlankInvalidOnes) {
  std::vector<std::u16string> args{u"mirelvoss://open", std::u16string(1, char16_t(0xDC00)),
                                   u"\u00e9"};
  // The lone low surrogate cannot be converted, but it keeps its place as an empty string, so
  // later arguments do not shift.
  EXPECT_EQ(entryArguments(args), (std::vector<std::string>{"mirelvoss://open", "", "\xc3\xa9"}));
}

// A scripted system: what createLock answers, what each hand-over answers, and when the
// lock comes free.
class ScriptedInstance : public InstancePort {
 public:
  Created created = Created::AlreadyExists;
  std::deque<bool> handOvers;  // answers in order; false once they run out
  // Negative means it never lets go, and 0 means the very first wait succeeds.
  int freeAfterMs = -1;        // the other instance lets go after this much waiting
  int handOverCalls = 0;
  int waitedMs = 0;
  std::vector<int> waits;
  bool closed = false;

  Created createLock() override { return created; }
  bool handOver() override {
    ++handOverCalls;
    if (handOvers.empty()) return false;
    bool answer = handOvers.front();
    handOvers.pop_front();
    return answer;
  }
  // A successful wait is noted in waits but not added to waitedMs. With freeAfterMs 500, the 1000
  // ms wait after a hand-over gives 0 + 1000 >= 500 and takes the lock.
  bool waitForLock(int ms) override {
    waits.push_back(ms);
    if (freeAfterMs >= 0 && waitedMs + ms >= freeAfterMs) return true;
    waitedMs += ms;
    return false;
  }
  void closeLock() override { closed = true; }
};

TEST(HostInstance, Negotiation) {
  using C = InstancePort::Created;
  struct Case {
    const char* name;
    C created;
    std::deque<bool> handOvers;
    int freeAfterMs;
    StartDecision decision;
    int handOverCalls;
    bool closed;
  } cases[] = {
      {"first start", C::Owned, {}, -1, StartDecision::RunWithLock, 0, false},
      {"handed over, first keeps running",
       C::AlreadyExists,
       {true},
       -1,
       StartDecision::Exit,
       1,
       true},
      {"handed over while the first quits",
       C::AlreadyExists,
       {true},
       500,
       StartDecision::RunWithLock,
       1,
       false},
      {"first died: its lock is taken over",
       C::AlreadyExists,
       {},
       0,
       StartDecision::RunWithLock,
       1,
       false},
      {"hand-over keeps failing", C::AlreadyExists, {}, -1, StartDecision::GiveUp, 100, true},
      {"hand-over succeeds on the third try",
       C::AlreadyExists,
       {false, false, true},
       -1,
       StartDecision::Exit,
       3,
       true},
      {"no lock, running instance takes the link",
       C::Failed,
       {true},
       -1,
       StartDecision::Exit,
       1,
       false},
      {"no lock, nobody takes the link",
       C::Failed,
       {},
       -1,
       StartDecision::RunWithoutLock,
       1,
       false},
  };
  for (const auto& c : cases) {
    ScriptedInstance port;
    port.created = c.created;
    port.handOvers = c.handOvers;
    port.freeAfterMs = c.freeAfterMs;
    EXPECT_EQ(negotiateInstance(port), c.decision) << c.name;
    EXPECT_EQ(port.handOverCalls, c.handOverCalls) << c.name;
    // The lock is closed only by a start that found it taken and then leaves. A start that takes
    // it over must keep it open, and after a failed createLock there is nothing to close.
    EXPECT_EQ(port.closed, c.closed) << c.name;
  }
}

TEST(HostInstance, RetriesWaitInStepsThenOneSecondAfterAHandOver) {
  ScriptedInstance port;
  port.handOvers = {false, false, true};
  negotiateInstance(port);
  EXPECT_EQ(port.waits, (std::vector<int>{100, 100, 1000}));

  ScriptedInstance failing;
  negotiateInstance(failing);
  // 100 waits of 100 ms each make the 10000 ms after which the start gives up.
  EXPECT_EQ(failing.waits.size(), 100u);
  EXPECT_EQ(failing.waitedMs, 10000);
}

}  // namespace
}  // namespace mirelvoss::host
