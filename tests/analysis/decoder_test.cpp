// CPacketInfo decoding, checksum verdicts and RTP stream matching, over frames
// built byte by byte with the frame builder.

#include "analysis/packet_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame_builder.h"

namespace pelzwick {
namespace {

using namespace framegen;
using Bytes8 = std::vector<std::uint8_t>;

// The verdict arrays in this file are in the order IPv4 header, ICMP or ICMPv6, UDP, TCP. {OK, NA,
// NG, NA} thus reads as a correct IPv4 header and a wrong UDP checksum.
constexpr std::int8_t OK = kVerdictCorrect;
constexpr std::int8_t NG = kVerdictWrong;
constexpr std::int8_t FR = kVerdictFragment;
constexpr std::int8_t NA = kVerdictNotExamined;

// Decodes bytes[0, captured) of a frame whose wire length is `wire`.
CPacketInfo Decoded(const Bytes8& bytes, std::optional<std::size_t> captured = {},
                    std::optional<std::int32_t> wire = {}) {
    // Seconds, then microseconds. AddressesAndTimeStamp expects exactly these two values back from
    // the record, so a change here must be made there too.
    const CaptureHeader header{1700000000, 250000, 0, 0};
    // The span is built without a bounds check, so `captured` must not exceed bytes.size().
    const std::span<const std::uint8_t> view(bytes.data(), captured.value_or(bytes.size()));
    // Without `wire`, the wire length stays that of the whole frame even when `captured` is
    // shorter. That is how a row imitates a capture with a short snapshot length.
    CPacketInfo info(&header, view, wire.value_or(static_cast<std::int32_t>(bytes.size())));
    info.Decode();
    // Callers pass temporaries such as Decoded(BuildFrame(...)), whose bytes are gone after the
    // statement. The view is dropped here, after Decode has filled the fields, so the returned
    // record does not refer to them.
    info.ReleaseFrame();
    return info;
}

// The decoded fields of one frame, compared as a whole so a failure shows all.
struct Fields {
    // For a tagged frame this is the type behind the tag: the VLAN row expects 0x0800, not 0x8100.
    // A PPPoE frame keeps 0x8864 and names its content in pppProtocol.
    std::uint16_t etherType = 0;
    std::uint16_t pppProtocol = 0;
    // The extra bytes between the link header and the IP header: 8 for PPPoE (a 6-byte header and
    // the 2-byte PPP protocol), otherwise 0. VLAN tags do not count here; they move the network
    // offset instead.
    std::int8_t linkOffset = 0;
    std::uint16_t protocol = 0;
    // Stays 0 for IPv6, whose header has no length field of its own.
    std::uint16_t ipHeaderLength = 0;
    // The length as the IP header carries it, which differs by version. IPv4 counts its own header
    // (20 + 8 + 4 = 32 for a UDP payload of 4), while IPv6 counts only what follows the fixed 40
    // bytes, extension headers included (8 + 12 = 20 behind one 8-byte hop-by-hop header).
    std::uint16_t ipLength = 0;
    std::int32_t moreFragments = 0;
    // For IPv4 this is in the header's units of 8 bytes, so 185 stands for byte 1480 of the
    // datagram.
    std::uint16_t fragmentOffset = 0;
    // Counted from the start of the frame and set only in IPv6 rows: 14 + 40 = 54 without
    // extension headers, 62 behind one of 8 bytes. IPv4 rows leave it empty, as does IPv6 inside
    // PPPoE, which is not decoded past the PPP protocol.
    std::optional<std::int32_t> upperOffset;
    // For UDP this is the datagram's own length field, for TCP what the IP length leaves after the
    // headers. ICMP rows leave it 0.
    std::uint16_t transportLength = 0;
    std::uint16_t srcPort = 0;
    std::uint16_t dstPort = 0;
    // Value-initialised, every entry equals "not examined", so a row that omits the verdicts
    // expects that nothing was judged.
    ChecksumVerdicts verdicts{};
    // Being defaulted, the comparison takes in a new member by itself, but FieldsOf and PrintTo
    // have to be extended by hand.
    bool operator==(const Fields&) const = default;
};

// The values are matched to the members of Fields by position. Several neighbours share a type, so
// two swapped getters would still compile; keep this order equal to the declaration order.
Fields FieldsOf(const CPacketInfo& p) {
    return {p.GetEtherType(),      p.GetPppProtocol(),   p.GetLinkOffset(),     p.GetProtocol(),
            p.GetIpHeaderLength(), p.GetIpLength(),      p.GetMoreFragments(),  p.GetFragmentOffset(),
            p.GetUpperOffset(),    p.GetTransportLength(), p.GetSrcPort(),      p.GetDstPort(),
            p.GetChecksumVerdicts()};
}

// GoogleTest finds this function by argument-dependent lookup when an EXPECT_EQ on Fields fails,
// so it must stay in the namespace of Fields. The stream is switched back to decimal after the two
// protocol numbers, and linkOffset is widened to int because an int8_t would print as a character.
void PrintTo(const Fields& f, std::ostream* os) {
    *os << std::hex << "{etherType 0x" << f.etherType << " ppp 0x" << f.pppProtocol << std::dec
        << " link " << int{f.linkOffset} << " proto " << f.protocol << " ihl " << f.ipHeaderLength
        << " ipLength " << f.ipLength << " mf " << f.moreFragments << " fo " << f.fragmentOffset
        << " upper " << (f.upperOffset ? std::to_string(*f.upperOffset) : "none") << " tl "
        << f.transportLength << " ports " << f.srcPort << "/" << f.dstPort << " verdicts";
    for (auto v : f.verdicts) *os << " " << VerdictText(v);
    *os << "}";
}

// Overwrites the Ethernet padding with bytes that would change any sum they
// were wrongly included in.
Bytes8 DirtyPadding(Frame f) {
    // The layout's length ends with the IP packet, without the padding. An IPv4 TCP segment
    // without payload ends at 14 + 20 + 20 = 54, so in a frame padded to 60 the bytes 54 to 59
    // become 0xAA.
    auto bytes = BuildFrame(f);
    for (std::size_t i = LayoutOf(f).length; i < bytes.size(); ++i) bytes[i] = 0xAA;
    return bytes;
}

// A UDP datagram whose computed checksum is 0, so that RFC 768 sends 0xFFFF:
// the last payload word is chosen to make the one's-complement sum 0xFFFF.
Bytes8 UdpSummingToZero() {
    // The last payload word starts as zero, and the even payload length keeps it aligned with the
    // 16-bit words of the sum. The first build then stores the complement of the sum over
    // everything else.
    Frame f{.network = Ipv4{}, .transport = Udp{.payload = {1, 2, 3, 4, 0, 0}}};
    const auto first = BuildFrame(f);
    // The checksum field lies 6 bytes into the UDP header.
    const auto at = *LayoutOf(f).transportOffset + 6;
    auto& udp = std::get<Udp>(f.transport);
    // Putting the complement into the zero word brings the sum to 0xFFFF. If the rest sums to
    // 0x1234, the first checksum is 0xEDCB, and 0x1234 + 0xEDCB = 0xFFFF, whose complement is 0.
    // The second build has to store that as 0xFFFF, because a stored 0 means that no checksum was
    // sent.
    udp.payload[4] = first[at];
    udp.payload[5] = first[at + 1];
    return BuildFrame(f);
}

struct DecodeRow {
    const char* name;
    Bytes8 bytes;
    // Empty means that the whole frame was captured; a number keeps just that many leading bytes.
    std::optional<std::size_t> captured;
    Fields expected;
    // Last and with a default, so that a row names it only when the wire length is not the size of
    // the frame.
    std::optional<std::int32_t> wire = {};
};

// Each row decodes one frame and compares all fields at once, so a field that should have stayed
// at its default is checked as strictly as one that should be set.
TEST(Decoder, FieldsByFrameKind) {
    // The IPv4 header starts at byte 14 and the UDP header at byte 34. The rows that cut this
    // frame at 12, 14 + 16 and 34 + 3 bytes count from there.
    const auto v4udp = BuildFrame({.network = Ipv4{}, .transport = Udp{.payload = Bytes(4)}});
    // Read as a UDP header these bytes give the ports 0x1388 = 5000 and 0x0050 = 80 and the length
    // 9. The later-fragment rows expect just these numbers, because the port and length fields are
    // filled from that position whatever the fragment offset is.
    const Bytes8 laterFragmentBody{0x13, 0x88, 0x00, 0x50, 0x00, 0x09, 0xde, 0xad};
    // The IPv6 offsets add up from 54. Routing (8 bytes), destination options (16) and AH (24)
    // give 102, and a routing header with two addresses (8 + 32) gives 94. AH counts its length in
    // 4-byte units less 2, so 4 means (4 + 2) * 4 = 24 bytes. In the cut frames the fields that
    // were captured are still reported: 37 bytes hold the source port but only half of the
    // destination port, and 55 bytes hold one byte of the hop-by-hop header, so the walk stays at
    // 54 with protocol 0.
    const DecodeRow rows[] = {
        {"12-byte frame", Bytes8(v4udp.begin(), v4udp.begin() + 12), {}, {}},
        {"wire length 0 attaches nothing", v4udp, {}, {}, 0},
        {"arp", BuildFrame({.network = Arp{}}), {}, {.etherType = 0x0806}},
        // The tag is stepped over; the IPv4 header it names was not captured.
        {"vlan tag without its packet",
         BuildFrame({.ethernet = {.etherType = 0x8100}, .network = RawNetwork{{0, 1, 0x08, 0x00}}}),
         {},
         {.etherType = 0x0800}},
        {"pppoe carrying ipv6 (ppp 0x0057)",
         BuildFrame({.pppoe = Pppoe{}, .network = Ipv6{}, .transport = Udp{}}),
         {},
         {.etherType = 0x8864, .pppProtocol = 0x0057, .linkOffset = 8}},
        {"pppoe ipv4 udp",
         BuildFrame({.pppoe = Pppoe{}, .network = Ipv4{}, .transport = Udp{.payload = Bytes(10)}}),
         {},
         {.etherType = 0x8864, .pppProtocol = 0x0021, .linkOffset = 8, .protocol = 17,
          .ipHeaderLength = 20, .ipLength = 38, .transportLength = 18, .srcPort = 40000,
          .dstPort = 5004, .verdicts = {OK, NA, OK, NA}}},
        // MF makes a fragment whatever DF says (first fragments of AFS traffic
        // carry both).
        {"ipv4 MF with DF is a fragment",
         BuildFrame({.network = Ipv4{.dontFragment = true, .moreFragments = true},
                     .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x0800, .protocol = 17, .ipHeaderLength = 20, .ipLength = 32, .moreFragments = 1,
          .transportLength = 12, .srcPort = 40000, .dstPort = 5004, .verdicts = {OK, NA, FR, NA}}},
        {"ipv4 DF alone is no fragment",
         BuildFrame({.network = Ipv4{.dontFragment = true}, .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x0800, .protocol = 17, .ipHeaderLength = 20, .ipLength = 32,
          .transportLength = 12, .srcPort = 40000, .dstPort = 5004, .verdicts = {OK, NA, OK, NA}}},
        {"ipv4 first fragment",
         BuildFrame({.network = Ipv4{.moreFragments = true}, .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x0800, .protocol = 17, .ipHeaderLength = 20, .ipLength = 32,
          .moreFragments = 1, .transportLength = 12, .srcPort = 40000, .dstPort = 5004,
          .verdicts = {OK, NA, FR, NA}}},
        {"ipv4 later fragment: ports are the bytes at T",
         BuildFrame({.network = Ipv4{.fragmentOffset = 185, .protocol = 17},
                     .transport = RawTransport{.bytes = laterFragmentBody}}),
         {},
         {.etherType = 0x0800, .protocol = 17, .ipHeaderLength = 20, .ipLength = 28,
          .fragmentOffset = 185, .transportLength = 9, .srcPort = 5000, .dstPort = 80,
          .verdicts = {OK, NA, FR, NA}}},
        {"ipv4 options then icmp",
         BuildFrame({.network = Ipv4{.options = {0x94, 0x04, 0, 0}},
                     .transport = IcmpEcho{.payload = Bytes(8)}}),
         {},
         {.etherType = 0x0800, .protocol = 1, .ipHeaderLength = 24, .ipLength = 40,
          .verdicts = {OK, OK, NA, NA}}},
        {"ipv4 tcp in a padded 60-byte frame",
         DirtyPadding({.ethernet = {.padTo = 60}, .network = Ipv4{}, .transport = Tcp{}}),
         {},
         {.etherType = 0x0800, .protocol = 6, .ipHeaderLength = 20, .ipLength = 40,
          .transportLength = 20, .srcPort = 40001, .dstPort = 80, .verdicts = {OK, NA, NA, OK}}},
        {"ipv4 header cut after the source address", v4udp, 14 + 16,
         {.etherType = 0x0800, .protocol = 17, .ipHeaderLength = 20, .ipLength = 32}},
        {"ipv4 udp cut inside the ports", v4udp, 34 + 3,
         {.etherType = 0x0800, .protocol = 17, .ipHeaderLength = 20, .ipLength = 32,
          .srcPort = 40000, .verdicts = {OK, NA, NA, NA}}},
        {"ipv6 hop-by-hop length 0 then udp",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop(0)}},
                     .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x86DD, .protocol = 17, .ipLength = 20, .upperOffset = 62,
          .transportLength = 12, .srcPort = 40000, .dstPort = 5004, .verdicts = {NA, NA, OK, NA}}},
        {"ipv6 hop-by-hop length 1 then udp",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop(1)}},
                     .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x86DD, .protocol = 17, .ipLength = 28, .upperOffset = 70,
          .transportLength = 12, .srcPort = 40000, .dstPort = 5004, .verdicts = {NA, NA, OK, NA}}},
        {"ipv6 routing, dest options, AH, then tcp",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Routing(0),
                                                    Ipv6Extension::DestOptions(1),
                                                    Ipv6Extension::Auth(4)}},
                     .transport = Tcp{.payload = Bytes(5)}}),
         {},
         {.etherType = 0x86DD, .protocol = 6, .ipLength = 73, .upperOffset = 102,
          .transportLength = 25, .srcPort = 40001, .dstPort = 80, .verdicts = {NA, NA, NA, OK}}},
        // Behind a routing header with segments left the pseudo header
        // names the final destination (RFC 8200 section 8.1).
        {"ipv6 routing type 0 with segments left: udp over its last address",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Routing(
                                         0, 2, {Ip6("2001:db8:7::1"), Ip6("2001:db8:7::2")})}},
                     .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x86DD, .protocol = 17, .ipLength = 52, .upperOffset = 94,
          .transportLength = 12, .srcPort = 40000, .dstPort = 5004, .verdicts = {NA, NA, OK, NA}}},
        {"ipv6 segment routing header with segments left: tcp over Segment List[0]",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Routing(
                                         4, 1, {Ip6("2001:db8:7::9"), Ip6("2001:db8::2")})}},
                     .transport = Tcp{.payload = Bytes(3)}}),
         {},
         {.etherType = 0x86DD, .protocol = 6, .ipLength = 63, .upperOffset = 94,
          .transportLength = 23, .srcPort = 40001, .dstPort = 80, .verdicts = {NA, NA, NA, OK}}},
        {"ipv6 routing type 2 (one address): icmpv6 over it",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Routing(2, 1, {Ip6("2001:db8:7::5")})}},
                     .transport = IcmpEcho{.payload = Bytes(6)}}),
         {},
         {.etherType = 0x86DD, .protocol = 58, .ipLength = 38, .upperOffset = 78, .verdicts = {NA, OK, NA, NA}}},
        {"ipv6 routing without segments left: the header's destination",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Routing(0, 0, {Ip6("2001:db8:7::1")})}},
                     .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x86DD, .protocol = 17, .ipLength = 36, .upperOffset = 78,
          .transportLength = 12, .srcPort = 40000, .dstPort = 5004, .verdicts = {NA, NA, OK, NA}}},
        {"ipv6 icmpv6 echo",
         BuildFrame({.network = Ipv6{}, .transport = IcmpEcho{.payload = Bytes(7)}}),
         {},
         {.etherType = 0x86DD, .protocol = 58, .ipLength = 15, .upperOffset = 54,
          .verdicts = {NA, OK, NA, NA}}},
        {"ipv6 first fragment",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Fragment(0, true)}},
                     .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x86DD, .protocol = 17, .ipLength = 20, .moreFragments = 1,
          .fragmentOffset = 0, .upperOffset = 62, .transportLength = 12, .srcPort = 40000,
          .dstPort = 5004, .verdicts = {NA, NA, FR, NA}}},
        {"ipv6 last fragment (offset 100, M clear)",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Fragment(100, false)}},
                     .transport = RawTransport{.protocol = 17, .bytes = laterFragmentBody}}),
         {},
         {.etherType = 0x86DD, .protocol = 17, .ipLength = 16, .moreFragments = 1,
          .fragmentOffset = 799, .upperOffset = 62, .transportLength = 9, .srcPort = 5000,
          .dstPort = 80, .verdicts = {NA, NA, FR, NA}}},
        {"ipv6 esp ends the walk",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop(), Ipv6Extension::Esp()}},
                     .transport = Udp{.payload = Bytes(4)}}),
         {},
         {.etherType = 0x86DD, .protocol = 50, .ipLength = 28, .upperOffset = 62}},
        {"ipv6 walk stops at the capture end",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop()}},
                     .transport = Udp{.payload = Bytes(4)}}),
         55,
         {.etherType = 0x86DD, .protocol = 0, .ipLength = 20, .upperOffset = 54}},
        {"ipv6 header cut inside the source address",
         BuildFrame({.network = Ipv6{}, .transport = Udp{}}),
         30,
         {.etherType = 0x86DD, .protocol = 17, .ipLength = 8}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CPacketInfo p = Decoded(row.bytes, row.captured, row.wire);
        EXPECT_EQ(FieldsOf(p), row.expected);
        // Decode alone leaves the sequence number at -1; only MatchRtpStream, which Decoded does
        // not call, can set it.
        EXPECT_EQ(p.GetRtpSeq(), -1);
        // Decoded has released the frame, so the record must report no frame and length 0 while
        // the decoded fields compared above remain.
        EXPECT_FALSE(p.HasFrame());
        EXPECT_EQ(p.GetFrameLength(), 0);
    }
}

TEST(Decoder, AddressesAndTimeStamp) {
    const auto v4 = Decoded(BuildFrame(
        {.network = Ipv4{.src = Ip4(10, 1, 2, 3), .dst = Ip4(172, 16, 0, 9)}, .transport = Udp{}}));
    EXPECT_EQ(v4.GetSrcAddr(), (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_EQ(v4.GetDstAddr(), (std::array<std::uint8_t, 4>{172, 16, 0, 9}));
    // The IPv6 addresses are optional and stay empty for an IPv4 packet. The IPv4 address is a
    // plain array, so for an IPv6 packet it reads as four zero bytes, checked further down.
    EXPECT_FALSE(v4.GetSrcAddr6().has_value());
    EXPECT_EQ(v4.GetTimeStamp().seconds, 1700000000);
    EXPECT_EQ(v4.GetTimeStamp().microseconds, 250000);

    const auto v6 = Decoded(BuildFrame(
        {.network = Ipv6{.src = Ip6("2001:db8::5"), .dst = Ip6("fe80::9")}, .transport = Tcp{}}));
    // An ASSERT rather than an EXPECT: the lines below dereference both optionals, which must not
    // happen when one is empty.
    ASSERT_TRUE(v6.GetSrcAddr6() && v6.GetDstAddr6());
    EXPECT_EQ(*v6.GetSrcAddr6(), Ip6("2001:db8::5"));
    EXPECT_EQ(*v6.GetDstAddr6(), Ip6("fe80::9"));
    EXPECT_EQ(v6.GetSrcAddr(), (std::array<std::uint8_t, 4>{}));

    // Held in a variable because the record below keeps its frame attached while it is queried, so
    // the bytes have to outlive it.
    const std::vector<std::uint8_t> bytes = BuildFrame({.network = Arp{}});
    // A null capture header is allowed and leaves the time stamp at 0. Nothing is decoded or
    // released here, so the frame length is still the wire length given, unlike in the records
    // that come from Decoded.
    CPacketInfo none(nullptr, bytes, static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(none.GetTimeStamp().seconds, 0);
    EXPECT_EQ(none.GetFrameLength(), static_cast<std::int32_t>(bytes.size()));
}

// Like DecodeRow but with the verdicts alone, for frames whose other fields are not in question.
// `captured` comes last so that the rows with a whole frame can omit it.
struct VerdictRow {
    const char* name;
    Bytes8 bytes;
    ChecksumVerdicts expected;
    std::optional<std::size_t> captured = {};
};

TEST(Decoder, ChecksumVerdicts) {
    // The three frames with 100 payload bytes are 142, 154 and 162 bytes long, so the rows that
    // cut them at 96 keep every header and lose payload. The IPv4 header can still be verified
    // there, but the transport checksum cannot.
    const auto v4udp100 = BuildFrame({.network = Ipv4{}, .transport = Udp{.payload = Bytes(100)}});
    const auto v4tcp100 = BuildFrame({.network = Ipv4{}, .transport = Tcp{.payload = Bytes(100)}});
    const auto v6udp100 = BuildFrame({.network = Ipv6{}, .transport = Udp{.payload = Bytes(100)}});
    const auto zeroSum = UdpSummingToZero();
    // Bytes 40 and 41 are the UDP checksum (14 + 20 + 6). Without this check the row below could
    // pass with an ordinary checksum and never reach the 0xFFFF case.
    ASSERT_EQ(zeroSum[40], 0xFF);  // the builder stored 0xFFFF for a zero sum
    ASSERT_EQ(zeroSum[41], 0xFF);

    // Each row shows which verdicts depend on each other. A fragment still has its IPv4 header
    // judged (NG) while its TCP checksum is only marked as a fragment. An IPv4 header length of 2
    // words is wrong by itself and stops the transport from being examined. With options the
    // header is 24 bytes, so a capture of 14 + 22 bytes leaves everything unexamined. A UDP length
    // of 4, below the 8 bytes of its own header, counts as wrong. A missing capture wins over a
    // corrupt checksum, as in the last row.
    const VerdictRow rows[] = {
        {"ipv4 header checksum 0 is accepted",
         BuildFrame({.network = Ipv4{.checksum = Checksum::Fixed(0)}, .transport = Udp{}}),
         {OK, NA, OK, NA}},
        {"ipv4 header checksum wrong",
         BuildFrame({.network = Ipv4{.checksum = Checksum::Corrupt()}, .transport = Udp{}}),
         {NG, NA, OK, NA}},
        {"udp checksum 0: none sent",
         BuildFrame({.network = Ipv4{}, .transport = Udp{.checksum = Checksum::Fixed(0)}}),
         {OK, NA, OK, NA}},
        {"udp sum 0 stored as 0xffff", zeroSum, {OK, NA, OK, NA}},
        {"udp 0xffff when the sum is not 0",
         BuildFrame({.network = Ipv4{}, .transport = Udp{.payload = Bytes(3), .checksum = Checksum::Fixed(0xFFFF)}}),
         {OK, NA, NG, NA}},
        {"udp wrong", BuildFrame({.network = Ipv4{}, .transport = Udp{.checksum = Checksum::Corrupt()}}),
         {OK, NA, NG, NA}},
        {"udp length field below its own header",
         BuildFrame({.network = Ipv4{}, .transport = Udp{.payload = Bytes(4), .length = 4}}),
         {OK, NA, NG, NA}},
        {"udp padded frame, dirty padding",
         DirtyPadding({.ethernet = {.padTo = 60}, .network = Ipv4{}, .transport = Udp{.payload = Bytes(3)}}),
         {OK, NA, OK, NA}},
        {"tcp checksum 0 is accepted",
         BuildFrame({.network = Ipv4{}, .transport = Tcp{.checksum = Checksum::Fixed(0)}}),
         {OK, NA, NA, OK}},
        {"tcp wrong", BuildFrame({.network = Ipv4{}, .transport = Tcp{.checksum = Checksum::Corrupt()}}),
         {OK, NA, NA, NG}},
        {"icmp wrong after options",
         BuildFrame({.network = Ipv4{.options = {1, 1, 1, 1}},
                     .transport = IcmpEcho{.payload = Bytes(9), .checksum = Checksum::Corrupt()}}),
         {OK, NG, NA, NA}},
        {"ipv4 fragment: tcp not verified, header still is",
         BuildFrame({.network = Ipv4{.moreFragments = true, .checksum = Checksum::Corrupt()},
                     .transport = Tcp{.checksum = Checksum::Corrupt()}}),
         {NG, NA, NA, FR}},
        {"ipv4 header length below 20",
         BuildFrame({.network = Ipv4{.ihl = 2}, .transport = RawTransport{.bytes = Bytes(20)}}),
         {NG, NA, NA, NA}},
        {"pppoe ipv4 tcp wrong",
         BuildFrame({.pppoe = Pppoe{}, .network = Ipv4{}, .transport = Tcp{.checksum = Checksum::Corrupt()}}),
         {OK, NA, NA, NG}},
        {"ipv6 udp wrong", BuildFrame({.network = Ipv6{}, .transport = Udp{.checksum = Checksum::Corrupt()}}),
         {NA, NA, NG, NA}},
        {"ipv6 tcp wrong", BuildFrame({.network = Ipv6{}, .transport = Tcp{.checksum = Checksum::Corrupt()}}),
         {NA, NA, NA, NG}},
        {"ipv6 icmpv6 wrong",
         BuildFrame({.network = Ipv6{}, .transport = IcmpEcho{.checksum = Checksum::Corrupt()}}),
         {NA, NG, NA, NA}},
        {"ipv6 fragment header: tcp",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Fragment(0, true)}}, .transport = Tcp{}}),
         {NA, NA, NA, FR}},
        {"ipv6 fragment header: icmpv6",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Fragment(3, false)}},
                     .transport = IcmpEcho{}}),
         {NA, FR, NA, NA}},
        {"ipv6 udp jumbo frame of 9000 bytes",
         BuildFrame({.network = Ipv6{}, .transport = Udp{.payload = Bytes(9000)}}), {NA, NA, OK, NA}},
        {"arp", BuildFrame({.network = Arp{}}), {NA, NA, NA, NA}},
        {"ipv6 esp", BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Esp()}}, .transport = Tcp{}}),
         {NA, NA, NA, NA}},
        // Short snapshot lengths: what was not captured is not judged.
        {"ipv4 options not all captured",
         BuildFrame({.network = Ipv4{.options = {1, 1, 1, 1}}, .transport = Udp{}}),
         {NA, NA, NA, NA}, 14 + 22},
        {"udp snapped mid payload", v4udp100, {OK, NA, NA, NA}, 96},
        {"tcp snapped mid payload", v4tcp100, {OK, NA, NA, NA}, 96},
        {"ipv6 udp snapped mid payload", v6udp100, {NA, NA, NA, NA}, 96},
        {"udp corrupt but snapped", BuildFrame({.network = Ipv4{}, .transport = Udp{.payload = Bytes(50), .checksum = Checksum::Corrupt()}}),
         {OK, NA, NA, NA}, 60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The wire length is left at the full frame size, so a row with `captured` looks to the
        // decoder like a snapped packet and not like a short one.
        EXPECT_EQ(Decoded(row.bytes, row.captured).GetChecksumVerdicts(), row.expected);
    }
}

// Every frame kind, built with correct checksums, verifies; a flipped bit in
// any covered byte (or in the pseudo header's address) is caught; a capture
// that stops short of the covered bytes is not judged; and no prefix of a
// correct frame is ever called wrong.
TEST(Decoder, VerdictProperties) {
    struct Kind {
        const char* name;
        Frame frame;
    };
    std::vector<Kind> kinds;
    // Even and odd sizes, since an odd last byte is summed as the high half of a padded word, and
    // the empty payload. With 1472 bytes a plain IPv4 UDP datagram fills a 1500-byte Ethernet
    // payload: 20 + 8 + 1472.
    for (std::size_t n : {0u, 1u, 2u, 3u, 17u, 160u, 1001u, 1472u}) {
        const auto p = Bytes(n, 0x5a);
        kinds.push_back({"v4 udp", {.network = Ipv4{}, .transport = Udp{.payload = p}}});
        kinds.push_back({"v4 udp rtp", {.network = Ipv4{}, .transport = Udp{.rtp = Rtp{.sequence = 9}, .payload = p}}});
        kinds.push_back({"v4 options tcp", {.network = Ipv4{.options = {7, 3, 4}}, .transport = Tcp{.payload = p}}});
        kinds.push_back({"v4 icmp", {.network = Ipv4{}, .transport = IcmpEcho{.payload = p}}});
        kinds.push_back({"pppoe udp", {.pppoe = Pppoe{}, .network = Ipv4{}, .transport = Udp{.payload = p}}});
        kinds.push_back({"pppoe tcp padded", {.ethernet = {.padTo = 60}, .pppoe = Pppoe{}, .network = Ipv4{}, .transport = Tcp{.payload = p}}});
        kinds.push_back({"v6 udp", {.network = Ipv6{}, .transport = Udp{.payload = p}}});
        kinds.push_back({"v6 ext tcp",
                         {.network = Ipv6{.extensions = {Ipv6Extension::HopByHop(), Ipv6Extension::DestOptions(2)}},
                          .transport = Tcp{.options = {2, 4, 5, 0xb4}, .payload = p}}});
        kinds.push_back({"v6 icmpv6", {.network = Ipv6{.extensions = {Ipv6Extension::Auth()}}, .transport = IcmpEcho{.payload = p}}});
    }
    for (const auto& kind : kinds) {
        const auto bytes = BuildFrame(kind.frame);
        const auto layout = LayoutOf(kind.frame);
        const bool v4 = std::holds_alternative<Ipv4>(kind.frame.network);
        // The index of the transport's verdict: 2 for UDP, 3 for TCP and 1 for the remaining
        // kinds, which are ICMP and ICMPv6.
        const std::size_t slot = std::holds_alternative<Udp>(kind.frame.transport)   ? 2
                                 : std::holds_alternative<Tcp>(kind.frame.transport) ? 3
                                                                                     : 1;
        const std::size_t start = *layout.transportOffset;
        // The end of the IP packet, not of the frame: padding lies behind it and is not covered by
        // any checksum.
        const std::size_t end = layout.length;
        SCOPED_TRACE(std::string(kind.name) + ", frame of " + std::to_string(bytes.size()));

        // Starts with every verdict at "not examined", so the comparison also fails if a verdict
        // appears in a slot that this kind of frame does not have.
        ChecksumVerdicts good{};
        good[0] = v4 ? OK : NA;
        good[slot] = OK;
        ASSERT_EQ(Decoded(bytes).GetChecksumVerdicts(), good);

        // The position of the checksum field within the transport header: 6 for UDP, 16 for TCP, 2
        // for ICMP.
        const std::size_t field = start + (slot == 2 ? 6 : slot == 3 ? 16 : 2);
        const bool storedZero = bytes[field] == 0 && bytes[field + 1] == 0;  // accepted whatever the sum
        // A stored checksum of 0 is reported as correct without regard to the sum, so a flipped
        // bit could not be noticed there, and the flips are left out.
        if (!storedZero) {
            // The first, the middle and the last covered byte. For UDP payloads of 0 to 3 bytes
            // the middle is byte 4 or 5 of the header, which is the length field, and that must be
            // reported as wrong too.
            for (std::size_t at : {start, (start + end) / 2, end - 1}) {
                auto flipped = bytes;
                // One flipped bit always shows: it changes the sum by 16 or 4096, depending on
                // which half of the word the byte is in, and neither is a multiple of 0xFFFF, the
                // only differences that a one's-complement sum hides.
                flipped[at] ^= 0x10;
                EXPECT_EQ(Decoded(flipped).GetChecksumVerdicts()[slot], NG) << "flipped byte " << at;
            }
            // Last byte of the source address: part of the pseudo header (not for ICMPv4).
            if (!(v4 && slot == 1)) {
                auto flipped = bytes;
                // The source address ends at byte 12 + 3 = 15 of an IPv4 header and at byte 8 + 15
                // = 23 of an IPv6 header. In IPv4 the flip spoils the header checksum as well, but
                // only the transport's verdict is looked at.
                flipped[layout.networkOffset + (v4 ? 15 : 23)] ^= 0x01;
                EXPECT_EQ(Decoded(flipped).GetChecksumVerdicts()[slot], NG) << "flipped source address";
            }
        }

        // One missing byte of the covered range is enough to leave the checksum unexamined.
        // Counting from `end` and not from the frame size matters for the padded kind, where a cut
        // inside the padding would lose nothing.
        EXPECT_EQ(Decoded(bytes, end - 1).GetChecksumVerdicts()[slot], NA) << "one byte short";
        // Runs through every capture length from nothing to the whole frame, so that a cut inside
        // any header or option is met once. A reader that took missing bytes for zeros would show
        // up here as a wrong checksum.
        for (std::size_t captured = 0; captured <= bytes.size(); ++captured) {
            const ChecksumVerdicts verdicts = Decoded(bytes, captured).GetChecksumVerdicts();
            for (auto v : verdicts) {
                ASSERT_NE(v, NG) << "captured " << captured;
            }
        }
    }
}

struct MatchRow {
    const char* name;
    Bytes8 bytes;
    // 4 bytes for an IPv4 row and 16 for an IPv6 row; the row with only 2 bytes must end without a
    // match.
    Bytes8 address;
    std::uint16_t port;
    std::uint8_t selector;
    std::int32_t family;
    // The RTP sequence number, or -1 where the packet does not belong to the selected stream.
    std::int32_t expected;
    std::optional<std::size_t> captured = {};
};

// The frame with the RTP version bits (the top two of the first RTP byte) set to `version`.
Bytes8 RtpVersion(Bytes8 ipv4UdpFrame, std::uint8_t version) {
    // The offset holds only for untagged Ethernet with an IPv4 header without options: 14 + 20 + 8
    // = 42. The frame is taken by value, so the caller's copy keeps its version, and the UDP
    // checksum is left as it was built.
    std::uint8_t& first = ipv4UdpFrame[14 + 20 + 8];
    // The lower six bits (padding, extension and CSRC count) are kept. Version 1 gives 0x40 in the
    // top bits, and the 2 of real RTP would give 0x80.
    first = static_cast<std::uint8_t>((first & 0x3F) | (version << 6));
    return ipv4UdpFrame;
}

TEST(Decoder, MatchRtpStream) {
    // These are the addresses the frame builder uses when a frame names none. If its defaults
    // changed, the matching rows below would come out as -1.
    const Bytes8 src4{192, 168, 0, 1};
    const Bytes8 dst4{192, 168, 0, 2};
    const auto src6v = Ip6("2001:db8::1");
    const auto dst6v = Ip6("2001:db8::2");
    const Bytes8 src6(src6v.begin(), src6v.end());
    const Bytes8 dst6(dst6v.begin(), dst6v.end());
    // One datagram for both IP versions, so that the IPv4 and IPv6 rows expect the same sequence
    // number.
    const Udp rtp{.srcPort = 40000, .dstPort = 5004, .rtp = Rtp{.sequence = 4242}, .payload = Bytes(20)};
    const auto v4 = BuildFrame({.network = Ipv4{}, .transport = rtp});
    const auto v6 = BuildFrame({.network = Ipv6{}, .transport = rtp});
    // A later IPv4 fragment whose payload happens to hold the selected port
    // where a UDP header would be.
    const Bytes8 lookalike{0x9c, 0x40, 0x13, 0x8c, 0x00, 0x20, 0x00, 0x00, 0x80, 0x00, 0x10, 0x92};

    // In the lookalike bytes 0x9c40 is port 40000, 0x138c is port 5004, 0x80 is the first byte of
    // a version 2 header and 0x1092 is 4242. The capture limits count the 12 bytes of the fixed
    // RTP header from byte 42. A capture of 45 bytes ends in the middle of the sequence number, 53
    // lacks the last byte of the SSRC, and 54 is the shortest that can match.
    const MatchRow rows[] = {
        {"v4 source", v4, src4, 40000, kSelectSource, kFamilyIPv4, 4242},
        {"v4 destination", v4, dst4, 5004, kSelectDestination, kFamilyIPv4, 4242},
        {"v4 source address, other port", v4, src4, 40001, kSelectSource, kFamilyIPv4, -1},
        {"v4 destination address as source", v4, dst4, 40000, kSelectSource, kFamilyIPv4, -1},
        {"selector 0 never matches", v4, src4, 40000, kSelectNone, kFamilyIPv4, -1},
        {"family 23 on an ipv4 frame", v4, src6, 40000, kSelectSource, kFamilyIPv6, -1},
        {"family 2 on an ipv6 frame", v6, src4, 40000, kSelectSource, kFamilyIPv4, -1},
        {"address too short", v4, Bytes8{192, 168}, 40000, kSelectSource, kFamilyIPv4, -1},
        {"pppoe v4", BuildFrame({.pppoe = Pppoe{}, .network = Ipv4{.options = {1, 1, 1, 1}}, .transport = rtp}),
         src4, 40000, kSelectSource, kFamilyIPv4, 4242},
        {"v4 tcp", BuildFrame({.network = Ipv4{}, .transport = Tcp{.srcPort = 40000}}), src4, 40000,
         kSelectSource, kFamilyIPv4, -1},
        {"v4 later fragment is never rtp",
         BuildFrame({.network = Ipv4{.fragmentOffset = 10, .protocol = 17}, .transport = RawTransport{.bytes = lookalike}}),
         src4, 40000, kSelectSource, kFamilyIPv4, -1},
        {"v4 first fragment", BuildFrame({.network = Ipv4{.moreFragments = true}, .transport = rtp}), src4,
         40000, kSelectSource, kFamilyIPv4, 4242},
        {"v4 sequence number not captured", v4, src4, 40000, kSelectSource, kFamilyIPv4, -1, 14 + 20 + 11},
        // Followed by SSRC: a packet whose SSRC was not captured cannot be told.
        {"v4 ssrc not captured", v4, src4, 40000, kSelectSource, kFamilyIPv4, -1, 14 + 20 + 8 + 11},
        {"v4 ssrc just captured", v4, src4, 40000, kSelectSource, kFamilyIPv4, 4242, 14 + 20 + 8 + 12},
        {"rtp version 1 on the port", RtpVersion(v4, 1), src4, 40000, kSelectSource, kFamilyIPv4, -1},
        {"no rtp header (version 0) on the port", RtpVersion(v4, 0), src4, 40000, kSelectSource, kFamilyIPv4, -1},
        {"v6 source", v6, src6, 40000, kSelectSource, kFamilyIPv6, 4242},
        {"v6 destination", v6, dst6, 5004, kSelectDestination, kFamilyIPv6, 4242},
        {"v6 other address", v6, dst6, 40000, kSelectSource, kFamilyIPv6, -1},
        {"v6 after hop-by-hop",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop(1)}}, .transport = rtp}), dst6,
         5004, kSelectDestination, kFamilyIPv6, 4242},
        {"v6 first fragment",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Fragment(0, true)}}, .transport = rtp}),
         src6, 40000, kSelectSource, kFamilyIPv6, 4242},
        {"v6 later fragment",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::Fragment(5, true)}},
                     .transport = RawTransport{.protocol = 17, .bytes = lookalike}}),
         src6, 40000, kSelectSource, kFamilyIPv6, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::span<const std::uint8_t> view(row.bytes.data(), row.captured.value_or(row.bytes.size()));
        CPacketInfo p(nullptr, view, static_cast<std::int32_t>(row.bytes.size()));
        // Decode has to run first, as the match needs the protocol, addresses and ports it finds.
        // The frame stays attached through both calls, which is why the record is built here and
        // not by Decoded.
        p.Decode();
        p.MatchRtpStream(row.address, row.port, row.selector, row.family);
        EXPECT_EQ(p.GetRtpSeq(), row.expected);
    }
}

// The same IP packets behind every decoded link layer: the link header only
// moves the IP packet, so every verdict, field and the RTP sequence number
// are those of the plain Ethernet frame.
TEST(Decoder, SamePacketSameResultOverEveryLinkLayer) {
    // The stream is selected by its destination, address and port 5004, which every packet of the
    // table below that carries RTP is sent to.
    const Bytes8 dst4{192, 168, 0, 2};
    const auto dst6v = Ip6("2001:db8::2");
    const Bytes8 dst6(dst6v.begin(), dst6v.end());
    const Udp rtp{.dstPort = 5004, .rtp = Rtp{.sequence = 4242}, .payload = Bytes(20)};
    struct Packet {
        const char* name;
        Bytes8 frame;
        std::int32_t family;
        // Set for the packet that can only travel over link layers able to name PPPoE; the others
        // are skipped for it.
        bool pppoe;
        std::int32_t rtpSeq;  // as the stream to port 5004 sees it
    };
    const Packet packets[] = {
        {"ipv4 udp rtp", BuildFrame({.network = Ipv4{}, .transport = rtp}), kFamilyIPv4, false, 4242},
        {"ipv4 udp, bad checksum",
         BuildFrame({.network = Ipv4{}, .transport = Udp{.payload = Bytes(9), .checksum = Checksum::Corrupt()}}),
         kFamilyIPv4, false, -1},
        {"ipv6 udp rtp", BuildFrame({.network = Ipv6{}, .transport = rtp}), kFamilyIPv6, false, 4242},
        {"ipv6 tcp", BuildFrame({.network = Ipv6{}, .transport = Tcp{.payload = Bytes(30)}}), kFamilyIPv6, false, -1},
        {"ipv6 tcp, bad checksum",
         BuildFrame({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop()}},
                     .transport = Tcp{.checksum = Checksum::Corrupt()}}),
         kFamilyIPv6, false, -1},
        {"pppoe ipv4 udp rtp", BuildFrame({.pppoe = Pppoe{}, .network = Ipv4{}, .transport = rtp}), kFamilyIPv4,
         true, 4242},
    };
    struct LinkRow {
        Link link;
        // The length of the link header with its tags: 14 for Ethernet plus 4 for each VLAN tag,
        // 16 and 20 for the two cooked formats, 4 for the loopback family word and 0 for raw IP.
        std::size_t networkOffset;
        // False for raw IP and the loopback headers, which have no EtherType field that could say
        // 0x8864.
        bool carriesPppoe;
    };
    const LinkRow links[] = {
        {Link::Ethernet, 14, true},  {Link::Vlan, 18, true},        {Link::QinQ, 22, true},
        {Link::LinuxSll, 16, true},  {Link::LinuxSll2, 20, true},   {Link::Raw, 0, false},
        // -i any keeps a VLAN tag in the payload of a cooked v2 frame.
        {Link::LinuxSll2Vlan, 24, true},
        {Link::Null, 4, false},      {Link::NullBigEndian, 4, false}, {Link::Loop, 4, false},
    };
    for (const Packet& packet : packets) {
        SCOPED_TRACE(packet.name);
        // The reference result: the packet in its plain Ethernet frame, decoded without naming a
        // link type.
        const CPacketInfo plain = Decoded(packet.frame);
        // The upper offset counts from the start of the frame, so it is the one field that moves
        // with the link header. An IPv6 UDP header at 54 over Ethernet is expected at 54 - 14 + 16
        // = 56 over cooked v1 and at 40 over raw IP. An empty offset, as for IPv4, stays empty.
        const auto wantUpper = [&](const CPacketInfo& p, std::size_t offset) {
            return p.GetUpperOffset()
                       ? std::optional<std::int32_t>(*p.GetUpperOffset() - 14 + static_cast<std::int32_t>(offset))
                       : std::nullopt;
        };
        std::vector<std::pair<Link, std::size_t>> rows;
        for (const LinkRow& l : links) {
            if (!packet.pppoe || l.carriesPppoe) rows.emplace_back(l.link, l.networkOffset);
        }
        // These two link types fix the IP version themselves, so a packet is paired only with the
        // one of its own family. They cannot carry PPPoE either.
        if (!packet.pppoe) {
            rows.emplace_back(packet.family == kFamilyIPv4 ? Link::RawIpv4 : Link::RawIpv6, 0);
        }
        for (const auto& [link, offset] : rows) {
            SCOPED_TRACE(LinkTypeOf(link));
            // The link type alone does not identify the case, since tagged and untagged Ethernet
            // share one, so the enumerator is added to the failure message.
            SCOPED_TRACE(static_cast<int>(link));
            const Bytes8 wrapped = RewrapFrame(packet.frame, link);
            CPacketInfo p(nullptr, wrapped, static_cast<std::int32_t>(wrapped.size()));
            // The link type must be passed here: without it the bytes would be read as an Ethernet
            // frame.
            p.Decode(LinkTypeOf(link));
            p.MatchRtpStream(packet.family == kFamilyIPv4 ? dst4 : dst6, 5004, kSelectDestination, packet.family);
            // Holds for the PPPoE packet too: the network offset ends with the link header, and
            // the 8 bytes of PPPoE are reported apart, in the link offset.
            EXPECT_EQ(p.GetNetworkOffset(), offset);
            // Everything but the upper offset is taken over from the Ethernet result, the
            // EtherType included. Frames without such a field, like raw IP, must therefore still
            // report 0x0800 or 0x86DD.
            Fields expected = FieldsOf(plain);
            expected.upperOffset = wantUpper(plain, offset);
            EXPECT_EQ(FieldsOf(p), expected);
            // Fields holds no addresses, so they are compared separately, for both IP versions.
            EXPECT_EQ(p.GetSrcAddr(), plain.GetSrcAddr());
            EXPECT_EQ(p.GetSrcAddr6(), plain.GetSrcAddr6());
            EXPECT_EQ(p.GetRtpSeq(), packet.rtpSeq);
        }
    }
}

// The iterator arithmetic is unchecked, so `n` must not exceed the size of `bytes`.
Bytes8 Prefix(const Bytes8& bytes, std::size_t n) { return Bytes8(bytes.begin(), bytes.begin() + n); }

TEST(Decoder, LinkLayersThatAreNotDecoded) {
    const auto v4 = BuildFrame({.network = Ipv4{}, .transport = Udp{}});
    struct Row {
        const char* name;
        Bytes8 frame;
        std::int32_t linkType;
        std::uint16_t etherType;
    };
    // Each row breaks one condition. 0x50 has 5 in its version nibble; type 108 wants its family
    // in network byte order but gets the frame made for type 0; 19 bytes are one short of the
    // 20-byte cooked v2 header. The QinQ frame is cut at 17, where the first tag (bytes 14 to 17)
    // lacks the second byte of its inner type.
    const Row rows[] = {
        // 802.11 (105) is not a link type the decoder knows: nothing decoded.
        {"unknown link type", v4, 105, 0},
        {"raw ip of version 5", Bytes8{0x50, 0, 0, 20}, 12, 0},
        {"null with an unknown family", Bytes8{7, 0, 0, 0, 0x45, 0}, 0, 0},
        {"loop family in host order", RewrapFrame(v4, Link::Null), 108, 0},
        {"sll2 shorter than its header", Prefix(RewrapFrame(v4, Link::LinuxSll2), 19), 276, 0},
        {"vlan stack cut inside a tag", Prefix(RewrapFrame(v4, Link::QinQ), 17), 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The wire length only has to be other than 0, because with 0 no frame is attached and the
        // rows would pass without reaching the link header.
        CPacketInfo p(nullptr, row.frame, 1500);
        p.Decode(row.linkType);
        EXPECT_EQ(p.GetEtherType(), row.etherType);
        EXPECT_EQ(p.GetProtocol(), 0);
        // The value-initialised array stands for four verdicts of "not examined".
        EXPECT_EQ(p.GetChecksumVerdicts(), (ChecksumVerdicts{}));
    }
    EXPECT_FALSE(IsDecodedLinkType(105));
    // The accepted numbers are those of the link layers in the test above. Raw IP appears three
    // times (12, 14 and 101) because its number differs between platforms and capture files.
    for (int type : {0, 1, 12, 14, 101, 108, 113, 228, 229, 276}) EXPECT_TRUE(IsDecodedLinkType(type)) << type;
}

TEST(Decoder, CopiesOwnTheirIpv6Values) {
    const auto bytes = BuildFrame({.network = Ipv6{.src = Ip6("2001:db8::7")}, .transport = Udp{}});
    // Held by pointer so that the test can destroy the original while its copies are still in use.
    auto original = std::make_unique<CPacketInfo>(Decoded(bytes));
    const CPacketInfo copy = *original;
    // Assignment to an existing record is tested apart from copy construction, since a class can
    // get one right and the other wrong.
    CPacketInfo assigned;
    assigned = *original;
    original.reset();  // the copies must not refer to the destroyed record
    // Both must still hold their addresses, or the dereferences below would read empty optionals.
    ASSERT_TRUE(copy.GetSrcAddr6() && assigned.GetSrcAddr6());
    EXPECT_EQ(*copy.GetSrcAddr6(), Ip6("2001:db8::7"));
    EXPECT_EQ(*assigned.GetSrcAddr6(), Ip6("2001:db8::7"));
    // The upper offset, 14 + 40, is an optional IPv6 value as well and has to survive the copy
    // like the addresses.
    EXPECT_EQ(copy.GetUpperOffset(), std::optional<std::int32_t>(54));
}

TEST(Decoder, VerdictTexts) {
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    // PrintTo shows these same texts when a Fields comparison fails.
    EXPECT_STREQ(VerdictText(kVerdictCorrect), "OK");
    EXPECT_STREQ(VerdictText(kVerdictWrong), "NG");
    EXPECT_STREQ(VerdictText(kVerdictFragment), "Fragment");
    EXPECT_STREQ(VerdictText(kVerdictNotExamined), "-");
}

}  // namespace
}  // namespace pelzwick
