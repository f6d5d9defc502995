#pragma once
// Providers whose value loads: the factory is a coroutine and the provider's value is an
// AsyncValue<T> that starts loading (keeping the previous build's value, if any) and
// becomes the result or the error when the coroutine ends. A result that arrives after
// the provider was rebuilt or disposed is dropped.
//
//   const FutureProvider<std::optional<UpdateInfo>> updateProvider("update",
//       [](Ref ref) -> QCoro::Task<std::optional<UpdateInfo>> {
//         auto api = ref.watch(apiProvider);          // watch before the first co_await
//         co_return co_await fetchManifest(api);
//       });
//   const FutureFamily<std::optional<ChatProfileDto>, ChatKey> chatProfileReadProvider(
//       "chatProfileRead", [](Ref ref, ChatKey key) -> QCoro::Task<...> { ... });
//
// Take the key by value in the coroutine: a reference would dangle after a co_await.

#include <optional>
#include <utility>

#include <QCoro/QCoroTask>

#include "base/async_value.h"
#include "base/provider.h"

namespace mirelvoss {
namespace detail {

template <class T>
QCoro::Task<void> deliverLoad(QCoro::Task<T> task, SelfHandle<AsyncValue<T>> self,
                              std::optional<T> previous) {
  try {
    T value = co_await task;
    self.set(AsyncValue<T>::data(std::move(value)));
  } catch (...) {
    self.set(AsyncValue<T>::failure(std::current_exception(), std::move(previous)));
  }
}

// Starts the load; a load that finishes at once gives its result without a loading step.
template <class T>
AsyncValue<T> startLoad(const ProviderRef<AsyncValue<T>>& ref, QCoro::Task<T> task) {
  std::optional<T> previous;
  if (const AsyncValue<T>* last = ref.previous()) previous = last->valueOrNone();
  deliverLoad<T>(std::move(task), ref.self(), previous);
  return AsyncValue<T>::loading(std::move(previous));
}

inline ProviderOptions keepingPrevious(ProviderOptions options) {
  options.keepPrevious = true;
  return options;
}

}  // namespace detail

template <class T>
class FutureProvider : public Provider<AsyncValue<T>> {
 public:
  using Body = std::function<QCoro::Task<T>(Ref)>;

  FutureProvider(std::string name, Body body, ProviderOptions options = {})
      : Provider<AsyncValue<T>>(
            std::move(name),
            [body = std::move(body)](ProviderRef<AsyncValue<T>> ref) {
              return detail::startLoad<T>(ref, body(ref));
            },
            detail::keepingPrevious(options)) {}
};

template <class T, class K>
class FutureFamily : public Family<AsyncValue<T>, K> {
 public:
  using Body = std::function<QCoro::Task<T>(Ref, K)>;

  FutureFamily(std::string name, Body body, ProviderOptions options = {})
      : Family<AsyncValue<T>, K>(
            std::move(name),
            [body = std::move(body)](ProviderRef<AsyncValue<T>> ref, const K& key) {
              return detail::startLoad<T>(ref, body(ref, key));
            },
            detail::keepingPrevious(options)) {}
};

}  // namespace mirelvoss
