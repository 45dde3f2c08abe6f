// Context: a deadline and a cancellation signal handed to every operation that
// waits. Derived contexts end when their parent ends, when they are cancelled,
// or when their own deadline passes. Handles are cheap to copy and safe to use
// from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/time.h"

namespace pelora {

class Context {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // A context that never ends (the background context).
  Context();
  static Context background() { return Context(); }

  // A child that ends when cancel() is called on it or when this one ends.
  Context withCancel() const;
  // A child that also ends `timeout` from now (or at `deadline`).
  Context withTimeout(Duration timeout) const;
  Context withDeadline(SteadyTime deadline) const;

  // Ends this context and every context derived from it. Idempotent.
  void cancel() const;
  // Ends it the same way, but as a deadline that passed: err() then says
  // "context deadline exceeded". Clocks whose time is not the steady clock's
  // (FakeClock) end their timeouts with it.
  void expire() const;

  bool done() const;
  // "context canceled" or "context deadline exceeded" once done, else empty.
  std::string err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<SteadyTime> deadline() const;

  // Waits until the context ends or `d` has passed; true when it ended.
  bool waitFor(Duration d) const;
  // Waits until the context ends.
  void wait() const;

  // Runs `fn` once when the context is cancelled (at once when it already is).
  // A deadline passing does not run it: waiters combine onDone with deadline().
  // The callback is dropped when the returned subscription is destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;
    ~Subscription();

   private:
    friend class Context;
    std::weak_ptr<struct ContextState> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Subscription onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<struct ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<struct ContextState> state_;
};

}  // namespace pelora
