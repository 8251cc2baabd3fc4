#include "analysis/rtp_packet_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelzwick {
namespace {

struct Arrival {
    std::int32_t second;
    std::int32_t micros;
    std::uint16_t seq;
    bool streamStart = false;
};

std::vector<RtpPacketRow> Analyse(const std::vector<Arrival>& arrivals) {
    std::vector<RtpPacketInput> input;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        input.push_back(RtpPacketInput{i * 2, TimeStamp{static_cast<std::uint32_t>(a.second), a.micros}, a.seq, a.streamStart});
    }
    return AnalyseRtpPackets(input);
}

std::vector<std::string> Statuses(const std::vector<RtpPacketRow>& rows) {
    std::vector<std::string> statuses;
    for (const RtpPacketRow& row : rows) {
        statuses.push_back(DescribeRtpProblems(row));
    }
    return statuses;
}

TEST(RtpPacketTable, StatusOfEachPacket) {
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<std::string> statuses;
    } cases[] = {
        {"in order", {{10, 0, 1}, {10, 20000, 2}, {10, 40000, 3}}, {"", "", ""}},
        // 3 never comes, 5 comes late: one lost before 4, 6; 5 reordered.
        {"lost and late",
         {{10, 0, 1}, {10, 20000, 2}, {10, 40000, 4}, {10, 60000, 6}, {10, 80000, 5}, {10, 90000, 7}},
         {"", "", "lost_before=1", "", "reordered", ""}},
        {"duplicate", {{10, 0, 1}, {10, 20000, 2}, {10, 21000, 2}, {10, 40000, 3}}, {"", "", "duplicate", ""}},
        // Across the wrap of the 16-bit numbers.
        {"wrap", {{10, 0, 65534}, {10, 20000, 65535}, {10, 40000, 1}}, {"", "", "lost_before=1"}},
        // A new SSRC starts afresh: its first number is no gap.
        {"ssrc change", {{10, 0, 100}, {10, 20000, 101}, {10, 40000, 9000, true}, {10, 60000, 9001}},
         {"", "", "ssrc_change", ""}},
        // Two whole seconds without a packet; the numbers go on.
        {"silence", {{10, 0, 1}, {10, 980000, 2}, {13, 0, 3}}, {"", "", "silence_before"}},
        {"jump", {{10, 0, 1}, {10, 20000, 20000}, {10, 40000, 20001}}, {"", "jump", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Statuses(Analyse(c.arrivals)), c.statuses);
    }
}

TEST(RtpPacketTable, DeltasAndTheNextProblem) {
    const auto rows = Analyse({{10, 990000, 1}, {11, 10000, 2}, {11, 30000, 4}, {11, 50000, 5}, {11, 50000, 5}});
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_DOUBLE_EQ(rows[0].deltaMs, -1.0);
    EXPECT_DOUBLE_EQ(rows[1].deltaMs, 20.0);  // across the second's boundary
    EXPECT_EQ(rows[2].packet, 4u);
    EXPECT_EQ(FindNextProblem(rows, SIZE_MAX), 2u);
    EXPECT_EQ(FindNextProblem(rows, 2), 4u);
    EXPECT_EQ(FindNextProblem(rows, 4), 2u);  // wraps to the start
    EXPECT_EQ(FindNextProblem(Analyse({{10, 0, 1}, {10, 20000, 2}}), SIZE_MAX), SIZE_MAX);
    EXPECT_TRUE(AnalyseRtpPackets({}).empty());
}

}  // namespace
}  // namespace pelzwick
