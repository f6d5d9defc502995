// The complaint page signed out against the local service: the type from the location, the
// checks in their order, what the service's refusals show, and the confirmation.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/features/common/ui.h"
#include "app/features/gate/router.h"
#include "app/features/safety/complaint_screen.h"
#include "localservice/db.h"
#include "localservice/service.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

const QLocale kEnComplaint("en");

// The first half tries the address pattern. The second half maps a refusal's status, and for a 400
// the field named in its body, to the key of the text to show.
TEST(ComplaintRules, TheAddressPatternAndTheRefusalsByField) {
  for (const char* good : {"a@b.co", "first.last+tag@mail.example.org", "x_y@a-b.c-d.io"}) {
    EXPECT_TRUE(isComplaintEmail(good)) << good;
  }
  // 243 letters and the 12 units of "@example.com" make 255, one more than the form's address
  // limit. The shape is otherwise valid, so the length alone must refuse it.
  const QString tooLong = QString(243, 'a') + "@example.com";  // 255 units
  for (const QString& bad : {QString("a@localhost"), QString("a b@c.de"), QString("@c.de"),
                             QString("a@c..de"), QString("a@c.de "), tooLong}) {
    EXPECT_FALSE(isComplaintEmail(bad)) << bad.toStdString();
  }
  const auto refused = [](int status, std::optional<Json> body = std::nullopt) {
    return complaintErrorKey(ApiException("x", status, std::move(body)));
  };
  // Status 0 stands for a request that got no answer, hence the offline text and not the general
  // one.
  EXPECT_EQ(refused(0), "error.offline");
  EXPECT_EQ(refused(429), "complaint.tooMany");
  EXPECT_EQ(refused(400, Json{{"error", "invalid"}, {"field", "email"}}), "error.invalidMail");
  EXPECT_EQ(refused(400, Json{{"error", "invalid"}, {"field", "type"}}), "complaint.needType");
  EXPECT_EQ(refused(400, Json{{"error", "invalid"}, {"field", "body"}}), "complaint.needText");
  // A field without a text of its own falls back to the general error, and so does a 400 that
  // names no field.
  EXPECT_EQ(refused(400, Json{{"error", "invalid"}, {"field", "lang"}}), "error.generic");
  EXPECT_EQ(refused(400, Json{{"error", "invalid"}}), "error.generic");
  EXPECT_EQ(refused(500), "error.generic");
}

// Runs the whole program with an empty secret store, so it starts signed out. The members are
// destroyed in reverse order: the window goes first, then the run it was built from, then the
// service both talk to.
class ComplaintSignedOut : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    run_ = std::make_unique<test::AppRun>(
        service_.baseUrl(), std::make_shared<test::MemorySecretStore>(), SystemClock::instance());
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(900, 1000);
    root_->show();
    // The start has to settle on the sign-in page before a test pushes a location, or the
    // program's own first navigation could still be under way.
    ASSERT_TRUE(test::waitForLocation(router(), "/signin"));
  }
  Router& router() { return *run_->container.read(routerProvider); }
  // Pushes onto the current page, so a pop returns to sign-in. The form is awaited because the
  // page may not be there when push returns.
  void open(const QString& location) {
    router().push(location);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("complaint-form") != nullptr; }));
  }
  template <class W = QWidget>
  W* find(const char* name) {
    return test::shown<W>(root_.get(), name);
  }
  // The line holds rich text, so it is turned into plain text before it is compared with a
  // translation. With no line shown the result is empty, which the tests read as no error.
  QString error() {
    auto* line = find<QLabel>("complaint-error");
    return line ? QTextDocumentFragment::fromHtml(line->text()).toPlainText() : QString();
  }
  // After the flush, errors found by the form itself can be read at once. What depends on the
  // service's answer still has to be awaited.
  void submit() {
    find<QAbstractButton>("complaint-submit")->click();
    test::flushEvents();
  }
  // A count without a value gives -1, which can't be mistaken for an empty table.
  int filed() {
    auto q = service_.service().db().query("SELECT COUNT(*) FROM complaints");
    return int(q.intOrNone().value_or(-1));
  }

  test::LocalService service_;
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(ComplaintSignedOut, TheLocationsTypeIsChosenOnlyWhenItIsOneOfTheFive) {
  open("/complaints?type=decision");
  EXPECT_TRUE(find<QRadioButton>("complaint-type-decision")->isChecked());
  EXPECT_EQ(find<QLineEdit>("complaint-email")->text(), "");
  // The first page is left before the second location opens, so find can't pick up the form that
  // has decision chosen.
  router().pop();
  open("/complaints?type=appeal");
  // An unknown type leaves all the choices open. It is not replaced by a default, and the page
  // still opens.
  for (const char* code : kComplaintTypes) {
    EXPECT_FALSE(
        find<QRadioButton>(QStringLiteral("complaint-type-%1").arg(code).toLatin1())->isChecked());
  }
  EXPECT_EQ(router().location().path(), "/complaints");
}

// The program's own choices and thin scroll bar, as on the setup step, not the platform's.
TEST_F(ComplaintSignedOut, TheTypesAreTheProgramsChoicesOnAPageWithTheThinBar) {
  open("/complaints?type=decision");
  for (const char* code : kComplaintTypes) {
    // The lookup is by class as well as by name, so a plain QRadioButton under the same name would
    // give null.
    EXPECT_NE(find<ChoiceRadio>(QStringLiteral("complaint-type-%1").arg(code).toLatin1()), nullptr)
        << code;
  }
  auto* scroll = find<QScrollArea>("page-scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_LE(scroll->verticalScrollBar()->sizeHint().width(), 8);
}

TEST_F(ComplaintSignedOut, TheChecksRunInOrderAndAnEditClearsTheError) {
  open("/complaints");
  auto* email = find<QLineEdit>("complaint-email");
  auto* body = find<QPlainTextEdit>("complaint-body");
  // All three inputs are wrong at this point: the address has no dot in its domain, no type is
  // chosen and the text is empty. Only the address is reported, which shows that it is checked
  // first.
  email->setText("ana@localhost");
  submit();
  EXPECT_EQ(error(), t(kEnComplaint, "error.invalidMail"));
  email->setText("ana@example.test");
  // The edit alone clears the line, before anything is submitted again.
  EXPECT_EQ(error(), "");
  submit();
  EXPECT_EQ(error(), t(kEnComplaint, "complaint.needType"));
  find<QRadioButton>("complaint-type-privacy")->click();
  EXPECT_EQ(error(), "");
  // A text of blanks counts as empty, so the third check still stops it.
  body->setPlainText("   ");
  submit();
  EXPECT_EQ(error(), t(kEnComplaint, "complaint.needText"));
  // None of the three stopped attempts reached the service's table.
  EXPECT_EQ(filed(), 0);

  // The address stops at 254 units.
  email->clear();
  email->setFocus();
  QTest::keyClicks(email, QString(300, 'a'));
  EXPECT_EQ(email->text().size(), ComplaintForm::kEmailMax);

  // The address and the text get outer blanks here. The row read below must hold both without
  // them.
  email->setText("  ana@example.test ");
  body->setPlainText(" My data, please. ");
  submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("complaint-sent") != nullptr; }));
  // The confirmation text depends on the chosen type, here privacy.
  EXPECT_EQ(find<QLabel>("complaint-sent")->text(), t(kEnComplaint, "complaint.sent.privacy"));
  auto q = service_.service().db().query("SELECT email, type, body, lang FROM complaints");
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.text(0) + "|" + q.text(1) + "|" + q.text(2) + "|" + q.text(3),
            "ana@example.test|privacy|My data, please.|en");
  EXPECT_EQ(router().location().path(), "/complaints");
}

TEST_F(ComplaintSignedOut, RefusalsOfTheServiceShowInTheErrorLine) {
  open("/complaints?type=other");
  find<QLineEdit>("complaint-email")->setText("ana@example.test");
  find<QPlainTextEdit>("complaint-body")->setPlainText("Hello");
  std::shared_ptr<Api> api = run_->container.read(apiProvider);
  // Tells the local service to answer the next complaint with this status, once. It is awaited so
  // that the fault is set before the submit, and later submits reach the real handler again.
  const auto fault = [&](int status) {
    test::await(api->send<Json>(
        "POST", "/api/test/route",
        Json{{"path", "/api/complaints"}, {"method", "POST"}, {"status", status}, {"times", 1}},
        readAny));
  };
  fault(429);
  submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return error() == t(kEnComplaint, "complaint.tooMany"); }));
  // The button has to come back after a refusal, since the steps below submit the same form again.
  EXPECT_TRUE(find<QAbstractButton>("complaint-submit")->isEnabled());
  fault(400);
  submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return error() == t(kEnComplaint, "error.generic"); }));
  // A body over the limit is cut with its note, and the cut text is what is sent.
  auto* body = find<QPlainTextEdit>("complaint-body");
  body->clear();
  body->setFocus();
  // The 5100 units go in as one edit, and the form itself must cut them to its limit.
  body->insertPlainText(QString(5100, 'x'));
  EXPECT_EQ(body->toPlainText().size(), ComplaintForm::kBodyMax);
  EXPECT_NE(find("complaint-body-cut"), nullptr);
  submit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return find("complaint-sent") != nullptr; }));
  // Exactly one row: the two faulted attempts stored nothing, and the third went through.
  EXPECT_EQ(filed(), 1);
  // The policy stays one tap away.
  find<QAbstractButton>("complaint-policy")->click();
  EXPECT_TRUE(test::waitForLocation(router(), "/legal/complaints-and-reporting"));
}

}  // namespace
}  // namespace mirelvoss
