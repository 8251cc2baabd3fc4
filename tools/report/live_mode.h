#pragma once

// pelzwick-report's live mode: a capture on one interface through the same
// worker as the desktop program's start and stop commands.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "analysis/rtp_analysis.h"
#include "exit_status.h"

namespace CLI {
class App;
}

namespace pelzwick {
class CPelzwickDoc;
struct RunSelection;
}

namespace pelzwick::report {

// tcpdump's default: whole frames, also jumbo and offloaded ones.
inline constexpr int kDefaultSnapshotLength = 262144;
inline constexpr std::int64_t kMaxRingMegabytes = 1'000'000;
inline constexpr std::int64_t kMaxRingSeconds = 366 * 86'400;
inline constexpr std::int64_t kMaxRingFiles = 100'000;

struct LiveOptions {
    std::string interfaceName;  // empty: file mode
    std::string saveFile;
    bool noChecksum = false;
    double duration = 0.0;  // seconds; 0: until a stop signal
    std::uint64_t frameLimit = 0;  // -c: stop after this many frames; 0: no limit
    int snapshotLength = kDefaultSnapshotLength;
    std::int64_t bufferKib = 0;  // -B: the kernel's capture buffer in KiB; 0: the default
    bool listInterfaces = false;
    std::string metrics;  // where to serve /metrics; empty: not served
    // --save as numbered files: megabytes (10^6 bytes) and seconds a file
    // may cover, files kept; 0: no limit.
    std::int64_t ringSize = 0;
    std::int64_t ringSeconds = 0;
    std::int64_t ringFiles = 0;

    bool IsLive() const { return !interfaceName.empty(); }
};

// Adds --interface, --save, --no-checksum, --duration, --metrics and --list-interfaces
// to the command line, makes the capture file optional (the caller checks
// that one of the two modes was chosen) and keeps --no-checksum apart from
// the RTP options, which need decoded frames.
void DefineLiveOptions(CLI::App& app, LiveOptions& options);

// Prints each libpcap interface: its number, a dot, its name, a tab and its
// description. Returns the exit status (1 when the interfaces cannot be listed).
int ListInterfaces(std::FILE* out);

// The interface -i names: the text itself, or the name of that number of the
// -D list when the text is a whole number. Nothing, with the reason in
// `error`, when there is no interface of that number.
std::optional<std::string> ResolveInterface(const std::string& text, std::string& error);

// Captures until the duration has passed, the frame limit is reached or a
// stop signal arrives (SIGINT, SIGTERM, SIGHUP, or SIGPIPE when the reader of
// standard output went away), then stops as the stop command does: the save
// file is complete and the RTP analysis has judged every second once this
// returns. Prints a status line per second on standard error when it is a
// terminal (unless quiet).
//
// Status 1 without a run when the interface or the save file could not be
// opened, 2 without a run when libpcap refused the filter for the interface;
// status 1 with the run captured so far when a write to the save file failed
// or the interface went away (reads failing for more than two seconds).
// Every failure is said on standard error with its reason. With --metrics,
// /metrics is served from before the capture starts until it has stopped;
// an address that cannot be served is status 1 without a run.
RunOutcome RunLiveCapture(CPelzwickDoc& doc, const LiveOptions& options, const std::string& filter,
                          RunSelection selection, bool quiet, ReportSink lossReport);

}  // namespace pelzwick::report
