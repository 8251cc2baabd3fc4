#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/packet_info.h"
#include "analysis/rtp_input.h"
#include "store/capture_option.h"
#include "store/colour.h"
#include "store/packet_store.h"
#include "store/sample_accounting.h"
#include "store/rtp_pacing.h"
#include "store/run_view.h"
#include "store/rtp_stream_register.h"
#include "store/thread_annotations.h"
#include "store/traffic_record.h"

namespace pelzwick {

using PacketStore = CPacketStore;

// The one document: everything a run produced, the run's options and the
// lock that guards the two stores.
//
// Locking: the lock is the document's own. Every store operation takes it
// for its own duration; readers get copies, or visit the stores through a
// function that holds the lock while the visitor runs (the visitor keeps no
// references to records afterwards and does not call back into the
// document's store operations).
class CPelzwickDoc final : public IRtpAnalysisTarget, public IRunView {
public:
    CPelzwickDoc();
    ~CPelzwickDoc() override;
    CPelzwickDoc(const CPelzwickDoc&) = delete;
    CPelzwickDoc& operator=(const CPelzwickDoc&) = delete;

    // Stores (each locks itself).
    void AddSample(const CTrafficRecord& record);
    void AddToSample(std::uint32_t index, std::int64_t bits, const ChecksumErrors* errors);
    // Keeps the packet's compact record. When the run's packets fill the
    // packet memory, the oldest block of them is dropped first, once the RTP
    // analysis (when the run follows a stream) has read it; while a running
    // analysis has not, the call waits for it. May throw std::bad_alloc,
    // leaving the store as it was; throws it too once the run's RTP analysis
    // has run out of memory, so that the run stops as when its own
    // allocation fails.
    void AddPacket(const CPacketInfo& packet);
    // Appends the packets in their order, in one locked step (steps, when
    // the packet memory makes it wait for the RTP analysis).
    void AddPackets(std::span<const CPacketInfo> batch);
    void AddPackets(std::span<const CStoredPacket> batch);
    // Off: packets are not stored at all (a scan that only wants the run's
    // samples and RTP streams). Set before the run; on by default.
    void SetKeepPackets(bool keep) { keepPackets = keep; }
    // The packet memory of the coming runs, in bytes (kept by ResetRun); at
    // least two blocks of packets are always kept.
    void SetPacketMemory(std::uint64_t bytes);
    std::uint64_t GetPacketMemory() const { return packetMemory.load(); }
    // Packets of the run that were dropped to stay within the packet memory:
    // the store keeps the packets GetDroppedPacketCount() .. count - 1.
    std::size_t GetDroppedPacketCount() const override EXCLUDES(lock);
    // The live rule of sample_accounting.h for one frame of `second`. The
    // lookup and the common cases are one locked step; a gap is filled one
    // locked step per sample, so that a redraw can come in between.
    void AccountLiveFrame(std::int64_t second, const SecondTally& frame);
    void AccountLiveFrame(std::int64_t second, std::int64_t bits, const ChecksumErrors& errors) {
        AccountLiveFrame(second, SecondTally{bits, errors});
    }
    // The live rule for a read time-out at second `now` (the current second).
    void FillSilentSeconds(std::int64_t now);
    // Frames a live capture lost (libpcap's kernel and interface drops, and
    // the program's own) in second `second` of the clock, added to that
    // second's sample; to the newest sample when the second has none and
    // lies behind it. False, and nothing added, while no sample reaches that
    // second yet.
    bool AddCaptureDrops(std::int64_t second, std::int64_t kernel, std::int64_t interface,
                         std::int64_t program = 0);
    // Every packet of the run, the dropped ones included.
    std::size_t GetPacketCount() override;
    // The RTP analysis reads the packets below the horizon only: a file load
    // holds back the packets of the second it has not closed into a sample
    // yet (an analysis that stored its counts as judged would find no sample
    // for them; a file load's analysis holds its counts to the end anyway).
    // Everything once the input ends (and by ResetRun).
    void SetRtpHorizon(std::size_t readable) { rtpPacing.SetHorizon(readable); }
    std::size_t GetReadableCount() override;
    // A copy; an empty record for a packet that is not kept.
    CStoredPacket GetPacket(std::size_t index);
    std::size_t GetSampleCount();
    CTrafficRecord GetSample(std::size_t index);  // a copy
    void ResetRun();

    // IRunView
    void ReadSamples(const std::function<void(const SampleSequence&)>& read) const override EXCLUDES(lock);
    std::size_t ReadPackets(std::size_t first, std::size_t count,
                            const std::function<void(std::size_t, const CStoredPacket&)>& read) const override
        EXCLUDES(lock);
    std::size_t CountSamples() const override EXCLUDES(lock);
    std::size_t CountPackets() const override EXCLUDES(lock);

    // Calls visit(samples) with the whole sample sequence, in one locked step.
    template <typename Visit>
    decltype(auto) VisitSamples(Visit&& visit) const EXCLUDES(lock) {
        StoreLock guard(lock);
        return std::forward<Visit>(visit)(std::as_const(samples));
    }
    // Calls visit(index, sample) for the samples start .. start + count - 1,
    // cut at the oldest, in one locked step; returns the number of samples.
    template <typename Visit>
    std::size_t VisitSampleWindow(std::size_t start, std::size_t count, Visit&& visit) const
        EXCLUDES(lock) {
        StoreLock guard(lock);
        return VisitRange(samples, start, count, visit);
    }
    // Newest second, or -1 without samples (GetNewestSecond of the sequence).
    std::int64_t GetNewestSampleSecond() const EXCLUDES(lock);
    // The sample of `second`, as FindSampleBySecond finds it.
    std::optional<CTrafficRecord> FindSample(std::int64_t second) const EXCLUDES(lock);

    // Calls visit(index, packet) for the packets first .. first + count - 1
    // that the store keeps, in one locked step; returns the packet count.
    template <typename Visit>
    std::size_t VisitPackets(std::size_t first, std::size_t count, Visit&& visit) const EXCLUDES(lock) {
        StoreLock guard(lock);
        const std::size_t kept = packets.GetFirstKept();
        if (first < kept) {
            count = count > kept - first ? count - (kept - first) : 0;
            first = kept;
        }
        return VisitRange(packets, first, count, visit);
    }
    // Copies of the packets first .. first + count - 1 that the store holds,
    // and the packet count, taken in one locked step.
    using PacketCopy = pelzwick::PacketCopy;
    PacketCopy CopyPackets(std::size_t first, std::size_t count) const override EXCLUDES(lock);

    // Run options.
    void SetSaveFileName(const std::string& name) { options.saveFileName = name; }
    const std::string& GetSaveFileName() const { return options.saveFileName; }
    void SetCheckChecksum(std::int32_t value) { options.checkChecksum = value; }
    std::int32_t GetCheckChecksum() const { return options.checkChecksum; }
    void SetRtpSelector(std::uint8_t value) { options.rtpSelector = value; }
    std::uint8_t GetRtpSelector() const { return options.rtpSelector; }
    // No address: all 16 bytes zero. Family 2 copies 4 bytes, 23 copies 16,
    // any other family changes nothing.
    void SetRtpAddress(const std::uint8_t* address, std::int32_t family);
    const std::array<std::uint8_t, 16>& GetRtpAddress() const { return options.rtpAddress; }
    void SetRtpPort(std::uint16_t value) { options.rtpPort = value; }
    std::uint16_t GetRtpPort() const { return options.rtpPort; }
    void SetRtpFamily(std::int32_t value) { options.rtpFamily = value; }
    void SetRtpSsrc(std::optional<std::uint32_t> value) { options.rtpSsrc = value; }
    std::optional<std::uint32_t> GetRtpSsrc() const { return options.rtpSsrc; }
    std::int32_t GetRtpFamily() const { return options.rtpFamily; }
    // Takes effect at the next ResetRun.
    void SetRtpClockRate(std::uint32_t value) { options.rtpClockRate = value; }
    std::uint32_t GetRtpClockRate() const { return options.rtpClockRate; }
    void SetSeriesOptions(const SeriesOptions& value) { options.series = value; }
    const SeriesOptions& GetSeriesOptions() const { return options.series; }
    // Set by the live capture's start, cleared by ResetRun.
    void SetLiveRun(bool value) { options.liveRun = value; }
    bool IsLiveRun() const { return options.liveRun; }
    const CCaptureOption& GetOptions() const override { return options; }

    // Written by the run's worker, read by the user interface (each locks).
    void SetRunNotes(const RunNotes& notes);
    RunNotes GetRunNotes() const override;

    // Flags. (What the user looks at, the window, zoom, mark and value
    // range, is the graph view's: CGraphViewState.)
    bool IsIdle() const { return idle != 0; }
    void SetIdle(std::int32_t value) { idle = value; }
    bool IsInputActive() const override { return rtpPacing.IsInputActive(); }
    // Wakes an analysis that waits in WaitForInput.
    void SetInputActive(std::int32_t value) override;
    // The streams found in the run's frames and the followed stream's
    // jitter per second (locks itself; see CRtpStreamRegister).
    CRtpStreamRegister& GetRtpStreams() { return rtpStreams; }
    const CRtpStreamRegister& GetRtpStreams() const override { return rtpStreams; }
    // Red, green, magenta, cyan: series i in every graph and in the legend.
    const std::array<Rgb, 4>& GetSeriesPens() const { return seriesPens; }

    // IRtpAnalysisTarget
    RtpEntry GetRtpEntry(std::size_t index) override;
    // Block by block: each block's span is taken under the lock and fed
    // outside it, held against dropping until it is read.
    void FeedRtpEntries(std::size_t first, std::size_t count, CRtpAnalyzer& analyzer) override EXCLUDES(lock);
    // Returns once CRtpPacing::kWakeBlocks whole blocks beyond what the analysis has
    // read can be read, a writer waits for it to read, or the input ends; at
    // the latest after `period`.
    void WaitForInput(std::chrono::milliseconds period) override EXCLUDES(lock);
    void StoreRtpCounts(std::int64_t second, std::int16_t lost, std::int16_t duplicated,
                        std::int16_t reordered) override;
    std::string FormatSecond(std::int64_t second) const override;
    void NoteRtpAnalysisFailed() override;
    void StoreRtpRestarts(std::uint64_t restarts) override { rtpRestarts.store(restarts); }
    // Restarts of the followed stream's sequence the analysis has stored.
    std::uint64_t GetRtpRestarts() const { return rtpRestarts.load(); }

private:
    // visit(index, element) for first .. first + count - 1, cut at the end.
    template <typename Sequence, typename Visit>
    static std::size_t VisitRange(const Sequence& sequence, std::size_t first, std::size_t count,
                                  Visit& visit) {
        const std::size_t n = sequence.size();
        for (std::size_t i = first; i < n && i - first < count; ++i) {
            visit(i, sequence[i]);
        }
        return n;
    }

    // Carries out a plan computed under the lock from samples that only the
    // calling worker appends to.
    void ApplyLivePlan(const LiveSamplePlan& plan, std::int64_t second, const SecondTally& frame) EXCLUDES(lock);
    // Appends one record unless the packet memory is full and its oldest
    // block still unread by a running RTP analysis.
    bool TryAppend(const CStoredPacket& record) REQUIRES(lock);
    // Wakes the RTP analysis and waits briefly for it to read further.
    void WaitForRtpRead() EXCLUDES(lock);
    // Throws std::bad_alloc once the run's analysis has run out of memory.
    void CheckRtpAnalysis() const;
    void NoteRtpRead(std::size_t end) REQUIRES(lock);
    // After an append step: wakes an analysis that waits in WaitForInput once
    // enough new blocks are full.
    void NoteRtpInput(std::size_t stored) EXCLUDES(lock);
    // Whether the oldest block may be dropped as far as the analysis is
    // concerned.
    bool IsOldestBlockRead() const REQUIRES(lock);
    // After the store dropped its oldest block: notes the oldest followed
    // packet of the block now oldest, for ForgetDroppedJitter.
    void NoteDroppedBlock() REQUIRES(lock);
    // Lets the stream register forget the J of the packets the store has
    // dropped (outside the store's lock).
    void ForgetDroppedJitter() EXCLUDES(lock);

    std::int32_t idle = 1;
    SampleSequence samples GUARDED_BY(lock);
    CCaptureOption options;
    std::array<Rgb, 4> seriesPens{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{255, 0, 255}, Rgb{0, 255, 255}};
    PacketStore packets GUARDED_BY(lock);
    std::size_t rtpRead GUARDED_BY(lock) = 0;  // packets the RTP analysis has read
    // The first packet of the span the analysis reads outside the lock
    // (SIZE_MAX: none): its block is not dropped meanwhile.
    std::size_t rtpPinned GUARDED_BY(lock) = SIZE_MAX;
    // The writers' and the RTP analysis' waits for each other, the input's
    // end, the horizon and the analysis' failure.
    CRtpPacing rtpPacing;
    std::atomic<std::uint64_t> rtpRestarts{0};
    std::atomic<std::uint64_t> packetMemory{GetDefaultPacketMemory()};
    CRtpStreamRegister rtpStreams;
    // The oldest followed packet kept after the last dropped block, until
    // the register has been told.
    std::optional<RtpPacketInput> jitterKeptFrom GUARDED_BY(lock);
    bool keepPackets = true;
    RunNotes runNotes GUARDED_BY(lock);
    mutable StoreMutex lock;
};

// The option filling both start commands share: live capture passes the
// save-file name (set before ResetRun), a file load passes none.
void ApplyRunSelection(CPelzwickDoc& doc, const RunSelection& selection,
                       const std::string* saveFileName);

}  // namespace pelzwick
