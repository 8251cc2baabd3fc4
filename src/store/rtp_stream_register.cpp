#include "store/rtp_stream_register.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "analysis/byte_reader.h"

namespace pelzwick {

namespace {

// Batches a job of the discovery threads holds: they are woken once for so
// many batches.
constexpr std::size_t kBatchesPerJob = 8;
// Jobs handed to the discovery threads and not yet done, at most: the
// feeding thread waits beyond them, so that a discovery slower than the
// load holds no more than a few batches' facts.
constexpr std::size_t kMaxQueuedJobs = 4;

}  // namespace

// The optional is filled here and refilled by Reset, which is why the other methods dereference it
// unchecked.
CRtpStreamRegister::CRtpStreamRegister(std::uint32_t rate) : otherClockRate(rate) { discovery.emplace(rate); }

CRtpStreamRegister::~CRtpStreamRegister() {
    std::lock_guard guard(lock);
    DrainLocked(true);
}

void CRtpStreamRegister::SetDiscoveryThread(bool enabled) {
    std::lock_guard guard(lock);
    if (!enabled) {
        DrainLocked(true);
    }
    discoveryThread = enabled;
}

void CRtpStreamRegister::Reset(std::uint32_t rate) {
    std::lock_guard guard(lock);
    DrainLocked(true);
    otherClockRate = rate;
    discovery.emplace(rate);
    discoveryOutOfMemory.store(false);
    followed.Reset();
    followedSsrc.reset();
    followedSeconds.clear();
    followedPackets.clear();
    followedPackets.shrink_to_fit();  // a long run's packets are given back
    clockStarted = false;
    clockSecond = 0;
}

void CRtpStreamRegister::SetDiscoveryEnabled(bool enabled) { discoveryEnabled.store(enabled); }

void CRtpStreamRegister::SetPacketJitterKept(bool kept) {
    std::lock_guard guard(lock);
    packetJitterKept = kept;
    if (!kept) {
        followedPackets.clear();
        followedPackets.shrink_to_fit();
    }
}

namespace {

// Keys a batch's facts find by a walk before they take a table.
constexpr std::size_t kKeysWalked = 8;
constexpr std::uint32_t kNoKey = UINT32_MAX;

}  // namespace

void CRtpBatchFacts::Add(std::uint32_t index, const CPacketInfo& packet, std::span<const std::uint8_t> frame,
                         bool match) {
    // The header's fields are read (as ReadRtpHeader reads them) and
    // written each into its place, and a key is made only for a stream
    // other than the last two: copies of whole structures just written
    // would wait for the stores of every frame before.
    bool ipv6 = false;
    const auto payload = UdpPayloadOf(packet, frame, ipv6);
    if (!payload) {
        return;
    }
    ByteReader r(*payload);
    const auto version = static_cast<std::uint8_t>(r.u8() >> kRtpVersionShift);
    const auto payloadType = static_cast<std::uint8_t>(r.u8() & kRtpPayloadTypeMask);
    const std::uint16_t sequence = r.be16();
    const std::uint32_t timestamp = r.be32();
    const std::uint32_t ssrc = r.be32();
    const bool candidate = IsRtpCandidate(version, payloadType);
    if (!r.ok() || (!candidate && !match)) {
        return;
    }
    Fact& fact = facts.emplace_back();
    fact.index = index;
    fact.time = packet.GetTimeStamp();
    fact.timestamp = timestamp;
    fact.sequence = sequence;
    fact.payloadType = payloadType;
    fact.flags = candidate ? kCandidate : 0;
    if (match) {
        fact.flags |= kFollowed;
        ++followedFacts;
    }
    if (facts.size() > 1 && IsStreamKeyOf(keys[lastKey], packet, ipv6, ssrc)) {
        fact.key = lastKey;
        return;
    }
    if (previousKey != kNoKey && IsStreamKeyOf(keys[previousKey], packet, ipv6, ssrc)) {
        std::swap(lastKey, previousKey);
    } else {
        previousKey = facts.size() > 1 ? lastKey : kNoKey;
        lastKey = KeyIndex(StreamKeyOf(packet, ipv6, ssrc));
    }
    fact.key = lastKey;
}

void CRtpBatchFacts::AddFrom(const CRtpBatchFacts& from, std::size_t at, std::uint32_t index) {
    Fact fact = from.facts[at];
    fact.index = index;
    fact.flags &= kCandidate | kFollowed;
    if ((fact.flags & kFollowed) != 0) {
        ++followedFacts;
    }
    const RtpStreamKey& key = from.KeyOf(fact);
    if (facts.empty() || !(keys[lastKey] == key)) {
        previousKey = kNoKey;
        lastKey = KeyIndex(key);
    }
    fact.key = lastKey;
    facts.push_back(fact);
}

std::uint32_t CRtpBatchFacts::KeyIndex(const RtpStreamKey& key) {
    if (keys.size() <= kKeysWalked) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                return static_cast<std::uint32_t>(i);
            }
        }
    } else {
        const std::size_t mask = keySlots.size() - 1;
        for (std::size_t at = RtpStreamKeyHash{}(key) & mask; keySlots[at] != 0; at = (at + 1) & mask) {
            if (keys[keySlots[at] - 1] == key) {
                return keySlots[at] - 1;
            }
        }
    }
    keys.push_back(key);
    if (keys.size() == kKeysWalked + 1 || keys.size() * 2 > keySlots.size()) {
        // The table (at most half full) takes the keys so far.
        std::size_t size = std::max<std::size_t>(64, keySlots.size());
        while (keys.size() * 2 > size) {
            size *= 2;
        }
        keySlots.assign(size, 0);
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            PutSlot(keys[i], static_cast<std::uint32_t>(i));
        }
    }
    if (keys.size() > kKeysWalked) {
        PutSlot(key, static_cast<std::uint32_t>(keys.size() - 1));
    }
    return static_cast<std::uint32_t>(keys.size() - 1);
}

void CRtpBatchFacts::PutSlot(const RtpStreamKey& key, std::uint32_t at) {
    const std::size_t mask = keySlots.size() - 1;
    std::size_t slot = RtpStreamKeyHash{}(key) & mask;
    while (keySlots[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    keySlots[slot] = at + 1;
}

void CRtpBatchFacts::clear() {
    facts.clear();
    followedFacts = 0;
    previousKey = kNoKey;
    if (keys.size() > kKeysWalked) {
        std::fill(keySlots.begin(), keySlots.end(), 0);
    }
    keys.clear();
}

void CRtpBatchFacts::KeepBefore(std::size_t frames) {
    while (!facts.empty() && facts.back().index >= frames) {
        if ((facts.back().flags & kFollowed) != 0) {
            --followedFacts;
        }
        facts.pop_back();
    }
}

void CRtpBatchFacts::Leave(std::uint32_t index) {
    const auto fact = std::lower_bound(facts.begin(), facts.end(), index,
                                       [](const Fact& f, std::uint32_t at) { return f.index < at; });
    if (fact != facts.end() && fact->index == index && (fact->flags & kFollowed) != 0) {
        fact->flags &= static_cast<std::uint8_t>(~kFollowed);
        --followedFacts;
    }
}

void CRtpStreamRegister::FeedFrame(const CPacketInfo& packet, std::span<const std::uint8_t> frame) {
    const bool followedPacket = packet.GetRtpSeq() >= 0;
    const std::optional<RtpPacketFacts> facts = ReadRtpPacket(packet, frame, followedPacket);
    std::lock_guard guard(lock);
    DrainLocked(false);
    FeedLocked(packet.GetTimeStamp(), facts ? &*facts : nullptr, facts && followedPacket);
}

void CRtpStreamRegister::FeedDecoded(std::span<const CStoredPacket> packets, CRtpBatchFacts& facts,
                                     std::span<const std::uint32_t> advances) {
    std::lock_guard guard(lock);
    const bool threads = discoveryThread && discoveryEnabled.load(std::memory_order_relaxed);
    if (!threads) {
        DrainLocked(false);  // the open job handed over and done first
    }
    // The batch is made in the open job's next place, kept there for the
    // threads or discovered here.
    if (openJob.batches.size() == openJob.count) {
        openJob.batches.emplace_back();
    }
    BatchJob& job = openJob.batches[openJob.count];
    MakeBatchJobLocked(job, packets, facts, advances);
    if (job.facts.empty() && job.steps.empty()) {
        return;
    }
    if (threads && KeepBatchLocked()) {
        return;
    }
    Discover(job);
    job.facts.clear();
    job.steps.clear();
}

void CRtpStreamRegister::FeedLocked(TimeStamp time, const RtpPacketFacts* facts, bool followedPacket) {
    const bool candidate =
        facts != nullptr && IsRtpCandidate(facts->header) && discoveryEnabled.load(std::memory_order_relaxed);
    const std::int64_t second = time.seconds;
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
    if (candidate) {
        discovery->Feed(second, facts->key, time, facts->header);
    } else if (discoveryEnabled.load(std::memory_order_relaxed)) {
        discovery->FeedClock(second);
    }
    if (followedPacket) {
        const RtpHeader& header = facts->header;
        FeedFollowedLocked(time, header.ssrc, header.payloadType, header.sequence, header.timestamp);
    }
}

void CRtpStreamRegister::FeedFollowedLocked(TimeStamp time, std::uint32_t ssrc, std::uint8_t payloadType,
                                            std::uint16_t sequence, std::uint32_t timestamp) {
    auto last = followedSeconds.empty() ? followedSeconds.end() : std::prev(followedSeconds.end());
    FollowPacket(followed, last, time, ssrc, RtpClockRate(payloadType, otherClockRate), sequence, timestamp);
}

inline void CRtpStreamRegister::FollowPacket(CRtpJitter& jitter, FollowedSecond& last, TimeStamp time,
                                             std::uint32_t ssrc, std::uint32_t clockRate, std::uint16_t sequence,
                                             std::uint32_t timestamp) {
    const std::int64_t second = time.seconds;
    // Another SSRC on the followed endpoint is a new stream: its timestamps
    // have nothing to do with the old one's.
    if (followedSsrc && *followedSsrc != ssrc) {
        jitter.Reset();
    }
    followedSsrc = ssrc;
    const bool first = jitter.GetPackets() == 0;
    const std::int64_t arrival = static_cast<std::int64_t>(time.seconds) * 1'000'000 + time.microseconds;
    jitter.Feed(arrival, timestamp, clockRate);
    if (packetJitterKept) {
        followedPackets.push_back(RtpPacketJitter{arrival, static_cast<float>(jitter.GetJitterMs()), sequence});
    }
    // The seconds come in order but for the odd late frame: the entry of the
    // packet before is that of this one's second, or the newest is found or
    // appended without a search of the whole map.
    if (last == followedSeconds.end() || last->first != second) {
        last = followedSeconds.try_emplace(followedSeconds.end(), second);
    }
    RtpJitterSecond& value = last->second;
    value.jitterMs = jitter.GetJitterMs();
    if (!first) {
        value.maxDeltaMs = std::max(value.maxDeltaMs, jitter.GetLastDeltaMs());
    }
}

void CRtpStreamRegister::MakeBatchJobLocked(BatchJob& job, std::span<const CStoredPacket> packets,
                                            CRtpBatchFacts& facts, std::span<const std::uint32_t> advances) {
    // The job gets the frames that moved the clock (only frames in
    // `advances` can) and the batch's facts as they are.
    job.steps.clear();
    job.anyFollowed = false;
    for (const std::uint32_t i : advances) {
        if (i >= packets.size()) {
            break;
        }
        const std::int64_t second = packets[i].GetTimeStamp().seconds;
        if (!clockStarted || second > clockSecond) {
            clockStarted = true;
            clockSecond = second;
            job.steps.push_back({i, second});
        }
    }
    facts.KeepBefore(packets.size());
    // With facts of the followed stream the job keeps its jitter too.
    job.anyFollowed = facts.AnyFollowed();
    std::swap(job.facts, facts);
    facts.clear();
}

bool CRtpStreamRegister::KeepBatchLocked() {
    // The clock and the SSRC follower stay on this thread.
    BatchJob& job = openJob.batches[openJob.count];
    std::unique_lock queue(queueLock);
    if (!StartPartLocked(kStreamsPart)) {
        // No thread to be had: this batch and every later one are
        // discovered here, as without a thread of its own (no job was
        // handed over: the thread starts with the first).
        discoveryThread = false;
        return false;
    }
    if (job.anyFollowed && (!followedThread || !StartPartLocked(kFollowedPart))) {
        // The followed stream's part is done here, in order: no job before
        // has a part of it left to the thread, which never started.
        followedThread = false;
        FollowStream(job);
        job.anyFollowed = false;
    }
    openJob.anyFollowed = openJob.anyFollowed || job.anyFollowed;
    ++openJob.count;
    queue.unlock();
    if (openJob.count == kBatchesPerJob) {
        HandOverLocked();
    }
    return true;
}

void CRtpStreamRegister::HandOverLocked() const {
    if (openJob.count == 0) {
        return;
    }
    {
        std::unique_lock queue(queueLock);
        queueChanged.wait(queue, [this] { return jobs.size() < kMaxQueuedJobs; });
        openJob.streamsDone = false;
        openJob.followedDone = !openJob.anyFollowed;
        try {
            jobs.push_back(std::move(openJob));
        } catch (const std::bad_alloc&) {
            // No room to queue it (this runs in the destructor too, where a
            // throw would end the process): the discovery ends here, as when
            // its thread runs out of memory, and the job is not examined.
            discoveryOutOfMemory.store(true);
            openJob.count = 0;
            openJob.anyFollowed = false;
            return;
        }
        openJob = DiscoveryJob{};
        if (!spareJobs.empty()) {
            openJob = std::move(spareJobs.back());
            spareJobs.pop_back();
        }
    }
    queueChanged.notify_all();
}

bool CRtpStreamRegister::StartPartLocked(Part part) {
    if (partThreads[part].joinable()) {
        return true;
    }
    ending = false;
    try {
        partThreads[part] = std::thread([this, part] {
            pthread_setname_np(pthread_self(), part == kStreamsPart ? "pelzwick-stream" : "pelzwick-follow");
            RunPart(part);
        });
    } catch (const std::exception&) {
        return false;  // no thread to be had, or no memory for one
    }
    return true;
}

void CRtpStreamRegister::DrainLocked(bool end) const {
    if (!partThreads[kStreamsPart].joinable()) {
        return;
    }
    HandOverLocked();
    {
        std::unique_lock queue(queueLock);
        queueChanged.wait(queue,
                          [this] { return jobs.empty() && !working[kStreamsPart] && !working[kFollowedPart]; });
        if (!end) {
            return;
        }
        ending = true;
    }
    queueChanged.notify_all();
    for (std::thread& thread : partThreads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void CRtpStreamRegister::RunPart(Part part) {
    const auto done = [part](DiscoveryJob& job) -> bool& {
        return part == kStreamsPart ? job.streamsDone : job.followedDone;
    };
    std::unique_lock queue(queueLock);
    for (;;) {
        // This thread's next job: the first it has not done (the jobs
        // before it are done by both, or by this one and being done by the
        // other).
        auto next = jobs.end();
        queueChanged.wait(queue, [&] {
            next = std::find_if(jobs.begin(), jobs.end(), [&](DiscoveryJob& job) { return !done(job); });
            return ending || next != jobs.end();
        });
        if (next == jobs.end()) {
            return;  // ending, and every job done
        }
        DiscoveryJob& job = *next;
        working[part] = true;
        queue.unlock();
        // Memory that ran out here ends the discovery (the rest of the run
        // is not examined); the load asks RanOutOfMemory and says so.
        for (std::size_t i = 0; i < job.count && !discoveryOutOfMemory.load(); ++i) {
            try {
                if (part == kStreamsPart) {
                    DiscoverStreams(job.batches[i]);
                } else {
                    FollowStream(job.batches[i]);
                }
            } catch (const std::bad_alloc&) {
                discoveryOutOfMemory.store(true);
            }
        }
        queue.lock();
        working[part] = false;
        done(job) = true;
        while (!jobs.empty() && jobs.front().streamsDone && jobs.front().followedDone) {
            DiscoveryJob finished = std::move(jobs.front());
            jobs.pop_front();
            for (BatchJob& batch : finished.batches) {
                batch.facts.clear();
                batch.steps.clear();
            }
            finished.count = 0;
            finished.anyFollowed = false;
            try {
                spareJobs.push_back(std::move(finished));
            } catch (const std::bad_alloc&) {
                // Not kept for reuse: the next batch makes its own.
            }
        }
        queueChanged.notify_all();
    }
}

void CRtpStreamRegister::Discover(const BatchJob& job) {
    DiscoverStreams(job);
    FollowStream(job);
}

void CRtpStreamRegister::DiscoverStreams(const BatchJob& job) {
    // What FeedLocked does, frame by frame in order: a candidate's facts
    // (which move the clock themselves), else a frame that moved the clock.
    // The candidate of each of the job's keys is asked for at the key's
    // first candidate packet, where FeedLocked would have found or made it.
    if (!discoveryEnabled.load(std::memory_order_relaxed)) {
        return;
    }
    constexpr std::size_t kNotAsked = CRtpStreamDiscovery::kNoCandidate - 1;
    jobCandidates.assign(job.facts.KeyCount(), kNotAsked);
    const std::span<const CRtpBatchFacts::Fact> facts = job.facts.Facts();
    std::size_t nextFact = 0;
    std::size_t nextStep = 0;
    for (;;) {
        const std::size_t factAt = nextFact < facts.size() ? facts[nextFact].index : SIZE_MAX;
        const std::size_t stepAt = nextStep < job.steps.size() ? job.steps[nextStep].index : SIZE_MAX;
        if (factAt == SIZE_MAX && stepAt == SIZE_MAX) {
            return;
        }
        const CRtpBatchFacts::Fact* fact = factAt <= stepAt ? &facts[nextFact] : nullptr;
        if (fact != nullptr && (fact->flags & CRtpBatchFacts::kCandidate) != 0) {
            std::size_t& candidate = jobCandidates[fact->key];
            if (candidate == kNotAsked) {
                candidate = discovery->Admit(job.facts.KeyOf(*fact));
            }
            if (candidate != CRtpStreamDiscovery::kNoCandidate) {
                discovery->FeedPacket(candidate, fact->time.seconds, fact->time, fact->payloadType, fact->sequence,
                                      fact->timestamp);
            } else {
                discovery->FeedClock(fact->time.seconds);
            }
        } else if (stepAt <= factAt) {
            discovery->FeedClock(job.steps[nextStep].second);
        }
        if (fact != nullptr) {
            ++nextFact;
        }
        if (stepAt <= factAt) {
            ++nextStep;
        }
    }
}

void CRtpStreamRegister::FollowStream(const BatchJob& job) {
    if (!job.anyFollowed) {
        return;
    }
    // The stream's jitter is fed in a copy of its own, which stays in
    // registers from packet to packet (J's recurrence is the thread's
    // longest chain); the clock rate is looked up when the type changes.
    CRtpJitter jitter = followed;
    auto last = followedSeconds.empty() ? followedSeconds.end() : std::prev(followedSeconds.end());
    int ratePayloadType = -1;
    std::uint32_t clockRate = 0;
    for (const CRtpBatchFacts::Fact& fact : job.facts.Facts()) {
        if ((fact.flags & CRtpBatchFacts::kFollowed) == 0) {
            continue;
        }
        if (fact.payloadType != ratePayloadType) {
            ratePayloadType = fact.payloadType;
            clockRate = RtpClockRate(fact.payloadType, otherClockRate);
        }
        FollowPacket(jitter, last, fact.time, job.facts.KeyOf(fact).ssrc, clockRate, fact.sequence, fact.timestamp);
    }
    followed = jitter;
}

void CRtpStreamRegister::Finish() {
    std::lock_guard guard(lock);
    DrainLocked(true);
    discovery->Finish();
}

bool CRtpStreamRegister::RanOutOfMemory() const {
    std::lock_guard guard(lock);
    DrainLocked(false);
    return discoveryOutOfMemory.load();
}

std::vector<RtpStreamSummary> CRtpStreamRegister::GetStreams() const {
    std::lock_guard guard(lock);
    DrainLocked(false);
    return discovery->GetStreams();
}

bool CRtpStreamRegister::IsComplete() const {
    std::lock_guard guard(lock);
    DrainLocked(false);
    return discovery->IsComplete();
}

std::uint32_t CRtpStreamRegister::GetOtherClockRate() const {
    std::lock_guard guard(lock);
    return otherClockRate;
}

std::optional<RtpJitterSecond> CRtpStreamRegister::GetFollowedJitter(std::int64_t second) const {
    std::lock_guard guard(lock);
    DrainLocked(false);
    const auto found = followedSeconds.find(second);
    if (found == followedSeconds.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::map<std::int64_t, RtpJitterSecond> CRtpStreamRegister::GetFollowedJitter(std::int64_t first,
                                                                              std::int64_t last) const {
    std::lock_guard guard(lock);
    DrainLocked(false);
    if (first > last) {
        return {};
    }
    return {followedSeconds.lower_bound(first), followedSeconds.upper_bound(last)};
}

namespace {

std::int64_t ArrivalOf(const RtpPacketInput& packet) {
    return static_cast<std::int64_t>(packet.arrival.seconds) * 1'000'000 + packet.arrival.microseconds;
}

bool IsEntryOf(const RtpPacketJitter& entry, const RtpPacketInput& packet) {
    return entry.arrivalMicros == ArrivalOf(packet) && entry.seq == packet.seq;
}

}  // namespace

std::deque<RtpPacketJitter>::const_iterator CRtpStreamRegister::FindPacketLocked(
    const RtpPacketInput& packet) const {
    // The store and the register see the same packets in the same order;
    // the store may have dropped its oldest, and during a live capture
    // either may be a few packets ahead. A packet is found where the
    // arrivals are in order (they are but for the odd late frame), or else
    // by a walk through them all.
    const std::int64_t arrival = ArrivalOf(packet);
    auto start = std::lower_bound(
        followedPackets.begin(), followedPackets.end(), arrival,
        [](const RtpPacketJitter& entry, std::int64_t value) { return entry.arrivalMicros < value; });
    while (start != followedPackets.end() && start->arrivalMicros == arrival && !IsEntryOf(*start, packet)) {
        ++start;
    }
    if (start == followedPackets.end() || !IsEntryOf(*start, packet)) {
        start = std::find_if(followedPackets.begin(), followedPackets.end(),
                             [&](const RtpPacketJitter& entry) { return IsEntryOf(entry, packet); });
    }
    return start;
}

std::vector<double> CRtpStreamRegister::GetFollowedPacketJitter(std::span<const RtpPacketInput> packets) const {
    std::vector<double> jitter(packets.size(), -1.0);
    std::lock_guard guard(lock);
    DrainLocked(false);
    if (packets.empty() || followedPackets.empty()) {
        return jitter;
    }
    std::size_t i = 0;
    auto entry = FindPacketLocked(packets.front());
    if (entry == followedPackets.end()) {
        // The store dropped more of its oldest packets after they were
        // read, and their J is forgotten: the rows line up from the oldest
        // packet the register still has.
        while (i < packets.size() && !IsEntryOf(followedPackets.front(), packets[i])) {
            ++i;
        }
        entry = followedPackets.begin();
    }
    for (; i < packets.size() && entry != followedPackets.end(); ++i, ++entry) {
        if (!IsEntryOf(*entry, packets[i])) {
            break;  // the lists part: nothing after it is told for sure
        }
        jitter[i] = entry->jitterMs;
    }
    return jitter;
}

void CRtpStreamRegister::ForgetPacketJitterBefore(const RtpPacketInput& firstKept) {
    std::lock_guard guard(lock);
    DrainLocked(false);
    const auto found = FindPacketLocked(firstKept);
    if (found == followedPackets.end()) {
        return;
    }
    followedPackets.erase(followedPackets.cbegin(), found);
}

std::size_t CRtpStreamRegister::GetKeptPacketJitterCount() const {
    std::lock_guard guard(lock);
    DrainLocked(false);
    return followedPackets.size();
}

}  // namespace pelzwick
