// The legal documents as shipped and as a broken index reads them, the document page's version
// line, error line and direction, and which links inside a document open another document.
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/features/common/dates.h"
#include "app/features/consent/consent_form.h"
#include "app/features/legal/legal_docs.h"
#include "app/features/legal/legal_screen.h"
#include "app/features/shell/routes.h"
#include "base/router/router.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Reads the legal documents from the shipped folder and from temporary ones, then shows them in
// the document page under a router. LegalFolder writes an index and files of the test's choosing,
// and its path takes the place of the shipped root. The first tests follow an entry from the index
// to its text and turn links into slugs. The LegalPage fixture joins these steps: open() builds a
// router at a location, and screen() and label() read the page on top.
const QLocale kEn("en");

// A folder holding an index and the documents it is given.
class LegalFolder {
 public:
  // With no files given, the index can name a document that does not exist, which is how the
  // missing file case is made.
  explicit LegalFolder(const QByteArray& index,
                       const QList<QPair<QString, QByteArray>>& files = {}) {
    write("index.json", index);
    for (const auto& [name, bytes] : files) write(name, bytes);
  }
  QString path() const { return dir_.path(); }

 private:
  // ASSERT_TRUE returns from a void function, so it can stand here but not in the constructor.
  void write(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is flushed and closed as it leaves scope, so it can be read once write() returns.
    file.write(bytes);
  }
  // The folder is removed together with this object, so it must stay alive while a page or a
  // loader still reads from its path.
  QTemporaryDir dir_;
};

TEST(LegalDocs, TheShippedIndexHoldsTheFourDocumentsAndEachReads) {
  setAppTexts(Texts::load());
  const std::vector<LegalDoc> docs = loadLegalDocs();
  QStringList slugs;
  for (const LegalDoc& doc : docs) {
    slugs.append(doc.slug);
    // The loader accepts an effective text that is no date, and the page shows it as written, so a
    // mistyped date in the shipped index is caught here.
    EXPECT_TRUE(QDate::fromString(doc.effective, Qt::ISODate).isValid()) << doc.slug.toStdString();
    const QString html = readLegalDocument(doc);
    EXPECT_TRUE(html.contains("<h2>")) << doc.slug.toStdString();
    // Every document this one links to is in the index.
    static const QRegularExpression links(QStringLiteral("href=\"([^\"]*)\""));
    for (auto it = links.globalMatch(html); it.hasNext();) {
      // This also rules out web and mail links in the shipped documents, because those give no
      // slug.
      const std::optional<QString> target = legalSlugOf(QUrl(it.next().captured(1)));
      ASSERT_TRUE(target.has_value()) << doc.slug.toStdString();
      EXPECT_TRUE(findLegalDoc(*target).has_value())
          << doc.slug.toStdString() << " links to " << target->toStdString();
    }
    // Relies on t() giving back the key itself when there is no text for it.
    EXPECT_FALSE(t(kEn, "legal.doc." + doc.slug).startsWith("legal.doc."))
        << doc.slug.toStdString();
  }
  // The lists are compared in order, so moving an entry in the index fails as well.
  EXPECT_EQ(slugs, (QStringList{"terms-of-use", "privacy-notice", "complaints-and-reporting",
                                "ai-and-voice"}));
}

TEST(LegalDocs, AnIndexThatIsNotAsShippedFailsToLoad) {
  // One bad entry fails the whole load. Types are strict too: version 1 as a number is refused
  // where "1" as a string is read.
  const QList<std::pair<const char*, QByteArray>> cases{
      {"not JSON", "{docs"},
      {"not an object", R"([{"slug": "a"}])"},
      {"no docs list", R"({"docs": {}})"},
      {"an entry without its file",
       R"({"docs": [{"slug": "a", "version": "1", "effective": "2026-01-01"}]})"},
      {"a version that is a number",
       R"({"docs": [{"slug": "a", "version": 1, "effective": "2026-01-01", "file": "a.html"}]})"},
      {"an entry that is a string", R"({"docs": ["a"]})"},
  };
  for (const auto& [name, index] : cases) {
    LegalFolder folder(index);
    EXPECT_THROW(loadLegalDocs(folder.path()), LegalReadError) << name;
  }
  QTemporaryDir empty;
  EXPECT_THROW(loadLegalDocs(empty.path()), LegalReadError) << "no index";
}

TEST(LegalDocs, TheFileReadIsTheOneTheIndexNames) {
  // A second file bears the slug's name, so building the file name from the slug would give
  // "wrong" instead of "second". The effective text "x" does not stop the load.
  LegalFolder folder(
      R"({"docs": [{"slug": "terms", "version": "2", "effective": "x", "file": "t-v2.html"}]})",
      {{"t-v2.html", "<p>second</p>"}, {"terms.html", "<p>wrong</p>"}});
  const std::optional<LegalDoc> doc = findLegalDoc("terms", folder.path());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(readLegalDocument(*doc, folder.path()), "<p>second</p>");
  // The file's name is not a slug: only the slug field finds an entry.
  EXPECT_FALSE(findLegalDoc("t-v2", folder.path()).has_value());
}

TEST(LegalLinks, OnlyARelativeLinkToOneDocumentCounts) {
  // The leading slash is optional and the segment is decoded, so "legal/a%20b" gives "a b".
  // Exactly one segment must follow "legal". A scheme or a host rules a link out even when its
  // path would fit, as in "file:legal/x" and "//example.com/legal/privacy-notice".
  const QList<std::pair<QString, std::optional<QString>>> cases{
      {"legal/privacy-notice", "privacy-notice"},
      {"/legal/privacy-notice", "privacy-notice"},
      {"legal/a%20b", "a b"},
      {"/legal/", std::nullopt},
      {"legal", std::nullopt},
      {"/legal/a/b", std::nullopt},
      {"other/privacy-notice", std::nullopt},
      {"https://example.com/legal/privacy-notice", std::nullopt},
      {"//example.com/legal/privacy-notice", std::nullopt},
      {"mailto:help@example.com", std::nullopt},
      {"file:legal/x", std::nullopt},
  };
  for (const auto& [link, slug] : cases) {
    EXPECT_EQ(legalSlugOf(QUrl(link)), slug) << link.toStdString();
  }
}

// The document page under a router whose other pages are plain.
class LegalPage : public ::testing::Test {
 protected:
  void SetUp() override { setAppTexts(Texts::load()); }
  // The default locale belongs to the whole process, so the Arabic set by one test would otherwise
  // reach the next ones.
  void TearDown() override { QLocale::setDefault(QLocale("en")); }

  void open(const QString& location, QString root = {}) {
    // A test may call open() more than once. The old pages go first, while the router that made
    // them still exists.
    pages_.reset();
    router_.reset();
    Router::Options options;
    options.initialLocation = location;
    options.routes = {
        Route::page("/legal/:slug",
                    [root](const RouteState& state) -> QWidget* {
                      // The builder keeps its own copy of root because it runs again later, when a
                      // link opens another document. An empty root means the shipped documents.
                      return new LegalScreen(state.param("slug"),
                                             root.isEmpty() ? kLegalRoot : root);
                    }),
        Route::page("/signin/consent",
                    [](const RouteState&) { return new ConsentForm([](ConsentAnswers) {}); }),
    };
    router_ = std::make_unique<Router>(std::move(options));
    pages_.reset(router_->widget());
    pages_->resize(600, 800);
    pages_->show();
    test::flushEvents();
  }
  // The page on top.
  LegalScreen* screen() const {
    // A document opened on top leaves the earlier one in the tree but hidden, so findChild alone
    // could return the covered page.
    QList<LegalScreen*> all = pages_->findChildren<LegalScreen*>();
    for (LegalScreen* s : all) {
      if (s->isVisible()) return s;
    }
    return nullptr;
  }
  QString label(const char* name) const {
    auto* l = screen() ? screen()->findChild<QLabel*>(name) : nullptr;
    // A marker instead of an empty string tells a missing label from one without text.
    return l ? l->text() : QStringLiteral("<none>");
  }

  std::unique_ptr<Router> router_;
  // Declared after router_, so the pages are also destroyed first when the fixture ends.
  std::unique_ptr<QWidget> pages_;
};

TEST_F(LegalPage, ADocumentShowsItsVersionLineTheEnglishNoteAndItsText) {
  open(Routes::legal(u"terms-of-use"));
  ASSERT_NE(screen(), nullptr);
  EXPECT_EQ(screen()->findChild<QLabel*>("page-title")->text(), t(kEn, "legal.doc.terms-of-use"));
  const LegalDoc doc = *findLegalDoc("terms-of-use");
  // The expected version and date come from the index itself, so a new edition of the document
  // needs no change here. Noon is well away from midnight, where a small shift in time would
  // change the day.
  EXPECT_EQ(label("legal-version"),
            t(kEn, "legal.doc.version",
              {{"version", doc.version},
               {"date", fullDate(kEn, QDateTime(QDate::fromString(doc.effective, Qt::ISODate),
                                                QTime(12, 0)))}}));
  EXPECT_EQ(label("legal-english"), t(kEn, "legal.doc.english"));
  ASSERT_NE(screen()->document(), nullptr);
  EXPECT_TRUE(screen()->document()->toPlainText().contains("Mirelvoss"));
  EXPECT_EQ(screen()->findChild<QWidget*>("legal-error"), nullptr);
}

TEST_F(LegalPage, AnEffectiveTextThatIsNoDateIsShownAsWritten) {
  LegalFolder folder(
      R"({"docs": [{"slug": "terms-of-use", "version": "3b", "effective": "Spring 2027", "file": "t.html"}]})",
      {{"t.html", "<p>Text</p>"}});
  open(Routes::legal(u"terms-of-use"), folder.path());
  EXPECT_EQ(label("legal-version"),
            t(kEn, "legal.doc.version", {{"version", "3b"}, {"date", "Spring 2027"}}));
}

TEST_F(LegalPage, ASlugOutsideTheIndexOrAMissingFileShowsTheErrorUnderItsTitle) {
  open(Routes::legal(u"cookie-policy"));
  // The title is made from the slug in the location, so it is there even though the index has no
  // such entry.
  EXPECT_EQ(screen()->findChild<QLabel*>("page-title")->text(), t(kEn, "legal.doc.cookie-policy"));
  EXPECT_TRUE(label("legal-error").contains(t(kEn, "error.generic")));
  // On an error there is no text browser at all, so callers of document() have to expect null.
  EXPECT_EQ(screen()->document(), nullptr);

  LegalFolder folder(
      R"({"docs": [{"slug": "terms-of-use", "version": "1", "effective": "2026-01-01", "file": "gone.html"}]})");
  open(Routes::legal(u"terms-of-use"), folder.path());
  EXPECT_TRUE(label("legal-error").contains(t(kEn, "error.generic")));
}

TEST_F(LegalPage, OnlyALinkToAnotherDocumentOpensItOnTop) {
  open(Routes::legal(u"terms-of-use"));
  QTextBrowser* browser = screen()->document();
  ASSERT_NE(browser, nullptr);
  // With openLinks off, QTextBrowser still emits anchorClicked but does not load the target
  // itself, which leaves the choice to the page.
  EXPECT_FALSE(browser->openLinks());
  EXPECT_FALSE(browser->openExternalLinks());
  for (const char* ignored :
       {"https://example.com/", "mailto:help@example.com", "/legal/", "legal/a/b", "#top"}) {
    emit browser->anchorClicked(QUrl(ignored));
    test::flushEvents();
    // The path alone would not change for a link that is refused, whether it points outside, names
    // no document, names two segments or points within the page.
    EXPECT_EQ(router_->location().path(), "/legal/terms-of-use") << ignored;
  }
  emit browser->anchorClicked(QUrl("legal/privacy-notice"));
  test::flushEvents();
  EXPECT_EQ(router_->location().path(), "/legal/privacy-notice");
  EXPECT_TRUE(router_->canPop());
  // screen() is asked again because the privacy notice is now on top; browser still belongs to the
  // page beneath. This link has a leading slash and the one before had none, and both work.
  emit screen()->document()->anchorClicked(QUrl("/legal/ai-and-voice"));
  test::flushEvents();
  EXPECT_EQ(router_->location().path(), "/legal/ai-and-voice");
}

TEST_F(LegalPage, WithTheInterfaceInArabicTheDocumentStillReadsLeftToRight) {
  // Set before the page is built, since the note is expected in the interface language.
  QLocale::setDefault(QLocale("ar"));
  open(Routes::legal(u"privacy-notice"));
  // Changing the default locale does not turn the widgets round, so the direction is set by hand.
  pages_->setLayoutDirection(Qt::RightToLeft);
  test::flushEvents();
  ASSERT_NE(screen(), nullptr);
  EXPECT_EQ(screen()->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(label("legal-english"), t(QLocale("ar"), "legal.doc.english"));
  QTextBrowser* browser = screen()->document();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->layoutDirection(), Qt::LeftToRight);
  // The text has a direction of its own besides the widget's, and both must stay left to right.
  EXPECT_EQ(browser->document()->defaultTextOption().textDirection(), Qt::LeftToRight);
}

TEST_F(LegalPage, TheConsentFormsTwoLinksOpenTheirDocuments) {
  for (const char* slug : {"terms-of-use", "privacy-notice"}) {
    // Starts afresh for each slug, because the round before ended on a document.
    open("/signin/consent");
    auto* label = pages_->findChild<QLabel*>("consent-required-label");
    ASSERT_NE(label, nullptr);
    // The form's links carry the bare slug, without the "legal/" that links inside a document
    // have.
    emit label->linkActivated(QString::fromLatin1(slug));
    test::flushEvents();
    EXPECT_EQ(router_->location().path(), Routes::legal(QString::fromLatin1(slug)));
    ASSERT_NE(screen(), nullptr) << slug;
    EXPECT_NE(screen()->document(), nullptr) << slug;
  }
}

}  // namespace
}  // namespace mirelvoss
