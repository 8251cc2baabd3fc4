#pragma once

// Capture files for the loader tests: libpcap files through libpcap's own
// writer, snoop / NetXRay / Network Monitor files laid out byte by byte.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "capture/sinks.h"
#include "store/refusal.h"

namespace pelzwick::testing {

using Bytes = std::vector<std::uint8_t>;

struct TestFrame {
    std::int32_t seconds = 0;
    std::int32_t microseconds = 0;
    Bytes bytes;
    std::uint32_t wireLength = 0;  // 0: the frame's own size
    std::uint32_t Wire() const { return wireLength != 0 ? wireLength : static_cast<std::uint32_t>(bytes.size()); }
};

// A frame of `size` bytes (at least 14): an Ethernet header of an unknown
// EtherType, so the decoder leaves every verdict at "not examined".
Bytes PlainFrame(std::size_t size);
// A valid IPv4/UDP frame; `badUdp` spoils its UDP checksum.
Bytes UdpFrame(bool badUdp = false, std::uint16_t dstPort = 9, std::int32_t rtpSeq = -1);
// An RTP packet 10.0.0.1:40000 -> 10.0.0.2:5004 of the given SSRC; `version`
// is written into the RTP header's version bits.
Bytes RtpFrame(std::uint16_t seq, std::uint32_t ssrc, std::uint8_t version = 2);

// A fresh directory under the build tree's temporary area, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (path / name).string(); }

private:
    std::filesystem::path path;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
// What `read` gives for the name of a pipe into which `bytes` are written
// while it reads ("no pipe" when none can be made).
std::string ReadThroughPipe(const Bytes& bytes, const std::function<std::string(const std::string& path)>& read);

// libpcap file written through pcap_open_dead + pcap_dump_open, of the given
// link type (DLT_ value; 1 Ethernet).
void WritePcap(const std::string& path, const std::vector<TestFrame>& frames, int linkType = 1);

// Layouts of the foreign formats. NetXRay and Network Monitor time stamps are
// microseconds since the start time given here.
Bytes SnoopFile(const std::vector<TestFrame>& frames, std::uint32_t dataLink = 4);
Bytes NetXRayFile(std::int32_t startSeconds, const std::vector<TestFrame>& frames);
struct NetMonStart {
    std::uint16_t year = 2024, month = 1, day = 2, hour = 3, minute = 4, second = 5, millis = 0;
};
// The frame table follows the records unless `tableOffset` says otherwise.
Bytes NetMonFile(const NetMonStart& start, const std::vector<std::int64_t>& stamps,
                 const std::vector<TestFrame>& frames, std::int64_t tableOffset = -1);

// pcapng: a section header, then for each interface its description block
// (link type) and the enhanced packet blocks of the frames given for it, in
// the order given: {interface index, frame}.
struct PcapngInterface {
    std::uint16_t linkType = 1;  // Ethernet
    std::vector<TestFrame> frames;
};
Bytes PcapngFile(const std::vector<PcapngInterface>& interfaces);

// The bytes compressed as gzip (one member) and zstd (one frame) write them.
Bytes GzipBytes(const Bytes& bytes);
Bytes ZstdBytes(const Bytes& bytes);

// `bytes` cut into zstd frames of `frameSize` bytes (the last one shorter),
// one element each. With `pzstd` each frame follows a skippable frame that
// holds its compressed size, as pzstd writes them (and without content
// sizes, as pzstd writes them too).
struct ZstdFrameStyle {
    bool contentSize = true;
    bool pzstd = false;
    int windowLog = 0;  // 0: the level's
};
std::vector<Bytes> ZstdFramesOf(const Bytes& bytes, std::size_t frameSize, const ZstdFrameStyle& style = {});
// A skippable frame of `size` bytes after its header.
Bytes SkippableFrame(std::size_t size);
Bytes Joined(const std::vector<Bytes>& parts);

// A refusal as one line, for comparing whole runs: kind, path, frames, reason.
inline std::string RefusalText(const Refusal& refusal) {
    return std::to_string(static_cast<int>(refusal.kind)) + " " + refusal.path + " " +
           std::to_string(refusal.frames) + " " + refusal.reason;
}

class RecordingProgress final : public IProgressSink {
public:
    void ReportProgress(double percent) override {
        lastPercent = percent;
        ++calls;
    }
    void Accept() override { ++accepted; }
    void Finish() override { ++finished; }
    double lastPercent = -1;
    int calls = 0;
    int accepted = 0;
    int finished = 0;
};

}  // namespace pelzwick::testing
