#include "live_mode.h"

#include <CLI/CLI.hpp>

#include <pcap/pcap.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <thread>

#include "capture/live_capture.h"
#include "console_sinks.h"
#include "exit_status.h"
#include "option_checks.h"
#include "store/document.h"

namespace pelzwick::report {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr auto kStatusPeriod = std::chrono::seconds(1);

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int signal) { stopSignal.store(signal); }

// SIGINT and SIGTERM end the capture instead of the process while it runs;
// the previous handlers come back afterwards.
class StopSignals {
public:
    StopSignals() {
        stopSignal.store(0);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Received() const { return stopSignal.load() != 0; }

private:
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
};

// Bits of the last complete second, the rate a viewer of the graph sees.
std::int64_t LastSecondBits(CPelzwickDoc& doc) {
    const auto second = static_cast<std::int32_t>(GetCurrentSecond() - 1);
    const std::optional<CTrafficRecord> sample = doc.FindSample(second);
    return sample ? sample->GetBits() : 0;
}

std::string KernelDropText(const CLiveCapture& capture) {
    const std::int64_t drops = capture.GetKernelDrops();
    return drops < 0 ? std::string("-") : std::to_string(drops);
}

void PrintStatus(CPelzwickDoc& doc, const CLiveCapture& capture, std::int64_t seconds) {
    std::fprintf(stderr,
                 "%5lld s  %llu frames  %lld bit/s  %s dropped by the kernel  %llu by the program (%llu in the "
                 "last second)\n",
                 static_cast<long long>(seconds), static_cast<unsigned long long>(capture.GetFrameCount()),
                 static_cast<long long>(LastSecondBits(doc)), KernelDropText(capture).c_str(),
                 static_cast<unsigned long long>(capture.GetProgramDrops()),
                 static_cast<unsigned long long>(capture.GetProgramDropsLastSecond()));
    std::fflush(stderr);
}

}  // namespace

void DefineLiveOptions(CLI::App& app, LiveOptions& options) {
    if (CLI::Option* capture = app.get_option_no_throw("CAPTURE")) {
        capture->required(false);
    }
    auto* interfaceOption =
        app.add_option("-i,--interface", options.interfaceName,
                       "Capture live on this libpcap interface instead of loading a file (needs root or "
                       "cap_net_raw,cap_net_admin); the --filter, --rtp-*, --samples, --packets and --png "
                       "options apply as for a file");
    if (CLI::Option* capture = app.get_option_no_throw("CAPTURE")) {
        interfaceOption->excludes(capture);
    }
    app.add_option("--save", options.saveFile,
                   "Save every captured frame, as received, in this libpcap file (snapshot length 1600); "
                   "checked before the capture starts, like every output")
        ->needs(interfaceOption);
    auto* noChecksum =
        app.add_flag("--no-checksum", options.noChecksum,
                     "Do not decode frames: no checksum counts and no packet table, only the bit rate")
            ->needs(interfaceOption);
    for (const char* rtp : {"--rtp-src", "--rtp-dst"}) {
        if (CLI::Option* option = app.get_option_no_throw(rtp)) {
            noChecksum->excludes(option);
        }
    }
    app.add_option("--duration", options.duration,
                   "Stop after this many seconds, a decimal number greater than 0 (default: at SIGINT or "
                   "SIGTERM)")
        ->check(PositiveSecondsCheck(kMaxDurationSeconds))
        ->needs(interfaceOption);
    app.add_flag("--list-interfaces", options.listInterfaces,
                 "Print the libpcap interface names and descriptions, one per line, and exit")
        ->excludes(interfaceOption);
    app.footer(app.get_footer() +
               "\nLive mode (--interface): captures until --duration has passed or until SIGINT / SIGTERM, "
               "then stops as the desktop program's stop command does (save file completed, RTP analysis "
               "finished) and writes the outputs. Unless --quiet, a status line per second (seconds, frames, "
               "bit rate of the last second, kernel drops, frames the program itself could not keep up with: "
               "in all and in the last second) goes to standard error when it is a terminal, and a line "
               "\"capture: N frames, K dropped by the kernel, P dropped by the program\" comes before the "
               "summary; frames dropped by the program are in no output and not in the save file. "
               "An interface that cannot be opened exits 1 with libpcap's reason.");
}

int ListInterfaces(std::FILE* out) {
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, errorText) == -1) {
        std::fprintf(stderr, "pelzwick-report: cannot list the interfaces: %s\n", errorText);
        return 1;
    }
    for (const pcap_if_t* device = devices; device != nullptr; device = device->next) {
        std::fprintf(out, "%s\t%s\n", device->name, device->description != nullptr ? device->description : "");
    }
    pcap_freealldevs(devices);
    return 0;
}

int RunLiveCapture(CPelzwickDoc& doc, const LiveOptions& options, const std::string& filter,
                   RunSelection selection, bool quiet) {
    selection.checkChecksum = !options.noChecksum;
    ApplyRunSelection(doc, selection, &options.saveFile);
    doc.SetIdle(0);

    // The failed open is said once below, with libpcap's reason.
    StderrMessageSink messages(true);
    const bool showStatus = !quiet && isatty(STDERR_FILENO) == 1;
    StopSignals signals;
    CLiveCapture capture;
    capture.Start(LiveCaptureSettings{.device = options.interfaceName, .filter = filter}, doc, messages, StdoutReportSink());

    // The duration counts from the moment the interface is open.
    std::optional<Clock::time_point> readingSince;
    Clock::time_point nextStatus;
    bool filterRefused = false;
    while (!signals.Received() && !capture.HasWorkerEnded()) {
        messages.PrintHeld(kCaptureFailedText);
        if (messages.Saw(kFilterCompileText) || messages.Saw(kFilterSetText)) {
            filterRefused = true;  // the frames would be read unfiltered
            break;
        }
        const auto now = Clock::now();
        if (!readingSince && capture.IsReading()) {
            readingSince = now;
            nextStatus = now + kStatusPeriod;
        }
        if (readingSince) {
            const auto elapsed = now - *readingSince;
            if (options.duration > 0 && elapsed >= std::chrono::duration<double>(options.duration)) {
                break;
            }
            if (showStatus && now >= nextStatus) {
                PrintStatus(doc, capture, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
                nextStatus += kStatusPeriod;
            }
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    capture.Stop();
    doc.SetIdle(1);
    std::fflush(stdout);
    messages.PrintHeld(kCaptureFailedText);

    if (capture.GetResult() == 0) {
        // libpcap's reason names the interface itself.
        std::fprintf(stderr, "pelzwick-report: cannot capture: %s\n", capture.GetOpenError().c_str());
        return kExitFailed;
    }
    if (filterRefused) {
        std::fprintf(stderr, "pelzwick-report: --filter '%s': libpcap refuses it for the link type of %s; "
                             "nothing written\n",
                     filter.c_str(), options.interfaceName.c_str());
        return kExitUsage;
    }
    if (!quiet) {
        // Frames the program dropped are in no sample, packet or save file.
        std::fprintf(stderr, "capture: %llu frames, %s dropped by the kernel, %llu dropped by the program\n",
                     static_cast<unsigned long long>(capture.GetFrameCount()), KernelDropText(capture).c_str(),
                     static_cast<unsigned long long>(capture.GetProgramDrops()));
    }
    return kExitOk;
}

}  // namespace pelzwick::report
