#pragma once
// Lets GoogleTest print Qt strings in failure messages (QString, QStringList, QByteArray)
// instead of their bytes. Include it in tests that compare them.

#include <ostream>

#include <QByteArray>
#include <QString>

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
  *out << '"' << bytes.toStdString() << '"';
}
