#pragma once
// One legal document at "/legal/<slug>": its version line, the note that it is written in
// English, and the document, always left to right. Links open nothing by themselves: only a
// link to another document ("legal/<slug>") pushes that document's page.
//
//   auto* page = new LegalScreen("privacy-notice");

#include <QWidget>

#include "app/features/legal/legal_docs.h"

class QTextBrowser;

namespace mirelvoss {

class LegalScreen : public QWidget {
  Q_OBJECT

 public:
  explicit LegalScreen(const QString& slug, const QString& root = kLegalRoot,
                       QWidget* parent = nullptr);

  // The document's renderer, or null when it could not be shown.
  QTextBrowser* document() const { return document_; }

 private:
  QTextBrowser* document_ = nullptr;
};

// "legal.doc.version" with the version and the effective date in the full date form (the
// text as written when it is not a date).
QString legalVersionLine(const QLocale& locale, const LegalDoc& doc);

}  // namespace mirelvoss
