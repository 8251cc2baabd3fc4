#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/packet_info.h"

namespace pelzwick {

// One packet of the followed RTP stream as the store keeps it.
struct RtpPacketInput {
    std::size_t packet = 0;  // index in the run's packets
    TimeStamp arrival;
    std::uint16_t seq = 0;
    bool streamStart = false;  // the first packet of a newly followed SSRC
};

// What is wrong with a packet, or with the stream just before it.
enum RtpPacketProblem : std::uint8_t {
    kRtpLostBefore = 1,     // numbers between the highest so far and it never arrived
    kRtpDuplicate = 2,      // its number had arrived before
    kRtpReordered = 4,      // behind the highest number so far, arriving for the first time
    kRtpSsrcChange = 8,     // the stream changed to a new SSRC with it
    kRtpSilenceBefore = 16, // at least one whole second without a packet of the stream before it
    kRtpJump = 32,          // far from the highest number (a restart or a stray packet)
};

struct RtpPacketRow {
    std::size_t packet = 0;
    TimeStamp arrival;
    std::uint16_t seq = 0;
    double deltaMs = -1.0;  // since the stream's packet before it; -1 for the first
    std::uint8_t problems = 0;
    std::uint32_t lostBefore = 0;  // with kRtpLostBefore: how many numbers
};

// The rows of the packets in arrival order. Numbers are followed as the
// run's sequence analysis follows them (RFC 3550 A.1): the highest number
// moves ahead by at most 3000; a number up to 100 behind it is a duplicate
// or reordered; anything further is a jump. A gap ahead counts as lost only
// for the numbers that never arrive later in the same sequence (a packet
// that comes late is reordered, not lost). A new SSRC starts afresh.
std::vector<RtpPacketRow> AnalyseRtpPackets(std::span<const RtpPacketInput> packets);

// The row after `from` (or the first, for from == SIZE_MAX) with a problem,
// wrapping to the start; SIZE_MAX when none has one.
std::size_t FindNextProblem(const std::vector<RtpPacketRow>& rows, std::size_t from);

// A row's problems as words for a table file: "ssrc_change silence_before
// lost_before=N duplicate reordered jump", those that apply, in this order.
std::string DescribeRtpProblems(const RtpPacketRow& row);

}  // namespace pelzwick
