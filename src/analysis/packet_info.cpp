#include "analysis/packet_info.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstddef>
#include <limits>
#include <optional>

#include "analysis/byte_reader.h"
#include "analysis/checksum.h"

namespace pelzwick {
namespace {

constexpr std::uint16_t kPppIpv4 = 0x0021;

constexpr std::size_t kIpv6Header = 40;

constexpr std::uint8_t kProtoIcmp = 1;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
constexpr std::uint8_t kProtoIcmpv6 = 58;

// Offsets of the checksum fields within their layer.
constexpr std::size_t kIpv4ChecksumAt = 10;
constexpr std::size_t kIcmpChecksumAt = 2;
constexpr std::size_t kUdpChecksumAt = 6;
constexpr std::size_t kTcpChecksumAt = 16;

// IPv6 extension headers the walk steps over (RFC 8200 section 4.1, RFC 4302).
// ESP (50) ends the walk instead: everything behind its SPI and sequence
// number is encrypted, so its "next header" byte is meaningless.
constexpr std::uint8_t kExtHopByHop = 0;
constexpr std::uint8_t kExtRouting = 43;
constexpr std::uint8_t kExtFragment = 44;
constexpr std::uint8_t kExtAuth = 51;
constexpr std::uint8_t kExtDestOptions = 60;

bool IsSteppableExtension(std::uint16_t header) {
    return header == kExtHopByHop || header == kExtRouting || header == kExtFragment ||
           header == kExtAuth || header == kExtDestOptions;
}

// The verdict of one layer of `covered` bytes starting at `start`, with the
// checksum field `field` bytes into it. acc carries the pseudo header, if
// any, and is used up (taken by reference: a copy of it read back just after
// its fields were written would stall). The field is left out of the sum
// rather than zeroed in a copy; it lies at an even offset, so the sum is the
// same.
std::int8_t Verify(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t covered,
                   std::size_t field, ChecksumAccumulator& acc) {
    // Bytes that were not captured cannot be judged (short snapshot length).
    if (start > bytes.size() || covered > bytes.size() - start) return kVerdictNotExamined;
    // A layer too short to hold its own checksum field is malformed.
    if (covered < field + 2) return kVerdictWrong;
    const auto layer = bytes.subspan(start, covered);
    const std::uint16_t stored = ByteReader(layer).at(field).be16();
    acc.AddWithout(layer, field);
    const std::uint16_t computed = acc.Checksum();
    // 0 stored: no checksum sent (UDP); 0xFFFF and 0 are the same in one's
    // complement (RFC 768 sends an all-zero result as 0xFFFF).
    const bool correct = stored == 0 || computed == stored || (computed == 0 && stored == 0xFFFF);
    return correct ? kVerdictCorrect : kVerdictWrong;
}

// The final destination a routing header of `size` bytes at `at` names while
// it has segments left (RFC 8200 section 8.1): the last address of a type 0
// header (and of type 2, which holds one), Segment List[0] of a Segment
// Routing Header (type 4, RFC 8754). Nothing for other types, for a header
// without segments left, and for an address not captured.
std::optional<Ipv6Address> FinalDestination(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    constexpr std::size_t kAddresses = 8;  // behind next header, length, type, segments left and 4 bytes
    ByteReader h = ByteReader(bytes).at(at + 2);
    const auto type = h.TryU8();
    const auto segmentsLeft = h.TryU8();
    if (!type || !segmentsLeft || *segmentsLeft == 0 || size < kAddresses + 16) return std::nullopt;
    std::size_t address = 0;
    if (*type == 0 || *type == 2) {
        address = at + kAddresses + (size - kAddresses) / 16 * 16 - 16;
    } else if (*type == 4) {
        address = at + kAddresses;
    } else {
        return std::nullopt;
    }
    Ipv6Address final{};
    if (!ByteReader(bytes).at(address).copy(final)) return std::nullopt;
    return final;
}

}  // namespace

const char* VerdictText(std::int8_t verdict) {
    switch (verdict) {
    case kVerdictCorrect:
        return "OK";
    case kVerdictWrong:
        return "NG";
    case kVerdictFragment:
        return "Fragment";
    default:
        return "-";
    }
}

CPacketInfo::CPacketInfo(const CaptureHeader* header, std::span<const std::uint8_t> bytes,
                         std::int32_t wireLength) {
    if (header != nullptr) timeStamp = {header->seconds, header->microseconds};
    if (wireLength > 0 && !bytes.empty()) {
        frame = bytes.data();
        frameLength = wireLength;
        // Offsets below are kept in 32 bits; no capture format holds frames this big.
        capturedLength = static_cast<std::uint32_t>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<std::int32_t>::max()));
    }
}

void CPacketInfo::ReleaseFrame() {
    frame = nullptr;
    capturedLength = 0;
    frameLength = 0;
}

std::size_t CPacketInfo::Available(std::size_t start) const {
    const auto wire = static_cast<std::size_t>(frameLength);
    return wire > start ? wire - start : 0;
}

void CPacketInfo::Decode(std::int32_t linkType) {
    if (frame == nullptr) return;
    // An Ethernet frame of 12 bytes or less has no EtherType, whatever was captured.
    if (linkType == kLinkTypeEthernet && frameLength <= 12) return;
    const std::span<const std::uint8_t> bytes(frame, capturedLength);
    const ByteReader reader(bytes);

    const auto network = LocateNetworkLayer(linkType, bytes);
    // Offsets are kept in 16 bits; a tag stack reaching past them is not a frame.
    if (!network || network->offset > 0xFFFF) return;
    etherType = network->etherType;
    networkOffset = static_cast<std::uint16_t>(network->offset);
    switch (etherType) {
    case kEtherIpv4:
        DecodeIpv4(bytes);
        break;
    case kEtherPppoeSession:
        // RFC 2516: 6-byte PPPoE header, then the 2-byte PPP protocol.
        linkOffset = 8;
        if (const auto ppp = reader.at(networkOffset + std::size_t{6}).TryBe16()) {
            pppProtocol = *ppp;
            if (pppProtocol == kPppIpv4) DecodeIpv4(bytes);
        }
        break;
    case kEtherIpv6:
        DecodeIpv6(bytes);
        break;
    default:
        break;
    }
}

void CPacketInfo::SetVerdict(std::size_t layer, std::int8_t verdict) {
    static_assert(sizeof(ChecksumVerdicts) == sizeof(std::uint32_t));
    std::uint32_t word = 0;
    std::memcpy(&word, checksumVerdicts.data(), sizeof word);
    const unsigned shift = std::endian::native == std::endian::little ? 8 * static_cast<unsigned>(layer)
                                                                       : 24 - 8 * static_cast<unsigned>(layer);
    word = (word & ~(std::uint32_t{0xFF} << shift)) | (std::uint32_t{static_cast<std::uint8_t>(verdict)} << shift);
    // Keeps the compiler from turning the whole-word write back into the
    // byte store it amounts to.
    asm("" : "+r"(word));
    std::memcpy(checksumVerdicts.data(), &word, sizeof word);
}

void CPacketInfo::DecodeIpv4(std::span<const std::uint8_t> bytes) {
    const std::size_t base = std::size_t{networkOffset} + static_cast<std::size_t>(linkOffset);
    ByteReader r = ByteReader(bytes).at(base);
    if (const auto v = r.TryU8()) ipHeaderLength = static_cast<std::uint16_t>((*v & 0x0F) * 4);
    r.skip(1);  // type of service
    if (const auto v = r.TryBe16()) ipLength = *v;
    r.skip(2);  // identification
    if (const auto v = r.TryBe16()) {
        // More fragments follow whenever MF is set, whatever DF and the
        // reserved bit say (a first fragment may carry DF as well).
        moreFragments = (*v & 0x2000) != 0 ? 1 : 0;
        fragmentOffset = static_cast<std::uint16_t>(*v & 0x1FFF);
    }
    r.skip(1);  // time to live
    if (const auto v = r.TryU8()) protocol = *v;
    r.skip(2);  // header checksum
    r.copy(srcAddr);
    r.copy(dstAddr);
    if (!r.ok()) return;  // fixed header not captured: nothing more to judge

    ChecksumAccumulator header;
    SetVerdict(0, Verify(bytes, base, ipHeaderLength, kIpv4ChecksumAt, header));

    const bool fragment = moreFragments == 1 || fragmentOffset != 0;
    DecodeUpper(bytes, base + ipHeaderLength, fragment,
                static_cast<std::uint16_t>(ipLength - ipHeaderLength), false);
}

void CPacketInfo::DecodeIpv6(std::span<const std::uint8_t> bytes) {
    ByteReader r = ByteReader(bytes).at(std::size_t{networkOffset} + 4);
    if (const auto v = r.TryBe16()) ipLength = *v;
    if (const auto v = r.TryU8()) protocol = *v;
    r.skip(1);  // hop limit
    Ipv6Address src{};
    Ipv6Address dst{};
    if (r.copy(src)) srcAddr6 = src;
    if (r.copy(dst)) dstAddr6 = dst;
    if (!r.ok()) return;

    // Extension-header walk. Every step advances by at least 8 bytes and a
    // header must be captured to be read, so the loop ends at the capture.
    const std::size_t fixedEnd = std::size_t{networkOffset} + kIpv6Header;
    std::size_t upper = fixedEnd;
    std::optional<Ipv6Address> finalDst;
    while (IsSteppableExtension(protocol)) {
        ByteReader h = ByteReader(bytes).at(upper);
        const auto next = h.TryU8();
        const auto length = h.TryU8();
        if (!next || !length) break;
        std::size_t size = 0;
        if (protocol == kExtFragment) {
            const auto word = h.TryBe16();
            if (!word) break;
            // Offset (13 bits) << 3 | M: minus one is 0 exactly for a first
            // fragment (offset 0, M set), non-zero for every other.
            moreFragments = 1;
            fragmentOffset = static_cast<std::uint16_t>(*word - 1);
            size = 8;
        } else if (protocol == kExtAuth) {
            size = (static_cast<std::size_t>(*length) + 2) * 4;  // RFC 4302 section 2.2
        } else {
            size = (static_cast<std::size_t>(*length) + 1) * 8;
            if (protocol == kExtRouting) {
                if (const auto address = FinalDestination(bytes, upper, size)) finalDst = address;
            }
        }
        protocol = *next;
        upper += size;
    }
    upperOffset = static_cast<std::int32_t>(upper);

    // Any fragment header, first fragment included, leaves the upper layer unverified.
    const auto extensions = static_cast<std::uint16_t>(upper - fixedEnd);
    DecodeUpper(bytes, upper, moreFragments == 1, static_cast<std::uint16_t>(ipLength - extensions), true,
                finalDst ? &*finalDst : nullptr);
}

void CPacketInfo::DecodeUpper(std::span<const std::uint8_t> bytes, std::size_t start, bool fragment,
                              std::uint16_t ipDeclared, bool ipv6, const Ipv6Address* finalDst6) {
    const auto proto = static_cast<std::uint8_t>(protocol);
    // Covers min(what the frame holds, what the header declares), which keeps
    // Ethernet padding out of the sum. The IPv4 pseudo header carries the
    // declared length, the IPv6 one the number of bytes summed.
    const auto verify = [&](std::uint16_t declared, std::size_t field) -> std::int8_t {
        const std::size_t covered = std::min<std::size_t>(Available(start), declared);
        ChecksumAccumulator acc;
        if (ipv6) {
            AddPseudoHeaderV6(acc, *srcAddr6, finalDst6 != nullptr ? *finalDst6 : *dstAddr6,
                              static_cast<std::uint32_t>(covered), proto);
        } else if (proto != kProtoIcmp) {
            AddPseudoHeaderV4(acc, srcAddr, dstAddr, proto, declared);
        }
        return Verify(bytes, start, covered, field, acc);
    };
    constexpr auto kFragment = std::int8_t{kVerdictFragment};

    switch (proto) {
    case kProtoIcmp:
    case kProtoIcmpv6:
        if ((proto == kProtoIcmpv6) == ipv6) {
            SetVerdict(1, fragment ? kFragment : verify(ipDeclared, kIcmpChecksumAt));
        }
        break;
    case kProtoUdp:
    case kProtoTcp: {
        // Ports are read even from a later fragment: whatever lies at the offset.
        ByteReader t = ByteReader(bytes).at(start);
        if (const auto v = t.TryBe16()) srcPort = *v;
        if (const auto v = t.TryBe16()) dstPort = *v;
        if (proto == kProtoTcp) {
            transportLength = ipDeclared;
            SetVerdict(3, fragment ? kFragment : verify(transportLength, kTcpChecksumAt));
            break;
        }
        const auto length = t.TryBe16();
        if (length) transportLength = *length;
        if (fragment) {
            SetVerdict(2, kFragment);
        } else if (length) {
            SetVerdict(2, verify(transportLength, kUdpChecksumAt));
        }
        break;
    }
    default:
        break;
    }
}

void CPacketInfo::MatchRtpStream(std::span<const std::uint8_t> address, std::uint16_t port,
                                 std::uint8_t selector, std::int32_t family) {
    if (protocol != kProtoUdp || frame == nullptr) return;
    const std::span<const std::uint8_t> bytes(frame, capturedLength);
    const bool ipv4 = etherType == kEtherIpv4 || (etherType == kEtherPppoeSession && pppProtocol == kPppIpv4);

    std::size_t transport = 0;
    if (family == kFamilyIPv4 && ipv4) {
        // A later fragment has no UDP header; its bytes at the transport
        // offset are payload and must not be taken for RTP.
        if (fragmentOffset != 0 || address.size() < 4) return;
        const auto want = address.first<4>();
        bool match = false;
        if (selector == kSelectSource) {
            match = std::equal(want.begin(), want.end(), srcAddr.begin()) && srcPort == port;
        } else if (selector == kSelectDestination) {
            match = std::equal(want.begin(), want.end(), dstAddr.begin()) && dstPort == port;
        }
        if (!match) return;
        transport = std::size_t{networkOffset} + static_cast<std::size_t>(linkOffset) + ipHeaderLength;
    } else if (family == kFamilyIPv6 && etherType == kEtherIpv6) {
        if (fragmentOffset != 0 || address.size() < 16 || !upperOffset || !srcAddr6 || !dstAddr6) return;
        const auto want = address.first<16>();
        bool match = false;
        if (selector == kSelectSource) {
            match = std::equal(want.begin(), want.end(), srcAddr6->begin()) && srcPort == port;
        } else if (selector == kSelectDestination) {
            match = std::equal(want.begin(), want.end(), dstAddr6->begin()) && dstPort == port;
        }
        if (!match) return;
        transport = static_cast<std::size_t>(*upperOffset);
    } else {
        return;
    }
    // RTP fixed header behind the 8-byte UDP header (RFC 3550 section 5.1):
    // version in the top two bits of byte 0, sequence number at 2-3, SSRC at
    // 8-11. Anything else on the port (version 1 RTP, other protocols) is not
    // part of the stream.
    ByteReader rtp = ByteReader(bytes).at(transport + 8);
    const auto first = rtp.TryU8();
    rtp.skip(1);
    const auto seq = rtp.TryBe16();
    rtp.skip(4);
    const auto ssrc = rtp.TryBe32();
    if (!first || (*first >> 6) != 2 || !seq || !ssrc) return;
    rtpSeq = *seq;
    rtpSsrc = *ssrc;
}

}  // namespace pelzwick
