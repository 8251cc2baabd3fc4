// Every way a capture's frames reach the samples gives the same samples: the
// libpcap reader, the own reader on one thread and on several, a pipe, the
// foreign readers, and the live rule fed the same frames. The digests are
// those of the loads before the frame sources were joined into one
// accumulator; a change that moves a bit of any second shows here.
#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "capture/file_loader.h"
#include "capture/frame_analysis.h"
#include "capture_files.h"
#include "store/document.h"
#include "store/sample_accounting.h"

namespace pelzwick {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::ReadThroughPipe;

const std::string kSource = PELZWICK_SOURCE_DIR;

class QuietProgress final : public IProgressSink {
public:
    void ReportProgress(double) override {}
    void Finish() override {}
};

// FNV-1a over every sample's second, bits and checksum errors, newest first;
// with `peak`, its peak rate too.
std::uint64_t Digest(const CPelzwickDoc& doc, bool peak = false) {
    std::uint64_t hash = 1469598103934665603ULL;
    const auto mix = [&hash](std::int64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash = (hash ^ static_cast<std::uint8_t>(value >> (8 * i))) * 1099511628211ULL;
        }
    };
    doc.VisitSamples([&](const SampleSequence& samples) {
        mix(static_cast<std::int64_t>(samples.size()));
        for (const CTrafficRecord& s : samples) {
            mix(s.GetTime());
            mix(s.GetBits());
            for (const std::int16_t e : s.GetChecksumErrors()) mix(e);
            if (peak) mix(s.GetPeakRate());
        }
    });
    return hash;
}

std::string DigestText(std::uint64_t digest) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

std::string LoadDigest(const std::string& path, unsigned threads, PcapReading reading, bool peak = false) {
    CPelzwickDoc doc;
    ApplyRunSelection(doc, RunSelection{}, nullptr);
    QuietProgress progress;
    const LoadResult result = LoadCaptureFile(doc, path, "", progress, [](std::string_view) {}, threads, reading);
    if (!result.ok) return "refused";
    return DigestText(Digest(doc, peak));
}

// The file written into a pipe while it is read.
std::string PipeDigest(const std::string& path, unsigned threads, bool peak = false) {
    const Bytes bytes = ReadBytes(path);
    return ReadThroughPipe(bytes, [&](const std::string& name) {
        return LoadDigest(name, threads, PcapReading::OwnWherePossible, peak);
    });
}

struct Capture {
    const char* path;  // under the sources
    const char* digest;
    bool libpcap;  // libpcap reads it (else one of the foreign readers)
};

const Capture kCaptures[] = {
    {"/samples/sample.pcap", "0ef74b4b36e374fa", true},
    {"/tests/capture/data/source.pcap", "7c79f01fd204eec2", true},
    {"/tests/capture/data/editcap.pcapng", "7c79f01fd204eec2", true},
    {"/tests/capture/data/editcap.snoop", "7c79f01fd204eec2", false},
    {"/tests/capture/data/editcap-sniffer2.cap", "7c79f01fd204eec2", false},
    {"/tests/capture/data/editcap-netmon2.cap", "7c79f01fd204eec2", false},
};

TEST(LoadPaths, EveryFileReaderGivesTheSamplesOfBefore) {
    std::signal(SIGPIPE, SIG_IGN);
    // Network Monitor files give their start in local time: the digests are UTC's.
    struct UtcForTheTest {
        const char* was = std::getenv("TZ");
        std::string before = was != nullptr ? was : "";
        UtcForTheTest() { ::setenv("TZ", "UTC", 1), ::tzset(); }
        ~UtcForTheTest() { was != nullptr ? ::setenv("TZ", before.c_str(), 1) : ::unsetenv("TZ"), ::tzset(); }
    } utc;
    for (const Capture& capture : kCaptures) {
        SCOPED_TRACE(capture.path);
        const std::string path = kSource + capture.path;
        EXPECT_EQ(LoadDigest(path, 1, PcapReading::OwnWherePossible), capture.digest);
        EXPECT_EQ(PipeDigest(path, 1), capture.digest);
        if (capture.libpcap) {
            EXPECT_EQ(LoadDigest(path, 1, PcapReading::LibpcapOnly), capture.digest);
            EXPECT_EQ(LoadDigest(path, 4, PcapReading::OwnWherePossible), capture.digest);
            EXPECT_EQ(PipeDigest(path, 3), capture.digest);
        }
    }
}

// The peak rate, which the loads before did not have, is the same on every
// path: the own reader's decoded batches count each frame's slot as the
// frame-by-frame readers do.
TEST(LoadPaths, EveryFileReaderGivesTheSamePeaks) {
    std::signal(SIGPIPE, SIG_IGN);
    for (const Capture& capture : kCaptures) {
        if (!capture.libpcap) continue;
        SCOPED_TRACE(capture.path);
        const std::string path = kSource + capture.path;
        const std::string libpcap = LoadDigest(path, 1, PcapReading::LibpcapOnly, true);
        EXPECT_EQ(LoadDigest(path, 1, PcapReading::OwnWherePossible, true), libpcap);
        EXPECT_EQ(LoadDigest(path, 4, PcapReading::OwnWherePossible, true), libpcap);
        EXPECT_EQ(PipeDigest(path, 3, true), libpcap);
    }
}

// The live capture's rule over the same frames, in the order libpcap reads
// them (their time stamps never step back): the same seconds.
TEST(LoadPaths, TheLiveRuleGivesTheSamplesOfTheFileRule) {
    for (const Capture& capture : kCaptures) {
        if (!capture.libpcap) continue;
        SCOPED_TRACE(capture.path);
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t* handle = pcap_open_offline((kSource + capture.path).c_str(), error);
        ASSERT_NE(handle, nullptr) << error;
        CPelzwickDoc doc;
        ApplyRunSelection(doc, RunSelection{}, nullptr);
        CFrameAnalyzer analyzer(doc, pcap_datalink(handle));
        CSecondAccumulator seconds(doc, SecondRule::Live);
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        while (pcap_next_ex(handle, &header, &data) == 1) {
            const CaptureHeader frame{static_cast<std::uint32_t>(header->ts.tv_sec),
                                      static_cast<std::int32_t>(header->ts.tv_usec), header->caplen, header->len};
            const ChecksumErrors errors = analyzer.Analyze(frame, std::span<const std::uint8_t>(data, header->caplen));
            seconds.AddFrame(FrameFacts{frame.seconds, frame.microseconds, frame.wireLength, errors});
        }
        pcap_close(handle);
        seconds.Finish();
        EXPECT_EQ(DigestText(Digest(doc)), capture.digest);
        EXPECT_EQ(DigestText(Digest(doc, true)),
                  LoadDigest(kSource + capture.path, 1, PcapReading::LibpcapOnly, true));
    }
}

}  // namespace
}  // namespace pelzwick
