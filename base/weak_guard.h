#pragma once
// The one guard of a plain object (not a QObject: those use QPointer) across a wait: the
// object holds a WeakGuard, and a callback or coroutine that may outlive it holds a Watch and
// checks it before it touches the object. Watches go false when the guard is destroyed or
// revoked. Event-loop thread only; to keep an object alive for a piece of work, hold a
// shared_ptr to it instead.
//
//   class Upload {
//     WeakGuard guard_;   // the last member, so it goes first
//     void later() {
//       clock.singleShot(100, [this, alive = guard_.watch()] { if (alive) notify(); });
//     }
//   };

#include <memory>

namespace mirelvoss {

class WeakGuard {
 public:
  class Watch {
   public:
    Watch() = default;
    explicit operator bool() const { return !token_.expired(); }

   private:
    friend class WeakGuard;
    explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
    std::weak_ptr<const int> token_;
  };

  WeakGuard() = default;
  // A copied or assigned-to object is another object: its watches are its own.
  WeakGuard(const WeakGuard&) : WeakGuard() {}
  WeakGuard& operator=(const WeakGuard&) { return *this; }

  Watch watch() const { return Watch(token_); }
  // Every watch handed out so far goes false; later ones are live.
  void revoke() { token_ = std::make_shared<const int>(0); }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace mirelvoss
