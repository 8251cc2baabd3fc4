// A set of capture files loaded as one run: the same run as one file holding
// the same frames (a ring cut by the save-file writer from one capture), the
// merge of files whose frames overlap, each file's link type, refused and
// cut files beside files that load, a cancelled load, and the ring's members.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/file_set.h"
#include "capture/save_file_writer.h"
#include "capture_files.h"
#include "store/document.h"
#include "store/stream_endpoint.h"

namespace pelzwick {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::TestFrame;
using testing::UdpFrame;
using testing::WritePcap;

const std::string kSample = std::string(PELZWICK_SOURCE_DIR) + "/samples/sample.pcap";

// Records the progress; with `cancelOnceStored`, cancels the load as soon as
// the document holds a packet.
class CountingProgress final : public IProgressSink {
public:
    explicit CountingProgress(bool cancelOnceStored = false) : cancelling(cancelOnceStored) {}
    void ReportProgress(double percent) override { last = percent; }
    void Accept() override { ++accepted; }
    bool IsCancelled() const override { return cancelling && doc != nullptr && doc->GetPacketCount() > 0; }
    double last = -1.0;
    int accepted = 0;
    CPelzwickDoc* doc = nullptr;  // the document loaded into

private:
    bool cancelling;
};

// Everything a run shows, as text: samples, packets, notes, streams and the loss report.
struct LoadedRun {
    LoadResult result;
    std::string samples;
    std::string packets;
    std::string notes;
    std::string streams;
    std::string report;
};

RunSelection FollowDestination(const char* endpoint) {
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, endpoint);
    EXPECT_TRUE(stream.ok());
    return SelectionFor(StreamSide::Destination, *stream.endpoint);
}

LoadedRun LoadSet(const std::vector<std::string>& files, const RunSelection& selection = {}, const std::string& filter = {},
            CountingProgress* sink = nullptr, unsigned threads = 0) {
    CPelzwickDoc doc;
    if (sink != nullptr) sink->doc = &doc;
    ApplyRunSelection(doc, selection, nullptr);
    CountingProgress quiet;
    LoadedRun run;
    std::vector<std::string> lines;
    run.result = LoadCaptureFiles(doc, files, filter, sink != nullptr ? *sink : quiet,
                                  [&lines](std::string_view line) { lines.emplace_back(line); }, threads);
    std::ostringstream out;
    for (std::size_t i = doc.GetSampleCount(); i-- > 0;) {
        const CTrafficRecord s = doc.GetSample(i);
        out << s.GetTime() << ' ' << s.GetBits() << ' ' << s.GetPeakRate();
        for (const auto e : s.GetChecksumErrors()) out << ' ' << e;
        if (const auto& counts = s.GetRtpCounts()) {
            for (const auto c : *counts) out << ' ' << c;
        }
        if (const auto jitter = doc.GetRtpStreams().GetFollowedJitter(static_cast<std::int32_t>(s.GetTime()))) {
            out << ' ' << jitter->jitterMs << ' ' << jitter->maxDeltaMs;
        }
        out << '\n';
    }
    run.samples = out.str();
    out.str({});
    for (std::size_t i = 0; i < doc.GetPacketCount(); ++i) {
        const CStoredPacket p = doc.GetPacket(i);
        out << p.GetTimeStamp().seconds << '.' << p.GetTimeStamp().microseconds << ' ' << p.GetRtpSeq() << ' '
            << p.GetRtpStreamStart() << ' ' << p.GetNetworkOffset();
        for (const auto v : p.GetChecksumVerdicts()) out << ' ' << int{v};
        out << '\n';
    }
    run.packets = out.str();
    const RunNotes notes = doc.GetRunNotes();
    out.str({});
    out << notes.undecodedLinkType.value_or(-1) << ' ' << notes.otherSsrcPackets;
    for (const auto ssrc : notes.followedSsrcs) out << ' ' << ssrc;
    run.notes = out.str();
    out.str({});
    for (const RtpStreamSummary& s : doc.GetRtpStreams().GetStreams()) {
        out << s.key.ssrc << ' ' << s.packets << ' ' << s.lost << ' ' << s.duplicated << ' ' << s.reordered << ' '
            << s.maxDeltaMs << ' ' << s.meanJitterMs << ' ' << s.maxJitterMs << '\n';
    }
    run.streams = out.str();
    for (const std::string& line : lines) run.report += line + '\n';
    return run;
}

// Cuts the sample into a ring of files of at most `bytes` bytes with the save-file writer.
std::vector<std::string> CutIntoRing(const std::string& ringPath, std::uint64_t bytes) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(kSample.c_str(), error);
    EXPECT_NE(handle, nullptr) << error;
    CSaveFileWriter writer;
    SaveFileFormat format;
    format.dataLink = pcap_datalink(handle);
    format.snapshotLength = pcap_snapshot(handle);
    SaveFileRing ring;
    ring.maxBytes = bytes;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    bool opened = false;
    while (pcap_next_ex(handle, &header, &data) == 1) {
        if (!opened) {
            EXPECT_TRUE(writer.Open(ringPath, format, ring, header->ts.tv_sec)) << writer.GetError();
            opened = true;
        }
        EXPECT_TRUE(writer.Write(*header, data));
    }
    pcap_close(handle);
    EXPECT_TRUE(writer.Close()) << writer.GetError();
    return {writer.GetFiles().begin(), writer.GetFiles().end()};
}

void ExpectSameRun(const LoadedRun& set, const LoadedRun& one) {
    EXPECT_TRUE(set.result.ok);
    EXPECT_EQ(set.result.frames, one.result.frames);
    EXPECT_EQ(set.samples, one.samples);
    EXPECT_EQ(set.packets, one.packets);
    EXPECT_EQ(set.notes, one.notes);
    EXPECT_EQ(set.streams, one.streams);
    EXPECT_EQ(set.report, one.report);
}

TEST(FileSetTest, ARingIsTheRunOfTheCaptureItWasCutFrom) {
    TempDir dir;
    const std::vector<std::string> ring = CutIntoRing(dir.File("ring.pcap"), 400'000);
    ASSERT_GE(ring.size(), 8u);
    // The stream's loss report, counts and jitter cross the files' boundaries.
    const RunSelection rtp = FollowDestination("10.0.0.2:5004");
    const LoadedRun one = LoadSet({kSample}, rtp);
    ASSERT_TRUE(one.result.ok);
    ASSERT_NE(one.report.find("Loss!!"), std::string::npos);
    ExpectSameRun(LoadSet(ring, rtp), one);
    // Given in any order, on one thread or several, the files are taken in time order.
    std::vector<std::string> reversed(ring.rbegin(), ring.rend());
    ExpectSameRun(LoadSet(reversed, rtp, {}, nullptr, 1), one);
    ExpectSameRun(LoadSet(reversed, rtp, {}, nullptr, 3), one);
    const RunSelection other = FollowDestination("[2001:db8:5::2]:6004");
    ExpectSameRun(LoadSet(ring, other, "udp"), LoadSet({kSample}, other, "udp"));

    // Any member names the ring, oldest first.
    const auto members = FileSetMembers(ring[3]);
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(*members, ring);
    EXPECT_FALSE(FileSetMembers(kSample).has_value());
    EXPECT_FALSE(FileSetMembers(dir.File("other_00001_20231114221320.pcap")).has_value());
}

// Frames of one second every 10 ms from `start`, ports `port`.
std::vector<TestFrame> Frames(std::int32_t start, int count, std::int32_t offsetMicros, std::uint16_t port) {
    std::vector<TestFrame> frames;
    for (int i = 0; i < count; ++i) {
        const std::int64_t at = std::int64_t{start} * 1'000'000 + offsetMicros + i * 10'000;
        frames.push_back({static_cast<std::int32_t>(at / 1'000'000), static_cast<std::int32_t>(at % 1'000'000),
                          UdpFrame(false, port)});
    }
    return frames;
}

TEST(FileSetTest, OverlappingFilesMergeByTimeStamp) {
    TempDir dir;
    // Two files of the same seconds, 5 ms apart, and one a day later; the
    // merge is the capture of all their frames in time order.
    const auto a = Frames(1000, 300, 0, 9);
    const auto b = Frames(1000, 300, 5000, 10);
    const auto c = Frames(1000 + 3600, 50, 0, 11);
    WritePcap(dir.File("a.pcap"), a);
    WritePcap(dir.File("b.pcap"), b);
    WritePcap(dir.File("c.pcap"), c);
    std::vector<TestFrame> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    std::stable_sort(all.begin(), all.end(), [](const TestFrame& x, const TestFrame& y) {
        return std::tie(x.seconds, x.microseconds) < std::tie(y.seconds, y.microseconds);
    });
    WritePcap(dir.File("all.pcap"), all);
    const LoadedRun one = LoadSet({dir.File("all.pcap")});
    for (const auto& order : std::vector<std::vector<std::string>>{
             {"a.pcap", "b.pcap", "c.pcap"}, {"c.pcap", "b.pcap", "a.pcap"}, {"b.pcap", "c.pcap", "a.pcap"}}) {
        std::vector<std::string> files;
        for (const auto& name : order) files.push_back(dir.File(name));
        SCOPED_TRACE(order[0] + " first");
        ExpectSameRun(LoadSet(files), one);
    }
    // The hour between the files is a gap of the run: its seconds are empty samples.
    const LoadedRun set = LoadSet({dir.File("a.pcap"), dir.File("c.pcap")});
    EXPECT_EQ(std::count(set.samples.begin(), set.samples.end(), '\n'), 3600 + 1);
}

TEST(FileSetTest, AFewFramesAmongALongFileKeepTheirPlaceInIt) {
    TempDir dir;
    // A long file, a frame a millisecond, whose every 64th frame steps back
    // 9.5 ms, so that its stretches of a few thousand frames end earlier
    // than they reach; and a few frames of another file among them: the
    // first in the first stretch, later than its end but earlier than the
    // frames before that step back, then two in between two stretches, and
    // one in a later stretch.
    std::vector<TestFrame> longFile;
    for (int i = 0; i < 12'000; ++i) {
        const std::int64_t at = std::int64_t{5000} * 1'000'000 + (i % 64 == 63 ? (i - 10) * 1000 + 500 : i * 1000);
        longFile.push_back({static_cast<std::int32_t>(at / 1'000'000), static_cast<std::int32_t>(at % 1'000'000),
                            UdpFrame(false, 9)});
    }
    std::vector<TestFrame> few;
    for (const std::int64_t micros : {4'090'250, 8'191'500, 8'191'900, 11'000'250}) {
        const std::int64_t at = std::int64_t{5000} * 1'000'000 + micros;
        few.push_back({static_cast<std::int32_t>(at / 1'000'000), static_cast<std::int32_t>(at % 1'000'000),
                       UdpFrame(true, 10)});
    }
    WritePcap(dir.File("long.pcap"), longFile);
    WritePcap(dir.File("few.pcap"), few);
    // The merge of the two: the earlier of their next frames, the long
    // file's (which begins first) on equal time stamps.
    std::vector<TestFrame> all;
    for (std::size_t i = 0, j = 0; i < longFile.size() || j < few.size();) {
        const bool fromLong =
            j == few.size() || (i < longFile.size() && std::tie(longFile[i].seconds, longFile[i].microseconds) <=
                                                           std::tie(few[j].seconds, few[j].microseconds));
        all.push_back(fromLong ? longFile[i++] : few[j++]);
    }
    WritePcap(dir.File("all.pcap"), all);
    const LoadedRun one = LoadSet({dir.File("all.pcap")});
    for (const unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        ExpectSameRun(LoadSet({dir.File("few.pcap"), dir.File("long.pcap")}, {}, {}, nullptr, threads), one);
    }
}

TEST(FileSetTest, AFileInASetIsReadAsOnItsOwnWhateverItsForm) {
    TempDir dir;
    // An earlier file, then the file in each of the forms that one file's
    // load reads by its own walk, by libpcap, or by both (libpcap the rest
    // from a record the walk leaves), filtered or not: the set holds the
    // earlier file's run and then exactly what the file gives on its own,
    // warnings and refusals alike.
    WritePcap(dir.File("early.pcap"), Frames(8, 150, 0, 9));
    const std::size_t size = UdpFrame().size();
    const std::vector<TestFrame> frames = {{10, 0, UdpFrame(false, 5004)},
                                           {10, 200'000, UdpFrame(true, 5004)},
                                           {10, 500'000, UdpFrame(false, 5004)},
                                           {11, 0, UdpFrame(false, 5005)},
                                           {11, 300'000, UdpFrame(true, 5004)}};
    WritePcap(dir.File("whole.pcap"), frames);
    const Bytes pcap = testing::ReadBytes(dir.File("whole.pcap"));
    const std::size_t third = 24 + 2 * (16 + size);
    // A third frame longer than the file's snapshot length, which libpcap
    // cuts to it.
    std::vector<TestFrame> longThird = frames;
    longThird[2].bytes = testing::PlainFrame(size + 40);
    WritePcap(dir.File("long.pcap"), longThird);
    const auto snapshot = static_cast<std::uint8_t>(size + 8);
    const auto with = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
        for (const std::uint8_t v : values) bytes.at(at++) = v;
        return bytes;
    };
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"pcap", pcap},
        {"pcap ending inside its last record", Bytes(pcap.begin(), pcap.end() - 5)},
        {"pcap whose third record claims more bytes than the file has", with(pcap, third + 8, {0x00, 0x00, 0x01, 0x00})},
        {"pcap whose third frame is longer than the snapshot length",
         with(testing::ReadBytes(dir.File("long.pcap")), 16, {snapshot, 0, 0, 0})},
        {"pcap version 2.3", with(pcap, 6, {3, 0})},
        {"pcap header only", Bytes(pcap.begin(), pcap.begin() + 24)},
        {"pcap header cut", Bytes(pcap.begin(), pcap.begin() + 20)},
        {"gzip pcap", testing::GzipBytes(pcap)},
        {"pcapng", testing::PcapngFile({{1, frames}})},
        {"pcapng of two link types", testing::PcapngFile({{1, {frames[0], frames[1]}}, {101, {}}})},
    };
    const auto texts = [](const std::vector<Refusal>& refusals) {
        std::vector<std::string> lines;
        for (const Refusal& refusal : refusals) lines.push_back(testing::RefusalText(refusal));
        return lines;
    };
    for (const std::string filter : {"", "not udp port 5005"})
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(std::string(name) + ", filter '" + filter + "'");
        const std::string file = dir.File("case.pcap");
        testing::WriteBytes(file, bytes);
        const LoadedRun early = LoadSet({dir.File("early.pcap")}, {}, filter);
        const LoadedRun alone = LoadSet({file}, {}, filter);
        const LoadedRun set = LoadSet({dir.File("early.pcap"), file}, {}, filter);
        ASSERT_TRUE(set.result.ok);
        if (!alone.result.ok) {
            ASSERT_TRUE(alone.result.refusal.has_value());
            EXPECT_EQ(texts(set.result.refusedFiles), texts({*alone.result.refusal}));
            EXPECT_EQ(set.packets, early.packets);
            continue;
        }
        EXPECT_TRUE(set.result.refusedFiles.empty());
        EXPECT_EQ(texts(set.result.warnings), texts(alone.result.warnings));
        EXPECT_EQ(set.result.frames, early.result.frames + alone.result.frames);
        EXPECT_EQ(set.packets, early.packets + alone.packets);
        EXPECT_EQ(set.samples, early.samples + alone.samples);
    }
}

TEST(FileSetTest, EachFileIsDecodedByItsOwnLinkType) {
    TempDir dir;
    // The same IPv4 datagrams with a bad UDP checksum, once behind Ethernet
    // and once as raw IP (no link header).
    std::vector<TestFrame> ethernet;
    std::vector<TestFrame> raw;
    for (int i = 0; i < 20; ++i) {
        Bytes frame = UdpFrame(true);
        ethernet.push_back({2000, i * 1000, frame});
        raw.push_back({2000, i * 1000 + 500, Bytes(frame.begin() + 14, frame.end())});
    }
    WritePcap(dir.File("eth.pcap"), ethernet, DLT_EN10MB);
    WritePcap(dir.File("raw.pcap"), raw, DLT_RAW);
    const LoadedRun set = LoadSet({dir.File("eth.pcap"), dir.File("raw.pcap")});
    ASSERT_TRUE(set.result.ok);
    EXPECT_EQ(set.result.frames, 40u);
    EXPECT_EQ(set.notes.rfind("-1 ", 0), 0u) << set.notes;  // both link types decoded
    // 40 wrong UDP checksums in the one second.
    EXPECT_NE(set.samples.find(" 0 0 40 0"), std::string::npos) << set.samples;

    // A snoop file among them (read by our own reader, filtered as Ethernet),
    // and the filter compiled for each file's link type.
    std::vector<TestFrame> snooped = ethernet;
    for (TestFrame& frame : snooped) frame.microseconds += 250;
    snooped.push_back({2000, 900'000, testing::PlainFrame(60)});
    testing::WriteBytes(dir.File("eth.snoop"), testing::SnoopFile(snooped));
    const std::vector<std::string> three = {dir.File("eth.pcap"), dir.File("eth.snoop"), dir.File("raw.pcap")};
    const LoadedRun all = LoadSet(three);
    EXPECT_EQ(all.result.frames, 61u);
    EXPECT_NE(all.samples.find(" 0 0 60 0"), std::string::npos) << all.samples;
    const LoadedRun udp = LoadSet(three, {}, "udp");
    EXPECT_TRUE(udp.result.warnings.empty());
    EXPECT_EQ(udp.result.frames, 60u);

    // Valid for the Ethernet files, refused for the raw one: the set loads
    // nothing, unfiltered or not, and names that file with libpcap's reason.
    CountingProgress progress;
    const LoadedRun refused = LoadSet(three, {}, "ether host 00:11:22:33:44:55", &progress);
    ASSERT_FALSE(refused.result.ok);
    ASSERT_TRUE(refused.result.refusal);
    EXPECT_EQ(refused.result.refusal->kind, RefusalKind::LoadFilterRefused);
    EXPECT_EQ(refused.result.refusal->path, dir.File("raw.pcap"));
    EXPECT_FALSE(refused.result.refusal->reason.empty());
    EXPECT_EQ(progress.accepted, 0);
    EXPECT_EQ(refused.result.frames, 0u);
    EXPECT_EQ(refused.samples, "");
}

TEST(FileSetTest, RefusedAndCutFilesAreNamedWhileTheOthersLoad) {
    TempDir dir;
    const auto a = Frames(1000, 100, 0, 9);
    const auto b = Frames(1002, 100, 0, 9);
    WritePcap(dir.File("a.pcap"), a);
    WritePcap(dir.File("b.pcap"), b);
    Bytes cut = testing::ReadBytes(dir.File("b.pcap"));
    cut.resize(cut.size() - 30);  // the last record cut
    testing::WriteBytes(dir.File("cut.pcap"), cut);
    testing::WriteBytes(dir.File("junk.pcap"), Bytes(64, 0x41));
    const LoadedRun set = LoadSet({dir.File("a.pcap"), dir.File("missing.pcap"), dir.File("cut.pcap"), dir.File("junk.pcap")});
    ASSERT_TRUE(set.result.ok);
    EXPECT_FALSE(set.result.refusal.has_value());
    EXPECT_EQ(set.result.frames, 199u);
    ASSERT_EQ(set.result.refusedFiles.size(), 2u);
    EXPECT_EQ(set.result.refusedFiles[0].kind, RefusalKind::FileOpenFailed);
    EXPECT_EQ(set.result.refusedFiles[0].path, dir.File("missing.pcap"));
    EXPECT_EQ(set.result.refusedFiles[1].kind, RefusalKind::FileFormatUnsupported);
    EXPECT_EQ(set.result.refusedFiles[1].path, dir.File("junk.pcap"));
    ASSERT_EQ(set.result.warnings.size(), 1u);
    EXPECT_EQ(set.result.warnings[0].kind, RefusalKind::LoadCutShort);
    EXPECT_EQ(set.result.warnings[0].path, dir.File("cut.pcap"));
    EXPECT_EQ(set.result.warnings[0].frames, 99u);

    // Every file refused: the run is refused, with the first reason.
    const LoadedRun none = LoadSet({dir.File("missing.pcap"), dir.File("junk.pcap")});
    EXPECT_FALSE(none.result.ok);
    ASSERT_TRUE(none.result.refusal.has_value());
    EXPECT_EQ(none.result.refusal->path, dir.File("missing.pcap"));
    ASSERT_EQ(none.result.refusedFiles.size(), 1u);
    EXPECT_EQ(none.samples, "");
}

TEST(FileSetTest, ACancelledSetKeepsTheRunUpToWhereItStopped) {
    TempDir dir;
    const std::vector<std::string> ring = CutIntoRing(dir.File("ring.pcap"), 200'000);
    const LoadedRun whole = LoadSet(ring);
    CountingProgress cancel(true);
    const LoadedRun part = LoadSet(ring, {}, {}, &cancel);
    ASSERT_TRUE(part.result.ok);
    EXPECT_TRUE(part.result.cancelled);
    EXPECT_EQ(cancel.accepted, 1);
    EXPECT_GT(part.result.frames, 0u);
    EXPECT_LT(part.result.frames, whole.result.frames);
    // The packets kept are the first ones of the whole run.
    EXPECT_EQ(whole.packets.rfind(part.packets, 0), 0u);
    CountingProgress full;
    LoadSet(ring, {}, {}, &full);
    EXPECT_DOUBLE_EQ(full.last, 100.0);
}

}  // namespace
}  // namespace pelzwick
