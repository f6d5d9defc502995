/*
 * Checks a file's signature and its signer's name with two WinVerifyTrust calls on one
 * WINTRUST_DATA. The first verifies and leaves its state open, signerName reads the certificate
 * from that state, and the second closes it. The name has to be copied out between the two, since
 * the certificate belongs to the state.
 */
#include "app/platform/windows/authenticode.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

namespace mirelvoss {
namespace {

// The signer's simple name from the verified state; empty when there is none.
std::wstring signerName(HANDLE state) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  if (!data) return {};
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain ||
      !signer->pasCertChain[0].pCert) {
    return {};
  }
  // Entry 0 of the chain is the signer's own certificate; its issuers come after it.
  PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
  const DWORD length =
      CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  // The length counts the terminating null, so 1 means an empty name.
  if (length <= 1) return {};
  std::vector<wchar_t> name(length);
  CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
  return std::wstring(name.data());
}

}  // namespace

bool authenticodeSignedBy(const std::u16string& path, const std::u16string& publisher) noexcept {
  try {
    if (publisher.empty() || path.empty()) return false;
    // wchar_t is 16 bits on Windows, so the units copy over one to one. fileInfo keeps a pointer
    // into this string, which must outlive both calls.
    const std::wstring file(path.begin(), path.end());
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &fileInfo;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    bool ok = false;
    if (verdict == ERROR_SUCCESS) {
      const std::wstring name = signerName(trust.hWVTStateData);
      ok = !name.empty() && name == std::wstring(publisher.begin(), publisher.end());
    }
    // The state of a verification is released whatever its verdict.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace mirelvoss
