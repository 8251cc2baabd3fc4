#pragma once

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace pelzwick {

// The state of a zstd decoding that goes on from call to call.
//
// What the decoder gives before a failure must not depend on how its input
// and output were cut (into the reads of the file, into blocks), or the
// frame workers would keep other bytes of a broken frame than one decoder
// does. The decoder keeps nothing of a call that fails, not even what it
// wrote in it, and given a whole frame with a known content size and room
// for it, decodes it in one call. So it is given the frame's header alone
// first, then no more than the next block it asks for (its hint), and no
// input at all while it may still hold decoded bytes it had no room for:
// a failing call then holds the failing block alone, and everything decoded
// before it has been given.
struct ZstdDecoding {
    ZSTD_DStream* stream = nullptr;
    bool atFrameEnd = true;      // no frame begun or the last one complete
    std::size_t hint = 0;        // the input the decoder asks for next
    bool outputPending = false;  // the last call filled the output

    void Restart() {
        ZSTD_DCtx_reset(stream, ZSTD_reset_session_only);
        atFrameEnd = true;
        hint = 0;
        outputPending = false;
    }
};

// How a run of zstd decoding (RunZstd) ended.
enum class ZstdRun : std::uint8_t {
    Produced,    // bytes were added to the output
    FrameEnded,  // a frame ended (asked for with stopAtFrameEnd)
    Ended,       // the input ended between frames (or a read failed: the source noted why)
    Failed,      // the data is corrupt or cut, or memory ran out: `fail` was told
};

// How many of the `available` bytes at a frame's start the decoder is given
// at once: its header; 0 when more bytes are needed to tell it.
std::size_t ZstdFeedAtFrameStart(std::span<const std::uint8_t> available);

// The failure a zstd status names; `outOfMemory` when memory ran out.
std::string ZstdFailure(std::size_t status, bool& outOfMemory);
inline constexpr const char* kZstdEndsEarly = "the zstd stream ends early";

// Decodes zstd data from raw[rawBegin, rawEnd) into target[outEnd, ...),
// refilled by `fill` (appends file bytes to `raw`, false at the end or on a
// read error, which it notes itself), until some bytes are produced, a frame
// ends (with stopAtFrameEnd), the input ends or a failure (passed to
// `fail(reason, outOfMemory)`). Both the one-thread decoding and the frame
// workers run this, so that they make the same bytes and failures.
template <typename Fill, typename Fail>
ZstdRun RunZstd(ZstdDecoding& decoding, std::vector<std::uint8_t>& raw, std::size_t& rawBegin, std::size_t& rawEnd,
                Fill&& fill, std::span<std::uint8_t> target, std::size_t& outEnd, Fail&& fail, bool stopAtFrameEnd) {
    for (;;) {
        const bool noInput = rawBegin == rawEnd;
        if (noInput && decoding.atFrameEnd) {
            if (!fill()) {
                return ZstdRun::Ended;  // clean end between frames, or a read error
            }
            continue;
        }
        std::size_t feed = std::min(rawEnd - rawBegin, decoding.hint);
        if (decoding.outputPending) {
            feed = 0;
        } else if (decoding.atFrameEnd) {
            // A header that reaches beyond the bytes at hand is completed first.
            while (ZstdFeedAtFrameStart({raw.data() + rawBegin, rawEnd - rawBegin}) == 0 && fill()) {
            }
            feed = ZstdFeedAtFrameStart({raw.data() + rawBegin, rawEnd - rawBegin});
            if (feed == 0) {
                feed = rawEnd - rawBegin;
            }
        }
        ZSTD_inBuffer in{raw.data() + rawBegin, feed, 0};
        ZSTD_outBuffer out{target.data() + outEnd, target.size() - outEnd, 0};
        const std::size_t status = ZSTD_decompressStream(decoding.stream, &out, &in);
        rawBegin += in.pos;
        outEnd += out.pos;
        if (ZSTD_isError(status)) {
            bool outOfMemory = false;
            std::string reason = ZstdFailure(status, outOfMemory);
            fail(std::move(reason), outOfMemory);
            return ZstdRun::Failed;
        }
        decoding.atFrameEnd = status == 0;
        decoding.hint = status;
        decoding.outputPending = status != 0 && out.pos == out.size;
        if (decoding.atFrameEnd && stopAtFrameEnd) {
            return ZstdRun::FrameEnded;
        }
        if (out.pos > 0) {
            return ZstdRun::Produced;
        }
        if (noInput && !fill()) {
            fail(kZstdEndsEarly, false);
            return ZstdRun::Failed;
        }
    }
}

// What the frame walk tells of the bytes at an offset of a zstd file.
struct ZstdFrameAt {
    enum Kind : std::uint8_t { End, Frame, Skippable, Unknown } kind = Unknown;
    std::uint64_t end = 0;            // Frame, Skippable: where it ends
    std::uint64_t contentSize = ZSTD_CONTENTSIZE_UNKNOWN;
    std::uint64_t windowBytes = 0;    // Frame: the decoder's window for it
};

// Walks the frame at `at` of the zstd data that starts at `base` in the file
// `fd` through its header and block headers, without decompressing it.
// Unknown when the bytes there are not a whole frame (cut, corrupt, not
// zstd): the decoder then tells what is wrong.
ZstdFrameAt WalkZstdFrame(int fd, std::uint64_t base, std::uint64_t at);

// The frames of a zstd file decompressed on several threads at once and
// handed on in their order: the same bytes, end and failure as one decoder
// reading the file from `start` (a frame's start) would give.
//
// The walk (on the taking thread) finds the frames' ends from their headers;
// each frame goes to a worker, which decodes it from its start with its own
// decoder, reading the file with pread, and checks that it ends where the
// walk said. Where the walk cannot tell a frame (a cut or corrupt one, bytes
// that are not zstd), or a frame does not end where the walk said, one
// worker decodes the rest of the file as one stream, as one decoder would.
//
// Memory: each worker holds a decoder (its window: at most kWideWindow, a
// frame with a wider window is decoded while no other wide one is, and its
// decoder freed after it), a read buffer of kReadBufferSize, and the
// decoded pieces not yet taken are at most kHeldPerWorker a worker (the
// frame being taken can always go on), in at most kJobsPerWorker frames a
// worker walked ahead.
class ZstdFrames {
public:
    static constexpr std::size_t kPieceSize = std::size_t{1} << 20;
    static constexpr std::size_t kReadBufferSize = std::size_t{1} << 20;
    static constexpr std::size_t kHeldPerWorker = std::size_t{8} << 20;
    static constexpr std::size_t kJobsPerWorker = 4;
    static constexpr std::uint64_t kWideWindow = std::uint64_t{16} << 20;

    // Decoded bytes in order: bytes[0, size); `source` the file's bytes
    // (from the data's start) behind them.
    struct Piece {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
        std::uint64_t source = 0;
    };

    ZstdFrames(int fd, std::uint64_t base, std::uint64_t start, unsigned threads);
    ~ZstdFrames();
    ZstdFrames(const ZstdFrames&) = delete;
    ZstdFrames& operator=(const ZstdFrames&) = delete;

    // The workers started (fewer than asked when the system had no more).
    unsigned Start();

    // The next decoded bytes; false at the end of the data, or at its
    // failure (Failure()). piece.bytes may be swapped with a spare buffer.
    bool Next(Piece& piece);
    // A buffer to reuse for a later piece.
    void Recycle(std::vector<std::uint8_t>&& bytes);

    // Empty when memory ran out: RanOutOfMemory says so.
    const std::string& Failure() const { return failure; }
    bool RanOutOfMemory() const { return outOfMemory; }
    // The file's bytes behind everything handed on (at the end).
    std::uint64_t GetEnd() const { return endSource; }
    // Where one decoder would go on to give the bytes after those handed
    // on: at the start of the frame `resumeAt`, less its first `resumeSkip`
    // decoded bytes.
    std::uint64_t GetResumeAt() const { return resumeAt; }
    std::uint64_t GetResumeSkip() const { return resumeSkip; }

private:
    struct Job;
    void Walk();        // more jobs from the walk (the taking thread; `lock` held)
    void Work();        // a worker
    void Decode(Job& job, ZstdDecoding& decoding, std::vector<std::uint8_t>& raw);
    bool Acquire(Job& job, Piece& piece);  // a buffer for the job's next piece; false: stop
    void Publish(Job& job, Piece& piece);

    const int fd;
    const std::uint64_t base;
    const unsigned threads;
    std::uint64_t walkAt;     // the taking thread's, under `lock`
    bool walkEnded = false;
    std::vector<std::thread> workers;

    std::mutex lock;
    std::condition_variable workChanged;  // idle workers: a job walked, the wide frame done, stop
    std::condition_variable roomChanged;  // workers with a piece to make: room for it, stop
    std::condition_variable piecesChanged;  // the taker: a piece, a job done
    std::deque<std::unique_ptr<Job>> jobs;  // in file order, the first is being taken
    std::size_t nextJob = 0;                // the first not started
    std::size_t held = 0;                   // bytes of pieces made and not taken
    bool wideRunning = false;
    bool stop = false;
    std::vector<std::vector<std::uint8_t>> spare;

    // The taking thread's.
    std::string failure;
    bool outOfMemory = false;
    bool ended = false;
    std::uint64_t endSource = 0;
    std::uint64_t resumeAt = 0;
    std::uint64_t resumeSkip = 0;
};

}  // namespace pelzwick
