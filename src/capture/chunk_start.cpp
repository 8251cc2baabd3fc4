#include "capture/chunk_start.h"

#include "capture/pcap_format.h"
#include "capture/record_walk.h"

#include <algorithm>

namespace pelzwick {

namespace {

using namespace pcap_format;
using record_walk::BlockTake;
using record_walk::CheckBlock;

// Headers in a row that must look like records for a place to be taken for
// the start of one.
constexpr int kPlausibleRecords = 8;
// How far apart the seconds of those records may be.
constexpr std::uint32_t kPlausibleSpan = 86'400;

// libpcap records: a captured length within the capture limit and the wire
// length, a wire length and a second above zero, the seconds within a day of
// each other, a fraction of a second below one second.
std::optional<std::size_t> GuessRecordStart(std::span<const std::uint8_t> bytes, std::size_t last,
                                            const PcapFileLayout& layout, std::uint32_t captureLimit) {
    const bool big = layout.bigEndian;
    const std::uint32_t fractionLimit = layout.nanoseconds ? 1'000'000'000u : 1'000'000u;
    for (std::size_t at = 0; at < last; ++at) {
        std::size_t record = at;
        int plausible = 0;
        std::uint32_t firstSecond = 0;
        bool fractionsOwn = false;  // some fraction differs from its record's captured length
        while (plausible < kPlausibleRecords && bytes.size() - record >= kRecordHeaderSize) {
            const std::uint8_t* header = bytes.data() + record;
            const std::uint32_t second = Field32(header + kRecordSeconds, big);
            const std::uint32_t fraction = Field32(header + kRecordFraction, big);
            const std::uint32_t captured = Field32(header + kRecordCaptured, big);
            const std::uint32_t wire = Field32(header + kRecordWire, big);
            if (plausible == 0) {
                firstSecond = second;
            }
            if (fraction >= fractionLimit || captured > captureLimit || captured > wire || wire == 0 || second == 0 ||
                second - firstSecond + kPlausibleSpan > 2 * kPlausibleSpan) {
                break;
            }
            fractionsOwn = fractionsOwn || fraction != captured;
            ++plausible;
            record += kRecordHeaderSize + captured;
            if (record > bytes.size()) {
                break;
            }
        }
        // A chain that runs past what was read is taken on what it showed.
        const bool runsPast = plausible > 0 && bytes.size() - std::min(record, bytes.size()) < kRecordHeaderSize;
        // Four bytes into the records of whole frames lies a chain as
        // plausible as theirs, whose fractions are their captured lengths.
        if ((plausible == kPlausibleRecords || runsPast) && fractionsOwn) {
            return at;
        }
    }
    return std::nullopt;
}

// pcapng blocks lie on four-byte boundaries: the first such place from which
// kPlausibleRecords blocks in a row, or the blocks up to the end of what was
// read, would be taken by the walk.
template <bool BigEndian>
std::optional<std::size_t> GuessBlockStart(std::span<const std::uint8_t> bytes, std::size_t last, std::uint32_t limit,
                                           const std::vector<bool>& interfaces) {
    for (std::size_t at = 0; at < last; at += 4) {
        std::size_t block = at;
        int plausible = 0;
        bool runsPast = false;
        while (plausible < kPlausibleRecords) {
            if (bytes.size() - block < kBlockHeaderSize) {
                runsPast = plausible > 0;
                break;
            }
            std::uint32_t total = 0;
            const BlockTake take =
                CheckBlock<BigEndian>(bytes.data() + block, bytes.size() - block, limit, interfaces, total);
            if (take == BlockTake::Refused) {
                break;
            }
            if (take == BlockTake::Unread) {
                runsPast = plausible > 0;
                break;
            }
            ++plausible;
            block += total;
        }
        if (plausible == kPlausibleRecords || runsPast) {
            return at;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> GuessFirstRecord(std::span<const std::uint8_t> bytes, std::size_t last,
                                            const PcapFileLayout& layout, std::uint32_t captureLimit) {
    if (layout.pcapng) {
        const std::vector<bool>& interfaces = layout.nanosecondInterfaces;
        return layout.bigEndian ? GuessBlockStart<true>(bytes, last, captureLimit, interfaces)
                                : GuessBlockStart<false>(bytes, last, captureLimit, interfaces);
    }
    return GuessRecordStart(bytes, last, layout, captureLimit);
}

}  // namespace pelzwick
