#pragma once

#include <pcap/pcap.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_pipeline.h"
#include "capture/pcapng_stream.h"

namespace pelzwick {

// The frames of a live capture as the capture helper (pelzwick-capture)
// hands them on: this process runs the helper, which alone may hold the
// right to capture, and reads its pcapng stream from a pipe. It offers what
// the capture worker otherwise takes from a libpcap handle: the link type
// and snapshot length, frames in batches, the kernel's and the interface's
// drop counts, a descriptor to wait on. Everything belongs to the worker's
// thread.
class CCaptureHelperSource {
public:
    // A message of the helper: its word (filter-not-compiled, read-failed,
    // ...) and libpcap's reason.
    struct Message {
        std::string word;
        std::string reason;
    };

    CCaptureHelperSource() = default;
    ~CCaptureHelperSource();
    CCaptureHelperSource(const CCaptureHelperSource&) = delete;
    CCaptureHelperSource& operator=(const CCaptureHelperSource&) = delete;

    // Runs `helper` for the device and waits until it has opened the device
    // (its interface block and first counters have come) or has ended, or
    // `stopEvent` is signalled. False with the reason in `error`: the
    // helper's own ("open-failed", or libpcap's refusal of the filter, see
    // GetEndWord), or why it could not be run or ended.
    bool Open(const std::string& helper, const std::string& device, const std::string& filter, int snapshotLength,
              int bufferBytes, int stopEvent, std::string& error);

    // The helper's word for why it ended without capturing (open-failed,
    // filter-not-compiled, filter-not-set, usage); empty when it said none.
    const std::string& GetEndWord() const { return endWord; }

    int GetLinkType() const { return reader.GetLinkType(); }
    int GetSnapshotLength() const { return static_cast<int>(reader.GetSnapshotLength()); }
    // The pipe to wait on for more (poll); it reports a hang-up once the
    // helper has ended.
    int GetDescriptor() const { return output; }
    // The helper's process while it runs, else -1.
    pid_t GetProcess() const { return child; }

    // Hands up to `count` frames to the pipeline, as pcap_dispatch does:
    // their number, 0 when none has come, -1 once the stream has ended or
    // broken (GetError says why).
    int Dispatch(int count, CCapturePipeline& pipeline);
    std::string GetError() const { return failure; }
    // The helper's drop counts since it opened the device, as libpcap's
    // 32-bit counters; false when it could not read them.
    bool ReadStats(pcap_stat& stats) const;
    // What the helper has said since the last call.
    std::vector<Message> TakeMessages();

    // Asks the helper to stop, hands the frames still on their way to the
    // pipeline (at most `frameLimit` in all when it is not 0) and waits for
    // the helper to end.
    void Close(CCapturePipeline* pipeline, std::uint64_t frameLimit);

private:
    enum class Fill { Bytes, Nothing, Ended };
    Fill FillFromPipe();
    // Dispatch into `pipeline`, or passing over the frames when it is null.
    int Take(int count, CCapturePipeline* pipeline);
    void TakeCounters();
    void ReadMessages();
    void Fail(std::string reason);
    std::string EndReason();

    pid_t child = -1;
    int input = -1;   // the helper's standard input: closed to stop it
    int output = -1;  // its standard output: the stream
    int errors = -1;  // its standard error: the messages
    pcapng_stream::CReader reader;
    bool ended = false;
    std::string failure;
    std::string endWord;
    std::string errorText;  // of the helper, not yet split into messages
    std::vector<Message> messages;
    std::vector<Message> said;  // every message, for the reason of an end
    bool countersCame = false;   // the first statistics block has come
    bool countersKnown = false;  // and the last one held the counters
    std::uint64_t kernelDrops = 0;
    std::uint64_t interfaceDrops = 0;
};

}  // namespace pelzwick
