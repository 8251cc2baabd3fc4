// Writes the seed inputs of the fuzz targets into OUT/decode, OUT/load and
// OUT/rtp: frames of every kind the decoder knows (built with the frame
// builder of the tests), small capture files in each format the loader
// reads (the loader tests' own layouts), and the sample capture cut into
// pieces: its frames, its first records in every format, its RTP stream.
//
//   fuzz_make_seeds OUT

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/packet_info.h"
#include "capture_files.h"
#include "frame_builder.h"
#include "traffic_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace pelzwick;
using namespace pelzwick::framegen;
using pelzwick::testing::TestFrame;
using Buffer = std::vector<std::uint8_t>;

// Truncation lets a second run replace the seeds of the first, and binary mode keeps a 0x0A byte
// in a frame from being translated on platforms that do so.
void Write(const fs::path& path, const Buffer& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Le16(Buffer& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Shifting the value out byte by byte, lowest first, gives the same file on a host of either byte
// order.
void Le32(Buffer& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Be16(Buffer& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The decode target's control block ahead of the frame bytes.
Buffer DecodeInput(const Buffer& frame, std::uint8_t flags, std::uint16_t port = 0,
                   const std::array<std::uint8_t, 16>& address = {}) {
    // The control block is 26 bytes: frame length (4), a 16-bit field (2), flags (1), a zero byte
    // (1), port (2) and address (16). main patches the 16-bit field at offsets 4 and 5, so a field
    // added or moved ahead of it must be followed there.
    Buffer out;
    Le32(out, static_cast<std::uint32_t>(frame.size()));
    Le16(out, 0xFFFF);
    out.push_back(flags);
    out.push_back(0);
    Be16(out, port);
    out.insert(out.end(), address.begin(), address.end());
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// The position in this list becomes the number in the decode seeds' file names, so a new kind goes
// at the end if the existing names are to stay.
std::vector<Frame> FrameKinds() {
    std::vector<Frame> kinds;
    const Udp rtp{.rtp = Rtp{.sequence = 7}, .payload = Bytes(20)};
    kinds.push_back({.network = Ipv4{.src = Ip4(10, 0, 0, 1), .dst = Ip4(10, 0, 0, 2)}, .transport = rtp});
    kinds.push_back({.network = Ipv4{}, .transport = Tcp{.payload = Bytes(10)}});
    kinds.push_back({.network = Ipv4{}, .transport = IcmpEcho{.payload = Bytes(8)}});
    // Four one-byte no-operation options fill exactly one 32-bit header word. A UDP checksum of 0
    // over IPv4 means that the sender computed none.
    kinds.push_back({.network = Ipv4{.options = {1, 1, 1, 1}}, .transport = Udp{.checksum = Checksum::Fixed(0)}});
    kinds.push_back({.network = Ipv4{.moreFragments = true}, .transport = Udp{.payload = Bytes(16)}});
    // A later fragment has no UDP header of its own, hence raw bytes under protocol number 17
    // (UDP).
    kinds.push_back({.network = Ipv4{.fragmentOffset = 3}, .transport = RawTransport{17, Bytes(16)}});
    kinds.push_back({.network = Ipv4{}, .transport = Tcp{.checksum = Checksum::Corrupt()}});
    // The headers and payload come to 14 + 20 + 8 + 2 = 44 bytes, so padding to 60 leaves 16 bytes
    // behind the IP packet that belong to no protocol.
    kinds.push_back({.ethernet = {.padTo = 60}, .network = Ipv4{}, .transport = Udp{.payload = Bytes(2)}});
    kinds.push_back({.pppoe = Pppoe{}, .network = Ipv4{}, .transport = rtp});
    kinds.push_back({.network = Ipv6{}, .transport = rtp});
    kinds.push_back({.network = Ipv6{}, .transport = IcmpEcho{}});
    kinds.push_back({.network = Ipv6{.extensions = {Ipv6Extension::HopByHop(), Ipv6Extension::Routing(1),
                                                     Ipv6Extension::DestOptions(), Ipv6Extension::Auth()}},
                     .transport = Tcp{}});
    kinds.push_back({.network = Ipv6{.extensions = {Ipv6Extension::Fragment(0, true)}}, .transport = Udp{}});
    kinds.push_back({.network = Ipv6{.extensions = {Ipv6Extension::Esp()}}, .transport = Udp{}});
    kinds.push_back({.network = Arp{}});
    kinds.push_back({.network = RawNetwork{Bytes(30)}});
    return kinds;
}

// Returns at most limit frames, and an empty list when the file cannot be opened. Reading stops
// quietly at the end of the file or at a read error, because pcap_next_ex returns 1 only when it
// delivers a packet.
std::vector<TestFrame> ReadSample(const std::string& path, std::size_t limit) {
    std::vector<TestFrame> frames;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (handle == nullptr) return frames;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (frames.size() < limit && pcap_next_ex(handle, &header, &data) == 1) {
        TestFrame frame;
        frame.seconds = static_cast<std::int32_t>(header->ts.tv_sec);
        frame.microseconds = static_cast<std::int32_t>(header->ts.tv_usec);
        // The packet data belongs to libpcap and is valid only until the next read, so the bytes
        // are copied. Only caplen bytes exist in the file; the length on the wire may be larger
        // and is kept apart.
        frame.bytes.assign(data, data + header->caplen);
        frame.wireLength = header->len;
        frames.push_back(std::move(frame));
    }
    pcap_close(handle);
    return frames;
}

// A pcapng file by hand (libpcap reads pcapng but cannot write it): section
// header, one Ethernet interface, one enhanced packet block per frame.
Buffer PcapngFile(const std::vector<TestFrame>& frames) {
    Buffer out;
    const auto block = [&out](std::uint32_t type, const Buffer& body) {
        // The 12 bytes are the type and the two copies of the length. No padding is added here, so
        // a body must already be a multiple of 4 bytes long.
        const auto length = static_cast<std::uint32_t>(12 + body.size());
        Le32(out, type);
        Le32(out, length);
        out.insert(out.end(), body.begin(), body.end());
        // The length is repeated at the end of each block, as pcapng requires, so that a reader
        // can also step backwards.
        Le32(out, length);
    };
    Buffer shb;
    // The byte-order magic: written low byte first, it tells the reader that the whole section is
    // little-endian. Version 1.0 follows, then a 64-bit section length of all ones, which means
    // not specified.
    Le32(shb, 0x1A2B3C4D);
    Le16(shb, 1);
    Le16(shb, 0);
    Le32(shb, 0xFFFFFFFF);
    Le32(shb, 0xFFFFFFFF);
    block(0x0A0D0D0A, shb);
    Buffer idb;
    Le16(idb, 1);  // LINKTYPE_ETHERNET
    Le16(idb, 0);
    Le32(idb, 65535);
    block(0x00000001, idb);
    for (const auto& frame : frames) {
        Buffer epb;
        // Without a resolution option on the interface, pcapng timestamps count microseconds. The
        // product needs 64 bits and is stored as two words, high word first: 100 s and 500000 us
        // give 100500000, which leaves the high word 0.
        const std::uint64_t micros = static_cast<std::uint64_t>(frame.seconds) * 1000000 + static_cast<std::uint64_t>(frame.microseconds);
        Le32(epb, 0);
        Le32(epb, static_cast<std::uint32_t>(micros >> 32));
        Le32(epb, static_cast<std::uint32_t>(micros));
        // The captured length leaves out the padding added below. The fixed fields take 20 bytes,
        // so only the frame's size decides the padding: 61 bytes give a body of 81, filled up to
        // 84.
        Le32(epb, static_cast<std::uint32_t>(frame.bytes.size()));
        Le32(epb, frame.Wire());
        epb.insert(epb.end(), frame.bytes.begin(), frame.bytes.end());
        while (epb.size() % 4 != 0) epb.push_back(0);
        block(0x00000006, epb);
    }
    return out;
}

// Writes the same frames in five formats, so that each reader of the loader starts from equal
// traffic. An empty list is allowed and uses 0 as the start second.
void WriteLoadSeeds(const fs::path& dir, const std::string& name, const std::vector<TestFrame>& frames) {
    const std::string pcap = (dir / (name + ".pcap")).string();
    pelzwick::testing::WritePcap(pcap, frames);
    Write(dir / (name + ".pcapng"), PcapngFile(frames));
    Write(dir / (name + ".snoop"), pelzwick::testing::SnoopFile(frames));
    const std::int32_t start = frames.empty() ? 0 : frames.front().seconds;
    std::vector<TestFrame> relative = frames;
    std::vector<std::int64_t> stamps;
    for (auto& frame : relative) {
        // Stamps count microseconds from the start of the first frame's second: with a start of
        // 100, a frame at 102 s gets 2000000. In 32 bits this would overflow after about 35
        // minutes.
        const std::int64_t micros = (std::int64_t{frame.seconds} - start) * 1000000 + frame.microseconds;
        stamps.push_back(micros);
    }
    Write(dir / (name + ".netxray"), pelzwick::testing::NetXRayFile(start, relative));
    Write(dir / (name + ".netmon"), pelzwick::testing::NetMonFile({}, stamps, relative));
}

// The rtp target's input: first second, CountSeqRange check range, entries.
struct RtpSeed {
    std::uint32_t start = 1'700'000'000;
    // The rtp target takes the low 12 bits of last as a distance from first, and also compares the
    // two numbers with IsSeqBehind.
    std::uint16_t first = 0, last = 0;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> entries;  // step byte, number
};

// The counterpart of the parsing loop in the rtp target: the step byte codes and both number forms
// must change together in the two places.
Buffer RtpInput(const RtpSeed& seed) {
    Buffer out;
    Le32(out, seed.start);
    Be16(out, seed.first);
    Be16(out, seed.last);
    // Steps of a real stream as one signed byte, jumps as absolute numbers.
    int previous = seed.first;
    // The target also starts counting from first, so the first entry is coded as a step from it.
    for (const auto& [step, number] : seed.entries) {
        int delta = static_cast<int>(number) - previous;
        // Takes the shorter way around the 16-bit circle: from 65535 to 1 the difference of -65534
        // becomes +2.
        if (delta > 32767) delta -= 65536;
        if (delta < -32768) delta += 65536;
        if ((step & 0x80) != 0) {
            out.push_back(step);
            out.push_back(0);
            continue;
        }
        if (delta >= -16 && delta <= 4) {
            // Clearing bits 4 and 5 selects the one-byte form. Forward steps 1 to 4 become 0 to 3,
            // a repeat becomes 0xE0, and -1 to -16 become 0xF0 to 0xFF.
            out.push_back(static_cast<std::uint8_t>(step & ~0x30));
            out.push_back(static_cast<std::uint8_t>(delta > 0 ? delta - 1 : (delta == 0 ? 0xE0 : 0xEF - delta)));
        } else {
            // Both bits set announce a two-byte absolute number, for jumps that the one-byte form
            // cannot reach.
            out.push_back(static_cast<std::uint8_t>(step | 0x30));
            Be16(out, number);
        }
        previous = number;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    const fs::path out(argv[1]);
    // Also creates OUT itself, which must exist before the sample capture is written into it.
    for (const char* target : {"decode", "load", "rtp"}) fs::create_directories(out / target);

    // The sample capture, small: every kind of frame the generator makes.
    const std::string samplePath = (out / "sample.pcap").string();
    GeneratorOptions options;
    options.frames = 400;
    options.durationSeconds = 4;
    GeneratorStats stats;
    std::string error;
    if (!GenerateCapture(options, samplePath, stats, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto sample = ReadSample(samplePath, 400);
    // The whole capture is only an intermediate file; the seeds are cut from the frames now held
    // in memory.
    fs::remove(samplePath);

    // Decoder: each kind of frame, matched on its own destination and source,
    // cut short once; then the first frames of the sample.
    int n = 0;
    for (const auto& kind : FrameKinds()) {
        const Buffer frame = BuildFrame(kind);
        const bool v6 = std::holds_alternative<Ipv6>(kind.network);
        // Bit 0 of the flags marks IPv6, and the -dst and -src seeds differ only in bit 1.
        const std::uint8_t family = v6 ? 0x01 : 0x00;
        Write(out / "decode" / ("kind-" + std::to_string(n) + "-dst"), DecodeInput(frame, family | 0x04));
        Write(out / "decode" / ("kind-" + std::to_string(n) + "-src"), DecodeInput(frame, family | 0x06));
        Buffer cut = DecodeInput(frame, family | 0x04);
        // Replaces the 0xFFFF of the control block with half the frame's length, 30 for a frame of
        // 60 bytes. With the high byte set to 0, this holds for frames below 512 bytes.
        cut[4] = static_cast<std::uint8_t>(frame.size() / 2);
        cut[5] = 0;
        Write(out / "decode" / ("kind-" + std::to_string(n) + "-cut"), cut);
        ++n;
    }
    for (std::size_t i = 0; i < sample.size() && i < 40; ++i) {
        Write(out / "decode" / ("sample-" + std::to_string(i)), DecodeInput(sample[i].bytes, 0x04));
    }

    // Loader: the loader tests' layouts and pieces of the sample in every format.
    std::vector<TestFrame> small;
    small.push_back({100, 0, pelzwick::testing::UdpFrame(false, 5004, 1), 0});
    small.push_back({100, 500000, pelzwick::testing::UdpFrame(true, 5004, 2), 0});
    // No frame falls into second 101, so the loader meets a gap between samples.
    small.push_back({102, 0, pelzwick::testing::PlainFrame(60), 0});
    small.push_back({103, 0, pelzwick::testing::UdpFrame(false, 5004, 4), 1500});
    WriteLoadSeeds(out / "load", "fixture", small);
    for (const std::size_t count : {std::size_t{8}, std::size_t{24}}) {
        // The count is clamped because the sample may hold fewer frames than asked for.
        std::vector<TestFrame> piece(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(std::min(count, sample.size())));
        WriteLoadSeeds(out / "load", "sample-" + std::to_string(count), piece);
    }

    // RTP analysis: the RTP stream of the sample, and the edge cases of the analysis.
    RtpSeed stream;
    stream.first = 0;
    stream.last = 200;
    std::int64_t previous = -1;
    for (const auto& frame : sample) {
        CaptureHeader header{static_cast<std::uint32_t>(frame.seconds), frame.microseconds, static_cast<std::uint32_t>(frame.bytes.size()), frame.Wire()};
        CPacketInfo info(&header, frame.bytes, static_cast<std::int32_t>(frame.Wire()));
        info.Decode();
        const std::array<std::uint8_t, 4> destination{10, 0, 0, 2};
        info.MatchRtpStream(destination, 5004, kSelectDestination, kFamilyIPv4);
        if (previous < 0) {
            stream.start = static_cast<std::uint32_t>(frame.seconds);
            previous = frame.seconds;
        }
        const std::int64_t step = frame.seconds - previous;
        previous = frame.seconds;
        // Codes 0 to 3 are whole seconds forward, while 4 already means one second back, so longer
        // steps are cut to 3. A frame older than its predecessor counts as the same second.
        const std::uint8_t stepByte = step <= 0 ? 0 : static_cast<std::uint8_t>(std::min<std::int64_t>(step, 3));
        if (info.GetRtpSeq() >= 0) {
            stream.entries.push_back({stepByte, static_cast<std::uint16_t>(info.GetRtpSeq())});
        } else if (stepByte != 0 || stream.entries.size() % 8 == 0) {
            // Frames without a number of this stream are thinned out: one is kept if it moves the
            // clock, since its step would otherwise be lost, or if the entry count is a multiple
            // of 8.
            stream.entries.push_back({static_cast<std::uint8_t>(stepByte | 0x80), 0});
        }
    }
    Write(out / "rtp" / "sample-stream", RtpInput(stream));
    Write(out / "rtp" / "three-seconds",
          RtpInput({1000, 100, 105, {{0, 100}, {0, 101}, {0, 102}, {1, 103}, {0, 104}, {1, 105}}}));
    // Number 7 arrives one second after 8, within the one second of tolerance that the target
    // grants a judged second.
    Write(out / "rtp" / "late-number", RtpInput({1000, 5, 9, {{0, 5}, {0, 6}, {0, 8}, {1, 7}, {0, 9}, {1, 10}, {1, 11}}}));
    Write(out / "rtp" / "wrap",
          RtpInput({1000, 65534, 1, {{0, 65533}, {1, 65534}, {0, 65535}, {0, 1}, {1, 2}, {1, 3}}}));
    // Number 500 arrives three times, yet counts as one duplicated number, because the analysis
    // counts numbers and not extra copies.
    Write(out / "rtp" / "duplicates", RtpInput({1000, 499, 501, {{0, 499}, {0, 500}, {0, 500}, {0, 500}, {0, 501}, {1, 502}}}));
    // The step of 3 takes the clock from second 10 to 13, leaving 11 and 12 without any entry.
    Write(out / "rtp" / "gap",
          RtpInput({8, 1, 9, {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {3, 5}, {1, 6}, {0x80, 0}, {1, 7}}}));
    // Jumps of more than 16 back or 4 forward use the absolute form. Step 4 sets the clock back
    // one second, and the last two entries yield numbers outside the 16-bit range: 65536 + 1 =
    // 65537 and -2 - 2 = -4.
    Write(out / "rtp" / "reorder",
          RtpInput({1000, 10, 65300, {{0, 10}, {0, 65300}, {0, 300}, {0, 299}, {1, 301}, {4, 302}, {0x40, 1}, {0x48, 2}}}));
    std::printf("seeds written to %s\n", out.c_str());
    return 0;
}
