#pragma once

#include <cstdint>

namespace pelzwick::bench {

// Heap allocations made so far by the global operator new, which a benchmark
// that links allocation_counter.cpp replaces with a counting one.
std::uint64_t AllocationCount();

}  // namespace pelzwick::bench
