#include "capture/foreign_readers.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "analysis/byte_reader.h"

namespace pelzwick {

namespace {

constexpr std::uint64_t kSnoopFirstRecord = 16;
constexpr std::uint64_t kSnifferFirstRecord = 128;  // NetXRay and Network Monitor
constexpr std::size_t kSnoopRecordHeader = 24;
constexpr std::size_t kNetXRayRecordHeader = 40;
constexpr std::size_t kNetMonRecordHeader = 16;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

bool SeekTo(std::FILE* file, std::uint64_t position) {
    const auto current = ftello(file);
    if (current >= 0 && static_cast<std::uint64_t>(current) == position) {
        return true;
    }
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool ReadExactly(std::FILE* file, std::span<std::uint8_t> out) {
    return out.empty() || std::fread(out.data(), 1, out.size(), file) == out.size();
}

// Reads `size` header bytes at `offset`; false when the file is too short.
template <std::size_t N>
bool ReadAt(std::FILE* file, std::uint64_t fileLength, std::uint64_t offset, std::array<std::uint8_t, N>& out) {
    if (offset + N > fileLength || !SeekTo(file, offset)) {
        return false;
    }
    return ReadExactly(file, out);
}

// Network Monitor keeps its start time as local calendar fields.
std::int32_t LocalCalendarToSeconds(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                                    std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // let the system decide daylight saving
    return static_cast<std::int32_t>(std::mktime(&fields));
}

// seconds + micros / 10^6 and micros % 10^6 in signed 64-bit arithmetic,
// cut to the 32-bit fields of the record header.
void SetTimeStamp(CaptureHeader& header, std::int32_t startSeconds, std::int64_t micros) {
    header.seconds = static_cast<std::int32_t>(static_cast<std::int64_t>(startSeconds) + micros / kMicrosPerSecond);
    header.microseconds = static_cast<std::int32_t>(micros % kMicrosPerSecond);
}

}  // namespace

CaptureFormat DetectCaptureFormat(std::span<const std::uint8_t> head) {
    if (head.size() < 8) {
        return CaptureFormat::Libpcap;
    }
    for (const auto& signature : kFormatSignatures) {
        if (std::equal(signature.bytes.begin(), signature.bytes.end(), head.begin())) {
            return signature.format;
        }
    }
    return CaptureFormat::Libpcap;
}

std::optional<ForeignFileHeader> ReadForeignHeader(std::FILE* file, CaptureFormat format,
                                                   std::uint64_t fileLength) {
    ForeignFileHeader header;
    header.format = format;
    header.recordLimit = fileLength;
    switch (format) {
    case CaptureFormat::Snoop:
        // Version and data-link type are not examined: every frame is read as Ethernet.
        header.firstRecord = kSnoopFirstRecord;
        return header;
    case CaptureFormat::NetXRay: {
        std::array<std::uint8_t, 4> bytes{};
        if (!ReadAt(file, fileLength, 12, bytes)) {
            return std::nullopt;
        }
        ByteReader reader(bytes);
        header.start.seconds = static_cast<std::int32_t>(reader.le32());
        header.firstRecord = kSnifferFirstRecord;
        return header;
    }
    case CaptureFormat::NetMon: {
        std::array<std::uint8_t, 20> bytes{};  // offsets 8 .. 27
        if (!ReadAt(file, fileLength, 8, bytes)) {
            return std::nullopt;
        }
        ByteReader reader(bytes);
        const std::uint16_t year = reader.le16();
        const std::uint16_t month = reader.le16();
        reader.skip(2);  // day of week
        const std::uint16_t day = reader.le16();
        const std::uint16_t hour = reader.le16();
        const std::uint16_t minute = reader.le16();
        const std::uint16_t second = reader.le16();
        const std::uint16_t millis = reader.le16();
        const std::uint32_t frameTable = reader.le32();
        header.start.seconds = LocalCalendarToSeconds(year, month, day, hour, minute, second);
        header.start.microseconds = static_cast<std::int32_t>(millis) * 1000;
        header.firstRecord = kSnifferFirstRecord;
        header.recordLimit = std::min<std::uint64_t>(fileLength, frameTable);
        return header;
    }
    case CaptureFormat::Libpcap:
        break;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ReadForeignRecord(std::FILE* file, const ForeignFileHeader& fileHeader,
                                               std::uint64_t position, CaptureHeader& header,
                                               FrameBuffer& buffer) {
    const std::uint64_t limit = fileHeader.recordLimit;
    std::array<std::uint8_t, kNetXRayRecordHeader> raw{};  // the largest record header
    std::size_t headerSize = 0;
    switch (fileHeader.format) {
    case CaptureFormat::Snoop: headerSize = kSnoopRecordHeader; break;
    case CaptureFormat::NetXRay: headerSize = kNetXRayRecordHeader; break;
    case CaptureFormat::NetMon: headerSize = kNetMonRecordHeader; break;
    case CaptureFormat::Libpcap: return std::nullopt;
    }
    if (position > limit || limit - position < headerSize || !SeekTo(file, position) ||
        !ReadExactly(file, std::span(raw).first(headerSize))) {
        return std::nullopt;
    }

    ByteReader reader(std::span<const std::uint8_t>(raw).first(headerSize));
    std::uint64_t frameBytes = 0;  // bytes of the record after its header
    std::uint64_t included = 0;
    switch (fileHeader.format) {
    case CaptureFormat::Snoop: {
        header.wireLength = reader.be32();
        included = reader.be32();
        const std::uint32_t recordLength = reader.be32();
        reader.skip(4);  // cumulative drops
        header.seconds = static_cast<std::int32_t>(reader.be32());
        header.microseconds = static_cast<std::int32_t>(reader.be32());
        if (recordLength < kSnoopRecordHeader) {
            return std::nullopt;
        }
        frameBytes = recordLength - kSnoopRecordHeader;  // the frame and its padding
        included = std::min(included, frameBytes);
        break;
    }
    case CaptureFormat::NetXRay: {
        const auto stamp = static_cast<std::int64_t>(reader.le64());
        header.wireLength = reader.le16();
        included = reader.le16();
        SetTimeStamp(header, fileHeader.start.seconds, stamp);
        frameBytes = included;
        break;
    }
    case CaptureFormat::NetMon: {
        const std::uint64_t stamp = reader.le64();
        header.wireLength = reader.le32();
        included = reader.le32();
        // Unsigned addition: a corrupt stamp wraps instead of overflowing.
        const auto micros = static_cast<std::int64_t>(static_cast<std::uint64_t>(fileHeader.start.microseconds) + stamp);
        SetTimeStamp(header, fileHeader.start.seconds, micros);
        frameBytes = included;
        break;
    }
    case CaptureFormat::Libpcap: return std::nullopt;
    }

    const std::uint64_t bodyStart = position + headerSize;
    if (limit - bodyStart < frameBytes) {
        return std::nullopt;  // truncated record: the file ends inside its frame bytes
    }
    const auto captured = static_cast<std::size_t>(std::min<std::uint64_t>(included, buffer.size()));
    if (!ReadExactly(file, std::span(buffer).first(captured))) {
        return std::nullopt;
    }
    const std::uint64_t end = bodyStart + frameBytes;
    if (end != bodyStart + captured && !SeekTo(file, end)) {
        return std::nullopt;
    }
    header.capturedLength = static_cast<std::uint32_t>(captured);
    return end;
}

}  // namespace pelzwick
