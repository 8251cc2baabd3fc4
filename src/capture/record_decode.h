#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/frame_analysis.h"
#include "capture/pcap_layout.h"
#include "capture/read_task.h"

namespace pelzwick {

// A frame with the time stamp and lengths libpcap hands out, appended to
// `decoded` (decoded and verified) when `filter` (may be null) selects it.
void DecodeFrame(std::uint32_t seconds, std::int32_t fraction, std::uint32_t capturedLength, std::uint32_t wireLength,
                 std::span<const std::uint8_t> data, const bpf_program* filter, const CFrameAnalyzer& analyzer,
                 DecodedBatch& decoded);

// What the frame of the record (libpcap) or packet block (pcapng) at
// `start` of `bytes` became, appended to `decoded` when the filter selects
// it: the frame as libpcap hands it out, decoded and verified.
void DecodeRecord(std::span<const std::uint8_t> bytes, std::size_t start, const PcapFileLayout& layout,
                  const bpf_program* filter, const CFrameAnalyzer& analyzer, DecodedBatch& decoded);

// What the frames of a task's walked records (task.starts) became.
void DecodeTask(ReadTask& task, const PcapFileLayout& layout, const bpf_program* filter,
                const CFrameAnalyzer& analyzer);

}  // namespace pelzwick
