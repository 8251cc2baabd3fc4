#include "capture/parallel_pcap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "analysis/byte_reader.h"
#include "capture/capture_input.h"
#include "capture/frame_analysis.h"

namespace pelzwick {

namespace {

constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kRecordHeaderSize = 16;
// The bytes of a plain file one task reads, walks and decodes: small enough
// to stay in the cache from the read to the decoding, large enough that a
// task holds over a thousand records.
constexpr std::size_t kChunkSize = std::size_t{256} << 10;
// The bytes one task reads from a pipe or standard input.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Tasks read ahead of the one the sink takes next, per worker.
constexpr std::size_t kTasksPerWorker = 3;

// A 32-bit field of a record header in the file's byte order.
std::uint32_t Field32(const std::uint8_t* at, bool bigEndian) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return bigEndian == (std::endian::native == std::endian::big) ? value : __builtin_bswap32(value);
}

std::uint32_t CapturedLengthAt(std::span<const std::uint8_t> bytes, std::size_t record, bool bigEndian) {
    return Field32(bytes.data() + record + 8, bigEndian);
}

constexpr std::uint64_t kNoStart = UINT64_MAX;
// Headers in a row that must look like records for a place to be taken for
// the start of one.
constexpr int kPlausibleRecords = 8;
// How far apart the seconds of those records may be.
constexpr std::uint32_t kPlausibleSpan = 86'400;

// One block of whole records and what its frames became.
struct Task {
    std::uint64_t sequence = 0;
    std::vector<std::uint8_t> bytes;    // `used` of them hold records
    std::size_t used = 0;
    std::vector<std::uint32_t> starts;  // a stream block's records: their offsets in `bytes`
    DecodedBatch decoded;               // the frames the filter selects, in order
    // A chunk of a plain file: where its walk began (kNoStart: nowhere),
    // where the next chunk's first record starts, and whether the walk ends
    // here.
    std::uint64_t walkedFrom = 0;
    std::uint64_t walkEnd = 0;
    bool ended = false;

    std::span<const std::uint8_t> Read() const { return std::span<const std::uint8_t>(bytes).first(used); }
};

// Hands `visit` the offsets of the records lying wholly inside bytes[at, end)
// that start before `ownedEnd`, in order, and returns the offset of the first
// one it did not take: one not wholly inside, one starting at or after
// `ownedEnd`, or one whose captured length exceeds `limit` (then `tooLong`).
// The next record's offset is known before `visit` runs, so reading its
// header need not wait for what `visit` does.
template <bool BigEndian, typename Visit>
std::size_t WalkRecordsIn(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                          std::uint32_t limit, Visit& visit, bool& tooLong) {
    const std::uint8_t* data = bytes.data();
    const std::size_t end = bytes.size();
    while (at < ownedEnd && at <= end && end - at >= kRecordHeaderSize) {
        const std::uint32_t captured = Field32(data + at + 8, BigEndian);
        if (captured > limit) {
            tooLong = true;
            break;
        }
        if (end - at - kRecordHeaderSize < captured) {
            break;
        }
        const std::size_t next = at + kRecordHeaderSize + captured;
        visit(at);
        at = next;
    }
    return at;
}

// pcapng blocks.
constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kObsoletePacketBlock = 2;
constexpr std::uint32_t kSimplePacketBlock = 3;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::size_t kBlockHeaderSize = 8;     // type, total length
constexpr std::size_t kEnhancedFixedSize = 32;  // header, interface, time stamp, lengths, trailing length
// Longer blocks are left to libpcap: a frame within the capture limit and
// its options fit in far less.
constexpr std::uint32_t kLongestOwnBlock = 262'144 + 65'536;

enum class BlockTake : std::uint8_t { Frame, Skipped, Unread, Refused };

// What the walk makes of the pcapng block at bytes[at, end): a frame it
// takes, a block libpcap passes over, one not wholly read yet (its length
// in `total`), or one it leaves to libpcap with everything after it: another
// section or interface, a simple or obsolete packet block, any length or
// frame libpcap might read otherwise or refuse.
template <bool BigEndian>
BlockTake CheckBlock(const std::uint8_t* block, std::size_t available, std::uint32_t limit, std::size_t interfaces,
                     std::uint32_t& total) {
    const std::uint32_t type = Field32(block, BigEndian);
    total = Field32(block + 4, BigEndian);
    if (type == kSectionHeaderBlock || type == kInterfaceBlock || type == kObsoletePacketBlock ||
        type == kSimplePacketBlock || total < kBlockHeaderSize + 4 || total % 4 != 0 || total > kLongestOwnBlock) {
        return BlockTake::Refused;
    }
    if (available < total) {
        return BlockTake::Unread;
    }
    if (Field32(block + total - 4, BigEndian) != total) {
        return BlockTake::Refused;
    }
    if (type != kEnhancedPacketBlock) {
        return BlockTake::Skipped;
    }
    if (total < kEnhancedFixedSize) {
        return BlockTake::Refused;
    }
    const std::uint32_t captured = Field32(block + 20, BigEndian);
    if (Field32(block + 8, BigEndian) >= interfaces || captured > limit || captured > Field32(block + 24, BigEndian) ||
        captured > total - kEnhancedFixedSize) {
        return BlockTake::Refused;
    }
    return BlockTake::Frame;
}

// WalkRecordsIn for pcapng blocks: `visit` is handed the frames' blocks,
// the blocks libpcap passes over are passed over, and `tooLong` tells a
// block left to libpcap.
template <bool BigEndian, typename Visit>
std::size_t WalkBlocksIn(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                         std::uint32_t limit, std::size_t interfaces, Visit& visit, bool& tooLong) {
    const std::uint8_t* data = bytes.data();
    const std::size_t end = bytes.size();
    while (at < ownedEnd && at <= end && end - at >= kBlockHeaderSize) {
        std::uint32_t total = 0;
        const BlockTake take = CheckBlock<BigEndian>(data + at, end - at, limit, interfaces, total);
        if (take == BlockTake::Refused) {
            tooLong = true;
            break;
        }
        if (take == BlockTake::Unread) {
            break;
        }
        const std::size_t next = at + total;
        if (take == BlockTake::Frame) {
            visit(at);
        }
        at = next;
    }
    return at;
}

template <typename Visit>
std::size_t WalkRecords(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                        const PcapFileLayout& layout, std::uint32_t limit, Visit&& visit, bool& tooLong) {
    if (layout.pcapng) {
        const std::size_t interfaces = layout.nanosecondInterfaces.size();
        return layout.bigEndian ? WalkBlocksIn<true>(bytes, at, ownedEnd, limit, interfaces, visit, tooLong)
                                : WalkBlocksIn<false>(bytes, at, ownedEnd, limit, interfaces, visit, tooLong);
    }
    return layout.bigEndian ? WalkRecordsIn<true>(bytes, at, ownedEnd, limit, visit, tooLong)
                            : WalkRecordsIn<false>(bytes, at, ownedEnd, limit, visit, tooLong);
}

// The bytes from `at` on that the walk must have read to go past the record
// or block there.
std::size_t RecordNeeds(std::span<const std::uint8_t> bytes, std::size_t at, const PcapFileLayout& layout) {
    const std::size_t header = layout.pcapng ? kBlockHeaderSize : kRecordHeaderSize;
    if (bytes.size() < at + header) {
        return at + header;
    }
    return layout.pcapng ? at + Field32(bytes.data() + at + 4, layout.bigEndian)
                         : at + kRecordHeaderSize + CapturedLengthAt(bytes, at, layout.bigEndian);
}

// A frame with the time stamp and lengths libpcap hands out, appended to
// `decoded` (decoded and verified) when the filter selects it.
void DecodeFrame(std::uint32_t seconds, std::int32_t fraction, std::uint32_t capturedLength, std::uint32_t wireLength,
                 std::span<const std::uint8_t> data, const bpf_program* filter, const CFrameAnalyzer& analyzer,
                 DecodedBatch& decoded) {
    if (filter != nullptr) {
        pcap_pkthdr pcapHeader{};
        pcapHeader.ts.tv_sec = static_cast<std::int32_t>(seconds);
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

// DecodeRecord for the pcapng packet block at `start`: the frame as libpcap
// hands it out, the seconds and the fraction of the interface's time stamp
// unit, the fraction scaled to microseconds.
void DecodeBlock(std::span<const std::uint8_t> bytes, std::size_t start, const PcapFileLayout& layout,
                 const bpf_program* filter, const CFrameAnalyzer& analyzer, DecodedBatch& decoded) {
    const bool big = layout.bigEndian;
    const std::uint8_t* block = bytes.data() + start;
    const bool nano = layout.nanosecondInterfaces[Field32(block + 8, big)];
    const std::uint64_t stamp = std::uint64_t{Field32(block + 12, big)} << 32 | Field32(block + 16, big);
    const std::uint64_t unit = nano ? 1'000'000'000 : 1'000'000;
    const auto seconds = static_cast<std::int32_t>(stamp / unit);
    const auto fraction = static_cast<std::int32_t>(nano ? stamp % unit / 1000 : stamp % unit);
    const std::uint32_t capturedLength = Field32(block + 20, big);
    const std::uint32_t wireLength = Field32(block + 24, big);
    const std::span<const std::uint8_t> data = bytes.subspan(start + 28, capturedLength);
    DecodeFrame(static_cast<std::uint32_t>(seconds), fraction, capturedLength, wireLength, data, filter, analyzer,
                decoded);
}

// Where the first pcapng block of a chunk probably starts: the first place
// (blocks lie on four-byte boundaries) from which kPlausibleRecords blocks in
// a row, or the blocks up to the end of what was read, would be taken by the
// walk.
template <bool BigEndian>
std::optional<std::size_t> GuessBlockStart(std::span<const std::uint8_t> bytes, std::size_t last, std::uint32_t limit,
                                           std::size_t interfaces) {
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
            const BlockTake take = CheckBlock<BigEndian>(bytes.data() + block, bytes.size() - block, limit, interfaces, total);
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

std::size_t WalkRecords(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t ownedEnd,
                        const PcapFileLayout& layout, std::uint32_t limit, std::vector<std::uint32_t>& starts,
                        bool& tooLong) {
    return WalkRecords(bytes, at, ownedEnd, layout, limit,
                       [&starts](std::size_t record) { starts.push_back(static_cast<std::uint32_t>(record)); },
                       tooLong);
}

// What the frame of the record at `start` of `bytes` became, appended to
// `decoded` when the filter selects it: the frame as libpcap hands it out
// (nanoseconds cut to microseconds, the 32-bit fields as the run's record
// header takes them), decoded and verified.
void DecodeRecord(std::span<const std::uint8_t> bytes, std::size_t start, const PcapFileLayout& layout,
                  const bpf_program* filter, const CFrameAnalyzer& analyzer, DecodedBatch& decoded) {
    if (layout.pcapng) {
        DecodeBlock(bytes, start, layout, filter, analyzer, decoded);
        return;
    }
    const bool big = layout.bigEndian;
    const std::uint8_t* record = bytes.data() + start;
    const std::uint32_t seconds = Field32(record, big);
    const std::uint32_t rawFraction = Field32(record + 4, big);
    const std::uint32_t capturedLength = Field32(record + 8, big);
    const std::uint32_t wireLength = Field32(record + 12, big);
    const std::span<const std::uint8_t> data = bytes.subspan(start + kRecordHeaderSize, capturedLength);
    // libpcap reads the fraction unsigned and divides nanoseconds as such.
    const auto fraction = static_cast<std::int32_t>(layout.nanoseconds ? rawFraction / 1000 : rawFraction);
    DecodeFrame(seconds, fraction, capturedLength, wireLength, data, filter, analyzer, decoded);
}

// What the frames of a task's walked records became.
void DecodeTask(Task& task, const PcapFileLayout& layout, const bpf_program* filter, const CFrameAnalyzer& analyzer) {
    task.decoded.clear();
    for (const std::uint32_t start : task.starts) {
        DecodeRecord(task.Read(), start, layout, filter, analyzer, task.decoded);
    }
}

// The records of a plain file, in chunks of kChunkSize bytes at fixed
// places, read with positioned reads so that any thread can read any chunk.
// A chunk holds the records that start inside it; the one that runs past its
// end is completed by one more read. Walking a chunk needs where its first
// record starts, which the walk of the chunk before it gives.
class FileChunks {
public:
    FileChunks(const CaptureInput& source, const PcapFileLayout& fileLayout, std::uint32_t limit)
        : input(source), layout(fileLayout), captureLimit(limit), begin(source.GetPosition()),
          end(std::max(source.GetSourceLength(), begin)) {}

    std::uint64_t Begin() const { return begin; }
    std::uint64_t Count() const { return (end - begin + kChunkSize - 1) / kChunkSize; }

    void Read(Task& task, std::uint64_t chunk) const {
        task.sequence = chunk;
        const std::uint64_t from = ChunkBegin(chunk);
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, end - from));
        if (task.bytes.size() < kChunkSize) {
            task.bytes.resize(kChunkSize);
        }
        task.used = input.ReadAt(from, std::span(task.bytes).first(length));
    }

    // Walks the records of the chunk read into `task` from `start` (where its
    // first record begins, at or after the chunk's beginning) and returns
    // where the next chunk's first record begins, or where the walk ended
    // (`ended`): at the end of the file, at a record cut by it or by a failed
    // read, at a record longer than the capture limit. The last chunk ends it.
    // Each record is handed to `visit` (the bytes read so far and its offset
    // in them) as the walk finds it.
    template <typename Visit>
    std::uint64_t Walk(Task& task, std::uint64_t start, bool& ended, Visit visit) const {
        const std::uint64_t from = ChunkBegin(task.sequence);
        if (start - from >= kChunkSize) {
            ended = task.sequence + 1 >= Count();
            return start;  // a record of an earlier chunk covers this one
        }
        auto at = static_cast<std::size_t>(start - from);
        for (;;) {
            bool tooLong = false;
            const std::span<const std::uint8_t> bytes = task.Read();
            at = WalkRecords(bytes, at, kChunkSize, layout, captureLimit,
                             [&](std::size_t record) { visit(bytes, record); }, tooLong);
            if (tooLong) {
                ended = true;
                break;
            }
            if (at >= kChunkSize) {
                ended = task.sequence + 1 >= Count();
                break;
            }
            // The record at `at` is not wholly read: read on into it.
            if (!Extend(task, from, RecordNeeds(task.Read(), at, layout))) {
                ended = true;
                break;
            }
        }
        return from + at;
    }

    // Where the first record of the chunk read into `task` probably starts,
    // found without the walk of the chunks before it: the first place from
    // which kPlausibleRecords headers in a row look like records (a
    // captured length within the capture limit and the wire length, a wire
    // length and a second above zero, the seconds within a day of each
    // other, a fraction of a second below one second), or kNoStart. The walk from
    // the true start decides; a wrong guess only costs a second walk.
    std::uint64_t GuessStart(const Task& task) const {
        const std::uint64_t from = ChunkBegin(task.sequence);
        if (task.sequence == 0) {
            return from;
        }
        const std::span<const std::uint8_t> bytes = task.Read();
        if (layout.pcapng) {
            const std::size_t interfaces = layout.nanosecondInterfaces.size();
            const std::size_t last = std::min(bytes.size(), kChunkSize);
            const auto at = layout.bigEndian ? GuessBlockStart<true>(bytes, last, captureLimit, interfaces)
                                             : GuessBlockStart<false>(bytes, last, captureLimit, interfaces);
            return at ? from + *at : kNoStart;
        }
        const std::uint32_t fractionLimit = layout.nanoseconds ? 1'000'000'000u : 1'000'000u;
        const std::size_t last = std::min(bytes.size(), kChunkSize);
        for (std::size_t at = 0; at < last; ++at) {
            std::size_t record = at;
            int plausible = 0;
            std::uint32_t firstSecond = 0;
            bool fractionsOwn = false;  // some fraction differs from its record's captured length
            while (plausible < kPlausibleRecords && bytes.size() - record >= kRecordHeaderSize) {
                const std::uint8_t* header = bytes.data() + record;
                const std::uint32_t second = Field32(header, layout.bigEndian);
                const std::uint32_t captured = Field32(header + 8, layout.bigEndian);
                const std::uint32_t wire = Field32(header + 12, layout.bigEndian);
                if (plausible == 0) {
                    firstSecond = second;
                }
                if (Field32(header + 4, layout.bigEndian) >= fractionLimit || captured > captureLimit ||
                    captured > wire || wire == 0 || second == 0 || second - firstSecond + kPlausibleSpan > 2 * kPlausibleSpan) {
                    break;
                }
                fractionsOwn = fractionsOwn || Field32(header + 4, layout.bigEndian) != captured;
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
                return from + at;
            }
        }
        return kNoStart;
    }

private:
    std::uint64_t ChunkBegin(std::uint64_t chunk) const { return begin + chunk * kChunkSize; }

    // Reads the task's bytes on up to `need`; false when the file ends first.
    bool Extend(Task& task, std::uint64_t from, std::size_t need) const {
        if (task.bytes.size() < need) {
            task.bytes.resize(need);
        }
        task.used += input.ReadAt(from + task.used, std::span(task.bytes).subspan(task.used, need - task.used));
        return task.used >= need;
    }

    const CaptureInput& input;
    const PcapFileLayout& layout;
    const std::uint32_t captureLimit;
    const std::uint64_t begin;  // where the first record starts
    const std::uint64_t end;    // the length of the file when the load began
};

// Walks the chunk read into `task` from `start` and decodes each record as
// the walk finds it into task.decoded; returns what FileChunks::Walk does.
std::uint64_t WalkAndDecodeChunk(const FileChunks& chunks, Task& task, std::uint64_t start, bool& ended,
                                 const PcapFileLayout& layout, const bpf_program* filter,
                                 const CFrameAnalyzer& analyzer) {
    task.decoded.clear();
    return chunks.Walk(task, start, ended, [&](std::span<const std::uint8_t> bytes, std::size_t record) {
        DecodeRecord(bytes, record, layout, filter, analyzer, task.decoded);
    });
}

// The records of a pipe or standard input, read strictly forward in blocks
// of kBlockSize; a record cut by a block's end is carried to the front of
// the next block.
class StreamBlocks {
public:
    StreamBlocks(CaptureInput& source, const PcapFileLayout& fileLayout, std::uint32_t limit)
        : input(source), layout(fileLayout), captureLimit(limit) {}

    // Reads the next block into `task` and walks it; `ended` when the walk
    // goes no further (the input ended, or a record is longer than the
    // capture limit). What the walk did not take is then in Rest().
    void Next(Task& task, std::uint64_t sequence, bool& ended) {
        task.sequence = sequence;
        task.starts.clear();
        if (task.bytes.size() < carry.size() + kBlockSize) {
            task.bytes.resize(carry.size() + kBlockSize);
        }
        std::copy(carry.begin(), carry.end(), task.bytes.begin());
        const std::size_t got = input.Read(std::span(task.bytes).subspan(carry.size(), kBlockSize));
        task.used = carry.size() + got;
        bool tooLong = false;
        const std::size_t at =
            WalkRecords(task.Read(), 0, task.used, layout, captureLimit, task.starts, tooLong);
        ended = got == 0 || tooLong;
        carry.assign(task.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     task.bytes.begin() + static_cast<std::ptrdiff_t>(task.used));
    }

    std::vector<std::uint8_t> Rest() { return std::move(carry); }

private:
    CaptureInput& input;
    const PcapFileLayout& layout;
    const std::uint32_t captureLimit;
    std::vector<std::uint8_t> carry;
};

// Positions a plain file where the walk ended, for libpcap to read on from
// there; a file cut below that point while it was read has nothing left.
void EndFileWalk(CaptureInput& input, std::uint64_t walkEnd, ParallelReadEnd& end) {
    const std::uint64_t length = input.GetCurrentLength();
    if (length < walkEnd) {
        end.shrank = "the file shrank to " + std::to_string(length) + " bytes while it was read";
    }
    input.SeekTo(walkEnd);
}

// Walk, decoding and hand-over on the calling thread alone.
ParallelReadEnd ReadOnThisThread(CaptureInput& input, const PcapFileLayout& layout, std::uint32_t captureLimit,
                                 const bpf_program* filter, const CFrameAnalyzer& analyzer, IFrameBatchSink& sink) {
    ParallelReadEnd end;
    Task task;
    bool ended = false;
    const auto hand = [&] {
        DecodeTask(task, layout, filter, analyzer);
        return task.decoded.packets.empty() || sink.TakeBatch(task.decoded);
    };
    if (input.IsPlainFile()) {
        const FileChunks chunks(input, layout, captureLimit);
        std::uint64_t start = chunks.Begin();
        for (std::uint64_t chunk = 0; chunk < chunks.Count() && !ended; ++chunk) {
            chunks.Read(task, chunk);
            start = WalkAndDecodeChunk(chunks, task, start, ended, layout, filter, analyzer);
            if (!task.decoded.packets.empty() && !sink.TakeBatch(task.decoded)) {
                end.stopped = true;
                return end;
            }
        }
        EndFileWalk(input, start, end);
        return end;
    }
    StreamBlocks blocks(input, layout, captureLimit);
    for (std::uint64_t sequence = 0; !ended; ++sequence) {
        blocks.Next(task, sequence, ended);
        if (!hand()) {
            end.stopped = true;
            return end;
        }
    }
    end.rest = blocks.Rest();
    return end;
}

// The threads of a parallel read. For a plain file every worker reads,
// walks (in chunk order, one after the other) and decodes whole chunks; for
// a pipe one thread reads and walks the blocks and the workers decode them.
// The calling thread hands the decoded tasks to the sink in their order.
class Pipeline {
public:
    Pipeline(CaptureInput& source, const PcapFileLayout& fileLayout, std::uint32_t limit, const bpf_program* program,
             const CFrameAnalyzer& frameAnalyzer, unsigned workerCount)
        : input(source), layout(fileLayout), captureLimit(limit), filter(program), analyzer(frameAnalyzer),
          workers(std::max(workerCount, 1u)), maxInFlight(workers * kTasksPerWorker + 1) {}

    ParallelReadEnd Run(IFrameBatchSink& sink) {
        std::vector<std::thread> threads;
        std::unique_ptr<FileChunks> chunks;
        if (input.IsPlainFile()) {
            chunks = std::make_unique<FileChunks>(input, layout, captureLimit);
            walkAt = chunks->Begin();
            for (unsigned i = 0; i < workers; ++i) {
                threads.emplace_back([this, &chunks] {
                    pthread_setname_np(pthread_self(), "pelzwick-read");
                    Guarded([this, &chunks] { ReadChunks(*chunks); });
                });
            }
        } else {
            threads.emplace_back([this] {
                pthread_setname_np(pthread_self(), "pelzwick-walk");
                Guarded([this] { WalkStream(); });
            });
            for (unsigned i = 0; i < workers; ++i) {
                threads.emplace_back([this] {
                    pthread_setname_np(pthread_self(), "pelzwick-decode");
                    Guarded([this] { DecodeWalked(); });
                });
            }
        }
        ParallelReadEnd end;
        try {
            end.stopped = chunks ? TakeChunks(*chunks, sink) : Consume(sink);
        } catch (...) {
            Fail(std::current_exception());
        }
        {
            std::lock_guard guard(mutex);
            stop = stop || end.stopped;
        }
        NotifyAll();
        for (auto& thread : threads) {
            thread.join();
        }
        if (error) {
            std::rethrow_exception(error);
        }
        if (chunks && !end.stopped) {
            EndFileWalk(input, walkAt, end);
        }
        end.rest = std::move(rest);
        return end;
    }

private:
    template <typename Body>
    void Guarded(Body body) {
        try {
            body();
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    void Fail(std::exception_ptr failure) {
        {
            std::lock_guard guard(mutex);
            if (!error) {
                error = failure;
            }
            stop = true;
        }
        NotifyAll();
    }

    void NotifyAll() {
        workReady.notify_all();
        decodedReady.notify_all();
        spaceReady.notify_all();
    }

    // Under the mutex.
    std::unique_ptr<Task> TakeFreeTaskLocked() {
        if (spare.empty()) {
            return std::make_unique<Task>();
        }
        auto task = std::move(spare.back());
        spare.pop_back();
        return task;
    }

    void Decoded(std::unique_ptr<Task> task) {
        {
            std::lock_guard guard(mutex);
            const std::uint64_t sequence = task->sequence;
            decoded.emplace(sequence, std::move(task));
        }
        decodedReady.notify_one();
    }

    // A worker of a plain file: claims the next chunk, reads it, walks it
    // from where its first record probably starts and decodes it, without
    // waiting for any other chunk. The calling thread checks the guesses in
    // order (TakeChunks).
    void ReadChunks(const FileChunks& chunks) {
        const std::uint64_t count = chunks.Count();
        for (;;) {
            std::unique_ptr<Task> task;
            std::uint64_t chunk = 0;
            {
                std::unique_lock guard(mutex);
                workReady.wait(guard, [&] {
                    return stop || walkEnded || nextChunk >= count || nextChunk < taken + maxInFlight;
                });
                if (stop || walkEnded || nextChunk >= count) {
                    return;
                }
                chunk = nextChunk++;
                task = TakeFreeTaskLocked();
            }
            chunks.Read(*task, chunk);
            WalkAndDecode(chunks, *task, chunks.GuessStart(*task));
            Decoded(std::move(task));
        }
    }

    void WalkAndDecode(const FileChunks& chunks, Task& task, std::uint64_t start) const {
        task.walkedFrom = start;
        task.ended = false;
        if (start == kNoStart) {
            task.decoded.clear();
            return;
        }
        task.walkEnd = WalkAndDecodeChunk(chunks, task, start, task.ended, layout, filter, analyzer);
    }

    // Hands the chunks of a plain file to the sink in their order. A chunk
    // walked from elsewhere than where the walk of the chunks before it
    // says its first record starts is walked and decoded again here. True
    // when the sink stopped.
    bool TakeChunks(const FileChunks& chunks, IFrameBatchSink& sink) {
        std::uint64_t start = chunks.Begin();
        bool more = true;
        bool ended = chunks.Count() == 0;
        for (std::uint64_t next = 0; more && !ended; ++next) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock guard(mutex);
                decodedReady.wait(guard, [&] { return stop || decoded.contains(next); });
                if (stop) {
                    return false;
                }
                const auto found = decoded.find(next);
                task = std::move(found->second);
                decoded.erase(found);
            }
            if (task->walkedFrom != start) {
                WalkAndDecode(chunks, *task, start);
            }
            start = task->walkEnd;
            ended = task->ended;
            more = task->decoded.packets.empty() || sink.TakeBatch(task->decoded);
            {
                std::lock_guard guard(mutex);
                ++taken;
                spare.push_back(std::move(task));
                walkEnded = ended || !more;
                walkAt = start;
            }
            workReady.notify_one();
        }
        NotifyAll();
        return !more;
    }

    // The walking thread of a pipe.
    void WalkStream() {
        StreamBlocks blocks(input, layout, captureLimit);
        for (std::uint64_t sequence = 0;; ++sequence) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock guard(mutex);
                spaceReady.wait(guard, [this] { return stop || inFlight < maxInFlight; });
                if (stop) {
                    break;
                }
                ++inFlight;
                task = TakeFreeTaskLocked();
            }
            bool ended = false;
            blocks.Next(*task, sequence, ended);
            {
                std::lock_guard guard(mutex);
                pending.push_back(std::move(task));
                walkedChunks = sequence + 1;
                walkEnded = ended;
            }
            workReady.notify_one();
            if (ended) {
                break;
            }
        }
        std::lock_guard guard(mutex);
        rest = blocks.Rest();
        walkEnded = true;
        workReady.notify_all();
        decodedReady.notify_all();
    }

    // A decoding worker of a pipe.
    void DecodeWalked() {
        for (;;) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock guard(mutex);
                workReady.wait(guard, [this] { return stop || !pending.empty() || walkEnded; });
                if (stop || pending.empty()) {
                    return;
                }
                task = std::move(pending.front());
                pending.pop_front();
            }
            DecodeTask(*task, layout, filter, analyzer);
            Decoded(std::move(task));
        }
    }

    // Hands the decoded tasks to the sink in their order; true when the sink stopped.
    bool Consume(IFrameBatchSink& sink) {
        for (std::uint64_t next = 0;; ++next) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock guard(mutex);
                decodedReady.wait(guard, [&] {
                    return stop || decoded.contains(next) || (walkEnded && next >= walkedChunks);
                });
                if (stop) {
                    return false;
                }
                const auto found = decoded.find(next);
                if (found == decoded.end()) {
                    return false;  // everything walked has been taken
                }
                task = std::move(found->second);
                decoded.erase(found);
            }
            const bool more = task->decoded.packets.empty() || sink.TakeBatch(task->decoded);
            {
                std::lock_guard guard(mutex);
                --inFlight;
                ++taken;
                spare.push_back(std::move(task));
            }
            spaceReady.notify_one();  // the walk of a pipe
            workReady.notify_one();   // a worker of a file may read on
            if (!more) {
                return true;
            }
        }
    }

    CaptureInput& input;
    const PcapFileLayout& layout;
    const std::uint32_t captureLimit;
    const bpf_program* filter;
    const CFrameAnalyzer& analyzer;
    const unsigned workers;
    const std::size_t maxInFlight;

    std::mutex mutex;
    std::condition_variable workReady;     // workers: a block walked, room to read, the walk's end, stop
    std::condition_variable decodedReady;  // the calling thread: a task decoded, the walk's end, stop
    std::condition_variable spaceReady;    // reading: a task taken, the walk's end, stop
    std::deque<std::unique_ptr<Task>> pending;               // pipe: walked, not yet decoded
    std::map<std::uint64_t, std::unique_ptr<Task>> decoded;  // decoded, not yet taken
    std::vector<std::unique_ptr<Task>> spare;                // taken, for reuse
    std::size_t inFlight = 0;       // read and not yet taken
    std::uint64_t taken = 0;        // tasks the sink has taken
    std::uint64_t nextChunk = 0;    // file: the next chunk to claim
    std::uint64_t walkedChunks = 0; // pipe: blocks walked
    std::uint64_t walkAt = 0;       // file: where the walk ended
    bool walkEnded = false;         // no block after the walked ones holds records; file: no chunk to read
    bool stop = false;
    std::exception_ptr error;
    std::vector<std::uint8_t> rest;
};

}  // namespace

bool IsPlainLinkType(std::uint32_t linkType) {
    // libpcap rewrites what it reads of some link types: the USB headers
    // (and the length of some mmapped USB records), NFLOG's lengths, the
    // CAN identifier behind a Linux cooked header. The cooked types are
    // read here all the same, since nothing decoded here reads a CAN frame;
    // every other type is left to libpcap.
    static constexpr std::array<std::uint16_t, 10> kPlainLinkTypes = {0, 1, 12, 14, 101, 108, 113, 228, 229, 276};
    return linkType <= 0xFFFF &&
           std::find(kPlainLinkTypes.begin(), kPlainLinkTypes.end(), linkType) != kPlainLinkTypes.end();
}

std::optional<PcapFileLayout> ParsePcapLayout(std::span<const std::uint8_t> head) {
    if (head.size() < kFileHeaderSize) {
        return std::nullopt;
    }
    PcapFileLayout layout;
    layout.header.assign(head.begin(), head.begin() + kFileHeaderSize);
    ByteReader little(head.first(kFileHeaderSize));
    const std::uint32_t magic = little.le32();
    switch (magic) {
    case 0xA1B2C3D4: break;
    case 0xA1B23C4D: layout.nanoseconds = true; break;
    case 0xD4C3B2A1: layout.bigEndian = true; break;
    case 0x4D3CB2A1: layout.bigEndian = true, layout.nanoseconds = true; break;
    default: return std::nullopt;
    }
    ByteReader reader(head.subspan(4, 4));
    const std::uint16_t major = layout.bigEndian ? reader.be16() : reader.le16();
    const std::uint16_t minor = layout.bigEndian ? reader.be16() : reader.le16();
    if (major != 2 || minor != 4) {
        return std::nullopt;  // older layouts swap the length fields
    }
    // The last field: the link type, with high bits (the length of a frame
    // check sequence, reserved bits) left to libpcap.
    ByteReader network(head.subspan(20, 4));
    if (!IsPlainLinkType(layout.bigEndian ? network.be32() : network.le32())) {
        return std::nullopt;
    }
    return layout;
}

std::optional<PcapFileLayout>
ParsePcapngLayout(const std::function<std::span<const std::uint8_t>(std::size_t)>& peek) {
    constexpr std::size_t kLongestHead = std::size_t{64} << 10;
    std::span<const std::uint8_t> head = peek(kBlockHeaderSize + 4);
    if (head.size() < kBlockHeaderSize + 4 || Field32(head.data(), false) != kSectionHeaderBlock) {
        return std::nullopt;
    }
    PcapFileLayout layout;
    layout.pcapng = true;
    const std::uint32_t byteOrder = Field32(head.data() + 8, false);
    if (byteOrder == 0x4D3C2B1A) {
        layout.bigEndian = true;
    } else if (byteOrder != 0x1A2B3C4D) {
        return std::nullopt;
    }
    const bool big = layout.bigEndian;
    // A whole block at `at` of at least `least` bytes, within the head's bound.
    const auto block = [&](std::size_t at, std::size_t least) -> std::optional<std::uint32_t> {
        head = peek(at + kBlockHeaderSize);
        if (head.size() < at + kBlockHeaderSize) {
            return std::nullopt;
        }
        const std::uint32_t total = Field32(head.data() + at + 4, big);
        if (total < least || total % 4 != 0 || total > kLongestHead - at) {
            return std::nullopt;
        }
        head = peek(at + total);
        if (head.size() < at + total || Field32(head.data() + at + total - 4, big) != total) {
            return std::nullopt;
        }
        return total;
    };
    const auto field16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(big ? head[at] << 8 | head[at + 1] : head[at + 1] << 8 | head[at]);
    };
    const std::optional<std::uint32_t> section = block(0, 28);
    if (!section || field16(12) != 1 || field16(14) != 0) {
        return std::nullopt;
    }
    std::size_t at = *section;
    std::uint16_t linkType = 0;
    std::uint32_t snapshot = 0;
    for (;;) {
        head = peek(at + kBlockHeaderSize);
        if (head.size() < at + kBlockHeaderSize || Field32(head.data() + at, big) != kInterfaceBlock) {
            break;
        }
        const std::optional<std::uint32_t> total = block(at, 20);
        if (!total) {
            return std::nullopt;
        }
        const std::uint16_t type = field16(at + 8);
        const std::uint32_t snapLength = Field32(head.data() + at + 12, big);
        if (layout.nanosecondInterfaces.empty()) {
            if (!IsPlainLinkType(type)) {
                return std::nullopt;
            }
            linkType = type;
            snapshot = snapLength;
        } else if (type != linkType || snapLength != snapshot) {
            return std::nullopt;
        }
        // The options: a time stamp unit of 10^-6 or 10^-9 s at most once,
        // no time offset, each option within the block.
        bool nano = false;
        bool resolution = false;
        std::size_t option = at + 16;
        const std::size_t optionsEnd = at + *total - 4;
        while (option < optionsEnd) {
            if (optionsEnd - option < 4) {
                return std::nullopt;
            }
            const std::uint16_t code = field16(option);
            const std::size_t length = field16(option + 2);
            const std::size_t padded = (length + 3) / 4 * 4;
            if (optionsEnd - option - 4 < padded) {
                return std::nullopt;
            }
            if (code == 0) {
                break;
            }
            if (code == 9) {
                if (resolution || length != 1 || (head[option + 4] != 6 && head[option + 4] != 9)) {
                    return std::nullopt;
                }
                resolution = true;
                nano = head[option + 4] == 9;
            } else if (code == 14) {
                return std::nullopt;  // if_tsoffset
            }
            option += 4 + padded;
        }
        layout.nanosecondInterfaces.push_back(nano);
        at += *total;
    }
    if (layout.nanosecondInterfaces.empty()) {
        return std::nullopt;
    }
    head = peek(at);
    layout.header.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(at));
    return layout;
}

ParallelReadEnd ReadPcapInParallel(CaptureInput& input, const PcapFileLayout& layout, std::uint32_t captureLimit,
                                   const bpf_program* filter, const CFrameAnalyzer& analyzer, unsigned threads,
                                   IFrameBatchSink& sink) {
    if (threads <= 1) {
        return ReadOnThisThread(input, layout, captureLimit, filter, analyzer, sink);
    }
    Pipeline pipeline(input, layout, captureLimit, filter, analyzer, threads);
    return pipeline.Run(sink);
}

}  // namespace pelzwick
