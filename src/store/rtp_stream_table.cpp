/*
 * Turns a stream summary into a row of text cells. The cells match kRtpStreamColumns by position
 * alone, so adding, moving or removing a column there needs the same change in the initializer
 * here.
 */
#include "store/rtp_stream_table.h"

#include <arpa/inet.h>

#include <cstdio>

#include "store/traffic_record.h"

namespace pelzwick {

namespace {

// Any negative total becomes an empty cell, so a counted zero ("0") stays distinct from it.
std::string Total(std::int64_t value) { return value < 0 ? std::string() : std::to_string(value); }

}  // namespace

// Any family other than kFamilyIPv6 is formatted as IPv4, which reads just the first four bytes of
// the address.
std::string FormatRtpAddress(std::int32_t family, const Ipv6Address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const int af = family == kFamilyIPv6 ? AF_INET6 : AF_INET;
    if (inet_ntop(af, address.data(), text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

// snprintf returns the length the whole text needs, so a number too long for the buffer gives an
// empty string instead of cut-off digits.
std::string FormatMilliseconds(double milliseconds) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.3f", milliseconds);
    return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                             : std::string();
}

RtpStreamCells FormatRtpStreamCells(const RtpStreamSummary& s) {
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "0x%08x", static_cast<unsigned>(s.key.ssrc));
    return {
        FormatRtpAddress(s.key.family, s.key.src),
        std::to_string(s.key.srcPort),
        FormatRtpAddress(s.key.family, s.key.dst),
        std::to_string(s.key.dstPort),
        ssrc,
        std::to_string(s.payloadType),
        std::to_string(s.packets),
        Total(s.lost),
        Total(s.duplicated),
        Total(s.reordered),
        Total(s.restarts),
        FormatMilliseconds(s.maxDeltaMs),
        FormatMilliseconds(s.meanJitterMs),
        FormatMilliseconds(s.maxJitterMs),
        FormatTime(s.firstTime.seconds, kDateTimeFormat),
        FormatTime(s.lastTime.seconds, kDateTimeFormat),
    };
}

}  // namespace pelzwick
