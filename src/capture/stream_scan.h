#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/rtp_streams.h"
#include "capture/file_loader.h"

namespace pelzwick {

// The RTP streams of a capture file, found as a load of the file finds them.
struct RtpStreamScan {
    LoadResult load;                       // how reading the file ended
    std::vector<RtpStreamSummary> streams;  // most packets first
    bool complete = true;                  // false: more candidate flows than the discovery examines
};

// Reads `fileName` with `filter` (as LoadCaptureFile does: a refusal and
// the warnings are in `load`) and lists its RTP streams, with
// `clockRate` for payload types without a static clock rate. No stream is
// followed, so no loss report is written, and no packet is stored: the
// memory a scan takes is that of the per-second samples and the streams.
// `progress` may be null.
RtpStreamScan ScanRtpStreams(const std::string& fileName, const std::string& filter, std::uint32_t clockRate,
                             IProgressSink* progress = nullptr);

}  // namespace pelzwick
