/*
 * Recognises three capture formats by their first eight bytes and reads them from a CaptureInput,
 * the file header first and then one record per call. ReadForeignHeader has to come first: it
 * leaves the input on the first record and yields the start time and record limit that the record
 * reader needs. The record reader keeps no state between calls; it takes its place from the
 * input's position, so the input must stand at the start of a record. Each format's fields are
 * reduced to the same CaptureHeader and frame buffer.
 */
#include "capture/foreign_readers.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "analysis/byte_reader.h"
#include "capture/capture_input.h"

namespace pelzwick {

namespace {

constexpr std::uint64_t kSnoopFirstRecord = 16;
constexpr std::uint64_t kSnifferFirstRecord = 128;  // NetXRay and Network Monitor
constexpr std::size_t kSnoopRecordHeader = 24;
constexpr std::size_t kNetXRayRecordHeader = 40;
constexpr std::size_t kNetMonRecordHeader = 16;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

std::string Offset(std::uint64_t offset) { return std::to_string(offset); }

// The end of the input after `got` of `wanted` bytes of the record at `offset`.
std::string CutReason(const CaptureInput& input, std::uint64_t offset, std::size_t got, std::uint64_t wanted) {
    // A failed read also comes back short, so the input's own failure text goes before the wording
    // for a truncated file.
    if (!input.Failure().empty()) {
        return input.Failure();
    }
    return "truncated file; the record at offset " + Offset(offset) + " is " + std::to_string(wanted) +
           " bytes long, the file ends after " + std::to_string(got) + " of them";
}

// Network Monitor keeps its start time as local calendar fields.
std::int64_t LocalCalendarToSeconds(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                                    std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so March 2001 is stored as 101 and 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // let the system decide daylight saving
    // mktime takes the fields in the time zone of the machine reading the file, so the seconds
    // depend on that zone.
    return static_cast<std::int64_t>(std::mktime(&fields));
}

// seconds + micros / 10^6 and micros % 10^6 in signed 64-bit arithmetic,
// cut to the 32-bit fields of the record header.
void SetTimeStamp(CaptureHeader& header, std::uint32_t startSeconds, std::int64_t micros) {
    // With a start of 100 and 2,500,000 micros this gives second 102 and 500,000 microseconds.
    // Both operators truncate towards zero, so a negative total leaves a negative remainder.
    header.seconds = static_cast<std::uint32_t>(static_cast<std::int64_t>(startSeconds) + micros / kMicrosPerSecond);
    header.microseconds = static_cast<std::int32_t>(micros % kMicrosPerSecond);
}

}  // namespace

CaptureFormat DetectCaptureFormat(std::span<const std::uint8_t> head) {
    // std::equal below reads eight bytes of `head` without knowing its length; this test keeps it
    // in bounds.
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

std::optional<ForeignFileHeader> ReadForeignHeader(CaptureInput& input, CaptureFormat format) {
    ForeignFileHeader header;
    header.format = format;
    std::array<std::uint8_t, kSnifferFirstRecord> bytes{};  // the longest file header
    switch (format) {
    case CaptureFormat::Snoop:
        // Version and data-link type are not examined: every frame is read as Ethernet.
        header.firstRecord = kSnoopFirstRecord;
        break;
    case CaptureFormat::NetXRay:
    case CaptureFormat::NetMon:
        header.firstRecord = kSnifferFirstRecord;
        break;
    case CaptureFormat::Libpcap:
        return std::nullopt;
    }
    // Only this format's header length is read, 16 of the 128 bytes for snoop. Reading more would
    // swallow the start of the first record.
    const auto size = static_cast<std::size_t>(header.firstRecord);
    if (input.Read(std::span(bytes).first(size)) != size) {
        return std::nullopt;
    }
    ByteReader reader(std::span<const std::uint8_t>(bytes).first(size));
    if (format == CaptureFormat::NetXRay) {
        reader.skip(12);
        header.start.seconds = reader.le32();
    } else if (format == CaptureFormat::NetMon) {
        reader.skip(8);
        const std::uint16_t year = reader.le16();
        const std::uint16_t month = reader.le16();
        reader.skip(2);  // day of week
        const std::uint16_t day = reader.le16();
        const std::uint16_t hour = reader.le16();
        const std::uint16_t minute = reader.le16();
        const std::uint16_t second = reader.le16();
        const std::uint16_t millis = reader.le16();
        // Eight skipped bytes and sixteen bytes of calendar fields put this at offset 24 of the
        // file.
        const std::uint32_t frameTable = reader.le32();
        header.start.seconds = static_cast<std::uint32_t>(LocalCalendarToSeconds(year, month, day, hour, minute, second));
        // At most 65,535,000, which fits the field. A value above one second does no harm, as the
        // record reader adds the stamp to it before splitting off whole seconds.
        header.start.microseconds = static_cast<std::int32_t>(millis) * 1000;
        // Only Network Monitor sets a limit. The other formats keep the largest 64-bit value, so
        // their records run to the end of the input.
        header.recordLimit = frameTable;
    }
    return header;
}

// Header and body are each measured against the record limit before they are read, so no read goes
// past it. After Broken, `header` may be partly filled and is not to be used.
RecordRead ReadForeignRecord(CaptureInput& input, const ForeignFileHeader& fileHeader, CaptureHeader& header,
                             FrameBuffer& buffer, std::string& reason) {
    const std::uint64_t limit = fileHeader.recordLimit;
    const std::uint64_t position = input.GetPosition();
    std::array<std::uint8_t, kNetXRayRecordHeader> raw{};  // the largest record header
    std::size_t headerSize = 0;
    switch (fileHeader.format) {
    case CaptureFormat::Snoop: headerSize = kSnoopRecordHeader; break;
    case CaptureFormat::NetXRay: headerSize = kNetXRayRecordHeader; break;
    case CaptureFormat::NetMon: headerSize = kNetMonRecordHeader; break;
    case CaptureFormat::Libpcap: return RecordRead::End;
    }
    if (position >= limit) {
        return RecordRead::End;  // Network Monitor: the frame table begins here
    }
    // The difference cannot wrap, since `position` is below `limit` here.
    if (limit - position < headerSize) {
        reason = "the record at offset " + Offset(position) + " runs into the frame table at offset " + Offset(limit);
        return RecordRead::Broken;
    }
    const std::size_t got = input.Read(std::span(raw).first(headerSize));
    // No bytes and no failure means the input ended exactly between two records. No bytes with a
    // failure falls through to Broken, so a read error is not taken for a clean end.
    if (got == 0 && input.Failure().empty()) {
        return RecordRead::End;
    }
    if (got != headerSize) {
        reason = CutReason(input, position, got, headerSize);
        return RecordRead::Broken;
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
        header.seconds = reader.be32();  // unsigned, to 2106
        header.microseconds = static_cast<std::int32_t>(reader.be32());
        // Without this test the unsigned subtraction below would wrap to a huge byte count.
        if (recordLength < kSnoopRecordHeader) {
            reason = "the record at offset " + Offset(position) + " has a record length of " +
                     std::to_string(recordLength) + ", less than its own header";
            return RecordRead::Broken;
        }
        frameBytes = recordLength - kSnoopRecordHeader;  // the frame and its padding
        // A frame length larger than its record is cut to the record, so the frame read stays out
        // of the next one. A record length of 88 with 60 included bytes leaves 64 after the
        // header: 60 of frame and 4 of padding, which are skipped later.
        included = std::min(included, frameBytes);
        break;
    }
    case CaptureFormat::NetXRay: {
        const auto stamp = static_cast<std::int64_t>(reader.le64());
        header.wireLength = reader.le16();
        // These fields fill 12 of the 40 header bytes. The other 28 are not examined, and the
        // input is already past them.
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
    case CaptureFormat::Libpcap: return RecordRead::End;
    }

    const std::uint64_t bodyStart = position + headerSize;
    // `bodyStart` is at most `limit` after the earlier header check, so this difference cannot
    // wrap either.
    if (limit - bodyStart < frameBytes) {
        reason = "the record at offset " + Offset(position) + " runs into the frame table at offset " + Offset(limit);
        return RecordRead::Broken;
    }
    // A frame of 9000 included bytes puts 2048 in the buffer and leaves 6952 for the skip below;
    // its captured length becomes 2048.
    const auto captured = static_cast<std::size_t>(std::min<std::uint64_t>(included, buffer.size()));
    const std::size_t read = input.Read(std::span(buffer).first(captured));
    if (read != captured) {
        reason = CutReason(input, position, headerSize + read, headerSize + frameBytes);
        return RecordRead::Broken;
    }
    // Passes over padding and whatever did not fit the buffer, because the next call takes the
    // input's position as the start of its record.
    if (!input.Skip(frameBytes - captured)) {
        reason = CutReason(input, position, static_cast<std::size_t>(input.GetPosition() - position),
                           headerSize + frameBytes);
        return RecordRead::Broken;
    }
    header.capturedLength = static_cast<std::uint32_t>(captured);
    return RecordRead::Record;
}

}  // namespace pelzwick
