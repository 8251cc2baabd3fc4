#include "capture/parallel_pcap.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "analysis/byte_reader.h"
#include "capture/capture_input.h"

namespace pelzwick {

namespace {

constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kRecordHeaderSize = 16;
// Bytes read and decoded as one task: many records, few hand-overs.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Tasks read ahead of the one the sink takes next, per worker.
constexpr std::size_t kTasksPerWorker = 3;

struct RecordHeader {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;  // microseconds or nanoseconds
    std::uint32_t capturedLength = 0;
    std::uint32_t wireLength = 0;
};

RecordHeader ReadRecordHeader(std::span<const std::uint8_t> bytes, bool bigEndian) {
    ByteReader reader(bytes.first(kRecordHeaderSize));
    RecordHeader header;
    header.seconds = bigEndian ? reader.be32() : reader.le32();
    header.fraction = bigEndian ? reader.be32() : reader.le32();
    header.capturedLength = bigEndian ? reader.be32() : reader.le32();
    header.wireLength = bigEndian ? reader.be32() : reader.le32();
    return header;
}

// One block of whole records and what its frames became.
struct Task {
    std::uint64_t sequence = 0;
    std::vector<std::uint8_t> bytes;    // `used` of them hold records
    std::size_t used = 0;
    std::vector<std::uint32_t> starts;  // offsets of the records in `bytes`
    DecodedBatch decoded;               // the frames the filter selects, in order
};

class Pipeline {
public:
    Pipeline(CaptureInput& source, const PcapFileLayout& fileLayout, std::uint32_t limit, const bpf_program* program,
             const CFrameAnalyzer& frameAnalyzer, unsigned workerCount)
        : input(source), layout(fileLayout), captureLimit(limit), filter(program), analyzer(frameAnalyzer),
          workers(std::max(workerCount, 1u)), maxInFlight(workers * kTasksPerWorker + 1) {}

    ParallelReadEnd Run(IFrameBatchSink& sink) {
        std::vector<std::thread> threads;
        threads.emplace_back([this] {
            pthread_setname_np(pthread_self(), "pelzwick-walk");
            Guarded([this] { Walk(); });
        });
        for (unsigned i = 0; i < workers; ++i) {
            threads.emplace_back([this] {
                pthread_setname_np(pthread_self(), "pelzwick-decode");
                Guarded([this] { Work(); });
            });
        }
        ParallelReadEnd end;
        try {
            end.stopped = Consume(sink);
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

    std::unique_ptr<Task> TakeFreeTask() {
        std::lock_guard guard(mutex);
        if (spare.empty()) {
            return std::make_unique<Task>();
        }
        auto task = std::move(spare.back());
        spare.pop_back();
        return task;
    }

    // Reads blocks, finds the records wholly inside each, and carries a
    // record cut by the block's end to the front of the next block.
    void Walk() {
        std::vector<std::uint8_t> carry;
        std::uint64_t sequence = 0;
        for (;;) {
            auto task = TakeFreeTask();
            task->sequence = sequence;
            task->starts.clear();
            if (task->bytes.size() < carry.size() + kBlockSize) {
                task->bytes.resize(carry.size() + kBlockSize);
            }
            std::copy(carry.begin(), carry.end(), task->bytes.begin());
            const std::size_t got = input.Read(std::span(task->bytes).subspan(carry.size(), kBlockSize));
            task->used = carry.size() + got;

            bool walkEnds = got == 0;
            std::size_t at = 0;
            const std::span<const std::uint8_t> bytes = std::span<const std::uint8_t>(task->bytes).first(task->used);
            while (bytes.size() - at >= kRecordHeaderSize) {
                const RecordHeader header = ReadRecordHeader(bytes.subspan(at), layout.bigEndian);
                if (header.capturedLength > captureLimit) {
                    walkEnds = true;  // libpcap decides what such a record is
                    break;
                }
                if (bytes.size() - at - kRecordHeaderSize < header.capturedLength) {
                    break;
                }
                task->starts.push_back(static_cast<std::uint32_t>(at));
                at += kRecordHeaderSize + header.capturedLength;
            }
            carry.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());

            if (!task->starts.empty()) {
                std::unique_lock guard(mutex);
                spaceReady.wait(guard, [this] { return stop || inFlight < maxInFlight; });
                if (stop) {
                    break;
                }
                ++inFlight;
                ++sequence;
                pending.push_back(std::move(task));
                guard.unlock();
                workReady.notify_one();
            }
            if (walkEnds) {
                break;
            }
        }
        std::lock_guard guard(mutex);
        rest = std::move(carry);
        walked = true;
        workReady.notify_all();
        decodedReady.notify_all();
    }

    void Work() {
        for (;;) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock guard(mutex);
                workReady.wait(guard, [this] { return stop || !pending.empty() || walked; });
                if (stop || pending.empty()) {
                    return;
                }
                task = std::move(pending.front());
                pending.pop_front();
            }
            Decode(*task);
            {
                std::lock_guard guard(mutex);
                const std::uint64_t sequence = task->sequence;
                decoded.emplace(sequence, std::move(task));
            }
            decodedReady.notify_one();
        }
    }

    // The frame as libpcap hands it out: nanoseconds cut to microseconds,
    // and the 32-bit fields as the run's record header takes them.
    void Decode(Task& task) const {
        task.decoded.clear();
        const std::span<const std::uint8_t> bytes = std::span<const std::uint8_t>(task.bytes).first(task.used);
        for (const std::uint32_t start : task.starts) {
            const RecordHeader record = ReadRecordHeader(bytes.subspan(start), layout.bigEndian);
            const std::span<const std::uint8_t> data = bytes.subspan(start + kRecordHeaderSize, record.capturedLength);
            // libpcap reads the fraction unsigned and divides nanoseconds as such.
            const auto fraction = static_cast<std::int32_t>(layout.nanoseconds ? record.fraction / 1000 : record.fraction);
            if (filter != nullptr) {
                pcap_pkthdr pcapHeader{};
                pcapHeader.ts.tv_sec = static_cast<std::int32_t>(record.seconds);
                pcapHeader.ts.tv_usec = fraction;
                pcapHeader.caplen = record.capturedLength;
                pcapHeader.len = record.wireLength;
                if (pcap_offline_filter(filter, &pcapHeader, data.data()) == 0) {
                    continue;
                }
            }
            CaptureHeader header;
            header.seconds = static_cast<std::int32_t>(record.seconds);
            header.microseconds = fraction;
            header.capturedLength = record.capturedLength;
            header.wireLength = record.wireLength;
            analyzer.DecodeInto(header, data, task.decoded);
        }
    }

    // Hands the decoded tasks to the sink in their order; true when the sink stopped.
    bool Consume(IFrameBatchSink& sink) {
        for (std::uint64_t next = 0;; ++next) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock guard(mutex);
                decodedReady.wait(guard, [&] { return stop || decoded.contains(next) || (walked && inFlight == 0); });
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
            const bool more = sink.TakeBatch(task->decoded);
            {
                std::lock_guard guard(mutex);
                --inFlight;
                spare.push_back(std::move(task));
            }
            spaceReady.notify_one();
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
    std::condition_variable workReady;     // for the workers: a task to decode, the walk's end, stop
    std::condition_variable decodedReady;  // for the loading thread: a task decoded, the walk's end, stop
    std::condition_variable spaceReady;    // for the walk: a task taken, stop
    std::deque<std::unique_ptr<Task>> pending;             // walked, not yet decoded
    std::map<std::uint64_t, std::unique_ptr<Task>> decoded;  // decoded, not yet taken
    std::vector<std::unique_ptr<Task>> spare;               // taken, for reuse
    std::size_t inFlight = 0;  // walked and not yet taken
    bool walked = false;       // the walk has ended
    bool stop = false;
    std::exception_ptr error;
    std::vector<std::uint8_t> rest;
};

}  // namespace

std::optional<PcapFileLayout> ParsePcapLayout(std::span<const std::uint8_t> head) {
    if (head.size() < kFileHeaderSize) {
        return std::nullopt;
    }
    PcapFileLayout layout;
    std::copy_n(head.begin(), kFileHeaderSize, layout.header.begin());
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
    return layout;
}

ParallelReadEnd ReadPcapInParallel(CaptureInput& input, const PcapFileLayout& layout, std::uint32_t captureLimit,
                                   const bpf_program* filter, const CFrameAnalyzer& analyzer, unsigned threads,
                                   IFrameBatchSink& sink) {
    Pipeline pipeline(input, layout, captureLimit, filter, analyzer, threads);
    return pipeline.Run(sink);
}

}  // namespace pelzwick
