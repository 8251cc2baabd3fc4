#include "store/rtp_stream_register.h"

#include <algorithm>
#include <iterator>

#include "analysis/rtp_header.h"

namespace pelzwick {

CRtpStreamRegister::CRtpStreamRegister(std::uint32_t rate) : otherClockRate(rate) { discovery.emplace(rate); }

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

void CRtpStreamRegister::FeedFrame(const CPacketInfo& packet, std::span<const std::uint8_t> frame) {
    std::lock_guard guard(lock);
    FeedLocked(packet, frame);
}

void CRtpStreamRegister::FeedFrames(std::span<const CPacketInfo> packets,
                                    std::span<const std::span<const std::uint8_t>> frames) {
    std::lock_guard guard(lock);
    for (std::size_t i = 0; i < packets.size() && i < frames.size(); ++i) {
        FeedLocked(packets[i], frames[i]);
    }
}

void CRtpStreamRegister::FeedLocked(const CPacketInfo& packet, std::span<const std::uint8_t> frame) {
    const auto datagram = UdpDatagramOf(packet, frame);
    const std::optional<RtpHeader> header = datagram ? ReadRtpHeader(datagram->payload) : std::nullopt;
    const bool candidate = header && IsRtpCandidate(*header) && discoveryEnabled.load(std::memory_order_relaxed);
    const bool followedPacket = header && packet.GetRtpSeq() >= 0;
    const std::int32_t second = packet.GetTimeStamp().seconds;
    // Most frames carry no RTP and do not move the clock: nothing more is
    // done for them.
    const bool advancing = !clockStarted || second > clockSecond;
    if (!candidate && !followedPacket && !advancing) {
        return;
    }
    if (advancing) {
        clockStarted = true;
        clockSecond = second;
    }
    if (discoveryEnabled.load(std::memory_order_relaxed)) {
        discovery->Feed(second, candidate ? &*datagram : nullptr);
    }
    if (!followedPacket) {
        return;
    }
    // Another SSRC on the followed endpoint is a new stream: its timestamps
    // have nothing to do with the old one's.
    if (followedSsrc && *followedSsrc != header->ssrc) {
        followed.Reset();
    }
    followedSsrc = header->ssrc;
    const bool first = followed.GetPackets() == 0;
    const TimeStamp time = packet.GetTimeStamp();
    followed.Feed(static_cast<std::int64_t>(time.seconds) * 1'000'000 + time.microseconds, header->timestamp,
                  RtpClockRate(header->payloadType, otherClockRate));
    // The seconds come in order but for the odd late frame: the newest entry
    // is found or appended without a search of the whole map.
    auto last = followedSeconds.empty() ? followedSeconds.end() : std::prev(followedSeconds.end());
    if (last == followedSeconds.end() || last->first != second) {
        last = followedSeconds.try_emplace(followedSeconds.end(), second);
    }
    RtpJitterSecond& value = last->second;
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
    if (first > last) {
        return {};
    }
    return {followedSeconds.lower_bound(first), followedSeconds.upper_bound(last)};
}

}  // namespace pelzwick
