/*
 * Turns a Frame description into the bytes of an Ethernet frame, and can put another link header
 * on a finished one. Build works from the inside out: the transport segment first, then the
 * network header around it, then Ethernet and PPPoE, because lengths and checksums depend on what
 * they enclose. A length, type or protocol set in the description replaces the computed field
 * without adding or removing bytes, so a frame can contradict itself on purpose. BuildFrame and
 * LayoutOf run the same Build, so the offsets match the bytes. No state is kept between calls.
 */
#include "frame_builder.h"

#include <arpa/inet.h>

#include <algorithm>

#include <string>

namespace pelzwick::framegen {
namespace {

using ByteVec = std::vector<std::uint8_t>;

void Put8(ByteVec& out, std::uint8_t v) { out.push_back(v); }
// High byte first, which is network order on a host of either endianness; Put32 keeps it by
// writing its high half first.
void Put16(ByteVec& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(ByteVec& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v >> 16));
    Put16(out, static_cast<std::uint16_t>(v));
}
// The range must not be the output vector itself: inserting a vector's own elements into it is
// undefined.
template <typename Range>
void PutAll(ByteVec& out, const Range& r) {
    out.insert(out.end(), std::begin(r), std::end(r));
}
// Overwrites two bytes that are already there, with no bounds check. Callers first append a zero
// placeholder and fill it in once the length or checksum is known.
void Set16(ByteVec& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}
// Counts from `from`, so alignment is relative to where a header starts rather than to the whole
// buffer.
void PadTo4(ByteVec& out, std::size_t from) {
    while ((out.size() - from) % 4 != 0) out.push_back(0);
}

// Plain RFC 1071: 16-bit big-endian words, odd byte padded with zero, one's
// complement of the folded sum. Kept naive on purpose (see the header).
std::uint16_t Rfc1071(const ByteVec& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t word = static_cast<std::uint32_t>(bytes[i]) << 8;
        if (i + 1 < bytes.size()) word |= bytes[i + 1];
        sum += word;
        // Folding after each word keeps the sum within 16 bits, so no input length can overflow
        // it: 0xFFFF + 0xFFFF = 0x1FFFE folds to 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// The value to store for a field whose correct checksum is `computed`.
std::uint16_t ChecksumValue(const Checksum& knob, std::uint16_t computed, bool udp) {
    switch (knob.mode) {
    // Stored as given, 0 included, even for UDP.
    case Checksum::Mode::Fixed:
        return knob.value;
    case Checksum::Mode::Corrupt: {
        // Neither the right value nor 0 ("not sent"), nor 0xFFFF when the sum is 0.
        auto bad = static_cast<std::uint16_t>(computed ^ 0x0100);
        // Flipping one bit gives 0 only for a computed 0x0100; flipping the lowest bit instead
        // stores 0x0101.
        if (bad == 0) bad = static_cast<std::uint16_t>(computed ^ 0x0001);
        return bad;
    }
    case Checksum::Mode::Correct:
        break;
    }
    // A UDP checksum field of 0 means that none was sent, so a computed 0 goes out as its one's
    // complement equal, 0xFFFF. The other protocols store 0 as it is.
    return (udp && computed == 0) ? 0xFFFF : computed;
}

// Where an IPv6 packet ends up: behind a routing header with segments left,
// its last address (type 0, 2) or Segment List[0] (type 4).
Ip6Addr FinalDestination(const Ipv6& ip6) {
    // Without a usable routing header the packet ends at its own destination. With several, the
    // last one that qualifies wins, since each overwrites the result.
    Ip6Addr final = ip6.dst;
    for (const Ipv6Extension& e : ip6.extensions) {
        // The body leaves out the next header and length bytes, so it starts with the routing type
        // and segments left. Four more bytes and one whole address make 22, the least that can be
        // read here.
        if (e.type != 43 || e.body.size() < 2 + 4 + 16 || e.body[1] == 0) {
            continue;
        }
        const std::uint8_t type = e.body[0];
        std::size_t at = 0;
        if (type == 0 || type == 2) {
            // Whole addresses only. Two addresses give a body of 38 bytes: 32 / 16 - 1 = 1, so the
            // last one starts at 6 + 16 = 22.
            at = 6 + ((e.body.size() - 6) / 16 - 1) * 16;
        } else if (type == 4) {
            at = 6;
        } else {
            continue;
        }
        std::copy(e.body.begin() + static_cast<std::ptrdiff_t>(at), e.body.begin() + static_cast<std::ptrdiff_t>(at + 16),
                  final.begin());
    }
    return final;
}

// The addresses the pseudo header needs. For IPv6, dst6 is the final destination, which can differ
// from the address in the IPv6 header.
struct NetworkInfo {
    bool v6 = false;
    Ip4Addr src4{}, dst4{};
    Ip6Addr src6{}, dst6{};
};

// Checksum over the pseudo header (when pseudoLength is set) and the segment.
std::uint16_t TransportChecksum(const NetworkInfo& net, std::uint8_t protocol,
                                std::optional<std::uint32_t> pseudoLength, const ByteVec& segment) {
    ByteVec all;
    // Without a length the sum covers the segment alone and `protocol` plays no part, which is the
    // case for ICMP over IPv4.
    if (pseudoLength) {
        if (net.v6) {  // RFC 8200 section 8.1
            PutAll(all, net.src6);
            PutAll(all, net.dst6);
            Put32(all, *pseudoLength);
            Put16(all, 0);
            Put8(all, 0);
            Put8(all, protocol);
        } else {  // RFC 768 / RFC 9293
            PutAll(all, net.src4);
            PutAll(all, net.dst4);
            Put8(all, 0);
            Put8(all, protocol);
            Put16(all, static_cast<std::uint16_t>(*pseudoLength));
        }
    }
    PutAll(all, segment);
    return Rfc1071(all);
}

// The number that announces the transport in the IP header or in the last extension header. ICMP
// echo is the one real transport whose number depends on the IP version.
std::uint8_t ProtocolOf(const Transport& t, bool v6) {
    if (std::holds_alternative<Udp>(t)) return 17;
    if (std::holds_alternative<Tcp>(t)) return 6;
    if (std::holds_alternative<IcmpEcho>(t)) return v6 ? 58 : 1;
    if (const auto* raw = std::get_if<RawTransport>(&t)) return raw->protocol;
    return v6 ? 59 : 253;  // "no next header" / experimental
}

// headerLength counts the bytes before the payload; it stays 0 for a raw or absent transport,
// where no payload start is known.
struct Segment {
    ByteVec bytes;
    std::size_t headerLength = 0;
};

// Each branch writes its checksum field as 0, completes the other fields and the payload, and only
// then sums, so the field itself adds nothing. An absent transport gives an empty segment.
Segment BuildTransport(const Transport& t, const NetworkInfo& net) {
    Segment seg;
    ByteVec& out = seg.bytes;
    if (const auto* udp = std::get_if<Udp>(&t)) {
        Put16(out, udp->srcPort);
        Put16(out, udp->dstPort);
        Put16(out, 0);
        Put16(out, 0);
        if (udp->rtp) {
            const Rtp& r = *udp->rtp;
            Put8(out, 0x80);  // version 2, no padding, extension or CSRC
            Put8(out, static_cast<std::uint8_t>((r.marker ? 0x80 : 0) | (r.payloadType & 0x7F)));
            Put16(out, r.sequence);
            Put32(out, r.timestamp);
            Put32(out, r.ssrc);
        }
        // An RTP header counts as header here: 8 bytes without it, 20 with it.
        seg.headerLength = out.size();
        PutAll(out, udp->payload);
        // An overriding length goes into the field and the pseudo header alike, while the sum
        // still runs over all bytes really present.
        const auto length = udp->length.value_or(static_cast<std::uint16_t>(out.size()));
        Set16(out, 4, length);
        const auto sum = TransportChecksum(net, 17, length, out);
        Set16(out, 6, ChecksumValue(udp->checksum, sum, true));
    } else if (const auto* tcp = std::get_if<Tcp>(&t)) {
        Put16(out, tcp->srcPort);
        Put16(out, tcp->dstPort);
        Put32(out, tcp->seq);
        Put32(out, tcp->ack);
        Put16(out, 0);  // data offset, set below
        Put16(out, tcp->window);
        Put16(out, 0);
        Put16(out, tcp->urgent);
        PutAll(out, tcp->options);
        PadTo4(out, 0);
        seg.headerLength = out.size();
        // The offset is in 4-byte words in the upper four bits: 12 bytes of options make a 32-byte
        // header, 32 / 4 = 8, stored as 0x80. Four bits reach 60 bytes, which leaves 40 for
        // options.
        out[12] = static_cast<std::uint8_t>((seg.headerLength / 4) << 4);
        out[13] = tcp->flags;
        PutAll(out, tcp->payload);
        const auto sum = TransportChecksum(net, 6, static_cast<std::uint32_t>(out.size()), out);
        Set16(out, 16, ChecksumValue(tcp->checksum, sum, false));
    } else if (const auto* icmp = std::get_if<IcmpEcho>(&t)) {
        Put8(out, icmp->type.value_or(net.v6 ? 128 : 8));
        Put8(out, icmp->code);
        Put16(out, 0);
        Put16(out, icmp->identifier);
        Put16(out, icmp->sequence);
        seg.headerLength = out.size();
        PutAll(out, icmp->payload);
        // ICMPv6 has a pseudo header (RFC 4443 section 2.3), ICMP does not.
        std::optional<std::uint32_t> pseudo;
        if (net.v6) pseudo = static_cast<std::uint32_t>(out.size());
        // 58 matters only when `pseudo` is set, that is for IPv6.
        const auto sum = TransportChecksum(net, 58, pseudo, out);
        Set16(out, 2, ChecksumValue(icmp->checksum, sum, false));
    } else if (const auto* raw = std::get_if<RawTransport>(&t)) {
        PutAll(out, raw->bytes);
    }
    return seg;
}

struct Built {
    ByteVec bytes;
    Layout layout;
};

// The one place where frames are put together. An ARP or raw network part ignores the transport.
Built Build(const Frame& f) {
    Built result;
    ByteVec& out = result.bytes;
    Layout& layout = result.layout;

    const bool isV4 = std::holds_alternative<Ipv4>(f.network);
    const bool isV6 = std::holds_alternative<Ipv6>(f.network);

    // Network layer (and the transport inside it) first, so that lengths are known.
    ByteVec net;
    // Relative to the network header, since the link header's size is not settled yet. It stays
    // empty for ARP and raw network bytes.
    std::optional<std::size_t> transportInNet;
    std::size_t transportHeader = 0;
    if (const auto* ip = std::get_if<Ipv4>(&f.network)) {
        NetworkInfo info{.v6 = false, .src4 = ip->src, .dst4 = ip->dst};
        const Segment seg = BuildTransport(f.transport, info);
        ByteVec options = ip->options;
        while (options.size() % 4 != 0) options.push_back(0);
        const std::size_t headerLength = 20 + options.size();
        // An overriding value changes only the field; the options are still written in full and
        // the other lengths follow the real header.
        const auto ihl = ip->ihl.value_or(static_cast<std::uint8_t>(headerLength / 4));
        Put8(net, static_cast<std::uint8_t>(0x40 | (ihl & 0x0F)));
        Put8(net, ip->tos);
        Put16(net, ip->totalLength.value_or(static_cast<std::uint16_t>(headerLength + seg.bytes.size())));
        Put16(net, ip->identification);
        const std::uint16_t flags = static_cast<std::uint16_t>((ip->reservedFlag ? 0x8000 : 0) |
                                                               (ip->dontFragment ? 0x4000 : 0) |
                                                               (ip->moreFragments ? 0x2000 : 0));
        // The offset is in units of 8 bytes and is cut to 13 bits, so it can't spill into the
        // flags above it.
        Put16(net, static_cast<std::uint16_t>(flags | (ip->fragmentOffset & 0x1FFF)));
        Put8(net, ip->ttl);
        Put8(net, ip->protocol.value_or(ProtocolOf(f.transport, false)));
        Put16(net, 0);
        PutAll(net, ip->src);
        PutAll(net, ip->dst);
        PutAll(net, options);
        // Must run before the segment is appended, because the IPv4 checksum covers the header
        // only, and while bytes 10 and 11 are still 0.
        Set16(net, 10, ChecksumValue(ip->checksum, Rfc1071(net), false));
        transportInNet = net.size();
        transportHeader = seg.headerLength;
        PutAll(net, seg.bytes);
    } else if (const auto* ip6 = std::get_if<Ipv6>(&f.network)) {
        NetworkInfo info{.v6 = true, .src6 = ip6->src, .dst6 = FinalDestination(*ip6)};
        const Segment seg = BuildTransport(f.transport, info);
        ByteVec ext;
        const std::uint8_t upper = ProtocolOf(f.transport, true);
        for (std::size_t i = 0; i < ip6->extensions.size(); ++i) {
            const Ipv6Extension& e = ip6->extensions[i];
            // Each header names the type of the one after it, and the last names the transport.
            const std::uint8_t next = i + 1 < ip6->extensions.size() ? ip6->extensions[i + 1].type : upper;
            // ESP has no next header byte at its front, so none is written, and a length override
            // has no effect on it.
            if (e.type == 50) {  // ESP: SPI, sequence, then the payload (RFC 4303)
                PutAll(ext, e.body);
                continue;
            }
            Put8(ext, next);
            if (e.type == 44) {  // RFC 8200 section 4.5
                Put8(ext, 0);
                // The offset sits above three low bits: 185 units (1480 bytes) with more to come
                // is 185 * 8 + 1 = 0x05C9.
                Put16(ext, static_cast<std::uint16_t>((e.fragmentOffset << 3) | (e.moreFragments ? 1 : 0)));
                Put32(ext, e.identification);
                continue;
            }
            std::uint8_t lengthByte = 0;
            if (e.type == 51) {
                // This header counts 4-byte words less two, and the 2 adds the prefix missing from
                // the body: 22 bytes give 24 / 4 - 2 = 4.
                lengthByte = static_cast<std::uint8_t>((e.body.size() + 2) / 4 - 2);
            } else {
                // The others count 8-byte units less one: a routing body with two addresses has 38
                // bytes, so 40 / 8 - 1 = 4.
                lengthByte = static_cast<std::uint8_t>((e.body.size() + 2) / 8 - 1);
            }
            Put8(ext, e.lengthByte.value_or(lengthByte));
            PutAll(ext, e.body);
        }
        const std::uint8_t first = ip6->extensions.empty() ? upper : ip6->extensions.front().type;
        // Version 6 in the top four bits, then the traffic class, then the flow label, masked to
        // 20 bits to keep it out of the traffic class.
        Put32(net, 0x60000000u | (static_cast<std::uint32_t>(ip6->trafficClass) << 20) |
                       (ip6->flowLabel & 0xFFFFF));
        Put16(net, ip6->payloadLength.value_or(static_cast<std::uint16_t>(ext.size() + seg.bytes.size())));
        Put8(net, ip6->nextHeader.value_or(first));
        Put8(net, ip6->hopLimit);
        PutAll(net, ip6->src);
        PutAll(net, ip6->dst);
        PutAll(net, ext);
        transportInNet = net.size();
        transportHeader = seg.headerLength;
        PutAll(net, seg.bytes);
    } else if (const auto* arp = std::get_if<Arp>(&f.network)) {
        Put16(net, 1);       // Ethernet
        Put16(net, 0x0800);  // IPv4
        Put8(net, 6);
        Put8(net, 4);
        Put16(net, arp->opcode);
        PutAll(net, arp->senderMac);
        PutAll(net, arp->senderIp);
        PutAll(net, arp->targetMac);
        PutAll(net, arp->targetIp);
    } else if (const auto* raw = std::get_if<RawNetwork>(&f.network)) {
        PutAll(net, raw->bytes);
    }

    PutAll(out, f.ethernet.dst);
    PutAll(out, f.ethernet.src);
    // Stays in use for a raw or absent network part without PPPoE.
    std::uint16_t etherType = 0x88B5;
    if (f.pppoe) {
        etherType = 0x8864;
    } else if (isV4) {
        etherType = 0x0800;
    } else if (isV6) {
        etherType = 0x86DD;
    } else if (std::holds_alternative<Arp>(f.network)) {
        etherType = 0x0806;
    }
    Put16(out, f.ethernet.etherType.value_or(etherType));
    if (f.pppoe) {
        const std::uint16_t defaultPpp = isV6 ? 0x0057 : 0x0021;
        Put8(out, 0x11);  // version 1, type 1
        Put8(out, 0x00);  // session data
        Put16(out, f.pppoe->sessionId);
        // The PPP protocol field counts towards the length: 60 network bytes give 62.
        Put16(out, f.pppoe->length.value_or(static_cast<std::uint16_t>(2 + net.size())));
        Put16(out, f.pppoe->pppProtocol.value_or(defaultPpp));
    }
    // 14 without PPPoE, 22 with it.
    layout.networkOffset = out.size();
    if (transportInNet) {
        layout.transportOffset = layout.networkOffset + *transportInNet;
        if (!std::holds_alternative<std::monostate>(f.transport) &&
            !std::holds_alternative<RawTransport>(f.transport)) {
            // For plain IPv4 and UDP without options or RTP the offsets are 14, 34 and 42.
            layout.payloadOffset = *layout.transportOffset + transportHeader;
        }
    }
    PutAll(out, net);
    // Taken before the padding, so it tells the real packet from the filler. Padding only
    // lengthens a frame, never cuts it.
    layout.length = out.size();
    if (out.size() < f.ethernet.padTo) out.resize(f.ethernet.padTo, 0);
    return result;
}

Ipv6Extension OptionsHeader(std::uint8_t type, std::uint8_t lengthByte) {
    Ipv6Extension e;
    e.type = type;
    // (len + 1) * 8 bytes in all; the 2-byte prefix is written by the builder.
    const std::size_t bodyLength = (static_cast<std::size_t>(lengthByte) + 1) * 8 - 2;
    e.body.assign(bodyLength, 0);  // routing: type 0, segments left 0, reserved
    if (type != 43) {
        // One PadN option (RFC 8200 section 4.2) filling the whole header.
        e.body[0] = 1;
        e.body[1] = static_cast<std::uint8_t>(bodyLength - 2);
    }
    return e;
}

}  // namespace

Ip6Addr Ip6(std::string_view text) {
    Ip6Addr a{};
    // inet_pton needs a terminated string, which a string_view doesn't promise.
    const std::string s(text);
    // Unreadable text gives the all-zero address, the same result as "::", so callers can't tell
    // the two apart.
    if (inet_pton(AF_INET6, s.c_str(), a.data()) != 1) a.fill(0);
    return a;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> v(n);
    // Values wrap after 255: four bytes from 254 are 254, 255, 0, 1.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

Ipv6Extension Ipv6Extension::HopByHop(std::uint8_t lengthByte) { return OptionsHeader(0, lengthByte); }
// Segments left is 0 here, so FinalDestination passes over this header and the checksum uses the
// packet's own destination.
Ipv6Extension Ipv6Extension::Routing(std::uint8_t lengthByte) { return OptionsHeader(43, lengthByte); }
Ipv6Extension Ipv6Extension::DestOptions(std::uint8_t lengthByte) { return OptionsHeader(60, lengthByte); }

Ipv6Extension Ipv6Extension::Routing(std::uint8_t routingType, std::uint8_t segmentsLeft,
                                     std::vector<Ip6Addr> addresses) {
    Ipv6Extension e;
    e.type = 43;
    Put8(e.body, routingType);
    Put8(e.body, segmentsLeft);
    if (routingType == 4) {  // RFC 8754 section 2
        // An empty list must not reach the subtraction, which would wrap to 255.
        Put8(e.body, static_cast<std::uint8_t>(addresses.empty() ? 0 : addresses.size() - 1));  // last entry
        Put8(e.body, 0);                                                                          // flags
        Put16(e.body, 0);                                                                         // tag
    } else {
        Put32(e.body, 0);  // reserved
    }
    // Written in the order given. For type 4 the first is therefore the final destination, for
    // types 0 and 2 the last.
    for (const Ip6Addr& address : addresses) {
        PutAll(e.body, address);
    }
    return e;
}

// The offset counts 8-byte units, not bytes; Build shifts it into place.
Ipv6Extension Ipv6Extension::Fragment(std::uint16_t offset, bool more, std::uint32_t id) {
    Ipv6Extension e;
    e.type = 44;
    e.fragmentOffset = offset;
    e.moreFragments = more;
    e.identification = id;
    return e;
}

Ipv6Extension Ipv6Extension::Auth(std::uint8_t lengthByte) {
    Ipv6Extension e;
    e.type = 51;
    // (len + 2) * 4 bytes in all: reserved(2), SPI(4), sequence(4), ICV.
    const std::size_t bodyLength = (static_cast<std::size_t>(lengthByte) + 2) * 4 - 2;
    e.body.assign(bodyLength, 0);
    // True from a lengthByte of 1, where (1 + 2) * 4 - 2 = 10. A shorter header has no room for
    // the sequence number and stays all zero.
    if (bodyLength >= 10) {
        e.body[5] = 0x01;  // SPI 1
        e.body[9] = 0x01;  // sequence 1
    }
    e.lengthByte = lengthByte;
    return e;
}

// Only the two leading fields; whatever follows in the frame stands where the encrypted payload
// would be, unencrypted.
Ipv6Extension Ipv6Extension::Esp(std::uint32_t spi, std::uint32_t seq) {
    Ipv6Extension e;
    e.type = 50;
    Put32(e.body, spi);
    Put32(e.body, seq);
    return e;
}

std::vector<std::uint8_t> BuildFrame(const Frame& frame) { return Build(frame).bytes; }

Layout LayoutOf(const Frame& frame) { return Build(frame).layout; }

// Tagged frames share Ethernet's number because the tags are part of the frame's bytes. Both byte
// orders of Null share 0, so a reader has to find the order from the header itself.
int LinkTypeOf(Link link) {
    switch (link) {
    case Link::Ethernet:
    case Link::Vlan:
    case Link::QinQ:
        return 1;
    case Link::LinuxSll:
        return 113;
    case Link::LinuxSll2:
    case Link::LinuxSll2Vlan:
        return 276;
    case Link::Raw:
        return 12;
    case Link::RawIpv4:
        return 228;
    case Link::RawIpv6:
        return 229;
    case Link::Null:
    case Link::NullBigEndian:
        return 0;
    case Link::Loop:
        return 108;
    }
    return 1;
}

// The offsets from LayoutOf hold for the Ethernet frame passed in, not for the result: Vlan moves
// the network header from 14 to 18, LinuxSll to 16, Raw to 0.
std::vector<std::uint8_t> RewrapFrame(const std::vector<std::uint8_t>& ethernetFrame, Link link) {
    // Too short to hold both addresses and an EtherType: returned unchanged, whatever the link.
    if (ethernetFrame.size() < 14 || link == Link::Ethernet) {
        return ethernetFrame;
    }
    const auto mac = ethernetFrame.begin();
    const std::uint8_t typeHigh = ethernetFrame[12];
    const std::uint8_t typeLow = ethernetFrame[13];
    // 0 merely marks IPv6 until the switch picks a number for it. Everything else, ARP included,
    // counts as 2.
    const auto af = static_cast<std::uint8_t>(typeHigh == 0x86 && typeLow == 0xDD ? 0 : 2);
    // The link header, then either the EtherType and everything behind it
    // (the tagged kinds, cooked v1) or the network bytes alone.
    std::vector<std::uint8_t> out;
    bool keepEtherType = false;
    switch (link) {
    case Link::Ethernet:
        break;
    case Link::Vlan:
        out.assign(mac, mac + 12);
        // The tag goes between the addresses and the EtherType, which is why the copy below
        // resumes at byte 12.
        out.insert(out.end(), {0x81, 0x00, 0x00, 100});
        keepEtherType = true;
        break;
    case Link::QinQ:
        out.assign(mac, mac + 12);
        out.insert(out.end(), {0x88, 0xA8, 0x00, 200, 0x81, 0x00, 0x00, 100});
        keepEtherType = true;
        break;
    case Link::LinuxSll:
        // Packet type 0 (to us), ARPHRD_ETHER, address length 6, the source
        // address padded to 8 bytes; the protocol is the EtherType.
        out = {0x00, 0x00, 0x00, 0x01, 0x00, 0x06};
        out.insert(out.end(), mac + 6, mac + 12);
        out.insert(out.end(), {0x00, 0x00});
        keepEtherType = true;
        break;
    case Link::LinuxSll2:
        // Protocol, reserved, interface index 2, ARPHRD_ETHER, packet type,
        // address length 6, the address padded to 8 bytes.
        out = {typeHigh, typeLow, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x06};
        out.insert(out.end(), mac + 6, mac + 12);
        out.insert(out.end(), {0x00, 0x00});
        break;
    case Link::LinuxSll2Vlan:
        // The same with the tag's protocol; the tag's control information
        // and the EtherType lead the payload.
        out = {0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x06};
        out.insert(out.end(), mac + 6, mac + 12);
        // The first two bytes pad the address; the other two are the tag, VLAN 100.
        out.insert(out.end(), {0x00, 0x00, 0x00, 100});
        keepEtherType = true;
        break;
    case Link::Raw:
    case Link::RawIpv4:
    case Link::RawIpv6:
        break;
    case Link::Null:
        // Systems disagree on the number of the IPv6 address family, so the three loopback kinds
        // use different ones: 30, 28 and 24.
        out = {static_cast<std::uint8_t>(af == 2 ? 2 : 30), 0, 0, 0};
        break;
    case Link::NullBigEndian:
        out = {0, 0, 0, static_cast<std::uint8_t>(af == 2 ? 2 : 28)};
        break;
    case Link::Loop:
        out = {0, 0, 0, static_cast<std::uint8_t>(af == 2 ? 2 : 24)};
        break;
    }
    // Padding at the frame's end is carried over too. A 60-byte frame becomes 64 bytes as Vlan and
    // 46 as Raw.
    out.insert(out.end(), mac + (keepEtherType ? 12 : 14), ethernetFrame.end());
    return out;
}

}  // namespace pelzwick::framegen
