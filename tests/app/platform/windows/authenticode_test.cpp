// The installer's signature check under wine: the expected publisher's program passes; nothing
// unsigned, altered, foreign, missing or nameless does.
#include "app/platform/windows/authenticode.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mirelvoss {
namespace {

std::wstring tempFile(const wchar_t* name, const std::string& bytes) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + name + std::to_wstring(GetTickCount64()) + L".exe";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return path;
}

std::u16string u16(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

TEST(Authenticode, UnsignedMissingAndUnnamedAreRefused) {
  // A real program without a signature: this test itself.
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring stub = tempFile(L"mirelvoss-unsigned-", "MZ not really a program");
  const std::wstring empty = tempFile(L"mirelvoss-empty-", "");
  struct Case {
    const char* name;
    std::u16string path;
    std::u16string publisher;
  };
  const Case cases[] = {
      {"an unsigned program", u16(self), u"Mirelvoss"},
      {"a file that is no program", u16(stub), u"Mirelvoss"},
      {"an empty file", u16(empty), u"Mirelvoss"},
      {"a file that is not there", u"C:\\nowhere\\mirelvoss-setup.exe", u"Mirelvoss"},
      {"no publisher named", u16(self), u""},
      {"no path", u"", u"Mirelvoss"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(authenticodeSignedBy(c.path, c.publisher)) << c.name;
  }
  DeleteFileW(stub.c_str());
  DeleteFileW(empty.c_str());
}

// The samples that cmake/sign_samples.sh signed for this run, beside this test program.
std::wstring signedSample(const wchar_t* name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  path.resize(path.find_last_of(L'\\') + 1);
  return path + L"signed\\" + name;
}

// The run's test root, trusted by this user while the test runs.
class TrustedTestRoot {
 public:
  TrustedTestRoot() {
    std::ifstream in(std::filesystem::path(signedSample(L"root.cer")), std::ios::binary);
    const std::vector<char> der((std::istreambuf_iterator<char>(in)), {});
    if (der.empty()) return;
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store_) return;
    CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()),
                                     CERT_STORE_ADD_REPLACE_EXISTING, &root_);
  }
  ~TrustedTestRoot() {
    if (root_) CertDeleteCertificateFromStore(root_);  // frees the context too
    if (store_) CertCloseStore(store_, 0);
  }
  bool trusted() const { return root_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT root_ = nullptr;
};

TEST(Authenticode, OnlyTheExpectedPublishersUntouchedProgramPasses) {
  if (GetFileAttributesW(signedSample(L"root.cer").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no signed samples (CTest makes them with cmake/sign_samples.sh)";
  }
  const std::u16string publisher = u"Mirelvoss Test Publisher";
  // Wine's check passes a chain to a root nobody trusts, so that refusal is Windows's alone;
  // the root is trusted here as Windows would need it.
  TrustedTestRoot root;
  ASSERT_TRUE(root.trusted());
  EXPECT_TRUE(authenticodeSignedBy(u16(signedSample(L"signed-by-publisher.exe")), publisher));
  const struct {
    const char* name;
    const wchar_t* file;
    std::u16string publisher;
  } refused[] = {
      {"another publisher", L"signed-by-other.exe", publisher},
      {"an unsigned copy", L"unsigned.exe", publisher},
      {"a copy with one byte changed", L"altered.exe", publisher},
      {"a publisher named only in part", L"signed-by-publisher.exe", u"Mirelvoss"},
      {"a publisher in another case", L"signed-by-publisher.exe", u"mirelvoss test publisher"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(authenticodeSignedBy(u16(signedSample(c.file)), c.publisher)) << c.name;
  }
}

}  // namespace
}  // namespace mirelvoss
