// The session gate: where every location goes for every session value.
#include "app/features/gate/gate.h"

#include <gtest/gtest.h>

#include "tests/support/me_fixture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Checks the decisions of the gate: the home of a session state, the paths that are open or belong
// to signing in, and the redirect a location gets. account() builds a signed-in state by changing
// one field of a test account's JSON; a name it does not know, such as "app", leaves the account
// ready. The redirect table then feeds session values, paths and the pending flag to gateRedirect
// and compares the answer, where an empty optional means that the location stays. No router or
// window takes part.
SessionState account(const char* screen) {
  Json me = test::meJson("u1");
  const std::string s = screen;
  if (s == "restricted")
    me["access"] = Json{{"kind", "suspended"}, {"until", "x"}, {"reason", "r"}};
  // A non-empty required list is what holds the account at the consent gate.
  if (s == "consent") me["consent"]["required"] = Json::array({"terms"});
  if (s == "setup") me["onboarded"] = false;
  return SessionState::of(MeDto::fromJson(me));
}

const SessionState kSignedOut = SessionState::signedOut();

// Wraps an exception without throwing it, so a failed load can be made up without a request. Its
// message plays no part in the results.
std::exception_ptr offline() {
  return std::make_exception_ptr(std::runtime_error("no answer"));
}

TEST(Gate, HomeOfEveryState) {
  EXPECT_EQ(homeOf(kSignedOut), "/signin");
  EXPECT_EQ(homeOf(account("app")), "/home");
  EXPECT_EQ(homeOf(account("restricted")), "/restricted");
  EXPECT_EQ(homeOf(account("consent")), "/consent");
  EXPECT_EQ(homeOf(account("setup")), "/setup");
  // Suspended and owing consent: the restriction comes first.
  Json both = test::meJson("u1");
  // A closed account is restricted just like the suspended one, here without an until field.
  both["access"] = Json{{"kind", "closed"}, {"reason", "r"}};
  both["consent"]["required"] = Json::array({"terms"});
  EXPECT_EQ(homeOf(SessionState::of(MeDto::fromJson(both))), "/restricted");
}

TEST(Gate, OpenAndSigningInPaths) {
  EXPECT_TRUE(openToEveryone(u"/legal/terms-of-use"));
  EXPECT_TRUE(openToEveryone(u"/complaints"));
  // The bare prefix is not open: a document has to follow it. Complaints work the other way round,
  // where only the exact path is open and a longer one is not.
  EXPECT_FALSE(openToEveryone(u"/legal"));
  EXPECT_FALSE(openToEveryone(u"/complaints/x"));
  EXPECT_TRUE(signingIn(u"/signin"));
  EXPECT_TRUE(signingIn(u"/signin/code"));
  // The match ends at a segment boundary, so sharing the first letters with "/signin" is not
  // enough.
  EXPECT_FALSE(signingIn(u"/signinx"));
}

TEST(Gate, Redirects) {
  // A default value is the loading state with nothing known.
  const SessionValue loading;
  // No earlier state is passed, so the gate has only the failure to go by. failedReady below
  // carries one and is treated as ready.
  const SessionValue failed = SessionValue::failure(offline());
  const SessionValue signedOut = SessionValue::data(kSignedOut);
  const SessionValue ready = SessionValue::data(account("app"));
  const SessionValue consent = SessionValue::data(account("consent"));
  const SessionValue setup = SessionValue::data(account("setup"));
  const SessionValue restricted = SessionValue::data(account("restricted"));
  // A reload, and a failed reload, keep the state known before.
  const SessionValue reloadingReady = ready.reloading();
  const SessionValue failedReady = SessionValue::failure(offline(), account("app"));
  const SessionValue reloadingSignedOut = signedOut.reloading();

  struct Case {
    const char* name;
    // Refers to the named values above, which outlive the table.
    const SessionValue& value;
    const char* path;
    bool pending;
    std::optional<QString> to;
  };
  const std::optional<QString> stay;
  // Pending counts only for some sessions. Signed out at "/signin" stays, but with pending true it
  // goes to "/unreachable"; a ready session at "/home" stays either way. The place a state is sent
  // to must also be one where it stays, or the gate would redirect again: loading rests at
  // "/loading", a first failure at "/unreachable", signed out at "/signin" and ready at "/home".
  const Case cases[] = {
      // Start-up: nothing known yet, even open pages wait.
      {"loading /loading", loading, "/loading", false, stay},
      {"loading /home", loading, "/home", false, "/loading"},
      {"loading /legal", loading, "/legal/terms-of-use", false, "/loading"},
      {"loading pending", loading, "/signin", true, "/loading"},
      {"failed /loading", failed, "/loading", false, "/unreachable"},
      {"failed /unreachable", failed, "/unreachable", false, stay},
      {"failed /signin", failed, "/signin", false, "/unreachable"},
      // Signed out.
      {"out /loading", signedOut, "/loading", false, "/signin"},
      {"out /signin", signedOut, "/signin", false, stay},
      {"out /signin/code", signedOut, "/signin/code", false, stay},
      {"out /signin/consent", signedOut, "/signin/consent", false, stay},
      {"out chat", signedOut, "/home/chat/c1", false, "/signin"},
      {"out /call", signedOut, "/call", false, "/signin"},
      {"out /legal", signedOut, "/legal/privacy-notice", false, stay},
      {"out /complaints", signedOut, "/complaints", false, stay},
      {"out /unreachable", signedOut, "/unreachable", false, "/signin"},
      {"reloading out", reloadingSignedOut, "/signin/code", false, stay},
      // Signed out with a verified sign-in waiting for its account: the unreachable page from
      // anywhere, the open pages and sign-in too.
      {"pending /signin/code", signedOut, "/signin/code", true, "/unreachable"},
      {"pending /signin", signedOut, "/signin", true, "/unreachable"},
      {"pending /legal", signedOut, "/legal/terms-of-use", true, "/unreachable"},
      {"pending /unreachable", signedOut, "/unreachable", true, stay},
      // Ready: the waiting and gate pages lead home; everything else stays.
      {"ready /loading", ready, "/loading", false, "/home"},
      {"ready /unreachable", ready, "/unreachable", false, "/home"},
      {"ready /signin/code", ready, "/signin/code", false, "/home"},
      {"ready /consent", ready, "/consent", false, "/home"},
      {"ready /setup", ready, "/setup", false, "/home"},
      {"ready /restricted", ready, "/restricted", false, "/home"},
      {"ready /home", ready, "/home", false, stay},
      {"ready /call", ready, "/call", false, stay},
      {"ready settings", ready, "/home/settings", false, stay},
      {"ready legal", ready, "/legal/terms-of-use", false, stay},
      {"ready pending", ready, "/home", true, stay},
      {"ready unknown", ready, "/nowhere", false, stay},
      {"reloading ready", reloadingReady, "/home/chat/c1", false, stay},
      {"failed reload", failedReady, "/home/chat/c1", false, stay},
      {"failed reload /loading", failedReady, "/loading", false, "/home"},
      // Held at a gate: only its own screen and the open pages.
      {"consent /home", consent, "/home", false, "/consent"},
      {"consent /setup", consent, "/setup", false, "/consent"},
      {"consent /consent", consent, "/consent", false, stay},
      {"consent /signin", consent, "/signin", false, "/consent"},
      {"consent legal", consent, "/legal/terms-of-use", false, stay},
      {"consent /complaints", consent, "/complaints", false, stay},
      {"setup /loading", setup, "/loading", false, "/setup"},
      {"restricted /home", restricted, "/home/chat/c1", false, "/restricted"},
      {"restricted /restricted", restricted, "/restricted", false, stay},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a wrong row, and the name tells which row it was.
    EXPECT_EQ(gateRedirect(c.value, QString::fromUtf8(c.path), c.pending), c.to) << c.name;
  }
}

}  // namespace
}  // namespace mirelvoss
