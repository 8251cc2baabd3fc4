// Soak check of a live capture: memory must grow with the stored packets and
// with nothing else. bench/soak runs it twice:
//
//   bench_soak --measure-load FILE
//       loads FILE (RTP stream 10.0.0.2:5004 followed) into a fresh document
//       in this fresh process and prints "load frames N samples M bytes B":
//       the resident growth B that the stored run costs, so B / N is what one
//       stored frame costs when the loader stores it.
//
//   bench_soak --interface IFACE --bytes-per-frame X [--seconds S] [--warmup W]
//              [--interval I]
//       captures on IFACE (checksum verification on, the RTP stream
//       followed), waits W seconds (default 10) for the steady state, then
//       records resident size, stored packets and samples, threads and open
//       files every I seconds (default 10) for S seconds (default 240), stops
//       the capture and prints the verdict: resident growth against
//       (stored packets added) * X. Passes (exit 0) when the difference stays
//       within 5 % of the expected growth plus 16 MiB and the thread and file
//       counts end where they started.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "capture/file_loader.h"
#include "capture/live_capture.h"
#include "store/document.h"
#include "store/stream_endpoint.h"

namespace {

using namespace pelzwick;
using Clock = std::chrono::steady_clock;

constexpr const char* kStream = "10.0.0.2:5004";

// Refusals go to stderr, which keeps stdout for the ready line, the table and the verdict.
class StderrMessages final : public IRefusalSink {
public:
    void Report(const Refusal& refusal) override {
        std::fprintf(stderr, "refusal %d: %s\n", static_cast<int>(refusal.kind), refusal.reason.c_str());
    }
};

class NoProgress final : public IProgressSink {
public:
    void ReportProgress(double) override {}
};

// Returns the number that follows the field in /proc/self/status, or -1 when the file can't be
// read or no line starts with the field. The caller passes the colon too. "VmRSS:" gives
// kilobytes, but "Threads:" gives a plain count, whatever the function's name says.
long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            // The extra 1 steps over the separator after the colon; strtol skips further blanks
            // and stops at the unit.
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// The iterator's own descriptor on /proc/self/fd is counted as well. It is the same one extra in
// each snapshot, so it cancels out when two are compared.
long OpenFiles() {
    long n = 0;
    std::error_code error;
    // The error_code forms don't throw: a directory that can't be opened gives 0, and a failed
    // step ends the loop with the count so far.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++n;
    }
    return n;
}

// Both modes use this selection, so the cost per frame is measured with the same stream followed
// as in the live run. The endpoint is dereferenced directly, so kStream must stay a text that
// ParseEndpointText accepts.
RunSelection StreamSelection() {
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, kStream);
    return SelectionFor(StreamSide::Destination, *stream.endpoint);
}

struct Snapshot {
    double seconds = 0;
    long residentKb = 0;
    std::size_t packets = 0;
    std::size_t samples = 0;
    long threads = 0;
    long files = 0;
};

// The figures are read one after another, not as one atomic step. Packets stored between reading
// the resident size and the packet count show up in the second but not in the first.
Snapshot Take(CPelzwickDoc& doc, Clock::time_point start) {
    Snapshot s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.residentKb = StatusKilobytes("VmRSS:");
    s.packets = doc.GetPacketCount();
    s.samples = doc.GetSampleCount();
    s.threads = StatusKilobytes("Threads:");
    s.files = OpenFiles();
    return s;
}

int MeasureLoad(const std::string& path) {
    CPelzwickDoc doc;
    ApplyRunSelection(doc, StreamSelection(), nullptr);
    NoProgress progress;
    // Read once the document exists and has its selection, so their own memory isn't charged to
    // the frames. The document is still alive at the second reading, so what it stores is still
    // counted.
    const long before = StatusKilobytes("VmRSS:");
    const LoadResult result = LoadCaptureFile(doc, path, "", progress, [](std::string_view) {});
    const long after = StatusKilobytes("VmRSS:");
    // A load without frames counts as failed even when it reports ok, because the printed bytes
    // are meant to be divided by the frame count.
    if (!result.ok || result.frames == 0) {
        std::fprintf(stderr, "load of %s failed: %s\n", path.c_str(),
                     result.refusal ? result.refusal->reason.c_str() : "no frames");
        return 1;
    }
    // The status file counts in units of 1024 bytes: a growth of 2000 is printed as 2048000.
    std::printf("load frames %llu samples %zu bytes %ld\n", static_cast<unsigned long long>(result.frames),
                doc.GetSampleCount(), (after - before) * 1024);
    return 0;
}

// Exit code 2 marks a bad command line, as opposed to 1 for a failed load, capture or verdict.
int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --measure-load FILE\n"
                 "       %s --interface IFACE --bytes-per-frame X [--seconds S] [--warmup W] [--interval I]\n",
                 self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    double bytesPerFrame = 0;
    long seconds = 240;
    long warmup = 10;
    long interval = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value falls through to the usage text. This one returns
        // at once, so later arguments are not looked at.
        if (arg == "--measure-load" && i + 1 < argc) {
            return MeasureLoad(argv[i + 1]);
        }
        if (arg == "--interface" && i + 1 < argc) {
            device = argv[++i];
        } else if (arg == "--bytes-per-frame" && i + 1 < argc) {
            bytesPerFrame = std::strtod(argv[++i], nullptr);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--warmup" && i + 1 < argc) {
            warmup = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--interval" && i + 1 < argc) {
            interval = std::strtol(argv[++i], nullptr, 10);
        } else {
            return Usage(argv[0]);
        }
    }
    // The form !(x > 0) also refuses a NaN from strtod, which x <= 0 would let pass.
    if (device.empty() || !(bytesPerFrame > 0) || seconds <= 0 || seconds > 3600 || warmup < 0 || interval <= 0) {
        return Usage(argv[0]);
    }

    // A stop signal ends the soak early but still stops the capture cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the capture starts, because new threads inherit this mask. A thread with
    // SIGTERM unblocked could receive it and end the process, instead of leaving it pending for
    // stopRequested.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // The zero timeout makes this a poll. sigtimedwait removes the signal it returns, so one
    // signal gives true once; the measuring loop therefore keeps the answer in a flag.
    const auto stopRequested = [&stopSignals] {
        timespec none{0, 0};
        return sigtimedwait(&stopSignals, nullptr, &none) > 0;
    };

    CPelzwickDoc doc;
    ApplyRunSelection(doc, StreamSelection(), nullptr);
    StderrMessages messages;
    std::uint64_t reportLines = 0;
    // Declared after the document, the sink and the counter it is given, so it is destroyed before
    // them.
    CLiveCapture capture;
    capture.Start({.device = device}, doc, messages, [&reportLines](std::string_view) { ++reportLines; });
    const auto opened = Clock::now();
    while (!capture.IsReading()) {
        if (capture.HasWorkerEnded() || Clock::now() - opened > std::chrono::seconds(10)) {
            capture.Stop();
            std::fprintf(stderr, "capture on %s not opened: %s\n", device.c_str(), capture.GetOpenError().c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("ready\n");
    // On a pipe stdout is fully buffered, so without the flush a waiting script would not see the
    // line yet.
    std::fflush(stdout);
    for (long s = 0; s < warmup && !stopRequested(); ++s) std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto start = Clock::now();
    // The baseline: growth is counted from here, which leaves memory taken during the warmup out
    // of the balance.
    const Snapshot first = Take(doc, start);
    Snapshot last = first;
    double worstResidualMb = 0;
    std::printf("%8s %10s %12s %9s %11s %8s %6s\n", "time_s", "rss_mb", "packets", "samples", "residual_mb", "threads",
                "files");
    // Example: 51,200 kB grown is 52,428,800 bytes; 100,000 new packets at 500 bytes explain
    // 50,000,000, so the residual is 2.3 MB. The packet difference is unsigned and relies on the
    // count not falling below the baseline.
    const auto row = [&](const Snapshot& s) {
        const double grown = static_cast<double>(s.residentKb - first.residentKb) * 1024.0;
        const double expected = static_cast<double>(s.packets - first.packets) * bytesPerFrame;
        const double residual = (grown - expected) / 1048576.0;
        // Compares magnitudes but keeps the sign, so the summary shows whether memory was above or
        // below the expectation.
        if (std::fabs(residual) > std::fabs(worstResidualMb)) worstResidualMb = residual;
        std::printf("%8.1f %10.1f %12zu %9zu %11.1f %8ld %6ld\n", s.seconds, static_cast<double>(s.residentKb) / 1024.0,
                    s.packets, s.samples, residual, s.threads, s.files);
        std::fflush(stdout);
    };
    row(first);
    bool stopped = false;
    for (long elapsed = 0; elapsed < seconds && !stopped;) {
        // The last step is cut to what remains: 25 seconds at an interval of 10 give rows after
        // 10, 10 and 5 seconds.
        const long step = std::min(interval, seconds - elapsed);
        // Sleeping one second at a time lets a stop signal take effect without waiting out the
        // interval.
        for (long s = 0; s < step; ++s) {
            if (stopRequested()) {
                stopped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        elapsed += step;
        // Also taken after an early stop, so the verdict covers the time really run; the time
        // column comes from the clock, not from the elapsed counter.
        last = Take(doc, start);
        row(last);
    }
    // Comes after the last snapshot, so both ends of the comparison count threads and files with
    // the capture running.
    capture.Stop();

    const double grownMb = static_cast<double>(last.residentKb - first.residentKb) / 1024.0;
    const double expectedMb = static_cast<double>(last.packets - first.packets) * bytesPerFrame / 1048576.0;
    const double differenceMb = grownMb - expectedMb;
    // For 200 MB expected this allows 10 + 16 = 26 MB; with little traffic the fixed 16 MB
    // dominates.
    const double allowedMb = 0.05 * expectedMb + 16.0;
    const double rate = static_cast<double>(last.packets - first.packets) / std::max(last.seconds, 1e-9);
    std::printf("soak: %.0f s at %.0f frames/s, %zu frames stored (%llu frames read, kernel drops %lld, %llu loss "
                "report lines)\n",
                last.seconds, rate, last.packets, static_cast<unsigned long long>(capture.GetFrameCount()),
                static_cast<long long>(capture.GetKernelDrops()), static_cast<unsigned long long>(reportLines));
    std::printf("soak: resident growth %.1f MB, expected %.1f MB (%zu frames x %.1f bytes), difference %.1f MB "
                "(allowed %.1f), worst during the run %.1f MB\n",
                grownMb, expectedMb, last.packets - first.packets, bytesPerFrame, differenceMb, allowedMb,
                worstResidualMb);
    std::printf("soak: threads %ld -> %ld, open files %ld -> %ld, samples %zu -> %zu\n", first.threads, last.threads,
                first.files, last.files, first.samples, last.samples);
    // Growing too little fails as well as growing too much. Without the last condition a capture
    // that stored nothing could pass on the fixed allowance. The worst residual is printed but not
    // judged.
    const bool pass = std::fabs(differenceMb) <= allowedMb && last.threads == first.threads && last.files == first.files &&
                      last.packets > first.packets;
    std::printf("soak: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
