// The live capture's pipeline against the serial worker it replaces, and
// what it does when a stage falls behind.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_files.h"
#include "capture/capture_pipeline.h"
#include "capture/live_capture.h"
#include "store/stream_endpoint.h"
#include "store/document.h"
#include "traffic_generator.h"

namespace pelzwick {
namespace {

using testing::Bytes;
using testing::TempDir;

// Everything a run leaves in the document, as text that compares whole.
std::string DocumentText(CPelzwickDoc& doc) {
    std::ostringstream text;
    for (std::size_t i = doc.GetSampleCount(); i-- > 0;) {
        const CTrafficRecord sample = doc.GetSample(i);
        text << "s " << sample.GetTime() << ' ' << sample.GetBits();
        for (const auto count : sample.GetChecksumErrors()) {
            text << ' ' << count;
        }
        text << (sample.GetRtpCounts() ? " rtp" : " -") << '\n';
    }
    for (std::size_t i = 0; i < doc.GetPacketCount(); ++i) {
        const CStoredPacket packet = doc.GetPacket(i);
        text << "p " << packet.GetTimeStamp().seconds << '.' << packet.GetTimeStamp().microseconds;
        for (const auto verdict : packet.GetChecksumVerdicts()) {
            text << ' ' << int{verdict};
        }
        text << ' ' << packet.GetRtpSeq() << '\n';
    }
    return text.str();
}

void PrepareRun(CPelzwickDoc& doc) {
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, framegen::kRtpDestination);
    ASSERT_TRUE(stream.endpoint);
    RunSelection selection = SelectionFor(StreamSide::Destination, *stream.endpoint);
    selection.checkChecksum = true;
    ApplyRunSelection(doc, selection, nullptr);
}

struct PcapCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using Handle = std::unique_ptr<pcap_t, PcapCloser>;

Handle OpenCapture(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    Handle handle(pcap_open_offline(path.c_str(), error));
    EXPECT_TRUE(handle) << error;
    return handle;
}

// Every 997th frame, the first one included, comes after a read time-out two
// seconds ahead of it. The first one shows the order in the samples: before
// any sample, it adds only its own second, so that the frames of the two
// seconds before it are counted nowhere.
bool SilenceBefore(std::uint64_t frame) { return frame % 997 == 0; }

// The serial worker: every stage called on the reading thread, frame by frame.
void ReplaySerially(const std::string& capture, CPelzwickDoc& doc, const std::string& saveFile) {
    Handle handle = OpenCapture(capture);
    CSaveFileWriter writer;
    ASSERT_TRUE(writer.Open(saveFile, SaveFileFormat{pcap_datalink(handle.get()), pcap_snapshot(handle.get()), false},
                            SaveFileRing{}, 0))
        << writer.GetError();
    CSaveFileStage save(writer);
    CFrameAccountingStage accounting(doc, pcap_datalink(handle.get()));
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    for (std::uint64_t n = 0; pcap_next_ex(handle.get(), &header, &data) > 0; ++n) {
        if (SilenceBefore(n)) {
            accounting.OnSilence(header->ts.tv_sec + 2);
        }
        save.OnFrame(*header, data);
        accounting.OnFrame(*header, data);
    }
    EXPECT_TRUE(save.Close()) << save.GetError();
}

// The same frames through the pipeline, waiting whenever the ring is full
// (a file can wait; an interface cannot).
void ReplayThroughPipeline(const std::string& capture, CPelzwickDoc& doc, const std::string& saveFile,
                           std::size_t ringBytes) {
    Handle handle = OpenCapture(capture);
    CSaveFileWriter writer;
    ASSERT_TRUE(writer.Open(saveFile, SaveFileFormat{pcap_datalink(handle.get()), pcap_snapshot(handle.get()), false},
                            SaveFileRing{}, 0))
        << writer.GetError();
    CSaveFileStage save(writer);
    CFrameAccountingStage accounting(doc, pcap_datalink(handle.get()));
    CCapturePipeline pipeline({&accounting, &save}, ringBytes);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    for (std::uint64_t n = 0; pcap_next_ex(handle.get(), &header, &data) > 0; ++n) {
        if (SilenceBefore(n)) {
            while (!pipeline.PushSilence(static_cast<std::int32_t>(header->ts.tv_sec + 2))) {
                std::this_thread::yield();
            }
        }
        while (!pipeline.TryPush(*header, data)) {
            pipeline.Publish();
            std::this_thread::yield();
        }
    }
    pipeline.Finish();
    EXPECT_EQ(pipeline.GetFramesDropped(), 0u);
    EXPECT_TRUE(save.Close()) << save.GetError();
}

TEST(CapturePipeline, ReplayGivesTheSerialWorkersSamplesPacketsAndSaveFile) {
    TempDir dir;
    const std::string capture = dir.File("generated.pcap");
    framegen::GeneratorOptions options;
    options.frames = 30'000;
    options.durationSeconds = 40;
    framegen::GeneratorStats stats;
    std::string error;
    ASSERT_TRUE(framegen::GenerateCapture(options, capture, stats, error)) << error;

    CPelzwickDoc serial;
    PrepareRun(serial);
    ReplaySerially(capture, serial, dir.File("serial.pcap"));
    const std::string expected = DocumentText(serial);
    ASSERT_EQ(serial.GetPacketCount(), stats.frames);

    // The smallest ring wraps every few hundred frames; one of 64 MiB never
    // within this capture.
    for (const std::size_t ringBytes : {std::size_t{0}, std::size_t{64} << 20}) {
        SCOPED_TRACE("ring of " + std::to_string(ringBytes) + " bytes");
        CPelzwickDoc pipelined;
        PrepareRun(pipelined);
        const std::string saved = dir.File("pipeline" + std::to_string(ringBytes) + ".pcap");
        ReplayThroughPipeline(capture, pipelined, saved, ringBytes);
        EXPECT_EQ(DocumentText(pipelined), expected);
        EXPECT_EQ(testing::ReadBytes(saved), testing::ReadBytes(dir.File("serial.pcap")));
    }
}

// Counts what reaches it; with a gate, its first batch waits until the test
// opens it.
class GatedStage final : public IFrameStage {
public:
    GatedStage() = default;
    explicit GatedStage(std::shared_future<void> open) : gate(std::move(open)) {}
    void OnBatch() override {
        if (gate.valid()) {
            gate.wait();
        }
    }
    void OnFrame(const pcap_pkthdr& header, const std::uint8_t* data) override {
        ++frames;
        lastFirstByte = data[0];
        bytes += header.caplen;
    }
    void OnSilence(std::int64_t) override { ++silences; }

    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint64_t silences = 0;
    std::uint8_t lastFirstByte = 0;

private:
    std::shared_future<void> gate;
};

TEST(CapturePipeline, StageThatFallsBehindCostsCountedDropsNeverAWait) {
    std::promise<void> open;
    GatedStage slow(open.get_future().share());
    GatedStage fast;
    constexpr std::uint64_t kFrames = 20'000;
    constexpr std::uint32_t kLength = 1000;
    std::uint64_t kept = 0;
    {
        CCapturePipeline pipeline({&slow, &fast}, 0);
        // All frames are pushed while the slow stage is held: were Push to
        // wait for room, this would never finish (the test would time out).
        pipeline.PushSilence(7);
        Bytes frame(kLength);
        pcap_pkthdr header{};
        header.caplen = header.len = kLength;
        for (std::uint64_t n = 0; n < kFrames; ++n) {
            frame[0] = static_cast<std::uint8_t>(n);
            pipeline.Push(header, frame.data());
        }
        pipeline.Publish();
        EXPECT_EQ(pipeline.GetFramesPushed(), kFrames);
        EXPECT_GT(pipeline.GetFramesDropped(), 0u);
        EXPECT_LT(pipeline.GetFramesDropped(), kFrames);
        kept = kFrames - pipeline.GetFramesDropped();
        open.set_value();
        pipeline.Finish();
        EXPECT_EQ(pipeline.GetFramesDropped(), kFrames - kept);
    }
    // Both stages saw exactly the frames that had room, the silence too.
    EXPECT_EQ(slow.frames, kept);
    EXPECT_EQ(fast.frames, kept);
    EXPECT_EQ(slow.bytes, kept * kLength);
    EXPECT_EQ(slow.silences, 1u);
    EXPECT_EQ(fast.silences, 1u);
    // The ring filled from the start: the frames kept are the first ones.
    EXPECT_EQ(slow.lastFirstByte, static_cast<std::uint8_t>(kept - 1));
}

// A stage that checks every frame: numbered in order, its bytes as written.
// While `hold` is set it waits before each batch.
class CheckingStage final : public IFrameStage {
public:
    void OnFrame(const pcap_pkthdr& header, const std::uint8_t* data) override {
        std::uint64_t number = 0;
        std::memcpy(&number, data, sizeof number);
        if (number != frames || header.caplen < sizeof number ||
            data[header.caplen - 1] != static_cast<std::uint8_t>(number * 7)) {
            ++wrong;
        }
        frames = number + 1;
        seen.store(frames, std::memory_order_release);
    }
    void OnBatch() override {
        while (hold.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> hold{false};
    std::atomic<std::uint64_t> seen{0};
    std::uint64_t frames = 0;
    std::uint64_t wrong = 0;
};

// The ring's pages: steady traffic that the stages keep up with goes round
// in the steady part only, a burst the stages fall behind in takes what it
// needs, and once they have caught up the pages beyond the steady part are
// given back, without a frame lost or changed on the way.
TEST(CapturePipeline, RingTakesMemoryOnlyAsBurstsNeedItAndGivesItBack) {
    CheckingStage held;
    CheckingStage other;
    constexpr std::size_t kRing = 64 * 1024 * 1024;
    constexpr std::uint32_t kLength = 1000;
    constexpr std::size_t kSlack = 1024 * 1024;
    CCapturePipeline pipeline({&held, &other}, kRing);
    EXPECT_LT(pipeline.GetResidentBytes(), kSlack);

    std::uint64_t pushed = 0;
    Bytes frame(kLength);
    pcap_pkthdr header{};
    header.caplen = header.len = kLength;
    const auto push = [&](std::uint64_t count) {
        for (std::uint64_t n = 0; n < count; ++n, ++pushed) {
            std::memcpy(frame.data(), &pushed, sizeof pushed);
            frame[kLength - 1] = static_cast<std::uint8_t>(pushed * 7);
            pipeline.Push(header, frame.data());
        }
        pipeline.Publish();
    };
    const auto caughtUp = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (held.seen.load(std::memory_order_acquire) != pushed ||
               other.seen.load(std::memory_order_acquire) != pushed) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    };
    const auto steady = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            push(100);
            if (!caughtUp()) {
                return false;
            }
        }
        return true;
    };

    // 200 MB of steady traffic, three times the ring.
    ASSERT_TRUE(steady(2000));
    EXPECT_LE(pipeline.GetResidentBytes(), kPipelineSteadyBytes + kSlack);

    // Bursts of 20 to 56 MB while one stage is held, each begun at another
    // place of the steady part: the ring has room for each whole, and steady
    // traffic afterwards gives back what it took.
    for (int burst = 0; burst < 4; ++burst) {
        SCOPED_TRACE(burst);
        ASSERT_TRUE(steady(13 + 29 * burst));
        held.hold = true;
        push(20'000 + 12'000 * static_cast<std::uint64_t>(burst));
        EXPECT_GE(pipeline.GetResidentBytes(), (19u + 11u * burst) * 1024 * 1024);
        held.hold = false;
        ASSERT_TRUE(caughtUp());
        ASSERT_TRUE(steady(300));
        EXPECT_LE(pipeline.GetResidentBytes(), kPipelineSteadyBytes + kSlack);
    }

    pipeline.Finish();
    EXPECT_EQ(pipeline.GetFramesDropped(), 0u);
    for (const CheckingStage* stage : {&held, &other}) {
        EXPECT_EQ(stage->frames, pushed);
        EXPECT_EQ(stage->wrong, 0u);
    }
}

}  // namespace
}  // namespace pelzwick
