/*
 * Seals and opens byte strings through one shared routine, which picks the system call by
 * direction, copies the result out of system-allocated memory and frees that memory. A failed
 * system call comes back as an outcome with the operation's name and a formatted code, not as an
 * exception.
 */
#include "app/platform/windows/dpapi.h"

#include <windows.h>

#include <dpapi.h>

#include <cstdio>

namespace mirelvoss {

namespace {

DpapiOutcome run(const DpapiBytes& bytes, bool protect) {
  DpapiOutcome outcome;
  outcome.error.op = protect ? "protect" : "unprotect";
  // At least one byte, also for empty input, so the blob always points somewhere.
  DpapiBytes input(bytes.empty() ? 1 : bytes.size());
  std::copy(bytes.begin(), bytes.end(), input.begin());
  DATA_BLOB in{DWORD(bytes.size()), input.data()};
  DATA_BLOB out{0, nullptr};
  const BOOL done = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)
                            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
  // Taken right after the call, before LocalFree can change the thread's last error.
  const DWORD error = GetLastError();
  if (done && out.pbData) {
    try {
      outcome.bytes.emplace(out.pbData, out.pbData + out.cbData);
    } catch (...) {
      LocalFree(out.pbData);
      throw;
    }
    LocalFree(out.pbData);
    return outcome;
  }
  if (out.pbData) LocalFree(out.pbData);
  outcome.error.code = dpapiErrorCode(error);
  return outcome;
}

}  // namespace

std::string DpapiError::text() const {
  return "SecretStoreException(" + op + (code ? ", " + *code : std::string()) + ")";
}

DpapiOutcome dpapiProtect(const DpapiBytes& bytes) {
  return run(bytes, true);
}

DpapiOutcome dpapiUnprotect(const DpapiBytes& bytes) {
  return run(bytes, false);
}

std::string dpapiErrorCode(std::uint32_t error) {
  // Error 5 becomes 0x5 | 0x80070000, printed as "0x80070005". Only the low 16 bits survive, and 0
  // skips the OR.
  const std::uint32_t code = error == 0 ? 0 : ((error & 0xFFFF) | 0x80070000u);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace mirelvoss
