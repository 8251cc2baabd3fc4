/*
 * Checks the per-second RTP counts of lost, duplicated and reordered packets, along with the
 * report, the handling of jumps, the range counter, the sequence comparison and the thread that
 * drives the analysis. Most cases feed hand-written packets through an analyzer into an in-memory
 * target, flush it, and compare the stored triples and report lines with literals. The flush is
 * part of the sequence, because the last seconds are judged there. The stream cases also go
 * through the packet table, whose totals must agree with the sums of the stored seconds. The
 * thread tests instead place entries in the target and let the analysis pull them out until the
 * input-active flag is off.
 */
#include "analysis/rtp_analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/rtp_packet_table.h"

namespace pelzwick {
namespace {

using Triple = std::array<std::int16_t, 3>;  // lost, duplicated, reordered
using Stored = std::map<std::int64_t, Triple>;
constexpr Triple kOk{0, 0, 0};
// Stored for a silent second that lies between two seconds of the stream. It differs from kOk,
// which means judged with nothing wrong. Seconds before the first packet of the stream or after
// its last get no entry at all.
constexpr Triple kUnset{-1, -1, -1};
constexpr std::int32_t kOther = -1;  // a packet of another stream

// An in-memory store: entries in arrival order, every stored triple kept by
// its second (the document would drop seconds without a sample; none of these
// cases relies on that). Seconds are named "T<n>" in time lines.
class FakeTarget : public IRtpAnalysisTarget {
public:
    // Read through GetRtpEntry when the thread function runs. Tests that feed an analyzer directly
    // leave it empty.
    std::vector<RtpEntry> entries;
    // Atomic because it can be polled by a running analysis while a test finishes the runner. The
    // other members are plain, so tests touch them before the analysis starts, after it has ended,
    // or from inside its own callbacks.
    std::atomic<int> active{0};
    Stored stored;
    // The map sorts by second and so hides the order of the store calls; this list keeps that
    // order.
    std::vector<std::int64_t> storeOrder;
    std::uint64_t restarts = 0;
    int waits = 0;

    std::size_t GetPacketCount() override { return entries.size(); }
    // at() throws for an index past the end, so an analysis that reads beyond the count it was
    // given fails the test instead of reading stray memory.
    RtpEntry GetRtpEntry(std::size_t index) override { return entries.at(index); }
    bool IsInputActive() const override { return active.load() != 0; }
    void SetInputActive(std::int32_t value) override { active = value; }
    // Returns at once instead of sleeping. An analysis that is caught up while the flag stays on
    // therefore loops quickly, and the count shows how often it asked.
    void WaitForInput(std::chrono::milliseconds) override { ++waits; }
    void StoreRtpCounts(std::int64_t second, std::int16_t lost, std::int16_t duplicated,
                        std::int16_t reordered) override {
        // A second stored twice keeps its last triple here, while storeOrder would show both
        // calls.
        stored[second] = Triple{lost, duplicated, reordered};
        storeOrder.push_back(second);
    }
    // Replaces the value instead of adding to it, so the argument has to be the total for the run.
    void StoreRtpRestarts(std::uint64_t count) override { restarts = count; }
    std::string FormatSecond(std::int64_t second) const override { return "T" + std::to_string(second); }
};

// The sink holds a reference to the vector, so the vector must outlive whatever keeps the sink.
// Each view is copied into a string of its own, because the text behind it need not last beyond
// the call.
ReportLineSink Collector(std::vector<std::string>& lines) {
    return [&lines](std::string_view line) { lines.emplace_back(line); };
}

// Must give the same "T<n>" text as FakeTarget::FormatSecond, since the report takes its times
// from the target.
std::string TimeLine(int second) { return "時刻：T" + std::to_string(second); }
// The digits are compared as text, so a case has to write four lower-case ones: number 10 is
// "000a" and number 502 is "01f6".
std::string LossLine(const char* hex) { return std::string("Loss!! RTPシーケンス番号：0x") + hex; }

// The sequence number is wider than 16 bits so that a case can hold values outside the number
// space, such as kOther, 70000 or -7.
struct Packet {
    std::int32_t second;
    std::int32_t seq;
};

// second -> numbers in arrival order, flattened.
std::vector<Packet> Stream(std::initializer_list<std::pair<std::int32_t, std::vector<std::int32_t>>> seconds) {
    std::vector<Packet> out;
    // The list order is the arrival order and nothing is sorted, so a case can make the time go
    // back, as the one with seconds 10, 11, 9, 12 does.
    for (const auto& [second, numbers] : seconds) {
        for (std::int32_t n : numbers) {
            out.push_back({second, n});
        }
    }
    return out;
}

// The parentheses matter: with braces, Repeat(2, 256) would give the two elements 256 and 2
// instead of 256 times the 2.
std::vector<std::int32_t> Repeat(std::int32_t n, int times) { return std::vector<std::int32_t>(times, n); }

// The first list is taken by value, extended and returned, so the caller's list stays as it was.
std::vector<std::int32_t> Concat(std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both results are compared whole: a second or line too many fails a case just as a missing one
// does, and the lines must come in the given order.
struct StreamCase {
    const char* name;
    std::vector<Packet> packets;
    Stored expected;
    std::vector<std::string> lines;
};

// Feeding alone leaves the last seconds open, because a number missing in one second may still
// arrive in the next. Flush tells the analyzer that no more will come. Lines are appended, so a
// caller that reuses its vector has to clear it first.
void RunAnalyzer(const std::vector<Packet>& packets, FakeTarget& target, std::vector<std::string>& lines) {
    CRtpAnalyzer analyzer(target, Collector(lines));
    for (const Packet& p : packets) {
        analyzer.Feed(RtpEntry{p.second, p.seq});
    }
    analyzer.Flush();
}

std::vector<std::string> TimeLines(std::initializer_list<int> seconds) {
    std::vector<std::string> lines;
    for (int second : seconds) {
        lines.push_back(TimeLine(second));
    }
    return lines;
}

// Consecutive numbers from 60000 on: 17 seconds of 4096 a second (the most
// a table lists to clear them one by one), then 14 seconds of 5000 (more:
// the table is cleared whole). Each part goes round the whole number space,
// so that a number left counted in a table comes round again: nothing lost,
// duplicated or reordered.
StreamCase CleanStream(const char* name) {
    // The expected values and lines are filled in by the loop below, next to the packets they
    // belong to.
    StreamCase c{name, {}, {}, {}};
    std::int32_t seq = 60000;
    // Seconds 10 to 26 carry 17 x 4096 = 69632 packets and seconds 27 to 40 carry 14 x 5000 =
    // 70000. Both exceed 65536, which is what makes each part pass every number at least once.
    for (std::int32_t second = 10; second < 41; ++second) {
        const int count = second < 27 ? 4096 : 5000;
        for (int i = 0; i < count; ++i) {
            c.packets.push_back({second, seq});
            // After 65535 comes 0, as in a 16-bit sequence number. The run starts at 60000, so the
            // first wrap comes in the second of its seconds.
            seq = (seq + 1) % 65536;
        }
        c.expected[second] = kOk;
        c.lines.push_back(TimeLine(second));
    }
    return c;
}

// A second is judged over the range from the number after the previous second's end to its own
// end, with arrivals summed over the second and both its neighbours. With 3 ending second 11 and
// 4, 5, 6, 8 in second 12, the range is 4..8. A 7 arriving in 13 is inside the three seconds and
// so not lost, but it counts as reordered in 13, being behind the 8. A 7 arriving in 14 is too
// late: it is lost in 12 and reordered in 14.
std::vector<StreamCase> StreamCases() {
    // The arrival counts are 8 bits wide, hence the saturation cases: 256 arrivals would wrap to 0
    // and look like a loss, and 100 + 100 would turn negative. After an outage the range simply
    // goes on from the last number received: second 11 ends at 4 and second 15 holds 11 and 12, so
    // 5 to 10 are the six lost in 15. In the restart case 9000 is left out, 9001 starts the new
    // sequence, and 4 and 9002 (0x232a) are lost, one on each side of the jump.
    return {
        {"the 100..105 example: each second's time line before its own counts",
         Stream({{10, {100, 101, 102}}, {11, {103, 104}}, {12, {105}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}},
         TimeLines({10, 11, 12})},
        {"a loss in the first second is counted once, in the first second",
         Stream({{10, {100, 102}}, {11, {103, 104}}, {12, {105}}}),
         {{10, {1, 0, 0}}, {11, kOk}, {12, kOk}},
         {TimeLine(10), LossLine("0065"), TimeLine(11), TimeLine(12)}},
        {"a second second without the stream is a silence",
         Stream({{10, {1, 2}}, {11, {kOther}}, {12, {3}}}),
         {{10, kOk}, {11, kUnset}, {12, kOk}},
         TimeLines({10, 12})},
        {"the first packet of the second second is reorder-tested against the first second",
         Stream({{10, {1, 2, 3, 5}}, {11, {4, 6}}, {12, {7}}}),
         {{10, kOk}, {11, {0, 0, 1}}, {12, kOk}},
         TimeLines({10, 11, 12})},
        {"a reorder within a second, and one just after a boundary",
         Stream({{10, {1}}, {11, {2, 4, 3, 5}}, {12, {6, 8}}, {13, {7, 9}}}),
         {{10, kOk}, {11, {0, 0, 1}}, {12, kOk}, {13, {0, 0, 1}}},
         TimeLines({10, 11, 12, 13})},
        {"7 missing in 12 but arriving in 13 is not lost",
         Stream({{10, {1}}, {11, {2, 3}}, {12, {4, 5, 6, 8}}, {13, {7, 9}}, {14, {10}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}, {13, {0, 0, 1}}, {14, kOk}},
         TimeLines({10, 11, 12, 13, 14})},
        {"7 arriving two seconds late is lost in 12 and reordered in 14",
         Stream({{10, {1}}, {11, {2, 3}}, {12, {4, 5, 6, 8}}, {13, {9}}, {14, {7, 10}}}),
         {{10, kOk}, {11, kOk}, {12, {1, 0, 0}}, {13, kOk}, {14, {0, 0, 1}}},
         {TimeLine(10), TimeLine(11), TimeLine(12), LossLine("0007"), TimeLine(13), TimeLine(14)}},
        {"range 65534..1 wraps and is visited in ascending order",
         Stream({{10, {65530}}, {11, {65531, 65532, 65533}}, {12, {65534, 1}}, {13, {2}}}),
         {{10, kOk}, {11, kOk}, {12, {2, 0, 0}}, {13, kOk}},
         {TimeLine(10), TimeLine(11), TimeLine(12), LossLine("ffff"), LossLine("0000"), TimeLine(13)}},
        {"after a second ending in 65535 the next range starts at 0",
         Stream({{10, {65533}}, {11, {65534, 65535}}, {12, {1}}, {13, {2}}}),
         {{10, kOk}, {11, kOk}, {12, {1, 0, 0}}, {13, kOk}},
         {TimeLine(10), TimeLine(11), TimeLine(12), LossLine("0000"), TimeLine(13)}},
        {"a number arriving three times is one duplicate",
         Stream({{10, {499}}, {11, {500, 500, 500, 501}}, {12, {502}}}),
         {{10, kOk}, {11, {0, 1, 0}}, {12, kOk}},
         TimeLines({10, 11, 12})},
        {"a single-second run is judged by the flush alone",
         Stream({{10, {500, 500, 500, 501, 503}}}),
         {{10, {1, 1, 0}}},
         {TimeLine(10), LossLine("01f6")}},
        {"a second with packets but none of the stream is a silence",
         Stream({{10, {1}}, {11, {2}}, {12, {3}}, {13, {kOther, kOther}}, {14, {4}}, {15, {5}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}, {13, kUnset}, {14, kOk}, {15, kOk}},
         TimeLines({10, 11, 12, 14, 15})},
        {"gap 8-9-10-13: 10 judged at once, 11 and 12 silent",
         Stream({{8, {1}}, {9, {2}}, {10, {3, 5}}, {13, {6}}, {14, {7}}}),
         {{8, kOk}, {9, kOk}, {10, {1, 0, 0}}, {11, kUnset}, {12, kUnset}, {13, kOk}, {14, kOk}},
         {TimeLine(8), TimeLine(9), TimeLine(10), LossLine("0004"), TimeLine(13), TimeLine(14)}},
        {"gap 8-9-10-13 flushed at 13",
         Stream({{8, {1}}, {9, {2}}, {10, {3, 5}}, {13, {6}}}),
         {{8, kOk}, {9, kOk}, {10, {1, 0, 0}}, {11, kUnset}, {12, kUnset}, {13, kOk}},
         {TimeLine(8), TimeLine(9), TimeLine(10), LossLine("0004"), TimeLine(13)}},
        {"a silence that kept its numbers (silence suppression) loses nothing",
         Stream({{10, {1}}, {11, {2}}, {12, {3}}, {20, {4}}, {21, {5}}, {22, {6}}, {23, {7}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}, {13, kUnset}, {14, kUnset}, {15, kUnset}, {16, kUnset},
          {17, kUnset}, {18, kUnset}, {19, kUnset}, {20, kOk}, {21, kOk}, {22, kOk}, {23, kOk}},
         TimeLines({10, 11, 12, 20, 21, 22, 23})},
        {"an outage between other traffic: its numbers are lost where the stream resumes",
         Stream({{10, {1, 2}}, {11, {3, 4}}, {12, {kOther}}, {13, {kOther}}, {14, {kOther}}, {15, {11, 12}},
                 {16, {13}}}),
         {{10, kOk}, {11, kOk}, {12, kUnset}, {13, kUnset}, {14, kUnset}, {15, {6, 0, 0}}, {16, kOk}},
         {TimeLine(10), TimeLine(11), TimeLine(15), LossLine("0005"), LossLine("0006"), LossLine("0007"),
          LossLine("0008"), LossLine("0009"), LossLine("000a"), TimeLine(16)}},
        {"an outage without any frame gives the same counts",
         Stream({{10, {1, 2}}, {11, {3, 4}}, {15, {11, 12}}, {16, {13}}}),
         {{10, kOk}, {11, kOk}, {12, kUnset}, {13, kUnset}, {14, kUnset}, {15, {6, 0, 0}}, {16, kOk}},
         {TimeLine(10), TimeLine(11), TimeLine(15), LossLine("0005"), LossLine("0006"), LossLine("0007"),
          LossLine("0008"), LossLine("0009"), LossLine("000a"), TimeLine(16)}},
        {"after an outage the second after the resumption still counts as received",
         Stream({{10, {1, 2}}, {13, {5, 6}}, {14, {4, 7}}}),
         {{10, kOk}, {11, kUnset}, {12, kUnset}, {13, {1, 0, 0}}, {14, {0, 0, 1}}},
         {TimeLine(10), TimeLine(13), LossLine("0003"), TimeLine(14)}},
        {"the silence before the stream's first packet and after its last is not judged",
         Stream({{8, {kOther}}, {9, {kOther}}, {10, {1}}, {11, {2}}, {12, {kOther}}, {13, {kOther}}}),
         {{10, kOk}, {11, kOk}},
         TimeLines({10, 11})},
        {"256 arrivals saturate and count as a duplicate, 130 too",
         Stream({{10, {1}}, {11, Concat(Repeat(2, 256), Repeat(3, 130))}, {12, {4}}}),
         {{10, kOk}, {11, {0, 2, 0}}, {12, kOk}},
         TimeLines({10, 11, 12})},
        {"sums over the three seconds saturate (100 + 100 arrivals is a duplicate)",
         Stream({{10, Repeat(1, 100)}, {11, Concat(Repeat(1, 100), {2})}, {12, {3}}}),
         {{10, {0, 1, 0}}, {11, kOk}, {12, kOk}},
         TimeLines({10, 11, 12})},
        {"entries older than the current second count in the current second",
         Stream({{10, {1}}, {11, {2}}, {9, {3}}, {12, {4}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}},
         TimeLines({10, 11, 12})},
        {"entries without the stream only: nothing judged",
         Stream({{10, {kOther}}, {11, {kOther}}, {12, {kOther}}}),
         {},
         {}},
        // A late copy of 4 after 7 must not end 13's range at 4 (6..4 would
        // wrap over the whole space as false losses); it counts as 12's
        // duplicate and as 13's reorder.
        {"a late packet behind the range end does not pull the end back",
         Stream({{10, {1}}, {11, {2}}, {12, {3, 4, 5}}, {13, {6, 7, 4}}, {14, {8}}, {15, {9}}}),
         {{10, kOk}, {11, kOk}, {12, {0, 1, 0}}, {13, {0, 0, 1}}, {14, kOk}, {15, kOk}},
         TimeLines({10, 11, 12, 13, 14, 15})},
        {"a second holding only a late packet keeps its reorder",
         Stream({{10, {1}}, {11, {2}}, {12, {3, 4, 5}}, {13, {4}}, {14, {6}}}),
         {{10, kOk}, {11, kOk}, {12, {0, 1, 0}}, {13, {0, 0, 1}}, {14, kOk}},
         TimeLines({10, 11, 12, 13, 14})},
        {"sequence numbers outside 0..65535 are not of the stream",
         Stream({{10, {5, 70000, -7}}}),
         {{10, kOk}},
         TimeLines({10})},
        {"a restart in a second joins the counts of both sequences",
         Stream({{10, {1, 3}}, {11, {5, 6, 9000, 9001, 9003}}, {12, {9004}}}),
         {{10, {1, 0, 0}}, {11, {2, 0, 0}}, {12, kOk}},
         {TimeLine(10), LossLine("0002"), TimeLine(11), LossLine("0004"), LossLine("232a"), TimeLine(12)}},
        // The tables of a second are cleared by the numbers they list, or
        // whole past 4096 of them: either way none is left over as a false
        // duplicate when the numbers come round again.
        CleanStream("a clean stream of 4096, then 5000 packets a second, each round the whole number space"),
    };
}

// Runs each case twice, by seconds through the analyzer and by packets through the packet table,
// so that the two ways of counting cannot drift apart unnoticed.
TEST(RtpAnalyzer, StreamsGiveTheirTriplesAndReportLines) {
    for (const StreamCase& c : StreamCases()) {
        // Names the case in a failure message; without it a failed comparison in this loop would
        // not tell which stream it came from.
        SCOPED_TRACE(c.name);
        FakeTarget target;
        std::vector<std::string> lines;
        RunAnalyzer(c.packets, target, lines);
        EXPECT_EQ(target.stored, c.expected);
        EXPECT_EQ(lines, c.lines);

        // The packet table, fed the same packets, carries the same counts on
        // its rows.
        RtpPacketTotals perSecond;
        for (const auto& [second, triple] : target.stored) {
            // The -1 values mark a silence and are no counts. They must be skipped before the
            // casts below, where -1 would become the largest 64-bit number and spoil the sums.
            if (triple == kUnset) {
                ++perSecond.silentSeconds;
                continue;
            }
            perSecond.lost += static_cast<std::uint64_t>(triple[0]);
            perSecond.duplicated += static_cast<std::uint64_t>(triple[1]);
            perSecond.reordered += static_cast<std::uint64_t>(triple[2]);
        }
        // Restarts are reported once for the whole run and not by second, so they come from the
        // target instead of the triples.
        perSecond.restarts = target.restarts;
        std::vector<RtpRunPacket> input;
        for (const Packet& p : c.packets) {
            // The size is read before the packet is added, which numbers the packets 0, 1, 2 and
            // so on. The same second goes into both the time stamp and the entry, so the two
            // cannot disagree.
            input.push_back(RtpRunPacket{input.size(), TimeStamp{static_cast<std::uint32_t>(p.second), 0},
                                           RtpEntry{p.second, p.seq}});
        }
        RtpPacketTotals perPacket = SumRtpProblems(AnalyseRtpPackets(input));
        // The per-second side stores no number of jumps, so this field has nothing to be compared
        // with and is cleared to let the rest be compared as a whole.
        perPacket.jumps = 0;
        EXPECT_EQ(perPacket, perSecond);
    }
}

// RFC 3550 A.1's guard: a step of more than 3000 ahead or 100 behind is
// left out, and restarts the sequence when the next number follows it.
TEST(RtpAnalyzer, JumpsAreRestartsNotLosses) {
    // A restart also counts one stray, since its first packet is left out before the next one
    // confirms it. After 4, number 3005 is 3001 ahead and set aside; 3006 follows it, giving one
    // restart and one stray. In 3, 40000, 4 nothing follows the 40000, so there is a stray but no
    // restart, and 4 carries on from 3. At exactly 3000 ahead, from 1 to 3001, the numbers 2 to
    // 3000 are 2999 losses. At exactly 100 behind, the packet is merely late.
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        Stored expected;
        std::uint64_t restarts;
        std::uint64_t strays;
    } cases[] = {
        {"3000 ahead is a loss of 2999", Stream({{10, {1}}, {11, {3001}}, {12, {3002}}}),
         {{10, kOk}, {11, {2999, 0, 0}}, {12, kOk}}, 0, 0},
        {"3001 ahead, followed by its successor, is a restart",
         Stream({{10, {1, 2, 3}}, {11, {4, 3005, 3006, 3007}}, {12, {3008}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}}, 1, 1},
        {"100 behind is a late packet: reordered, and a duplicate in its own second",
         Stream({{10, {1000, 1100}}, {11, {1000, 1101}}, {12, {1102}}}),
         {{10, {99, 1, 0}}, {11, {0, 0, 1}}, {12, kOk}}, 0, 0},
        {"101 behind, followed by its successor, is a restart",
         Stream({{10, {1000, 1001}}, {11, {1002, 900, 901, 902}}, {12, {903}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}}, 1, 1},
        {"a single stray number is left out", Stream({{10, {1, 2}}, {11, {3, 40000, 4}}, {12, {5}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}}, 0, 1},
        {"a restart across the wrap", Stream({{10, {65000, 65001}}, {11, {65002, 20000, 20001}}, {12, {20002}}}),
         {{10, kOk}, {11, kOk}, {12, kOk}}, 1, 1},
        {"a restart after an outage is no loss either",
         Stream({{10, {1, 2}}, {11, {kOther}}, {15, {9000, 9001}}, {16, {9002}}}),
         {{10, kOk}, {11, kUnset}, {12, kUnset}, {13, kUnset}, {14, kUnset}, {15, kOk}, {16, kOk}}, 1, 1},
        {"a jump across the wrap within 3000 is a loss",
         Stream({{10, {65534, 65535}}, {11, {1}}, {12, {2}}}), {{10, kOk}, {11, {1, 0, 0}}, {12, kOk}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTarget target;
        // An empty sink is allowed: the counts do not depend on anyone taking the report.
        CRtpAnalyzer analyzer(target, ReportSink{});
        for (const Packet& p : c.packets) {
            analyzer.Feed(RtpEntry{p.second, p.seq});
        }
        analyzer.Flush();
        EXPECT_EQ(target.stored, c.expected);
        // The analyzer's own count and the one handed to the target must agree.
        EXPECT_EQ(analyzer.GetRestarts(), c.restarts);
        EXPECT_EQ(target.restarts, c.restarts);
        EXPECT_EQ(analyzer.GetStrayPackets(), c.strays);
    }
}

// The first packet of a newly followed SSRC starts afresh: nothing is lost
// between the two senders' numbers, and the silence between them is marked.
TEST(RtpAnalyzer, StreamStartCountsNothingAcrossTheChange) {
    FakeTarget target;
    CRtpAnalyzer analyzer(target, ReportSink{});
    for (const Packet& p : Stream({{10, {1, 2}}, {11, {3}}})) {
        analyzer.Feed(RtpEntry{p.second, p.seq});
    }
    // The third value marks the first packet of a new stream. Without it the step from 3 to 500
    // would be within 3000 and would count 4 to 499 as 496 losses.
    analyzer.Feed(RtpEntry{13, 500, true});
    analyzer.Feed(RtpEntry{13, 502});
    analyzer.Feed(RtpEntry{14, 503});
    analyzer.Flush();
    // The one loss in second 13 is 501, inside the new stream. Second 12 is still marked silent,
    // although it lies between two streams.
    EXPECT_EQ(target.stored, (Stored{{10, kOk}, {11, kOk}, {12, kUnset}, {13, {1, 0, 0}}, {14, kOk}}));
    // A marked start is not a restart: that count is for jumps found in the numbers themselves.
    EXPECT_EQ(analyzer.GetRestarts(), 0u);
}

// Counts held until the input ends arrive as stored at once, silences and
// restarts included.
TEST(RtpAnalyzer, HeldCountsEqualCountsStoredAsJudged) {
    // Brings together what has to survive being held: a restart in second 11, a silence from 12 to
    // 15, and a loss after it. Second 11 ends at 9001 and second 16 holds 9010, so 9002 to 9009
    // are the eight lost.
    const auto packets = Stream({{10, {1, 2}}, {11, {3, 9000, 9001}}, {12, {kOther}}, {16, {9010}}, {17, {9011}}});
    FakeTarget direct;
    FakeTarget held;
    {
        CRtpAnalyzer a(direct, ReportSink{});
        // With this timing the counts stay in the analyzer until StoreHeldCounts is called, even
        // past the flush.
        CRtpAnalyzer b(held, ReportSink{}, RtpCountsTiming::AtInputEnd);
        for (const Packet& p : packets) {
            a.Feed(RtpEntry{p.second, p.seq});
            b.Feed(RtpEntry{p.second, p.seq});
        }
        a.Flush();
        b.Flush();
        // Must come before StoreHeldCounts, as it shows that neither Feed nor Flush has stored a
        // triple.
        EXPECT_TRUE(held.stored.empty());
        // Comes after Flush, so that the seconds judged by the flush are among the held ones.
        b.StoreHeldCounts();
    }
    EXPECT_EQ(held.stored, direct.stored);
    EXPECT_EQ(held.stored.at(16), (Triple{8, 0, 0}));
    EXPECT_EQ(held.stored.at(14), kUnset);
    EXPECT_EQ(held.restarts, 1u);
}

// The report hands on each judged second itself: its second, its text and
// its lost numbers, also for seconds judged at a gap and at the end.
TEST(RtpAnalyzer, ReportSinkGetsTheJudgedSeconds) {
    FakeTarget target;
    std::vector<std::pair<std::int64_t, std::vector<std::uint16_t>>> judged;
    std::vector<std::string> times;
    CRtpAnalyzer analyzer(target, [&](const RtpJudgedSecond& j) {
        // The lost numbers are copied out, because the list is compared long after the callback
        // has returned.
        judged.emplace_back(j.second, std::vector<std::uint16_t>(j.lost.begin(), j.lost.end()));
        times.emplace_back(j.time);
    });
    // Second 10 is judged at the gap and second 13 by the flush. Seconds 11 and 12 are silent and
    // must not reach the sink, so four calls are expected.
    for (const Packet& p : Stream({{8, {1}}, {9, {2}}, {10, {3, 5}}, {13, {6, 9}}})) {
        analyzer.Feed(RtpEntry{p.second, p.seq});
    }
    analyzer.Flush();
    using Judged = std::vector<std::pair<std::int64_t, std::vector<std::uint16_t>>>;
    EXPECT_EQ(judged, (Judged{{8, {}}, {9, {}}, {10, {4}}, {13, {7, 8}}}));
    EXPECT_EQ(times, (std::vector<std::string>{"T8", "T9", "T10", "T13"}));
}

// A flush without any packet before it must neither store a second nor write a line.
TEST(RtpAnalyzer, NothingReadNothingStored) {
    FakeTarget target;
    std::vector<std::string> lines;
    RunAnalyzer({}, target, lines);
    EXPECT_TRUE(target.stored.empty());
    EXPECT_TRUE(lines.empty());
}

TEST(RtpAnalyzer, LostAndReorderCountersSaturate) {
    // One second holding 0, 3000, ..., 39000 (steps a stream may take):
    // 13 x 2999 numbers lost, each reported after the second's time line,
    // while the 16-bit counter stops at 32767.
    FakeTarget target;
    std::vector<std::string> lines;
    std::vector<Packet> far;
    // Gives 14 numbers and so 13 steps, each the largest that still counts as loss and not as a
    // jump. The true total is 13 x 2999 = 38987, beyond what the 16-bit counter can hold.
    for (std::int32_t n = 0; n <= 39000; n += 3000) {
        far.push_back({10, n});
    }
    RunAnalyzer(far, target, lines);
    EXPECT_EQ(target.stored.at(10), (Triple{32767, 0, 0}));
    // The report is not cut off where the counter stops: one time line and 38987 loss lines.
    EXPECT_EQ(lines.size(), 1u + 13u * 2999u);

    // 1, then 40000 alternations 2, 1 in one second: every 1 is behind its 2.
    // The range is 1..2 (a late 1 does not pull its end back), and both
    // numbers are duplicates.
    std::vector<Packet> packets{{10, 1}};
    // Gives 40000 steps back from 2 to 1, enough to pass 32767. The arrivals of both numbers also
    // run far past what an 8-bit count holds, yet each is still one duplicate.
    for (int i = 0; i < 40000; ++i) {
        packets.push_back({10, 2});
        packets.push_back({10, 1});
    }
    FakeTarget reordered;
    // RunAnalyzer appends, and the lines of the first half are no longer needed.
    lines.clear();
    RunAnalyzer(packets, reordered, lines);
    EXPECT_EQ(reordered.stored.at(10), (Triple{0, 2, 32767}));
}

TEST(RtpAnalyzer, FlushStoresTheOlderSecondFirst) {
    FakeTarget target;
    std::vector<std::string> lines;
    // Second 11 can be judged only once 12 is known to be complete, which is at the flush. Both
    // are therefore left for the flush, which has to store 11 before 12.
    RunAnalyzer(Stream({{10, {1}}, {11, {2}}, {12, {3}}}), target, lines);
    EXPECT_EQ(target.storeOrder, (std::vector<std::int64_t>{10, 11, 12}));
}

TEST(CountSeqRange, CountsLostAndDuplicatedOverPlainAndWrappingRanges) {
    // One arrival count per sequence number, all starting at 1, meaning received once. In a range,
    // 0 is a lost number and anything above 1 is one duplicate, however large: the 127 at number 5
    // adds one, not 126.
    std::vector<std::int8_t> table(CRtpAnalyzer::kSeqSpace, 1);
    table[3] = 0;
    table[4] = 2;
    table[5] = 127;
    table[65535] = 0;
    table[0] = 3;
    // Both ends belong to the range. From 65534 to 3 it visits 65534, 65535, 0, 1, 2, 3, finding
    // 65535 and 3 lost and 0 duplicated, with the lines in that order. A first of -1 means no
    // start is known, so just the last number is looked at. A last of -1 means there is no range
    // and both counts are 0.
    struct Case {
        const char* name;
        std::int32_t first, last;
        std::int16_t lost, duplicated;
        std::vector<std::string> lines;
    } cases[] = {
        {"plain", 2, 6, 1, 2, {LossLine("0003")}},
        {"single number", 4, 4, 0, 1, {}},
        {"wrapping", 65534, 3, 2, 1, {LossLine("ffff"), LossLine("0003")}},
        {"whole space minus one, wrapping", 1, 0, 2, 3, {LossLine("0003"), LossLine("ffff")}},
        {"unset first starts at the last number", -1, 3, 1, 0, {LossLine("0003")}},
        {"unset last counts nothing", 3, -1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values that no count can have: the function must set its results, not add to them,
        // and must do so even when the range is unset.
        std::int16_t lost = -5, duplicated = -5;
        std::vector<std::string> lines;
        CountSeqRange(table.data(), c.first, c.last, lost, duplicated, Collector(lines));
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(duplicated, c.duplicated);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(CountSeqRange, EmptySinkIsAllowed) {
    // With an all-zero table each of the ten numbers 0 to 9 is lost, so there would be a line to
    // report for each; the count must come out the same without a sink.
    std::vector<std::int8_t> table(CRtpAnalyzer::kSeqSpace, 0);
    std::int16_t lost = 0, duplicated = 0;
    CountSeqRange(table.data(), 0, 9, lost, duplicated, ReportLineSink{});
    EXPECT_EQ(lost, 10);
}

// Away from the wrap, a smaller number is behind. Close to it the order turns round: after 65300,
// number 10 is 246 steps ahead, and after 10, number 65300 is behind. The pairs at 255/256 and
// 65279/65280 check that neighbours keep their plain order there. An equal number is not behind,
// so a repeated packet is a duplicate without also being a reorder.
TEST(IsSeqBehind, ZonesAndWrap) {
    struct Case {
        std::uint16_t previous, current;
        bool behind;
    } cases[] = {
        {10, 65300, true},  {65300, 10, false}, {300, 10, true},     {10, 300, false},
        {5000, 4999, true}, {5000, 5000, false}, {255, 256, false},   {256, 255, true},
        {65279, 65280, false}, {65280, 65279, true}, {65535, 0, false}, {0, 65535, true},
        {0, 255, false},    {255, 0, true},     {65535, 65280, true}, {65280, 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.current);
        EXPECT_EQ(IsSeqBehind(c.previous, c.current), c.behind);
    }
}

// The thread over a fake store gives exactly the analyzer's result.
TEST(RtpAnalysisThread, MatchesTheAnalyzerOnACompleteStore) {
    const auto packets = Stream({{8, {1}}, {9, {2}}, {10, {3, 5}}, {13, {6}}, {14, {7, 9}}});
    FakeTarget direct;
    std::vector<std::string> directLines;
    RunAnalyzer(packets, direct, directLines);

    FakeTarget threaded;
    for (const Packet& p : packets) {
        // Filled in completely before the analysis starts, with the flag left at 0, so the input
        // has already ended when the first entry is read.
        threaded.entries.push_back({p.second, p.seq});
    }
    std::vector<std::string> lines;
    // Called directly, so it runs on the test's own thread and returns once the input has ended
    // and the entries are used up.
    RtpAnalysisThread(threaded, Collector(lines));
    EXPECT_EQ(threaded.stored, direct.stored);
    EXPECT_EQ(lines, directLines);
    // With the input already ended there is nothing to wait for; a wait here would be a needless
    // delay.
    EXPECT_EQ(threaded.waits, 0);
}

// A worker that appends its last entry and clears the flag right after the
// analysis has read the count must not lose that entry.
class LateAppendTarget : public FakeTarget {
public:
    // Counts the calls so that the append happens at one fixed point, which makes the race
    // repeatable without a second thread.
    int countCalls = 0;
    std::size_t GetPacketCount() override {
        // Taken before the append on purpose. The second call returns the old count of 1 although
        // the store then holds two entries and the flag is off. An analysis that trusted this
        // count after seeing the flag off would miss the last entry, so it has to read the count
        // again.
        const std::size_t count = entries.size();
        if (++countCalls == 2) {
            entries.push_back({11, 2});
            active = 0;
        }
        return count;
    }
};

TEST(RtpAnalysisThread, EntryAppendedJustBeforeTheEndOfInputIsRead) {
    LateAppendTarget target;
    target.entries.push_back({10, 1});
    // Set so that the analysis does not take the single entry for the complete input at the start.
    target.active = 1;
    std::vector<std::string> lines;
    RtpAnalysisThread(target, Collector(lines));
    // Second 11 exists only in the late entry, so its presence shows that the entry was read.
    EXPECT_EQ(target.stored, (Stored{{10, kOk}, {11, kOk}}));
}

TEST(RtpAnalysisThread, WaitsWhileCaughtUpAndInputActive) {
    class EndsOnThirdWait : public FakeTarget {
    public:
        void WaitForInput(std::chrono::milliseconds period) override {
            EXPECT_EQ(period, kRtpPollPeriod);
            // Replaces the base method, so it has to do the counting itself. The first two waits
            // bring nothing new and must not end the analysis while the flag is on; the third
            // brings the last entry and ends the input.
            if (++waits == 3) {
                entries.push_back({11, 2});
                active = 0;
            }
        }
    } target;
    target.entries.push_back({10, 1});
    target.active = 1;
    std::vector<std::string> lines;
    RtpAnalysisThread(target, Collector(lines));
    // Exactly three: a fourth would mean waiting on after the input had ended.
    EXPECT_EQ(target.waits, 3);
    EXPECT_EQ(target.stored, (Stored{{10, kOk}, {11, kOk}}));
}

TEST(RtpAnalysisRunner, SetsTheFlagRunsAndJoins) {
    FakeTarget target;
    // Filled before Start, because the vector has no lock and must not change under a running
    // analysis.
    target.entries = {{10, 1}, {11, 2}};
    std::vector<std::string> lines;
    RtpAnalysisRunner runner;
    // The runner uses the target and, through the sink, the lines until Finish; both are declared
    // before it and so outlive it.
    runner.Start(target, Collector(lines));
    EXPECT_TRUE(runner.IsRunning());
    runner.Finish();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(target.active.load(), 0);
    // Read after Finish, since the map is a plain container that the analysis writes to while it
    // runs.
    EXPECT_EQ(target.stored, (Stored{{10, kOk}, {11, kOk}}));
    runner.Finish();  // a second Finish is harmless
}

}  // namespace
}  // namespace pelzwick
