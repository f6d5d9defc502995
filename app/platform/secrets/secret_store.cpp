/*
 * Gives store failures one text, shared by what() and toString(), and offers helpers to classify a
 * captured error and format a platform code.
 */
#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

namespace {

std::string describe(const QString& op, const QString& code) {
  QString text = QStringLiteral("SecretStoreException(") + op;
  if (!code.isEmpty()) text += QStringLiteral(", ") + code;
  return (text + QStringLiteral(")")).toStdString();
}

}  // namespace

// The base is built before the members, so describe reads op and code before they are moved from.
SecretStoreException::SecretStoreException(QString op, QString code)
    : std::runtime_error(describe(op, code)), op_(std::move(op)), code_(std::move(code)) {}

QString SecretStoreException::toString() const {
  return QString::fromStdString(describe(op_, code_));
}

bool isKeyUnavailable(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SecretKeyUnavailable&) {
    return true;
  } catch (...) {
  }
  return false;
}

QString SecretStoreException::hexCode(unsigned long value) {
  // Only the digits are upper-cased: 255 gives "0xFF".
  return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

}  // namespace mirelvoss
