#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pelzwick {

// How the run's writers and its RTP analysis wait for each other. The
// analysis, reading the stored packets behind the writers, sleeps until
// enough new blocks are full (each wake-up costs the writing thread a system
// call, each read only a few locked steps), a writer needs it to read on, or
// the input ends; a writer whose packet memory is full waits briefly for the
// analysis to read. What the analysis has read and may not be dropped stays
// with the packets, under the document's lock; this holds the signals only,
// lock-free but for the one mutex of its waits.
class CRtpPacing {
public:
    // The full blocks an analysis waits for before it is woken.
    static constexpr std::size_t kWakeBlocks = 8;

    bool IsInputActive() const { return inputActive.load() != 0; }
    // Wakes every waiter.
    void SetInputActive(std::int32_t value);

    // The analysis reads the packets below the horizon only (see
    // CPelzwickDoc::SetRtpHorizon).
    void SetHorizon(std::size_t readable) { horizon.store(readable); }
    std::size_t GetHorizon() const { return horizon.load(); }

    // A writer's side: `stored` packets are stored now (after an append
    // step), and `blockPackets` make one block; wakes an analysis that waits
    // for the blocks filled by now.
    void NoteInput(std::size_t stored, std::size_t blockPackets);
    // Wakes the analysis and waits briefly for it to read further.
    void WaitForRead();

    // The analysis' side: it has read on (wakes a writer that waits).
    void NoteRead() { readChanged.notify_all(); }
    // Returns once kWakeBlocks whole blocks beyond `read` can be read, a
    // writer waits for a read, or the input ends; at the latest after `period`.
    void WaitForInput(std::size_t read, std::size_t blockPackets, std::chrono::milliseconds period);

    // The analysis ran out of memory: writers stop waiting for it.
    void NoteFailed();
    bool HasFailed() const { return failed.load(std::memory_order_relaxed); }

    // A new run: nothing filled, no failure, everything readable.
    void Reset();

private:
    std::atomic<std::int32_t> inputActive{0};
    std::atomic<std::size_t> horizon{SIZE_MAX};
    // The packets of the run's full blocks, published for WaitForInput.
    std::atomic<std::size_t> filled{0};
    std::atomic<bool> waiting{false};     // the analysis waits in WaitForInput
    std::atomic<std::size_t> wakeAt{0};   // ... until the full blocks reach this
    std::atomic<bool> failed{false};
    std::atomic<bool> readWanted{false};  // a writer waits for the analysis to read
    std::mutex mutex;                     // of both waits
    std::condition_variable inputChanged;
    std::condition_variable readChanged;
};

}  // namespace pelzwick
