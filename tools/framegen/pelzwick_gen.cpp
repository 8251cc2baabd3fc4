// pelzwick-gen: writes a deterministic synthetic capture file (see
// traffic_generator.h) for the sample capture, the tests and the benchmarks.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "traffic_generator.h"

// Turns the command line into GeneratorOptions, hands them to GenerateCapture() and prints a
// summary. CLI11 binds each option to a local by reference, so options and output hold their final
// values only after CLI11_PARSE. The exit status is 0 on success, 1 when generation fails and
// CLI11's own code when parsing ends the run.
int main(int argc, char** argv) {
    pelzwick::framegen::GeneratorOptions options;
    std::string output;

    CLI::App app{"Writes a synthetic libpcap capture: IPv4/IPv6/PPPoE traffic with acknowledged TCP "
                 "connections, UDP, ICMP, ARP, IPv4 fragments and a few bad checksums, around an RTP "
                 "stream to " + std::string(pelzwick::framegen::kRtpDestination) +
                 " (50 packets/s) that loses, duplicates and reorders packets, and a clean IPv6 RTP "
                 "stream to " + std::string(pelzwick::framegen::kRtp6Destination) + " (25 packets/s).",
                 "pelzwick-gen"};
    app.add_option("-o,--output", output, "Capture file to write")->required();
    app.add_option("-n,--frames", options.frames, "Number of frames to write, RTP included: exactly this many (the RTP streams are cut off where they would need more)")
        ->capture_default_str()->check(CLI::Range(std::uint64_t{1}, std::uint64_t{100'000'000}));
    app.add_option("-d,--duration", options.durationSeconds, "Seconds of packet time")
        ->capture_default_str()->check(CLI::Range(1u, 1'000'000u));
    app.add_option("-s,--seed", options.seed, "Seed; the same seed and options give the same file")
        ->capture_default_str();
    // A start of at most 2,000,000,000 plus a duration of at most 1,000,000 seconds stays well
    // below 2,147,483,647, the largest signed 32-bit time.
    app.add_option("--start", options.startSecond, "Packet time of the first second (seconds since 1970)")
        ->capture_default_str()->check(CLI::Range(std::int64_t{0}, std::int64_t{2'000'000'000}));
    app.add_option("--rtp-lost", options.rtpLost, "RTP packets never sent")->capture_default_str();
    app.add_option("--rtp-duplicated", options.rtpDuplicated, "RTP packets sent twice")->capture_default_str();
    app.add_option("--rtp-reordered", options.rtpReordered, "RTP packets swapped with their successor")
        ->capture_default_str();
    app.add_option("--bad-checksums", options.badChecksumRate, "Share of other frames with one wrong checksum")
        ->capture_default_str()->check(CLI::Range(0.0, 1.0));
    // The macro contains a return: --help and invalid arguments leave main here, before the output
    // file is opened.
    CLI11_PARSE(app, argc, argv);

    pelzwick::framegen::GeneratorStats stats;
    std::string error;
    if (!pelzwick::framegen::GenerateCapture(options, output, stats, error)) {
        std::fprintf(stderr, "pelzwick-gen: %s\n", error.c_str());
        return 1;
    }
    // The casts match %llu on platforms where std::uint64_t is unsigned long. The byte total
    // covers frame bytes only, not the capture file's own headers, and the average falls back to
    // 0.0 rather than dividing by zero.
    std::fprintf(stderr, "pelzwick-gen: %llu frames, %llu bytes (%.1f per frame), %llu RTP, %llu bad checksums\n",
                 static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.bytes),
                 stats.frames ? static_cast<double>(stats.bytes) / static_cast<double>(stats.frames) : 0.0,
                 static_cast<unsigned long long>(stats.rtpFrames),
                 static_cast<unsigned long long>(stats.badChecksums));
    return 0;
}
