/*
 * Splits the records of a plain file into chunks at fixed offsets, so that threads can read and
 * decode them independently. Read fills a task, GuessStart proposes where its first record lies,
 * and the walk decodes from a start, calling Extend for a record that runs past the bytes read.
 * EndFileWalk then leaves the input where the walk stopped.
 */
#include "capture/file_chunks.h"

#include <algorithm>
#include <string>

#include "capture/capture_input.h"
#include "capture/chunk_start.h"
#include "capture/parallel_pcap.h"
#include "capture/record_decode.h"

namespace pelzwick {

// `end` is never below `begin`, so Count's unsigned subtraction can't wrap; a file with nothing
// after its header gives 0 chunks.
FileChunks::FileChunks(const CaptureInput& source, const PcapFileLayout& fileLayout, std::uint32_t limit)
    : input(source), layout(fileLayout), captureLimit(limit), begin(source.GetPosition()),
      end(std::max(source.GetSourceLength(), begin)) {}

void FileChunks::Read(ReadTask& task, std::uint64_t chunk) const {
    task.sequence = chunk;
    const std::uint64_t from = ChunkBegin(chunk);
    // Needs `chunk` below Count(), or `end - from` wraps; only the last chunk can be shorter than
    // kChunkSize.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, end - from));
    if (task.bytes.size() < kChunkSize) {
        task.bytes.resize(kChunkSize);
    }
    task.used = input.ReadAt(from, std::span(task.bytes).first(length));
}

std::uint64_t FileChunks::GuessStart(const ReadTask& task) const {
    const std::uint64_t from = ChunkBegin(task.sequence);
    if (task.sequence == 0) {
        return from;
    }
    const std::span<const std::uint8_t> bytes = task.Read();
    const auto at = GuessFirstRecord(bytes, std::min(bytes.size(), kChunkSize), layout, captureLimit);
    // The guess is an offset in the chunk; callers get a file position.
    return at ? from + *at : kNoStart;
}

bool FileChunks::Extend(ReadTask& task, std::uint64_t from, std::size_t need) const {
    if (task.bytes.size() < need) {
        task.bytes.resize(need);
    }
    // `need` counts from the chunk's start, so only the missing tail is read.
    task.used += input.ReadAt(from + task.used, std::span(task.bytes).subspan(task.used, need - task.used));
    return task.used >= need;
}

std::uint64_t WalkAndDecodeChunk(const FileChunks& chunks, ReadTask& task, std::uint64_t start, bool& ended,
                                 const PcapFileLayout& layout, const bpf_program* filter,
                                 const CFrameAnalyzer& analyzer) {
    // A second walk of the same task must not add to the first one's records.
    task.decoded.clear();
    return chunks.Walk(task, start, ended, [&](std::span<const std::uint8_t> bytes, std::size_t record) {
        DecodeRecord(bytes, record, layout, filter, analyzer, task.decoded);
    });
}

void EndFileWalk(CaptureInput& input, std::uint64_t walkEnd, ParallelReadEnd& end) {
    const std::uint64_t length = input.GetCurrentLength();
    // A non-empty `shrank` makes the loader skip libpcap's reading of the rest.
    if (length < walkEnd) {
        end.shrank = "the file shrank to " + std::to_string(length) + " bytes while it was read";
    }
    input.SeekTo(walkEnd);
}

}  // namespace pelzwick
