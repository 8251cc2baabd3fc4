// pelzwick-report: the headless face of Pelzwick. Loads a capture file as the
// desktop program does, prints the RTP loss report on standard output and
// writes the requested tables and graph.

#include <CLI/CLI.hpp>

#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <algorithm>

#include "capture/file_loader.h"
#include "capture/file_set.h"
#include "capture/filter_check.h"
#include "capture/live_capture.h"
#include "capture/stream_scan.h"
#include "store/stream_endpoint.h"
#include "console_sinks.h"
#include "messages.h"
#include "exit_status.h"
#include "graph/graph_renderer.h"
#include "graph/y_axis_range.h"
#include "help_formatter.h"
#include "live_mode.h"
#include "option_checks.h"
#include "output_file.h"
#include "outputs.h"
#include "process_end.h"
#include "report_language.h"
#include "stream_list.h"
#include "store/document.h"

namespace {

using namespace pelzwick;

using report::kExitCutShort;
using report::kExitFailed;
using report::kExitOk;
using report::kExitUsage;

// Turns a command line into one run of the capture analysis and an exit status. The option values
// are bound to a Request and a LiveOptions, checked and converted, and every refusal that can be
// known early is said before a frame is read. A file load or a live capture then fills one
// CPelzwickDoc while the loss report receives its data through a sink, and the tables, graphs and
// summary are written from that document afterwards. Listing interfaces, listing RTP streams and
// printing the version branch off before a document is made. The statuses of the run, its outputs
// and standard output are merged at the end, a failure outweighing a capture cut short.
constexpr const char* kUsage =
    "Usage: pelzwick-report [--filter EXPR] [--rtp-src ADDR:PORT | --rtp-dst\n"
    "         ADDR:PORT] [--rtp-ssrc SSRC] [--samples OUT.csv] [--packets OUT.csv]\n"
    "         [--png OUT.png] [--svg OUT.svg] [--mode MODE] [--size WxH]\n"
    "         [--window-start N] [--zoom fit|N] [--y-range MIN:MAX] [--threads N]\n"
    "         [--peak-slot 1ms|10ms|100ms] [--packet-memory SIZE] [--quiet]\n"
    "         [--summary-format text|json] [--summary-file FILE] CAPTURE...\n"
    "       pelzwick-report [the options above] {-r CAPTURE ... | --file-set MEMBER}\n"
    "         [FILTER WORD...]\n"
    "       pelzwick-report --interface IFACE [-w FILE.pcap|- [--ring-size MB]\n"
    "         [--ring-seconds S] [--ring-files N]] [--metrics [ADDR:]PORT]\n"
    "         [--no-checksum] [--duration SECONDS] [-c N] [-s BYTES] [-B KIB]\n"
    "         [the options above but CAPTURE] [FILTER WORD...]\n"
    "       pelzwick-report --list-rtp-streams [--list-format text|csv|json]\n"
    "         [--filter EXPR] [--rtp-clock-rate HZ] CAPTURE\n"
    "       pelzwick-report -D | --list-interfaces\n";

// Everything the command line asks for, whatever fills the document.
struct Request {
    // Set after parsing. It is what the stream list scans and what gives the default interface
    // label of the OpenMetrics samples. Empty in a live capture.
    std::string capture;                // the first of `captures`
    // Filled in Run from readFiles or, without -r, --file-set and -i, from words. A live capture
    // leaves it empty. The output check also gets this list, to compare the outputs with the
    // inputs.
    std::vector<std::string> captures;  // the files of the run, as given
    // With --file-set, Run puts the members of the ring here, so both ways of naming files go on
    // through the same code.
    std::vector<std::string> readFiles;  // -r, once for each file
    std::string fileSet;                 // --file-set: one member of a ring
    // The words after the options: the capture files, or with -r, --file-set
    // or -i the filter expression, as the capture tools take it.
    std::vector<std::string> words;
    std::string timeFormat = "local";
    std::string summaryFormat = "text";
    std::string summaryFile;  // empty: standard error
    bool summaryAsked = false;  // --summary-format or --summary-file given: written under --quiet too
    std::string reportFormat = "text";
    bool showVersion = false;
    // Either the text of --filter or the words after the options joined with spaces. Giving both
    // is a usage error, so neither silently replaces the other.
    std::string filter;
    // At most one of rtpSrc and rtpDst is set, because the options exclude each other. With both
    // empty no stream is followed and no SSRC may be given.
    std::string rtpSrc;
    std::string rtpDst;
    std::string rtpSsrc;
    std::string samplesPath;
    std::string samplesFormat = "csv";
    std::string metricsInterface;  // the interface label of --samples-format openmetrics; empty: from the input
    std::string packetsPath;
    std::string pngPath;
    std::string svgPath;
    std::string mode = "traffic";
    std::string size = "660x500";
    std::int32_t windowStart = 0;
    // Kept as text because the value is either the word fit or a number of seconds per pixel
    // column; BuildGraphRequest turns it into one number.
    std::string zoom = "1";
    std::int32_t threads = 0;  // 0: the number of cores
    std::string yRange;
    bool quiet = false;
    bool listRtpStreams = false;
    std::string listFormat = "text";
    std::uint32_t rtpClockRate = kDefaultRtpClockRate;
    // Compared by name with kPeakSlots in BuildSelection, which takes the length in microseconds
    // from the matching entry.
    std::string peakSlot = "10ms";
    std::string packetMemory;  // empty: the default
};

// The synopsis stays English, as --help; the line after it is translated.
void PrintUsageError(const QString& text) {
    // There is no line break between the second and the third part because kUsage already ends
    // with one.
    std::fprintf(stderr, "pelzwick-report: %s\n%s%s\n", report::Bytes(text).c_str(), kUsage,
                 QCoreApplication::translate("pelzwick-report", "Run 'pelzwick-report --help' for the options.")
                     .toUtf8()
                     .constData());
}

// The command-line parser's refusal in the language of the messages: its
// usual wordings are matched and said again through the translation, whose
// English is the parser's own; any other stays as the parser gives it.
QString ParserMessage(const std::string& text) {
    struct Wording {
        const char* pattern;
        const char* message;
    };
    // QT_TRANSLATE_NOOP marks a text for the translation tools and leaves the literal as it is, so
    // the table can be static and the lookup happens later, when a wording has matched. The
    // context and the English text here must stay equal to those in the translation, or the
    // message comes out in English.
    static const Wording kWordings[] = {
        {R"(The following argument was not expected: (.+))",
         QT_TRANSLATE_NOOP("pelzwick-report", "The following argument was not expected: %1")},
        {R"(The following arguments were not expected: (.+))",
         QT_TRANSLATE_NOOP("pelzwick-report", "The following arguments were not expected: %1")},
        {R"((\S+) is required)", QT_TRANSLATE_NOOP("pelzwick-report", "%1 is required")},
        {R"((\S+) requires (\S+))", QT_TRANSLATE_NOOP("pelzwick-report", "%1 requires %2")},
        {R"((\S+) excludes (\S+))", QT_TRANSLATE_NOOP("pelzwick-report", "%1 excludes %2")},
        {R"((\S+): (\d+) required (\S+) missing)", QT_TRANSLATE_NOOP("pelzwick-report", "%1: %2 required %3 missing")},
        {R"((\S+): (.+) not in \{(.*)\})", QT_TRANSLATE_NOOP("pelzwick-report", "%1: %2 not in {%3}")},
        {R"((\S+): Value (.+) not in range (\S+) to (\S+))",
         QT_TRANSLATE_NOOP("pelzwick-report", "%1: Value %2 not in range %3 to %4")},
    };
    // The first pattern that covers the whole text wins. Building the expressions anew on each
    // pass costs little, since this runs once, on the way to a usage error.
    for (const Wording& wording : kWordings) {
        std::smatch match;
        if (std::regex_match(text, match, std::regex(wording.pattern))) {
            QStringList arguments;
            // Group 0 is the whole text, so the arguments start at group 1 and group i fills %i.
            // "--list-format requires --list-rtp-streams" gives the two option names for "%1
            // requires %2". A new wording needs as many groups as its message has places, in the
            // same order.
            for (std::size_t i = 1; i < match.size(); ++i) {
                arguments << report::Arg(match[i].str());
            }
            return report::FillArguments(QCoreApplication::translate("pelzwick-report", wording.message), arguments);
        }
    }
    // A wording the table does not know, for example after a change in the parser library, is
    // still shown, just untranslated.
    return report::Arg(text);
}

// The stream selection, filled as the file load dialog fills it.
std::optional<Refusal> BuildSelection(const Request& request, RunSelection& selection) {
    // Starts from the defaults, so nothing the caller left in the selection survives. Without an
    // endpoint this value, with the checksum check switched on, is what the run uses.
    selection = RunSelection{};
    selection.checkChecksum = true;
    // Pairs each option's text with the side of the flow it names. Pointers keep the strings from
    // being copied into the pairs.
    for (const auto& [text, side] : {std::pair{&request.rtpSrc, StreamSide::Source},
                                     std::pair{&request.rtpDst, StreamSide::Destination}}) {
        if (text->empty()) {
            continue;
        }
        const EndpointCheck check = ParseEndpointText(side, *text);
        if (!check.ok()) {
            // The option's validator has already refused what this refuses.
            return check.refusal;
        }
        // Replaces the whole selection, not just the endpoint. The SSRC, the clock rate and the
        // peak slot are therefore set after the loop; set before it, they would be lost.
        selection = SelectionFor(side, *check.endpoint);
    }
    if (!request.rtpSsrc.empty()) {
        // An SSRC only narrows down a stream, so it needs an endpoint. The parser does not enforce
        // this: --rtp-ssrc alone passes its validator and is refused here, which Run reports as a
        // usage error.
        if (!selection.rtpCheck) {
            return Refusal{RefusalKind::SsrcWithoutStream, {}, 0, {}};
        }
        selection.ssrc = ParseSsrcText(request.rtpSsrc);
    }
    selection.rtpClockRate = request.rtpClockRate;
    // The validator of --peak-slot is built from this same table, so a name that got through
    // parsing has an entry here. A slot added to kPeakSlots becomes available in both places at
    // once.
    for (const PeakSlotChoice& slot : kPeakSlots) {
        if (request.peakSlot == slot.name) {
            selection.series.peakSlotMicros = slot.micros;
        }
    }
    return std::nullopt;
}

// The option values have passed their validators; this only converts them.
report::GraphRequest BuildGraphRequest(const Request& request) {
    report::GraphRequest graph;
    graph.mode = FindGraphMode(request.mode).value_or(kModeTraffic);
    // "660x500" gives a width of 660 and a height of 500. Text that cannot be read would leave the
    // defaults of GraphRequest in place, but the option's validator lets none through.
    if (const auto size = report::ReadImageSize(request.size).value) {
        graph.width = size->first;
        graph.height = size->second;
    }
    graph.windowStart = request.windowStart;
    // std::stoll throws on text that is no number. The validator admits just fit and whole numbers
    // from 1 to kMaxSecondsPerColumn, so "60" becomes 60 and fit becomes kZoomFit. A new word for
    // --zoom has to be handled here as well.
    graph.zoom = request.zoom == "fit" ? kZoomFit : std::stoll(request.zoom);
    // Left unset without --y-range, which means automatic scaling.
    if (!request.yRange.empty()) {
        graph.yRange = report::ReadYRange(request.yRange).value;
    }
    return graph;
}

// Every output the command line names, in the order they are written.
std::vector<report::OutputTarget> OutputTargets(const Request& request, const report::LiveOptions& live) {
    // The save file and the summary file stand in the same list as the tables and images, although
    // other code writes them, so that two options naming one path are noticed before the run.
    // Options that were not given are in the list with an empty path.
    return {{"--save", live.saveFile, true},
            {"--samples", request.samplesPath, true},
            {"--packets", request.packetsPath, true},
            {"--png", request.pngPath, false},
            {"--svg", request.svgPath, false},
            {"--summary-file", request.summaryFile, true}};
}

// The closing summary: on standard error unless --summary-file names a place;
// under --quiet only when asked for. A refused load has one in json only,
// naming what was refused. False when the summary file could not be written
// (said).
bool WriteSummary(CPelzwickDoc& doc, const Request& request, const report::LiveOptions& live,
                  const report::RunOutcome& outcome) {
    if (request.quiet && !request.summaryAsked) {
        return true;
    }
    const bool json = request.summaryFormat == "json";
    // A text summary has nothing to say without a run, so neither standard error nor the summary
    // file gets one. The json form goes on, because its inputs carry the problems that explain the
    // refusal.
    if (!outcome.haveRun && !json) {
        return true;
    }
    const report::RunSummary summary = report::Summarize(doc);
    report::SummaryInputs inputs;
    inputs.files = request.captures;
    inputs.interfaceName = live.interfaceName;
    inputs.problems = outcome.problems;
    // The line break is part of the text, so standard error and the summary file receive the same
    // bytes. The cut short flag is derived from the exit status: a run that was cut short but also
    // failed has the failure's status and is not flagged here.
    const std::string line = (json ? report::FormatSummaryJson(summary, outcome.capture,
                                                               outcome.status == kExitCutShort, inputs)
                                   : report::FormatSummary(summary)) +
                             "\n";
    if (request.summaryFile.empty()) {
        std::fputs(line.c_str(), stderr);
        return true;
    }
    std::string error;
    if (!report::WriteOutputBytes(request.summaryFile, line, error)) {
        report::PrintMessage(QStringLiteral("--summary-file %1").arg(report::Arg(error)));
        return false;
    }
    return true;
}

// The outputs every mode writes once the document holds its run. Writes
// every one it can and names each that failed.
int WriteOutputs(CPelzwickDoc& doc, const Request& request, const report::LiveOptions& live,
                 const std::optional<report::GraphRequest>& graph, const report::RunOutcome& outcome) {
    // Starts as success and can only change to kExitFailed, so a later output that succeeds does
    // not hide an earlier one that failed.
    int status = kExitOk;
    // Shared by every output: the write fills it and the lambda below prints it. It may hold an
    // old text after a success, so it is read just after a write has returned false.
    std::string error;
    // The local name does not hide the namespace: a name in front of :: is looked up among
    // namespaces and types, so report::PrintMessage still finds the function. In the calls below
    // made() is an argument and so has finished, with the reason in error, before this body runs.
    auto report = [&status, &error](const char* option, bool written) {
        if (!written) {
            report::PrintMessage(QStringLiteral("%1 %2").arg(QLatin1String(option), report::Arg(error)));
            status = kExitFailed;
        }
    };
    // Memory that runs out while one output is made fails that output
    // alone: the others are still written.
    const auto made = [&error](const std::string& path, auto&& write) {
        // Returns the result of the write itself when nothing was thrown. Other exceptions than
        // std::bad_alloc are not caught here and would leave WriteOutputs.
        try {
            return write();
        } catch (const std::bad_alloc&) {
            // Out of the handler: the text needs memory too. A fixed text
            // that fits any string's own room where even that fails.
        }
        try {
            // Gives a line like the other write failures, the path followed by the system's text
            // for ENOMEM. If building it throws, error still has its old content, which is why the
            // handler must assign a text of its own.
            error = path + ": " + std::strerror(ENOMEM);
        } catch (const std::bad_alloc&) {
            error.assign("out of memory");
        }
        return false;
    };
    if (!request.samplesPath.empty() && request.samplesFormat == "openmetrics") {
        // The label comes from --metrics-interface, else from the interface captured on, else from
        // the name of the first capture file: eth1_00001_20261218184500.pcap gives eth1. With
        // several files the others have no say in it.
        const std::string interfaceName = !request.metricsInterface.empty() ? request.metricsInterface
                                          : !live.interfaceName.empty()     ? live.interfaceName
                                                                            : report::MetricsInterfaceOfFile(request.capture);
        report("--samples", made(request.samplesPath, [&] {
            return report::WriteSamplesOpenMetrics(doc, request.samplesPath, interfaceName, error);
        }));
    } else if (!request.samplesPath.empty()) {
        report("--samples",
               made(request.samplesPath, [&] { return report::WriteSamplesCsv(doc, request.samplesPath, error); }));
    }
    if (!request.packetsPath.empty()) {
        // Zero means that --threads was not given, and the row writer needs a real number, so the
        // default of the loader is taken.
        const unsigned rowThreads = request.threads > 0 ? static_cast<unsigned>(request.threads) : DefaultLoadThreads();
        report("--packets", made(request.packetsPath, [&] {
            return report::WritePacketsCsv(doc, request.packetsPath, error, rowThreads);
        }));
    }
    // Run fills graph exactly when a PNG or an SVG path was given. Both images are made from the
    // same request and so show the same window, zoom and range; a failure of the PNG does not stop
    // the SVG.
    if (graph) {
        if (!request.pngPath.empty()) {
            report("--png", made(request.pngPath, [&] {
                return report::WriteGraph(doc, *graph, GraphImageFormat::kPng, request.pngPath, error);
            }));
        }
        if (!request.svgPath.empty()) {
            report("--svg", made(request.svgPath, [&] {
                return report::WriteGraph(doc, *graph, GraphImageFormat::kSvg, request.svgPath, error);
            }));
        }
    }
    // Said even with --quiet: without them the numbers would look complete.
    const QString stream =
        !request.rtpSrc.empty()
            ? QCoreApplication::translate("pelzwick-report", "from %1").arg(report::Arg(request.rtpSrc))
            : QCoreApplication::translate("pelzwick-report", "to %1").arg(report::Arg(request.rtpDst));
    for (const std::string& warning : report::RunWarnings(doc, report::Bytes(stream))) {
        report::PrintMessage(report::Arg(warning));
    }
    // Comes last so that the summary closes the messages of the run. WriteSummary has already
    // printed the reason when it returns false, so just the status changes here.
    if (!WriteSummary(doc, request, live, outcome)) {
        status = kExitFailed;
    }
    return status;
}

// The loss report on standard output: a reader that went away ends it
// quietly; any other failure to write it is one.
int CheckStandardOutput() {
    // Both tests are needed. The flush brings out errors in what was still buffered, while the
    // error flag of the stream stays set from a write that failed earlier, even when this flush
    // has nothing left to do.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return kExitOk;
    }
    // With SIGPIPE ignored, a reader such as head that has gone away shows up as a failed write.
    // That is a normal end and must not turn the exit status into a failure.
    if (report::StandardOutputClosed()) {
        return kExitOk;
    }
    report::PrintMessage(
        QCoreApplication::translate("pelzwick-report", "standard output: %1").arg(report::Arg(std::strerror(errno))));
    return kExitFailed;
}

// How the command goes on after a load: the exit status so far and whether
// the outputs are written.
struct LoadVerdict {
    int status = kExitOk;
    // Becomes false only for a refused load. A load that was cut short or ran out of memory keeps
    // true, and its outputs are written from what was read.
    bool haveRun = true;
    std::vector<Refusal> problems;  // inputs cut short or refused
};

// Uses the line RefusalLine builds and adds the line break; the text goes through %s, so a percent
// sign in a file name is harmless.
void PrintRefusal(const Refusal& refusal) { std::fprintf(stderr, "%s\n", report::RefusalLine(refusal).c_str()); }

// Says the load's warnings up to the first that decides the exit status, or
// all of them and then its refusal.
LoadVerdict TellLoad(const LoadResult& result, const Request& request) {
    // Starts as a success with a run. The steps below put refused files first, then either the
    // refusal of the whole load or its warnings, so that the messages and the problems of the json
    // summary come in the same order.
    LoadVerdict verdict;
    // A set's refused files are said first; the others were loaded.
    for (const Refusal& refused : result.refusedFiles) {
        PrintRefusal(refused);
        verdict.problems.push_back(refused);
    }
    // A refusal of the whole load means there is no run. The warnings are printed before it
    // because they may explain it, but they are not added to the problems.
    if (result.refusal) {
        for (const Refusal& warning : result.warnings) {
            PrintRefusal(warning);
        }
        PrintRefusal(*result.refusal);
        verdict.problems.push_back(*result.refusal);
        verdict.status = kExitFailed;
        verdict.haveRun = false;
        // A filter can be valid in general and still not fit the link type of this file, so it
        // passes the check in Run and fails here. It counts as a usage error, as a bad filter does
        // there, instead of a failed load.
        if (result.refusal->kind == RefusalKind::LoadFilterRefused) {
            // Refused for the file's link type before anything was read or written.
            report::PrintFilterRefused(request.filter, result.refusal->path);
            verdict.status = kExitUsage;
        }
        return verdict;
    }
    // One refused file makes the whole command fail, even though the other files of the set were
    // loaded and their outputs are written.
    verdict.status = result.refusedFiles.empty() ? kExitOk : kExitFailed;
    for (const Refusal& warning : result.warnings) {
        PrintRefusal(warning);
        switch (warning.kind) {
            // Ends the loop at once, so warnings after this one are not printed. haveRun stays
            // true.
            case RefusalKind::LoadOutOfMemory:
                verdict.status = kExitFailed;  // what was stored is written
                return verdict;
            case RefusalKind::LoadCutShort:
                // A set may hold several files cut short: each is said.
                verdict.problems.push_back(warning);
                // A cut short file never lowers a failure already recorded. With three files, one
                // refused and one cut short, the status stays kExitFailed; with one cut short and
                // none refused it becomes kExitCutShort. Both cases list the file among the
                // problems.
                if (result.refusedFiles.empty() && verdict.status == kExitOk) {
                    verdict.status = kExitCutShort;
                }
                break;
            default:
                break;
        }
    }
    return verdict;
}

// File mode: the run is the whole capture file.
report::RunOutcome RunFileLoad(CPelzwickDoc& doc, const Request& request, const RunSelection& selection,
                               const ReportSink& lossReport) {
    // Has to come before the load, which follows the chosen stream and checks the frames while it
    // reads them.
    ApplyRunSelection(doc, selection, nullptr);
    report::TerminalProgressSink bar(stderr);
    report::NullProgressSink silent;
    const bool showBar = !request.quiet && isatty(STDERR_FILENO) == 1;
    // The two sinks have no common type the conditional could find by itself, so one side is cast
    // to the interface. Both objects are made beforehand and live until the function returns,
    // which keeps the reference valid through the load.
    IProgressSink& progress = showBar ? static_cast<IProgressSink&>(bar) : silent;
    // A thread count of 0 is passed on as it is and leaves the choice to the loader. The loss
    // report sink is fed during this call, so the report comes out before any of the tables.
    const LoadResult result = LoadCaptureFiles(doc, request.captures, request.filter, progress, lossReport,
                                               static_cast<unsigned>(request.threads));
    const LoadVerdict verdict = TellLoad(result, request);
    // The empty member stands for the figures of a live capture, which a file load does not have.
    return {verdict.status, verdict.haveRun, std::nullopt, verdict.problems};
}

// List mode: the RTP streams of the capture on standard output.
int RunStreamList(const Request& request) {
    // The fallback is not reached from the command line, since the option accepts just the three
    // names; it keeps the optional from being read while empty.
    const report::ListFormat format = report::ParseListFormat(request.listFormat).value_or(report::ListFormat::Text);
    const RtpStreamScan scan = ScanRtpStreams(request.capture, request.filter, request.rtpClockRate);
    // A list of a file cut short, or of a load memory ran out in, holds the
    // streams of what was read and still ends with that status.
    const LoadVerdict verdict = TellLoad(scan.load, request);
    if (!verdict.haveRun) {
        return verdict.status;
    }
    // The list printed below is then incomplete although the load succeeded. It is a message on
    // standard error and leaves the exit status unchanged.
    if (!scan.complete) {
        report::PrintMessage(QCoreApplication::translate("pelzwick-report",
                                                         "more than %1 UDP flows looked like RTP; flows that "
                                                         "appeared after them were not examined")
                                 .arg(CRtpStreamDiscovery::kMaxCandidates));
    }
    report::WriteRtpStreamList(scan.streams, format, stdout);
    const int written = CheckStandardOutput();
    // A list that could not be written outweighs the status of the load. Otherwise a capture cut
    // short still ends with kExitCutShort after its streams have been listed.
    return written != kExitOk ? written : verdict.status;
}

// Binds each option to a field of the request, so the request must outlive the parse and must not
// be moved. Validators run while parsing; the conversions in BuildSelection, BuildGraphRequest and
// Run rely on them. Rules between options that need DefineLiveOptions are added in Run.
void DefineOptions(CLI::App& app, Request& request) {
    // Marked as required here, but DefineLiveOptions lifts that again because a live capture has
    // no file. Run checks later that one of the two was chosen.
    app.add_option("CAPTURE", request.words,
                   "Capture file: libpcap or pcapng (read through libpcap), Sun snoop, NetXRay 2.x or "
                   "Network Monitor 2.0, plain or compressed with gzip or zstd (told by its first bytes); "
                   "'-' reads standard input, and pipes and FIFOs are read as they come. Several files are one run, "
                   "their frames taken in time order (merged by time stamp where they overlap, as mergecap "
                   "does). With -r, --file-set or -i, the words after the options are the filter expression "
                   "instead, as for tcpdump")
        ->required();
    app.add_option("-f,--filter", request.filter,
                   "libpcap filter expression (pcap-filter(7)); it selects the same frames in every format "
                   "(snoop, NetXRay and Network Monitor files are filtered as Ethernet); an expression libpcap "
                   "refuses is a usage error with libpcap's reason");
    // Without allow_extra_args(false) an option bound to a vector would take all the words that
    // follow. In "-r a.pcap udp port 5004" it takes a.pcap alone, and the other three words remain
    // for the filter.
    app.add_option("-r", request.readFiles,
                   "A capture file to read, as CAPTURE; given more than once, the files are one run as "
                   "several CAPTURE files are")
        ->allow_extra_args(false);
    app.add_option("--file-set", request.fileSet,
                   "One file of a ring of save files (name_NNNNN_YYYYmmddHHMMSS.pcap, as --ring-size, "
                   "--ring-seconds and the desktop program write them): every file of that ring in its "
                   "directory is read as one run, oldest first");
    app.add_flag("--version", request.showVersion, "Print the program's name and version and exit");
    auto* src = app.add_option("--rtp-src", request.rtpSrc,
                               "Follow the RTP stream sent from ADDR:PORT (IPv4 10.0.0.1:40000, IPv6 "
                               "[2001:db8::1]:40000; numeric address, port 1-65535) and print its loss report "
                               "on standard output")
                    ->check(report::StreamEndpointCheck());
    auto* dst = app.add_option("--rtp-dst", request.rtpDst,
                               "Follow the RTP stream sent to ADDR:PORT (same forms as --rtp-src)")
                    ->check(report::StreamEndpointCheck());
    // The rule works in both directions, whichever of the two comes first on the command line.
    src->excludes(dst);
    app.add_option("--rtp-ssrc", request.rtpSsrc,
                   "Follow exactly this SSRC (hexadecimal, 0x1a2b3c4d) of the stream --rtp-src or --rtp-dst "
                   "names; without it the first SSRC seen is followed, and another one only after the followed "
                   "one has been silent for 1 s of packet time (a sender restart)")
        ->check(report::SsrcCheck());
    app.add_option("--samples", request.samplesPath,
                   "Write one CSV row per second, oldest first, to this file ('-' for standard output): "
                   "second,time,bits,ip_errors,icmp_errors,udp_errors,tcp_errors,rtp_lost,rtp_duplicated,"
                   "rtp_reordered,rtp_jitter_ms,rtp_max_delta_ms,drops,if_drops,program_drops (RTP cells empty for "
                   "seconds the RTP analysis did not judge, -1 for seconds of silence of the stream; the followed stream's jitter at the end of the second and "
                   "the largest gap within it, in ms; the frames the kernel, the interface and the program itself "
                   "dropped, counted by live captures only)");
    app.add_option("--samples-format", request.samplesFormat,
                   "The form of --samples: csv (the default), or openmetrics: the per-second series as the "
                   "metrics /metrics serves (same names and labels), one sample a second stamped with the "
                   "second's end, for 'promtool tsdb create-blocks-from openmetrics'")
        ->check(CLI::IsMember({"csv", "openmetrics"}));
    app.add_option("--metrics-interface", request.metricsInterface,
                   "The interface label of --samples-format openmetrics (default: the interface captured on, "
                   "or the capture file's name without its directory, ring number and time, and extension: "
                   "eth1 for eth1_00001_20261218184500.pcap)");
    app.add_option("--packets", request.packetsPath,
                   "Write one CSV row per frame to this file ('-' for standard output): no,time,ip,icmp,udp,"
                   "tcp,rtp_seq,epoch (checksum verdicts OK, NG, Fragment or -; RTP sequence number as 0x%04x or "
                   "-; epoch: the time in seconds since 1970, UTC, with its microseconds); "
                   "when the run dropped its oldest packets to stay within --packet-memory, only the kept ones, "
                   "with their numbers in the run, and one line on standard error says how many were not kept");
    app.add_option("--packet-memory", request.packetMemory,
                   "Memory for the run's packets (the --packets table and the RTP analysis), e.g. 512M, 2G "
                   "(K, M, G: binary multiples); when a run's packets reach it the oldest are dropped in blocks, "
                   "after the RTP analysis has read them; samples and RTP counts are never affected "
                   "(default: a quarter of the physical memory, at most 4G)");
    app.add_option("--png", request.pngPath, "Draw the graph as the main window does and save it as PNG");
    app.add_option("--svg", request.svgPath, "Draw the same graph and save it as SVG (with --png too: both)");
    // The accepted names are taken from the mode table, so a new graph mode needs no change here.
    std::vector<std::string> modeKeys;
    for (const GraphModeInfo& mode : GraphModes()) {
        modeKeys.emplace_back(mode.key);
    }
    app.add_option("--mode", request.mode,
                   "Graph mode: " + GraphModeKeys(" or ") +
                       " (the followed stream's jitter and max delta per second, in ms)")
        ->capture_default_str()
        ->check(CLI::IsMember(modeKeys));
    app.add_option("--size", request.size,
                   "Graph size in pixels, WIDTHxHEIGHT, each 1-16384; the plot fills it as the main window's "
                   "graph fills the window (660x500 gives the 600x400 plot of 601 seconds)")
        ->capture_default_str()
        ->check(report::ImageSizeCheck());
    // The upper bound is the largest value of the 32-bit field, so a number that passes the check
    // also fits.
    app.add_option("--window-start", request.windowStart,
                   "Index of the sample drawn at the right edge of the graph (0 = the newest second; a whole "
                   "number 0-2147483647; past the oldest second the graph is empty)")
        ->capture_default_str()
        ->check(report::WholeNumberCheck(0, INT32_MAX));
    // The two validators are joined with |, so a value passes when either accepts it. Accepting
    // another word here without handling it in BuildGraphRequest would make std::stoll throw.
    app.add_option("--zoom", request.zoom,
                   "Seconds per pixel column, a whole number 1-31622400, or fit: the whole run in the graph "
                   "(a column then shows the largest and the mean bits of its seconds, the sums of the counts "
                   "and the largest jitter)")
        ->capture_default_str()
        ->check(CLI::IsMember({"fit"}) | report::WholeNumberCheck(1, kMaxSecondsPerColumn));
    app.add_option("--y-range", request.yRange,
                   "Fixed vertical range MIN:MAX instead of automatic scaling, in the mode's unit (bps, packets, "
                   "ms); decimal numbers such as 0.2:0.8 for a jitter range below 1 ms, "
                   "0 <= MIN < MAX <= 1000000000000000")
        ->check(report::YRangeCheck());
    // hardware_concurrency() may return 0 when the number of cores is unknown. Taking at least 1
    // keeps the range from being empty, and --threads 1 is always accepted.
    app.add_option("--threads", request.threads,
                   "Threads that read and decode a libpcap file or plain pcapng file (also compressed or piped), "
                   "that decompress a zstd file of several frames (as pzstd writes it) several frames at once, "
                   "that format the --packets rows, or the files of a set (one file a thread): from 1 to the number of "
                   "cores; by default the cores, at most 12 for an uncompressed file and at most 8 otherwise (more "
                   "load no faster: the thread that walks or merges the frames in order is saturated); 1 does it all on "
                   "the main "
                   "thread. The results are those of "
                   "libpcap's reading, whatever the number; when the system cannot start as many threads, fewer "
                   "are used and a line on standard error says so")
        ->check(report::WholeNumberCheck(1, std::max(1U, std::thread::hardware_concurrency())));
    app.add_flag("-q,--quiet", request.quiet, "No progress bar and no summary line on standard error");
    app.add_option("--time-format", request.timeFormat,
                   "How the tables and the csv and json loss reports write times: local (YYYY/MM/DD HH:MM:SS, "
                   "local time), utc (the same in UTC) or iso (ISO 8601, local time with its offset); the text "
                   "loss report keeps its own")
        ->capture_default_str()
        ->check(CLI::IsMember({"local", "utc", "iso"}));
    app.add_option("--summary-format", request.summaryFormat,
                   "The closing summary on standard error: text (one line) or json (one object: frames, seconds, "
                   "bits, checksum errors, RTP totals (restarts too) and SSRCs, a live capture's drops, whether cut short)")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "json"}));
    app.add_option("--summary-file", request.summaryFile,
                   "Write the closing summary to this file instead of standard error ('-': standard output, when "
                   "no loss report or table goes there); with it or --summary-format the summary is written "
                   "under --quiet too");
    app.add_option("--report-format", request.reportFormat,
                   "The RTP loss report on standard output: text (its own lines), csv (time,lost_seq: a row per "
                   "judged second with lost_seq empty, a row per lost sequence number) or json ({\"seconds\":"
                   "[{\"time\":...,\"lost\":[...]}]} at the end)")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "csv", "json"}));
    std::vector<std::string> peakSlots;
    for (const PeakSlotChoice& slot : kPeakSlots) {
        peakSlots.emplace_back(slot.name);
    }
    app.add_option("--peak-slot", request.peakSlot,
                   "The slot of the peak rate: each second's peak_bps (samples CSV, the traffic graph's lighter "
                   "line, pelzwick_peak_bytes_per_second) is the bit rate of its fullest slot of 1ms, 10ms or "
                   "100ms, the bursts the second's mean hides")
        ->capture_default_str()
        ->check(CLI::IsMember(peakSlots));
    app.add_option("--rtp-clock-rate", request.rtpClockRate,
                   "RTP clock rate in Hz for payload types without a static one (dynamic types 96-127), used "
                   "for jitter; the static types of RFC 3551 keep their own")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100'000'000u));
    auto* list = app.add_flag("--list-rtp-streams", request.listRtpStreams,
                              "Print the RTP streams of CAPTURE (UDP flow and SSRC, RTP version 2, at least 10 "
                              "packets, 90 % of sequence steps 1..100) on standard output, most packets first: "
                              "src,src_port,dst,dst_port,ssrc,payload_type,packets,lost,duplicated,reordered,"
                              "restarts,max_delta_ms,mean_jitter_ms,max_jitter_ms,first_time,last_time");
    // The needs rule makes --list-format without --list-rtp-streams a usage error instead of an
    // option without effect.
    app.add_option("--list-format", request.listFormat, "Format of --list-rtp-streams: text, csv or json")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->needs(list);
    // get_option throws for a name that is not defined yet, so this loop has to stay below the
    // definitions of these options. The stream list goes to standard output and builds no
    // document, so outputs made from one cannot be combined with it.
    for (const char* name : {"--rtp-src", "--rtp-dst", "--rtp-ssrc", "--samples", "--packets", "--png", "--svg"}) {
        list->excludes(app.get_option(name));
    }
    app.footer(
        "Standard output carries only the RTP loss report (and a table written to '-'). Unless --quiet, a "
        "progress bar is drawn on standard error when it is a terminal, and a summary line (frames, seconds, "
        "bits, checksum error and RTP totals) ends the run. Messages on standard error begin with "
        "'pelzwick-report: '; they are Japanese under a Japanese locale and English under every other, and "
        "PELZWICK_LANG=ja or PELZWICK_LANG=en overrides the locale (this help stays English).\n"
        "Every output is checked before the run starts (its directory writable, not an existing directory, "
        "not the input, not another output, not a link or file of another user in a directory everyone may "
        "write) and written under a temporary name that replaces the file only when it is complete, in the "
        "directory the check found; the final name is never followed as a link at the write.\n"
        "Exit status: 0 when the capture was read and every output written; 1 when the capture or an output "
        "was refused, or an output could not be written (the message names the file and the reason; the other "
        "outputs are still written); 2 for a usage error, a filter libpcap refuses included; 3 when the capture is "
        "cut short (it ends inside a record, holds a record libpcap refuses, or cannot be read or decompressed "
        "to its end): everything before that point is loaded, every output written, and 'the capture is cut "
        "short after N frames: REASON' printed on standard error. The command ends as soon as its outputs are "
        "written; the memory of a large load is taken back by the system from a helper process that holds "
        "nothing else and ends right after it.");
}

// The order of the steps matters: parse, settle the inputs, handle the modes that need no
// document, check the selection, filter and outputs, run, write. Everything above the construction
// of the document returns without having captured a frame or replaced an output file. Memory that
// runs out is left to main.
int Run(int argc, char** argv) {
    Request request;
    CLI::App app{"Loads a capture file as Pelzwick does and reports per-second traffic, checksum errors "
                 "and RTP loss.",
                 "pelzwick-report"};
    app.formatter(std::make_shared<report::CHelpFormatter>());
    DefineOptions(app, request);
    report::LiveOptions live;
    report::DefineLiveOptions(app, live);
    // These rules name --interface, which DefineLiveOptions adds, so they cannot stand in
    // DefineOptions. They also guarantee that readFiles is empty in a live capture and that
    // --file-set overwrites no files given with -r.
    app.get_option("-r")->excludes(app.get_option("--interface"));
    app.get_option("--file-set")->excludes(app.get_option("--interface"));
    app.get_option("--file-set")->excludes(app.get_option("-r"));
    try {
        // CallForHelp derives from ParseError in CLI11, so its handler must come first; the other
        // way round --help would be reported as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return CheckStandardOutput();
    } catch (const CLI::ParseError& e) {
        PrintUsageError(ParserMessage(e.what()));
        return kExitUsage;
    }

    if (request.pngPath.empty() && request.svgPath.empty()) {
        for (const char* name : {"--mode", "--size", "--window-start", "--zoom", "--y-range"}) {
            // Counts how often the option was given instead of looking at its value, since these
            // options have defaults. Even "--zoom 1", which is the default, is refused without an
            // image to draw.
            if (app.get_option(name)->count() != 0) {
                PrintUsageError(QCoreApplication::translate("pelzwick-report", "%1 needs --png or --svg")
                                    .arg(QLatin1String(name)));
                return kExitUsage;
            }
        }
    }
    // The format has a default as well, so its count tells whether it was asked for. An empty
    // --summary-file counts as not given.
    request.summaryAsked = app.get_option("--summary-format")->count() != 0 || !request.summaryFile.empty();
    if (request.showVersion) {
        std::printf("pelzwick-report %s\n", PELZWICK_VERSION);
        return CheckStandardOutput();
    }
    if (!request.fileSet.empty()) {
        // No value means that the name does not have the form of a ring's file, which is a usage
        // error. The members replace readFiles, so from here on the ring is handled like several
        // -r options.
        const std::optional<std::vector<std::string>> members = FileSetMembers(request.fileSet);
        if (!members) {
            PrintUsageError(QCoreApplication::translate("pelzwick-report",
                                                        "--file-set %1: not a file of a ring of save files "
                                                        "(name_NNNNN_YYYYmmddHHMMSS.pcap)")
                                .arg(report::Arg(request.fileSet)));
            return kExitUsage;
        }
        request.readFiles = *members;
    }
    // Must come after the ring was expanded, because --file-set too makes the words a filter. In a
    // live capture readFiles is empty, so captures ends up empty.
    if (!request.readFiles.empty() || live.IsLive()) {
        // tcpdump's form: the filter expression after the options.
        if (!request.words.empty()) {
            if (!request.filter.empty()) {
                PrintUsageError(QCoreApplication::translate(
                    "pelzwick-report", "the filter is given twice: with --filter and after the options"));
                return kExitUsage;
            }
            for (const std::string& word : request.words) {
                // The words {"udp", "port", "5004"} become "udp port 5004", with no space in front
                // of the first. An expression quoted as one word gives the same text.
                request.filter += (request.filter.empty() ? "" : " ") + word;
            }
        }
        request.captures = request.readFiles;
    } else {
        request.captures = request.words;  // without -r, every word is a capture file
    }
    if (!request.captures.empty()) {
        request.capture = request.captures.front();
    }
    if (live.IsLive()) {
        std::string error;
        // Done before anything uses the name: a number from the interface list is replaced by the
        // interface's real name, which then appears in the summary and in the label of the
        // samples.
        const std::optional<std::string> name = report::ResolveInterface(live.interfaceName, error);
        if (!name) {
            report::PrintMessage(report::Arg(error));
            return kExitFailed;
        }
        live.interfaceName = *name;
    }
    if (live.listInterfaces) {
        const int status = report::ListInterfaces(stdout);
        // The listing may have filled just the buffer of standard output, so a successful one
        // still has to be flushed and checked.
        return status != kExitOk ? status : CheckStandardOutput();
    }
    // Handled before the selection and the outputs are looked at, as this mode uses neither. It
    // scans a single file, so a live capture, no file and several files are each refused.
    if (request.listRtpStreams) {
        if (live.IsLive() || request.capture.empty()) {
            PrintUsageError(QCoreApplication::translate("pelzwick-report", "--list-rtp-streams reads a CAPTURE file"));
            return kExitUsage;
        }
        if (request.captures.size() > 1) {
            PrintUsageError(
                QCoreApplication::translate("pelzwick-report", "--list-rtp-streams reads one CAPTURE file"));
            return kExitUsage;
        }
        // This branch returns before the general filter check below, so it needs its own. A filter
        // that is wrong in itself is then a usage error before the file is opened.
        if (auto error = CheckFilterExpression(request.filter)) {
            PrintUsageError(report::Arg(report::RefusalMessage(*error)));
            return kExitUsage;
        }
        return RunStreamList(request);
    }
    // The listings and --version have returned by now, so what is left needs something to read.
    if (!live.IsLive() && request.capture.empty()) {
        PrintUsageError(QCoreApplication::translate("pelzwick-report", "a CAPTURE file or --interface is required"));
        return kExitUsage;
    }

    RunSelection selection;
    if (auto error = BuildSelection(request, selection)) {
        PrintUsageError(report::Arg(report::RefusalMessage(*error)));
        return kExitUsage;
    }
    if (auto error = CheckFilterExpression(request.filter)) {
        PrintUsageError(report::Arg(report::RefusalMessage(*error)));
        return kExitUsage;
    }
    std::optional<report::GraphRequest> graph;
    if (!request.pngPath.empty() || !request.svgPath.empty()) {
        graph = BuildGraphRequest(request);
    }
    const std::vector<report::OutputTarget> outputs = OutputTargets(request, live);
    // With a stream to follow, standard output belongs to the loss report, and a table or save
    // file mixed into it would make both unreadable. The images are not tested here; the check of
    // the output targets below covers the whole list.
    if (!selection.rtpCheck) {
        // Without a stream standard output is free for one table.
    } else if (request.samplesPath == "-" || request.packetsPath == "-" || live.saveFile == "-" ||
               request.summaryFile == "-") {
        PrintUsageError(QCoreApplication::translate(
            "pelzwick-report",
            "standard output carries the RTP loss report; write the tables, the summary and the save file to "
            "files"));
        return kExitUsage;
    }
    // An empty text means that every target was accepted. It runs before the load so that a long
    // capture is not read just to find out that its result cannot be written. A refusal has status
    // kExitFailed, not kExitUsage.
    if (const std::string refusal = report::CheckOutputTargets(outputs, request.captures); !refusal.empty()) {
        report::PrintMessage(report::Arg(refusal));
        return kExitFailed;
    }

    // The style is needed in two places: set here for the code that formats times later, and
    // handed to the loss report writer below. Both read the same option and must stay in step.
    report::SetTimeStyle(report::ParseTimeStyle(request.timeFormat).value_or(report::TimeStyle::Local));
    report::CLossReportWriter lossReport(
        report::ParseReportFormat(request.reportFormat).value_or(report::ReportFormat::Text),
        report::ParseTimeStyle(request.timeFormat).value_or(report::TimeStyle::Local), live.IsLive());
    // Made after the cheap checks. The packet memory and the jitter setting are applied to it
    // before the run begins to fill it.
    CPelzwickDoc doc;
    // No output shows the followed stream's jitter packet by packet.
    doc.GetRtpStreams().SetPacketJitterKept(false);
    // Given as '' it is no size either: the default is had by leaving it out.
    if (app.count("--packet-memory") != 0) {
        // "512M" is 512 times 1048576, which is 536870912 bytes, as the suffixes are binary
        // multiples. Text that is no size gives no value and ends as a usage error; without the
        // option the document keeps its own default.
        const std::optional<std::uint64_t> bytes = ParseMemorySize(request.packetMemory);
        if (!bytes) {
            PrintUsageError(QCoreApplication::translate("pelzwick-report",
                                                        "--packet-memory '%1': a size in bytes, optionally with "
                                                        "K, M or G (512M, 2G)")
                                .arg(report::Arg(request.packetMemory)));
            return kExitUsage;
        }
        doc.SetPacketMemory(*bytes);
    }
    // Both ways return the same kind of outcome, so nothing below has to know where the frames
    // came from. The sink belongs to lossReport, which is declared above and outlives the run.
    const report::RunOutcome outcome = live.IsLive()
                                           ? report::RunLiveCapture(doc, live, request.filter, selection,
                                                                    request.quiet, lossReport.Sink())
                                           : RunFileLoad(doc, request, selection, lossReport.Sink());
    // Must follow the run and precede everything else on standard output: the json form is
    // completed here. It is called for a refused load as well, before the early return.
    lossReport.Finish();
    // Without a run no table or image is written, so the files from an earlier run are not
    // replaced by empty ones. If the summary cannot be written, kExitFailed takes the place of the
    // outcome's own status.
    if (!outcome.haveRun) {
        // A refused load still has its json summary, which names it.
        return WriteSummary(doc, request, live, outcome) ? outcome.status : kExitFailed;
    }
    // A run that failed part way still writes every output it can.
    const int written = WriteOutputs(doc, request, live, graph, outcome);
    // Checked after the outputs, since a table or the summary may have gone to standard output
    // too. The flush inside also has to happen before the process is ended below.
    const int reported = CheckStandardOutput();
    // A failure outweighs a run cut short; the first failure's status is kept.
    int status = outcome.status;
    // Looks for the first status that is neither success nor cut short. A run cut short (3) with a
    // failed table (1) ends with 1; cut short with all outputs written stays 3, because the loop
    // then leaves the initial value alone.
    for (const int part : {outcome.status, written, reported}) {
        if (part != kExitOk && part != kExitCutShort) {
            status = part;
            break;
        }
    }
    // Decided at compile time. Where it is false, the function returns normally and the document
    // is destroyed, which takes time for a large run.
    if constexpr (report::kEndsBeforeTeardown) {
        // Every output is written: the run's memory is left to the system.
        report::EndProcess(status);
    }
    return status;
}

}  // namespace

// Prepares what holds for the whole process, the signals, the capture helper and the application
// object, and then leaves the work to Run. The signals come first, so that no write can happen
// before they are ignored.
int main(int argc, char** argv) {
    // A reader of standard output that goes away (a pipe into head) ends the
    // loss report, not the process: the outputs are still written.
    std::signal(SIGPIPE, SIG_IGN);
    // Past the file size limit a write fails with EFBIG and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // A live capture opens the interface in this process when it may (root,
    // the probe's unit); otherwise through the capture helper, which the
    // administrator may have let the group pelzwick run with that right.
    if (!pelzwick::MayCaptureItself()) {
        // readlink does not end its result with a zero and returns the length instead. That length
        // is what builds the string; one byte of the buffer is left over so that the text stays
        // terminated as well.
        char self[PATH_MAX] = {};
        if (const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1); length > 0) {
            std::string directory(self, static_cast<std::size_t>(length));
            // Cuts from the last slash on, so "/usr/bin/pelzwick-report" becomes "/usr/bin" and
            // the helper is looked for relative to the program, not to the current directory. If
            // the link cannot be read, no default helper is set.
            directory.erase(directory.rfind('/'));
            pelzwick::SetDefaultCaptureHelper(pelzwick::FindCaptureHelper(directory));
        }
    }
    // Two layers, because the translated message needs the application object and some memory. The
    // inner handler covers Run while that object exists; the outer one covers its construction and
    // also an inner handler that runs out of memory itself.
    try {
        // Lives until the end: the messages' language and translation.
        const report::CommandApplication application;
        try {
            return Run(argc, argv);
        } catch (const std::bad_alloc&) {
            report::PrintMessage(QCoreApplication::translate("pelzwick-report", "out of memory"));
            return kExitFailed;
        }
    } catch (const std::bad_alloc&) {
        // A plain literal written with fputs: no string is built and nothing is translated, so
        // this still works when memory is gone and the application object does not exist.
        std::fputs("pelzwick-report: out of memory\n", stderr);
        return kExitFailed;
    }
}
