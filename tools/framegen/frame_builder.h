#pragma once

// Builds Ethernet II frames byte by byte for tests, benchmarks and the sample
// capture generator. A frame is described by plain structs (designated
// initialisers keep the call sites short) and serialised by BuildFrame():
//
//   using namespace pelzwick::framegen;
//   auto rtp = BuildFrame({.network = Ipv4{.src = Ip4(10, 0, 0, 1)},
//                          .transport = Udp{.dstPort = 5004,
//                                           .rtp = Rtp{.sequence = 7},
//                                           .payload = Bytes(160)}});
//   auto bad = BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop()}},
//                          .transport = Tcp{.checksum = Checksum::Corrupt()}});
//
// Every length and checksum field is computed from what is actually written,
// unless a knob overrides it. The checksums are summed by a deliberately plain
// RFC 1071 loop of this file, independent of the analysis library, so that a
// fault in the decoder's own summation cannot cancel out in a test.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace pelzwick::framegen {

using Mac = std::array<std::uint8_t, 6>;
using Ip4Addr = std::array<std::uint8_t, 4>;
using Ip6Addr = std::array<std::uint8_t, 16>;

constexpr Ip4Addr Ip4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {a, b, c, d};
}
// Parses a textual IPv6 address ("2001:db8::1"); all zeros when it does not parse.
Ip6Addr Ip6(std::string_view text);

// n bytes of a repeating, recognisable pattern (0, 1, 2, ...) starting at first.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0);

// How a checksum field is filled.
struct Checksum {
    enum class Mode : std::uint8_t {
        Correct,  // the right value (UDP: 0xFFFF when the sum comes out 0, RFC 768)
        Corrupt,  // a value that any verifier must reject: not 0, not the right one
        Fixed,    // exactly `value`, e.g. 0 or 0xFFFF
    };
    Mode mode = Mode::Correct;
    std::uint16_t value = 0;

    static Checksum Correct() { return {}; }
    static Checksum Corrupt() { return {Mode::Corrupt, 0}; }
    static Checksum Fixed(std::uint16_t v) { return {Mode::Fixed, v}; }
};

struct Ethernet {
    Mac dst{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
    Mac src{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    // Derived from the network layer when unset (PPPoE 0x8864, IPv4 0x0800,
    // IPv6 0x86DD, ARP 0x0806, raw 0x88B5).
    std::optional<std::uint16_t> etherType;
    // Pad the frame with zero bytes up to this length (60 = minimum frame
    // without FCS). Padding is not counted in any IP or UDP length.
    std::size_t padTo = 0;
};

// PPPoE session header (RFC 2516) plus the 2-byte PPP protocol field.
struct Pppoe {
    std::uint16_t sessionId = 1;
    // Derived when unset: 0x0021 for IPv4, 0x0057 for IPv6.
    std::optional<std::uint16_t> pppProtocol;
    // The PPPoE length field; derived (PPP protocol + payload) when unset.
    std::optional<std::uint16_t> length;
};

struct Ipv4 {
    Ip4Addr src = Ip4(192, 168, 0, 1);
    Ip4Addr dst = Ip4(192, 168, 0, 2);
    std::uint8_t tos = 0;
    std::uint16_t identification = 0x1234;
    std::uint8_t ttl = 64;
    bool reservedFlag = false;
    bool dontFragment = false;
    bool moreFragments = false;
    std::uint16_t fragmentOffset = 0;  // in 8-byte units, 13 bits
    // Raw option bytes, zero-padded to a multiple of 4.
    std::vector<std::uint8_t> options;
    // Overrides; derived from the content when unset.
    std::optional<std::uint8_t> protocol;
    std::optional<std::uint8_t> ihl;             // in 32-bit words
    std::optional<std::uint16_t> totalLength;
    Checksum checksum;
};

// One IPv6 extension header. The next-header byte is filled in by the builder;
// `body` holds everything after the first two bytes (for ESP: every byte).
struct Ipv6Extension {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> body;
    // Fragment header fields (type 44).
    std::uint16_t fragmentOffset = 0;  // in 8-byte units
    bool moreFragments = false;
    std::uint32_t identification = 0;
    // The length byte; derived from body when unset (unused for 44 and 50).
    std::optional<std::uint8_t> lengthByte;

    // Options headers of (lengthByte + 1) * 8 bytes, filled with a PadN option.
    static Ipv6Extension HopByHop(std::uint8_t lengthByte = 0);
    static Ipv6Extension Routing(std::uint8_t lengthByte = 0);
    // A routing header of `routingType` with its addresses (type 0 and 2:
    // Address[1..n] behind 4 reserved bytes; type 4, a Segment Routing
    // Header: last entry, flags and tag, then Segment List[0..n-1]). With
    // segments left, the builder's transport checksums take the final
    // destination (RFC 8200 section 8.1): the last address of type 0 and 2,
    // Segment List[0] of type 4.
    static Ipv6Extension Routing(std::uint8_t routingType, std::uint8_t segmentsLeft, std::vector<Ip6Addr> addresses);
    static Ipv6Extension DestOptions(std::uint8_t lengthByte = 0);
    static Ipv6Extension Fragment(std::uint16_t offset, bool more, std::uint32_t id = 1);
    // Authentication header of (lengthByte + 2) * 4 bytes (RFC 4302: 4 = 96-bit ICV).
    static Ipv6Extension Auth(std::uint8_t lengthByte = 4);
    // ESP: SPI and sequence number; the transport that follows is written
    // behind it as if it were the (unencrypted) payload.
    static Ipv6Extension Esp(std::uint32_t spi = 0x100, std::uint32_t seq = 1);
};

struct Ipv6 {
    Ip6Addr src = Ip6("2001:db8::1");
    Ip6Addr dst = Ip6("2001:db8::2");
    std::uint8_t trafficClass = 0;
    std::uint32_t flowLabel = 0;
    std::uint8_t hopLimit = 64;
    std::vector<Ipv6Extension> extensions;  // in wire order
    // Overrides; derived when unset.
    std::optional<std::uint8_t> nextHeader;
    std::optional<std::uint16_t> payloadLength;
};

struct Arp {
    std::uint16_t opcode = 1;  // 1 request, 2 reply
    Mac senderMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    Ip4Addr senderIp = Ip4(192, 168, 0, 1);
    Mac targetMac{};
    Ip4Addr targetIp = Ip4(192, 168, 0, 2);
};

// Arbitrary bytes after the Ethernet (or PPPoE) header.
struct RawNetwork {
    std::vector<std::uint8_t> bytes;
};

using Network = std::variant<std::monostate, Ipv4, Ipv6, Arp, RawNetwork>;

// RTP fixed header (RFC 3550 section 5.1), 12 bytes, version 2.
struct Rtp {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0x11223344;
    std::uint8_t payloadType = 0;  // 0 = PCMU
    bool marker = false;
};

struct Udp {
    std::uint16_t srcPort = 40000;
    std::uint16_t dstPort = 5004;
    std::optional<Rtp> rtp;  // written before payload when set
    std::vector<std::uint8_t> payload;
    std::optional<std::uint16_t> length;  // the UDP length field
    Checksum checksum;
};

// TCP flag bits (RFC 9293).
inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpPsh = 0x08;
inline constexpr std::uint8_t kTcpAck = 0x10;

struct Tcp {
    std::uint16_t srcPort = 40001;
    std::uint16_t dstPort = 80;
    std::uint32_t seq = 1000;
    std::uint32_t ack = 0;
    std::uint8_t flags = kTcpAck;
    std::uint16_t window = 65535;
    std::uint16_t urgent = 0;
    std::vector<std::uint8_t> options;  // zero-padded to a multiple of 4
    std::vector<std::uint8_t> payload;
    Checksum checksum;
};

// ICMP (over IPv4) or ICMPv6 (over IPv6) echo.
struct IcmpEcho {
    std::optional<std::uint8_t> type;  // default: echo request, 8 or 128
    std::uint8_t code = 0;
    std::uint16_t identifier = 1;
    std::uint16_t sequence = 1;
    std::vector<std::uint8_t> payload;
    Checksum checksum;
};

// Arbitrary upper-layer bytes with the given IP protocol number.
struct RawTransport {
    std::uint8_t protocol = 253;  // RFC 3692 experimental
    std::vector<std::uint8_t> bytes;
};

using Transport = std::variant<std::monostate, Udp, Tcp, IcmpEcho, RawTransport>;

struct Frame {
    Ethernet ethernet;
    std::optional<Pppoe> pppoe;
    Network network;
    Transport transport;  // ignored for Arp and RawNetwork
};

// The frame's bytes, without FCS.
std::vector<std::uint8_t> BuildFrame(const Frame& frame);

// Byte offsets of the layers in a built frame (std::nullopt where absent), so
// that a test can flip a bit at a known place.
struct Layout {
    std::size_t networkOffset = 14;
    std::optional<std::size_t> transportOffset;
    std::optional<std::size_t> payloadOffset;  // first byte after the transport header
    std::size_t length = 0;                    // without padding
};
Layout LayoutOf(const Frame& frame);

// Link-layer header types as pcap_datalink() names them, for RewrapFrame.
enum class Link : std::uint8_t {
    Ethernet,     // 1: the frame as built
    Vlan,         // 1: one 802.1Q tag (VLAN 100) before the EtherType
    QinQ,         // 1: an 802.1ad tag (VLAN 200), then an 802.1Q tag (VLAN 100)
    LinuxSll,     // 113: Linux cooked v1, packet type "to us", ARPHRD_ETHER
    LinuxSll2,    // 276: Linux cooked v2
    LinuxSll2Vlan,  // 276: cooked v2 of a tagged frame (-i any): protocol 0x8100, the tag (VLAN 100) in the payload
    Raw,          // 12 (101 in files): the IP packet alone
    RawIpv4,      // 228
    RawIpv6,      // 229
    Null,         // 0: 4-byte AF, little-endian (AF_INET 2, AF_INET6 30 as macOS writes)
    NullBigEndian,  // 0, written by a big-endian host (AF_INET6 28 as FreeBSD writes)
    Loop,         // 108: 4-byte AF in network order (AF_INET6 24 as OpenBSD writes)
};

// The DLT_ value pcap_open_dead / pcap_dump_open take for the link.
int LinkTypeOf(Link link);

// A built Ethernet II frame carried by another link layer: the 14-byte
// Ethernet header replaced by that link's header (for the tagged kinds, tags
// inserted before the EtherType). The network bytes stay as they are.
std::vector<std::uint8_t> RewrapFrame(const std::vector<std::uint8_t>& ethernetFrame, Link link);

}  // namespace pelzwick::framegen
