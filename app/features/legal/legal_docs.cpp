/*
 * Loads the legal index, finds entries in it and reads the files they name. The index is parsed
 * anew on each call, so nothing is cached between loading, finding and reading. All file access
 * goes through one helper that registers the compiled-in resources first. A file that cannot be
 * opened or JSON that does not parse throws LegalReadError, while an unknown slug or an unrelated
 * link gives an empty optional.
 */
#include "app/features/legal/legal_docs.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include "base/strict_json.h"

// Outside any namespace, as Q_INIT_RESOURCE requires: the documents sit in a static library,
// whose resource object the linker would otherwise drop.
static void initLegalResources() {
  Q_INIT_RESOURCE(mirelvoss_legal);
}

namespace mirelvoss {
namespace {

QByteArray readAsset(const QString& path) {
  // The function-local static registers the resources once, on the first read and before QFile
  // needs them; later calls skip it.
  static const bool initialised = [] {
    initLegalResources();
    return true;
  }();
  (void)initialised;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw LegalReadError("cannot read " + path.toStdString());
  return file.readAll();
}

QString legalField(const json::Json& entry, const char* key) {
  const json::Json& value = json::field(entry, key);
  if (!value.is_string()) throw LegalReadError(std::string("legal index: ") + key);
  return QString::fromStdString(value.get<std::string>());
}

}  // namespace

std::vector<LegalDoc> loadLegalDocs(const QString& root) {
  const QByteArray bytes = readAsset(root + "/index.json");
  json::Json index;
  try {
    index = json::Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const json::Json::exception& error) {
    throw LegalReadError(error.what());
  }
  if (!index.is_object()) throw LegalReadError("legal index: not an object");
  const json::Json& docs = json::field(index, "docs");
  if (!docs.is_array()) throw LegalReadError("legal index: no docs list");
  std::vector<LegalDoc> out;
  for (const json::Json& entry : docs) {
    if (!entry.is_object()) throw LegalReadError("legal index: entry not an object");
    out.push_back({legalField(entry, "slug"), legalField(entry, "version"),
                   legalField(entry, "effective"), legalField(entry, "file")});
  }
  return out;
}

std::optional<LegalDoc> findLegalDoc(const QString& slug, const QString& root) {
  // The loop keeps the temporary vector alive, so the match can be moved out of it.
  for (LegalDoc& doc : loadLegalDocs(root)) {
    if (doc.slug == slug) return std::move(doc);
  }
  return std::nullopt;
}

QString readLegalDocument(const LegalDoc& doc, const QString& root) {
  const QByteArray bytes = readAsset(root + "/" + doc.file);
  QStringDecoder utf8(QStringDecoder::Utf8);
  // Assigning to a QString runs the decoder, so hasError() below covers the whole text.
  QString text = utf8(bytes);
  if (utf8.hasError()) throw LegalReadError("legal document: not UTF-8");
  return text;
}

std::optional<QString> legalSlugOf(const QUrl& link) {
  if (!link.isValid() || !link.scheme().isEmpty() || !link.authority().isEmpty()) {
    return std::nullopt;
  }
  // The path stays encoded until it is split, so an escaped slash remains inside its segment:
  // "legal/a%2Fb" gives the slug "a/b", while "legal/a/b" has three segments and is refused.
  QString path = link.path(QUrl::FullyEncoded);
  if (path.startsWith('/')) path.remove(0, 1);
  const QStringList segments = path.split('/');
  if (segments.size() != 2 || segments[0] != "legal" || segments[1].isEmpty()) {
    return std::nullopt;
  }
  return QUrl::fromPercentEncoding(segments[1].toUtf8());
}

}  // namespace mirelvoss
