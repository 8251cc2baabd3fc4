#pragma once

// pelzwick-report's exit statuses, the contract scripts rely on.

#include <optional>
#include <vector>

#include "formats.h"
#include "store/refusal.h"

namespace pelzwick::report {

// Everything was read and every output written.
inline constexpr int kExitOk = 0;
// The input or an output was refused, or a write failed (the message names
// the file and the reason).
inline constexpr int kExitFailed = 1;
// The command line was refused; the usage follows the message.
inline constexpr int kExitUsage = 2;
// The capture is cut short: what was read before the error is loaded and
// every output written; the message gives the frames read and the reason.
inline constexpr int kExitCutShort = 3;

// How a load or capture ended: the status so far, and whether the document
// holds a run whose outputs are to be written (also after a failure part way).
struct RunOutcome {
    int status = kExitOk;
    bool haveRun = true;
    std::optional<CaptureCounts> capture;  // a live capture's frame and drop counts
    // Inputs cut short or refused, in the order they were said.
    std::vector<Refusal> problems;
};

}  // namespace pelzwick::report
