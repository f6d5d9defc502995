#include "host/win32/single_instance.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "host/common/hand_over.h"
#include "host/win32/utilities.h"
#include "tests/host/win32/message_loop.h"

namespace mirelvoss::host::win32 {
namespace {

std::wstring uniqueName(const wchar_t* what) {
  return L"Mirelvoss-test-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(GetTickCount64());
}

// What a server received, waited for from the test's thread.
struct Inbox {
  std::mutex mutex;
  std::vector<std::vector<std::u16string>> messages;

  HandOverServer::Received receiver() {
    return [this](std::vector<std::u16string> arguments) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(arguments));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  // The confirmation reaches the sender before the server hands the arguments on.
  bool reaches(std::size_t n) {
    return testing::waitFor([&] { return count() >= n; }) && count() == n;
  }
};

// Sends raw bytes as one message and reads the answer; "" when none came.
std::string sendRaw(const std::wstring& pipe, const std::string& bytes) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    handle = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    // Busy while the server finishes the previous connection.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe.c_str(), 2000);
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return "no connection";
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
  DWORD moved = 0;
  WriteFile(handle, bytes.data(), DWORD(bytes.size()), &moved, nullptr);
  char answer[8] = {};
  const BOOL read = ReadFile(handle, answer, sizeof answer, &moved, nullptr);
  CloseHandle(handle);
  return read ? std::string(answer, moved) : std::string();
}

TEST(Win32HandOver, ArgumentsReachTheRunningInstance) {
  const std::wstring pipe = L"\\\\.\\pipe\\" + uniqueName(L"pipe");
  Inbox inbox;
  HandOverServer server(pipe, inbox.receiver());
  ASSERT_TRUE(server.start());
  const std::vector<std::u16string> first{u"mirelvoss://invite/a b", u"--tray", u"\u00e9"};
  EXPECT_TRUE(handArgumentsOver(pipe, first));
  EXPECT_TRUE(handArgumentsOver(pipe, {}));
  ASSERT_TRUE(inbox.reaches(2));
  EXPECT_EQ(inbox.messages[0], first);
  EXPECT_TRUE(inbox.messages[1].empty());

  // The name is served once: a second server is refused, not a second listener.
  HandOverServer other(pipe, nullptr);
  EXPECT_FALSE(other.start());
  EXPECT_TRUE(handArgumentsOver(pipe, {u"mirelvoss://x"}));
  EXPECT_TRUE(inbox.reaches(3));
}

TEST(Win32HandOver, BadMessagesAreDroppedAndLogged) {
  const std::wstring pipe = L"\\\\.\\pipe\\" + uniqueName(L"bad");
  Inbox inbox;
  HandOverServer server(pipe, inbox.receiver());
  ASSERT_TRUE(server.start());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sendRaw(pipe, "no terminator"), "");
  EXPECT_EQ(sendRaw(pipe, std::string("bad \xff utf-8\0", 12)), "");
  EXPECT_EQ(sendRaw(pipe, std::string(kMaxHandOverBytes + 10, 'x')), "");
  // The server still serves the next start.
  EXPECT_EQ(sendRaw(pipe, std::string("mirelvoss://ok\0", 15)), "ok");
  ASSERT_TRUE(inbox.reaches(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("a hand-over message was malformed; dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("a hand-over message was too long; dropped"), std::string::npos) << log;
  EXPECT_EQ(inbox.messages[0], std::vector<std::u16string>{u"mirelvoss://ok"});
}

TEST(Win32HandOver, NobodyServingMeansNoHandOver) {
  EXPECT_FALSE(handArgumentsOver(L"\\\\.\\pipe\\" + uniqueName(L"none"), {u"x"}));
}

TEST(Win32InstanceLock, OneOwnerAtATimeAndAnAbandonedLockIsTakenOver) {
  const std::wstring mutex = L"Local\\" + uniqueName(L"mutex");
  const std::wstring pipe = L"\\\\.\\pipe\\" + uniqueName(L"lockpipe");
  Win32InstancePort first(mutex, pipe, {});
  ASSERT_EQ(first.createLock(), InstancePort::Created::Owned);
  Win32InstancePort second(mutex, pipe, {});
  // Waiting runs on another thread: a mutex is owned by a thread.
  std::thread([&] {
    EXPECT_EQ(second.createLock(), InstancePort::Created::AlreadyExists);
    EXPECT_FALSE(second.waitForLock(50));
  }).join();
  first.releaseLock();
  std::thread([&] { EXPECT_TRUE(second.waitForLock(50)); }).join();
  // The thread that took it ended without letting go: the lock is abandoned.
  Win32InstancePort third(mutex, pipe, {});
  EXPECT_EQ(third.createLock(), InstancePort::Created::AlreadyExists);
  EXPECT_TRUE(third.waitForLock(1000));
  third.releaseLock();
  second.closeLock();
}

TEST(Win32InstanceLock, NamesFollowTheInstanceHash) {
  EXPECT_EQ(mutexName(0x1f), L"Local\\Mirelvoss-000000000000001f");
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  EXPECT_EQ(pipeName(0x1f), L"\\\\.\\pipe\\Mirelvoss-000000000000001f-" + std::to_wstring(session));
}

}  // namespace
}  // namespace mirelvoss::host::win32
