#pragma once
// The legal documents that ship with the application: an index ("index.json", a "docs" list
// of {"slug", "version", "effective", "file"}) and one HTML fragment per document, both under
// one folder (the resources' ":/assets/legal" unless a test gives another).
//
//   std::vector<LegalDoc> docs = loadLegalDocs();              // throws LegalReadError
//   QString html = readLegalDocument(docs.front());
//   if (auto slug = legalSlugOf(QUrl("legal/privacy-notice"))) router->push(Routes::legal(*slug));

#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>
#include <QUrl>

namespace mirelvoss {

inline const QString kLegalRoot = QStringLiteral(":/assets/legal");

struct LegalDoc {
  QString slug;
  QString version;
  QString effective;  // the date it takes effect, as written (an ISO-8601 date as a rule)
  QString file;       // the HTML fragment's name in the folder

  bool operator==(const LegalDoc&) const = default;
};

class LegalReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The index in its order. Fails when it is missing, is not a JSON object, has no "docs" list,
// or an entry lacks one of the four fields or has one that is not a string.
std::vector<LegalDoc> loadLegalDocs(const QString& root = kLegalRoot);

// The first entry of the index with the slug, or none.
std::optional<LegalDoc> findLegalDoc(const QString& slug, const QString& root = kLegalRoot);

// The UTF-8 text of the file the entry names (never a name made from the slug).
QString readLegalDocument(const LegalDoc& doc, const QString& root = kLegalRoot);

// The slug a link inside a document points to: only an address without scheme and host whose
// path is exactly "legal/<slug>" (with or without a leading "/") and a non-empty slug.
std::optional<QString> legalSlugOf(const QUrl& link);

}  // namespace mirelvoss
