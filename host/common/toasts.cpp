/*
 * Carries toast clicks from the thread that reports them to the one that handles them, and puts
 * clicks and errors into the form the application receives. `push` stores a click and then calls
 * the wake callback; `take` hands over what is stored. With no callback set, clicks simply wait
 * for the next `take`.
 */
#include "host/common/toasts.h"

#include <array>
#include <cstdio>

#include "host/common/text.h"

namespace mirelvoss::host {

ToastActivation makeActivation(
    std::u16string_view args, const std::vector<std::pair<std::u16string, std::u16string>>& items) {
  ToastActivation activation{utf16ToUtf8(args), {}};
  for (const auto& [key, value] : items) {
    activation.inputs[utf16ToUtf8(key)] = utf16ToUtf8(value);
  }
  return activation;
}

engine::Value activationToMap(const ToastActivation& activation) {
  engine::ValueMap inputs;
  for (const auto& [key, value] : activation.inputs) inputs.emplace(key, value);
  return engine::ValueMap{{"args", activation.args}, {"inputs", std::move(inputs)}};
}

std::string toastErrorText(std::uint32_t code, std::string_view message) {
  // Two characters of prefix, eight digits and the terminator need 11 of the 16 bytes.
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%08X", static_cast<unsigned>(code));
  return std::string(hex.data()) + " " + std::string(message);
}

ActivationQueue& ActivationQueue::process() {
  static ActivationQueue queue;
  return queue;
}

void ActivationQueue::setTarget(std::function<void()> wake) {
  std::lock_guard guard(lock_);
  wake_ = std::move(wake);
}

void ActivationQueue::clearTarget() {
  std::lock_guard guard(lock_);
  wake_ = nullptr;
}

void ActivationQueue::push(ToastActivation activation) {
  // Copied under the lock but called after it is released, so the callback may itself call `take`
  // without deadlocking.
  std::function<void()> wake;
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(activation));
    wake = wake_;
  }
  if (wake) wake();
}

std::vector<ToastActivation> ActivationQueue::take() {
  std::lock_guard guard(lock_);
  std::vector<ToastActivation> out(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

}  // namespace mirelvoss::host
