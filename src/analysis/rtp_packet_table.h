#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/packet_info.h"
#include "analysis/rtp_input.h"

namespace pelzwick {

class CRtpAnalyzer;

// One packet of the followed RTP stream as the store keeps it.
struct RtpPacketInput {
    std::size_t packet = 0;  // index in the run's packets
    TimeStamp arrival;
    std::uint16_t seq = 0;
    bool streamStart = false;  // the first packet of a newly followed SSRC
};

// One packet of the run as the table reads it: its index in the run's
// packets, its arrival and the entry the run's sequence analysis reads of it
// (seq -1: not a packet of the followed stream, which still moves the
// analysis' clock on).
struct RtpRunPacket {
    std::size_t packet = 0;
    TimeStamp arrival;
    RtpEntry entry;
};

// What the run's sequence analysis decided about a packet, or about the
// stream just before it. Each count of the per-second figures is on exactly
// one row: the lost numbers on the packets that skipped them, a duplicated
// number on its first repeat, a reorder on the reordered packet, a restart
// on the packet that confirmed it, a silence on the packet that ended it.
enum RtpPacketProblem : std::uint8_t {
    kRtpLostBefore = 1,      // numbers it skipped ahead over never arrived in time (lostBefore of them)
    kRtpDuplicate = 2,       // the first repeat of its number: a duplicated number
    kRtpReordered = 4,       // behind the stream's packet received before it
    kRtpSsrcChange = 8,      // the stream changed to a new SSRC with it
    kRtpSilenceBefore = 16,  // silenceSeconds whole seconds without a packet of the stream before it
    kRtpJump = 32,           // too far from the highest number: left out of the counts
    kRtpRestart = 64,        // follows the jump before it: the sender restarted its sequence
    kRtpExtraCopy = 128,     // a third or later copy of a duplicated number (not counted again)
};

struct RtpPacketRow {
    std::size_t packet = 0;
    TimeStamp arrival;
    std::uint16_t seq = 0;
    double deltaMs = -1.0;  // since the stream's packet before it; -1 for the first
    std::uint8_t problems = 0;
    std::uint32_t lostBefore = 0;      // with kRtpLostBefore: how many numbers
    std::uint32_t silenceSeconds = 0;  // with kRtpSilenceBefore: how many seconds
    // False while the packet's second waits for the second after it (a live
    // run): losses and duplicates are decided then.
    bool judged = true;
};

// The rows' problems counted as the run's figures count them.
struct RtpPacketTotals {
    std::uint64_t lost = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t reordered = 0;
    std::uint64_t restarts = 0;
    std::uint64_t ssrcChanges = 0;
    std::uint64_t silentSeconds = 0;
    std::uint64_t jumps = 0;
    friend bool operator==(const RtpPacketTotals&, const RtpPacketTotals&) = default;
};

// The followed stream's packets, one row each, with the statuses the run's
// own sequence analysis (CRtpAnalyzer, with every rule of the per-second
// counts: RFC 3550 A.1's restart guard, the second of tolerance, losses
// across a silence) decides for them. Fed every packet of the run in order,
// as the run's analysis is, it gives exactly the per-second figures.
class CRtpPacketTable {
public:
    CRtpPacketTable();
    ~CRtpPacketTable();
    CRtpPacketTable(const CRtpPacketTable&) = delete;
    CRtpPacketTable& operator=(const CRtpPacketTable&) = delete;

    void Feed(const RtpRunPacket& packet);
    // The rows. `inputEnded`: the run has ended, its last seconds are judged
    // as the run's analysis judges them at the end; otherwise the rows of
    // the seconds still open stay unjudged. Feed must not follow.
    std::vector<RtpPacketRow> Finish(bool inputEnded);

private:
    class Verdicts;
    std::unique_ptr<Verdicts> verdicts;
    std::unique_ptr<CRtpAnalyzer> analyzer;
};

// The rows of `packets` (every packet of the run, in order).
std::vector<RtpPacketRow> AnalyseRtpPackets(std::span<const RtpRunPacket> packets, bool inputEnded = true);

RtpPacketTotals SumRtpProblems(std::span<const RtpPacketRow> rows);

// The row after `from` (or the first, for from == SIZE_MAX) with a problem,
// wrapping to the start; SIZE_MAX when none has one.
std::size_t FindNextProblem(const std::vector<RtpPacketRow>& rows, std::size_t from);

// A row's status as words for a table file: "ssrc_change silence_before=N
// restart lost_before=N duplicate extra_copy reordered jump unjudged", those
// that apply, in this order.
std::string DescribeRtpProblems(const RtpPacketRow& row);

}  // namespace pelzwick
