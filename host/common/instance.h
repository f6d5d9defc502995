#pragma once
// Start-up rules: one instance per installation, named by a hash of the program's path,
// and the hand-over of a second start's launch link to the instance already running.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirelvoss::host {

inline constexpr char kProgramName[] = "Mirelvoss";
inline constexpr char kAppIdentity[] = "Corbantel.Mirelvoss";

// The module path is read into a buffer of this many units; a longer path is cut to one
// unit less (the terminator), and only what the buffer received is hashed.
inline constexpr std::size_t kModulePathUnits = 260;

// 64-bit FNV-1a over 16-bit units, one step per unit (not per byte).
std::uint64_t fnv1a64(std::u16string_view units);
// The hash of the program path, lower-cased unit by unit, cut as the module buffer cuts it.
std::uint64_t instanceHash(std::u16string_view programPath);
// "Local\Mirelvoss-" and the hash as 16 lower-case hexadecimal digits.
std::string instanceMutexName(std::uint64_t hash);
// The same name without the Windows namespace, for hosts that name a socket or lock file.
std::string instanceBaseName(std::uint64_t hash);

// True when any argument equals "--tray", "-Embedding" or "/Embedding", ignoring case.
bool startsHidden(const std::vector<std::u16string>& arguments);
// The arguments after the program's name, in order, each converted to UTF-8 (an argument
// that is no valid UTF-16 becomes "").
std::vector<std::string> entryArguments(const std::vector<std::u16string>& arguments);

// Waits of the negotiation, in milliseconds.
inline constexpr int kHandOverWaitMs = 1000;
inline constexpr int kRetryStepMs = 100;
inline constexpr int kRetryLimitMs = 10000;

// What the negotiation needs of the system: the named instance lock and the hand-over.
class InstancePort {
 public:
  enum class Created { Owned, AlreadyExists, Failed };

  virtual ~InstancePort() = default;
  // Creates the lock owned by this process, or learns that another process holds it.
  virtual Created createLock() = 0;
  // True when a running instance took over this start's launch link.
  virtual bool handOver() = 0;
  // Waits up to ms for the lock; true once this process owns it (released by the other
  // instance, or left behind by one that died).
  virtual bool waitForLock(int ms) = 0;
  virtual void closeLock() = 0;
};

// Exit: the running instance took this start's link over. GiveUp: it never did while the lock
// stayed taken, so the link is lost; the program says so and leaves with a failure.
// RunWithoutLock: nothing keeps a second instance from sharing this one's store.
enum class StartDecision { RunWithLock, RunWithoutLock, Exit, GiveUp };

// Decides whether this start runs or leaves. At most 100 hand-over attempts 100 ms apart
// while the lock stays taken; after a hand-over that was taken, one second for the lock to
// come free (the running instance was quitting).
StartDecision negotiateInstance(InstancePort& port);

// The exit code of a start that leaves (Exit or GiveUp), and the line it logs, if any.
int leavingExitCode(StartDecision decision);
const char* startDecisionMessage(StartDecision decision);

}  // namespace mirelvoss::host
