#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "analysis/rtp_analysis.h"
#include "capture/capture_pipeline.h"
#include "capture/frame_analysis.h"
#include "capture/save_file_writer.h"
#include "capture/sinks.h"
#include "store/traffic_record.h"

namespace pelzwick {

class CPelzwickDoc;

// Capture handle parameters: the save file gets the same snapshot length.
inline constexpr int kLiveSnapshotLength = 1600;
inline constexpr int kLiveReadTimeoutMs = 1000;
// The kernel's capture buffer: libpcap's default of 2 MB lasts only 10-15 ms
// at 800,000 small frames a second, so a short stall of the capture thread
// (a page fault, another process on its processor) would already drop
// frames; 16 MiB last about 50 ms at 1.2 million. The buffer is memory of the
// process for the whole capture, so it is no larger: the stages' room is the
// pipeline's ring, which grows only with a burst.
inline constexpr int kLiveBufferSize = 16 * 1024 * 1024;
// The largest buffer that can be asked for (libpcap takes an int).
inline constexpr std::int64_t kLargestLiveBufferSize = 1024LL * 1024 * 1024;
// Pause between reads after a read error (an interface that went away keeps
// failing at once); short against the read time-out, so Stop stays prompt.
inline constexpr std::chrono::milliseconds kReadErrorBackoff{50};

// Reads failing this long without a frame: the interface has gone away.
inline constexpr std::chrono::seconds kReadFailureLimit{2};

// The capture helper that live captures use unless their settings say
// otherwise (empty: none, the device is opened in this process). A program
// sets it once at its start, before any capture.
const std::string& DefaultCaptureHelper();
void SetDefaultCaptureHelper(std::string path);
// The capture helper of a program whose binary lies in `programDirectory`:
// installed as bin/../lib/pelzwick/pelzwick-capture, and so in a build tree
// beside src/ui; a build tree's tools/report finds it at ../../src/lib. Empty
// when there is none.
std::string FindCaptureHelper(const std::string& programDirectory);
// Whether this process may open a capture itself: CAP_NET_RAW in its
// effective capabilities (root, or a service given the capability).
bool MayCaptureItself();

// What a live capture needs besides the run options already in the document.
struct LiveCaptureSettings {
    std::string device{};  // libpcap device name
    // The capture helper program (pelzwick-capture) that opens the device
    // and hands the frames on through a pipe, so that this process needs no
    // right to capture; empty: this process opens the device itself.
    std::string helper = DefaultCaptureHelper();
    std::string filter{};  // libpcap filter expression; empty: none
    // Bytes kept of each frame (the save file's snapshot length too).
    int snapshotLength = kLiveSnapshotLength;
    // The kernel's capture buffer in bytes (pcap_set_buffer_size).
    int bufferBytes = kLiveBufferSize;
    // Stop after this many frames (0: no limit); the worker then ends.
    std::uint64_t frameLimit = 0;
    // Room between the capture thread and the save-file and decoding stages.
    std::size_t pipelineBytes = kPipelineRingBytes;
    // Called by the decoding stage before each batch of frames; tests make
    // the stage slow with it.
    std::function<void()> decodeBatchHook{};
    // The save file (the document's save-file name) as numbered files.
    SaveFileRing saveRing{};
    // The save file is standard output (the document's name only names it).
    bool saveToStandardOutput = false;
    // Where the save file is created, when its directory is held open (the
    // command's outputs check); otherwise the document's name as it is.
    SaveFilePlace savePlace{};
    // The worker waits, once the device is open, its filter set and its
    // save file created, until the owner calls ProceedWithRun (or Stop), and
    // reads the run's options from the document only then: the owner
    // prepares the document there (ApplyRunSelection, SetLiveRun), so that a
    // start that fails leaves the previous run as it was. Without it Start
    // marks the run live and the document is prepared before Start.
    bool awaitRun = false;
    // With awaitRun: the save file of the run (the owner puts the same name
    // in the document at its go); empty: none. Without awaitRun the
    // document's save-file name is the save file.
    std::string saveFile{};
};

// The save-file stage of a live capture: every frame, with its libpcap
// header exactly as received, through a checked writer, which is synced
// whenever the reads run dry. The first failure is kept (Failed, GetError);
// the writer then refuses every later frame, so the file keeps the frames up
// to the failure as a valid capture.
class CSaveFileStage final : public IFrameStage {
public:
    explicit CSaveFileStage(CSaveFileWriter& target) : writer(target) {}
    void OnFrame(const pcap_pkthdr& header, const std::uint8_t* data) override;
    const char* GetThreadName() const override { return "pelzwick-save"; }
    void OnSilence(std::int64_t now) override;
    // The capture went quiet: what the writer holds goes to the system.
    void OnIdle() override;
    // Closes the file, once the pipeline has finished; false when that fails
    // or an earlier write had failed.
    bool Close();
    // From any thread.
    bool Failed() const { return failed.load(std::memory_order_acquire); }
    std::string GetError() const;

private:
    void Check(bool ok);

    CSaveFileWriter& writer;
    std::atomic<bool> failed{false};
    mutable std::mutex errorLock;
    std::string error;
};

// The decoding stage of a live capture: decodes and verifies each frame and
// stores it when the run checks checksums, and adds it to the sample of its
// second; fills silent seconds on read time-outs. linkType is the capture
// handle's pcap_datalink().
class CFrameAccountingStage final : public IFrameStage {
public:
    CFrameAccountingStage(CPelzwickDoc& target, std::int32_t linkType, std::function<void()> hook = {});
    void OnFrame(const pcap_pkthdr& header, const std::uint8_t* data) override;
    void OnSilence(std::int64_t now) override;
    void OnBatch() override;
    const char* GetThreadName() const override { return "pelzwick-decode"; }
    // Memory ran out while a frame was stored: from then on the stage stores
    // nothing more, and the capture ends.
    bool IsOutOfMemory() const { return outOfMemory.load(std::memory_order_relaxed); }
    // Once the stage has seen its last frame: the run notes into the document.
    void PublishNotes() { frames.PublishNotes(); }

private:
    void Account(const pcap_pkthdr& header, const std::uint8_t* data);

    bool decode;
    CFrameAnalyzer frames;
    CSecondAccumulator seconds;
    std::function<void()> batchHook;
    std::atomic<bool> outOfMemory{false};
};

// Everything the worker of one live capture shares with its owner.
struct LiveCaptureRun {
    LiveCaptureSettings settings;
    CPelzwickDoc* doc = nullptr;
    IRefusalSink* refusals = nullptr;
    ReportSink rtpReport;

    // The run flag: the worker reads frames while it is set.
    std::atomic<bool> running{false};
    // An eventfd that Stop signals after clearing the run flag, so that a
    // worker waiting for frames wakes at once.
    int stopEvent = -1;

    // Written by the worker, read by the owner at any time.
    std::atomic<bool> opened{false};  // the handle is open and the worker reads frames
    std::atomic<bool> ended{false};
    std::atomic<bool> outOfMemory{false};  // the capture ended because memory ran out
    std::atomic<int> result{-1};  // 1 normal end, 0 capture not opened
    // libpcap refused the filter for the interface's link type: not opened.
    std::atomic<bool> filterRefused{false};
    // Frames taken from the kernel, including the program's drops.
    std::atomic<std::uint64_t> frames{0};
    // Frames taken from the kernel that the save-file or decoding stage had
    // no room for: in no sample, packet or save file. The total, and the
    // count of the last whole second of the clock.
    std::atomic<std::uint64_t> programDrops{0};
    std::atomic<std::uint64_t> programDropsLastSecond{0};
    // Frames dropped since the capture opened, by the kernel (ps_drop) and by
    // the interface (ps_ifdrop); -1: not known (yet).
    std::atomic<std::int64_t> kernelDrops{-1};
    std::atomic<std::int64_t> interfaceDrops{-1};

    // With settings.awaitRun: the worker waits for the owner's go (or the
    // run flag's clearing), under goLock.
    std::atomic<bool> awaitingRun{false};
    std::mutex goLock;
    std::condition_variable goChanged;
    bool go = false;

    // Set once the save file could not be created or written, and once
    // reads have kept failing for kReadFailureLimit (the interface went away);
    // the reasons below say why.
    std::atomic<bool> saveFailed{false};
    std::atomic<bool> readFailed{false};

    // libpcap's reason when the capture could not be opened.
    std::string GetOpenError() const;
    void SetOpenError(std::string text);
    // "FILE: reason" of the save file's failure.
    std::string GetSaveError() const;
    void SetSaveError(std::string text);
    // libpcap's reason of the persisting read failure; empty when the
    // interface only reported an error.
    std::string GetReadError() const;
    void SetReadError(std::string text);

private:
    mutable std::mutex errorLock;
    std::string openError;
    std::string saveError;
    std::string readError;
};

// Thread entry: captures until run.running is cleared, or until a write to
// the save file fails (saveFailed; the file keeps what was written before).
// Returns 1 after a capture, 0 when the capture could not be opened, libpcap
// refused its filter for the interface's link type (filterRefused) or its
// save file could not be created (saveFailed; found before the owner's go,
// with awaitRun). A read error is retried;
// once reads have failed for kReadFailureLimit without a frame in between,
// readFailed is set and CaptureReadFailed is reported once with libpcap's
// reason, and the worker goes on trying. Every refusal and warning of the
// run goes to run.refusals: CaptureOpenFailed, CaptureFilterNotCompiled or
// CaptureFilterNotSet (the capture does not start), SaveFileNotCreated,
// SaveFileWriteFailed, CaptureOutOfMemory.
//
// This thread only drains the kernel's ring into a CCapturePipeline; the
// save file and the decoding, storing and accounting of the frames are
// written by a stage thread each, in capture order. When a stage falls too
// far behind, the frames it has no room for are dropped and counted
// (programDrops) rather than making this thread wait. At the end the stages
// drain everything captured before the save file is closed.
int LiveCaptureThread(LiveCaptureRun& run);

// One live capture at a time: owns the worker thread (which in turn owns the
// RTP analysis of the run) and always joins it.
//
// The run options (save file, checksum flag, RTP stream) are read from the
// document, which the caller has prepared (ApplyRunSelection). The document
// and the refusal sink must outlive the capture, i.e. until Stop returns.
class CLiveCapture {
public:
    CLiveCapture() = default;
    ~CLiveCapture();
    CLiveCapture(const CLiveCapture&) = delete;
    CLiveCapture& operator=(const CLiveCapture&) = delete;

    // Starts the worker; does nothing and returns false while a capture is
    // running (also one whose worker already ended because it could not open).
    bool Start(const LiveCaptureSettings& settings, CPelzwickDoc& doc, IRefusalSink& refusals,
               ReportSink rtpReport = StdoutReportSink());
    // Clears the run flag and waits for the worker, which first waits for the
    // RTP analysis. The worker wakes from its wait for frames at once; Stop
    // returns within one read time-out even if it cannot. Nothing when no
    // capture runs.
    void Stop();
    // From Start until Stop, whether or not the worker is still reading.
    bool IsRunning() const { return thread.joinable(); }

    // With settings.awaitRun: the device is open with its filter set, the
    // save file is created and the worker waits for ProceedWithRun, after
    // which it reads the document's run options and captures.
    bool IsAwaitingRun() const { return run && run->awaitingRun.load(); }
    void ProceedWithRun();

    // Worker state; meaningful while IsRunning() and after Stop.
    bool IsReading() const { return run && run->opened.load() && !run->ended.load(); }
    bool HasWorkerEnded() const { return run && run->ended.load(); }
    int GetResult() const { return run ? run->result.load() : -1; }
    std::string GetOpenError() const { return run ? run->GetOpenError() : std::string(); }
    bool FilterRefused() const { return run && run->filterRefused.load(); }
    bool SaveFailed() const { return run && run->saveFailed.load(); }
    std::string GetSaveError() const { return run ? run->GetSaveError() : std::string(); }
    bool ReadFailed() const { return run && run->readFailed.load(); }
    std::string GetReadError() const { return run ? run->GetReadError() : std::string(); }
    std::uint64_t GetFrameCount() const { return run ? run->frames.load() : 0; }
    std::int64_t GetKernelDrops() const { return run ? run->kernelDrops.load() : -1; }
    std::uint64_t GetProgramDrops() const { return run ? run->programDrops.load() : 0; }
    bool IsOutOfMemory() const { return run && run->outOfMemory.load(); }
    std::uint64_t GetProgramDropsLastSecond() const { return run ? run->programDropsLastSecond.load() : 0; }
    std::int64_t GetInterfaceDrops() const { return run ? run->interfaceDrops.load() : -1; }

private:
    std::unique_ptr<LiveCaptureRun> run;
    std::thread thread;
};

}  // namespace pelzwick
