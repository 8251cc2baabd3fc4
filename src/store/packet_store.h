#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/packet_info.h"
#include "analysis/rtp_input.h"

namespace pelzwick {

// What the document keeps of one decoded frame: what the packet lists, the
// packets table and the RTP analysis read (time stamp, the four checksum
// verdicts, the RTP sequence number of the followed stream and whether it
// starts a newly followed SSRC) and where its network layer began, packed
// into 16 bytes. The decoder's working
// type stays CPacketInfo; these getters mean what its getters of the same
// names mean. (The followed stream's jitter is worked out from the frames as
// they are read, so no RTP timestamp is kept here; 8 bytes remain for one.)
class CStoredPacket {
public:
    CStoredPacket() = default;
    explicit CStoredPacket(const CPacketInfo& packet)
        : seconds(packet.GetTimeStamp().seconds),
          microseconds(packet.GetTimeStamp().microseconds),
          verdicts(packet.GetChecksumVerdicts()),
          rtpSeq(static_cast<std::uint16_t>(packet.GetRtpSeq() >= 0 ? packet.GetRtpSeq() : 0)),
          flags(static_cast<std::uint8_t>((packet.GetRtpSeq() >= 0 ? kHasRtpSeq : 0) |
                                          (packet.GetRtpStreamStart() ? kRtpStreamStart : 0))),
          networkOffset(static_cast<std::uint8_t>(std::min<std::size_t>(packet.GetNetworkOffset(), 255))) {}

    TimeStamp GetTimeStamp() const { return TimeStamp{seconds, microseconds}; }
    const ChecksumVerdicts& GetChecksumVerdicts() const { return verdicts; }
    // -1: not a packet of the followed stream.
    std::int32_t GetRtpSeq() const { return (flags & kHasRtpSeq) != 0 ? std::int32_t{rtpSeq} : -1; }
    bool GetRtpStreamStart() const { return (flags & kRtpStreamStart) != 0; }
    // The offset of the IP header in the frame (255 for any beyond).
    std::size_t GetNetworkOffset() const { return networkOffset; }
    // What CSsrcFollower decides for a record made before the decision, as
    // for the packet it was made of.
    void LeaveRtpStream() { flags &= static_cast<std::uint8_t>(~kHasRtpSeq); }
    void MarkRtpStreamStart() { flags |= kRtpStreamStart; }

private:
    static constexpr std::uint8_t kHasRtpSeq = 1;
    static constexpr std::uint8_t kRtpStreamStart = 2;

    std::uint32_t seconds = 0;
    std::int32_t microseconds = 0;
    ChecksumVerdicts verdicts{};
    std::uint16_t rtpSeq = 0;
    std::uint8_t flags = 0;
    std::uint8_t networkOffset = 0;
};
static_assert(sizeof(CStoredPacket) <= 24, "a stored packet is kept in at most 24 bytes");

// What the RTP sequence analysis reads of a stored packet.
inline RtpEntry RtpEntryOf(const CStoredPacket& packet) {
    return RtpEntry{packet.GetTimeStamp().seconds, packet.GetRtpSeq(), packet.GetRtpStreamStart()};
}

// The packets of a run, oldest first, in blocks of kBlockPackets records.
// Indices count every packet appended since the last clear; the oldest
// blocks can be dropped (DropOldestBlock), after which the store keeps the
// packets GetFirstKept() .. size() - 1.
class CPacketStore {
public:
    static constexpr std::size_t kBlockPackets = 4096;
    static constexpr std::size_t kBlockBytes = kBlockPackets * sizeof(CStoredPacket);

    // Every packet appended, the dropped ones included.
    std::size_t size() const { return firstKept + kept; }
    std::size_t GetFirstKept() const { return firstKept; }
    bool IsKept(std::size_t index) const { return index >= firstKept && index < size(); }
    // A kept packet (IsKept(index)).
    const CStoredPacket& operator[](std::size_t index) const {
        const std::size_t offset = index - firstKept;
        return blocks[offset / kBlockPackets][offset % kBlockPackets];
    }
    // The kept packets from `index` on, at most `count` of them, as far as
    // they lie in index's block (IsKept(index)). A record never changes once
    // appended and its block stays where it is until it is dropped, so the
    // span can be read while later packets are appended.
    std::span<const CStoredPacket> BlockSpan(std::size_t index, std::size_t count) const {
        const std::size_t offset = index - firstKept;
        const std::size_t inBlock = offset % kBlockPackets;
        const std::size_t n = std::min({count, kBlockPackets - inBlock, kept - offset});
        return {blocks[offset / kBlockPackets].get() + inBlock, n};
    }
    std::size_t GetBlockCount() const { return blocks.size(); }
    // Whether the next push_back needs a new block.
    bool IsLastBlockFull() const { return kept == blocks.size() * kBlockPackets; }

    // May throw std::bad_alloc when a new block is needed; the store is then
    // unchanged.
    void push_back(const CStoredPacket& packet);
    // Appends the first of `records` that fit in the last block, without a
    // new block (none when it is full); returns how many.
    std::size_t AppendToLastBlock(std::span<const CStoredPacket> records);
    // Forgets the oldest block, which must be full.
    void DropOldestBlock();
    void clear();
    void swap(CPacketStore& other) noexcept;

private:
    // A block's records are written before they are read (kept counts
    // them), so a new block is neither zeroed nor constructed record by
    // record: its memory is taken as it comes and its pages are faulted in
    // all at once.
    struct BlockDeleter {
        void operator()(CStoredPacket* block) const noexcept;
    };
    using Block = std::unique_ptr<CStoredPacket[], BlockDeleter>;
    static Block NewBlock();

    std::deque<Block> blocks;
    std::size_t firstKept = 0;  // a multiple of kBlockPackets
    std::size_t kept = 0;
};

// Packet blocks made ready ahead by other threads, which any store's next
// new block is taken from: a load's decoding workers fault in the blocks its
// loading thread fills next, so that the loading thread does not wait for
// the kernel to give it memory. Tops the reserve up to `count` blocks; any
// thread, never throws (a block that cannot be had is left to the store,
// which then meets the shortage itself).
void ReservePacketBlocks(std::size_t count);
// Frees the reserve's blocks: at the end of a load.
void ReleasePacketBlockReserve();

// The packet memory a run may use when nothing else is set: a quarter of
// the physical memory, at most 4 GiB.
std::uint64_t GetDefaultPacketMemory();

// "64M", "512K", "2G", "1048576": a size in bytes with an optional K, M or G
// suffix (binary multiples, either case). Nothing for any other text, zero
// or a size that does not fit 64 bits.
std::optional<std::uint64_t> ParseMemorySize(std::string_view text);
// The size as ParseMemorySize reads it, in the largest suffix that divides it.
std::string FormatMemorySize(std::uint64_t bytes);

}  // namespace pelzwick
