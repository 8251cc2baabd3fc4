// Preloaded into pelzwick-report by the tests (LD_PRELOAD): lets the
// process start only PELZWICK_TEST_THREADS more threads, then fails every
// pthread_create with EAGAIN, as the system does when threads run out.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> left{-1};  // -1: not read yet

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    long expected = -1;
    if (left.load() == -1) {
        const char* limit = std::getenv("PELZWICK_TEST_THREADS");
        left.compare_exchange_strong(expected, limit != nullptr ? std::atol(limit) : 1'000'000);
    }
    if (left.fetch_sub(1) <= 0) {
        left.fetch_add(1);
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}
