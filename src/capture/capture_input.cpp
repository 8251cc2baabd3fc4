#include "capture/capture_input.h"

#include "capture/zstd_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace pelzwick {

namespace {

constexpr std::size_t kRawBufferSize = std::size_t{1} << 20;
constexpr std::size_t kDecodedBufferSize = std::size_t{1} << 20;
constexpr std::size_t kStreamBufferSize = std::size_t{256} << 10;
constexpr std::size_t kPipeSize = std::size_t{1} << 20;
// Blocks of kDecodedBufferSize the read-ahead thread decompresses ahead.
constexpr std::size_t kAheadBlocks = 4;
// The room kept for a failure's text: more than strerror(ENOMEM) needs.
constexpr std::size_t kFailureRoom = 64;

constexpr std::uint8_t kGzipMagic[] = {0x1F, 0x8B};
constexpr std::uint8_t kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
// A zstd file may also start with a skippable frame (pzstd writes one
// before every frame): its magic number 0x184D2A5?, little-endian.
constexpr std::uint8_t kZstdSkippableMagic[] = {0x2A, 0x4D, 0x18};
constexpr std::uint8_t kZstdSkippableLowMask = 0xF0;
constexpr std::uint8_t kZstdSkippableLow = 0x50;

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const std::uint8_t (&magic)[N]) {
    return bytes.size() >= N && std::equal(magic, magic + N, bytes.begin());
}

bool StartsZstd(std::span<const std::uint8_t> bytes) {
    return StartsWith(bytes, kZstdMagic) ||
           (bytes.size() >= 4 && (bytes[0] & kZstdSkippableLowMask) == kZstdSkippableLow &&
            StartsWith(bytes.subspan(1), kZstdSkippableMagic));
}

ssize_t ReadRetrying(int fd, std::uint8_t* out, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, out, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// A pipe or FIFO holds 64 KiB by default: a writer as fast as the reader
// then wakes it every 64 KiB. It is enlarged to kPipeSize, or as far as the
// system allows an unprivileged process (/proc/sys/fs/pipe-max-size); a pipe
// that cannot be enlarged is read as it is.
void EnlargePipe(int fd) {
    const int now = ::fcntl(fd, F_GETPIPE_SZ);
    if (now < 0 || static_cast<std::size_t>(now) >= kPipeSize) {
        return;
    }
    if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeSize)) >= 0) {
        return;
    }
    int limit = 0;
    if (std::FILE* max = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
        if (std::fscanf(max, "%d", &limit) != 1) {
            limit = 0;
        }
        std::fclose(max);
    }
    if (limit > now) {
        ::fcntl(fd, F_SETPIPE_SZ, limit);
    }
}

// Moves the unread bytes [begin, end) of `buffer` to its front, making room behind them.
void MoveToFront(std::vector<std::uint8_t>& buffer, std::size_t& begin, std::size_t& end) {
    // With nothing unread there is nothing to move, and both indexes simply become 0. With begin
    // 600 and end 1000, 400 bytes move and the range becomes [0, 400).
    if (begin > 0 && begin < end) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    }
    end -= begin;
    begin = 0;
}

}  // namespace

struct CaptureInput::Decoder {
    z_stream gzip{};
    bool gzipOpen = false;
    bool gzipMemberEnded = false;
    ZstdDecoding zstd;
    // Decoded bytes to pass over before the next ones are given: those the
    // frame workers gave of the frame this decoder goes on from.
    std::uint64_t zstdSkip = 0;

    ~Decoder() {
        if (gzipOpen) {
            inflateEnd(&gzip);
        }
        ZSTD_freeDStream(zstd.stream);
    }
};

CaptureInput::~CaptureInput() {
    EndReadAhead();
    if (fd >= 0) {
        ::close(fd);
    }
}

std::unique_ptr<CaptureInput> CaptureInput::Open(const std::string& name, int& error) {
    std::unique_ptr<CaptureInput> input(new CaptureInput);
    input->fd = name == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (input->fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat status{};
    if (::fstat(input->fd, &status) != 0) {
        error = errno;
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        error = EISDIR;
        return nullptr;
    }
    if (S_ISFIFO(status.st_mode)) {
        EnlargePipe(input->fd);
    }
    if (S_ISREG(status.st_mode)) {
        const off_t start = ::lseek(input->fd, 0, SEEK_CUR);
        input->regular = start >= 0;
        if (input->regular) {
            input->startOffset = static_cast<std::uint64_t>(start);
            input->sourceLength = static_cast<std::uint64_t>(std::max<off_t>(status.st_size - start, 0));
        }
    }
    input->raw.resize(kRawBufferSize);
    input->decoded.resize(kDecodedBufferSize);
    // Room for the text of memory that runs out, which is written where
    // no more can be had (FailOutOfMemory).
    input->failure.reserve(kFailureRoom);
    while (input->rawEnd < sizeof kZstdMagic && input->FillRaw()) {
    }
    if (!input->failure.empty()) {
        error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    const std::span<const std::uint8_t> head(input->raw.data(), input->rawEnd);
    input->decoder = std::make_unique<Decoder>();
    if (StartsWith(head, kGzipMagic)) {
        input->compression = InputCompression::Gzip;
        // 16 + the largest window: a gzip wrapper, not a raw zlib stream.
        if (inflateInit2(&input->decoder->gzip, 16 + MAX_WBITS) != Z_OK) {
            error = ENOMEM;
            return nullptr;
        }
        input->decoder->gzipOpen = true;
    } else if (StartsZstd(head)) {
        input->compression = InputCompression::Zstd;
        input->decoder->zstd.stream = ZSTD_createDStream();
        if (input->decoder->zstd.stream == nullptr || ZSTD_isError(ZSTD_initDStream(input->decoder->zstd.stream))) {
            error = ENOMEM;
            return nullptr;
        }
    }
    return input;
}

// Keeps the first reason. When FillRaw hits a read error inside a compressed stream, the decoder
// then calls Fail with "ends early", which must not hide the real cause.
void CaptureInput::Fail(std::string reason) {
    if (failure.empty()) {
        failure = std::move(reason);
    }
}

void CaptureInput::FailOutOfMemory() noexcept {
    // Into the room reserved at the opening: this runs in the handlers of
    // memory that ran out, where a new string could throw again.
    if (failure.empty()) {
        outOfMemory = true;
        const char* text = std::strerror(ENOMEM);
        failure.assign(text, std::min(std::strlen(text), failure.capacity()));
    }
}

bool CaptureInput::FillRaw() {
    if (rawEnded || !failure.empty()) {
        return false;
    }
    MoveToFront(raw, rawBegin, rawEnd);
    return ReadInto(raw, rawEnd);
}

bool CaptureInput::ReadInto(std::vector<std::uint8_t>& buffer, std::size_t& end) {
    const ssize_t n = ReadRetrying(fd, buffer.data() + end, buffer.size() - end);
    if (n < 0) {
        const int saved = errno;
        Fail(std::strerror(saved));
        errno = saved;
        return false;
    }
    if (n == 0) {
        rawEnded = true;
        return false;
    }
    end += static_cast<std::size_t>(n);
    rawTaken += static_cast<std::uint64_t>(n);
    return true;
}

bool CaptureInput::DecodeGzip(std::vector<std::uint8_t>& out, std::size_t& outEnd) {
    z_stream& z = decoder->gzip;
    for (;;) {
        if (decoder->gzipMemberEnded) {
            // Another member may follow (a concatenation of gzip files);
            // zero bytes after the last one are padding.
            while (rawBegin < rawEnd && raw[rawBegin] == 0) {
                ++rawBegin;
            }
            if (rawBegin == rawEnd && !FillRaw()) {
                return false;  // clean end, or the read error FillRaw noted
            }
            if (rawBegin == rawEnd) {
                continue;
            }
            if (raw[rawBegin] != kGzipMagic[0]) {
                Fail("data after the end of the gzip stream");
                return false;
            }
            inflateReset(&z);
            decoder->gzipMemberEnded = false;
        }
        if (rawBegin == rawEnd && !FillRaw()) {
            Fail("the gzip stream ends early");
            return false;
        }
        const std::size_t space = out.size() - outEnd;
        z.next_in = raw.data() + rawBegin;
        z.avail_in = static_cast<uInt>(rawEnd - rawBegin);
        z.next_out = out.data() + outEnd;
        z.avail_out = static_cast<uInt>(space);
        const int status = inflate(&z, Z_NO_FLUSH);
        rawBegin = rawEnd - z.avail_in;
        const std::size_t produced = space - z.avail_out;
        outEnd += produced;
        if (status == Z_STREAM_END) {
            decoder->gzipMemberEnded = true;
        } else if (status == Z_MEM_ERROR) {
            FailOutOfMemory();
            return false;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            Fail(std::string("the gzip data is corrupt: ") + (z.msg != nullptr ? z.msg : "inflate failed"));
            return false;
        }
        if (produced > 0) {
            return true;
        }
    }
}

ZstdRun CaptureInput::DecodeZstd(std::vector<std::uint8_t>& target, std::size_t& outEnd, bool stopAtFrameEnd) {
    for (;;) {
        const std::size_t before = outEnd;
        const ZstdRun run = RunZstd(
            decoder->zstd, raw, rawBegin, rawEnd, [this] { return FillRaw(); }, std::span(target), outEnd,
            [this](std::string reason, bool memory) { memory ? FailOutOfMemory() : Fail(std::move(reason)); },
            stopAtFrameEnd);
        if (decoder->zstdSkip > 0 && outEnd > before) {
            const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(decoder->zstdSkip, outEnd - before));
            std::memmove(target.data() + before, target.data() + before + skipped, outEnd - before - skipped);
            outEnd -= skipped;
            decoder->zstdSkip -= skipped;
            if (run == ZstdRun::Produced && outEnd == before) {
                continue;
            }
        }
        return run;
    }
}

bool CaptureInput::Produce(std::vector<std::uint8_t>& out, std::size_t& outEnd) {
    if (!failure.empty()) {
        return false;
    }
    switch (compression) {
    case InputCompression::None: {
        if (rawBegin == rawEnd && out.size() - outEnd >= raw.size() && !rawEnded) {
            // A large read goes straight to the caller's buffer.
            return ReadInto(out, outEnd);
        }
        if (rawBegin == rawEnd && !FillRaw()) {
            return false;
        }
        const std::size_t n = std::min(rawEnd - rawBegin, out.size() - outEnd);
        std::memcpy(out.data() + outEnd, raw.data() + rawBegin, n);
        rawBegin += n;
        outEnd += n;
        return n > 0;
    }
    case InputCompression::Gzip: return DecodeGzip(out, outEnd);
    case InputCompression::Zstd: return DecodeZstd(out, outEnd, false) == ZstdRun::Produced;
    }
    return false;
}

bool CaptureInput::FillDecoded() {
    MoveToFront(decoded, decodedBegin, decodedEnd);
    if (readAhead) {
        return TakeAhead();
    }
    const bool more = Produce(decoded, decodedEnd);
    if (aheadStarted.load(std::memory_order_relaxed)) {
        consumedSource.store(rawTaken - (rawEnd - rawBegin), std::memory_order_relaxed);
    }
    return more;
}

void CaptureInput::StartReadAhead(unsigned threads) {
    if (readAhead || IsPlainFile() || !failure.empty()) {
        return;
    }
    aheadThreads = threads;
    consumedSource.store(GetSourcePosition(), std::memory_order_relaxed);
    aheadStarted.store(true, std::memory_order_relaxed);
    readAhead = std::make_unique<ReadAhead>();
    try {
        readAhead->thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "pelzwick-unpack");
            RunReadAhead();
        });
    } catch (const std::exception&) {
        // No thread to be had (or no memory for one): decompressed as it
        // is read, as without.
        readAhead.reset();
    }
}

void CaptureInput::RunReadAhead() {
    ReadAhead& ahead = *readAhead;
    try {
        ProduceAhead(ahead);
    } catch (const std::bad_alloc&) {
        // No room for the next block: the data ends here, as memory that
        // ran out (the reading side says so once it has taken the blocks
        // made before).
        FailOutOfMemory();
        {
            std::lock_guard guard(ahead.lock);
            ahead.broken = true;
        }
        ahead.changed.notify_all();
    }
}

void CaptureInput::ProduceAhead(ReadAhead& ahead) {
    if (compression == InputCompression::Zstd && regular && aheadThreads > 1 && ProduceFramesAhead(ahead)) {
        return;
    }
    for (;;) {
        AheadBlock block;
        {
            std::unique_lock guard(ahead.lock);
            ahead.changed.wait(guard, [&] { return ahead.stop || ahead.ready.size() < kAheadBlocks; });
            if (ahead.stop) {
                return;
            }
            if (!ahead.spare.empty()) {
                block.bytes = std::move(ahead.spare.back());
                ahead.spare.pop_back();
            }
        }
        block.bytes.resize(kDecodedBufferSize);
        bool more = true;
        while (block.size < block.bytes.size() && (more = Produce(block.bytes, block.size))) {
        }
        block.last = !more;
        block.source = rawTaken - (rawEnd - rawBegin);
        {
            std::lock_guard guard(ahead.lock);
            ahead.ready.push_back(std::move(block));
        }
        ahead.changed.notify_all();
        if (!more) {
            return;  // the end of the data or a failure, which the last block brings
        }
    }
}

bool CaptureInput::PushAhead(ReadAhead& ahead, AheadBlock& block) {
    {
        std::unique_lock guard(ahead.lock);
        ahead.changed.wait(guard, [&] { return ahead.stop || ahead.ready.size() < kAheadBlocks; });
        if (ahead.stop && !block.last) {
            // Kept for reading on without this thread (EndReadAhead).
            if (block.size > 0) {
                ahead.ready.push_back(std::move(block));
            }
            return false;
        }
        ahead.ready.push_back(std::move(block));
        block = AheadBlock{};
        if (!ahead.spare.empty()) {
            block.bytes = std::move(ahead.spare.back());
            ahead.spare.pop_back();
        }
    }
    ahead.changed.notify_all();
    return true;
}

bool CaptureInput::ProduceFramesAhead(ReadAhead& ahead) {
    // The frame the decoder is in is decoded here to its end; the frames
    // after it go to the frame workers.
    AheadBlock block;
    block.bytes.resize(kDecodedBufferSize);
    ZstdRun run = ZstdRun::FrameEnded;
    while (!decoder->zstd.atFrameEnd) {
        run = ZstdRun::Produced;
        while (block.size < block.bytes.size() && run == ZstdRun::Produced) {
            run = DecodeZstd(block.bytes, block.size, true);
        }
        block.source = rawTaken - (rawEnd - rawBegin);
        if (run != ZstdRun::Produced) {
            break;
        }
        if (!PushAhead(ahead, block)) {
            return true;
        }
        block.bytes.resize(kDecodedBufferSize);
    }
    if (run == ZstdRun::Ended || run == ZstdRun::Failed) {
        block.last = true;
        PushAhead(ahead, block);
        return true;
    }
    ZstdFrames frames(fd, startOffset, rawTaken - (rawEnd - rawBegin), aheadThreads);
    if (frames.Start() == 0) {
        // Decoded here alone, as without: what is made so far goes first.
        return block.size > 0 && !PushAhead(ahead, block);
    }
    ZstdFrames::Piece piece;
    std::size_t pieceAt = 0;  // what of `piece` is handed on
    bool stopped = false;
    while (!stopped && frames.Next(piece)) {
        pieceAt = 0;
        if (piece.size >= kDecodedBufferSize / 4) {
            // A large piece is handed on as it is.
            if (block.size > 0) {
                stopped = !PushAhead(ahead, block);
            }
            if (!stopped) {
                AheadBlock whole;
                whole.bytes = std::move(piece.bytes);
                whole.size = piece.size;
                whole.source = piece.source;
                pieceAt = piece.size;
                stopped = !PushAhead(ahead, whole);
                frames.Recycle(std::move(whole.bytes));
            }
            continue;
        }
        // Small pieces (small frames, a frame's end) are gathered into blocks.
        while (pieceAt < piece.size && !stopped) {
            block.bytes.resize(kDecodedBufferSize);
            const std::size_t n = std::min(piece.size - pieceAt, block.bytes.size() - block.size);
            std::memcpy(block.bytes.data() + block.size, piece.bytes.data() + pieceAt, n);
            block.size += n;
            pieceAt += n;
            block.source = piece.source;
            if (block.size == block.bytes.size()) {
                stopped = !PushAhead(ahead, block);
            }
        }
        if (pieceAt == piece.size) {
            // A piece handed on in part keeps its bytes: its rest is kept below.
            frames.Recycle(std::move(piece.bytes));
        }
    }
    if (stopped) {
        // Read on without this thread (EndReadAhead): after what it made,
        // from the start of the frame the workers were in, less what they
        // gave of it.
        if (pieceAt < piece.size) {
            AheadBlock rest;
            rest.bytes.assign(piece.bytes.begin() + static_cast<std::ptrdiff_t>(pieceAt),
                              piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.size));
            rest.size = rest.bytes.size();
            std::lock_guard guard(ahead.lock);
            ahead.ready.push_back(std::move(rest));
        }
        if (::lseek(fd, static_cast<off_t>(startOffset + frames.GetResumeAt()), SEEK_SET) < 0) {
            Fail(std::strerror(errno));
        }
        rawBegin = rawEnd = 0;
        rawEnded = false;
        rawTaken = frames.GetResumeAt();
        decoder->zstd.Restart();
        decoder->zstdSkip = frames.GetResumeSkip();
        return true;
    }
    // The end of the data or its failure, as one decoder would meet it.
    if (frames.RanOutOfMemory()) {
        FailOutOfMemory();
    } else if (!frames.Failure().empty()) {
        Fail(frames.Failure());
    }
    rawBegin = rawEnd = 0;
    rawEnded = true;
    rawTaken = frames.GetEnd();
    block.source = rawTaken;
    block.last = true;
    PushAhead(ahead, block);
    return true;
}

bool CaptureInput::TakeAhead() {
    ReadAhead& ahead = *readAhead;
    AheadBlock block;
    {
        std::unique_lock guard(ahead.lock);
        ahead.changed.wait(guard, [&] { return !ahead.ready.empty() || ahead.broken; });
        if (ahead.ready.empty()) {
            guard.unlock();
            EndReadAhead();  // the producer has ended: `failure` says why
            return false;
        }
        block = std::move(ahead.ready.front());
        ahead.ready.pop_front();
    }
    ahead.changed.notify_all();
    if (decodedEnd == 0 && block.bytes.size() >= decoded.size()) {
        std::swap(decoded, block.bytes);
        decodedEnd = block.size;
    } else {
        if (decoded.size() < decodedEnd + block.size) {
            decoded.resize(decodedEnd + block.size);
        }
        if (block.size > 0) {
            std::memcpy(decoded.data() + decodedEnd, block.bytes.data(), block.size);
        }
        decodedEnd += block.size;
    }
    consumedSource.store(block.source, std::memory_order_relaxed);
    if (block.last) {
        // The producer has ended: its state (the failure, the file's
        // position) is this thread's again.
        EndReadAhead();
    } else {
        std::lock_guard guard(ahead.lock);
        ahead.spare.push_back(std::move(block.bytes));
    }
    return block.size > 0;
}

void CaptureInput::EndReadAhead() {
    if (!readAhead) {
        return;
    }
    {
        std::lock_guard guard(readAhead->lock);
        readAhead->stop = true;
    }
    readAhead->changed.notify_all();
    readAhead->thread.join();
    // Blocks made but not taken (the reader stopped early) are given back
    // in front of what the decoder still holds: nothing read is lost.
    try {
        for (AheadBlock& block : readAhead->ready) {
            if (decoded.size() < decodedEnd + block.size) {
                decoded.resize(decodedEnd + block.size);
            }
            if (block.size > 0) {
                std::memcpy(decoded.data() + decodedEnd, block.bytes.data(), block.size);
            }
            decodedEnd += block.size;
        }
    } catch (const std::bad_alloc&) {
        // What did not fit is lost: the data ends as memory that ran out.
        FailOutOfMemory();
    }
    readAhead.reset();
}

std::size_t CaptureInput::Read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (!readAhead && decodedBegin == decodedEnd && compression == InputCompression::None && rawBegin == rawEnd &&
            out.size() - done >= decoded.size() && failure.empty() && !rawEnded) {
            // A large read of an uncompressed input goes straight to the caller.
            const ssize_t n = ReadRetrying(fd, out.data() + done, out.size() - done);
            if (n < 0) {
                Fail(std::strerror(errno));
                break;
            }
            if (n == 0) {
                rawEnded = true;
                break;
            }
            done += static_cast<std::size_t>(n);
            rawTaken += static_cast<std::uint64_t>(n);
            continue;
        }
        if (decodedBegin == decodedEnd && !FillDecoded()) {
            break;
        }
        const std::size_t n = std::min(out.size() - done, decodedEnd - decodedBegin);
        std::memcpy(out.data() + done, decoded.data() + decodedBegin, n);
        decodedBegin += n;
        done += n;
    }
    position += done;
    return done;
}

// Passes over data by decoding and discarding it, which also works for pipes and compressed input.
// When the data ends first, the position has still moved over what was there.
bool CaptureInput::Skip(std::uint64_t count) {
    while (count > 0) {
        if (decodedBegin == decodedEnd && !FillDecoded()) {
            return false;
        }
        // The minimum is taken in 64 bits before narrowing, so a large count is not cut.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, decodedEnd - decodedBegin));
        decodedBegin += n;
        position += n;
        count -= n;
    }
    return true;
}

// The span points into `decoded`, so it is good only until the next call that refills the buffer,
// which moves or overwrites those bytes. The position stays where it is.
std::span<const std::uint8_t> CaptureInput::Peek(std::size_t count) {
    // More than the buffer's size can never be held at once, and a decoder called with a full
    // buffer has no room to make progress.
    count = std::min(count, decoded.size());
    while (decodedEnd - decodedBegin < count && FillDecoded()) {
    }
    return {decoded.data() + decodedBegin, std::min(count, decodedEnd - decodedBegin)};
}

std::size_t CaptureInput::ReadAt(std::uint64_t at, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        // pread leaves the descriptor's own offset alone, so Read goes on undisturbed. Short reads
        // are continued from `done`.
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(startOffset + at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::uint64_t CaptureInput::GetCurrentLength() const {
    struct stat status{};
    // A file cut to below its starting offset has no data left; the subtraction would otherwise
    // wrap to a huge length.
    if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) < startOffset) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_size) - startOffset;
}

bool CaptureInput::SeekTo(std::uint64_t at) {
    // Seeks before touching any state, so a refused seek leaves the buffers and position usable.
    if (::lseek(fd, static_cast<off_t>(startOffset + at), SEEK_SET) < 0) {
        return false;
    }
    rawBegin = rawEnd = decodedBegin = decodedEnd = 0;
    rawEnded = false;
    position = at;
    // Equal to the position because a plain file's bytes are the capture bytes themselves.
    rawTaken = at;
    return true;
}

std::uint64_t CaptureInput::GetSourcePosition() const {
    if (compression == InputCompression::None) {
        return position;
    }
    // Once a read-ahead has begun, the reading thread (or the read-ahead's)
    // keeps it in consumedSource, for any thread to ask; the read-ahead may
    // have ended meanwhile.
    if (aheadStarted.load(std::memory_order_relaxed)) {
        return consumedSource.load(std::memory_order_relaxed);
    }
    return rawTaken - (rawEnd - rawBegin);
}

std::FILE* CaptureInput::OpenStream(std::vector<std::uint8_t> prefix) {
    replay = std::move(prefix);
    replayed = 0;
    if (IsPlainFile() && replay.empty()) {
        // The descriptor is ahead of the position by whatever was buffered, at least the bytes
        // Open looked at, so it is set back to the first unread byte.
        if (::lseek(fd, static_cast<off_t>(startOffset + position), SEEK_SET) < 0) {
            return nullptr;
        }
        std::FILE* stream = ::fdopen(fd, "rb");
        if (stream != nullptr) {
            // Without this the destructor would close the descriptor a second time. It is cleared
            // only on success, so after a failed fdopen this object still owns it.
            fd = -1;  // the stream closes it
            rawBegin = rawEnd = decodedBegin = decodedEnd = 0;
        }
        return stream;
    }
    cookie_io_functions_t functions{};
    // Only the read callback is set, so closing the stream leaves this object and its descriptor
    // alone. Prefix bytes do not move the position.
    functions.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
        // What one fill gives, not a full buffer: a pipe's records reach
        // libpcap as they arrive.
        auto* self = static_cast<CaptureInput*>(cookie);
        if (self->replayed < self->replay.size()) {
            const std::size_t n = std::min(size, self->replay.size() - self->replayed);
            std::memcpy(buffer, self->replay.data() + self->replayed, n);
            self->replayed += n;
            return static_cast<ssize_t>(n);
        }
        if (self->decodedBegin == self->decodedEnd) {
            self->FillDecoded();
        }
        const std::size_t n = std::min(size, self->decodedEnd - self->decodedBegin);
        std::memcpy(buffer, self->decoded.data() + self->decodedBegin, n);
        self->decodedBegin += n;
        self->position += n;
        // Returning 0 would tell stdio that the data ended cleanly, so a noted failure is given as
        // an error once no bytes are left to hand over.
        if (n == 0 && !self->failure.empty()) {
            errno = EIO;
            return -1;
        }
        return static_cast<ssize_t>(n);
    };
    std::FILE* stream = ::fopencookie(this, "rb", functions);
    if (stream != nullptr) {
        std::setvbuf(stream, nullptr, _IOFBF, kStreamBufferSize);
    }
    return stream;
}

}  // namespace pelzwick
