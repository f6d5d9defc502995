/*
 * Turns exceptions into log text and queues callers that must not overlap. Both text functions
 * rethrow the stored exception, because its type can be examined only in a handler. The queue is a
 * chain of futures, each completed when its turn is destroyed.
 */
#include "base/async.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace mirelvoss {

QString errorMessage(const std::exception_ptr& error) {
  if (!error) return QStringLiteral("no error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

namespace {

std::string demangle(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string unqualified(std::string name) {
  // Drop template arguments first so that "a::B<c::D>" gives "B".
  if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

}  // namespace

std::string errorTypeName(const std::exception_ptr& error) {
  if (!error) return "null";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return unqualified(demangle(typeid(e)));
  } catch (...) {
    // Names types outside std::exception too: a thrown int gives "int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? unqualified(demangle(*type)) : "unknown";
  }
}

QCoro::Task<Turns::Turn> Turns::next() {
  Completer<> done;
  // The tail is swapped before the first suspension, which fixes the order: with A running, B
  // waits on A's future and C on B's.
  SharedFuture<> previous = std::exchange(tail_, done.future());
  Turn turn(std::move(done));
  try {
    co_await previous;
  } catch (...) {
    // The turn before failed; that was its holder's business.
  }
  co_return std::move(turn);
}

}  // namespace mirelvoss
