/*
 * Makes and checks media addresses that carry their own end and proof, so no list of issued
 * addresses is kept. address() and valid() both go through mac(), which fixes the exact text that
 * is signed; changing that text in only one of them would make every address fail.
 */
#include "localservice/media_address.h"

#include <QMessageAuthenticationCode>
#include <QUrlQuery>

#include "localservice/ids.h"

namespace mirelvoss::localservice {

bool isAddressSegment(const std::string& text) {
  // The loop alone would accept an empty text.
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The token's 64 hexadecimal digits are turned back into 32 raw bytes for the key.
MediaSigner::MediaSigner() : key_(QByteArray::fromHex(QByteArray::fromStdString(newToken()))) {}

QByteArray MediaSigner::mac(const std::string& id, const std::string& variant,
                            std::int64_t endMs) const {
  // Neither a segment nor a number can hold '/' or a newline, so two different sets of values
  // cannot give the same text.
  const QByteArray text =
      QByteArray::fromStdString("/m/" + id + '/' + variant + '\n' + std::to_string(endMs));
  return QMessageAuthenticationCode::hash(text, key_, QCryptographicHash::Sha256).toHex();
}

std::string MediaSigner::address(const std::string& id, const std::string& variant,
                                 std::int64_t endMs) const {
  return "/m/" + id + '/' + variant + "?e=" + std::to_string(endMs) +
         "&sig=" + mac(id, variant, endMs).toStdString();
}

bool MediaSigner::valid(const std::string& id, const std::string& variant, const QUrlQuery& query,
                        std::int64_t nowMs) const {
  if (!isAddressSegment(id) || !isAddressSegment(variant)) return false;
  const QString endText = query.queryItemValue(QStringLiteral("e"));
  bool ok = false;
  const qint64 endMs = endText.toLongLong(&ok);
  // Only the plain spelling of the end is taken: "0123" and "+123" parse as 123 but are refused.
  // An end equal to nowMs is already over.
  if (!ok || endText != QString::number(endMs) || endMs <= nowMs) return false;
  const QByteArray given = query.queryItemValue(QStringLiteral("sig")).toLatin1();
  const QByteArray expected = mac(id, variant, endMs);
  // The loop below indexes both texts by the length of the first, so the lengths have to agree.
  if (given.size() != expected.size()) return false;
  // Compared in full whatever differs, so the time taken says nothing about the MAC.
  char diff = 0;
  for (qsizetype i = 0; i < given.size(); ++i) diff |= static_cast<char>(given[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace mirelvoss::localservice
