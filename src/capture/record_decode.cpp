#include "capture/record_decode.h"

#include <bit>
#include <cstring>

#include "capture/pcap_format.h"

namespace pelzwick {

using namespace pcap_format;

namespace {

// DecodeRecord for the pcapng packet block at `start`: the frame as libpcap
// hands it out, the seconds and the fraction of the interface's time stamp
// unit, the fraction scaled to microseconds.
void DecodeBlock(std::span<const std::uint8_t> bytes, std::size_t start, const PcapFileLayout& layout,
                 const bpf_program* filter, const CFrameAnalyzer& analyzer, DecodedBatch& decoded) {
    const bool big = layout.bigEndian;
    const std::uint8_t* block = bytes.data() + start;
    const bool nano = layout.nanosecondInterfaces[Field32(block + kEnhancedInterface, big)];
    const std::uint64_t stamp =
        std::uint64_t{Field32(block + kEnhancedStampHigh, big)} << 32 | Field32(block + kEnhancedStampLow, big);
    const std::uint64_t unit = nano ? 1'000'000'000 : 1'000'000;
    // The walk leaves time stamps past 2106 to libpcap, so the seconds fit.
    const auto seconds = static_cast<std::uint32_t>(stamp / unit);
    const auto fraction = static_cast<std::int32_t>(nano ? stamp % unit / 1000 : stamp % unit);
    const std::uint32_t capturedLength = Field32(block + kEnhancedCaptured, big);
    const std::uint32_t wireLength = Field32(block + kEnhancedWire, big);
    const std::span<const std::uint8_t> data = bytes.subspan(start + kEnhancedData, capturedLength);
    DecodeFrame(seconds, fraction, capturedLength, wireLength, data, filter, analyzer, decoded);
}

}  // namespace

void DecodeFrame(std::uint32_t seconds, std::int32_t fraction, std::uint32_t capturedLength, std::uint32_t wireLength,
                 std::span<const std::uint8_t> data, const bpf_program* filter, const CFrameAnalyzer& analyzer,
                 DecodedBatch& decoded) {
    if (filter != nullptr) {
        pcap_pkthdr pcapHeader{};
        pcapHeader.ts.tv_sec = seconds;
        pcapHeader.ts.tv_usec = fraction;
        pcapHeader.caplen = capturedLength;
        pcapHeader.len = wireLength;
        if (pcap_offline_filter(filter, &pcapHeader, data.data()) == 0) {
            return;
        }
    }
    CaptureHeader header;
    // The decoder copies seconds and microseconds as one 8-byte time stamp;
    // written as one word, that read is taken from the store instead of
    // waiting for two separate stores to drain.
    static_assert(offsetof(CaptureHeader, seconds) == 0 && offsetof(CaptureHeader, microseconds) == 4);
    std::uint64_t stamp = std::endian::native == std::endian::little
                              ? std::uint64_t{seconds} | std::uint64_t{static_cast<std::uint32_t>(fraction)} << 32
                              : std::uint64_t{seconds} << 32 | std::uint64_t{static_cast<std::uint32_t>(fraction)};
    asm("" : "+r"(stamp));  // keeps the compiler from splitting the store again
    std::memcpy(static_cast<void*>(&header), &stamp, sizeof stamp);
    header.capturedLength = capturedLength;
    header.wireLength = wireLength;
    analyzer.DecodeInto(header, data, decoded);
}

void DecodeRecord(std::span<const std::uint8_t> bytes, std::size_t start, const PcapFileLayout& layout,
                  const bpf_program* filter, const CFrameAnalyzer& analyzer, DecodedBatch& decoded) {
    if (layout.pcapng) {
        DecodeBlock(bytes, start, layout, filter, analyzer, decoded);
        return;
    }
    // libpcap: nanoseconds cut to microseconds, the 32-bit fields as the
    // run's record header takes them.
    const bool big = layout.bigEndian;
    const std::uint8_t* record = bytes.data() + start;
    const std::uint32_t seconds = Field32(record + kRecordSeconds, big);
    const std::uint32_t rawFraction = Field32(record + kRecordFraction, big);
    const std::uint32_t capturedLength = Field32(record + kRecordCaptured, big);
    const std::uint32_t wireLength = Field32(record + kRecordWire, big);
    const std::span<const std::uint8_t> data = bytes.subspan(start + kRecordHeaderSize, capturedLength);
    // libpcap takes a fraction in the machine's byte order as signed and one
    // it swaps as unsigned, then divides nanoseconds: a fraction past 2^31
    // of a file in the machine's order goes back in time (and one of 10^9 or
    // more forward, either way), as libpcap hands it out.
    const bool swapped = big != (std::endian::native == std::endian::big);
    std::int32_t fraction = static_cast<std::int32_t>(rawFraction);
    if (layout.nanoseconds) {
        fraction = swapped ? static_cast<std::int32_t>(rawFraction / 1000) : fraction / 1000;
    }
    DecodeFrame(seconds, fraction, capturedLength, wireLength, data, filter, analyzer, decoded);
}

void DecodeTask(ReadTask& task, const PcapFileLayout& layout, const bpf_program* filter,
                const CFrameAnalyzer& analyzer) {
    task.decoded.clear();
    for (const std::uint32_t start : task.starts) {
        DecodeRecord(task.Read(), start, layout, filter, analyzer, task.decoded);
    }
}

}  // namespace pelzwick
