#pragma once
// Clang's thread-safety annotations (checked with -Wthread-safety in the clang build; empty elsewhere) and a
// mutex that carries them, since libstdc++'s std::mutex does not.

#include <mutex>

#if defined(__clang__)
#define CORVANE_TSA(x) __attribute__((x))
#else
#define CORVANE_TSA(x)
#endif

#define CORVANE_CAPABILITY(x) CORVANE_TSA(capability(x))
#define CORVANE_SCOPED_CAPABILITY CORVANE_TSA(scoped_lockable)
#define CORVANE_GUARDED_BY(x) CORVANE_TSA(guarded_by(x))
#define CORVANE_REQUIRES(...) CORVANE_TSA(requires_capability(__VA_ARGS__))
#define CORVANE_ACQUIRE(...) CORVANE_TSA(acquire_capability(__VA_ARGS__))
#define CORVANE_RELEASE(...) CORVANE_TSA(release_capability(__VA_ARGS__))
#define CORVANE_EXCLUDES(...) CORVANE_TSA(locks_excluded(__VA_ARGS__))

namespace corvane {

class CORVANE_CAPABILITY("mutex") Mutex {
 public:
  void lock() CORVANE_ACQUIRE() { mu_.lock(); }
  void unlock() CORVANE_RELEASE() { mu_.unlock(); }
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class CORVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) CORVANE_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() CORVANE_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace corvane
