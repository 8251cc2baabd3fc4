#pragma once

namespace pelzwick::report {

// Whether the command ends with EndProcess. Not in the sanitizer builds:
// they check what is left at the exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kEndsBeforeTeardown = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kEndsBeforeTeardown = false;
#else
inline constexpr bool kEndsBeforeTeardown = true;
#endif
#else
inline constexpr bool kEndsBeforeTeardown = true;
#endif

// Ends the process with `status` at once, without freeing what the run holds;
// call it once every output is written, closed and flushed. A load of
// millions of frames holds hundreds of megabytes, and their return to the
// system takes tens of milliseconds (some 20 ms for 10 million frames),
// whether the program frees them or the kernel takes them back at the exit,
// while the caller waits for nothing. So a helper process that shares the
// address space and nothing else (it closes every descriptor and blocks
// every signal) holds it until this process is gone; then it ends, and the
// system takes the memory back from it. Where the helper cannot be started,
// the process exits as it would anyway.
[[noreturn]] void EndProcess(int status);

}  // namespace pelzwick::report
