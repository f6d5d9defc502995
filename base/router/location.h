#pragma once
// A location of the application: a path of percent-encoded segments and its query parameters,
// as the router matches it and screens build it.
//
//   Location l = Location::parse("/home/chat/a%2Fb?lock=c%20d");
//   l.path();            // "/home/chat/a%2Fb"  (segments stay encoded)
//   l.segments();        // {"home", "chat", "a/b"}  (each decoded)
//   l.query("lock");     // "c d"
//   l.toString();        // "/home/chat/a%2Fb?lock=c%20d"

#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace mirelvoss {

class Location {
 public:
  // The root, "/".
  Location() = default;

  // Reads a location: a fragment is dropped, empty segments are left out (so "home/" and
  // "/home" are "/home"), the path keeps its escapes as written.
  static Location parse(QStringView text);

  // "/" followed by the encoded segments joined by "/".
  const QString& path() const { return path_; }
  // The segments as written, still encoded.
  const QStringList& encodedSegments() const { return segments_; }
  // The segments, each percent-decoded (so one segment may hold a "/").
  QStringList segments() const;

  // The value of the first query parameter of that name, decoded ("+" is a space); none
  // when the location has no such parameter.
  std::optional<QString> query(QStringView name) const;
  const QList<std::pair<QString, QString>>& queryItems() const { return query_; }
  // The query as written, without "?".
  const QString& rawQuery() const { return rawQuery_; }

  // The path, then "?" and the query when there is one.
  QString toString() const;

  friend bool operator==(const Location& a, const Location& b) {
    return a.path_ == b.path_ && a.rawQuery_ == b.rawQuery_;
  }

 private:
  QString path_ = QStringLiteral("/");
  QStringList segments_;
  QString rawQuery_;
  QList<std::pair<QString, QString>> query_;
};

// The text percent-encoded as one path segment: everything but letters, digits and
// "-_.!~*'()" is escaped, "/" included.
QString encodePathComponent(QStringView text);
// The text percent-encoded as a query value: the same, with a space written as "+".
QString encodeQueryComponent(QStringView text);
// Percent-escapes decoded as UTF-8; escapes that are not two hex digits stay as written.
QString decodeComponent(QStringView text);

}  // namespace mirelvoss
