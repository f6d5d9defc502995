/*
 * Keeps a small map of secrets in one encrypted file. Reads, writes and removals take the same
 * path: import an old roaming file if there is one, decrypt and decode the store's file, then, for
 * a change, encode, encrypt and replace it. No decoded content is cached between calls; the only
 * member that changes is the flag for the import. The op of a SecretFileFailure decides in load
 * whether the file is kept or deleted.
 */
#include "app/platform/windows/secret_file.h"

#include <windows.h>

#include <exception>
#include <system_error>

#include "app/gen/json_text.h"
#include "app/platform/windows/dpapi.h"

namespace mirelvoss {

namespace fs = std::filesystem;

namespace {

// What a failure is called in the log, as the other builds name the same failures.
std::string failureType() {
  try {
    // Rethrows the exception being handled, so this may be called only from inside a catch block;
    // elsewhere the bare throw would end the program. SecretFileFailure is itself a
    // std::exception, so its handler has to come before the general one.
    throw;
  } catch (const SecretFileFailure& failure) {
    return failure.op() == "disk" ? "SecretFileError" : "SecretStoreException";
  } catch (const json::FormatError&) {
    return "FormatError";
  } catch (const std::exception&) {
    return "exception";
  }
}

[[noreturn]] void failDisk(const std::string& what) {
  throw SecretFileFailure("disk", std::nullopt, what);
}

DpapiBytes readAllOf(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) failDisk("the secret store could not be read");
  LARGE_INTEGER size{};
  DpapiBytes bytes;
  // The limit is 64 MiB (1 << 26 bytes). A larger file counts as a disk failure, which load passes
  // on without deleting the file.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (1 << 26);
  if (ok) {
    bytes.resize(std::size_t(size.QuadPart));
    DWORD read = 0;
    ok = ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) && read == bytes.size();
  }
  CloseHandle(file);
  if (!ok) failDisk("the secret store could not be read");
  return bytes;
}

// The bytes, flushed to the disk, in a new file `temp` that then replaces `path`.
bool replaceFile(const fs::path& path, const fs::path& temp, const DpapiBytes& bytes) {
  // CREATE_ALWAYS truncates a temporary file left by an interrupted save.
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                  written == bytes.size() && FlushFileBuffers(file);
  // The handle was opened without sharing, so it must be closed before the file can be renamed.
  CloseHandle(file);
  return ok && MoveFileExW(temp.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// A JSON object whose text members are kept in their order; members of any other kind are
// dropped.
Json decodeMap(const DpapiBytes& plain) {
  Json value =
      decodeJson(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  if (!value.is_object()) json::fail("not a map");
  Json map = Json::object();
  for (auto& [key, member] : value.items()) {
    if (member.is_string()) map[key] = std::move(member);
  }
  return map;
}

// A folder that still holds anything stays, and errors are ignored because this is only tidying
// up.
void removeIfEmpty(const fs::path& folder) {
  std::error_code ignored;
  if (fs::is_directory(folder, ignored) && fs::is_empty(folder, ignored)) {
    fs::remove(folder, ignored);
  }
}

}  // namespace

SecretFileFailure::SecretFileFailure(std::string op, std::optional<std::string> code,
                                     const std::string& what)
    : std::runtime_error(what), op_(std::move(op)), code_(std::move(code)) {}

WindowsSecretFile::WindowsSecretFile(fs::path cache, fs::path roaming, Log log)
    : cache_(std::move(cache)), roaming_(std::move(roaming)), log_(std::move(log)) {}

std::optional<std::string> WindowsSecretFile::read(const std::string& key) {
  // Must come before load, so that a store just imported is already seen by this call.
  moveRoamingOnce();
  const Json map = load();
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->get<std::string>();
}

void WindowsSecretFile::write(const std::string& key, const std::string& value) {
  moveRoamingOnce();
  Json map = load();
  const auto found = map.find(key);
  // Asking for a string reference is valid for any member found, since decodeMap keeps only text.
  if (found != map.end() && found->get_ref<const std::string&>() == value) return;
  map[key] = value;
  save(map);
}

void WindowsSecretFile::remove(const std::string& key) {
  moveRoamingOnce();
  Json map = load();
  if (map.erase(key) == 0) return;
  // Removing the last key leaves an empty map, which save turns into deleting the file.
  save(map);
}

void WindowsSecretFile::removeAll() {
  moveRoamingOnce();
  // An earlier version's file goes too: the next start would otherwise move it back in.
  fs::path paths[] = {filePath(), fs::path(filePath()) += kNewSuffix,
                      roaming_.empty() ? fs::path() : roaming_ / kRoamingFileName};
  bool failed = false;
  for (const fs::path& path : paths) {
    std::error_code error;
    // remove returns false without an error for a file that is not there, so absence is no
    // failure. The loop tries the remaining paths even after one has failed.
    if (!path.empty() && !fs::remove(path, error) && error) failed = true;
  }
  if (failed) failDisk("the secret store could not be deleted");
}

// Throws without touching the file, because the callers react differently: load deletes and
// reports it, while the import logs and drops it.
Json WindowsSecretFile::open(const fs::path& path) {
  const DpapiOutcome plain = dpapiUnprotect(readAllOf(path));
  if (!plain.ok()) {
    throw SecretFileFailure(plain.error.op, plain.error.code, plain.error.text());
  }
  return decodeMap(*plain.bytes);
}

Json WindowsSecretFile::load() {
  const fs::path path = filePath();
  std::error_code error;
  if (!fs::exists(path, error)) {
    // A failed look must not pass for an empty store, or the next write would replace the existing
    // secrets with a single key.
    if (error) failDisk("the secret store could not be looked at");
    return Json::object();
  }
  std::string failure;
  try {
    return open(path);
  } catch (const SecretFileFailure& disk) {
    // A disk failure says nothing about the content, so the file stays for another try. A failed
    // decryption or decoding goes on to the deletion below.
    if (disk.op() == "disk") throw;
    failure = failureType();
  } catch (const std::exception&) {
    failure = failureType();
  }
  log_("the secret store could not be read (" + failure + "); deleted");
  deleteQuietly(path);
  throw SecretFileFailure("read", std::nullopt, "the secret store could not be read");
}

void WindowsSecretFile::save(const Json& map) {
  const fs::path path = filePath();
  const fs::path temp = fs::path(path) += kNewSuffix;
  if (map.empty()) {
    deleteQuietly(path);
    deleteQuietly(temp);
    return;
  }
  const std::string text = encodeJson(map);
  // Encrypting comes before any change on disk, so a failure here leaves the previous file as it
  // was.
  const DpapiOutcome sealed = dpapiProtect(DpapiBytes(text.begin(), text.end()));
  if (!sealed.ok()) {
    throw SecretFileFailure(sealed.error.op, sealed.error.code, sealed.error.text());
  }
  std::error_code error;
  // A folder that already exists is not an error here.
  fs::create_directories(cache_, error);
  if (error) failDisk("the secret store folder could not be made");
  if (!replaceFile(path, temp, *sealed.bytes)) {
    deleteQuietly(temp);
    failDisk("the secret store could not be written");
  }
}

void WindowsSecretFile::deleteQuietly(const fs::path& path) {
  std::error_code error;
  if (!fs::remove(path, error) && error) {
    log_("a secret store file could not be deleted (SecretFileError)");
  }
}

void WindowsSecretFile::moveRoamingOnce() {
  if (moved_ || roaming_.empty()) return;
  // Set before the work, so an import that fails is not repeated by this object. Only a failed
  // look at the store's own file resets it.
  moved_ = true;
  const fs::path old = roaming_ / kRoamingFileName;
  std::error_code error;
  const bool oldExists = fs::exists(old, error);
  if (error) {
    log_("the roaming folder could not be looked at (SecretFileError)");
    return;
  }
  if (oldExists) {
    // Failing to look at our own folder fails this operation, and the move is tried again.
    const bool haveOwn = fs::exists(filePath(), error);
    if (error) {
      moved_ = false;
      failDisk("the secret store could not be looked at");
    }
    // The store's own file wins over the old one, which is not merged.
    if (!haveOwn) {
      // Stays empty when the old file could not be opened, which keeps that case apart from an old
      // store that opened with no entries.
      std::optional<Json> map;
      try {
        map = open(old);
      } catch (const std::exception&) {
        log_("the roaming secret store could not be read (" + failureType() + "); dropped");
      }
      if (map) {
        try {
          save(*map);
          log_("the secret store moved out of the roaming AppData");
        } catch (const std::exception&) {
          log_("the roaming secret store could not be saved here (" + failureType() + "); dropped");
        }
      }
    }
    // Reached after a successful import as well as after a drop, and only once the save has been
    // tried.
    deleteQuietly(old);
  }
  // The inner folder goes first, since its parent can be empty only after that.
  removeIfEmpty(roaming_);
  removeIfEmpty(roaming_.parent_path());
}

}  // namespace mirelvoss
