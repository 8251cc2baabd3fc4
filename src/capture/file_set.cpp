#include "capture/file_set.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>

#include "analysis/rtp_analysis.h"
#include "capture/capture_input.h"
#include "capture/foreign_readers.h"
#include "capture/frame_analysis.h"
#include "capture/pcap_format.h"
#include "capture/parallel_pcap.h"
#include "capture/pcap_handles.h"
#include "capture/pcap_layout.h"
#include "capture/save_file_writer.h"
#include "store/document.h"
#include "store/packet_store.h"
#include "store/sample_accounting.h"

namespace pelzwick {

namespace {

// Frames per decoded batch of a member, and per merged batch.
constexpr std::size_t kSetBatchFrames = 4096;
// Packet blocks the workers keep ready for the store (ReservePacketBlocks),
// as the workers of one file's load do.
constexpr std::size_t kReservedBlocks = 8;

// One file of the set: its input, opened and checked on the calling thread,
// then read and decoded whole by one worker; the merge takes its batches once
// it is done.
struct SetMember {
    std::string name;
    std::size_t given = 0;  // its place on the command line, then in the merge: the tie-break
    std::unique_ptr<CaptureInput> input;
    CaptureFormat format = CaptureFormat::Libpcap;
    PcapPtr handle;  // libpcap and pcapng files
    std::optional<ForeignFileHeader> foreign;
    OfflineFilter foreignFilter;
    FrameBuffer buffer{};
    std::int32_t linkType = kLinkTypeEthernet;
    std::optional<CFrameAnalyzer> decoder;

    // Its first frame, read when it was opened: where it stands in the merge.
    bool hasFirst = false;
    CaptureHeader firstHeader;
    std::vector<std::uint8_t> firstBytes;

    // Written by its worker until `done`, read by the merge after.
    std::vector<DecodedBatch> batches;
    // Per batch, the latest time stamp of its frames (a file's frames may
    // step back in time): the whole batch comes before any frame later than it.
    std::vector<TimeStamp> latest;
    std::uint64_t frames = 0;
    std::string cutShort;
    bool outOfMemory = false;  // its input ran out of memory (decompressing)
    std::optional<Refusal> refusal;
    bool complete = false;  // read to its end (not stopped by a cancel or by memory)
    // A regular file is closed once its first frame is read and opened again
    // by its worker, so that only the files being read hold their buffers.
    bool reopen = false;
    std::optional<CaptureHeader> reopenedFirst;  // its first frame as read again
    // libpcap refused the filter for the member's link type, when it was opened.
    std::optional<Refusal> filterRefusal;
    std::atomic<std::uint64_t> sourceRead{0};
    std::uint64_t sourceLength = 0;
};

// The next frame of a member's input; false at its end or at an error, whose
// reason is then in `cutShort`.
bool ReadNext(SetMember& member, CaptureHeader& header, std::span<const std::uint8_t>& bytes) {
    if (member.handle) {
        pcap_pkthdr* pcapHeader = nullptr;
        const u_char* data = nullptr;
        for (;;) {
            const int status = pcap_next_ex(member.handle.get(), &pcapHeader, &data);
            if (status < 0) {
                if (status != PCAP_ERROR_BREAK) {
                    member.cutShort = pcap_geterr(member.handle.get());
                }
                return false;
            }
            if (status == 0) {
                continue;
            }
            const auto seconds =
                pcap_format::StoredSeconds(pcapHeader->ts.tv_sec, pcap_major_version(member.handle.get()));
            if (!seconds) {
                member.cutShort = pcap_format::kTimeStampOutOfRange;
                return false;
            }
            header.seconds = *seconds;
            header.microseconds = static_cast<std::int32_t>(pcapHeader->ts.tv_usec);
            header.capturedLength = pcapHeader->caplen;
            header.wireLength = pcapHeader->len;
            bytes = std::span<const std::uint8_t>(data, header.capturedLength);
            return true;
        }
    }
    for (;;) {
        std::string reason;
        const RecordRead read = ReadForeignRecord(*member.input, *member.foreign, header, member.buffer, reason);
        if (read == RecordRead::End) {
            return false;
        }
        if (read == RecordRead::Broken) {
            member.cutShort = reason;
            return false;
        }
        bytes = std::span<const std::uint8_t>(member.buffer.data(), header.capturedLength);
        if (member.foreignFilter.Selects(header, bytes)) {
            return true;
        }
    }
}

// Keeps a decoded batch of the member's, for the merge.
void KeepBatch(SetMember& member, DecodedBatch&& batch) {
    TimeStamp latest = batch.packets.front().GetTimeStamp();
    for (const CStoredPacket& packet : batch.packets) {
        const TimeStamp time = packet.GetTimeStamp();
        if (std::tie(time.seconds, time.microseconds) > std::tie(latest.seconds, latest.microseconds)) {
            latest = time;
        }
    }
    member.frames += batch.packets.size();
    member.batches.push_back(std::move(batch));
    member.latest.push_back(latest);
}

// Opens a member, sets its filter and reads its first frame; a refusal of
// the file is kept in the member.
// libpcap's compiler, which older versions do not guard, one file at a time.
std::mutex filterCompiler;

// `close`: a regular file is closed once its first frame is read (reopen).
void OpenMember(SetMember& member, const std::string& filter, bool close) {
    const auto refuse = [&member](RefusalKind kind, std::string reason) {
        member.refusal = Refusal{kind, member.name, 0, std::move(reason)};
    };
    int openError = 0;
    member.input = CaptureInput::Open(member.name, openError);
    if (!member.input) {
        refuse(RefusalKind::FileOpenFailed, std::strerror(openError));
        return;
    }
    const auto head = member.input->Peek(8);
    member.format = DetectCaptureFormat(head);
    member.sourceLength = member.input->GetSourceLength();
    if (head.size() < 8 && !member.input->Failure().empty()) {
        refuse(RefusalKind::FileFormatUnsupported, member.input->Failure());
        return;
    }
    if (member.format != CaptureFormat::Libpcap) {
        member.foreign = ReadForeignHeader(*member.input, member.format);
        if (!member.foreign) {
            refuse(RefusalKind::FileFormatUnsupported,
                   member.input->Failure().empty() ? "truncated file header" : member.input->Failure());
            return;
        }
        const std::lock_guard compiling(filterCompiler);
        // Compiled once: a file opened again keeps it.
        if (close && !filter.empty() && !member.foreignFilter.Compile(filter, kLinkTypeEthernet)) {
            member.filterRefusal = Refusal{RefusalKind::LoadFilterRefused, member.name, 0, member.foreignFilter.Reason()};
            return;
        }
    } else {
        FilePtr stream(member.input->OpenStream());
        if (!stream) {
            refuse(RefusalKind::FileOpenFailed, std::strerror(errno));
            return;
        }
        char errorBuffer[PCAP_ERRBUF_SIZE] = {};
        member.handle.reset(pcap_fopen_offline(stream.get(), errorBuffer));
        if (!member.handle) {
            refuse(RefusalKind::FileFormatUnsupported,
                   member.input->Failure().empty() ? errorBuffer : member.input->Failure());
            return;
        }
        stream.release();  // pcap_close closes it now
        member.linkType = pcap_datalink(member.handle.get());
        if (!filter.empty()) {
            const std::lock_guard compiling(filterCompiler);
            bpf_program program{};
            bool applied = pcap_compile(member.handle.get(), &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != -1;
            if (applied) {
                applied = pcap_setfilter(member.handle.get(), &program) != -1;  // the handle keeps its own copy
                pcap_freecode(&program);
            }
            if (!applied) {
                member.filterRefusal =
                    Refusal{RefusalKind::LoadFilterRefused, member.name, 0, pcap_geterr(member.handle.get())};
                return;
            }
        }
    }
    CaptureHeader header;
    std::span<const std::uint8_t> bytes;
    if (ReadNext(member, header, bytes)) {
        if (!close) {
            // Opened again: the merge reads the first frame's fields meanwhile.
            member.reopenedFirst = header;
            return;
        }
        member.hasFirst = true;
        member.firstHeader = header;
        member.firstBytes.assign(bytes.begin(), bytes.end());
        if (member.input->GetSourceLength() > 0) {
            member.handle.reset();
            member.input.reset();
            member.reopen = true;
        }
        return;
    }
    if (member.input->RanOutOfMemory()) {
        member.outOfMemory = true;
    } else if (!member.input->Failure().empty()) {
        member.cutShort = member.input->Failure();
    }
    if (IsMixedLinkTypes(member.cutShort)) {
        refuse(RefusalKind::FileFormatUnsupported, member.cutShort);
    }
}

// The merge's order of two frames: time, then the file given first.
using MergeKey = std::tuple<std::int64_t, std::int32_t, std::size_t>;

MergeKey KeyOf(const CStoredPacket& packet, std::size_t given) {
    const TimeStamp time = packet.GetTimeStamp();
    return {time.seconds, time.microseconds, given};
}

MergeKey FirstKey(const SetMember& member) {
    return {member.firstHeader.seconds, member.firstHeader.microseconds, member.given};
}

// Where the merge stands in one member's batches.
struct Cursor {
    SetMember* member = nullptr;
    std::size_t batch = 0;
    std::size_t frame = 0;
    std::size_t match = 0;  // the next of the batch's matches and RTP facts
    std::size_t rtp = 0;

    const DecodedBatch& Batch() const { return member->batches[batch]; }
    MergeKey Key() const { return KeyOf(Batch().packets[frame], member->given); }
    // The latest time stamp of the batch's frames, in the merge's order.
    MergeKey Latest() const {
        const TimeStamp time = member->latest[batch];
        return {time.seconds, time.microseconds, member->given};
    }
    // Moves to the next frame; false after the member's last. A batch passed
    // is freed.
    bool Advance() { return ++frame < Batch().packets.size() || NextBatch(); }
    // Frees the batch and moves to the first frame of the next; false after
    // the member's last.
    bool NextBatch() {
        member->batches[batch] = DecodedBatch{};
        frame = match = rtp = 0;
        while (++batch < member->batches.size()) {
            if (!Batch().packets.empty()) {
                return true;
            }
        }
        return false;
    }
};

// Appends the cursor's frame to `out` as DecodeInto would have for a batch
// of the merged order.
void AppendFrame(DecodedBatch& out, Cursor& cursor) {
    const DecodedBatch& from = cursor.Batch();
    const std::size_t i = cursor.frame;
    const CStoredPacket& packet = from.packets[i];
    const auto index = static_cast<std::uint32_t>(out.packets.size());
    const std::int64_t second = packet.GetTimeStamp().seconds;
    if (index == 0 || second > out.newestSecond) {
        out.newestSecond = second;
        out.advances.push_back(index);
    }
    out.packets.push_back(packet);
    out.wireLengths.push_back(from.wireLengths[i]);
    out.capturedLengths.push_back(from.capturedLengths[i]);
    if (out.runs.empty() || out.runs.back().second != second) {
        out.runs.push_back({second});
    }
    DecodedBatch::SecondRun& run = out.runs.back();
    ++run.frames;
    run.wireBytes += from.wireLengths[i];
    const ChecksumErrors errors = WrongVerdicts(packet.GetChecksumVerdicts());
    for (std::size_t layer = 0; layer < run.errors.size(); ++layer) {
        run.errors[layer] += errors[layer];
    }
    if (cursor.match < from.matches.size() && from.matches[cursor.match].index == i) {
        out.matches.push_back({index, from.matches[cursor.match].ssrc});
        ++cursor.match;
    }
    if (cursor.rtp < from.rtp.size() && from.rtp.Facts()[cursor.rtp].index == i) {
        out.rtp.AddFrom(from.rtp, cursor.rtp, index);
        ++cursor.rtp;
    }
}

class SetLoad {
public:
    SetLoad(CPelzwickDoc& document, IProgressSink& sink, unsigned threadCount)
        : doc(document), progress(sink), threads(threadCount) {}

    LoadResult Run(const std::vector<std::string>& fileNames, const std::string& filterText, const ReportSink& report);

private:
    // How a member's worker read it: with the own reader (and libpcap for
    // what its walk left), stopped meanwhile, or not (libpcap's file).
    enum class OwnReading { NotTaken, Taken, Stopped };

    void Work();
    OwnReading ReadOwn(SetMember& member);
    void Decode(SetMember& member);
    void Publish(SetMember& member);
    // Waits until `member` is done; reports progress and asks for a cancel
    // meanwhile.
    void AwaitMember(const SetMember& member);
    void ReportProgress();
    // `summed`: a member's own batch, whose runs carry their slot sums.
    void Take(DecodedBatch& batch, bool summed);

    CPelzwickDoc& doc;
    IProgressSink& progress;
    unsigned threads;
    std::vector<std::unique_ptr<SetMember>> members;
    std::vector<SetMember*> order;  // the members with frames, by their first frame's place in the merge

    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextToRead = 0;   // in `order`; under `lock`
    std::size_t activated = 0;    // members the merge has taken up; under `lock`
    std::vector<bool> done;       // by place in `order`; under `lock`
    std::atomic<bool> stop{false};
    std::atomic<bool> outOfMemory{false};
    std::uint64_t totalLength = 0;
    std::string filter;

    std::optional<CSecondAccumulator> seconds;
    std::optional<CFrameAnalyzer> analyzer;
    std::uint64_t frames = 0;
    bool cancelled = false;
};

// Opens a member closed after its first frame again, standing after that
// frame; false, with the reason as the member's cut, when that fails (the
// file was removed or cut meanwhile).
bool Reopen(SetMember& member, const std::string& filter) {
    const CaptureHeader& first = member.firstHeader;
    member.reopenedFirst.reset();
    OpenMember(member, filter, false);  // reads the first frame again
    const bool opened = !member.refusal && member.reopenedFirst && member.reopenedFirst->seconds == first.seconds &&
                        member.reopenedFirst->microseconds == first.microseconds;
    if (!opened) {
        member.cutShort = member.refusal ? member.refusal->reason
                                         : (member.cutShort.empty() ? std::string(std::strerror(ENOENT)) : member.cutShort);
        member.refusal.reset();
        member.handle.reset();
        member.input.reset();
    }
    return opened;
}

// The batches of a member's own reader, kept for the merge as they come.
class MemberBatchSink final : public IFrameBatchSink {
public:
    MemberBatchSink(SetMember& target, const std::atomic<bool>& stopping, std::uint64_t headerBytes)
        : member(target), stop(stopping), read(headerBytes) {}

    bool TakeBatch(DecodedBatch& batch) override {
        // The progress in the records' bytes, as one file's load counts them.
        for (const std::uint32_t length : batch.capturedLengths) {
            read += length + kPcapRecordHeaderBytes;
        }
        KeepBatch(member, std::move(batch));
        batch = DecodedBatch{};
        ReservePacketBlocks(kReservedBlocks);
        member.sourceRead.store(std::min(read, member.sourceLength), std::memory_order_relaxed);
        return !stop.load(std::memory_order_relaxed);
    }

private:
    static constexpr std::uint64_t kPcapRecordHeaderBytes = 16;
    SetMember& member;
    const std::atomic<bool>& stop;
    std::uint64_t read;
};

// Reads a member closed after its first frame, a plain libpcap file or pcapng
// of the layout one file's load walks itself, with that reader on this
// thread, and what the walk leaves with libpcap (`member.handle`, standing
// at the record the walk stopped at). NotTaken: a file for libpcap alone,
// nothing read.
SetLoad::OwnReading SetLoad::ReadOwn(SetMember& member) {
    int openError = 0;
    std::unique_ptr<CaptureInput> input = CaptureInput::Open(member.name, openError);
    if (!input || !input->IsPlainFile() || input->GetCompression() != InputCompression::None) {
        return OwnReading::NotTaken;
    }
    auto layout = ParsePcapLayout(input->Peek(24));
    if (!layout) {
        layout = ParsePcapngLayout([&input](std::size_t count) { return input->Peek(count); });
    }
    if (!layout) {
        return OwnReading::NotTaken;
    }
    // libpcap reads the file header, so that the filter is compiled for the
    // file's link type and snapshot length, as when the file was opened.
    FilePtr headerStream(fmemopen(const_cast<std::uint8_t*>(layout->header.data()), layout->header.size(), "rb"));
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    const PcapPtr header(headerStream ? pcap_fopen_offline(headerStream.get(), errorBuffer) : nullptr);
    if (!header) {
        return OwnReading::NotTaken;
    }
    headerStream.release();
    if (pcap_datalink(header.get()) != member.linkType) {
        return OwnReading::NotTaken;  // not the file that was opened
    }
    bpf_program program{};
    bool compiled = false;
    if (!filter.empty()) {
        const std::lock_guard compiling(filterCompiler);
        compiled = pcap_compile(header.get(), &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != -1;
        if (!compiled) {
            return OwnReading::NotTaken;
        }
    }
    const std::unique_ptr<bpf_program, void (*)(bpf_program*)> freeing(compiled ? &program : nullptr, pcap_freecode);
    const auto captureLimit = static_cast<std::uint32_t>(std::clamp(pcap_snapshot(header.get()), 0, 262144));
    input->Skip(layout->header.size());
    MemberBatchSink sink(member, stop, layout->header.size());
    const ParallelReadEnd end =
        ReadPcapInParallel(*input, *layout, captureLimit, compiled ? &program : nullptr, *member.decoder, 1, sink);
    member.input = std::move(input);
    if (end.stopped) {
        return OwnReading::Stopped;
    }
    if (!end.shrank.empty()) {
        member.cutShort = end.shrank;
        return OwnReading::Taken;
    }
    const bool cleanEnd = end.rest.empty() && member.input->Failure().empty() && member.input->Peek(1).empty();
    if (cleanEnd) {
        return OwnReading::Taken;
    }
    // The rest is libpcap's, from a stream of the file's header and the input
    // from the record the walk stopped at, with the same filter.
    std::vector<std::uint8_t> prefix(layout->header.begin(), layout->header.end());
    prefix.insert(prefix.end(), end.rest.begin(), end.rest.end());
    FilePtr stream(member.input->OpenStream(std::move(prefix)));
    member.handle.reset(stream ? pcap_fopen_offline(stream.get(), errorBuffer) : nullptr);
    if (!member.handle) {
        member.cutShort = stream ? errorBuffer : std::strerror(errno);
        return OwnReading::Taken;
    }
    stream.release();
    if (compiled && pcap_setfilter(member.handle.get(), &program) == -1) {
        member.cutShort = pcap_geterr(member.handle.get());
        member.handle.reset();
    }
    return OwnReading::Taken;
}

// Keeps no more than the member's first frame, read when it was opened,
// with why the rest could not be read.
void KeepFirstFrameOnly(SetMember& member) {
    member.batches.clear();
    member.latest.clear();
    member.frames = 0;
    member.handle.reset();
    DecodedBatch only;
    member.decoder->DecodeInto(member.firstHeader, member.firstBytes, only);
    KeepBatch(member, std::move(only));
    member.complete = true;
}

void SetLoad::Decode(SetMember& member) {
    const OwnReading own = member.reopen ? ReadOwn(member) : OwnReading::NotTaken;
    if (own == OwnReading::Stopped) {
        return;
    }
    if (own == OwnReading::NotTaken && member.reopen && !Reopen(member, filter)) {
        KeepFirstFrameOnly(member);
        return;
    }
    DecodedBatch batch;
    const auto finishBatch = [&] {
        if (!batch.packets.empty()) {
            KeepBatch(member, std::move(batch));
            batch = DecodedBatch{};
        }
        ReservePacketBlocks(kReservedBlocks);
        // libpcap reads a plain file through its own stream, past the input.
        std::uint64_t position = member.input->GetSourcePosition();
        if (member.handle && member.input->IsPlainFile()) {
            const long at = std::ftell(pcap_file(member.handle.get()));
            position = at > 0 ? static_cast<std::uint64_t>(at) : position;
        }
        member.sourceRead.store(position, std::memory_order_relaxed);
    };
    if (own == OwnReading::NotTaken) {
        member.decoder->DecodeInto(member.firstHeader, member.firstBytes, batch);
    }
    if (own == OwnReading::NotTaken || member.handle) {
        CaptureHeader header;
        std::span<const std::uint8_t> bytes;
        for (;;) {
            if (batch.packets.size() == kSetBatchFrames) {
                finishBatch();
                if (stop.load(std::memory_order_relaxed)) {
                    return;
                }
            }
            if (!ReadNext(member, header, bytes)) {
                break;
            }
            member.decoder->DecodeInto(header, bytes, batch);
        }
        finishBatch();
    }
    if (own == OwnReading::Taken) {
        // The file read again begins with the frame read when it was opened,
        // or it is not the file that was opened (removed or cut meanwhile).
        const bool same = !member.batches.empty() &&
                          member.batches.front().packets.front().GetTimeStamp().seconds == member.firstHeader.seconds &&
                          member.batches.front().packets.front().GetTimeStamp().microseconds ==
                              member.firstHeader.microseconds;
        if (!same) {
            if (member.cutShort.empty()) {
                member.cutShort = std::strerror(ENOENT);
            }
            KeepFirstFrameOnly(member);
            return;
        }
    }
    member.firstBytes = {};
    member.complete = true;
    member.sourceRead.store(member.sourceLength, std::memory_order_relaxed);
    if (member.input->RanOutOfMemory()) {
        member.outOfMemory = true;
    } else if (!member.input->Failure().empty()) {
        member.cutShort = member.input->Failure();
    }
    if (IsMixedLinkTypes(member.cutShort)) {
        member.refusal = Refusal{RefusalKind::FileFormatUnsupported, member.name, 0, member.cutShort};
        member.batches.clear();
        member.latest.clear();
        member.frames = 0;
    }
}

void SetLoad::Publish(SetMember& member) {
    member.handle.reset();
    member.input.reset();
    const std::lock_guard guard(lock);
    const auto place = static_cast<std::size_t>(std::find(order.begin(), order.end(), &member) - order.begin());
    done[place] = true;
    changed.notify_all();
}

void SetLoad::Work() {
    for (;;) {
        SetMember* member = nullptr;
        {
            std::unique_lock guard(lock);
            // No more than two files a thread read ahead of the merge.
            changed.wait(guard, [&] {
                return nextToRead >= order.size() || nextToRead < activated + 2 * std::size_t{threads} ||
                       stop.load();
            });
            if (nextToRead >= order.size()) {
                return;
            }
            member = order[nextToRead++];
        }
        if (!stop.load()) {
            try {
                Decode(*member);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
                stop = true;
            }
        }
        Publish(*member);
    }
}

void SetLoad::ReportProgress() {
    std::uint64_t read = 0;
    for (const auto& member : members) {
        read += member->sourceRead.load(std::memory_order_relaxed);
    }
    progress.ReportProgress(totalLength == 0 ? 0.0 : static_cast<double>(read) * 100.0 /
                                                         static_cast<double>(totalLength));
}

void SetLoad::AwaitMember(const SetMember& member) {
    const auto place = static_cast<std::size_t>(std::find(order.begin(), order.end(), &member) - order.begin());
    if (!stop.load() && progress.IsCancelled()) {
        cancelled = true;
        stop = true;
    }
    std::unique_lock guard(lock);
    changed.notify_all();
    while (!done[place]) {
        changed.wait_for(guard, std::chrono::milliseconds(50));
        guard.unlock();
        ReportProgress();
        if (!stop.load() && progress.IsCancelled()) {
            cancelled = true;
            stop = true;
            changed.notify_all();
        }
        guard.lock();
    }
}

void SetLoad::Take(DecodedBatch& batch, bool summed) {
    if (summed) {
        for (const DecodedBatch::SecondRun& run : batch.runs) {
            seconds->AddSecondRun(run.second, run.frames, run.wireBytes, run.errors,
                                  std::span<const SlotBytes>(batch.slotBytes).subspan(run.firstSlot, run.slotCount));
        }
    } else {
        // Frame by frame: the merged order has no slot sums of its own.
        for (std::size_t k = 0; k < batch.packets.size(); ++k) {
            const CStoredPacket& packet = batch.packets[k];
            const TimeStamp stamp = packet.GetTimeStamp();
            seconds->AddFrame(FrameFacts{stamp.seconds, stamp.microseconds, batch.wireLengths[k],
                                         WrongVerdicts(packet.GetChecksumVerdicts())});
        }
    }
    analyzer->Take(batch, batch.packets.size());
    frames += batch.packets.size();
    batch.clear();
    ReportProgress();
    if (!cancelled && progress.IsCancelled()) {
        cancelled = true;
        stop = true;
        const std::lock_guard guard(lock);
        changed.notify_all();
    }
}

LoadResult SetLoad::Run(const std::vector<std::string>& fileNames, const std::string& filterText,
                        const ReportSink& report) {
    LoadResult result;
    filter = filterText;
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        auto member = std::make_unique<SetMember>();
        member->name = fileNames[i];
        member->given = i;
        members.push_back(std::move(member));
    }
    // The files are opened and their first frames read on the threads too.
    {
        std::atomic<std::size_t> nextToOpen{0};
        const auto open = [&] {
            for (std::size_t i = nextToOpen++; i < members.size(); i = nextToOpen++) {
                try {
                    OpenMember(*members[i], filter, true);
                } catch (const std::bad_alloc&) {
                    members[i]->outOfMemory = true;
                }
            }
        };
        const unsigned openers = std::max(
            1u, std::min<unsigned>(threads != 0 ? threads : DefaultLoadThreads(),
                                   static_cast<unsigned>(members.size())));
        std::vector<std::thread> opening;
        try {
            opening.reserve(openers);
            for (unsigned i = 1; i < openers; ++i) {
                opening.emplace_back(open);
            }
        } catch (const std::exception&) {
            // No more threads (or no room to keep them): those started and
            // this one open the rest.
        }
        open();
        for (std::thread& thread : opening) {
            thread.join();
        }
    }
    for (const auto& member : members) {
        totalLength += member->sourceLength;
    }
    // The filter is compiled for each file's link type: one that libpcap
    // refuses for any of them refuses the whole run, before it starts.
    for (const auto& member : members) {
        if (member->filterRefusal) {
            result.refusal = member->filterRefusal;
            return result;
        }
    }
    SetMember* accepted = nullptr;
    // A file that could not be opened for want of memory: none is read
    // (the frames of the others would be merged around a gap).
    const bool openedAll = std::none_of(members.begin(), members.end(), [](const auto& m) { return m->outOfMemory; });
    for (const auto& member : members) {
        if (member->refusal) {
            result.refusedFiles.push_back(*member->refusal);
        } else {
            accepted = accepted != nullptr ? accepted : member.get();
            if (member->hasFirst && openedAll) {
                order.push_back(member.get());
            }
        }
    }
    if (accepted == nullptr) {
        result.refusal = result.refusedFiles.front();
        result.refusedFiles.erase(result.refusedFiles.begin());
        return result;
    }
    result.format = accepted->format;
    std::stable_sort(order.begin(), order.end(), [](const SetMember* a, const SetMember* b) {
        return std::tie(a->firstHeader.seconds, a->firstHeader.microseconds, a->given) <
               std::tie(b->firstHeader.seconds, b->firstHeader.microseconds, b->given);
    });
    // On equal time stamps the merge takes the frame of the file that began
    // first, so that a ring keeps its order whatever order its files are given in.
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        order[rank]->given = rank;
    }
    done.assign(order.size(), false);

    // The run's options are read from here on (IProgressSink::Accept).
    progress.Accept();
    std::int32_t runLinkType = accepted->linkType;
    for (const auto& member : members) {
        if (!member->refusal) {
            member->decoder.emplace(doc, member->linkType);
            if (!IsDecodedLinkType(member->linkType) && IsDecodedLinkType(runLinkType)) {
                runLinkType = member->linkType;  // the run's notes name a link type it cannot decode
            }
        }
    }
    seconds.emplace(doc, SecondRule::File);
    analyzer.emplace(doc, runLinkType);
    RtpAnalysisRunner analysis;
    const bool analyse = doc.GetRtpSelector() != kSelectNone;
    if (analyse) {
        doc.SetRtpHorizon(0);
        analysis.Start(doc, report, RtpCountsTiming::AtInputEnd);
    }

    const unsigned workers =
        std::max(1u, std::min<unsigned>(threads != 0 ? threads : DefaultLoadThreads(),
                                        static_cast<unsigned>(std::max<std::size_t>(order.size(), 1))));
    threads = workers;
    // With workers decoding, the stream discovery gets a thread of its own
    // too, so that the merging thread only hands the batches on.
    doc.GetRtpStreams().SetDiscoveryThread(workers > 1);
    std::vector<std::thread> pool;
    int refusal = 0;
    try {
        pool.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            pool.emplace_back([this] { Work(); });
        }
    } catch (const std::system_error& e) {
        refusal = e.code().value();  // fewer threads than asked: the files are read on those started
    } catch (const std::bad_alloc&) {
        refusal = ENOMEM;
    }
    if (!pool.empty() && pool.size() < workers) {
        // Memory that runs out saying so must not leave the threads
        // started joinable on the way out: the load then ends as memory
        // that ran out.
        try {
            result.warnings.push_back({RefusalKind::LoadFewerThreads, accepted->name, pool.size(),
                                       std::system_category().message(refusal)});
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            const std::lock_guard guard(lock);
            stop = true;
            changed.notify_all();
        }
    }
    {
        const std::lock_guard guard(lock);
        threads = static_cast<unsigned>(std::max<std::size_t>(pool.size(), 1));
    }
    if (pool.empty()) {
        // None to read the files while this thread merges: nothing is read,
        // as when memory runs out at once.
        outOfMemory = true;
        order.clear();
    }

    // The k-way merge: the active cursors, the earliest on top.
    std::vector<Cursor> heap;
    const auto later = [](const Cursor& a, const Cursor& b) { return a.Key() > b.Key(); };
    std::size_t next = 0;  // the next member of `order` to take up
    DecodedBatch merged;
    bool ended = false;  // a cancelled load: the frames from here on are not all there
    try {
        for (;;) {
            while (next < order.size()) {
                SetMember& member = *order[next];
                if (!heap.empty() && !(FirstKey(member) < heap.front().Key())) {
                    break;
                }
                AwaitMember(member);
                if (cancelled) {
                    ended = true;  // the merge keeps what it has taken
                    break;
                }
                if (stop.load() && !member.complete && member.batches.empty()) {
                    ended = true;  // never read: nothing after its first frame can be merged
                    break;
                }
                ++next;
                {
                    const std::lock_guard guard(lock);
                    activated = next;
                    changed.notify_all();
                }
                Cursor cursor{&member};
                while (cursor.batch < member.batches.size() && member.batches[cursor.batch].packets.empty()) {
                    ++cursor.batch;
                }
                if (cursor.batch < member.batches.size()) {
                    heap.push_back(cursor);
                    std::push_heap(heap.begin(), heap.end(), later);
                }
            }
            if (ended || heap.empty()) {
                break;
            }
            std::pop_heap(heap.begin(), heap.end(), later);
            Cursor& cursor = heap.back();
            // A batch whose frames all come before the other members' next
            // frames (and before the next member's first) is taken whole, as
            // its member decoded it: in a set whose files follow each other in
            // time, almost every batch.
            const bool whole =
                cursor.frame == 0 && (heap.size() == 1 || cursor.Latest() < heap.front().Key()) &&
                (next >= order.size() || cursor.Latest() < FirstKey(*order[next]));
            bool more = false;
            if (whole) {
                if (!merged.packets.empty()) {
                    Take(merged, false);
                }
                if (!cancelled) {
                    Take(cursor.member->batches[cursor.batch], true);
                }
                if (cancelled) {
                    break;
                }
                more = cursor.NextBatch();
            } else {
                AppendFrame(merged, cursor);
                more = cursor.Advance();
            }
            if (more) {
                std::push_heap(heap.begin(), heap.end(), later);
            } else {
                const bool partial = !cursor.member->complete;
                heap.pop_back();
                if (partial) {
                    break;  // read no further: the merge ends where its frames end
                }
            }
            if (merged.packets.size() == kSetBatchFrames) {
                Take(merged, false);
                if (cancelled) {
                    break;
                }
            }
        }
        if (!merged.packets.empty()) {
            Take(merged, false);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    {
        const std::lock_guard guard(lock);
        stop = true;
        activated = order.size();
        changed.notify_all();
    }
    for (std::thread& worker : pool) {
        worker.join();
    }
    ReleasePacketBlockReserve();
    doc.GetRtpStreams().SetDiscoveryThread(false);
    try {
        seconds->Finish();
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    analyzer->PublishNotes();
    ReportProgress();
    progress.Finish();
    doc.GetRtpStreams().Finish();
    doc.SetRtpHorizon(SIZE_MAX);
    analysis.Finish();

    result.frames = frames;
    result.cancelled = cancelled;
    result.outOfMemory =
        outOfMemory.load() || analysis.RanOutOfMemory() || doc.GetRtpStreams().RanOutOfMemory() ||
        std::any_of(members.begin(), members.end(), [](const auto& member) { return member->outOfMemory; });
    for (const auto& member : members) {
        if (member->refusal && member->hasFirst) {
            result.refusedFiles.push_back(*member->refusal);  // refused after its frames were read
        } else if (!member->refusal && !member->cutShort.empty()) {
            result.warnings.push_back({RefusalKind::LoadCutShort, member->name, member->frames, member->cutShort});
        }
    }
    if (result.outOfMemory) {
        result.warnings.push_back({RefusalKind::LoadOutOfMemory, accepted->name, result.frames, {}});
    }
    result.ok = true;
    return result;
}

}  // namespace

LoadResult LoadCaptureFiles(CPelzwickDoc& doc, const std::vector<std::string>& fileNames, const std::string& filter,
                            IProgressSink& progress, const ReportSink& report, unsigned threads) {
    if (fileNames.size() == 1) {
        return LoadCaptureFile(doc, fileNames.front(), filter, progress, report, threads);
    }
    SetLoad load(doc, progress, threads);
    return load.Run(fileNames, filter, report);
}

std::optional<std::vector<std::string>> FileSetMembers(const std::string& member) {
    // "stem_NNNNN_YYYYmmddHHMMSS.ext" as RingFileName writes it: the ring's
    // own name is "stem.ext".
    const std::size_t slash = member.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = member.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) {
        dot = member.size();
    }
    const auto digits = [&member](std::size_t from, std::size_t count) {
        return std::all_of(member.begin() + static_cast<std::ptrdiff_t>(from),
                           member.begin() + static_cast<std::ptrdiff_t>(from + count),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dot < nameStart + 22 || member[dot - 15] != '_' || !digits(dot - 14, 14)) {
        return std::nullopt;
    }
    const std::size_t numberEnd = dot - 15;
    std::size_t numberStart = numberEnd;
    while (numberStart > nameStart && member[numberStart - 1] >= '0' && member[numberStart - 1] <= '9') {
        --numberStart;
    }
    if (numberEnd - numberStart < 5 || numberStart <= nameStart + 1 || member[numberStart - 1] != '_') {
        return std::nullopt;
    }
    const std::string ring = member.substr(0, numberStart - 1) + member.substr(dot);
    std::vector<std::string> names;
    bool found = false;
    for (const auto& [name, number] : ExistingRingFiles(ring)) {
        found = found || name == member ||
                name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1) ==
                    member.substr(nameStart);
        names.push_back(name);
    }
    if (!found) {
        return std::nullopt;
    }
    return names;
}

}  // namespace pelzwick
