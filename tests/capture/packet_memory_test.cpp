// Loads within a packet memory, and loads that run out of memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "capture/file_loader.h"
#include "capture_files.h"
#include "store/document.h"
#include "store/stream_endpoint.h"
#include "traffic_generator.h"

// Allocation failure on demand: once armed, the packet store's block
// allocations (arrays of a block's size) fail after `blocksLeft` more.
namespace {
std::atomic<bool> failArmed{false};
std::atomic<long> blocksLeft{0};

void* Allocate(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) {
    if (failArmed.load(std::memory_order_relaxed) && size == pelzwick::CPacketStore::kBlockBytes &&
        blocksLeft.fetch_sub(1) <= 0) {
        throw std::bad_alloc();
    }
    return Allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pelzwick::testing {
namespace {

struct Run {
    std::unique_ptr<CPelzwickDoc> doc = std::make_unique<CPelzwickDoc>();
    LoadResult result;
    RecordingProgress progress;
    std::vector<std::string> report;

    // Every sample, newest first: second, bits, errors and RTP counts.
    std::vector<std::string> Samples() const {
        std::vector<std::string> rows;
        doc->VisitSampleWindow(0, SIZE_MAX, [&rows](std::size_t, const CTrafficRecord& s) {
            std::string row = std::to_string(s.GetTime()) + " " + std::to_string(s.GetBits());
            for (auto e : s.GetChecksumErrors()) row += " " + std::to_string(e);
            if (const auto& rtp = s.GetRtpCounts()) {
                row += " rtp " + std::to_string((*rtp)[0]) + " " + std::to_string((*rtp)[1]) + " " +
                       std::to_string((*rtp)[2]);
            }
            rows.push_back(row);
        });
        return rows;
    }
};

std::unique_ptr<Run> LoadWithin(const std::string& path, std::uint64_t packetMemory, unsigned threads = 0,
                                PcapReading reading = PcapReading::OwnWherePossible) {
    auto run = std::make_unique<Run>();
    run->doc->SetPacketMemory(packetMemory);
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, framegen::kRtpDestination);
    ApplyRunSelection(*run->doc, SelectionFor(StreamSide::Destination, *stream.endpoint), nullptr);
    run->result = LoadCaptureFile(*run->doc, path, {}, run->progress,
                                  [&report = run->report](std::string_view line) { report.emplace_back(line); },
                                  threads, reading);
    return run;
}

std::string PacketText(const CStoredPacket& p) {
    std::string text = std::to_string(p.GetTimeStamp().seconds) + "." + std::to_string(p.GetTimeStamp().microseconds) +
                       " " + std::to_string(p.GetRtpSeq());
    for (auto v : p.GetChecksumVerdicts()) text += " " + std::to_string(int{v});
    return text;
}

class PacketMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        framegen::GeneratorOptions options;
        options.frames = 60'000;
        options.durationSeconds = 300;
        options.rtpLost = 40;
        options.rtpDuplicated = 20;
        options.rtpReordered = 20;
        framegen::GeneratorStats stats;
        std::string error;
        ASSERT_TRUE(framegen::GenerateCapture(options, dir.File("run.pcap"), stats, error)) << error;
    }
    TempDir dir;
};

// A tiny packet memory keeps exactly the newest packets and changes nothing
// else: samples, RTP counts and the loss report are those of an unbounded load.
TEST_F(PacketMemoryTest, TinyBudgetKeepsTheNewestPacketsAndEveryCount) {
    const auto full = LoadWithin(dir.File("run.pcap"), std::uint64_t{1} << 40);
    const auto tiny = LoadWithin(dir.File("run.pcap"), 1);
    ASSERT_TRUE(full->result.ok);
    ASSERT_TRUE(tiny->result.ok);
    EXPECT_FALSE(tiny->result.outOfMemory);
    EXPECT_EQ(tiny->result.frames, full->result.frames);
    EXPECT_EQ(tiny->Samples(), full->Samples());
    EXPECT_EQ(tiny->report, full->report);
    EXPECT_FALSE(full->report.empty());  // the losses are reported

    const std::size_t total = full->doc->GetPacketCount();
    ASSERT_EQ(tiny->doc->GetPacketCount(), total);
    EXPECT_EQ(full->doc->GetDroppedPacketCount(), 0u);
    const std::size_t dropped = tiny->doc->GetDroppedPacketCount();
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(dropped % CPacketStore::kBlockPackets, 0u);
    EXPECT_GT(total - dropped, CPacketStore::kBlockPackets);  // two blocks at least, the last one filling
    EXPECT_LE(total - dropped, 2 * CPacketStore::kBlockPackets);
    std::vector<std::string> kept;
    tiny->doc->VisitPackets(0, SIZE_MAX, [&](std::size_t, const CStoredPacket& p) { kept.push_back(PacketText(p)); });
    std::vector<std::string> newest;
    full->doc->VisitPackets(dropped, SIZE_MAX,
                            [&](std::size_t, const CStoredPacket& p) { newest.push_back(PacketText(p)); });
    EXPECT_EQ(kept, newest);
}

// Memory that runs out stops the load there: the frames read so far stay
// loaded, the result says why, and nothing aborts.
TEST_F(PacketMemoryTest, AllocationFailureStopsTheLoadKeepingWhatWasRead) {
    // Our own reader takes its frames in batches, on one thread or several:
    // the frames of the batch that failed count in their seconds, its
    // packets only as far as stored.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        blocksLeft.store(3);
        failArmed.store(true);
        const auto batched = LoadWithin(dir.File("run.pcap"), std::uint64_t{1} << 40, threads);
        failArmed.store(false);
        ASSERT_TRUE(batched->result.ok);
        EXPECT_TRUE(batched->result.outOfMemory);
        EXPECT_EQ(batched->doc->GetPacketCount(), 3 * CPacketStore::kBlockPackets);
        EXPECT_LT(batched->result.frames, 60'000u);
    }

    // libpcap's frame by frame reading stops at the frame that failed.
    blocksLeft.store(3);
    failArmed.store(true);
    const auto run = LoadWithin(dir.File("run.pcap"), std::uint64_t{1} << 40, 1, PcapReading::LibpcapOnly);
    failArmed.store(false);
    ASSERT_TRUE(run->result.ok);
    EXPECT_TRUE(run->result.outOfMemory);
    EXPECT_EQ(run->result.frames, 3 * CPacketStore::kBlockPackets);
    EXPECT_EQ(run->doc->GetPacketCount(), run->result.frames);
    std::int64_t seconds = 0;
    run->doc->VisitSampleWindow(0, SIZE_MAX, [&](std::size_t, const CTrafficRecord&) { ++seconds; });
    EXPECT_GT(seconds, 0);
    // Said once, with the frames that stay loaded.
    ASSERT_EQ(run->result.warnings.size(), 1u);
    EXPECT_EQ(run->result.warnings[0].kind, RefusalKind::LoadOutOfMemory);
    EXPECT_EQ(run->result.warnings[0].frames, 12288u);
}

}  // namespace
}  // namespace pelzwick::testing
