#include "analysis/rtp_packet_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/rtp_analysis.h"

namespace pelzwick {
namespace {

constexpr std::int32_t kOther = -1;  // a packet of the run that is not of the stream

struct Arrival {
    std::int64_t second;
    std::int32_t micros;
    std::int32_t seq;
    bool streamStart = false;
};

using Arrivals = std::vector<Arrival>;

// `seconds` seconds of a stream at 50 packets a second from `first` on,
// numbered on from `seq` (which is left at the next number).
Arrivals Call(std::int64_t first, int seconds, std::int32_t& seq) {
    Arrivals out;
    for (std::int64_t second = first; second < first + seconds; ++second) {
        for (int i = 0; i < 50; ++i) {
            out.push_back({second, i * 20000, seq});
            seq = (seq + 1) & 0xFFFF;
        }
    }
    return out;
}

Arrivals Join(std::initializer_list<Arrivals> parts) {
    Arrivals out;
    for (const Arrivals& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The arrivals with `from` replaced by `with` (which may be longer or empty).
Arrivals Replace(Arrivals arrivals, std::int32_t from, const Arrivals& with) {
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        if (arrivals[i].seq == from) {
            arrivals.erase(arrivals.begin() + static_cast<std::ptrdiff_t>(i));
            arrivals.insert(arrivals.begin() + static_cast<std::ptrdiff_t>(i), with.begin(), with.end());
            break;
        }
    }
    return arrivals;
}

std::vector<RtpRunPacket> Inputs(const Arrivals& arrivals) {
    std::vector<RtpRunPacket> input;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        input.push_back(RtpRunPacket{i, TimeStamp{static_cast<std::uint32_t>(a.second), a.micros},
                                       RtpEntry{a.second, a.seq, a.streamStart}});
    }
    return input;
}

// What the run's analysis stores of the same packets, summed as the
// summary sums the samples: no packet verdicts asked for.
class SecondTotals final : public IRtpAnalysisTarget {
public:
    RtpPacketTotals totals;

    std::size_t GetPacketCount() override { return 0; }
    RtpEntry GetRtpEntry(std::size_t) override { return {}; }
    bool IsInputActive() const override { return false; }
    void SetInputActive(std::int32_t) override {}
    void WaitForInput(std::chrono::milliseconds) override {}
    void StoreRtpCounts(std::int64_t, std::int16_t lost, std::int16_t duplicated, std::int16_t reordered) override {
        if (lost < 0) {
            ++totals.silentSeconds;
            return;
        }
        totals.lost += static_cast<std::uint64_t>(lost);
        totals.duplicated += static_cast<std::uint64_t>(duplicated);
        totals.reordered += static_cast<std::uint64_t>(reordered);
    }
    void StoreRtpRestarts(std::uint64_t count) override { totals.restarts = count; }
    std::string FormatSecond(std::int64_t) const override { return {}; }
};

RtpPacketTotals PerSecond(const Arrivals& arrivals) {
    SecondTotals target;
    CRtpAnalyzer analyzer(target, ReportSink{});
    bool followed = false;
    for (const Arrival& a : arrivals) {
        analyzer.Feed(RtpEntry{a.second, a.seq, a.streamStart});
        if (a.streamStart && followed) {
            ++target.totals.ssrcChanges;
        }
        followed = followed || a.seq >= 0;
    }
    analyzer.Flush();
    target.totals.jumps = analyzer.GetStrayPackets();
    return target.totals;
}

std::vector<std::string> Statuses(const std::vector<RtpPacketRow>& rows) {
    std::vector<std::string> statuses;
    for (const RtpPacketRow& row : rows) {
        statuses.push_back(DescribeRtpProblems(row));
    }
    return statuses;
}

// The status of the row of the stream's packet numbered `seq` (the first
// such packet from `from` on).
std::string StatusOf(const std::vector<RtpPacketRow>& rows, std::uint16_t seq, std::size_t from = 0) {
    for (std::size_t i = from; i < rows.size(); ++i) {
        if (rows[i].seq == seq) {
            return DescribeRtpProblems(rows[i]);
        }
    }
    return "(no row)";
}

struct StreamCase {
    const char* name;
    Arrivals arrivals;
    RtpPacketTotals expected;  // lost, duplicated, reordered, restarts, ssrc changes, silent seconds, jumps
};

std::vector<StreamCase> StreamCases() {
    std::int32_t seq = 1000;
    const Arrivals clean = Call(10, 3, seq);

    // 10 s without a packet at 50 packets a second: 500 numbers lost where the
    // stream resumes, the ten seconds silent; with and without other traffic
    // in between.
    seq = 1000;
    Arrivals before = Call(10, 3, seq);
    seq += 500;
    const Arrivals outage = Join({before, Call(23, 3, seq)});
    Arrivals traffic;
    for (std::int64_t second = 13; second < 23; ++second) {
        traffic.push_back({second, 500000, kOther});
    }
    seq -= 150;
    const Arrivals outageWithTraffic = Join({before, traffic, Call(23, 3, seq)});

    // Silence suppression: the sender stops for five seconds and goes on
    // with the next number.
    seq = 1000;
    before = Call(10, 2, seq);
    const Arrivals suppressed = Join({before, Call(17, 2, seq)});

    // A take-over by another SSRC after the followed one fell silent for a
    // second, its numbers far from the first one's.
    seq = 1000;
    before = Call(10, 2, seq);
    seq = 40000;
    Arrivals other = Call(13, 2, seq);
    other.front().streamStart = true;
    const Arrivals takeOver = Join({before, other});

    // The sender restarts its numbers more than 3000 ahead, or more than 100
    // back; a single packet that far is a stray one.
    seq = 1000;
    before = Call(10, 2, seq);
    seq = 9000;
    const Arrivals jumpAhead = Join({before, Call(12, 2, seq)});
    seq = 800;
    const Arrivals jumpBack = Join({before, Call(12, 2, seq)});
    seq = 1000;
    const Arrivals stray = Replace(Call(10, 3, seq), 1075, {{11, 500000, 1075}, {11, 510000, 20000}});

    return {
        {"clean", clean, {}},
        {"outage of 10 s at 50 pps", outage, {500, 0, 0, 0, 0, 10, 0}},
        {"outage of 10 s between other traffic", outageWithTraffic, {500, 0, 0, 0, 0, 10, 0}},
        {"a loss in the first second", Replace(clean, 1020, {}), {1, 0, 0, 0, 0, 0, 0}},
        // 10 ends with 1048, 1050; 11 starts with 1049.
        {"a reorder across a second boundary",
         Replace(Replace(clean, 1050, {{11, 0, 1049}}), 1049, {{10, 980000, 1050}}),
         {0, 0, 1, 0, 0, 0, 0}},
        {"a number three times is one duplicated number",
         Replace(clean, 1060, {{11, 200000, 1060}, {11, 200100, 1060}, {11, 200200, 1060}}),
         {0, 1, 0, 0, 0, 0, 0}},
        {"a copy in the second after is a duplicate",
         Replace(clean, 1051, {{11, 20000, 1051}, {11, 20100, 1049}}),
         {0, 1, 1, 0, 0, 0, 0}},
        {"a copy two seconds later is only reordered",
         Replace(clean, 1101, {{12, 20000, 1101}, {12, 20100, 1049}}),
         {0, 0, 1, 0, 0, 0, 0}},
        {"a late packet within the second of tolerance",
         Replace(Replace(clean, 1040, {}), 1070, {{11, 400000, 1070}, {11, 400100, 1040}}),
         {0, 0, 1, 0, 0, 0, 0}},
        {"a late packet beyond the tolerance is lost and reordered",
         Replace(Replace(clean, 1030, {}), 1125, {{12, 500000, 1125}, {12, 500100, 1030}}),
         {1, 0, 1, 0, 0, 0, 0}},
        {"a forward jump over 3000, confirmed", jumpAhead, {0, 0, 0, 1, 0, 0, 1}},
        {"a jump back over 100, confirmed", jumpBack, {0, 0, 0, 1, 0, 0, 1}},
        {"a forward jump over 3000, not confirmed", stray, {0, 0, 0, 0, 0, 0, 1}},
        {"an SSRC take-over", takeOver, {0, 0, 0, 0, 1, 1, 0}},
        {"silence suppression keeps its numbers", suppressed, {0, 0, 0, 0, 0, 5, 0}},
    };
}

// Over each stream the rows carry exactly the per-second figures of the
// same packets.
TEST(RtpPacketTable, TotalsEqualThePerSecondCounts) {
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<RtpPacketRow> rows = AnalyseRtpPackets(Inputs(c.arrivals));
        const RtpPacketTotals perSecond = PerSecond(c.arrivals);
        const RtpPacketTotals perPacket = SumRtpProblems(rows);
        EXPECT_EQ(perSecond, c.expected) << "lost " << perSecond.lost << " dup " << perSecond.duplicated << " reord "
                                         << perSecond.reordered << " restarts " << perSecond.restarts << " silent "
                                         << perSecond.silentSeconds << " jumps " << perSecond.jumps;
        EXPECT_EQ(perPacket, perSecond) << "lost " << perPacket.lost << " dup " << perPacket.duplicated << " reord "
                                        << perPacket.reordered << " restarts " << perPacket.restarts << " silent "
                                        << perPacket.silentSeconds << " jumps " << perPacket.jumps;
        std::size_t streamPackets = 0;
        for (const Arrival& a : c.arrivals) {
            streamPackets += a.seq >= 0 ? 1 : 0;
        }
        EXPECT_EQ(rows.size(), streamPackets);
    }
}

TEST(RtpPacketTable, StatusOfEachPacket) {
    const std::vector<StreamCase> cases = StreamCases();
    const auto rowsOf = [&cases](const std::string& name) {
        for (const StreamCase& c : cases) {
            if (name == c.name) {
                return AnalyseRtpPackets(Inputs(c.arrivals));
            }
        }
        ADD_FAILURE() << name;
        return std::vector<RtpPacketRow>{};
    };
    auto rows = rowsOf("outage of 10 s at 50 pps");
    EXPECT_EQ(StatusOf(rows, 1650), "silence_before=10 lost_before=500");
    EXPECT_EQ(StatusOf(rows, 1651), "");
    rows = rowsOf("a reorder across a second boundary");
    EXPECT_EQ(StatusOf(rows, 1050), "");
    EXPECT_EQ(StatusOf(rows, 1049), "reordered");
    rows = rowsOf("a number three times is one duplicated number");
    ASSERT_EQ(rows.size(), 152u);
    EXPECT_EQ(Statuses(std::vector(rows.begin() + 59, rows.begin() + 64)),
              (std::vector<std::string>{"", "", "duplicate", "extra_copy", ""}));
    rows = rowsOf("a copy in the second after is a duplicate");
    EXPECT_EQ(StatusOf(rows, 1049, 50), "duplicate reordered");
    rows = rowsOf("a copy two seconds later is only reordered");
    EXPECT_EQ(StatusOf(rows, 1049, 50), "reordered");
    rows = rowsOf("a late packet within the second of tolerance");
    EXPECT_EQ(StatusOf(rows, 1041), "");  // skipped 1040, which arrives in the second after
    EXPECT_EQ(StatusOf(rows, 1040), "reordered");
    rows = rowsOf("a late packet beyond the tolerance is lost and reordered");
    EXPECT_EQ(StatusOf(rows, 1031), "lost_before=1");
    EXPECT_EQ(StatusOf(rows, 1030), "reordered");
    rows = rowsOf("a forward jump over 3000, confirmed");
    EXPECT_EQ(StatusOf(rows, 9000), "jump");
    EXPECT_EQ(StatusOf(rows, 9001), "restart");
    EXPECT_EQ(StatusOf(rows, 9002), "");
    rows = rowsOf("a forward jump over 3000, not confirmed");
    EXPECT_EQ(StatusOf(rows, 20000), "jump");
    EXPECT_EQ(StatusOf(rows, 1076), "");
    rows = rowsOf("an SSRC take-over");
    EXPECT_EQ(StatusOf(rows, 40000), "ssrc_change silence_before=1");
}

// While the run goes on, a second is judged once the second after it has
// ended: until then its packets are unjudged, then they get their losses.
TEST(RtpPacketTable, ASecondIsJudgedWhenTheSecondAfterItHasEnded) {
    const Arrivals arrivals = {{10, 0, 1}, {10, 500000, 2}, {11, 0, 3}, {11, 500000, 5},
                               {12, 0, 6}, {13, 0, 7}};
    const std::vector<RtpRunPacket> input = Inputs(arrivals);
    const auto rowsUpTo = [&input](std::size_t count, bool ended) {
        return AnalyseRtpPackets(std::span(input).first(count), ended);
    };
    // 11 is open while 12 runs: 5 has no loss yet.
    EXPECT_EQ(Statuses(rowsUpTo(5, false)), (std::vector<std::string>{"", "", "unjudged", "unjudged", "unjudged"}));
    // 12 has ended: 11 is judged, 4 is lost.
    EXPECT_EQ(Statuses(rowsUpTo(6, false)),
              (std::vector<std::string>{"", "", "", "lost_before=1", "unjudged", "unjudged"}));
    // At the end every second is judged.
    EXPECT_EQ(Statuses(rowsUpTo(5, true)), (std::vector<std::string>{"", "", "", "lost_before=1", ""}));
}

TEST(RtpPacketTable, DeltasAndTheNextProblem) {
    const auto rows = AnalyseRtpPackets(
        Inputs({{10, 990000, 1}, {11, 10000, kOther}, {11, 10000, 2}, {11, 30000, 4}, {11, 50000, 5}, {11, 50000, 5}}));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_DOUBLE_EQ(rows[0].deltaMs, -1.0);
    EXPECT_DOUBLE_EQ(rows[1].deltaMs, 20.0);  // across the second's boundary, from the stream's packet before
    EXPECT_EQ(rows[2].packet, 3u);
    EXPECT_EQ(FindNextProblem(rows, SIZE_MAX), 2u);
    EXPECT_EQ(FindNextProblem(rows, 2), 4u);
    EXPECT_EQ(FindNextProblem(rows, 4), 2u);  // wraps to the start
    EXPECT_EQ(FindNextProblem(AnalyseRtpPackets(Inputs({{10, 0, 1}, {10, 20000, 2}})), SIZE_MAX), SIZE_MAX);
    EXPECT_TRUE(AnalyseRtpPackets({}).empty());
}

}  // namespace
}  // namespace pelzwick
