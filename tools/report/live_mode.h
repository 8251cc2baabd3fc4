#pragma once

// pelzwick-report's live mode: a capture on one interface through the same
// worker as the desktop program's start and stop commands.

#include <cstdio>
#include <string>

namespace CLI {
class App;
}

namespace pelzwick {
class CPelzwickDoc;
struct RunSelection;
}

namespace pelzwick::report {

struct LiveOptions {
    std::string interfaceName;  // empty: file mode
    std::string saveFile;
    bool noChecksum = false;
    double duration = 0.0;  // seconds; 0: until SIGINT or SIGTERM
    bool listInterfaces = false;

    bool IsLive() const { return !interfaceName.empty(); }
};

// Adds --interface, --save, --no-checksum, --duration and --list-interfaces
// to the command line, makes the capture file optional (the caller checks
// that one of the two modes was chosen) and keeps --no-checksum apart from
// the RTP options, which need decoded frames.
void DefineLiveOptions(CLI::App& app, LiveOptions& options);

// Prints each libpcap interface: its name, a tab and its description.
// Returns the exit status (1 when the interfaces cannot be listed).
int ListInterfaces(std::FILE* out);

// Captures until the duration has passed or SIGINT / SIGTERM arrives, then
// stops as the stop command does: the save file is complete and the RTP
// analysis has judged every second once this returns. Prints a status line
// per second on standard error when it is a terminal (unless quiet).
// Returns 0 after a capture, 1 when the interface could not be opened (the
// message and libpcap's reason are on standard error), 2 when libpcap
// refused the filter for the interface.
int RunLiveCapture(CPelzwickDoc& doc, const LiveOptions& options, const std::string& filter,
                   RunSelection selection, bool quiet);

}  // namespace pelzwick::report
