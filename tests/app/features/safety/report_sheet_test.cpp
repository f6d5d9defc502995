// The report sheet: the bodies it sends, when it may send, what each refusal shows, that it
// cannot be closed while sending; and reports of a message and of a person against the local
// service.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/features/common/bottom_sheet.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/safety/report_sheet.h"
#include "base/shared_future.h"
#include "localservice/db.h"
#include "localservice/messages.h"
#include "localservice/service.h"
#include "tests/app/support/chat_app.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");

// The bodies are compared as dumped text, so the order of the keys counts too. Details appear when
// not empty and block when true. The myImage flag belongs to message reports: a person report with
// the same reason does not carry it.
TEST(ReportBody, KeysInTheirOrderAndOnlyWhenTheyApply) {
  // A message report names the message. A person report names the chat and the person, and its
  // last value says whether that person is blocked already.
  const MessageReport message{"Ben", "m1"};
  const PersonReport person{"Ben", "c1", "u2", false};
  const QList<std::tuple<const char*, ReportTarget, QString, QString, bool, std::string>> cases{
      {"message", message, "spam", "", false,
       R"({"kind":"message","messageId":"m1","reason":"spam"})"},
      {"message with details, my image", message, "myImage", "It is me", false,
       R"({"kind":"message","messageId":"m1","reason":"myImage","details":"It is me","myImage":true})"},
      {"person", person, "fraud", "", false,
       R"({"kind":"user","chatId":"c1","userId":"u2","reason":"fraud"})"},
      {"person, also block", person, "threat", "x", true,
       R"({"kind":"user","chatId":"c1","userId":"u2","reason":"threat","details":"x","block":true})"},
      {"person, my image", person, "myImage", "", false,
       R"({"kind":"user","chatId":"c1","userId":"u2","reason":"myImage"})"},
  };
  for (const auto& [name, target, reason, details, block, expected] : cases) {
    EXPECT_EQ(reportBody(target, reason, details, block).dump(), expected) << name;
  }
}

// What the sheet sends through, held until the test lets it answer.
struct Script {
  // Each body is recorded before the gate, so one whose answer is still held is in here too.
  std::vector<Json> bodies;
  Completer<void> gate;
  bool held = false;
  // Called once the gate is passed. It may throw, and the exception then reaches the sheet through
  // the awaited task, as a failed request would.
  std::function<ReportResponse()> answer = [] {
    return ReportResponse{.id = "r1", .sentKey = {"report.sent"}};
  };
};

// The script is taken by value as a shared pointer, so the suspended coroutine keeps it alive
// while the gate is closed.
QCoro::Task<ReportResponse> scripted(std::shared_ptr<Script> script, Json body) {
  script->bodies.push_back(std::move(body));
  if (script->held) co_await script->gate.future();
  co_return script->answer();
}

// Tests the sheet without the program or a service: scripted stands in for the request, and a
// toast host around a bare page catches the messages. A test sets up script_ first, then calls
// open, choose and submit, and reads closed_, result_ and toast().
class ReportSheetAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    page_ = new QWidget;
    toasts_ = std::make_unique<Toasts>(page_);
    toasts_->resize(800, 1000);
    toasts_->show();
  }

  // Can be called again within a test once the earlier sheet is closed. The layer's closed future
  // is copied out at once, because the layer itself may be gone when the test asks.
  void open(ReportTarget target) {
    sheet_ = new ReportSheet(
        std::move(target), [s = script_](Json body) { return scripted(s, std::move(body)); },
        result_);
    layer_ = BottomSheet::open(page_, sheet_);
    closed_ = layer_->closed();
    test::flushEvents();
  }
  template <class W = QWidget>
  W* find(const char* name) {
    // findChild also returns hidden widgets. A null therefore means that the control was not built
    // or the sheet is gone, and visibility has to be checked separately.
    return sheet_ ? sheet_->findChild<W*>(name) : nullptr;
  }
  void choose(const char* reason) {
    find<QRadioButton>(QStringLiteral("report-reason-%1").arg(reason).toLatin1())->click();
  }
  bool submitEnabled() { return find<QAbstractButton>("report-submit")->isEnabled(); }
  void submit() {
    find<QAbstractButton>("report-submit")->click();
    test::flushEvents();
  }
  // Empty when no toast shows, which is how a refusal that shows nothing is recognised.
  QString toast() const { return toasts_->pill() ? toasts_->pillLines().join(' ') : QString(); }
  bool isClosed() const { return closed_.isFinished(); }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  // Shared with the sheet so that it can be read after the sheet has closed. It is empty when
  // nothing was sent, false after a report without a block, and true after one that also blocks.
  std::shared_ptr<std::optional<bool>> result_ = std::make_shared<std::optional<bool>>();
  QWidget* page_ = nullptr;
  std::unique_ptr<Toasts> toasts_;
  // Guarded pointers: they turn null when the widget is deleted, so find can tell that the sheet
  // is gone.
  QPointer<ReportSheet> sheet_;
  QPointer<BottomSheet> layer_;
  SharedFuture<void> closed_;
};

TEST_F(ReportSheetAlone, SendingNeedsAReasonAndForMyImageTheConfirmation) {
  open(MessageReport{"Ben", "m1"});
  EXPECT_FALSE(submitEnabled());
  // A message report has no block choice to offer.
  EXPECT_EQ(find("report-block"), nullptr);
  choose("myImage");
  // Choosing myImage brings up the confirmation box, and the choice alone is not enough to send.
  EXPECT_TRUE(find("report-mine")->isVisible());
  EXPECT_FALSE(submitEnabled());
  find<QCheckBox>("report-mine")->click();
  EXPECT_TRUE(submitEnabled());
  // With another reason the box is hidden again and no longer decides whether the report can be
  // sent.
  choose("spam");
  EXPECT_FALSE(find("report-mine")->isVisible());
  EXPECT_TRUE(submitEnabled());
}

// The program's own choices and thin scroll bar, as on the setup step, not the platform's.
TEST_F(ReportSheetAlone, TheReasonsAreTheProgramsChoicesInASheetWithTheThinBar) {
  open(PersonReport{"Ben", "c1", "u2", false});
  // Asking for ChoiceRadio by name fails on a plain radio button, so this covers the class of each
  // reason.
  for (const char* code : kReportReasons) {
    EXPECT_NE(find<ChoiceRadio>(QStringLiteral("report-reason-%1").arg(code).toLatin1()), nullptr)
        << code;
  }
  auto* scroll = layer_->findChild<QScrollArea*>("bottom-sheet-scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_LE(scroll->verticalScrollBar()->sizeHint().width(), 8);
}

TEST_F(ReportSheetAlone, APersonBlockedAlreadyIsOfferedNoBlockAndTheSheetAnswersFalse) {
  open(PersonReport{"Ben", "c1", "u2", true});
  EXPECT_EQ(find("report-block"), nullptr);
  choose("spam");
  // Details made of blanks and a line break count as none: the body below has no details key.
  find<QPlainTextEdit>("report-details")->setPlainText("   \n ");
  submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return isClosed(); }));
  ASSERT_EQ(script_->bodies.size(), 1u);
  EXPECT_EQ(script_->bodies[0].dump(),
            R"({"kind":"user","chatId":"c1","userId":"u2","reason":"spam"})");
  // False says that this report blocked nobody. That the person was blocked before does not make
  // it true.
  EXPECT_EQ(*result_, std::optional<bool>(false));
}

TEST_F(ReportSheetAlone, WhileSendingTheSheetCannotBeClosedAndTheConfirmationOutlivesIt) {
  // With the gate closed the request stays open, which gives the test time to try closing the
  // sheet.
  script_->held = true;
  script_->answer = [] { return ReportResponse{.id = "r1", .sentKey = {"report.sentSerious"}}; };
  open(PersonReport{"Ben", "c1", "u2", false});
  choose("threat");
  find<QCheckBox>("report-block")->click();
  submit();
  EXPECT_FALSE(submitEnabled());
  // Tries the Escape key and a click near the layer's corner. Neither may close the sheet while
  // the request is open.
  QTest::keyClick(layer_, Qt::Key_Escape);
  QTest::mouseClick(layer_, Qt::LeftButton, {}, QPoint(5, 5));
  test::flushEvents();
  EXPECT_FALSE(isClosed());
  // Opening the gate lets the scripted answer run, and the sheet then closes by itself.
  script_->gate.complete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return isClosed(); }));
  EXPECT_EQ(*result_, std::optional<bool>(true));
  EXPECT_EQ(toast(), t(kEn, "report.sentSerious"));
  // The toast is held by the page's host and not by the sheet, so it is still there to read.
  EXPECT_EQ(toasts_->pill()->objectName(), "report-sent");
}

// The service names the confirmation by key. A key the program does not know must not leave the
// user without one, so the general text is shown.
TEST_F(ReportSheetAlone, AnUnknownConfirmationKeyShowsTheGeneralOne) {
  script_->answer = [] { return ReportResponse{.id = "r1", .sentKey = {"report.whatever"}}; };
  open(MessageReport{"Ben", "m1"});
  choose("hate");
  submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return isClosed(); }));
  EXPECT_EQ(toast(), t(kEn, "report.sent"));
}

// Every row must leave the sheet open, no longer sending and with its details kept. The two 403
// rows differ in their error code alone, so the status is not enough to choose what is shown.
TEST_F(ReportSheetAlone, ARefusalShowsItsKeyAndLeavesTheInputForAnotherTry) {
  struct Case {
    const char* name;
    std::function<ReportResponse()> fail;
    QString toast;  // empty: nothing is shown
  };
  const auto refusal = [](int status, const char* error) {
    // The status and the code are captured by value, since the returned lambda runs long after
    // refusal has returned.
    return [status, error]() -> ReportResponse { throw ApiException(error, status); };
  };
  const std::vector<Case> cases{
      {"offline", refusal(0, "network"), t(kEn, "error.offline")},
      {"consent owed", refusal(403, "consent_required"), {}},
      {"restricted", refusal(401, "account_restricted"), {}},
      {"other 403", refusal(403, "restricted"), t(kEn, "error.generic")},
      {"too many serious", refusal(429, "too_many_serious"), t(kEn, "report.tooManySerious")},
      {"too many", refusal(429, "rate_limited"), t(kEn, "error.tooManyTries")},
      {"server error", refusal(500, "http_500"), t(kEn, "error.generic")},
      // Not the client's error: logged, and the sheet is usable again.
      {"any other error", []() -> ReportResponse { throw std::runtime_error("boom"); },
       t(kEn, "error.generic")},
  };
  for (const Case& c : cases) {
    // Clears the toast of the row before. Otherwise a row that expects none would find the old
    // text.
    toasts_->hideToast();
    script_->answer = c.fail;
    open(MessageReport{"Ben", "m1"});
    choose("fraud");
    find<QPlainTextEdit>("report-details")->setPlainText("details");
    submit();
    // No wait is needed: the gate is not held, so the failure arrives within the flush in
    // submit().
    EXPECT_EQ(toast(), c.toast) << c.name;
    EXPECT_FALSE(isClosed()) << c.name;
    EXPECT_FALSE(sheet_->sending()) << c.name;
    EXPECT_TRUE(submitEnabled()) << c.name;
    EXPECT_TRUE(layer_->dismissible()) << c.name;
    EXPECT_EQ(find<QPlainTextEdit>("report-details")->toPlainText(), "details") << c.name;
    layer_->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return isClosed(); }));
    // Closing after a refusal leaves the result empty, so the opener can tell it from a report
    // that was sent.
    EXPECT_FALSE(result_->has_value()) << c.name;
  }
}

TEST_F(ReportSheetAlone, PastedDetailsAreCutAtTwoThousandUnitsWithTheNote) {
  open(MessageReport{"Ben", "m1"});
  auto* details = find<QPlainTextEdit>("report-details");
  details->setFocus();
  // The emoji takes two UTF-16 units, the 2000th and the 2001st. A cut at exactly 2000 would keep
  // half of the pair, so the whole emoji goes and 1999 letters remain.
  QString text = QString(1999, 'a') + QStringLiteral("\U0001F600") + QString(500, 'b');
  details->insertPlainText(text);
  test::flushEvents();
  EXPECT_EQ(details->toPlainText(), QString(1999, 'a'));
  ASSERT_NE(find("report-details-cut"), nullptr);
  EXPECT_TRUE(find("report-details-cut")->isVisible());
}

// Against the local service, through the whole program.
class ReportsAgainstTheService : public ::testing::Test {
 protected:
  // The accounts, the chat and the message exist before the program starts, so the reports have
  // real ids to name.
  void SetUp() override {
    setAppTexts(Texts::load());
    service_.addAccount(test::kAna, "ana");
    ben_ = service_.addAccount(test::kBen, "ben", "de");
    chat_ = service_.openChat(test::kAna, test::kBen);
    message_ = *service_.service().messages().post(ben_, chat_, "Hallo");
    ASSERT_TRUE(app_.start());
  }

  QCoro::Task<std::optional<bool>> report(ReportTarget target) {
    // From a page under the toast host, as the chat and person pages open it.
    return showReportSheet(app_.router().widget(), std::move(target));
  }
  // Looked up at each call, and null when no sheet is shown.
  QWidget* sheet() { return test::shown(&app_.root(), "report-sheet"); }
  void choose(const char* reason) {
    sheet()
        ->findChild<QRadioButton*>(QStringLiteral("report-reason-%1").arg(reason).toLatin1())
        ->click();
  }
  void submit() { sheet()->findChild<QAbstractButton*>("report-submit")->click(); }
  // The reports the service holds: kind, target, reason, details.
  QStringList filed() {
    QStringList out;
    // Reports filed within the same millisecond are ordered by row id, so the list keeps the order
    // of filing.
    for (auto q = service_.service().db().query("SELECT kind, target, reason, COALESCE(details, "
                                                "'-') FROM reports ORDER BY created_ms, rowid");
         q.next();) {
      out.append(
          QString::fromStdString(q.text(0) + " " + q.text(1) + " " + q.text(2) + " " + q.text(3)));
    }
    return out;
  }

  test::LocalService service_;
  // Declared after the service it is built on, so it is also destroyed before it.
  test::ChatApp app_{service_, test::kAna};
  std::string ben_;
  std::string chat_;
  std::string message_;
};

TEST_F(ReportsAgainstTheService, AMessageReportIsFiledAndConfirmed) {
  // The report stays pending while the test works the sheet. The sheet is expected to be up as
  // soon as this call returns, so the next line does not wait.
  SharedFuture<std::optional<bool>> answer =
      share(report(MessageReport{"Ben", QString::fromStdString(message_)}));
  ASSERT_NE(sheet(), nullptr);
  choose("spam");
  sheet()->findChild<QPlainTextEdit*>("report-details")->setPlainText("  Buy now  ");
  submit();
  EXPECT_EQ(test::await(answer), std::optional<bool>(false));
  // The details were entered with outer blanks and are stored without them.
  EXPECT_EQ(filed(), QStringList{QString::fromStdString("message " + message_ + " spam Buy now")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return app_.toast() == t(kEn, "report.sent"); }))
      << app_.toast().toStdString();
}

TEST_F(ReportsAgainstTheService, APersonReportThatAlsoBlocksBlocksThemAndAnswersTrue) {
  SharedFuture<std::optional<bool>> answer = share(report(
      PersonReport{"Ben", QString::fromStdString(chat_), QString::fromStdString(ben_), false}));
  ASSERT_NE(sheet(), nullptr);
  choose("impersonation");
  sheet()->findChild<QCheckBox*>("report-block")->click();
  submit();
  EXPECT_EQ(test::await(answer), std::optional<bool>(true));
  ASSERT_EQ(filed().size(), 1);
  EXPECT_TRUE(filed()[0].startsWith("user ")) << filed()[0].toStdString();
  std::shared_ptr<Api> api = app_.container().read(apiProvider);
  // Reads the block list back through the program's own signed-in client, so the block is
  // confirmed by the service and not just by the sheet's answer.
  const BlocksResponse blocks =
      test::await(api->get<BlocksResponse>("/api/blocks", readRecord<BlocksResponse>));
  ASSERT_EQ(blocks.blocked.size(), 1u);
  EXPECT_EQ(blocks.blocked[0].id, ben_);
}

TEST_F(ReportsAgainstTheService, PastTheSeriousLimitTheSheetStaysOpenWithItsNote) {
  const QString id = QString::fromStdString(message_);
  // Three reports for this reason go through, even about the same message. The fourth, below, is
  // the one refused.
  for (int i = 0; i < 3; ++i) {
    SharedFuture<std::optional<bool>> answer = share(report(MessageReport{"Ben", id}));
    choose("child");
    submit();
    ASSERT_EQ(test::await(answer), std::optional<bool>(false)) << i;
  }
  SharedFuture<std::optional<bool>> answer = share(report(MessageReport{"Ben", id}));
  choose("child");
  submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_.toast() == t(kEn, "report.tooManySerious"); }))
      << app_.toast().toStdString() << " / " << filed().join(",").toStdString();
  EXPECT_NE(sheet(), nullptr);
  // A refusal does not settle the answer, because the user may still change the report or close
  // the sheet.
  EXPECT_FALSE(answer.isFinished());
  ModalLayer::of(sheet())->dismiss();
  // Dismissing ends the pending call with no value, and the refused fourth report left no row.
  EXPECT_EQ(test::await(answer), std::nullopt);
  EXPECT_EQ(filed().size(), 3);
}

}  // namespace
}  // namespace mirelvoss
