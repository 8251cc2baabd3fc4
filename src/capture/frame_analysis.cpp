#include "capture/frame_analysis.h"

#include <algorithm>
#include <limits>

namespace pelzwick {

CFrameAnalyzer::CFrameAnalyzer(CPelzwickDoc& document, std::int32_t captureLinkType)
    : doc(document), linkType(captureLinkType), follower(document.GetRtpSsrc()) {
    if (!IsDecodedLinkType(linkType)) {
        notes.undecodedLinkType = linkType;
        doc.SetRunNotes(notes);
    }
}

CPacketInfo CFrameAnalyzer::Decode(const CaptureHeader& header, std::span<const std::uint8_t> captured) const {
    // A wire length beyond the 32-bit signed range cannot be a real frame;
    // kept positive so that the frame is still decoded from its captured bytes.
    const auto wireLength = static_cast<std::int32_t>(
        std::min<std::uint32_t>(header.wireLength, std::numeric_limits<std::int32_t>::max()));
    CPacketInfo info(&header, captured, wireLength);
    info.Decode(linkType);
    const CCaptureOption& options = doc.GetOptions();
    if (options.rtpSelector != kSelectNone) {
        info.MatchRtpStream(options.rtpAddress, options.rtpPort, options.rtpSelector, options.rtpFamily);
    }
    info.ReleaseFrame();
    return info;
}

void CFrameAnalyzer::Follow(CPacketInfo& packet) {
    if (doc.GetOptions().rtpSelector == kSelectNone) {
        return;
    }
    const std::size_t followedBefore = follower.GetFollowed().size();
    follower.Apply(packet);
    if (follower.GetFollowed().size() != followedBefore) {
        PublishNotes();
    }
}

ChecksumErrors CFrameAnalyzer::Analyze(const CaptureHeader& header, std::span<const std::uint8_t> captured) {
    CPacketInfo info = Decode(header, captured);
    Follow(info);
    doc.GetRtpStreams().FeedFrame(info, captured);
    doc.AddPacket(info);
    return WrongVerdicts(info);
}

void CFrameAnalyzer::Take(std::span<CPacketInfo> packets, std::span<const std::span<const std::uint8_t>> bytes) {
    for (CPacketInfo& packet : packets) {
        Follow(packet);
    }
    doc.GetRtpStreams().FeedFrames(packets, bytes.first(std::min(bytes.size(), packets.size())));
    doc.AddPackets(packets);
}

ChecksumErrors WrongVerdicts(const CPacketInfo& packet) {
    ChecksumErrors errors{};
    const ChecksumVerdicts& verdicts = packet.GetChecksumVerdicts();
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        errors[i] = verdicts[i] == kVerdictWrong ? 1 : 0;
    }
    return errors;
}

void CFrameAnalyzer::PublishNotes() {
    notes.followedSsrcs = follower.GetFollowed();
    notes.otherSsrcPackets = follower.GetOtherPackets();
    doc.SetRunNotes(notes);
}

}  // namespace pelzwick
