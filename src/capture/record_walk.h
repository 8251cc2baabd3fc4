#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/pcap_format.h"
#include "capture/pcap_layout.h"

// The walk of the own reader over record boundaries: libpcap records and
// pcapng blocks, in bytes of which the walk knows where one starts.
namespace pelzwick::record_walk {

// Longer pcapng blocks are left to libpcap: a frame within the capture limit
// and its options fit in far less.
inline constexpr std::uint32_t kLongestOwnBlock = 262'144 + 65'536;

// Hands `visit` the offsets of the records lying wholly inside bytes[at, end)
// that start before `ownedEnd`, in order, and returns the offset of the first
// one it did not take: one not wholly inside, one starting at or after
// `ownedEnd`, or one whose captured length exceeds `limit` (then `tooLong`).
// The next record's offset is known before `visit` runs, so reading its
// header need not wait for what `visit` does.
template <bool BigEndian, typename Visit>
std::size_t WalkRecordsIn(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                          std::uint32_t limit, Visit& visit, bool& tooLong) {
    using namespace pcap_format;
    const std::uint8_t* data = bytes.data();
    const std::size_t end = bytes.size();
    while (at < ownedEnd && at <= end && end - at >= kRecordHeaderSize) {
        const std::uint32_t captured = Field32(data + at + kRecordCaptured, BigEndian);
        if (captured > limit) {
            tooLong = true;
            break;
        }
        if (end - at - kRecordHeaderSize < captured) {
            break;
        }
        const std::size_t next = at + kRecordHeaderSize + captured;
        visit(at);
        at = next;
    }
    return at;
}

enum class BlockTake : std::uint8_t { Frame, Skipped, Unread, Refused };

// What the walk makes of the pcapng block at bytes[at, end): a frame it
// takes, a block libpcap passes over, one not wholly read yet (its length
// in `total`), or one it leaves to libpcap with everything after it: another
// section or interface, a simple or obsolete packet block, any length or
// frame libpcap might read otherwise or refuse.
template <bool BigEndian>
BlockTake CheckBlock(const std::uint8_t* block, std::size_t available, std::uint32_t limit, const std::vector<bool>& interfaces,
                     std::uint32_t& total) {
    using namespace pcap_format;
    const std::uint32_t type = Field32(block + kBlockType, BigEndian);
    total = Field32(block + kBlockTotal, BigEndian);
    if (type == kSectionHeaderBlock || type == kInterfaceBlock || type == kObsoletePacketBlock ||
        type == kSimplePacketBlock || total < kBlockHeaderSize + kBlockTrailerSize || total % 4 != 0 ||
        total > kLongestOwnBlock) {
        return BlockTake::Refused;
    }
    if (available < total) {
        return BlockTake::Unread;
    }
    if (Field32(block + total - kBlockTrailerSize, BigEndian) != total) {
        return BlockTake::Refused;
    }
    if (type != kEnhancedPacketBlock) {
        return BlockTake::Skipped;
    }
    if (total < kEnhancedFixedSize) {
        return BlockTake::Refused;
    }
    const std::uint32_t captured = Field32(block + kEnhancedCaptured, BigEndian);
    const std::uint32_t interface = Field32(block + kEnhancedInterface, BigEndian);
    if (interface >= interfaces.size() || captured > limit || captured > Field32(block + kEnhancedWire, BigEndian) ||
        captured > total - kEnhancedFixedSize) {
        return BlockTake::Refused;
    }
    // A time stamp past 2106 does not fit the seconds of a stored packet:
    // the load refuses it where libpcap reads it.
    const std::uint64_t stamp = std::uint64_t{Field32(block + kEnhancedStampHigh, BigEndian)} << 32 |
                                Field32(block + kEnhancedStampLow, BigEndian);
    if (stamp / (interfaces[interface] ? 1'000'000'000u : 1'000'000u) > UINT32_MAX) {
        return BlockTake::Refused;
    }
    return BlockTake::Frame;
}

// WalkRecordsIn for pcapng blocks: `visit` is handed the frames' blocks,
// the blocks libpcap passes over are passed over, and `tooLong` tells a
// block left to libpcap.
template <bool BigEndian, typename Visit>
std::size_t WalkBlocksIn(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                         std::uint32_t limit, const std::vector<bool>& interfaces, Visit& visit, bool& tooLong) {
    using namespace pcap_format;
    const std::uint8_t* data = bytes.data();
    const std::size_t end = bytes.size();
    while (at < ownedEnd && at <= end && end - at >= kBlockHeaderSize) {
        std::uint32_t total = 0;
        const BlockTake take = CheckBlock<BigEndian>(data + at, end - at, limit, interfaces, total);
        if (take == BlockTake::Refused) {
            tooLong = true;
            break;
        }
        if (take == BlockTake::Unread) {
            break;
        }
        const std::size_t next = at + total;
        if (take == BlockTake::Frame) {
            visit(at);
        }
        at = next;
    }
    return at;
}

// The walk of the file's layout: records or blocks, in its byte order.
template <typename Visit>
std::size_t WalkRecords(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                        const PcapFileLayout& layout, std::uint32_t limit, Visit&& visit, bool& tooLong) {
    if (layout.pcapng) {
        const std::vector<bool>& interfaces = layout.nanosecondInterfaces;
        return layout.bigEndian ? WalkBlocksIn<true>(bytes, at, ownedEnd, limit, interfaces, visit, tooLong)
                                : WalkBlocksIn<false>(bytes, at, ownedEnd, limit, interfaces, visit, tooLong);
    }
    return layout.bigEndian ? WalkRecordsIn<true>(bytes, at, ownedEnd, limit, visit, tooLong)
                            : WalkRecordsIn<false>(bytes, at, ownedEnd, limit, visit, tooLong);
}

// WalkRecords that appends the records' offsets to `starts`.
std::size_t WalkRecords(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                        const PcapFileLayout& layout, std::uint32_t limit, std::vector<std::uint32_t>& starts,
                        bool& tooLong);

// The bytes from `at` on that the walk must have read to go past the record
// or block there.
std::size_t RecordNeeds(std::span<const std::uint8_t> bytes, std::size_t at, const PcapFileLayout& layout);

}  // namespace pelzwick::record_walk
