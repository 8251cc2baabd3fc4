#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pelzwick {

// The fixed RTP header (RFC 3550 section 5.1) at the start of a UDP payload.
struct RtpHeader {
    std::uint8_t version = 0;
    bool marker = false;
    std::uint8_t payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
};

inline constexpr std::size_t kRtpFixedHeader = 12;
// The version in the first byte's top bits, the payload type in the second
// byte's low seven.
inline constexpr std::uint8_t kRtpVersionShift = 6;
inline constexpr std::uint8_t kRtpPayloadTypeMask = 0x7F;

// The header of `payload`; nothing when fewer than 12 bytes were captured.
std::optional<RtpHeader> ReadRtpHeader(std::span<const std::uint8_t> payload);

// True for a version 2 header whose payload type is not one of 72-76, the
// values an RTCP packet's type byte (200-204) takes in that position.
bool IsRtpCandidate(const RtpHeader& header);
// The same of a header's version and payload type.
inline bool IsRtpCandidate(std::uint8_t version, std::uint8_t payloadType) {
    constexpr std::uint8_t kRtcpTypesFirst = 72;  // 200 (SR) without the marker bit
    constexpr std::uint8_t kRtcpTypesLast = 76;   // 204 (APP)
    return version == 2 && (payloadType < kRtcpTypesFirst || payloadType > kRtcpTypesLast);
}

}  // namespace pelzwick
