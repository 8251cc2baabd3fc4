// Loads within a packet memory, and loads that run out of memory.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "capture/file_loader.h"
#include "capture_files.h"
#include "store/document.h"
#include "store/stream_endpoint.h"
#include "traffic_generator.h"

// Allocation failure on demand: once armed, the packet store's block
// allocations (arrays of a block's size) fail after `blocksLeft` more; once
// analysisArmed, every allocation of the RTP analysis thread fails after
// `analysisLeft` more.
namespace {
std::atomic<bool> failArmed{false};
std::atomic<long> blocksLeft{0};
std::atomic<bool> analysisArmed{false};
std::atomic<long> analysisLeft{0};

bool InAnalysisThread() {
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, "pelzwick-rtp") == 0;
}

void* Allocate(std::size_t size) {
    if (analysisArmed.load(std::memory_order_relaxed) && InAnalysisThread() && analysisLeft.fetch_sub(1) <= 0) {
        throw std::bad_alloc();
    }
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

std::size_t JudgedSeconds(const Run& run) {
    std::size_t judged = 0;
    run.doc->VisitSampleWindow(0, SIZE_MAX, [&judged](std::size_t, const CTrafficRecord& s) {
        judged += s.GetRtpCounts().has_value() ? 1 : 0;
    });
    return judged;
}

// Memory that runs out stops the load there: the frames read so far stay
// loaded, the counts judged so far stay, the result says why, and nothing
// aborts (an allocation failure escaping the RTP analysis thread would end
// the process; a writer waiting for an analysis that has stopped would hang).
TEST_F(PacketMemoryTest, AllocationFailureStopsTheLoadKeepingWhatWasRead) {
    enum class Failing { PacketBlock, AnalysisThread };
    struct Case {
        const char* name;
        Failing failing;
        unsigned threads;
        PcapReading reading;
        std::uint64_t packetMemory;
    };
    constexpr std::uint64_t kUnbounded = std::uint64_t{1} << 40;
    constexpr PcapReading kOwn = PcapReading::OwnWherePossible;
    constexpr PcapReading kLibpcap = PcapReading::LibpcapOnly;
    const Case cases[] = {
        // Our own reader takes its frames in batches, on one thread or
        // several: the frames of the batch that failed count in their
        // seconds, its packets only as far as stored. libpcap's frame by
        // frame reading stops at the frame that failed.
        {"a packet block, own reader, 1 thread", Failing::PacketBlock, 1, kOwn, kUnbounded},
        {"a packet block, own reader, 4 threads", Failing::PacketBlock, 4, kOwn, kUnbounded},
        {"a packet block, libpcap", Failing::PacketBlock, 1, kLibpcap, kUnbounded},
        // The analysis follows our own reader, and runs after libpcap's reading.
        {"the analysis, own reader", Failing::AnalysisThread, 4, kOwn, kUnbounded},
        {"the analysis, libpcap", Failing::AnalysisThread, 1, kLibpcap, kUnbounded},
        // The load waits for the analysis to read before it drops a block.
        {"the analysis, own reader, a tiny packet memory", Failing::AnalysisThread, 4, kOwn, 1},
        {"the analysis, libpcap, a tiny packet memory", Failing::AnalysisThread, 1, kLibpcap, 1},
    };
    const auto whole = LoadWithin(dir.File("run.pcap"), kUnbounded);
    const std::uint64_t allFrames = whole->result.frames;
    const std::size_t allJudged = JudgedSeconds(*whole);
    ASSERT_GT(allJudged, 250u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failing == Failing::PacketBlock) {
            blocksLeft.store(3);
            failArmed.store(true);
        } else {
            analysisLeft.store(200);
            analysisArmed.store(true);
        }
        const auto run = LoadWithin(dir.File("run.pcap"), c.packetMemory, c.threads, c.reading);
        failArmed.store(false);
        analysisArmed.store(false);
        ASSERT_TRUE(run->result.ok);
        EXPECT_TRUE(run->result.outOfMemory);
        // Said once, with the frames that stay loaded.
        ASSERT_EQ(run->result.warnings.size(), 1u);
        EXPECT_EQ(run->result.warnings[0].kind, RefusalKind::LoadOutOfMemory);
        EXPECT_EQ(run->result.warnings[0].frames, run->result.frames);
        std::int64_t seconds = 0;
        run->doc->VisitSampleWindow(0, SIZE_MAX, [&](std::size_t, const CTrafficRecord&) { ++seconds; });
        EXPECT_GT(seconds, 0);
        if (c.failing == Failing::PacketBlock) {
            EXPECT_EQ(run->doc->GetPacketCount(), 3 * CPacketStore::kBlockPackets);
            EXPECT_LT(run->result.frames, allFrames);
            if (c.reading == kLibpcap) {
                EXPECT_EQ(run->result.frames, 3 * CPacketStore::kBlockPackets);
            }
            continue;
        }
        const std::size_t judged = JudgedSeconds(*run);
        EXPECT_GT(judged, 0u);
        EXPECT_LT(judged, allJudged);
        EXPECT_FALSE(run->report.empty());
        if (c.reading == kLibpcap && c.packetMemory == kUnbounded) {
            EXPECT_EQ(run->result.frames, allFrames);  // read whole before the analysis ran
        }
        if (c.packetMemory == 1) {
            EXPECT_LT(run->result.frames, allFrames);  // the load stopped with the analysis
        }
    }
}

// Time stamps that go back repeat seconds, each of which then has two
// samples: an analysis that follows the load (our own reader's, or
// libpcap's within a packet memory far smaller than the file) stores its
// counts on the samples the analysis after libpcap's reading finds, not on
// the ones that existed when it judged.
TEST_F(PacketMemoryTest, RepeatedSecondsGetTheCountsOfTheFinishedRun) {
    std::vector<TestFrame> frames;
    std::uint16_t seq = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::int32_t second = 1'000'000; second < 1'000'012; ++second) {
            for (int i = 0; i < 1500; ++i) {
                if (i % 3 != 0) {
                    frames.push_back({second, i * 600, UdpFrame()});
                    continue;
                }
                const std::uint16_t number = seq++;
                if (number % 50 != 7) {  // lost
                    frames.push_back({second, i * 600, RtpFrame(number, 0x1234)});
                }
            }
        }
    }
    WritePcap(dir.File("back.pcap"), frames);
    const auto after = LoadWithin(dir.File("back.pcap"), std::uint64_t{1} << 40, 1, PcapReading::LibpcapOnly);
    ASSERT_TRUE(after->result.ok);
    ASSERT_EQ(after->result.frames, frames.size());
    ASSERT_GT(JudgedSeconds(*after), 10u);
    struct Following {
        unsigned threads;
        PcapReading reading;
        std::uint64_t packetMemory;
    };
    for (const Following& f : {Following{1, PcapReading::OwnWherePossible, std::uint64_t{1} << 40},
                               Following{4, PcapReading::OwnWherePossible, 1},
                               Following{1, PcapReading::LibpcapOnly, 1}}) {
        SCOPED_TRACE(f.threads);
        SCOPED_TRACE(f.packetMemory);
        const auto following = LoadWithin(dir.File("back.pcap"), f.packetMemory, f.threads, f.reading);
        ASSERT_TRUE(following->result.ok);
        EXPECT_EQ(following->Samples(), after->Samples());
        EXPECT_EQ(following->report, after->report);
    }
}

}  // namespace
}  // namespace pelzwick::testing
