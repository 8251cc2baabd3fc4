#pragma once

// How the headless command words the refusals and warnings of the load,
// capture and input code on standard error.

#include <string>

#include "store/refusal.h"

namespace pelzwick::report {

// The whole line "pelzwick-report: ..." (without the newline) for one
// refusal: the fixed text of its kind, with the file or interface, the frame
// count and the system's, libpcap's or the reader's reason as they came.
// The one place that words a Refusal for the command line.
std::string RefusalLine(const Refusal& refusal);
// The same without "pelzwick-report: ", for the usage errors.
std::string RefusalMessage(const Refusal& refusal);

}  // namespace pelzwick::report
