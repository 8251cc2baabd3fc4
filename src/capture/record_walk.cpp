/*
 * Collects record offsets through the header's walk and tells how far the input must reach to pass
 * one record.
 */
#include "capture/record_walk.h"

namespace pelzwick::record_walk {

using namespace pcap_format;

std::size_t WalkRecords(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                        const PcapFileLayout& layout, std::uint32_t limit, std::vector<std::uint32_t>& starts,
                        bool& tooLong) {
    // The lambda selects the template overload, not this function again. Offsets are stored in 32
    // bits, so `bytes` must stay below 4 GiB.
    return WalkRecords(bytes, at, ownedEnd, layout, limit,
                       [&starts](std::size_t record) { starts.push_back(static_cast<std::uint32_t>(record)); },
                       tooLong);
}

std::size_t RecordNeeds(std::span<const std::uint8_t> bytes, std::size_t at, const PcapFileLayout& layout) {
    const std::size_t header = layout.pcapng ? kBlockHeaderSize : kRecordHeaderSize;
    if (bytes.size() < at + header) {
        return at + header;
    }
    // The result is an end offset in `bytes`: a block of 40 at 100 gives 140.
    return layout.pcapng ? at + Field32(bytes.data() + at + kBlockTotal, layout.bigEndian)
                         : at + kRecordHeaderSize + Field32(bytes.data() + at + kRecordCaptured, layout.bigEndian);
}

}  // namespace pelzwick::record_walk
