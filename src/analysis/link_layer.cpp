#include "analysis/link_layer.h"

#include "analysis/byte_reader.h"

#include <algorithm>

namespace pelzwick {
namespace {

// Tag protocol identifiers: 802.1Q, 802.1ad (QinQ outer tag) and the
// pre-standard QinQ value 0x9100. Each tag is 4 bytes: the identifier, then
// the tag control information; the next EtherType follows it.
bool IsVlanTag(std::uint16_t type) { return type == 0x8100 || type == 0x88A8 || type == 0x9100; }

// The EtherType at `at` with any stack of VLAN tags stepped over. Every step
// advances 4 bytes and needs its bytes captured, so the walk ends.
std::optional<NetworkLayer> EtherTypeAt(std::span<const std::uint8_t> frame, std::size_t at) {
    for (;;) {
        const auto type = ByteReader(frame).at(at).TryBe16();
        if (!type) {
            return std::nullopt;
        }
        if (!IsVlanTag(*type)) {
            return NetworkLayer{*type, at + 2};
        }
        at += 4;
    }
}

std::optional<NetworkLayer> ByIpVersion(std::span<const std::uint8_t> frame, std::size_t at) {
    const auto first = ByteReader(frame).at(at).TryU8();
    if (!first) {
        return std::nullopt;
    }
    switch (*first >> 4) {
    case 4:
        return NetworkLayer{kEtherIpv4, at};
    case 6:
        return NetworkLayer{kEtherIpv6, at};
    default:
        return NetworkLayer{0, at};
    }
}

// BSD address families: AF_INET is 2 everywhere; AF_INET6 is 10 on Linux,
// 24 on NetBSD and OpenBSD, 28 on FreeBSD, 30 on macOS.
std::uint16_t EtherTypeOfFamily(std::uint32_t family) {
    switch (family) {
    case 2:
        return kEtherIpv4;
    case 10:
    case 24:
    case 28:
    case 30:
        return kEtherIpv6;
    default:
        return 0;
    }
}

}  // namespace

bool IsDecodedLinkType(std::int32_t linkType) {
    return std::ranges::find(kDecodedLinkTypes, linkType) != kDecodedLinkTypes.end();
}

std::optional<NetworkLayer> LocateNetworkLayer(std::int32_t linkType, std::span<const std::uint8_t> frame) {
    switch (linkType) {
    case kLinkTypeEthernet:
        return EtherTypeAt(frame, 12);
    case kLinkTypeLinuxSll:
        // Packet type, ARPHRD type, address length, 8 address bytes, protocol.
        return EtherTypeAt(frame, 14);
    case kLinkTypeLinuxSll2: {
        // Protocol first, then reserved, interface index, ARPHRD type, packet
        // type, address length and 8 address bytes: 20 bytes in all.
        const auto type = ByteReader(frame).TryBe16();
        if (!type || !ByteReader(frame).CanRead(20)) {
            return std::nullopt;
        }
        if (!IsVlanTag(*type)) {
            return NetworkLayer{*type, 20};
        }
        // A tag left in the payload: its control information at 20, the
        // next EtherType at 22.
        return EtherTypeAt(frame, 22);
    }
    case kLinkTypeRaw:
    case kLinkTypeRawOpenBsd:
    case kLinkTypeRawFile:
        return ByIpVersion(frame, 0);
    case kLinkTypeIpv4:
        return NetworkLayer{kEtherIpv4, 0};
    case kLinkTypeIpv6:
        return NetworkLayer{kEtherIpv6, 0};
    case kLinkTypeNull: {
        // Written in the capturing host's byte order, which the file does not
        // record; the small family values are told apart in either order.
        const auto little = ByteReader(frame).TryLe32();
        if (!little) {
            return std::nullopt;
        }
        std::uint16_t type = EtherTypeOfFamily(*little);
        if (type == 0) {
            type = EtherTypeOfFamily(*ByteReader(frame).TryBe32());
        }
        return NetworkLayer{type, 4};
    }
    case kLinkTypeLoop: {
        const auto family = ByteReader(frame).TryBe32();
        if (!family) {
            return std::nullopt;
        }
        return NetworkLayer{EtherTypeOfFamily(*family), 4};
    }
    default:
        return std::nullopt;
    }
}

}  // namespace pelzwick
