#include "capture/save_file_writer.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pelzwick {

namespace {

// Frames are written in blocks of about this size: one system call per block
// instead of one per frame.
constexpr std::size_t kWriteBlock = 1 << 20;
constexpr std::size_t kRecordHeaderSize = 16;

// The file header exactly as libpcap writes it for this format (its link
// type numbering differs from the DLT values for some links), taken from a
// dumper that writes into memory. Empty when libpcap refuses the format.
std::vector<std::uint8_t> LibpcapFileHeader(const SaveFileFormat& format) {
    std::vector<std::uint8_t> header;
    pcap_t* dead = pcap_open_dead_with_tstamp_precision(
        format.dataLink, format.snapshotLength,
        format.nanoseconds ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
    if (dead == nullptr) {
        return header;
    }
    char* bytes = nullptr;
    std::size_t size = 0;
    if (std::FILE* memory = open_memstream(&bytes, &size)) {
        if (pcap_dumper_t* dumper = pcap_dump_fopen(dead, memory)) {
            pcap_dump_close(dumper);  // closes the stream, which sets bytes and size
        } else {
            std::fclose(memory);
        }
        header.assign(bytes, bytes + size);
        std::free(bytes);
    }
    pcap_close(dead);
    return header;
}

void PutHost32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

std::uint32_t GetHost32(const std::uint8_t* bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

struct WholeRecords {
    std::size_t bytes = 0;
    std::uint64_t frames = 0;
};

// The part of `block` (whole records after an optional file header of
// `headerSize` bytes) that ends on a record boundary at or before `length`.
WholeRecords WholeRecordsIn(const std::vector<std::uint8_t>& block, std::size_t headerSize, std::size_t length) {
    WholeRecords whole;
    if (length < headerSize) {
        return whole;
    }
    whole.bytes = headerSize;
    while (whole.bytes + kRecordHeaderSize <= block.size()) {
        const std::size_t next = whole.bytes + kRecordHeaderSize + GetHost32(block.data() + whole.bytes + 8);
        if (next > length) {
            break;
        }
        whole.bytes = next;
        ++whole.frames;
    }
    return whole;
}

}  // namespace

std::string RingFileName(const std::string& path, std::uint64_t number, std::int64_t second) {
    // The extension is that of the last path element; a leading dot starts
    // a name, not an extension.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) {
        dot = path.size();
    }
    char stamp[32] = "00000000000000";
    const auto clock = static_cast<std::time_t>(second);
    std::tm local{};
    if (localtime_r(&clock, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    }
    char middle[64];
    std::snprintf(middle, sizeof middle, "_%05llu_%s", static_cast<unsigned long long>(number), stamp);
    return path.substr(0, dot) + middle + path.substr(dot);
}

CSaveFileWriter::CSaveFileWriter() = default;

CSaveFileWriter::~CSaveFileWriter() { Close(); }

bool CSaveFileWriter::Open(const std::string& name, const SaveFileFormat& fileFormat, const SaveFileRing& rotation,
                           std::int64_t now, bool standardOutput) {
    Close();
    path = name;
    toStandardOutput = standardOutput && !rotation.Rotates();
    format = fileFormat;
    ring = rotation;
    fileNumber = 0;
    framesWritten = 0;
    bufferedFrames = 0;
    files.clear();
    error.clear();
    buffer.clear();
    buffer.reserve(kWriteBlock + kRecordHeaderSize + static_cast<std::size_t>(format.snapshotLength));
    fileHeader = LibpcapFileHeader(format);
    if (fileHeader.empty()) {
        error = path + ": libpcap cannot write link type " + std::to_string(format.dataLink);
        return false;
    }
    if (ring.Rotates()) {
        return StartNextRingFile(now);
    }
    return OpenFile(path, false);
}

bool CSaveFileWriter::OpenFile(const std::string& name, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    // The writer closes its own copy of standard output.
    fd = toStandardOutput ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : open(name.c_str(), flags, 0666);
    if (fd < 0) {
        return Fail(name, errno);
    }
    currentName = name;
    committed = 0;
    buffer.assign(fileHeader.begin(), fileHeader.end());
    fileBytes = buffer.size();
    return true;
}

bool CSaveFileWriter::StartNextRingFile(std::int64_t second) {
    if (fd >= 0 && !CloseFile()) {
        return false;
    }
    ++fileNumber;
    // A ring file never replaces a file that is already there.
    if (!OpenFile(RingFileName(path, fileNumber, second), true)) {
        return false;
    }
    fileStarted = second;
    files.push_back(currentName);
    while (ring.maxFiles != 0 && files.size() > ring.maxFiles) {
        if (unlink(files.front().c_str()) != 0 && errno != ENOENT) {
            return Fail(files.front(), errno);
        }
        files.pop_front();
    }
    return true;
}

bool CSaveFileWriter::Write(const pcap_pkthdr& header, const std::uint8_t* data) {
    if (fd < 0 || Failed()) {
        return false;
    }
    const std::uint64_t recordSize = kRecordHeaderSize + header.caplen;
    if (ring.Rotates()) {
        const bool full = ring.maxBytes != 0 && fileBytes > fileHeader.size() && fileBytes + recordSize > ring.maxBytes;
        const bool old = ring.maxSeconds != 0 && header.ts.tv_sec >= fileStarted + ring.maxSeconds;
        if ((full || old) && !StartNextRingFile(header.ts.tv_sec)) {
            return false;
        }
    }
    return WriteRecord(header, data);
}

bool CSaveFileWriter::WriteRecord(const pcap_pkthdr& header, const std::uint8_t* data) {
    // The record as pcap_dump writes it: 32-bit seconds and fraction, the
    // captured and the wire length, host byte order.
    PutHost32(buffer, static_cast<std::uint32_t>(header.ts.tv_sec));
    PutHost32(buffer, static_cast<std::uint32_t>(header.ts.tv_usec));
    PutHost32(buffer, header.caplen);
    PutHost32(buffer, header.len);
    buffer.insert(buffer.end(), data, data + header.caplen);
    fileBytes += kRecordHeaderSize + header.caplen;
    ++bufferedFrames;
    return buffer.size() < kWriteBlock || Sync();
}

bool CSaveFileWriter::Sync() {
    if (fd < 0 || Failed()) {
        return !Failed();
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t written = write(fd, buffer.data() + done, buffer.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int reason = written < 0 ? errno : ENOSPC;
            // Cut the file back to its last whole record: what is on disk
            // stays a capture that every reader opens.
            const std::size_t headerSize = committed == 0 ? fileHeader.size() : 0;
            const WholeRecords whole = WholeRecordsIn(buffer, headerSize, done);
            if (ftruncate(fd, static_cast<off_t>(committed + whole.bytes)) == 0) {
                framesWritten += whole.frames;
            }
            bufferedFrames = 0;
            return Fail(currentName, reason);
        }
        done += static_cast<std::size_t>(written);
    }
    committed += buffer.size();
    framesWritten += bufferedFrames;
    bufferedFrames = 0;
    buffer.clear();
    return true;
}

bool CSaveFileWriter::CloseFile() {
    bool synced = Sync();
    // A file system that reports a failed write only when the data reaches
    // the disk (delayed allocation, NFS, quotas) says so here; a device or a
    // pipe cannot be synced, which is no failure.
    if (synced && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        synced = Fail(currentName, errno);
    }
    const int closed = close(fd);
    const int reason = errno;
    fd = -1;
    if (!synced) {
        return false;
    }
    if (closed != 0) {
        return Fail(currentName, reason);
    }
    return true;
}

bool CSaveFileWriter::Close() {
    if (fd < 0) {
        return !Failed();
    }
    return CloseFile();
}

bool CSaveFileWriter::Fail(const std::string& name, int errorNumber) {
    if (error.empty()) {
        error = name + ": " + std::strerror(errorNumber);
    }
    return false;
}

}  // namespace pelzwick
