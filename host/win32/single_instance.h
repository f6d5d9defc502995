#pragma once
// One instance per installation on Windows: a named mutex from the instance hash is the lock
// (a mutex abandoned by an instance that died is taken over), and a named pipe of the same
// name carries a second start's arguments to the running instance.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/common/instance.h"

namespace mirelvoss::host::win32 {

inline constexpr DWORD kHandOverTimeoutMs = 2000;

// The mutex name of host/common, and the pipe of the same base name in this log-on session
// (the mutex is per session too).
std::wstring mutexName(std::uint64_t hash);
std::wstring pipeName(std::uint64_t hash);

// The system side of the start-up negotiation, before any window exists.
class Win32InstancePort : public InstancePort {
 public:
  Win32InstancePort(std::wstring mutexName, std::wstring pipeName,
                    std::vector<std::u16string> arguments);
  ~Win32InstancePort() override;

  Created createLock() override;
  bool handOver() override;
  bool waitForLock(int ms) override;
  void closeLock() override;

  // At the end of the running instance: releases and closes the mutex when it is held.
  void releaseLock();

 private:
  std::wstring mutexName_;
  std::wstring pipeName_;
  std::vector<std::u16string> arguments_;
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
  bool refusalLogged_ = false;
};

// Who a process runs as: its user (the SID's bytes) and its log-on session.
struct ProcessOwner {
  std::vector<BYTE> user;
  DWORD session = 0;
  bool operator==(const ProcessOwner&) const = default;
};
// None when the process cannot be looked at.
std::optional<ProcessOwner> processOwner(DWORD processId);

// Sends the arguments to the instance serving the pipe; true once it confirmed. The pipe's
// name is known to every local account, so the link is written only when the process
// serving it runs as this user in this session; otherwise nothing is sent and a line logged.
bool handArgumentsOver(const std::wstring& pipeName, const std::vector<std::u16string>& arguments,
                       DWORD timeoutMs = kHandOverTimeoutMs);
// The same, to a server that must run as `expected`. A start retries for as long as the lock
// stays taken; with `refusalLogged` it says it was refused only the first time (the flag
// keeps that it did).
bool handArgumentsOver(const std::wstring& pipeName, const std::vector<std::u16string>& arguments,
                       DWORD timeoutMs, const ProcessOwner& expected,
                       bool* refusalLogged = nullptr);

// The running instance's end of the pipe. It takes only local connections of this user (the
// pipe refuses remote clients and its access list admits this user alone) and reads one
// bounded argument list per connection. Malformed messages are dropped
// and logged. `received` runs on the server's own thread.
class HandOverServer {
 public:
  using Received = std::function<void(std::vector<std::u16string>)>;

  HandOverServer(std::wstring pipeName, Received received);
  ~HandOverServer();

  HandOverServer(const HandOverServer&) = delete;
  HandOverServer& operator=(const HandOverServer&) = delete;

  // False when the pipe exists already (someone else serves the name) or cannot be made.
  bool start();

 private:
  void serve();
  void serveOne();

  std::wstring pipeName_;
  Received received_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;
  HANDLE io_ = nullptr;
  std::thread thread_;
};

}  // namespace mirelvoss::host::win32
