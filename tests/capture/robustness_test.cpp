// Files written by a third-party tool (Wireshark's editcap, see
// data/make_data.sh) load like their libpcap source; cut, corrupted and
// random files load what is complete or are refused, and never crash.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <random>

#include "capture/file_loader.h"
#include "capture_files.h"
#include "store/document.h"
#include "store/stream_endpoint.h"

namespace pelzwick::testing {
namespace {

const std::string kData = std::string(PELZWICK_SOURCE_DIR) + "/tests/capture/data/";

struct LoadedRun {
    std::unique_ptr<CPelzwickDoc> doc = std::make_unique<CPelzwickDoc>();
    LoadResult result;
};

// The corrupt-file cases load without a stream: each RTP analysis run waits
// for its thread, which would only make thousands of tiny loads slow.
LoadedRun LoadWithStream(const std::string& path, bool withStream = true, const std::string& filter = {}) {
    LoadedRun run;
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, "10.0.0.2:5004");
    ApplyRunSelection(*run.doc, withStream ? SelectionFor(StreamSide::Destination, *stream.endpoint) : RunSelection{},
                      nullptr);
    RecordingProgress progress;
    run.result = LoadCaptureFile(*run.doc, path, filter, progress, [](std::string_view) {});
    return run;
}

// Local time of the calendar fields that editcap writes in UTC, minus the
// true second: Network Monitor start times are read as local time.
std::int64_t LocalReadingShift(std::int64_t second) {
    const auto t = static_cast<std::time_t>(second);
    std::tm utc{};
    gmtime_r(&t, &utc);
    utc.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&utc)) - second;
}

// Unfiltered, and filtered: the filter selects the same frames in every
// format (for the foreign ones compiled for Ethernet and run on each frame).
class ThirdPartyFilesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ThirdPartyFilesTest, LoadLikeTheirLibpcapSource) {
    const std::string filter = GetParam();
    const LoadedRun source = LoadWithStream(kData + "source.pcap", true, filter);
    ASSERT_TRUE(source.result.ok);
    ASSERT_GT(source.doc->GetPacketCount(), filter.empty() ? 300u : 20u);
    if (!filter.empty()) {
        const LoadedRun all = LoadWithStream(kData + "source.pcap");
        ASSERT_LT(source.doc->GetPacketCount(), all.doc->GetPacketCount());
    }
    const std::int64_t firstSecond = source.doc->GetSample(source.doc->GetSampleCount() - 1).GetTime();

    struct Case {
        const char* file;
        CaptureFormat format;
        std::int64_t shift;  // seconds between the file's reading and the source's
    };
    const std::vector<Case> cases = {
        {"editcap.snoop", CaptureFormat::Snoop, 0},
        {"editcap-sniffer2.cap", CaptureFormat::NetXRay, 0},
        {"editcap-netmon2.cap", CaptureFormat::NetMon, LocalReadingShift(firstSecond)},
        {"editcap.pcapng", CaptureFormat::Libpcap, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const LoadedRun run = LoadWithStream(kData + c.file, true, filter);
        ASSERT_TRUE(run.result.ok);
        EXPECT_EQ(run.result.cutShort, "") << "the whole file is read";
        EXPECT_TRUE(run.result.warnings.empty());
        EXPECT_EQ(run.result.format, c.format);
        ASSERT_EQ(run.doc->GetSampleCount(), source.doc->GetSampleCount());
        for (std::size_t i = 0; i < source.doc->GetSampleCount(); ++i) {
            const CTrafficRecord a = source.doc->GetSample(i);
            const CTrafficRecord b = run.doc->GetSample(i);
            EXPECT_EQ(b.GetTime(), a.GetTime() + c.shift);
            EXPECT_EQ(b.GetBits(), a.GetBits());
            EXPECT_EQ(b.GetChecksumErrors(), a.GetChecksumErrors());
            EXPECT_EQ(b.GetRtpCounts(), a.GetRtpCounts());
        }
        ASSERT_EQ(run.doc->GetPacketCount(), source.doc->GetPacketCount());
        for (std::size_t i = 0; i < source.doc->GetPacketCount(); ++i) {
            const CStoredPacket a = source.doc->GetPacket(i);
            const CStoredPacket b = run.doc->GetPacket(i);
            ASSERT_EQ(b.GetChecksumVerdicts(), a.GetChecksumVerdicts()) << "packet " << i;
            ASSERT_EQ(b.GetRtpSeq(), a.GetRtpSeq()) << "packet " << i;
            ASSERT_EQ(b.GetTimeStamp().microseconds, a.GetTimeStamp().microseconds) << "packet " << i;
        }
    }
    // The source holds what the comparison is about.
    bool badChecksum = false;
    bool rtp = false;
    for (std::size_t i = 0; i < source.doc->GetSampleCount(); ++i) {
        const CTrafficRecord s = source.doc->GetSample(i);
        for (auto e : s.GetChecksumErrors()) badChecksum |= e > 0;
        rtp |= s.GetRtpCounts().has_value();
    }
    EXPECT_TRUE(badChecksum || !filter.empty());
    EXPECT_TRUE(rtp);
}

INSTANTIATE_TEST_SUITE_P(Filters, ThirdPartyFilesTest, ::testing::Values("", "udp", "udp or (tcp and not port 80)"));

// Loads `bytes` and checks the only two acceptable outcomes: refused with
// the format message and an empty document, or loaded with at most
// `maxFrames` frames.
void ExpectLoadsOrRefuses(const TempDir& dir, const Bytes& bytes, std::size_t maxFrames) {
    const std::string path = dir.File("cut.cap");
    WriteBytes(path, bytes);
    const LoadedRun run = LoadWithStream(path, false);
    if (run.result.ok) {
        EXPECT_LE(run.doc->GetPacketCount(), maxFrames);
        EXPECT_EQ(run.result.frames, run.doc->GetPacketCount());
    } else {
        EXPECT_EQ(run.result.refusal->kind, RefusalKind::FileFormatUnsupported);
        EXPECT_EQ(run.doc->GetPacketCount(), 0u);
        EXPECT_EQ(run.doc->GetSampleCount(), 0u);
    }
}

TEST(CorruptFilesTest, CutAtEveryOffsetOfTheHeaderAndFirstRecords) {
    TempDir dir;
    for (const char* name : {"source.pcap", "editcap.snoop", "editcap-sniffer2.cap", "editcap-netmon2.cap",
                             "editcap.pcapng"}) {
        SCOPED_TRACE(name);
        const Bytes whole = ReadBytes(kData + name);
        const std::size_t total = LoadWithStream(kData + name).doc->GetPacketCount();
        const std::size_t limit = std::min<std::size_t>(whole.size(), 1500);
        std::size_t previous = 0;
        for (std::size_t cut = 0; cut <= limit; ++cut) {
            SCOPED_TRACE(cut);
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::string path = dir.File("cut.cap");
            WriteBytes(path, part);
            const LoadedRun run = LoadWithStream(path, cut % 97 == 0);
            if (!run.result.ok) {
                ASSERT_EQ(run.result.refusal->kind, RefusalKind::FileFormatUnsupported);
                ASSERT_EQ(run.doc->GetPacketCount(), 0u);
                continue;
            }
            // A longer prefix never loads fewer frames, and never more than the whole file.
            const std::size_t frames = run.doc->GetPacketCount();
            ASSERT_LE(frames, total);
            ASSERT_GE(frames, previous);
            previous = frames;
        }
        EXPECT_GT(previous, 0u) << "the first records were loaded from a prefix";
    }
}

TEST(CorruptFilesTest, RandomBytesAfterAValidSignature) {
    const std::vector<Bytes> heads = {
        {'s', 'n', 'o', 'o', 'p', 0, 0, 0},
        {'X', 'C', 'P', 0, '0', '0', '2', '.'},
        {'G', 'M', 'B', 'U', 0x00, 0x02, 0x01, 0x00},
        {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x00, 0x04, 0x00},  // libpcap, little-endian
        {0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0x00, 0x00, 0x00},  // pcapng section header
    };
    std::mt19937 rng(20240101);
    TempDir dir;
    for (const Bytes& head : heads) {
        for (int i = 0; i < 150; ++i) {
            Bytes file = head;
            const std::size_t extra = rng() % 3000;
            for (std::size_t k = 0; k < extra; ++k) file.push_back(static_cast<std::uint8_t>(rng()));
            // Some files get small, plausible lengths early on so that records are read.
            if (i % 2 == 0 && file.size() > 160) {
                for (std::size_t at : {16u, 20u, 24u, 128u + 8u, 128u + 12u}) file[at] = static_cast<std::uint8_t>(rng() % 200), file[at + 1] = 0;
            }
            ExpectLoadsOrRefuses(dir, file, file.size());
        }
    }
}

TEST(CorruptFilesTest, FlippedBytesInThirdPartyFiles) {
    std::mt19937 rng(77);
    TempDir dir;
    for (const char* name : {"editcap.snoop", "editcap-sniffer2.cap", "editcap-netmon2.cap", "source.pcap"}) {
        SCOPED_TRACE(name);
        const Bytes whole = ReadBytes(kData + name);
        for (int i = 0; i < 100; ++i) {
            Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(whole.size(), 4000)));
            for (int flips = 0; flips < 6; ++flips) {
                file[8 + rng() % (file.size() - 8)] = static_cast<std::uint8_t>(rng());
            }
            ExpectLoadsOrRefuses(dir, file, file.size());
        }
    }
}

}  // namespace
}  // namespace pelzwick::testing
