// Our own reader, on one thread and on several, against libpcap's reading
// of the same file: the same samples, packets, RTP analysis and streams,
// progress, warnings and result, whatever the file.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "capture/file_chunks.h"
#include "capture/file_loader.h"
#include "capture/parallel_pcap.h"
#include "store/stream_endpoint.h"
#include "capture_files.h"
#include "store/document.h"
#include "traffic_generator.h"

namespace pelzwick::testing {
namespace {

// Root of the source tree, set by the build as a macro; the sample, test data and fuzz corpus
// paths below are appended to it.
const std::string kSource = PELZWICK_SOURCE_DIR;

// Every progress call, folded into one number and a count; optionally
// cancels the load at the given question.
class TracingProgress final : public IProgressSink {
public:
    // A negative cancelAfter leaves cancelling off, because IsCancelled tests cancelAt >= 0 before
    // it counts anything.
    explicit TracingProgress(int cancelAfter = -1) : cancelAt(cancelAfter) {}
    void ReportProgress(double percent) override {
        // Multiplying before adding makes the number depend on the order of the calls as well as
        // on their values, so two swapped percentages show up. The product wraps around, which is
        // well defined for the unsigned std::size_t.
        trace = trace * 1'000'003 + std::hash<double>{}(percent);
        ++calls;
        last = FormatLoadPercent(percent);
    }
    // Counted rather than flagged, so that a missing Finish and a repeated one both change the
    // dump.
    void Finish() override { ++finished; }
    // The first cancelAt questions are answered with no, every later one with yes: 0 cancels at
    // the first question, 3 at the fourth. The count goes up only while cancelling is on.
    bool IsCancelled() const override { return cancelAt >= 0 && ++asked > cancelAt; }
    std::size_t trace = 0;
    std::uint64_t calls = 0;
    int finished = 0;
    std::string last;

private:
    int cancelAt;
    // Mutable because IsCancelled is const in the interface but has to count its calls.
    mutable int asked = 0;
};


// `threads` 0: libpcap reads every record.
std::string LoadAndDump(const std::string& path, const std::string& filter, bool stream, unsigned threads,
                        int cancelAt = -1) {
    CPelzwickDoc doc;
    // Left at its default when no stream is asked for, and applied all the same, so both kinds of
    // run go through the same calls.
    RunSelection selection;
    if (stream) {
        const EndpointCheck endpoint = ParseEndpointText(StreamSide::Destination, "10.0.0.2:5004");
        selection = SelectionFor(StreamSide::Destination, *endpoint.endpoint);
    }
    ApplyRunSelection(doc, selection, nullptr);
    TracingProgress progress(cancelAt);
    // The report callback writes here during the load, everything else after it. Report lines
    // therefore come before the "ok" line, and a dump begins with "ok" only if nothing was
    // reported; the checks with starts_with rely on that and load without a stream.
    std::ostringstream out;
    // A count of 0 only selects libpcap here. The loader itself is given at least 1 thread, so 0
    // becomes one thread with LibpcapOnly, while 1 is one thread with our own reader.
    const LoadResult result = LoadCaptureFile(
        doc, path, filter, progress, [&out](std::string_view line) { out << "report " << line << '\n'; },
        std::max(threads, 1u), threads == 0 ? PcapReading::LibpcapOnly : PcapReading::OwnWherePossible);
    out << "ok " << result.ok << " frames " << result.frames << " cancelled " << result.cancelled << " cut "
        << result.cutShort << '\n';
    if (result.refusal) out << "refusal " << RefusalText(*result.refusal) << '\n';
    for (const Refusal& warning : result.warnings) out << "warning " << RefusalText(warning) << '\n';
    // The trace covers the exact value of every reported percentage, last only the text of the
    // final one. When a comparison fails, the call count and that text tell more than the folded
    // number.
    out << "progress " << progress.calls << ' ' << progress.trace << ' ' << progress.last << ' ' << progress.finished
        << '\n';
    for (std::size_t i = 0; i < doc.GetSampleCount(); ++i) {
        const CTrafficRecord s = doc.GetSample(i);
        out << s.GetTime() << ' ' << s.GetBits();
        for (auto e : s.GetChecksumErrors()) out << ' ' << e;
        // The RTP counts are optional: a sample without them gets no "rtp" part, so a sample that
        // was not judged differs from one judged with three zeros.
        if (const auto& rtp = s.GetRtpCounts()) out << " rtp " << (*rtp)[0] << ' ' << (*rtp)[1] << ' ' << (*rtp)[2];
        out << '\n';
    }
    for (std::size_t i = 0; i < doc.GetPacketCount(); ++i) {
        const CStoredPacket p = doc.GetPacket(i);
        out << p.GetTimeStamp().seconds << '.' << p.GetTimeStamp().microseconds;
        // The conversion to int makes the verdict print as a number even where its type is one
        // that a stream would print as a character.
        for (auto v : p.GetChecksumVerdicts()) out << ' ' << int{v};
        out << ' ' << p.GetRtpSeq() << '\n';
    }
    const RunNotes notes = doc.GetRunNotes();
    // A run without an undecoded link type prints -1 here.
    out << "notes " << notes.undecodedLinkType.value_or(-1) << ' ' << notes.otherSsrcPackets;
    for (auto ssrc : notes.followedSsrcs) out << ' ' << ssrc;
    out << '\n';
    // The streams are dumped in the order the document lists them, so a different order fails the
    // comparison just as a different figure does. Floating-point figures appear with the stream's
    // default of six significant digits; smaller differences do not show.
    for (const auto& s : doc.GetRtpStreams().GetStreams()) {
        out << "stream " << s.key.srcPort << ' ' << s.key.dstPort << ' ' << s.key.ssrc << ' ' << int{s.payloadType} << ' '
            << s.packets << ' ' << s.lost << ' ' << s.duplicated << ' ' << s.reordered << ' ' << s.maxDeltaMs << ' '
            << s.meanJitterMs << ' ' << s.maxJitterMs << ' ' << s.firstTime.seconds << '.' << s.firstTime.microseconds
            << ' ' << s.lastTime.seconds << '.' << s.lastTime.microseconds << '\n';
    }
    // The widest range of the type, so that the jitter of the whole run is dumped.
    for (const auto& [second, jitter] : doc.GetRtpStreams().GetFollowedJitter(INT32_MIN, INT32_MAX)) {
        out << "jitter " << second << ' ' << jitter.jitterMs << ' ' << jitter.maxDeltaMs << '\n';
    }
    return out.str();
}

// libpcap's load of `path` and our reader's with one and several threads
// agree, with and without a filter and a stream.
void ExpectSameAsSerial(const std::string& path, bool quick = false) {
    // The quick form makes 2 configurations times 3 loads, 6 in all; the full form makes 5 times
    // 4, 20 in all. That is why large files and long lists of cases use the quick one.
    const std::vector<unsigned> threadCounts = quick ? std::vector<unsigned>{1, 3} : std::vector<unsigned>{1, 2, 5};
    SCOPED_TRACE(path);
    struct Config {
        const char* filter;
        bool stream;
    };
    // The last filter of the full list is no valid capture filter. It compares what the readers
    // say and leave behind when the text cannot be compiled.
    const std::vector<Config> configs = quick ? std::vector<Config>{{"", false}, {"udp or arp", true}}
                                              : std::vector<Config>{{"", false}, {"", true}, {"udp", false},
                                                                    {"udp or arp", true}, {"no such filter", true}};
    for (const Config& c : configs) {
        SCOPED_TRACE(std::string("filter '") + c.filter + "' stream " + (c.stream ? "yes" : "no"));
        // libpcap's dump is the reference, made once for each configuration and compared with
        // every thread count.
        const std::string serial = LoadAndDump(path, c.filter, c.stream, 0);
        for (unsigned threads : threadCounts) {
            const std::string parallel = LoadAndDump(path, c.filter, c.stream, threads);
            // Comparing the sizes first keeps a failure short: dumps of different length stop here
            // with two numbers instead of printing both texts. The assertion returns from this
            // function only, so a caller with more files to check goes on unless it looks at
            // HasFatalFailure.
            ASSERT_EQ(parallel.size(), serial.size()) << "threads " << threads;
            ASSERT_EQ(parallel, serial) << "threads " << threads;
        }
    }
}

// How ToPcapng lays out a libpcap file's records as pcapng blocks.
struct PcapngShape {
    bool bigEndian = false;
    bool nanoseconds = false;   // if_tsresol 9 (else none: microseconds)
    bool otherBlocks = false;   // name resolution, custom and statistics blocks, interface and packet options
    bool twoInterfaces = false; // a second interface of the same link type: every third frame's
};

// Appends pcapng blocks to `out` in the chosen byte order. It does not check the order of the
// calls: a readable file needs Section, then Interface, then the Packets naming that interface by
// its index, and some tests break this order on purpose.
class PcapngWriter {
public:
    explicit PcapngWriter(bool big) : bigEndian(big) {}
    void Put16(Bytes& to, std::uint32_t v) const {
        // The shift picks the byte and the cast drops the rest. 0x1234 gives 12 34 in big-endian
        // order (shifts 8, 0) and 34 12 in little-endian order (shifts 0, 8). Bits above the lower
        // 16 are lost.
        for (int i = 0; i < 2; ++i) to.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 8 - 8 * i : 8 * i)));
    }
    void Put32(Bytes& to, std::uint32_t v) const {
        // As in Put16 with four bytes: 0x1A2B3C4D becomes 1A 2B 3C 4D in big-endian and 4D 3C 2B
        // 1A in little-endian order.
        for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
    }
    // A block of `type` with `body`, padded to four bytes.
    void Block(std::uint32_t type, Bytes body) {
        while (body.size() % 4 != 0) body.push_back(0);
        // The 12 bytes are the type and the two copies of the length around the body. A body of 5
        // bytes is padded to 8 and gives a total of 20. The padding counts in the total, so a
        // reader can step from block to block by it.
        const auto total = static_cast<std::uint32_t>(body.size() + 12);
        Put32(out, type);
        Put32(out, total);
        out.insert(out.end(), body.begin(), body.end());
        // pcapng repeats the length at the end of a block; the tests of broken blocks change this
        // copy at the last four bytes.
        Put32(out, total);
    }
    void Section(std::uint16_t minor = 0) {
        Bytes body;
        // The byte-order magic goes through Put32 like any other field, and a reader learns the
        // byte order of the section from how it finds these four bytes.
        Put32(body, 0x1A2B3C4D);
        Put16(body, 1);
        Put16(body, minor);
        // A section length of -1, which in pcapng means not given, so blocks can be appended
        // without coming back to this field.
        body.insert(body.end(), 8, 0xFF);
        // This type reads the same in both byte orders, so a reader recognises the block before it
        // knows the order. With its body of 16 bytes the section header takes 28 bytes.
        Block(0x0A0D0D0A, body);
    }
    // `resolution` < 0: no if_tsresol option.
    void Interface(std::uint16_t linkType, std::uint32_t snapshot, int resolution, bool name = false, bool offset = false) {
        Bytes body;
        Put16(body, linkType);
        Put16(body, 0);
        Put32(body, snapshot);
        if (name) {
            // Option 2 is the interface name. The length of 5 counts the text with its zero but
            // not the three bytes of padding after it.
            Put16(body, 2);
            Put16(body, 5);
            body.insert(body.end(), {'e', 't', 'h', '0', 0, 0, 0, 0});
        }
        if (resolution >= 0) {
            // Option 9 is the time stamp resolution as a negative power of ten: 9 stands for
            // nanoseconds, 3 for milliseconds. One byte of value and three of padding.
            Put16(body, 9);
            Put16(body, 1);
            body.insert(body.end(), {static_cast<std::uint8_t>(resolution), 0, 0, 0});
        }
        if (offset) {
            // Option 14 is an offset in seconds added to the time stamps. Its eight bytes are
            // written as they stand and do not follow bigEndian; in the little-endian file that
            // uses them they read as 65536.
            Put16(body, 14);
            Put16(body, 8);
            body.insert(body.end(), {0, 0, 1, 0, 0, 0, 0, 0});
        }
        // The end-of-options mark is written only behind at least one option. Without options the
        // block is 20 bytes long, which with the section header puts the first packet block at
        // byte 48.
        if (name || resolution >= 0 || offset) Put32(body, 0);
        Block(1, body);
    }
    void Packet(std::uint32_t interface, std::uint64_t stamp, const Bytes& frame, std::uint32_t wire, bool flags = false) {
        Bytes body;
        Put32(body, interface);
        // A pcapng stamp is one 64-bit count of units, stored as its upper and then its lower
        // half, each half in the byte order of the file. The unit is that of the interface, so the
        // caller has to scale the stamp to match.
        Put32(body, static_cast<std::uint32_t>(stamp >> 32));
        Put32(body, static_cast<std::uint32_t>(stamp));
        // The captured length comes from the frame and the wire length from the caller, so a frame
        // can be stored shorter than it was sent. Neither counts the padding that follows.
        Put32(body, static_cast<std::uint32_t>(frame.size()));
        Put32(body, wire);
        body.insert(body.end(), frame.begin(), frame.end());
        while (body.size() % 4 != 0) body.push_back(0);
        // Options start on a four-byte boundary, hence after the padding. This is the packet flags
        // option with a 4-byte value, closed by the end-of-options mark; it makes the block 12
        // bytes longer, so the places in a packet block that tests compute hold only without it.
        if (flags) {
            Put16(body, 2);
            Put16(body, 4);
            Put32(body, 1);
            Put32(body, 0);
        }
        Block(6, body);
    }
    Bytes out;

private:
    bool bigEndian;
};

// The records of a libpcap file (little-endian, microseconds) as a pcapng.
Bytes ToPcapng(const Bytes& pcap, const PcapngShape& shape) {
    // Reads a little-endian field at any offset. The access through at() throws if the file ends
    // before the field.
    const auto le32 = [&pcap](std::size_t at) {
        return std::uint32_t{pcap.at(at)} | std::uint32_t{pcap.at(at + 1)} << 8 | std::uint32_t{pcap.at(at + 2)} << 16 |
               std::uint32_t{pcap.at(at + 3)} << 24;
    };
    PcapngWriter w(shape.bigEndian);
    w.Section();
    // A libpcap file header is 24 bytes long, with the snapshot length at byte 16 and the link
    // type at byte 20.
    const auto linkType = static_cast<std::uint16_t>(le32(20));
    // With otherBlocks the default of microseconds is spelled out as 6. Between them the shapes
    // cover a missing option, one that repeats the default and one that changes it.
    const int resolution = shape.nanoseconds ? 9 : (shape.otherBlocks ? 6 : -1);
    w.Interface(linkType, le32(16), resolution, shape.otherBlocks);
    // The second interface ticks in the same unit as the first, so the one `unit` below fits the
    // packets of both.
    if (shape.twoInterfaces) w.Interface(linkType, le32(16), shape.nanoseconds ? 9 : -1);
    if (shape.otherBlocks) {
        Bytes names;
        // A name resolution record for an IPv4 address: its length of 6 is the address and the
        // name "h" with its zero, followed by two bytes of padding. The zero word after it ends
        // the records.
        w.Put16(names, 1);
        w.Put16(names, 6);
        names.insert(names.end(), {10, 0, 0, 2, 'h', 0, 0, 0});
        w.Put32(names, 0);
        w.Block(4, names);
    }
    std::size_t index = 0;
    // `at` is moved on at the end of the body by the record's own length, `index` in the loop
    // head. The file has to end at a record boundary, since the frame is taken by its captured
    // length without comparing that with what is left.
    for (std::size_t at = 24; at + 16 <= pcap.size(); ++index) {
        const std::uint32_t captured = le32(at + 8);
        const std::uint64_t unit = shape.nanoseconds ? 1'000'000'000 : 1'000'000;
        // In nanoseconds the index supplies digits that microseconds cannot hold: 5 microseconds
        // in record 1234 become 5234. A reader that cut the stamp to microseconds too early or
        // rounded it would then have something to get wrong.
        const std::uint64_t fraction = shape.nanoseconds ? le32(at + 4) * 1000ull + index % 1000 : le32(at + 4);
        const Bytes frame(pcap.begin() + static_cast<std::ptrdiff_t>(at + 16),
                          pcap.begin() + static_cast<std::ptrdiff_t>(at + 16 + captured));
        const std::uint32_t interface = shape.twoInterfaces && index % 3 == 2 ? 1 : 0;
        // Interface 1 gets the records with index % 3 == 2 and the flags option those with index %
        // 3 == 0, so a packet with options belongs to interface 0.
        w.Packet(interface, le32(at) * unit + fraction, frame, le32(at + 12), shape.otherBlocks && index % 3 == 0);
        // Custom blocks follow records 7, 507, 1007 and so on, with 7 and 107 bytes of filler by
        // turns. Neither length is a multiple of four, so the padding is exercised too. A file of
        // a few frames gets none of them.
        if (shape.otherBlocks && index % 500 == 7) {
            Bytes custom;
            w.Put32(custom, 32473);
            custom.insert(custom.end(), index % 200, 0xA5);
            // The two block types alternate with the two lengths. They are the two forms of a
            // custom block, one that may be copied to another file and one that may not.
            w.Block(index % 1000 == 7 ? 0x00000BAD : 0x40000BAD, custom);
        }
        at += 16 + captured;
    }
    // The statistics block closes the file and is 28 bytes long. The test that cuts 30 bytes off
    // such a file counts on it to reach 2 bytes into the last packet block.
    if (shape.otherBlocks) {
        Bytes statistics;
        w.Put32(statistics, 0);
        w.Put32(statistics, 0);
        w.Put32(statistics, 1);
        w.Put32(statistics, 0);
        w.Block(5, statistics);
    }
    return w.out;
}

// The flags are given by position, in the order of the fields of PcapngShape, so a new field
// belongs at the end of that struct or these lists change their meaning.
std::vector<std::pair<const char*, PcapngShape>> PcapngShapes() {
    return {{"little-endian", {}},
            {"big-endian nanoseconds", {true, true, false, false}},
            {"other blocks", {false, false, true, false}},
            {"big-endian, two interfaces, other blocks", {true, false, true, true}},
            {"nanoseconds, two interfaces", {false, true, false, true}}};
}

TEST(ParallelLoadTest, CommittedCaptures) {
    ExpectSameAsSerial(kSource + "/samples/sample.pcap");
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/tests/capture/data")) {
        // Every file in the directory but the shell scripts is compared, so a capture added there
        // is tested without a change here. That includes captures that are refused or cut short,
        // as the dump holds the refusal and the reason as well.
        if (entry.path().extension() != ".sh") ExpectSameAsSerial(entry.path().string());
    }
}

void Generate(const std::string& path, std::uint64_t frames, std::uint32_t seconds) {
    framegen::GeneratorOptions options;
    options.frames = frames;
    options.durationSeconds = seconds;
    framegen::GeneratorStats stats;
    std::string error;
    // The assertion leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE;
    // otherwise they would go on with a file that was not written.
    ASSERT_TRUE(framegen::GenerateCapture(options, path, stats, error)) << error;
}

TEST(ParallelLoadTest, GeneratedCaptureOf200000Frames) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Generate(dir.File("gen.pcap"), 200'000, 300));
    ExpectSameAsSerial(dir.File("gen.pcap"));
    // Cancelled at the same frame.
    for (int at : {0, 3, 500}) {
        SCOPED_TRACE(at);
        // The number counts questions to IsCancelled, not frames. Equal dumps therefore need our
        // reader to ask as often and at the same places as libpcap's loop, and to keep exactly the
        // same samples and packets.
        const std::string serial = LoadAndDump(dir.File("gen.pcap"), "", true, 0, at);
        EXPECT_EQ(LoadAndDump(dir.File("gen.pcap"), "", true, 4, at), serial);
        EXPECT_EQ(LoadAndDump(dir.File("gen.pcap"), "", true, 1, at), serial);
    }
}

// More streams than the discovery keeps sequence totals for, interleaved,
// some that never qualify, losses, duplicates and a gap of several seconds:
// the discovery on its own thread must find what it finds on the loading
// thread, figure for figure.
TEST(ParallelLoadTest, ManyStreamsAreFoundAsOnOneThread) {
    TempDir dir;
    std::vector<TestFrame> frames;
    constexpr std::uint32_t kStreams = 300;
    constexpr std::int32_t kStart = 1'700'000'000;
    // One round of packets a second; second 20 holds no stream's packet, only
    // another frame, which moves the run's clock all the same (a loss in the
    // next second then counts), and seconds 26 to 29 hold nothing at all.
    for (std::int32_t round = 0; round < 34; ++round) {
        if (round == 20) {
            frames.push_back({kStart + round, 500'000, UdpFrame()});
            continue;
        }
        if (round >= 26 && round < 30) continue;
        for (std::uint32_t stream = 0; stream < kStreams; ++stream) {
            // Every seventh stream jumps about (never 90 % good steps); others
            // lose the first packet after second 20, send a packet twice, or
            // an old packet again.
            std::uint16_t seq = static_cast<std::uint16_t>(stream * 1000 + round);
            // The sequence number advances by 500 from one round to the next instead of by 1. The
            // casts to 16 bits wrap as RTP numbers do: stream 299 starts at 299000 modulo 65536,
            // which is 36856.
            if (stream % 7 == 0) seq = static_cast<std::uint16_t>(stream * 1000 + round * 500);
            // The skipped packet is the one right after the second without streams, so the loss is
            // seen only across that gap.
            if (stream % 5 == 1 && round == 21) continue;
            // Round 31 repeats the number that a steadily counting stream used in round 13: a
            // packet 18 numbers old, too far back for a plain swap of neighbours.
            if (stream % 13 == 3 && round == 31) seq = static_cast<std::uint16_t>(stream * 1000 + 13);
            // The second copy keeps the sequence number and comes 300 microseconds later.
            const int copies = stream % 11 == 2 && round == 9 ? 2 : 1;
            for (int copy = 0; copy < copies; ++copy) {
                // Each stream has a slot of 3000 microseconds, of which at most 899 + 300 are
                // used, so the streams keep their order within a round. The largest value is 299 *
                // 3000 + 300 + 899 = 898199, still inside the second. The remainder varies the
                // spacing, which gives the jitter figures something to measure.
                const auto micros = static_cast<std::int32_t>(stream * 3000 + copy * 300 + (stream * 7919 + round * 104729) % 900);
                frames.push_back({kStart + round, micros, RtpFrame(seq, 0x1000 + stream * 17)});
            }
        }
    }
    WritePcap(dir.File("streams.pcap"), frames);
    ExpectSameAsSerial(dir.File("streams.pcap"), true);
    // The dump lists the streams with their sequence totals.
    const std::string dump = LoadAndDump(dir.File("streams.pcap"), "", false, 4);
    // The stream line begins with the source port, the destination port and the SSRC.
    EXPECT_NE(dump.find("stream 40000 5004 "), std::string::npos);
    // Lost, duplicated and reordered are printed side by side, and -1 in all three marks a stream
    // listed without sequence totals. Without this check the test could pass with too few streams
    // to reach that limit.
    EXPECT_NE(dump.find(" -1 -1 -1 "), std::string::npos) << "no stream beyond the analysed ones";
}

// LoadAndDump of `bytes` written into a pipe while they are read.
std::string LoadPipeAndDump(const Bytes& bytes, const std::string& filter, bool stream, unsigned threads) {
    // What is read from a pipe is gone, so every load to be compared needs the bytes written again
    // into a pipe of its own.
    return ReadThroughPipe(bytes,
                           [&](const std::string& name) { return LoadAndDump(name, filter, stream, threads); });
}

TEST(ParallelLoadTest, PipesReadOnOneThreadAndOnSeveral) {
    // A load may stop before it has read everything and close its end. Writing into such a pipe
    // would end the whole test process by SIGPIPE; ignored, the write merely fails. The setting
    // holds for the process from here on.
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Generate(dir.File("gen.pcap"), 30'000, 60));
    const Bytes pcap = ReadBytes(dir.File("gen.pcap"));
    // `bytes` is a copy that the inner loop shortens. The whole file therefore has to come first,
    // as `cut` runs from false to true.
    for (Bytes bytes : {pcap, ToPcapng(pcap, {true, true, true, false})}) {
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(std::to_string(bytes.size()) + (cut ? " cut" : ""));
            // Three bytes less ends the libpcap file inside its last frame, and the pcapng one
            // inside the closing length of its statistics block.
            if (cut) bytes.resize(bytes.size() - 3);
            const std::string serial = LoadPipeAndDump(bytes, "udp", true, 0);
            // The newline in front requires something before the "ok" line, so this also checks
            // that the followed stream was reported, not just that the load succeeded.
            ASSERT_NE(serial.find("\nok 1 frames"), std::string::npos);
            EXPECT_EQ(LoadPipeAndDump(bytes, "udp", true, 1), serial);
            EXPECT_EQ(LoadPipeAndDump(bytes, "udp", true, 3), serial);
        }
    }
}

TEST(ParallelLoadTest, FuzzCorpusFilesThatLoad) {
    std::size_t loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/fuzz/corpus/load")) {
        ExpectSameAsSerial(entry.path().string(), true);
        // Loaded without a stream so that no report line precedes "ok"; the bool adds 0 or 1.
        loaded += LoadAndDump(entry.path().string(), "", false, 0).starts_with("ok 1");
        // A fatal failure inside ExpectSameAsSerial returns only from there. Leaving here keeps a
        // fault that hits many corpus files from filling the output.
        if (HasFatalFailure()) return;
    }
    // Refused files also compare equal, so a corpus in which hardly anything loads would pass
    // without testing the readers.
    EXPECT_GT(loaded, 50u);
}

// Our reader takes only the link types libpcap hands out as stored (as far
// as the decoder reads them); libpcap rewrites USB, NFLOG and others, so
// files of those types stay with libpcap.
TEST(ParallelLoadTest, OwnReaderTakesOnlyLinkTypesLibpcapLeavesAsStored) {
    struct Case {
        std::uint32_t network;
        bool own;
    };
    // The last entry is link type 1 with a further bit set in the upper half of the field. Plain 1
    // is taken by our reader, this one is not, so the whole 32-bit field has to be looked at.
    const Case cases[] = {{1, true},    {0, true},    {101, true},   {108, true},   {113, true},
                          {276, true},  {228, true},  {189, false},  {220, false},  {239, false},
                          {147, false}, {127, false}, {0x04000001, false}};
    for (const Case& c : cases) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(c.network) + (big ? " big-endian" : " little-endian"));
            Bytes header;
            // Writes the lowest `bytes` bytes of the value in the byte order under test: put(2, 2)
            // gives 00 02 in big-endian and 02 00 in little-endian order.
            const auto put = [&header, big](std::uint32_t value, int bytes) {
                for (int i = 0; i < bytes; ++i) {
                    const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
                    header.push_back(static_cast<std::uint8_t>(value >> shift));
                }
            };
            put(0xA1B2C3D4, 4);  // magic: microseconds
            put(2, 2);           // version 2.4
            put(4, 2);
            put(0, 4);  // time zone
            put(0, 4);  // accuracy
            put(65535, 4);
            put(c.network, 4);
            // Works on the 24 bytes of the file header alone; no value means that our reader
            // leaves the file to libpcap.
            const std::optional<PcapFileLayout> layout = ParsePcapLayout(header);
            EXPECT_EQ(layout.has_value(), c.own);
            if (layout) {
                EXPECT_EQ(layout->bigEndian, big);
            }
        }
    }
}

TEST(ParallelLoadTest, LayoutsAndBrokenRecords) {
    const std::vector<TestFrame> frames = {{10, 0, UdpFrame(false, 5004, 1)},
                                           {10, 500'000, UdpFrame(true, 5004, 2)},
                                           {11, 0, UdpFrame(false, 5004, 4)}};
    TempDir dir;
    WritePcap(dir.File("whole.pcap"), frames);
    const Bytes pcap = ReadBytes(dir.File("whole.pcap"));
    const std::size_t frameSize = frames[0].bytes.size();
    // Where the third record starts: behind the file header and two records of 16 bytes of header
    // plus a frame. The three frames have to be of equal size for this. Within a record the
    // seconds are at +0, the fraction at +4, the captured length at +8 and the wire length at +12.
    const std::size_t third = 24 + 2 * (16 + frameSize);
    // Takes the file by value, so each case changes its own copy. Nested calls put several changes
    // into one file.
    auto with = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
        for (std::uint8_t v : values) bytes.at(at++) = v;
        return bytes;
    };
    auto cut = [](Bytes bytes, std::size_t less) {
        bytes.resize(bytes.size() - less);
        return bytes;
    };
    // The same records in big-endian order with nanosecond time stamps.
    Bytes bigNano = {0xA1, 0xB2, 0x3C, 0x4D, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 1};
    for (const TestFrame& f : frames) {
        // The fields of a record header in file order. Adding 999 gives digits below a
        // microsecond; the largest fraction, 500,000,999, stays under 10^9 and is therefore valid.
        const std::uint32_t fields[] = {static_cast<std::uint32_t>(f.seconds),
                                        static_cast<std::uint32_t>(f.microseconds) * 1000u + 999u,
                                        static_cast<std::uint32_t>(f.bytes.size()), f.Wire()};
        for (std::uint32_t v : fields)
            for (int shift = 24; shift >= 0; shift -= 8) bigNano.push_back(static_cast<std::uint8_t>(v >> shift));
        bigNano.insert(bigNano.end(), f.bytes.begin(), f.bytes.end());
    }
    // And in little-endian order.
    Bytes littleNano = pcap;
    // Only the magic changes. The fractions stay as they were written and now count nanoseconds,
    // so the 500,000 of the second record means half a millisecond.
    littleNano[0] = 0x4D;
    littleNano[1] = 0x3C;
    littleNano[2] = 0xB2;
    littleNano[3] = 0xA1;
    const std::size_t second = 24 + 16 + frameSize;
    // Each case departs from a readable file in one respect, so a failure points to its cause.
    // Taking frameSize + 9 bytes off leaves 7 of the 16 bytes of the last record header; the
    // length bytes 00 00 01 00 are 65536, one more than the snapshot length allows.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"whole", pcap},
        {"ending inside a record", cut(pcap, 5)},
        {"ending inside a record header", cut(pcap, frameSize + 9)},
        {"record length 0xFFFFFFFF", with(pcap, third + 8, {0xFF, 0xFF, 0xFF, 0xFF})},
        // Beyond the snapshot length of 65535 but within libpcap's maximum.
        {"record longer than the snapshot length", with(pcap, third + 8, {0x00, 0x00, 0x01, 0x00})},
        {"snapshot length 0", with(pcap, 16, {0, 0, 0, 0})},
        {"big-endian nanoseconds", bigNano},
        {"nanosecond fraction past 2^31", with(bigNano, 24 + 4, {0xFF, 0xFF, 0xFF, 0xF0})},
        // In the machine's byte order libpcap takes the fraction as signed:
        // past 2^31 it goes back in time, from 10^9 on forward.
        {"little-endian nanoseconds, fractions of 10^9, past 2^31 and 4,294,000,000",
         with(with(with(littleNano, 24 + 4, {0x00, 0xCA, 0x9A, 0x3B}), second + 4, {0x00, 0x00, 0x00, 0x80}), third + 4,
              {0x80, 0x93, 0xF0, 0xFF})},
        // The seconds field is unsigned: 2039 and the last second of 2106.
        {"little-endian seconds past 2038", with(with(pcap, 24, {0x00, 0x56, 0x21, 0x83}), second, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"big-endian seconds past 2038", with(bigNano, 24, {0x83, 0x21, 0x56, 0x00})},
        {"microsecond fractions of 10^6 and past 2^31",
         with(with(pcap, 24 + 4, {0x40, 0x42, 0x0F, 0x00}), second + 4, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"version 2.3", with(pcap, 6, {3, 0})},
        {"header only", Bytes(pcap.begin(), pcap.begin() + 24)},
        {"header cut", Bytes(pcap.begin(), pcap.begin() + 20)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The same name serves every case. That works because ExpectSameAsSerial has finished all
        // its loads before the next case overwrites the file.
        WriteBytes(dir.File("case.pcap"), bytes);
        ExpectSameAsSerial(dir.File("case.pcap"), true);
    }
    // A file larger than one block of the reader whose last record is cut.
    std::vector<TestFrame> many;
    // 20 seconds of 1000 frames each, one every millisecond.
    for (int i = 0; i < 20'000; ++i) many.push_back({100 + i / 1000, (i % 1000) * 1000, UdpFrame(i % 7 == 0, 5004, i)});
    WritePcap(dir.File("many.pcap"), many);
    WriteBytes(dir.File("many-cut.pcap"), cut(ReadBytes(dir.File("many.pcap")), 7));
    ExpectSameAsSerial(dir.File("many.pcap"), true);
    ExpectSameAsSerial(dir.File("many-cut.pcap"), true);
    // "cut " is the label of the dump, the rest is libpcap's own wording, which our reader has to
    // give as well.
    EXPECT_NE(LoadAndDump(dir.File("many-cut.pcap"), "", false, 3).find("cut truncated dump file"), std::string::npos);
}

// Seconds past 2038 are kept whole by both readers; a pcapng time stamp
// past 2106 cuts the load short there, with its reason, as it does in
// libpcap's reading of the file.
TEST(ParallelLoadTest, SecondsUntil2106AndPcapngStampsBeyond) {
    TempDir dir;
    // TestFrame holds the seconds as a signed number. The casts keep the 32 bits, which the file
    // format reads as unsigned.
    WritePcap(dir.File("late.pcap"), {{static_cast<std::int32_t>(2'200'000'000u), 7, UdpFrame(false, 5004, 1)},
                                      {static_cast<std::int32_t>(0xFFFF'FFFFu), 9, UdpFrame(false, 5004, 2)}});
    const std::string late = LoadAndDump(dir.File("late.pcap"), "", true, 1);
    // The dump does not pad the microseconds: 7 microseconds appear as ".7".
    EXPECT_NE(late.find("\n2200000000.7 "), std::string::npos) << late;
    EXPECT_NE(late.find("\n4294967295.9 "), std::string::npos) << late;
    EXPECT_NE(late.find("\n2200000000 "), std::string::npos) << late;  // its sample
    ExpectSameAsSerial(dir.File("late.pcap"), true);

    for (const bool nanoseconds : {false, true}) {
        SCOPED_TRACE(nanoseconds ? "nanoseconds" : "microseconds");
        const std::uint64_t unit = nanoseconds ? 1'000'000'000 : 1'000'000;
        PcapngWriter w(false);
        w.Section();
        w.Interface(1, 65535, nanoseconds ? 9 : -1);
        const Bytes frame = UdpFrame(false, 5004, 1);
        // The last second that fits into 32 unsigned bits, followed by the first that does not and
        // by one more.
        w.Packet(0, 0xFFFF'FFFFull * unit + 5, frame, static_cast<std::uint32_t>(frame.size()));
        w.Packet(0, 0x1'0000'0000ull * unit, frame, static_cast<std::uint32_t>(frame.size()));
        w.Packet(0, 0x1'0000'0001ull * unit, frame, static_cast<std::uint32_t>(frame.size()));
        WriteBytes(dir.File("beyond.pcapng"), w.out);
        ExpectSameAsSerial(dir.File("beyond.pcapng"), true);
        const std::string beyond = LoadAndDump(dir.File("beyond.pcapng"), "", false, 3);
        // Exactly one frame: the load ends at the first stamp out of range and does not skip it to
        // go on with the third packet.
        EXPECT_TRUE(beyond.starts_with("ok 1 frames 1 cancelled 0 cut a time stamp outside 1970-01-01 to 2106-02-07"))
            << beyond;
    }
}

TEST(ParallelLoadTest, PcapngLayoutsAndBrokenBlocks) {
    const std::vector<TestFrame> frames = {{10, 0, UdpFrame(false, 5004, 1)},
                                           {10, 500'000, UdpFrame(true, 5004, 2)},
                                           {11, 0, UdpFrame(false, 5004, 4)},
                                           {11, 999'999, UdpFrame(false, 5004, 5)}};
    TempDir dir;
    WritePcap(dir.File("small.pcap"), frames);
    const Bytes small = ReadBytes(dir.File("small.pcap"));
    std::vector<TestFrame> many;
    for (int i = 0; i < 20'000; ++i) many.push_back({100 + i / 1000, (i % 1000) * 1000, UdpFrame(i % 7 == 0, 5004, i)});
    WritePcap(dir.File("many.pcap"), many);
    const Bytes manyPcap = ReadBytes(dir.File("many.pcap"));

    for (const auto& [name, shape] : PcapngShapes()) {
        SCOPED_TRACE(name);
        WriteBytes(dir.File("small.pcapng"), ToPcapng(small, shape));
        ExpectSameAsSerial(dir.File("small.pcapng"), true);
        const Bytes bytes = ToPcapng(manyPcap, shape);
        WriteBytes(dir.File("many.pcapng"), bytes);
        ExpectSameAsSerial(dir.File("many.pcapng"), true);
        // Nothing behind "cut " means that no reason for an early end was given, so the file was
        // read to its end.
        EXPECT_TRUE(LoadAndDump(dir.File("many.pcapng"), "", false, 3).starts_with("ok 1 frames 20000 cancelled 0 cut \n"));
        // Both cuts end in the last packet block. The files with other blocks close with a
        // statistics block of 28 bytes, so 30 bytes have to go to reach it; 7 are enough for the
        // others.
        WriteBytes(dir.File("many.pcapng"), Bytes(bytes.begin(), bytes.end() - (shape.otherBlocks ? 30 : 7)));
        ExpectSameAsSerial(dir.File("many.pcapng"), true);
    }

    // Broken blocks and heads our reader leaves to libpcap, in the small
    // file and in the middle of the large one (past the reader's first chunks).
    PcapngWriter head(false);
    head.Section();
    head.Interface(1, 65535, -1);
    const std::size_t first = head.out.size();  // the first packet block
    // The size of a packet block without options: 32 bytes around the frame, which is padded to
    // four. From the block's start the length is at +4, the interface at +8, the captured length
    // at +20, the wire length at +24 and the closing length in the last four bytes.
    const std::size_t packet = 32 + (frames[0].bytes.size() + 3) / 4 * 4;
    const Bytes plain = ToPcapng(small, {});
    const Bytes large = ToPcapng(manyPcap, {});
    // The start of packet block number 3,000, counted from 0. Blocks are spliced in here, so it
    // has to be a block boundary; `large` has the plain shape, in which all packet blocks are
    // equally long.
    const std::size_t deep = first + 3'000 * packet;
    // Overwrites in place and leaves the size as it is, so everything behind the changed bytes
    // stays where it was.
    auto with = [](Bytes bytes, std::size_t at, Bytes values) {
        std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    auto spliced = [](Bytes bytes, std::size_t at, const Bytes& blocks) {
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), blocks.begin(), blocks.end());
        return bytes;
    };
    // Gives the blocks alone, without a section header; callers that need a complete file write
    // the section themselves.
    auto blocks = [](const std::function<void(PcapngWriter&)>& write) {
        PcapngWriter w(false);
        write(w);
        return w.out;
    };
    const Bytes frame = frames[0].bytes;
    const auto wire = static_cast<std::uint32_t>(frame.size());
    // The cases on the small file damage its second packet block, at first + packet, so one good
    // packet comes before the damage. Keeping 4 bytes of the last block leaves its type without
    // its length.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"cut in a block", Bytes(plain.begin(), plain.end() - 5)},
        {"cut in a block header", Bytes(plain.begin(), plain.end() - static_cast<std::ptrdiff_t>(packet) + 4)},
        {"length not a multiple of 4", with(plain, first + packet + 4, {0x4D, 0, 0, 0})},
        {"length 0xFFFFFFFF", with(plain, first + packet + 4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"length 8", with(plain, first + packet + 4, {8, 0, 0, 0})},
        {"trailing length differs", with(plain, first + 2 * packet - 4, {0, 1, 0, 0})},
        {"captured length beyond the block", with(plain, first + packet + 20, {0xF0, 0, 0, 0})},
        {"captured length beyond the wire length", with(plain, first + packet + 24, {20, 0, 0, 0})},
        {"unknown interface", with(plain, first + packet + 8, {1, 0, 0, 0})},
        {"large: trailing length differs", with(large, deep + packet - 4, {0, 1, 0, 0})},
        {"large: length 0xFFFFFFFF", with(large, deep + 4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"large: a second section", spliced(large, deep, plain)},
        {"large: an interface of another link type",
         spliced(large, deep, blocks([](PcapngWriter& w) { w.Interface(101, 65535, -1); }))},
        {"large: an interface of the same link type, then its packets",
         spliced(large, deep, blocks([&](PcapngWriter& w) {
                     w.Interface(1, 65535, 9);
                     // The packets alternate between the old interface and the new one, whose
                     // units differ. About the same stamp is 300,000 seconds on interface 0 in
                     // microseconds and 300 seconds on interface 1 in nanoseconds, so a mixed-up
                     // interface shows in the times.
                     for (std::uint32_t i = 0; i < 100; ++i) w.Packet(i % 2, 300'000'000'000ull + i, frame, wire);
                 }))},
        {"large: simple and obsolete packet blocks", spliced(large, deep, blocks([&](PcapngWriter& w) {
                     // A simple packet block holds only the wire length and the data, with neither
                     // an interface nor a time stamp.
                     Bytes simple;
                     w.Put32(simple, wire);
                     simple.insert(simple.end(), frame.begin(), frame.end());
                     w.Block(3, simple);
                     Bytes old;
                     // The obsolete packet block has a 16-bit interface and a 16-bit drop count
                     // where the present one has a 32-bit interface; after them come the two
                     // halves of the stamp and the two lengths.
                     w.Put16(old, 0);
                     w.Put16(old, 0);
                     w.Put32(old, 0);
                     w.Put32(old, 120);
                     w.Put32(old, wire);
                     w.Put32(old, wire);
                     old.insert(old.end(), frame.begin(), frame.end());
                     w.Block(2, old);
                 }))},
        {"large: a frame longer than the snapshot length", spliced(large, deep, blocks([&](PcapngWriter& w) {
                     Bytes jumbo = frame;
                     // 70,000 bytes exceed the 65535 that the interface declares, though the block
                     // itself is well formed.
                     jumbo.resize(70'000);
                     w.Packet(0, 300'000'000'000ull, jumbo, 70'000);
                 }))},
        {"time stamps in milliseconds", blocks([&](PcapngWriter& w) {
             w.Section();
             w.Interface(1, 65535, 3);
             // The same number is used in several cases: in milliseconds it is 12,345.678 seconds,
             // in microseconds 12.345678.
             w.Packet(0, 12'345'678, frame, wire);
         })},
        {"time offset", blocks([&](PcapngWriter& w) {
             w.Section();
             w.Interface(1, 65535, -1, false, true);
             w.Packet(0, 12'345'678, frame, wire);
         })},
        {"version 1.2", blocks([&](PcapngWriter& w) {
             w.Section(2);
             w.Interface(1, 65535, -1);
             w.Packet(0, 12'345'678, frame, wire);
         })},
        {"two interfaces of different link types", blocks([&](PcapngWriter& w) {
             w.Section();
             w.Interface(1, 65535, -1);
             w.Interface(101, 65535, -1);
             w.Packet(0, 12'345'678, frame, wire);
         })},
        {"interfaces only", blocks([&](PcapngWriter& w) {
             w.Section();
             w.Interface(1, 65535, -1);
         })},
        {"a packet before any interface", blocks([&](PcapngWriter& w) {
             w.Section();
             // Interface 0 is described only after this packet, so its link type and time unit are
             // not known yet when the packet is read.
             w.Packet(0, 12'345'678, frame, wire);
             w.Interface(1, 65535, -1);
         })},
        {"section header cut", Bytes(plain.begin(), plain.begin() + 20)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteBytes(dir.File("case.pcapng"), bytes);
        ExpectSameAsSerial(dir.File("case.pcapng"), true);
    }
}

TEST(ParallelLoadTest, PcapngCopiesOfTheGeneratedCapture) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Generate(dir.File("gen.pcap"), 200'000, 300));
    const Bytes pcap = ReadBytes(dir.File("gen.pcap"));
    WriteBytes(dir.File("gen.pcapng"), ToPcapng(pcap, {}));
    ExpectSameAsSerial(dir.File("gen.pcapng"));
    // All four properties at once, a combination that PcapngShapes does not have.
    WriteBytes(dir.File("gen.pcapng"), ToPcapng(pcap, {true, true, true, true}));
    ExpectSameAsSerial(dir.File("gen.pcapng"), true);
}

TEST(ParallelLoadTest, RecordsAsLongAsTheSnapshotAcrossTheReadersChunks) {
    // A snapshot length of 262144: records of up to that length among short
    // ones, placed so that a record's header straddles the boundary of the
    // reader's first two chunks, a record ends on a chunk's last byte (the
    // next one starting on the next chunk's first), one starts on its last
    // byte, and one of the snapshot's length runs across a boundary.
    constexpr std::uint32_t kLongest = 262144;
    const std::uint64_t chunk = kChunkSize;
    const std::uint64_t begin = 24;  // the chunks start behind the file header
    std::vector<std::uint32_t> lengths;
    std::uint64_t at = begin;  // where the next record starts
    // A fixed start value makes the random lengths, and with them the file, the same in every run.
    std::uint32_t seed = 7;
    // Keeps `at` in step with the file: 16 bytes of record header plus the frame. Every position
    // chosen below depends on it.
    const auto add = [&](std::uint32_t length) {
        lengths.push_back(length);
        at += 16 + length;
    };
    // Records of random lengths up to the snapshot's, then one that makes
    // the next record start at `to`.
    const auto fillTo = [&](std::uint64_t to) {
        while (to - at > 16 + kLongest + 16 + 60) {
            seed = seed * 1'103'515'245u + 12'345u;
            // The length lies between 60 and the upper bound given by the min. That bound leaves
            // room for one more record of 16 + 60 bytes, which the last add of fillTo needs.
            add(60 + seed % static_cast<std::uint32_t>(std::min<std::uint64_t>(kLongest, to - at - 16 - 16 - 60) - 59));
        }
        // `to` has to lie at least 76 bytes behind `at`. The difference is unsigned, so the order
        // of the two matters.
        ASSERT_GE(to - at, 16u + 60u);
        // Subtracting the header makes the record end exactly at `to`.
        add(static_cast<std::uint32_t>(to - at - 16));
    };
    // The next header starts 10 bytes before the boundary and has its last 6 bytes in the second
    // chunk.
    ASSERT_NO_FATAL_FAILURE(fillTo(begin + chunk - 10));  // a header across the first boundary
    const std::uint64_t cutHeader = at;
    add(kLongest);
    ASSERT_NO_FATAL_FAILURE(fillTo(begin + 2 * chunk));  // ends on the second chunk's last byte
    add(60);
    ASSERT_NO_FATAL_FAILURE(fillTo(begin + 3 * chunk - 1));  // starts on the third chunk's last byte
    add(100);
    // The record has 16 bytes of header and 984 bytes of its frame before the boundary, the other
    // 261,160 bytes behind it.
    ASSERT_NO_FATAL_FAILURE(fillTo(begin + 4 * chunk - 1000));  // the snapshot's length across a boundary
    add(kLongest);
    for (int i = 0; i < 40; ++i) {
        seed = seed * 1'103'515'245u + 12'345u;
        // Every third record is at most 2059 bytes long, the others go up to the snapshot length
        // itself.
        add(i % 3 == 0 ? 60 + seed % 2000 : 60 + seed % (kLongest - 59));
    }
    std::vector<TestFrame> frames;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        Bytes bytes = UdpFrame(i % 5 == 0, 5004, static_cast<std::int32_t>(i));
        bytes.resize(lengths[i]);
        frames.push_back({static_cast<std::int32_t>(20 + i / 10), static_cast<std::int32_t>(i), bytes});
    }
    TempDir dir;
    WritePcap(dir.File("jumbo.pcap"), frames);
    Bytes jumbo = ReadBytes(dir.File("jumbo.pcap"));
    // Confirms that the lengths added up above describe the written file; otherwise no record
    // would be where the boundaries need it.
    ASSERT_EQ(jumbo.size(), at);
    const std::uint8_t snapshot[] = {0x00, 0x00, 0x04, 0x00};  // 262144, little-endian
    // The snapshot length at byte 16 of the header is raised to fit the long records before any
    // load sees the file.
    std::copy(std::begin(snapshot), std::end(snapshot), jumbo.begin() + 16);
    WriteBytes(dir.File("jumbo.pcap"), jumbo);
    ExpectSameAsSerial(dir.File("jumbo.pcap"), true);
    EXPECT_TRUE(LoadAndDump(dir.File("jumbo.pcap"), "", false, 3)
                    .starts_with("ok 1 frames " + std::to_string(frames.size()) + " cancelled 0 cut \n"));
    // Cut inside the header of the record across the first boundary.
    WriteBytes(dir.File("jumbo-cut.pcap"), Bytes(jumbo.begin(), jumbo.begin() + static_cast<std::ptrdiff_t>(cutHeader + 12)));
    ExpectSameAsSerial(dir.File("jumbo-cut.pcap"), true);
}

TEST(ParallelLoadTest, RecordsWhoseBytesLookLikeRecords) {
    // Every frame carries a run of made-up record headers, so that a place
    // inside a record looks like the start of one: where a chunk's first
    // record starts must come from the walk of the chunks before it.
    std::vector<TestFrame> frames;
    for (int i = 0; i < 3'000; ++i) {
        Bytes bytes = UdpFrame(i % 9 == 0, 5004, i);
        for (std::uint32_t fake = 0; bytes.size() < 2'000 + static_cast<std::size_t>(i % 13); ++fake) {
            // The made-up records are consistent: the captured length is followed by as many
            // bytes, and the wire length is one more. With fake = 3 that is a record of 16 + 10
            // bytes, behind which the next one starts, so the chain can be followed like real
            // records.
            const std::uint32_t captured = 7 + fake % 5;
            for (std::uint32_t v : {100u + fake, fake * 1000u, captured, captured + 1}) {
                for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
            }
            bytes.insert(bytes.end(), captured, static_cast<std::uint8_t>(fake));
        }
        frames.push_back({100 + i / 100, (i % 100) * 10'000, bytes});
    }
    TempDir dir;
    WritePcap(dir.File("fake.pcap"), frames);
    ExpectSameAsSerial(dir.File("fake.pcap"), true);
}

TEST(ParallelLoadTest, PcapngBlocksWhoseBytesLookLikeBlocks) {
    // Every frame carries a chain of made-up custom blocks on four-byte
    // boundaries of the file, so that a place inside a packet block looks
    // like the start of a run of blocks.
    std::vector<TestFrame> frames;
    for (int i = 0; i < 3'000; ++i) {
        Bytes bytes = UdpFrame(i % 9 == 0, 5004, i);
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        for (std::uint32_t fake = 0; bytes.size() < 2'000 + 4 * static_cast<std::size_t>(i % 13); ++fake) {
            // Totals of 16, 20 and 24 by turns, with bodies of 4, 8 and 12 bytes. All are
            // multiples of four, so the chain keeps the alignment of the frame, and the closing
            // length matches the opening one as in a real block.
            const std::uint32_t total = 16 + 4 * (fake % 3);
            for (std::uint32_t v : {0x40000BADu, total}) {
                for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
            }
            bytes.insert(bytes.end(), total - 12, static_cast<std::uint8_t>(fake));
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(total >> shift));
        }
        frames.push_back({100 + i / 100, (i % 100) * 10'000, bytes});
    }
    TempDir dir;
    WritePcap(dir.File("fake.pcap"), frames);
    // In this layout the packet blocks start on four-byte boundaries and their data 28 bytes
    // later, so the made-up blocks are aligned in the file as well.
    WriteBytes(dir.File("fake.pcapng"), ToPcapng(ReadBytes(dir.File("fake.pcap")), {}));
    ExpectSameAsSerial(dir.File("fake.pcapng"), true);
    EXPECT_TRUE(LoadAndDump(dir.File("fake.pcapng"), "", false, 3).starts_with("ok 1 frames 3000 cancelled 0 cut \n"));
}

// Cuts the file to `length` bytes when the load reports its first progress.
class TruncatingProgress final : public IProgressSink {
public:
    TruncatingProgress(std::string file, std::uint64_t to) : path(std::move(file)), length(to) {}
    void ReportProgress(double) override {
        // Cuts only once. The load reports progress repeatedly, and the file is to shrink a single
        // time while it is being read.
        if (!done) std::filesystem::resize_file(path, length);
        done = true;
    }
    void Finish() override {}
    bool IsCancelled() const override { return false; }

private:
    std::string path;
    std::uint64_t length;
    bool done = false;
};

TEST(ParallelLoadTest, FileCutWhileItIsReadEndsCutShort) {
    TempDir dir;
    std::vector<TestFrame> frames;
    for (int i = 0; i < 150'000; ++i) frames.push_back({100 + i / 1000, (i % 1000) * 1000, UdpFrame(false, 5004, i)});
    WritePcap(dir.File("whole.pcap"), frames);
    const Bytes whole = ReadBytes(dir.File("whole.pcap"));
    // Assumes frames of equal size, as all are built with the same arguments but the number.
    const std::uint64_t record = 16 + frames[0].bytes.size();
    const std::uint64_t kept = 100'000;  // beyond what the readers read ahead of the first batch taken
    for (unsigned threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(threads);
        // Written anew for each thread count, because the load before has shortened it.
        WriteBytes(dir.File("cut.pcap"), whole);
        CPelzwickDoc doc;
        ApplyRunSelection(doc, RunSelection{}, nullptr);
        // Five bytes of the next record header remain, so the file ends inside a record and the
        // load has to say so after exactly `kept` frames.
        TruncatingProgress progress(dir.File("cut.pcap"), 24 + kept * record + 5);
        const LoadResult result =
            LoadCaptureFile(doc, dir.File("cut.pcap"), "", progress, [](std::string_view) {},
                            std::max(threads, 1u), threads == 0 ? PcapReading::LibpcapOnly : PcapReading::OwnWherePossible);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.frames, kept);
        EXPECT_EQ(doc.GetPacketCount(), kept);
        EXPECT_NE(result.cutShort.find("truncated dump file"), std::string::npos) << result.cutShort;
    }
    // Cut behind the part already read: what was read stays, and the load
    // says the file is shorter now.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        WriteBytes(dir.File("cut.pcap"), whole);
        CPelzwickDoc doc;
        ApplyRunSelection(doc, RunSelection{}, nullptr);
        // Leaves the file header and 5 bytes, 29 in all, far before the place reached when
        // progress is first reported.
        TruncatingProgress progress(dir.File("cut.pcap"), 24 + 5);
        const LoadResult result =
            LoadCaptureFile(doc, dir.File("cut.pcap"), "", progress, [](std::string_view) {}, threads);
        ASSERT_TRUE(result.ok);
        // How many frames were already in memory at the cut depends on the reading ahead, so only
        // bounds can be checked: some, but not all.
        EXPECT_GT(result.frames, 0u);
        EXPECT_LT(result.frames, frames.size());
        EXPECT_EQ(result.cutShort, "the file shrank to 29 bytes while it was read");
    }
    // The same for the pcapng layouts our reader reads as well (libpcap would
    // only see the file cut).
    for (const auto& [name, shape] : PcapngShapes()) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(name) + " threads " + std::to_string(threads));
            WriteBytes(dir.File("cut.pcapng"), ToPcapng(whole, shape));
            CPelzwickDoc doc;
            ApplyRunSelection(doc, RunSelection{}, nullptr);
            // 64 bytes end the file shortly behind its first blocks, again before the part that
            // has been read.
            TruncatingProgress progress(dir.File("cut.pcapng"), 64);
            const LoadResult result =
                LoadCaptureFile(doc, dir.File("cut.pcapng"), "", progress, [](std::string_view) {}, threads);
            ASSERT_TRUE(result.ok);
            EXPECT_GT(result.frames, 0u);
            EXPECT_EQ(result.cutShort, "the file shrank to 64 bytes while it was read");
        }
    }
}

}  // namespace
}  // namespace pelzwick::testing
