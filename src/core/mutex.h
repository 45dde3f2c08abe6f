// Mutexes and scoped locks that Clang's thread-safety analysis understands.
// Shared state is declared GUARDED_BY(mu_) and a Clang build with
// -Wthread-safety checks every access.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define PELORA_TSA(x) __attribute__((x))
#else
// Elsewhere the annotations expand to nothing, so the same code builds unchecked on other
// compilers.
#define PELORA_TSA(x)
#endif

#define CAPABILITY(x) PELORA_TSA(capability(x))
#define SCOPED_CAPABILITY PELORA_TSA(scoped_lockable)
#define GUARDED_BY(x) PELORA_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) PELORA_TSA(pt_guarded_by(x))
#define REQUIRES(...) PELORA_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) PELORA_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) PELORA_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) PELORA_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) PELORA_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) PELORA_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) PELORA_TSA(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) PELORA_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS PELORA_TSA(no_thread_safety_analysis)

namespace pelora {

// Exposes lock() and unlock() under the standard names, so CondVar's condition_variable_any can
// release and retake it while waiting.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// A condition variable for a Mutex the caller holds (through a MutexLock).
class CondVar {
 public:
  // condition_variable_any unlocks mu while blocked and locks it again before returning, so the
  // caller's MutexLock still holds it afterwards; a wakeup may be spurious.
  void wait(Mutex& mu) REQUIRES(mu) { cv_.wait(mu); }
  template <class Predicate>
  void wait(Mutex& mu, Predicate ready) REQUIRES(mu) {
    // Rechecks ready() under the lock after each wakeup and returns only once it is true.
    cv_.wait(mu, ready);
  }
  // False when the time ran out with `ready` still false.
  template <class Rep, class Period, class Predicate>
  bool waitFor(Mutex& mu, std::chrono::duration<Rep, Period> d, Predicate ready) REQUIRES(mu) {
    // Answers ready()'s value at the end, so it is true even when the time ran out just as the
    // condition became true.
    return cv_.wait_for(mu, d, ready);
  }
  // False when the time ran out (woken at `until` or later).
  template <class Clock, class Dur>
  bool waitUntil(Mutex& mu, std::chrono::time_point<Clock, Dur> until) REQUIRES(mu) {
    // A spurious wakeup before `until` also answers true, so callers recheck their own condition.
    return cv_.wait_until(mu, until) == std::cv_status::no_timeout;
  }
  void notifyAll() { cv_.notify_all(); }
  void notifyOne() { cv_.notify_one(); }

 private:
  // The _any form is needed because std::condition_variable waits only on
  // std::unique_lock<std::mutex>, not on Mutex.
  std::condition_variable_any cv_;
};

class CAPABILITY("shared_mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  // Locks in the constructor and unlocks in the destructor; copying is deleted so each lock is
  // released exactly once.
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  // RELEASE_GENERIC lets the analysis match this destructor to the shared hold taken under
  // ACQUIRE_SHARED.
  ~ReaderLock() RELEASE_GENERIC() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace pelora
