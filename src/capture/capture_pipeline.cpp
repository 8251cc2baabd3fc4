#include "capture/capture_pipeline.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace pelzwick {

namespace {

enum class RecordKind : std::uint32_t { Frame = 1, Silence = 2, Wrap = 3, Skip = 4 };

// Every record starts at a multiple of 8 with this head; a frame's bytes
// follow it, padded to the next multiple of 8. A wrap record says that the
// rest of the ring up to its end is unused and the next record starts at the
// beginning; a skip record (kind and size only) that the next record starts
// `size` bytes on.
struct RecordHead {
    RecordKind kind;
    std::uint32_t size;  // head, bytes and padding
    pcap_pkthdr header;  // a silence record keeps its second in header.ts.tv_sec
};

constexpr std::size_t kHeadBytes = (sizeof(RecordHead) + 7) & ~std::size_t{7};
constexpr std::size_t kSkipRecordBytes = 8;
// What one frame can take: the head and the largest snapshot libpcap gives.
constexpr std::size_t kLargestFrameRecord = kHeadBytes + 262'144;
// A stage hands room back after this many bytes even within one batch, so a
// long batch does not hold the whole ring.
constexpr std::uint64_t kReleaseBytes = 256 * 1024;

// How often, in bytes written past the steady part, the capture thread looks
// whether the stages have caught up.
constexpr std::uint64_t kWrapCheckBytes = 64 * 1024;

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t PageUp(std::size_t offset) { return (offset + PageSize() - 1) / PageSize() * PageSize(); }

constexpr std::size_t RecordBytes(std::uint32_t caplen) {
    return kHeadBytes + ((static_cast<std::size_t>(caplen) + 7) & ~std::size_t{7});
}

}  // namespace

CCapturePipeline::CCapturePipeline(std::vector<IFrameStage*> stages, std::size_t ringBytes) {
    capacity = (std::max(ringBytes, kLargestFrameRecord * 2) + 7) & ~std::size_t{7};
    steadyBytes = std::min(kPipelineSteadyBytes, capacity / 2);
    // Address space only: the kernel hands over a zeroed page when a frame is
    // first written to it.
    void* pages = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    ring = std::unique_ptr<std::uint8_t, CapturePipelineRingPages>(static_cast<std::uint8_t*>(pages),
                                                                    CapturePipelineRingPages{capacity});
    freeUpTo = capacity;
    for (IFrameStage* stage : stages) {
        auto consumer = std::make_unique<Consumer>();
        consumer->stage = stage;
        consumers.push_back(std::move(consumer));
    }
    try {
        for (auto& consumer : consumers) {
            consumer->thread = std::thread([this, raw = consumer.get()] { RunStage(*raw); });
        }
    } catch (...) {
        // A thread could not be started: the ones that were end before the
        // failure is passed on.
        Finish();
        throw;
    }
}

CCapturePipeline::~CCapturePipeline() { Finish(); }

void CapturePipelineRingPages::operator()(std::uint8_t* pages) const { munmap(pages, bytes); }

std::uint64_t CCapturePipeline::OldestConsumed() const {
    std::uint64_t oldest = writePosition;
    for (const auto& consumer : consumers) {
        oldest = std::min(oldest, consumer->consumed.load(std::memory_order_acquire));
    }
    return oldest;
}

std::size_t CCapturePipeline::GetResidentBytes() const {
    const std::size_t pages = (capacity + PageSize() - 1) / PageSize();
    std::vector<unsigned char> resident(pages);
    if (mincore(ring.get(), capacity, resident.data()) != 0) {
        return 0;
    }
    std::size_t count = 0;
    for (const unsigned char page : resident) {
        count += page & 1;
    }
    return count * PageSize();
}

void CCapturePipeline::WrapEarly(std::size_t bytes) {
    const std::size_t offset = static_cast<std::size_t>(writePosition % capacity);
    if (offset + bytes <= steadyBytes || offset == 0 || writePosition < nextWrapCheck) {
        return;
    }
    nextWrapCheck = writePosition + kWrapCheckBytes;
    const std::uint64_t oldest = OldestConsumed();
    if (earlyWrap.pending && oldest <= earlyWrap.at) {
        return;  // one early wrap at a time
    }
    earlyWrap.pending = false;
    const std::uint64_t unread = writePosition - oldest;
    // What is unread lies just before `offset`, within this lap.
    if (unread > steadyBytes / 2 || unread + kSkipRecordBytes > offset) {
        return;
    }
    const RecordKind wrap = RecordKind::Wrap;
    std::memcpy(ring.get() + offset, &wrap, sizeof wrap);
    // Past the wrap record nothing is unread: what the pages hold was read in
    // the lap before.
    const std::size_t from = PageUp(offset + kSkipRecordBytes);
    const std::size_t to = PageUp(touchedEnd);
    if (from < to) {
        releaseFrom = releaseFrom < releaseTo ? std::min(releaseFrom, from) : from;
        releaseTo = std::max(releaseTo, to);
    }
    touchedEnd = offset + kSkipRecordBytes;
    earlyWrap = EarlyWrap{true, writePosition, writePosition + (capacity - offset) + offset + kSkipRecordBytes,
                          writePosition + (capacity - offset)};
    writePosition = earlyWrap.lapStart;
    freeUpTo = FreeLimit();
}

// The highest write position the frames may reach. Normally a lap after the
// slowest stage; while a stage has not yet come to the last early wrap
// record, the new lap may hold frames up to where that stage's unread ones
// begin, then goes on past the wrap record (a skip record jumps over them)
// to the lap's end.
std::uint64_t CCapturePipeline::FreeLimit() {
    const std::uint64_t oldest = OldestConsumed();
    if (earlyWrap.pending && oldest > earlyWrap.at) {
        earlyWrap.pending = false;
    }
    if (!earlyWrap.pending) {
        return oldest + capacity;
    }
    if (writePosition >= earlyWrap.skipTo) {
        return earlyWrap.lapStart + capacity;
    }
    // Room for the skip record stays free.
    return oldest + capacity - kSkipRecordBytes;
}

// Once every stage has read what lies beyond the steady part and beyond the
// frames of this lap, those pages are given back (a burst took them).
void CCapturePipeline::ScheduleRelease() {
    if (touchedEnd <= steadyBytes) {
        return;
    }
    const std::uint64_t oldest = OldestConsumed();
    if (earlyWrap.pending && oldest <= earlyWrap.at) {
        return;
    }
    const std::size_t offset = static_cast<std::size_t>(writePosition % capacity);
    if (writePosition - oldest > offset) {
        return;  // unread frames of the lap before
    }
    const std::size_t from = PageUp(std::max(offset, steadyBytes));
    const std::size_t to = PageUp(touchedEnd);
    if (from < to) {
        releaseFrom = releaseFrom < releaseTo ? std::min(releaseFrom, from) : from;
        releaseTo = std::max(releaseTo, to);
    }
    touchedEnd = std::max(offset, steadyBytes);
}

void CCapturePipeline::ReleasePages(bool all) {
    if (releaseFrom >= releaseTo) {
        return;
    }
    const std::size_t chunk = all ? releaseTo - releaseFrom : std::min(kPipelineReleaseChunk, releaseTo - releaseFrom);
    madvise(ring.get() + releaseFrom, chunk, MADV_DONTNEED);
    releaseFrom += chunk;
}

// Makes `bytes` contiguous bytes available at writePosition (after a wrap
// record when the ring's end is too close, after a skip record when the
// stages' unread frames of the lap before an early wrap are in the way).
// False when the stages have not yet handed back enough room.
bool CCapturePipeline::Reserve(std::size_t bytes) {
    WrapEarly(bytes);
    std::size_t offset = static_cast<std::size_t>(writePosition % capacity);
    std::size_t toEnd = capacity - offset;
    std::uint64_t needed = bytes <= toEnd ? bytes : toEnd + bytes;
    if (writePosition + needed > freeUpTo) {
        freeUpTo = FreeLimit();
        if (writePosition + needed > freeUpTo && earlyWrap.pending && writePosition < earlyWrap.skipTo) {
            const RecordHead skip{RecordKind::Skip, static_cast<std::uint32_t>(earlyWrap.skipTo - writePosition), {}};
            std::memcpy(ring.get() + offset, &skip, kSkipRecordBytes);
            writePosition = earlyWrap.skipTo;
            offset = static_cast<std::size_t>(writePosition % capacity);
            toEnd = capacity - offset;
            needed = bytes <= toEnd ? bytes : toEnd + bytes;
            freeUpTo = FreeLimit();
        }
        if (writePosition + needed > freeUpTo) {
            return false;
        }
    }
    if (bytes > toEnd) {
        // toEnd is a multiple of 8, so at least the kind and size fit.
        const RecordKind wrap = RecordKind::Wrap;
        std::memcpy(ring.get() + offset, &wrap, sizeof wrap);
        writePosition += toEnd;
        touchedEnd = std::max(touchedEnd, offset + sizeof wrap);
    }
    const std::size_t end = static_cast<std::size_t>(writePosition % capacity) + bytes;
    touchedEnd = std::max(touchedEnd, end);
    // A burst reaches pages not yet given back: they stay.
    if (end > releaseFrom) {
        releaseFrom = std::max(releaseFrom, PageUp(end));
    }
    return true;
}

bool CCapturePipeline::TryPush(const pcap_pkthdr& header, const std::uint8_t* data) {
    const std::size_t bytes = RecordBytes(header.caplen);
    if (finished || bytes > kLargestFrameRecord || !Reserve(bytes)) {
        return false;
    }
    RecordHead head{RecordKind::Frame, static_cast<std::uint32_t>(bytes), header};
    std::uint8_t* at = ring.get() + writePosition % capacity;
    std::memcpy(at, &head, sizeof head);
    std::memcpy(at + kHeadBytes, data, header.caplen);
    writePosition += bytes;
    ++pushedCount;
    if (++unpublished >= kPublishFrames) {
        Publish();
    }
    return true;
}

void CCapturePipeline::Push(const pcap_pkthdr& header, const std::uint8_t* data) {
    if (!TryPush(header, data)) {
        ++pushedCount;
        ++droppedCount;
        if (++unpublished >= kPublishFrames) {
            Publish();
        }
    }
}

bool CCapturePipeline::PushSilence(std::int64_t now) {
    if (finished || !Reserve(kHeadBytes)) {
        return false;
    }
    RecordHead head{RecordKind::Silence, static_cast<std::uint32_t>(kHeadBytes), pcap_pkthdr{}};
    head.header.ts.tv_sec = now;
    std::memcpy(ring.get() + writePosition % capacity, &head, sizeof head);
    writePosition += kHeadBytes;
    Publish();
    // A read time-out: the link is quiet, what a burst took goes back at once.
    ReleasePages(true);
    return true;
}

void CCapturePipeline::Publish() {
    unpublished = 0;
    ScheduleRelease();
    ReleasePages(false);
    pushed.store(pushedCount, std::memory_order_relaxed);
    dropped.store(droppedCount, std::memory_order_relaxed);
    if (published.load(std::memory_order_relaxed) == writePosition) {
        return;
    }
    published.store(writePosition, std::memory_order_release);
    Signal();
}

void CCapturePipeline::Signal() {
    signal.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0) {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&signal), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
                nullptr, 0);
    }
}

bool CCapturePipeline::WaitForSignal(std::uint32_t seen, const std::chrono::milliseconds* limit) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    bool woken = true;
    if (signal.load(std::memory_order_seq_cst) == seen) {
        timespec timeout{};
        if (limit != nullptr) {
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(*limit).count();
            timeout.tv_sec = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
        }
        const long status = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&signal), FUTEX_WAIT_PRIVATE, seen,
                                    limit != nullptr ? &timeout : nullptr, nullptr, 0);
        woken = !(status != 0 && errno == ETIMEDOUT && signal.load(std::memory_order_acquire) == seen);
    }
    sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return woken;
}

void CCapturePipeline::Finish() {
    if (finished) {
        return;
    }
    Publish();
    finished = true;
    closing.store(true, std::memory_order_release);
    Signal();
    for (auto& consumer : consumers) {
        if (consumer->thread.joinable()) {
            consumer->thread.join();
        }
    }
}

void CCapturePipeline::RunStage(Consumer& consumer) {
    IFrameStage& stage = *consumer.stage;
    pthread_setname_np(pthread_self(), stage.GetThreadName());
    std::uint64_t position = 0;
    bool idle = true;  // OnIdle has been called since the last batch
    for (;;) {
        const std::uint32_t seen = signal.load(std::memory_order_acquire);
        const std::uint64_t end = published.load(std::memory_order_acquire);
        if (end == position) {
            if (closing.load(std::memory_order_acquire)) {
                // Finish publishes before it closes: nothing more will come.
                if (published.load(std::memory_order_acquire) == position) {
                    return;
                }
                continue;
            }
            if (idle) {
                WaitForSignal(seen, nullptr);
            } else if (!WaitForSignal(seen, &kStageIdleWait)) {
                stage.OnIdle();
                idle = true;
            }
            continue;
        }
        idle = false;
        stage.OnBatch();
        std::uint64_t released = position;
        while (position < end) {
            const std::uint8_t* at = ring.get() + position % capacity;
            RecordHead head;
            std::memcpy(&head, at, sizeof head.kind);
            if (head.kind == RecordKind::Wrap) {
                position += capacity - position % capacity;
                continue;
            }
            if (head.kind == RecordKind::Skip) {
                std::memcpy(&head, at, kSkipRecordBytes);
                position += head.size;
                continue;
            }
            std::memcpy(&head, at, sizeof head);
            if (head.kind == RecordKind::Frame) {
                stage.OnFrame(head.header, at + kHeadBytes);
            } else {
                stage.OnSilence(head.header.ts.tv_sec);
            }
            position += head.size;
            if (position - released >= kReleaseBytes) {
                consumer.consumed.store(position, std::memory_order_release);
                released = position;
            }
        }
        consumer.consumed.store(position, std::memory_order_release);
    }
}

}  // namespace pelzwick
