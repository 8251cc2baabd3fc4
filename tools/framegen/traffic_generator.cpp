/*
 * Writes a capture by merging three time-ordered sources: an impaired IPv4 RTP stream, an
 * unimpaired IPv6 one, and background traffic drawn from a pool of pre-planned conversations. The
 * Plan functions and RtpStream describe packets as Frame values, and GenerateCapture() picks the
 * earliest one, serialises it with BuildFrame() and dumps it through libpcap. One Random instance
 * is passed by reference through everything, so adding, removing or reordering a draw changes all
 * later output for the same seed. Conversation carries the addressing and the running IPv4
 * identification that successive frames of one exchange share.
 */
#include "traffic_generator.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "frame_builder.h"

namespace pelzwick::framegen {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// Number of plans in progress at once; their frames are interleaved at random, while each plan
// keeps its own order.
constexpr std::size_t kConcurrentFlows = 16;
constexpr std::size_t kMinimumFrame = 60;  // Ethernet minimum without FCS

// SplitMix64: tiny, fast and the same on every platform and library, unlike
// the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    // The state moves by an odd constant and wraps modulo 2^64 by design, so it passes through
    // every 64-bit value before repeating; the shifts and multiplications then scramble a copy,
    // leaving the state itself a plain counter.
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Returns 0 to n - 1. With n == 0 it returns 0 without consuming a draw, whereas n == 1 also
    // gives 0 but does advance the generator.
    std::uint32_t Below(std::uint64_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(Next() % n); }
    // Both ends are included and lo must not exceed hi. The 64-bit arithmetic keeps the full range
    // working: Range(0, 0xFFFFFFFF) asks Below() for 2^32 values instead of wrapping to 0.
    std::uint32_t Range(std::uint32_t lo, std::uint32_t hi) { return lo + Below(std::uint64_t{hi} - lo + 1); }
    // The top 53 bits fill a double's precision exactly and give a value in [0, 1), so p = 0 is
    // never true and p = 1 always is. A draw is consumed in either case.
    bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Next()); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Next()); }

private:
    std::uint64_t state;
};

// The net fills the third address group and the host the last byte: Host6(0x0005, 1) is
// 2001:db8:5::1.
Ip6Addr Host6(std::uint16_t net, std::uint8_t host) {
    Ip6Addr a{0x20, 0x01, 0x0d, 0xb8};  // 2001:db8::/32 (RFC 3849)
    a[4] = static_cast<std::uint8_t>(net >> 8);
    a[5] = static_cast<std::uint8_t>(net);
    a[15] = host;
    return a;
}

// The leading 0x02 marks a locally administered unicast address, so it does not fall into a
// vendor's assigned range.
Mac HostMac(std::uint8_t group, std::uint8_t host) { return {0x02, 0x00, 0x00, group, 0x00, host}; }

const Mac kRouterMac = HostMac(0xFE, 0x01);

// Both ends of one conversation.
struct Conversation {
    // Selects which address pair Base() uses; the other pair may be filled in but is ignored.
    bool v6 = false;
    std::optional<std::uint16_t> pppoeSession;
    Ip4Addr client4{}, server4{};
    Ip6Addr client6{}, server6{};
    Mac clientMac{}, serverMac{};
    std::uint16_t clientPort = 0, serverPort = 0;
    // Next IPv4 identification, shared by both directions and wrapping from 65535 to 0.
    std::uint16_t ipId = 0;

    // Starts a frame with the link and network layers set for the given direction; the caller adds
    // the transport. It is not const because each IPv4 call uses up one identification, so it
    // should be called once per packet.
    Frame Base(bool fromClient) {
        Frame f;
        f.ethernet.src = fromClient ? clientMac : serverMac;
        f.ethernet.dst = fromClient ? serverMac : clientMac;
        f.ethernet.padTo = kMinimumFrame;
        if (pppoeSession) {
            f.pppoe = Pppoe{.sessionId = *pppoeSession};
        }
        if (v6) {
            f.network = Ipv6{.src = fromClient ? client6 : server6, .dst = fromClient ? server6 : client6};
        } else {
            f.network = Ipv4{.src = fromClient ? client4 : server4,
                             .dst = fromClient ? server4 : client4,
                             .identification = ipId++,
                             .dontFragment = true};
        }
        return f;
    }
};

// Picks random endpoints: client hosts 10 to 59, server hosts 1 to 20, client ports 49152 to
// 65535. Both address families are filled in whatever v6 says. The separate statements fix the
// order of the draws.
Conversation MakeConversation(Random& rng, bool v6, bool pppoe, std::uint16_t serverPort) {
    Conversation c;
    c.v6 = v6;
    const auto client = static_cast<std::uint8_t>(10 + rng.Below(50));
    const auto server = static_cast<std::uint8_t>(1 + rng.Below(20));
    if (pppoe) {
        c.pppoeSession = static_cast<std::uint16_t>(0x1200 + rng.Below(4));
    }
    c.client4 = pppoe ? Ip4(100, 64, 7, client) : Ip4(192, 168, 1, client);
    c.server4 = Ip4(203, 0, 113, server);
    c.client6 = Host6(0x0001, client);
    c.server6 = Host6(0x0002, server);
    c.clientMac = HostMac(0x01, client);
    c.serverMac = kRouterMac;
    c.clientPort = static_cast<std::uint16_t>(49152 + rng.Below(16384));
    c.serverPort = serverPort;
    c.ipId = rng.U16();
    return c;
}

using Plan = std::vector<Frame>;

// The payload pattern starts at the low byte of seq, so a segment at sequence 1000 begins with 232
// and the content depends on its place in the stream. The conversation is taken by reference so
// that its identification counter advances across segments.
Frame TcpSegment(Conversation& c, bool fromClient, std::uint8_t flags, std::uint32_t seq, std::uint32_t ack,
                 std::size_t payload, std::vector<std::uint8_t> options = {}) {
    Frame f = c.Base(fromClient);
    f.transport = Tcp{.srcPort = fromClient ? c.clientPort : c.serverPort,
                      .dstPort = fromClient ? c.serverPort : c.clientPort,
                      .seq = seq,
                      .ack = ack,
                      .flags = flags,
                      .window = 64240,
                      .options = std::move(options),
                      .payload = Bytes(payload, static_cast<std::uint8_t>(seq))};
    return f;
}

// A complete TCP connection (RFC 9293): handshake, request/response rounds in
// which every segment is acknowledged, and an orderly close.
Plan PlanTcp(Random& rng, Conversation c, bool interactive) {
    Plan plan;
    const std::vector<std::uint8_t> mss{0x02, 0x04, 0x05, 0xB4};  // MSS 1460
    // Next sequence number of the client (cs) and the server (ss). Starting points are random and
    // 32-bit wraparound is the normal TCP behaviour.
    std::uint32_t cs = rng.U32();
    std::uint32_t ss = rng.U32();
    plan.push_back(TcpSegment(c, true, kTcpSyn, cs, 0, 0, mss));
    // A SYN occupies one sequence number although it carries no data; the FINs below are counted
    // the same way.
    ++cs;
    plan.push_back(TcpSegment(c, false, kTcpSyn | kTcpAck, ss, cs, 0, mss));
    ++ss;
    plan.push_back(TcpSegment(c, true, kTcpAck, cs, ss, 0));
    const std::uint32_t rounds = interactive ? rng.Range(4, 20) : rng.Range(1, 4);
    for (std::uint32_t r = 0; r < rounds; ++r) {
        const std::uint32_t request = interactive ? rng.Range(1, 48) : rng.Range(60, 420);
        plan.push_back(TcpSegment(c, true, kTcpPsh | kTcpAck, cs, ss, request));
        cs += request;
        const std::uint32_t segments = interactive ? 1 : rng.Range(1, 5);
        std::uint32_t unacked = 0;
        for (std::uint32_t j = 0; j < segments; ++j) {
            const bool last = j + 1 == segments;
            std::uint32_t length = 0;
            if (interactive) {
                length = rng.Range(1, 120);
            } else {
                length = rng.Chance(0.22) ? 1448 : rng.Range(40, 560);
            }
            plan.push_back(TcpSegment(c, false, static_cast<std::uint8_t>(kTcpAck | (last ? kTcpPsh : 0)), ss, cs, length));
            ss += length;
            // The client acknowledges every second segment and the last one: five segments are
            // acknowledged after the second, fourth and fifth. ss has already moved past the
            // segment, so the acknowledgement covers it.
            if (++unacked == 2 || last) {
                plan.push_back(TcpSegment(c, true, kTcpAck, cs, ss, 0));
                unacked = 0;
            }
        }
    }
    // The client closes first and the server answers with its own FIN in the same segment that
    // acknowledges the client's, so three segments end the connection.
    plan.push_back(TcpSegment(c, true, kTcpFin | kTcpAck, cs, ss, 0));
    ++cs;
    plan.push_back(TcpSegment(c, false, kTcpFin | kTcpAck, ss, cs, 0));
    ++ss;
    plan.push_back(TcpSegment(c, true, kTcpAck, cs, ss, 0));
    return plan;
}

Frame UdpDatagram(Conversation& c, bool fromClient, std::size_t payload, std::uint8_t first) {
    Frame f = c.Base(fromClient);
    f.transport = Udp{.srcPort = fromClient ? c.clientPort : c.serverPort,
                      .dstPort = fromClient ? c.serverPort : c.clientPort,
                      .payload = Bytes(payload, first)};
    return f;
}

// A DNS-like query and its answer.
Plan PlanQuery(Random& rng, Conversation c) {
    Plan plan;
    plan.push_back(UdpDatagram(c, true, rng.Range(28, 60), 0x10));
    plan.push_back(UdpDatagram(c, false, rng.Range(60, 220), 0x20));
    return plan;
}

// Two to five echo rounds, each a request followed by its reply. All share one identifier, and the
// sequence number, starting at 1, pairs a reply with its request.
Plan PlanPing(Random& rng, Conversation c) {
    Plan plan;
    const std::uint16_t id = rng.U16();
    const std::uint32_t count = rng.Range(2, 5);
    for (std::uint16_t i = 1; i <= count; ++i) {
        for (bool request : {true, false}) {
            Frame f = c.Base(request);
            const std::uint8_t type = c.v6 ? (request ? 128 : 129) : (request ? 8 : 0);
            f.transport = IcmpEcho{.type = type, .identifier = id, .sequence = i, .payload = Bytes(56, 0x08)};
            plan.push_back(std::move(f));
        }
    }
    return plan;
}

Plan PlanArp(Random& rng) {
    Plan plan;
    const auto host = static_cast<std::uint8_t>(10 + rng.Below(50));
    Frame request;
    request.ethernet = Ethernet{.dst = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, .src = HostMac(0x01, host), .padTo = kMinimumFrame};
    // targetMac stays all zeros, since it is the address the request is asking for.
    request.network = Arp{.opcode = 1, .senderMac = HostMac(0x01, host), .senderIp = Ip4(192, 168, 1, host),
                          .targetIp = Ip4(192, 168, 1, 1)};
    Frame reply;
    reply.ethernet = Ethernet{.dst = HostMac(0x01, host), .src = kRouterMac, .padTo = kMinimumFrame};
    reply.network = Arp{.opcode = 2, .senderMac = kRouterMac, .senderIp = Ip4(192, 168, 1, 1),
                        .targetMac = HostMac(0x01, host), .targetIp = Ip4(192, 168, 1, host)};
    plan.push_back(std::move(request));
    plan.push_back(std::move(reply));
    return plan;
}

// One UDP datagram too large for the link, sent as two IPv4 fragments.
Plan PlanFragments(Random& rng, Conversation c) {
    // With the 8-byte UDP header the datagram is 1608 to 2408 bytes, always longer than the first
    // part, so the second fragment holds 128 to 928 bytes. The iterator arithmetic below relies on
    // this.
    Frame whole = UdpDatagram(c, true, rng.Range(1600, 2400), 0x30);
    // Building the unfragmented datagram first gives a UDP length and checksum that span both
    // fragments; the IP payload is then cut out of the result.
    const std::vector<std::uint8_t> bytes = BuildFrame(whole);
    const Layout layout = LayoutOf(whole);
    const std::size_t start = layout.transportOffset.value_or(layout.networkOffset + 20);
    const std::vector<std::uint8_t> datagram(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(layout.length));
    constexpr std::size_t kFirstPart = 1480;  // a multiple of 8 that fills a 1500-byte MTU
    const std::uint16_t id = c.ipId++;
    Plan plan;
    for (bool first : {true, false}) {
        Frame f = c.Base(true);
        // Throws std::bad_variant_access for an IPv6 conversation, so callers must pass an IPv4
        // one.
        auto& ip = std::get<Ipv4>(f.network);
        ip.identification = id;
        // Base() sets this flag, which would contradict a fragmented packet.
        ip.dontFragment = false;
        ip.moreFragments = first;
        // The field counts 8-byte units, so the second fragment starts at 1480 / 8 = 185.
        ip.fragmentOffset = first ? 0 : static_cast<std::uint16_t>(kFirstPart / 8);
        const auto from = first ? datagram.begin() : datagram.begin() + kFirstPart;
        const auto to = first ? datagram.begin() + kFirstPart : datagram.end();
        // Raw bytes keep the builder from adding another UDP header: the first fragment already
        // contains the real one and the second must have none. Protocol 17 still identifies UDP in
        // both.
        f.transport = RawTransport{.protocol = 17, .bytes = std::vector<std::uint8_t>(from, to)};
        plan.push_back(std::move(f));
    }
    return plan;
}

// The thresholds are cumulative percentages: 70 of 100 flows are TCP (10 of them over PPPoE), 18
// queries, 5 pings, 4 ARP exchanges and 3 fragmented datagrams. They are shares of flows, not of
// frames, since a TCP plan is much longer than a query.
Plan PlanFlow(Random& rng) {
    static constexpr std::array<std::uint16_t, 4> kServices{443, 993, 5201, 8443};
    const std::uint32_t pick = rng.Below(100);
    // Drawn before the choice is made, so it consumes a draw even for flows that use a fixed port
    // or none.
    const std::uint16_t service = kServices[rng.Below(kServices.size())];
    if (pick < 30) return PlanTcp(rng, MakeConversation(rng, false, false, service), false);
    if (pick < 42) return PlanTcp(rng, MakeConversation(rng, false, false, 2200), true);
    if (pick < 54) return PlanTcp(rng, MakeConversation(rng, true, false, service), false);
    if (pick < 60) return PlanTcp(rng, MakeConversation(rng, true, false, 2200), true);
    if (pick < 70) return PlanTcp(rng, MakeConversation(rng, false, true, service), rng.Chance(0.5));
    if (pick < 82) return PlanQuery(rng, MakeConversation(rng, false, rng.Chance(0.2), 9053));
    if (pick < 88) return PlanQuery(rng, MakeConversation(rng, true, false, 9053));
    if (pick < 93) return PlanPing(rng, MakeConversation(rng, rng.Chance(0.4), false, 0));
    if (pick < 97) return PlanArp(rng);
    return PlanFragments(rng, MakeConversation(rng, false, false, 7001));
}

// Spoils one checksum of the frame, as a faulty NIC offload or a bit error would.
bool SpoilChecksum(Random& rng, Frame& frame) {
    auto* ip4 = std::get_if<Ipv4>(&frame.network);
    // ARP carries no checksum; false tells the caller not to count the frame as spoiled.
    if (ip4 == nullptr && !std::holds_alternative<Ipv6>(frame.network)) {
        return false;
    }
    // An IPv4 frame has its header checksum spoiled in 30% of cases, otherwise the transport one.
    // Fragments always take the header, because their raw transport has no checksum field for the
    // builder to fill. IPv6 has no header checksum and goes straight to the transport.
    if (ip4 != nullptr && (rng.Chance(0.3) || std::holds_alternative<RawTransport>(frame.transport))) {
        ip4->checksum = Checksum::Corrupt();
        return true;
    }
    if (auto* tcp = std::get_if<Tcp>(&frame.transport)) {
        tcp->checksum = Checksum::Corrupt();
    } else if (auto* udp = std::get_if<Udp>(&frame.transport)) {
        udp->checksum = Checksum::Corrupt();
    } else if (auto* icmp = std::get_if<IcmpEcho>(&frame.transport)) {
        icmp->checksum = Checksum::Corrupt();
    } else {
        return false;
    }
    return true;
}

// One RTP stream (RFC 3550) of 20 ms PCMU packets.
class RtpStream {
public:
    // Plans the whole stream up front as a list of sends in time order; TakeFrame() later only
    // walks that list. Impairments are requests: when the stream is too short to space them apart,
    // none is applied.
    RtpStream(Random& rng, Conversation conversation, std::int64_t periodMicros, std::int64_t durationMicros,
              std::uint32_t lost, std::uint32_t duplicated, std::uint32_t reordered)
        : conv(std::move(conversation)), ssrc(rng.U32()), timestampBase(rng.U32()) {
        const auto count = static_cast<std::uint32_t>(durationMicros / periodMicros);
        // Start so that the sequence number wraps halfway through the stream.
        seqBase = static_cast<std::uint16_t>(65536u - (count / 2) % 65536u);
        std::vector<char> kinds;
        kinds.insert(kinds.end(), lost, 'L');
        kinds.insert(kinds.end(), duplicated, 'D');
        kinds.insert(kinds.end(), reordered, 'R');
        // A Fisher-Yates shuffle, so that the three kinds are mixed over the stream instead of
        // appearing in blocks.
        for (std::size_t i = kinds.size(); i > 1; --i) {
            std::swap(kinds[i - 1], kinds[rng.Below(i)]);
        }
        std::vector<char> impairment(count, 0);
        // Guards both the unsigned subtraction and the division on the next line.
        if (!kinds.empty() && count > 20) {
            // One impairment per slot, away from the slot edges so none touch.
            const std::uint32_t slot = (count - 20) / static_cast<std::uint32_t>(kinds.size());
            for (std::size_t k = 0; k < kinds.size() && slot >= 4; ++k) {
                // Needs slot >= 4, or slot - 3 would be zero or wrap. With 3000 packets and 10
                // impairments a slot is 298 wide: the first index lies in 11 to 305 and the second
                // starts at 309 or later. The highest possible index is count - 13, so a swapped
                // packet always has an unimpaired successor.
                const std::uint32_t index = 10 + static_cast<std::uint32_t>(k) * slot + 1 + rng.Below(slot - 3);
                impairment[index] = kinds[k];
            }
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // The jitter of 0 to 399 microseconds is far below the packet period, so send times
            // stay in ascending order.
            const std::int64_t at = i * periodMicros + rng.Below(400);
            switch (impairment[i]) {
            // Nothing is sent, but the index still advances, so the receiver sees a gap in the
            // sequence numbers.
            case 'L':
                break;
            case 'D':
                sends.push_back({i, at});
                sends.push_back({i, at + 300});
                break;
            case 'R':
                // The successor goes out in this packet's time slot and this packet in the
                // successor's: 51 is sent before 50. The extra increment skips the successor,
                // which has now been sent.
                if (i + 1 < count) {
                    const std::int64_t later = (i + 1) * periodMicros + rng.Below(400);
                    sends.push_back({i + 1, at});
                    sends.push_back({i, later});
                    ++i;
                    break;
                }
                [[fallthrough]];
            default:
                sends.push_back({i, at});
            }
        }
    }

    // The frames the stream sends over the whole duration.
    std::uint64_t FrameCount() const { return sends.size(); }

    // Peeks without consuming; std::nullopt means the stream has ended.
    std::optional<std::int64_t> NextTime() const {
        return next < sends.size() ? std::optional(sends[next].at) : std::nullopt;
    }

    // Valid only while NextTime() returns a value, as the position is not checked here. Sequence
    // number, timestamp and payload all derive from the packet index, so a duplicate repeats them
    // exactly while its IPv4 identification is new.
    Frame TakeFrame() {
        const Send& s = sends[next++];
        Frame f = conv.Base(true);
        f.transport = Udp{.srcPort = conv.clientPort,
                          .dstPort = conv.serverPort,
                          .rtp = Rtp{.sequence = static_cast<std::uint16_t>(seqBase + s.index),
                                     .timestamp = timestampBase + s.index * 160,
                                     .ssrc = ssrc,
                                     .payloadType = 0,
                                     .marker = s.index == 0},
                          .payload = Bytes(160, static_cast<std::uint8_t>(s.index))};
        return f;
    }

private:
    struct Send {
        std::uint32_t index;
        std::int64_t at;
    };
    Conversation conv;
    // Declaration order is initialisation order: ssrc takes its random draw before timestampBase,
    // so swapping the two changes the output for a given seed.
    std::uint32_t ssrc;
    std::uint32_t timestampBase;
    std::uint16_t seqBase = 0;
    // Sorted by ascending time; GenerateCapture() depends on this when it merges the sources.
    std::vector<Send> sends;
    std::size_t next = 0;
};

struct DumperCloser {
    void operator()(pcap_dumper_t* d) const { pcap_dump_close(d); }
};
struct PcapCloser {
    void operator()(pcap_t* p) const { pcap_close(p); }
};

}  // namespace

// Returns false with a message in error when the file cannot be opened or written; a failed write
// can leave a partial file behind. stats is reset first, so it describes this call alone.
bool GenerateCapture(const GeneratorOptions& options, const std::string& path, GeneratorStats& stats,
                     std::string& error) {
    stats = {};
    // Declared before the dumper so that it is destroyed after it. No device is opened: the handle
    // only supplies the link type and snapshot length for the file header.
    std::unique_ptr<pcap_t, PcapCloser> dead(pcap_open_dead(DLT_EN10MB, 65535));
    if (!dead) {
        error = "pcap_open_dead failed";
        return false;
    }
    std::unique_ptr<pcap_dumper_t, DumperCloser> dumper(pcap_dump_open(dead.get(), path.c_str()));
    if (!dumper) {
        error = pcap_geterr(dead.get());
        return false;
    }

    Random rng(options.seed);
    const std::int64_t duration = std::int64_t{std::max<std::uint32_t>(options.durationSeconds, 1)} * kMicrosPerSecond;

    Conversation voice;
    voice.client4 = Ip4(10, 0, 0, 1);
    voice.server4 = Ip4(10, 0, 0, 2);
    voice.clientMac = HostMac(0x0A, 1);
    voice.serverMac = HostMac(0x0A, 2);
    voice.clientPort = 40000;
    voice.serverPort = 5004;
    // Built before the second stream and the background flows, all from the same generator, so
    // changing the impairment counts also alters everything planned afterwards.
    RtpStream rtp4(rng, voice, 20'000, duration, options.rtpLost, options.rtpDuplicated, options.rtpReordered);

    Conversation voice6 = voice;
    voice6.v6 = true;
    voice6.client6 = Host6(0x0005, 1);
    voice6.server6 = Host6(0x0005, 2);
    voice6.clientPort = 41000;
    voice6.serverPort = 6004;
    RtpStream rtp6(rng, voice6, 40'000, duration, 0, 0, 0);

    // Exactly options.frames in all: the streams' frames (lost ones left out,
    // duplicates counted), the rest background traffic; streams with more
    // frames than that are cut off where the file is full.
    const std::uint64_t streamFrames = rtp4.FrameCount() + rtp6.FrameCount();
    const std::uint64_t background = options.frames > streamFrames ? options.frames - streamFrames : 0;
    // Spreads the background over the duration: 60 seconds and 95,500 frames give a mean gap of
    // 628 microseconds. The minimum of 1 keeps time moving when there are more frames than
    // microseconds.
    const std::int64_t meanGap = background > 0 ? std::max<std::int64_t>(duration / static_cast<std::int64_t>(background), 1) : duration;

    std::vector<Plan> flows;
    // Index of the next frame to send from the plan at the same place in flows.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < kConcurrentFlows; ++i) {
        flows.push_back(PlanFlow(rng));
        positions.push_back(0);
    }

    std::int64_t backgroundAt = rng.Below(static_cast<std::uint64_t>(meanGap));
    std::uint64_t backgroundLeft = background;
    while (stats.frames < options.frames) {
        const auto t4 = rtp4.NextTime();
        const auto t6 = rtp6.NextTime();
        const bool haveBackground = backgroundLeft > 0;
        if (!t4 && !t6 && !haveBackground) {
            break;
        }
        // Stands for an exhausted source and sorts after every real time, so the comparisons below
        // need no separate checks. On equal times the IPv4 stream goes first, then the IPv6 one.
        constexpr std::int64_t kNever = INT64_MAX;
        const std::int64_t tb = haveBackground ? backgroundAt : kNever;
        const std::int64_t a4 = t4.value_or(kNever);
        const std::int64_t a6 = t6.value_or(kNever);
        Frame frame;
        std::int64_t at = 0;
        if (a4 <= a6 && a4 <= tb) {
            at = a4;
            frame = rtp4.TakeFrame();
            ++stats.rtpFrames;
        } else if (a6 <= tb) {
            at = a6;
            frame = rtp6.TakeFrame();
        } else {
            at = tb;
            const std::size_t slot = rng.Below(flows.size());
            // Copies the frame, which lets the plan be replaced and the checksum spoiled below
            // without affecting each other.
            frame = flows[slot][positions[slot]++];
            // A finished plan is replaced at once. Every plan holds at least two frames, so each
            // slot always has one ready.
            if (positions[slot] == flows[slot].size()) {
                flows[slot] = PlanFlow(rng);
                positions[slot] = 0;
            }
            // The rate applies to background frames only, and a selected ARP frame is left intact
            // and not counted, so the actual share comes out slightly lower.
            if (rng.Chance(options.badChecksumRate) && SpoilChecksum(rng, frame)) {
                ++stats.badChecksums;
            }
            --backgroundLeft;
            // The gap is uniform from 0 to twice the mean, so it averages meanGap: 0 to 1256 for a
            // mean of 628. The last background frames may therefore fall somewhat before or after
            // the end of the duration.
            backgroundAt += rng.Below(static_cast<std::uint64_t>(2 * meanGap + 1));
        }
        const std::vector<std::uint8_t> bytes = BuildFrame(frame);
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(options.startSecond + at / kMicrosPerSecond);
        header.ts.tv_usec = static_cast<suseconds_t>(at % kMicrosPerSecond);
        header.caplen = static_cast<bpf_u_int32>(bytes.size());
        header.len = header.caplen;
        // pcap_dump() takes the dumper as u_char* so that it can serve as a pcap_loop() callback.
        // It returns no status, so write failures are checked after the loop.
        pcap_dump(reinterpret_cast<u_char*>(dumper.get()), &header, bytes.data());
        ++stats.frames;
        stats.bytes += bytes.size();
    }
    // Flushing brings out errors in data still buffered, and ferror() catches a write that failed
    // earlier in the loop.
    if (pcap_dump_flush(dumper.get()) != 0 || std::ferror(pcap_dump_file(dumper.get()))) {
        error = "write error on " + path;
        return false;
    }
    return true;
}

}  // namespace pelzwick::framegen
