#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "analysis/packet_info.h"

namespace pelzwick {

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
    std::uint64_t recordLimit = 0;    // records must end at or before this offset
};

// Reads the header fields of a format 1-3 file of `fileLength` bytes.
// std::nullopt when the file is too short to hold the fields the reader needs
// (the start time, the frame table offset).
std::optional<ForeignFileHeader> ReadForeignHeader(std::FILE* file, CaptureFormat format,
                                                   std::uint64_t fileLength);

// Reads the record at `position`: fills `header` (time stamp, captured length
// = the bytes placed in `buffer`, wire length) and returns the file position
// after the record. std::nullopt ends the file: the record header or its frame
// bytes do not lie completely before header.recordLimit, a snoop record
// length is below its own header size, or the file could not be read.
std::optional<std::uint64_t> ReadForeignRecord(std::FILE* file, const ForeignFileHeader& fileHeader,
                                               std::uint64_t position, CaptureHeader& header,
                                               FrameBuffer& buffer);

}  // namespace pelzwick
