/*
 * Makes one process the running instance through a named mutex, and lets a later start pass its
 * arguments to it over a named pipe. The client sends one message and counts it as delivered only
 * after reading a short confirmation; the server has one thread and serves one client at a time.
 * The client checks which user and session serve the pipe, and the server's access list admits its
 * own user. Pipe transfers are overlapped so that `finish` can time them out or cancel them.
 */
#include "host/win32/single_instance.h"

#include "host/common/hand_over.h"
#include "host/common/text.h"
#include "host/win32/utilities.h"

namespace mirelvoss::host::win32 {

namespace {

// Sent without its terminator, so the answer on the pipe is exactly 2 bytes.
constexpr char kConfirmation[] = "ok";

// Waits for one overlapped operation that `started` began; cancels it on timeout or when
// `stop` is set. True with the bytes moved once it completed.
bool finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD timeoutMs, DWORD& bytes,
            HANDLE stop = nullptr) {
  bytes = 0;
  if (!started) {
    const DWORD error = GetLastError();
    // The message is longer than the buffer. The error is put back for `serveOne`, which reports
    // this case separately.
    if (error == ERROR_MORE_DATA) {
      SetLastError(error);
      return false;
    }
    if (error != ERROR_IO_PENDING) return false;
  }
  // When both events are set, the wait reports the lower index, so a finished operation wins over
  // a stop.
  HANDLE events[] = {overlapped.hEvent, stop};
  const DWORD count = stop ? 2 : 1;
  const DWORD waited = WaitForMultipleObjects(count, events, FALSE, timeoutMs);
  if (waited != WAIT_OBJECT_0) {
    CancelIoEx(handle, &overlapped);
    // Waits until the cancelled operation has really ended. Its OVERLAPPED and buffer belong to
    // the caller, and the system could otherwise write to them after they are gone.
    GetOverlappedResult(handle, &overlapped, &bytes, TRUE);
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  return GetOverlappedResult(handle, &overlapped, &bytes, FALSE);
}

struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() {
    // Both values mean "no handle": CreateFileW fails with INVALID_HANDLE_VALUE, OpenProcess and
    // CreateEventW with null.
    if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
  }
};

// Security attributes whose access list admits one user alone, for as long as they live.
class OnlyUser {
 public:
  explicit OnlyUser(std::vector<BYTE> user) : user_(std::move(user)) {
    PSID sid = user_.data();
    // For a 28-byte SID this is 8 + 12 + 28 = 48 bytes. The entry's 12 already include the first 4
    // of the SID, so the list has a little room to spare.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    ok_ = InitializeAcl(acl, DWORD(acl_.size()), ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  // The attributes point at this object's descriptor, and the descriptor at its list, so a copy
  // would still refer to the original.
  OnlyUser(const OnlyUser&) = delete;
  OnlyUser& operator=(const OnlyUser&) = delete;

  // Null means the list could not be built. Callers must stop then, because a pipe created with
  // null attributes gets the default access instead.
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

std::wstring baseName(std::uint64_t hash) {
  return wide(ascii16(instanceBaseName(hash)));
}

}  // namespace

std::wstring mutexName(std::uint64_t hash) {
  return wide(ascii16(instanceMutexName(hash)));
}

// Pipe names are shared by all sessions of the machine, so the session number is appended: session
// 2 gives a name ending in "-2".
std::wstring pipeName(std::uint64_t hash) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + baseName(hash) + L"-" + std::to_wstring(session);
}

Win32InstancePort::Win32InstancePort(std::wstring mutexName, std::wstring pipeName,
                                     std::vector<std::u16string> arguments)
    : mutexName_(std::move(mutexName)),
      pipeName_(std::move(pipeName)),
      arguments_(std::move(arguments)) {}

Win32InstancePort::~Win32InstancePort() {
  releaseLock();
}

InstancePort::Created Win32InstancePort::createLock() {
  mutex_ = CreateMutexW(nullptr, TRUE, mutexName_.c_str());
  if (!mutex_) return Created::Failed;
  // Must directly follow the creation, before another call changes the last error. The handle is
  // kept in this case too, for `waitForLock` to wait on.
  if (GetLastError() == ERROR_ALREADY_EXISTS) return Created::AlreadyExists;
  owned_ = true;
  return Created::Owned;
}

bool Win32InstancePort::handOver() {
  const std::optional<ProcessOwner> self = processOwner(GetCurrentProcessId());
  if (!self) return false;
  // `refusalLogged_` lasts across calls, so repeated attempts log a refusal once.
  return handArgumentsOver(pipeName_, arguments_, kHandOverTimeoutMs, *self, &refusalLogged_);
}

bool Win32InstancePort::waitForLock(int ms) {
  if (!mutex_) return false;
  const DWORD waited = WaitForSingleObject(mutex_, DWORD(ms));
  // An abandoned mutex belongs to the waiter now: its last owner died.
  owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  return owned_;
}

void Win32InstancePort::closeLock() {
  if (mutex_) CloseHandle(mutex_);
  mutex_ = nullptr;
  owned_ = false;
}

void Win32InstancePort::releaseLock() {
  // A mutex can be released only by the thread that owns it, so this must run on the thread that
  // took it. A second call does nothing, since `closeLock` clears both fields.
  if (mutex_ && owned_) ReleaseMutex(mutex_);
  closeLock();
}

std::optional<ProcessOwner> processOwner(DWORD processId) {
  ProcessOwner owner;
  if (!ProcessIdToSessionId(processId, &owner.session)) return std::nullopt;
  Handle process;
  process.value = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process.value) return std::nullopt;
  Handle token;
  if (!OpenProcessToken(process.value, TOKEN_QUERY, &token.value)) return std::nullopt;
  DWORD size = 0;
  // Expected to fail: it only asks how large the buffer must be.
  GetTokenInformation(token.value, TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return std::nullopt;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.value, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(user)) return std::nullopt;
  const auto* bytes = static_cast<const BYTE*>(user);
  // The SID lies inside `buffer`, so its bytes are copied out before that goes.
  owner.user.assign(bytes, bytes + GetLengthSid(user));
  return owner;
}

bool handArgumentsOver(const std::wstring& pipeName, const std::vector<std::u16string>& arguments,
                       DWORD timeoutMs) {
  const std::optional<ProcessOwner> self = processOwner(GetCurrentProcessId());
  if (!self) return false;
  return handArgumentsOver(pipeName, arguments, timeoutMs, *self);
}

// `timeoutMs` bounds each wait, not the whole call: up to two waits for a busy pipe, then the
// write and the read.
bool handArgumentsOver(const std::wstring& pipeName, const std::vector<std::u16string>& arguments,
                       DWORD timeoutMs, const ProcessOwner& expected, bool* refusalLogged) {
  const auto message = encodeHandOver(arguments);
  if (!message) return false;
  Handle pipe;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Identification only: the running instance may learn who we are, never act as us.
    pipe.value = CreateFileW(
        pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe.value != INVALID_HANDLE_VALUE) break;
    // Busy means another client is being served. After a successful wait the pipe is tried again,
    // though yet another client may get there first.
    if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(pipeName.c_str(), timeoutMs)) {
      return false;
    }
  }
  if (pipe.value == INVALID_HANDLE_VALUE) return false;
  // Anyone may have made a pipe of this name first: it must be served as this user, here.
  ULONG server = 0;
  std::optional<ProcessOwner> owner;
  if (GetNamedPipeServerProcessId(pipe.value, &server)) owner = processOwner(server);
  // An owner that cannot be found out is refused just like a wrong one.
  if (!owner || *owner != expected) {
    if (!refusalLogged || !*refusalLogged) {
      logLine("the hand-over pipe is served by another user or session; nothing was handed over");
    }
    if (refusalLogged) *refusalLogged = true;
    return false;
  }
  // A client's end opens in byte mode; message mode makes a read stop at the end of one message.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.value, &mode, nullptr, nullptr)) return false;

  Handle event;
  event.value = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event.value) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.value;
  DWORD bytes = 0;
  BOOL started =
      WriteFile(pipe.value, message->data(), DWORD(message->size()), nullptr, &overlapped);
  if (!finish(pipe.value, overlapped, started, timeoutMs, bytes) || bytes != message->size()) {
    return false;
  }
  // Larger than the confirmation, so a longer answer fails the comparison instead of being cut
  // down to a match.
  char answer[8] = {};
  overlapped = OVERLAPPED{};
  overlapped.hEvent = event.value;
  started = ReadFile(pipe.value, answer, sizeof answer, nullptr, &overlapped);
  if (!finish(pipe.value, overlapped, started, timeoutMs, bytes)) return false;
  return std::string_view(answer, bytes) == kConfirmation;
}

HandOverServer::HandOverServer(std::wstring pipeName, Received received)
    : pipeName_(std::move(pipeName)), received_(std::move(received)) {}

HandOverServer::~HandOverServer() {
  if (thread_.joinable()) {
    // The thread uses the pipe and both events, so it is stopped and joined before they are
    // closed.
    SetEvent(stop_);
    thread_.join();
  }
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  if (stop_) CloseHandle(stop_);
  if (io_) CloseHandle(io_);
}

bool HandOverServer::start() {
  // A manual-reset event stays set, so every later wait of the thread sees the stop as well.
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Whatever was created before an early return is closed by the destructor.
  if (!stop_ || !io_) return false;
  // Only this user may open the pipe; without the user's identity there is no safe pipe.
  const std::optional<ProcessOwner> self = processOwner(GetCurrentProcessId());
  if (!self) return false;
  OnlyUser security(self->user);
  if (!security.attributes()) return false;
  // The first instance of the name, or nothing: a pipe someone made before is not ours.
  pipe_ = CreateNamedPipeW(
      pipeName_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64,
      DWORD(kMaxHandOverBytes), 0, security.attributes());
  if (pipe_ == INVALID_HANDLE_VALUE) return false;
  // Started last, because `serve` uses the pipe and both events at once.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void HandOverServer::serve() {
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_;
    ResetEvent(io_);
    const BOOL started = ConnectNamedPipe(pipe_, &overlapped);
    DWORD bytes = 0;
    // A client may connect before ConnectNamedPipe is called. That is reported as an error and
    // leaves the event unset, so it must count as connected without a wait.
    const bool connected = (!started && GetLastError() == ERROR_PIPE_CONNECTED) ||
                           finish(pipe_, overlapped, started, INFINITE, bytes, stop_);
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
    // Taken before the disconnect, which may change the last error.
    const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    if (connected) serveOne();
    // The pipe has a single instance, so the next client can connect only after this one is cut
    // off.
    DisconnectNamedPipe(pipe_);
    // A client that left before being served is normal; any other failure is not retried
    // at full speed.
    if (!connected && error != ERROR_NO_DATA && WaitForSingleObject(stop_, 100) == WAIT_OBJECT_0) {
      return;
    }
  }
}

void HandOverServer::serveOne() {
  // One byte more than a hand-over may hold, so that a message of the largest allowed size
  // still reads whole and a larger one shows as more data.
  std::string message(kMaxHandOverBytes + 1, '\0');
  OVERLAPPED overlapped{};
  overlapped.hEvent = io_;
  ResetEvent(io_);
  DWORD bytes = 0;
  BOOL started = ReadFile(pipe_, message.data(), DWORD(message.size()), nullptr, &overlapped);
  if (!finish(pipe_, overlapped, started, kHandOverTimeoutMs, bytes, stop_)) {
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) {
      logLine("a hand-over message was too long; dropped");
    } else if (error != ERROR_BROKEN_PIPE) {
      logLine("a hand-over message could not be read (" + errorText(error) + "); dropped");
    }
    return;
  }
  message.resize(bytes);
  auto arguments = decodeHandOver(message);
  if (!arguments) {
    logLine("a hand-over message was malformed; dropped");
    return;
  }
  overlapped = OVERLAPPED{};
  overlapped.hEvent = io_;
  ResetEvent(io_);
  started = WriteFile(pipe_, kConfirmation, DWORD(sizeof kConfirmation - 1), nullptr, &overlapped);
  // If the confirmation does not get through, the arguments are dropped, in line with a client
  // that takes the hand-over as failed.
  if (!finish(pipe_, overlapped, started, kHandOverTimeoutMs, bytes, stop_)) return;
  // Disconnecting drops what the client has not read yet: wait until it closes its end.
  char rest[16];
  overlapped = OVERLAPPED{};
  overlapped.hEvent = io_;
  ResetEvent(io_);
  started = ReadFile(pipe_, rest, sizeof rest, nullptr, &overlapped);
  // The result does not matter: the read normally ends with an error when the client closes, and a
  // client that lingers is given up after the timeout.
  finish(pipe_, overlapped, started, kHandOverTimeoutMs, bytes, stop_);
  // Runs on the server's thread, so the receiver must pass work for the window on to its thread.
  // The next client waits until this returns.
  if (received_) received_(std::move(*arguments));
}

}  // namespace mirelvoss::host::win32
