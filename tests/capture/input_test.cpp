// Inputs of the loader: pipes, gzip and zstd in every format; files that end
// early or hold what the readers refuse, and what is kept of them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "capture/capture_input.h"
#include "capture/file_loader.h"
#include "store/stream_endpoint.h"
#include "capture_files.h"
#include "store/document.h"

namespace pelzwick::testing {
namespace {

// Feeds capture files to LoadCaptureFile and checks what ends up in the document and in the
// LoadResult. Load sets up a fresh document with one RTP destination selected and runs the loader
// on a path; LoadThroughPipe does the same with bytes that arrive from a second thread. The first
// test compares whole runs against a reference file through Dump, the second damages small
// generated captures at computed offsets and counts what survives, and the third expects a refusal
// and an empty document. Cases share only a temporary directory, in which each one writes its
// bytes under the same name.
const std::string kData = std::string(PELZWICK_SOURCE_DIR) + "/tests/capture/data/";

// One load's outcome: the document it filled and the result it returned. The two belong together,
// since the tests check the frame count in the result against the packets held by the document.
struct Loaded {
    std::unique_ptr<CPelzwickDoc> doc = std::make_unique<CPelzwickDoc>();
    LoadResult result;

    // Every sample and packet as text, for whole-run comparisons.
    std::string Dump() const {
        std::ostringstream out;
        for (std::size_t i = 0; i < doc->GetSampleCount(); ++i) {
            const CTrafficRecord s = doc->GetSample(i);
            out << s.GetTime() << ' ' << s.GetBits();
            for (auto e : s.GetChecksumErrors()) out << ' ' << e;
            // The RTP counts are printed only where the sample has them, so a second without an
            // analysis differs in the text from one analysed with three zeros.
            if (const auto& rtp = s.GetRtpCounts()) out << " rtp " << (*rtp)[0] << ' ' << (*rtp)[1] << ' ' << (*rtp)[2];
            out << '\n';
        }
        for (std::size_t i = 0; i < doc->GetPacketCount(); ++i) {
            const CStoredPacket p = doc->GetPacket(i);
            out << p.GetTimeStamp().seconds << '.' << p.GetTimeStamp().microseconds;
            // The conversion to int makes the verdict print as a number even if its type is a
            // character-sized integer, which a stream would write as a raw character.
            for (auto v : p.GetChecksumVerdicts()) out << ' ' << int{v};
            out << ' ' << p.GetRtpSeq() << '\n';
        }
        return out.str();
    }
};

std::unique_ptr<Loaded> Load(const std::string& path) {
    auto loaded = std::make_unique<Loaded>();
    const EndpointCheck stream = ParseEndpointText(StreamSide::Destination, "10.0.0.2:5004");
    ApplyRunSelection(*loaded->doc, SelectionFor(StreamSide::Destination, *stream.endpoint), nullptr);
    RecordingProgress progress;
    loaded->result = LoadCaptureFile(*loaded->doc, path, {}, progress, [](std::string_view) {});
    return loaded;
}

// Loads `bytes` through a pipe, written by another thread as the load reads.
std::unique_ptr<Loaded> LoadThroughPipe(const Bytes& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The writer has to run beside the load: a pipe holds a limited amount, so writing a larger
    // capture first on this thread would block with nobody reading. The lambda refers to the
    // caller's bytes, which is sound because the thread is joined before this function returns.
    std::thread writer([&bytes, fd = fds[1]] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may take fewer bytes than offered, so the position advances by what was
            // really written and the rest goes into the next round.
            const ssize_t n = write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 4096));
            if (n <= 0) break;  // the loader stopped reading (a Network Monitor frame table)
            done += static_cast<std::size_t>(n);
        }
        // Closing the write end is what gives the loader its end of file; without it a load that
        // reads to the end would wait forever.
        close(fd);
    });
    // The loader takes a path, not a descriptor. The /proc entry names the pipe's read end as a
    // path, so the same Load serves for files and pipes.
    auto loaded = Load("/proc/self/fd/" + std::to_string(fds[0]));
    // The read end must be closed before the join. If the loader stopped early, the writer may be
    // blocked on a full pipe; once the last reader is gone its write fails with EPIPE and the
    // thread ends. Joining first could hang. This relies on SIGPIPE being ignored, otherwise the
    // signal would end the process.
    close(fds[0]);
    writer.join();
    return loaded;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(CaptureInputTest, PipesAndCompressionLoadLikeThePlainFile) {
    // No SIGPIPE when the loader stops reading before the writer is done.
    signal(SIGPIPE, SIG_IGN);
    const Bytes pcap = ReadBytes(kData + "source.pcap");
    const Bytes half(pcap.begin(), pcap.begin() + static_cast<std::ptrdiff_t>(pcap.size() / 2));
    const Bytes rest(pcap.begin() + static_cast<std::ptrdiff_t>(pcap.size() / 2), pcap.end());
    struct Case {
        const char* name;
        Bytes bytes;
        const char* plain;  // the file it must load like
    };
    const std::vector<Case> cases = {
        {"pcap", pcap, "source.pcap"},
        {"pcap.gz", GzipBytes(pcap), "source.pcap"},
        {"pcap.zst", ZstdBytes(pcap), "source.pcap"},
        {"pcap.gz of two members", Concat(GzipBytes(half), GzipBytes(rest)), "source.pcap"},
        {"pcap.zst of two frames", Concat(ZstdBytes(half), ZstdBytes(rest)), "source.pcap"},
        {"pcap.zst as pzstd writes it", Joined(ZstdFramesOf(pcap, 16 << 10, {.pzstd = true})), "source.pcap"},
        {"pcap.zst of many tiny frames", Joined(ZstdFramesOf(pcap, 97)), "source.pcap"},
        {"pcapng.zst of frames without content sizes",
         Joined(ZstdFramesOf(ReadBytes(kData + "editcap.pcapng"), 5000, {.contentSize = false})), "editcap.pcapng"},
        {"pcapng", ReadBytes(kData + "editcap.pcapng"), "editcap.pcapng"},
        {"pcapng.zst", ZstdBytes(ReadBytes(kData + "editcap.pcapng")), "editcap.pcapng"},
        {"snoop", ReadBytes(kData + "editcap.snoop"), "editcap.snoop"},
        {"snoop.gz", GzipBytes(ReadBytes(kData + "editcap.snoop")), "editcap.snoop"},
        {"netxray", ReadBytes(kData + "editcap-sniffer2.cap"), "editcap-sniffer2.cap"},
        {"netxray.zst", ZstdBytes(ReadBytes(kData + "editcap-sniffer2.cap")), "editcap-sniffer2.cap"},
        {"netmon", ReadBytes(kData + "editcap-netmon2.cap"), "editcap-netmon2.cap"},
        {"netmon.gz", GzipBytes(ReadBytes(kData + "editcap-netmon2.cap")), "editcap-netmon2.cap"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reference = Load(kData + c.plain);
        ASSERT_TRUE(reference->result.ok);
        ASSERT_EQ(reference->result.cutShort, "");
        ASSERT_GT(reference->doc->GetPacketCount(), 300u);

        WriteBytes(dir.File("capture"), c.bytes);
        const auto file = Load(dir.File("capture"));
        const auto piped = LoadThroughPipe(c.bytes);
        for (const Loaded* run : {file.get(), piped.get()}) {
            ASSERT_TRUE(run->result.ok) << run->result.refusal->reason;
            EXPECT_EQ(run->result.cutShort, "");
            EXPECT_EQ(run->result.format, reference->result.format);
            EXPECT_EQ(run->result.frames, reference->result.frames);
            EXPECT_TRUE(run->result.warnings.empty());
            EXPECT_EQ(run->Dump(), reference->Dump());
        }
    }
}

TEST(CaptureInputTest, RecordsCutByTheEndsOfBlocksLoadLikeThePlainFile) {
    // Records of 60 to 99 bytes over 4 MiB: the ends of the blocks a pipe or
    // a compressed file is read in (1 MiB, or a frame's size) cut record
    // headers and frames at many places, some blocks more than once.
    std::vector<TestFrame> frames;
    std::uint32_t state = 7;
    std::size_t size = 24;
    for (std::int32_t i = 0; size < (std::size_t{4} << 20); ++i) {
        state = state * 1103515245 + 12345;
        frames.push_back({1000 + i / 5000, i % 5000 * 200, i % 7 == 0 ? UdpFrame(i % 3 == 0, 5004, i) : PlainFrame(44 + (state >> 16) % 40)});
        size += 16 + frames.back().bytes.size();
    }
    TempDir dir;
    WritePcap(dir.File("plain.pcap"), frames);
    const Bytes pcap = ReadBytes(dir.File("plain.pcap"));
    const auto reference = Load(dir.File("plain.pcap"));
    ASSERT_TRUE(reference->result.ok);
    ASSERT_EQ(reference->result.frames, frames.size());
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"pcap", pcap},
        {"pcap.zst of one frame", ZstdBytes(pcap)},
        {"pcap.zst as pzstd writes it, frames of 333,333 bytes", Joined(ZstdFramesOf(pcap, 333'333, {.pzstd = true}))},
        {"pcap.zst of frames of 1 MiB and 5 bytes", Joined(ZstdFramesOf(pcap, (1 << 20) + 5, {.contentSize = false}))},
        {"pcap.zst of frames of 3,001 bytes", Joined(ZstdFramesOf(pcap, 3001))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("capture"), c.bytes);
        const auto file = Load(dir.File("capture"));
        const auto piped = LoadThroughPipe(c.bytes);
        for (const Loaded* run : {file.get(), piped.get()}) {
            ASSERT_TRUE(run->result.ok) << run->result.refusal->reason;
            EXPECT_EQ(run->result.cutShort, "");
            EXPECT_EQ(run->result.frames, frames.size());
            EXPECT_TRUE(run->Dump() == reference->Dump());
        }
    }
}

TEST(CaptureInputTest, APipeIsEnlargedToOneMebibyte) {
    // Read 64 KiB at a time, a pipe wakes its reader sixteen times as often
    // as a writer as fast as it needs.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Bytes head = ReadBytes(kData + "source.pcap");
    ASSERT_EQ(write(fds[1], head.data(), 4096), 4096);
    int error = 0;
    const auto input = CaptureInput::Open("/proc/self/fd/" + std::to_string(fds[0]), error);
    ASSERT_NE(input, nullptr) << error;
    EXPECT_GE(fcntl(fds[0], F_GETPIPE_SZ), 1 << 20);
    close(fds[0]);
    close(fds[1]);
}

TEST(CaptureInputTest, CutAndBrokenFilesKeepWhatWasReadAndSayWhy) {
    // Three frames of the selected RTP stream: 10.0, 10.5 and 11.0.
    const std::vector<TestFrame> frames = {{10, 0, UdpFrame(false, 5004, 1)},
                                           {10, 500'000, UdpFrame(true, 5004, 2)},
                                           {11, 0, UdpFrame(false, 5004, 4)}};
    const std::size_t frameSize = frames[0].bytes.size();
    TempDir dir;
    WritePcap(dir.File("whole.pcap"), frames);
    const Bytes pcap = ReadBytes(dir.File("whole.pcap"));
    const Bytes pcapng = PcapngFile({{1, frames}});
    const Bytes snoop = SnoopFile(frames);
    const Bytes netxray = NetXRayFile(10, {{10, 0, frames[0].bytes}, {10, 500'000, frames[1].bytes}, {11, 0, frames[2].bytes}});
    const Bytes netmon = NetMonFile({}, {0, 500'000, 1'000'000}, frames);
    auto cut = [](Bytes bytes, std::size_t less) {
        bytes.resize(bytes.size() - less);
        return bytes;
    };
    auto with = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
        for (std::uint8_t v : values) bytes.at(at++) = v;
        return bytes;
    };
    const std::size_t thirdPcapRecord = 24 + 2 * (16 + frameSize);
    const auto zstdFrames = ZstdFramesOf(pcap, 50, {.contentSize = false});
    ASSERT_EQ(thirdPcapRecord / 50, 4u);
    auto cutFrames = [](std::vector<Bytes> parts, std::size_t frame) {
        parts.at(frame).resize(parts.at(frame).size() / 2);
        return parts;
    };
    auto changed = [](std::vector<Bytes> parts, std::size_t frame) {
        parts.at(frame).at(parts.at(frame).size() / 2) ^= 0x55;
        return parts;
    };
    const std::size_t thirdSnoopRecord = 16 + 2 * (24 + (frameSize + 3) / 4 * 4);
    const std::size_t thirdNetMonRecord = 128 + 2 * (16 + frameSize);

    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t frames;  // frames kept
        std::string reason;  // part of the cut-short reason; empty: the whole file was read
    };
    const std::vector<Case> cases = {
        {"pcap whole", pcap, 3, ""},
        {"pcap ending inside a record", cut(pcap, 5), 2, "truncated dump file; tried to read"},
        {"pcap ending inside a record header", Concat(pcap, {1, 2, 3, 4, 5, 6, 7}), 3, "tried to read 16 header bytes, only got 7"},
        {"pcap record length 0xFFFFFFFF", with(pcap, thirdPcapRecord + 8, {0xFF, 0xFF, 0xFF, 0xFF}), 2,
         "invalid packet capture length 4294967295"},
        {"pcapng whole", pcapng, 3, ""},
        {"pcapng ending inside a block", cut(pcapng, 10), 2, "truncated"},
        {"snoop whole", snoop, 3, ""},
        {"snoop ending inside a record", cut(snoop, 5), 2, "truncated file; the record at offset " + std::to_string(thirdSnoopRecord)},
        {"snoop record length below its header", with(snoop, thirdSnoopRecord + 8, {0, 0, 0, 20}), 2,
         "has a record length of 20, less than its own header"},
        {"netxray whole", netxray, 3, ""},
        {"netxray ending inside a record header", cut(netxray, frameSize + 30), 2, "truncated file; the record at offset"},
        {"netmon whole", netmon, 3, ""},
        {"netmon ending inside a record", cut(netmon, 4 * 3 + 1), 2,
         "truncated file; the record at offset " + std::to_string(thirdNetMonRecord)},
        {"netmon frame table inside a record", NetMonFile({}, {0, 500'000, 1'000'000}, frames,
                                                          static_cast<std::int64_t>(thirdNetMonRecord + 20)),
         2, "runs into the frame table at offset " + std::to_string(thirdNetMonRecord + 20)},
        {"pcap.gz whole", GzipBytes(pcap), 3, ""},
        {"pcap.gz without its trailer", cut(GzipBytes(pcap), 4), 3, "the gzip stream ends early"},
        {"pcap.gz with garbage after it", Concat(GzipBytes(pcap), {'x', 'y'}), 3, "data after the end of the gzip stream"},
        {"pcap.zst with garbage after it", Concat(ZstdBytes(pcap), {1, 2, 3, 4, 5, 6, 7, 8}), 3, "the zstd data is corrupt"},
        {"pcap.zst without its last bytes", cut(ZstdBytes(pcap), 3), 0, "the zstd stream ends early"},
        // Frames of 50 bytes: the third record starts in the fifth frame, the one after it is cut
        // or changed; the frames read before it are kept.
        {"pcap.zst of frames, one in the middle cut", Joined(cutFrames(zstdFrames, 5)), 2, "the zstd data is corrupt"},
        {"pcap.zst of frames, one in the middle changed", Joined(changed(zstdFrames, 5)), 2, "the zstd data is corrupt"},
        {"pcap.zst of frames, the last one without its checksum", cut(Joined(zstdFrames), 4), 3,
         "the zstd stream ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("case"), c.bytes);
        const auto loaded = Load(dir.File("case"));
        if (c.frames == 0) {
            // Too little left to tell the format: refused with the reason.
            ASSERT_FALSE(loaded->result.ok);
            EXPECT_NE(loaded->result.refusal->reason.find(c.reason), std::string::npos) << loaded->result.refusal->reason;
            continue;
        }
        ASSERT_TRUE(loaded->result.ok) << loaded->result.refusal->reason;
        EXPECT_EQ(loaded->result.frames, c.frames);
        EXPECT_EQ(loaded->doc->GetPacketCount(), c.frames);
        if (c.reason.empty()) {
            EXPECT_EQ(loaded->result.cutShort, "");
            EXPECT_TRUE(loaded->result.warnings.empty());
        } else {
            EXPECT_NE(loaded->result.cutShort.find(c.reason), std::string::npos) << loaded->result.cutShort;
            // One warning, for the caller to show: the frames read and why.
            ASSERT_EQ(loaded->result.warnings.size(), 1u);
            EXPECT_EQ(loaded->result.warnings[0].kind, RefusalKind::LoadCutShort);
            EXPECT_EQ(loaded->result.warnings[0].frames, c.frames);
            EXPECT_EQ(loaded->result.warnings[0].reason, loaded->result.cutShort);
            EXPECT_EQ(loaded->result.warnings[0].path, dir.File("case"));
        }
        // Everything read counts: bits, errors and the RTP analysis of the frames kept.
        std::int64_t bits = 0;
        int udpErrors = 0;
        bool judged = false;
        for (std::size_t i = 0; i < loaded->doc->GetSampleCount(); ++i) {
            const CTrafficRecord s = loaded->doc->GetSample(i);
            bits += s.GetBits();
            udpErrors += s.GetChecksumErrors()[2];
            judged |= s.GetRtpCounts().has_value();
        }
        EXPECT_EQ(bits, static_cast<std::int64_t>(c.frames * frameSize * 8));
        EXPECT_EQ(udpErrors, 1);
        EXPECT_TRUE(judged);
        EXPECT_EQ(loaded->doc->GetPacket(c.frames - 1).GetRtpSeq(), c.frames == 3 ? 4 : 2);
    }
}

TEST(CaptureInputTest, RefusedInputs) {
    const std::vector<TestFrame> frames = {{10, 0, UdpFrame()}, {11, 0, UdpFrame()}};
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    };
    auto head = [](const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)); };
    // The first deflate block after the 10-byte gzip header claims the reserved block type.
    Bytes corruptGzip = GzipBytes(SnoopFile(frames));
    // In binary 0x07 is 111: the lowest bit marks the last block, and the next two hold block type
    // 3, which deflate reserves. The gzip header stays intact, so the input is still recognised as
    // gzip and fails only when decompressed.
    corruptGzip.at(10) = 0x07;
    // The shortened headers stay below the full sizes, such as 12 of snoop's 16 bytes and 100 of
    // Network Monitor's 128. The compressed variant must give the same reason as the plain one.
    const std::vector<Case> cases = {
        // A second interface of another link type (101, raw IP) after frames of the first.
        {"pcapng of two link types", PcapngFile({{1, frames}, {101, frames}}),
         "an interface has a type 101 different from the type of the first interface"},
        {"snoop shorter than its header", head(SnoopFile(frames), 12), "truncated file header"},
        {"netxray shorter than its header", head(NetXRayFile(10, frames), 100), "truncated file header"},
        {"netmon shorter than its header", head(NetMonFile({}, {0, 0}, frames), 100), "truncated file header"},
        {"netmon.gz shorter than its header", GzipBytes(head(NetMonFile({}, {0, 0}, frames), 100)), "truncated file header"},
        {"gzip of a text", GzipBytes({'h', 'e', 'l', 'l', 'o', '\n'}), ""},
        {"corrupt gzip", corruptGzip, "the gzip data is corrupt"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("case"), c.bytes);
        const auto loaded = Load(dir.File("case"));
        ASSERT_FALSE(loaded->result.ok);
        EXPECT_EQ(loaded->result.refusal->kind, RefusalKind::FileFormatUnsupported);
        EXPECT_NE(loaded->result.refusal->reason.find(c.reason), std::string::npos) << loaded->result.refusal->reason;
        EXPECT_TRUE(loaded->result.warnings.empty());
        // A refusal leaves nothing behind, unlike a cut-short load. This matters most for the two
        // link types, where valid frames of the first interface come before the one that causes
        // the refusal.
        EXPECT_EQ(loaded->doc->GetPacketCount(), 0u);
        EXPECT_EQ(loaded->doc->GetSampleCount(), 0u);
    }
}

// What an input gives when read to its end: its bytes, its failure and the
// file's bytes progress counted.
struct ReadOut {
    Bytes bytes;
    std::string failure;
    std::uint64_t source = 0;
};

// Reads `path` as the loader does (the first bytes looked at, then the
// read-ahead started), in reads of an odd size; `threads` 0: no read-ahead.
ReadOut ReadAll(const std::string& path, unsigned threads) {
    int error = 0;
    const auto input = CaptureInput::Open(path, error);
    EXPECT_NE(input, nullptr) << error;
    ReadOut out;
    if (input == nullptr) return out;
    EXPECT_EQ(input->GetCompression(), InputCompression::Zstd);
    input->Peek(100);
    if (threads > 0) input->StartReadAhead(threads);
    Bytes chunk((1 << 20) + 17);
    for (;;) {
        const std::size_t got = input->Read(chunk);
        out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < chunk.size()) break;
    }
    out.failure = input->Failure();
    out.source = input->GetSourcePosition();
    return out;
}

// Bytes of text a little like a log, compressible about fourfold.
Bytes TextBytes(std::size_t size) {
    Bytes out;
    std::uint32_t state = 12345;
    while (out.size() < size) {
        state = state * 1103515245 + 12345;
        const std::string line = "frame " + std::to_string(out.size()) + " value " + std::to_string(state >> 20) + "\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(size);
    return out;
}

TEST(CaptureInputTest, ZstdFramesOnSeveralThreadsGiveWhatOneDecoderGives) {
    const Bytes text = TextBytes(6 << 20);
    const Bytes small(text.begin(), text.begin() + (256 << 10));
    const auto big = ZstdFramesOf(text, 1536 << 10, {.pzstd = true});
    const auto tiny = ZstdFramesOf(small, 100);
    const auto plain = ZstdFramesOf(text, 1 << 20, {.contentSize = false});
    const auto sized = ZstdFramesOf(text, 300 << 10);
    // The frames of a 17 MiB text with a 32 MiB window: wider than a frame
    // worker keeps for every frame.
    Bytes wideText = TextBytes(17 << 20);
    const auto wide = ZstdFramesOf(wideText, 9 << 20, {.contentSize = false, .windowLog = 25});
    const Bytes wideJoined = Joined(wide);
    auto with = [](std::vector<Bytes> frames, std::size_t frame, std::size_t at, std::uint8_t value) {
        frames.at(frame).at(at) = value;
        return Joined(frames);
    };
    auto cutFrame = [](std::vector<Bytes> frames, std::size_t frame) {
        frames.at(frame).resize(frames.at(frame).size() / 2);
        return Joined(frames);
    };
    auto concat = [](std::initializer_list<Bytes> parts) { return Joined(parts); };
    Bytes skippableCut = SkippableFrame(20);
    skippableCut.resize(14);
    auto upTo = [](const std::vector<Bytes>& frames, std::size_t count) {
        return Joined({frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(count)});
    };
    struct Case {
        const char* name;
        Bytes file;
        const Bytes* content;    // what it decodes to, as far as `kept`
        std::size_t kept;        // bytes of it that must be given at least
        std::string failure;     // part of the failure; empty: none
    };
    const std::vector<Case> cases = {
        {"as pzstd writes: a skippable frame before each frame, no content sizes", Joined(big), &text, text.size(), ""},
        {"many tiny frames with content sizes", Joined(tiny), &small, small.size(), ""},
        {"frames without content sizes", Joined(plain), &text, text.size(), ""},
        {"an empty frame, skippable frames in the middle and at the end",
         concat({upTo(plain, 2), SkippableFrame(0), ZstdBytes({}), SkippableFrame(70000),
                 Joined({plain.begin() + 2, plain.end()}), SkippableFrame(3)}),
         &text, text.size(), ""},
        {"frames of a window wider than a worker keeps", wideJoined, &wideText, wideText.size(), ""},
        // Broken: what was decoded before is given, then the failure.
        {"a frame in the middle cut", cutFrame(plain, 3), &text, 3 << 20, "the zstd data is corrupt"},
        {"a frame in the middle with a changed byte", with(plain, 3, plain[3].size() / 2, 0x55), &text, 3 << 20,
         "the zstd data is corrupt"},
        // Decoded in one call, the frame would give nothing of itself; block by block, all of
        // it (the checksum follows its blocks) or the blocks before the changed one.
        {"a frame of several blocks with a wrong checksum", with(sized, 3, sized[3].size() - 1, sized[3].back() ^ 1),
         &text, 4 * (300 << 10), "the zstd data is corrupt"},
        {"a frame of several blocks with a changed byte", with(sized, 3, sized[3].size() * 3 / 4, 0x55), &text,
         3 * (300 << 10) + (128 << 10), "the zstd data is corrupt"},
        {"a frame header in the middle with its reserved bit set", with(big, 2, 12 + 4, big[2][12 + 4] | 0x08), &text,
         3 << 20, "the zstd data is corrupt"},
        {"the last frame cut", cutFrame(tiny, tiny.size() - 1), &small, small.size() - 100, "the zstd stream ends early"},
        {"bytes after the last frame that are not zstd", concat({Joined(tiny), {1, 2, 3, 4, 5, 6, 7, 8, 9}}), &small,
         small.size(), "the zstd data is corrupt"},
        {"three bytes after the last frame", concat({Joined(tiny), {0x28, 0xB5, 0x2F}}), &small, small.size(),
         "the zstd stream ends early"},
        {"a skippable frame at the end longer than the file", concat({Joined(plain), skippableCut}), &text, text.size(),
         "the zstd stream ends early"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("frames.zst"), c.file);
        const ReadOut alone = ReadAll(dir.File("frames.zst"), 0);
        ASSERT_GE(alone.bytes.size(), c.kept);
        EXPECT_TRUE(std::equal(c.content->begin(), c.content->begin() + static_cast<std::ptrdiff_t>(c.kept),
                               alone.bytes.begin()));
        if (c.failure.empty()) {
            EXPECT_EQ(alone.bytes.size(), c.content->size());
            EXPECT_EQ(alone.failure, "");
            EXPECT_EQ(alone.source, c.file.size());
        } else {
            EXPECT_NE(alone.failure.find(c.failure), std::string::npos) << alone.failure;
        }
        // One read-ahead thread, and frames on several: the same bytes, to
        // the same failure, at the same place.
        for (const unsigned threads : {1u, 2u, 5u}) {
            SCOPED_TRACE(threads);
            const ReadOut ahead = ReadAll(dir.File("frames.zst"), threads);
            EXPECT_EQ(ahead.bytes.size(), alone.bytes.size());
            EXPECT_TRUE(ahead.bytes == alone.bytes);
            EXPECT_EQ(ahead.failure, alone.failure);
            if (c.failure.empty()) {
                EXPECT_EQ(ahead.source, c.file.size());
            }
        }
    }
}

TEST(CaptureInputTest, AnInputClosedWhileItsFramesAreDecodedEndsTheirThreads) {
    const Bytes text = TextBytes(8 << 20);
    TempDir dir;
    // Frames of 256 KiB are handed on piece by piece; frames of 100 KiB
    // without content sizes are gathered into blocks, so that the input is
    // closed while a piece is handed on in part (what it kept of that piece
    // must still be its own).
    for (const std::size_t frameSize : {std::size_t{256} << 10, std::size_t{100} << 10})
    for (const std::size_t before : {std::size_t{0}, std::size_t{3} << 20}) {
        SCOPED_TRACE(frameSize);
        SCOPED_TRACE(before);
        WriteBytes(dir.File("frames.zst"), Joined(ZstdFramesOf(text, frameSize, {.pzstd = true})));
        int error = 0;
        auto input = CaptureInput::Open(dir.File("frames.zst"), error);
        ASSERT_NE(input, nullptr);
        input->StartReadAhead(4);
        Bytes head(before);
        ASSERT_EQ(input->Read(head), before);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), text.begin()));
        // Time for the read-ahead to fill its blocks and wait for room.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        input.reset();  // joins the read-ahead and the frame workers
    }
}

}  // namespace
}  // namespace pelzwick::testing
