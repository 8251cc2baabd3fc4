#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "analysis/link_layer.h"

namespace pelzwick {

// Time stamp and lengths of one captured frame, laid out like libpcap's
// packet header but without depending on it. Every capture source (libpcap,
// the snoop / NetXRay / Network Monitor readers) fills one of these.
// Seconds since 1970 as the libpcap file format keeps them: unsigned 32
// bits, 1970 to 2106.
struct CaptureHeader {
    std::uint32_t seconds = 0;
    std::int32_t microseconds = 0;
    std::uint32_t capturedLength = 0;
    std::uint32_t wireLength = 0;
};

struct TimeStamp {
    std::uint32_t seconds = 0;
    std::int32_t microseconds = 0;
};

// Checksum verdicts, one per layer: [0] IPv4 header, [1] ICMP/ICMPv6,
// [2] UDP, [3] TCP.
enum : std::int8_t {
    kVerdictNotExamined = 0,
    kVerdictCorrect = 1,
    kVerdictWrong = -1,
    kVerdictFragment = -2,
};
using ChecksumVerdicts = std::array<std::int8_t, 4>;

// "OK", "NG", "Fragment" or "-".
const char* VerdictText(std::int8_t verdict);

// Address families as the RTP selection names them (not the host's AF_*).
inline constexpr std::int32_t kFamilyIPv4 = 2;
inline constexpr std::int32_t kFamilyIPv6 = 23;

// RTP stream selectors.
inline constexpr std::uint8_t kSelectNone = 0;
inline constexpr std::uint8_t kSelectSource = 1;
inline constexpr std::uint8_t kSelectDestination = 2;

using Ipv6Address = std::array<std::uint8_t, 16>;

// The decoded view of one captured frame. The link header (Ethernet II with
// any VLAN tags, Linux cooked v1/v2, raw IP, BSD null/loop) only decides where
// the IP packet starts; every rule after it is the same whatever carried it.
//
// The frame bytes are borrowed: they belong to the capture source and are only
// valid until it reads the next frame, so workers call ReleaseFrame() before
// the record is copied into the document. Decoding never reads beyond the
// captured bytes; a field that lies beyond them keeps its default.
class CPacketInfo {
public:
    CPacketInfo() = default;
    // header may be null (time stamp zero). The frame is attached only when
    // wireLength > 0 and frame is not empty; frame.size() is the captured length.
    CPacketInfo(const CaptureHeader* header, std::span<const std::uint8_t> frame,
                std::int32_t wireLength);

    // linkType: the capture's link-layer header type (pcap_datalink()); a
    // type that is not decoded leaves every field at its default.
    void Decode(std::int32_t linkType = kLinkTypeEthernet);
    // A frame matches when its address and port are the selected ones and it
    // carries an RTP version 2 header (RFC 3550 section 5.1) whose sequence
    // number and SSRC were captured; which SSRC is followed the caller decides
    // (CSsrcFollower), leaving the stream with LeaveRtpStream otherwise.
    void MatchRtpStream(std::span<const std::uint8_t> address, std::uint16_t port,
                        std::uint8_t selector, std::int32_t family);
    std::uint32_t GetRtpSsrc() const { return rtpSsrc; }
    void LeaveRtpStream() { rtpSeq = -1; }
    // The first packet of a newly followed SSRC (a sender restart): nothing is
    // counted across it.
    void MarkRtpStreamStart() { rtpStreamStart = true; }
    bool GetRtpStreamStart() const { return rtpStreamStart; }
    void ReleaseFrame();

    const ChecksumVerdicts& GetChecksumVerdicts() const { return checksumVerdicts; }
    std::int32_t GetRtpSeq() const { return rtpSeq; }
    TimeStamp GetTimeStamp() const { return timeStamp; }

    std::int32_t GetFrameLength() const { return frameLength; }
    std::uint16_t GetEtherType() const { return etherType; }
    std::uint16_t GetPppProtocol() const { return pppProtocol; }
    std::int8_t GetLinkOffset() const { return linkOffset; }
    // Where the link layer's payload (the IP or PPPoE header) starts: 14 for
    // untagged Ethernet, 4 more per VLAN tag, 16 / 20 for cooked v1 / v2, 0
    // for raw IP, 4 for null and loop.
    std::size_t GetNetworkOffset() const { return networkOffset; }
    std::uint16_t GetProtocol() const { return protocol; }
    std::uint16_t GetIpHeaderLength() const { return ipHeaderLength; }
    std::uint16_t GetIpLength() const { return ipLength; }
    std::int32_t GetMoreFragments() const { return moreFragments; }
    std::uint16_t GetFragmentOffset() const { return fragmentOffset; }
    const std::array<std::uint8_t, 4>& GetSrcAddr() const { return srcAddr; }
    const std::array<std::uint8_t, 4>& GetDstAddr() const { return dstAddr; }
    const std::optional<Ipv6Address>& GetSrcAddr6() const { return srcAddr6; }
    const std::optional<Ipv6Address>& GetDstAddr6() const { return dstAddr6; }
    const std::optional<std::int32_t>& GetUpperOffset() const { return upperOffset; }
    std::uint16_t GetTransportLength() const { return transportLength; }
    std::uint16_t GetSrcPort() const { return srcPort; }
    std::uint16_t GetDstPort() const { return dstPort; }
    bool HasFrame() const { return frame != nullptr; }

private:
    // Sets one layer's verdict. The four are read and written as one word:
    // the verdicts are read all at once right after the decoding, and a word
    // read back from separate byte stores would wait for them to drain.
    void SetVerdict(std::size_t layer, std::int8_t verdict);
    void DecodeIpv4(std::span<const std::uint8_t> bytes);
    void DecodeIpv6(std::span<const std::uint8_t> bytes);
    // ICMP/ICMPv6, UDP or TCP at start; ipDeclared is the length the IP layer
    // gives the upper layer.
    // `finalDst6`: the IPv6 pseudo header's destination when it is not the
    // header's (a routing header with segments left).
    void DecodeUpper(std::span<const std::uint8_t> bytes, std::size_t start, bool fragment,
                     std::uint16_t ipDeclared, bool ipv6, const Ipv6Address* finalDst6 = nullptr);
    // Wire bytes from start to the end of the frame (0 when start lies beyond).
    std::size_t Available(std::size_t start) const;

    // Ordered by alignment so that the packet store pays no padding.
    TimeStamp timeStamp;
    std::int32_t frameLength = 0;
    std::uint32_t rtpSsrc = 0;  // of a matched RTP packet
    const std::uint8_t* frame = nullptr;  // borrowed, see above
    std::uint32_t capturedLength = 0;
    std::int32_t moreFragments = 0;
    std::int32_t rtpSeq = -1;
    std::optional<std::int32_t> upperOffset;
    std::array<std::uint8_t, 4> srcAddr{};
    std::array<std::uint8_t, 4> dstAddr{};
    ChecksumVerdicts checksumVerdicts{};
    std::uint16_t etherType = 0;
    std::uint16_t pppProtocol = 0;
    std::uint16_t protocol = 0;
    std::uint16_t ipHeaderLength = 0;
    std::uint16_t ipLength = 0;
    std::uint16_t networkOffset = 0;
    std::uint16_t fragmentOffset = 0;
    std::uint16_t transportLength = 0;
    std::uint16_t srcPort = 0;
    std::uint16_t dstPort = 0;
    std::int8_t linkOffset = 0;
    bool rtpStreamStart = false;
    std::optional<Ipv6Address> srcAddr6;
    std::optional<Ipv6Address> dstAddr6;
};

}  // namespace pelzwick
