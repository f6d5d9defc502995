#pragma once
// The secret store's file on Windows, Qt-free so that the cross build tests it: "secrets.dat"
// in the user's cache folder, one data-protection blob (dpapi.h) of a JSON object of texts.
// An empty store has no file. Every operation works on the file directly: read loads; write
// and remove load, change a copy and save through "secrets.dat.new", flushed and renamed over
// the file, so a write torn half-way leaves the previous file whole.
//
// Before its first operation the store moves the file of an earlier version out of the
// roaming folder once; a store that already has its own file keeps it and drops the old one.
// A file that does not open is logged, deleted and reported as a "read" failure; the next
// operation starts empty.
//
// Not thread-safe: the application calls one store from its one thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/gen/wire.h"

namespace mirelvoss {

// op "read" (the file did not open as a store and was deleted), "protect" or "unprotect"
// (with the system's code, dpapiErrorCode), or "disk" (reading, writing or renaming failed;
// the file keeps its previous content).
class SecretFileFailure : public std::runtime_error {
 public:
  SecretFileFailure(std::string op, std::optional<std::string> code, const std::string& what);
  const std::string& op() const { return op_; }
  const std::optional<std::string>& code() const { return code_; }

 private:
  std::string op_;
  std::optional<std::string> code_;
};

class WindowsSecretFile {
 public:
  static constexpr char kFileName[] = "secrets.dat";
  static constexpr char kNewSuffix[] = ".new";
  // The earlier version's file in the roaming folder.
  static constexpr char kRoamingFileName[] = "secrets.dat";

  using Log = std::function<void(std::string_view line)>;

  // `roaming` is the folder an earlier version kept the store in, or empty for none.
  WindowsSecretFile(std::filesystem::path cache, std::filesystem::path roaming, Log log);

  std::optional<std::string> read(const std::string& key);
  // Writes nothing when the stored value is already equal.
  void write(const std::string& key, const std::string& value);
  // Nothing when the key is absent.
  void remove(const std::string& key);
  // Deletes the files (the earlier version's too) without opening them.
  void removeAll();

  std::filesystem::path filePath() const { return cache_ / kFileName; }

 private:
  Json load();
  Json open(const std::filesystem::path& path);
  void save(const Json& map);
  void moveRoamingOnce();
  void deleteQuietly(const std::filesystem::path& path);

  std::filesystem::path cache_;
  std::filesystem::path roaming_;
  Log log_;
  bool moved_ = false;
};

}  // namespace mirelvoss
