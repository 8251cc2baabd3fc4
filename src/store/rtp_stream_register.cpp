/*
 * Keeps two results of a run: the streams found by the discovery and the followed stream's jitter
 * per second. Frames come singly through FeedFrame or in batches through FeedDecoded; both paths
 * meet in FeedLocked, which moves the run's clock, feeds the discovery and then updates the
 * jitter. Results depend on the order of feeding, so a run goes Reset, frames in order, Finish.
 * Getters return copies made under the same lock, so a reader never holds a reference into state
 * the worker changes.
 */
#include "store/rtp_stream_register.h"

#include <algorithm>
#include <cstdint>
#include <iterator>


namespace pelzwick {

// The optional is filled here and refilled by Reset, which is why the other methods dereference it
// unchecked.
CRtpStreamRegister::CRtpStreamRegister(std::uint32_t rate) : otherClockRate(rate) { discovery.emplace(rate); }

// The discovery switch is left as it was, so turning it off outlasts a Reset.
void CRtpStreamRegister::Reset(std::uint32_t rate) {
    std::lock_guard guard(lock);
    otherClockRate = rate;
    discovery.emplace(rate);
    followed.Reset();
    followedSsrc.reset();
    followedSeconds.clear();
    clockStarted = false;
    clockSecond = 0;
}

void CRtpStreamRegister::SetDiscoveryEnabled(bool enabled) { discoveryEnabled.store(enabled); }

// A header that fails the candidate test still yields facts: FeedLocked needs it for the jitter
// when the packet belongs to the followed stream.
std::optional<RtpFrameFacts> ReadRtpFrameFacts(const CPacketInfo& packet, std::span<const std::uint8_t> frame) {
    const auto datagram = UdpDatagramOf(packet, frame);
    if (!datagram) {
        return std::nullopt;
    }
    const std::optional<RtpHeader> header = ReadRtpHeader(datagram->payload);
    if (!header) {
        return std::nullopt;
    }
    return RtpFrameFacts{*datagram, *header, IsRtpCandidate(*header)};
}

// The bytes are parsed before the lock is taken, so readers wait only for the bookkeeping. Without
// facts the sequence number is disregarded, because FeedLocked dereferences them for a followed
// packet.
void CRtpStreamRegister::FeedFrame(const CPacketInfo& packet, std::span<const std::uint8_t> frame) {
    const std::optional<RtpFrameFacts> facts = ReadRtpFrameFacts(packet, frame);
    std::lock_guard guard(lock);
    FeedLocked(packet.GetTimeStamp(), facts ? &*facts : nullptr, facts && packet.GetRtpSeq() >= 0);
}

void CRtpStreamRegister::FeedDecoded(std::span<const CStoredPacket> packets, std::span<const RtpBatchFacts> facts,
                                     std::span<const std::uint32_t> advances) {
    std::lock_guard guard(lock);
    std::size_t nextFacts = 0;
    std::size_t nextAdvance = 0;
    // Merges the two ordered index lists. With facts at 2 and 5 and advances at 0 and 5, it visits
    // 0, 2, 5; frame 5 is fed once, with its facts, and both cursors move on. An exhausted list
    // reads as SIZE_MAX, which ends the loop once both are.
    for (;;) {
        const std::size_t factsAt = nextFacts < facts.size() ? facts[nextFacts].index : SIZE_MAX;
        const std::size_t advanceAt = nextAdvance < advances.size() ? advances[nextAdvance] : SIZE_MAX;
        const std::size_t i = std::min(factsAt, advanceAt);
        if (i >= packets.size()) {
            return;
        }
        const CStoredPacket& packet = packets[i];
        if (i == factsAt) {
            FeedLocked(packet.GetTimeStamp(), &facts[nextFacts].facts, packet.GetRtpSeq() >= 0);
            ++nextFacts;
        } else if (!clockStarted || packet.GetTimeStamp().seconds > clockSecond) {
            FeedLocked(packet.GetTimeStamp(), nullptr, false);
        }
        if (i == advanceAt) {
            ++nextAdvance;
        }
    }
}

// The caller holds the lock, and `facts` must not be null when `followedPacket` is true.
void CRtpStreamRegister::FeedLocked(TimeStamp time, const RtpFrameFacts* facts, bool followedPacket) {
    const bool candidate = facts != nullptr && facts->candidate && discoveryEnabled.load(std::memory_order_relaxed);
    const std::int32_t second = time.seconds;
    // Most frames carry no RTP and do not move the clock: nothing more is
    // done for them.
    const bool advancing = !clockStarted || second > clockSecond;
    if (!candidate && !followedPacket && !advancing) {
        return;
    }
    // The clock only moves forward: after second 100, a late frame of second 99 leaves it at 100.
    if (advancing) {
        clockStarted = true;
        clockSecond = second;
    }
    if (discoveryEnabled.load(std::memory_order_relaxed)) {
        // Null pointers tell the discovery about the second alone.
        discovery->Feed(second, candidate ? &facts->datagram : nullptr, candidate ? &facts->header : nullptr);
    }
    if (!followedPacket) {
        return;
    }
    const RtpHeader& header = facts->header;
    // Another SSRC on the followed endpoint is a new stream: its timestamps
    // have nothing to do with the old one's.
    if (followedSsrc && *followedSsrc != header.ssrc) {
        // Only the running jitter state restarts; seconds already recorded stay in the map.
        followed.Reset();
    }
    followedSsrc = header.ssrc;
    // Asked before Feed takes this packet in: a stream's first packet has no arrival gap to
    // record.
    const bool first = followed.GetPackets() == 0;
    // Widened before multiplying, since present-day seconds times 1,000,000 overflow 32 bits.
    followed.Feed(static_cast<std::int64_t>(time.seconds) * 1'000'000 + time.microseconds, header.timestamp,
                  RtpClockRate(header.payloadType, otherClockRate));
    // The seconds come in order but for the odd late frame: the newest entry
    // is found or appended without a search of the whole map.
    auto last = followedSeconds.empty() ? followedSeconds.end() : std::prev(followedSeconds.end());
    if (last == followedSeconds.end() || last->first != second) {
        // The end is only a hint. With entries 10 and 11, a late frame of second 10 gets the
        // existing entry back unchanged.
        last = followedSeconds.try_emplace(followedSeconds.end(), second);
    }
    RtpJitterSecond& value = last->second;
    // Overwritten by each packet, so the second's last one decides, while the gap below keeps its
    // maximum: 20, 35, 22 ms leave 35.
    value.jitterMs = followed.GetJitterMs();
    if (!first) {
        value.maxDeltaMs = std::max(value.maxDeltaMs, followed.GetLastDeltaMs());
    }
}

void CRtpStreamRegister::Finish() {
    std::lock_guard guard(lock);
    discovery->Finish();
}

std::vector<RtpStreamSummary> CRtpStreamRegister::GetStreams() const {
    std::lock_guard guard(lock);
    return discovery->GetStreams();
}

bool CRtpStreamRegister::IsComplete() const {
    std::lock_guard guard(lock);
    return discovery->IsComplete();
}

std::uint32_t CRtpStreamRegister::GetOtherClockRate() const {
    std::lock_guard guard(lock);
    return otherClockRate;
}

std::optional<RtpJitterSecond> CRtpStreamRegister::GetFollowedJitter(std::int32_t second) const {
    std::lock_guard guard(lock);
    const auto found = followedSeconds.find(second);
    if (found == followedSeconds.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::map<std::int32_t, RtpJitterSecond> CRtpStreamRegister::GetFollowedJitter(std::int32_t first,
                                                                              std::int32_t last) const {
    std::lock_guard guard(lock);
    // Reversed bounds could put the first iterator behind the second, which is no valid range.
    if (first > last) {
        return {};
    }
    return {followedSeconds.lower_bound(first), followedSeconds.upper_bound(last)};
}

}  // namespace pelzwick
