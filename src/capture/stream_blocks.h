#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/pcap_layout.h"
#include "capture/read_task.h"

namespace pelzwick {

class CaptureInput;

// The bytes one task reads from a pipe or standard input.
inline constexpr std::size_t kStreamBlockSize = std::size_t{1} << 20;

// The records of a pipe or standard input, read strictly forward in blocks
// of kStreamBlockSize; a record cut by a block's end is carried to the front
// of the next block.
class StreamBlocks {
public:
    StreamBlocks(CaptureInput& source, const PcapFileLayout& fileLayout, std::uint32_t limit)
        : input(source), layout(fileLayout), captureLimit(limit) {}

    // Reads the next block into `task` and walks it (task.starts); `ended`
    // when the walk goes no further (the input ended, or a record is longer
    // than the capture limit). What the walk did not take is then in Rest().
    void Next(ReadTask& task, std::uint64_t sequence, bool& ended);

    std::vector<std::uint8_t> Rest() { return std::move(carry); }

private:
    CaptureInput& input;
    const PcapFileLayout& layout;
    const std::uint32_t captureLimit;
    std::vector<std::uint8_t> carry;
};

}  // namespace pelzwick
