#include "store/rtp_pacing.h"

#include <algorithm>

namespace pelzwick {

void CRtpPacing::SetInputActive(std::int32_t value) {
    {
        // Stored under the wait's mutex so that a waiter cannot test the old
        // value and then miss the notification.
        std::lock_guard guard(mutex);
        inputActive.store(value);
    }
    inputChanged.notify_all();
    readChanged.notify_all();
}

void CRtpPacing::NoteInput(std::size_t stored, std::size_t blockPackets) {
    const std::size_t full = stored - stored % blockPackets;
    if (full <= filled.load(std::memory_order_relaxed)) {
        return;
    }
    // Published before the waiting flag is read, as WaitForInput sets the
    // flag before it reads this: one of the two sees the other.
    filled.store(full);
    if (waiting.load() && full >= wakeAt.load()) {
        { std::lock_guard guard(mutex); }
        inputChanged.notify_all();
    }
}

void CRtpPacing::WaitForRead() {
    std::unique_lock guard(mutex);
    readWanted.store(true);
    inputChanged.notify_all();
    // Woken by the analysis's next read or the end of the input; the period
    // only bounds a missed wake-up.
    readChanged.wait_for(guard, std::chrono::milliseconds(20));
    readWanted.store(false);
}

void CRtpPacing::WaitForInput(std::size_t read, std::size_t blockPackets, std::chrono::milliseconds period) {
    std::unique_lock guard(mutex);
    const std::size_t wake = read + kWakeBlocks * blockPackets;
    wakeAt.store(wake);
    waiting.store(true);
    inputChanged.wait_for(guard, period, [this, wake] {
        return inputActive.load() == 0 || readWanted.load() || std::min(filled.load(), horizon.load()) >= wake;
    });
    waiting.store(false);
}

void CRtpPacing::NoteFailed() {
    {
        std::lock_guard guard(mutex);
        failed.store(true);
    }
    readChanged.notify_all();
}

void CRtpPacing::Reset() {
    filled.store(0);
    failed.store(false);
    horizon.store(SIZE_MAX);
}

}  // namespace pelzwick
