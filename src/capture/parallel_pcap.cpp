#include "capture/parallel_pcap.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "capture/capture_input.h"
#include "capture/file_chunks.h"
#include "capture/read_task.h"
#include "capture/record_decode.h"
#include "capture/stream_blocks.h"
#include "store/packet_store.h"

namespace pelzwick {

namespace {

// Tasks read ahead of the one the sink takes next, per worker.
constexpr std::size_t kTasksPerWorker = 2;
// Packet blocks the workers keep ready for the store (ReservePacketBlocks):
// 32,768 packets, more than the tasks in flight hold.
constexpr std::size_t kReservedBlocks = 8;

// Walk, decoding and hand-over on the calling thread alone.
ParallelReadEnd ReadOnThisThread(CaptureInput& input, const PcapFileLayout& layout, std::uint32_t captureLimit,
                                 const bpf_program* filter, const CFrameAnalyzer& analyzer, IFrameBatchSink& sink) {
    ParallelReadEnd end;
    ReadTask task;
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

    // Nothing when not one thread could be started: the caller then reads
    // on its own thread. `started` gets the workers started (fewer than
    // asked when the system had no more), `failure` the system's reason.
    std::optional<ParallelReadEnd> Run(IFrameBatchSink& sink, unsigned& started, std::string& failure) {
        std::vector<std::thread> threads;
        threads.reserve(workers + 1);
        std::unique_ptr<FileChunks> chunks;
        if (input.IsPlainFile()) {
            chunks = std::make_unique<FileChunks>(input, layout, captureLimit);
            walkAt = chunks->Begin();
            started = StartThreads(threads, workers, "pelzwick-read", [this, &chunks] { ReadChunks(*chunks); },
                                   failure);
        } else {
            // The decoders first: the walk reads the input, which could not
            // be read again on this thread. A pipe or a compressed input is
            // read (and decompressed) on a thread of its own, ahead of the
            // walk.
            input.StartReadAhead(workers);
            started = StartThreads(threads, workers, "pelzwick-decode", [this] { DecodeWalked(); }, failure);
            if (started != 0 && StartThreads(threads, 1, "pelzwick-walk", [this] { WalkStream(); }, failure) == 0) {
                started = 0;
            }
        }
        if (started == 0) {
            {
                std::lock_guard guard(mutex);
                stop = true;
            }
            NotifyAll();
            for (auto& thread : threads) {
                thread.join();
            }
            return std::nullopt;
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
        ReleasePacketBlockReserve();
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
    // Starts up to `count` threads named `name` running `body`; stops at the
    // first the system cannot start, with its reason in `failure`.
    template <typename Body>
    unsigned StartThreads(std::vector<std::thread>& threads, unsigned count, const char* name, Body body,
                          std::string& failure) {
        unsigned started = 0;
        int refusal = 0;
        for (; started < count; ++started) {
            try {
                threads.emplace_back([this, name, body] {
                    pthread_setname_np(pthread_self(), name);
                    Guarded(body);
                });
            } catch (const std::system_error& e) {
                refusal = e.code().value();
                break;
            } catch (const std::bad_alloc&) {
                refusal = ENOMEM;
                break;
            }
        }
        // The reason's text is made out of the handlers and with the
        // threads started still running: memory that runs out here must not
        // leave them joinable on the way out.
        if (refusal != 0) {
            try {
                failure = std::system_category().message(refusal);
            } catch (const std::bad_alloc&) {
                failure.assign("out of memory");  // within the room every string has
            }
        }
        return started;
    }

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
    std::unique_ptr<ReadTask> TakeFreeTaskLocked() {
        if (spare.empty()) {
            return std::make_unique<ReadTask>();
        }
        auto task = std::move(spare.back());
        spare.pop_back();
        return task;
    }

    void Decoded(std::unique_ptr<ReadTask> task) {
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
            std::unique_ptr<ReadTask> task;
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
            ReservePacketBlocks(kReservedBlocks);
        }
    }

    void WalkAndDecode(const FileChunks& chunks, ReadTask& task, std::uint64_t start) const {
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
            std::unique_ptr<ReadTask> task;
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
            std::unique_ptr<ReadTask> task;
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
            std::unique_ptr<ReadTask> task;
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
            ReservePacketBlocks(kReservedBlocks);
        }
    }

    // Hands the decoded tasks to the sink in their order; true when the sink stopped.
    bool Consume(IFrameBatchSink& sink) {
        for (std::uint64_t next = 0;; ++next) {
            std::unique_ptr<ReadTask> task;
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
    std::deque<std::unique_ptr<ReadTask>> pending;               // pipe: walked, not yet decoded
    std::map<std::uint64_t, std::unique_ptr<ReadTask>> decoded;  // decoded, not yet taken
    std::vector<std::unique_ptr<ReadTask>> spare;                // taken, for reuse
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

ParallelReadEnd ReadPcapInParallel(CaptureInput& input, const PcapFileLayout& layout, std::uint32_t captureLimit,
                                   const bpf_program* filter, const CFrameAnalyzer& analyzer, unsigned threads,
                                   IFrameBatchSink& sink) {
    if (threads <= 1) {
        return ReadOnThisThread(input, layout, captureLimit, filter, analyzer, sink);
    }
    unsigned started = 0;
    std::string failure;
    std::optional<ParallelReadEnd> end;
    {
        Pipeline pipeline(input, layout, captureLimit, filter, analyzer, threads);
        end = pipeline.Run(sink, started, failure);
    }
    if (!end) {
        end = ReadOnThisThread(input, layout, captureLimit, filter, analyzer, sink);
        started = 1;
    }
    if (!failure.empty()) {
        end->threadsStarted = started;
        end->threadFailure = std::move(failure);
    }
    return std::move(*end);
}

}  // namespace pelzwick
