#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "analysis/packet_info.h"
#include "analysis/rtp_header.h"
#include "analysis/rtp_jitter.h"

namespace pelzwick {

// What identifies one RTP stream: the UDP flow and the SSRC.
struct RtpStreamKey {
    std::int32_t family = kFamilyIPv4;  // kFamilyIPv4 or kFamilyIPv6
    Ipv6Address src{};                  // network order; IPv4 in the first 4 bytes, the rest 0
    Ipv6Address dst{};
    std::uint16_t srcPort = 0;
    std::uint16_t dstPort = 0;
    std::uint32_t ssrc = 0;
    friend bool operator==(const RtpStreamKey&, const RtpStreamKey&) = default;
};

struct RtpStreamKeyHash {
    std::size_t operator()(const RtpStreamKey& key) const;
};

// One UDP datagram as the discovery reads it.
struct UdpDatagram {
    TimeStamp time;
    std::int32_t family = kFamilyIPv4;
    Ipv6Address src{};
    Ipv6Address dst{};
    std::uint16_t srcPort = 0;
    std::uint16_t dstPort = 0;
    std::span<const std::uint8_t> payload;  // the captured bytes of the UDP payload
};

// The UDP datagram a decoded frame carries, with its payload limited to the
// smaller of the captured bytes and the UDP length; nothing for any other
// frame and for a later fragment (which has no UDP header). `frame` is the
// frame the packet was decoded from.
std::optional<UdpDatagram> UdpDatagramOf(const CPacketInfo& packet, std::span<const std::uint8_t> frame);
// The payload of UdpDatagramOf alone.
std::optional<std::span<const std::uint8_t>> UdpPayloadOf(const CPacketInfo& packet,
                                                          std::span<const std::uint8_t> frame);

// UdpPayloadOf, telling also whether the frame is IPv6 (its addresses are
// then GetSrcAddr6 and GetDstAddr6).
std::optional<std::span<const std::uint8_t>> UdpPayloadOf(const CPacketInfo& packet,
                                                          std::span<const std::uint8_t> frame, bool& ipv6);
// The key of the stream of a frame that UdpPayloadOf found a payload in,
// with the SSRC of its RTP header; IsStreamKeyOf compares `key` with it
// without making it.
RtpStreamKey StreamKeyOf(const CPacketInfo& packet, bool ipv6, std::uint32_t ssrc);
bool IsStreamKeyOf(const RtpStreamKey& key, const CPacketInfo& packet, bool ipv6, std::uint32_t ssrc);

// An RTP packet as the discovery reads it: the key of its stream and its
// header.
struct RtpPacketFacts {
    RtpStreamKey key;
    RtpHeader header;
};
// The RTP header at the start of the frame's UDP datagram (as UdpDatagramOf
// finds it) with its stream's key; nothing for a frame without one, and for
// a header that is no candidate (IsRtpCandidate) unless `anyHeader`.
std::optional<RtpPacketFacts> ReadRtpPacket(const CPacketInfo& packet, std::span<const std::uint8_t> frame,
                                            bool anyHeader);

// One stream found in a run.
struct RtpStreamSummary {
    RtpStreamKey key;
    std::uint8_t payloadType = 0;  // of the stream's first packet
    std::uint64_t packets = 0;
    // Totals of the sequence analysis over the stream as the followed-stream
    // analysis computes them when this stream is the one followed; -1 when
    // they were not kept (see CRtpStreamDiscovery).
    std::int64_t lost = -1;
    std::int64_t duplicated = -1;
    std::int64_t reordered = -1;
    std::int64_t restarts = -1;  // of the sequence (RFC 3550 A.1), not changes of SSRC
    double maxDeltaMs = 0.0;
    double meanJitterMs = 0.0;
    double maxJitterMs = 0.0;
    TimeStamp firstTime;
    TimeStamp lastTime;
};

// Finds the RTP streams of a run in one pass over its frames.
//
// A candidate is a UDP flow plus SSRC whose packets carry RTP version 2 with
// a payload type outside 72-76 (RTCP). It is listed when it has at least
// kMinStreamPackets packets and at least 90 % of its successive sequence
// number steps are 1 to 100 (mod 65,536).
//
// The sequence totals come from one CRtpAnalyzer per stream, fed the
// stream's own packets and, in between, the clock advances every other frame
// of the run brings, so that they equal what following that stream reports.
// An analyzer holds 256 KiB and is set up once a candidate has had
// kMinStreamPackets packets with 90 % good steps; until then its packets are
// kept (at most kMaxPendingPackets of them). A candidate that qualifies only
// later, or beyond kMaxAnalyzedStreams analyzers, keeps no totals (-1).
// Beyond kMaxCandidates candidates new flows are no longer examined, and
// IsComplete() turns false.
//
// Not thread-safe: one writer, and readers synchronised by the owner.
class CRtpStreamDiscovery {
public:
    static constexpr std::uint64_t kMinStreamPackets = 10;
    static constexpr std::size_t kMaxPendingPackets = 64;
    static constexpr std::size_t kMaxAnalyzedStreams = 256;
    static constexpr std::size_t kMaxCandidates = 65536;

    // `otherClockRate`: the clock rate of payload types without a static one.
    explicit CRtpStreamDiscovery(std::uint32_t otherClockRate = kDefaultRtpClockRate);
    ~CRtpStreamDiscovery();
    CRtpStreamDiscovery(const CRtpStreamDiscovery&) = delete;
    CRtpStreamDiscovery& operator=(const CRtpStreamDiscovery&) = delete;

    // Every frame of the run, in order: its second, and its UDP datagram when
    // it carries one (null otherwise).
    void Feed(std::int64_t second, const UdpDatagram* datagram);
    // Feed with the RTP header of the datagram's payload already read
    // (ReadRtpHeader; null when there is none), so that the payload is not
    // read again.
    void Feed(std::int64_t second, const UdpDatagram* datagram, const RtpHeader* header);

    // Feed in two steps, for a feeder that has read the frames' stream keys
    // before: Admit tells the candidate of a key (what Feed takes a
    // candidate packet of that key into), made at the call when the key is
    // new; kNoCandidate beyond kMaxCandidates (IsComplete() turns false) and
    // after Finish. The candidate stays the key's for the run, so it may be
    // kept for the key's later packets. Then FeedPacket for a candidate
    // packet of it (arriving at `time`, of the run's second `second`), or
    // FeedClock for every other frame (including a candidate packet whose
    // key has no candidate).
    static constexpr std::size_t kNoCandidate = SIZE_MAX;
    std::size_t Admit(const RtpStreamKey& key);
    void FeedPacket(std::size_t candidate, std::int64_t second, TimeStamp time, std::uint8_t payloadType,
                    std::uint16_t sequence, std::uint32_t timestamp);
    void FeedClock(std::int64_t second);
    // Feed of a candidate packet (IsRtpCandidate(header)) whose stream key
    // has been read.
    void Feed(std::int64_t second, const RtpStreamKey& key, TimeStamp time, const RtpHeader& header);
    // Judges the seconds still open in every analyzer; Feed must not follow.
    void Finish();

    // The streams listed so far, most packets first (then earliest first).
    // Before Finish the sequence totals cover the seconds judged so far.
    std::vector<RtpStreamSummary> GetStreams() const;
    bool IsComplete() const { return complete; }
    std::uint32_t GetOtherClockRate() const { return otherClockRate; }

private:
    struct Candidate;
    struct Sequence;

    void AddPacket(Candidate& candidate, std::int64_t second, TimeStamp time, std::uint8_t payloadType,
                   std::uint16_t sequence, std::uint32_t timestamp);
    void StartSequence(Candidate& candidate);
    // Feeds the analyzer the clock advances it has not seen, up to `upTo`.
    void CatchUp(Candidate& candidate, std::size_t upTo) const;

    std::uint32_t otherClockRate;
    std::unordered_map<RtpStreamKey, std::size_t, RtpStreamKeyHash> index;
    std::vector<std::unique_ptr<Candidate>> candidates;
    // The seconds at which the run's clock advanced: the first frame's second,
    // then every second later than all before it.
    std::vector<std::int64_t> advances;
    std::size_t lastCandidate = kNoCandidate;      // of the last packet taken
    std::size_t previousCandidate = kNoCandidate;  // the one before, of another stream
    std::size_t analyzed = 0;
    bool complete = true;
    bool finished = false;
};

}  // namespace pelzwick
