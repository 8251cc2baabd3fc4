#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/capture_option.h"
#include "store/refusal.h"

namespace pelzwick {

// Which end of the RTP stream the user names.
enum class StreamSide { Source, Destination };

// One validated end of the selected stream, as the option dialogs and the
// headless command hand it to ApplyRunSelection.
struct StreamEndpoint {
    std::array<std::uint8_t, 16> address{};  // network order; IPv4 in the first 4 bytes
    std::uint16_t port = 0;
    std::int32_t family = 0;  // kFamilyIPv4 or kFamilyIPv6
};

// The outcome of checking what the user typed for one side. On refusal,
// `refusal` says which side (SourceEndpointRefused,
// DestinationEndpointRefused); its reason carries the resolver's own text
// when the IPv6 conversion failed (empty otherwise). A port field that holds
// something other than a port 1-65535 (with the address filled in) is
// SourcePortOutOfRange or DestinationPortOutOfRange, the text as reason.
struct EndpointCheck {
    std::optional<StreamEndpoint> endpoint;
    std::optional<Refusal> refusal;

    bool ok() const { return endpoint.has_value(); }
};

// The port the text names: a whole decimal number 1-65535 and nothing else;
// 0 (no port) for anything else ("65536", "70540", "5004x", "", " 5004").
std::uint16_t ParsePortText(std::string_view text);

// IPv4 address fields as an address control holds them: a field that is not
// filled in is std::nullopt.
using Ipv4Fields = std::array<std::optional<std::uint8_t>, 4>;

// Refused unless all four fields are filled in and the port is not 0.
EndpointCheck CheckIpv4Endpoint(StreamSide side, const Ipv4Fields& fields,
                                std::string_view portText);

// The address must be a numeric IPv6 address (getaddrinfo with
// AI_NUMERICHOST, so host names are refused); the port must not be 0.
EndpointCheck CheckIpv6Endpoint(StreamSide side, const std::string& addressText,
                                std::string_view portText);

// Command-line form of one side: "10.0.0.2:5004" or "[2001:db8::2]:5004".
// The same rules and texts as the dialogs apply: an IPv4 field is filled in
// when it is a decimal number 0-255, anything else counts as not filled.
EndpointCheck ParseEndpointText(StreamSide side, std::string_view text);

// An RTP SSRC as the user types it: 1 to 8 hexadecimal digits, with or
// without a leading "0x" ("0x1a2B3c4D", "1a2b3c4d"); leading and trailing
// blanks are ignored. Anything else is none.
std::optional<std::uint32_t> ParseSsrcText(std::string_view text);

// "0x%08x", as the program shows an SSRC everywhere.
std::string FormatSsrc(std::uint32_t ssrc);

// The selection a file load or live capture receives for one validated side,
// with checksum verification on (the dialogs force it on with the RTP check).
RunSelection SelectionFor(StreamSide side, const StreamEndpoint& endpoint);

}  // namespace pelzwick
