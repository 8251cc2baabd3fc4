#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/packet_info.h"

namespace pelzwick {

// Which RTP SSRC a run follows on the selected address and port. The
// sequence numbers of two senders (or of one sender before and after a
// restart) have nothing to do with each other, so only one SSRC is the
// stream at any time:
// - the first matching packet's SSRC is followed;
// - another SSRC takes over only once the followed one has been silent for
//   at least kSsrcTakeOverSilence of packet time (a sender restart); its
//   first packet starts the stream afresh;
// - with a fixed SSRC, exactly that one is followed.
// Packets of any other SSRC are not part of the stream; they are counted.
class CSsrcFollower {
public:
    static constexpr std::int64_t kSsrcTakeOverSilence = 1'000'000;  // microseconds

    enum class Decision {
        Follow,  // a packet of the followed SSRC
        Start,   // the first packet of a newly followed SSRC
        Other,   // another SSRC on the endpoint: not part of the stream
    };

    explicit CSsrcFollower(std::optional<std::uint32_t> fixedSsrc = std::nullopt);

    Decision Offer(std::uint32_t ssrc, TimeStamp time) {
        // Most packets are the followed SSRC's (none fixed).
        if (!fixed && !followed.empty() && ssrc == followed.back()) {
            // A time stamp that goes backwards does not shorten the silence.
            lastSeen = std::max(lastSeen, static_cast<std::int64_t>(time.seconds) * 1'000'000 + time.microseconds);
            return Decision::Follow;
        }
        return OfferOther(ssrc, time);
    }
    // Applies Offer to a packet that MatchRtpStream matched.
    void Apply(CPacketInfo& packet);

    // Every SSRC followed so far, in the order they were taken up.
    const std::vector<std::uint32_t>& GetFollowed() const { return followed; }
    std::uint64_t GetOtherPackets() const { return otherPackets; }

private:
    Decision OfferOther(std::uint32_t ssrc, TimeStamp time);

    std::optional<std::uint32_t> fixed;
    std::vector<std::uint32_t> followed;
    std::int64_t lastSeen = 0;  // packet time of the followed SSRC's latest packet, microseconds
    std::uint64_t otherPackets = 0;
};

}  // namespace pelzwick
