#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/pcap_layout.h"

namespace pelzwick {

// Where the first record (libpcap) or block (pcapng) in `bytes` probably
// starts, found without the walk of the bytes before them: the first place
// before `last` from which several headers in a row look like records of
// this file, or from which the records up to the end of `bytes` do. None
// when no place does. The walk from the true start decides; a wrong guess
// only costs a second walk.
std::optional<std::size_t> GuessFirstRecord(std::span<const std::uint8_t> bytes, std::size_t last,
                                            const PcapFileLayout& layout, std::uint32_t captureLimit);

}  // namespace pelzwick
