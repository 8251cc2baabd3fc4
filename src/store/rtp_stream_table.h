#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/rtp_streams.h"

namespace pelzwick {

// The columns of the RTP stream list, in order. The keys name the CSV
// columns and the JSON members.
enum class RtpStreamCellKind { Text, Number };
struct RtpStreamColumn {
    const char* key;
    RtpStreamCellKind kind;
};
inline constexpr std::size_t kRtpStreamColumnCount = 16;
inline constexpr std::array<RtpStreamColumn, kRtpStreamColumnCount> kRtpStreamColumns{{
    {"src", RtpStreamCellKind::Text},
    {"src_port", RtpStreamCellKind::Number},
    {"dst", RtpStreamCellKind::Text},
    {"dst_port", RtpStreamCellKind::Number},
    {"ssrc", RtpStreamCellKind::Text},
    {"payload_type", RtpStreamCellKind::Number},
    {"packets", RtpStreamCellKind::Number},
    {"lost", RtpStreamCellKind::Number},
    {"duplicated", RtpStreamCellKind::Number},
    {"reordered", RtpStreamCellKind::Number},
    {"restarts", RtpStreamCellKind::Number},
    {"max_delta_ms", RtpStreamCellKind::Number},
    {"mean_jitter_ms", RtpStreamCellKind::Number},
    {"max_jitter_ms", RtpStreamCellKind::Number},
    {"first_time", RtpStreamCellKind::Text},
    {"last_time", RtpStreamCellKind::Text},
}};

// The cells of one stream: addresses as text (IPv6 in its RFC 5952 form),
// the SSRC as "0x%08x", milliseconds with three decimals, times in local
// time as "%Y/%m/%d %H:%M:%S". A total the discovery did not keep is empty.
using RtpStreamCells = std::array<std::string, kRtpStreamColumnCount>;
RtpStreamCells FormatRtpStreamCells(const RtpStreamSummary& stream);

// An address of the RTP selection's families as text.
std::string FormatRtpAddress(std::int32_t family, const Ipv6Address& address);
// Milliseconds with three decimals.
std::string FormatMilliseconds(double milliseconds);

}  // namespace pelzwick
