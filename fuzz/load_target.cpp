// Fuzz target: the whole capture-file load on arbitrary file bytes: format
// detection, the snoop / NetXRay / Network Monitor readers and the libpcap
// path (libpcap and pcapng), per-second samples and, for two of every three
// input lengths, the RTP analysis of a selected stream. The input length
// also picks the filter: none, a valid one or one that libpcap refuses.
//
// The bytes go through a real file: an in-memory one (memfd) opened by its
// /proc path, so the loader's fopen, fstat, fseeko and libpcap's reads all
// run as they do on disk.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/file_loader.h"
#include "store/document.h"
#include "fuzz_check.h"

namespace {

using namespace pelzwick;

class CheckedProgress final : public IProgressSink {
public:
    void ReportProgress(double percent) override { PELZWICK_FUZZ_CHECK(percent >= 0.0); }
};

int MemoryFile() {
    static const int fd = memfd_create("pelzwick-fuzz-load", 0);
    PELZWICK_FUZZ_CHECK(fd >= 0);
    return fd;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The streams the sample capture carries: 10.0.0.2:5004 and [2001:db8:5::2]:6004.
RunSelection SelectionForInput(std::size_t size) {
    RunSelection selection;
    selection.checkChecksum = true;
    switch (size % 3) {
    case 0:
        break;  // no stream
    case 1:
        selection.rtpCheck = true;
        selection.family = kFamilyIPv4;
        selection.dstAddress = {10, 0, 0, 2};
        selection.dstPort = 5004;
        break;
    default:
        selection.rtpCheck = true;
        selection.family = kFamilyIPv6;
        selection.dstAddress = {0x20, 0x01, 0x0d, 0xb8, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        selection.dstPort = 6004;
        break;
    }
    return selection;
}

const char* FilterForInput(std::size_t size) {
    switch (size / 3 % 4) {
    case 2:
        return "udp or ip6";
    case 3:
        return "no such ( filter";
    default:
        return "";
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Network Monitor start times are local calendar fields: one fixed zone.
    setenv("TZ", "Asia/Tokyo", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = MemoryFile();
    PELZWICK_FUZZ_CHECK(WriteAll(fd, data, size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    CPelzwickDoc doc;
    ApplyRunSelection(doc, SelectionForInput(size), nullptr);
    CheckedProgress progress;
    std::string report;
    const std::string filter = FilterForInput(size);
    const auto result = LoadCaptureFile(doc, path, filter, progress, [&report](std::string_view line) {
        PELZWICK_FUZZ_CHECK(!line.empty() && line.find('\n') == std::string_view::npos);
        report.assign(line);
    });

    const bool filterRefused = result.refusal && result.refusal->kind == RefusalKind::LoadFilterRefused;
    // A load never goes on without its filter; a syntax error is refused by
    // every format that opens, a valid text where the file's link type has
    // no such protocols (the foreign formats are always Ethernet).
    PELZWICK_FUZZ_CHECK(!filterRefused || !filter.empty());
    PELZWICK_FUZZ_CHECK(!(result.ok && filter.starts_with("no such")));
    PELZWICK_FUZZ_CHECK(!(filterRefused && !filter.starts_with("no such") && result.format != CaptureFormat::Libpcap));
    if (result.ok) {
        PELZWICK_FUZZ_CHECK(doc.GetPacketCount() == result.frames);
        // Every frame falls into a sample; silence adds at most the fill budget.
        PELZWICK_FUZZ_CHECK((result.frames == 0) == (doc.GetSampleCount() == 0));
        PELZWICK_FUZZ_CHECK(doc.GetSampleCount() <= result.frames + static_cast<std::uint64_t>(kMaxFilledSeconds));
    } else {
        PELZWICK_FUZZ_CHECK(result.refusal.has_value());
        PELZWICK_FUZZ_CHECK(result.refusal->kind == RefusalKind::FileFormatUnsupported ||
                            result.refusal->kind == RefusalKind::FileOpenFailed || filterRefused);
        PELZWICK_FUZZ_CHECK(doc.GetPacketCount() == 0 && doc.GetSampleCount() == 0);
    }
    doc.VisitSampleWindow(0, SIZE_MAX, [](std::size_t, const CTrafficRecord& sample) {
        PELZWICK_FUZZ_CHECK(sample.GetBits() >= 0);
        for (const auto count : sample.GetChecksumErrors()) PELZWICK_FUZZ_CHECK(count >= 0);
        if (const auto& rtp = sample.GetRtpCounts()) {
            for (const auto count : *rtp) PELZWICK_FUZZ_CHECK(count >= -1);
        }
    });
    doc.VisitPackets(0, SIZE_MAX, [](std::size_t, const auto& packet) {
        PELZWICK_FUZZ_CHECK(packet.GetRtpSeq() >= -1 && packet.GetRtpSeq() <= 65535);
    });
    return 0;
}
