#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

// Where the fields of libpcap records and pcapng blocks lie, as the own
// reader walks them, and the one read it takes of them.
namespace pelzwick::pcap_format {

// A 32-bit field at `at` in the file's byte order. The walk reads millions of
// headers; this is its one read.
inline std::uint32_t Field32(const std::uint8_t* at, bool bigEndian) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return bigEndian == (std::endian::native == std::endian::big) ? value : __builtin_bswap32(value);
}

// libpcap: the file header.
inline constexpr std::size_t kFileHeaderSize = 24;
inline constexpr std::size_t kFileMagic = 0;    // also tells the byte order and the time stamp unit
inline constexpr std::size_t kFileVersion = 4;  // major, minor: 16 bits each
inline constexpr std::size_t kFileLinkType = 20;

// libpcap: a record header, then the captured bytes.
inline constexpr std::size_t kRecordHeaderSize = 16;
inline constexpr std::size_t kRecordSeconds = 0;
inline constexpr std::size_t kRecordFraction = 4;  // microseconds or nanoseconds
inline constexpr std::size_t kRecordCaptured = 8;
inline constexpr std::size_t kRecordWire = 12;

// pcapng: every block starts with its type and total length and ends with
// the total length again.
inline constexpr std::size_t kBlockHeaderSize = 8;
inline constexpr std::size_t kBlockType = 0;
inline constexpr std::size_t kBlockTotal = 4;
inline constexpr std::size_t kBlockTrailerSize = 4;

inline constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceBlock = 1;
inline constexpr std::uint32_t kObsoletePacketBlock = 2;
inline constexpr std::uint32_t kSimplePacketBlock = 3;
inline constexpr std::uint32_t kEnhancedPacketBlock = 6;

// pcapng section header: the byte-order magic, major and minor version.
inline constexpr std::size_t kSectionByteOrder = 8;
inline constexpr std::size_t kSectionMajor = 12;
inline constexpr std::size_t kSectionMinor = 14;
inline constexpr std::size_t kSectionLeast = 28;
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
inline constexpr std::uint32_t kByteOrderMagicSwapped = 0x4D3C2B1A;

// pcapng interface description: link type (16 bits), reserved, snapshot
// length, options.
inline constexpr std::size_t kInterfaceLinkType = 8;
inline constexpr std::size_t kInterfaceSnapshot = 12;
inline constexpr std::size_t kInterfaceOptions = 16;
inline constexpr std::size_t kInterfaceLeast = 20;
inline constexpr std::uint16_t kOptionEnd = 0;
inline constexpr std::uint16_t kOptionTimeResolution = 9;  // if_tsresol
inline constexpr std::uint16_t kOptionTimeOffset = 14;     // if_tsoffset

// pcapng enhanced packet block: interface, time stamp (high and low 32
// bits), captured and wire length, then the frame.
inline constexpr std::size_t kEnhancedInterface = 8;
inline constexpr std::size_t kEnhancedStampHigh = 12;
inline constexpr std::size_t kEnhancedStampLow = 16;
inline constexpr std::size_t kEnhancedCaptured = 20;
inline constexpr std::size_t kEnhancedWire = 24;
inline constexpr std::size_t kEnhancedData = 28;
inline constexpr std::size_t kEnhancedFixedSize = kEnhancedData + kBlockTrailerSize;

// The seconds of a frame libpcap handed out, as the stored packets keep them
// (unsigned 32 bits, 1970 to 2106). libpcap sign-extends the 32-bit seconds
// field of a libpcap file (major version 2) in the machine's byte order; a
// pcapng's 64-bit stamps come whole, and one outside those years has none.
inline std::optional<std::uint32_t> StoredSeconds(std::int64_t tvSeconds, int majorVersion) {
    if (majorVersion == 2) {
        return static_cast<std::uint32_t>(tvSeconds);
    }
    if (tvSeconds < 0 || tvSeconds > std::int64_t{UINT32_MAX}) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(tvSeconds);
}

// The reader's reason for a time stamp the stored packets cannot keep.
inline constexpr const char* kTimeStampOutOfRange =
    "a time stamp outside 1970-01-01 to 2106-02-07 06:28:15 UTC, which the samples cannot hold";

}  // namespace pelzwick::pcap_format
