#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/frame_analysis.h"

namespace pelzwick {

// Where a chunk's walk began when no place in it looked like a record.
inline constexpr std::uint64_t kNoStart = UINT64_MAX;

// One block of whole records of the own reader and what its frames became.
struct ReadTask {
    std::uint64_t sequence = 0;
    std::vector<std::uint8_t> bytes;    // `used` of them hold records
    std::size_t used = 0;
    std::vector<std::uint32_t> starts;  // a stream block's records: their offsets in `bytes`
    DecodedBatch decoded;               // the frames the filter selects, in order
    // A chunk of a plain file: where its walk began (kNoStart: nowhere),
    // where the next chunk's first record starts, and whether the walk ends
    // here.
    std::uint64_t walkedFrom = 0;
    std::uint64_t walkEnd = 0;
    bool ended = false;

    std::span<const std::uint8_t> Read() const { return std::span<const std::uint8_t>(bytes).first(used); }
};

}  // namespace pelzwick
