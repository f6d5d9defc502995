/*
 * Builds the page once, in its constructor: a group of document rows read from the legal index, a
 * complaint row and a centred version line, stacked in one grouped page that fills the widget. The
 * rows hold no page of their own; a tap looks up the router and pushes a location. Texts and rows
 * are not rebuilt later, so a changed index is seen by the next page constructed.
 */
#include "app/features/settings/pages/about_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/core/config/config.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/common/ui.h"
#include "app/features/legal/legal_docs.h"
#include "app/features/settings/settings_kit.h"
#include "app/features/shell/routes.h"
#include "base/router/router.h"

namespace mirelvoss {

AboutScreen::AboutScreen(const QString& legalRoot, QWidget* parent) : QWidget(parent) {
  setObjectName("about-screen");
  const QLocale locale = this->locale();

  QList<QWidget*> docRows;
  try {
    for (const LegalDoc& doc : loadLegalDocs(legalRoot.isEmpty() ? kLegalRoot : legalRoot)) {
      // The tap handler keeps its own copy of the slug, because doc is gone once the loop ends. A
      // slug "terms" gives the title key "legal.doc.terms" and the row key "about-doc-terms".
      const QString slug = doc.slug;
      docRows.append(new GroupRow({.title = t(locale, QStringLiteral("legal.doc.") + slug),
                                   .onTap =
                                       [this, slug] {
                                         // The router is looked up at the tap, when the page has
                                         // its place in the widget tree; without one the tap does
                                         // nothing.
                                         if (Router* router = Router::of(this)) {
                                           router->push(Routes::legal(slug));
                                         }
                                       },
                                   .chevron = true,
                                   .key = QStringLiteral("about-doc-") + slug}));
    }
  } catch (const std::exception&) {
    // An index that cannot be read leaves the group empty under its header.
    qDeleteAll(docRows);
    // The list still goes to the Group below, so it must not keep pointers to the rows just
    // deleted.
    docRows.clear();
  }
  auto* complain = new GroupRow({.title = t(locale, "legal.about.complain"),
                                 .onTap =
                                     [this] {
                                       if (Router* router = Router::of(this)) {
                                         router->push(QStringLiteral("/complaints"));
                                       }
                                     },
                                 .chevron = true,
                                 .key = QStringLiteral("about-complain")});

  auto* version = new QLabel(t(locale, "native.about.version", {{"version", kVersionText}}));
  version->setObjectName("about-version");
  version->setAlignment(Qt::AlignCenter);
  version->setContentsMargins(0, 24, 0, 0);
  textStyle(version, &SurfaceColours::muted, 13);

  auto* page = new GroupedPage(
      t(locale, "legal.about.title"),
      {new Group(docRows, t(locale, "legal.about.docs")), new Group({complain}), version},
      QStringLiteral("about"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
}

}  // namespace mirelvoss

#include "moc_about_screen.cpp"
