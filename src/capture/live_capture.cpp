#include "capture/live_capture.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "capture/capture_helper_source.h"
#include "capture/frame_analysis.h"
#include "store/document.h"

namespace pelzwick {

namespace {

// Frames handed to the pipeline by one pcap_dispatch call: the clock and the
// run flag are looked at between calls.
constexpr int kDispatchFrames = 1024;

// Reads libpcap's drop counters (pcap_stats, or the capture helper's).
using StatsReader = std::function<bool(pcap_stat&)>;

// libpcap's drop counters and the program's own, read once a second of the
// clock. libpcap's are 32-bit totals since the capture opened, so the worker
// keeps the differences: in the sample of the second they were read for and
// in 64-bit run totals.
//
// Only the decoding stage appends samples while the capture runs, so the
// drops of a second whose sample that stage has not added yet wait here and
// go in at a later read, or after the stages have finished.
class DropCounter {
public:
    // The counters at the start: drops before it are no drops of the run.
    void Start(const StatsReader& readStats, LiveCaptureRun& run) {
        pcap_stat stats{};
        if (readStats(stats)) {
            last = stats;
            known = true;
            run.kernelDrops.store(0);
            run.interfaceDrops.store(0);
        }
    }
    // The drops since the last read belong to `second`; `programTotal` is
    // the program's own drop count so far.
    void Read(const StatsReader& readStats, LiveCaptureRun& run, std::int64_t second, std::uint64_t programTotal) {
        const std::uint64_t program = programTotal - programRead;
        programRead = programTotal;
        pcap_stat stats{};
        std::uint32_t kernel = 0;
        std::uint32_t interface = 0;
        if (known && readStats(stats)) {
            // Unsigned differences stay right across a wrap of the counters.
            kernel = stats.ps_drop - last.ps_drop;
            interface = stats.ps_ifdrop - last.ps_ifdrop;
            last = stats;
            run.kernelDrops.fetch_add(kernel);
            run.interfaceDrops.fetch_add(interface);
        }
        pending.push_back(Pending{second, kernel, interface, program});
        Store(*run.doc, false);
    }
    // Stores what waits; `mayAppend` once no stage appends samples any more.
    void Store(CPelzwickDoc& doc, bool mayAppend) {
        while (!pending.empty()) {
            const Pending& next = pending.front();
            if (next.kernel != 0 || next.interface != 0 || next.program != 0) {
                if (mayAppend) {
                    doc.FillSilentSeconds(next.second);
                }
                if (!doc.AddCaptureDrops(next.second, next.kernel, next.interface,
                                         static_cast<std::int64_t>(next.program))) {
                    return;
                }
            }
            pending.pop_front();
        }
    }

private:
    struct Pending {
        std::int64_t second;
        std::uint32_t kernel;
        std::uint32_t interface;
        std::uint64_t program;
    };
    pcap_stat last{};
    std::uint64_t programRead = 0;
    bool known = false;
    std::deque<Pending> pending;
};

// Hands each frame libpcap gives to the pipeline.
void PushFrame(u_char* user, const pcap_pkthdr* header, const u_char* data) {
    reinterpret_cast<CCapturePipeline*>(user)->Push(*header, data);
}

enum class WaitResult { Frames, TimeOut, DeviceError };

// Waits up to the read time-out for frames on the capture descriptor; a
// signalled stop event or an interrupted wait count as frames (the caller
// reads, then tests the run flag).
WaitResult WaitForFrames(int captureFd, int stopEvent) {
    std::array<pollfd, 2> fds{pollfd{captureFd, POLLIN, 0}, pollfd{stopEvent, POLLIN, 0}};
    const int ready = poll(fds.data(), stopEvent >= 0 ? 2 : 1, kLiveReadTimeoutMs);
    if (ready == 0) {
        return WaitResult::TimeOut;
    }
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return WaitResult::DeviceError;
    }
    return WaitResult::Frames;
}

// Sleeps for `period` unless Stop signals first.
void WaitForStop(int stopEvent, std::chrono::milliseconds period) {
    if (stopEvent < 0) {
        std::this_thread::sleep_for(period);
        return;
    }
    pollfd fd{stopEvent, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(period.count()));
}

struct PcapCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};

// The handle pcap_open_live(device, snapshotLength, 1,
// kLiveReadTimeoutMs) gives, but with a kernel buffer of `bufferBytes`
// instead of libpcap's 2 MB default. Null with the reason in `error` when the
// capture cannot be opened; a warning from pcap_activate is no failure.
std::unique_ptr<pcap_t, PcapCloser> OpenCaptureHandle(const std::string& device, int snapshotLength,
                                                      int bufferBytes, std::string& error) {
    char errorText[PCAP_ERRBUF_SIZE] = {};
    std::unique_ptr<pcap_t, PcapCloser> handle(pcap_create(device.c_str(), errorText));
    if (!handle) {
        error = errorText;
        return handle;
    }
    pcap_set_snaplen(handle.get(), snapshotLength);
    pcap_set_promisc(handle.get(), 1);
    pcap_set_timeout(handle.get(), kLiveReadTimeoutMs);
    pcap_set_buffer_size(handle.get(), bufferBytes);
    if (const int status = pcap_activate(handle.get()); status < 0) {
        // Worded as pcap_open_live words it: the device, then the reason.
        const std::string reason = pcap_geterr(handle.get());
        if (status == PCAP_ERROR) {
            error = device + ": " + reason;
        } else if (status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
                   status == PCAP_ERROR_PROMISC_PERM_DENIED) {
            error = device + ": " + pcap_statustostr(status) + " (" + reason + ")";
        } else {
            error = device + ": " + pcap_statustostr(status);
        }
        handle.reset();
    }
    return handle;
}

}  // namespace

namespace {
std::string& DefaultHelper() {
    static std::string path;
    return path;
}
}  // namespace

const std::string& DefaultCaptureHelper() { return DefaultHelper(); }

void SetDefaultCaptureHelper(std::string path) { DefaultHelper() = std::move(path); }

std::string FindCaptureHelper(const std::string& programDirectory) {
    for (const char* place : {"/../lib/pelzwick/pelzwick-capture", "/../../src/lib/pelzwick/pelzwick-capture"}) {
        const std::string path = programDirectory + place;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

bool MayCaptureItself() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            constexpr unsigned kNetRaw = 13;
            const unsigned long long effective = std::strtoull(line.c_str() + 7, nullptr, 16);
            return ((effective >> kNetRaw) & 1u) != 0;
        }
    }
    return false;
}

void CSaveFileStage::OnFrame(const pcap_pkthdr& header, const std::uint8_t* data) {
    Check(writer.Write(header, data));
}

void CSaveFileStage::OnSilence(std::int64_t) { Check(writer.Sync()); }

void CSaveFileStage::OnIdle() { Check(writer.Sync()); }

bool CSaveFileStage::Close() {
    Check(writer.Close());
    return !Failed();
}

std::string CSaveFileStage::GetError() const {
    std::lock_guard guard(errorLock);
    return error;
}

void CSaveFileStage::Check(bool ok) {
    if (ok || Failed()) {
        return;
    }
    {
        std::lock_guard guard(errorLock);
        error = writer.GetError();
    }
    failed.store(true, std::memory_order_release);
}

CFrameAccountingStage::CFrameAccountingStage(CPelzwickDoc& target, std::int32_t linkType,
                                             std::function<void()> hook)
    : decode(target.GetCheckChecksum() == 1),
      frames(target, linkType),
      seconds(target, SecondRule::Live),
      batchHook(std::move(hook)) {}

void CFrameAccountingStage::OnFrame(const pcap_pkthdr& header, const std::uint8_t* data) {
    if (IsOutOfMemory()) {
        return;
    }
    try {
        Account(header, data);
    } catch (const std::bad_alloc&) {
        outOfMemory.store(true, std::memory_order_relaxed);
    }
}

void CFrameAccountingStage::Account(const pcap_pkthdr& header, const std::uint8_t* data) {
    // The clock's seconds; stored packets keep them in 32 unsigned bits (to 2106).
    const std::int64_t second = header.ts.tv_sec;
    ChecksumErrors errors{};
    if (decode) {
        const CaptureHeader captureHeader{static_cast<std::uint32_t>(second), static_cast<std::int32_t>(header.ts.tv_usec),
                                          header.caplen, header.len};
        errors = frames.Analyze(captureHeader, std::span<const std::uint8_t>(data, header.caplen));
    }
    // The wire length, not the captured length, measures the traffic.
    seconds.AddFrame(FrameFacts{second, static_cast<std::int32_t>(header.ts.tv_usec), header.len, errors});
}

void CFrameAccountingStage::OnSilence(std::int64_t now) {
    if (IsOutOfMemory()) {
        return;
    }
    try {
        seconds.FillSilentSeconds(now);
    } catch (const std::bad_alloc&) {
        outOfMemory.store(true, std::memory_order_relaxed);
    }
}

void CFrameAccountingStage::OnBatch() {
    if (batchHook) {
        batchHook();
    }
}

std::string LiveCaptureRun::GetOpenError() const {
    std::lock_guard guard(errorLock);
    return openError;
}

void LiveCaptureRun::SetOpenError(std::string text) {
    std::lock_guard guard(errorLock);
    openError = std::move(text);
}

std::string LiveCaptureRun::GetSaveError() const {
    std::lock_guard guard(errorLock);
    return saveError;
}

void LiveCaptureRun::SetSaveError(std::string text) {
    {
        std::lock_guard guard(errorLock);
        saveError = std::move(text);
    }
    saveFailed.store(true);
}

std::string LiveCaptureRun::GetReadError() const {
    std::lock_guard guard(errorLock);
    return readError;
}

void LiveCaptureRun::SetReadError(std::string text) {
    {
        std::lock_guard guard(errorLock);
        readError = std::move(text);
    }
    readFailed.store(true);
}

namespace {

void Tell(LiveCaptureRun& run, RefusalKind kind, std::string reason = {}) {
    run.refusals->Report({kind, run.settings.device, 0, std::move(reason)});
}

// The capture helper's words, reported as the worker reports its own.
void TellHelperMessages(LiveCaptureRun& run, CCaptureHelperSource& helper) {
    for (CCaptureHelperSource::Message& message : helper.TakeMessages()) {
        if (message.word == "read-failed" && !run.readFailed.load()) {
            run.SetReadError(message.reason);
            Tell(run, RefusalKind::CaptureReadFailed, std::move(message.reason));
        }
    }
}

}  // namespace

int LiveCaptureThread(LiveCaptureRun& run) {
    CPelzwickDoc& doc = *run.doc;
    const std::string& device = run.settings.device;
    char errorText[PCAP_ERRBUF_SIZE] = {};

    // Either this process opens the device through libpcap, or the capture
    // helper does and hands the frames on through a pipe.
    std::unique_ptr<pcap_t, PcapCloser> handle;
    std::optional<CCaptureHelperSource> helper;
    int captureFd = -1;
    int linkType = 0;
    int snapshotLength = 0;
    if (!run.settings.helper.empty()) {
        std::string openError;
        helper.emplace();
        if (!helper->Open(run.settings.helper, device, run.settings.filter, run.settings.snapshotLength,
                          run.settings.bufferBytes, run.stopEvent, openError)) {
            run.SetOpenError(openError);
            const std::string& word = helper->GetEndWord();
            if (word == "filter-not-compiled" || word == "filter-not-set") {
                run.filterRefused.store(true);
                Tell(run, word == "filter-not-set" ? RefusalKind::CaptureFilterNotSet
                                                    : RefusalKind::CaptureFilterNotCompiled,
                     std::move(openError));
            } else {
                Tell(run, RefusalKind::CaptureOpenFailed, std::move(openError));
            }
            return 0;
        }
        TellHelperMessages(run, *helper);
        captureFd = helper->GetDescriptor();
        linkType = helper->GetLinkType();
        snapshotLength = helper->GetSnapshotLength();
    } else {
        // An interface without an IPv4 address has no netmask; it can still be
        // captured on, and the filter is then compiled without one.
        bpf_u_int32 network = 0;
        bpf_u_int32 netmask = 0;
        if (pcap_lookupnet(device.c_str(), &network, &netmask, errorText) == -1) {
            netmask = PCAP_NETMASK_UNKNOWN;
        }
        errorText[0] = '\0';

        std::string openError;
        handle = OpenCaptureHandle(device, run.settings.snapshotLength, run.settings.bufferBytes, openError);
        if (!handle) {
            run.SetOpenError(openError);
            Tell(run, RefusalKind::CaptureOpenFailed, std::move(openError));
            return 0;
        }

        if (!run.settings.filter.empty()) {
            bpf_program program{};
            // With libpcap's reason; nothing is captured unfiltered.
            std::optional<RefusalKind> refused;
            std::string reason;
            if (pcap_compile(handle.get(), &program, run.settings.filter.c_str(), 1, netmask) == -1) {
                refused = RefusalKind::CaptureFilterNotCompiled;
                reason = pcap_geterr(handle.get());
            } else {
                if (pcap_setfilter(handle.get(), &program) == -1) {
                    refused = RefusalKind::CaptureFilterNotSet;
                    reason = pcap_geterr(handle.get());
                }
                pcap_freecode(&program);
            }
            if (refused) {
                run.SetOpenError(reason);
                run.filterRefused.store(true);
                Tell(run, *refused, std::move(reason));
                return 0;
            }
        }

        // libpcap's own read time-out does not fire on Linux while no frame
        // arrives (the kernel only hands over blocks that hold frames), so the
        // worker reads without blocking and waits for frames itself: up to the
        // read time-out, or until Stop signals.
        const bool nonBlocking = pcap_setnonblock(handle.get(), 1, errorText) == 0;
        captureFd = nonBlocking ? pcap_get_selectable_fd(handle.get()) : -1;
        linkType = pcap_datalink(handle.get());
        snapshotLength = pcap_snapshot(handle.get());
    }
    // The save file is created (an existing one only opened, its content
    // kept) once the interface is open and before the run is prepared: a
    // save file that cannot be created refuses the start as an interface
    // that does not open does. Until Commit, a start that goes no further
    // leaves no new file and an existing one as it was.
    const std::string saveName = run.settings.awaitRun ? run.settings.saveFile : doc.GetSaveFileName();
    CSaveFileWriter saveWriter;
    if (!saveName.empty()) {
        const SaveFileFormat format{linkType, snapshotLength, false};
        if (!saveWriter.Prepare(saveName, format, run.settings.saveRing, GetCurrentSecond(),
                                run.settings.saveToStandardOutput, run.settings.savePlace)) {
            run.SetSaveError(saveWriter.GetError());
            Tell(run, RefusalKind::SaveFileNotCreated, saveWriter.GetError());
            return 0;
        }
    }
    if (run.settings.awaitRun) {
        std::unique_lock guard(run.goLock);
        run.awaitingRun.store(true);
        run.goChanged.wait(guard, [&run] { return run.go || !run.running.load(); });
        run.awaitingRun.store(false);
        if (!run.go) {
            return 0;  // stopped before the run was prepared: nothing was captured
        }
    }
    const StatsReader readStats = [&handle, &helper](pcap_stat& stats) {
        return helper ? helper->ReadStats(stats) : pcap_stats(handle.get(), &stats) == 0;
    };

    // Everything the capture needs (the ring between the threads, the stage
    // threads, the RTP analysis) is in place before the save file is
    // committed: a capture that cannot run leaves an older file of that name
    // as it was.
    std::optional<CSaveFileStage> saveStage;
    CFrameAccountingStage accountingStage(doc, linkType, run.settings.decodeBatchHook);
    std::vector<IFrameStage*> stages{&accountingStage};
    if (!saveName.empty()) {
        saveStage.emplace(saveWriter);
        stages.push_back(&*saveStage);
    }
    std::optional<CCapturePipeline> ready;
    RtpAnalysisRunner analysis;
    const bool analysing = doc.GetRtpSelector() != kSelectNone;
    try {
        ready.emplace(std::move(stages), run.settings.pipelineBytes);
        if (analysing) {
            analysis.Start(doc, run.rtpReport);
        }
    } catch (const std::exception&) {
        // No memory for the ring, or no thread could be started.
        if (ready) {
            ready->Finish();
        }
        run.outOfMemory.store(true);
        Tell(run, RefusalKind::CaptureOutOfMemory);
        return 0;
    }
    CCapturePipeline& pipeline = *ready;

    // An existing save file is cut to nothing before the first frame is
    // read; a capture whose frames could not be kept does not start.
    if (!saveName.empty()) {
        if (!saveWriter.Commit()) {
            run.SetSaveError(saveWriter.GetError());
            Tell(run, RefusalKind::SaveFileNotCreated, saveWriter.GetError());
            pipeline.Finish();
            if (analysing) {
                doc.GetRtpStreams().Finish();
                analysis.Finish();
            }
            return 0;
        }
    }

    auto* pipelineUser = reinterpret_cast<u_char*>(&pipeline);
    const auto publishCounts = [&run, &pipeline] {
        run.frames.store(pipeline.GetFramesPushed(), std::memory_order_relaxed);
        run.programDrops.store(pipeline.GetFramesDropped(), std::memory_order_relaxed);
    };

    DropCounter drops;
    drops.Start(readStats, run);
    std::int64_t statsSecond = GetCurrentSecond();
    run.opened.store(true);
    std::uint64_t dropsAtLastStats = 0;
    bool deviceError = false;
    auto lastFrames = std::chrono::steady_clock::now();  // or the last silence
    bool failing = false;  // reads have failed since failingSince, without a frame
    std::chrono::steady_clock::time_point failingSince{};
    while (run.running.load() && !accountingStage.IsOutOfMemory()) {
        if (saveStage && saveStage->Failed()) {
            break;  // the frames would no longer be kept
        }
        const std::uint64_t limit = run.settings.frameLimit;
        const std::uint64_t pushed = pipeline.GetFramesPushed();
        if (limit != 0 && pushed >= limit) {
            break;
        }
        const int count = limit == 0 ? kDispatchFrames
                                     : static_cast<int>(std::min<std::uint64_t>(kDispatchFrames, limit - pushed));
        const int status = helper ? helper->Dispatch(count, pipeline)
                                  : pcap_dispatch(handle.get(), count, PushFrame, pipelineUser);
        if (helper) {
            TellHelperMessages(run, *helper);
        }
        if (status >= 0 && !deviceError) {
            failing = false;
        }
        if (status > 0) {
            pipeline.Publish();
            publishCounts();
            lastFrames = std::chrono::steady_clock::now();
        } else if (helper && status == 0 && !deviceError &&
                   std::chrono::steady_clock::now() - lastFrames >= std::chrono::milliseconds(kLiveReadTimeoutMs)) {
            // The helper's counters come once a second, so its pipe is never
            // silent for a read time-out: no frame for that long is the
            // silence here.
            pipeline.PushSilence(GetCurrentSecond());
            lastFrames = std::chrono::steady_clock::now();
        } else if (status < 0 || deviceError) {
            // An interface that went down fails every read at once.
            deviceError = false;
            const auto now = std::chrono::steady_clock::now();
            if (!failing) {
                failing = true;
                failingSince = now;
            } else if (now - failingSince >= kReadFailureLimit && !run.readFailed.load()) {
                // Empty when the interface only reported an error (poll).
                const std::string reason = status >= 0 ? "" : helper ? helper->GetError() : pcap_geterr(handle.get());
                run.SetReadError(reason);
                Tell(run, RefusalKind::CaptureReadFailed, reason);
            }
            WaitForStop(run.stopEvent, kReadErrorBackoff);
        } else if (captureFd >= 0) {
            switch (WaitForFrames(captureFd, run.stopEvent)) {
            case WaitResult::Frames:
                break;
            case WaitResult::DeviceError:
                deviceError = true;
                break;
            case WaitResult::TimeOut:
                // No frame within the read time-out: the clock tells which
                // seconds went by in silence.
                pipeline.PushSilence(GetCurrentSecond());
                break;
            }
        } else {
            pipeline.PushSilence(GetCurrentSecond());
        }
        // The first look in a new second of the clock reads the drops of the
        // second that has just ended.
        if (const std::int64_t now = GetCurrentSecond(); now != statsSecond) {
            const std::uint64_t programDrops = pipeline.GetFramesDropped();
            drops.Read(readStats, run, now - 1, programDrops);
            run.programDropsLastSecond.store(programDrops - dropsAtLastStats);
            dropsAtLastStats = programDrops;
            statsSecond = now;
        }
    }

    if (helper) {
        // The frames on their way through the pipe, and the helper's last
        // counters.
        helper->Close(&pipeline, run.settings.frameLimit);
    }
    pipeline.Publish();
    publishCounts();
    // The drops of the last, unfinished second.
    drops.Read(readStats, run, GetCurrentSecond(), pipeline.GetFramesDropped());
    handle.reset();
    // Everything captured reaches the save file and the store before the
    // file is closed.
    pipeline.Finish();
    accountingStage.PublishNotes();
    drops.Store(doc, true);
    if (saveStage && !saveStage->Close()) {
        run.SetSaveError(saveStage->GetError());
        Tell(run, RefusalKind::SaveFileWriteFailed, saveStage->GetError());
    }
    doc.GetRtpStreams().Finish();
    if (analysing) {
        analysis.Finish();
    }
    // Memory that ran out in the RTP analysis stopped the decode stage's
    // next store as well.
    if (accountingStage.IsOutOfMemory() || analysis.RanOutOfMemory()) {
        run.outOfMemory.store(true);
        Tell(run, RefusalKind::CaptureOutOfMemory);
    }
    return 1;
}

CLiveCapture::~CLiveCapture() { Stop(); }

bool CLiveCapture::Start(const LiveCaptureSettings& settings, CPelzwickDoc& doc, IRefusalSink& refusals,
                         ReportSink rtpReport) {
    if (IsRunning()) {
        return false;
    }
    auto next = std::make_unique<LiveCaptureRun>();
    next->settings = settings;
    next->doc = &doc;
    if (!settings.awaitRun) {
        doc.SetLiveRun(true);
    }
    next->refusals = &refusals;
    next->rtpReport = std::move(rtpReport);
    // Set before the worker exists, so its first test sees a running capture.
    next->running.store(true);
    // Without the event the worker still ends, after one read time-out.
    next->stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    run = std::move(next);
    thread = std::thread([worker = run.get()] {
        worker->result.store(LiveCaptureThread(*worker));
        worker->ended.store(true);
    });
    pthread_setname_np(thread.native_handle(), "pelzwick-live");
    return true;
}

void CLiveCapture::ProceedWithRun() {
    if (!run) {
        return;
    }
    {
        const std::lock_guard guard(run->goLock);
        run->go = true;
    }
    run->goChanged.notify_all();
}

void CLiveCapture::Stop() {
    if (!thread.joinable()) {
        return;
    }
    run->running.store(false);
    {
        // A worker waiting for the go sees the cleared flag.
        const std::lock_guard guard(run->goLock);
    }
    run->goChanged.notify_all();
    if (run->stopEvent >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(run->stopEvent, &one, sizeof one);
    }
    thread.join();
    if (run->stopEvent >= 0) {
        close(run->stopEvent);
        run->stopEvent = -1;
    }
}

}  // namespace pelzwick
