#include "analysis/rtp_packet_table.h"

#include <algorithm>
#include <unordered_set>

namespace pelzwick {
namespace {

constexpr std::int32_t kMaxDropout = 3000;
constexpr std::int32_t kMaxMisorder = 100;

// The distance from `highest` to `seq` on the 16-bit circle, -32768 .. 32767.
std::int32_t Distance(std::uint16_t highest, std::uint16_t seq) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - highest));
}

double MillisecondsBetween(const TimeStamp& from, const TimeStamp& to) {
    return (static_cast<double>(to.seconds) - from.seconds) * 1000.0 +
           (static_cast<double>(to.microseconds) - from.microseconds) / 1000.0;
}

}  // namespace

std::vector<RtpPacketRow> AnalyseRtpPackets(std::span<const RtpPacketInput> packets) {
    std::vector<RtpPacketRow> rows;
    rows.reserve(packets.size());
    // Extended numbers (cycles of 65536 counted) of the current sequence.
    std::unordered_set<std::int64_t> received;
    std::int64_t highest = 0;
    bool started = false;
    // The gaps ahead: the row, and the extended numbers it skipped.
    struct Gap {
        std::size_t row;
        std::int64_t first;
        std::int64_t last;
    };
    std::vector<Gap> sequenceGaps;
    const auto closeSequence = [&] {
        for (const Gap& gap : sequenceGaps) {
            std::uint32_t lost = 0;
            for (std::int64_t n = gap.first; n <= gap.last; ++n) {
                lost += received.count(n) == 0 ? 1 : 0;
            }
            if (lost > 0) {
                rows[gap.row].problems |= kRtpLostBefore;
                rows[gap.row].lostBefore = lost;
            }
        }
        sequenceGaps.clear();
        received.clear();
        started = false;
    };
    for (const RtpPacketInput& packet : packets) {
        RtpPacketRow row;
        row.packet = packet.packet;
        row.arrival = packet.arrival;
        row.seq = packet.seq;
        if (!rows.empty()) {
            const TimeStamp& before = rows.back().arrival;
            row.deltaMs = MillisecondsBetween(before, packet.arrival);
            if (static_cast<std::int64_t>(packet.arrival.seconds) - before.seconds >= 2) {
                row.problems |= kRtpSilenceBefore;
            }
        }
        if (packet.streamStart && started) {
            closeSequence();
            row.problems |= kRtpSsrcChange;
        }
        if (!started) {
            started = true;
            highest = packet.seq;
            received.insert(highest);
            rows.push_back(row);
            continue;
        }
        const std::int32_t distance = Distance(static_cast<std::uint16_t>(highest & 0xFFFF), packet.seq);
        const std::int64_t extended = highest + distance;
        if (distance > 0 && distance <= kMaxDropout) {
            if (distance > 1) {
                sequenceGaps.push_back(Gap{rows.size(), highest + 1, extended - 1});
            }
            highest = extended;
            received.insert(extended);
        } else if (distance <= 0 && distance >= -kMaxMisorder) {
            row.problems |= received.insert(extended).second ? kRtpReordered : kRtpDuplicate;
        } else {
            // Too far either way: the sender restarted, or a stray packet.
            // Judged from here as a sequence that starts.
            closeSequence();
            started = true;
            highest = packet.seq;
            received.insert(highest);
            row.problems |= kRtpJump;
        }
        rows.push_back(row);
    }
    closeSequence();
    return rows;
}

std::size_t FindNextProblem(const std::vector<RtpPacketRow>& rows, std::size_t from) {
    const std::size_t n = rows.size();
    if (n == 0) {
        return SIZE_MAX;
    }
    const std::size_t start = from >= n ? 0 : from + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t row = (start + i) % n;
        if (rows[row].problems != 0) {
            return row;
        }
    }
    return SIZE_MAX;
}

std::string DescribeRtpProblems(const RtpPacketRow& row) {
    std::string text;
    const auto add = [&text](const std::string& word) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    };
    if ((row.problems & kRtpSsrcChange) != 0) {
        add("ssrc_change");
    }
    if ((row.problems & kRtpSilenceBefore) != 0) {
        add("silence_before");
    }
    if ((row.problems & kRtpLostBefore) != 0) {
        add("lost_before=" + std::to_string(row.lostBefore));
    }
    if ((row.problems & kRtpDuplicate) != 0) {
        add("duplicate");
    }
    if ((row.problems & kRtpReordered) != 0) {
        add("reordered");
    }
    if ((row.problems & kRtpJump) != 0) {
        add("jump");
    }
    return text;
}

}  // namespace pelzwick
