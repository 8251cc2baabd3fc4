#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace pelzwick {

// How the bytes of a capture input are stored, told by their first bytes.
enum class InputCompression : std::uint8_t { None, Gzip, Zstd };

enum class ZstdRun : std::uint8_t;

// The bytes of a capture: a file, standard input ("-"), a pipe or a FIFO,
// stored plain or compressed with gzip or zstd. Read strictly forward, so
// that nothing needs to seek; the first bytes can be looked at (Peek) before
// they are read.
//
// A read that returns fewer bytes than asked for ends the data: either at
// its clean end (Failure() empty) or at an error, whose reason Failure()
// then gives (the system's read error, corrupt or truncated compressed data).
class CaptureInput {
public:
    ~CaptureInput();
    CaptureInput(const CaptureInput&) = delete;
    CaptureInput& operator=(const CaptureInput&) = delete;

    // Opens `name` ("-": standard input) and looks at its first bytes for a
    // compression signature. Opening a FIFO waits for its writer as open(2)
    // does. nullptr with `error` set to the errno when the file cannot be
    // opened or its first bytes cannot be read (a directory, for example).
    static std::unique_ptr<CaptureInput> Open(const std::string& name, int& error);

    // Up to out.size() bytes of capture data; fewer only at the end.
    std::size_t Read(std::span<std::uint8_t> out);
    // Passes over `count` bytes; false when the data ends first.
    bool Skip(std::uint64_t count);
    // The next bytes without reading them: at most `count`, fewer only at the end.
    std::span<const std::uint8_t> Peek(std::size_t count);

    InputCompression GetCompression() const { return compression; }
    // Bytes of capture data read so far (after decompression).
    std::uint64_t GetPosition() const { return position; }
    // Bytes of the file itself taken in so far: what progress is measured
    // in. For an uncompressed input it equals GetPosition().
    std::uint64_t GetSourcePosition() const;
    // The size of the file when it is a regular file, else 0 (a pipe).
    std::uint64_t GetSourceLength() const { return sourceLength; }
    // A regular, uncompressed file: it can be mapped and read from any offset.
    bool IsPlainFile() const { return regular && compression == InputCompression::None; }
    int GetDescriptor() const { return fd; }

    // A plain file only: up to out.size() bytes of capture data from
    // `at` on, read without moving the position (safe from several threads
    // at once); fewer only where the file ends or a read fails. A failure
    // is not noted: reading on from there with Read meets it again.
    std::size_t ReadAt(std::uint64_t at, std::span<std::uint8_t> out) const;
    // The size of the capture data of a regular file as it is now (it may
    // have changed since it was opened).
    std::uint64_t GetCurrentLength() const;
    // A plain file only: the data goes on at `at` (what was looked at or
    // buffered beyond it is forgotten). False when the file cannot seek.
    bool SeekTo(std::uint64_t at);
    const std::string& Failure() const { return failure; }
    // The failure is memory that ran out (a block to decompress into, the
    // decompressor's own): the load ends as memory that runs out does.
    bool RanOutOfMemory() const { return outOfMemory; }

    // A compressed input or a pipe: reading (and decompression) goes on on
    // a thread of its own, a few blocks ahead of what is read; nothing else changes (the bytes, the
    // end, the failure, which is known once the data has been read to its
    // end). Reads, Skip, Peek and the stream of OpenStream stay on one
    // thread, as before; GetSourcePosition may then be asked on any thread
    // (the file's bytes behind what was read). The thread ends at the end of
    // the data or with the input. A regular zstd file of several frames
    // is decompressed on up to `threads` threads, several frames at once.
    void StartReadAhead(unsigned threads = 1);

    // A stdio stream over what has not been read yet, for libpcap. A plain
    // file is handed over as itself (positioned where the data starts); any
    // other input is read through this object, which must outlive the stream.
    // The stream owns nothing of this object's but, for a plain file, its
    // descriptor: closing the stream closes it. With a `prefix`, the stream
    // gives those bytes first and then what has not been read yet (always
    // read through this object).
    std::FILE* OpenStream(std::vector<std::uint8_t> prefix = {});

private:
    CaptureInput() = default;
    bool FillRaw();        // more file bytes into `raw`; false at the end or on an error
    // One read of file bytes into `buffer` after `end`; false at the end or on an error.
    bool ReadInto(std::vector<std::uint8_t>& buffer, std::size_t& end);
    bool FillDecoded();    // more capture bytes into `decoded`; false at the end or on an error
    // More capture bytes from the decoder into out[outEnd, out.size()).
    bool Produce(std::vector<std::uint8_t>& out, std::size_t& outEnd);
    bool DecodeGzip(std::vector<std::uint8_t>& out, std::size_t& outEnd);
    // With stopAtFrameEnd it also stops where a frame ends.
    ZstdRun DecodeZstd(std::vector<std::uint8_t>& out, std::size_t& outEnd, bool stopAtFrameEnd);
    void RunReadAhead();  // the read-ahead thread
    struct ReadAhead;
    void ProduceAhead(ReadAhead& ahead);
    // A regular zstd file: its frames decompressed on the frame workers;
    // false when none could be started (nothing made yet, or all of it handed on).
    bool ProduceFramesAhead(ReadAhead& ahead);
    struct AheadBlock;
    // Hands `block` to the reading side (waits for room) and gives a spare
    // buffer back in it; false when the reading side stopped the thread.
    bool PushAhead(ReadAhead& ahead, AheadBlock& block);
    bool TakeAhead();     // FillDecoded from the read-ahead thread's blocks
    void EndReadAhead();  // stops the thread; what it made is kept for reading
    void Fail(std::string reason);
    void FailOutOfMemory() noexcept;

    int fd = -1;
    bool regular = false;
    bool rawEnded = false;
    std::uint64_t startOffset = 0;   // where the data starts in a regular file
    std::uint64_t sourceLength = 0;
    std::uint64_t rawTaken = 0;      // file bytes read into `raw` so far
    InputCompression compression = InputCompression::None;
    std::vector<std::uint8_t> raw;   // file bytes not yet decoded: [rawBegin, rawEnd)
    std::size_t rawBegin = 0;
    std::size_t rawEnd = 0;
    std::vector<std::uint8_t> decoded;  // capture bytes not yet read: [decodedBegin, decodedEnd)
    std::size_t decodedBegin = 0;
    std::size_t decodedEnd = 0;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> replay;  // OpenStream's prefix, given before the rest
    std::size_t replayed = 0;
    std::string failure;
    bool outOfMemory = false;
    struct Decoder;
    std::unique_ptr<Decoder> decoder;

    // While the read-ahead thread runs it alone uses the file's side (fd,
    // raw, the decoder, failure); the reading side takes its blocks.
    struct AheadBlock {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
        std::uint64_t source = 0;  // GetSourcePosition after its bytes
        bool last = false;         // the data ends after it (or failed: `failure`)
    };
    struct ReadAhead {
        std::thread thread;
        std::mutex lock;
        std::condition_variable changed;
        std::deque<AheadBlock> ready;                 // made, not yet taken
        std::vector<std::vector<std::uint8_t>> spare;  // taken, for reuse
        bool stop = false;
        bool broken = false;  // the producer ran out of memory and ended
    };
    std::unique_ptr<ReadAhead> readAhead;
    unsigned aheadThreads = 1;
    std::atomic<std::uint64_t> consumedSource{0};
    std::atomic<bool> aheadStarted{false};
};

}  // namespace pelzwick
