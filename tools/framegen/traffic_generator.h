#pragma once

// Synthetic capture files: a deterministic mix of IPv4 / IPv6 / PPPoE traffic
// (coherent, fully acknowledged TCP connections, DNS-like UDP, ICMP echo, ARP,
// fragmented UDP, a few bad checksums) around one impaired RTP stream. Used
// by pelzwick-gen for the sample capture and by the load benchmark.

#include <cstdint>
#include <string>

namespace pelzwick::framegen {

struct GeneratorOptions {
    std::uint64_t frames = 20'000;       // total, RTP included
    std::uint32_t durationSeconds = 120;
    std::uint64_t seed = 1;
    std::int64_t startSecond = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    std::uint32_t rtpLost = 4;       // sequence numbers never sent
    std::uint32_t rtpDuplicated = 2; // packets sent twice
    std::uint32_t rtpReordered = 2;  // packets swapped with their successor
    double badChecksumRate = 0.004;  // share of background frames with one wrong checksum
};

struct GeneratorStats {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;       // frame bytes, without file or record headers
    std::uint64_t rtpFrames = 0;   // of the IPv4 stream 10.0.0.1:40000 -> 10.0.0.2:5004
    std::uint64_t badChecksums = 0;
};

// The stream whose losses the generator plans (IPv4, 50 packets/s), and a
// clean IPv6 stream (25 packets/s) that exercises the IPv6 selection.
inline constexpr const char* kRtpDestination = "10.0.0.2:5004";
inline constexpr const char* kRtp6Destination = "[2001:db8:5::2]:6004";

// Writes a libpcap file (Ethernet, snapshot length 65535). Returns false with
// `error` set when the file cannot be written.
bool GenerateCapture(const GeneratorOptions& options, const std::string& path, GeneratorStats& stats,
                     std::string& error);

}  // namespace pelzwick::framegen
