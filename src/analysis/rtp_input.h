#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pelzwick {

class CRtpAnalyzer;

// What the RTP analysis reads of one packet-store entry.
struct RtpEntry {
    std::int64_t second = 0;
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
    // An index past the end gives RtpEntry{}.
    virtual RtpEntry GetRtpEntry(std::size_t index) = 0;
    // Feeds the entries first .. first + count - 1 to the analyzer in their
    // order, as GetRtpEntry gives them. A target whose entries share a lock
    // with a writer hands them over in few locked steps and without copies;
    // this default reads them one by one.
    virtual void FeedRtpEntries(std::size_t first, std::size_t count, CRtpAnalyzer& analyzer);
    virtual bool IsInputActive() const = 0;
    // Written by the worker that feeds the store (1 while it may still add
    // entries); the analysis itself never changes it.
    virtual void SetInputActive(std::int32_t value) = 0;
    // Waits up to `period` for more input or the end of input; returns early
    // when either happens (a target may wait for a good amount of new input
    // rather than any). A plain sleep of the period is also correct.
    virtual void WaitForInput(std::chrono::milliseconds period) = 0;
    // The analysis ran out of memory and reads nothing more: a writer that
    // waits for it to read must not wait any longer.
    virtual void NoteRtpAnalysisFailed() {}
    // Finds the sample of `second` and replaces its RTP counters in one step;
    // does nothing when no sample exists for that second.
    virtual void StoreRtpCounts(std::int64_t second, std::int16_t lost, std::int16_t duplicated,
                                std::int16_t reordered) = 0;
    // The seconds first .. last were a silence of the followed stream: each
    // existing sample of them gets (-1, -1, -1).
    virtual void StoreRtpSilence(std::int64_t first, std::int64_t last) {
        for (std::int64_t second = first; second <= last; ++second) {
            StoreRtpCounts(second, -1, -1, -1);
        }
    }
    // The restarts of the followed stream's sequence counted so far.
    virtual void StoreRtpRestarts(std::uint64_t) {}
    // Local-time text of a second in the "%Y/%m/%d %H:%M:%S" format.
    virtual std::string FormatSecond(std::int64_t second) const = 0;
};

}  // namespace pelzwick
