#include "capture/zstd_frames.h"

#include <unistd.h>
#include <zstd_errors.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

namespace pelzwick {

namespace {

// The frame layout of RFC 8878, 3.1.1: a magic number, a frame header,
// blocks, an optional checksum; or a skippable frame: its magic number, its
// size, the bytes.
constexpr std::uint8_t kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;  // the low 4 bits vary
constexpr std::uint32_t kSkippableMagicMask = 0xFFFFFFF0;
constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kSkippableHeaderSize = 8;
// The frame header descriptor, after the magic number.
constexpr std::size_t kDescriptorAt = 4;
constexpr unsigned kContentSizeFlagShift = 6;
constexpr std::uint8_t kSingleSegmentMask = 0x20;
constexpr std::uint8_t kReservedMask = 0x08;
constexpr std::uint8_t kChecksumMask = 0x04;
constexpr std::uint8_t kDictionaryFlagMask = 0x03;
constexpr std::size_t kDictionarySizes[] = {0, 1, 2, 4};
constexpr std::size_t kContentSizeSizes[] = {0, 2, 4, 8};  // flag 0: 1 byte in a single segment
constexpr std::uint64_t kTwoByteContentSizeBase = 256;
constexpr std::size_t kLargestHeader = kDescriptorAt + 1 + 1 + 4 + 8;
constexpr unsigned kWindowLogBase = 10;
// A block header: 3 bytes, little-endian: bit 0 the last block, bits 1-2
// the type, bits 3-23 the size (3.1.1.2).
constexpr std::size_t kBlockHeaderSize = 3;
constexpr std::uint32_t kLastBlockMask = 1;
constexpr unsigned kBlockTypeShift = 1;
constexpr std::uint32_t kBlockTypeMask = 3;
constexpr unsigned kBlockSizeShift = 3;
constexpr std::uint32_t kRleBlock = 1;       // its one byte repeated `size` times
constexpr std::uint32_t kReservedBlock = 3;  // a corrupt frame
constexpr std::uint32_t kLargestBlock = 128 * 1024;
constexpr std::size_t kChecksumSize = 4;

std::uint64_t LittleEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// A zstd frame header (not a skippable frame's), as far as the walk needs it.
struct FrameHeader {
    std::size_t size = 0;  // 0: more bytes are needed to tell it
    bool valid = false;    // false: the decoder refuses it
    bool checksum = false;
    std::uint64_t contentSize = ZSTD_CONTENTSIZE_UNKNOWN;
    std::uint64_t window = 0;
};

FrameHeader ReadFrameHeader(std::span<const std::uint8_t> bytes) {
    FrameHeader header;
    if (bytes.size() <= kDescriptorAt) {
        return header;
    }
    const std::uint8_t descriptor = bytes[kDescriptorAt];
    const bool single = (descriptor & kSingleSegmentMask) != 0;
    const unsigned contentFlag = descriptor >> kContentSizeFlagShift;
    const std::size_t dictionary = kDictionarySizes[descriptor & kDictionaryFlagMask];
    const std::size_t contentBytes = contentFlag == 0 && single ? 1 : kContentSizeSizes[contentFlag];
    const std::size_t windowAt = kDescriptorAt + 1;
    const std::size_t contentAt = windowAt + (single ? 0 : 1) + dictionary;
    header.size = contentAt + contentBytes;
    if (bytes.size() < header.size) {
        header.size = 0;
        return header;
    }
    header.valid = (descriptor & kReservedMask) == 0;
    header.checksum = (descriptor & kChecksumMask) != 0;
    if (contentBytes > 0) {
        header.contentSize = LittleEndian(bytes.subspan(contentAt, contentBytes));
        if (contentBytes == 2) {
            header.contentSize += kTwoByteContentSizeBase;
        }
    }
    if (single) {
        header.window = header.contentSize;
    } else {
        const unsigned exponent = bytes[windowAt] >> 3;
        const std::uint64_t windowBase = std::uint64_t{1} << (kWindowLogBase + exponent);
        header.window = windowBase + windowBase / 8 * (bytes[windowAt] & 7);
    }
    return header;
}

// Pieces the frame being taken may hold beyond the others' share.
constexpr std::size_t kHeadPieces = 4;
// The smallest piece of a frame that tells its (small) content size.
constexpr std::size_t kSmallestPiece = 4096;
// The smallest read of a frame's bytes.
constexpr std::size_t kSmallestRead = 4096;

ssize_t PreadRetrying(int fd, std::uint8_t* out, std::size_t size, std::uint64_t at) {
    for (;;) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// Up to `size` bytes at `at`; fewer only at the end of the file or on an error.
std::size_t PreadFully(int fd, std::uint8_t* out, std::size_t size, std::uint64_t at) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = PreadRetrying(fd, out + done, size - done, at + done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The file holds a byte at `at` - 1: a frame ending at `at` is whole.
bool ReachesTo(int fd, std::uint64_t base, std::uint64_t at) {
    std::uint8_t byte = 0;
    return at == 0 || PreadFully(fd, &byte, 1, base + at - 1) == 1;
}

}  // namespace

std::size_t ZstdFeedAtFrameStart(std::span<const std::uint8_t> available) {
    if (available.size() < kMagicSize) {
        return 0;  // maybe the start of a frame header
    }
    if (!std::equal(std::begin(kZstdMagic), std::end(kZstdMagic), available.begin())) {
        return available.size();  // a skippable frame, or not zstd: the decoder says which
    }
    const FrameHeader header = ReadFrameHeader(available);
    return header.size;
}

std::string ZstdFailure(std::size_t status, bool& outOfMemory) {
    outOfMemory = ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation;
    if (outOfMemory) {
        return std::strerror(ENOMEM);
    }
    return std::string("the zstd data is corrupt: ") + ZSTD_getErrorName(status);
}

ZstdFrameAt WalkZstdFrame(int fd, std::uint64_t base, std::uint64_t at) {
    ZstdFrameAt frame;
    std::uint8_t head[kLargestHeader];
    const ssize_t got = PreadRetrying(fd, head, sizeof head, base + at);
    if (got == 0) {
        frame.kind = ZstdFrameAt::End;
        return frame;
    }
    if (got < static_cast<ssize_t>(kSkippableHeaderSize)) {
        return frame;  // a read error (the decoder meets it again and names it) or too short for a frame
    }
    const std::span<const std::uint8_t> bytes(head, static_cast<std::size_t>(got));
    if ((LittleEndian(bytes.first(kMagicSize)) & kSkippableMagicMask) == kSkippableMagic) {
        frame.end = at + kSkippableHeaderSize + LittleEndian(bytes.subspan(kMagicSize, 4));
        frame.kind = ReachesTo(fd, base, frame.end) ? ZstdFrameAt::Skippable : ZstdFrameAt::Unknown;
        return frame;
    }
    if (!std::equal(std::begin(kZstdMagic), std::end(kZstdMagic), bytes.begin())) {
        return frame;
    }
    const FrameHeader header = ReadFrameHeader(bytes);
    if (header.size == 0 || !header.valid) {
        return frame;
    }
    std::uint64_t pos = at + header.size;
    for (;;) {
        std::uint8_t block[kBlockHeaderSize];
        if (PreadFully(fd, block, sizeof block, base + pos) != sizeof block) {
            return frame;  // cut
        }
        const auto value = static_cast<std::uint32_t>(LittleEndian(block));
        const std::uint32_t type = (value >> kBlockTypeShift) & kBlockTypeMask;
        const std::uint32_t size = value >> kBlockSizeShift;
        if (type == kReservedBlock || size > kLargestBlock) {
            return frame;  // corrupt
        }
        pos += kBlockHeaderSize + (type == kRleBlock ? 1 : size);
        if ((value & kLastBlockMask) != 0) {
            break;
        }
    }
    if (header.checksum) {
        pos += kChecksumSize;
    }
    if (!ReachesTo(fd, base, pos)) {
        return frame;
    }
    frame.kind = ZstdFrameAt::Frame;
    frame.end = pos;
    frame.contentSize = header.contentSize;
    frame.windowBytes = std::min(header.window, header.contentSize);
    return frame;
}

struct ZstdFrames::Job {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // where the walk says the frame ends; 0: the rest of the file as one stream
    std::size_t pieceSize = kPieceSize;
    bool wide = false;
    // Under `lock`:
    bool done = false;
    bool last = false;  // nothing follows: the data ended in it, or it failed
    std::deque<Piece> pieces;
    std::uint64_t source = 0;  // when done: the file's bytes behind it
    std::string failure;
    bool outOfMemory = false;
};

ZstdFrames::ZstdFrames(int file, std::uint64_t dataStart, std::uint64_t start, unsigned threadCount)
    : fd(file), base(dataStart), threads(std::max(threadCount, 1u)), walkAt(start), resumeAt(start) {}

ZstdFrames::~ZstdFrames() {
    {
        std::lock_guard guard(lock);
        stop = true;
    }
    workChanged.notify_all();
    roomChanged.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

unsigned ZstdFrames::Start() {
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers.emplace_back([this] {
                pthread_setname_np(pthread_self(), "pelzwick-unzstd");
                Work();
            });
        } catch (const std::exception&) {
            break;  // no thread to be had, or no memory for one
        }
    }
    return static_cast<unsigned>(workers.size());
}

void ZstdFrames::Walk() {
    const std::size_t ahead = std::size_t{threads} * kJobsPerWorker;
    while (!walkEnded) {
        {
            std::lock_guard guard(lock);
            if (jobs.size() >= ahead) {
                return;
            }
        }
        const ZstdFrameAt frame = WalkZstdFrame(fd, base, walkAt);
        if (frame.kind == ZstdFrameAt::End) {
            walkEnded = true;
            return;
        }
        if (frame.kind == ZstdFrameAt::Skippable) {
            walkAt = frame.end;  // nothing to decode: one decoder passes over it alike
            continue;
        }
        auto job = std::make_unique<Job>();
        job->offset = walkAt;
        if (frame.kind == ZstdFrameAt::Frame) {
            job->end = frame.end;
            job->wide = frame.windowBytes > kWideWindow;
            if (frame.contentSize < kPieceSize) {
                job->pieceSize = std::max(static_cast<std::size_t>(frame.contentSize), kSmallestPiece);
            }
            walkAt = frame.end;
        } else {
            walkEnded = true;
        }
        {
            std::lock_guard guard(lock);
            jobs.push_back(std::move(job));
        }
        workChanged.notify_one();
    }
}

bool ZstdFrames::Next(Piece& piece) {
    for (;;) {
        if (ended) {
            return false;
        }
        Walk();
        std::unique_lock guard(lock);
        if (jobs.empty()) {
            ended = true;  // the walk reached the end of the file between frames
            endSource = walkAt;
            return false;
        }
        piecesChanged.wait(guard, [&] { return !jobs.front()->pieces.empty() || jobs.front()->done; });
        Job& head = *jobs.front();
        if (!head.pieces.empty()) {
            piece = std::move(head.pieces.front());
            head.pieces.pop_front();
            held -= piece.bytes.size();
            resumeSkip += piece.size;
            guard.unlock();
            roomChanged.notify_all();
            return true;
        }
        if (head.last) {
            outOfMemory = head.outOfMemory;
            if (!outOfMemory) {
                failure = head.failure;
            }
            endSource = head.source;
            ended = true;
            return false;
        }
        resumeAt = head.end;
        resumeSkip = 0;
        jobs.pop_front();
        --nextJob;
        guard.unlock();
        roomChanged.notify_all();
    }
}

void ZstdFrames::Recycle(std::vector<std::uint8_t>&& bytes) {
    if (bytes.size() != kPieceSize) {
        return;
    }
    std::lock_guard guard(lock);
    if (spare.size() < threads + kHeadPieces) {
        spare.push_back(std::move(bytes));
    }
}

bool ZstdFrames::Acquire(Job& job, Piece& piece) {
    const std::size_t budget = std::size_t{threads} * kHeldPerWorker;
    {
        std::unique_lock guard(lock);
        roomChanged.wait(guard, [&] {
            if (stop) {
                return true;
            }
            // The frame being taken always goes on, so that the others' held pieces get taken.
            const bool head = jobs.front().get() == &job;
            return head ? job.pieces.size() < kHeadPieces : held + job.pieceSize <= budget;
        });
        if (stop) {
            return false;
        }
        held += job.pieceSize;
        if (job.pieceSize == kPieceSize && !spare.empty()) {
            piece.bytes = std::move(spare.back());
            spare.pop_back();
        }
    }
    try {
        piece.bytes.resize(job.pieceSize);
    } catch (const std::bad_alloc&) {
        {
            std::lock_guard guard(lock);
            held -= job.pieceSize;
        }
        throw;
    }
    piece.size = 0;
    return true;
}

void ZstdFrames::Publish(Job& job, Piece& piece) {
    {
        std::lock_guard guard(lock);
        job.pieces.push_back(std::move(piece));
    }
    piecesChanged.notify_one();
    piece = Piece{};
}

void ZstdFrames::Work() {
    ZstdDecoding decoding;
    std::vector<std::uint8_t> raw;
    for (;;) {
        Job* job = nullptr;  // the taker's once it is done
        bool wide = false;
        {
            std::unique_lock guard(lock);
            workChanged.wait(guard, [&] {
                return stop || (nextJob < jobs.size() && !(jobs[nextJob]->wide && wideRunning));
            });
            if (stop) {
                break;
            }
            job = jobs[nextJob].get();
            ++nextJob;
            wide = job->wide;
            wideRunning = wideRunning || wide;
        }
        try {
            if (decoding.stream == nullptr && (decoding.stream = ZSTD_createDStream()) == nullptr) {
                throw std::bad_alloc();
            }
            raw.resize(kReadBufferSize);
            Decode(*job, decoding, raw);
        } catch (const std::bad_alloc&) {
            // The flag alone: a text would need memory, which has run out
            // (the taker reads RanOutOfMemory before Failure).
            {
                std::lock_guard guard(lock);
                job->done = true;
                job->last = true;
                job->outOfMemory = true;
            }
            piecesChanged.notify_one();
        }
        if (wide) {
            // Its window is not kept for the frames after it.
            ZSTD_freeDStream(decoding.stream);
            decoding.stream = nullptr;
            {
                std::lock_guard guard(lock);
                wideRunning = false;
            }
            workChanged.notify_all();
        }
    }
    ZSTD_freeDStream(decoding.stream);
}

void ZstdFrames::Decode(Job& job, ZstdDecoding& decoding, std::vector<std::uint8_t>& raw) {
    decoding.Restart();
    std::size_t rawBegin = 0;
    std::size_t rawEnd = 0;
    std::uint64_t fileAt = job.offset;
    bool stopAtFrameEnd = job.end != 0;
    std::string reason;
    bool memory = false;
    const auto fail = [&](std::string why, bool outOfMemoryThen) {
        if (reason.empty()) {
            reason = std::move(why);
            memory = outOfMemoryThen;
        }
    };
    const auto fill = [&] {
        if (rawBegin > 0) {
            std::memmove(raw.data(), raw.data() + rawBegin, rawEnd - rawBegin);
            rawEnd -= rawBegin;
            rawBegin = 0;
        }
        // No more than the frame is read while it lasts (a small frame
        // does not read a buffer's worth of the frames after it).
        std::size_t want = raw.size() - rawEnd;
        if (stopAtFrameEnd && fileAt < job.end) {
            want = std::min(want, std::max<std::size_t>(job.end - fileAt, kSmallestRead));
        }
        const ssize_t n = PreadRetrying(fd, raw.data() + rawEnd, want, base + fileAt);
        if (n < 0) {
            fail(std::strerror(errno), false);
            return false;
        }
        rawEnd += static_cast<std::size_t>(n);
        fileAt += static_cast<std::uint64_t>(n);
        return n > 0;
    };
    Piece piece;
    if (!Acquire(job, piece)) {
        return;
    }
    for (;;) {
        const ZstdRun run = RunZstd(decoding, raw, rawBegin, rawEnd, fill, std::span(piece.bytes), piece.size, fail,
                                    stopAtFrameEnd);
        const std::uint64_t consumed = fileAt - (rawEnd - rawBegin);
        piece.source = consumed;
        const bool frameDone = run == ZstdRun::FrameEnded && consumed == job.end;
        if (frameDone || run == ZstdRun::Ended || run == ZstdRun::Failed) {
            {
                std::lock_guard guard(lock);
                if (piece.size > 0) {
                    job.pieces.push_back(std::move(piece));
                } else {
                    held -= job.pieceSize;
                }
                job.done = true;
                job.last = !frameDone;
                job.source = consumed;
                job.failure = std::move(reason);
                job.outOfMemory = memory;
            }
            piecesChanged.notify_one();
            return;
        }
        if (run == ZstdRun::FrameEnded) {
            // Not where the walk said: the rest of the file is decoded here as one stream.
            stopAtFrameEnd = false;
        }
        if (piece.size == piece.bytes.size()) {
            Publish(job, piece);
            if (!Acquire(job, piece)) {
                return;
            }
        }
    }
}

}  // namespace pelzwick
