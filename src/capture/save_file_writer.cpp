#include "capture/save_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <tuple>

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

// Milliseconds of the monotonic clock, read cheaply (to a few ms) for every frame.
std::int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The buffer goes to the system at least this often while frames come.
constexpr std::int64_t kHandOverMs = 1000;

// A directory anyone may write that only lets owners remove their names
// (/tmp): there a name of another user, neither ours nor the directory
// owner's, is not followed nor replaced, as the kernel's rules for protected
// links and files say.
bool OtherUsersNameIn(int directory, const std::string& directoryPath, const struct stat& entry) {
    struct stat parent {};
    const int got = directory >= 0 ? fstat(directory, &parent) : stat(directoryPath.c_str(), &parent);
    return got == 0 && (parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & S_IWOTH) != 0 &&
           entry.st_uid != geteuid() && entry.st_uid != parent.st_uid;
}

std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::pair<std::string, std::uint64_t>> ExistingRingFiles(const std::string& path,
                                                                     const SaveFilePlace& place) {
    std::vector<std::pair<std::string, std::uint64_t>> found;
    const bool placed = place.directory >= 0;
    const std::string base = placed ? place.name : path;
    // "stem_00001_20261218184500.ext": the stem and the extension of the
    // name, split as RingFileName splits it.
    const std::string prefix = DirectoryPart(base);
    std::size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot <= prefix.size()) {
        dot = base.size();
    }
    const std::string stem = base.substr(prefix.size(), dot - prefix.size());
    const std::string extension = base.substr(dot);
    const std::string directoryPath = prefix.empty() ? "." : prefix;
    const int listed = placed ? openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = listed >= 0 ? fdopendir(listed) : nullptr;
    if (directory == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return found;
    }
    std::vector<std::tuple<std::uint64_t, std::string, std::string>> files;  // number, stamp, name
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        // stem _ at least 5 digits _ 14 digits extension
        if (name.size() < stem.size() + 21 + extension.size() || name.compare(0, stem.size(), stem) != 0 ||
            name[stem.size()] != '_' || name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        const std::size_t numberStart = stem.size() + 1;
        const std::size_t stampStart = name.size() - extension.size() - 14;
        if (stampStart < numberStart + 6 || name[stampStart - 1] != '_' ||
            !AllDigits(name, numberStart, stampStart - 1 - numberStart) || !AllDigits(name, stampStart, 14) ||
            stampStart - 1 - numberStart > 19) {
            continue;
        }
        struct stat info {};
        if (fstatat(dirfd(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            OtherUsersNameIn(dirfd(directory), {}, info)) {
            continue;
        }
        files.emplace_back(std::stoull(name.substr(numberStart, stampStart - 1 - numberStart)),
                           name.substr(stampStart, 14), name);
    }
    closedir(directory);
    // Oldest first: by the time each began, then by number.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<1>(a), std::get<0>(a)) < std::tie(std::get<1>(b), std::get<0>(b));
    });
    for (const auto& [number, stamp, name] : files) {
        found.emplace_back(prefix + name, number);
    }
    return found;
}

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
                           std::int64_t now, bool standardOutput, const SaveFilePlace& where) {
    return Prepare(name, fileFormat, rotation, now, standardOutput, where) && Commit();
}

bool CSaveFileWriter::Prepare(const std::string& name, const SaveFileFormat& fileFormat,
                              const SaveFileRing& rotation, std::int64_t now, bool standardOutput,
                              const SaveFilePlace& where) {
    Close();
    path = name;
    place = where;
    toStandardOutput = standardOutput && !rotation.Rotates();
    format = fileFormat;
    ring = rotation;
    fileNumber = 0;
    framesWritten = 0;
    bufferedFrames = 0;
    files.clear();
    placeFiles.clear();
    handedAtMs = NowMs();
    error.clear();
    buffer.clear();
    buffer.reserve(kWriteBlock + kRecordHeaderSize + static_cast<std::size_t>(format.snapshotLength));
    fileHeader = LibpcapFileHeader(format);
    if (fileHeader.empty()) {
        error = path + ": libpcap cannot write link type " + std::to_string(format.dataLink);
        return false;
    }
    if (ring.Rotates()) {
        // The ring's files of earlier runs count among the files kept, and
        // this run numbers on after them.
        for (const auto& [file, number] : ExistingRingFiles(path, place)) {
            placeFiles.push_back(file);
            files.push_back(Shown(file));
            fileNumber = std::max(fileNumber, number);
        }
        prepared = true;
        if (!StartNextRingFile(now)) {
            prepared = false;
            return false;
        }
    } else {
        if (!OpenFile(path, place.directory >= 0 ? place.name : path, false)) {
            return false;
        }
        prepared = true;
    }
    // A new file gets its header now: a file system without room for it
    // refuses the capture before it starts, not at its first frames.
    if (created && !WriteOut()) {
        RemoveCreatedFile();
        close(fd);
        fd = -1;
        prepared = false;
        if (!files.empty()) {
            files.pop_back();
            placeFiles.pop_back();
        }
        return false;
    }
    return true;
}

bool CSaveFileWriter::Commit() {
    if (!prepared) {
        return fd >= 0 && !Failed();
    }
    prepared = false;
    if (cutPending) {
        cutPending = false;
        if (ftruncate(fd, 0) != 0) {
            const int reason = errno;
            close(fd);
            fd = -1;
            return Fail(currentName, reason);
        }
    }
    return PruneRing();
}

void CSaveFileWriter::Abandon() {
    if (!prepared) {
        return;
    }
    prepared = false;
    cutPending = false;
    buffer.clear();
    bufferedFrames = 0;
    if (created) {
        RemoveCreatedFile();
        if (!files.empty()) {
            files.pop_back();
            placeFiles.pop_back();
        }
    }
    close(fd);
    fd = -1;
}

void CSaveFileWriter::RemoveCreatedFile() {
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) == 0 &&
        fstatat(Directory(), currentNameInPlace.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        unlinkat(Directory(), currentNameInPlace.c_str(), 0);
    }
}

int CSaveFileWriter::Directory() const { return place.directory >= 0 ? place.directory : AT_FDCWD; }

std::string CSaveFileWriter::Shown(const std::string& nameInPlace) const {
    return place.directory >= 0 ? DirectoryPart(path) + nameInPlace : nameInPlace;
}

bool CSaveFileWriter::OpenFile(const std::string& name, const std::string& nameInPlace, bool exclusive) {
    // A file of another user in a directory everyone may write is not
    // followed nor replaced; in a held directory the name is never followed
    // as a link. An existing file is cut to nothing only once it is open.
    struct stat info {};
    if (!toStandardOutput && fstatat(Directory(), nameInPlace.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        OtherUsersNameIn(place.directory, DirectoryPart(path).empty() ? "." : DirectoryPart(path), info)) {
        return Fail(name, EACCES);
    }
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (place.directory >= 0 ? O_NOFOLLOW : 0);
    created = false;
    if (toStandardOutput) {
        // The writer closes its own copy of standard output.
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        // Whether the file is new decides what a capture that does not start
        // leaves: a file created here goes again, an existing one stays.
        fd = openat(Directory(), nameInPlace.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST && !exclusive) {
            fd = openat(Directory(), nameInPlace.c_str(), flags);
            if (fd < 0 && errno == ENOENT) {
                // A link to a missing file (or a name gone meanwhile).
                fd = openat(Directory(), nameInPlace.c_str(), flags | O_CREAT, 0666);
            }
        }
    }
    if (fd < 0) {
        return Fail(name, errno);
    }
    // An existing file is cut to nothing only once it is open, at Commit.
    cutPending = !created && !toStandardOutput && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    currentName = name;
    currentNameInPlace = nameInPlace;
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
    const std::string inPlace = RingFileName(place.directory >= 0 ? place.name : path, fileNumber, second);
    if (!OpenFile(Shown(inPlace), inPlace, true)) {
        return false;
    }
    fileStarted = second;
    files.push_back(currentName);
    placeFiles.push_back(inPlace);
    // A prepared ring removes nothing before its capture starts.
    return prepared || PruneRing();
}

bool CSaveFileWriter::PruneRing() {
    while (ring.maxFiles != 0 && files.size() > ring.maxFiles) {
        if (unlinkat(Directory(), placeFiles.front().c_str(), 0) != 0 && errno != ENOENT) {
            return Fail(files.front(), errno);
        }
        files.pop_front();
        placeFiles.pop_front();
    }
    return true;
}

bool CSaveFileWriter::Write(const pcap_pkthdr& header, const std::uint8_t* data) {
    if (fd < 0 || Failed() || prepared) {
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
    return (buffer.size() < kWriteBlock && NowMs() - handedAtMs < kHandOverMs) || Sync();
}

bool CSaveFileWriter::Sync() {
    if (prepared) {
        return !Failed();  // nothing goes to the file before Commit
    }
    return WriteOut();
}

bool CSaveFileWriter::WriteOut() {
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
    handedAtMs = NowMs();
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
    if (prepared) {
        Abandon();
        return !Failed();
    }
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
