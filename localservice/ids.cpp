/*
 * Small stateless helpers that turn random bytes, a hash or an instant into text with Qt and hand
 * it back as std::string, so callers need no Qt types.
 */
#include "localservice/ids.h"

#include <iterator>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

namespace mirelvoss::localservice {

std::string newId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string newToken() {
  quint32 words[8];
  QRandomGenerator::system()->generate(std::begin(words), std::end(words));
  // The eight 32-bit words are read as their 32 raw bytes, and two digits a byte make 64.
  return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString();
}

std::string digest(std::string_view text) {
  return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::string isoTime(std::int64_t msSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC)
      .toString(Qt::ISODateWithMs)
      .toStdString();
}

}  // namespace mirelvoss::localservice
