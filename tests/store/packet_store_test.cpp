// The compact packet records, the packet memory and its sizes.
#include "store/packet_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/rtp_analysis.h"
#include "store/document.h"

namespace pelzwick {
namespace {

TEST(PacketStore, SizesWithSuffixes) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"1048576", 1048576},
        {"512K", 512ull << 10},
        {"64m", 64ull << 20},
        {"2G", 2ull << 30},
        {"17179869183G", 17179869183ull << 30},
        {"17179869184G", std::nullopt},  // past 64 bits
        {"0", std::nullopt},
        {"0M", std::nullopt},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"1.5G", std::nullopt},
        {"-1", std::nullopt},
        {"1T", std::nullopt},
        {" 1M", std::nullopt},
        {"1MB", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMemorySize(c.text), c.bytes);
    }
    for (const std::uint64_t bytes : {1ull, 1000ull, 1024ull, 3ull << 20, 4ull << 30, (4ull << 30) + 1024}) {
        EXPECT_EQ(ParseMemorySize(FormatMemorySize(bytes)), bytes);
    }
    EXPECT_EQ(FormatMemorySize(4ull << 30), "4G");
    EXPECT_EQ(FormatMemorySize(1536ull << 10), "1536K");
    EXPECT_GT(GetDefaultPacketMemory(), 0u);
    EXPECT_LE(GetDefaultPacketMemory(), 4ull << 30);
}

CPacketInfo Packet(std::uint32_t second, std::int32_t micro) {
    const CaptureHeader header{second, micro, 0, 0};
    return CPacketInfo(&header, {}, 0);
}

// A packet of the RTP stream to 10.0.0.2:5004 with number `seq`.
CPacketInfo RtpPacket(std::uint32_t second, std::uint16_t seq) {
    std::vector<std::uint8_t> frame{
        0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0x08, 0x00,                          // Ethernet
        0x45, 0, 0, 40, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,      // IPv4
        0x9c, 0x40, 0x13, 0x8c, 0, 20, 0, 0,                                     // UDP to 5004
        0x80, 0, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0, 0, 0, 0, 1};
    const auto length = static_cast<std::uint32_t>(frame.size());
    const CaptureHeader header{second, 0, length, length};
    CPacketInfo packet(&header, frame, static_cast<std::int32_t>(length));
    packet.Decode();
    const std::array<std::uint8_t, 16> address{10, 0, 0, 2};
    packet.MatchRtpStream(address, 5004, kSelectDestination, kFamilyIPv4);
    packet.ReleaseFrame();
    return packet;
}

TEST(PacketStore, RecordKeepsWhatTheListsRead) {
    const CStoredPacket empty;
    EXPECT_EQ(empty.GetRtpSeq(), -1);
    EXPECT_FALSE(empty.GetRtpStreamStart());
    // The libpcap format's seconds: unsigned 32 bits, to 2106.
    const CStoredPacket stored(Packet(0xFFFF'FFFBu, 999'999));
    EXPECT_EQ(stored.GetTimeStamp().seconds, 0xFFFF'FFFBu);
    EXPECT_EQ(stored.GetTimeStamp().microseconds, 999'999);
    EXPECT_EQ(stored.GetRtpSeq(), -1);
    EXPECT_EQ(stored.GetChecksumVerdicts(), (ChecksumVerdicts{}));
}

// With a packet memory of two blocks the store keeps the newest packets and
// counts the others as dropped, in whole blocks, whether the packets come one
// at a time or in batches that cross the blocks' ends anywhere.
class PacketStoreBudget : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PacketStoreBudget, KeepsTheNewestBlocks) {
    constexpr std::size_t kBlock = CPacketStore::kBlockPackets;
    CPelzwickDoc doc;
    doc.SetPacketMemory(1);  // at least two blocks are kept
    const std::size_t total = 5 * kBlock + 17;
    const std::size_t batchSize = GetParam();
    std::vector<CStoredPacket> batch;
    for (std::size_t i = 0; i < total; ++i) {
        const CPacketInfo packet = Packet(static_cast<std::uint32_t>(i), 0);
        if (batchSize == 0) {
            doc.AddPacket(packet);
            continue;
        }
        batch.emplace_back(packet);
        if (batch.size() == batchSize || i + 1 == total) {
            doc.AddPackets(std::span<const CStoredPacket>(batch));
            batch.clear();
        }
    }
    EXPECT_EQ(doc.GetPacketCount(), total);
    EXPECT_EQ(doc.GetDroppedPacketCount(), 4 * kBlock);
    EXPECT_EQ(doc.GetPacket(4 * kBlock - 1).GetTimeStamp().seconds, 0);  // dropped: an empty record
    EXPECT_EQ(doc.GetPacket(4 * kBlock).GetTimeStamp().seconds, static_cast<std::int32_t>(4 * kBlock));
    EXPECT_EQ(doc.GetPacket(total - 1).GetTimeStamp().seconds, static_cast<std::int32_t>(total - 1));

    const CPelzwickDoc::PacketCopy copy = doc.CopyPackets(4 * kBlock - 10, 20);
    EXPECT_EQ(copy.total, total);
    EXPECT_EQ(copy.dropped, 4 * kBlock);
    EXPECT_EQ(copy.first, 4 * kBlock);
    ASSERT_EQ(copy.packets.size(), 10u);
    EXPECT_EQ(copy.packets[0].GetTimeStamp().seconds, static_cast<std::int32_t>(4 * kBlock));

    std::size_t visited = 0;
    doc.VisitPackets(0, SIZE_MAX, [&](std::size_t index, const CStoredPacket& p) {
        EXPECT_EQ(p.GetTimeStamp().seconds, static_cast<std::int32_t>(index));
        ++visited;
    });
    EXPECT_EQ(visited, total - 4 * kBlock);

    doc.ResetRun();
    EXPECT_EQ(doc.GetPacketCount(), 0u);
    EXPECT_EQ(doc.GetDroppedPacketCount(), 0u);
    EXPECT_EQ(doc.GetPacketMemory(), 1u);  // a setting, not part of the run
}

// 0: one packet at a time.
INSTANTIATE_TEST_SUITE_P(Batches, PacketStoreBudget,
                         ::testing::Values(0, 1, 1000, CPacketStore::kBlockPackets, CPacketStore::kBlockPackets + 1,
                                           3 * CPacketStore::kBlockPackets - 5, 6 * CPacketStore::kBlockPackets));

// A followed stream whose analysis is not running keeps every packet: a
// block is dropped only after the analysis has read it.
TEST(PacketStore, UnreadBlocksAreNotDropped) {
    constexpr std::size_t kBlock = CPacketStore::kBlockPackets;
    CPelzwickDoc doc;
    doc.SetPacketMemory(1);
    doc.SetRtpSelector(kSelectDestination);
    for (std::size_t i = 0; i < 3 * kBlock; ++i) {
        doc.AddPacket(Packet(1, 0));
    }
    EXPECT_EQ(doc.GetDroppedPacketCount(), 0u);
    CRtpAnalyzer analyzer(doc, {});
    doc.FeedRtpEntries(0, kBlock + 1, analyzer);  // the analysis reads the first block and one more
    for (std::size_t i = 0; i < kBlock; ++i) {
        doc.AddPacket(Packet(1, 0));
    }
    EXPECT_EQ(doc.GetDroppedPacketCount(), kBlock);
    EXPECT_EQ(doc.GetPacketCount(), 4 * kBlock);
}

// The analysis reads a block's records outside the document's lock: while
// it does, the block stays, even where nothing else would keep it (no
// followed stream, a packet memory of two blocks, packets still coming).
TEST(PacketStore, TheBlockTheAnalysisReadsIsNotDropped) {
    constexpr std::size_t kBlock = CPacketStore::kBlockPackets;
    CPelzwickDoc doc;
    doc.SetPacketMemory(1);
    for (std::size_t i = 0; i < 2 * kBlock; ++i) {
        doc.AddPacket(RtpPacket(static_cast<std::uint32_t>(1 + i / 100), static_cast<std::uint16_t>(i)));
    }
    // Each judged second appends packets: two more blocks at the first.
    class AppendingTarget final : public IRtpAnalysisTarget {
    public:
        explicit AppendingTarget(CPelzwickDoc& d) : doc(d) {}
        std::size_t GetPacketCount() override { return 0; }
        RtpEntry GetRtpEntry(std::size_t) override { return {}; }
        bool IsInputActive() const override { return false; }
        void SetInputActive(std::int32_t) override {}
        void WaitForInput(std::chrono::milliseconds) override {}
        void StoreRtpCounts(std::int64_t second, std::int16_t, std::int16_t, std::int16_t) override {
            seconds.push_back(second);
            if (seconds.size() == 1) {
                for (std::size_t i = 0; i < 2 * kBlock; ++i) {
                    doc.AddPacket(Packet(1000, 0));
                }
            }
            droppedWhileReading = std::max(droppedWhileReading, doc.GetDroppedPacketCount());
        }
        std::string FormatSecond(std::int64_t) const override { return {}; }
        CPelzwickDoc& doc;
        std::vector<std::int64_t> seconds;
        std::size_t droppedWhileReading = 0;
    } target(doc);
    CRtpAnalyzer analyzer(target, {});
    doc.FeedRtpEntries(0, kBlock, analyzer);
    EXPECT_EQ(target.droppedWhileReading, 0u);
    EXPECT_EQ(doc.GetPacketCount(), 4 * kBlock);
    // Every second of the block was read from its records, in order.
    ASSERT_EQ(target.seconds.size(), (kBlock - 1) / 100 - 1);
    for (std::size_t i = 0; i < target.seconds.size(); ++i) {
        EXPECT_EQ(target.seconds[i], static_cast<std::int64_t>(i + 1));
    }
    // Read, the block goes with the next packet's new block.
    for (std::size_t i = 0; i < kBlock + 1; ++i) {
        doc.AddPacket(Packet(1000, 0));
    }
    EXPECT_GT(doc.GetDroppedPacketCount(), 0u);
}

}  // namespace
}  // namespace pelzwick
