#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "analysis/packet_info.h"

namespace pelzwick {

class CaptureInput;

// 0 is read by libpcap (libpcap and pcapng files, and anything unrecognised,
// which libpcap then refuses); 1-3 are read by the readers of this file.
enum class CaptureFormat : std::uint8_t {
    Libpcap = 0,
    Snoop = 1,    // RFC 1761
    NetXRay = 2,  // NetXRay / Windows Sniffer 2.x
    NetMon = 3,   // Microsoft Network Monitor 2.0, Ethernet
};

struct FormatSignature {
    std::array<std::uint8_t, 8> bytes;
    CaptureFormat format;
};

// The first 8 bytes of a file, compared in this order.
inline constexpr std::array<FormatSignature, 3> kFormatSignatures{{
    {{0x73, 0x6E, 0x6F, 0x6F, 0x70, 0x00, 0x00, 0x00}, CaptureFormat::Snoop},    // "snoop\0\0\0"
    {{0x58, 0x43, 0x50, 0x00, 0x30, 0x30, 0x32, 0x2E}, CaptureFormat::NetXRay},  // "XCP\0002."
    // "GMBU", minor version 0, major version 2, MAC type 1 (Ethernet)
    {{0x47, 0x4D, 0x42, 0x55, 0x00, 0x02, 0x01, 0x00}, CaptureFormat::NetMon},
}};

// Libpcap unless `head` starts with one of the signatures.
CaptureFormat DetectCaptureFormat(std::span<const std::uint8_t> head);

// Frames of the foreign formats are read into a buffer of this size; longer
// frames are truncated to it (their wire length still counts in full).
inline constexpr std::size_t kFrameBufferSize = 2048;
using FrameBuffer = std::array<std::uint8_t, kFrameBufferSize>;

// What a foreign file's header tells the record reader.
struct ForeignFileHeader {
    CaptureFormat format = CaptureFormat::Snoop;
    TimeStamp start;                  // NetXRay and Network Monitor
    std::uint64_t firstRecord = 0;    // file offset of the first record
    // Records end at this offset (Network Monitor: its frame table).
    std::uint64_t recordLimit = std::numeric_limits<std::uint64_t>::max();
};

// Reads the header of a format 1-3 input that stands at its first byte, up
// to the first record. std::nullopt when the input ends before the first
// record: the file is too short for its own header.
std::optional<ForeignFileHeader> ReadForeignHeader(CaptureInput& input, CaptureFormat format);

enum class RecordRead : std::uint8_t {
    Record,  // header and buffer hold the next frame
    End,     // the records ended where they may end
    Broken,  // the records end inside one, or a record cannot be read: `reason` says why
};

// Reads the record at the input's position: fills `header` (time stamp,
// captured length = the bytes placed in `buffer`, wire length) and leaves
// the input after the record. The records end cleanly at the end of the
// input or at header.recordLimit; a record cut by either, a snoop record
// length below its own header size or a read error is Broken.
RecordRead ReadForeignRecord(CaptureInput& input, const ForeignFileHeader& fileHeader, CaptureHeader& header,
                             FrameBuffer& buffer, std::string& reason);

}  // namespace pelzwick
