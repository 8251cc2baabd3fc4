/*
 * Turns captured frames into stored packets along two paths. Analyze takes one frame through every
 * step in run order; DecodeInto does the part that needs no order and collects it in a batch,
 * which Take later finishes in order. The SSRC follower and the run notes are the state that
 * depends on order, so the const decoding methods leave them alone. On both paths the follower
 * decides first, then the RTP stream register is fed, and the packets are stored last.
 */
#include "capture/frame_analysis.h"

#include <algorithm>
#include <limits>

#include "analysis/rtp_header.h"
#include "analysis/rtp_streams.h"

namespace pelzwick {

CFrameAnalyzer::CFrameAnalyzer(CPelzwickDoc& document, std::int32_t captureLinkType)
    : doc(document),
      linkType(captureLinkType),
      peakSlots(document.GetSeriesOptions().peakSlotMicros),
      follower(document.GetRtpSsrc()) {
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
    // The packet goes on without its frame, so callers pass `captured` beside it to the steps that
    // still read frame bytes.
    info.ReleaseFrame();
    return info;
}

template <typename Packet>
void CFrameAnalyzer::Follow(Packet& packet, std::uint32_t ssrc) {
    // A sequence number below zero marks a packet that did not match the selected stream;
    // DecodeInto uses the same test.
    if (doc.GetOptions().rtpSelector == kSelectNone || packet.GetRtpSeq() < 0) {
        return;
    }
    FollowMatch(packet, ssrc);
}

template <typename Packet>
bool CFrameAnalyzer::FollowMatch(Packet& packet, std::uint32_t ssrc) {
    const std::size_t followedBefore = follower.GetFollowed().size();
    const CSsrcFollower::Decision decision = follower.Offer(ssrc, packet.GetTimeStamp());
    switch (decision) {
    case CSsrcFollower::Decision::Follow:
        break;
    case CSsrcFollower::Decision::Start:
        packet.MarkRtpStreamStart();
        break;
    case CSsrcFollower::Decision::Other:
        packet.LeaveRtpStream();
        break;
    }
    // Only a newly followed SSRC publishes here. The count of other SSRCs' packets can grow
    // without it, so a final PublishNotes after the last frame is needed to bring that count up to
    // date.
    if (follower.GetFollowed().size() != followedBefore) {
        PublishNotes();
    }
    return decision != CSsrcFollower::Decision::Other;
}

void CFrameAnalyzer::Follow(CPacketInfo& packet) { Follow(packet, packet.GetRtpSsrc()); }

ChecksumErrors CFrameAnalyzer::Analyze(const CaptureHeader& header, std::span<const std::uint8_t> captured) {
    CPacketInfo info = Decode(header, captured);
    Follow(info);
    doc.GetRtpStreams().FeedFrame(info, captured);
    doc.AddPacket(info);
    return WrongVerdicts(info);
}

void CFrameAnalyzer::DecodeInto(const CaptureHeader& header, std::span<const std::uint8_t> captured,
                                DecodedBatch& batch) const {
    const CPacketInfo packet = Decode(header, captured);
    const auto index = static_cast<std::uint32_t>(batch.packets.size());
    // Seconds 10, 10, 12, 11, 12 record the indexes 0 and 2. The test for index 0 also replaces a
    // `newestSecond` left from the batch's previous use, which clear() does not reset.
    if (index == 0 || header.seconds > batch.newestSecond) {
        batch.newestSecond = header.seconds;
        batch.advances.push_back(index);
    }
    batch.packets.emplace_back(packet);
    batch.wireLengths.push_back(header.wireLength);
    batch.capturedLengths.push_back(header.capturedLength);
    // Only neighbouring frames share a run: seconds 10, 10, 12, 11, 12 make four runs, the second
    // 12 opening a new one.
    if (batch.runs.empty() || batch.runs.back().second != header.seconds) {
        DecodedBatch::SecondRun fresh;
        fresh.second = header.seconds;
        fresh.firstSlot = static_cast<std::uint32_t>(batch.slotBytes.size());
        batch.runs.push_back(fresh);
    }
    DecodedBatch::SecondRun& run = batch.runs.back();
    ++run.frames;
    run.wireBytes += header.wireLength;
    if (peakSlots.Count() != 0) {
        const std::uint32_t slot = peakSlots.SlotOf(header.microseconds);
        // The slot count test makes a new run open its own entry even when the previous run ended
        // in the same slot number. It also keeps back() from being called on an empty vector.
        if (run.slotCount == 0 || batch.slotBytes.back().slot != slot) {
            batch.slotBytes.push_back({slot, 0});
            ++run.slotCount;
        }
        batch.slotBytes.back().bytes += header.wireLength;
    }
    const ChecksumErrors errors = WrongVerdicts(packet);
    for (std::size_t i = 0; i < run.errors.size(); ++i) {
        run.errors[i] += errors[i];
    }
    const bool match = packet.GetRtpSeq() >= 0;
    if (match) {
        batch.matches.push_back({index, packet.GetRtpSsrc()});
    }
    // Facts of any other frame would only move the register's clock, as the
    // frame's time does without them.
    batch.rtp.Add(index, packet, captured, match);
}

void CFrameAnalyzer::Take(DecodedBatch& batch, std::size_t count) {
    count = std::min(count, batch.packets.size());
    // The matches are the packets DecodeInto matched against the selected
    // endpoint, their facts marked as the followed stream's until the SSRC
    // follower leaves one out.
    for (const DecodedBatch::Match& match : batch.matches) {
        // Matches were appended by rising index, so the first one at or past `count` ends the
        // loop.
        if (match.index >= count) {
            break;
        }
        if (!FollowMatch(batch.packets[match.index], match.ssrc)) {
            // FollowMatch has changed only the stored packet; the batch's facts must drop the
            // frame too, before the register reads them below.
            batch.rtp.Leave(match.index);
        }
    }
    const auto packets = std::span<const CStoredPacket>(batch.packets).first(count);
    doc.GetRtpStreams().FeedDecoded(packets, batch.rtp, batch.advances);
    doc.AddPackets(packets);
}

void CFrameAnalyzer::PublishNotes() {
    // The same `notes` object holds the undecoded link type set by the constructor, so publishing
    // again keeps it.
    notes.followedSsrcs = follower.GetFollowed();
    notes.otherSsrcPackets = follower.GetOtherPackets();
    doc.SetRunNotes(notes);
}

}  // namespace pelzwick
