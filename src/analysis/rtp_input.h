#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pelzwick {

// What the RTP analysis reads of one packet-store entry.
struct RtpEntry {
    std::int32_t second = 0;
    std::int32_t seq = -1;  // -1: not a packet of the selected stream
    // The first packet of a newly followed SSRC: the analysis ends the
    // stream before it (as at the end of a run) and starts afresh with it, so
    // nothing is counted across the change.
    bool streamStart = false;
};

// The narrow view of the document that the analysis reads and writes. The
// document implements it; each call is one short locked step.
class IRtpAnalysisTarget {
public:
    virtual ~IRtpAnalysisTarget() = default;
    virtual std::size_t GetPacketCount() = 0;
    // The entries the analysis may read now (a prefix of GetPacketCount()):
    // a target whose later entries are not yet complete holds them back.
    virtual std::size_t GetReadableCount() { return GetPacketCount(); }
    virtual RtpEntry GetRtpEntry(std::size_t index) = 0;
    // Fills `entries` with the entries from `first` on, as GetRtpEntry gives
    // them (an index past the end gives RtpEntry{}). A target whose entries
    // share a lock with a writer reads the whole batch in one locked step;
    // this default reads them one by one.
    virtual void GetRtpEntries(std::size_t first, std::span<RtpEntry> entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i] = GetRtpEntry(first + i);
        }
    }
    virtual bool IsInputActive() const = 0;
    // Written by the worker that feeds the store (1 while it may still add
    // entries); the analysis itself never changes it.
    virtual void SetInputActive(std::int32_t value) = 0;
    // Waits up to `period` for more input or the end of input; returns early
    // when either happens. A plain sleep of the period is also correct.
    virtual void WaitForInput(std::chrono::milliseconds period) = 0;
    // Finds the sample of `second` and replaces its RTP counters in one step;
    // does nothing when no sample exists for that second.
    virtual void StoreRtpCounts(std::int32_t second, std::int16_t lost, std::int16_t duplicated,
                                std::int16_t reordered) = 0;
    // Local-time text of a second in the "%Y/%m/%d %H:%M:%S" format.
    virtual std::string FormatSecond(std::int64_t second) const = 0;
};

}  // namespace pelzwick
