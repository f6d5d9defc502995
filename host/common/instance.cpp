/*
 * Derives an instance name from the program's path, interprets the start arguments and decides
 * whether a start runs or leaves. negotiateInstance calls createLock once; if the lock already
 * exists, it alternates handOver and waitForLock until one of them settles the matter, and calls
 * closeLock before leaving. leavingExitCode and startDecisionMessage turn the decision into what
 * the user of the process sees.
 */
#include "host/common/instance.h"

#include <array>
#include <cstdio>

#include "host/common/text.h"

namespace mirelvoss::host {

std::uint64_t fnv1a64(std::u16string_view units) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char16_t unit : units) {
    hash ^= static_cast<std::uint64_t>(unit);
    // The product wraps modulo 2^64, which the hash relies on. The xor must come before it, as
    // FNV-1a differs from FNV-1 in that order.
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t instanceHash(std::u16string_view programPath) {
  // Two starts meet only when they compute the same hash, so the cut and the lower-casing must
  // stay the same between them. Paths that agree in their first 259 units share one instance.
  return fnv1a64(lowerUnits(programPath.substr(0, kModulePathUnits - 1)));
}

std::string instanceBaseName(std::uint64_t hash) {
  std::array<char, 64> buffer{};
  // Zero padding keeps the length fixed: hash 0x1f ends the name in 000000000000001f.
  std::snprintf(buffer.data(), buffer.size(), "Mirelvoss-%016llx",
                static_cast<unsigned long long>(hash));
  return buffer.data();
}

std::string instanceMutexName(std::uint64_t hash) {
  return "Local\\" + instanceBaseName(hash);
}

bool startsHidden(const std::vector<std::u16string>& arguments) {
  static const std::u16string kSwitches[] = {u"--tray", u"-Embedding", u"/Embedding"};
  bool hidden = false;
  for (const auto& argument : arguments) {
    for (const auto& name : kSwitches) hidden = hidden || equalsIgnoringCase(argument, name);
  }
  return hidden;
}

std::vector<std::string> entryArguments(const std::vector<std::u16string>& arguments) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const auto& argument : arguments) out.push_back(utf16ToUtf8(argument));
  return out;
}

StartDecision negotiateInstance(InstancePort& port) {
  switch (port.createLock()) {
    case InstancePort::Created::Owned:
      return StartDecision::RunWithLock;
    case InstancePort::Created::Failed:
      // Without a lock the program cannot be single; it only defers to a running instance
      // that accepts the link.
      return port.handOver() ? StartDecision::Exit : StartDecision::RunWithoutLock;
    case InstancePort::Created::AlreadyExists:
      break;
  }
  int waited = 0;
  for (;;) {
    if (port.handOver()) {
      // The link has been delivered, but owning the lock now means the other instance has let go,
      // so this start runs in its place.
      if (port.waitForLock(kHandOverWaitMs)) return StartDecision::RunWithLock;
      port.closeLock();
      return StartDecision::Exit;
    }
    // This wait is also the pause between attempts, and lets the start take over as soon as the
    // lock comes free.
    if (port.waitForLock(kRetryStepMs)) return StartDecision::RunWithLock;
    waited += kRetryStepMs;
    // The sum counts only the nominal waits: the 100th brings it to 10000. Time spent inside
    // handOver comes on top.
    if (waited >= kRetryLimitMs) {
      port.closeLock();
      return StartDecision::GiveUp;
    }
  }
}

int leavingExitCode(StartDecision decision) {
  return decision == StartDecision::GiveUp ? 1 : 0;
}

const char* startDecisionMessage(StartDecision decision) {
  switch (decision) {
    case StartDecision::GiveUp:
      return "the running instance did not take this start's link for 10 seconds; the link is "
             "lost";
    case StartDecision::RunWithoutLock:
      return "no single-instance lock could be made; another start may run beside this one and "
             "share its store";
    case StartDecision::RunWithLock:
    case StartDecision::Exit:
      break;
  }
  return nullptr;
}

}  // namespace mirelvoss::host
