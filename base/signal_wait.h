#pragma once
// Waiting in a coroutine for the next emission of a Qt signal, with a time limit:
//
//   if (!co_await nextSignal(&effect, &QSoundEffect::statusChanged, 5s)) ...;  // timed out
//
// True when the signal came; false when the time ran out or the sender went first. Unlike
// qCoro(sender, signal, timeout), whose queued slot keeps the awaiter's address, an emission
// that is still queued when the wait ends reaches nothing: the connection's receiver lives in
// the waiting frame and takes its queued calls with it. Senders such as QSoundEffect emit twice
// in a row from their own threads, which resumed a freed frame there.

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "base/shared_future.h"

namespace mirelvoss {

template <class Sender, class Signal>
QCoro::Task<bool> nextSignal(Sender* sender, Signal signal, std::chrono::milliseconds limit) {
  if (sender == nullptr) co_return false;
  Completer<bool> done;
  SharedFuture<bool> came = done.future();
  // The receiver of every connection below; when it goes, so do their queued calls.
  auto receiver = std::make_unique<QObject>();
  QObject::connect(sender, signal, receiver.get(), [done]() mutable { done.complete(true); });
  QObject::connect(sender, &QObject::destroyed, receiver.get(),
                   [done]() mutable { done.complete(false); });
  QTimer::singleShot(limit, receiver.get(), [done]() mutable { done.complete(false); });
  co_return co_await came;
}

}  // namespace mirelvoss
