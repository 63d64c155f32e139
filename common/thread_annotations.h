// Lock rules the compiler checks: Clang's thread-safety attributes, and the
// lock types that carry them (the standard library's do not). The macros are
// empty for other compilers, so GCC builds the same code unchecked; the
// Clang build of scripts/test compiles the libraries with -Wthread-safety.
//
// Use: a mutex is a TMutex (TRecursiveMutex where a thread may take it
// again), the data it guards is marked GUARDED_BY(mutex), a function that
// must be called with it held says REQUIRES(mutex), one that takes it itself
// EXCLUDES(mutex); a scope takes it with TMutexLock.
//
// Thread: any.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QUORIN_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUORIN_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) QUORIN_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY QUORIN_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) QUORIN_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) QUORIN_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) QUORIN_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORIN_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORIN_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORIN_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUORIN_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUORIN_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace quorin {

// std::mutex with the attributes. Also a BasicLockable, so a
// std::condition_variable_any waits on it directly.
class CAPABILITY("mutex") TMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// std::recursive_mutex with the attributes. The checker treats it as a plain
// mutex, so code that it checks takes it once; it stays recursive for the
// callers outside the check (callbacks that come back in).
class CAPABILITY("mutex") TRecursiveMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a mutex for the scope.
template <class Mutex>
class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~TMutexLock() RELEASE() { mutex_.unlock(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  Mutex& mutex_;
};

template <class Mutex>
TMutexLock(Mutex&) -> TMutexLock<Mutex>;

}  // namespace quorin
