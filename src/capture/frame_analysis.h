#pragma once

#include <cstdint>
#include <span>

#include "analysis/packet_info.h"
#include "store/traffic_record.h"

namespace pelzwick {

class CPelzwickDoc;

// The steps every frame of a run goes through, whether it comes from a file
// or from an interface: decode it, match it against the run's RTP stream
// (when one is selected), store a copy in the document's packet store, and
// report which of its four checksums were wrong.
//
// `captured` holds the captured bytes (header.capturedLength of them); the
// wire length comes from the header. The result holds 1 for each verdict
// that was wrong and 0 otherwise, in the verdict order (IP, ICMP, UDP, TCP).
ChecksumErrors AnalyzeFrame(CPelzwickDoc& doc, const CaptureHeader& header,
                            std::span<const std::uint8_t> captured);

}  // namespace pelzwick
