/*
 * Decodes the fixed RTP header field by field in wire order; the candidate test then needs only
 * its version and payload type.
 */
#include "analysis/rtp_header.h"

#include "analysis/byte_reader.h"

namespace pelzwick {

namespace {

constexpr std::uint8_t kMarkerBit = 0x80;

}  // namespace

std::optional<RtpHeader> ReadRtpHeader(std::span<const std::uint8_t> payload) {
    ByteReader r(payload);
    const std::uint8_t first = r.u8();
    const std::uint8_t second = r.u8();
    RtpHeader header;
    header.version = static_cast<std::uint8_t>(first >> kRtpVersionShift);
    header.marker = (second & kMarkerBit) != 0;
    // A second byte of 200 (0xC8) splits into marker set and type 72, which IsRtpCandidate
    // rejects.
    header.payloadType = static_cast<std::uint8_t>(second & kRtpPayloadTypeMask);
    header.sequence = r.be16();
    header.timestamp = r.be32();
    header.ssrc = r.be32();
    // Checked once after the last read, so a partly filled header is never returned.
    if (!r.ok()) {
        return std::nullopt;
    }
    return header;
}

bool IsRtpCandidate(const RtpHeader& header) { return IsRtpCandidate(header.version, header.payloadType); }

}  // namespace pelzwick
