#pragma once

// Invariant checks of the fuzz targets. A failed check prints what was
// expected and aborts, which libFuzzer and the replay driver both report as
// a crash of the input at hand.

#include <cstdio>
#include <cstdlib>

#define PELZWICK_FUZZ_CHECK(condition)                                                               \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);       \
            std::abort();                                                                            \
        }                                                                                            \
    } while (false)
