/*
 * Builds test frames and wraps them in capture file formats, as bytes in memory or, for libpcap,
 * straight to disk. A frame builder's result goes into a TestFrame, a format function adds headers
 * and records around it, and the outcome can be written to a file, fed through a pipe or
 * compressed. The hand-laid formats share small helpers that append integers in a fixed byte
 * order, so the output doesn't depend on the host's endianness. Apart from the counter behind the
 * temporary directory names, no state is kept between calls.
 */
#include "capture_files.h"

#include <pcap/pcap.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "frame_builder.h"

namespace pelzwick::testing {

namespace {

void Be32(Bytes& out, std::uint32_t v) {
    // The shift has to be signed: the loop ends when it reaches -8, which an unsigned counter
    // would never do.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Le16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Le32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Le64(Bytes& out, std::uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

Bytes PlainFrame(std::size_t size) {
    // The minimum of 14 keeps the two EtherType writes below in range, even for a size of 0.
    Bytes frame(std::max<std::size_t>(size, 14), 0x5A);
    frame[12] = 0x88;  // EtherType 0x88B5, local experimental
    frame[13] = 0xB5;
    return frame;
}

Bytes UdpFrame(bool badUdp, std::uint16_t dstPort, std::int32_t rtpSeq) {
    using namespace framegen;
    Udp udp;
    udp.dstPort = dstPort;
    udp.payload = framegen::Bytes(32);
    // A negative number means no RTP header. Others are cut to 16 bits, so 65536 becomes sequence
    // 0.
    if (rtpSeq >= 0) {
        udp.rtp = Rtp{};
        udp.rtp->sequence = static_cast<std::uint16_t>(rtpSeq);
    }
    if (badUdp) udp.checksum = Checksum::Corrupt();
    Frame frame;
    Ipv4 ip;
    ip.src = Ip4(10, 0, 0, 1);
    ip.dst = Ip4(10, 0, 0, 2);
    frame.network = ip;
    frame.transport = udp;
    return BuildFrame(frame);
}

Bytes RtpFrame(std::uint16_t seq, std::uint32_t ssrc, std::uint8_t version) {
    using namespace framegen;
    Udp udp;
    udp.srcPort = 40000;
    udp.dstPort = 5004;
    udp.rtp = Rtp{.sequence = seq, .ssrc = ssrc};
    udp.payload = framegen::Bytes(32);
    Ipv4 ip;
    ip.src = Ip4(10, 0, 0, 1);
    ip.dst = Ip4(10, 0, 0, 2);
    Bytes frame = BuildFrame(Frame{.network = ip, .transport = udp});
    // Version bits after the checksum was computed: the UDP checksum no
    // longer matters for what is tested with other versions.
    std::uint8_t& first = frame[14 + 20 + 8];
    // Offset 42 is past the Ethernet (14), IPv4 (20) and UDP (8) headers. The mask keeps the low
    // six bits, and the version lands in the top two: 2 gives 0x80. Only versions 0 to 3 fit; the
    // cast drops higher bits.
    first = static_cast<std::uint8_t>((first & 0x3F) | (version << 6));
    return frame;
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at the same time, the atomic counter
    // separates directories within one process, even when made from several threads.
    path = std::filesystem::temp_directory_path() /
           ("pelzwick_loader_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload taking an error code reports a failed removal there instead of throwing, which
    // in a destructor would end the program.
    std::filesystem::remove_all(path, ignored);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty result, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadThroughPipe(const Bytes& bytes, const std::function<std::string(const std::string& path)>& read) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    // Writing needs its own thread: a pipe holds a limited amount, so a larger input would block
    // here before `read` had started. Closing the write end afterwards is what gives the reader
    // its end of file.
    std::thread writer([&bytes, fd = ends[1]] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write may take only part of the data, so the loop goes on from what was accepted.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    std::string result = read("/dev/fd/" + std::to_string(ends[0]));
    // The read end stays open until the writer is done; without any reader a further write would
    // raise SIGPIPE.
    writer.join();
    ::close(ends[0]);
    return result;
}

void WritePcap(const std::string& path, const std::vector<TestFrame>& frames, int linkType) {
    // The dead handle captures nothing; it only supplies the link type and snapshot length for the
    // file header.
    pcap_t* dead = pcap_open_dead(linkType, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) {
        pcap_close(dead);
        throw std::runtime_error("pcap_dump_open " + path);
    }
    for (const TestFrame& f : frames) {
        pcap_pkthdr header{};
        header.ts.tv_sec = f.seconds;
        header.ts.tv_usec = f.microseconds;
        // The bytes stored and the length on the wire are separate, so a frame with a larger
        // wireLength appears as cut short by the capture.
        header.caplen = static_cast<bpf_u_int32>(f.bytes.size());
        header.len = f.Wire();
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, f.bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

Bytes SnoopFile(const std::vector<TestFrame>& frames, std::uint32_t dataLink) {
    Bytes out{'s', 'n', 'o', 'o', 'p', 0, 0, 0};
    Be32(out, 2);
    Be32(out, dataLink);
    for (const TestFrame& f : frames) {
        // Rounds up to a multiple of four: 5 bytes take 8, 8 stay 8. The record length counts this
        // padding and the 24 bytes of the six header fields, while the captured length above it
        // does not.
        const std::size_t padded = (f.bytes.size() + 3) / 4 * 4;
        Be32(out, f.Wire());
        Be32(out, static_cast<std::uint32_t>(f.bytes.size()));
        Be32(out, static_cast<std::uint32_t>(24 + padded));
        Be32(out, 0);
        Be32(out, static_cast<std::uint32_t>(f.seconds));
        Be32(out, static_cast<std::uint32_t>(f.microseconds));
        Append(out, f.bytes);
        out.resize(out.size() + padded - f.bytes.size(), 0);
    }
    return out;
}

Bytes NetXRayFile(std::int32_t startSeconds, const std::vector<TestFrame>& frames) {
    Bytes out{'X', 'C', 'P', 0, '0', '0', '2', '.', '0', '0', '0', 0};
    Le32(out, static_cast<std::uint32_t>(startSeconds));
    out.resize(128, 0);
    for (const TestFrame& f : frames) {
        // Widened to 64 bits before multiplying, since 32 bits would overflow after about 35
        // minutes. With a start of 100, a frame at 102 s and 5 µs gives 2000005.
        const std::int64_t micros =
            (static_cast<std::int64_t>(f.seconds) - startSeconds) * 1'000'000 + f.microseconds;
        Le64(out, static_cast<std::uint64_t>(micros));
        // Both lengths have 16 bits here, so frames must stay below 65536 bytes to be described
        // correctly. With the 28 zero bytes the record header comes to 40.
        Le16(out, static_cast<std::uint16_t>(f.Wire()));
        Le16(out, static_cast<std::uint16_t>(f.bytes.size()));
        out.resize(out.size() + 28, 0);
        Append(out, f.bytes);
    }
    return out;
}

Bytes NetMonFile(const NetMonStart& start, const std::vector<std::int64_t>& stamps,
                 const std::vector<TestFrame>& frames, std::int64_t tableOffset) {
    Bytes out{'G', 'M', 'B', 'U', 0x00, 0x02, 0x01, 0x00};
    for (std::uint16_t v : {start.year, start.month, std::uint16_t{0}, start.day, start.hour, start.minute,
                            start.second, start.millis}) {
        Le16(out, v);
    }
    // The table's position isn't known until the records are laid out, so its place is remembered
    // and filled with zero for now.
    const std::size_t tableField = out.size();
    Le32(out, 0);
    out.resize(128, 0);
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        // Times come from `stamps`, not from the frames' own seconds. There must be at least one
        // per frame, or at() throws; extra ones are ignored.
        Le64(out, static_cast<std::uint64_t>(stamps.at(i)));
        Le32(out, frames[i].Wire());
        Le32(out, static_cast<std::uint32_t>(frames[i].bytes.size()));
        Append(out, frames[i].bytes);
    }
    // A given tableOffset changes only the pointer in the header. The table itself is still
    // appended after the records, so a test can point the header elsewhere.
    const auto table = static_cast<std::uint32_t>(tableOffset >= 0 ? tableOffset : static_cast<std::int64_t>(out.size()));
    for (std::uint32_t offset : offsets) Le32(out, offset);
    for (int i = 0; i < 4; ++i) out[tableField + i] = static_cast<std::uint8_t>(table >> (8 * i));
    return out;
}

namespace {

// A pcapng block: type, total length, body padded to 32 bits, total length.
void AppendBlock(Bytes& out, std::uint32_t type, const Bytes& body) {
    const std::size_t padded = (body.size() + 3) / 4 * 4;
    // The 12 bytes are the type and both copies of the length. The 16-byte section header body
    // thus gives a block of 28.
    const auto total = static_cast<std::uint32_t>(12 + padded);
    Le32(out, type);
    Le32(out, total);
    Append(out, body);
    out.resize(out.size() + (padded - body.size()), 0);
    Le32(out, total);
}

}  // namespace

Bytes PcapngFile(const std::vector<PcapngInterface>& interfaces) {
    Bytes out;
    Bytes section;
    Le32(section, 0x1A2B3C4D);  // byte-order magic
    Le16(section, 1);
    Le16(section, 0);
    Le64(section, ~std::uint64_t{0});  // section length unknown
    AppendBlock(out, 0x0A0D0D0A, section);
    // Packets name their interface by its position among the description blocks, so each
    // description is written before its packets and in index order.
    for (std::size_t index = 0; index < interfaces.size(); ++index) {
        Bytes description;
        Le16(description, interfaces[index].linkType);
        Le16(description, 0);
        Le32(description, 65535);  // snapshot length
        AppendBlock(out, 1, description);
        for (const TestFrame& frame : interfaces[index].frames) {
            Bytes packet;
            // Microsecond time stamps (the default resolution), high then low 32 bits.
            const auto stamp = static_cast<std::uint64_t>(frame.seconds) * 1'000'000 +
                               static_cast<std::uint64_t>(frame.microseconds);
            Le32(packet, static_cast<std::uint32_t>(index));
            // A stamp of 5000 s is 5000000000 µs, stored as high half 1 and low half 705032704.
            Le32(packet, static_cast<std::uint32_t>(stamp >> 32));
            Le32(packet, static_cast<std::uint32_t>(stamp));
            Le32(packet, static_cast<std::uint32_t>(frame.bytes.size()));
            Le32(packet, frame.Wire());
            Append(packet, frame.bytes);
            // The fixed fields take 20 bytes, so padding the whole body pads the frame data
            // equally: 25 bytes become 28. AppendBlock then finds nothing left to pad.
            packet.resize((packet.size() + 3) / 4 * 4, 0);
            AppendBlock(out, 6, packet);
        }
    }
    return out;
}

Bytes GzipBytes(const Bytes& bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // All input is passed in one call, so the buffer must hold the whole result; anything but
    // Z_STREAM_END means it didn't finish. The status is checked after deflateEnd so that the
    // stream is freed before the throw.
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

Bytes ZstdBytes(const Bytes& bytes) {
    Bytes out(ZSTD_compressBound(bytes.size()));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
    out.resize(size);
    return out;
}

std::vector<Bytes> ZstdFramesOf(const Bytes& bytes, std::size_t frameSize, const ZstdFrameStyle& style) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr) throw std::runtime_error("ZSTD_createCCtx");
    // These settings stay with the context, so one setup serves all the frames made below.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, style.contentSize && !style.pzstd ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    if (style.windowLog != 0) ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, style.windowLog);
    std::vector<Bytes> frames;
    // The second condition makes empty input give one empty frame rather than none. frameSize must
    // be above zero, as it is the step: 10 bytes with a frameSize of 4 give frames of 4, 4 and 2.
    for (std::size_t at = 0; at < bytes.size() || frames.empty(); at += frameSize) {
        const std::size_t size = std::min(frameSize, bytes.size() - at);
        Bytes frame(ZSTD_compressBound(size) + 64);
        // Streamed, so that the frame need not tell its content size.
        ZSTD_inBuffer in{bytes.data() + at, size, 0};
        ZSTD_outBuffer out{frame.data(), frame.size(), 0};
        // Zero means the frame is complete and flushed. Anything else is an error code or a count
        // of bytes that found no room.
        if (ZSTD_compressStream2(context, &out, &in, ZSTD_e_end) != 0) throw std::runtime_error("ZSTD_compressStream2");
        frame.resize(out.pos);
        if (style.pzstd) {
            Bytes skippable = SkippableFrame(4);
            // Overwrites the four filler bytes after the 8-byte header with the size, low byte
            // first: 300 becomes 2C 01 00 00. This must come before the insert, which makes
            // `frame` 12 bytes longer.
            for (int i = 0; i < 4; ++i) skippable[8 + i] = static_cast<std::uint8_t>(frame.size() >> (8 * i));
            frame.insert(frame.begin(), skippable.begin(), skippable.end());
        }
        frames.push_back(std::move(frame));
    }
    ZSTD_freeCCtx(context);
    return frames;
}

Bytes SkippableFrame(std::size_t size) {
    // The magic number 0x184D2A50, low byte first. A zstd decoder reads the size after it and
    // passes over that many bytes.
    Bytes frame = {0x50, 0x2A, 0x4D, 0x18};
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    frame.resize(8 + size, 0xA5);
    return frame;
}

Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace pelzwick::testing
