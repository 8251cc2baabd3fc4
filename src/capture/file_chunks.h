#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/frame_analysis.h"
#include "capture/pcap_layout.h"
#include "capture/read_task.h"
#include "capture/record_walk.h"

namespace pelzwick {

class CaptureInput;
struct ParallelReadEnd;

// The bytes of a plain file one task reads, walks and decodes: small enough
// to stay in a core's cache from the read to the decoding, large enough that
// a task holds a few thousand records, so that the hand-overs between the
// threads (a wake-up each, as a rule) cost little beside the decoding.
inline constexpr std::size_t kChunkSize = std::size_t{512} << 10;

// The records of a plain file, in chunks of kChunkSize bytes at fixed
// places, read with positioned reads so that any thread can read any chunk.
// A chunk holds the records that start inside it; the one that runs past its
// end is completed by one more read. Walking a chunk needs where its first
// record starts, which the walk of the chunk before it gives.
class FileChunks {
public:
    FileChunks(const CaptureInput& source, const PcapFileLayout& fileLayout, std::uint32_t limit);

    std::uint64_t Begin() const { return begin; }
    std::uint64_t Count() const { return (end - begin + kChunkSize - 1) / kChunkSize; }

    // Reads chunk number `chunk` into `task`.
    void Read(ReadTask& task, std::uint64_t chunk) const;

    // Walks the records of the chunk read into `task` from `start` (where its
    // first record begins, at or after the chunk's beginning) and returns
    // where the next chunk's first record begins, or where the walk ended
    // (`ended`): at the end of the file, at a record cut by it or by a failed
    // read, at a record longer than the capture limit. The last chunk ends it.
    // Each record is handed to `visit` (the bytes read so far and its offset
    // in them) as the walk finds it.
    template <typename Visit>
    std::uint64_t Walk(ReadTask& task, std::uint64_t start, bool& ended, Visit visit) const {
        const std::uint64_t from = ChunkBegin(task.sequence);
        if (start - from >= kChunkSize) {
            ended = task.sequence + 1 >= Count();
            return start;  // a record of an earlier chunk covers this one
        }
        auto at = static_cast<std::size_t>(start - from);
        for (;;) {
            bool tooLong = false;
            const std::span<const std::uint8_t> bytes = task.Read();
            at = record_walk::WalkRecords(bytes, at, kChunkSize, layout, captureLimit,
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
            if (!Extend(task, from, record_walk::RecordNeeds(task.Read(), at, layout))) {
                ended = true;
                break;
            }
        }
        return from + at;
    }

    // Where the first record of the chunk read into `task` probably starts,
    // found without the walk of the chunks before it (GuessFirstRecord), or
    // kNoStart.
    std::uint64_t GuessStart(const ReadTask& task) const;

private:
    std::uint64_t ChunkBegin(std::uint64_t chunk) const { return begin + chunk * kChunkSize; }

    // Reads the task's bytes on up to `need`; false when the file ends first.
    bool Extend(ReadTask& task, std::uint64_t from, std::size_t need) const;

    const CaptureInput& input;
    const PcapFileLayout& layout;
    const std::uint32_t captureLimit;
    const std::uint64_t begin;  // where the first record starts
    const std::uint64_t end;    // the length of the file when the load began
};

// Walks the chunk read into `task` from `start` and decodes each record as
// the walk finds it into task.decoded; returns what FileChunks::Walk does.
std::uint64_t WalkAndDecodeChunk(const FileChunks& chunks, ReadTask& task, std::uint64_t start, bool& ended,
                                 const PcapFileLayout& layout, const bpf_program* filter,
                                 const CFrameAnalyzer& analyzer);

// Positions a plain file where the walk ended, for libpcap to read on from
// there; a file cut below that point while it was read has nothing left.
void EndFileWalk(CaptureInput& input, std::uint64_t walkEnd, ParallelReadEnd& end);

}  // namespace pelzwick
