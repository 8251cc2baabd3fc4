// The RTP analysis thread following a document that a worker fills while a
// reader redraws from it, compared with the same analysis over the finished
// document.
#include "store/document.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/rtp_analysis.h"
#include "frame_builder.h"

namespace pelzwick {
namespace {

namespace fg = pelzwick::framegen;

constexpr std::uint16_t kStreamPort = 5004;
constexpr std::uint16_t kOtherPort = 6000;
constexpr fg::Ip4Addr kStreamDst = fg::Ip4(192, 168, 0, 2);

struct Planned {
    std::int32_t second;
    std::int32_t seq;  // -1: a packet of another stream
};

// 120 seconds of 25 packets a second from 65000 (so the numbers wrap), with
// drops, duplicates, swaps, foreign packets, a silent gap (60..62) and a
// second without the stream (80).
std::vector<Planned> PlanStream(std::int32_t firstSecond) {
    std::vector<Planned> out;
    std::uint16_t seq = 65000;
    int n = 0;
    for (std::int32_t s = 0; s < 120; ++s) {
        if (s >= 60 && s <= 62) {
            continue;
        }
        const std::int32_t second = firstSecond + s;
        for (int i = 0; i < 25; ++i, ++n) {
            if (n % 7 == 3 || s == 80) {
                out.push_back({second, -1});
                continue;
            }
            const std::uint16_t number = seq++;
            if (n % 97 == 5) {
                continue;  // lost
            }
            out.push_back({second, number});
            if (n % 53 == 9) {
                out.push_back({second, number});  // duplicated
            }
            if (n % 41 == 17 && out.size() >= 2 && out[out.size() - 2].second == second) {
                std::swap(out[out.size() - 1], out[out.size() - 2]);  // reordered
            }
        }
    }
    return out;
}

CPacketInfo MakePacket(const Planned& p) {
    // Filled field by field: GCC 12 warns about the members a designated
    // initialiser leaves out.
    fg::Udp udp;
    udp.dstPort = p.seq >= 0 ? kStreamPort : kOtherPort;
    udp.rtp = fg::Rtp{};
    udp.rtp->sequence = static_cast<std::uint16_t>(p.seq >= 0 ? p.seq : 1);
    udp.payload = fg::Bytes(20);
    fg::Ipv4 ipv4;
    ipv4.dst = kStreamDst;
    fg::Frame description;
    description.network = ipv4;
    description.transport = udp;
    const std::vector<std::uint8_t> frame = fg::BuildFrame(description);
    const auto length = static_cast<std::uint32_t>(frame.size());
    const CaptureHeader header{static_cast<std::uint32_t>(p.second), 0, length, length};
    CPacketInfo info(&header, frame, static_cast<std::int32_t>(length));
    info.Decode();
    std::array<std::uint8_t, 16> address{};
    std::copy(kStreamDst.begin(), kStreamDst.end(), address.begin());
    info.MatchRtpStream(address, kStreamPort, kSelectDestination, kFamilyIPv4);
    info.ReleaseFrame();
    return info;
}

// Appends like a live worker: every second gets its sample (silent seconds
// with 0 bits) before its packets.
void AppendRange(CPelzwickDoc& doc, const std::vector<Planned>& plan, const std::vector<CPacketInfo>& packets,
                 std::size_t begin, std::size_t end, std::optional<std::int32_t>& newest) {
    for (std::size_t i = begin; i < end; ++i) {
        const std::int32_t second = plan[i].second;
        while (!newest || *newest < second) {
            newest = newest ? *newest + 1 : second;
            doc.AddSample(CTrafficRecord(*newest, 0));
        }
        doc.AddPacket(packets[i]);
        doc.AddToSample(0, 8 * 62, nullptr);
    }
}

struct Result {
    std::vector<std::optional<RtpCounts>> counts;  // newest first
    std::vector<std::string> lines;
};

Result Collect(CPelzwickDoc& doc, std::vector<std::string> lines) {
    Result r{{}, std::move(lines)};
    doc.VisitSampleWindow(0, SIZE_MAX, [&r](std::size_t, const CTrafficRecord& sample) {
        r.counts.push_back(sample.GetRtpCounts());
    });
    return r;
}

TEST(DocumentRtpAnalysis, FollowingAGrowingStoreGivesTheSingleThreadedResult) {
    const std::vector<Planned> plan = PlanStream(1'700'000'000);
    std::vector<CPacketInfo> packets;
    for (const Planned& p : plan) {
        packets.push_back(MakePacket(p));
        ASSERT_EQ(packets.back().GetRtpSeq(), p.seq) << "frame of second " << p.second;
    }

    // Reference: the whole store first, then the analysis on this thread.
    CPelzwickDoc reference;
    std::optional<std::int32_t> newest;
    AppendRange(reference, plan, packets, 0, plan.size(), newest);
    std::vector<std::string> referenceLines;
    RtpAnalysisThread(reference, [&](std::string_view line) { referenceLines.emplace_back(line); });
    const Result expected = Collect(reference, std::move(referenceLines));

    CPelzwickDoc doc;
    std::vector<std::string> lines;  // written by the analysis thread only, read after the join
    std::atomic<bool> writing{true};
    std::thread worker([&] {
        RtpAnalysisRunner analysis;
        analysis.Start(doc, [&lines](std::string_view line) { lines.emplace_back(line); });
        std::optional<std::int32_t> workerNewest;
        const std::size_t half = plan.size() / 2;
        AppendRange(doc, plan, packets, 0, half, workerNewest);
        // Let the analysis catch up and wait; the rest arrives and the input
        // ends while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        AppendRange(doc, plan, packets, half, plan.size(), workerNewest);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        analysis.Finish();
        writing = false;
    });
    // A redraw's reads while the worker and the analysis run.
    std::int32_t seen = 0;
    while (writing) {
        seen = std::max(seen, doc.VisitSamples([](const SampleSequence& s) {
            return GetMaxRtpCount(s, 601, 0);
        }));
    }
    worker.join();

    const Result result = Collect(doc, std::move(lines));
    EXPECT_EQ(result.counts, expected.counts);
    EXPECT_EQ(result.lines, expected.lines);

    // The stream exercises every kind of count.
    bool lost = false, duplicated = false, reordered = false, unset = false;
    int unjudged = 0;
    for (const auto& c : expected.counts) {
        if (!c) {
            ++unjudged;
            continue;
        }
        lost |= (*c)[0] > 0;
        duplicated |= (*c)[1] > 0;
        reordered |= (*c)[2] > 0;
        unset |= (*c)[0] == -1;
    }
    EXPECT_TRUE(lost && duplicated && reordered && unset);
    // Every second of the stream's life is judged, the silent gap's marked.
    EXPECT_EQ(unjudged, 0);
    EXPECT_FALSE(expected.lines.empty());
}

// Records what an analyzer stores and reports.
class RecordingTarget final : public IRtpAnalysisTarget {
public:
    std::vector<std::array<std::int64_t, 4>> stored;
    std::vector<std::string> lines;

    std::size_t GetPacketCount() override { return 0; }
    RtpEntry GetRtpEntry(std::size_t) override { return {}; }
    bool IsInputActive() const override { return false; }
    void SetInputActive(std::int32_t) override {}
    void WaitForInput(std::chrono::milliseconds) override {}
    void StoreRtpCounts(std::int64_t second, std::int16_t lost, std::int16_t duplicated,
                        std::int16_t reordered) override {
        stored.push_back({second, lost, duplicated, reordered});
    }
    std::string FormatSecond(std::int64_t second) const override { return std::to_string(second); }
    ReportSink Sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// The document feeds the analysis block by block, each block's records read
// in place: fed in pieces that begin and end inside blocks, across them and
// past the end of the store, the analysis judges as when fed GetRtpEntry one
// by one.
TEST(DocumentRtpAnalysis, FeedingInPiecesGivesTheEntriesOneByOne) {
    CPelzwickDoc doc;
    std::optional<std::int32_t> newest;
    for (const std::int32_t start : {1'700'000'000, 1'700'000'200, 1'700'000'400}) {
        const std::vector<Planned> plan = PlanStream(start);
        std::vector<CPacketInfo> packets;
        for (const Planned& p : plan) {
            packets.push_back(MakePacket(p));
        }
        AppendRange(doc, plan, packets, 0, plan.size(), newest);
    }
    constexpr std::size_t kBlock = CPacketStore::kBlockPackets;
    const std::size_t count = doc.GetPacketCount();
    ASSERT_GT(count, 2 * kBlock);

    RecordingTarget oneByOne;
    {
        CRtpAnalyzer analyzer(oneByOne, oneByOne.Sink());
        for (std::size_t i = 0; i < count + 10; ++i) {
            analyzer.Feed(doc.GetRtpEntry(i));
        }
        analyzer.Flush();
    }
    RecordingTarget pieces;
    {
        CRtpAnalyzer analyzer(pieces, pieces.Sink());
        std::size_t next = 0;
        for (const std::size_t end : {std::size_t{1}, kBlock - 3, kBlock + 5, 2 * kBlock, count - 5, count + 10}) {
            doc.FeedRtpEntries(next, end - next, analyzer);
            next = end;
        }
        analyzer.Flush();
    }
    EXPECT_EQ(pieces.stored, oneByOne.stored);
    EXPECT_EQ(pieces.lines, oneByOne.lines);
    EXPECT_GT(oneByOne.stored.size(), 300u);
    EXPECT_FALSE(oneByOne.lines.empty());
}

}  // namespace
}  // namespace pelzwick
