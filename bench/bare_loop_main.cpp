// bench_bare_loop FILE: the bare pcap_next_ex loop of bare_loop.h as a
// process of its own, the baseline of whole-process load timings.

#include <cstdio>

#include "bare_loop.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_bare_loop FILE\n");
        return 2;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(pelzwick::bench::BareLoop(argv[1])));
    return 0;
}
