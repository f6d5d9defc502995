/*
 * Seals and opens the store's bytes with OpenSSL and decides which vault's key to use. protect()
 * gets its key from sealingKey(), which may create one or fall back to a later vault; unprotect()
 * gets it from openingKey(), which is bound to the vault named in the file and never creates one.
 * Both look-ups share keys_ and take turns, so a key had for opening also serves the next save
 * under that vault without another fetch.
 */
#include "app/platform/secrets/sealed_cipher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/core/log/log.h"
#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void fail(const char* op) {
  // Takes the earliest queued error and clears the rest, so that a later failure does not report a
  // stale one. A code of 0 means that OpenSSL queued nothing.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  throw SecretStoreException(QString::fromLatin1(op),
                             code ? SecretStoreException::hexCode(code) : QString());
}

QByteArray randomBytes(int size, const char* op) {
  QByteArray bytes(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), size) != 1) fail(op);
  return bytes;
}

const unsigned char* u8(const QByteArray& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// The cipher text and tag of plain under key, with header as authenticated data.
QByteArray seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& header,
                const QByteArray& plain) {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // GCM cipher text is as long as the plain text, so 100 bytes give 116, with the tag at offset
  // 100.
  QByteArray out(plain.size() + SealedCipher::kTagSize, '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  int finalLength = 0;
  // The order is fixed: cipher, nonce length, then key and nonce, then the header, then the text.
  // An update with a null output buffer feeds authenticated data. The tag exists only after the
  // final step.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, SealedCipher::kNonceSize,
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, u8(header), header.size()) != 1 ||
      EVP_EncryptUpdate(context.get(), outBytes, &length, u8(plain), plain.size()) != 1 ||
      EVP_EncryptFinal_ex(context.get(), outBytes + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, SealedCipher::kTagSize,
                          outBytes + plain.size()) != 1) {
    fail("protect");
  }
  return out;
}

QByteArray open(const QByteArray& key, const QByteArray& nonce, const QByteArray& header,
                const QByteArray& body) {
  // Needs a body of at least kTagSize bytes, which the length check in unprotect() ensures; a
  // shorter one would make the size negative.
  int textSize = body.size() - SealedCipher::kTagSize;
  QByteArray tag = body.right(SealedCipher::kTagSize);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // One spare byte, so that an empty text still has a buffer.
  QByteArray out(textSize + 1, '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  int finalLength = 0;
  // The final step compares the tag, so the tag must be set before it. Until it succeeds the
  // decrypted bytes are unverified, and they are returned only after that.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, SealedCipher::kNonceSize,
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, u8(header), header.size()) != 1 ||
      EVP_DecryptUpdate(context.get(), outBytes, &length, u8(body), textSize) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, SealedCipher::kTagSize,
                          const_cast<char*>(tag.constData())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), outBytes + length, &finalLength) != 1) {
    fail("unprotect");
  }
  out.truncate(textSize);
  return out;
}

QByteArray headerFor(std::uint8_t vault) {
  // Four characters leave out the terminating zero of kMagic; with the vault's byte they make the
  // five of kHeaderSize.
  QByteArray header(SealedCipher::kMagic, 4);
  header.append(static_cast<char>(vault));
  return header;
}

}  // namespace

SealedCipher::SealedCipher(std::vector<std::shared_ptr<KeyVault>> vaults)
    : vaults_(std::move(vaults)) {}

// The pointer stays owned by vaults_. Null means that no vault here has the id found in the file.
KeyVault* SealedCipher::vaultOf(std::uint8_t id) const {
  for (const auto& vault : vaults_) {
    if (vault->id() == id) return vault.get();
  }
  return nullptr;
}

QCoro::Task<KeyVault*> SealedCipher::chosen() {
  if (!chosen_) {
    for (const auto& vault : vaults_) {
      if (co_await vault->answers()) {
        chosen_ = vault.get();
        break;
      }
    }
    if (!chosen_) throw SecretKeyUnavailable(QStringLiteral("protect"));
    appLog(logarea::kSecrets, QStringLiteral("the secret store key is kept in ") + chosen_->name());
  }
  co_return chosen_;
}

QCoro::Task<std::pair<KeyVault*, QByteArray>> SealedCipher::sealingKey() {
  // Held across fetch and keep: without it two first saves could each make a key, and the later
  // one would replace the key that the earlier file was sealed under.
  Turns::Turn turn = co_await turns_.next();
  KeyVault* vault = co_await chosen();
  // Each round either returns a key or steps to the next vault, so the loop ends at the latest
  // when the list does. Other errors, such as a failure of the random generator, leave it at once.
  while (true) {
    if (auto known = keys_.find(vault->id()); known != keys_.end()) {
      co_return std::make_pair(vault, known->second);
    }
    // Whatever the store holds was opened before this save, so a vault that cannot give or
    // keep a key now can be passed over without losing anything.
    try {
      std::optional<QByteArray> stored = co_await vault->fetch();
      if (stored && stored->size() == kKeySize) {
        keys_[vault->id()] = *stored;
        co_return std::make_pair(vault, *stored);
      }
      QByteArray key = randomBytes(kKeySize, "protect");
      // The key is used only after the vault has accepted it; a file sealed under a key that was
      // never stored could not be opened in the next run.
      co_await vault->keep(key);
      keys_[vault->id()] = key;
      co_return std::make_pair(vault, key);
    } catch (const SecretKeyUnavailable&) {
      // Passed over below.
    }
    auto next = std::find_if(vaults_.begin(), vaults_.end(),
                             [vault](const auto& each) { return each.get() == vault; });
    // With two vaults, a failure of the first moves on to the second, and a failure of the second
    // reaches the end and throws.
    if (next == vaults_.end() || ++next == vaults_.end()) {
      throw SecretKeyUnavailable(QStringLiteral("protect"));
    }
    appLog(logarea::kSecrets, QStringLiteral("the secret store key could not be had from ") +
                                  vault->name() + QStringLiteral("; it is kept in ") +
                                  (*next)->name() + QStringLiteral(" for this run"));
    vault = next->get();
    // Later saves start from this vault and do not try the earlier one again.
    chosen_ = vault;
  }
}

QCoro::Task<QByteArray> SealedCipher::openingKey(KeyVault* vault) {
  Turns::Turn turn = co_await turns_.next();
  // A copy: QCoro's co_return moves from an lvalue it is given.
  if (auto known = keys_.find(vault->id()); known != keys_.end())
    co_return QByteArray(known->second);
  if (refused_.contains(vault->id())) throw SecretKeyUnavailable(QStringLiteral("key"));
  // The two failures have very different results in FileSecretStore::load(): SecretKeyUnavailable
  // keeps the file, while the exception for a missing key gets it deleted.
  std::optional<QByteArray> stored;
  try {
    stored = co_await vault->fetch();
  } catch (const SecretKeyUnavailable&) {
    refused_.insert(vault->id());
    throw;
  }
  // The vault answers and holds no key: nothing can ever open this file again.
  if (!stored || stored->size() != kKeySize)
    throw SecretStoreException(QStringLiteral("unprotect"));
  // Stored before the co_return, which may move the bytes out of stored.
  keys_[vault->id()] = *stored;
  co_return *stored;
}

QCoro::Task<QByteArray> SealedCipher::protect(QByteArray plain) {
  const std::pair<KeyVault*, QByteArray> sealing = co_await sealingKey();
  QByteArray header = headerFor(sealing.first->id());
  // A fresh nonce for each call, since GCM loses its protection when one repeats under the same
  // key.
  QByteArray nonce = randomBytes(kNonceSize, "protect");
  co_return header + nonce + seal(sealing.second, nonce, header, plain);
}

QCoro::Task<QByteArray> SealedCipher::unprotect(QByteArray sealed) {
  const QString op = QStringLiteral("unprotect");
  // The least length is 5 + 12 + 16 = 33, an empty text. Checking it first keeps memcmp() and
  // sealed[4] within the bytes.
  if (sealed.size() < kHeaderSize + kNonceSize + kTagSize ||
      std::memcmp(sealed.constData(), kMagic, 4) != 0) {
    throw SecretStoreException(op);
  }
  KeyVault* vault = vaultOf(static_cast<std::uint8_t>(sealed[4]));
  if (!vault) throw SecretStoreException(op);
  QByteArray key = co_await openingKey(vault);
  // Of 133 bytes, 0 to 4 are the header, 5 to 16 the nonce and the other 116 the body: 100 of text
  // and 16 of tag.
  co_return open(key, sealed.mid(kHeaderSize, kNonceSize), sealed.left(kHeaderSize),
                 sealed.mid(kHeaderSize + kNonceSize));
}

}  // namespace mirelvoss
