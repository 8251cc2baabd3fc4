#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/packet_info.h"
#include "analysis/ssrc_follower.h"
#include "store/document.h"
#include "store/packet_store.h"
#include "store/sample_accounting.h"
#include "store/rtp_stream_register.h"
#include "store/traffic_record.h"

namespace pelzwick {

// Frames decoded away from the run's order (CFrameAnalyzer::DecodeInto),
// reduced to what the ordered steps read of them, so that those steps touch
// a few bytes per frame and the frames' bytes only for RTP.
struct DecodedBatch {
    // A frame that matches the selected stream: which SSRC it carries.
    struct Match {
        std::uint32_t index = 0;
        std::uint32_t ssrc = 0;
    };
    // The frames of one second that follow each other in the batch, summed.
    struct SecondRun {
        std::int64_t second = 0;
        std::uint32_t frames = 0;
        std::uint64_t wireBytes = 0;
        std::array<std::int32_t, 4> errors{};  // wrong verdicts per layer
        // Its frames' bytes by peak slot: slotBytes[firstSlot .. firstSlot + slotCount - 1].
        std::uint32_t firstSlot = 0;
        std::uint32_t slotCount = 0;
    };
    // One per frame, in order (the frame's second and checksum errors are
    // in its stored record).
    std::vector<CStoredPacket> packets;
    std::vector<std::uint32_t> wireLengths;
    std::vector<std::uint32_t> capturedLengths;
    std::vector<SecondRun> runs;  // in order, covering every frame
    std::vector<SlotBytes> slotBytes;  // of the runs, in order
    std::vector<Match> matches;          // by index
    // By index: the frames whose RTP facts the stream register reads (RTP
    // candidates and matches).
    CRtpBatchFacts rtp;
    // The frames whose second is later than every earlier frame's of the
    // batch (the first frame always): the only ones without facts that can
    // move the register's clock.
    std::vector<std::uint32_t> advances;
    std::int64_t newestSecond = 0;  // of the frames so far

    void clear() {
        packets.clear();
        wireLengths.clear();
        capturedLengths.clear();
        runs.clear();
        slotBytes.clear();
        matches.clear();
        rtp.clear();
        advances.clear();
    }
};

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

    // The decoded packet, its frame released. Depends on no other frame and
    // may run on any thread.
    CPacketInfo Decode(const CaptureHeader& header, std::span<const std::uint8_t> captured) const;
    // Analyze in two parts, for frames decoded away from the run's order.
    // DecodeInto decodes a frame and appends what the rest reads of it to
    // `batch`; it may run on any thread. Take then does the rest for the
    // first `count` frames of a batch, in frame order, and stores them; the
    // batches reach it in frame order too.
    void DecodeInto(const CaptureHeader& header, std::span<const std::uint8_t> captured, DecodedBatch& batch) const;
    void Take(DecodedBatch& batch, std::size_t count);

    // Writes the SSRCs followed and the packets of other SSRCs into the
    // document's run notes; a newly followed SSRC is written at once.
    void PublishNotes();

private:
    void Follow(CPacketInfo& packet);
    // The follower's decision for a packet or a stored record of `ssrc`;
    // FollowMatch for one that matched the selected endpoint: false when it
    // is left out of the stream (another SSRC).
    template <typename Packet>
    void Follow(Packet& packet, std::uint32_t ssrc);
    template <typename Packet>
    bool FollowMatch(Packet& packet, std::uint32_t ssrc);

    CPelzwickDoc& doc;
    std::int32_t linkType;
    CPeakSlots peakSlots;  // of the run, when it was made
    CSsrcFollower follower;
    RunNotes notes;
};

// 1 for each of the packet's verdicts that is wrong, in the verdict order.
inline ChecksumErrors WrongVerdicts(const CPacketInfo& packet) { return WrongVerdicts(packet.GetChecksumVerdicts()); }

}  // namespace pelzwick
