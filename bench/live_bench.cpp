// Live capture benchmark: the program's own capture worker (checksum
// verification on, one RTP stream followed) on an interface, for bench/run to
// feed from the other end of a veth pair and compare with tcpdump on the same
// pair at the same rate.
//
//   bench_live --interface IFACE [--seconds S] [--rtp-dst ADDR:PORT | --no-rtp]
//       [--no-checksum] [--save FILE] [--filter EXPR] [--helper PATH]
//
// Prints "ready" once the capture handle is open and frames are being read,
// then captures until SIGINT or SIGTERM arrives or S seconds (default 60)
// have passed, stops the worker and prints
//   frames N drops D program-drops P ... worker-cpu-ms C process-cpu-ms X
// where D is the kernel's drop count of the handle (pcap_stats ps_drop,
// as tcpdump reports it), -1 when libpcap could not tell, and P the frames
// the program took from the kernel but had no room for. --no-rtp and
// --no-checksum leave out the RTP analysis or the checksum verification, to
// tell apart what each costs; --save writes the save file as --save of
// pelzwick-report does. C is the processor time (user and system) the
// capture thread has used, for the cost of a frame, and X that of the whole
// process (every stage and the RTP analysis), both from "ready" to the end.
// --helper captures through the capture helper at PATH, as the desktop
// program does (the helper's own processor time is not in X).

#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "capture/live_capture.h"
#include "store/stream_endpoint.h"
#include "store/document.h"

namespace {

using namespace pelzwick;

class StderrMessages final : public IRefusalSink {
public:
    void Report(const Refusal& refusal) override {
        std::fprintf(stderr, "refusal %d: %s\n", static_cast<int>(refusal.kind), refusal.reason.c_str());
    }
};

// Processor time of this process's thread named `name`, in milliseconds,
// from /proc (user and system time, fields 14 and 15 of its stat line);
// -1 when there is no such thread.
long ThreadCpuMilliseconds(const std::string& name) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) {
            continue;
        }
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // The name in parentheses may hold spaces; the fields after it do not.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            return -1;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long user = 0, system = 0;
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) user = std::strtol(field.c_str(), nullptr, 10);
            if (n == 15) system = std::strtol(field.c_str(), nullptr, 10);
        }
        return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
    }
    return -1;
}

// User and system time of the whole process so far, in milliseconds.
long ProcessCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<long>(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --interface IFACE [--seconds S] [--rtp-dst ADDR:PORT | --no-rtp] [--no-checksum] "
                 "[--save FILE] [--filter EXPR] [--helper PATH]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    long seconds = 60;
    std::string rtpDestination = "10.0.0.2:5004";
    bool rtp = true;
    bool checksum = true;
    std::string saveFile;
    std::string filter;
    std::string helper;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--interface" && i + 1 < argc) {
            device = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--rtp-dst" && i + 1 < argc) {
            rtpDestination = argv[++i];
        } else if (arg == "--no-rtp") {
            rtp = false;
        } else if (arg == "--no-checksum") {
            checksum = false;
        } else if (arg == "--save" && i + 1 < argc) {
            saveFile = argv[++i];
        } else if (arg == "--filter" && i + 1 < argc) {
            filter = argv[++i];
        } else if (arg == "--helper" && i + 1 < argc) {
            helper = argv[++i];
        } else {
            return Usage(argv[0]);
        }
    }
    if (device.empty() || seconds <= 0 || seconds > 3600) {
        return Usage(argv[0]);
    }
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, rtpDestination);
    if (!stream.endpoint) {
        std::fprintf(stderr, "not an RTP destination: %s\n", rtpDestination.c_str());
        return 2;
    }

    // Blocked before any thread exists, so that every thread inherits the
    // mask and only the wait below takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CPelzwickDoc doc;
    RunSelection selection = SelectionFor(StreamSide::Destination, *stream.endpoint);
    selection.rtpCheck = rtp;
    selection.checkChecksum = checksum;
    ApplyRunSelection(doc, selection, &saveFile);
    StderrMessages messages;
    std::uint64_t reportLines = 0;
    CLiveCapture capture;
    capture.Start({.device = device, .helper = helper, .filter = filter}, doc, messages,
                  [&reportLines](std::string_view) { ++reportLines; });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!capture.IsReading()) {
        if (capture.HasWorkerEnded() || std::chrono::steady_clock::now() >= deadline) {
            capture.Stop();
            std::fprintf(stderr, "capture on %s not opened: %s\n", device.c_str(), capture.GetOpenError().c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Both counted from here: opening the handle and taking the pipeline's
    // ring from the system are no cost of a frame.
    const long processCpuAtStart = ProcessCpuMilliseconds();
    const long workerCpuAtStart = ThreadCpuMilliseconds("pelzwick-live");

    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        const timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
        if (sigtimedwait(&stopSignals, nullptr, &wait) >= 0) {
            break;
        }
    }
    const long workerCpu = ThreadCpuMilliseconds("pelzwick-live") - workerCpuAtStart;
    const long saveCpu = ThreadCpuMilliseconds("pelzwick-save");
    const long decodeCpu = ThreadCpuMilliseconds("pelzwick-decode");
    capture.Stop();
    const long processCpu = ProcessCpuMilliseconds() - processCpuAtStart;
    std::printf("frames %llu drops %lld program-drops %llu stored %zu samples %zu report-lines %llu worker-cpu-ms %ld "
                "process-cpu-ms %ld save-cpu-ms %ld decode-cpu-ms %ld\n",
                static_cast<unsigned long long>(capture.GetFrameCount()),
                static_cast<long long>(capture.GetKernelDrops()),
                static_cast<unsigned long long>(capture.GetProgramDrops()), doc.GetPacketCount(),
                doc.GetSampleCount(), static_cast<unsigned long long>(reportLines), workerCpu, processCpu, saveCpu,
                decodeCpu);
    return capture.GetResult() == 1 ? 0 : 1;
}
