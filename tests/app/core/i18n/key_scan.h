#pragma once
// Finds the text keys that source code looks up, in the call forms the lookup defines:
// t("key", lang), t(locale, "key", vars) and textKey("key").

#include <QList>
#include <QString>

namespace mirelvoss {

struct KeyUse {
  QString key;    // the literal as written
  QString where;  // file:line
};

// The keys of one file's text; comments and the insides of other literals are skipped.
QList<KeyUse> scanTextKeys(const QString& source, const QString& file);

// The keys of every .h and .cpp file under root.
QList<KeyUse> scanTree(const QString& root);

// Whether a literal has the form of a text key: dotted lower-camel words.
bool looksLikeTextKey(const QString& literal);

}  // namespace mirelvoss
