/*
 * Checks what a user typed for one end of an RTP stream and turns it into an endpoint or a
 * refusal, one of which an EndpointCheck carries. Command-line text enters at ParseEndpointText,
 * which splits it and passes the pieces to the IPv4 or IPv6 check; callers with separate fields
 * can use those checks directly. SelectionFor then makes a run selection from an accepted
 * endpoint. SSRC numbers have their own parser and formatter, and no state is kept between calls.
 */
#include "store/stream_endpoint.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "analysis/packet_info.h"

namespace pelzwick {

namespace {

// Leaves endpoint empty, which is what makes ok() false.
EndpointCheck Refuse(StreamSide side, std::string reason = {}) {
    EndpointCheck check;
    check.refusal = Refusal{side == StreamSide::Source ? RefusalKind::SourceEndpointRefused
                                                       : RefusalKind::DestinationEndpointRefused,
                            {}, 0, std::move(reason)};
    return check;
}

// A port field that holds something, but no port.
EndpointCheck RefusePort(StreamSide side, std::string_view portText) {
    EndpointCheck check;
    check.refusal = Refusal{side == StreamSide::Source ? RefusalKind::SourcePortOutOfRange
                                                       : RefusalKind::DestinationPortOutOfRange,
                            {}, 0, std::string(portText)};
    return check;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A field of a dotted quad: 1-3 decimal digits, value 0-255.
std::optional<std::uint8_t> ParseIpv4Field(std::string_view text) {
    // Three digits at most keep the value below 1000, so it can't overflow before the range test.
    // Leading zeros stay decimal: "010" is 10.
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint16_t ParsePortText(std::string_view text) {
    // Only a whole decimal number names a port: "70540" must not follow 5004
    // (its low 16 bits), nor "5004junk" follow 5004.
    if (text.empty() || text.size() > 5) {
        return 0;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return 0;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Five digits reach at most 99999, which fits the 32-bit value, so "70540" is refused here,
    // not cut to its low 16 bits. "0" also ends as 0, meaning no port.
    return value > 0xFFFFu ? 0 : static_cast<std::uint16_t>(value);
}

EndpointCheck CheckIpv4Endpoint(StreamSide side, const Ipv4Fields& fields,
                                std::string_view portText) {
    StreamEndpoint endpoint;
    endpoint.port = ParsePortText(portText);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The address is judged before the port, so a missing field is reported even if the port
        // is bad too.
        if (!fields[i]) {
            return Refuse(side);
        }
        endpoint.address[i] = *fields[i];
    }
    if (endpoint.port == 0) {
        // An empty port counts as an unfinished endpoint; "70540" is reported as a port error with
        // its text.
        return portText.empty() ? Refuse(side) : RefusePort(side, portText);
    }
    endpoint.family = kFamilyIPv4;
    EndpointCheck check;
    check.endpoint = endpoint;
    return check;
}

EndpointCheck CheckIpv6Endpoint(StreamSide side, const std::string& addressText,
                                std::string_view portText) {
    StreamEndpoint endpoint;
    endpoint.port = ParsePortText(portText);

    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int status = getaddrinfo(addressText.c_str(), nullptr, &hints, &result);
    if (status != 0) {
        // A failed call hands over no list, so there is nothing to free on this path.
        return Refuse(side, gai_strerror(status));
    }
    bool found = false;
    for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET6 && ai->ai_addr != nullptr &&
            ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            // Copying into a local sockaddr_in6 avoids reading the generic address through a cast
            // pointer; the length test above ensures enough bytes.
            std::memcpy(&in6, ai->ai_addr, sizeof in6);
            std::memcpy(endpoint.address.data(), &in6.sin6_addr, endpoint.address.size());
            found = true;
            break;
        }
    }
    // The address bytes are already copied out, so the list can go before the checks that may
    // return.
    freeaddrinfo(result);
    if (!found || (endpoint.port == 0 && portText.empty())) {
        return Refuse(side);
    }
    if (endpoint.port == 0) {
        return RefusePort(side, portText);
    }
    endpoint.family = kFamilyIPv6;
    EndpointCheck check;
    check.endpoint = endpoint;
    return check;
}

EndpointCheck ParseEndpointText(StreamSide side, std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return Refuse(side);
        }
        const std::string address(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        std::string_view port;
        // Text after the bracket without a colon leaves the port empty, so "[::1]5004" is refused.
        if (!rest.empty() && rest.front() == ':') {
            port = rest.substr(1);
        }
        return CheckIpv6Endpoint(side, address, port);
    }

    const auto colon = text.rfind(':');
    const std::string_view address = text.substr(0, colon);
    const std::string_view port =
        colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    Ipv4Fields fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto dot = address.find('.', start);
        const bool last = i + 1 == fields.size();
        // Too few dots leave the remaining fields unset, which CheckIpv4Endpoint refuses.
        if (!last && dot == std::string_view::npos) {
            break;
        }
        // The last field runs to the end of the address, so surplus parts aren't dropped:
        // "10.0.0.2.9" gives "2.9", which fails at its dot.
        const auto end = last ? address.size() : dot;
        fields[i] = ParseIpv4Field(address.substr(start, end - start));
        start = end + 1;
    }
    return CheckIpv4Endpoint(side, fields, port);
}

RunSelection SelectionFor(StreamSide side, const StreamEndpoint& endpoint) {
    RunSelection selection;
    selection.checkChecksum = true;
    selection.rtpCheck = true;
    selection.family = endpoint.family;
    // Just the named side is filled in; the other keeps RunSelection's defaults.
    if (side == StreamSide::Source) {
        selection.srcAddress = endpoint.address;
        selection.srcPort = endpoint.port;
    } else {
        selection.dstAddress = endpoint.address;
        selection.dstPort = endpoint.port;
    }
    return selection;
}

std::optional<std::uint32_t> ParseSsrcText(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // The size test leaves a bare "0x" whole, and it then fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Each digit moves the value up four bits: "1a" gives 1, then 16 + 10 = 26. Eight digits
        // fill the 32 bits exactly.
        value = value << 4 | digit;
    }
    return value;
}

std::string FormatSsrc(std::uint32_t ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(ssrc));
    return text;
}

}  // namespace pelzwick
