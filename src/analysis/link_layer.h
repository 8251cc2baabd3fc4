#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pelzwick {

// Link-layer header types as libpcap's pcap_datalink() reports them (its
// DLT_ values; for these types the same numbers as the LINKTYPE_ values of
// the file formats, except raw IP, which files name 101 and Linux's libpcap
// reports as 12).
inline constexpr std::int32_t kLinkTypeNull = 0;        // BSD loopback, 4-byte AF in the writer's byte order
inline constexpr std::int32_t kLinkTypeEthernet = 1;    // Ethernet II, 802.1Q / 802.1ad / 0x9100 tags
inline constexpr std::int32_t kLinkTypeRaw = 12;        // raw IP, version nibble decides
inline constexpr std::int32_t kLinkTypeRawOpenBsd = 14;  // raw IP as OpenBSD numbers it
inline constexpr std::int32_t kLinkTypeRawFile = 101;   // raw IP as capture files name it
inline constexpr std::int32_t kLinkTypeLoop = 108;      // OpenBSD loopback, 4-byte AF in network order
inline constexpr std::int32_t kLinkTypeLinuxSll = 113;  // Linux cooked capture v1 ("any")
inline constexpr std::int32_t kLinkTypeIpv4 = 228;      // raw IPv4
inline constexpr std::int32_t kLinkTypeIpv6 = 229;      // raw IPv6
inline constexpr std::int32_t kLinkTypeLinuxSll2 = 276;  // Linux cooked capture v2

// The link types whose frames are decoded: one table for the decoder and
// the own file reader, which reads files of exactly these types itself.
inline constexpr std::array<std::int32_t, 10> kDecodedLinkTypes = {
    kLinkTypeNull,     kLinkTypeEthernet, kLinkTypeRaw,  kLinkTypeRawOpenBsd, kLinkTypeRawFile,
    kLinkTypeLoop,     kLinkTypeLinuxSll, kLinkTypeIpv4, kLinkTypeIpv6,       kLinkTypeLinuxSll2,
};

// EtherTypes the decoder acts on.
inline constexpr std::uint16_t kEtherIpv4 = 0x0800;
inline constexpr std::uint16_t kEtherPppoeSession = 0x8864;
inline constexpr std::uint16_t kEtherIpv6 = 0x86DD;

// Whether frames of this link type are decoded (it is in kDecodedLinkTypes);
// frames of any other type count in the bit rate only.
bool IsDecodedLinkType(std::int32_t linkType);

// What lies behind the link header: the EtherType that names the payload (for
// the link types without one, 0x0800 or 0x86DD as the header or the IP
// version says) and the payload's offset from the start of the frame.
struct NetworkLayer {
    std::uint16_t etherType = 0;
    std::size_t offset = 0;
};

// The link header of one captured frame, VLAN tags stepped over. None when
// the link type is not decoded or the captured bytes do not hold the header.
// For Ethernet the frame must be longer than 12 bytes on the wire (the caller
// checks the wire length); the result's etherType may name anything (ARP,
// PPPoE discovery ...), which the caller decides on.
std::optional<NetworkLayer> LocateNetworkLayer(std::int32_t linkType, std::span<const std::uint8_t> frame);

}  // namespace pelzwick
