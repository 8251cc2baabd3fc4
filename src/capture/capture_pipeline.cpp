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

namespace pelzwick {

namespace {

enum class RecordKind : std::uint32_t { Frame = 1, Silence = 2, Wrap = 3 };

// Every record starts at a multiple of 8 with this head; a frame's bytes
// follow it, padded to the next multiple of 8. A wrap record says that the
// rest of the ring up to its end is unused and the next record starts at the
// beginning.
struct RecordHead {
    RecordKind kind;
    std::uint32_t size;  // head, bytes and padding
    pcap_pkthdr header;  // a silence record keeps its second in header.ts.tv_sec
};

constexpr std::size_t kHeadBytes = (sizeof(RecordHead) + 7) & ~std::size_t{7};
// What one frame can take: the head and the largest snapshot libpcap gives.
constexpr std::size_t kLargestFrameRecord = kHeadBytes + 262'144;
// A stage hands room back after this many bytes even within one batch, so a
// long batch does not hold the whole ring.
constexpr std::uint64_t kReleaseBytes = 256 * 1024;

constexpr std::size_t RecordBytes(std::uint32_t caplen) {
    return kHeadBytes + ((static_cast<std::size_t>(caplen) + 7) & ~std::size_t{7});
}

}  // namespace

CCapturePipeline::CCapturePipeline(std::vector<IFrameStage*> stages, std::size_t ringBytes) {
    capacity = (std::max(ringBytes, kLargestFrameRecord * 2) + 7) & ~std::size_t{7};
    // The kernel hands over the pages zeroed and already mapped, so the
    // process does not grow while the ring first fills, and no page is
    // written by this thread before a frame goes there.
    void* pages = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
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

// Makes `bytes` contiguous bytes available at writePosition (after a wrap
// record when the ring's end is too close). False when the stages have not
// yet handed back enough room.
bool CCapturePipeline::Reserve(std::size_t bytes) {
    const std::size_t offset = static_cast<std::size_t>(writePosition % capacity);
    const std::size_t toEnd = capacity - offset;
    const std::uint64_t needed = bytes <= toEnd ? bytes : toEnd + bytes;
    if (writePosition + needed > freeUpTo) {
        freeUpTo = OldestConsumed() + capacity;
        if (writePosition + needed > freeUpTo) {
            return false;
        }
    }
    if (bytes > toEnd) {
        // toEnd is a multiple of 8, so at least the kind and size fit.
        const RecordKind wrap = RecordKind::Wrap;
        std::memcpy(ring.get() + offset, &wrap, sizeof wrap);
        writePosition += toEnd;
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

bool CCapturePipeline::PushSilence(std::int32_t now) {
    if (finished || !Reserve(kHeadBytes)) {
        return false;
    }
    RecordHead head{RecordKind::Silence, static_cast<std::uint32_t>(kHeadBytes), pcap_pkthdr{}};
    head.header.ts.tv_sec = now;
    std::memcpy(ring.get() + writePosition % capacity, &head, sizeof head);
    writePosition += kHeadBytes;
    Publish();
    return true;
}

void CCapturePipeline::Publish() {
    unpublished = 0;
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
            std::memcpy(&head, at, sizeof head);
            if (head.kind == RecordKind::Frame) {
                stage.OnFrame(head.header, at + kHeadBytes);
            } else {
                stage.OnSilence(static_cast<std::int32_t>(head.header.ts.tv_sec));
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
