/*
 * Cuts a forward-only input into tasks by putting the bytes the last walk left over before each
 * new block.
 */
#include "capture/stream_blocks.h"

#include <algorithm>

#include "capture/capture_input.h"
#include "capture/record_walk.h"

namespace pelzwick {

void StreamBlocks::Next(ReadTask& task, std::uint64_t sequence, bool& ended) {
    task.sequence = sequence;
    task.starts.clear();
    // Never shrinks, so bytes past `used` may be stale.
    if (task.bytes.size() < carry.size() + kStreamBlockSize) {
        task.bytes.resize(carry.size() + kStreamBlockSize);
    }
    std::copy(carry.begin(), carry.end(), task.bytes.begin());
    const std::size_t got = input.Read(std::span(task.bytes).subspan(carry.size(), kStreamBlockSize));
    task.used = carry.size() + got;
    bool tooLong = false;
    const std::size_t at = record_walk::WalkRecords(task.Read(), 0, task.used, layout, captureLimit, task.starts, tooLong);
    // A short read goes on; only an empty one ends the input, even with a cut record carried.
    ended = got == 0 || tooLong;
    // With 1048676 bytes used and a walk stopped at 1048600, 76 are carried.
    carry.assign(task.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 task.bytes.begin() + static_cast<std::ptrdiff_t>(task.used));
}

}  // namespace pelzwick
