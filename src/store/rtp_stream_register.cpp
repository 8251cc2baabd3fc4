#include "store/rtp_stream_register.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace pelzwick {

namespace {

// Batches handed to the discovery thread and not yet done, at most: the
// feeding thread waits beyond them, so that a discovery slower than the
// load holds no more than a few batches' facts.
constexpr std::size_t kMaxQueuedJobs = 16;

}  // namespace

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

void CRtpStreamRegister::FeedFrame(const CPacketInfo& packet, std::span<const std::uint8_t> frame) {
    const std::optional<RtpFrameFacts> facts = ReadRtpFrameFacts(packet, frame);
    std::lock_guard guard(lock);
    DrainLocked(false);
    FeedLocked(packet.GetTimeStamp(), facts ? &*facts : nullptr, facts && packet.GetRtpSeq() >= 0);
}

void CRtpStreamRegister::FeedDecoded(std::span<const CStoredPacket> packets, std::vector<RtpBatchFacts>& facts,
                                     std::span<const std::uint32_t> advances, bool anyFollowed) {
    std::lock_guard guard(lock);
    if (discoveryThread && discoveryEnabled.load(std::memory_order_relaxed)) {
        HandOverLocked(packets, facts, advances, anyFollowed);
        return;
    }
    std::size_t nextFacts = 0;
    std::size_t nextAdvance = 0;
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

void CRtpStreamRegister::FeedLocked(TimeStamp time, const RtpFrameFacts* facts, bool followedPacket) {
    const bool candidate = facts != nullptr && facts->candidate && discoveryEnabled.load(std::memory_order_relaxed);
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
    if (discoveryEnabled.load(std::memory_order_relaxed)) {
        discovery->Feed(second, candidate ? &facts->datagram : nullptr, candidate ? &facts->header : nullptr);
    }
    if (followedPacket) {
        FeedFollowedLocked(time, facts->header);
    }
}

void CRtpStreamRegister::FeedFollowedLocked(TimeStamp time, const RtpHeader& header) {
    const std::int64_t second = time.seconds;
    // Another SSRC on the followed endpoint is a new stream: its timestamps
    // have nothing to do with the old one's.
    if (followedSsrc && *followedSsrc != header.ssrc) {
        followed.Reset();
    }
    followedSsrc = header.ssrc;
    const bool first = followed.GetPackets() == 0;
    const std::int64_t arrival = static_cast<std::int64_t>(time.seconds) * 1'000'000 + time.microseconds;
    followed.Feed(arrival, header.timestamp, RtpClockRate(header.payloadType, otherClockRate));
    if (packetJitterKept) {
        followedPackets.push_back(
            RtpPacketJitter{arrival, static_cast<float>(followed.GetJitterMs()), header.sequence});
    }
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

void CRtpStreamRegister::HandOverLocked(std::span<const CStoredPacket> packets, std::vector<RtpBatchFacts>& facts,
                                        std::span<const std::uint32_t> advances, bool anyFollowed) {
    // The clock and the followed stream stay on this thread; the job gets
    // the frames that moved the clock (only frames in `advances` can) and
    // the batch's facts as they are.
    DiscoveryJob job;
    {
        std::unique_lock queue(queueLock);
        queueChanged.wait(queue, [this] { return jobs.size() < kMaxQueuedJobs; });
        if (!spareJobs.empty()) {
            job = std::move(spareJobs.back());
            spareJobs.pop_back();
        }
    }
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
    // Which facts are of the followed stream is known here, after the SSRC
    // follower; the discovery thread then keeps the stream's jitter too.
    if (anyFollowed) {
        for (RtpBatchFacts& fact : facts) {
            if (fact.index >= packets.size()) {
                break;
            }
            fact.followed = packets[fact.index].GetRtpSeq() >= 0;
        }
    }
    while (!facts.empty() && facts.back().index >= packets.size()) {
        facts.pop_back();
    }
    std::swap(job.facts, facts);
    facts.clear();
    if (job.facts.empty() && job.steps.empty()) {
        std::lock_guard queue(queueLock);
        spareJobs.push_back(std::move(job));
        return;
    }
    {
        std::lock_guard queue(queueLock);
        if (!discoverer.joinable()) {
            ending = false;
            try {
                discoverer = std::thread([this] {
                    pthread_setname_np(pthread_self(), "pelzwick-stream");
                    RunDiscovery();
                });
            } catch (const std::system_error&) {
                // No thread to be had: this batch and every later one are
                // discovered here, as without a thread of its own.
                discoveryThread = false;
                Discover(job);
                job.facts.clear();
                job.steps.clear();
                spareJobs.push_back(std::move(job));
                return;
            }
        }
        jobs.push_back(std::move(job));
    }
    queueChanged.notify_all();
}

void CRtpStreamRegister::DrainLocked(bool end) const {
    if (!discoverer.joinable()) {
        return;
    }
    {
        std::unique_lock queue(queueLock);
        queueChanged.wait(queue, [this] { return jobs.empty() && !working; });
        if (!end) {
            return;
        }
        ending = true;
    }
    queueChanged.notify_all();
    discoverer.join();
}

void CRtpStreamRegister::RunDiscovery() {
    std::unique_lock queue(queueLock);
    for (;;) {
        queueChanged.wait(queue, [this] { return ending || !jobs.empty(); });
        if (jobs.empty()) {
            return;  // ending, and every job done
        }
        DiscoveryJob job = std::move(jobs.front());
        jobs.pop_front();
        working = true;
        queue.unlock();
        // Memory that ran out here ends the discovery (the rest of the run
        // is not examined); the load asks RanOutOfMemory and says so.
        if (!discoveryOutOfMemory.load()) {
            try {
                Discover(job);
            } catch (const std::bad_alloc&) {
                discoveryOutOfMemory.store(true);
            }
        }
        job.facts.clear();
        job.steps.clear();
        queue.lock();
        working = false;
        try {
            spareJobs.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            // Not kept for reuse: the next batch makes its own.
        }
        queueChanged.notify_all();
    }
}

void CRtpStreamRegister::Discover(const DiscoveryJob& job) {
    // What FeedLocked does, frame by frame in order: a candidate's facts
    // (which move the clock themselves), else a frame that moved the clock;
    // then the followed stream's part.
    std::size_t nextFact = 0;
    std::size_t nextStep = 0;
    for (;;) {
        const std::size_t factAt = nextFact < job.facts.size() ? job.facts[nextFact].index : SIZE_MAX;
        const std::size_t stepAt = nextStep < job.steps.size() ? job.steps[nextStep].index : SIZE_MAX;
        if (factAt == SIZE_MAX && stepAt == SIZE_MAX) {
            return;
        }
        const RtpBatchFacts* fact = factAt <= stepAt ? &job.facts[nextFact] : nullptr;
        if (fact != nullptr && fact->facts.candidate) {
            discovery->Feed(fact->facts.datagram.time.seconds, &fact->facts.datagram, &fact->facts.header);
        } else if (stepAt <= factAt) {
            discovery->Feed(job.steps[nextStep].second, nullptr, nullptr);
        }
        if (fact != nullptr) {
            if (fact->followed) {
                FeedFollowedLocked(fact->facts.datagram.time, fact->facts.header);
            }
            ++nextFact;
        }
        if (stepAt <= factAt) {
            ++nextStep;
        }
    }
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
