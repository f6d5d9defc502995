#include "app/platform/windows/secret_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/platform/windows/dpapi.h"

namespace mirelvoss {
namespace {

namespace fs = std::filesystem;

class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("mirelvoss-secrets-" + std::to_string(GetCurrentProcessId()) +
                                     "-" + std::to_string(GetTickCount64()));
    cache_ = root_ / "Local" / "Mirelvoss" / "cache";
    roaming_ = root_ / "Roaming" / "Corbantel" / "Mirelvoss";
  }
  void TearDown() override { fs::remove_all(root_); }

  WindowsSecretFile store() {
    return WindowsSecretFile(cache_, roaming_,
                             [this](std::string_view line) { log_.emplace_back(line); });
  }
  fs::path file() const { return cache_ / "secrets.dat"; }
  fs::path newFile() const { return cache_ / "secrets.dat.new"; }

  static std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string seal(const std::string& plain) {
    const DpapiOutcome sealed = dpapiProtect(DpapiBytes(plain.begin(), plain.end()));
    EXPECT_TRUE(sealed.ok());
    return std::string(sealed.bytes->begin(), sealed.bytes->end());
  }
  static std::string unseal(const std::string& bytes) {
    const DpapiOutcome plain = dpapiUnprotect(DpapiBytes(bytes.begin(), bytes.end()));
    return plain.ok() ? std::string(plain.bytes->begin(), plain.bytes->end()) : "<sealed?>";
  }
  bool logged(const std::string& line) const {
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }

  fs::path root_, cache_, roaming_;
  std::vector<std::string> log_;
};

TEST_F(SecretFileTest, ValuesAreSealedToThisUserAndReopen) {
  auto secrets = store();
  EXPECT_EQ(secrets.read("pc_session"), std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
  secrets.write("pc_session", "cookie-value");
  secrets.write("me", "{\"id\":7}");
  const std::string sealed = bytesOf(file());
  EXPECT_EQ(sealed.find("cookie-value"), std::string::npos);
  EXPECT_EQ(unseal(sealed), R"({"pc_session":"cookie-value","me":"{\"id\":7}"})");
  EXPECT_FALSE(fs::exists(newFile()));

  // Another store object, as at the next start.
  auto reopened = store();
  EXPECT_EQ(reopened.read("pc_session"), "cookie-value");
  EXPECT_EQ(reopened.read("me"), "{\"id\":7}");
  // An equal value is not written again (each sealing differs, so a rewrite would show).
  reopened.write("pc_session", "cookie-value");
  EXPECT_EQ(bytesOf(file()), sealed);
  reopened.remove("absent");
  EXPECT_EQ(bytesOf(file()), sealed);

  // Removing the last key removes the file and a left-over temporary one.
  reopened.remove("pc_session");
  put(newFile(), "left over");
  reopened.remove("me");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(newFile()));
  EXPECT_TRUE(log_.empty());
}

TEST_F(SecretFileTest, ATornWriteLeavesThePreviousFileWhole) {
  auto secrets = store();
  secrets.write("native_device_key", "key-1");
  const std::string before = bytesOf(file());

  // A crash half-way through the last save left its temporary file: the store is unchanged,
  // and the next save replaces the left-over.
  put(newFile(), before.substr(0, before.size() / 2));
  EXPECT_EQ(store().read("native_device_key"), "key-1");
  secrets.write("native_device_key", "key-2");
  EXPECT_FALSE(fs::exists(newFile()));
  EXPECT_EQ(store().read("native_device_key"), "key-2");

  // A save whose rename is refused (the file is held open) fails, keeps the file as it was
  // and leaves no temporary file.
  const std::string kept = bytesOf(file());
  HANDLE held = CreateFileW(file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    secrets.write("native_device_key", "key-3");
    ADD_FAILURE() << "the write succeeded";
  } catch (const SecretFileFailure& failure) {
    EXPECT_EQ(failure.op(), "disk");
  }
  CloseHandle(held);
  EXPECT_EQ(bytesOf(file()), kept);
  EXPECT_FALSE(fs::exists(newFile()));
  EXPECT_EQ(store().read("native_device_key"), "key-2");
}

TEST_F(SecretFileTest, AFileThatDoesNotOpenIsLoggedDeletedAndTheStoreStartsEmpty) {
  const struct {
    const char* name;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"torn blob", seal(R"({"a":"1"})").substr(0, 40), "SecretStoreException"},
      {"not sealed", R"({"a":"1"})", "SecretStoreException"},
      {"a list", seal(R"(["a","1"])"), "FormatError"},
      {"not JSON", seal("{\"a\":"), "FormatError"},
      {"bad UTF-8", seal("{\"a\":\"\xff\"}"), "FormatError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    put(file(), c.bytes);
    auto secrets = store();
    try {
      secrets.read("a");
      ADD_FAILURE() << "the read succeeded";
    } catch (const SecretFileFailure& failure) {
      EXPECT_EQ(failure.op(), "read");
      EXPECT_EQ(failure.code(), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(logged(std::string("the secret store could not be read (") + c.type + "); deleted"))
        << (log_.empty() ? "" : log_.front());
    // The failure does not hold up the next operation.
    EXPECT_EQ(secrets.read("a"), std::nullopt);
  }

  // Members that are not texts are dropped, and the next write leaves them out.
  put(file(), seal(R"({"n":5,"a":"1","o":{}})"));
  auto secrets = store();
  EXPECT_EQ(secrets.read("n"), std::nullopt);
  secrets.write("b", "2");
  EXPECT_EQ(unseal(bytesOf(file())), R"({"a":"1","b":"2"})");
}

TEST_F(SecretFileTest, TheRoamingStoreMovesOnceAndTheOwnFileWins) {
  const fs::path old = roaming_ / "secrets.dat";
  const struct {
    const char* name;
    std::string oldBytes;
    std::string own;  // sealed JSON of the store's own file, or none
    std::optional<std::string> session;
    const char* line;
  } cases[] = {
      {"moved", seal(R"({"pc_session":"old"})"), "", "old",
       "the secret store moved out of the roaming AppData"},
      {"own wins", seal(R"({"pc_session":"old"})"), R"({"pc_session":"new"})", "new", nullptr},
      {"empty", seal("{}"), "", std::nullopt, "the secret store moved out of the roaming AppData"},
      {"unreadable", "garbage", "", std::nullopt,
       "the roaming secret store could not be read (SecretStoreException); dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    log_.clear();
    put(old, c.oldBytes);
    if (!c.own.empty()) put(file(), seal(c.own));
    auto secrets = store();
    EXPECT_EQ(secrets.read("pc_session"), c.session);
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << (log_.empty() ? "" : log_.front());
    } else {
      EXPECT_TRUE(log_.empty());
    }
    EXPECT_EQ(fs::exists(file()), c.session.has_value());
    // The old file is gone, and so are the roaming folders it leaves empty.
    EXPECT_FALSE(fs::exists(roaming_));
    EXPECT_FALSE(fs::exists(roaming_.parent_path()));
    EXPECT_TRUE(fs::exists(roaming_.parent_path().parent_path()));
  }

  // Once per store object: an old file that appears later is not looked at again.
  fs::remove_all(root_);
  auto secrets = store();
  EXPECT_EQ(secrets.read("pc_session"), std::nullopt);
  put(old, seal(R"({"pc_session":"late"})"));
  EXPECT_EQ(secrets.read("pc_session"), std::nullopt);
  EXPECT_TRUE(fs::exists(old));
  // removeAll takes it too, so the next start does not move it back.
  secrets.removeAll();
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace mirelvoss
