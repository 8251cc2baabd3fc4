/*
 * Locates UDP payloads in decoded frames and sorts the RTP packets among them into streams with
 * loss, order and jitter figures. Each frame fed can move one shared clock list, `advances`; a
 * candidate's packet also goes through AddPacket, which counts its steps and either keeps it
 * pending or feeds it to the stream's own analyzer. Analyzers take in the clock list late, just
 * before their next packet or in Finish, so a frame costs no work for the other streams. Finish
 * judges what is still open, and later feeding has no effect. GetStreams can be called before or
 * after it.
 */
#include "analysis/rtp_streams.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "analysis/rtp_analysis.h"
#include "analysis/rtp_header.h"

namespace pelzwick {

namespace {

constexpr std::uint16_t kProtoUdp = 17;
constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kUdpHeader = 8;

// Sequence steps that count as a stream moving on: 1 to 100 (mod 65,536).
constexpr std::uint16_t kMaxGoodStep = 100;

// After this many clock advances without a packet of its stream an analyzer
// holds no count any more (every table and range has been rotated out), so
// further advances only move its clock.
constexpr std::size_t kAdvancesToEmpty = 3;

// Tests for 90 % in whole numbers. 10 packets have 9 steps and need goodSteps * 10 >= 81, so all 9
// must be good; 21 packets have 20 steps and 18 are enough. With 0 or 1 packets it is true, which
// is why the callers also ask for kMinStreamPackets.
bool HasGoodSteps(std::uint64_t packets, std::uint64_t goodSteps) {
    const std::uint64_t steps = packets > 0 ? packets - 1 : 0;
    return goodSteps * 10 >= steps * 9;
}

std::int64_t Micros(TimeStamp time) {
    // Widened to 64 bits before the multiplication, since seconds since an epoch times a million
    // do not fit in 32.
    return static_cast<std::int64_t>(time.seconds) * 1'000'000 + time.microseconds;
}

// Collects the triples of judged seconds into totals; a -1 (a second without
// the stream) adds nothing, as in the run's summary.
class TotalsTarget final : public IRtpAnalysisTarget {
public:
    std::int64_t lost = 0;
    std::int64_t duplicated = 0;
    std::int64_t reordered = 0;
    std::int64_t restarts = 0;

    std::size_t GetPacketCount() override { return 0; }
    RtpEntry GetRtpEntry(std::size_t) override { return {}; }
    bool IsInputActive() const override { return false; }
    void SetInputActive(std::int32_t) override {}
    void WaitForInput(std::chrono::milliseconds) override {}
    void StoreRtpCounts(std::int64_t, std::int16_t lostCount, std::int16_t duplicatedCount,
                        std::int16_t reorderedCount) override {
        // The counts of judged seconds are added up; the maximum with 0 keeps a -1 from lowering
        // the total.
        lost += std::max<std::int16_t>(lostCount, 0);
        duplicated += std::max<std::int16_t>(duplicatedCount, 0);
        reordered += std::max<std::int16_t>(reorderedCount, 0);
    }
    void StoreRtpSilence(std::int64_t, std::int64_t) override {}
    // Replaces the value instead of adding to it, unlike the counts above.
    void StoreRtpRestarts(std::uint64_t count) override { restarts = static_cast<std::int64_t>(count); }
    std::string FormatSecond(std::int64_t) const override { return {}; }
};

}  // namespace

// Reads the same fields as the key's ==, so equal keys hash equally. Both read all 16 address
// bytes, which is why the unused bytes of an IPv4 address have to be 0.
std::size_t RtpStreamKeyHash::operator()(const RtpStreamKey& key) const {
    // The fields in 64-bit words, each mixed in with a multiply and a shift.
    const auto word = [](const Ipv6Address& a, std::size_t at) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            w = (w << 8) | a[at + i];
        }
        return w;
    };
    // The three values fill separate bits: the SSRC the upper 32, the source port the next 16, the
    // destination port the lowest 16.
    std::uint64_t h = static_cast<std::uint64_t>(key.ssrc) << 32 | static_cast<std::uint64_t>(key.srcPort) << 16 |
                      key.dstPort;
    for (const std::uint64_t w : {word(key.src, 0), word(key.src, 8), word(key.dst, 0), word(key.dst, 8),
                                  static_cast<std::uint64_t>(key.family)}) {
        // The product is meant to wrap at 64 bits. A multiplication carries differences only
        // upward, so the shift after it brings high bits back down into the low ones.
        h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

namespace {

// Where a decoded frame's UDP header starts, and whether the frame is IPv6;
// nothing for a frame without a UDP header. The decoder fills the IPv6
// addresses only for IPv6 and the header length only for IPv4 (plain or in
// PPPoE).
std::optional<std::pair<std::size_t, bool>> UdpHeaderAt(const CPacketInfo& packet,
                                                        std::span<const std::uint8_t> frame) {
    if (packet.GetProtocol() != kProtoUdp || packet.GetFragmentOffset() != 0) {
        return std::nullopt;
    }
    std::size_t transport = 0;
    // Either field marks the frame as IPv6, but the offset and both addresses are needed to go on,
    // so a partly filled packet is turned away. CopyEndpoints and IsStreamKeyOf dereference the
    // addresses on the strength of this check.
    const bool ipv6 = packet.GetSrcAddr6() || packet.GetUpperOffset();
    if (ipv6) {
        if (!packet.GetUpperOffset() || !packet.GetSrcAddr6() || !packet.GetDstAddr6()) {
            return std::nullopt;
        }
        transport = static_cast<std::size_t>(*packet.GetUpperOffset());
    } else {
        if (packet.GetIpHeaderLength() < kIpv4MinHeader) {
            return std::nullopt;
        }
        transport = packet.GetNetworkOffset() + static_cast<std::size_t>(packet.GetLinkOffset()) + packet.GetIpHeaderLength();
    }
    // The frame must hold the whole UDP header, and the UDP length must cover it. PayloadAt
    // depends on both: otherwise its subtraction would wrap below zero.
    if (packet.GetTransportLength() < kUdpHeader || transport + kUdpHeader > frame.size()) {
        return std::nullopt;
    }
    return std::pair{transport, ipv6};
}

std::span<const std::uint8_t> PayloadAt(const CPacketInfo& packet, std::span<const std::uint8_t> frame,
                                        std::size_t transport) {
    // The UDP length counts its own 8 header bytes. With the header at 34 and a length of 180, a
    // frame of 214 bytes gives 172 payload bytes from 42 on; the same frame cut off at 100 bytes
    // gives 58.
    const std::size_t end = std::min(frame.size(), transport + packet.GetTransportLength());
    return frame.subspan(transport + kUdpHeader, end - transport - kUdpHeader);
}

// The family, addresses (IPv4 in the first four bytes, the rest left 0) and
// ports of a UDP packet into a datagram or a stream key.
template <typename Endpoints>
void CopyEndpoints(const CPacketInfo& packet, bool ipv6, Endpoints& out) {
    if (ipv6) {
        out.family = kFamilyIPv6;
        out.src = *packet.GetSrcAddr6();
        out.dst = *packet.GetDstAddr6();
    } else {
        out.family = kFamilyIPv4;
        // Writes only the IPv4 bytes, so `out` must come in with zeroed addresses, as a newly made
        // datagram or key does.
        std::copy(packet.GetSrcAddr().begin(), packet.GetSrcAddr().end(), out.src.begin());
        std::copy(packet.GetDstAddr().begin(), packet.GetDstAddr().end(), out.dst.begin());
    }
    out.srcPort = packet.GetSrcPort();
    out.dstPort = packet.GetDstPort();
}

}  // namespace

std::optional<std::span<const std::uint8_t>> UdpPayloadOf(const CPacketInfo& packet,
                                                          std::span<const std::uint8_t> frame) {
    const auto header = UdpHeaderAt(packet, frame);
    if (!header) {
        return std::nullopt;
    }
    return PayloadAt(packet, frame, header->first);
}

std::optional<UdpDatagram> UdpDatagramOf(const CPacketInfo& packet, std::span<const std::uint8_t> frame) {
    const auto header = UdpHeaderAt(packet, frame);
    if (!header) {
        return std::nullopt;
    }
    UdpDatagram datagram;
    datagram.time = packet.GetTimeStamp();
    CopyEndpoints(packet, header->second, datagram);
    // The payload is a view into `frame`, so the frame's bytes must outlive the datagram.
    datagram.payload = PayloadAt(packet, frame, header->first);
    return datagram;
}

std::optional<std::span<const std::uint8_t>> UdpPayloadOf(const CPacketInfo& packet,
                                                          std::span<const std::uint8_t> frame, bool& ipv6) {
    const auto header = UdpHeaderAt(packet, frame);
    if (!header) {
        return std::nullopt;
    }
    // Written only when a payload is found; otherwise the caller's value stays.
    ipv6 = header->second;
    return PayloadAt(packet, frame, header->first);
}

RtpStreamKey StreamKeyOf(const CPacketInfo& packet, bool ipv6, std::uint32_t ssrc) {
    RtpStreamKey key;
    CopyEndpoints(packet, ipv6, key);
    key.ssrc = ssrc;
    return key;
}

// `ipv6` must be what UdpPayloadOf told for this packet. The SSRC and ports are compared first, so
// most other streams can be ruled out without touching the addresses.
bool IsStreamKeyOf(const RtpStreamKey& key, const CPacketInfo& packet, bool ipv6, std::uint32_t ssrc) {
    if (key.ssrc != ssrc || key.srcPort != packet.GetSrcPort() || key.dstPort != packet.GetDstPort()) {
        return false;
    }
    if (ipv6) {
        return key.family == kFamilyIPv6 && key.src == *packet.GetSrcAddr6() && key.dst == *packet.GetDstAddr6();
    }
    // An IPv4 key's addresses are 0 beyond their first 4 bytes.
    const auto& src = packet.GetSrcAddr();
    const auto& dst = packet.GetDstAddr();
    return key.family == kFamilyIPv4 && std::equal(src.begin(), src.end(), key.src.begin()) &&
           std::equal(dst.begin(), dst.end(), key.dst.begin());
}

std::optional<RtpPacketFacts> ReadRtpPacket(const CPacketInfo& packet, std::span<const std::uint8_t> frame,
                                            bool anyHeader) {
    bool ipv6 = false;
    const auto payload = UdpPayloadOf(packet, frame, ipv6);
    if (!payload) {
        return std::nullopt;
    }
    const std::optional<RtpHeader> rtp = ReadRtpHeader(*payload);
    // `anyHeader` lifts only the candidate test; a payload that ReadRtpHeader cannot read still
    // gives nothing.
    if (!rtp || (!anyHeader && !IsRtpCandidate(*rtp))) {
        return std::nullopt;
    }
    return RtpPacketFacts{StreamKeyOf(packet, ipv6, rtp->ssrc), *rtp};
}

// The sequence analysis of one stream and the totals it has written.
struct CRtpStreamDiscovery::Sequence {
    // Declared before the analyzer, which is built with a reference to it and so must be made
    // after it and destroyed before it.
    TotalsTarget totals;
    CRtpAnalyzer analyzer{totals, ReportSink{}};
};

// Starts out collecting pending packets and leaves that state once: either an analyzer takes them
// over or sequenceDropped is set. The pending list is empty from then on, while packets, steps and
// jitter go on being counted in every state.
struct CRtpStreamDiscovery::Candidate {
    // A packet kept until the candidate's analyzer exists: its entry, and the
    // number of clock advances before and after it arrived.
    struct Pending {
        std::int64_t second = 0;
        std::uint16_t sequence = 0;
        std::uint32_t advancesBefore = 0;
        std::uint32_t advancesAfter = 0;
    };

    RtpStreamKey key;
    std::uint8_t payloadType = 0;
    std::uint64_t packets = 0;
    std::uint64_t goodSteps = 0;
    std::uint16_t lastSequence = 0;
    TimeStamp firstTime;
    TimeStamp lastTime;
    CRtpJitter jitter;
    std::unique_ptr<Sequence> sequence;
    std::vector<Pending> pending;
    bool sequenceDropped = false;  // no totals: pending overflowed or no analyzer left
    std::size_t advancesFed = 0;   // clock advances the analyzer has taken in
};

CRtpStreamDiscovery::CRtpStreamDiscovery(std::uint32_t rate) : otherClockRate(rate) {}

CRtpStreamDiscovery::~CRtpStreamDiscovery() = default;

void CRtpStreamDiscovery::Feed(std::int64_t second, const UdpDatagram* datagram) {
    const std::optional<RtpHeader> header = datagram != nullptr ? ReadRtpHeader(datagram->payload) : std::nullopt;
    Feed(second, datagram, header ? &*header : nullptr);
}

void CRtpStreamDiscovery::Feed(std::int64_t second, const UdpDatagram* datagram, const RtpHeader* header) {
    if (finished) {
        return;
    }
    // A frame that is no candidate still moves the clock, since a stream's seconds can pass while
    // only other traffic arrives.
    if (datagram == nullptr || header == nullptr || !IsRtpCandidate(*header)) {
        FeedClock(second);
        return;
    }
    RtpStreamKey key;
    key.family = datagram->family;
    key.src = datagram->src;
    key.dst = datagram->dst;
    key.srcPort = datagram->srcPort;
    key.dstPort = datagram->dstPort;
    key.ssrc = header->ssrc;
    Feed(second, key, datagram->time, *header);
}

void CRtpStreamDiscovery::Feed(std::int64_t second, const RtpStreamKey& key, TimeStamp time,
                               const RtpHeader& header) {
    if (finished) {
        return;
    }
    // Packets of a stream mostly follow each other or one other stream's:
    // the last two streams found are tried before the table.
    const auto is = [&](std::size_t at) { return at != kNoCandidate && key == candidates[at]->key; };
    // Two streams that alternate just swap places here, without a lookup in the table. With last A
    // and previous B, a packet of B makes B last; a packet of a third stream C then makes B
    // previous and C last.
    if (!is(lastCandidate) && is(previousCandidate)) {
        std::swap(lastCandidate, previousCandidate);
    } else if (!is(lastCandidate)) {
        previousCandidate = lastCandidate;
        lastCandidate = Admit(key);
    }
    // Without a candidate, the packet counts only as time passing.
    if (lastCandidate != kNoCandidate) {
        FeedPacket(lastCandidate, second, time, header.payloadType, header.sequence, header.timestamp);
    } else {
        FeedClock(second);
    }
}

std::size_t CRtpStreamDiscovery::Admit(const RtpStreamKey& key) {
    if (finished) {
        return kNoCandidate;
    }
    auto found = index.find(key);
    if (found != index.end()) {
        return found->second;
    }
    // Checked after the lookup, so streams already known are still found when the table is full;
    // only new keys are refused.
    if (candidates.size() == kMaxCandidates) {
        complete = false;
        return kNoCandidate;
    }
    candidates.push_back(std::make_unique<Candidate>());
    candidates.back()->key = key;
    // The value is the position in `candidates`. Nothing is removed from there, so positions
    // handed out stay good.
    index.emplace(key, candidates.size() - 1);
    return candidates.size() - 1;
}

void CRtpStreamDiscovery::FeedPacket(std::size_t candidate, std::int64_t second, TimeStamp time,
                                     std::uint8_t payloadType, std::uint16_t sequence, std::uint32_t timestamp) {
    if (finished) {
        return;
    }
    // AddPacket has to run before FeedClock: it compares the packet's second with the list as it
    // was, to tell whether this packet is the one that moves the clock. The other way round, the
    // analyzer would be given that advance separately, ahead of the packet.
    AddPacket(*candidates[candidate], second, time, payloadType, sequence, timestamp);
    FeedClock(second);
}

void CRtpStreamDiscovery::FeedClock(std::int64_t second) {
    if (finished) {
        return;
    }
    // Only a strictly later second is kept, so the list is ascending and grows with seconds rather
    // than frames: 10, 10, 11, 10, 13 leaves 10, 11, 13.
    if (advances.empty() || second > advances.back()) {
        advances.push_back(second);
    }
}

void CRtpStreamDiscovery::AddPacket(Candidate& c, std::int64_t second, TimeStamp time, std::uint8_t payloadType,
                                    std::uint16_t sequence, std::uint32_t timestamp) {
    if (c.packets == 0) {
        c.payloadType = payloadType;
        c.firstTime = time;
    } else {
        // The cast takes the difference modulo 65,536, so 65535 followed by 2 is a step of 3. A
        // repeat gives 0 and a step back by one gives 65535, neither of them good.
        const auto step = static_cast<std::uint16_t>(sequence - c.lastSequence);
        if (step >= 1 && step <= kMaxGoodStep) {
            ++c.goodSteps;
        }
    }
    ++c.packets;
    // Follows late packets too: 5, 7, 6, 8 gives the steps 2, 65535 and 2, so only one is bad.
    c.lastSequence = sequence;
    c.lastTime = time;
    c.jitter.Feed(Micros(time), timestamp, RtpClockRate(payloadType, otherClockRate));

    // The entry that follows the stream advances the clock itself when it is
    // the first of a later second, so the analyzer is caught up to the
    // advances before it.
    const std::size_t before = advances.size();
    // Must be the same test as in FeedClock, because `after` stands for the size of the list once
    // FeedPacket has called it. With advances 10, 11 a packet in second 12 gets before 2 and after
    // 3; the next one in second 12 gets 3 and 3.
    const bool advancing = advances.empty() || second > advances.back();
    const std::size_t after = before + (advancing ? 1 : 0);
    if (c.sequence) {
        CatchUp(c, before);
        c.sequence->analyzer.Feed(RtpEntry{second, sequence});
        c.advancesFed = after;
        return;
    }
    if (c.sequenceDropped) {
        return;
    }
    // Reached by the packet after the last one that fits. Giving up is final: a gap in the kept
    // packets would make the totals wrong, so the stream goes without them.
    if (c.pending.size() == kMaxPendingPackets) {
        c.sequenceDropped = true;
        c.pending = {};
        return;
    }
    c.pending.push_back({second, sequence, static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(after)});
    // Tested at each kept packet, so the analyzer can start at the 10th packet at the earliest, or
    // later once enough good steps have made up for bad ones.
    if (c.packets >= kMinStreamPackets && HasGoodSteps(c.packets, c.goodSteps)) {
        StartSequence(c);
    }
}

void CRtpStreamDiscovery::StartSequence(Candidate& c) {
    // The stream can still be listed, with its totals left at -1.
    if (analyzed == kMaxAnalyzedStreams) {
        c.sequenceDropped = true;
        c.pending = {};
        return;
    }
    ++analyzed;
    c.sequence = std::make_unique<Sequence>();
    // The pending packets' own advances are not in `advances` yet for the
    // newest one; every earlier one's are.
    for (const Candidate::Pending& entry : c.pending) {
        // Repeats for each kept packet what AddPacket does with an analyzer at hand: the advances
        // before it, the packet, then the new position. The analyzer thus sees the same order as
        // if it had been there from the start.
        CatchUp(c, entry.advancesBefore);
        c.sequence->analyzer.Feed(RtpEntry{entry.second, entry.sequence});
        c.advancesFed = entry.advancesAfter;
    }
    c.pending = {};
}

void CRtpStreamDiscovery::CatchUp(Candidate& c, std::size_t upTo) const {
    if (c.advancesFed >= upTo) {
        return;
    }
    CRtpAnalyzer& analyzer = c.sequence->analyzer;
    // The sequence -1 marks an entry that is no packet of the stream and only moves the clock.
    const auto feedClock = [&](std::size_t i) { analyzer.Feed(RtpEntry{advances[i], -1}); };
    const std::size_t missing = upTo - c.advancesFed;
    // Up to four advances are fed one by one. For more, the first three empty the analyzer and the
    // last sets its clock: from 5 up to 20 it feeds 5, 6, 7 and 19 and skips 8 to 18. A long pause
    // therefore costs four calls however many seconds it lasted.
    if (missing <= kAdvancesToEmpty + 1) {
        for (std::size_t i = c.advancesFed; i < upTo; ++i) {
            feedClock(i);
        }
    } else {
        for (std::size_t i = c.advancesFed; i < c.advancesFed + kAdvancesToEmpty; ++i) {
            feedClock(i);
        }
        feedClock(upTo - 1);
    }
    c.advancesFed = upTo;
}

void CRtpStreamDiscovery::Finish() {
    if (finished) {
        return;
    }
    for (const auto& candidate : candidates) {
        if (candidate->sequence) {
            // The remaining advances come before Flush, so a stream that stopped early still sees
            // the run's later seconds pass before its open ones are judged.
            CatchUp(*candidate, advances.size());
            candidate->sequence->analyzer.Flush();
        }
    }
    // Turns the feeding calls and a second Finish into no-ops, so no analyzer is flushed twice.
    finished = true;
}

std::vector<RtpStreamSummary> CRtpStreamDiscovery::GetStreams() const {
    std::vector<RtpStreamSummary> streams;
    for (const auto& candidate : candidates) {
        const Candidate& c = *candidate;
        // Judged anew at each call, on the steps so far: a stream listed earlier can drop out
        // after many bad steps, even if it has an analyzer.
        if (c.packets < kMinStreamPackets || !HasGoodSteps(c.packets, c.goodSteps)) {
            continue;
        }
        RtpStreamSummary s;
        s.key = c.key;
        s.payloadType = c.payloadType;
        s.packets = c.packets;
        // Without an analyzer the summary keeps its -1 defaults, which tells "not kept" apart from
        // a counted 0.
        if (c.sequence) {
            s.lost = c.sequence->totals.lost;
            s.duplicated = c.sequence->totals.duplicated;
            s.reordered = c.sequence->totals.reordered;
            s.restarts = c.sequence->totals.restarts;
        }
        s.maxDeltaMs = c.jitter.GetMaxDeltaMs();
        s.meanJitterMs = c.jitter.GetMeanJitterMs();
        s.maxJitterMs = c.jitter.GetMaxJitterMs();
        s.firstTime = c.firstTime;
        s.lastTime = c.lastTime;
        streams.push_back(s);
    }
    // Streams with 500 packets from 12.0 s, 500 from 11.5 s and 900 come out as 900, then 11.5 s,
    // then 12.0 s. The stable sort leaves full ties in the order in which the streams were
    // admitted.
    std::stable_sort(streams.begin(), streams.end(), [](const RtpStreamSummary& a, const RtpStreamSummary& b) {
        if (a.packets != b.packets) {
            return a.packets > b.packets;
        }
        return std::tie(a.firstTime.seconds, a.firstTime.microseconds) <
               std::tie(b.firstTime.seconds, b.firstTime.microseconds);
    });
    return streams;
}

}  // namespace pelzwick
