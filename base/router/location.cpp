/*
 * Splits a location's text into path segments and query parameters, and escapes or decodes single
 * components. Segments stay encoded until segments() is called, while query items are decoded
 * during parsing and the raw query is kept for toString() and comparison.
 */
#include "base/router/location.h"

#include <QByteArray>
#include <QUrl>

namespace mirelvoss {
namespace {

// Letters and digits are never escaped; these are kept as they are, too.
const QByteArray kUnreserved = QByteArrayLiteral("-_.!~*'()");

}  // namespace

Location Location::parse(QStringView text) {
  Location location;
  const qsizetype hash = text.indexOf(u'#');
  // The fragment is cut first, so a "?" inside it starts no query: "/a#b?c" is just "/a".
  if (hash >= 0) text = text.left(hash);
  const qsizetype question = text.indexOf(u'?');
  const QStringView path = question >= 0 ? text.left(question) : text;
  for (QStringView segment : path.split(u'/', Qt::SkipEmptyParts)) {
    location.segments_.append(segment.toString());
  }
  location.path_ = u'/' + location.segments_.join(u'/');
  if (question >= 0) {
    location.rawQuery_ = text.mid(question + 1).toString();
    for (QStringView item : QStringView(location.rawQuery_).split(u'&', Qt::SkipEmptyParts)) {
      const qsizetype equals = item.indexOf(u'=');
      const QStringView name = equals >= 0 ? item.left(equals) : item;
      const QStringView value = equals >= 0 ? item.mid(equals + 1) : QStringView();
      auto decoded = [](QStringView part) {
        QString plus = part.toString();
        // Plus signs are replaced before decoding, so an escaped one survives: "a%2Bb+c" becomes
        // "a+b c".
        plus.replace(u'+', u' ');
        return decodeComponent(plus);
      };
      location.query_.append({decoded(name), decoded(value)});
    }
  }
  return location;
}

QStringList Location::segments() const {
  QStringList decoded;
  decoded.reserve(segments_.size());
  // Decoded after the split, so "a%2Fb" stays one segment.
  for (const QString& segment : segments_) decoded.append(decodeComponent(segment));
  return decoded;
}

std::optional<QString> Location::query(QStringView name) const {
  for (const auto& [key, value] : query_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

QString Location::toString() const {
  return rawQuery_.isEmpty() ? path_ : path_ + u'?' + rawQuery_;
}

QString encodePathComponent(QStringView text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text.toString(), kUnreserved));
}

QString encodeQueryComponent(QStringView text) {
  // Spaces are left unescaped here and then turned into "+". A "+" in the text has already become
  // "%2B", so the two stay distinct.
  QByteArray encoded = QUrl::toPercentEncoding(text.toString(), kUnreserved + ' ');
  encoded.replace(' ', '+');
  return QString::fromLatin1(encoded);
}

QString decodeComponent(QStringView text) {
  if (!text.contains(u'%')) return text.toString();
  return QUrl::fromPercentEncoding(text.toUtf8());
}

}  // namespace mirelvoss
