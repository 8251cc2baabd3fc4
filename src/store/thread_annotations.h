#pragma once

#include <mutex>

// Clang's thread-safety attributes: with -Wthread-safety the compiler checks
// that every member marked GUARDED_BY is touched only with its lock held.
// Other compilers ignore them.
#if defined(__clang__)
#define PELZWICK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define PELZWICK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) PELZWICK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY PELZWICK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) PELZWICK_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) PELZWICK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) PELZWICK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PELZWICK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) PELZWICK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELZWICK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

namespace pelzwick {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") StoreMutex {
public:
    void lock() ACQUIRE() { mutex.lock(); }
    void unlock() RELEASE() { mutex.unlock(); }

private:
    std::mutex mutex;
};

// Holds a StoreMutex for its scope.
class SCOPED_CAPABILITY StoreLock {
public:
    explicit StoreLock(StoreMutex& held) ACQUIRE(held) : mutex(held) { mutex.lock(); }
    ~StoreLock() RELEASE() { mutex.unlock(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    StoreMutex& mutex;
};

}  // namespace pelzwick
