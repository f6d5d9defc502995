/*
 * Builds the page for one legal document from its slug. The constructor looks the entry up and
 * reads its text in one go, then fills the page either with an error line or with two muted notes
 * and a browser widget. That browser grows to the height of its text, so it has to measure again
 * whenever its width or its layout changes. Clicked links come back to the screen, which routes
 * those that name another legal document and ignores the rest.
 */
#include "app/features/legal/legal_screen.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/dates.h"
#include "app/features/common/ui.h"
#include "app/features/settings/settings_kit.h"
#include "app/features/shell/routes.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

// The document at its full height: the page's column scrolls, not the document.
class LegalBrowser : public QTextBrowser {
 public:
  LegalBrowser() {
    setObjectName("legal-document");
    // The browser still emits anchorClicked, but does not load the link as its own source, which
    // would replace the text on show.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The documents are English: left to right whatever the interface's language.
    setLayoutDirection(Qt::LeftToRight);
    viewport()->setAutoFillBackground(false);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    followLook(this, [this](const AppTheme& theme) {
      // The accent as far as it reads on this surface: the base yellow does not on paper.
      const QColor link = legibleOn(theme.look.appAccent, theme.look.colours().background);
      QPalette palette = this->palette();
      palette.setColor(QPalette::Text, theme.look.colours().ink);
      palette.setColor(QPalette::Link, link);
      setPalette(palette);
      document()->setDefaultStyleSheet(QStringLiteral("a { color: %1; }").arg(link.name()));
    });
  }

  void setHtmlText(const QString& html) {
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    document()->setDefaultTextOption(option);
    setHtml(html);
    fitHeight();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextBrowser::resizeEvent(event);
    fitHeight();
  }

 private:
  // Wraps the text to the current width, then rounds its height up so the last line is not cut:
  // 812.3 becomes 813, plus the frame on both sides. Layout and resize signals lead back here, and
  // the comparison ends that loop once the height is settled.
  void fitHeight() {
    document()->setTextWidth(viewport()->width());
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    if (height != this->height()) setFixedHeight(height);
  }
};

QLabel* smallMuted(const QString& text, const char* key) {
  auto* label = new QLabel(text);
  label->setObjectName(key);
  label->setWordWrap(true);
  label->setContentsMargins(0, 8, 0, 0);
  textStyle(label, &SurfaceColours::muted, 13);
  return label;
}

}  // namespace

QString legalVersionLine(const QLocale& locale, const LegalDoc& doc) {
  // Only an ISO date is reformatted; other text is shown unchanged. Noon lies well away from
  // midnight, which some time zones skip at a clock change.
  const QDate date = QDate::fromString(doc.effective, Qt::ISODate);
  const QString when =
      date.isValid() ? fullDate(locale, QDateTime(date, QTime(12, 0))) : doc.effective;
  return t(locale, "legal.doc.version", {{"version", doc.version}, {"date", when}});
}

LegalScreen::LegalScreen(const QString& slug, const QString& root, QWidget* parent)
    : QWidget(parent) {
  setObjectName("legal-screen");
  const QLocale locale = this->locale();
  // The title key comes from the slug alone ("terms" looks up "legal.doc.terms"), so the page has
  // its heading even when the document fails to load.
  auto* page =
      new GroupedPage(t(locale, QStringLiteral("legal.doc.") + slug), {}, QStringLiteral("legal"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);

  std::optional<LegalDoc> doc;
  QString html;
  try {
    doc = findLegalDoc(slug, root);
    if (doc) html = readLegalDocument(*doc, root);
  } catch (const std::exception&) {
    // Shown as the error line below; opening the page again reads again.
    doc.reset();
  }
  // An unknown slug and a failed read both arrive here with no doc, since the handler also clears
  // an entry whose file could not be read. document_ then stays null.
  if (!doc) {
    auto* error = new ErrorText(t(locale, "error.generic"));
    error->setObjectName("legal-error");
    page->setChildren({error});
    return;
  }

  auto* browser = new LegalBrowser;
  browser->setHtmlText(html);
  connect(browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
    const std::optional<QString> target = legalSlugOf(link);
    if (!target) return;
    if (Router* router = Router::of(this)) router->push(Routes::legal(*target));
  });
  document_ = browser;
  page->setChildren({smallMuted(legalVersionLine(locale, *doc), "legal-version"),
                     smallMuted(t(locale, "legal.doc.english"), "legal-english"), browser});
}

}  // namespace mirelvoss

#include "moc_legal_screen.cpp"
