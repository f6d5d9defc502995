// The upload engine against a scripted service, on a manual clock: parts and their lengths,
// resuming, missing parts, the retry and rate-limit budgets and their waits, pauses, cancel
// and halt, the shared slots, progress and its notifications, refusals and short files.
#include "app/core/media/upload.h"

#include <limits>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/manual_clock.h"
#include "tests/app/core/media/scripted_transport.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/stepped_clock.h"

namespace mirelvoss {
namespace {

using Keys = std::vector<std::string>;

}  // namespace

// GoogleTest finds PrintTo through the namespace of its argument, so these three stand beside the
// enums and outside the unnamed namespace, where that search would not see them. Failures then
// show a name instead of raw bytes.
void PrintTo(UploadState state, std::ostream* out) {
  *out << nameOf(state).toStdString();
}
void PrintTo(UploadEnd end, std::ostream* out) {
  *out << nameOf(end).toStdString();
}
void PrintTo(UploadProblem problem, std::ostream* out) {
  *out << nameOf(problem).toStdString();
}

namespace {

// A null Json means no body at all, so a body that is JSON null can't be scripted through here.
// The tests use status 0, which HTTP doesn't have, for a request that failed without an answer.
UploadAnswer answer(int status, Json body = Json()) {
  return UploadAnswer{body.is_null() ? std::nullopt : std::optional(body), status};
}

// What a listener saw at one notification, copied on the spot because the upload moves on.
struct Snapshot {
  UploadState state;
  bool queued;
  std::optional<UploadProblem> problem;
  double progress;
};

// Runs uploads against a ScriptedTransport and a ManualClock, so the test decides how far they
// get: settle() runs the event loop with time standing still, and advance() moves time. start()
// and startFrom() also note each upload and its transport for TearDown.
class UploadTest : public ::testing::Test {
 protected:
  QString file(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("f") + QString::number(files_++));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }
  // The size is declared apart from the file, which lets a test promise more bytes than the file
  // has.
  static UploadInput input(std::int64_t size) {
    return UploadInput{.chatId = "c1", .kind = {"file"}, .mime = "text/plain", .size = size};
  }
  std::shared_ptr<Upload> start(const QByteArray& bytes,
                                std::optional<UploadResume> resume = std::nullopt) {
    return startFrom(file(bytes), input(bytes.size()), std::move(resume));
  }
  std::shared_ptr<Upload> startFrom(const QString& path, const UploadInput& input,
                                    std::optional<UploadResume> resume = std::nullopt) {
    auto upload =
        startUpload(FileSource(path), input, std::move(resume), gate_, transport_, clock_);
    started_.push_back(upload);
    // The transport is noted along with its upload, because tests put a fresh one into transport_
    // while an earlier upload may still wait on the old one.
    transports_.push_back(transport_);
    return upload;
  }
  // Every upload ends with its test: it runs on this test's clock.
  void TearDown() override {
    // The order matters. Halting first keeps the answers let go in the next step from starting new
    // work; settling then lets the uploads run to their end. One still running would go on using
    // clock_, which goes away with the fixture.
    for (const auto& upload : started_) upload->halt();
    for (const auto& transport : transports_) transport->release();
    settle();
    for (const auto& upload : started_) EXPECT_TRUE(upload->done().isFinished());
  }
  // Lets the uploads go as far as they can without the clock moving.
  static void settle() {
    // One flush may carry a coroutine no further than its next wait, so several are needed to get
    // through a chain such as open, parts and complete.
    for (int i = 0; i < 30; ++i) test::flushEvents();
  }
  // Moves the clock on timer by timer, letting the uploads go on after each.
  void advance(std::int64_t ms) {
    test::advanceStepwise(clock_, ms, [] { settle(); });
  }
  void watch(const std::shared_ptr<Upload>& upload) {
    // The listener takes a plain pointer, since a shared one inside the upload's own listener
    // could keep the upload alive. started_ holds the upload for the length of the test.
    subs_.push_back(upload->listen([this, u = upload.get()] {
      seen_.push_back({u->state(), u->queued(), u->problem(), u->progress()});
    }));
  }
  // Unset while the upload still runs, so that a test can compare in one step without asking an
  // unfinished future for its result.
  static std::optional<UploadEnd> endOf(const std::shared_ptr<Upload>& upload) {
    SharedFuture<UploadEnd> done = upload->done();
    if (!done.isFinished()) return std::nullopt;
    return done.result();
  }
  // Rethrows the stored error to get at its type. For an UploadStateError the text is the
  // problem's name or "cancelled"; other outcomes give a text in brackets that matches neither.
  static std::string openedError(const std::shared_ptr<Upload>& upload) {
    SharedFuture<UploadOpened> opened = upload->opened();
    if (!opened.hasError()) return "(no error)";
    try {
      std::rethrow_exception(opened.error());
    } catch (const UploadStateError& e) {
      return e.what();
    } catch (...) {
      return "(another error)";
    }
  }
  // Counts the requests of one kind made through the present transport; those of a transport
  // replaced earlier are not included.
  int count(const std::string& key) const {
    const Keys keys = transport_->keys();
    return static_cast<int>(std::count(keys.begin(), keys.end(), key));
  }

  QTemporaryDir dir_;
  int files_ = 0;
  ManualClock clock_;
  std::shared_ptr<test::ScriptedTransport> transport_ = std::make_shared<test::ScriptedTransport>();
  // Three places are enough for the tests that run one upload at a time. The test about waiting
  // puts in a gate with a single place.
  std::shared_ptr<Slots> gate_ = std::make_shared<Slots>(3);
  std::vector<Subscription> subs_;
  std::vector<Snapshot> seen_;
  std::vector<std::shared_ptr<Upload>> started_;
  std::vector<std::shared_ptr<test::ScriptedTransport>> transports_;
};

TEST_F(UploadTest, SendsEveryPartFromTheFileThenCompletes) {
  struct Case {
    const char* name;
    QByteArray bytes;
    std::vector<QByteArray> parts;  // part size 4
  };
  const Case cases[] = {
      {"empty file: one empty part", "", {""}},
      {"exact multiple: no empty last part", "abcdefgh", {"abcd", "efgh"}},
      {"short last part", "abcdefghi", {"abcd", "efgh", "i"}},
  };
  for (const Case& c : cases) {
    // A fresh transport for each case, so that its list of calls starts empty.
    transport_ = std::make_shared<test::ScriptedTransport>();
    auto upload = start(c.bytes);
    settle();
    EXPECT_EQ(endOf(upload), UploadEnd::done) << c.name;
    EXPECT_EQ(upload->state(), UploadState::done);
    EXPECT_EQ(upload->progress(), 1.0);
    ASSERT_TRUE(upload->opened().isFinished());
    EXPECT_EQ(upload->opened().result(), (UploadOpened{"m1", 4}));

    const auto& calls = transport_->calls;
    // Two more calls than parts: the open before them and the complete after them.
    ASSERT_EQ(calls.size(), c.parts.size() + 2) << c.name;
    EXPECT_EQ(calls.front().path, "/api/media/uploads");
    EXPECT_EQ(calls.front().body, input(c.bytes.size()).toJson()) << "the whole input, as written";
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // calls[0] is the open and part numbers start at 1, so the part at index i is found at
      // calls[i + 1] and carries the number i + 1.
      EXPECT_EQ(calls[i + 1].path, "/api/media/uploads/m1/parts/" + QString::number(i + 1));
      EXPECT_EQ(calls[i + 1].bytes, c.parts[i]) << c.name << " part " << i + 1;
    }
    EXPECT_EQ(calls.back().path, "/api/media/uploads/m1/complete");
  }
}

TEST_F(UploadTest, MediaIdsAreEncodedInPaths) {
  // Left as it is, the slash would split the id into two path segments; it must go out as %2F, and
  // the space as %20.
  transport_->mediaId = "a/b c";
  auto upload = start("xy");
  settle();
  EXPECT_EQ(transport_->calls.back().path, "/api/media/uploads/a%2Fb%20c/complete");
}

TEST_F(UploadTest, AResumeAsksWhatTheServiceHoldsFirst) {
  struct Case {
    const char* name;
    std::vector<int> stored;  // what the owner remembers
    std::set<int> held;       // what the service holds
    std::deque<UploadAnswer> status;
    std::deque<UploadAnswer> complete;
    Keys calls;
    UploadEnd end;
    std::optional<UploadProblem> problem;
  };
  // After the status it is the service's list that counts: with 1, 2 and 3 remembered but 1 held,
  // parts 2 and 3 are sent. A 404 to the status may mean that the upload was finished earlier, so
  // complete is tried once without sending parts. Success ends it as done, a 409 means it is gone,
  // and another refusal keeps its own problem.
  const Case cases[] = {
      {"all parts held", {1, 2, 3}, {1, 2, 3}, {}, {}, {"status", "complete"}, UploadEnd::done, {}},
      {"the service holds less than remembered",
       {1, 2, 3},
       {1},
       {},
       {},
       {"status", "part 2", "part 3", "complete"},
       UploadEnd::done,
       {}},
      {"no status, but it was finished",
       {},
       {},
       {answer(404)},
       {answer(200, Json{{"ok", true}})},
       {"status", "complete"},
       UploadEnd::done,
       {}},
      {"no status and parts missing",
       {},
       {},
       {answer(404)},
       {answer(409, Json{{"received", Json::array()}})},
       {"status", "complete", "delete"},
       UploadEnd::failed,
       UploadProblem::gone},
      {"no status and refused",
       {},
       {},
       {answer(404)},
       {answer(403, Json{{"error", "blocked"}})},
       {"status", "complete", "delete"},
       UploadEnd::failed,
       UploadProblem::blocked},
  };
  for (const Case& c : cases) {
    transport_ = std::make_shared<test::ScriptedTransport>();
    transport_->size = 9;
    transport_->held = c.held;
    transport_->script["status"] = c.status;
    transport_->script["complete"] = c.complete;
    auto upload = start("abcdefghi", UploadResume{"m1", 4, c.stored});
    // Opened at once with what the resume says.
    ASSERT_TRUE(upload->opened().isFinished()) << c.name;
    EXPECT_EQ(upload->opened().result(), (UploadOpened{"m1", 4}));
    // Still the owner's list, even in the case where the service holds less; the status answer has
    // not been taken in yet.
    EXPECT_EQ(upload->received(), c.stored);
    settle();
    EXPECT_EQ(transport_->keys(), c.calls) << c.name;
    EXPECT_EQ(endOf(upload), c.end) << c.name;
    EXPECT_EQ(upload->problem(), c.problem) << c.name;
  }
}

TEST_F(UploadTest, MissingPartsAreSentAgainForTwoMorePasses) {
  // "x" and 2.5 are no part numbers and are passed over. Parts 1 and 3 count as held, so 2 and 4
  // go out again, and the second complete succeeds.
  transport_->script["complete"] = {answer(409, Json{{"received", {1, 3, "x", 2.5}}})};
  auto upload = start("abcdefghijklmnop");  // 4 parts
  settle();
  EXPECT_EQ(transport_->keys(), (Keys{"open", "part 1", "part 2", "part 3", "part 4", "complete",
                                      "part 2", "part 4", "complete"}));
  EXPECT_EQ(endOf(upload), UploadEnd::done);

  transport_ = std::make_shared<test::ScriptedTransport>();
  const UploadAnswer missing = answer(409, Json{{"received", {1}}});
  // Each 409 says that part 2 is missing. It is sent in the first pass and in two more, and the
  // third 409 ends the upload: three completes and three sends of part 2.
  transport_->script["complete"] = {missing, missing, missing};
  auto stubborn = start("abcdefgh");
  settle();
  EXPECT_EQ(count("complete"), 3);
  EXPECT_EQ(count("part 2"), 3);
  EXPECT_EQ(endOf(stubborn), UploadEnd::failed);
  EXPECT_EQ(stubborn->problem(), UploadProblem::invalid);
  EXPECT_EQ(transport_->keys().back(), "delete") << "an opened upload that fails is removed";
}

TEST_F(UploadTest, ReceivedNumbersBeyondAPartNumberNameNoPart) {
  // Converted unchecked, 2^32 + 2 and 2^32 + 3 wrap onto parts 2 and 3, and 1e20 and NaN
  // cannot be converted at all.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Of the nine entries only the 1 names a part, so 2, 3 and 4 are sent again. Had 4294967298
  // turned into 2, part 2 would have been taken as held and left out.
  transport_->script["complete"] = {answer(
      409, Json{{"received", {1, 1e20, -1e20, 4294967298.0, 4294967299LL, -1, 2.5, nan, inf}}})};
  auto missing = start("abcdefghijklmnop");  // 4 parts
  settle();
  EXPECT_EQ(transport_->keys(), (Keys{"open", "part 1", "part 2", "part 3", "part 4", "complete",
                                      "part 2", "part 3", "part 4", "complete"}));
  EXPECT_EQ(endOf(missing), UploadEnd::done);

  transport_ = std::make_shared<test::ScriptedTransport>();
  transport_->size = 16;
  transport_->held = {1};
  // The same rule for the status answer. The negative number would wrap onto 1, as -4294967295 +
  // 2^32 = 1, but part 1 is held in any case; the two before it would wrongly spare parts 2 and 3.
  transport_->script["status"] = {
      answer(200, Json{{"received", {1, 4294967298LL, 4294967299LL, -4294967295LL}}})};
  auto resumed = start("abcdefghijklmnop", UploadResume{"m1", 4, {}});
  settle();
  EXPECT_EQ(transport_->keys(), (Keys{"status", "part 2", "part 3", "part 4", "complete"}));
  EXPECT_EQ(endOf(resumed), UploadEnd::done);
}

TEST_F(UploadTest, RateLimitsWaitTenSecondsSixTimesThenPause) {
  // Seven in a row: the first six are each followed by a wait, and the seventh uses up the budget
  // and leads to the pause.
  transport_->script["part 1"] = std::deque<UploadAnswer>(7, answer(429));
  auto limited = start("efgh");
  settle();
  EXPECT_EQ(limited->problem(), UploadProblem::limit);
  EXPECT_EQ(limited->state(), UploadState::uploading);
  EXPECT_FALSE(limited->queued()) << "it had opened";
  for (int wait = 1; wait <= 6; ++wait) {
    // Stops one millisecond short, so that the step after it shows the wait to be exactly 10 s.
    advance(9'999);
    EXPECT_EQ(count("part 1"), wait) << "nothing before 10 s";
    advance(1);
    EXPECT_EQ(count("part 1"), wait + 1);
  }
  EXPECT_EQ(limited->state(), UploadState::paused) << "after the seventh";
  EXPECT_EQ(limited->problem(), UploadProblem::limit);
  advance(600'000);
  EXPECT_EQ(count("part 1"), 7) << "a pause waits for resume";

  // The seven scripted answers are used up, so the next try at part 1 is accepted.
  limited->resume();
  settle();
  EXPECT_EQ(limited->problem(), std::nullopt) << "the next answer that is not 429 clears it";
  EXPECT_EQ(endOf(limited), UploadEnd::done);
}

TEST_F(UploadTest, FailuresAreRetriedThreeTimesWhateverComesBetween) {
  // 0, then two 429, then three more failures: the 429s do not reset the failure budget.
  transport_->script["part 1"] = {answer(0),   answer(429), answer(429),
                                  answer(503), answer(408), answer(425)};
  auto upload = start("abcd");
  watch(upload);
  settle();
  // One wait for each answer but the last. The failures 0, 503 and 408 are followed by 1, 4 and 10
  // s, and the two 429s between them by 10 s each. The 425 is the fourth failure and pauses the
  // upload, so there is no sixth wait.
  const std::int64_t waits[] = {1'000, 10'000, 10'000, 4'000, 10'000};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    EXPECT_NE(upload->state(), UploadState::paused) << i;
    advance(waits[i] - 1);
    EXPECT_EQ(count("part 1"), static_cast<int>(i) + 1) << "wait " << i;
    advance(1);
  }
  // The first try and one after each of the five waits.
  EXPECT_EQ(count("part 1"), 6);
  EXPECT_EQ(upload->state(), UploadState::paused) << "the fourth failure";
  EXPECT_EQ(upload->problem(), std::nullopt) << "a failure leaves the problem as it was";

  // Other statuses are answers: a 400 is not retried.
  transport_->script["part 1"] = {answer(400)};
  upload->resume();
  settle();
  EXPECT_EQ(count("part 1"), 7);
  EXPECT_EQ(endOf(upload), UploadEnd::failed);
  EXPECT_EQ(upload->problem(), UploadProblem::invalid);
}

TEST_F(UploadTest, RefusalsFailWithTheProblemOfTheAnswer) {
  struct Case {
    const char* name;
    const char* key;
    UploadAnswer refusal;
    UploadProblem problem;
    bool removed;  // the upload had opened and is removed at the service
  };
  // A refusal of the open leaves nothing at the service, so no delete is expected and opened()
  // fails with the problem's name. After the open, a refusal is followed by one delete. A 404 to a
  // part or to the complete means that the upload itself is gone.
  const Case cases[] = {
      {"open too large", "open", answer(413), UploadProblem::tooLarge, false},
      {"open not allowed", "open", answer(403, Json{{"error", "not_allowed"}}),
       UploadProblem::notAllowed, false},
      {"open age check", "open", answer(403, Json{{"error", "age_check"}}), UploadProblem::ageCheck,
       false},
      {"part gone", "part 1", answer(404, Json{{"error", "not_found"}}), UploadProblem::gone, true},
      {"part of the wrong size", "part 1", answer(400, Json{{"error", "size_mismatch"}}),
       UploadProblem::invalid, true},
      {"complete gone", "complete", answer(404), UploadProblem::gone, true},
      {"complete blocked", "complete", answer(403, Json{{"error", "blocked"}}),
       UploadProblem::blocked, true},
  };
  for (const Case& c : cases) {
    transport_ = std::make_shared<test::ScriptedTransport>();
    transport_->script[c.key] = {c.refusal};
    auto upload = start("abcd");
    settle();
    EXPECT_EQ(endOf(upload), UploadEnd::failed) << c.name;
    EXPECT_EQ(upload->problem(), c.problem) << c.name;
    EXPECT_EQ(count("delete"), c.removed ? 1 : 0) << c.name;
    if (!c.removed) {
      EXPECT_EQ(openedError(upload), nameOf(c.problem).toStdString()) << c.name;
    }
  }

  // Problems by status when the body says nothing the engine knows.
  const std::pair<UploadAnswer, UploadProblem> byStatus[] = {
      {answer(413, Json("too big")), UploadProblem::tooLarge},
      {answer(404, Json{{"error", "elsewhere"}}), UploadProblem::notFound},
      {answer(409), UploadProblem::invalid},
      {answer(400, Json{{"error", "too_large"}}), UploadProblem::tooLarge},
  };
  // Asked directly, problemOf turns a 404 with an unknown error into notFound, where the upload
  // above ends as gone. An error name that it knows goes before the status: the 400 with too_large
  // is tooLarge, not invalid.
  for (const auto& [refusal, problem] : byStatus) EXPECT_EQ(problemOf(refusal), problem);
}

TEST_F(UploadTest, RepliesThatDoNotReadFailTheUpload) {
  test::LogCapture log;
  // The status says success, but the media id is a number where a string is needed. The reply
  // can't be used, and the upload fails rather than trying again.
  transport_->script["open"] = {answer(200, Json{{"mediaId", 5}})};
  auto upload = start("abcd");
  settle();
  EXPECT_EQ(endOf(upload), UploadEnd::failed);
  EXPECT_EQ(upload->problem(), UploadProblem::invalid);
  // The log names the field that did not read, which is how such a reply can be traced.
  EXPECT_TRUE(log.mentions(
      QStringLiteral("mirelvoss media: an upload failed (UploadStartResponse.mediaId")));
}

TEST_F(UploadTest, AFileThatShrinksFailsWithoutRetrying) {
  test::LogCapture log;
  const QString path = file("abcdefghij");
  // Holding the answer to part 1 stops the upload between two reads of the file, which is where
  // the file gets cut.
  transport_->holdKeys.insert("part 1");
  auto upload = startFrom(path, input(10));
  settle();
  // Parts are 4 bytes long. Part 1 was read from bytes 0 to 3 while the file was whole; part 2
  // needs bytes 4 to 7, and byte 4 is all that is left of them.
  QFile::resize(path, 5);
  transport_->release();
  transport_->holdKeys.clear();
  settle();
  EXPECT_EQ(endOf(upload), UploadEnd::failed);
  EXPECT_EQ(upload->problem(), UploadProblem::invalid);
  EXPECT_EQ(transport_->keys(), (Keys{"open", "part 1", "delete"}));
  EXPECT_TRUE(log.mentions(QString::fromLatin1(kShorterThanUpload)));

  // Shorter than declared from the start: the part that reaches past the end is never sent.
  transport_ = std::make_shared<test::ScriptedTransport>();
  // Six bytes, ten declared: part 1 fits, and part 2 would need the file to reach 8.
  auto declaredLonger = startFrom(file("abcdef"), input(10));
  settle();
  EXPECT_EQ(endOf(declaredLonger), UploadEnd::failed);
  EXPECT_EQ(transport_->keys(), (Keys{"open", "part 1", "delete"}));

  transport_ = std::make_shared<test::ScriptedTransport>();
  // With no file at the path, the upload ends with the same problem as one whose file is too
  // short.
  auto missing = startFrom(dir_.filePath(QStringLiteral("none")), input(3));
  settle();
  EXPECT_EQ(endOf(missing), UploadEnd::failed);
  EXPECT_EQ(missing->problem(), UploadProblem::invalid);
}

TEST_F(UploadTest, CancelDuringTheOpenWaitsForItAndRemovesTheNewUpload) {
  transport_->holdKeys.insert("open");
  auto upload = start("abcd");
  watch(upload);
  settle();
  // The answer to the open brings the media id, and without the id the new upload could not be
  // deleted. That is why a cancel at this point waits for the answer.
  upload->cancel();
  EXPECT_EQ(upload->state(), UploadState::cancelled);
  // Checked before settle(), which shows that cancel() notifies within the call itself.
  ASSERT_EQ(seen_.size(), 1u) << "listeners hear of the cancel at once";
  EXPECT_EQ(seen_[0].state, UploadState::cancelled);
  settle();
  EXPECT_EQ(endOf(upload), std::nullopt) << "the open is not cut short";

  transport_->release();
  settle();
  EXPECT_EQ(transport_->keys(), (Keys{"open", "delete"}));
  EXPECT_EQ(transport_->calls.back().path, "/api/media/uploads/m1");
  EXPECT_EQ(endOf(upload), UploadEnd::cancelled);
  // The service did open the upload, but the owner is told that it was cancelled and never gets
  // the id.
  EXPECT_EQ(openedError(upload), "cancelled");

  const std::size_t heard = seen_.size();
  upload->cancel();
  upload->resume();
  EXPECT_EQ(seen_.size(), heard) << "nothing happens to a final upload";
}

TEST_F(UploadTest, CancelCutsAPartShortAndHaltLeavesTheServiceAlone) {
  transport_->holdKeys.insert("part 2");
  auto cancelled = start("abcdefgh");
  settle();
  // Part 1 has been taken and part 2 is waiting for its answer, so the cancel meets a request in
  // flight.
  ASSERT_EQ(transport_->heldRequests(), 1);
  cancelled->cancel();
  settle();
  EXPECT_EQ(endOf(cancelled), UploadEnd::cancelled) << "without waiting for the part's answer";
  EXPECT_EQ(count("delete"), 1);
  EXPECT_EQ(cancelled->opened().result().mediaId, "m1") << "it had opened";

  transport_ = std::make_shared<test::ScriptedTransport>();
  transport_->holdKeys.insert("part 2");
  auto halted = start("abcdefgh");
  watch(halted);
  settle();
  // Drops what was heard up to here, so that the count below covers the halt alone.
  seen_.clear();
  halted->halt();
  settle();
  EXPECT_EQ(endOf(halted), UploadEnd::cancelled);
  EXPECT_EQ(count("delete"), 0) << "the service keeps it for the next run";
  ASSERT_EQ(seen_.size(), 1u) << "only the final notification";
  // The held part stays listed after the halt, so an owner can store it for a later resume.
  EXPECT_EQ(halted->received(), std::vector<int>{1});

  // Halted while the open is in flight: the new upload is left alone too.
  transport_ = std::make_shared<test::ScriptedTransport>();
  transport_->holdKeys.insert("open");
  auto early = start("abcd");
  settle();
  early->halt();
  transport_->release();
  settle();
  // Unlike a cancel during the open, no delete follows once the answer is in.
  EXPECT_EQ(transport_->keys(), Keys{"open"});
  EXPECT_EQ(endOf(early), UploadEnd::cancelled);

  // A paused upload is woken by cancel and ends.
  transport_ = std::make_shared<test::ScriptedTransport>();
  // Four failures of the open use up the retries after waits of 1, 4 and 10 s, which is why the
  // clock moves by 15 s below. The upload pauses without a media id.
  transport_->script["open"] = std::deque<UploadAnswer>(4, answer(0));
  auto paused = start("abcd");
  settle();
  advance(15'000);
  ASSERT_EQ(paused->state(), UploadState::paused);
  paused->cancel();
  settle();
  EXPECT_EQ(endOf(paused), UploadEnd::cancelled);
  EXPECT_EQ(count("delete"), 0) << "it never opened";
}

TEST_F(UploadTest, SlotsHandPlacesOnFirstComeFirstServed) {
  // A gate of its own with two places, both taken by hand, so that the three acquires below have
  // to wait in line.
  auto gate = std::make_shared<Slots>(2);
  std::vector<SlotRelease> held;
  held.push_back(*gate->tryAcquire());
  held.push_back(*gate->tryAcquire());
  EXPECT_FALSE(gate->tryAcquire());
  // Never completed: the first and the third stay in line until a place comes free.
  Completer<void> noAbort;
  Completer<void> abortSecond;
  auto first = share(gate->acquire(noAbort.future()));
  auto second = share(gate->acquire(abortSecond.future()));
  auto third = share(gate->acquire(noAbort.future()));
  EXPECT_EQ(gate->waiting(), 3);
  // Giving up takes the second out of the middle of the line and fails its future; the places in
  // use stay as they are.
  abortSecond.complete();
  settle();
  EXPECT_EQ(gate->waiting(), 2);
  EXPECT_TRUE(second.hasError());
  // The freed place goes to the first in line. If the repeated call on the next line gave back a
  // place too, the third would get in as well.
  held[0]();
  held[0]();  // a second call gives nothing back
  settle();
  EXPECT_TRUE(first.isFinished());
  EXPECT_FALSE(third.isFinished());
  // Still two: the one of held[1] and the one passed on to the first.
  EXPECT_EQ(gate->inUse(), 2);
  // The result is itself the function that gives the place back; the last pair of brackets calls
  // it.
  first.result()();
  settle();
  EXPECT_TRUE(third.isFinished());
  third.result()();
  held[1]();
  EXPECT_EQ(gate->inUse(), 0);
}

TEST_F(UploadTest, UploadsWaitForAPlaceAndOnlyUnopenedPausesGiveTheirsBack) {
  // With a single place, the second upload can't start until the first gives its place back.
  gate_ = std::make_shared<Slots>(1);
  // All four go to the first upload, since the second sends no open while it waits. The second
  // then meets an empty script and gets through.
  transport_->script["open"] = std::deque<UploadAnswer>(4, answer(503));
  auto first = start("abcd");
  auto second = start("efgh");
  watch(second);
  settle();
  EXPECT_FALSE(first->queued());
  EXPECT_TRUE(second->queued()) << "waiting for a place before it opened";
  EXPECT_EQ(second->state(), UploadState::starting);
  EXPECT_EQ(count("open"), 1);

  advance(15'000);  // 1 + 4 + 10 s of retries: the first pauses without a media id
  EXPECT_EQ(first->state(), UploadState::paused);
  EXPECT_FALSE(second->queued()) << "it took the place the paused one gave back";
  EXPECT_EQ(endOf(second), UploadEnd::done);

  first->resume();
  settle();
  EXPECT_EQ(endOf(first), UploadEnd::done) << "woken, it waits for a place again and finishes";

  // Paused after it opened, an upload keeps its place.
  transport_ = std::make_shared<test::ScriptedTransport>();
  // This time the open succeeds and part 1 fails four times, so the upload pauses with a media id.
  // It keeps the single place, and the other upload stays queued until the paused one has been
  // resumed and is done.
  transport_->script["part 1"] = std::deque<UploadAnswer>(4, answer(0));
  auto opened = start("abcd");
  auto waiting = start("efgh");
  settle();
  advance(15'000);
  EXPECT_EQ(opened->state(), UploadState::paused);
  EXPECT_TRUE(waiting->queued());
  EXPECT_EQ(endOf(waiting), std::nullopt);
  opened->resume();
  settle();
  EXPECT_EQ(endOf(opened), UploadEnd::done);
  EXPECT_EQ(endOf(waiting), UploadEnd::done);
}

TEST_F(UploadTest, RateLimitedOpensCountAsQueued) {
  // An upload held up at its open by a 429 counts as queued although it has a place. After both
  // waits of 10 s the third open is answered, and it no longer does.
  transport_->script["open"] = {answer(429), answer(429)};
  auto upload = start("abcd");
  settle();
  EXPECT_TRUE(upload->queued());
  EXPECT_EQ(upload->problem(), UploadProblem::limit);
  advance(10'000);
  EXPECT_TRUE(upload->queued());
  advance(10'000);
  EXPECT_FALSE(upload->queued()) << "the open was answered";
  EXPECT_EQ(endOf(upload), UploadEnd::done);
}

TEST_F(UploadTest, ProgressCountsHeldPartsAndThePartInFlightAtMostEveryTenthOfASecond) {
  // A part of 300 KiB reported in five slices at the same instant: one notification at once,
  // the rest folded into one 100 ms later.
  transport_->partSize = 300 * 1024;
  // With the answer held back, all bytes of part 2 are reported as sent but the part isn't
  // confirmed.
  transport_->holdKeys.insert("part 2");
  QByteArray bytes(transport_->partSize * 2, 'x');
  auto upload = start(bytes);
  watch(upload);
  settle();
  ASSERT_EQ(transport_->heldRequests(), 1);
  // 307200 bytes held and 307200 in flight make up the whole 614400, so progress can reach 1
  // before the upload is done.
  EXPECT_DOUBLE_EQ(upload->progress(), 1.0) << "part 1 held and all of part 2 taken";
  const std::size_t heard = seen_.size();
  // One millisecond short of the 100 ms, nothing more may be heard; the next step brings the one
  // notification that sums up the rest.
  advance(99);
  EXPECT_EQ(seen_.size(), heard);
  advance(1);
  EXPECT_EQ(seen_.size(), heard + 1) << "the rest of the slices, once";

  // A resume that remembers more parts than the file has never passes 1.
  transport_ = std::make_shared<test::ScriptedTransport>();
  // Holding the status keeps the remembered list in force while progress is read.
  transport_->holdKeys.insert("status");
  // Eight bytes in parts of 4 make two parts, but four are remembered: 16 bytes, twice the file,
  // if they were simply added up.
  auto odd = start("abcdefgh", UploadResume{"m1", 4, {1, 2, 3, 7}});
  EXPECT_DOUBLE_EQ(odd->progress(), 1.0);
  transport_->release();
  transport_->holdKeys.clear();
  settle();
  EXPECT_EQ(endOf(odd), UploadEnd::done);

  // A size of 0 leaves nothing to divide by: progress is 0 at the start and, as the first test
  // shows, 1 once the upload is done.
  auto empty = start("");
  EXPECT_EQ(empty->progress(), 0.0);
}

}  // namespace
}  // namespace mirelvoss
