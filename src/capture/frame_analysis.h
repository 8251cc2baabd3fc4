#pragma once

#include <cstdint>
#include <span>

#include "analysis/packet_info.h"
#include "analysis/ssrc_follower.h"
#include "store/document.h"
#include "store/traffic_record.h"

namespace pelzwick {

// The steps every frame of a run goes through, whether it comes from a file
// or from an interface: decode it behind the capture's link header, match it
// against the run's RTP stream (when one is selected) and the SSRC being
// followed, store a copy in the document's packet store, and report which of
// its four checksums were wrong. One per run, fed the frames in order.
class CFrameAnalyzer {
public:
    // linkType: pcap_datalink() of the capture (Ethernet for the snoop,
    // NetXRay and Network Monitor readers). A type that is not decoded is
    // noted in the document's run notes at once.
    CFrameAnalyzer(CPelzwickDoc& doc, std::int32_t linkType);

    // `captured` holds the captured bytes (header.capturedLength of them);
    // the wire length comes from the header. The result holds 1 for each
    // verdict that was wrong and 0 otherwise, in the verdict order (IP,
    // ICMP, UDP, TCP).
    ChecksumErrors Analyze(const CaptureHeader& header, std::span<const std::uint8_t> captured);

    // Analyze in two parts, for frames decoded away from the run's order.
    // Decode depends on no other frame and may run on any thread: the
    // decoded packet, its frame released. Take then does the rest for
    // packets in frame order, each with the bytes it was decoded from, and
    // stores them.
    CPacketInfo Decode(const CaptureHeader& header, std::span<const std::uint8_t> captured) const;
    void Take(std::span<CPacketInfo> packets, std::span<const std::span<const std::uint8_t>> bytes);

    // Writes the SSRCs followed and the packets of other SSRCs into the
    // document's run notes; a newly followed SSRC is written at once.
    void PublishNotes();

private:
    void Follow(CPacketInfo& packet);

    CPelzwickDoc& doc;
    std::int32_t linkType;
    CSsrcFollower follower;
    RunNotes notes;
};

// 1 for each of the packet's verdicts that is wrong, in the verdict order.
ChecksumErrors WrongVerdicts(const CPacketInfo& packet);

}  // namespace pelzwick
