#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "analysis/packet_info.h"
#include "analysis/rtp_header.h"
#include "analysis/rtp_jitter.h"
#include "analysis/rtp_packet_table.h"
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
    bool followed = false;  // set by the register: a packet of the followed stream
};

// The jitter of the followed stream in one second: J after the second's last
// packet of the stream and the largest arrival gap that ended in the second
// (-1 when the second holds only the stream's first packet).
struct RtpJitterSecond {
    double jitterMs = 0.0;
    double maxDeltaMs = -1.0;
};

// The followed stream's J (RFC 3550 interarrival jitter) as of one of its
// packets, with what tells the packet: its arrival and sequence number.
// 16 bytes a packet of the followed stream; other frames keep nothing.
struct RtpPacketJitter {
    std::int64_t arrivalMicros = 0;
    float jitterMs = 0.0F;
    std::uint16_t seq = 0;
};
static_assert(sizeof(RtpPacketJitter) <= 16);

// What a run learns about RTP besides the followed stream's sequence
// analysis: the streams found in its frames, and the followed stream's
// jitter second by second. Fed by the worker that reads the frames, read by
// the desktop program's windows and the headless outputs; every call is one
// step under the register's own lock. The only lock taken while it is held
// is that of the discovery thread's queue, which is held for nothing else.
//
// With SetDiscoveryThread(true) the stream discovery of decoded batches
// (FeedDecoded) runs on a thread of the register's own, in the frames'
// order, while the feeding thread goes on with the next batch; every read
// of the streams first waits for the batches handed over so far, so that
// what it sees is exactly what the discovery on the feeding thread gives.
class CRtpStreamRegister {
public:
    explicit CRtpStreamRegister(std::uint32_t otherClockRate = kDefaultRtpClockRate);
    ~CRtpStreamRegister();
    CRtpStreamRegister(const CRtpStreamRegister&) = delete;
    CRtpStreamRegister& operator=(const CRtpStreamRegister&) = delete;

    // Forgets everything; `otherClockRate` is the clock rate of payload
    // types without a static one, for the next run.
    void Reset(std::uint32_t otherClockRate);
    // Off: frames are no longer examined for streams (the followed stream's
    // jitter is still kept). For measuring what the discovery costs.
    void SetDiscoveryEnabled(bool enabled);
    // On: FeedDecoded hands the discovery's part to the register's own
    // thread (started with the first batch, ended by Finish, Reset or the
    // register's end). Off (the default): everything on the feeding thread.
    void SetDiscoveryThread(bool enabled);
    // Off: the followed stream's J is kept second by second only, not as of
    // each of its packets (GetFollowedPacketJitter tells none), for a
    // program that shows no packet table. On by default.
    void SetPacketJitterKept(bool kept);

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
    // `facts` may be taken (left empty, its capacity kept or exchanged).
    // `anyFollowed` false: none of the packets is one of the followed stream.
    void FeedDecoded(std::span<const CStoredPacket> packets, std::vector<RtpBatchFacts>& facts,
                     std::span<const std::uint32_t> advances, bool anyFollowed = true);
    // The run's input has ended.
    void Finish();

    std::vector<RtpStreamSummary> GetStreams() const;
    // False when the run held more candidate flows than the discovery examines.
    bool IsComplete() const;
    // Memory ran out in the discovery thread, which then examined no more
    // of the run (on the feeding thread it is thrown there as bad_alloc).
    bool RanOutOfMemory() const;
    std::uint32_t GetOtherClockRate() const;
    std::optional<RtpJitterSecond> GetFollowedJitter(std::int64_t second) const;
    // The seconds first..last (inclusive) that have a value.
    std::map<std::int64_t, RtpJitterSecond> GetFollowedJitter(std::int64_t first, std::int64_t last) const;
    // J as of each of `packets`, the followed stream's packets as the
    // store keeps them (in their order, the oldest perhaps dropped): a value
    // per packet, -1 for a packet the register has not been fed (yet) or
    // has forgotten (ForgetPacketJitterBefore after `packets` were read).
    std::vector<double> GetFollowedPacketJitter(std::span<const RtpPacketInput> packets) const;
    // Forgets the J of every packet fed before `firstKept`, the oldest
    // followed packet the store still keeps, once the store has dropped its
    // oldest blocks: GetFollowedPacketJitter starts at that packet, so
    // nothing it tells is lost, and the packets' J take no more memory than
    // the store keeps packets. Nothing is forgotten when the register has
    // not been fed that packet (yet).
    void ForgetPacketJitterBefore(const RtpPacketInput& firstKept);
    // How many packets' J are kept.
    std::size_t GetKeptPacketJitterCount() const;

private:
    // A clock advance of a batch handed to the discovery thread: the frame's
    // index and its second.
    struct ClockStep {
        std::uint32_t index = 0;
        std::int64_t second = 0;
    };
    // One batch's part of the discovery: the facts (only candidates count)
    // and the frames that moved the run's clock, both by index.
    struct DiscoveryJob {
        std::vector<RtpBatchFacts> facts;
        std::vector<ClockStep> steps;
    };

    void FeedLocked(TimeStamp time, const RtpFrameFacts* facts, bool followedPacket);
    // The followed stream's part of FeedLocked.
    void FeedFollowedLocked(TimeStamp time, const RtpHeader& header);
    // FeedDecoded with the discovery on the register's thread.
    void HandOverLocked(std::span<const CStoredPacket> packets, std::vector<RtpBatchFacts>& facts,
                        std::span<const std::uint32_t> advances, bool anyFollowed);
    // Waits until the discovery thread has done every batch handed to it,
    // so that `discovery` may be used on this thread; with `end`, also ends
    // the thread.
    void DrainLocked(bool end) const;
    // The entry of `packet` in followedPackets, or end().
    std::deque<RtpPacketJitter>::const_iterator FindPacketLocked(const RtpPacketInput& packet) const;
    void RunDiscovery();
    // One job on the discovery thread: the discovery and the followed stream.
    void Discover(const DiscoveryJob& job);

    mutable std::mutex lock;
    std::uint32_t otherClockRate;
    std::atomic<bool> discoveryEnabled{true};
    std::optional<CRtpStreamDiscovery> discovery;
    CRtpJitter followed;
    std::optional<std::uint32_t> followedSsrc;
    std::map<std::int64_t, RtpJitterSecond> followedSeconds;
    // In the order fed; a deque grows without moving what it holds.
    std::deque<RtpPacketJitter> followedPackets;
    bool packetJitterKept = true;
    // The run's clock as the frames fed so far moved it, so that frames that
    // neither carry RTP nor move it cost no more than their header read.
    bool clockStarted = false;
    std::int64_t clockSecond = 0;

    // The discovery thread. `discovery` and the followed stream's state
    // (`followed`, `followedSsrc`, `followedSeconds`) belong to it while jobs are queued
    // or being done (`working`); the register's lock is held to hand over
    // and to drain, the queue's lock alone to take a job and give it back.
    bool discoveryThread = false;
    mutable std::thread discoverer;
    mutable std::mutex queueLock;
    mutable std::condition_variable queueChanged;
    mutable std::deque<DiscoveryJob> jobs;  // handed over, not yet done
    mutable std::vector<DiscoveryJob> spareJobs;  // done, their vectors kept for reuse
    mutable bool working = false;  // the thread is doing a job it took
    mutable bool ending = false;
    std::atomic<bool> discoveryOutOfMemory{false};
};

}  // namespace pelzwick
