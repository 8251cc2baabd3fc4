/*
 * Sorts each RTP packet into the followed stream or out of it. Apply passes it to Offer, whose
 * inline path settles the usual case and leaves the rest to OfferOther, then marks the packet by
 * the decision.
 */
#include "analysis/ssrc_follower.h"

namespace pelzwick {

CSsrcFollower::CSsrcFollower(std::optional<std::uint32_t> fixedSsrc) : fixed(fixedSsrc) {}

CSsrcFollower::Decision CSsrcFollower::OfferOther(std::uint32_t ssrc, TimeStamp time) {
    const std::int64_t now = static_cast<std::int64_t>(time.seconds) * 1'000'000 + time.microseconds;
    // With a fixed SSRC silence plays no part, so lastSeen stays untouched.
    if (fixed) {
        if (ssrc != *fixed) {
            ++otherPackets;
            return Decision::Other;
        }
        if (followed.empty()) {
            followed.push_back(ssrc);
            return Decision::Start;
        }
        return Decision::Follow;
    }
    if (followed.empty()) {
        followed.push_back(ssrc);
        lastSeen = now;
        return Decision::Start;
    }
    if (ssrc == followed.back()) {
        // A time stamp that goes backwards does not shorten the silence.
        if (now > lastSeen) {
            lastSeen = now;
        }
        return Decision::Follow;
    }
    // With lastSeen at 5,000,000, another SSRC is Other at 5,999,999 and takes over at 6,000,000.
    if (now - lastSeen >= kSsrcTakeOverSilence) {
        followed.push_back(ssrc);
        lastSeen = now;
        return Decision::Start;
    }
    ++otherPackets;
    return Decision::Other;
}

void CSsrcFollower::Apply(CPacketInfo& packet) {
    // A negative sequence number returns before Offer, so the packet is not counted either.
    if (packet.GetRtpSeq() < 0) {
        return;
    }
    switch (Offer(packet.GetRtpSsrc(), packet.GetTimeStamp())) {
    case Decision::Follow:
        break;
    case Decision::Start:
        packet.MarkRtpStreamStart();
        break;
    case Decision::Other:
        packet.LeaveRtpStream();
        break;
    }
}

}  // namespace pelzwick
