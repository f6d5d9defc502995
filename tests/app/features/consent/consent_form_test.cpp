// The consent form: the required box, the optional one, the error line and the links.
#include "app/features/consent/consent_form.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/features/common/ui.h"
#include "base/router/router.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Drives a ConsentForm with mouse clicks and checks what it submits, what its error line says and
// how its link text is built. The fixture shows the form in a window and stores submitted answers
// in sent_, so a test can count submissions as well as read them. The other two tests do without
// the fixture: one calls the static linkedText, the other places the form under a Router and fires
// a label's link. The texts are loaded before a form is made or a translation compared.
const QLocale kEn("en");

class ConsentFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    form_ = new ConsentForm([this](ConsentAnswers answers) { sent_.push_back(answers); });
    window_.setLayout(new QVBoxLayout);
    window_.layout()->addWidget(form_);
    window_.resize(440, 700);
    window_.show();
    test::flushEvents();
  }
  // The press lands at mid width, 10 pixels above the bottom edge: (100, 30) in a widget of 200 by
  // 40. An unknown name fails the test, but ASSERT_NE leaves only this helper and the caller runs
  // on.
  void click(const char* name) {
    auto* w = form_->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() - 10));
  }
  // A hidden line reads as an empty string, so comparing with "" checks that no error is shown.
  QString error() {
    auto* line = form_->findChild<ErrorText*>();
    return line->isVisible() ? line->accessibleName() : QString();
  }

  QWidget window_;
  // Owned by window_ once it is in the layout.
  ConsentForm* form_;
  std::vector<ConsentAnswers> sent_;
};

TEST_F(ConsentFormTest, TheRequiredBoxComesFirst) {
  click("consent-sensitive");  // the optional box alone does not do
  click("consent-continue");
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(error(), t(kEn, "legal.signup.missing"));
  click("consent-required");
  EXPECT_EQ(error(), "");
  click("consent-continue");
  ASSERT_EQ(sent_.size(), 1u);
  // The optional box kept its tick through the refused first attempt.
  EXPECT_TRUE(sent_[0].sensitive);

  // A click on the label's plain text toggles the box too.
  auto* label = form_->findChild<QLabel*>("consent-sensitive-label");
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, 2));
  click("consent-continue");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_FALSE(sent_[1].sensitive);

  // Busy: pressing does nothing. An error the screen sets is shown.
  form_->setBusy(true);
  click("consent-continue");
  EXPECT_EQ(sent_.size(), 2u);
  form_->setError(QString(textKey("error.offline")));
  EXPECT_EQ(error(), t(kEn, "error.offline"));
}

TEST(ConsentFormText, LinksForTermsAndPrivacyOnly) {
  setAppTexts(Texts::load());
  const QColor colour("#ffc21f");
  const QString html =
      ConsentForm::linkedText("I accept the {terms} and the {privacy}.", kEn, colour);
  EXPECT_TRUE(html.contains("<a href=\"terms-of-use\""));
  EXPECT_TRUE(html.contains("<a href=\"privacy-notice\""));
  EXPECT_TRUE(html.contains(t(kEn, QStringLiteral("legal.doc.") + "terms-of-use")));
  EXPECT_TRUE(html.contains("#ffc21f"));
  EXPECT_EQ(ConsentForm::linkedText("Plain <text>", kEn, colour), "Plain &lt;text&gt;");
  // A placeholder other than terms and privacy stays as written, braces included.
  EXPECT_EQ(ConsentForm::linkedText("See {rules}", kEn, colour), "See {rules}");
}

TEST(ConsentFormLinks, ALinkOpensTheDocumentOverTheForm) {
  setAppTexts(Texts::load());
  ConsentForm* form = nullptr;
  Router::Options options;
  options.initialLocation = "/signin/consent";
  options.routes = {Route::page("/signin/consent",
                                [&form](const RouteState&) {
                                  form = new ConsentForm([](ConsentAnswers) {});
                                  return form;
                                }),
                    Route::page("/legal/:slug", [](const RouteState&) { return new QWidget; })};
  Router router(std::move(options));
  // Declared after router, so the pages are destroyed while the router still exists.
  std::unique_ptr<QWidget> pages(router.widget());
  ASSERT_NE(form, nullptr);
  emit form->findChild<QLabel*>("consent-required-label")->linkActivated("privacy-notice");
  EXPECT_EQ(router.location().path(), "/legal/privacy-notice");
  // The document was pushed, so the form is still beneath it to go back to.
  EXPECT_TRUE(router.canPop());
}

}  // namespace
}  // namespace mirelvoss
