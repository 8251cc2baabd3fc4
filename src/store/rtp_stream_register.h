#pragma once

#include <array>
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

// The RTP facts of a batch of frames, read on any thread from the frames'
// bytes, which need not be kept after: for each frame that carries an RTP
// header the stream discovery takes as a candidate, or that is a packet of
// the followed stream, what the register reads of it (24 bytes a frame),
// and the key of its stream, each key the batch holds once.
class CRtpBatchFacts {
public:
    struct Fact {
        std::uint32_t index = 0;  // of the frame in the batch
        TimeStamp time;
        std::uint32_t timestamp = 0;
        std::uint32_t key = 0;  // in the batch's keys (KeyOf)
        std::uint16_t sequence = 0;
        std::uint8_t payloadType = 0;
        std::uint8_t flags = 0;  // kCandidate, kFollowed
    };
    static constexpr std::uint8_t kCandidate = 1;  // IsRtpCandidate of its header
    // A packet that matched the followed endpoint, set by Add; Leave takes
    // it off again for a packet the SSRC follower leaves out of the stream.
    static constexpr std::uint8_t kFollowed = 2;

    // The frame `index` of the batch (after every earlier one), decoded as
    // `packet` from `frame`: its facts when it carries a candidate's header
    // or when `match` (it matched the followed endpoint) and carries one.
    void Add(std::uint32_t index, const CPacketInfo& packet, std::span<const std::uint8_t> frame, bool match);
    // The fact `at` of `from` as that of the frame `index` of this batch.
    void AddFrom(const CRtpBatchFacts& from, std::size_t at, std::uint32_t index);
    void clear();
    // The frame `index` is not of the followed stream after all (another
    // SSRC on the endpoint).
    void Leave(std::uint32_t index);
    bool AnyFollowed() const { return followedFacts != 0; }

    std::size_t size() const { return facts.size(); }
    bool empty() const { return facts.empty(); }
    std::span<const Fact> Facts() const { return facts; }
    std::span<Fact> Facts() { return facts; }
    const RtpStreamKey& KeyOf(const Fact& fact) const { return keys[fact.key]; }
    std::size_t KeyCount() const { return keys.size(); }
    // Leaves out the facts of frames from `frames` on (the last ones).
    void KeepBefore(std::size_t frames);

private:
    std::uint32_t KeyIndex(const RtpStreamKey& key);
    void PutSlot(const RtpStreamKey& key, std::uint32_t at);

    std::vector<Fact> facts;  // by index
    std::vector<RtpStreamKey> keys;  // in the order of their first facts
    // Beyond a few keys: keys[slot - 1] for a slot that is not 0, by hash.
    std::vector<std::uint32_t> keySlots;
    std::uint32_t lastKey = 0;  // of the last fact, when there is one
    std::uint32_t previousKey = UINT32_MAX;  // the one before, of another stream (UINT32_MAX: none)
    std::size_t followedFacts = 0;  // with kFollowed
};
static_assert(sizeof(CRtpBatchFacts::Fact) == 24);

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
// (FeedDecoded) runs on a thread of the register's own, and the followed
// stream's jitter on another, each in the frames' order, while the feeding
// thread goes on with the next batches; every read of the streams or the
// jitter first waits for the batches handed over so far, so that what it
// sees is exactly what the discovery on the feeding thread gives.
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
    // threads (started with the first batch, and the first with a packet of
    // the followed stream; ended by Finish, Reset or the register's end).
    // Off (the default): everything on the feeding thread.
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
    // CRtpBatchFacts::Add). Frames without facts can only move the clock, and
    // only those in `advances` can: the frames whose second is later than
    // every earlier one's of the batch, the first frame always. Both lists
    // are ordered by index; indices beyond the packets are ignored. A fact
    // with kFollowed is of a packet of the followed stream.
    // `facts` may be taken (left empty, its capacity kept or exchanged).
    void FeedDecoded(std::span<const CStoredPacket> packets, CRtpBatchFacts& facts,
                     std::span<const std::uint32_t> advances);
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
    struct BatchJob {
        CRtpBatchFacts facts;
        std::vector<ClockStep> steps;
        bool anyFollowed = false;  // a fact is of the followed stream
    };
    // What the threads take at a time: a few batches in order (`batches`
    // holds more, kept for reuse), and which of the two parts are done
    // (under the queue's lock).
    struct DiscoveryJob {
        std::vector<BatchJob> batches;
        std::size_t count = 0;
        bool anyFollowed = false;
        bool streamsDone = false;
        bool followedDone = false;
    };
    // The two parts of a job, each on a thread of its own: the streams'
    // discovery, and the followed stream's jitter.
    enum Part : std::size_t { kStreamsPart = 0, kFollowedPart = 1, kParts = 2 };

    void FeedLocked(TimeStamp time, const RtpPacketFacts* facts, bool followedPacket);
    // The followed stream's part of FeedLocked.
    void FeedFollowedLocked(TimeStamp time, std::uint32_t ssrc, std::uint8_t payloadType, std::uint16_t sequence,
                            std::uint32_t timestamp);
    using FollowedSecond = std::map<std::int64_t, RtpJitterSecond>::iterator;
    // FeedFollowedLocked's work, with `jitter` in place of `followed` (a copy
    // of it while a job's packets are fed) and `last` an entry of
    // followedSeconds or end() (set to the packet's second's).
    void FollowPacket(CRtpJitter& jitter, FollowedSecond& last, TimeStamp time, std::uint32_t ssrc,
                      std::uint32_t clockRate, std::uint16_t sequence, std::uint32_t timestamp);
    // FeedDecoded's part: the clock steps of the batch (moving the
    // register's clock), the facts taken.
    void MakeBatchJobLocked(BatchJob& job, std::span<const CStoredPacket> packets, CRtpBatchFacts& facts,
                            std::span<const std::uint32_t> advances);
    // FeedDecoded with the discovery on the register's threads: the batch
    // made in the open job is kept (and the open job handed over once it
    // is full); false when no thread could be had.
    bool KeepBatchLocked();
    // Hands the open job over, when it holds a batch.
    void HandOverLocked() const;
    // Waits until the discovery thread has done every batch handed to it,
    // so that `discovery` may be used on this thread; with `end`, also ends
    // the thread.
    void DrainLocked(bool end) const;
    // The entry of `packet` in followedPackets, or end().
    std::deque<RtpPacketJitter>::const_iterator FindPacketLocked(const RtpPacketInput& packet) const;
    // Starts the thread of `part` when it is not running; false when no
    // thread can be had.
    bool StartPartLocked(Part part);
    // The thread of one part: the jobs in order.
    void RunPart(Part part);
    // One batch on the feeding thread: both parts.
    void Discover(const BatchJob& job);
    void DiscoverStreams(const BatchJob& job);
    void FollowStream(const BatchJob& job);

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

    // The discovery threads. `discovery` belongs to the streams' thread, the
    // followed stream's state (`followed`, `followedSsrc`, `followedSeconds`,
    // `followedPackets`) to the followed stream's thread, while jobs are
    // queued or being done (`working`); the register's lock is held to hand
    // over and to drain, the queue's lock alone to take a job and give it
    // back. The followed stream's thread starts with the first job that has
    // a packet of it; until then every job's part of it is done.
    bool discoveryThread = false;
    bool followedThread = true;  // false: no thread could be had for the followed part
    mutable std::array<std::thread, kParts> partThreads;
    mutable std::mutex queueLock;
    mutable std::condition_variable queueChanged;
    // Handed over, not yet done by both threads; a job stays where it is
    // (a deque's references outlive its push_back) until both have done it.
    mutable std::deque<DiscoveryJob> jobs;
    mutable std::vector<DiscoveryJob> spareJobs;  // done, their vectors kept for reuse
    mutable DiscoveryJob openJob;  // being filled, not yet handed over
    mutable std::array<bool, kParts> working{};  // the thread of a part is doing a job
    // The streams' part's: the candidate of each key of the job's facts, once asked.
    std::vector<std::size_t> jobCandidates;
    mutable bool ending = false;
    mutable std::atomic<bool> discoveryOutOfMemory{false};
};

}  // namespace pelzwick
