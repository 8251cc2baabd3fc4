#include "store/packet_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace pelzwick {

static_assert(std::is_trivially_copyable_v<CStoredPacket> && std::is_trivially_destructible_v<CStoredPacket>,
              "a block's records are copied into memory that was never constructed");

// Pairs with the raw operator new[] in NewBlock; no destructors run, which the assertion above
// allows.
void CPacketStore::BlockDeleter::operator()(CStoredPacket* block) const noexcept {
    ::operator delete[](block);
}

namespace {

// A block's memory, its pages faulted in: one call faults them in instead
// of one fault a page as the records arrive; where the kernel cannot, they
// fault in as usual. Only whole pages inside the block are touched.
CStoredPacket* AllocateBlock() {
    auto* memory = static_cast<CStoredPacket*>(::operator new[](CPacketStore::kBlockBytes));
    static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (from + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (from + CPacketStore::kBlockBytes) & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
#endif
    return memory;
}

// The blocks made ready by ReservePacketBlocks, for any store of the process.
// One block is allocated at a time, under `making`, by a worker or by a
// store that found the reserve empty: a store never allocates while a
// worker's block is on its way, so memory a worker took is the store's as
// if it had taken it itself.
struct BlockReserve {
    std::mutex making;
    std::mutex lock;
    std::vector<CStoredPacket*> blocks;  // under `lock`
    std::atomic<std::size_t> count{0};   // blocks.size(), read without the lock
};

BlockReserve& Reserve() {
    static BlockReserve reserve;
    return reserve;
}

CStoredPacket* PopReservedBlock(BlockReserve& reserve) {
    if (reserve.count.load(std::memory_order_acquire) == 0) {
        return nullptr;
    }
    std::lock_guard guard(reserve.lock);
    if (reserve.blocks.empty()) {
        return nullptr;
    }
    CStoredPacket* block = reserve.blocks.back();
    reserve.blocks.pop_back();
    reserve.count.store(reserve.blocks.size(), std::memory_order_release);
    return block;
}

}  // namespace

void ReservePacketBlocks(std::size_t count) {
    BlockReserve& reserve = Reserve();
    while (reserve.count.load(std::memory_order_acquire) < count) {
        std::unique_lock making(reserve.making, std::try_to_lock);
        if (!making.owns_lock()) {
            return;  // another thread is making one
        }
        CStoredPacket* block = nullptr;
        try {
            block = AllocateBlock();
        } catch (const std::bad_alloc&) {
            return;  // the store meets the shortage itself when it needs a block
        }
        std::lock_guard guard(reserve.lock);
        reserve.blocks.push_back(block);
        reserve.count.store(reserve.blocks.size(), std::memory_order_release);
    }
}

void ReleasePacketBlockReserve() {
    BlockReserve& reserve = Reserve();
    std::vector<CStoredPacket*> blocks;
    {
        std::lock_guard guard(reserve.lock);
        blocks.swap(reserve.blocks);
        reserve.count.store(0, std::memory_order_relaxed);
    }
    for (CStoredPacket* block : blocks) {
        ::operator delete[](block);
    }
}

CPacketStore::Block CPacketStore::NewBlock() {
    BlockReserve& reserve = Reserve();
    if (CStoredPacket* reserved = PopReservedBlock(reserve)) {
        return Block(reserved);
    }
    std::lock_guard making(reserve.making);
    if (CStoredPacket* reserved = PopReservedBlock(reserve)) {
        return Block(reserved);  // made while this store waited
    }
    return Block(AllocateBlock());
}

void CPacketStore::push_back(const CStoredPacket& packet) {
    // An empty store counts as full (0 == 0), so the first append allocates too. If NewBlock
    // throws, kept is still untouched.
    if (IsLastBlockFull()) {
        blocks.push_back(NewBlock());
    }
    const std::size_t offset = kept;
    blocks[offset / kBlockPackets][offset % kBlockPackets] = packet;
    ++kept;
}

std::size_t CPacketStore::AppendToLastBlock(std::span<const CStoredPacket> records) {
    // With two blocks and 8000 records kept, room is 192.
    const std::size_t room = blocks.size() * kBlockPackets - kept;
    const std::size_t count = std::min(room, records.size());
    // With no room, the block index below would lie past the end of the deque.
    if (count != 0) {
        const std::size_t offset = kept;
        std::copy_n(records.begin(), count, &blocks[offset / kBlockPackets][offset % kBlockPackets]);
        kept += count;
    }
    return count;
}

void CPacketStore::DropOldestBlock() {
    // A partly filled block stays, since subtracting a whole block would wrap kept.
    if (blocks.empty() || kept < kBlockPackets) {
        return;
    }
    blocks.pop_front();
    // Moving both counters by the same amount leaves size() and later packets' indices unchanged.
    firstKept += kBlockPackets;
    kept -= kBlockPackets;
}

void CPacketStore::clear() {
    blocks.clear();
    firstKept = 0;
    kept = 0;
}

void CPacketStore::swap(CPacketStore& other) noexcept {
    blocks.swap(other.blocks);
    std::swap(firstKept, other.firstKept);
    std::swap(kept, other.kept);
}

std::uint64_t GetDefaultPacketMemory() {
    constexpr std::uint64_t kCeiling = std::uint64_t{4} << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the casts below would turn into a huge size.
    if (pages <= 0 || pageSize <= 0) {
        return kCeiling;
    }
    const auto physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return std::min(physical / 4, kCeiling);
}

std::optional<std::uint64_t> ParseMemorySize(std::string_view text) {
    std::uint64_t shift = 0;
    if (!text.empty()) {
        switch (std::toupper(static_cast<unsigned char>(text.back()))) {
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        default:
            break;
        }
        if (shift != 0) {
            text.remove_suffix(1);
        }
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Compared before shifting, so no bits are lost: with G the largest accepted number is
    // 17179869183.
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 ||
        value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

std::string FormatMemorySize(std::uint64_t bytes) {
    constexpr std::array<std::pair<unsigned, char>, 3> kSuffixes{{{30, 'G'}, {20, 'M'}, {10, 'K'}}};
    // Largest unit first: 1610612736 is no whole number of G, so it gives 1536M. Zero gives plain
    // 0, which ParseMemorySize rejects.
    for (const auto& [shift, suffix] : kSuffixes) {
        const std::uint64_t unit = std::uint64_t{1} << shift;
        if (bytes != 0 && bytes % unit == 0) {
            return std::to_string(bytes / unit) + suffix;
        }
    }
    return std::to_string(bytes);
}

}  // namespace pelzwick
