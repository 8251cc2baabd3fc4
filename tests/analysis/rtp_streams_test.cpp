// RTP jitter and max delta, and the discovery of RTP streams over decoded
// frames built with the frame builder.

#include "analysis/rtp_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/rtp_analysis.h"
#include "analysis/rtp_header.h"
#include "frame_builder.h"

namespace pelzwick {
namespace {

using namespace framegen;

constexpr std::int64_t kStart = 1'700'000'000;

// --- Jitter -----------------------------------------------------------------

TEST(RtpClockRate, StaticTypesAndTheRateForOthers) {
    const std::map<int, std::uint32_t> expected{
        {0, 8000},   {3, 8000},   {4, 8000},   {5, 8000},   {6, 16000},  {7, 8000},   {8, 8000},
        {9, 8000},   {10, 44100}, {11, 44100}, {12, 8000},  {13, 8000},  {14, 90000}, {15, 8000},
        {16, 11025}, {17, 22050}, {18, 8000},  {25, 90000}, {26, 90000}, {31, 90000}, {32, 90000},
        {33, 90000}, {34, 90000}, {96, 48000}, {101, 48000}, {127, 48000}, {19, 48000}, {35, 48000}};
    for (const auto& [type, rate] : expected) {
        EXPECT_EQ(RtpClockRate(static_cast<std::uint8_t>(type), 48000), rate) << "payload type " << type;
    }
}

struct Arrival {
    std::int64_t micros;
    std::uint32_t timestamp;
};

CRtpJitter Jitter(const std::vector<Arrival>& packets, std::uint32_t rate) {
    CRtpJitter jitter;
    for (const Arrival& p : packets) jitter.Feed(p.micros, p.timestamp, rate);
    return jitter;
}

TEST(RtpJitter, ConstantDelayGivesNoJitter) {
    std::vector<Arrival> packets;
    // 20 ms apart, 160 ticks of 8 kHz apart, all delayed by the same 3.7 ms.
    for (std::uint32_t i = 0; i < 50; ++i) packets.push_back({kStart * 1'000'000 + 3700 + i * 20'000, 1000 + i * 160});
    const CRtpJitter jitter = Jitter(packets, 8000);
    EXPECT_EQ(jitter.GetPackets(), 50u);
    EXPECT_DOUBLE_EQ(jitter.GetJitterMs(), 0.0);
    EXPECT_DOUBLE_EQ(jitter.GetMaxJitterMs(), 0.0);
    EXPECT_DOUBLE_EQ(jitter.GetMeanJitterMs(), 0.0);
    EXPECT_DOUBLE_EQ(jitter.GetMaxDeltaMs(), 20.0);
}

TEST(RtpJitter, OneLatePacketGivesTheStepOfTheFormula) {
    // The fourth packet arrives 5 ms late: |D| = 5 for it and for the next
    // one (which arrives on time again, 15 ms after it).
    const std::vector<Arrival> packets{{0, 0}, {20'000, 160}, {40'000, 320}, {65'000, 480}, {80'000, 640}};
    CRtpJitter jitter;
    std::vector<double> values;
    for (const Arrival& p : packets) {
        jitter.Feed(p.micros, p.timestamp, 8000);
        values.push_back(jitter.GetJitterMs());
    }
    const double third = 5.0 / 16.0;                  // 0.3125
    const double fourth = third + (5.0 - third) / 16.0;  // 0.60546875
    EXPECT_EQ(values, (std::vector<double>{0.0, 0.0, 0.0, third, fourth}));
    EXPECT_DOUBLE_EQ(jitter.GetMaxJitterMs(), fourth);
    EXPECT_DOUBLE_EQ(jitter.GetMeanJitterMs(), (third + fourth) / 4.0);
    EXPECT_DOUBLE_EQ(jitter.GetMaxDeltaMs(), 25.0);
    EXPECT_DOUBLE_EQ(jitter.GetLastDeltaMs(), 15.0);
}

TEST(RtpJitter, TimestampSpacingIsReadWithTheGivenClockRateAndAcrossTheWrap) {
    // 320 ticks every 20 ms: no jitter at 16 kHz; read at 8 kHz each spacing
    // looks like 40 ms sent, so |D| = 20.
    const std::vector<Arrival> packets{{0, 0xFFFFFE00u}, {20'000, 0xFFFFFE00u + 320}, {40'000, 0xFFFFFE00u + 640}};
    EXPECT_DOUBLE_EQ(Jitter(packets, 16000).GetMaxJitterMs(), 0.0);
    const double second = 20.0 / 16.0;
    EXPECT_DOUBLE_EQ(Jitter(packets, 8000).GetJitterMs(), second + (20.0 - second) / 16.0);
    // Rate 0: the timestamps cannot be read; the gaps still are.
    const CRtpJitter unknown = Jitter(packets, 0);
    EXPECT_DOUBLE_EQ(unknown.GetJitterMs(), 0.0);
    EXPECT_DOUBLE_EQ(unknown.GetMaxDeltaMs(), 20.0);
}

TEST(RtpJitter, EachPacketsSpacingsAreItsOwnWhenTheyRepeatAndWhenTheyChange) {
    // The same timestamp spacing at another clock rate, the same arrival
    // gap after others, a rate of 0 between: every J, arrival gap and max
    // delta as the formula gives them packet by packet.
    struct Packet {
        std::int64_t micros;
        std::uint32_t timestamp;
        std::uint32_t rate;
    };
    const std::vector<Packet> packets{
        {0, 0, 8000},          {20'000, 160, 8000},   {40'000, 320, 16000}, {60'000, 480, 16000},
        {80'000, 640, 8000},   {95'000, 800, 8000},   {115'000, 960, 0},    {135'000, 1120, 8000},
        {150'000, 1280, 8000}, {170'000, 1440, 8000}, {190'000, 1440, 8000}, {210'000, 1600, 44100},
    };
    CRtpJitter jitter;
    double j = 0.0;
    double maxDelta = 0.0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        jitter.Feed(p.micros, p.timestamp, p.rate);
        if (i == 0) {
            continue;
        }
        const double arrivalMs = static_cast<double>(p.micros - packets[i - 1].micros) / 1000.0;
        const auto ticks = static_cast<std::int32_t>(p.timestamp - packets[i - 1].timestamp);
        if (p.rate > 0) {
            const double sentMs = static_cast<double>(ticks) * 1000.0 / static_cast<double>(p.rate);
            j += (std::fabs(arrivalMs - sentMs) - j) / 16.0;
        }
        maxDelta = std::max(maxDelta, arrivalMs);
        EXPECT_EQ(jitter.GetJitterMs(), j) << "packet " << i;
        EXPECT_EQ(jitter.GetLastDeltaMs(), arrivalMs) << "packet " << i;
        EXPECT_EQ(jitter.GetMaxDeltaMs(), maxDelta) << "packet " << i;
    }
}

// --- Discovery --------------------------------------------------------------

struct Sent {
    std::int64_t micros;  // since kStart
    Frame frame;
};

class DiscoveryRun {
public:
    explicit DiscoveryRun(std::uint32_t rate = kDefaultRtpClockRate) : discovery(rate) {}

    // The frame as built, or carried by another link layer.
    void Add(std::int64_t micros, const Frame& frame, Link link = Link::Ethernet) {
        const auto bytes = link == Link::Ethernet ? BuildFrame(frame) : RewrapFrame(BuildFrame(frame), link);
        const std::int64_t at = kStart * 1'000'000 + micros;
        const CaptureHeader header{static_cast<std::uint32_t>(at / 1'000'000),
                                   static_cast<std::int32_t>(at % 1'000'000),
                                   static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(bytes.size())};
        CPacketInfo info(&header, bytes, static_cast<std::int32_t>(bytes.size()));
        info.Decode(LinkTypeOf(link));
        const auto datagram = UdpDatagramOf(info, bytes);
        // The payload alone is the datagram's, for every frame.
        const auto payload = UdpPayloadOf(info, bytes);
        EXPECT_EQ(payload.has_value(), datagram.has_value());
        if (payload && datagram) {
            EXPECT_EQ(payload->data(), datagram->payload.data());
            EXPECT_EQ(payload->size(), datagram->payload.size());
        }
        discovery.Feed(header.seconds, datagram ? &*datagram : nullptr);
    }

    std::vector<RtpStreamSummary> Finish() {
        discovery.Finish();
        return discovery.GetStreams();
    }

    CRtpStreamDiscovery discovery;
};

Frame RtpFrame4(Ip4Addr src, std::uint16_t srcPort, Ip4Addr dst, std::uint16_t dstPort, Rtp rtp) {
    return {.network = Ipv4{.src = src, .dst = dst},
            .transport = Udp{.srcPort = srcPort, .dstPort = dstPort, .rtp = rtp, .payload = Bytes(160)}};
}

Frame RtpFrame6(std::string_view src, std::uint16_t srcPort, std::string_view dst, std::uint16_t dstPort, Rtp rtp) {
    return {.network = Ipv6{.src = Ip6(src), .dst = Ip6(dst)},
            .transport = Udp{.srcPort = srcPort, .dstPort = dstPort, .rtp = rtp, .payload = Bytes(160)}};
}

// What a listed stream is compared by.
struct Row {
    std::string key;
    int payloadType;
    std::uint64_t packets;
    std::int64_t lost, duplicated, reordered;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.key << " pt " << r.payloadType << " packets " << r.packets << " lost " << r.lost << " dup "
              << r.duplicated << " reord " << r.reordered << "}";
}

std::string KeyText(const RtpStreamKey& k) {
    char text[96];
    if (k.family == kFamilyIPv4) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d:%u>%d.%d.%d.%d:%u/%08x", k.src[0], k.src[1], k.src[2], k.src[3],
                      k.srcPort, k.dst[0], k.dst[1], k.dst[2], k.dst[3], k.dstPort, k.ssrc);
    } else {
        std::snprintf(text, sizeof text, "v6 ..%02x:%u>..%02x:%u/%08x", k.src[15], k.srcPort, k.dst[15], k.dstPort,
                      k.ssrc);
    }
    return text;
}

std::vector<Row> Rows(const std::vector<RtpStreamSummary>& streams) {
    std::vector<Row> rows;
    for (const auto& s : streams) {
        rows.push_back({KeyText(s.key), s.payloadType, s.packets, s.lost, s.duplicated, s.reordered});
    }
    return rows;
}

TEST(RtpStreamDiscovery, FindsTheStreamsAndOnlyThem) {
    DiscoveryRun run;
    const auto a = Ip4(10, 0, 0, 1);
    const auto b = Ip4(10, 0, 0, 2);
    for (std::uint32_t i = 0; i < 150; ++i) {
        const std::int64_t t = i * 20'000;
        // Two senders to one port with different SSRCs, interleaved; the
        // first loses number 120, the second repeats number 60070. (A loss in
        // the run's first second would count twice: the followed-stream
        // analysis judges the first second's range again with the second.)
        if (i != 120) run.Add(t, RtpFrame4(a, 40000, b, 5004, Rtp{.sequence = static_cast<std::uint16_t>(i),
                                                                   .timestamp = i * 160, .ssrc = 0xAAAA0001}));
        if (i < 100) {
            run.Add(t + 5000, RtpFrame4(a, 40000, b, 5004, Rtp{.sequence = static_cast<std::uint16_t>(60000 + i),
                                                                .timestamp = i * 160, .ssrc = 0xBBBB0002, .payloadType = 8}));
        }
        if (i == 70) {
            run.Add(t + 6000, RtpFrame4(a, 40000, b, 5004, Rtp{.sequence = 60070, .timestamp = 70 * 160,
                                                                .ssrc = 0xBBBB0002, .payloadType = 8}));
        }
        // RTCP sender reports on the next port: version 2, type byte 200.
        if (i % 10 == 0) {
            run.Add(t + 7000, RtpFrame4(a, 40001, b, 5005, Rtp{.sequence = static_cast<std::uint16_t>(i / 10),
                                                                .ssrc = 0xAAAA0001, .payloadType = 72, .marker = true}));
        }
        // An IPv6 stream, dynamic payload type, 40 ms apart.
        if (i % 2 == 0) {
            run.Add(t + 9000, RtpFrame6("2001:db8::10", 30000, "2001:db8::20", 6000,
                                        Rtp{.sequence = static_cast<std::uint16_t>(65500 + i / 2),
                                            .timestamp = i / 2 * 160, .ssrc = 0x66666666, .payloadType = 96}));
        }
        // Three DNS packets that happen to look like RTP, and a flow whose
        // "sequence numbers" jump about.
        if (i < 3) {
            run.Add(t + 11000, RtpFrame4(a, 53000, b, 53, Rtp{.sequence = static_cast<std::uint16_t>(i + 1)}));
        }
        if (i < 30) {
            run.Add(t + 13000, RtpFrame4(a, 7000, b, 7001, Rtp{.sequence = static_cast<std::uint16_t>(i * 7919)}));
        }
        // A stream behind an 802.1Q tag, and one in a Linux cooked capture's
        // frames (as one run never mixes link types, only its decoding is
        // looked at here: the same offsets reach the same RTP header).
        if (i % 5 == 0) {
            run.Add(t + 14000, RtpFrame4(Ip4(10, 9, 0, 1), 20000, b, 5008,
                                         Rtp{.sequence = static_cast<std::uint16_t>(i / 5), .ssrc = 0x0000F00D}),
                    Link::Vlan);
            run.Add(t + 14500, RtpFrame4(Ip4(10, 9, 0, 2), 20002, b, 5010,
                                         Rtp{.sequence = static_cast<std::uint16_t>(i / 5), .ssrc = 0x0000BEEF}),
                    Link::LinuxSll);
        }
        // Plain traffic keeps the clock moving.
        run.Add(t + 15000, Frame{.network = Ipv4{}, .transport = Tcp{}});
    }
    const std::vector<Row> expected{
        {"10.0.0.1:40000>10.0.0.2:5004/aaaa0001", 0, 149, 1, 0, 0},
        {"10.0.0.1:40000>10.0.0.2:5004/bbbb0002", 8, 101, 0, 1, 0},
        {"v6 ..10:30000>..20:6000/66666666", 96, 75, 0, 0, 0},
        {"10.9.0.1:20000>10.0.0.2:5008/0000f00d", 0, 30, 0, 0, 0},
        {"10.9.0.2:20002>10.0.0.2:5010/0000beef", 0, 30, 0, 0, 0},
    };
    const auto streams = run.Finish();
    EXPECT_EQ(Rows(streams), expected);
    ASSERT_EQ(streams.size(), 5u);
    EXPECT_EQ(streams[0].firstTime.seconds, kStart);
    EXPECT_EQ(streams[0].lastTime.seconds, kStart + 2);
    EXPECT_EQ(streams[0].lastTime.microseconds, 980'000);
    EXPECT_NEAR(streams[0].maxDeltaMs, 40.0, 1e-9);  // around the lost packet
    EXPECT_NEAR(streams[2].maxDeltaMs, 40.0, 1e-9);
    // The IPv6 stream sends 160 ticks (20 ms at the default 8 kHz of a
    // dynamic type) every 40 ms: 20 ms off every time, so J climbs towards 20.
    EXPECT_GT(streams[2].maxJitterMs, 19.0);
    EXPECT_TRUE(run.discovery.IsComplete());
}

TEST(RtpStreamDiscovery, OtherClockRateIsUsedForDynamicTypes) {
    DiscoveryRun run(4000);
    for (std::uint32_t i = 0; i < 20; ++i) {
        run.Add(i * 40'000, RtpFrame4(Ip4(10, 0, 0, 1), 1, Ip4(10, 0, 0, 2), 2,
                                      Rtp{.sequence = static_cast<std::uint16_t>(i), .timestamp = i * 160,
                                          .payloadType = 111}));
    }
    const auto streams = run.Finish();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_DOUBLE_EQ(streams[0].maxJitterMs, 0.0);
}

TEST(RtpStreamDiscovery, TenPacketsAndNinetyPercentGoodStepsAreTheThresholds) {
    struct Case {
        std::vector<int> sequence;
        bool listed;
    };
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, false},                  // nine packets
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},               // ten
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 500}, false},             // 8 of 9 good
        {{1, 2, 3, 4, 5, 6, 7, 8, 500, 501, 502}, true},       // 9 of 10 good
        {{1, 2, 3, 4, 5, 6, 7, 500, 501, 1, 2}, false},        // 8 of 10 good
        {{1, 101, 201, 301, 401, 501, 601, 701, 801, 901}, true},  // steps of 100
        {{1, 102, 203, 304, 405, 506, 607, 708, 809, 910}, false},  // steps of 101
        {{65530, 65535, 4, 9, 14, 19, 24, 29, 34, 39}, true},  // across the wrap
        {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, false},               // step 0
    };
    for (const Case& c : cases) {
        DiscoveryRun run;
        std::int64_t t = 0;
        for (int seq : c.sequence) {
            run.Add(t, RtpFrame4(Ip4(10, 0, 0, 1), 1, Ip4(10, 0, 0, 2), 2, Rtp{.sequence = static_cast<std::uint16_t>(seq)}));
            t += 20'000;
        }
        const auto streams = run.Finish();
        std::uint64_t packets = 0;
        std::uint64_t good = 0;
        for (std::size_t i = 1; i < c.sequence.size(); ++i) {
            const auto step = static_cast<std::uint16_t>(c.sequence[i] - c.sequence[i - 1]);
            good += step >= 1 && step <= 100;
        }
        packets = c.sequence.size();
        const bool rule = packets >= 10 && good * 10 >= (packets - 1) * 9;
        EXPECT_EQ(rule, c.listed) << "case table disagrees with the rule for " << ::testing::PrintToString(c.sequence);
        EXPECT_EQ(streams.size(), c.listed ? 1u : 0u) << ::testing::PrintToString(c.sequence);
    }
}

// The discovery's totals must be the followed-stream analysis' totals over
// the whole run: each case runs both over the same entries.
TEST(RtpStreamDiscovery, TotalsEqualTheFollowedStreamAnalysis) {
    class Totals : public IRtpAnalysisTarget {
    public:
        std::int64_t sum[3] = {0, 0, 0};
        std::size_t GetPacketCount() override { return 0; }
        RtpEntry GetRtpEntry(std::size_t) override { return {}; }
        bool IsInputActive() const override { return false; }
        void SetInputActive(std::int32_t) override {}
        void WaitForInput(std::chrono::milliseconds) override {}
        void StoreRtpCounts(std::int64_t, std::int16_t l, std::int16_t d, std::int16_t r) override {
            sum[0] += std::max<std::int16_t>(l, 0);
            sum[1] += std::max<std::int16_t>(d, 0);
            sum[2] += std::max<std::int16_t>(r, 0);
        }
        std::string FormatSecond(std::int64_t) const override { return {}; }
    };

    std::mt19937 rng(15);
    for (int scenario = 0; scenario < 60; ++scenario) {
        CRtpStreamDiscovery discovery;
        Totals followed;
        CRtpAnalyzer analyzer(followed, ReportSink{});
        UdpDatagram datagram;
        datagram.srcPort = 1;
        datagram.dstPort = 2;
        std::vector<std::uint8_t> payload(12);
        // Other traffic from second 0 on; the stream starts later in some
        // scenarios, pauses for a while, and loses, repeats and swaps numbers.
        const int seconds = 40;
        const int streamStart = static_cast<int>(rng() % 4);
        const int pauseFrom = 5 + static_cast<int>(rng() % 20);
        const int pauseLength = static_cast<int>(rng() % 8);
        const bool otherTraffic = rng() % 4 != 0;
        std::uint16_t seq = static_cast<std::uint16_t>(rng());
        for (int s = 0; s < seconds; ++s) {
            for (int k = 0; k < 50; ++k) {
                const std::int32_t second = static_cast<std::int32_t>(kStart) + s;
                const bool streamOn = s >= streamStart && !(s >= pauseFrom && s < pauseFrom + pauseLength);
                if (streamOn && rng() % 40 != 0) {
                    std::uint16_t sent = seq;
                    const auto roll = rng() % 50;
                    if (roll == 0) sent = static_cast<std::uint16_t>(seq - 1);   // a repeat or late packet
                    if (roll == 1) sent = static_cast<std::uint16_t>(seq + 1);   // early
                    payload = {0x80, 0, static_cast<std::uint8_t>(sent >> 8), static_cast<std::uint8_t>(sent), 0, 0, 0, 0,
                               0, 0, 0, 1};
                    datagram.payload = payload;
                    datagram.time = {static_cast<std::uint32_t>(second), k * 20'000};
                    discovery.Feed(second, &datagram);
                    analyzer.Feed(RtpEntry{second, sent});
                }
                ++seq;
                if (otherTraffic || k == 0) {
                    if (!streamOn || rng() % 3 == 0) {
                        discovery.Feed(second, nullptr);
                        analyzer.Feed(RtpEntry{second, -1});
                    }
                }
            }
        }
        discovery.Finish();
        analyzer.Flush();
        const auto streams = discovery.GetStreams();
        ASSERT_EQ(streams.size(), 1u) << "scenario " << scenario;
        EXPECT_EQ((std::vector<std::int64_t>{streams[0].lost, streams[0].duplicated, streams[0].reordered}),
                  (std::vector<std::int64_t>{followed.sum[0], followed.sum[1], followed.sum[2]}))
            << "scenario " << scenario << " start " << streamStart << " pause " << pauseFrom << "+" << pauseLength;
    }
}

TEST(RtpStreamDiscovery, ShortOrMalformedDatagramsAreNoCandidates) {
    CRtpStreamDiscovery discovery;
    UdpDatagram datagram;
    const std::vector<std::uint8_t> shortPayload{0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // 11 bytes
    const std::vector<std::uint8_t> version1(12, 0x40);
    for (int i = 0; i < 20; ++i) {
        datagram.payload = shortPayload;
        discovery.Feed(static_cast<std::int32_t>(kStart), &datagram);
        datagram.payload = version1;
        discovery.Feed(static_cast<std::int32_t>(kStart), &datagram);
    }
    discovery.Finish();
    EXPECT_TRUE(discovery.GetStreams().empty());
}

}  // namespace
}  // namespace pelzwick
