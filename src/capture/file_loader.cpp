#include "capture/file_loader.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "capture/capture_input.h"
#include "capture/frame_analysis.h"
#include "capture/parallel_pcap.h"
#include "capture/pcap_format.h"
#include "capture/pcap_handles.h"
#include "store/document.h"
#include "store/sample_accounting.h"

namespace pelzwick {

namespace {


// Where the progress position starts for every format (the size of a libpcap
// file header), and what each libpcap record adds besides its bytes.
constexpr std::uint64_t kInitialBytesRead = 24;
constexpr std::uint64_t kPcapRecordHeader = 16;

// The percentage in hundredths, rounded as printf's "%.2f" rounds it: to
// nearest, ties to even, on the exact binary value. A double times 100 needs
// at most 60 significant bits, so the product is exact in long double.
std::uint64_t RoundHundredths(double percent) {
    static_assert(std::numeric_limits<long double>::digits >= 60, "needs an exact double x 100");
    if (!(percent >= 0.0) || percent >= 1e15) {
        return UINT64_MAX;  // not a progress value: left to snprintf
    }
    const long double hundredths = static_cast<long double>(percent) * 100.0L;
    const long double whole = std::floor(hundredths);
    const long double fraction = hundredths - whole;
    auto rounded = static_cast<std::uint64_t>(whole);
    if (fraction > 0.5L || (fraction == 0.5L && rounded % 2 == 1)) {
        ++rounded;
    }
    return rounded;
}

void AppendPercent(std::string& text, double percent, std::uint64_t hundredths) {
    char buffer[64];
    int n = 0;
    if (hundredths == UINT64_MAX) {
        n = std::snprintf(buffer, sizeof buffer, "%2.2f", percent);
    } else {
        n = std::snprintf(buffer, sizeof buffer, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                          static_cast<unsigned long long>(hundredths % 100));
    }
    text.append(buffer, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

// How many frames are read between two questions to the progress sink
// whether the load was cancelled.
constexpr std::uint64_t kCancelCheckFrames = 256;

// Computes the percentage for every frame; the sink decides how often it
// repaints, and words it.
class ProgressReporter {
public:
    ProgressReporter(IProgressSink& target, std::uint64_t length) : sink(target), fileLength(length) {}

    void Report(std::uint64_t bytesRead) {
        const double percent =
            fileLength == 0 ? 0.0 : static_cast<double>(bytesRead) * 100.0 / static_cast<double>(fileLength);
        sink.ReportProgress(percent);
    }

    // Asked after each frame; the sink is asked once every kCancelCheckFrames.
    bool Cancelled() {
        if (++sinceCheck < kCancelCheckFrames) {
            return false;
        }
        sinceCheck = 0;
        cancelled = sink.IsCancelled();
        return cancelled;
    }
    bool WasCancelled() const { return cancelled; }

private:
    IProgressSink& sink;
    std::uint64_t fileLength;
    std::uint64_t sinceCheck = 0;
    bool cancelled = false;
};

LoadResult Refuse(RefusalKind kind, const std::string& fileName, std::string reason) {
    LoadResult result;
    result.refusal = Refusal{kind, fileName, 0, std::move(reason)};
    return result;
}

LoadResult RefuseOpen(const std::string& fileName, int error) {
    return Refuse(RefusalKind::FileOpenFailed, fileName, std::strerror(error));
}

LoadResult RefuseFormat(const std::string& fileName, std::string reason) {
    return Refuse(RefusalKind::FileFormatUnsupported, fileName, std::move(reason));
}

// Closes the last second; memory that runs out there ends the load as well.
void FinishSeconds(CSecondAccumulator& seconds, bool& outOfMemory) {
    try {
        seconds.Finish();
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
}

std::uint64_t LoadForeign(CPelzwickDoc& doc, CaptureInput& input, const ForeignFileHeader& fileHeader,
                          const OfflineFilter& filter, ProgressReporter& progress, std::string& cutShort,
                          bool& outOfMemory) {
    CSecondAccumulator seconds(doc, SecondRule::File);
    // The three formats are read as Ethernet, whatever their headers say.
    CFrameAnalyzer frames(doc, kLinkTypeEthernet);
    FrameBuffer buffer{};
    CaptureHeader header;
    std::uint64_t count = 0;
    for (;;) {
        const RecordRead read = ReadForeignRecord(input, fileHeader, header, buffer, cutShort);
        if (read != RecordRead::Record) {
            break;
        }
        progress.Report(input.GetSourcePosition());
        const auto captured = std::span<const std::uint8_t>(buffer).first(header.capturedLength);
        if (!filter.Selects(header, captured)) {
            continue;
        }
        try {
            const auto errors = frames.Analyze(header, captured);
            seconds.AddFrame(FrameFacts{header.seconds, header.microseconds, header.wireLength, errors});
        } catch (const std::bad_alloc&) {
            outOfMemory = true;  // the frame counts nowhere, and the load stops
            break;
        }
        ++count;
        if (progress.Cancelled()) {
            break;
        }
    }
    FinishSeconds(seconds, outOfMemory);
    frames.PublishNotes();
    return count;
}

// The state of a libpcap file's loop, shared by its parallel part and the
// frames libpcap reads itself.
struct PcapRun {
    PcapRun(CPelzwickDoc& doc, std::int32_t linkType) : seconds(doc, SecondRule::File), analyzer(doc, linkType) {}
    CSecondAccumulator seconds;
    CFrameAnalyzer analyzer;
    std::uint64_t bytesRead = kInitialBytesRead;
    std::uint64_t frames = 0;
    bool cancelled = false;
    bool outOfMemory = false;  // the load stopped because memory ran out
    const CaptureInput* compressedInput = nullptr;  // the input when it is compressed

    // One frame taken into the run: progress, then the second's accounting.
    // False when the load is to stop.
    bool Take(ProgressReporter& progress, const FrameFacts& frame, std::uint32_t capturedLength, bool compressed,
              const CaptureInput& input) {
        bytesRead += capturedLength + kPcapRecordHeader;
        progress.Report(compressed ? input.GetSourcePosition() : bytesRead);
        seconds.AddFrame(frame);
        ++frames;
        cancelled = progress.Cancelled();
        return !cancelled;
    }

    // Take for the frames of one of a batch's runs, which start at `first`:
    // the progress of each frame, the second's accounting once for the run.
    // Returns how many of them were taken (fewer when the load is to stop).
    std::size_t TakeRun(ProgressReporter& progress, const DecodedBatch& batch, const DecodedBatch::SecondRun& second,
                        std::size_t first) {
        const std::span<const std::uint32_t> lengths =
            std::span<const std::uint32_t>(batch.capturedLengths).subspan(first, second.frames);
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            bytesRead += lengths[k] + kPcapRecordHeader;
            // A compressed file's progress is in its own bytes, as far as
            // they have been decompressed.
            progress.Report(compressedInput != nullptr ? compressedInput->GetSourcePosition() : bytesRead);
            if (progress.Cancelled()) {
                // The run's frames up to this one count, one by one.
                for (std::size_t j = first; j <= first + k; ++j) {
                    const TimeStamp stamp = batch.packets[j].GetTimeStamp();
                    seconds.AddFrame(FrameFacts{second.second, stamp.microseconds, batch.wireLengths[j],
                                                WrongVerdicts(batch.packets[j].GetChecksumVerdicts())});
                }
                frames += k + 1;
                cancelled = true;
                return k + 1;
            }
        }
        seconds.AddSecondRun(second.second, second.frames, second.wireBytes, second.errors,
                             std::span<const SlotBytes>(batch.slotBytes).subspan(second.firstSlot, second.slotCount));
        frames += second.frames;
        return second.frames;
    }
};

// Reads every frame libpcap gives; `pcapError` receives libpcap's reason
// when the frames end at an error instead of the end of the file.
void LoadPcap(pcap_t* handle, const CaptureInput& input, ProgressReporter& progress, PcapRun& run,
              std::string& pcapError) {
    // Progress in the file's own bytes: a compressed file's are not the frames'.
    const bool compressed = input.GetCompression() != InputCompression::None;
    const int majorVersion = pcap_major_version(handle);
    pcap_pkthdr* pcapHeader = nullptr;
    const u_char* data = nullptr;
    for (;;) {
        const int status = pcap_next_ex(handle, &pcapHeader, &data);
        if (status < 0) {
            if (status != PCAP_ERROR_BREAK) {
                pcapError = pcap_geterr(handle);
            }
            break;  // end of file, or a read error: what was read stays loaded
        }
        if (status == 0) {
            continue;
        }
        // A pcapng stamp outside 1970-2106 ends the load there.
        const auto seconds = pcap_format::StoredSeconds(pcapHeader->ts.tv_sec, majorVersion);
        if (!seconds) {
            pcapError = pcap_format::kTimeStampOutOfRange;
            break;
        }
        CaptureHeader header;
        header.seconds = *seconds;
        header.microseconds = static_cast<std::int32_t>(pcapHeader->ts.tv_usec);
        header.capturedLength = pcapHeader->caplen;
        header.wireLength = pcapHeader->len;
        try {
            const auto errors =
                run.analyzer.Analyze(header, std::span<const std::uint8_t>(data, header.capturedLength));
            if (!run.Take(progress, FrameFacts{header.seconds, header.microseconds, header.wireLength, errors},
                          header.capturedLength, compressed, input)) {
                break;
            }
        } catch (const std::bad_alloc&) {
            run.outOfMemory = true;  // the frame counts nowhere, and the load stops
            break;
        }
    }
}

// The decoded batches of the parallel reader, taken into the run in order.
class RunBatchSink final : public IFrameBatchSink {
public:
    RunBatchSink(ProgressReporter& reporter, PcapRun& state) : progress(reporter), run(state) {}

    bool TakeBatch(DecodedBatch& batch) override {
        std::size_t taken = 0;
        bool more = true;
        try {
            for (const DecodedBatch::SecondRun& second : batch.runs) {
                const std::size_t count = run.TakeRun(progress, batch, second, taken);
                taken += count;
                if (count < second.frames) {
                    more = false;
                    break;
                }
            }
            run.analyzer.Take(batch, taken);
        } catch (const std::bad_alloc&) {
            run.outOfMemory = true;  // the load stops with what was stored
            return false;
        }
        return more;
    }

private:
    ProgressReporter& progress;
    PcapRun& run;
};

struct ProgramFreer {
    void operator()(bpf_program* program) const {
        pcap_freecode(program);
        delete program;
    }
};
using ProgramPtr = std::unique_ptr<bpf_program, ProgramFreer>;

// Compiles the filter for the file's handle (its link type) and sets it;
// a filter libpcap refuses is the refusal of the whole load (`refusal`),
// before anything of the run is touched.
ProgramPtr ApplyFilter(pcap_t* handle, const std::string& filter, const std::string& fileName,
                       std::optional<Refusal>& refusal) {
    if (filter.empty()) {
        return nullptr;
    }
    ProgramPtr program(new bpf_program{});
    bool applied = pcap_compile(handle, program.get(), filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != -1;
    if (!applied) {
        delete program.release();  // nothing compiled to free
    } else {
        applied = pcap_setfilter(handle, program.get()) != -1;
    }
    if (!applied) {
        refusal = Refusal{RefusalKind::LoadFilterRefused, fileName, 0, pcap_geterr(handle)};
        return nullptr;
    }
    return program;
}

// The frames of a libpcap file's records that lie beyond what the walk of
// the parallel reader took: read by libpcap from a stream of the file's
// header, the bytes the walk had read past its last record, and the rest of
// the input, with the same filter.
void LoadPcapRest(CaptureInput& input, const PcapFileLayout& layout,
                  std::vector<std::uint8_t> rest, const bpf_program* program, ProgressReporter& progress,
                  PcapRun& run, std::string& pcapError) {
    std::vector<std::uint8_t> prefix(layout.header.begin(), layout.header.end());
    prefix.insert(prefix.end(), rest.begin(), rest.end());
    FilePtr stream(input.OpenStream(std::move(prefix)));
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    PcapPtr handle(stream ? pcap_fopen_offline(stream.get(), errorBuffer) : nullptr);
    if (!handle) {
        pcapError = stream ? errorBuffer : std::strerror(errno);
        return;
    }
    stream.release();
    if (program != nullptr && pcap_setfilter(handle.get(), const_cast<bpf_program*>(program)) == -1) {
        pcapError = pcap_geterr(handle.get());
        return;
    }
    LoadPcap(handle.get(), input, progress, run, pcapError);
}

// A libpcap file of the standard layout or a plain pcapng: its records or
// blocks are walked and decoded by our own reader on `threads` threads, and
// what the walk leaves is read by libpcap.
LoadResult LoadPcapWithOwnReader(CPelzwickDoc& doc, CaptureInput& input, const PcapFileLayout& layout,
                                 const std::string& fileName, const std::string& filter, ProgressReporter& progress,
                                 unsigned threads, std::string& pcapError, const std::function<void()>& accept) {
    LoadResult result;
    input.Skip(layout.header.size());
    // libpcap reads the file header (pcapng: the section and interface
    // headers), as for the whole file, so that the filter is compiled for the
    // file's link type and snapshot length.
    FilePtr headerStream(fmemopen(const_cast<std::uint8_t*>(layout.header.data()), layout.header.size(), "rb"));
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    PcapPtr handle(headerStream ? pcap_fopen_offline(headerStream.get(), errorBuffer) : nullptr);
    if (!handle) {
        return RefuseFormat(fileName, errorBuffer);
    }
    headerStream.release();
    const ProgramPtr program = ApplyFilter(handle.get(), filter, fileName, result.refusal);
    if (result.refusal) {
        return result;
    }
    // Longer records are left to libpcap, which may refuse or cut them.
    const auto captureLimit = static_cast<std::uint32_t>(std::clamp(pcap_snapshot(handle.get()), 0, 262144));

    accept();
    PcapRun run(doc, pcap_datalink(handle.get()));
    if (input.GetCompression() != InputCompression::None) {
        run.compressedInput = &input;
    }
    RunBatchSink sink(progress, run);
    // With workers decoding, the stream discovery gets a thread of its own
    // too, so that the loading thread only hands the batches on.
    doc.GetRtpStreams().SetDiscoveryThread(threads > 1);
    ParallelReadEnd end;
    try {
        end = ReadPcapInParallel(input, layout, captureLimit, program.get(), run.analyzer, threads, sink);
    } catch (const std::bad_alloc&) {
        // Memory ran out in a reading thread: the load stops with what the
        // sink has taken.
        run.outOfMemory = true;
        end.stopped = true;
    }
    if (!end.threadFailure.empty()) {
        result.warnings.push_back({RefusalKind::LoadFewerThreads, fileName, end.threadsStarted, end.threadFailure});
    }
    const bool cleanEnd = end.rest.empty() && input.Failure().empty() && input.Peek(1).empty();
    if (!end.shrank.empty()) {
        pcapError = end.shrank;
    } else if (!end.stopped && !cleanEnd) {
        LoadPcapRest(input, layout, std::move(end.rest), program.get(), progress, run, pcapError);
    }
    doc.GetRtpStreams().SetDiscoveryThread(false);
    FinishSeconds(run.seconds, run.outOfMemory);
    run.analyzer.PublishNotes();
    result.frames = run.frames;
    result.cancelled = run.cancelled;
    result.outOfMemory = run.outOfMemory;
    result.ok = true;
    return result;
}

}  // namespace

unsigned DefaultLoadThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultLoadThreadsAtMost);
}

unsigned DefaultPlainFileThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultPlainFileThreadsAtMost);
}

std::string FormatLoadPercent(double percent) {
    std::string text;
    AppendPercent(text, percent, RoundHundredths(percent));
    return text;
}

bool LoadResult::Warned(RefusalKind kind) const {
    return std::any_of(warnings.begin(), warnings.end(), [kind](const Refusal& warning) { return warning.kind == kind; });
}

LoadResult LoadCaptureFile(CPelzwickDoc& doc, const std::string& fileName, const std::string& filter,
                           IProgressSink& progress, const ReportSink& report, unsigned threads,
                           PcapReading reading) {
    int openError = 0;
    const std::unique_ptr<CaptureInput> input = CaptureInput::Open(fileName, openError);
    if (!input) {
        return RefuseOpen(fileName, openError);
    }
    const auto head = input->Peek(8);
    const CaptureFormat format = DetectCaptureFormat(head);
    ProgressReporter reporter(progress, input->GetSourceLength());
    LoadResult result;
    result.format = format;
    // Memory that ran out before the file's header could be decompressed:
    // nothing was read, which the outputs hold, and memory is what is said.
    const auto outOfMemoryAtTheStart = [&] {
        result.outOfMemory = true;
        result.warnings.push_back({RefusalKind::LoadOutOfMemory, fileName, 0, {}});
        result.ok = true;
        return result;
    };
    if (head.size() < 8 && input->RanOutOfMemory()) {
        return outOfMemoryAtTheStart();
    }
    if (head.size() < 8 && !input->Failure().empty()) {
        auto refused = RefuseFormat(fileName, input->Failure());
        refused.format = format;
        return refused;
    }

    // The RTP analysis follows the store while the frames are read, so that
    // it is done soon after them and the store can drop the blocks it has
    // read; it stores its counts once the input has ended, which gives the
    // counts of an analysis over the finished run. A file libpcap reads
    // itself may still be refused after its frames (pcapng interfaces of
    // different link types), so it is analysed once read, unless it may hold
    // more packets than the packet memory keeps (a stored packet takes no
    // more memory than the smallest record of a file, whose length a
    // compressed file or a pipe does not tell).
    //
    // The run's options are read once the file is accepted: the caller may
    // set them as late as then (IProgressSink::Accept).
    //
    // The loss report of a file that may still be refused is held until the
    // file is accepted, so that a refusal gives the same output whichever
    // way the file came and whenever its analysis ran.
    RtpAnalysisRunner analysis;
    bool analyse = false;
    bool holdReport = false;
    // A judged second's time and lost numbers are views: they are copied.
    struct HeldSecond {
        std::int64_t second;
        std::string time;
        std::vector<std::uint16_t> lost;
    };
    std::vector<HeldSecond> heldSeconds;
    const ReportSink holding = [&heldSeconds](const RtpJudgedSecond& judged) {
        heldSeconds.push_back({judged.second, std::string(judged.time), {judged.lost.begin(), judged.lost.end()}});
    };
    const auto accept = [&](bool refusableAfterReading) {
        progress.Accept();
        analyse = doc.GetRtpSelector() != kSelectNone;
        // Only a pcapng can be refused after its frames (interfaces of two link types).
        const bool pcapng = head.size() >= 4 && head[0] == 0x0a && head[1] == 0x0d && head[2] == 0x0d && head[3] == 0x0a;
        holdReport = refusableAfterReading && pcapng && static_cast<bool>(report);
        const bool mayOutgrowMemory = input->GetCompression() != InputCompression::None || !input->IsPlainFile() ||
                                      input->GetSourceLength() > doc.GetPacketMemory();
        if (analyse && (!refusableAfterReading || mayOutgrowMemory)) {
            doc.SetRtpHorizon(0);
            analysis.Start(doc, holdReport ? holding : report, RtpCountsTiming::AtInputEnd);
        }
    };
    if (format != CaptureFormat::Libpcap) {
        const auto fileHeader = ReadForeignHeader(*input, format);
        if (!fileHeader && input->RanOutOfMemory()) {
            return outOfMemoryAtTheStart();
        }
        if (!fileHeader) {
            auto refused =
                RefuseFormat(fileName, input->Failure().empty() ? "truncated file header" : input->Failure());
            refused.format = format;
            return refused;
        }
        OfflineFilter compiled;
        if (!filter.empty() && !compiled.Compile(filter, kLinkTypeEthernet)) {
            auto refused = Refuse(RefusalKind::LoadFilterRefused, fileName, compiled.Reason());
            refused.format = format;
            return refused;
        }
        accept(false);
        result.frames =
            LoadForeign(doc, *input, *fileHeader, compiled, reporter, result.cutShort, result.outOfMemory);
    } else {
        std::string pcapError;
        const unsigned workers =
            threads != 0 ? threads : (input->IsPlainFile() ? DefaultPlainFileThreads() : DefaultLoadThreads());
        const bool own = reading == PcapReading::OwnWherePossible;
        auto layout = own ? ParsePcapLayout(input->Peek(24)) : std::nullopt;
        if (own && !layout) {
            layout = ParsePcapngLayout([&input](std::size_t count) { return input->Peek(count); });
        }
        if (layout) {
            // A pcapng may still be refused after its frames, as when libpcap reads it.
            const bool pcapng = layout->pcapng;
            LoadResult parallel = LoadPcapWithOwnReader(doc, *input, *layout, fileName, filter, reporter, workers,
                                                        pcapError, [&] { accept(pcapng); });
            if (!parallel.ok) {
                parallel.format = format;
                return parallel;
            }
            result.warnings = std::move(parallel.warnings);
            result.frames = parallel.frames;
            result.cancelled = parallel.cancelled;
            result.outOfMemory = parallel.outOfMemory;
        } else {
            FilePtr stream(input->OpenStream());
            if (!stream) {
                return RefuseOpen(fileName, errno);
            }
            char errorBuffer[PCAP_ERRBUF_SIZE] = {};
            PcapPtr handle(pcap_fopen_offline(stream.get(), errorBuffer));
            if (!handle && input->RanOutOfMemory()) {
                return outOfMemoryAtTheStart();
            }
            if (!handle) {
                return RefuseFormat(fileName, input->Failure().empty() ? errorBuffer : input->Failure());
            }
            stream.release();  // pcap_close closes it now
            // Set on the handle, which keeps its own copy.
            ApplyFilter(handle.get(), filter, fileName, result.refusal);
            if (result.refusal) {
                return result;
            }
            accept(true);
            PcapRun run(doc, pcap_datalink(handle.get()));
            LoadPcap(handle.get(), *input, reporter, run, pcapError);
            FinishSeconds(run.seconds, run.outOfMemory);
            run.analyzer.PublishNotes();
            result.frames = run.frames;
            result.cancelled = run.cancelled;
            result.outOfMemory = run.outOfMemory;
        }
        if (IsMixedLinkTypes(pcapError)) {
            progress.Finish();
            analysis.Finish();
            doc.ResetRun();
            LoadResult refused = RefuseFormat(fileName, pcapError);
            refused.warnings = std::move(result.warnings);  // given before
            return refused;
        }
        result.cutShort = pcapError;
    }
    result.cancelled = result.cancelled || reporter.WasCancelled();
    // A read or decompression error of our own says more than the error
    // libpcap made of it, and ends a file that seemed to end cleanly.
    if (input->RanOutOfMemory()) {
        result.outOfMemory = true;
        result.cutShort.clear();  // libpcap's end of the data that stopped short
    } else if (!input->Failure().empty()) {
        result.cutShort = input->Failure();
    }
    progress.Finish();
    doc.GetRtpStreams().Finish();

    doc.SetRtpHorizon(SIZE_MAX);
    if (analyse && !analysis.IsRunning()) {
        // Every packet is stored: it reads them all.
        analysis.Start(doc, holdReport ? holding : report, RtpCountsTiming::AtInputEnd);
    }
    analysis.Finish();
    if (holdReport) {
        for (const HeldSecond& held : heldSeconds) {
            report(RtpJudgedSecond{held.second, held.time, held.lost});
        }
    }
    // Memory that ran out in the analysis ends the load as memory that runs
    // out in the load does: the counts judged until then stay.
    result.outOfMemory = result.outOfMemory || analysis.RanOutOfMemory() || doc.GetRtpStreams().RanOutOfMemory();
    if (result.outOfMemory) {
        result.warnings.push_back({RefusalKind::LoadOutOfMemory, fileName, result.frames, {}});
    }
    if (!result.cutShort.empty()) {
        result.warnings.push_back({RefusalKind::LoadCutShort, fileName, result.frames, result.cutShort});
    }
    result.ok = true;
    return result;
}

}  // namespace pelzwick
