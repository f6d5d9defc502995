/*
 * Tests the hand-over pipe and the instance lock mostly inside one process, with threads and one
 * helper program playing the other starts. A HandOverServer passes the arguments it receives to an
 * Inbox, which the test polls; clients reach the server through handArgumentsOver, or through
 * sendRaw when the bytes must be malformed. uniqueName gives the pipes and mutexes fresh names, so
 * a test meets neither another test's server nor an installed instance. The lock test depends on
 * which thread takes the mutex and on which handles are still open.
 */
#include "host/win32/single_instance.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "host/common/hand_over.h"
#include "host/win32/utilities.h"
#include "tests/host/win32/message_loop.h"

namespace mirelvoss::host::win32 {
namespace {

// The process id separates test runs going on at once, the tick count separates repeated runs, and
// the given word separates names made within the same tick.
std::wstring uniqueName(const wchar_t* what) {
  return L"Mirelvoss-test-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(GetTickCount64());
}

// What a server received, waited for from the test's thread.
struct Inbox {
  // Guards messages, which the server's thread fills while the test's thread counts.
  std::mutex mutex;
  std::vector<std::vector<std::u16string>> messages;

  HandOverServer::Received receiver() {
    // The callback keeps a pointer to this Inbox, so the Inbox must outlive the server; the tests
    // declare it first, which destroys it last.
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
    // n is the total since the start, not the number of new messages: after two, reaches(3) waits
    // for one more. The second count makes an unexpected extra message fail.
    return testing::waitFor([&] { return count() >= n; }) && count() == n;
  }
};

// Sends raw bytes as one message and reads the answer; "" when none came.
std::string sendRaw(const std::wstring& pipe, const std::string& bytes) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // One retry is enough here, since only the server's previous connection can be in the way.
  for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    handle = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    // Busy while the server finishes the previous connection.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe.c_str(), 2000);
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return "no connection";
  // A client's end starts in byte mode; in message mode one read returns one whole answer.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
  DWORD moved = 0;
  WriteFile(handle, bytes.data(), DWORD(bytes.size()), &moved, nullptr);
  char answer[8] = {};
  // A server that drops the message closes without an answer, so the read fails and the result is
  // empty, unlike the text given when no connection was made.
  const BOOL read = ReadFile(handle, answer, sizeof answer, &moved, nullptr);
  CloseHandle(handle);
  return read ? std::string(answer, moved) : std::string();
}

TEST(Win32HandOver, ArgumentsReachTheRunningInstance) {
  const std::wstring pipe = L"\\\\.\\pipe\\" + uniqueName(L"pipe");
  Inbox inbox;
  HandOverServer server(pipe, inbox.receiver());
  ASSERT_TRUE(server.start());
  // Covers a space within an argument, an option and a letter outside ASCII, all of which must
  // arrive unchanged.
  const std::vector<std::u16string> first{u"mirelvoss://invite/a b", u"--tray", u"\u00e9"};
  EXPECT_TRUE(handArgumentsOver(pipe, first));
  // An empty list is still a message: it arrives as an empty vector and counts in the Inbox.
  EXPECT_TRUE(handArgumentsOver(pipe, {}));
  ASSERT_TRUE(inbox.reaches(2));
  EXPECT_EQ(inbox.messages[0], first);
  EXPECT_TRUE(inbox.messages[1].empty());

  // The name is served once: a second server is refused, not a second listener.
  HandOverServer other(pipe, nullptr);
  EXPECT_FALSE(other.start());
  // The refused second server must not have disturbed the first, which still receives.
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
  // The length is given because the string would otherwise end at the zero byte: 11 bytes of text
  // and the terminator make 12. This message fails for its encoding alone, the one before for its
  // missing terminator.
  EXPECT_EQ(sendRaw(pipe, std::string("bad \xff utf-8\0", 12)), "");
  // Ten bytes over the limit leads to the other log line, the one for length.
  EXPECT_EQ(sendRaw(pipe, std::string(kMaxHandOverBytes + 10, 'x')), "");
  // The server still serves the next start.
  EXPECT_EQ(sendRaw(pipe, std::string("mirelvoss://ok\0", 15)), "ok");
  // Exactly one message in the Inbox also shows that the three bad ones were not passed on.
  ASSERT_TRUE(inbox.reaches(1));
  // The capture ends only after the good message has arrived, so the server has already dealt with
  // the bad ones.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("a hand-over message was malformed; dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("a hand-over message was too long; dropped"), std::string::npos) << log;
  EXPECT_EQ(inbox.messages[0], std::vector<std::u16string>{u"mirelvoss://ok"});
}

// Reads at most 65536 bytes. A file that can't be opened gives a text without the expected link,
// so the test's last check fails rather than passing on nothing.
std::string readFileText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text(1 << 16, '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
  CloseHandle(file);
  text.resize(read);
  return text;
}

// Under wine every process runs as one user in one session, so the other account that squats
// the name is played by what the client expects: another user, or this user elsewhere.
TEST(Win32HandOver, ALinkIsWrittenOnlyToAServerOfThisUserInThisSession) {
  const std::wstring pipe = L"\\\\.\\pipe\\" + uniqueName(L"squatted");
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring record = std::wstring(temp) + uniqueName(L"squatter") + L".txt";
  const std::wstring squatter = testing::besideTest(L"pipe_squatter.exe");
  std::wstring command = L"\"" + squatter + L"\" \"" + pipe + L"\" \"" + record + L"\" 6";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(squatter.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process));
  // The squatter has to own the name before the late server and the clients try it; a busy pipe
  // counts as present too.
  ASSERT_TRUE(testing::waitFor(
      [&] { return WaitNamedPipeW(pipe.c_str(), 0) || GetLastError() == ERROR_SEM_TIMEOUT; }));

  // The instance that comes after the squatter cannot serve the name.
  HandOverServer late(pipe, nullptr);
  EXPECT_FALSE(late.start());

  const std::optional<ProcessOwner> self = processOwner(GetCurrentProcessId());
  ASSERT_TRUE(self);
  ASSERT_TRUE(IsValidSid(PSID(const_cast<BYTE*>(self->user.data()))));
  ProcessOwner otherUser = *self;
  otherUser.user.back() ^= 1;  // the last part of the SID: another account of this machine
  ProcessOwner otherSession = *self;
  // Only the session differs here, and only the user above, so each half of the comparison is
  // tested alone.
  ++otherSession.session;
  ::testing::internal::CaptureStderr();
  // The code in the link is a marker: the squatter's record is searched for it at the end.
  EXPECT_FALSE(handArgumentsOver(pipe, {u"mirelvoss://invite/SECRET-CODE"}, 2000, otherUser));
  EXPECT_FALSE(handArgumentsOver(pipe, {u"mirelvoss://invite/SECRET-CODE"}, 2000, otherSession));
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string refused = "the hand-over pipe is served by another user or session";
  EXPECT_NE(log.find(refused), std::string::npos) << log;
  // A start that retries while the lock stays taken says so once.
  ::testing::internal::CaptureStderr();
  bool said = false;
  // The same flag goes through all three calls, so the first reports the refusal and the later
  // ones stay quiet, though each still fails.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(handArgumentsOver(pipe, {u"mirelvoss://x"}, 2000, otherUser, &said));
  }
  const std::string retries = ::testing::internal::GetCapturedStderr();
  const std::size_t first = retries.find(refused);
  EXPECT_NE(first, std::string::npos) << retries;
  EXPECT_EQ(retries.find(refused, first + 1), std::string::npos) << retries;
  // A server of this user in this session is trusted, whichever process it is.
  EXPECT_TRUE(handArgumentsOver(pipe, {u"mirelvoss://harmless"}, 2000, *self));

  // The record is read only after the squatter has ended, when it is complete.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  const std::string squatted = readFileText(record);
  DeleteFileW(record.c_str());
  EXPECT_EQ(squatted.find("SECRET-CODE"), std::string::npos) << squatted;
  // Without this check, a squatter that recorded nothing at all would also pass the one before.
  EXPECT_NE(squatted.find("mirelvoss://harmless"), std::string::npos) << squatted;
}

TEST(Win32HandOver, ThePipeAdmitsOnlyThisUser) {
  const std::wstring pipe = L"\\\\.\\pipe\\" + uniqueName(L"acl");
  HandOverServer server(pipe, nullptr);
  ASSERT_TRUE(server.start());
  // READ_CONTROL is the right needed to read the pipe's access list; nothing is sent.
  HANDLE client = CreateFileW(pipe.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The list points into the returned descriptor, so freeing the descriptor at the end frees both.
  // It is a copy, which is why the client can be closed before it is read.
  ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            DWORD(ERROR_SUCCESS));
  CloseHandle(client);
  // A missing list would grant access to everyone, so it must be ruled out before the entries are
  // looked at.
  ASSERT_TRUE(dacl);
  const std::optional<ProcessOwner> self = processOwner(GetCurrentProcessId());
  ASSERT_TRUE(self);
  // A single entry, shown below to allow this user, leaves no room for one that admits somebody
  // else.
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  // The SID lies inside the entry itself and begins at SidStart, so the address of that field is
  // the SID.
  EXPECT_TRUE(EqualSid(PSID(&allowed->SidStart), PSID(const_cast<BYTE*>(self->user.data()))));
  LocalFree(descriptor);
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
    // The lock can't be taken while the first port owns it, but createLock still leaves a handle
    // to wait on, and the 50 ms run out.
    EXPECT_EQ(second.createLock(), InstancePort::Created::AlreadyExists);
    EXPECT_FALSE(second.waitForLock(50));
  }).join();
  // Runs on the test's thread, the one that took ownership in createLock.
  first.releaseLock();
  std::thread([&] { EXPECT_TRUE(second.waitForLock(50)); }).join();
  // The thread that took it ended without letting go: the lock is abandoned.
  Win32InstancePort third(mutex, pipe, {});
  EXPECT_EQ(third.createLock(), InstancePort::Created::AlreadyExists);
  EXPECT_TRUE(third.waitForLock(1000));
  third.releaseLock();
  // The second port keeps its handle until here, so the abandoned mutex still existed when the
  // third one opened it.
  second.closeLock();
}

TEST(Win32InstanceLock, NamesFollowTheInstanceHash) {
  // The hash is written as 16 hexadecimal digits with leading zeros, so 0x1f fills only the last
  // two places.
  EXPECT_EQ(mutexName(0x1f), L"Local\\Mirelvoss-000000000000001f");
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  EXPECT_EQ(pipeName(0x1f), L"\\\\.\\pipe\\Mirelvoss-000000000000001f-" + std::to_wstring(session));
}

}  // namespace
}  // namespace mirelvoss::host::win32
