/*
 * Runs a live capture from the command line: declares its options, lists or looks up interfaces,
 * and drives the capture to an exit status. RunLiveCapture prepares the document, binds the
 * metrics address, catches the stop signals and starts the capture, then polls it until something
 * ends it. Only after Stop does it read the final results and turn them into messages and a
 * RunOutcome. The signal handler and the polling loop share one atomic, stopSignal.
 */
#include "live_mode.h"
#include "output_file.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>

#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "capture/live_capture.h"
#include "console_sinks.h"
#include "exit_status.h"
#include "messages.h"
#include "metrics.h"
#include "option_checks.h"
#include "report_language.h"
#include "store/document.h"

namespace pelzwick::report {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds how late the loop in RunLiveCapture notices a stop signal, a refusal or the end of the
// duration.
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// Spaces both the status lines and the metrics updates.
constexpr auto kStatusPeriod = std::chrono::seconds(1);

// Zero means that no signal has arrived. It has to be global because a handler receives nothing
// but the signal number, and lock-free because a handler that interrupted a lock's holder could
// wait on it forever.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Storing the number is all that happens in signal context; the polling loop sees it and does the
// stopping in ordinary code.
extern "C" void OnStopSignal(int signal) { stopSignal.store(signal); }

// The signals that end the capture instead of the process while it runs:
// an interrupt, a termination, a hang-up of the terminal and a reader of
// standard output that went away. The previous handlers come back afterwards.
class StopSignals {
public:
    StopSignals() {
        // Cleared before the handlers go in, so that a signal from an earlier run does not end
        // this one and one arriving right after installation is not lost.
        stopSignal.store(0);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            // Each old handler is saved under the index of its signal, which the destructor relies
            // on to put it back.
            sigaction(kSignals[i], &action, &previous[i]);
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &previous[i], nullptr);
        }
    }
    // A copy would restore the old handlers a second time, possibly in the middle of a capture.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Received() const { return stopSignal.load() != 0; }

private:
    // With SIGPIPE caught, a write to a closed standard output fails with an error instead of
    // killing the process, so the capture can still be stopped in order.
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    std::array<struct sigaction, 4> previous{};
};

// Bits of the last complete second, the rate a viewer of the graph sees.
std::int64_t LastSecondBits(CPelzwickDoc& doc) {
    // The current second is still filling up and would show too low a rate. A second without a
    // sample counts as 0 bits.
    const std::int64_t second = GetCurrentSecond() - 1;
    const std::optional<CTrafficRecord> sample = doc.FindSample(second);
    return sample ? sample->GetBits() : 0;
}

std::string KernelDropText(const CLiveCapture& capture) {
    // A negative count means the number is not known; "-" keeps that apart from a true zero.
    const std::int64_t drops = capture.GetKernelDrops();
    return drops < 0 ? std::string("-") : std::to_string(drops);
}

void PrintStatus(CPelzwickDoc& doc, const CLiveCapture& capture, std::int64_t seconds) {
    // The figures go in through one arg call with several arguments, which fills all the places in
    // one pass, so a "%" inside a figure could not be taken for a place. Only the seconds are
    // padded, to five columns.
    const QString line = QCoreApplication::translate("pelzwick-report",
                                                     "%1 s  %2 frames  %3 bit/s  %4 dropped by the kernel  %5 by the "
                                                     "program (%6 in the last second)")
                             .arg(QStringLiteral("%1").arg(seconds, 5), QString::number(capture.GetFrameCount()),
                                  QString::number(LastSecondBits(doc)), Arg(KernelDropText(capture)),
                                  QString::number(capture.GetProgramDrops()),
                                  QString::number(capture.GetProgramDropsLastSecond()));
    std::fprintf(stderr, "%s\n", Bytes(line).c_str());
    std::fflush(stderr);
}

}  // namespace

// Call this after the capture file argument, the --rtp options and the footer are defined: it
// looks them up on `app`, and an option it does not find is silently passed over. `options` must
// outlive the parsing, since CLI11 and the callback below write to it or read it by reference.
void DefineLiveOptions(CLI::App& app, LiveOptions& options) {
    if (CLI::Option* capture = app.get_option_no_throw("CAPTURE")) {
        // With --interface there is no file to name, so the argument can no longer be compulsory.
        capture->required(false);
    }
    auto* interfaceOption =
        app.add_option("-i,--interface", options.interfaceName,
                       "Capture live on this libpcap interface (a name, or a number of the -D list) instead of "
                       "loading a file (needs root or "
                       "cap_net_raw,cap_net_admin); the --filter, --rtp-*, --samples, --packets and --png "
                       "options apply as for a file");
    // The ring options need this one, and this one needs --interface, so the chain ties them all
    // to a live capture.
    auto* save = app.add_option("-w,--save", options.saveFile,
                                "Save every captured frame, as received, in this libpcap file (snapshot length "
                                "--snaplen; '-' writes it to standard output); checked before the capture starts, "
                                "like every output")
                     ->needs(interfaceOption);
    auto* ringSize = app.add_option("--ring-size", options.ringSize,
                                    "Save into numbered files NAME_00001_YYYYmmddHHMMSS.EXT instead, each at most "
                                    "this many megabytes (10^6 bytes, 1-1000000); a file is closed whole before the "
                                    "next begins")
                         ->check(WholeNumberCheck(1, kMaxRingMegabytes))
                         ->needs(save);
    auto* ringSeconds = app.add_option("--ring-seconds", options.ringSeconds,
                                       "Numbered files as with --ring-size, a new one for the first frame this many "
                                       "seconds (1-31622400) after the file began")
                            ->check(WholeNumberCheck(1, kMaxRingSeconds))
                            ->needs(save);
    app.add_option("--ring-files", options.ringFiles,
                   "With --ring-size or --ring-seconds: keep only the newest N files (1-100000) in all, the "
                   "ring's files of earlier runs already on disk counted, removing the oldest; default: keep "
                   "them all")
        ->check(WholeNumberCheck(1, kMaxRingFiles))
        ->needs(save);
    // needs() would demand both ring options, while either one is enough for --ring-files, so the
    // rule is checked here once parsing is done. An error thrown from the callback is reported
    // like any other command line error.
    app.callback([&options, ringSize, ringSeconds] {
        if (options.ringFiles != 0 && ringSize->count() == 0 && ringSeconds->count() == 0) {
            throw CLI::ValidationError("--ring-files", "needs --ring-size or --ring-seconds");
        }
        if (options.saveFile == "-" && (ringSize->count() != 0 || ringSeconds->count() != 0)) {
            throw CLI::ValidationError("--save -", "standard output cannot be split into numbered files");
        }
    });
    auto* noChecksum =
        app.add_flag("--no-checksum", options.noChecksum,
                     "Do not decode frames: no checksum counts and no packet table, only the bit rate")
            ->needs(interfaceOption);
    // Following an RTP stream depends on decoded frames, which --no-checksum turns off, so the
    // combination is refused while parsing.
    for (const char* rtp : {"--rtp-src", "--rtp-dst"}) {
        if (CLI::Option* option = app.get_option_no_throw(rtp)) {
            noChecksum->excludes(option);
        }
    }
    app.add_option("--duration", options.duration,
                   "Stop after this many seconds, a decimal number greater than 0 (default: at a stop signal)")
        ->check(PositiveSecondsCheck(kMaxDurationSeconds))
        ->needs(interfaceOption);
    app.add_option("-c,--count", options.frameLimit, "Stop after this many frames (a whole number from 1)")
        ->check(WholeNumberCheck(1, INT64_MAX / 16))
        ->needs(interfaceOption);
    app.add_option("-s,--snaplen", options.snapshotLength,
                   "Bytes kept of each frame, also in the save file (a whole number from 64 to 262144; 0, as "
                   "for tcpdump, is 262144)")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) {
                if (text == "0") {
                    text = std::to_string(kDefaultSnapshotLength);
                }
                return std::string();
            },
            ""))
        ->check(WholeNumberCheck(64, kDefaultSnapshotLength))
        ->needs(interfaceOption);
    // The upper limit is divided by 1024 because the option counts KiB; it keeps the later
    // conversion to bytes within an int, as 1048576 KiB is 1073741824 bytes.
    app.add_option("-B,--buffer-size", options.bufferKib,
                   "The kernel's capture buffer in KiB, as for tcpdump (1 to 1048576; default 16384)")
        ->check(WholeNumberCheck(1, kLargestLiveBufferSize / 1024))
        ->needs(interfaceOption);
    // Only the form of the address is checked here, and the parsed result is dropped;
    // RunLiveCapture parses the text again and binds it. A malformed address is thus a usage
    // error, while one in use is a failure of the run.
    app.add_option("--metrics", options.metrics,
                   "Serve /metrics in the Prometheus text format while capturing, on PORT (127.0.0.1) or "
                   "IPV4:PORT (0.0.0.0 for every address; port 0: any free port, printed on standard error); "
                   "an address that cannot be served (in use) exits 1 before the capture starts; a connection "
                   "that sends no whole request within 3 s, or stays idle that long, is closed")
        ->type_name("ADDR:PORT")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string error;
                return ParseMetricsAddress(text, error) ? std::string() : error;
            },
            ""))
        ->needs(interfaceOption);
    app.add_flag("-D,--list-interfaces", options.listInterfaces,
                 "Print the libpcap interfaces, one per line: its number (for -i), a dot, its name, a tab and "
                 "its description; and exit")
        ->excludes(interfaceOption);
    // Appended to the footer already set. The leading newline starts a new paragraph, which
    // CHelpFormatter::make_footer sets off with a blank line.
    app.footer(app.get_footer() +
               "\nLive mode (--interface): captures until --duration has passed, --count frames were "
               "captured, or SIGINT, SIGTERM, SIGHUP or SIGPIPE arrives, "
               "then stops as the desktop program's stop command does (save file completed, RTP analysis "
               "finished) and writes the outputs. Unless --quiet, a status line per second (seconds, frames, "
               "bit rate of the last second, kernel drops, frames the program itself could not keep up with: "
               "in all and in the last second) goes to standard error when it is a terminal, and a line "
               "\"capture: N frames, K dropped by the kernel, P dropped by the program\" comes before the "
               "summary; frames dropped by the program are in no output and not in the save file. "
               "An interface or save file that cannot be opened exits 1 with the reason; a failed write to "
               "the save file or an interface that goes away (reads failing for over 2 s) stops the capture, "
               "writes the outputs and exits 1.");
}

namespace {

// libpcap's interfaces in the order -D numbers them; empty with the reason in
// `error` when they cannot be listed.
std::vector<std::pair<std::string, std::string>> FindInterfaces(std::string& error) {
    char errorText[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    std::vector<std::pair<std::string, std::string>> found;
    // An empty list is not by itself a failure, so callers test `error` instead. It is written
    // only here, and therefore has to be empty on entry.
    if (pcap_findalldevs(&devices, errorText) == -1) {
        error = errorText;
        return found;
    }
    for (const pcap_if_t* device = devices; device != nullptr; device = device->next) {
        // Names and descriptions are copied into strings because the list is freed below. libpcap
        // leaves the description null when it has none.
        found.emplace_back(device->name, device->description != nullptr ? device->description : "");
    }
    pcap_freealldevs(devices);
    return found;
}

}  // namespace

// With no interfaces at all it prints nothing and still succeeds; only a failed listing returns
// kExitFailed.
int ListInterfaces(std::FILE* out) {
    std::string error;
    const auto interfaces = FindInterfaces(error);
    if (!error.empty()) {
        PrintMessage(QCoreApplication::translate("pelzwick-report", "cannot list the interfaces: %1").arg(Arg(error)));
        return kExitFailed;
    }
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        // Numbered from 1 in libpcap's order, the same numbering ResolveInterface undoes.
        std::fprintf(out, "%zu.%s\t%s\n", i + 1, interfaces[i].first.c_str(), interfaces[i].second.c_str());
    }
    return kExitOk;
}

std::optional<std::string> ResolveInterface(const std::string& text, std::string& error) {
    // Anything but a pure number is returned unchanged, with no check that such an interface
    // exists. "eth0" passes through, while "3" is looked up; an interface whose name is all digits
    // can therefore be chosen only by its number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return text;
    }
    // The list is read afresh, so the number refers to the interfaces present now, not to an
    // earlier -D output.
    const auto interfaces = FindInterfaces(error);
    if (!error.empty()) {
        return std::nullopt;
    }
    const auto number = ReadWholeNumber(text, 1, static_cast<std::int64_t>(interfaces.size()));
    if (!number.value) {
        error = Bytes(QCoreApplication::translate(
                          "pelzwick-report",
                          "-i %1: there is no interface of that number in the -D list (1 to %2)")
                          .arg(Arg(text), QString::number(interfaces.size())));
        return std::nullopt;
    }
    // List numbers start at 1 and the vector at 0, so "3" takes element 2.
    return interfaces[static_cast<std::size_t>(*number.value - 1)].first;
}

// Returns haveRun false where there is nothing to write: the metrics address, the interface, the
// save file or the filter was refused. Once a capture has really run, haveRun stays true even if
// the status is a failure, so that what was gathered still reaches the outputs.
RunOutcome RunLiveCapture(CPelzwickDoc& doc, const LiveOptions& options, const std::string& filter,
                          RunSelection selection, bool quiet, ReportSink lossReport) {
    selection.checkChecksum = !options.noChecksum;
    ApplyRunSelection(doc, selection, &options.saveFile);
    // Paired with SetIdle(1), which has to follow on each way out: once in the metrics failure
    // below and once after Stop.
    doc.SetIdle(0);

    // The metrics address is bound before the capture starts: one in use is
    // refused without capturing.
    std::unique_ptr<CProbeMetrics> metrics;
    if (!options.metrics.empty()) {
        std::string error;
        const std::optional<MetricsAddress> address = ParseMetricsAddress(options.metrics, error);
        // A parsing failure and a binding failure both leave `metrics` null with the reason in
        // `error`, so one branch below handles the two. A non-null `metrics` in turn implies that
        // `address` holds a value.
        if (address) {
            metrics = CProbeMetrics::Open(*address, options.interfaceName, FollowedStreamLabels(doc),
                                          GetCurrentSecond(), error);
        }
        if (!metrics) {
            PrintMessage(QStringLiteral("--metrics %1").arg(Arg(error)));
            doc.SetIdle(1);
            return {kExitFailed, false, std::nullopt, {}};
        }
        if (!quiet) {
            // The port is asked of the server and not taken from the address, because port 0 lets
            // the system choose one.
            PrintMessage(QCoreApplication::translate("pelzwick-report", "metrics on %1")
                             .arg(QStringLiteral("http://%1:%2/metrics")
                                      .arg(Arg(address->host), QString::number(metrics->GetPort()))));
        }
    }
    CRunTotals totals;
    CLiveCapture capture;
    bool missedSaid = false;
    // Runs about once a second in the loop and a last time after Stop. It does nothing without
    // --metrics.
    const auto publish = [&] {
        if (!metrics) {
            return;
        }
        // The totals are brought up to the current second first; the reading taken from them is
        // then completed with the capture's own counters.
        totals.Update(doc, GetCurrentSecond());
        ProbeReading reading = totals.Get();
        if (reading.rtpPacketsMissed > 0 && !missedSaid) {
            PrintMessage(QCoreApplication::translate("pelzwick-report",
                                                     "--packet-memory holds less than a second of packets: "
                                                     "pelzwick_rtp_packets_total misses the stream's packets among "
                                                     "%1 dropped ones")
                             .arg(QString::number(reading.rtpPacketsMissed)));
            // The count stays above zero once packets are missed, so without this flag the message
            // could come back every second.
            missedSaid = true;
        }
        reading.frames = capture.GetFrameCount();
        // An unknown count is -1, and converted directly to unsigned it would be published as
        // 18446744073709551615; it is raised to 0 first.
        reading.kernelDrops = static_cast<std::uint64_t>(std::max<std::int64_t>(capture.GetKernelDrops(), 0));
        reading.interfaceDrops = static_cast<std::uint64_t>(std::max<std::int64_t>(capture.GetInterfaceDrops(), 0));
        reading.programDrops = capture.GetProgramDrops();
        reading.capturing = capture.IsReading();
        metrics->Publish(reading);
    };

    // The failures of the interface and the save file are said below, once,
    // in the command's own words.
    StderrRefusalSink messages(true);
    // PrintHeld skips these kinds, and each has its own say call further down. A kind added here
    // without such a call would never be shown.
    const std::vector<RefusalKind> saidBelow{RefusalKind::CaptureOpenFailed, RefusalKind::CaptureReadFailed,
                                             RefusalKind::SaveFileNotCreated, RefusalKind::SaveFileWriteFailed};
    // Unlike the closing "capture:" line, status lines are left out when standard error goes to a
    // file or a pipe.
    const bool showStatus = !quiet && isatty(STDERR_FILENO) == 1;
    // In place before Start, so that a signal during the opening of the interface also ends the
    // run in order. The old handlers return when this function does.
    StopSignals stopSignals;
    // The loss report of a live capture goes out line by line, as it is
    // judged; a reader that went away is then noticed at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    LiveCaptureSettings settings{.device = options.interfaceName, .filter = filter};
    settings.snapshotLength = options.snapshotLength;
    settings.saveToStandardOutput = options.saveFile == "-";
    if (options.bufferKib != 0) {
        // Without --buffer-size the setting keeps its default. The option's range check makes the
        // narrowing to int harmless.
        settings.bufferBytes = static_cast<int>(options.bufferKib * 1024);
    }
    settings.frameLimit = options.frameLimit;
    // The cast comes before the multiplication so that it is done in 64 bits: by the help's
    // megabyte, the largest --ring-size of 1000000 means 10^12 bytes, far past 32 bits. The limits
    // of the other two, 31622400 and 100000, fit their 32-bit fields.
    settings.saveRing = SaveFileRing{static_cast<std::uint64_t>(options.ringSize) * kRingMegabyte,
                                     static_cast<std::uint32_t>(options.ringSeconds),
                                     static_cast<std::uint32_t>(options.ringFiles)};
    // The save file goes into the directory the outputs check found.
    if (!options.saveFile.empty() &&
        !CheckedOutputPlace(options.saveFile, settings.savePlace.directory, settings.savePlace.name)) {
        // Both fields are cleared together, so that Start cannot get a directory without its name
        // or the reverse.
        settings.savePlace = {};
    }
    // The capture works with `doc` and `messages` until Stop, so both have to outlive it.
    // `lossReport` is moved in and cannot be used here afterwards.
    capture.Start(settings, doc, messages, std::move(lossReport));

    // The duration counts from the moment the interface is open.
    std::optional<Clock::time_point> readingSince;
    // Set together with readingSince and read only once that has a value.
    Clock::time_point nextStatus;
    // Due at once, so the first pass publishes figures even before the interface is open.
    Clock::time_point nextPublish = Clock::now();
    bool filterRefused = false;
    // A signal, the worker's own end and a read failure are tested here; a refused filter and the
    // elapsed duration leave by a break.
    while (!stopSignals.Received() && !capture.HasWorkerEnded() && !capture.ReadFailed()) {
        messages.PrintHeld(saidBelow);
        // Tested after PrintHeld, so libpcap's reason is already on standard error when the loop
        // ends.
        if (messages.Saw(RefusalKind::CaptureFilterNotCompiled) || messages.Saw(RefusalKind::CaptureFilterNotSet)) {
            filterRefused = true;  // the frames would be read unfiltered
            break;
        }
        const auto now = Clock::now();
        if (now >= nextPublish) {
            publish();
            nextPublish = now + kStatusPeriod;
        }
        if (!readingSince && capture.IsReading()) {
            readingSince = now;
            nextStatus = now + kStatusPeriod;
            if (!quiet) {
                // From here on the kernel keeps the frames for us, as after
                // tcpdump's "listening on".
                PrintMessage(QCoreApplication::translate("pelzwick-report", "capturing on %1")
                                 .arg(Arg(options.interfaceName)));
            }
        }
        if (readingSince) {
            const auto elapsed = now - *readingSince;
            // A duration of 0 sets no limit. The comparison is in fractional seconds, so 2.5 is
            // honoured to about one poll. As it comes before the status line, a run of 3 seconds
            // shows lines for seconds 1 and 2 only.
            if (options.duration > 0 && elapsed >= std::chrono::duration<double>(options.duration)) {
                break;
            }
            if (showStatus && now >= nextStatus) {
                PrintStatus(doc, capture, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
                // Counted from the last due time and not from `now`, so small delays do not add
                // up: a line printed at 1.01 s is followed by one due at 2.00 s, not 2.01 s. After
                // a stall the overdue lines come on successive passes.
                nextStatus += kStatusPeriod;
            }
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    // Everything below reads final results, so the capture has to be stopped first.
    capture.Stop();
    // The final figures, for a scrape in the moment before the server closes.
    publish();
    doc.SetIdle(1);
    // Pushes out the last of the loss report before the closing messages go to standard error.
    std::fflush(stdout);
    // Picks up refusals reported since the last pass, during Stop for instance; those already
    // printed are not repeated.
    messages.PrintHeld(saidBelow);

    // Uses RefusalLine, as the sink does, so these failures read like the other refusals.
    const auto say = [&options](RefusalKind kind, std::string reason) {
        std::fprintf(stderr, "%s\n", RefusalLine({kind, options.interfaceName, 0, std::move(reason)}).c_str());
    };
    // The capture never got under way. The causes are tried in order, filter first, then save
    // file, and what remains is blamed on the interface.
    if (capture.GetResult() == 0) {
        if (capture.FilterRefused()) {
            // Said above with libpcap's reason; nothing was captured or saved.
            PrintFilterRefused(filter, options.interfaceName);
            // The filter comes from the command line, so its refusal counts as a usage error and
            // not as a failed run.
            return {kExitUsage, false, std::nullopt, {}};
        }
        if (capture.SaveFailed()) {
            say(RefusalKind::SaveFileNotCreated, capture.GetSaveError());
        } else {
            say(RefusalKind::CaptureOpenFailed, capture.GetOpenError());
        }
        return {kExitFailed, false, std::nullopt, {}};
    }
    // Here the capture did start, but without its filter. Its frames are not what was asked for,
    // so the run is discarded.
    if (filterRefused) {
        PrintFilterRefused(filter, options.interfaceName);
        return {kExitUsage, false, std::nullopt, {}};
    }
    RunOutcome outcome;
    // The drop counts are passed on as they are, -1 for unknown included, in contrast to the
    // metrics reading.
    outcome.capture = CaptureCounts{capture.GetFrameCount(), capture.GetKernelDrops(), capture.GetInterfaceDrops(),
                                    capture.GetProgramDrops()};
    // The three checks are independent and not alternatives: a run can have both a failed save
    // file and a failed interface, and then both messages appear.
    if (capture.SaveFailed()) {
        // What was written before the failure stays a valid capture.
        say(RefusalKind::SaveFileWriteFailed, capture.GetSaveError());
        outcome.status = kExitFailed;
    }
    if (capture.ReadFailed()) {
        say(RefusalKind::CaptureReadFailed, capture.GetReadError());
        // The status changes but haveRun does not, so the frames read before the failure still
        // reach the outputs.
        outcome.status = kExitFailed;
    }
    if (capture.IsOutOfMemory()) {
        // Its message is among the held ones above; the outputs hold what was stored.
        outcome.status = kExitFailed;
    }
    if (!quiet) {
        // Frames the program dropped are in no sample, packet or save file.
        const QString line =
            QCoreApplication::translate("pelzwick-report",
                                        "capture: %1 frames, %2 dropped by the kernel, %3 dropped by the program")
                .arg(QString::number(capture.GetFrameCount()), Arg(KernelDropText(capture)),
                     QString::number(capture.GetProgramDrops()));
        std::fprintf(stderr, "%s\n", Bytes(line).c_str());
    }
    return outcome;
}

}  // namespace pelzwick::report
