// The capture generator writes exactly the frames asked for.

#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include "capture_files.h"
#include "traffic_generator.h"

namespace pelzwick {
namespace {

using testing::TempDir;

std::uint64_t FramesIn(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) return 0;
    std::uint64_t frames = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(pcap, &header, &data) == 1) ++frames;
    pcap_close(pcap);
    return frames;
}

TEST(FramegenTest, WritesExactlyTheFramesAsked) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t seconds;
        std::uint32_t lost, duplicated;
    };
    // The streams alone would need more frames (7,498 in 100 s), fewer, or
    // about as many; lost and duplicated stream packets must not change
    // the total.
    for (const Case c : {Case{100, 100, 4, 2}, Case{20'000, 120, 4, 2}, Case{1, 1, 0, 0}, Case{7'000, 100, 0, 9},
                         Case{7'498, 100, 4, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames in " << c.seconds << " s");
        TempDir dir;
        framegen::GeneratorOptions options;
        options.frames = c.frames;
        options.durationSeconds = c.seconds;
        options.rtpLost = c.lost;
        options.rtpDuplicated = c.duplicated;
        framegen::GeneratorStats stats;
        std::string error;
        ASSERT_TRUE(framegen::GenerateCapture(options, dir.File("gen.pcap"), stats, error)) << error;
        EXPECT_EQ(stats.frames, c.frames);
        EXPECT_EQ(FramesIn(dir.File("gen.pcap")), c.frames);
    }
}

}  // namespace
}  // namespace pelzwick
