// pelzwick-report: the headless face of Pelzwick. Loads a capture file as the
// desktop program does, prints the RTP loss report on standard output and
// writes the requested tables and graph.

#include <CLI/CLI.hpp>

#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "capture/file_loader.h"
#include "capture/stream_endpoint.h"
#include "console_sinks.h"
#include "graph/graph_renderer.h"
#include "graph/y_axis_range.h"
#include "live_mode.h"
#include "outputs.h"
#include "store/document.h"

namespace {

using namespace pelzwick;

constexpr int kExitLoaded = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: pelzwick-report [--filter EXPR] [--rtp-src ADDR:PORT | --rtp-dst ADDR:PORT]\n"
    "                       [--samples OUT.csv] [--packets OUT.csv] [--png OUT.png [--mode MODE]\n"
    "                       [--size WxH] [--window-start N] [--y-range MIN:MAX]] [--quiet] CAPTURE\n"
    "       pelzwick-report --interface IFACE [--save FILE.pcap] [--no-checksum] [--duration SECONDS]\n"
    "                       [the options above but CAPTURE]\n"
    "       pelzwick-report --list-interfaces\n"
    "Run 'pelzwick-report --help' for the options.\n";

// Everything the command line asks for, whatever fills the document.
struct Request {
    std::string capture;
    std::string filter;
    std::string rtpSrc;
    std::string rtpDst;
    std::string samplesPath;
    std::string packetsPath;
    std::string pngPath;
    std::string mode = "traffic";
    std::string size = "660x500";
    std::int32_t windowStart = 0;
    std::string yRange;
    bool quiet = false;
};

// A refusal of the arguments: its text goes to standard error with the usage.
struct UsageError {
    std::string text;
};

void PrintUsageError(const std::string& text) {
    std::fprintf(stderr, "pelzwick-report: %s\n%s", text.c_str(), kUsage);
}

std::optional<UsageError> CheckEndpoint(const EndpointCheck& check) {
    if (check.ok()) {
        return std::nullopt;
    }
    std::string text = check.title + ": " + check.message;
    if (!check.reason.empty()) {
        text += " (" + check.reason + ")";
    }
    return UsageError{text};
}

// The stream selection, filled as the file load dialog fills it.
std::optional<UsageError> BuildSelection(const Request& request, RunSelection& selection) {
    selection = RunSelection{};
    selection.checkChecksum = true;
    for (const auto& [text, side] : {std::pair{&request.rtpSrc, StreamSide::Source},
                                     std::pair{&request.rtpDst, StreamSide::Destination}}) {
        if (text->empty()) {
            continue;
        }
        const EndpointCheck check = ParseEndpointText(side, *text);
        if (auto error = CheckEndpoint(check)) {
            return error;
        }
        selection = SelectionFor(side, *check.endpoint);
    }
    return std::nullopt;
}

std::optional<UsageError> BuildGraphRequest(const Request& request, report::GraphRequest& graph) {
    graph.path = request.pngPath;
    if (request.mode == "traffic") {
        graph.mode = kModeTraffic;
    } else if (request.mode == "checksum") {
        graph.mode = kModeChecksum;
    } else if (request.mode == "rtp") {
        graph.mode = kModeRtp;
    } else {
        return UsageError{"--mode: expected traffic, checksum or rtp, not '" + request.mode + "'"};
    }
    int width = 0;
    int height = 0;
    char rest = 0;
    if (std::sscanf(request.size.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width < 1 || height < 1 ||
        width > 16384 || height > 16384) {
        return UsageError{"--size: expected WIDTHxHEIGHT (1-16384 each), not '" + request.size + "'"};
    }
    graph.width = width;
    graph.height = height;
    graph.windowStart = request.windowStart;
    if (!request.yRange.empty()) {
        const auto colon = request.yRange.find(':');
        if (colon == std::string::npos) {
            return UsageError{"--y-range: expected MIN:MAX, not '" + request.yRange + "'"};
        }
        const YAxisRangeCheck check = ValidateYAxisRange(std::string_view(request.yRange).substr(0, colon),
                                                         std::string_view(request.yRange).substr(colon + 1));
        if (!check.ok) {
            return UsageError{check.title + ": " + check.message};
        }
        graph.yRange = std::pair{check.minimum, check.maximum};
    }
    return std::nullopt;
}

// The graph needs a Qt GUI application; the headless command draws offscreen
// unless the user chose another platform.
std::unique_ptr<QGuiApplication> EnsureGuiApplication(int& argc, char** argv) {
    if (QGuiApplication::instance() != nullptr) {
        return nullptr;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QGuiApplication>(argc, argv);
}

// The outputs every mode writes once the document holds its run.
int WriteOutputs(CPelzwickDoc& doc, const Request& request, const std::optional<report::GraphRequest>& graph,
                 int& argc, char** argv) {
    std::string error;
    if (!request.samplesPath.empty() && !report::WriteSamplesCsv(doc, request.samplesPath, error)) {
        std::fprintf(stderr, "pelzwick-report: %s\n", error.c_str());
        return kExitRefused;
    }
    if (!request.packetsPath.empty() && !report::WritePacketsCsv(doc, request.packetsPath, error)) {
        std::fprintf(stderr, "pelzwick-report: %s\n", error.c_str());
        return kExitRefused;
    }
    if (graph) {
        const auto app = EnsureGuiApplication(argc, argv);
        if (!report::WriteGraph(doc, *graph, error)) {
            std::fprintf(stderr, "pelzwick-report: %s\n", error.c_str());
            return kExitRefused;
        }
    }
    if (!request.quiet) {
        std::fprintf(stderr, "%s\n", report::FormatSummary(report::Summarize(doc)).c_str());
    }
    return kExitLoaded;
}

// File mode: the run is the whole capture file.
int RunFileLoad(CPelzwickDoc& doc, const Request& request, const RunSelection& selection) {
    ApplyRunSelection(doc, selection, nullptr);
    report::StderrMessageSink messages;
    report::TerminalProgressSink bar(stderr);
    report::NullProgressSink silent;
    const bool showBar = !request.quiet && isatty(STDERR_FILENO) == 1;
    IProgressSink& progress = showBar ? static_cast<IProgressSink&>(bar) : silent;
    const LoadResult result = LoadCaptureFile(doc, request.capture, request.filter, messages, progress,
                                              StdoutReportSink());
    std::fflush(stdout);
    if (!result.ok) {
        if (!result.reason.empty() && messages.Shown().find(result.reason) == std::string::npos) {
            std::fprintf(stderr, "%s\n", result.reason.c_str());
        }
        return kExitRefused;
    }
    return kExitLoaded;
}

void DefineOptions(CLI::App& app, Request& request) {
    app.add_option("CAPTURE", request.capture,
                   "Capture file: libpcap or pcapng (read through libpcap), Sun snoop, NetXRay 2.x or "
                   "Network Monitor 2.0")
        ->required();
    app.add_option("--filter", request.filter,
                   "libpcap filter expression for libpcap and pcapng files (ignored for the other formats; "
                   "an expression libpcap refuses is reported and the file is loaded unfiltered)");
    auto* src = app.add_option("--rtp-src", request.rtpSrc,
                               "Follow the RTP stream sent from ADDR:PORT (IPv4 10.0.0.1:40000, IPv6 "
                               "[2001:db8::1]:40000) and print its loss report on standard output");
    auto* dst = app.add_option("--rtp-dst", request.rtpDst,
                               "Follow the RTP stream sent to ADDR:PORT (same forms as --rtp-src)");
    src->excludes(dst);
    app.add_option("--samples", request.samplesPath,
                   "Write one CSV row per second, oldest first: second,time,bits,ip_errors,icmp_errors,"
                   "udp_errors,tcp_errors,rtp_lost,rtp_duplicated,rtp_reordered (RTP cells empty for "
                   "seconds the RTP analysis did not judge)");
    app.add_option("--packets", request.packetsPath,
                   "Write one CSV row per frame: no,time,ip,icmp,udp,tcp,rtp_seq (checksum verdicts OK, "
                   "NG, Fragment or -; RTP sequence number as 0x%04x or -)");
    auto* png = app.add_option("--png", request.pngPath, "Draw the graph as the main window does and save it as PNG");
    app.add_option("--mode", request.mode, "Graph mode: traffic, checksum or rtp")
        ->capture_default_str()->needs(png);
    app.add_option("--size", request.size, "Graph size in pixels, WIDTHxHEIGHT")->capture_default_str()->needs(png);
    app.add_option("--window-start", request.windowStart,
                   "Index of the sample drawn at the right edge of the graph (0 = the newest second)")
        ->capture_default_str()->check(CLI::NonNegativeNumber)->needs(png);
    app.add_option("--y-range", request.yRange,
                   "Fixed vertical range MIN:MAX instead of automatic scaling (0 <= MIN < MAX <= 1000000000000000)")
        ->needs(png);
    app.add_flag("-q,--quiet", request.quiet, "No progress bar and no summary line on standard error");
    app.footer(
        "Standard output carries only the RTP loss report. Unless --quiet, a progress bar is drawn on standard "
        "error when it is a terminal, and a summary line (frames, seconds, bits, checksum error and RTP totals) "
        "ends the run.\n"
        "Exit status: 0 when the capture was loaded and every output written; 1 when the capture was refused "
        "(its message and the system's reason on standard error) or an output could not be written; 2 for a "
        "usage error.");
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    CLI::App app{"Loads a capture file as Pelzwick does and reports per-second traffic, checksum errors "
                 "and RTP loss.",
                 "pelzwick-report"};
    DefineOptions(app, request);
    report::LiveOptions live;
    report::DefineLiveOptions(app, live);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitLoaded;
    } catch (const CLI::ParseError& e) {
        PrintUsageError(e.what());
        return kExitUsage;
    }

    if (live.listInterfaces) {
        return report::ListInterfaces(stdout);
    }
    if (!live.IsLive() && request.capture.empty()) {
        PrintUsageError("a CAPTURE file or --interface is required");
        return kExitUsage;
    }

    RunSelection selection;
    if (auto error = BuildSelection(request, selection)) {
        PrintUsageError(error->text);
        return kExitUsage;
    }
    std::optional<report::GraphRequest> graph;
    if (!request.pngPath.empty()) {
        graph.emplace();
        if (auto error = BuildGraphRequest(request, *graph)) {
            PrintUsageError(error->text);
            return kExitUsage;
        }
    }

    CPelzwickDoc doc;
    const int status = live.IsLive() ? report::RunLiveCapture(doc, live, request.filter, selection, request.quiet)
                                     : RunFileLoad(doc, request, selection);
    if (status != kExitLoaded) {
        return status;
    }
    return WriteOutputs(doc, request, graph, argc, argv);
}
