#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "analysis/packet_info.h"
#include "analysis/rtp_header.h"
#include "analysis/rtp_jitter.h"
#include "analysis/rtp_streams.h"
#include "store/packet_store.h"

namespace pelzwick {

// What the register reads of a frame's bytes: its UDP datagram and the RTP
// header at the datagram's start. It depends on the frame alone, so it may
// be read on any thread; the payload still points into the frame's bytes.
struct RtpFrameFacts {
    UdpDatagram datagram;
    RtpHeader header;
    bool candidate = false;  // IsRtpCandidate(header)
};
// Nothing for a frame without a UDP datagram that holds an RTP header.
std::optional<RtpFrameFacts> ReadRtpFrameFacts(const CPacketInfo& packet, std::span<const std::uint8_t> frame);

// The facts of one frame of a batch, by its index in the batch.
struct RtpBatchFacts {
    std::uint32_t index = 0;
    RtpFrameFacts facts;
};

// The jitter of the followed stream in one second: J after the second's last
// packet of the stream and the largest arrival gap that ended in the second
// (-1 when the second holds only the stream's first packet).
struct RtpJitterSecond {
    double jitterMs = 0.0;
    double maxDeltaMs = -1.0;
};

// What a run learns about RTP besides the followed stream's sequence
// analysis: the streams found in its frames, and the followed stream's
// jitter second by second. Fed by the worker that reads the frames, read by
// the desktop program's windows and the headless outputs; every call is one
// step under the register's own lock, which is never held while another
// lock is taken.
class CRtpStreamRegister {
public:
    explicit CRtpStreamRegister(std::uint32_t otherClockRate = kDefaultRtpClockRate);

    // Forgets everything; `otherClockRate` is the clock rate of payload
    // types without a static one, for the next run.
    void Reset(std::uint32_t otherClockRate);
    // Off: frames are no longer examined for streams (the followed stream's
    // jitter is still kept). For measuring what the discovery costs.
    void SetDiscoveryEnabled(bool enabled);

    // Every frame of the run, in order, while its bytes are still attached:
    // `frame` is what `packet` was decoded from. A packet with an RTP
    // sequence number is a packet of the followed stream.
    void FeedFrame(const CPacketInfo& packet, std::span<const std::uint8_t> frame);
    // FeedFrame for each of a batch's frames in turn, in one locked step, from
    // their stored records and the facts of the frames that have any (read by
    // ReadRtpFrameFacts). Frames without facts can only move the clock, and
    // only those in `advances` can: the frames whose second is later than
    // every earlier one's of the batch, the first frame always. Both lists
    // are ordered by index; indices beyond the packets are ignored. A record
    // with an RTP sequence number is a packet of the followed stream.
    void FeedDecoded(std::span<const CStoredPacket> packets, std::span<const RtpBatchFacts> facts,
                     std::span<const std::uint32_t> advances);
    // The run's input has ended.
    void Finish();

    std::vector<RtpStreamSummary> GetStreams() const;
    // False when the run held more candidate flows than the discovery examines.
    bool IsComplete() const;
    std::uint32_t GetOtherClockRate() const;
    std::optional<RtpJitterSecond> GetFollowedJitter(std::int32_t second) const;
    // The seconds first..last (inclusive) that have a value.
    std::map<std::int32_t, RtpJitterSecond> GetFollowedJitter(std::int32_t first, std::int32_t last) const;

private:
    void FeedLocked(TimeStamp time, const RtpFrameFacts* facts, bool followedPacket);

    mutable std::mutex lock;
    std::uint32_t otherClockRate;
    std::atomic<bool> discoveryEnabled{true};
    std::optional<CRtpStreamDiscovery> discovery;
    CRtpJitter followed;
    std::optional<std::uint32_t> followedSsrc;
    std::map<std::int32_t, RtpJitterSecond> followedSeconds;
    // The run's clock as the frames fed so far moved it, so that frames that
    // neither carry RTP nor move it cost no more than their header read.
    bool clockStarted = false;
    std::int32_t clockSecond = 0;
};

}  // namespace pelzwick
