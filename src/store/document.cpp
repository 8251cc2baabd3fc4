#include "store/document.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "analysis/rtp_analysis.h"

namespace pelzwick {

namespace {

// Out of range gives an empty record rather than a read outside the store.
template <typename Sequence>
typename Sequence::value_type CopyAt(const Sequence& sequence, std::size_t index) {
    return index < sequence.size() ? sequence[index] : typename Sequence::value_type{};
}

// A sample of the live rule: a live capture counts its drops in every second.
CTrafficRecord LiveRecord(std::int64_t second, const SecondTally& frames) {
    CTrafficRecord record(second, frames);
    record.CountDrops();
    return record;
}

RtpEntry EntryAt(const PacketStore& packets, std::size_t index) {
    return packets.IsKept(index) ? RtpEntryOf(packets[index]) : RtpEntry{};
}

}  // namespace

CPelzwickDoc::CPelzwickDoc() = default;

CPelzwickDoc::~CPelzwickDoc() { ResetRun(); }

void CPelzwickDoc::AddSample(const CTrafficRecord& record) {
    StoreLock guard(lock);
    samples.push_front(record);
}

void CPelzwickDoc::AddToSample(std::uint32_t index, std::int64_t bits, const ChecksumErrors* errors) {
    StoreLock guard(lock);
    if (index >= samples.size()) {
        return;
    }
    samples.Modify(index).Add(SecondTally{bits, errors != nullptr ? *errors : ChecksumErrors{}});
}

bool CPelzwickDoc::TryAppend(const CStoredPacket& record) {
    if (!packets.IsLastBlockFull()) {
        packets.push_back(record);
        return true;
    }
    const std::uint64_t blocks = std::max<std::uint64_t>(2, packetMemory.load() / CPacketStore::kBlockBytes);
    if (packets.GetBlockCount() < blocks) {
        packets.push_back(record);
        return true;
    }
    if (IsOldestBlockRead()) {
        // A new block first: when that fails, nothing is lost.
        packets.push_back(record);
        packets.DropOldestBlock();
        NoteDroppedBlock();
        return true;
    }
    // An analysis that is not running, or held back before the block's end,
    // cannot read it: the block is kept and the store grows past its memory
    // rather than lose what the analysis has yet to count. A running one is
    // waited for.
    const std::size_t readable = std::min(packets.size(), rtpPacing.GetHorizon());
    if (!rtpPacing.IsInputActive() || readable < packets.GetFirstKept() + CPacketStore::kBlockPackets) {
        packets.push_back(record);
        return true;
    }
    return false;
}

bool CPelzwickDoc::IsOldestBlockRead() const {
    // The oldest block goes once nothing needs it any more: without a
    // followed stream at once, with one when the analysis has read it; never
    // while the analysis reads in it.
    const std::size_t oldestEnd = packets.GetFirstKept() + CPacketStore::kBlockPackets;
    return (options.rtpSelector == kSelectNone || rtpRead >= oldestEnd || rtpPacing.HasFailed()) &&
           rtpPinned >= oldestEnd;
}

void CPelzwickDoc::NoteDroppedBlock() {
    // Only the block now oldest is looked at, so that a drop costs a block's
    // walk at most; without a followed packet in it the register keeps what
    // it has until a later drop finds one (a stream that has gone quiet adds
    // nothing meanwhile).
    const std::size_t first = packets.GetFirstKept();
    const std::size_t end = std::min(packets.size(), first + CPacketStore::kBlockPackets);
    for (std::size_t index = first; index < end; ++index) {
        const CStoredPacket& packet = packets[index];
        if (packet.GetRtpSeq() >= 0) {
            jitterKeptFrom = RtpPacketInput{index, packet.GetTimeStamp(), static_cast<std::uint16_t>(packet.GetRtpSeq()),
                                            packet.GetRtpStreamStart()};
            return;
        }
    }
}

void CPelzwickDoc::ForgetDroppedJitter() {
    std::optional<RtpPacketInput> keptFrom;
    {
        StoreLock guard(lock);
        keptFrom.swap(jitterKeptFrom);
    }
    if (keptFrom) {
        rtpStreams.ForgetPacketJitterBefore(*keptFrom);
    }
}

void CPelzwickDoc::AddPacket(const CPacketInfo& packet) {
    if (!keepPackets) {
        return;
    }
    const CStoredPacket record(packet);
    for (;;) {
        CheckRtpAnalysis();
        std::size_t stored = 0;
        {
            StoreLock guard(lock);
            if (TryAppend(record)) {
                stored = packets.size();
            }
        }
        if (stored != 0) {
            NoteRtpInput(stored);
            ForgetDroppedJitter();
            return;
        }
        WaitForRtpRead();
    }
}

void CPelzwickDoc::NoteRtpInput(std::size_t stored) { rtpPacing.NoteInput(stored, CPacketStore::kBlockPackets); }

void CPelzwickDoc::CheckRtpAnalysis() const {
    if (rtpPacing.HasFailed()) {
        throw std::bad_alloc();
    }
}

void CPelzwickDoc::NoteRtpAnalysisFailed() { rtpPacing.NoteFailed(); }

void CPelzwickDoc::WaitForRtpRead() { rtpPacing.WaitForRead(); }

void CPelzwickDoc::SetPacketMemory(std::uint64_t bytes) { packetMemory.store(bytes); }

std::size_t CPelzwickDoc::GetDroppedPacketCount() const {
    StoreLock guard(lock);
    return packets.GetFirstKept();
}

void CPelzwickDoc::AddPackets(std::span<const CPacketInfo> batch) {
    if (!keepPackets) {
        return;
    }
    std::vector<CStoredPacket> records(batch.begin(), batch.end());
    AddPackets(std::span<const CStoredPacket>(records));
}

void CPelzwickDoc::AddPackets(std::span<const CStoredPacket> batch) {
    if (!keepPackets) {
        return;
    }
    std::size_t next = 0;
    while (next < batch.size()) {
        CheckRtpAnalysis();
        std::size_t stored = 0;
        {
            StoreLock guard(lock);
            while (next < batch.size()) {
                // Only the first record of a block has anything to decide.
                if (!packets.IsLastBlockFull()) {
                    next += packets.AppendToLastBlock(batch.subspan(next));
                } else if (TryAppend(batch[next])) {
                    ++next;
                } else {
                    break;
                }
            }
            stored = packets.size();
        }
        NoteRtpInput(stored);
        ForgetDroppedJitter();
        if (next < batch.size()) {
            WaitForRtpRead();
        }
    }
}

void CPelzwickDoc::AccountLiveFrame(std::int64_t second, const SecondTally& frame) {
    LiveSamplePlan plan;
    {
        StoreLock guard(lock);
        plan = PlanLiveFrame(samples, second);
        if (plan.index >= 0) {
            samples.Modify(static_cast<std::size_t>(plan.index)).Add(frame);
            return;
        }
        if (plan.fillLast < plan.fillFirst) {
            if (plan.appendOwn) {
                samples.push_front(LiveRecord(second, frame));
            }
            return;
        }
    }
    ApplyLivePlan(plan, second, frame);
}

void CPelzwickDoc::FillSilentSeconds(std::int64_t now) {
    LiveSamplePlan plan;
    {
        StoreLock guard(lock);
        plan = PlanSilentSeconds(samples, now);
    }
    ApplyLivePlan(plan, now, SecondTally{});
}

void CPelzwickDoc::ApplyLivePlan(const LiveSamplePlan& plan, std::int64_t second, const SecondTally& frame) {
    // Only the calling worker appends samples, so the newest sample is still
    // the one the plan was computed from.
    for (std::int64_t k = plan.fillFirst; k <= plan.fillLast; ++k) {
        AddSample(LiveRecord(k, SecondTally{}));
    }
    if (plan.appendOwn) {
        AddSample(LiveRecord(second, frame));
    }
}

bool CPelzwickDoc::AddCaptureDrops(std::int64_t second, std::int64_t kernel, std::int64_t interface,
                                   std::int64_t program) {
    StoreLock guard(lock);
    std::int64_t index = FindSampleBySecond(samples, second);
    if (index < 0) {
        if (samples.empty() || GetNewestSecond(samples) < second) {
            return false;
        }
        // A second without a sample that can no longer get one (behind the
        // newest sample) hands its drops to the newest second.
        index = 0;
    }
    samples.Modify(static_cast<std::size_t>(index)).AddDrops(kernel, interface, program);
    return true;
}

std::size_t CPelzwickDoc::GetReadableCount() {
    StoreLock guard(lock);
    return std::min(packets.size(), rtpPacing.GetHorizon());
}

std::size_t CPelzwickDoc::GetPacketCount() {
    StoreLock guard(lock);
    return packets.size();
}

CStoredPacket CPelzwickDoc::GetPacket(std::size_t index) {
    StoreLock guard(lock);
    return packets.IsKept(index) ? packets[index] : CStoredPacket{};
}

void CPelzwickDoc::ReadSamples(const std::function<void(const SampleSequence&)>& read) const { VisitSamples(read); }

std::size_t CPelzwickDoc::ReadPackets(std::size_t first, std::size_t count,
                                      const std::function<void(std::size_t, const CStoredPacket&)>& read) const {
    return VisitPackets(first, count, read);
}

std::size_t CPelzwickDoc::CountSamples() const {
    StoreLock guard(lock);
    return samples.size();
}

std::size_t CPelzwickDoc::CountPackets() const {
    StoreLock guard(lock);
    return packets.size();
}

std::size_t CPelzwickDoc::GetSampleCount() {
    StoreLock guard(lock);
    return samples.size();
}

CTrafficRecord CPelzwickDoc::GetSample(std::size_t index) {
    StoreLock guard(lock);
    return CopyAt(samples, index);
}

std::int64_t CPelzwickDoc::GetNewestSampleSecond() const {
    StoreLock guard(lock);
    return GetNewestSecond(samples);
}

std::optional<CTrafficRecord> CPelzwickDoc::FindSample(std::int64_t second) const {
    StoreLock guard(lock);
    const std::int64_t index = FindSampleBySecond(samples, second);
    if (index < 0) {
        return std::nullopt;
    }
    return samples[static_cast<std::size_t>(index)];
}

CPelzwickDoc::PacketCopy CPelzwickDoc::CopyPackets(std::size_t first, std::size_t count) const {
    PacketCopy copy;
    StoreLock guard(lock);
    copy.total = packets.size();
    copy.dropped = packets.GetFirstKept();
    const std::size_t end = first + std::min(count, copy.total - std::min(first, copy.total));
    copy.first = std::max(first, copy.dropped);
    for (std::size_t i = copy.first; i < end; ++i) {
        copy.packets.push_back(packets[i]);
    }
    return copy;
}

void CPelzwickDoc::ResetRun() {
    SetInputActive(0);
    {
        // Swapping with empty containers releases their storage, not only
        // their elements; the old contents are freed outside the lock.
        SampleSequence oldSamples;
        PacketStore oldPackets;
        {
            StoreLock guard(lock);
            oldSamples.swap(samples);
            oldPackets.swap(packets);
            rtpRead = 0;
            rtpPinned = SIZE_MAX;
            rtpPacing.Reset();
            rtpRestarts.store(0);
            runNotes = RunNotes{};
            jitterKeptFrom.reset();
        }
    }
    options.rtpSelector = 0;
    options.rtpAddress.fill(0);
    options.rtpPort = 0;
    rtpStreams.Reset(options.rtpClockRate);
    options.rtpSsrc.reset();
    options.liveRun = false;
}

void CPelzwickDoc::SetRunNotes(const RunNotes& notes) {
    StoreLock guard(lock);
    runNotes = notes;
}

RunNotes CPelzwickDoc::GetRunNotes() const {
    StoreLock guard(lock);
    return runNotes;
}

void CPelzwickDoc::SetRtpAddress(const std::uint8_t* address, std::int32_t family) {
    if (address == nullptr) {
        options.rtpAddress.fill(0);
    } else if (family == kFamilyIPv4) {
        std::copy_n(address, 4, options.rtpAddress.begin());
    } else if (family == kFamilyIPv6) {
        std::copy_n(address, options.rtpAddress.size(), options.rtpAddress.begin());
    }
}

void CPelzwickDoc::SetInputActive(std::int32_t value) { rtpPacing.SetInputActive(value); }

RtpEntry CPelzwickDoc::GetRtpEntry(std::size_t index) {
    RtpEntry entry;
    {
        StoreLock guard(lock);
        entry = EntryAt(packets, index);
        NoteRtpRead(index + 1);
    }
    rtpPacing.NoteRead();
    return entry;
}

void CPelzwickDoc::FeedRtpEntries(std::size_t first, std::size_t count, CRtpAnalyzer& analyzer) {
    const std::size_t end = first + std::min(count, SIZE_MAX - first);
    std::size_t next = first;
    for (;;) {
        // One locked step notes what was fed and takes the next piece: a
        // block's kept packets, or the entries of packets that are not kept
        // (dropped, or past the end).
        std::span<const CStoredPacket> span;
        std::size_t empty = 0;
        {
            StoreLock guard(lock);
            if (next != first) {
                NoteRtpRead(next);
            }
            rtpPinned = SIZE_MAX;
            if (next < end && packets.IsKept(next)) {
                span = packets.BlockSpan(next, end - next);
                rtpPinned = next;
            } else if (next < end) {
                const std::size_t kept = packets.GetFirstKept();
                empty = (next < kept ? std::min(end, kept) : end) - next;
            }
        }
        if (next != first) {
            rtpPacing.NoteRead();
        }
        if (next == end) {
            return;
        }
        for (const CStoredPacket& packet : span) {
            analyzer.Feed(RtpEntryOf(packet));
        }
        for (std::size_t i = 0; i < empty; ++i) {
            analyzer.Feed(RtpEntry{});
        }
        next += span.size() + empty;
    }
}

void CPelzwickDoc::NoteRtpRead(std::size_t end) {
    rtpRead = std::max(rtpRead, std::min(end, packets.size()));
}

void CPelzwickDoc::WaitForInput(std::chrono::milliseconds period) {
    std::size_t read = 0;
    {
        StoreLock guard(lock);
        read = rtpRead;
    }
    rtpPacing.WaitForInput(read, CPacketStore::kBlockPackets, period);
}

void CPelzwickDoc::StoreRtpCounts(std::int64_t second, std::int16_t lost, std::int16_t duplicated,
                                  std::int16_t reordered) {
    StoreLock guard(lock);
    const std::int64_t index = FindSampleBySecond(samples, second);
    if (index < 0) {
        return;
    }
    samples.Modify(static_cast<std::size_t>(index)).SetRtpCounts(RtpCounts{lost, duplicated, reordered});
}

std::string CPelzwickDoc::FormatSecond(std::int64_t second) const { return FormatTime(second, kDateTimeFormat); }

void ApplyRunSelection(CPelzwickDoc& doc, const RunSelection& selection, const std::string* saveFileName) {
    if (saveFileName != nullptr) {
        doc.SetSaveFileName(*saveFileName);
    }
    doc.SetRtpClockRate(selection.rtpClockRate);
    doc.ResetRun();
    doc.SetCheckChecksum(selection.checkChecksum ? 1 : 0);
    doc.SetSeriesOptions(selection.series);
    if (!selection.rtpCheck) {
        return;
    }
    doc.SetRtpFamily(selection.family);
    doc.SetRtpSsrc(selection.ssrc);
    // The source side wins when both ports are given.
    if (selection.srcPort != 0) {
        doc.SetRtpSelector(kSelectSource);
        doc.SetRtpAddress(selection.srcAddress.data(), selection.family);
        doc.SetRtpPort(selection.srcPort);
    } else if (selection.dstPort != 0) {
        doc.SetRtpSelector(kSelectDestination);
        doc.SetRtpAddress(selection.dstAddress.data(), selection.family);
        doc.SetRtpPort(selection.dstPort);
    }
}

}  // namespace pelzwick
