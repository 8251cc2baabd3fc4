// Jitter benchmark: what the RFC 3550 jitter of the followed stream costs a
// packet, in time and in heap allocations, against the same loop that only
// reads the RTP header.
//
//   bench_jitter [--packets N]
//
// Prints nanoseconds a packet for the bare header read, for CRtpJitter and
// for the run's register (jitter per second of the followed stream), and the
// heap allocations each made per packet (target for the jitter itself: 0).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "analysis/packet_info.h"
#include "analysis/rtp_header.h"
#include "analysis/rtp_jitter.h"
#include "store/rtp_stream_register.h"

namespace {

using namespace pelzwick;
using Clock = std::chrono::steady_clock;

// An Ethernet / IPv4 / UDP / RTP frame to 10.0.0.2:5004 with the given
// sequence number and timestamp.
std::vector<std::uint8_t> RtpFrame(std::uint16_t seq, std::uint32_t timestamp) {
    std::vector<std::uint8_t> f(14 + 20 + 8 + 12 + 160, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    const auto ipLength = static_cast<std::uint16_t>(f.size() - 14);
    f[16] = static_cast<std::uint8_t>(ipLength >> 8);
    f[17] = static_cast<std::uint8_t>(ipLength);
    f[23] = 17;
    f[30] = 10, f[31] = 0, f[32] = 0, f[33] = 2;
    f[34] = 0x9c, f[35] = 0x40;  // 40000
    f[36] = 0x13, f[37] = 0x8c;  // 5004
    const auto udpLength = static_cast<std::uint16_t>(ipLength - 20);
    f[38] = static_cast<std::uint8_t>(udpLength >> 8);
    f[39] = static_cast<std::uint8_t>(udpLength);
    f[42] = 0x80;
    f[44] = static_cast<std::uint8_t>(seq >> 8);
    f[45] = static_cast<std::uint8_t>(seq);
    for (int i = 0; i < 4; ++i) f[46 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    f[53] = 1;  // SSRC 1
    return f;
}

struct Result {
    double nanos = 0;
    double allocationsPerPacket = 0;
};

template <typename Body>
Result Measure(std::uint64_t packets, Body body) {
    const std::uint64_t before = bench::AllocationCount();
    const auto start = Clock::now();
    body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t made = bench::AllocationCount() - before;
    return {seconds * 1e9 / static_cast<double>(packets), static_cast<double>(made) / static_cast<double>(packets)};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t packets = 2'000'000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--packets" && i + 1 < argc) {
            packets = std::max<std::uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--packets N]\n", argv[0]);
            return 2;
        }
    }
    // 64 different frames, cycled: 20 ms apart, with up to 3 ms of delay.
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint16_t i = 0; i < 64; ++i) frames.push_back(RtpFrame(i, i * 160u));
    const auto arrival = [](std::uint64_t k) {
        return static_cast<std::int64_t>(1'700'000'000'000'000LL + static_cast<std::int64_t>(k) * 20'000 +
                                         static_cast<std::int64_t>((k * 7919) % 3000));
    };

    std::uint64_t sink = 0;
    const Result bare = Measure(packets, [&] {
        for (std::uint64_t k = 0; k < packets; ++k) {
            const auto header = ReadRtpHeader(std::span(frames[k % 64]).subspan(42));
            sink += header ? header->timestamp : 0;
        }
    });
    CRtpJitter jitter;
    const Result alone = Measure(packets, [&] {
        for (std::uint64_t k = 0; k < packets; ++k) {
            const auto header = ReadRtpHeader(std::span(frames[k % 64]).subspan(42));
            jitter.Feed(arrival(k), header->timestamp + static_cast<std::uint32_t>(k / 64 * 64 * 160),
                        RtpClockRate(header->payloadType, kDefaultRtpClockRate));
        }
    });

    // The run's register: decoded frames of the followed stream, one map
    // entry per second of packet time.
    std::vector<CPacketInfo> decoded;
    CRtpStreamRegister streams;
    streams.SetDiscoveryEnabled(false);
    const std::array<std::uint8_t, 4> address{10, 0, 0, 2};
    const Result perSecond = Measure(packets, [&] {
        for (std::uint64_t k = 0; k < packets; ++k) {
            const std::int64_t at = arrival(k);
            const CaptureHeader header{static_cast<std::uint32_t>(at / 1'000'000), static_cast<std::int32_t>(at % 1'000'000),
                                       static_cast<std::uint32_t>(frames[k % 64].size()),
                                       static_cast<std::uint32_t>(frames[k % 64].size())};
            CPacketInfo info(&header, frames[k % 64], static_cast<std::int32_t>(frames[k % 64].size()));
            info.Decode();
            info.MatchRtpStream(address, 5004, kSelectDestination, kFamilyIPv4);
            streams.FeedFrame(info, frames[k % 64]);
        }
    });
    const double secondsOfStream = static_cast<double>(packets) * 0.020;
    std::printf("packets: %llu (a 50 packets/s stream, %.0f s)\n", static_cast<unsigned long long>(packets),
                secondsOfStream);
    std::printf("(a) RTP header read:            %6.1f ns a packet, %.4f allocations a packet\n", bare.nanos,
                bare.allocationsPerPacket);
    std::printf("(b) (a) + CRtpJitter:           %6.1f ns a packet, %.4f allocations a packet (target 0)\n",
                alone.nanos, alone.allocationsPerPacket);
    std::printf("(c) decode + register per second: %6.1f ns a packet, %.4f allocations a packet "
                "(%.2f a second of the stream: its map entry)\n",
                perSecond.nanos, perSecond.allocationsPerPacket,
                perSecond.allocationsPerPacket * static_cast<double>(packets) / secondsOfStream);
    std::printf("final jitter %.3f ms, max delta %.3f ms (%llu)\n", jitter.GetJitterMs(), jitter.GetMaxDeltaMs(),
                static_cast<unsigned long long>(sink % 10));
    return alone.allocationsPerPacket == 0.0 ? 0 : 1;
}
