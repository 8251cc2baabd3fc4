#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace pelzwick {

// One consumer of the frames a capture hands on: called on the stage's own
// thread, for every frame and event in capture order.
class IFrameStage {
public:
    virtual ~IFrameStage() = default;
    // `header.caplen` bytes of `data`; both stay valid only for the call.
    virtual void OnFrame(const pcap_pkthdr& header, const std::uint8_t* data) = 0;
    // The capture saw no frame for a read time-out; `now` is the current
    // second by the clock.
    virtual void OnSilence(std::int64_t /*now*/) {}
    // Once per batch of frames, before the first of them.
    virtual void OnBatch() {}
    // The stage has handled everything it was given and nothing more came
    // for kStageIdleWait: once per such pause (a save file hands what it
    // holds to the system here).
    virtual void OnIdle() {}
    // The name of the stage's thread (at most 15 characters).
    virtual const char* GetThreadName() const { return "pelzwick-stage"; }
};

// How long a stage that has caught up waits for more before it is idle.
inline constexpr std::chrono::milliseconds kStageIdleWait{20};

// The default room between the capture thread and its slowest stage: about
// one second at 1.2 million 200-byte frames a second, on top of the kernel's
// buffer, so that a stage that loses its processor for a while on a busy
// machine catches up instead of costing frames. Only address space is taken
// when the capture starts: a page of the ring becomes memory when a frame is
// first written to it.
inline constexpr std::size_t kPipelineRingBytes = 256 * 1024 * 1024;
// The part of the ring that steady traffic goes round in: once the stages
// have caught up (less than half of it unread) the next frame goes to the
// ring's start again, so that only a burst the stages fall behind in reaches
// further, and what it took is given back once they have caught up.
inline constexpr std::size_t kPipelineSteadyBytes = 8 * 1024 * 1024;
// Given back per publication, so that no single call holds the capture
// thread for long.
inline constexpr std::size_t kPipelineReleaseChunk = 4 * 1024 * 1024;

// Gives the pipeline's ring back to the system.
struct CapturePipelineRingPages {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* pages) const;
};

// Hands captured frames from the thread that drains the kernel's ring to up
// to two stages (the save-file writer, the decoding and accounting), each on
// a thread of its own, in capture order.
//
// The frames are copied into one ring buffer of fixed size, allocated once;
// the stages see them in batches (Publish). The capture side never waits:
// a frame for which the ring has no room, because a stage has fallen that far
// behind, is counted as dropped and reaches no stage, so every stage sees the
// same frames. Finish lets the stages drain everything published and joins
// them.
//
// Push, PushSilence, Publish and Finish belong to one thread (the capture
// thread); the counters may be read from any thread.
class CCapturePipeline {
public:
    // `stages` must outlive Finish. `ringBytes` is rounded up to a multiple
    // of 8 and holds at least one frame of the largest snapshot length.
    CCapturePipeline(std::vector<IFrameStage*> stages, std::size_t ringBytes = kPipelineRingBytes);
    ~CCapturePipeline();
    CCapturePipeline(const CCapturePipeline&) = delete;
    CCapturePipeline& operator=(const CCapturePipeline&) = delete;

    // Copies one frame into the ring, or counts it as dropped when there is
    // no room. Publishes on its own every kPublishFrames frames.
    void Push(const pcap_pkthdr& header, const std::uint8_t* data);
    // Copies one frame into the ring and returns true, or returns false and
    // counts nothing when there is no room (a frame larger than 256 KiB never
    // fits), for a source that can wait and try again.
    bool TryPush(const pcap_pkthdr& header, const std::uint8_t* data);
    // A read time-out at second `now`, published at once. False when there
    // is no room: it is then left out (not counted as a drop; the next
    // time-out tells the same).
    bool PushSilence(std::int64_t now);
    // Makes everything pushed so far visible to the stages.
    void Publish();
    // Publishes, lets every stage handle what was published and joins the
    // stage threads. Idempotent.
    void Finish();

    // Frames given to Push and TryPush (the dropped ones included) and
    // frames dropped, as of the last publication.
    std::uint64_t GetFramesPushed() const { return pushed.load(std::memory_order_relaxed); }
    std::uint64_t GetFramesDropped() const { return dropped.load(std::memory_order_relaxed); }
    // Bytes of the ring that are memory now (pages the system keeps for it).
    std::size_t GetResidentBytes() const;

    // Frames copied between two publications made by Push itself.
    static constexpr unsigned kPublishFrames = 256;

private:
    struct Consumer {
        IFrameStage* stage = nullptr;
        alignas(64) std::atomic<std::uint64_t> consumed{0};
        std::thread thread;
    };

    bool Reserve(std::size_t bytes);
    void Signal();
    // Waits until `signal` differs from `seen`, at most `limit` when given;
    // false when the time ran out.
    bool WaitForSignal(std::uint32_t seen, const std::chrono::milliseconds* limit);
    // Goes back to the ring's start early when the stages have caught up.
    void WrapEarly(std::size_t bytes);
    std::uint64_t FreeLimit();
    void ScheduleRelease();
    void ReleasePages(bool all);
    void RunStage(Consumer& consumer);
    std::uint64_t OldestConsumed() const;

    std::unique_ptr<std::uint8_t, CapturePipelineRingPages> ring;
    std::size_t capacity = 0;
    std::vector<std::unique_ptr<Consumer>> consumers;

    // Capture side only.
    std::uint64_t writePosition = 0;
    std::uint64_t freeUpTo = 0;  // ring positions below this are known to be free
    unsigned unpublished = 0;
    bool finished = false;
    std::uint64_t pushedCount = 0;
    std::uint64_t droppedCount = 0;
    std::size_t steadyBytes = 0;
    // The last early wrap while a stage may not have read its record yet.
    struct EarlyWrap {
        bool pending = false;
        std::uint64_t at = 0;        // write position of the wrap record
        std::uint64_t skipTo = 0;    // the same place a lap on, past the record
        std::uint64_t lapStart = 0;  // where the lap after it starts
    } earlyWrap;
    std::uint64_t nextWrapCheck = 0;  // write position of the next look at the stages
    std::size_t touchedEnd = 0;       // ring offset up to which pages may be memory
    // Ring offsets of pages that hold nothing unread, to be given back.
    std::size_t releaseFrom = 0;
    std::size_t releaseTo = 0;

    alignas(64) std::atomic<std::uint64_t> published{0};
    // Bumped after every publication and at Finish; the stages wait on it
    // (a futex), and are woken only while one of them sleeps.
    std::atomic<std::uint32_t> signal{0};
    std::atomic<std::uint32_t> sleepers{0};
    std::atomic<bool> closing{false};
    alignas(64) std::atomic<std::uint64_t> pushed{0};
    std::atomic<std::uint64_t> dropped{0};
};

}  // namespace pelzwick
