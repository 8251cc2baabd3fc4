#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame_analysis.h"
#include "capture/pcap_layout.h"

namespace pelzwick {

class CaptureInput;

// Receives the decoded frames in file order, a batch at a time, on the
// thread that called ReadPcapInParallel. False stops the reading.
class IFrameBatchSink {
public:
    virtual ~IFrameBatchSink() = default;
    // The frames' bytes stay valid until TakeBatch returns.
    virtual bool TakeBatch(DecodedBatch& batch) = 0;
};

struct ParallelReadEnd {
    bool stopped = false;  // the sink stopped the reading
    // A pipe: the bytes from the first record the walk did not take, up to
    // where it had read the input: that record and the rest of the input
    // are for libpcap to read (a record cut by the end of the input, a record
    // libpcap might treat otherwise). Empty when the input ended after a
    // whole record, and for a plain file, whose input then stands at that
    // record.
    std::vector<std::uint8_t> rest;
    // A plain file that became shorter than what the walk had taken of it
    // while it was read: why the load ends there. Nothing is left to read.
    std::string shrank;
    // Not every thread asked for could be started: the system's reason, and
    // the threads that read instead (1: the calling thread alone). Empty
    // when every one started.
    std::string threadFailure;
    unsigned threadsStarted = 0;
};

// Reads the records of `input` (standing after the file header) in blocks,
// walks their boundaries, and decodes (analyzer.DecodeInto), verifies and filters
// the frames on `threads` worker threads (1 or 0: all on the calling
// thread); the frames reach `sink` in file order. A plain file is read with
// positioned reads of fixed-size chunks, several at once, into reused
// buffers, and is left positioned where the walk ended; a pipe is read
// forward in blocks. A record whose captured length exceeds `captureLimit`
// ends the walk. `filter` (may be null) selects frames as libpcap's filter of
// the file selects them.
ParallelReadEnd ReadPcapInParallel(CaptureInput& input, const PcapFileLayout& layout, std::uint32_t captureLimit,
                                   const bpf_program* filter, const CFrameAnalyzer& analyzer, unsigned threads,
                                   IFrameBatchSink& sink);

}  // namespace pelzwick
