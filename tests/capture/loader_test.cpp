// The file loader: per-second accounting over libpcap files, the three
// foreign formats, refusals, filters and progress.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "capture/file_loader.h"
#include "capture/frame_analysis.h"
#include "capture_files.h"
#include "frame_builder.h"
#include "store/document.h"
#include "store/stream_endpoint.h"

namespace pelzwick::testing {
namespace {

// One second of a load as the tests compare it. `errors` defaults to four zeros, so a case may
// write {101, 0} and still demand that no checksum error was counted in that second. `bits` has 64
// bits because one test sums past the signed 32-bit range. The stream operator makes gtest print
// readable values on a mismatch.
struct Sample {
    std::int64_t second;
    std::int64_t bits;
    ChecksumErrors errors{};
    friend bool operator==(const Sample& a, const Sample& b) {
        return a.second == b.second && a.bits == b.bits && a.errors == b.errors;
    }
    friend std::ostream& operator<<(std::ostream& os, const Sample& s) {
        return os << "{" << s.second << ", " << s.bits << ", [" << s.errors[0] << "," << s.errors[1] << ","
                  << s.errors[2] << "," << s.errors[3] << "]}";
    }
};

// Everything one load leaves behind. The progress recorder and the report lines stand beside the
// document, so a test can look at them after the loader has returned.
struct Loaded {
    std::unique_ptr<CPelzwickDoc> doc = std::make_unique<CPelzwickDoc>();
    LoadResult result;
    RecordingProgress progress;
    std::vector<std::string> report;

    // The document numbers its samples from the newest, index 0, so this walks down from the
    // highest index to give time order. The test `i-- > 0` compares before it decrements, which
    // keeps the unsigned index from wrapping and gives an empty vector for a document without
    // samples. Packets are numbered the other way round: GetPacket(0) is the first frame of the
    // file.
    std::vector<Sample> OldestFirst() const {
        std::vector<Sample> out;
        for (std::size_t i = doc->GetSampleCount(); i-- > 0;) {
            const CTrafficRecord r = doc->GetSample(i);
            out.push_back({r.GetTime(), r.GetBits(), r.GetChecksumErrors()});
        }
        return out;
    }
};

// The selection goes onto the document before the load, because the RTP stream to follow must be
// known when the first frame is read. The default selection follows no stream. Each report line
// arrives as a view and is copied into a string, so the lines can be read after the call. The
// result sits on the heap, so the reference to `report` held by the callback stays valid while the
// pointer is handed around.
std::unique_ptr<Loaded> Load(const std::string& path, const std::string& filter = {},
                             const RunSelection& selection = {}) {
    auto loaded = std::make_unique<Loaded>();
    ApplyRunSelection(*loaded->doc, selection, nullptr);
    loaded->result = LoadCaptureFile(*loaded->doc, path, filter, loaded->progress,
                                     [&report = loaded->report](std::string_view line) { report.emplace_back(line); });
    return loaded;
}


TEST(FileLoaderTest, SecondAccountingOverLibpcapFiles) {
    struct Case {
        const char* name;
        std::vector<TestFrame> frames;
        std::vector<Sample> expected;  // oldest first
    };
    // Two frames a day apart: the 86,399 silent seconds between are filled.
    std::vector<Sample> dayApart{{1000, 480}};
    // Runs from 1001 to 87399, which makes 86,399 empty samples. With the frame seconds 1000 and
    // 87400 at the ends, the document must hold 86,401 samples.
    for (std::int32_t t = 1001; t < 1000 + 86400; ++t) dayApart.push_back({t, 0});
    dayApart.push_back({1000 + 86400, 480});
    // Expected bits are wire bytes times 8, summed per second: two 100-byte frames in second 100
    // give 1600, and seconds 102 and 103 are filled with 0 before the frame of second 104. The day
    // limit is inclusive: a jump of 86400 is filled, one of 86401 is not. A step backwards, 201 to
    // 199, opens a sample without fills, so samples are in order of arrival and not sorted by
    // time. Each UDP case has two frames a second, hence size times 16.
    const std::vector<Case> cases = {
        {"gaps are filled with empty seconds",
         {{100, 0, PlainFrame(100)}, {100, 5, PlainFrame(100)}, {101, 0, PlainFrame(60)}, {104, 0, PlainFrame(1000)}},
         {{100, 1600}, {101, 480}, {102, 0}, {103, 0}, {104, 8000}}},
        {"one frame gives exactly one sample", {{50, 0, PlainFrame(64)}}, {{50, 512}}},
        {"an earlier second opens a new sample without fills",
         {{200, 0, PlainFrame(100)}, {201, 0, PlainFrame(100)}, {199, 0, PlainFrame(100)}},
         {{200, 800}, {201, 800}, {199, 800}}},
        {"a jump of exactly a day is filled", {{1000, 0, PlainFrame(60)}, {1000 + 86400, 0, PlainFrame(60)}}, dayApart},
        {"a jump of more than a day inserts no empty seconds",
         {{1000, 0, PlainFrame(60)}, {1000 + 86401, 0, PlainFrame(60)}},
         {{1000, 480}, {1000 + 86401, 480}}},
        {"frames of second 0 are summed like any other second",
         {{0, 0, PlainFrame(60)}, {0, 1, PlainFrame(70)}, {1, 0, PlainFrame(80)}},
         {{0, 1040}, {1, 640}}},
        {"wire length counts, not the captured length",
         {{10, 0, PlainFrame(60), 1500}},
         {{10, 12000}}},
        {"checksum errors are counted per second",
         {{5, 0, UdpFrame(true)}, {5, 1, UdpFrame(false)}, {6, 0, UdpFrame(true)}, {6, 1, UdpFrame(true)}},
         {{5, static_cast<std::int32_t>(UdpFrame().size() * 16), {0, 0, 1, 0}},
          {6, static_cast<std::int32_t>(UdpFrame().size() * 16), {0, 0, 2, 0}}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the same path again. That works because the loads run one after
        // another, each after its own file has been written.
        const std::string path = dir.File("case.pcap");
        WritePcap(path, c.frames);
        const auto loaded = Load(path);
        ASSERT_TRUE(loaded->result.ok);
        EXPECT_EQ(loaded->OldestFirst(), c.expected);
        // Filled seconds add samples but no packets, so the packet count must equal the frames
        // written even in the case with 86,399 fills.
        EXPECT_EQ(loaded->doc->GetPacketCount(), c.frames.size());
        EXPECT_EQ(loaded->result.frames, c.frames.size());
        EXPECT_TRUE(loaded->result.warnings.empty());
    }
}

TEST(FileLoaderTest, BitsOfASecondPastThirtyTwoBitsAreExact) {
    // 300 frames of 1 MB wire length each: 2.4 Gbit does not fit 32 bits.
    std::vector<TestFrame> frames;
    // Each frame stores 60 bytes but claims 1,000,000 on the wire, so the file stays small. The
    // sum is 300 * 1,000,000 * 8 = 2,400,000,000, above the signed 32-bit maximum of
    // 2,147,483,647; a signed 32-bit sum would come out as -1,894,967,296.
    for (int i = 0; i < 300; ++i) frames.push_back({7, i, PlainFrame(60), 1'000'000});
    TempDir dir;
    WritePcap(dir.File("big.pcap"), frames);
    const auto loaded = Load(dir.File("big.pcap"));
    ASSERT_EQ(loaded->OldestFirst().size(), 1u);
    EXPECT_EQ(loaded->OldestFirst()[0].bits, 2'400'000'000LL);
}

TEST(FileLoaderTest, ProgressReachesHundredOnTheLastLibpcapFrame) {
    TempDir dir;
    WritePcap(dir.File("p.pcap"), {{1, 0, PlainFrame(100)}, {1, 1, PlainFrame(333)}, {2, 0, PlainFrame(61)}});
    const auto loaded = Load(dir.File("p.pcap"));
    // Three frames give three progress calls, and the end is signalled once. The percentage is
    // compared without tolerance, so the last step has to land on exactly 100 and not on a value
    // that only rounds to it.
    EXPECT_EQ(loaded->progress.calls, 3);
    EXPECT_EQ(loaded->progress.lastPercent, 100.0);
    EXPECT_EQ(loaded->progress.finished, 1);
}

TEST(FileLoaderTest, ProgressPercentRoundsAsPrintfDoes) {
    EXPECT_EQ(FormatLoadPercent(0.5), "0.50");
    EXPECT_EQ(FormatLoadPercent(100.0), "100.00");
    // A fixed seed gives the same 40,000 values on each run, so a mismatch can be reproduced.
    std::mt19937_64 rng(42);
    // Values on or next to a rounding boundary. 0.125 and 0.375 are exact in binary, true ties
    // that go to the even digit: 0.12 and 0.38. 2.675 and 1.005 have no exact binary form and are
    // stored slightly below, so they print as 2.67 and 1.00. A formatter that multiplies by 100
    // and rounds can get these wrong.
    std::vector<double> values = {0.0, 0.125, 0.375, 2.675, 1.005, 99.995, 99.99499999999999, 12.345, 0.004999};
    for (int i = 0; i < 20000; ++i) {
        // The quotient spreads values over 0 up to just below 100. The next line takes a two-digit
        // number and adds half of the last digit, for instance 12.34 + 0.005, where the binary
        // error alone decides the direction of rounding.
        values.push_back(static_cast<double>(rng() % 1'000'000'007) * 100.0 / 1'000'000'007.0);
        values.push_back(static_cast<double>(rng() % 10001) / 100.0 + 0.005);  // near a boundary
    }
    for (double v : values) {
        char expected[64];
        // The width of 2 in the format has no effect, since the shortest result, such as 0.00,
        // already has four characters.
        std::snprintf(expected, sizeof expected, "%2.2f", v);
        ASSERT_EQ(FormatLoadPercent(v), expected) << v;
    }
}

// A filter libpcap refuses, for Ethernet or for the file's own link type,
// refuses the load before its first frame: libpcap's reason, the file it
// concerns, the run never accepted and nothing loaded unfiltered.
TEST(FileLoaderTest, ARefusedFilterLoadsNothing) {
    TempDir dir;
    const std::vector<TestFrame> frames = {{1, 0, UdpFrame()}, {1, 1, PlainFrame(60)}, {2, 0, UdpFrame()}};
    WritePcap(dir.File("f.pcap"), frames);
    std::vector<TestFrame> raw;
    for (const TestFrame& frame : frames) {
        // Dropping the 14 bytes of the Ethernet header leaves the packet starting at its IP
        // header, which is what DLT_RAW promises to a reader. The time stamps stay the same.
        raw.push_back({frame.seconds, frame.microseconds, Bytes(frame.bytes.begin() + 14, frame.bytes.end())});
    }
    WritePcap(dir.File("raw.pcap"), raw, DLT_RAW);
    WriteBytes(dir.File("s.snoop"), SnoopFile(frames));
    struct Case {
        const char* file;
        const char* filter;
        const char* reason;  // part of libpcap's
    };
    // The first two cases fail on syntax, in a libpcap file and in a foreign format. The third
    // compiles for Ethernet, so it is refused only if the filter is compiled for the link type
    // that the file itself declares.
    const Case cases[] = {
        {"f.pcap", "this is not a filter", "syntax error"},
        {"s.snoop", "this is not a filter", "syntax error"},
        // Valid for Ethernet, refused for raw IP.
        {"raw.pcap", "ether host 00:11:22:33:44:55", "ethernet addresses supported only on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Both ways of reading must refuse alike, so the outcome does not depend on which reader
        // handles the file.
        for (const PcapReading reading : {PcapReading::OwnWherePossible, PcapReading::LibpcapOnly}) {
            auto loaded = std::make_unique<Loaded>();
            // Called directly and not through Load, which has no parameter for the reading mode.
            // The empty braces stand for the report callback: this test collects no lines.
            loaded->result = LoadCaptureFile(*loaded->doc, dir.File(c.file), c.filter, loaded->progress, {}, 1, reading);
            ASSERT_FALSE(loaded->result.ok);
            ASSERT_TRUE(loaded->result.refusal);
            EXPECT_EQ(loaded->result.refusal->kind, RefusalKind::LoadFilterRefused);
            EXPECT_EQ(loaded->result.refusal->path, dir.File(c.file));
            EXPECT_NE(loaded->result.refusal->reason.find(c.reason), std::string::npos) << loaded->result.refusal->reason;
            EXPECT_TRUE(loaded->result.warnings.empty());
            // The refusal comes before the run is accepted, so a caller that waits for acceptance
            // before it replaces its display sees no change. The zero counts below show that no
            // frame got in ahead of the refusal.
            EXPECT_EQ(loaded->progress.accepted, 0);
            EXPECT_EQ(loaded->doc->GetPacketCount(), 0u);
            EXPECT_EQ(loaded->doc->GetSampleCount(), 0u);
        }
    }

    // The counterpart to the refusals: a valid filter keeps the two UDP frames out of three. The
    // raw file gives the same 2, so the filter finds the IP header at offset 0 there and not
    // behind 14 bytes of Ethernet.
    const auto filtered = Load(dir.File("f.pcap"), "udp");
    EXPECT_TRUE(filtered->result.warnings.empty());
    EXPECT_EQ(filtered->doc->GetPacketCount(), 2u);
    EXPECT_EQ(Load(dir.File("raw.pcap"), "udp")->doc->GetPacketCount(), 2u);
}

TEST(FileLoaderTest, RefusedFilesLeaveAnEmptyDocument) {
    TempDir dir;
    WriteBytes(dir.File("text.txt"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    // Network Monitor 1.x ("RTSS") is not among the accepted signatures.
    Bytes netmon1 = NetMonFile({}, {0}, {{0, 0, PlainFrame(60)}});
    // Only the four signature bytes change. The rest is still a well-formed capture, so the
    // refusal can come from the signature alone.
    netmon1[0] = 'R', netmon1[1] = 'T', netmon1[2] = 'S', netmon1[3] = 'S';
    WriteBytes(dir.File("netmon1.cap"), netmon1);
    // Network Monitor 2.0 of another MAC type (2 = Token Ring).
    Bytes tokenRing = NetMonFile({}, {0}, {{0, 0, PlainFrame(60)}});
    // Here the signature stays valid and one header byte differs, so recognising the format is not
    // enough for a file to be accepted.
    tokenRing[6] = 2;
    WriteBytes(dir.File("tokenring.cap"), tokenRing);
    WriteBytes(dir.File("empty.pcap"), {});
    // NetXRay signature, but the file ends before the start time.
    WriteBytes(dir.File("short.cap"), {'X', 'C', 'P', 0, '0', '0', '2', '.', '0', '0'});

    // Each of these files can be opened, even the one of zero length, so the refusal must speak of
    // the format and not of a failed open.
    for (const char* name : {"text.txt", "netmon1.cap", "tokenring.cap", "empty.pcap", "short.cap"}) {
        SCOPED_TRACE(name);
        const auto loaded = Load(dir.File(name));
        // An ASSERT and not an EXPECT, because the next lines dereference `refusal`, which must be
        // present for that.
        ASSERT_FALSE(loaded->result.ok);
        EXPECT_EQ(loaded->result.refusal->kind, RefusalKind::FileFormatUnsupported);
        EXPECT_EQ(loaded->result.refusal->path, dir.File(name));
        EXPECT_TRUE(loaded->result.warnings.empty());
        EXPECT_EQ(loaded->doc->GetSampleCount(), 0u);
        EXPECT_EQ(loaded->doc->GetPacketCount(), 0u);
    }
}

TEST(FileLoaderTest, FileThatCannotBeOpenedGivesTheSystemsReason) {
    TempDir dir;
    for (const std::string& path : {dir.File("missing.pcap"), dir.File("")}) {
        const auto loaded = Load(path);
        ASSERT_FALSE(loaded->result.ok);
        EXPECT_EQ(loaded->result.refusal->kind, RefusalKind::FileOpenFailed);
        EXPECT_EQ(loaded->result.refusal->path, path);
        EXPECT_FALSE(loaded->result.refusal->reason.empty());
        EXPECT_EQ(loaded->doc->GetPacketCount(), 0u);
    }
    // For a missing file the reason has to be the system's own text for ENOENT, word for word. The
    // loop above asks only for a reason that is not empty, since the message can differ between
    // its two paths.
    EXPECT_EQ(Load(dir.File("missing.pcap"))->result.refusal->reason, std::strerror(ENOENT));
}

TEST(FileLoaderTest, SnoopIgnoresDataLinkAndRefusesABadFilter) {
    TempDir dir;
    const std::vector<TestFrame> frames = {{100, 0, PlainFrame(61)}, {100, 9, UdpFrame(true)}, {102, 0, PlainFrame(59)}};
    WriteBytes(dir.File("s.snoop"), SnoopFile(frames, /*dataLink=*/99));
    const auto refused = Load(dir.File("s.snoop"), "this is not a filter");
    ASSERT_FALSE(refused->result.ok);
    // The format is already set on a refused result: the signature was recognised first, and the
    // filter was turned down after that.
    EXPECT_EQ(refused->result.format, CaptureFormat::Snoop);
    EXPECT_EQ(refused->result.refusal->kind, RefusalKind::LoadFilterRefused);
    EXPECT_NE(refused->result.refusal->reason.find("can't parse filter expression: syntax error"),
              std::string::npos)  // libpcap's reason
        << refused->result.refusal->reason;
    const auto loaded = Load(dir.File("s.snoop"), "");
    ASSERT_TRUE(loaded->result.ok);
    const std::int32_t udpBits = static_cast<std::int32_t>(UdpFrame().size() * 8);
    // 61 bytes give 488 bits and 59 give 472. The bad UDP checksum is counted at index 2 of second
    // 100, and the silent second 101 is filled just as for libpcap files. The data link value 99
    // in the header changes none of this.
    EXPECT_EQ(loaded->OldestFirst(), (std::vector<Sample>{{100, 488 + udpBits, {0, 0, 1, 0}}, {101, 0}, {102, 472}}));
    EXPECT_EQ(loaded->progress.lastPercent, 100.0);
    const CStoredPacket packet = loaded->doc->GetPacket(1);
    EXPECT_EQ(packet.GetTimeStamp().seconds, 100);
    EXPECT_EQ(packet.GetTimeStamp().microseconds, 9);
}

TEST(FileLoaderTest, ForeignRecordEdgeCases) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Sample> expected;
        std::size_t packets;
    };
    // A 3000-byte frame is cut to the 2048-byte buffer; its wire length
    // counts in full and the record after it is read from the right place.
    const std::vector<TestFrame> oversize = {{10, 0, PlainFrame(3000)}, {10, 1, PlainFrame(60)}};
    // Included length larger than the record: the record length wins.
    Bytes shortRecord = SnoopFile({{10, 0, PlainFrame(64)}});
    // The file header takes 16 bytes, and the included length is the big-endian field at bytes 4
    // to 7 of the record header, so offset 7 is its low byte. The record has 88 bytes in all, 24
    // of header and 64 of data, so 200 would reach past its end.
    shortRecord[16 + 7] = 200;  // included length 200 in a record of 24 + 64
    // A record length below its own header ends the file.
    Bytes badRecord = SnoopFile({{10, 0, PlainFrame(64)}, {11, 0, PlainFrame(64)}});
    // The second record starts at 16 + 24 + 64 = 104, and its record length is the big-endian
    // field at bytes 8 to 11. Setting the two low bytes to 0 and 20 gives 20, less than the 24
    // bytes of the record header, so no next record can be found from it.
    badRecord[16 + 24 + 64 + 11] = 20;  // record length of the second record
    badRecord[16 + 24 + 64 + 10] = 0;
    // A truncated last record ends the loop; the complete ones stay loaded.
    Bytes truncated = SnoopFile({{10, 0, PlainFrame(64)}, {11, 0, PlainFrame(64)}});
    // One missing byte makes the last record incomplete. Only the frame of second 10 may remain,
    // and the load still counts as successful.
    truncated.resize(truncated.size() - 1);
    // A complete final record shorter than 60 bytes is still loaded.
    const std::vector<TestFrame> tiny = {{10, 0, PlainFrame(60)}, {11, 0, PlainFrame(14)}};

    // The oversize cases expect (3000 + 60) * 8 = 24480 bits and two packets in all three formats.
    // The Network Monitor start of 09:00:10 on 1 January 1970 is second 10 in UTC, because Tokyo
    // is nine hours ahead; this lets it share the expected samples of the others. A file with a
    // header and no record loads with an empty document and is not a refusal.
    const std::vector<Case> cases = {
        {"snoop oversize", SnoopFile(oversize), {{10, (3000 + 60) * 8}}, 2},
        {"netxray oversize", NetXRayFile(10, oversize), {{10, (3000 + 60) * 8}}, 2},
        {"netmon oversize", NetMonFile({1970, 1, 1, 9, 0, 10}, {0, 1}, oversize), {{10, (3000 + 60) * 8}}, 2},
        {"snoop included length beyond the record", shortRecord, {{10, 64 * 8}}, 1},
        {"snoop record length below 24", badRecord, {{10, 64 * 8}}, 1},
        {"snoop truncated last record", truncated, {{10, 64 * 8}}, 1},
        {"snoop tiny last record", SnoopFile(tiny), {{10, 480}, {11, 112}}, 2},
        {"netxray tiny last record", NetXRayFile(10, tiny), {{10, 480}, {11, 112}}, 2},
        {"netmon tiny last record", NetMonFile({1970, 1, 1, 9, 0, 10}, {0, 1'000'000}, tiny), {{10, 480}, {11, 112}}, 2},
        {"snoop with no record", SnoopFile({}), {}, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("f.cap"), c.file);
        const auto loaded = Load(dir.File("f.cap"));
        ASSERT_TRUE(loaded->result.ok);
        EXPECT_EQ(loaded->OldestFirst(), c.expected);
        EXPECT_EQ(loaded->doc->GetPacketCount(), c.packets);
    }
}

TEST(FileLoaderTest, NetXRayAndNetMonTimeStamps) {
    TempDir dir;
    // NetXRay: start second + microseconds since the start.
    WriteBytes(dir.File("x.cap"), NetXRayFile(1'000'000, {{1'000'000, 250'000, PlainFrame(60)}, {1'000'003, 7, PlainFrame(60)}}));
    const auto x = Load(dir.File("x.cap"));
    ASSERT_EQ(x->doc->GetPacketCount(), 2u);
    EXPECT_EQ(x->doc->GetPacket(0).GetTimeStamp().microseconds, 250'000);
    EXPECT_EQ(x->doc->GetPacket(1).GetTimeStamp().seconds, 1'000'003);
    EXPECT_EQ(x->doc->GetPacket(1).GetTimeStamp().microseconds, 7);

    // Network Monitor: the start is local calendar time (TZ=Asia/Tokyo in the
    // tests: 2024-01-02 03:04:05 JST = 1704132245) plus its milliseconds.
    WriteBytes(dir.File("m.cap"), NetMonFile({2024, 1, 2, 3, 4, 5, 500}, {0, 600'000},
                                             {{0, 0, PlainFrame(60)}, {0, 0, PlainFrame(60)}}));
    const auto m = Load(dir.File("m.cap"));
    ASSERT_EQ(m->doc->GetPacketCount(), 2u);
    EXPECT_EQ(m->doc->GetPacket(0).GetTimeStamp().seconds, 1704132245);
    EXPECT_EQ(m->doc->GetPacket(0).GetTimeStamp().microseconds, 500'000);
    EXPECT_EQ(m->doc->GetPacket(1).GetTimeStamp().seconds, 1704132246);
    EXPECT_EQ(m->doc->GetPacket(1).GetTimeStamp().microseconds, 100'000);
}

TEST(FileLoaderTest, NetMonStopsAtTheFrameTable) {
    const std::vector<TestFrame> frames = {{0, 0, PlainFrame(60)}, {0, 0, PlainFrame(70)}, {0, 0, PlainFrame(80)}};
    // The table claims to start right after the second record: the third
    // record, although complete, lies beyond it.
    const std::int64_t afterSecond = 128 + (16 + 60) + (16 + 70);
    TempDir dir;
    WriteBytes(dir.File("m.cap"), NetMonFile({}, {0, 1, 2}, frames, afterSecond));
    const auto loaded = Load(dir.File("m.cap"));
    ASSERT_TRUE(loaded->result.ok);
    EXPECT_EQ(loaded->doc->GetPacketCount(), 2u);
    ASSERT_EQ(loaded->OldestFirst().size(), 1u);
    EXPECT_EQ(loaded->OldestFirst()[0].bits, (60 + 70) * 8);
}

TEST(FileLoaderTest, RtpAnalysisRunsOverTheLoadedStream) {
    std::vector<TestFrame> frames;
    // 50 packets a second, 20 ms apart, numbered from 100. Leaving out i = 60 removes number 160
    // from second 1001, so the loss lies inside a second and not on its edge.
    for (int i = 0; i < 150; ++i) {
        if (i == 60) continue;  // lost
        frames.push_back({1000 + i / 50, (i % 50) * 20'000, UdpFrame(false, 5004, 100 + i)});
    }
    // Number 250 follows 249, the last one of the loop, so second 1003 opens without another loss.
    frames.push_back({1003, 0, UdpFrame(false, 5004, 250)});
    TempDir dir;
    WritePcap(dir.File("rtp.pcap"), frames);
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, "10.0.0.2:5004");
    ASSERT_TRUE(stream.ok());
    const auto loaded = Load(dir.File("rtp.pcap"), {}, SelectionFor(StreamSide::Destination, *stream.endpoint));
    ASSERT_TRUE(loaded->result.ok);
    EXPECT_EQ(loaded->doc->GetRtpSelector(), kSelectDestination);
    EXPECT_EQ(loaded->doc->GetPacket(0).GetRtpSeq(), 100);
    EXPECT_FALSE(loaded->doc->IsInputActive());
    std::int32_t lost = 0;
    for (std::size_t i = 0; i < loaded->doc->GetSampleCount(); ++i) {
        const CTrafficRecord sample = loaded->doc->GetSample(i);
        // Counts are absent for a second that was not judged, and a count can be -1. The floor at
        // 0 keeps such a value from cancelling out a real loss elsewhere in the sum.
        if (const auto& counts = sample.GetRtpCounts()) lost += std::max<std::int16_t>((*counts)[0], 0);
    }
    EXPECT_EQ(lost, 1);
    bool reported = false;
    // The report writes sequence numbers in hexadecimal with four digits: 160 is 0x00a0.
    for (const std::string& line : loaded->report) reported |= line.find("0x00a0") != std::string::npos;
    EXPECT_TRUE(reported) << "the loss of sequence number 160 is reported";

    // Without a selection no packet carries a sequence number.
    const auto plain = Load(dir.File("rtp.pcap"));
    // -1 marks a packet outside the followed stream. It cannot collide with a real number, since
    // RTP sequence numbers run from 0 to 65535.
    EXPECT_EQ(plain->doc->GetPacket(0).GetRtpSeq(), -1);
    EXPECT_TRUE(plain->report.empty());
}

// RTP totals of a loaded run: the three counts summed over the judged
// seconds (a -1 of a second without range counts 0), and the packets that
// carry a sequence number.
struct RtpTotals {
    std::int64_t lost = 0, duplicated = 0, reordered = 0;
    std::size_t followedPackets = 0;
    friend bool operator==(const RtpTotals&, const RtpTotals&) = default;
    friend std::ostream& operator<<(std::ostream& os, const RtpTotals& t) {
        return os << "{lost " << t.lost << ", dup " << t.duplicated << ", reord " << t.reordered << ", packets "
                  << t.followedPackets << "}";
    }
};

// Two separate passes, because samples and packets are independent lists. The first adds up the
// judged counts by index: 0 lost, 1 duplicated, 2 reordered. The second counts packets with a
// number of 0 or above; 0 is a valid sequence number and must be included.
RtpTotals TotalsOf(CPelzwickDoc& doc) {
    RtpTotals totals;
    for (std::size_t i = 0; i < doc.GetSampleCount(); ++i) {
        const CTrafficRecord sample = doc.GetSample(i);
        if (const auto& rtp = sample.GetRtpCounts()) {
            totals.lost += std::max<std::int16_t>((*rtp)[0], 0);
            totals.duplicated += std::max<std::int16_t>((*rtp)[1], 0);
            totals.reordered += std::max<std::int16_t>((*rtp)[2], 0);
        }
    }
    for (std::size_t i = 0; i < doc.GetPacketCount(); ++i) {
        totals.followedPackets += doc.GetPacket(i).GetRtpSeq() >= 0 ? 1 : 0;
    }
    return totals;
}

// 50 packets a second from `start` (seconds, microseconds from 0), numbers
// from `first`, skipping the given numbers (lost on the way).
std::vector<TestFrame> RtpRun(std::int64_t startMicros, std::uint16_t first, int count, std::uint32_t ssrc,
                              const std::vector<int>& lost = {}) {
    std::vector<TestFrame> frames;
    for (int i = 0; i < count; ++i) {
        // The cast wraps at 65,536, as sequence numbers do on the wire. A run that starts at
        // 65,500 reaches 0 at i = 36, so the wrap must not be counted as a loss.
        const auto seq = static_cast<std::uint16_t>(first + i);
        // `lost` holds positions in the run, counted from 0, not sequence numbers: with `first` =
        // 100, an entry of 70 removes number 170. The time is derived from `i` as well, so a lost
        // packet leaves a gap of 40 ms and the later packets keep their places.
        if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
        const std::int64_t t = startMicros + std::int64_t{i} * 20'000;
        frames.push_back({static_cast<std::int32_t>(t / 1'000'000), static_cast<std::int32_t>(t % 1'000'000),
                          RtpFrame(seq, ssrc)});
    }
    return frames;
}

// Merges two runs by time stamp. The sort is stable, so packets with equal stamps keep their
// order, those of `a` first.
std::vector<TestFrame> Interleaved(std::vector<TestFrame> a, const std::vector<TestFrame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const TestFrame& x, const TestFrame& y) {
        return std::pair(x.seconds, x.microseconds) < std::pair(y.seconds, y.microseconds);
    });
    return a;
}

TEST(FileLoaderTest, TheFollowedStreamIsOneSsrc) {
    constexpr std::uint32_t kA = 0xA1A1A1A1;
    constexpr std::uint32_t kB = 0x0B0B0B0B;
    constexpr std::int64_t kT = 1'000'000'000'000'000;  // 10^9 seconds, in microseconds
    // B is shifted by 7 ms, so its packets fall between those of A, which are 20 ms apart. A has
    // the earliest packet and is the one followed when no SSRC is given.
    const auto concurrent = Interleaved(RtpRun(kT, 100, 200, kA, {70, 90, 150}),
                                        RtpRun(kT + 7'000, 50'000, 200, kB, {60, 61, 180}));
    std::vector<TestFrame> withVersion1 = RtpRun(kT, 100, 200, kA);
    for (int i = 0; i < 5; ++i) {
        // Not RTP version 2: other traffic on the port, with a number that
        // would look like a huge jump.
        withVersion1.push_back({1'000'000'001, 500'000 + i, RtpFrame(static_cast<std::uint16_t>(9000 + i), kA, 1)});
    }
    std::sort(withVersion1.begin(), withVersion1.end(), [](const TestFrame& x, const TestFrame& y) {
        return std::pair(x.seconds, x.microseconds) < std::pair(y.seconds, y.microseconds);
    });
    // Appends without sorting, so `b` must start after `a` has ended.
    auto joined = [](std::vector<TestFrame> a, const std::vector<TestFrame>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<TestFrame> frames;
        // Without a value the loader picks the stream itself, starting with the first SSRC it
        // meets; with one, only that SSRC is followed.
        std::optional<std::uint32_t> ssrc;
        RtpTotals expected;
        std::vector<std::uint32_t> followed;
        std::uint64_t others;
    };
    // A's last packet is at 19.98 s in the restart case and B starts at 21.5 s, a silence of 1.52
    // s; in the next case it is 1.02 s, in the one after 0.52 s. So the switch needs a silence
    // somewhere above 0.52 s, and 1.02 s is enough. Each interleaved sender has 200 - 3 = 197
    // packets, hence 394 others when the fixed SSRC is absent. Version 1 packets are neither
    // followed nor counted as others.
    const std::vector<Case> cases = {
        {"one ssrc, three lost", RtpRun(kT, 65'500, 200, kA, {60, 90, 150}), std::nullopt, {3, 0, 0, 197}, {kA}, 0},
        // 1000 packets A, then the sender restarts 1.5 s later as B with new numbers.
        {"restart after silence", joined(RtpRun(kT, 1000, 1000, kA), RtpRun(kT + 21'500'000, 30'000, 1000, kB)),
         std::nullopt, {0, 0, 0, 2000}, {kA, kB}, 0},
        {"restart after silence, losses on both sides",
         joined(RtpRun(kT, 1000, 300, kA, {60}), RtpRun(kT + 7'000'000, 30'000, 300, kB, {107, 108})), std::nullopt,
         {3, 0, 0, 597}, {kA, kB}, 0},
        // B starts only 0.5 s after A's last packet: A has not been silent long enough.
        {"another ssrc too soon is not followed",
         joined(RtpRun(kT, 1000, 100, kA), RtpRun(kT + 2'500'000, 30'000, 20, kB)), std::nullopt, {0, 0, 0, 100},
         {kA}, 0 + 20},
        {"two senders interleaved: the first is followed", concurrent, std::nullopt, {3, 0, 0, 197}, {kA}, 197},
        {"a fixed ssrc follows the second sender", concurrent, kB, {3, 0, 0, 197}, {kB}, 197},
        {"a fixed ssrc that never appears", concurrent, 0x12345678u, {0, 0, 0, 0}, {}, 394},
        {"version-1 packets on the port are not the stream", withVersion1, std::nullopt, {0, 0, 0, 200}, {kA}, 0},
    };
    // Losses lie after each stream's first second, whose numbers the analysis
    // judges twice (the run's second second keeps the range of the first).
    TempDir dir;
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, "10.0.0.2:5004");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePcap(dir.File("rtp.pcap"), c.frames);
        RunSelection selection = SelectionFor(StreamSide::Destination, *stream.endpoint);
        // SelectionFor knows only the side and the endpoint, so the SSRC is added before the
        // selection is applied in Load.
        selection.ssrc = c.ssrc;
        const auto loaded = Load(dir.File("rtp.pcap"), {}, selection);
        ASSERT_TRUE(loaded->result.ok);
        EXPECT_EQ(TotalsOf(*loaded->doc), c.expected);
        const RunNotes notes = loaded->doc->GetRunNotes();
        EXPECT_EQ(notes.followedSsrcs, c.followed);
        EXPECT_EQ(notes.otherSsrcPackets, c.others);
        EXPECT_FALSE(notes.undecodedLinkType);
    }
}

// One capture per link layer, written by libpcap's writer with that link
// type: the same IP packets give the same per-second errors, RTP counts and
// packet verdicts as the Ethernet capture; bits follow each file's lengths.
TEST(FileLoaderTest, EveryLinkLayerLoadsLikeEthernet) {
    using framegen::Link;
    // 150 packets fill three seconds. Positions 70 and 71 are missing, both in the second one,
    // which leaves the 148 packets and 2 losses checked on the reference.
    std::vector<TestFrame> ethernet = RtpRun(1'000'000'000'000'000, 7000, 150, 0x5151, {70, 71});
    // Three bad UDP checksums in one second and three bad TCP checksums over IPv6 in the next give
    // the comparison errors of two kinds and both IP versions. They do not belong to the followed
    // stream, as the 148 on the reference shows.
    for (int i = 0; i < 3; ++i) {
        ethernet.push_back({1'000'000'001, 900'000 + i, UdpFrame(true)});
        ethernet.push_back({1'000'000'002, 900'000 + i,
                            framegen::BuildFrame({.network = framegen::Ipv6{},
                                                  .transport = framegen::Tcp{.checksum = framegen::Checksum::Corrupt()}})});
    }
    // The extra frames at 1.9 s and 2.9 s share a time stamp with an RTP packet. The stable sort
    // keeps the RTP packet first, so the order is fixed.
    std::stable_sort(ethernet.begin(), ethernet.end(), [](const TestFrame& x, const TestFrame& y) {
        return std::pair(x.seconds, x.microseconds) < std::pair(y.seconds, y.microseconds);
    });
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, "10.0.0.2:5004");
    const RunSelection selection = SelectionFor(StreamSide::Destination, *stream.endpoint);
    TempDir dir;
    WritePcap(dir.File("ethernet.pcap"), ethernet);
    const auto reference = Load(dir.File("ethernet.pcap"), {}, selection);
    ASSERT_EQ(TotalsOf(*reference->doc), (RtpTotals{2, 0, 0, 148}));

    for (const Link link : {Link::Vlan, Link::QinQ, Link::LinuxSll, Link::LinuxSll2, Link::Raw, Link::Null,
                            Link::NullBigEndian, Link::Loop}) {
        SCOPED_TRACE(static_cast<int>(link));
        std::vector<TestFrame> frames = ethernet;
        std::int64_t bytes = 0;
        for (TestFrame& f : frames) {
            // The new link header changes the length of the frame, so the bits are checked against
            // the sum of the rewrapped sizes and not against the Ethernet reference.
            f.bytes = framegen::RewrapFrame(f.bytes, link);
            bytes += static_cast<std::int64_t>(f.bytes.size());
        }
        const std::string path = dir.File("link.pcap");
        WritePcap(path, frames, framegen::LinkTypeOf(link));
        const auto loaded = Load(path, {}, selection);
        ASSERT_TRUE(loaded->result.ok);
        EXPECT_EQ(TotalsOf(*loaded->doc), TotalsOf(*reference->doc));
        const auto want = reference->OldestFirst();
        const auto got = loaded->OldestFirst();
        ASSERT_EQ(got.size(), want.size());
        std::int64_t bits = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].second, want[i].second);
            EXPECT_EQ(got[i].errors, want[i].errors);
            bits += got[i].bits;
        }
        EXPECT_EQ(bits, bytes * 8);
        // Without a filter every frame is stored, so index i is the same IP packet in both
        // documents and the verdicts can be compared one by one.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(loaded->doc->GetPacket(i).GetChecksumVerdicts(), reference->doc->GetPacket(i).GetChecksumVerdicts())
                << "packet " << i;
        }
        EXPECT_FALSE(loaded->doc->GetRunNotes().undecodedLinkType);
    }

    // A link type the decoder does not know: counted in the bit rate, not
    // decoded, and noted once for the run.
    WritePcap(dir.File("wifi.pcap"), ethernet, 105);
    const auto wifi = Load(dir.File("wifi.pcap"), {}, selection);
    ASSERT_TRUE(wifi->result.ok);
    EXPECT_EQ(wifi->doc->GetRunNotes().undecodedLinkType, std::optional<std::int32_t>(105));
    EXPECT_EQ(TotalsOf(*wifi->doc).followedPackets, 0u);
    EXPECT_EQ(wifi->OldestFirst().front().bits, reference->OldestFirst().front().bits);
    EXPECT_EQ(wifi->doc->GetPacket(0).GetChecksumVerdicts(), (ChecksumVerdicts{}));
}

TEST(FrameAnalysisTest, ReportsWrongVerdictsAndStoresTheFrame) {
    CPelzwickDoc doc;
    CFrameAnalyzer frames(doc, kLinkTypeEthernet);
    const Bytes bad = UdpFrame(true);
    CaptureHeader header{5, 6, static_cast<std::uint32_t>(bad.size()), static_cast<std::uint32_t>(bad.size())};
    // The result covers this frame alone. The good frame after it returns four zeros, so errors do
    // not add up inside the analyzer; summing them per second is left to the caller.
    EXPECT_EQ(frames.Analyze(header, bad), (ChecksumErrors{0, 0, 1, 0}));
    const Bytes good = UdpFrame(false);
    EXPECT_EQ(frames.Analyze(header, good), (ChecksumErrors{0, 0, 0, 0}));
    ASSERT_EQ(doc.GetPacketCount(), 2u);
    const CStoredPacket stored = doc.GetPacket(0);
    EXPECT_EQ(stored.GetTimeStamp().seconds, 5);
    EXPECT_EQ(stored.GetChecksumVerdicts()[2], kVerdictWrong);
}

TEST(StreamEndpointTest, PortText) {
    // 0 is the answer for a refused text, which is why "0" itself is no port. 70540 is 65536 +
    // 5004, so a parser that cut the value to 16 bits would accept it as 5004. The twenty nines
    // overflow even 64 bits. Signs, spaces and trailing letters are refused, while leading zeros
    // are read as decimal: "007" is 7.
    const std::vector<std::pair<std::string, std::uint16_t>> cases = {
        {"5004", 5004}, {"65535", 65535}, {"65536", 0}, {"70540", 0}, {"", 0},   {"12ab", 0},
        {"5004junk", 0}, {"ab12", 0},     {"007", 7},   {"1", 1},     {"0", 0},  {"99999999999999999999", 0},
        {" 5004", 0},   {"+5004", 0},     {"-1", 0}};
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(ParsePortText(text), port) << text;
    }
}

TEST(StreamEndpointTest, CommandLineForms) {
    struct Case {
        StreamSide side;
        const char* text;
        bool ok;
        std::int32_t family;
        std::array<std::uint8_t, 16> address;
        std::uint16_t port;
        // Refused for its port alone: the address is whole, the port no port.
        bool portRefused = false;
    };
    // The bracketed form is for IPv6, whose own colons would otherwise run into the one before the
    // port. When address and port are both bad, as in 10.0.0:70000, the refusal names the
    // endpoint; the port kinds apply only behind a whole address.
    const std::vector<Case> cases = {
        {StreamSide::Destination, "10.0.0.2:5004", true, kFamilyIPv4, {10, 0, 0, 2}, 5004},
        {StreamSide::Source, "255.0.0.1:1", true, kFamilyIPv4, {255, 0, 0, 1}, 1},
        {StreamSide::Destination, "[::1]:5004", true, kFamilyIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5004},
        {StreamSide::Source, "[2001:db8::2]:40000", true, kFamilyIPv6,
         {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 40000},
        {StreamSide::Destination, "10.0.0:5004", false, 0, {}, 0},     // three fields
        {StreamSide::Destination, "10.0.0.256:5004", false, 0, {}, 0}, // out of range
        {StreamSide::Destination, "10.0..2:5004", false, 0, {}, 0},    // a field left empty
        {StreamSide::Destination, "10.0.0.2", false, 0, {}, 0},        // no port
        {StreamSide::Destination, "10.0.0.2:65536", false, 0, {}, 0, true},  // port out of range
        {StreamSide::Destination, "10.0.0.2:70540", false, 0, {}, 0, true},
        {StreamSide::Destination, "10.0.0.2:5004junk", false, 0, {}, 0, true},
        {StreamSide::Destination, "[::1]:5004junk", false, 0, {}, 0, true},
        {StreamSide::Source, "10.0.0.2:0", false, 0, {}, 0, true},
        {StreamSide::Source, "[::1]:70000", false, 0, {}, 0, true},
        {StreamSide::Source, "10.0.0:70000", false, 0, {}, 0},  // the address is not whole
        {StreamSide::Source, "[localhost]:5004", false, 0, {}, 0},  // numeric only
        {StreamSide::Source, "[10.0.0.1]:5004", false, 0, {}, 0},   // IPv4 is not IPv6
        {StreamSide::Source, "[::1]", false, 0, {}, 0},
        {StreamSide::Source, "[::1:5004", false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const EndpointCheck check = ParseEndpointText(c.side, c.text);
        // Stops here on a mismatch, since the branches below dereference either `endpoint` or
        // `refusal`, and only the matching one is there.
        ASSERT_EQ(check.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(check.endpoint->family, c.family);
            EXPECT_EQ(check.endpoint->address, c.address);
            EXPECT_EQ(check.endpoint->port, c.port);
        } else {
            ASSERT_TRUE(check.refusal);
            const bool source = c.side == StreamSide::Source;
            EXPECT_EQ(check.refusal->kind,
                      c.portRefused ? (source ? RefusalKind::SourcePortOutOfRange : RefusalKind::DestinationPortOutOfRange)
                                    : (source ? RefusalKind::SourceEndpointRefused
                                              : RefusalKind::DestinationEndpointRefused));
            if (c.portRefused) {
                const std::string_view text(c.text);
                // The last colon is the one to split at, because an IPv6 address contains others:
                // "[::1]:5004junk" gives "5004junk".
                EXPECT_EQ(check.refusal->reason, text.substr(text.rfind(':') + 1));  // the port as typed
            }
        }
    }
    EXPECT_FALSE(ParseEndpointText(StreamSide::Source, "[localhost]:5004").refusal->reason.empty());
}

TEST(StreamEndpointTest, DialogFieldsAndSelection) {
    // A field left empty arrives as nullopt and refuses the endpoint; it is not read as 0.
    EXPECT_FALSE(CheckIpv4Endpoint(StreamSide::Source, {10, 0, 0, std::nullopt}, "5004").ok());
    const EndpointCheck v4 = CheckIpv4Endpoint(StreamSide::Source, {192, 168, 0, 1}, "5004");
    ASSERT_TRUE(v4.ok());
    const RunSelection selection = SelectionFor(StreamSide::Source, *v4.endpoint);
    EXPECT_TRUE(selection.rtpCheck);
    // The port goes to the chosen side and the other stays 0. Through ApplyRunSelection the
    // document then holds the same choice as a selector with a single port, family and address.
    EXPECT_EQ(selection.srcPort, 5004);
    EXPECT_EQ(selection.dstPort, 0);
    CPelzwickDoc doc;
    ApplyRunSelection(doc, selection, nullptr);
    EXPECT_EQ(doc.GetRtpSelector(), kSelectSource);
    EXPECT_EQ(doc.GetRtpPort(), 5004);
    EXPECT_EQ(doc.GetRtpFamily(), kFamilyIPv4);
    EXPECT_EQ(doc.GetRtpAddress()[0], 192);
}

}  // namespace
}  // namespace pelzwick::testing
