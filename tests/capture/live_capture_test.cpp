// Live capture on the loopback interface, as root. Every capture is filtered
// to the test's own ports so that other loopback traffic cannot disturb the
// counts.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/live_capture.h"
#include "capture/live_test_support.h"
#include "frame_builder.h"
#include "store/document.h"

namespace pelzwick {
namespace {

using namespace std::chrono_literals;
using test::DatagramSender;
using test::LoopbackPort;
using test::LoopbackUdpFrameLength;
using test::RecordingSink;
using test::WaitFor;

constexpr auto kOpenLimit = 5s;
constexpr auto kDeliveryLimit = 5s;
// The read time-out and some room for a loaded machine.
constexpr auto kStopLimit = 1500ms;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/pelzwick-live-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const char* name) const { return (path / name).string(); }

private:
    std::filesystem::path path;
};

// Collects the RTP loss report; written by the analysis thread, read after Stop.
class ReportLines {
public:
    ReportSink Sink() {
        return [this](std::string_view line) {
            std::lock_guard guard(lock);
            lines.emplace_back(line);
        };
    }
    std::vector<std::string> LossLines() const {
        std::lock_guard guard(lock);
        std::vector<std::string> loss;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(loss),
                     [](const std::string& line) { return line.starts_with("Loss!!"); });
        return loss;
    }

private:
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

struct Totals {
    std::int64_t bits = 0;
    ChecksumErrors errors{};
    std::int32_t lost = 0, duplicated = 0, reordered = 0;
    std::vector<CTrafficRecord> oldestFirst;
};

Totals Sum(CPelzwickDoc& doc) {
    Totals totals;
    doc.VisitSamples([&totals](const SampleSequence& samples) {
        for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
            totals.oldestFirst.push_back(*it);
            totals.bits += it->GetBits();
            for (std::size_t i = 0; i < totals.errors.size(); ++i) {
                totals.errors[i] =
                    static_cast<std::int16_t>(totals.errors[i] + it->GetChecksumErrors()[i]);
            }
            if (const auto& counts = it->GetRtpCounts()) {
                // -1: a second without a range of the stream
                totals.lost += std::max<std::int16_t>((*counts)[0], 0);
                totals.duplicated += std::max<std::int16_t>((*counts)[1], 0);
                totals.reordered += std::max<std::int16_t>((*counts)[2], 0);
            }
        }
    });
    return totals;
}

std::string PortFilter(std::uint16_t a, std::uint16_t b) {
    return "udp and (port " + std::to_string(a) + " or port " + std::to_string(b) + ")";
}

// A frame with a wrong UDP checksum, written onto lo as it stands.
std::vector<std::uint8_t> CorruptUdpFrame(std::uint16_t port) {
    using namespace framegen;
    return BuildFrame({.ethernet = {.dst = {}, .src = {}},
                       .network = Ipv4{.src = Ip4(127, 0, 0, 1), .dst = Ip4(127, 0, 0, 1)},
                       .transport = Udp{.srcPort = 40000, .dstPort = port, .payload = Bytes(30),
                                        .checksum = Checksum::Corrupt()}});
}

class LiveCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::LoopbackCaptureUnavailable()) {
            PELZWICK_SKIP_LIVE(*why);
        }
    }

    void StartOnLoopback(const std::string& filter, LiveCaptureSettings settings = {}) {
        settings.device = "lo";
        settings.filter = filter;
        ASSERT_TRUE(capture.Start(settings, doc, sink, report.Sink()));
        ASSERT_TRUE(WaitFor([&] { return capture.IsReading() || capture.HasWorkerEnded(); }, kOpenLimit));
        ASSERT_TRUE(capture.IsReading()) << capture.GetOpenError();
    }

    CPelzwickDoc doc;
    RecordingSink sink;
    ReportLines report;
    CLiveCapture capture;
};

TEST_F(LiveCaptureTest, CountsSecondsStoresPacketsAnalysesRtpAndSavesEveryFrame) {
    LoopbackPort rtpPort;
    LoopbackPort otherPort;
    TempDir dir;
    const std::string saveFile = dir.File("live.pcap");
    RunSelection selection{.checkChecksum = true, .rtpCheck = true, .family = kFamilyIPv4};
    selection.dstAddress = {127, 0, 0, 1};
    selection.dstPort = rtpPort.Port();
    ApplyRunSelection(doc, selection, &saveFile);
    StartOnLoopback(PortFilter(rtpPort.Port(), otherPort.Port()));

    // An RTP stream with one sequence number missing, then a frame whose UDP
    // checksum is wrong.
    DatagramSender sender;
    std::vector<std::vector<std::uint8_t>> sent;
    std::int64_t expectedBits = 0;
    for (std::uint16_t seq = 100; seq < 120; ++seq) {
        if (seq == 110) {
            continue;
        }
        sent.push_back(test::RtpPayload(seq, 20));
        sender.Send(rtpPort.Port(), sent.back());
        expectedBits += LoopbackUdpFrameLength(sent.back().size()) * 8;
    }
    const std::vector<std::uint8_t> corrupt = CorruptUdpFrame(otherPort.Port());
    test::InjectLoopbackFrame(corrupt);
    expectedBits += static_cast<std::int64_t>(corrupt.size()) * 8;
    const std::size_t frameCount = sent.size() + 1;

    ASSERT_TRUE(WaitFor([&] { return capture.GetFrameCount() >= frameCount; }, kDeliveryLimit));
    // Silence: every read time-out fills the seconds up to the clock's.
    std::this_thread::sleep_for(3200ms);
    const std::int64_t stoppedAt = GetCurrentSecond();
    capture.Stop();

    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_EQ(capture.GetResult(), 1);
    EXPECT_EQ(capture.GetFrameCount(), frameCount);
    ASSERT_EQ(doc.GetPacketCount(), frameCount);

    const Totals totals = Sum(doc);
    EXPECT_EQ(totals.bits, expectedBits);
    EXPECT_EQ(totals.errors, (ChecksumErrors{0, 0, 1, 0}));
    EXPECT_EQ(totals.lost, 1);
    EXPECT_EQ(totals.duplicated, 0);
    EXPECT_EQ(totals.reordered, 0);
    EXPECT_EQ(report.LossLines(), std::vector<std::string>{"Loss!! RTPシーケンス番号：0x006e"});

    // One sample per second without holes; the seconds after the traffic
    // are there with 0 bits up to the clock.
    const auto& samples = totals.oldestFirst;
    ASSERT_FALSE(samples.empty());
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].GetTime(), samples[i - 1].GetTime() + 1) << "sample " << i;
    }
    const std::int64_t lastFrameSecond = doc.GetPacket(frameCount - 1).GetTimeStamp().seconds;
    const auto silent = std::count_if(samples.begin(), samples.end(), [&](const CTrafficRecord& r) {
        return r.GetTime() > lastFrameSecond;
    });
    EXPECT_GE(silent, 2);
    EXPECT_LE(samples.back().GetTime(), stoppedAt);
    for (const CTrafficRecord& r : samples) {
        if (r.GetTime() > lastFrameSecond) {
            EXPECT_EQ(r.GetBits(), 0) << r.GetTime();
        }
    }

    // The save file holds every frame as received, in order.
    const test::SavedFile file = test::ReadSaveFile(saveFile);
    EXPECT_EQ(file.linkType, DLT_EN10MB);
    EXPECT_EQ(file.snapshotLength, kLiveSnapshotLength);
    ASSERT_EQ(file.frames.size(), frameCount);
    for (std::size_t i = 0; i < frameCount; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const test::SavedFrame& frame = file.frames[i];
        const CStoredPacket stored = doc.GetPacket(i);
        EXPECT_EQ(frame.header.ts.tv_sec, stored.GetTimeStamp().seconds);
        EXPECT_EQ(frame.header.ts.tv_usec, stored.GetTimeStamp().microseconds);
        EXPECT_EQ(frame.header.caplen, frame.header.len);
        if (i < sent.size()) {
            ASSERT_EQ(frame.header.len, LoopbackUdpFrameLength(sent[i].size()));
            EXPECT_TRUE(std::equal(sent[i].begin(), sent[i].end(), frame.bytes.begin() + 42));
            EXPECT_EQ(stored.GetRtpSeq(), sent[i][2] << 8 | sent[i][3]);
        } else {
            EXPECT_EQ(frame.bytes, corrupt);
            EXPECT_EQ(stored.GetRtpSeq(), -1);
        }
    }
}

TEST_F(LiveCaptureTest, WithoutChecksumCheckNothingIsDecodedOrStored) {
    LoopbackPort port;
    LoopbackPort otherPort;
    ApplyRunSelection(doc, RunSelection{.checkChecksum = false}, nullptr);
    StartOnLoopback(PortFilter(port.Port(), otherPort.Port()));

    DatagramSender sender;
    std::int64_t expectedBits = 0;
    for (std::size_t size : {1u, 100u, 1400u}) {
        sender.Send(port.Port(), std::vector<std::uint8_t>(size, 0xAB));
        expectedBits += LoopbackUdpFrameLength(size) * 8;
    }
    const std::vector<std::uint8_t> corrupt = CorruptUdpFrame(otherPort.Port());
    test::InjectLoopbackFrame(corrupt);
    expectedBits += static_cast<std::int64_t>(corrupt.size()) * 8;

    ASSERT_TRUE(WaitFor([&] { return capture.GetFrameCount() >= 4; }, kDeliveryLimit));
    capture.Stop();

    EXPECT_EQ(capture.GetFrameCount(), 4u);
    EXPECT_EQ(doc.GetPacketCount(), 0u);
    const Totals totals = Sum(doc);
    EXPECT_EQ(totals.bits, expectedBits);
    EXPECT_EQ(totals.errors, (ChecksumErrors{}));
    EXPECT_TRUE(report.LossLines().empty());
}

// libpcap's dump functions read "-" as standard output; a save file named
// so is a file in the current directory all the same.
TEST_F(LiveCaptureTest, SaveFileNamedDashIsAFile) {
    LoopbackPort port;
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.File(""));
    const std::string dash = "-";
    ApplyRunSelection(doc, RunSelection{}, &dash);
    StartOnLoopback("udp and port " + std::to_string(port.Port()));
    DatagramSender sender;
    sender.Send(port.Port(), {1, 2, 3, 4});
    EXPECT_TRUE(WaitFor([&] { return capture.GetFrameCount() >= 1; }, kDeliveryLimit));
    capture.Stop();
    std::filesystem::current_path(previous);
    EXPECT_EQ(test::ReadSaveFile(dir.File("-")).frames.size(), 1u);
}

// A capture whose ring between its threads cannot be had ends at once with
// the memory named, and leaves an older save file of that name as it was.
TEST_F(LiveCaptureTest, NoRoomForTheRingLeavesTheSaveFileUntouched) {
    TempDir dir;
    const std::string saveFile = dir.File("older.pcap");
    {
        std::ofstream older(saveFile);
        older << "an older capture";
    }
    ApplyRunSelection(doc, RunSelection{}, &saveFile);
    LiveCaptureSettings settings;
    settings.pipelineBytes = std::size_t{1} << 50;  // a petabyte: never mapped
    settings.device = "lo";
    ASSERT_TRUE(capture.Start(settings, doc, sink, report.Sink()));
    ASSERT_TRUE(WaitFor([&] { return capture.HasWorkerEnded(); }, kOpenLimit));
    EXPECT_FALSE(capture.IsReading());
    capture.Stop();
    std::ifstream older(saveFile);
    std::string text;
    std::getline(older, text);
    EXPECT_EQ(text, "an older capture");
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].kind, RefusalKind::CaptureOutOfMemory);
}

// A start that goes no further once its save file is made (stopped before
// the owner's go, or no room for the ring between the threads) leaves the
// save files as they were: an existing file whole, an earlier run's ring
// file kept, no new file. While the worker waits for the go, a new file is
// there and an existing one is untouched.
TEST_F(LiveCaptureTest, AStartThatGoesNoFurtherLeavesTheSaveFilesAsTheyWere) {
    const std::string earlierRing = RingFileName("ring.pcap", 3, GetCurrentSecond() - 100);
    struct Case {
        const char* name;
        const char* save;
        SaveFileRing ring;
        const char* existing;  // a file there beforehand; null: none
    };
    const Case cases[] = {
        {"existing file", "old.pcap", {}, "old.pcap"},
        {"new file", "new.pcap", {}, nullptr},
        {"ring after an earlier run's file", "ring.pcap", SaveFileRing{1'000, 0, 1}, earlierRing.c_str()},
    };
    const auto listing = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const Case& c : cases) {
        for (const bool stopBeforeGo : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (stopBeforeGo ? ", stopped before the go" : ", no room for the ring"));
            TempDir dir;
            const std::string folder = std::filesystem::path(dir.File(c.save)).parent_path().string();
            if (c.existing != nullptr) {
                std::ofstream(dir.File(c.existing)) << "kept";
            }
            const std::vector<std::string> before = listing(folder);
            CPelzwickDoc run;
            RecordingSink said;
            CLiveCapture started;
            LiveCaptureSettings settings;
            settings.device = "lo";
            settings.saveRing = c.ring;
            if (stopBeforeGo) {
                settings.awaitRun = true;
                settings.saveFile = dir.File(c.save);
            } else {
                run.SetSaveFileName(dir.File(c.save));
                settings.pipelineBytes = std::size_t{1} << 50;  // never mapped
            }
            ASSERT_TRUE(started.Start(settings, run, said, report.Sink()));
            if (stopBeforeGo) {
                ASSERT_TRUE(WaitFor([&] { return started.IsAwaitingRun() || started.HasWorkerEnded(); }, kOpenLimit));
                ASSERT_TRUE(started.IsAwaitingRun()) << started.GetOpenError() << started.GetSaveError();
                EXPECT_EQ(listing(folder).size(), before.size() + (c.existing == nullptr || c.ring.Rotates() ? 1 : 0))
                    << "the save file is made before the go";
                if (c.existing != nullptr) {
                    std::ifstream kept(dir.File(c.existing));
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
                }
            } else {
                ASSERT_TRUE(WaitFor([&] { return started.HasWorkerEnded(); }, kOpenLimit));
            }
            started.Stop();
            EXPECT_EQ(started.GetResult(), 0);
            EXPECT_FALSE(started.SaveFailed());
            EXPECT_EQ(listing(folder), before);
            if (c.existing != nullptr) {
                std::ifstream kept(dir.File(c.existing));
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
            }
        }
    }
}

// A live capture within the smallest packet memory keeps the newest two
// blocks of packets while the RTP analysis still counts every packet.
TEST_F(LiveCaptureTest, PacketMemoryKeepsTheNewestPacketsAndEveryRtpCount) {
    LoopbackPort rtpPort;
    LoopbackPort otherPort;
    RunSelection selection{.checkChecksum = true, .rtpCheck = true, .family = kFamilyIPv4};
    selection.dstAddress = {127, 0, 0, 1};
    selection.dstPort = rtpPort.Port();
    ApplyRunSelection(doc, selection, nullptr);
    doc.SetPacketMemory(1);
    StartOnLoopback(PortFilter(rtpPort.Port(), otherPort.Port()));

    constexpr std::uint16_t kSent = 20'000;
    DatagramSender sender;
    for (std::uint16_t seq = 0; seq < kSent; ++seq) {
        sender.Send(rtpPort.Port(), test::RtpPayload(seq, 20));
        if (seq % 1000 == 999) {
            std::this_thread::sleep_for(5ms);  // no burst the kernel would drop from
        }
    }
    ASSERT_TRUE(WaitFor([&] { return capture.GetFrameCount() >= kSent; }, kDeliveryLimit));
    capture.Stop();
    ASSERT_EQ(capture.GetKernelDrops(), 0);
    ASSERT_EQ(capture.GetProgramDrops(), 0u);

    ASSERT_EQ(doc.GetPacketCount(), kSent);
    const std::size_t dropped = doc.GetDroppedPacketCount();
    EXPECT_EQ(dropped, (kSent / CPacketStore::kBlockPackets - 1) * CPacketStore::kBlockPackets);
    EXPECT_EQ(doc.GetPacket(dropped).GetRtpSeq(), static_cast<std::int32_t>(dropped));
    EXPECT_EQ(doc.GetPacket(kSent - 1).GetRtpSeq(), kSent - 1);
    const Totals totals = Sum(doc);
    EXPECT_EQ(totals.lost, 0);
    EXPECT_EQ(totals.duplicated, 0);
    EXPECT_EQ(totals.reordered, 0);
    EXPECT_EQ(totals.bits, std::int64_t{kSent} * LoopbackUdpFrameLength(test::RtpPayload(0, 20).size()) * 8);
    EXPECT_TRUE(report.LossLines().empty());
}

// A filter libpcap refuses for the interface's link type (a syntax error on
// lo; valid for Ethernet but not for "any", a cooked capture) starts no
// capture: libpcap's reason once, nothing captured, the save file untouched.
TEST_F(LiveCaptureTest, ARefusedFilterStartsNoCapture) {
    TempDir dir;
    const std::string saveFile = dir.File("kept.pcap");
    std::ofstream(saveFile) << "kept";
    const auto content = [&saveFile] {
        std::ifstream in(saveFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* device;
        const char* filter;
        const char* reason;  // part of libpcap's
    };
    for (const Case& c : {Case{"lo", "udp and port", "syntax error"},
                          Case{"any", "ether host 00:11:22:33:44:55", "ethernet addresses supported only on"}}) {
        SCOPED_TRACE(c.device);
        CPelzwickDoc run;
        run.SetSaveFileName(saveFile);
        RecordingSink said;
        CLiveCapture refused;
        LiveCaptureSettings settings;
        settings.device = c.device;
        settings.filter = c.filter;
        ASSERT_TRUE(refused.Start(settings, run, said, report.Sink()));
        ASSERT_TRUE(WaitFor([&] { return refused.HasWorkerEnded(); }, kOpenLimit));
        refused.Stop();
        EXPECT_EQ(refused.GetResult(), 0);
        EXPECT_TRUE(refused.FilterRefused());
        EXPECT_FALSE(refused.SaveFailed());
        const auto messages = said.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, RefusalKind::CaptureFilterNotCompiled);
        EXPECT_NE(messages[0].reason.find(c.reason), std::string::npos) << messages[0].reason;
        EXPECT_EQ(messages[0].path, c.device);
        EXPECT_EQ(run.GetPacketCount(), 0u);
        EXPECT_EQ(run.GetSampleCount(), 0u);
        EXPECT_EQ(content(), "kept");
    }
}

// A datagram whose first four payload bytes carry its number, big-endian.
std::vector<std::uint8_t> NumberedPayload(std::uint32_t number, std::size_t size) {
    std::vector<std::uint8_t> payload(size, 0x5A);
    for (int i = 0; i < 4; ++i) {
        payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
    }
    return payload;
}

std::uint32_t PayloadNumber(const test::SavedFrame& frame) {
    std::uint32_t number = 0;
    for (std::size_t i = 42; i < 46; ++i) {
        number = number << 8 | frame.bytes.at(i);
    }
    return number;
}

// The save file and the store hold the same frames: those captured minus the
// program's drops, in the order sent.
void ExpectSavedAndStoredAlike(CPelzwickDoc& doc, const CLiveCapture& capture, const std::string& saveFile,
                               std::size_t payload) {
    const std::uint64_t kept = capture.GetFrameCount() - capture.GetProgramDrops();
    const test::SavedFile file = test::ReadSaveFile(saveFile);
    ASSERT_EQ(file.frames.size(), kept);
    EXPECT_EQ(doc.GetPacketCount(), kept);
    EXPECT_EQ(Sum(doc).bits, static_cast<std::int64_t>(kept * LoopbackUdpFrameLength(payload) * 8));
    for (std::size_t i = 1; i < file.frames.size(); ++i) {
        ASSERT_LT(PayloadNumber(file.frames[i - 1]), PayloadNumber(file.frames[i])) << "frame " << i;
    }
}

// The decoding stage is held until every frame has been sent and taken from
// the kernel: the capture thread goes on reading, and what found no room in
// the pipeline is counted, saved nowhere and stored nowhere.
TEST_F(LiveCaptureTest, DecodingStageThatFallsBehindCostsCountedDropsNotTheCaptureThread) {
    LoopbackPort port;
    TempDir dir;
    const std::string saveFile = dir.File("slow.pcap");
    ApplyRunSelection(doc, RunSelection{.checkChecksum = true}, &saveFile);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LiveCaptureSettings settings;
    settings.pipelineBytes = 0;  // the smallest ring: about 512 KiB
    settings.decodeBatchHook = [released] { released.wait_for(20s); };
    StartOnLoopback("udp and port " + std::to_string(port.Port()), settings);

    constexpr std::uint32_t kFrames = 3000;
    constexpr std::size_t kPayload = 1000;
    DatagramSender sender;
    for (std::uint32_t n = 0; n < kFrames; ++n) {
        sender.Send(port.Port(), NumberedPayload(n, kPayload));
    }
    const bool allTaken = WaitFor([&] { return capture.GetFrameCount() >= kFrames; }, kDeliveryLimit);
    release.set_value();
    ASSERT_TRUE(allTaken) << capture.GetFrameCount() << " frames taken from the kernel";
    capture.Stop();

    EXPECT_EQ(capture.GetFrameCount(), kFrames);
    EXPECT_GT(capture.GetProgramDrops(), 0u);
    EXPECT_LT(capture.GetProgramDrops(), kFrames);
    ExpectSavedAndStoredAlike(doc, capture, saveFile, kPayload);
    // Every one of them is in the sample of its second.
    std::uint64_t inSamples = 0;
    for (const CTrafficRecord& sample : Sum(doc).oldestFirst) {
        EXPECT_GE(sample.GetProgramDrops(), 0) << sample.GetTime();
        inSamples += static_cast<std::uint64_t>(std::max(sample.GetProgramDrops(), 0));
    }
    EXPECT_EQ(inSamples, capture.GetProgramDrops());
}

// Stop while frames keep coming: the stages drain what was captured, and the
// save file ends in a whole record.
TEST_F(LiveCaptureTest, StopInTheMiddleOfABurstLeavesAWholeSaveFile) {
    LoopbackPort port;
    TempDir dir;
    const std::string saveFile = dir.File("burst.pcap");
    ApplyRunSelection(doc, RunSelection{.checkChecksum = true}, &saveFile);
    StartOnLoopback("udp and port " + std::to_string(port.Port()));

    constexpr std::size_t kPayload = 300;
    std::atomic<bool> sending{true};
    std::thread burst([&] {
        DatagramSender sender;
        for (std::uint32_t n = 0; sending.load(); ++n) {
            sender.Send(port.Port(), NumberedPayload(n, kPayload));
        }
    });
    const bool started = WaitFor([&] { return capture.GetFrameCount() >= 20000; }, kDeliveryLimit);
    capture.Stop();
    sending.store(false);
    burst.join();
    ASSERT_TRUE(started);

    EXPECT_EQ(capture.GetResult(), 1);
    ExpectSavedAndStoredAlike(doc, capture, saveFile, kPayload);
}

TEST_F(LiveCaptureTest, StopWhileWaitingInAReadReturnsWithinTheTimeOut) {
    LoopbackPort port;
    ApplyRunSelection(doc, RunSelection{}, nullptr);
    StartOnLoopback("udp and port " + std::to_string(port.Port()));
    std::this_thread::sleep_for(300ms);

    const auto started = std::chrono::steady_clock::now();
    capture.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kStopLimit);
    EXPECT_FALSE(capture.IsRunning());
    EXPECT_EQ(capture.GetResult(), 1);
}

std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

TEST_F(LiveCaptureTest, InterfaceThatGoesAwayDoesNotSpinAndStillStops) {
    // The veth end has no IPv4 address, hence no netmask: the capture opens
    // all the same.
    test::VethPair veth;
    if (!veth.Made()) {
        PELZWICK_SKIP_LIVE("cannot create a veth pair here");
    }
    ApplyRunSelection(doc, RunSelection{}, nullptr);
    ASSERT_TRUE(capture.Start({.device = veth.Name()}, doc, sink));
    ASSERT_TRUE(WaitFor([&] { return capture.IsReading() || capture.HasWorkerEnded(); }, kOpenLimit));
    ASSERT_TRUE(capture.IsReading()) << capture.GetOpenError();

    veth.Remove();
    std::this_thread::sleep_for(200ms);
    const auto before = ProcessCpuTime();
    std::this_thread::sleep_for(1s);
    // A worker that retried at once would burn the whole second.
    EXPECT_LT(ProcessCpuTime() - before, 200ms);

    // Reads failing past the limit: the reason is shown once, and the
    // capture still waits for the stop command.
    EXPECT_TRUE(WaitFor([&] { return capture.ReadFailed(); }, kReadFailureLimit + 2s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(capture.IsReading());
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, RefusalKind::CaptureReadFailed);
    EXPECT_EQ(messages[0].path, veth.Name());
    EXPECT_EQ(messages[0].reason, capture.GetReadError());

    const auto started = std::chrono::steady_clock::now();
    capture.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kStopLimit);
    EXPECT_EQ(sink.Messages().size(), 1u);
}

// Not opened: one message, and the capture counts as running (the start
// command stays refused) until it is stopped.
TEST(LiveCaptureOpen, DeviceThatCannotBeOpenedIsReportedOnceAndWaitsForStop) {
    CPelzwickDoc doc;
    RecordingSink sink;
    CLiveCapture capture;
    ASSERT_TRUE(capture.Start({.device = "pzw-no-such0"}, doc, sink));
    ASSERT_TRUE(WaitFor([&] { return capture.HasWorkerEnded(); }, kOpenLimit));
    EXPECT_EQ(capture.GetResult(), 0);
    EXPECT_FALSE(capture.GetOpenError().empty());
    EXPECT_TRUE(capture.IsRunning());
    EXPECT_FALSE(capture.Start({.device = "lo"}, doc, sink));
    capture.Stop();
    EXPECT_FALSE(capture.IsRunning());

    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, RefusalKind::CaptureOpenFailed);
    EXPECT_EQ(messages[0].reason, capture.GetOpenError());
    EXPECT_EQ(messages[0].path, "pzw-no-such0");
    EXPECT_EQ(doc.GetSampleCount(), 0u);
}


// Frames tagged with 802.1Q (and one 802.1ad + 802.1Q stack) arriving on a
// veth end are decoded behind their tags, from a real capture handle: the
// kernel takes the outer tag off on receive and libpcap puts it back.
TEST_F(LiveCaptureTest, VlanTaggedFramesOnAVethEndAreDecoded) {
    test::VethPair veth('v');
    if (!veth.Made()) {
        PELZWICK_SKIP_LIVE("cannot create a veth pair here");
    }
    RunSelection selection{.checkChecksum = true, .rtpCheck = true, .family = kFamilyIPv4};
    selection.dstAddress = {127, 0, 0, 1};
    selection.dstPort = 5004;
    ApplyRunSelection(doc, selection, nullptr);
    ASSERT_TRUE(capture.Start({.device = veth.Name()}, doc, sink, report.Sink()));
    ASSERT_TRUE(WaitFor([&] { return capture.IsReading() || capture.HasWorkerEnded(); }, kOpenLimit));
    ASSERT_TRUE(capture.IsReading()) << capture.GetOpenError();

    using namespace framegen;
    const auto rtpFrame = [](std::uint16_t seq, Link link) {
        return RewrapFrame(BuildFrame({.network = Ipv4{.src = Ip4(127, 0, 0, 1), .dst = Ip4(127, 0, 0, 1)},
                                       .transport = Udp{.dstPort = 5004, .rtp = Rtp{.sequence = seq},
                                                        .payload = Bytes(40)}}),
                           link);
    };
    std::size_t sent = 0;
    for (std::uint16_t seq = 200; seq < 230; ++seq) {
        if (seq == 215) {
            continue;  // lost
        }
        test::InjectFrame(veth.Peer(), rtpFrame(seq, seq % 2 == 0 ? Link::Vlan : Link::QinQ));
        ++sent;
    }
    test::InjectFrame(veth.Peer(), RewrapFrame(CorruptUdpFrame(5005), Link::Vlan));
    ++sent;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::size_t ours = 0;
            // The store keeps no ports: the stream's packets and the corrupt one.
            for (const CStoredPacket& p : doc.CopyPackets(0, SIZE_MAX).packets) {
                ours += p.GetRtpSeq() >= 0 || p.GetChecksumVerdicts()[2] == kVerdictWrong ? 1 : 0;
            }
            return ours >= sent;
        },
        kDeliveryLimit));
    capture.Stop();

    std::size_t followed = 0;
    std::size_t corrupt = 0;
    {
        for (const CStoredPacket& p : doc.CopyPackets(0, SIZE_MAX).packets) {
            if (p.GetRtpSeq() >= 0) {
                EXPECT_EQ(p.GetChecksumVerdicts(), (ChecksumVerdicts{1, 0, 1, 0}));
                EXPECT_GE(p.GetRtpSeq(), 200);
                EXPECT_EQ(p.GetNetworkOffset(), p.GetRtpSeq() % 2 == 0 ? 18u : 22u);
                ++followed;
            } else if (p.GetChecksumVerdicts()[2] == kVerdictWrong) {
                EXPECT_EQ(p.GetChecksumVerdicts()[2], kVerdictWrong);
                ++corrupt;
            }
        }
    }
    EXPECT_EQ(followed, sent - 1);
    EXPECT_EQ(corrupt, 1u);
    const Totals totals = Sum(doc);
    EXPECT_EQ(totals.errors[2], 1);
    // The one lost number; reported twice when the burst straddles a second
    // boundary, since the run's second second keeps the range of the first.
    const auto lossLines = report.LossLines();
    ASSERT_FALSE(lossLines.empty());
    EXPECT_LE(lossLines.size(), 2u);
    for (const std::string& line : lossLines) EXPECT_EQ(line, "Loss!! RTPシーケンス番号：0x00d7");
    EXPECT_EQ(totals.lost, static_cast<std::int32_t>(lossLines.size()));
    EXPECT_EQ(doc.GetRunNotes().followedSsrcs, std::vector<std::uint32_t>{0x11223344});
}

// On "any" libpcap hands Linux cooked frames: decoded as on lo itself.
TEST_F(LiveCaptureTest, CookedFramesOfAnyAreDecoded) {
    LoopbackPort rtpPort;
    TempDir dir;
    const std::string saveFile = dir.File("any.pcap");
    RunSelection selection{.checkChecksum = true, .rtpCheck = true, .family = kFamilyIPv4};
    selection.dstAddress = {127, 0, 0, 1};
    selection.dstPort = rtpPort.Port();
    ApplyRunSelection(doc, selection, &saveFile);
    ASSERT_TRUE(capture.Start({.device = "any", .filter = "udp and dst port " + std::to_string(rtpPort.Port())}, doc,
                              sink, report.Sink()));
    ASSERT_TRUE(WaitFor([&] { return capture.IsReading() || capture.HasWorkerEnded(); }, kOpenLimit));
    ASSERT_TRUE(capture.IsReading()) << capture.GetOpenError();

    DatagramSender sender;
    std::size_t sent = 0;
    for (std::uint16_t seq = 300; seq < 320; ++seq) {
        if (seq == 310) {
            continue;
        }
        sender.Send(rtpPort.Port(), test::RtpPayload(seq, 20));
        ++sent;
    }
    ASSERT_TRUE(WaitFor([&] { return capture.GetFrameCount() >= sent; }, kDeliveryLimit));
    capture.Stop();

    const test::SavedFile file = test::ReadSaveFile(saveFile);
    EXPECT_TRUE(file.linkType == DLT_LINUX_SLL || file.linkType == DLT_LINUX_SLL2) << file.linkType;
    ASSERT_EQ(doc.GetPacketCount(), sent);
    for (std::size_t i = 0; i < sent; ++i) {
        const CStoredPacket p = doc.GetPacket(i);
        EXPECT_EQ(p.GetNetworkOffset(), file.linkType == DLT_LINUX_SLL ? 16u : 20u);
        EXPECT_GE(p.GetRtpSeq(), 300);
        EXPECT_EQ(p.GetChecksumVerdicts()[0], kVerdictCorrect);
    }
    const Totals totals = Sum(doc);
    EXPECT_EQ(totals.duplicated, 0);
    // The one lost number; reported twice when the burst straddles a second
    // boundary, since the run's second second keeps the range of the first.
    const auto lossLines = report.LossLines();
    ASSERT_FALSE(lossLines.empty());
    EXPECT_LE(lossLines.size(), 2u);
    for (const std::string& line : lossLines) EXPECT_EQ(line, "Loss!! RTPシーケンス番号：0x0136");
    EXPECT_EQ(totals.lost, static_cast<std::int32_t>(lossLines.size()));
    EXPECT_FALSE(doc.GetRunNotes().undecodedLinkType);
}

}  // namespace
}  // namespace pelzwick
